// Live progress of the backup, its verification and the restore. Two sources feed one figure: the
// "N percent processed." messages of STATS (where the driver hands them over as they arrive) and
// a second connection that reads sys.dm_exec_requests once a second for the first connection's
// session. Progress is a courtesy: where it cannot be had (no such view, no right to see other
// sessions, a second connection that fails) the status text stays as it was, nothing is reported,
// and the statement neither waits for it nor is held after it ends.
#pragma once

#include <memory>
#include <string>

#include "app/core/ServerWork.h"
#include "platform/UiServices.h"

namespace db
{
class TADOConnection;
}

// Reads the connection's session id (@@SPID) once it has opened; the progress of its statements
// is looked up by it. A failure leaves it unknown (no progress from the server's view).
void noteServerSession(db::TADOConnection& connection);
// The session id noted for the latest opening; -1 when unknown.
int serverSessionId();

// The statements whose progress is shown, in the order a step runs them.
enum class ServerStatement { Backup, Verify, Restore };

// "N percent processed." as SQL Server words a STATS message; -1 for any other message.
int percentProcessed(const std::string& message);
// The time left as the status text words it ("约 3 分钟"), UTF-8; empty when not known (0 or less).
std::string timeLeftText(long long milliseconds);

// The status text of one step (the backup with its verification, or the restore) from the
// progress reports, decided once for every front end. A figure never goes backwards: a report
// changes the text only when its statement's whole percent rises, so each text shown is a new
// one. A later statement of the step (the verification after the backup) starts its own figure;
// reports of an earlier one are then ignored. Texts are ANSI code page bytes.
class ProgressFigure
{
public:
    // step: Backup (the backup, then its verification) or Restore.
    explicit ProgressFigure(ServerStatement step) : m_step(step), m_current(step) {}

    // A STATS message's percent, which belongs to the step's own statement. The text to show, or
    // empty when nothing changes.
    std::string fromMessage(int percent);
    // A row of sys.dm_exec_requests: its command, percent_complete and
    // estimated_completion_time (milliseconds) as the driver gives them as text.
    std::string fromView(const std::string& command, const std::string& percent,
                         const std::string& millisecondsLeft);

    // The step's next statement begins (the verification after the backup): its own text
    // without a figure, which its progress then raises from 0. Empty for a statement of another
    // step or one that has begun already.
    std::string begin(ServerStatement statement);

    // The text of a statement at a whole percent, with the time left when known.
    static std::string text(ServerStatement statement, int percent, long long millisecondsLeft);

private:
    std::string rise(ServerStatement statement, int percent, long long millisecondsLeft);

    ServerStatement m_step;
    ServerStatement m_current;
    int m_shown = 0; // the whole percent of m_current shown last
};

// While it lives (around a backup or a restore step), the progress of the step's statements
// reaches the status line: the STATS messages of DM's connection, and what a second connection
// reads from the server's view. Texts reach the status line only while a server work of the step
// runs, so that none arrives after the step's own texts have moved on. Ending it closes the
// second connection without waiting for it.
class StatementProgress
{
public:
    StatementProgress(platform::StatusPanel& statusLine, ServerStatement step);
    ~StatementProgress();
    StatementProgress(const StatementProgress&) = delete;
    StatementProgress& operator=(const StatementProgress&) = delete;

    struct Shared;

private:
    std::shared_ptr<Shared> m_shared;
    ServerWorkRunner m_previousRunner;
};

// Called before a later statement of the running step is sent (the verification after the
// backup): the status line names that statement at once, so that a server that reports no
// progress for it (no view, no STATS) does not leave the backup's last figure standing. Nothing
// when no step is under way.
void progressStatementBegins(ServerStatement statement);

// The seconds between two readings of the view, and before the first one (a statement that ends
// sooner needs no figure and costs the server nothing).
inline constexpr int ProgressReadSeconds = 1;
