// Application locks as sp_getapplock keeps them: a resource name within a database, held by a
// session or by a session's transaction, in one of five modes, released by sp_releaseapplock, at
// the end of the transaction, or when the session ends.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace standin
{

class AppLocks
{
public:
    enum class Mode { IntentShared, Shared, Update, IntentExclusive, Exclusive };
    enum class Owner { Session, Transaction };

    // sp_getapplock's return codes.
    static constexpr int Granted = 0;
    static constexpr int GrantedAfterWait = 1;
    static constexpr int TimedOut = -1;
    static constexpr int Cancelled = -2;
    static constexpr int CallError = -999;

    // Waits up to timeoutMs (-1: without limit, 0: not at all) while another session holds the
    // resource in a mode that conflicts; cancelled() is asked while waiting. A session's own
    // locks never conflict with each other; each grant counts and needs its own release.
    int acquire(uint16_t session, const std::string& database, const std::string& resource,
                Mode mode, Owner owner, long timeoutMs, const std::function<bool()>& cancelled);
    // True when the session held the resource with that owner (one grant is given back).
    bool release(uint16_t session, const std::string& database, const std::string& resource,
                 Owner owner);
    // Every lock of the session, or only those its transaction owns.
    void releaseAll(uint16_t session, bool transactionOnly);

    // "Exclusive", "shared" ...: false for a name that is no lock mode.
    static bool parseMode(const std::string& text, Mode& mode);

private:
    struct Lock {
        uint16_t session;
        std::string database; // upper case: database names ignore case
        std::string resource; // compared byte for byte, as SQL Server compares it
        Mode mode;
        Owner owner;
        int count;
    };
    bool conflicts(uint16_t session, const std::string& database, const std::string& resource,
                   Mode mode) const;

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Lock> m_locks;
};

} // namespace standin
