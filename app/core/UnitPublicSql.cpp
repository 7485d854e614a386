// Statement execution with failure logging (RunSQL, WriteErrorLog) and the backup and restore
// statements. The error log is the operator's only record of what failed: CP936 bytes, CR LF.
#include "app/core/RunRecord.h"
#include "app/core/ServerProgress.h"
#include "app/core/ServerWork.h"
#include "app/core/UnitDM.h"
#include "app/core/UnitPublic.h"
#include "db/Ado.h"
#include "platform/CodePage.h"
#include "platform/Exception.h"
#include "platform/Files.h"
#include "platform/Paths.h"
#include "platform/Quote.h"
#include "platform/UiServices.h"

namespace
{

const char* const CrLf = "\r\n";

// A text as an SQL string literal: quotes doubled, one quote on each side.
std::string quoted(const std::string& text)
{
    return platform::quoted(text, '\'');
}

// The database name comes from the connection dialog: it goes into statements as a delimited
// identifier, so that no text typed there can become SQL of its own.
std::string bracketed(const std::string& name)
{
    return platform::quoted(name, '[', ']');
}

} // namespace

void WriteErrorLog(const std::string& sourceName, const std::string& body,
                   const platform::LocalDateTime& when)
{
    try {
        platform::AppendFile log(errorLogPath());
        const std::string stamp = platform::FormatDateTime(when);
        if (!sourceName.empty())
            log.write("--" + stamp + platform::ansi("  脚本文件：") + sourceName + CrLf);
        else
            log.write(stamp + CrLf);
        log.write("--" + body + CrLf);
        log.close();
    } catch (const platform::Exception& e) {
        // The run's record keeps it, so that nobody is sent to a log that lacks the entry.
        runrecord::errorLogFailed(e.message());
        throw;
    }
}

bool RunSQL(std::string sqlText, const std::string& sourceName, bool show)
{
    std::string& commandText = DM->ADOCommand.CommandText;
    commandText = std::move(sqlText);
    // The text is let go once the batch is done, so that it is not held while the next script
    // is read.
    struct Release {
        std::string& text;
        ~Release() { std::string().swap(text); }
    } release{commandText};
    try {
        doServerWork([] { DM->ADOCommand.Execute(); });
        return true;
    } catch (const db::EOleException& e) {
        const platform::LocalDateTime when = platform::Now();
        runrecord::batchFailed(commandText, e.message());
        WriteErrorLog(sourceName, commandText + CrLf + e.message(), when);
        if (show)
            platform::ui().messageDialog(platform::ansi("升级数据库失败：") + e.message());
        return false;
    }
}

bool BackupDatabase()
{
    const std::string source = platform::ansi("数据库备份");
    const std::string sql =
        "BACKUP DATABASE " + bracketed(DBName) + " TO  DISK =" + quoted(BackupPath) +
        " WITH INIT ,  NOUNLOAD , NOSKIP ,  STATS = 10,  NOFORMAT" + " ;Select 'ok'";
    if (!RunSQL(sql, source, false))
        return false;
    // The backup is what a failed upgrade is restored from: one the server cannot read back
    // whole is no backup, and the upgrade must not start on the strength of it.
    progressStatementBegins(ServerStatement::Verify);
    return RunSQL("RESTORE VERIFYONLY FROM DISK = " + quoted(BackupPath), source, false);
}

namespace
{

// The value of a file-list column, without the blanks a char column may be padded with.
std::string trimmedField(const db::TADODataSet& fileList, const char* column)
{
    std::string value = fileList.FieldByName(column);
    while (!value.empty() && value.back() == ' ')
        value.pop_back();
    return value;
}

} // namespace

bool RestoreDatabase()
{
    const std::string source = platform::ansi("数据库恢复");
    db::TADODataSet& fileList = DM->ADODataSet;
    fileList.Close();
    const std::string query = "Restore FileListonly From Disk = " + quoted(BackupPath);
    fileList.CommandText = query;
    // The backup's own logical names: the first data file (type D) and the first log file
    // (type L). Databases are named in many ways (shop / shop_log, shop_Data / shop_Log, names
    // given at creation), and only the backup knows which. Each goes back to the file it had
    // when the backup was taken: a file name without a folder would be placed by the server in
    // whatever folder its process runs in, not where the database lives.
    std::string dataName, logName, dataFile, logFile;
    try {
        doServerWork([&fileList] { fileList.Open(); });
        for (; !fileList.Eof(); fileList.Next()) {
            const std::string type = trimmedField(fileList, "Type");
            if (type == "D" && dataName.empty()) {
                dataName = fileList.FieldByName("LogicalName");
                dataFile = trimmedField(fileList, "PhysicalName");
            } else if (type == "L" && logName.empty()) {
                logName = fileList.FieldByName("LogicalName");
                logFile = trimmedField(fileList, "PhysicalName");
            }
        }
        fileList.Close();
    } catch (const db::EOleException& e) {
        // Without the file list there is no restore; the log says why.
        fileList.Close();
        WriteErrorLog(source, query + CrLf + e.message(), platform::Now());
        return false;
    }
    if (dataName.empty() || logName.empty()) {
        WriteErrorLog(
            source,
            query + CrLf +
                platform::ansi(dataName.empty()
                                   ? "备份文件的文件列表中没有数据文件（类型 D），无法还原"
                                   : "备份文件的文件列表中没有日志文件（类型 L），无法还原"),
            platform::Now());
        return false;
    }

    // Only a list that names no file leaves the server to place it.
    if (dataFile.empty())
        dataFile = DBName + "_Data.mdf";
    if (logFile.empty())
        logFile = DBName + "_Log.ldf";

    const std::string db = bracketed(DBName);
    const std::string sql =
        "Use Master;ALTER DATABASE " + db + " SET OFFLINE WITH ROLLBACK IMMEDIATE;" +
        "Restore Database " + db + " From disk =" + quoted(BackupPath) + " " + "With " + "Move " +
        quoted(dataName) + " to " + quoted(dataFile) + "," + "Move " + quoted(logName) + " to " +
        quoted(logFile) + ";" + "ALTER DATABASE " + db + " SET ONLINE WITH ROLLBACK IMMEDIATE;";
    return RunSQL(sql, source, false);
}

bool closeScriptTransaction(const std::string& sourceName, bool scriptFailed)
{
    std::string count;
    try {
        count = queryValue("SELECT @@TRANCOUNT");
    } catch (const db::EOleException& e) {
        if (!scriptFailed)
            WriteErrorLog(sourceName,
                          platform::ansi("脚本执行后无法检查是否留有未提交的事务：") + e.message(),
                          platform::Now());
        return false;
    }
    if (count == "0")
        return true;
    std::string outcome = platform::ansi("脚本执行结束时留有未提交的事务（@@TRANCOUNT = ") + count +
                          platform::ansi("），该事务已回滚，脚本计为失败");
    try {
        db::TADOCommand rollback;
        rollback.Connection = &DM->ADOSqlServer;
        rollback.CommandText = "IF @@TRANCOUNT > 0 ROLLBACK TRANSACTION";
        doServerWork([&rollback] { rollback.Execute(); });
    } catch (const db::EOleException& e) {
        outcome = platform::ansi("脚本执行结束时留有未提交的事务（@@TRANCOUNT = ") + count +
                  platform::ansi("），回滚失败，脚本计为失败：") + e.message();
    }
    WriteErrorLog(sourceName, outcome, platform::Now());
    return false;
}
