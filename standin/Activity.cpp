// The sessions and requests in flight, under one lock.
#include "Activity.h"

#include "Dialect.h"

namespace standin
{

// Only the login "sa", compared through sameName, sees every session and request. Any other login
// sees only its own session.
bool Activity::seesAll(const std::string& login)
{
    return sameName(login, "sa");
}

void Activity::sessionBegins(int sessionId, const std::string& login)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // A repeated session id replaces the login stored for it.
    m_sessions[sessionId] = login;
}

void Activity::sessionEnds(int sessionId)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_sessions.erase(sessionId);
    // Ending a session also drops its request in flight, so no request outlives its session.
    m_requests.erase(sessionId);
}

void Activity::requestBegins(int sessionId, const std::string& command)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Each session holds at most one request. A new one replaces the last and starts at 0 percent
    // with no estimate.
    m_requests[sessionId] = Request{command, 0, 0};
}

void Activity::requestProgress(int sessionId, double percentComplete, long long estimatedMs)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_requests.find(sessionId);
    // Progress for a session with no request in flight is ignored.
    if (it != m_requests.end()) {
        it->second.percentComplete = percentComplete;
        it->second.estimatedMs = estimatedMs;
    }
}

void Activity::requestEnds(int sessionId)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_requests.erase(sessionId);
}

std::vector<Activity::SessionRow> Activity::sessions(int askingSession,
                                                     const std::string& login) const
{
    // The rows are copied under the lock, so the caller gets a snapshot that later calls do not
    // change.
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<SessionRow> rows;
    for (const auto& [id, name] : m_sessions)
        if (id == askingSession || seesAll(login))
            rows.push_back({id, name});
    return rows;
}

std::vector<Activity::RequestRow> Activity::requests(int askingSession,
                                                     const std::string& login) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<RequestRow> rows;
    for (const auto& [id, request] : m_requests)
        if (id == askingSession || seesAll(login))
            rows.push_back({id, request});
    return rows;
}

} // namespace standin
