// The table of a headless run's endings.
#include "app/core/RunExit.h"

#include "app/core/RunRecord.h"

namespace
{

// Rows are listed by ascending status (0 to 10, then 64), which is the order runExits promises. A
// nullptr outcome means reportOutcome decides the word from what the run did. exitMeaning answers
// every ScriptFailed status itself before it reaches this table.
const std::vector<RunExitRow> Rows = {
    {RunExit::Complete, "upgrade complete", "upgrade complete", "applied"},
    {RunExit::ScriptFailed,
     "a script failed (and the database was restored, or no restore was asked)", "a script failed",
     nullptr},
    {RunExit::ConnectFailed, "connection failed",
     "the connection to the database failed; nothing was done", nullptr},
    {RunExit::BackupFailed, "backup failed", "the backup failed; no script ran", nullptr},
    {RunExit::PackageFailed,
     "package missing, unreadable, not unpacked whole, refused by a rule of the package (a device "
     "name, two members on one file, a TotalSize that differs from the data, a [JXCDB] key or "
     "section twice), without its manifest or with a manifest that lists no script (the database "
     "is not touched)",
     "the package is missing, unreadable, incomplete or lists no script; the database was not "
     "touched",
     "refused"},
    {RunExit::NotRestored,
     "a script failed and the restore asked for failed: the database was not "
     "restored",
     "a script failed and the restore failed: the database was not restored", nullptr},
    {RunExit::Stopped, "stopped before any script ran: the database is unchanged",
     "stopped before any script; the database is unchanged", nullptr},
    {RunExit::AlreadyApplied,
     "the package was already applied to this database (its journal says so); nothing was done",
     "the package was already applied to this database; nothing was done", "already-applied"},
    {RunExit::Busy,
     "another upgrade holds the database, the work folder or the error log (or another program "
     "holds a file of the work folder or the error log): nothing was done",
     "another upgrade holds the database, the work folder or the log; nothing was done", nullptr},
    {RunExit::LogUnwritable, "the error log cannot be removed or written: nothing was done",
     "the error log cannot be removed or written; nothing was done", nullptr},
    {RunExit::PartWay,
     "a previous run left the database part way through an upgrade (its journal row says "
     "running, failed or stopped, not restored), or the journal cannot be read, or this run's "
     "journal row cannot be written: nothing was done, no script ran",
     "a previous run left the database part way through an upgrade, or its journal cannot be "
     "read; nothing was done",
     "nothing-done"},
    {RunExit::Usage,
     "usage, a backup file that exists already without --replace-backup, or a report that "
     "cannot be written",
     "refused: a usage error, or a backup file that exists already", "refused"},
};

// Finds a row by a linear search over the table, comparing exitCode(row.exit) with the status. A
// status that no row has, such as 11 or 63, gives nullptr, and each caller then falls back.
const RunExitRow* rowOf(int status)
{
    for (const RunExitRow& row : Rows)
        if (exitCode(row.exit) == status)
            return &row;
    return nullptr;
}

} // namespace

const char* const StoppedBeforeScriptsLine = "升级在执行任何脚本之前停止，数据库未改动！";
const char* const StoppedDuringScriptsLine = "升级被中断（收到停止请求）";

// Returns the table itself by reference, not a copy, so --help, the README test and the report all
// read the same rows.
const std::vector<RunExitRow>& runExits()
{
    return Rows;
}

// The enum's underlying value is the status itself, for example Usage gives 64.
int exitCode(RunExit exit)
{
    return static_cast<int>(exit);
}

// Several outcomes share one status. Ready counts as Complete, and Restored counts as ScriptFailed
// (1): a script failed even though the backup brought the database back.
RunExit runExit(UpgradeOutcome outcome)
{
    switch (outcome) {
    case UpgradeOutcome::Upgraded:
    case UpgradeOutcome::Ready:
        return RunExit::Complete;
    case UpgradeOutcome::PackageMissing:
    case UpgradeOutcome::PackageIncomplete:
    case UpgradeOutcome::PackageRefused:
    case UpgradeOutcome::NoManifest:
    case UpgradeOutcome::NoScripts:
        return RunExit::PackageFailed;
    case UpgradeOutcome::ConnectFailed:
        return RunExit::ConnectFailed;
    case UpgradeOutcome::AlreadyApplied:
        return RunExit::AlreadyApplied;
    case UpgradeOutcome::DatabaseBusy:
    case UpgradeOutcome::Busy:
        return RunExit::Busy;
    case UpgradeOutcome::BackupCancelled:
    case UpgradeOutcome::BackupFailed:
        return RunExit::BackupFailed;
    case UpgradeOutcome::ScriptsFailed:
    case UpgradeOutcome::Restored:
        return RunExit::ScriptFailed;
    case UpgradeOutcome::RestoreFailed:
        return RunExit::NotRestored;
    case UpgradeOutcome::Stopped:
        return RunExit::Stopped;
    case UpgradeOutcome::LogUnwritable:
        return RunExit::LogUnwritable;
    case UpgradeOutcome::PartWay:
        return RunExit::PartWay;
    }
    // Reached only for a value that no case names; such a value is reported as a failed script.
    return RunExit::ScriptFailed;
}

// An error that leaves the sequence is judged by the stage it reached. An error during Start
// counts as a package failure (4), and one during Restore counts as NotRestored (5).
RunExit runExit(UpgradeStage reached)
{
    switch (reached) {
    case UpgradeStage::Start:
        return RunExit::PackageFailed;
    case UpgradeStage::Connect:
        return RunExit::ConnectFailed;
    case UpgradeStage::Backup:
        return RunExit::BackupFailed;
    case UpgradeStage::Scripts:
        return RunExit::ScriptFailed;
    case UpgradeStage::Restore:
        return RunExit::NotRestored;
    }
    return RunExit::ScriptFailed;
}

// The checks run in order of precedence. A restore cut short outranks any status, even 0, because
// the database may be unusable.
std::string exitMeaning(int status, const RunRecord& record)
{
    if (record.restoreCutShort)
        return "stopped during the restore: the restore had not ended when the program was about "
               "to be ended, and was cut short if it was; the database may be unusable: restore "
               "it from the backup file (backup.file)";
    // A stop during the scripts is no failed script: the meaning says what ended the run.
    if (status == exitCode(RunExit::ScriptFailed) && record.stopped) {
        // For example, status 1 with stopped and restoreDone set gives this line; with
        // restoreAsked set but restoreDone not set, the next line is used instead.
        if (record.restoreDone)
            return "stopped during the scripts; the database was restored from the backup";
        if (record.restoreAsked)
            return "stopped during the scripts; the restore asked for could not run before the "
                   "program ended: the database was not restored";
        return "stopped during the scripts; no restore was asked, the database was not restored";
    }
    // The stop also outranks the table's row for status 5, so the meaning says what ended the run.
    if (status == exitCode(RunExit::NotRestored) && record.stopped)
        return "stopped during the scripts and the restore asked for failed: the database was not "
               "restored";
    if (status == exitCode(RunExit::ScriptFailed)) {
        if (record.restoreDone)
            return "a script failed; the database was restored from the backup";
        // No failed script and no stop, yet status 1: the scripts ended early without any failure
        // being recorded.
        if (record.failedScripts() == 0 && !record.stopped)
            return "the scripts did not all run; the database was not restored";
        return "a script failed; no restore was asked, the database was not restored";
    }
    // Any other status takes its row's meaning. A status outside the table, such as 99, gives
    // "exit status 99".
    const RunExitRow* row = rowOf(status);
    return row ? row->meaning : "exit status " + std::to_string(status);
}

// As in exitMeaning, a restore cut short outranks the table, so it gives failed-not-restored
// whatever the status.
std::string reportOutcome(int status, const RunRecord& record)
{
    if (record.restoreCutShort)
        return "failed-not-restored";
    // Statuses 0, 4, 7, 10 and 64 have a fixed word in the table.
    const RunExitRow* row = rowOf(status);
    if (row && row->outcome)
        return row->outcome;
    // Scripts ran: the database changed unless the restore brought it back.
    bool scriptsRan = false;
    // A script counts as run once it has sent at least one batch. Missing or refused scripts send
    // none.
    for (const ScriptRecord& s : record.scripts)
        scriptsRan = scriptsRan || s.batchesSent > 0;
    // For example, status 2 (connection failed) with no batch sent gives nothing-done.
    if (!scriptsRan)
        return "nothing-done";
    return record.restoreDone ? "failed-restored" : "failed-not-restored";
}
