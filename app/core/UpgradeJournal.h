// The journal the upgraded database keeps of the packages applied to it: a table this tool
// creates on first use (T-SQL that SQL Server 2000 accepts), one row for each run that changed the
// database, written on the run's own connection (DM). Its rows travel with the database's
// backups, so a restore brings back the journal of that moment as well.
#pragma once

#include <string>
#include <vector>

struct RunRecord;

// The table's name: plainly this tool's, apart from any table of the application.
inline constexpr const char* JournalTable = "vorneljxcsj_upgrade_journal";

// The package's identity: SHA-256 over the bytes of all its volumes in order (the first volume,
// then each one its switch records name), as 64 hex digits. Throws platform::Exception when a
// volume cannot be read.
std::string packageIdentity(const std::string& packagePath);

struct JournalCheck {
    std::string serverNow;   // the server's clock, "yyyy-mm-dd hh:nn:ss"
    std::string completedAt; // the latest complete run of the package; empty when none
};
// Reads the server's clock and the latest complete run of the identity (none when the table does
// not exist). Raises the access layer's error.
JournalCheck readJournal(const std::string& identity);

// The row of a run that changed the database; complete, or failed and not restored. The table is
// created first when absent. Empty when the row was written, else the reason (ANSI).
std::string writeJournalRow(const RunRecord& record, bool complete, int failedScripts,
                            const std::string& toolVersion);

struct JournalEntry {
    std::string runId, identity, packageFile, startedAt, endedAt, outcome, failedScripts,
        toolVersion, computer, login, scripts;
};
// Every row, newest first; tableExists is false when there is no journal. Raises the access
// layer's error.
std::vector<JournalEntry> readJournalHistory(bool& tableExists);

// A time as the server returns it ("2026-01-31 08:05:09.123", or with "T"), to the second with a
// space: "2026-01-31 08:05:09".
std::string journalTime(const std::string& serverTime);
