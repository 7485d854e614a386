// The journal table: its creation, the row of a run, the check for a package applied before and
// the listing.
#include "app/core/UpgradeJournal.h"

#include "app/core/RunRecord.h"
#include "app/core/ServerWork.h"
#include "app/core/UnitDM.h"
#include "app/core/UnitPublic.h"
#include "archive/ArchiveScan.h"
#include "db/Ado.h"
#include "platform/Exception.h"
#include "platform/Quote.h"
#include "platform/Sha256.h"

namespace
{

std::string table()
{
    return std::string("dbo.") + JournalTable;
}

// The existence test, as SQL Server 2000 has it (no DROP ... IF EXISTS, no sys views).
std::string tableMissing()
{
    return "IF OBJECT_ID(" + platform::quoted(table(), '\'') + ") IS NULL";
}

std::string text(const std::string& value)
{
    // Built in place: GCC 12 at -O3 warns falsely on a literal + a temporary string.
    std::string literal = platform::quoted(value, '\'');
    literal.insert(literal.begin(), 'N');
    return literal;
}

// The columns; datetime, not datetime2, and ntext for a script list of any length.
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
                            "  login_name nvarchar(128) NOT NULL)";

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

} // namespace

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

JournalCheck readJournal(const std::string& identity)
{
    JournalCheck check;
    check.serverNow = journalTime(queryValue("SELECT GETDATE()"));
    if (identity.empty())
        return check;
    db::TADODataSet data;
    // No result at all when the table does not exist.
    open(data, useDatabase() + "IF OBJECT_ID(" + platform::quoted(table(), '\'') +
                   ") IS NOT NULL\r\n  SELECT TOP 1 ended_at FROM " + table() +
                   " WHERE package_sha256 = " + platform::quoted(identity, '\'') +
                   " AND outcome = 'complete' ORDER BY run_id DESC");
    if (!data.Eof())
        check.completedAt = journalTime(data.FieldByName("ended_at"));
    data.Close();
    return check;
}

std::string writeJournalRow(const RunRecord& record, bool complete, int failedScripts,
                            const std::string& toolVersion)
{
    if (record.packageIdentity.empty())
        return "the package's identity is unknown";
    std::string scripts;
    for (const ScriptRecord& s : record.scripts)
        scripts += (scripts.empty() ? "" : "\r\n") + s.name;
    // ISO 8601 with "T": read the same way whatever the login's date format.
    std::string started = record.serverStart;
    if (started.size() > 10)
        started[10] = 'T';
    try {
        execute(useDatabase() + tableMissing() + "\r\nCREATE TABLE " + table() + " " + Columns);
        execute(useDatabase() + "INSERT INTO " + table() +
                " (package_sha256, package_file, scripts, started_at, ended_at, outcome,"
                " failed_scripts, tool_version, computer_name, login_name)\r\nVALUES (" +
                platform::quoted(record.packageIdentity, '\'') + ", " + text(record.packagePath) +
                ", " + text(scripts) + ", " +
                (started.empty() ? std::string("GETDATE()") : platform::quoted(started, '\'')) +
                ", GETDATE(), " + (complete ? "'complete'" : "'failed, not restored'") + ", " +
                std::to_string(failedScripts) + ", " + platform::quoted(toolVersion, '\'') + ", " +
                text(record.computer) + ", SUSER_SNAME())");
    } catch (const platform::Exception& e) {
        return e.message();
    }
    return {};
}

std::vector<JournalEntry> readJournalHistory(bool& tableExists)
{
    tableExists = !queryValue("SELECT OBJECT_ID(" + platform::quoted(table(), '\'') + ")").empty();
    std::vector<JournalEntry> entries;
    if (!tableExists)
        return entries;
    db::TADODataSet data;
    open(data, "SELECT run_id, package_sha256, package_file, started_at, ended_at, outcome,"
               " failed_scripts, tool_version, computer_name, login_name, scripts FROM " +
                   table() + " ORDER BY run_id DESC");
    for (; !data.Eof(); data.Next()) {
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
        entries.push_back(std::move(e));
    }
    data.Close();
    return entries;
}
