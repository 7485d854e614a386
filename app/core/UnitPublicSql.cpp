// Statement execution with failure logging (RunSQL, WriteErrorLog) and the backup and restore
// statements. The error log is the operator's only record of what failed: CP936 bytes, CR LF.
#include "app/core/RunRecord.h"
#include "app/core/ServerWork.h"
#include "app/core/UnitDM.h"
#include "app/core/UnitPublic.h"
#include "platform/Ado.h"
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
    platform::AppendFile log(errorLogPath());
    const std::string stamp = platform::FormatDateTime(when);
    if (!sourceName.empty())
        log.write("--" + stamp + platform::ansi("  脚本文件：") + sourceName + CrLf);
    else
        log.write(stamp + CrLf);
    log.write("--" + body + CrLf);
    log.close();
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
    } catch (const platform::EOleException& e) {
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
    return RunSQL("RESTORE VERIFYONLY FROM DISK = " + quoted(BackupPath), source, false);
}

bool RestoreDatabase()
{
    platform::TADODataSet& fileList = DM->ADODataSet;
    fileList.Close();
    fileList.CommandText = "Restore FileListonly From Disk = " + quoted(BackupPath);
    doServerWork([&fileList] { fileList.Open(); });
    // The logical name's prefix: everything before the first "_" (empty when it has none).
    const size_t cut = fileList.firstFieldAsString().find('_');
    const std::string prefix =
        cut == std::string::npos ? std::string() : fileList.firstFieldAsString().substr(0, cut);
    fileList.Close();

    const std::string db = bracketed(DBName);
    const std::string sql =
        "Use Master;ALTER DATABASE " + db + " SET OFFLINE WITH ROLLBACK IMMEDIATE;" +
        "Restore Database " + db + " From disk =" + quoted(BackupPath) + " " + "With " + "Move " +
        quoted(prefix + "_Data") + " to " + quoted(DBName + "_Data.mdf") + "," + "Move " +
        quoted(prefix + "_Log") + " to " + quoted(DBName + "_Log.ldf") + ";" + "ALTER DATABASE " +
        db + " SET ONLINE WITH ROLLBACK IMMEDIATE;";
    return RunSQL(sql, platform::ansi("数据库恢复"), false);
}
