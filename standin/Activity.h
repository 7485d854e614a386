// What the server is doing, for its dynamic management views: the sessions logged in and the
// requests in flight with their progress (sys.dm_exec_sessions, sys.dm_exec_requests). As on SQL
// Server, a login without VIEW SERVER STATE sees only its own session; here only "sa" has it.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace standin
{

class Activity
{
public:
    struct Request {
        std::string command; // "BACKUP DATABASE", "RESTORE DATABASE", "RESTORE VERIFYONLY"
        double percentComplete = 0;
        long long estimatedMs = 0; // estimated_completion_time, 0 when unknown
    };
    struct SessionRow {
        int sessionId;
        std::string login;
    };
    struct RequestRow {
        int sessionId;
        Request request;
    };

    void sessionBegins(int sessionId, const std::string& login);
    void sessionEnds(int sessionId);
    void requestBegins(int sessionId, const std::string& command);
    void requestProgress(int sessionId, double percentComplete, long long estimatedMs);
    void requestEnds(int sessionId);

    // The rows the asking session may see.
    std::vector<SessionRow> sessions(int askingSession, const std::string& login) const;
    std::vector<RequestRow> requests(int askingSession, const std::string& login) const;

private:
    static bool seesAll(const std::string& login);

    mutable std::mutex m_mutex;
    std::map<int, std::string> m_sessions; // session id -> login
    std::map<int, Request> m_requests;
};

// A request in flight for as long as it lives.
class RequestInFlight
{
public:
    RequestInFlight(Activity& activity, int sessionId, const std::string& command)
        : m_activity(activity), m_sessionId(sessionId)
    {
        m_activity.requestBegins(sessionId, command);
    }
    ~RequestInFlight() { m_activity.requestEnds(m_sessionId); }
    RequestInFlight(const RequestInFlight&) = delete;
    RequestInFlight& operator=(const RequestInFlight&) = delete;

private:
    Activity& m_activity;
    int m_sessionId;
};

} // namespace standin
