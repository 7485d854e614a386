// The application locks of the stand-in, shared by all sessions.
#include "AppLocks.h"

#include <algorithm>
#include <chrono>

namespace standin
{

namespace
{

// Only the ASCII letters a to z are raised, byte by byte, so any other byte, including each byte
// of a UTF-8 letter, is kept as it is.
std::string upper(std::string s)
{
    for (char& c : s)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return s;
}

// SQL Server's compatibility of the lock modes sp_getapplock offers.
bool compatible(AppLocks::Mode held, AppLocks::Mode wanted)
{
    // Rows are the mode already held and columns the mode asked for, both in the enum's order from
    // IntentShared to Exclusive. For example, Update held and Shared wanted gives true, while
    // Update held and Update wanted gives false.
    static const bool table[5][5] = {
        //            IS     S      U      IX     X      (wanted)
        /* IS */ {true, true, true, true, false},
        /* S  */ {true, true, true, false, false},
        /* U  */ {true, true, false, false, false},
        /* IX */ {true, false, false, true, false},
        /* X  */ {false, false, false, false, false},
    };
    // The casts index the table by enum position, so the rows and columns must stay in the order
    // the Mode enum declares.
    return table[static_cast<int>(held)][static_cast<int>(wanted)];
}

} // namespace

bool AppLocks::parseMode(const std::string& text, Mode& mode)
{
    // Mode names match whatever their case, so "exclusive" and "Exclusive" both give
    // Mode::Exclusive.
    const std::string u = upper(text);
    if (u == "INTENTSHARED")
        mode = Mode::IntentShared;
    else if (u == "SHARED")
        mode = Mode::Shared;
    else if (u == "UPDATE")
        mode = Mode::Update;
    else if (u == "INTENTEXCLUSIVE")
        mode = Mode::IntentExclusive;
    else if (u == "EXCLUSIVE")
        mode = Mode::Exclusive;
    else
        return false;
    return true;
}

// Only locks of other sessions count, so a session never blocks itself. The caller passes the
// database already upper-cased, as stored, and holds m_mutex.
bool AppLocks::conflicts(uint16_t session, const std::string& database, const std::string& resource,
                         Mode mode) const
{
    return std::any_of(m_locks.begin(), m_locks.end(), [&](const Lock& l) {
        return l.session != session && l.database == database && l.resource == resource &&
               !compatible(l.mode, mode);
    });
}

int AppLocks::acquire(uint16_t session, const std::string& database, const std::string& resource,
                      Mode mode, Owner owner, long timeoutMs,
                      const std::function<bool()>& cancelled)
{
    // The name is upper-cased as the stored locks are, so "sales" and "Sales" name the same lock.
    const std::string db = upper(database);
    std::unique_lock<std::mutex> lock(m_mutex);
    bool waited = false;
    // The deadline is used only when timeoutMs is positive. A value of 0 fails on the first
    // conflict, and a negative value waits until the conflict clears or cancelled() is true.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (conflicts(session, db, resource, mode)) {
        // The timeout is tested before cancellation. With timeoutMs 0 and a conflict, the result
        // is TimedOut even when cancelled() would be true.
        if (timeoutMs == 0 || (timeoutMs > 0 && std::chrono::steady_clock::now() >= until))
            return TimedOut;
        if (cancelled())
            return Cancelled;
        waited = true;
        // A short wait, so that a cancel or a shutdown is seen soon.
        m_changed.wait_for(lock, std::chrono::milliseconds(20));
    }
    // A repeat grant with the same session, database, resource, mode and owner adds to that
    // entry's count. A different mode or owner gets an entry of its own.
    for (Lock& l : m_locks)
        if (l.session == session && l.database == db && l.resource == resource && l.mode == mode &&
            l.owner == owner) {
            ++l.count;
            return waited ? GrantedAfterWait : Granted;
        }
    m_locks.push_back({session, db, resource, mode, owner, 1});
    return waited ? GrantedAfterWait : Granted;
}

// This gives back one grant of the first entry matching session, database, resource and owner,
// whatever its mode.
bool AppLocks::release(uint16_t session, const std::string& database, const std::string& resource,
                       Owner owner)
{
    const std::string db = upper(database);
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto it = m_locks.begin(); it != m_locks.end(); ++it)
        if (it->session == session && it->database == db && it->resource == resource &&
            it->owner == owner) {
            // Waiters are woken even when the count stays above zero; each waiter tests conflicts
            // again before going on.
            if (--it->count == 0)
                m_locks.erase(it);
            m_changed.notify_all();
            return true;
        }
    return false;
}

void AppLocks::releaseAll(uint16_t session, bool transactionOnly)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_locks.erase(std::remove_if(m_locks.begin(), m_locks.end(),
                                 [&](const Lock& l) {
                                     // With transactionOnly true, locks owned by the session
                                     // itself stay; with false, every lock of the session goes.
                                     return l.session == session &&
                                            (!transactionOnly || l.owner == Owner::Transaction);
                                 }),
                  m_locks.end());
    m_changed.notify_all();
}

} // namespace standin
