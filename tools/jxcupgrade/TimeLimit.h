// A command's own time limit (--time-limit): when it runs out, what the command asked for is done
// once, on a thread of its own; a run gives itself the stop request a termination signal would
// give, so it stops in order, never killed.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

// The line on stderr when the limit runs out; automation tells a timed-out run by it.
std::string timeLimitLine(unsigned seconds);

class TimeLimit
{
public:
    // Starts counting; 0 seconds is no limit.
    TimeLimit(unsigned seconds, std::function<void()> onRunOut);
    ~TimeLimit() { end(); }
    TimeLimit(const TimeLimit&) = delete;
    TimeLimit& operator=(const TimeLimit&) = delete;

    // Stops counting; when the limit has run out already, waits until onRunOut has returned.
    void end();

private:
    std::mutex m_mutex;
    std::condition_variable m_endChange;
    bool m_ended = false;
    std::thread m_thread;
};
