// Statement execution and the error log (RunSQL, WriteErrorLog) and the backup and restore
// statements: the log byte for byte, the statements as the server receives them, and a real
// backup and restore on the stand-in.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/core/UnitDM.h"
#include "app/core/UnitPublic.h"
#include "platform/CodePage.h"
#include "platform/Exception.h"
#include "platform/Files.h"
#include "tests/support/DbFixture.h"
#include "tests/support/FakeUi.h"
#include "tests/support/TempFolder.h"

namespace
{

using platform::ansi;

const std::string ClosedText = "Operation is not allowed when the object is closed.";

// The number of file descriptors this process holds.
size_t openFiles()
{
    size_t n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++n;
    return n;
}

TEST(WriteErrorLog, FirstEntryCreatesLaterOnesAppendByteForByte)
{
    testsupport::TempFolder app;
    AppDir = app.path();
    WriteErrorLog(ansi("升级.sql"), "select 1\r\nselect 2\r\n\r\n" + ansi("对象名无效"),
                  {2024, 1, 2, 3, 4, 5});
    const std::string first = "--2024-01-02 03:04:05" + ansi("  脚本文件：升级.sql") +
                              "\r\n--select 1\r\nselect 2\r\n\r\n" + ansi("对象名无效") + "\r\n";
    EXPECT_EQ(app.read("UpdateError.Txt"), first);
    // An empty source name: the header line is the bare timestamp.
    WriteErrorLog("", "x\r\nmsg", {2025, 12, 31, 23, 59, 9});
    EXPECT_EQ(app.read("UpdateError.Txt"), first + "2025-12-31 23:59:09\r\n--x\r\nmsg\r\n");
}

TEST(WriteErrorLog, UnwritableLogRaisesWithTheSystemsReason)
{
    testsupport::TempFolder app;
    AppDir = app.file("missing-folder/");
    try {
        WriteErrorLog("a", "b", {2024, 1, 1, 0, 0, 0});
        FAIL() << "no error raised";
    } catch (const platform::EInOutError& e) {
        EXPECT_NE(e.message().find(ansi(std::strerror(ENOENT))), std::string::npos) << e.message();
    }
    AppDir = app.path();
    platform::ForceDirectories(app.file("UpdateError.Txt")); // a folder in the log's place
    EXPECT_THROW(WriteErrorLog("a", "b", {2024, 1, 1, 0, 0, 0}), platform::EInOutError);
}

// A log that opens but takes no bytes (the file size limit is 0): the write raises with the
// reason and the file is closed.
TEST(WriteErrorLog, FailedWriteRaisesAndClosesTheFile)
{
    testsupport::TempFolder app;
    AppDir = app.path();
    struct rlimit saved {
    };
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit none = saved;
    none.rlim_cur = 0;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &none), 0);
    const size_t before = openFiles();
    std::string message;
    try {
        WriteErrorLog("a", "b", {2024, 1, 1, 0, 0, 0});
    } catch (const platform::EInOutError& e) {
        message = e.message();
    }
    const size_t after = openFiles();
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_NE(message.find(ansi(std::strerror(EFBIG))), std::string::npos) << message;
    EXPECT_EQ(after, before);
}

// The log holds SQL that may carry secrets: created private to its owner, and never written
// through a symbolic link standing at its place (the link's target is not created or touched).
TEST(WriteErrorLog, CreatedPrivateAndNeverThroughALink)
{
    testsupport::TempFolder app;
    testsupport::TempFolder elsewhere;
    AppDir = app.path();
    const mode_t oldMask = ::umask(0);
    WriteErrorLog("a", "b", {2024, 1, 1, 0, 0, 0});
    ::umask(oldMask);
    struct stat st {
    };
    ASSERT_EQ(::stat(errorLogPath().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    for (const bool dangling : {true, false}) {
        platform::DeleteFile(errorLogPath());
        const std::string target = elsewhere.file("target.txt");
        platform::DeleteFile(target);
        if (!dangling)
            elsewhere.write("target.txt", "keep");
        ASSERT_EQ(::symlink(target.c_str(), errorLogPath().c_str()), 0);
        EXPECT_THROW(WriteErrorLog("a", "b", {2024, 1, 1, 0, 0, 0}), platform::EInOutError);
        EXPECT_EQ(platform::FileExists(target), !dangling);
        if (!dangling) {
            EXPECT_EQ(elsewhere.read("target.txt"), "keep");
        }
    }
}

// The timestamp of an entry is taken when the failure is caught; accept either second around it.
void expectLogEntry(const std::string& log, size_t& pos, const std::string& afterStamp,
                    const platform::LocalDateTime& before, const platform::LocalDateTime& after,
                    bool withDashes = true)
{
    const std::string lead = withDashes ? "--" : "";
    const std::string a = lead + platform::FormatDateTime(before) + afterStamp;
    const std::string b = lead + platform::FormatDateTime(after) + afterStamp;
    const std::string at = log.substr(pos, a.size());
    EXPECT_TRUE(at == a || at == b)
        << "log: " << platform::utf8(log.substr(pos)) << "\nexpected: " << platform::utf8(a);
    pos += a.size();
}

// Without an open connection every statement fails in the access layer: the log and the
// dialog, with no server needed.
TEST(RunSQL, FailureIsLoggedShownOnRequestAndReturnsFalse)
{
    testsupport::TempFolder app;
    testsupport::FakeUi ui;
    AppDir = app.path();
    TDM dm;
    DM = &dm;
    const auto before = platform::Now();
    EXPECT_FALSE(RunSQL("select 1\r\nselect 2\r\n", "a.sql", true));
    EXPECT_FALSE(RunSQL("select 3", ansi("数据库备份"), false));
    const auto after = platform::Now();
    const std::string log = app.read("UpdateError.Txt");
    size_t pos = 0;
    expectLogEntry(log, pos,
                   ansi("  脚本文件：") + "a.sql\r\n--select 1\r\nselect 2\r\n\r\n" + ClosedText +
                       "\r\n",
                   before, after);
    expectLogEntry(log, pos,
                   ansi("  脚本文件：数据库备份") + "\r\n--select 3\r\n" + ClosedText + "\r\n",
                   before, after);
    EXPECT_EQ(pos, log.size());
    ASSERT_EQ(ui.calls.size(), 1u);
    EXPECT_EQ(ui.calls[0].kind, "messageDialog");
    EXPECT_EQ(ui.calls[0].text, ansi("升级数据库失败：") + ClosedText);
    DM = nullptr;
}

// A log that cannot be written replaces the result: the database error is neither shown nor
// returned.
TEST(RunSQL, UnwritableLogRaisesInPlaceOfTheResult)
{
    testsupport::TempFolder app;
    testsupport::FakeUi ui;
    AppDir = app.file("missing-folder/");
    TDM dm;
    DM = &dm;
    EXPECT_THROW(RunSQL("select 1", "a.sql", true), platform::EInOutError);
    EXPECT_TRUE(ui.calls.empty());
    DM = nullptr;
}

// A restore before any connection fails in the file-list query: a failed restore, logged.
TEST(RestoreDatabase, WithoutConnectionFailsAndIsLogged)
{
    testsupport::TempFolder app;
    testsupport::FakeUi ui;
    AppDir = app.path();
    TDM dm;
    DM = &dm;
    DBName.clear();
    BackupPath.clear();
    EXPECT_FALSE(RestoreDatabase());
    const std::string log = platform::readFileBytes(errorLogPath());
    EXPECT_NE(
        log.find(ansi("  脚本文件：数据库恢复") + "\r\n--Restore FileListonly From Disk = ''\r\n"),
        std::string::npos)
        << log;
    DM = nullptr;
}

// --- through the driver to the stand-in ----------------------------------------------------

class Statements : public dbtest::DbFixture
{
protected:
    std::string count(const std::string& table)
    {
        DM->ADODataSet.Close();
        DM->ADODataSet.CommandText = "select count(*) from " + table;
        DM->ADODataSet.Open();
        std::string value = DM->ADODataSet.firstFieldAsString();
        DM->ADODataSet.Close();
        return value;
    }
    // The physical names of the data and the log file that the backup's file list gives.
    std::pair<std::string, std::string> physicalNames(const std::string& backup)
    {
        db::TADODataSet& list = DM->ADODataSet;
        list.Close();
        list.CommandText = "RESTORE FILELISTONLY FROM DISK = '" + backup + "'";
        list.Open();
        std::pair<std::string, std::string> names;
        for (; !list.Eof(); list.Next())
            (list.FieldByName("Type") == "D" ? names.first : names.second) =
                list.FieldByName("PhysicalName");
        list.Close();
        return names;
    }
};

TEST_F(Statements, SuccessWritesNothingAndShowsNothing)
{
    start();
    EXPECT_TRUE(RunSQL("create table t (a int)\r\ninsert into t values (1)\r\nselect * from t\r\n",
                       "a.sql", true));
    EXPECT_EQ(errorLog(), "");
    EXPECT_TRUE(ui->calls.empty());
}

TEST_F(Statements, ServerMessageAndChineseTextsAreLoggedInTheCodePage)
{
    start();
    const std::string sql = ansi("select * from 中文表 -- 注释\r\n");
    const auto before = platform::Now();
    EXPECT_FALSE(RunSQL(sql, ansi("中文.sql"), false));
    const auto after = platform::Now();
    EXPECT_EQ(newBatches(), std::vector<std::string>{"select * from 中文表 -- 注释\r\n"});
    const std::string log = errorLog();
    size_t pos = 0;
    expectLogEntry(log, pos, ansi("  脚本文件：中文.sql") + "\r\n--" + sql + "\r\n", before, after);
    const std::string message = log.substr(pos, log.size() - pos - 2);
    EXPECT_NE(message.find(ansi("中文表")), std::string::npos) << platform::utf8(message);
    EXPECT_NE(message[0], '[') << "driver prefix left in: " << message;
    EXPECT_EQ(log.substr(log.size() - 2), "\r\n");
    EXPECT_TRUE(ui->calls.empty());
}

TEST_F(Statements, BatchWithBytesInvalidInTheCodePageIsLoggedAndNotSent)
{
    start();
    const std::string sql = "insert into t values ('\xFF\xFE')\r\n";
    EXPECT_FALSE(RunSQL(sql, "a.sql", true));
    EXPECT_EQ(newBatches(), std::vector<std::string>{});
    const std::string log = errorLog();
    EXPECT_NE(
        log.find("a.sql\r\n--" + sql + "\r\nThe batch was not sent: the byte 0xFF on line 1 "),
        std::string::npos)
        << log;
    ASSERT_EQ(ui->calls.size(), 1u);
}

TEST_F(Statements, BackupStatementAsTheServerReceivesIt)
{
    start();
    BackupPath = tempDir.file("it's backup.dat");
    EXPECT_TRUE(BackupDatabase());
    // The backup, then the check that the server can read the file back whole (same literal).
    EXPECT_EQ(newBatches(),
              (std::vector<std::string>{"BACKUP DATABASE [shop] TO  DISK ='" + tempDir.path() +
                                            "it''s backup.dat' WITH INIT ,  NOUNLOAD , NOSKIP ,  "
                                            "STATS = 10,  NOFORMAT ;Select 'ok'",
                                        "RESTORE VERIFYONLY FROM DISK = '" + tempDir.path() +
                                            "it''s backup.dat'"}));
    EXPECT_TRUE(platform::FileExists(BackupPath));
    EXPECT_EQ(errorLog(), "");
}

// A backup the server wrote but does not verify is a failed backup: logged under the backup's
// step name with the check and the server's message, and the result is false.
TEST_F(Statements, BackupThatDoesNotVerifyIsAFailedBackup)
{
    start({"--fail-pattern", "VERIFYONLY"});
    BackupPath = tempDir.file("b.dat");
    const auto before = platform::Now();
    EXPECT_FALSE(BackupDatabase());
    const auto after = platform::Now();
    EXPECT_EQ(newBatches().size(), 2u);
    const std::string log = errorLog();
    size_t pos = 0;
    expectLogEntry(log, pos,
                   ansi("  脚本文件：数据库备份") + "\r\n--RESTORE VERIFYONLY FROM DISK = '" +
                       BackupPath + "'\r\n",
                   before, after);
    EXPECT_EQ(log.substr(pos), "Injected failure: the batch contains 'VERIFYONLY'.\r\n");
    EXPECT_TRUE(ui->calls.empty());
}

TEST_F(Statements, FailedBackupIsLoggedUnderItsStepName)
{
    start();
    DBName = "no such";
    BackupPath = tempDir.file("b.dat");
    const auto before = platform::Now();
    EXPECT_FALSE(BackupDatabase());
    const auto after = platform::Now();
    const std::string statement = "BACKUP DATABASE [no such] TO  DISK ='" + BackupPath +
                                  "' WITH INIT ,  NOUNLOAD , NOSKIP ,  STATS = 10,  NOFORMAT "
                                  ";Select 'ok'";
    const std::string log = errorLog();
    size_t pos = 0;
    expectLogEntry(log, pos, ansi("  脚本文件：数据库备份") + "\r\n--" + statement + "\r\n", before,
                   after);
    // The message follows on the next line directly (all of the server's errors, one a line) and
    // ends the entry.
    ASSERT_GT(log.size(), pos + 2);
    EXPECT_NE(log.substr(pos, 2), "\r\n");
    EXPECT_EQ(log.substr(pos),
              "Database 'no such' does not exist. Make sure that the name is entered correctly.\r\n"
              "BACKUP DATABASE is terminating abnormally.\r\n");
    EXPECT_TRUE(ui->calls.empty());
}

// The restore moves the backup's own logical names, whatever naming the database has: SQL
// Server's default (name, name_log), names given at creation (name_Data, name_Log), and a name
// with several underscores, which no cut at an underscore could rebuild.
TEST_F(Statements, RestoreMovesTheBackupsOwnLogicalNamesAndGivesTheOldDataBack)
{
    struct Case {
        const char* database;
        const char* create; // empty: made by the stand-in at start, with the default names
        const char* data;
        const char* log;
    };
    const Case cases[] = {
        {"shop", "", "shop", "shop_log"},
        {"shop",
         "CREATE DATABASE [named] ON (NAME = named_Data, FILENAME = 'named.mdf') "
         "LOG ON (NAME = named_Log, FILENAME = 'named.ldf')",
         "named_Data", "named_Log"},
        {"shop", "CREATE DATABASE jxc_2024_a_b", "jxc_2024_a_b", "jxc_2024_a_b_log"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.data);
        start();
        if (*k.create) {
            ASSERT_TRUE(RunSQL(k.create, "setup", false));
            DBName =
                std::string(k.create).find("named") != std::string::npos ? "named" : "jxc_2024_a_b";
            DM->ADOSqlServer.Close();
            DM->ADOSqlServer.SetConnectionString(server->oledbConnectionString(DBName));
            DM->ADOSqlServer.Open();
        }
        ASSERT_TRUE(RunSQL("create table goods (id int, name varchar(20))\r\n"
                           "insert into goods values (1, 'a')\r\ninsert into goods values (2, "
                           "'b')\r\n",
                           "setup", false));
        BackupPath = tempDir.file(DBName + ".dat");
        ASSERT_TRUE(BackupDatabase());
        ASSERT_TRUE(RunSQL("delete from goods where id = 1\r\ncreate table extra (x int)\r\n",
                           "change", false));
        EXPECT_EQ(count("goods"), "1");
        const auto [dataFile, logFile] = physicalNames(BackupPath);
        EXPECT_EQ(dataFile, server->dataDir() + DBName + ".sqlite");
        EXPECT_EQ(logFile, server->dataDir() + DBName + "_log.ldf");
        newBatches();

        EXPECT_TRUE(RestoreDatabase());
        const std::vector<std::string> received = newBatches();
        ASSERT_EQ(received.size(), 2u);
        EXPECT_EQ(received[0], "Restore FileListonly From Disk = '" + BackupPath + "'");
        EXPECT_EQ(received[1], "Use Master;ALTER DATABASE [" + DBName +
                                   "] SET OFFLINE WITH ROLLBACK IMMEDIATE;"
                                   "Restore Database [" +
                                   DBName + "] From disk ='" + BackupPath +
                                   "' With "
                                   "Move '" +
                                   k.data + "' to '" + dataFile + "',Move '" + k.log + "' to '" +
                                   logFile + "';ALTER DATABASE [" + DBName +
                                   "] SET ONLINE WITH ROLLBACK IMMEDIATE;");
        EXPECT_EQ(errorLog(), "");
        ASSERT_TRUE(RunSQL("use " + DBName, "x", false));
        EXPECT_EQ(count("goods"), "2");
        EXPECT_FALSE(RunSQL("select * from extra", "x", false));
        // The restored database lives in the same files as before.
        const std::string after = tempDir.file(DBName + "-after.dat");
        ASSERT_TRUE(RunSQL("BACKUP DATABASE [" + DBName + "] TO DISK = '" + after + "' WITH INIT",
                           "x", false));
        EXPECT_EQ(physicalNames(after), std::make_pair(dataFile, logFile));
        platform::DeleteFile(errorLogPath());
        TearDown();
        ui = std::make_unique<testsupport::FakeUi>();
    }
}

// A link lost after the first statement of a batch, before the reply's final DONE: the batch
// failed, whatever the statements before the cut returned, and the driver's message is logged.
TEST_F(Statements, ReplyCutBeforeItsFinalDoneFailsTheBatch)
{
    const std::string shapes[] = {
        "insert into t values (1)\r\ninsert into t values (2) -- LAST\r\n",
        "print 'hello'\r\ninsert into t values (2) -- LAST\r\n",
        "select 1\r\ninsert into t values (2) -- LAST\r\n",
    };
    for (const std::string& sql : shapes) {
        start({"--drop-mid-reply", "LAST"});
        ASSERT_TRUE(RunSQL("create table t (a int)", "setup", false));
        EXPECT_FALSE(RunSQL(sql, "a.sql", false)) << sql;
        const std::string log = errorLog();
        EXPECT_NE(log.find("a.sql\r\n--" + sql + "\r\n"), std::string::npos) << log;
        EXPECT_NE(log.find("Unexpected EOF from the server"), std::string::npos) << log;
        TearDown();
        platform::DeleteFile(errorLogPath());
    }
}

TEST_F(Statements, RestoreCutBeforeItsFinalDoneFails)
{
    start({"--drop-mid-reply", "SET ONLINE"});
    ASSERT_TRUE(RunSQL("create table goods (id int)", "setup", false));
    BackupPath = tempDir.file("shop.dat");
    ASSERT_TRUE(BackupDatabase());
    EXPECT_FALSE(RestoreDatabase());
    const std::string log = errorLog();
    EXPECT_NE(log.find(ansi("  脚本文件：数据库恢复")), std::string::npos) << log;
    EXPECT_NE(log.find("Unexpected EOF from the server"), std::string::npos) << log;
}

// A backup the server cannot read is a failed restore, logged with the server's reason; nothing
// else is sent.
TEST_F(Statements, FileListQueryOnAMissingBackupFailsAndIsLogged)
{
    start();
    BackupPath = tempDir.file("never-made.dat");
    const auto before = platform::Now();
    EXPECT_FALSE(RestoreDatabase());
    const auto after = platform::Now();
    const std::string query = "Restore FileListonly From Disk = '" + BackupPath + "'";
    EXPECT_EQ(newBatches(), std::vector<std::string>{query});
    const std::string log = errorLog();
    size_t pos = 0;
    expectLogEntry(log, pos, ansi("  脚本文件：数据库恢复") + "\r\n--" + query + "\r\n", before,
                   after);
    EXPECT_NE(log.find("Cannot open backup device", pos), std::string::npos) << log;
    EXPECT_FALSE(DM->ADODataSet.Active());
    EXPECT_TRUE(ui->calls.empty());
}

// A file list without a data file or without a log file gives no names to move: the restore is
// not sent, and the log says which file the list lacks.
TEST_F(Statements, FileListWithoutADataOrLogFileFailsTheRestoreAndIsLogged)
{
    const struct {
        const char* type;
        const char* reason;
    } cases[] = {
        {"D", "备份文件的文件列表中没有数据文件（类型 D），无法还原"},
        {"L", "备份文件的文件列表中没有日志文件（类型 L），无法还原"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.type);
        start({"--file-list-without", k.type});
        ASSERT_TRUE(RunSQL("create table goods (id int)", "setup", false));
        BackupPath = tempDir.file("shop.dat");
        ASSERT_TRUE(BackupDatabase());
        newBatches();
        EXPECT_FALSE(RestoreDatabase());
        const std::string query = "Restore FileListonly From Disk = '" + BackupPath + "'";
        EXPECT_EQ(newBatches(), std::vector<std::string>{query});
        const std::string log = errorLog();
        EXPECT_NE(
            log.find(ansi("  脚本文件：数据库恢复") + "\r\n--" + query + "\r\n" + ansi(k.reason)),
            std::string::npos)
            << log;
        EXPECT_TRUE(RunSQL("select * from goods", "x", false));
        TearDown();
        platform::DeleteFile(errorLogPath());
        ui = std::make_unique<testsupport::FakeUi>();
    }
}

// A file list that gives no physical names (NULL) leaves the server to place the files: they are
// moved to the names that the database name gives, without a folder.
TEST_F(Statements, FileListWithoutPhysicalNamesMovesToBareFileNames)
{
    start({"--file-list-without-physical-names"});
    ASSERT_TRUE(RunSQL("create table goods (id int)", "setup", false));
    BackupPath = tempDir.file("shop.dat");
    ASSERT_TRUE(BackupDatabase());
    newBatches();
    EXPECT_TRUE(RestoreDatabase());
    const std::vector<std::string> received = newBatches();
    ASSERT_EQ(received.size(), 2u);
    EXPECT_NE(received[1].find("Move '" + DBName + "' to '" + DBName + "_Data.mdf',Move '" +
                               DBName + "_log' to '" + DBName + "_Log.ldf';"),
              std::string::npos)
        << received[1];
    EXPECT_EQ(errorLog(), "");
}

} // namespace
