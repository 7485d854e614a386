// The journal the upgraded database keeps of the runs made on it: a table this tool creates on
// first use (T-SQL that SQL Server 2000 accepts), written on the run's own connection (DM). A run
// writes its row before its first script (`running`, with its backup file), notes each script it
// reaches, and sets the outcome at its end, so that a run that died anywhere is found by the next
// one. Its rows travel with the database's backups, so a restore brings back the journal of that
// moment as well.
#pragma once

#include <string>
#include <vector>

// The table's name: plainly this tool's, apart from any table of the application.
inline constexpr const char* JournalTable = "vorneljxcsj_upgrade_journal";

// The outcomes a row can hold.
namespace JournalOutcome
{
inline constexpr const char* Running = "running"; // the run is under way, or died
inline constexpr const char* Complete = "complete";
inline constexpr const char* FailedNotRestored = "failed, not restored";
inline constexpr const char* StoppedNotRestored = "stopped, not restored";
inline constexpr const char* Restored = "restored"; // the database was restored from backup_file
} // namespace JournalOutcome

// True for the outcomes that leave the database part way through an upgrade.
bool isPartWayOutcome(const std::string& outcome);

// The package's identity: SHA-256 over the bytes of all its volumes in order (the first volume,
// then each one its switch records name), as 64 hex digits. Throws platform::Exception when a
// volume cannot be read.
std::string packageIdentity(const std::string& packagePath);

struct JournalEntry {
    std::string runId, identity, packageFile, startedAt, endedAt, outcome, failedScripts,
        toolVersion, computer, login, scripts;
    // Columns a table made by an earlier version may lack (then empty).
    std::string backupFile, lastScript, overRunId;
};

// What the journal says about the database before a run: read, never written.
struct JournalState {
    enum class Kind {
        NoJournal,  // no table: no run of this tool changed the database
        Clear,      // the latest row leaves the database whole
        PartWay,    // the latest row is a run that died, failed or was stopped, not restored
        Unreadable, // the table exists but could not be read; reason says why
    };
    Kind kind = Kind::NoJournal;
    std::string reason;    // Unreadable: the server's (or the access layer's) message
    std::string serverNow; // the server's clock, "yyyy-mm-dd hh:nn:ss"; empty when unread
    JournalEntry latest;   // the latest row, whatever its package (Clear, PartWay)
    // For the package asked about: its latest complete run, and its latest run of any outcome.
    std::string completedAt;
    JournalEntry latestOfPackage;
};

// Reads the server's clock and judges the database's journal: the latest row, and for identity
// (when not empty) the package's own latest rows. A failing read of an existing table is
// Unreadable, never an exception; only a failure before the table is looked at (the server's
// clock, the link) raises the access layer's error.
JournalState judgeJournal(const std::string& identity);

// The facts of a part-way run for the operator, one per line (ANSI): when and where it started,
// its package, the last script it reached, and the backup that restores the state before it.
std::string partWayFacts(const JournalEntry& entry);

// A row to add.
struct JournalRow {
    std::string identity, packageFile, scripts; // scripts: names separated by CR LF
    std::string startedAt; // server time "yyyy-mm-dd hh:nn:ss"; empty: the server's clock now
    std::string outcome, backupFile, lastScript, computer, toolVersion;
    int failedScripts = 0;
    std::string overRunId; // the part-way run this one was started over; empty when none
};

// Every write sets IMPLICIT_TRANSACTIONS OFF first and runs only outside any open transaction, so
// that a write that returns has committed on its own, whatever a script left in the session.
// Texts longer than their column are shortened to fit. Each raises platform::Exception with the
// reason when nothing was committed.

// Creates the table when absent and adds the columns an earlier version lacks, then adds the row;
// returns its run_id.
std::string insertJournalRow(const JournalRow& row);
// The last script the run reached.
void setJournalLastScript(const std::string& runId, const std::string& script);
// The outcome at the run's end, with the failed-script count and the end time.
void setJournalOutcome(const std::string& runId, const std::string& outcome, int failedScripts);
// Removes the row of a run that ended before its first script: it changed nothing.
void removeJournalRow(const std::string& runId);

// Every row, newest first; tableExists is false when there is no journal. Raises the access
// layer's error.
std::vector<JournalEntry> readJournalHistory(bool& tableExists);

// A time as the server returns it ("2026-01-31 08:05:09.123", or with "T"), to the second with a
// space: "2026-01-31 08:05:09".
std::string journalTime(const std::string& serverTime);
// A text shortened to at most maxChars characters of the code page (a double-byte character
// counts once, as an nvarchar column counts it): its start, "...", and its end.
std::string fitToColumn(const std::string& ansiText, size_t maxChars);
