// A restore under way when a stop comes that ends the process a few seconds later (the console
// closed, the session ending), or often does (a termination signal, a hangup): the restore goes
// on, since a restore cut part way leaves the database unusable, but when it has not ended by the
// time the stop's hold runs out, the record of a restore cut short is written at once, while the
// process still may (the error log, the console, the report). The watch only decides when; the
// sequence says what is written.
#pragma once

#include <functional>
#include <memory>

class RestoreCutShortWatch
{
public:
    // record(final) writes the record: at most once, on another thread, while the restore is
    // still in flight. final: a stop that ends the process for certain (its handler's late
    // recorder calls it); otherwise one that may (the watch's own hold calls it). It must not
    // throw.
    explicit RestoreCutShortWatch(std::function<void(bool final)> record);
    // Ends the watch as end() does.
    ~RestoreCutShortWatch();
    RestoreCutShortWatch(const RestoreCutShortWatch&) = delete;
    RestoreCutShortWatch& operator=(const RestoreCutShortWatch&) = delete;

    // A stop came (from any thread): one that may end the process starts the hold.
    void stopCame();
    // The restore has returned: nothing is recorded from now on; a record being written is
    // waited for. True when the record was written.
    bool end();

private:
    struct State;
    std::shared_ptr<State> m_state;
};
