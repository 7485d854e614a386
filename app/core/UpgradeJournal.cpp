// The journal table: its creation and later columns, the rows of a run, the judgement of the
// latest row before a run, and the listing.
#include "app/core/UpgradeJournal.h"

#include "app/core/ServerWork.h"
#include "app/core/UnitDM.h"
#include "app/core/UnitPublic.h"
#include "archive/ArchiveScan.h"
#include "db/Ado.h"
#include "platform/CodePage.h"
#include "platform/Exception.h"
#include "platform/Quote.h"
#include "platform/Sha256.h"

namespace
{

// Column widths in characters, as the table declares them.
constexpr size_t PathColumn = 260;
constexpr size_t NameColumn = 128;
constexpr size_t VersionColumn = 64;

std::string table()
{
    return std::string("dbo.") + JournalTable;
}

std::string tableId()
{
    return "OBJECT_ID(" + platform::quoted(table(), '\'') + ")";
}

std::string text(const std::string& value)
{
    // Built in place: GCC 12 at -O3 warns falsely on a literal + a temporary string.
    std::string literal = platform::quoted(value, '\'');
    literal.insert(literal.begin(), 'N');
    return literal;
}

std::string textOrNull(const std::string& value)
{
    return value.empty() ? std::string("NULL") : text(value);
}

// The columns; datetime, not datetime2, and ntext for a script list of any length. The last three
// came later: a table of an earlier version gets them with ALTER TABLE ... ADD.
const char* const Columns = "(\r\n"
                            "  run_id int IDENTITY(1,1) NOT NULL,\r\n"
                            "  package_sha256 char(64) NOT NULL,\r\n"
                            "  package_file nvarchar(260) NOT NULL,\r\n"
                            "  scripts ntext NOT NULL,\r\n"
                            "  started_at datetime NOT NULL,\r\n"
                            "  ended_at datetime NOT NULL,\r\n"
                            "  outcome varchar(32) NOT NULL,\r\n"
                            "  failed_scripts int NOT NULL,\r\n"
                            "  tool_version varchar(64) NOT NULL,\r\n"
                            "  computer_name nvarchar(128) NOT NULL,\r\n"
                            "  login_name nvarchar(128) NOT NULL,\r\n"
                            "  backup_file nvarchar(260) NULL,\r\n"
                            "  last_script nvarchar(260) NULL,\r\n"
                            "  over_run_id int NULL)";

struct LaterColumn {
    const char* name;
    const char* type;
};
const LaterColumn LaterColumns[] = {
    {"backup_file", "nvarchar(260) NULL"},
    {"last_script", "nvarchar(260) NULL"},
    {"over_run_id", "int NULL"},
};

// Runs a query on the run's connection; the data set stands on its first row.
void open(db::TADODataSet& data, const std::string& sql)
{
    data.Connection = &DM->ADOSqlServer;
    data.CommandText = sql;
    doServerWork([&data] { data.Open(); });
}

void execute(const std::string& sql)
{
    db::TADOCommand command;
    command.Connection = &DM->ADOSqlServer;
    command.CommandText = sql;
    doServerWork([&command] { command.Execute(); });
}

// The run's database by name: after a failed restore the connection may stand in master.
std::string useDatabase()
{
    return "USE " + platform::quoted(DBName, '[', ']') + "\r\n";
}

// A script may leave IMPLICIT_TRANSACTIONS ON, which would make the journal's statements part
// of a transaction rolled back at disconnect; and a write inside a transaction still open would
// commit or roll back with it. Each write starts here: implicit transactions off, none open.
void prepareWrite()
{
    db::TADODataSet data;
    open(data, useDatabase() + "SET IMPLICIT_TRANSACTIONS OFF\r\nSELECT @@TRANCOUNT");
    const std::string count = data.firstFieldAsString();
    data.Close();
    if (count != "0")
        throw platform::Exception("the session holds an open transaction (@@TRANCOUNT = " + count +
                                  "): a journal row would not be committed on its own");
}

// The columns every version's table has, named so that a table of another shape fails with the
// server's reason even when it holds no row.
const std::string RequiredColumns =
    "run_id, package_sha256, package_file, started_at, ended_at, outcome, failed_scripts,"
    " tool_version, computer_name, login_name, scripts";

// The value of a column the table may lack (a table of an earlier version): empty then.
std::string optionalField(const db::TADODataSet& data, const char* column)
{
    try {
        return data.FieldByName(column);
    } catch (const platform::Exception&) {
        return {};
    }
}

JournalEntry entryAt(const db::TADODataSet& data)
{
    JournalEntry e;
    e.runId = data.FieldByName("run_id");
    e.identity = data.FieldByName("package_sha256");
    e.packageFile = data.FieldByName("package_file");
    e.startedAt = journalTime(data.FieldByName("started_at"));
    e.endedAt = journalTime(data.FieldByName("ended_at"));
    e.outcome = data.FieldByName("outcome");
    e.failedScripts = data.FieldByName("failed_scripts");
    e.toolVersion = data.FieldByName("tool_version");
    e.computer = data.FieldByName("computer_name");
    e.login = data.FieldByName("login_name");
    e.scripts = data.FieldByName("scripts");
    e.backupFile = optionalField(data, "backup_file");
    e.lastScript = optionalField(data, "last_script");
    e.overRunId = optionalField(data, "over_run_id");
    return e;
}

// The newest row that the condition selects; false when there is none.
bool latestRow(const std::string& condition, JournalEntry& entry)
{
    db::TADODataSet data;
    open(data,
         useDatabase() + "SELECT TOP 1 * FROM " + table() + condition + " ORDER BY run_id DESC");
    const bool found = !data.Eof();
    if (found)
        entry = entryAt(data);
    data.Close();
    return found;
}

bool isKnownOutcome(const std::string& outcome)
{
    for (const char* known :
         {JournalOutcome::Running, JournalOutcome::Complete, JournalOutcome::FailedNotRestored,
          JournalOutcome::StoppedNotRestored, JournalOutcome::Restored})
        if (outcome == known)
            return true;
    return false;
}

} // namespace

bool isPartWayOutcome(const std::string& outcome)
{
    return outcome == JournalOutcome::Running || outcome == JournalOutcome::FailedNotRestored ||
           outcome == JournalOutcome::StoppedNotRestored;
}

std::string packageIdentity(const std::string& packagePath)
{
    const archive::ScanResult scan = archive::scanArchive(packagePath);
    std::vector<std::string> volumes = scan.volumes;
    if (volumes.empty())
        volumes.push_back(packagePath);
    return platform::sha256OfFiles(volumes);
}

std::string journalTime(const std::string& serverTime)
{
    std::string t = serverTime.substr(0, 19);
    if (t.size() > 10 && t[10] == 'T')
        t[10] = ' ';
    return t;
}

std::string fitToColumn(const std::string& ansiText, size_t maxChars)
{
    // Where each character starts: a lead byte and its trail byte are one character.
    std::vector<size_t> starts;
    for (size_t i = 0; i < ansiText.size(); ++i) {
        starts.push_back(i);
        if (platform::isAnsiLeadByte(static_cast<unsigned char>(ansiText[i])) &&
            i + 1 < ansiText.size())
            ++i;
    }
    if (starts.size() <= maxChars)
        return ansiText;
    const char* const Gap = "...";
    if (maxChars <= 3)
        return std::string(Gap, maxChars);
    const size_t keep = maxChars - 3;
    const size_t head = keep / 2;
    const size_t tail = keep - head;
    return ansiText.substr(0, starts[head]) + Gap + ansiText.substr(starts[starts.size() - tail]);
}

JournalState judgeJournal(const std::string& identity)
{
    JournalState state;
    db::TADODataSet data;
    open(data, "SELECT GETDATE()");
    state.serverNow = journalTime(data.firstFieldAsString());
    data.Close();
    open(data, useDatabase() + "SELECT " + tableId());
    const bool exists = !data.firstFieldAsString().empty();
    data.Close();
    if (!exists)
        return state;
    // From here on the table exists: whatever keeps it from being read leaves the database's
    // state unknown, and no run may go on blind.
    try {
        state.kind = JournalState::Kind::Clear;
        if (latestRow("", state.latest)) {
            if (!isKnownOutcome(state.latest.outcome)) {
                state.kind = JournalState::Kind::Unreadable;
                state.reason = "run " + state.latest.runId + " has an outcome this version " +
                               "does not know: " + state.latest.outcome;
                return state;
            }
            if (isPartWayOutcome(state.latest.outcome))
                state.kind = JournalState::Kind::PartWay;
        }
        if (!identity.empty()) {
            const std::string package =
                " WHERE package_sha256 = " + platform::quoted(identity, '\'');
            latestRow(package, state.latestOfPackage);
            JournalEntry completed;
            if (latestRow(package + " AND outcome = 'complete'", completed))
                state.completedAt = completed.endedAt;
        }
    } catch (const platform::Exception& e) {
        state.kind = JournalState::Kind::Unreadable;
        state.reason = e.message();
    }
    return state;
}

std::string partWayFacts(const JournalEntry& e)
{
    auto line = [](const char* utf8Label, const std::string& value) {
        return platform::ansi(utf8Label) + value + "\r\n";
    };
    std::string facts;
    facts += line("开始时间：", e.startedAt);
    facts +=
        line("计算机：", e.computer + platform::ansi("（登录名 ") + e.login + platform::ansi("）"));
    facts += line("升级包：", e.packageFile);
    facts += line("结果：", e.outcome);
    facts += line("执行到的脚本：",
                  e.lastScript.empty() ? platform::ansi("（未执行任何脚本）") : e.lastScript);
    facts +=
        line("还原到该次升级之前的备份文件：",
             e.backupFile.empty() ? platform::ansi("（升级记录中没有备份文件）") : e.backupFile);
    facts.resize(facts.size() - 2);
    return facts;
}

std::string insertJournalRow(const JournalRow& row)
{
    if (row.identity.empty())
        throw platform::Exception("the package's identity is unknown");
    prepareWrite();
    std::string shape =
        useDatabase() + "IF " + tableId() + " IS NULL\r\n  CREATE TABLE " + table() + " " + Columns;
    for (const LaterColumn& column : LaterColumns)
        shape += std::string("\r\nIF NOT EXISTS (SELECT * FROM syscolumns WHERE id = ") +
                 tableId() + " AND name = '" + column.name + "')\r\n  ALTER TABLE " + table() +
                 " ADD " + column.name + " " + column.type;
    execute(shape);
    // ISO 8601 with "T": read the same way whatever the login's date format.
    std::string started = row.startedAt;
    if (started.size() > 10)
        started[10] = 'T';
    db::TADODataSet data;
    // The database lock is this run's: no other run adds a row meanwhile, so the newest is ours.
    open(data, useDatabase() + "INSERT INTO " + table() +
                   " (package_sha256, package_file, scripts, started_at, ended_at, outcome,"
                   " failed_scripts, tool_version, computer_name, login_name, backup_file,"
                   " last_script, over_run_id)\r\nVALUES (" +
                   platform::quoted(row.identity, '\'') + ", " +
                   text(fitToColumn(row.packageFile, PathColumn)) + ", " + text(row.scripts) +
                   ", " +
                   (started.empty() ? std::string("GETDATE()") : platform::quoted(started, '\'')) +
                   ", GETDATE(), " + platform::quoted(row.outcome, '\'') + ", " +
                   std::to_string(row.failedScripts) + ", " +
                   platform::quoted(fitToColumn(row.toolVersion, VersionColumn), '\'') + ", " +
                   text(fitToColumn(row.computer, NameColumn)) + ", SUSER_SNAME(), " +
                   textOrNull(fitToColumn(row.backupFile, PathColumn)) + ", " +
                   textOrNull(fitToColumn(row.lastScript, PathColumn)) + ", " +
                   (row.overRunId.empty() ? std::string("NULL") : row.overRunId) +
                   ")\r\nSELECT MAX(run_id) FROM " + table());
    std::string runId = data.firstFieldAsString();
    data.Close();
    if (runId.empty())
        throw platform::Exception("the journal row was not found after it was written");
    return runId;
}

void setJournalLastScript(const std::string& runId, const std::string& script)
{
    prepareWrite();
    execute(useDatabase() + "UPDATE " + table() + " SET last_script = " +
            text(fitToColumn(script, PathColumn)) + " WHERE run_id = " + runId);
}

void setJournalOutcome(const std::string& runId, const std::string& outcome, int failedScripts)
{
    prepareWrite();
    execute(useDatabase() + "UPDATE " + table() +
            " SET outcome = " + platform::quoted(outcome, '\'') +
            ", ended_at = GETDATE(), failed_scripts = " + std::to_string(failedScripts) +
            " WHERE run_id = " + runId);
}

void removeJournalRow(const std::string& runId)
{
    prepareWrite();
    execute(useDatabase() + "DELETE FROM " + table() + " WHERE run_id = " + runId);
}

std::vector<JournalEntry> readJournalHistory(bool& tableExists)
{
    db::TADODataSet data;
    open(data, useDatabase() + "SELECT " + tableId());
    tableExists = !data.firstFieldAsString().empty();
    data.Close();
    std::vector<JournalEntry> entries;
    if (!tableExists)
        return entries;
    open(data, useDatabase() + "SELECT " + RequiredColumns + ", * FROM " + table() +
                   " ORDER BY run_id DESC");
    for (; !data.Eof(); data.Next())
        entries.push_back(entryAt(data));
    data.Close();
    return entries;
}
