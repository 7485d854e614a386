// The dynamic management views of a session (sys.dm_exec_sessions, sys.dm_exec_requests) and the
// steps in which a BACKUP or RESTORE reports its progress.
#include <algorithm>
#include <sqlite3.h>
#include <string>

#include "Activity.h"
#include "Dialect.h"
#include "Server.h"
#include "Session.h"

namespace standin
{

namespace
{

constexpr int ProgressSteps = 10;

const char* const ViewTables =
    "ATTACH ':memory:' AS sys;"
    "CREATE TABLE sys.dm_exec_sessions (session_id INTEGER, login_name TEXT);"
    "CREATE TABLE sys.dm_exec_requests (session_id INTEGER, command TEXT, "
    "percent_complete REAL, estimated_completion_time BIGINT);";

// The view a statement names, or null (the translation may have spaced or quoted the name).
const char* viewNamed(const Statement& s)
{
    std::string text;
    for (const std::string& sql : s.sqlite)
        for (char c : sql)
            if (c != '"' && c != '[' && c != ']' && c != '`' && c != ' ' && c != '\t' &&
                c != '\r' && c != '\n')
                text += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    for (const char* view : {"sys.dm_exec_requests", "sys.dm_exec_sessions"})
        if (text.find(view) != std::string::npos)
            return view;
    return nullptr;
}

bool bindAndStep(sqlite3_stmt* st)
{
    const bool ok = sqlite3_step(st) == SQLITE_DONE;
    sqlite3_reset(st);
    sqlite3_clear_bindings(st);
    return ok;
}

} // namespace

bool Session::activityView(const Statement& s)
{
    const char* view = viewNamed(s);
    if (view == nullptr)
        return false;
    if (m_server.options().noDmViews) {
        // SQL Server 2000 has none of these views.
        sendError({208, 1, 16, std::string("Invalid object name '") + view + "'."});
        done(0);
        return true;
    }
    // A connection of its own, filled with what this session may see, answers the statement.
    sqlite3* db = nullptr;
    bool ready = sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK;
    if (ready) {
        prepareConnection(db, this);
        ready = sqlite3_exec(db, ViewTables, nullptr, nullptr, nullptr) == SQLITE_OK;
    }
    sqlite3_stmt* session = nullptr;
    sqlite3_stmt* request = nullptr;
    ready = ready &&
            sqlite3_prepare_v2(db, "INSERT INTO sys.dm_exec_sessions VALUES (?1, ?2)", -1, &session,
                               nullptr) == SQLITE_OK &&
            sqlite3_prepare_v2(db, "INSERT INTO sys.dm_exec_requests VALUES (?1, ?2, ?3, ?4)", -1,
                               &request, nullptr) == SQLITE_OK;
    const Activity& activity = m_server.activity();
    if (ready)
        for (const Activity::SessionRow& row : activity.sessions(m_spid, m_user)) {
            sqlite3_bind_int(session, 1, row.sessionId);
            sqlite3_bind_text(session, 2, row.login.c_str(), -1, SQLITE_TRANSIENT);
            ready = ready && bindAndStep(session);
        }
    if (ready)
        for (const Activity::RequestRow& row : activity.requests(m_spid, m_user)) {
            sqlite3_bind_int(request, 1, row.sessionId);
            sqlite3_bind_text(request, 2, row.request.command.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_double(request, 3, row.request.percentComplete);
            sqlite3_bind_int64(request, 4, row.request.estimatedMs);
            ready = ready && bindAndStep(request);
        }
    sqlite3_finalize(session);
    sqlite3_finalize(request);
    if (ready) {
        runSql(db, s);
    } else {
        sendError({701, 1, 17, "There is insufficient system memory to run this query."});
        done(0);
    }
    sqlite3_close_v2(db);
    return true;
}

// With --stats-ms a BACKUP, RESTORE VERIFYONLY or RESTORE DATABASE takes ten steps of that many
// ms, its request showing the progress as it goes; STATS = n decides only whether "p percent
// processed." is sent (at once, in a packet of its own) for every n percent reached. Without
// --stats-ms the messages go out together. False when the client cancelled meanwhile.
bool Session::reportProgress(int stats)
{
    const long stepMs = m_server.options().statsMs;
    if (stepMs <= 0) {
        for (int p = stats; stats > 0 && p <= 100; p += stats)
            sendInfo(3211, 1, 0, std::to_string(p) + " percent processed.");
        return true;
    }
    Activity& activity = m_server.activity();
    int reported = 0;
    for (int step = 1; step <= ProgressSteps; ++step) {
        const int before = (step - 1) * 100 / ProgressSteps;
        activity.requestProgress(m_spid, before, (ProgressSteps - step + 1) * stepMs);
        waitfor(stepMs);
        if (cancelled())
            return false;
        const int p = step * 100 / ProgressSteps;
        activity.requestProgress(m_spid, p, (ProgressSteps - step) * stepMs);
        if (stats > 0 && p / stats > reported / stats) {
            sendInfo(3211, 1, 0, std::to_string(p) + " percent processed.");
            m_conn.flushAll(false);
            reported = p;
        }
    }
    return true;
}

} // namespace standin
