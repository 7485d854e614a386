// The journal across runs, through the real driver against the stand-in: the row a run writes
// before its first script and the outcome at its end, a database left part way that no later run
// goes over unasked, a journal that cannot be read, a table of an earlier version, a lost link.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app/core/CoreConnection.h"
#include "app/core/DatabaseLock.h"
#include "app/core/UnitPublic.h"
#include "app/core/UpgradeJournal.h"
#include "app/core/UpgradeSequence.h"
#include "archive/Backup.h"
#include "platform/CodePage.h"
#include "platform/Files.h"
#include "tests/support/DbFixture.h"
#include "tests/support/Package.h"

namespace
{

// Answers from its settings; keeps the questions and notices (UTF-8) and whether the restore
// and the log are offered.
class JournalFrontEnd : public UpgradeFrontEnd
{
public:
    std::function<void()> connect;
    bool cancelConnection = false;
    std::string backupFile;
    bool restoreAnswer = false, restorePartWayAnswer = false, asItIsAnswer = false;
    std::vector<std::string> asked, notices;
    bool restoreEnabled = false, errorEnabled = false;

    void setStatusText(const std::string&) override {}
    void showState(const UpgradeState& state) override
    {
        restoreEnabled = state.canRestore;
        errorEnabled = state.logExists;
    }
    bool askConnection() override
    {
        if (cancelConnection)
            return false;
        connect();
        return true;
    }
    bool askBackupFile(std::string& chosenPath) override
    {
        chosenPath = backupFile;
        return true;
    }
    bool askRestore(const std::string& q) override
    {
        asked.push_back("restore " + platform::utf8(q));
        return restoreAnswer;
    }
    bool askRestorePartWay(const std::string& q) override
    {
        asked.push_back("part way " + platform::utf8(q));
        return restorePartWayAnswer;
    }
    bool askUpgradeAsItIs(const std::string& q) override
    {
        asked.push_back("as it is " + platform::utf8(q));
        return asItIsAnswer;
    }
    void showNotice(UpgradeNotice, const std::string& text) override
    {
        notices.push_back(platform::utf8(text));
    }
};

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

class UpgradeJournalTest : public dbtest::DbFixture
{
protected:
    void SetUp() override
    {
        DbFixture::SetUp();
        if (IsSkipped())
            return;
        ScriptList = std::make_unique<std::vector<std::string>>();
    }

    void startServer(const std::vector<std::string>& extraArgs = {})
    {
        start(extraArgs);
        frontEnd.connect = [this] { connectAsTheDialogDoes(); };
    }

    // Packs the scripts as Data1.cab beside the program and starts the sequence on it.
    void startWith(const testsupport::Package& package)
    {
        package.write(appDir.file("Data1.cab"));
        ASSERT_EQ(sequence.start(reader), UpgradeOutcome::Ready);
    }

    // Between two runs: the server lets the lock of a closed session go in its own time, and the
    // next run asks for it without waiting.
    void closeAndWaitForTheLock()
    {
        DM->ADOSqlServer.Close();
        db::TADOConnection connection;
        connection.SetConnectionString(server->oledbConnectionString(database));
        connection.Open();
        db::TADODataSet data;
        data.Connection = &connection;
        data.CommandText = "DECLARE @r int\r\nEXEC @r = master.dbo.sp_getapplock @Resource = N'" +
                           databaseLockResource(database) +
                           "', @LockMode = 'Exclusive', @LockOwner = 'Session', @LockTimeout = "
                           "30000\r\nSELECT @r";
        data.Open();
        ASSERT_EQ(data.firstFieldAsString(), "0");
        data.Close();
        db::TADOCommand release;
        release.Connection = &connection;
        release.CommandText = databaseLockReleaseStatement(database);
        release.Execute();
    }

    std::string journal(const std::string& column)
    {
        return query("SELECT " + column + " FROM " + JournalTable + " ORDER BY run_id DESC");
    }

    JournalFrontEnd frontEnd;
    UpgradeSequence sequence{frontEnd};
    TBackupFile reader;
};

const testsupport::Package StockPackage{
    {"1_stock.sql", "CREATE TABLE stock (item varchar(10))\r\nGO\r\n"
                    "INSERT INTO stock VALUES ('apple')\r\n"},
    {"2_fails.sql", "SELECT * FROM no_such_table\r\n"},
};

} // namespace

// The row is committed before the first script (a script reads it back while it runs), the last
// script reached is noted, and the outcome is committed at the end even after a last script
// that leaves IMPLICIT_TRANSACTIONS ON, which would otherwise roll the row back at disconnect.
TEST_F(UpgradeJournalTest, RowBeforeTheFirstScriptAndOutcomeCommittedAtTheEnd)
{
    startServer();
    startWith(testsupport::Package{
        {"1_seen.sql", "CREATE TABLE seen (outcome varchar(32), last_script nvarchar(260),"
                       " backup_file nvarchar(260))\r\nGO\r\n"
                       "INSERT INTO seen SELECT outcome, last_script, backup_file FROM "
                       "vorneljxcsj_upgrade_journal\r\n"},
        {"2_implicit.sql", "SET IMPLICIT_TRANSACTIONS ON\r\n"},
    });
    frontEnd.backupFile = appDir.file("before");
    ASSERT_EQ(sequence.run(), UpgradeOutcome::Upgraded);
    EXPECT_TRUE(sequence.record().journalWritten) << sequence.record().journalNote;
    DM->ADOSqlServer.Close();

    EXPECT_EQ(query("SELECT outcome FROM seen"), "running");
    EXPECT_EQ(query("SELECT last_script FROM seen"), "1_seen.sql");
    EXPECT_EQ(query("SELECT backup_file FROM seen"), BackupPath);
    EXPECT_EQ(query(std::string("SELECT COUNT(*) FROM ") + JournalTable), "1");
    EXPECT_EQ(journal("outcome"), "complete");
    EXPECT_EQ(journal("last_script"), "2_implicit.sql");
    EXPECT_EQ(journal("backup_file"), BackupPath);
    EXPECT_EQ(journal("failed_scripts"), "0");
}

// A failed run that was not restored: its log ends naming the backup; the next runs find it and
// do nothing unasked (no backup, no script), keep the way back offered, restore on a yes (after
// verifying the backup) and write a `restored` row; a database as it is runs on a yes, and its
// row names the run it was started over.
TEST_F(UpgradeJournalTest, APartWayDatabaseIsNeverRunOverUnasked)
{
    startServer();
    startWith(StockPackage);
    frontEnd.backupFile = appDir.file("first");
    ASSERT_EQ(sequence.run(), UpgradeOutcome::ScriptsFailed);
    const std::string firstBackup = BackupPath;
    const std::string firstRun = journal("run_id");
    EXPECT_EQ(journal("outcome"), "failed, not restored");
    EXPECT_EQ(journal("last_script"), "2_fails.sql");
    const std::string log = platform::utf8(errorLog());
    const std::string wayBack = "数据库未还原，可能只升级了一部分。用备份文件 " +
                                platform::utf8(firstBackup) + " 可将数据库还原到本次升级之前的状态";
    EXPECT_TRUE(log.ends_with(wayBack + "\r\n")) << log;
    ASSERT_FALSE(frontEnd.notices.empty());
    EXPECT_EQ(frontEnd.notices.back(), wayBack);

    // No and no: nothing done, the restore offered for the first run's backup.
    frontEnd.asked.clear();
    frontEnd.notices.clear();
    frontEnd.backupFile = appDir.file("second");
    closeAndWaitForTheLock();
    EXPECT_EQ(sequence.run(), UpgradeOutcome::PartWay);
    ASSERT_EQ(frontEnd.notices.size(), 1u);
    EXPECT_TRUE(contains(frontEnd.notices[0], "上一次升级没有完成")) << frontEnd.notices[0];
    EXPECT_TRUE(contains(frontEnd.notices[0], "执行到的脚本：2_fails.sql")) << frontEnd.notices[0];
    EXPECT_TRUE(contains(frontEnd.notices[0], platform::utf8(firstBackup)));
    ASSERT_EQ(frontEnd.asked.size(), 2u);
    EXPECT_EQ(frontEnd.asked[0], "part way 是否用备份文件 " + platform::utf8(firstBackup) +
                                     " 将数据库还原到上一次升级之前的状态？");
    EXPECT_TRUE(frontEnd.asked[1].starts_with("as it is ")) << frontEnd.asked[1];
    EXPECT_FALSE(platform::FileExists(appDir.file("second.dat")));
    EXPECT_EQ(query("SELECT COUNT(*) FROM stock"), "1");
    EXPECT_TRUE(frontEnd.restoreEnabled);
    EXPECT_EQ(BackupPath, firstBackup);

    // A stray run cancelled at its connection leaves the way back as it was, too.
    closeAndWaitForTheLock();
    frontEnd.cancelConnection = true;
    EXPECT_EQ(sequence.run(), UpgradeOutcome::ConnectFailed);
    EXPECT_TRUE(frontEnd.restoreEnabled);
    EXPECT_EQ(BackupPath, firstBackup);
    frontEnd.cancelConnection = false;
    closeAndWaitForTheLock();

    // Yes to the restore: verified, restored to before the first run, a `restored` row.
    frontEnd.restorePartWayAnswer = true;
    EXPECT_EQ(sequence.run(), UpgradeOutcome::Restored);
    EXPECT_EQ(query("SELECT COUNT(*) FROM sqlite_master WHERE name = 'stock'"), "0");
    EXPECT_EQ(query(std::string("SELECT COUNT(*) FROM ") + JournalTable), "1");
    EXPECT_EQ(journal("outcome"), "restored");
    EXPECT_EQ(journal("backup_file"), firstBackup);
    EXPECT_TRUE(sequence.record().journalWritten);

    // Once restored, a run goes on; when it fails again, a yes to "as it is" runs over it.
    frontEnd.restorePartWayAnswer = false;
    frontEnd.backupFile = appDir.file("third");
    closeAndWaitForTheLock();
    EXPECT_EQ(sequence.run(), UpgradeOutcome::ScriptsFailed);
    const std::string thirdRun = journal("run_id");
    frontEnd.asItIsAnswer = true;
    frontEnd.backupFile = appDir.file("fourth");
    closeAndWaitForTheLock();
    EXPECT_EQ(sequence.run(), UpgradeOutcome::ScriptsFailed);
    EXPECT_EQ(journal("over_run_id"), thirdRun);
    EXPECT_NE(thirdRun, firstRun);
}

// A journal table of another shape (or one the login may not read) stops the run before the
// backup with the server's reason; no table at all is the first run.
TEST_F(UpgradeJournalTest, AJournalThatCannotBeReadStopsTheRun)
{
    startServer();
    execute(std::string("CREATE TABLE ") + JournalTable + " (something int)");
    startWith(StockPackage);
    frontEnd.backupFile = appDir.file("b");
    EXPECT_EQ(sequence.run(), UpgradeOutcome::PartWay);
    ASSERT_EQ(frontEnd.notices.size(), 1u);
    EXPECT_TRUE(contains(frontEnd.notices[0], "无法读取数据库的升级记录")) << frontEnd.notices[0];
    EXPECT_FALSE(sequence.record().journalUnreadable.empty());
    EXPECT_TRUE(frontEnd.asked.empty());
    EXPECT_FALSE(platform::FileExists(appDir.file("b.dat")));
    EXPECT_EQ(query("SELECT COUNT(*) FROM sqlite_master WHERE name = 'stock'"), "0");
}

// A table made by an earlier version gets the new columns added, its rows kept.
TEST_F(UpgradeJournalTest, AnEarlierTableGetsTheNewColumns)
{
    startServer();
    execute(std::string("CREATE TABLE dbo.") + JournalTable +
            " (run_id int IDENTITY(1,1) NOT NULL, package_sha256 char(64) NOT NULL,"
            " package_file nvarchar(260) NOT NULL, scripts ntext NOT NULL,"
            " started_at datetime NOT NULL, ended_at datetime NOT NULL,"
            " outcome varchar(32) NOT NULL, failed_scripts int NOT NULL,"
            " tool_version varchar(64) NOT NULL, computer_name nvarchar(128) NOT NULL,"
            " login_name nvarchar(128) NOT NULL)\r\n"
            "INSERT INTO " +
            JournalTable +
            " (package_sha256, package_file, scripts, started_at, ended_at, outcome,"
            " failed_scripts, tool_version, computer_name, login_name) VALUES ('" +
            std::string(64, 'a') +
            "', 'old.cab', 'x.sql', GETDATE(), GETDATE(), 'complete', 0, '1', 'pc', 'sa')");
    startWith(testsupport::Package{{"1_ok.sql", "CREATE TABLE ok_t (id INT)\r\n"}});
    frontEnd.backupFile = appDir.file("b");
    ASSERT_EQ(sequence.run(), UpgradeOutcome::Upgraded);
    EXPECT_EQ(query(std::string("SELECT COUNT(*) FROM ") + JournalTable), "2");
    EXPECT_EQ(journal("outcome"), "complete");
    EXPECT_EQ(journal("backup_file"), BackupPath);
    EXPECT_EQ(journal("last_script"), "1_ok.sql");
}

// The link is lost during the scripts: the run opens a new session to set the outcome.
TEST_F(UpgradeJournalTest, ALostLinkIsReconnectedToSetTheOutcome)
{
    startServer({"--drop-mid-reply", "link_goes_here"});
    startWith(testsupport::Package{
        {"1_a.sql", "CREATE TABLE a_t (id INT)\r\n"},
        {"2_b.sql", "SELECT 'link_goes_here'\r\n"},
        {"3_c.sql", "CREATE TABLE c_t (id INT)\r\n"},
    });
    frontEnd.backupFile = appDir.file("b");
    EXPECT_EQ(sequence.run(), UpgradeOutcome::ScriptsFailed);
    EXPECT_TRUE(sequence.record().journalWritten) << sequence.record().journalNote;
    EXPECT_EQ(journal("outcome"), "failed, not restored");
}

// Values longer than their columns are shortened to fit, never a failed insert: characters of
// the code page, a double-byte character counting once.
TEST_F(UpgradeJournalTest, LongValuesAreShortenedToFit)
{
    EXPECT_EQ(fitToColumn("abcdef", 6), "abcdef");
    EXPECT_EQ(fitToColumn("abcdefgh", 7), "ab...gh");
    const std::string wide = platform::ansi("店店店店店店店店");
    EXPECT_EQ(fitToColumn(wide, 8), wide);
    EXPECT_EQ(platform::utf8(fitToColumn(wide, 7)), "店店...店店");

    startServer();
    JournalRow row;
    row.identity = std::string(64, 'b');
    row.packageFile = "/" + std::string(300, 'p') + "/Data1.cab";
    row.scripts = "a.sql";
    row.outcome = JournalOutcome::Complete;
    row.backupFile = platform::ansi("店") + std::string(400, 'q');
    row.computer = std::string(200, 'c');
    row.toolVersion = "1";
    const std::string runId = insertJournalRow(row);
    EXPECT_EQ(runId, "1");
    EXPECT_EQ(query(std::string("SELECT LEN(package_file) FROM ") + JournalTable), "260");
    EXPECT_EQ(query(std::string("SELECT LEN(backup_file) FROM ") + JournalTable), "260");
    EXPECT_EQ(query(std::string("SELECT LEN(computer_name) FROM ") + JournalTable), "128");
}
