// The upgrade sequence against a recording front end: every call it makes (status texts, the
// run's state, questions, notices) in order, for each way a run ends, with the real ODBC
// driver talking to the stand-in.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "app/core/CoreConnection.h"
#include "app/core/DatabaseLock.h"
#include "app/core/UnitPublic.h"
#include "app/core/UpgradeSequence.h"
#include "archive/Backup.h"
#include "platform/CodePage.h"
#include "platform/Exception.h"
#include "platform/Files.h"
#include "platform/FolderLock.h"
#include "tests/support/DbFixture.h"
#include "tests/support/Package.h"
#include "tests/support/Undeletable.h"

namespace
{

using Trace = std::vector<std::string>;

const char* stepName(UpgradeStep step)
{
    switch (step) {
    case UpgradeStep::Connect:
        return "Connect";
    case UpgradeStep::Backup:
        return "Backup";
    case UpgradeStep::Update:
        return "Update";
    case UpgradeStep::Finish:
        return "Finish";
    case UpgradeStep::Restore:
        return "Restore";
    }
    return "?";
}

// "state", the step marked ("-" for none), then what holds: what may be started (upgrade,
// restore), the log to show, the restore step brought up, a restore in flight.
std::string describe(const UpgradeState& state)
{
    std::string line = std::string("state ") + (state.step ? stepName(*state.step) : "-");
    for (const auto& [holds, word] : {std::pair{state.canUpgrade, " upgrade"},
                                      {state.logExists, " log"},
                                      {state.canRestore, " restore"},
                                      {state.restoreStepShown, " restore-step"},
                                      {state.restoreRunning, " restoring"}})
        if (holds)
            line += word;
    return line;
}

// Records every call as one line (texts in UTF-8); answers from its settings.
class RecordingFrontEnd : public UpgradeFrontEnd
{
public:
    Trace calls;
    // Connects when set; refuses the connection when empty.
    std::function<void()> connect;
    std::string backupFile; // empty: the choice is cancelled
    bool restoreAnswer = false;
    std::function<void()> beforeRestore; // runs when the restore question comes
    bool carryOn = false;
    std::function<void()> beforeWork; // runs before each server work
    // Server works run and the batches the stand-in received outside any of them.
    int serverWorks = 0;
    std::function<size_t()> batchesSoFar;
    size_t batchesInsideWork = 0;

    void setStatusText(const std::string& text) override
    {
        calls.push_back("status " + platform::utf8(text));
    }
    void showReady(const std::string& statusText) override
    {
        calls.push_back("ready " + platform::utf8(statusText));
    }
    void showStartRefused(const std::string& statusText) override
    {
        calls.push_back("refused " + platform::utf8(statusText));
    }
    void showStatusNow() override { calls.push_back("status now"); }
    void showState(const UpgradeState& state) override { calls.push_back(describe(state)); }
    bool askConnection() override
    {
        calls.push_back("ask connection");
        if (!connect)
            return false;
        connect();
        return true;
    }
    bool askBackupFile(std::string& chosenPath) override
    {
        calls.push_back("ask backup file");
        chosenPath = backupFile;
        return !backupFile.empty();
    }
    bool runAgainAnswer = false;
    bool askRunAgain(const std::string& question) override
    {
        calls.push_back("ask again " + platform::utf8(question));
        return runAgainAnswer;
    }
    bool askRestore(const std::string& question) override
    {
        calls.push_back("ask " + platform::utf8(question));
        if (beforeRestore)
            beforeRestore();
        return restoreAnswer;
    }
    void showNotice(UpgradeNotice, const std::string& text) override
    {
        calls.push_back("notice " + platform::utf8(text));
    }
    void runServerWork(const std::function<void()>& work) override
    {
        ++serverWorks;
        if (beforeWork)
            beforeWork();
        const size_t before = batchesSoFar ? batchesSoFar() : 0;
        try {
            work();
        } catch (...) {
            batchesInsideWork += (batchesSoFar ? batchesSoFar() : 0) - before;
            throw;
        }
        batchesInsideWork += (batchesSoFar ? batchesSoFar() : 0) - before;
    }
    bool carryOnAfterError(UpgradeStage, const std::string& message) override
    {
        calls.push_back("error " + platform::utf8(message).substr(0, 5));
        return carryOn;
    }
};

// The calls from the start of a run to the backup, when connection and backup file are given:
// nothing may be started from the first step on.
const Trace RunToBackup = {
    "status 连接数据库...",         "state Connect", "ask connection",
    "status 设置数据库备份路径...", "state Backup",  "ask backup file",
    "status 正在备份数据库...",     "state Backup",
};

// From the backup's progress, as the server reports it for STATS = 10, to the first script's
// status text.
const Trace BackupToScripts = [] {
    Trace calls;
    for (int percent = 10; percent <= 100; percent += 10)
        calls.push_back("status 正在备份数据库... " + std::to_string(percent) + "%");
    calls.insert(calls.end(),
                 {"status 正在校验数据库备份...", "status 升级数据库...", "state Update"});
    return calls;
}();

// The failure is shown with the restore step brought up and marked before its log and the
// restore are offered.
const Trace RunFailedToQuestion = {
    "status 数据库升级失败",
    "state Restore restore-step",
    "state Restore log restore restore-step",
    "ask 数据库升级失败，是否强制还原数据库？",
};

// The restore from the state before it (at: the step marked, "Restore" in a failed run, and
// whether a run may be started): nothing may be started while it runs, and once it has
// succeeded there is nothing more to restore.
Trace restoreBegins(const std::string& at)
{
    return {"status 正在还原数据库...", "state " + at + " log restore restore-step restoring"};
}
Trace restoreSucceeds(const std::string& at)
{
    return {"status 数据库还原完成", "state " + at + " log restore-step restoring",
            "notice 数据库还原完成！", "state " + at + " log restore-step"};
}
// In a failed run: the restore step is no longer marked, and the restore stays offered.
const Trace RestoreFails = {
    "status 数据库还原失败",
    "state Restore log restore restore-step restoring",
    "notice 数据库还原失败！",
    "state - log restore restore-step",
};

// The notice that names the backup after a failed run that was not restored; WayBack stands for
// it in a table of calls made before the backup file's name is known.
const char* const WayBack = "notice WAYBACK";
Trace withWayBack(Trace calls)
{
    for (std::string& call : calls)
        if (call == WayBack)
            call = "notice 数据库未还原，可能只升级了一部分。用备份文件 " +
                   platform::utf8(BackupPath) + " 可将数据库还原到本次升级之前的状态";
    return calls;
}

Trace join(std::initializer_list<Trace> parts)
{
    Trace out;
    for (const Trace& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

class UpgradeSequenceTest : public dbtest::DbFixture
{
protected:
    void SetUp() override
    {
        DbFixture::SetUp();
        ScriptList = std::make_unique<std::vector<std::string>>();
        frontEnd.calls.clear();
        frontEnd.carryOn = false;
        frontEnd.beforeRestore = nullptr;
        frontEnd.beforeWork = nullptr;
        frontEnd.batchesInsideWork = 0;
        frontEnd.batchesSoFar = [this] { return dbtest::readTrace(traceDir.file("trace")).size(); };
    }

    // Starts the stand-in and makes the front end connect to it when asked.
    void startServer(const std::vector<std::string>& extraArgs = {})
    {
        start(extraArgs);
        frontEnd.connect = [this] { connectAsTheDialogDoes(); };
    }

    // Scripts (UTF-8 names and texts) in the work folder, listed in ScriptList.
    void writeScripts(const std::vector<std::pair<std::string, std::string>>& scripts)
    {
        platform::CreateDir(WorkDir(), 0700);
        ScriptList->clear();
        for (const auto& [name, text] : scripts) {
            platform::writeFileBytes(platform::fileInFolder(WorkDir(), name), platform::ansi(text));
            ScriptList->push_back(name);
        }
    }

    RecordingFrontEnd frontEnd;
    UpgradeSequence sequence{frontEnd};
};

const std::vector<std::pair<std::string, std::string>> GoodScripts = {
    {"1_table.sql", "CREATE TABLE goods (id INT)\r\nGO\r\nINSERT INTO goods VALUES (7)\r\n"},
};
const std::vector<std::pair<std::string, std::string>> FailingScripts = {
    {"2_wipe.sql", "DELETE FROM goods\r\nGO\r\nSELECT * FROM no_such_table\r\n"},
};

} // namespace

// Each way a run ends, with every call the front end sees in its order.
TEST_F(UpgradeSequenceTest, EachRunEndsWithTheCallsOfItsOrder)
{
    const struct {
        const char* name;
        std::vector<std::string> serverArgs;
        bool connects;
        const char* backupName; // "" cancels the choice
        bool scriptsFail;
        bool restoreAnswer;
        UpgradeOutcome outcome;
        Trace calls;
        const char* goodsAfter; // rows in goods afterwards; nullptr: the table is not there
    } rows[] = {
        {"upgraded",
         {},
         true,
         "ok",
         false,
         false,
         UpgradeOutcome::Upgraded,
         join({RunToBackup,
               BackupToScripts,
               {"status 正在升级脚本文件：1_table.sql", "status now", "status 数据库升级完成",
                "state Finish", "notice 数据库升级完成！", "state - upgrade"}}),
         "1"},
        {"connection refused",
         {},
         false,
         "ok",
         false,
         false,
         UpgradeOutcome::ConnectFailed,
         {"status 连接数据库...", "state Connect", "ask connection",
          "status 数据库连接失败，升级终止", "state - upgrade"},
         nullptr},
        {"backup file not chosen",
         {},
         true,
         "",
         false,
         false,
         UpgradeOutcome::BackupCancelled,
         join({Trace(RunToBackup.begin(), RunToBackup.end() - 2),
               {"status 取消数据库备份路径设置，升级终止", "state - upgrade"}}),
         nullptr},
        {"backup failed",
         {"--fail-pattern", "BACKUP DATABASE"},
         true,
         "ok",
         false,
         false,
         UpgradeOutcome::BackupFailed,
         join({RunToBackup,
               {"status 数据库备份失败，升级终止", "state - upgrade",
                "notice 数据库备份失败，不能进行升级！"}}),
         nullptr},
        {"scripts failed, restore declined",
         {},
         true,
         "ok",
         true,
         false,
         UpgradeOutcome::ScriptsFailed,
         join({RunToBackup,
               BackupToScripts,
               {"status 正在升级脚本文件：2_wipe.sql", "status now"},
               RunFailedToQuestion,
               {WayBack, "state - upgrade log restore restore-step"}}),
         "0"},
        {"scripts failed, restored",
         {},
         true,
         "ok",
         true,
         true,
         UpgradeOutcome::Restored,
         join({RunToBackup,
               BackupToScripts,
               {"status 正在升级脚本文件：2_wipe.sql", "status now"},
               RunFailedToQuestion,
               restoreBegins("Restore"),
               restoreSucceeds("Restore"),
               {"state - upgrade log restore-step"}}),
         "1"},
        {"scripts failed, restore failed",
         {"--fail-pattern", "Restore Database"},
         true,
         "ok",
         true,
         true,
         UpgradeOutcome::RestoreFailed,
         join({RunToBackup,
               BackupToScripts,
               {"status 正在升级脚本文件：2_wipe.sql", "status now"},
               RunFailedToQuestion,
               restoreBegins("Restore"),
               RestoreFails,
               {WayBack, "state - upgrade log restore restore-step"}}),
         "0"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TearDown();
        SetUp();
        // A sequence of its own: what an earlier row's run left (the restore step) stays.
        UpgradeSequence running(frontEnd);
        startServer(row.serverArgs);
        if (row.scriptsFail) {
            execute("CREATE TABLE goods (id INT)\r\nINSERT INTO goods VALUES (7)");
            writeScripts(FailingScripts);
        } else {
            writeScripts(GoodScripts);
        }
        newBatches();
        if (!row.connects)
            frontEnd.connect = nullptr;
        frontEnd.backupFile = *row.backupName ? appDir.file(row.backupName) : "";
        frontEnd.restoreAnswer = row.restoreAnswer;
        platform::writeFileBytes(errorLogPath(), "old\r\n");

        EXPECT_EQ(running.run(), row.outcome);
        EXPECT_EQ(frontEnd.calls, withWayBack(row.calls));
        EXPECT_EQ(frontEnd.batchesInsideWork, newBatches().size());

        // The log of an earlier run is gone, also after a run given up early; a failed step
        // leaves its entry.
        const std::string log = platform::utf8(errorLog());
        switch (row.outcome) {
        case UpgradeOutcome::BackupFailed:
            EXPECT_NE(log.find("脚本文件：数据库备份"), std::string::npos) << log;
            break;
        case UpgradeOutcome::ScriptsFailed:
        case UpgradeOutcome::Restored:
            EXPECT_NE(log.find("脚本文件：2_wipe.sql"), std::string::npos) << log;
            break;
        case UpgradeOutcome::RestoreFailed:
            EXPECT_NE(log.find("脚本文件：数据库恢复"), std::string::npos) << log;
            break;
        default:
            EXPECT_EQ(log, "");
        }
        if (row.connects) {
            EXPECT_EQ(DBName, database);
            if (row.goodsAfter) {
                EXPECT_EQ(query("SELECT COUNT(*) FROM goods"), row.goodsAfter);
            }
        }
        if (*row.backupName && row.connects) {
            EXPECT_EQ(BackupPath, appDir.file("ok.dat"));
        }
    }
}

// A restore asked for later (the restore button) follows the same steps; it marks nothing and
// takes away only the restore.
TEST_F(UpgradeSequenceTest, LaterRestoreFromTheBackupOfTheFailedRun)
{
    startServer();
    writeScripts(GoodScripts);
    frontEnd.backupFile = appDir.file("before");
    ASSERT_EQ(sequence.run(), UpgradeOutcome::Upgraded);
    writeScripts(FailingScripts);
    ASSERT_EQ(sequence.run(), UpgradeOutcome::ScriptsFailed);
    ASSERT_EQ(query("SELECT COUNT(*) FROM goods"), "0");

    frontEnd.calls.clear();
    EXPECT_EQ(sequence.restore(), UpgradeOutcome::Restored);
    EXPECT_EQ(frontEnd.calls, join({restoreBegins("- upgrade"), restoreSucceeds("- upgrade")}));
    EXPECT_EQ(query("SELECT COUNT(*) FROM goods"), "1");
}

// Between runs (a window left open) the database lock is free: another upgrade may take it. A
// restore asked for later takes it again, and is refused while another upgrade holds it.
TEST_F(UpgradeSequenceTest, DatabaseLockIsHeldOnlyWhileARunOrARestoreIsUnderWay)
{
    startServer();
    writeScripts(GoodScripts);
    frontEnd.backupFile = appDir.file("before");
    // In master: the restore's ROLLBACK IMMEDIATE ends the sessions that use the database.
    auto other = std::make_unique<db::TADOConnection>();
    other->SetConnectionString(server->oledbConnectionString("master"));
    other->Open();
    auto lockOnOther = [&other](const std::string& sql) {
        db::TADODataSet data;
        data.Connection = other.get();
        data.CommandText = sql;
        data.Open();
        return data.firstFieldAsString();
    };
    const std::string take = databaseLockStatement(database);
    const std::string release = "DECLARE @r int\r\nEXEC @r = master.dbo.sp_releaseapplock "
                                "@Resource = N'" +
                                databaseLockResource(database) +
                                "', @LockOwner = 'Session'\r\nSELECT @r";

    ASSERT_EQ(sequence.run(), UpgradeOutcome::Upgraded);
    EXPECT_EQ(lockOnOther(take), "0") << "a complete run still holds the lock";
    EXPECT_EQ(lockOnOther(release), "0");

    writeScripts(FailingScripts);
    ASSERT_EQ(sequence.run(), UpgradeOutcome::ScriptsFailed);
    EXPECT_EQ(lockOnOther(take), "0") << "a failed run still holds the lock";
    EXPECT_EQ(sequence.restore(), UpgradeOutcome::RestoreFailed);
    const std::string log = platform::utf8(errorLog());
    EXPECT_NE(log.find("另一个升级正在使用该数据库，未进行还原"), std::string::npos) << log;
    EXPECT_EQ(query("SELECT COUNT(*) FROM goods"), "0");

    EXPECT_EQ(lockOnOther(release), "0");
    EXPECT_EQ(sequence.restore(), UpgradeOutcome::Restored);
    EXPECT_EQ(query("SELECT COUNT(*) FROM goods"), "1");
    EXPECT_EQ(lockOnOther(take), "0") << "the restore still holds the lock";
}

// A symbolic link at the error log's place, dangling or not, is removed when a run starts, and
// its target is left alone; the run's failures then go into a real file.
TEST_F(UpgradeSequenceTest, RunRemovesALinkAtTheErrorLogsPlace)
{
    startServer();
    writeScripts(FailingScripts);
    frontEnd.backupFile = appDir.file("b");
    testsupport::TempFolder elsewhere;
    const std::string target = elsewhere.file("outside.txt");
    ASSERT_EQ(::symlink(target.c_str(), errorLogPath().c_str()), 0);
    EXPECT_EQ(sequence.run(), UpgradeOutcome::ScriptsFailed);
    EXPECT_FALSE(platform::FileExists(target));
    struct stat st {
    };
    ASSERT_EQ(::lstat(errorLogPath().c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_NE(errorLog().find("no_such_table"), std::string::npos);
}

// An error that stops the script run part way, here an error log that became a folder after the
// check before the backup, so that not even the error can be logged: the run is a failed run
// with the restore question either way. A front end that does not report the error itself is
// shown it as a notice.
TEST_F(UpgradeSequenceTest, ErrorStoppingTheScriptRunIsAFailedRun)
{
    for (const bool carryOn : {false, true}) {
        SCOPED_TRACE(carryOn ? "reported by the front end" : "shown as a notice");
        TearDown();
        SetUp();
        // A sequence of its own: what an earlier row's run left (the restore step) stays.
        UpgradeSequence running(frontEnd);
        startServer();
        writeScripts(FailingScripts);
        frontEnd.backupFile = appDir.file("b");
        frontEnd.carryOn = carryOn;
        frontEnd.restoreAnswer = false;
        frontEnd.beforeWork = [&running] {
            if (running.stage() == UpgradeStage::Scripts)
                ::mkdir(errorLogPath().c_str(), 0755);
        };
        const Trace untilError = join(
            {RunToBackup, BackupToScripts, {"status 正在升级脚本文件：2_wipe.sql", "status now"}});
        EXPECT_EQ(running.run(), UpgradeOutcome::ScriptsFailed);
        // The front end is told; one that did not report it gets the notice.
        const size_t told = carryOn ? 1 : 2;
        ASSERT_GT(frontEnd.calls.size(), untilError.size() + told);
        EXPECT_EQ(frontEnd.calls[untilError.size()], "error Canno");
        if (!carryOn) {
            EXPECT_EQ(frontEnd.calls[untilError.size() + 1].rfind("notice Cannot open file", 0), 0u)
                << frontEnd.calls[untilError.size() + 1];
        }
        frontEnd.calls.erase(frontEnd.calls.begin() + static_cast<long>(untilError.size()),
                             frontEnd.calls.begin() + static_cast<long>(untilError.size() + told));
        EXPECT_EQ(frontEnd.calls,
                  withWayBack(join({untilError,
                                    RunFailedToQuestion,
                                    {WayBack, "state - upgrade log restore restore-step"}})));
        EXPECT_GE(FailCount, 1);
        ::rmdir(errorLogPath().c_str());
    }
}

// A script file that cannot be read (here a socket stands in its place, which no one can open as
// a file) is a failed script: logged under its name with the reason, counted, and the restore is
// offered and brings the data back.
TEST_F(UpgradeSequenceTest, UnreadableScriptIsAFailedScriptAndTheRestoreIsOffered)
{
    startServer();
    execute("CREATE TABLE goods (id INT)");
    writeScripts({{"1_fill.sql", "INSERT INTO goods VALUES (1)\r\n"},
                  {"2_broken.sql", ""},
                  {"3_after.sql", "CREATE TABLE after_t (id INT)\r\n"}});
    const std::string broken = platform::fileInFolder(WorkDir(), "2_broken.sql");
    ASSERT_TRUE(platform::DeleteFile(broken));
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(broken.size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, broken.c_str());
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    frontEnd.backupFile = appDir.file("b");
    frontEnd.restoreAnswer = true;
    EXPECT_EQ(sequence.run(), UpgradeOutcome::Restored);
    ::close(listener);
    EXPECT_EQ(FailCount, 1);
    const std::string log = platform::utf8(errorLog());
    EXPECT_NE(log.find("脚本文件：2_broken.sql"), std::string::npos) << log;
    EXPECT_NE(log.find("Cannot open file"), std::string::npos) << log;
    EXPECT_NE(std::find(frontEnd.calls.begin(), frontEnd.calls.end(),
                        "ask 数据库升级失败，是否强制还原数据库？"),
              frontEnd.calls.end());
    EXPECT_EQ(query("SELECT COUNT(*) FROM sqlite_master WHERE name = 'after_t'"), "0");
    EXPECT_EQ(query("SELECT COUNT(*) FROM goods"), "0");
}

// Before the backup the error log is made sure of: what cannot be removed or written ends the
// run there, naming the log and the reason, with nothing backed up and no script run; a log that
// another run holds (its lock file beside the log) ends it as Busy.
struct ErrorLogInTheWay {
    const char* name;
    enum class Arrange {
        FolderInItsPlace,
        OldLogThatCannotBeRemoved,
        AnotherRunHoldsIt,
        FolderAtTheLockFilesPlace
    } arrange;
    UpgradeOutcome outcome;
    const char* status;
    const char* message;
};

class UpgradeSequenceErrorLog : public UpgradeSequenceTest,
                                public ::testing::WithParamInterface<ErrorLogInTheWay>
{
};

TEST_P(UpgradeSequenceErrorLog, EndsTheRunBeforeTheBackup)
{
    using Arrange = ErrorLogInTheWay::Arrange;
    const ErrorLogInTheWay& row = GetParam();
    const Trace untilLog = {"status 连接数据库...", "state Connect", "ask connection"};
    startServer();
    writeScripts(GoodScripts);
    frontEnd.backupFile = appDir.file("b");
    std::unique_ptr<testsupport::Undeletable> kept;
    platform::FolderLock otherRun;
    switch (row.arrange) {
    case Arrange::FolderInItsPlace:
        ASSERT_EQ(::mkdir(errorLogPath().c_str(), 0755), 0);
        break;
    case Arrange::OldLogThatCannotBeRemoved:
        platform::writeFileBytes(errorLogPath(), "the last run's failures");
        kept = std::make_unique<testsupport::Undeletable>(errorLogPath());
        if (!kept->holds())
            GTEST_SKIP() << "the immutable attribute cannot be set here (it needs the privilege "
                            "CAP_LINUX_IMMUTABLE and a file system that keeps it)";
        break;
    case Arrange::AnotherRunHoldsIt:
        ASSERT_TRUE(otherRun.tryLock(appDir.path(), "UpdateError.Txt.lock"));
        break;
    case Arrange::FolderAtTheLockFilesPlace:
        ASSERT_EQ(::mkdir((errorLogPath() + ".lock").c_str(), 0755), 0);
        break;
    }
    // A sequence of its own: a run holds the log's lock to its end.
    UpgradeSequence running(frontEnd);
    EXPECT_EQ(running.run(), row.outcome);
    ASSERT_EQ(frontEnd.calls.size(), untilLog.size() + 3)
        << ::testing::PrintToString(frontEnd.calls);
    EXPECT_EQ(Trace(frontEnd.calls.begin(), frontEnd.calls.begin() + 3), untilLog);
    EXPECT_EQ(Trace(frontEnd.calls.begin() + 3, frontEnd.calls.begin() + 5),
              (Trace{std::string("status ") + row.status, "state - upgrade"}));
    const std::string notice = frontEnd.calls.back();
    EXPECT_EQ(notice.rfind(std::string("notice ") + row.message, 0), 0u) << notice;
    EXPECT_NE(notice.find(platform::utf8(errorLogPath())), std::string::npos) << notice;
    // The lock file is what could not be made: it is named.
    if (row.arrange == Arrange::FolderAtTheLockFilesPlace) {
        EXPECT_NE(notice.find(platform::utf8(errorLogPath()) + ".lock ("), std::string::npos)
            << notice;
    }
    EXPECT_FALSE(platform::FileExists(appDir.file("b.dat")));
    EXPECT_EQ(query("SELECT COUNT(*) FROM sqlite_master WHERE name = 'goods'"), "0");
}

const ErrorLogInTheWay ErrorLogsInTheWay[] = {
    {"AFolderAtTheLogsPlace", ErrorLogInTheWay::Arrange::FolderInItsPlace,
     UpgradeOutcome::LogUnwritable, "错误日志无法删除，升级终止", "错误日志无法删除，升级终止："},
    {"AnOldLogThatCannotBeRemoved", ErrorLogInTheWay::Arrange::OldLogThatCannotBeRemoved,
     UpgradeOutcome::LogUnwritable, "错误日志无法删除，升级终止", "错误日志无法删除，升级终止："},
    {"ALogAnotherRunHolds", ErrorLogInTheWay::Arrange::AnotherRunHoldsIt, UpgradeOutcome::Busy,
     "另一个升级正在进行，升级终止", "另一个升级程序正在使用错误日志，升级终止："},
    {"AFolderAtTheLockFilesPlace", ErrorLogInTheWay::Arrange::FolderAtTheLockFilesPlace,
     UpgradeOutcome::LogUnwritable, "错误日志的锁文件无法创建，升级终止",
     "错误日志的锁文件无法创建，升级终止："},
};

INSTANTIATE_TEST_SUITE_P(UpgradeSequenceTest, UpgradeSequenceErrorLog,
                         ::testing::ValuesIn(ErrorLogsInTheWay),
                         [](const auto& info) { return std::string(info.param.name); });

// Two runs that would write one error log: the second start is refused as Busy, naming the log,
// with the upgrade and the restore disabled and nothing unpacked; neither a run nor a restore of
// it touches the first run's log. Once the first lets go, a start succeeds.
TEST_F(UpgradeSequenceTest, SecondStartOnTheSameErrorLogIsRefused)
{
    const std::string package = appDir.file("Data1.cab");
    {
        archive::TBackupWriter writer(package, clNone, 0);
        writer.writeHeader("", archive::TBackupWriter::CountedTotalSize);
        const std::string manifest = "[JXCDB]\r\n1=a.sql\r\n";
        writer.beginMember("DOZUpdate.ini", platform::dateTimeToDos(2024, 1, 1, 0, 0, 0));
        writer.writeData(manifest.data(), manifest.size());
        writer.endMember();
        writer.finish();
    }
    RecordingFrontEnd firstFrontEnd;
    auto first = std::make_unique<UpgradeSequence>(firstFrontEnd);
    TBackupFile firstReader;
    ASSERT_EQ(first->start(firstReader), UpgradeOutcome::Ready);
    releaseWorkFolder(false);

    platform::deleteTree(WorkDir());
    const std::string firstRunsLog = "the first run's failures\r\n";
    platform::writeFileBytes(errorLogPath(), firstRunsLog);
    TBackupFile reader;
    EXPECT_EQ(sequence.start(reader), UpgradeOutcome::Busy);
    ASSERT_EQ(frontEnd.calls.size(), 4u) << ::testing::PrintToString(frontEnd.calls);
    EXPECT_EQ(frontEnd.calls[0], "status 另一个升级正在进行，升级终止");
    EXPECT_EQ(frontEnd.calls[1], "state -");
    EXPECT_EQ(frontEnd.calls[2].rfind("notice 另一个升级程序正在使用错误日志，本次未做任何操作：" +
                                          platform::utf8(errorLogPath()),
                                      0),
              0u)
        << frontEnd.calls[2];
    EXPECT_EQ(Trace(frontEnd.calls.begin() + 3, frontEnd.calls.end()), Trace{"state - log"});
    EXPECT_FALSE(platform::DirectoryExists(WorkDir()));
    frontEnd.calls.clear();
    EXPECT_EQ(sequence.run(), UpgradeOutcome::Busy);
    EXPECT_EQ(sequence.restore(), UpgradeOutcome::Busy);
    EXPECT_EQ(frontEnd.calls, Trace{});
    EXPECT_EQ(platform::readFileBytes(errorLogPath()), firstRunsLog);
    platform::DeleteFile(errorLogPath());

    first.reset();
    frontEnd.calls.clear();
    EXPECT_EQ(sequence.start(reader), UpgradeOutcome::Ready);
}

// The backup file gone before the restore: its file list cannot be read. That is a failed
// restore like any other, with the server's reason in the log under the restore's name.
TEST_F(UpgradeSequenceTest, BackupGoneBeforeTheRestoreIsAFailedRestoreWithItsReasonLogged)
{
    startServer();
    writeScripts(FailingScripts);
    frontEnd.backupFile = appDir.file("gone");
    frontEnd.restoreAnswer = true;
    frontEnd.beforeRestore = [] { ASSERT_TRUE(platform::DeleteFile(BackupPath)); };
    EXPECT_EQ(sequence.run(), UpgradeOutcome::RestoreFailed);
    EXPECT_EQ(frontEnd.calls,
              withWayBack(join({RunToBackup,
                                BackupToScripts,
                                {"status 正在升级脚本文件：2_wipe.sql", "status now"},
                                RunFailedToQuestion,
                                restoreBegins("Restore"),
                                RestoreFails,
                                {WayBack, "state - upgrade log restore restore-step"}})));
    const std::string log = platform::utf8(errorLog());
    const size_t entry = log.find("脚本文件：数据库恢复\r\n--Restore FileListonly From Disk = '");
    ASSERT_NE(entry, std::string::npos) << log;
    EXPECT_NE(log.find("Cannot open backup device", entry), std::string::npos) << log;
}

// An error that stops the restore part way (here an error log that cannot be written when the
// failed file list is to be logged): the window lets it go on with the restore step marked; a
// front end that carries on reports a failed restore.
TEST_F(UpgradeSequenceTest, ErrorStoppingTheRestoreGoesOnOrEndsAsAFailedRestore)
{
    for (const bool carryOn : {false, true}) {
        SCOPED_TRACE(carryOn ? "carry on" : "let it go");
        TearDown();
        SetUp();
        // A sequence of its own: what an earlier row's run left (the restore step) stays.
        UpgradeSequence running(frontEnd);
        startServer();
        writeScripts(FailingScripts);
        frontEnd.backupFile = appDir.file("gone");
        frontEnd.carryOn = carryOn;
        frontEnd.restoreAnswer = true;
        frontEnd.beforeRestore = [] {
            ASSERT_TRUE(platform::DeleteFile(BackupPath));
            ASSERT_TRUE(platform::DeleteFile(errorLogPath()));
            ASSERT_EQ(::mkdir(errorLogPath().c_str(), 0755), 0);
        };
        const Trace untilError = join({RunToBackup,
                                       BackupToScripts,
                                       {"status 正在升级脚本文件：2_wipe.sql", "status now"},
                                       RunFailedToQuestion,
                                       restoreBegins("Restore")});
        UpgradeOutcome outcome = UpgradeOutcome::Upgraded;
        if (carryOn)
            outcome = running.run();
        else
            EXPECT_THROW(running.run(), platform::EInOutError);
        // The front end is told of the error where the restore stopped.
        ASSERT_GT(frontEnd.calls.size(), untilError.size());
        EXPECT_EQ(frontEnd.calls[untilError.size()].substr(0, 6), "error ");
        frontEnd.calls.erase(frontEnd.calls.begin() + static_cast<long>(untilError.size()));
        if (!carryOn) {
            // The restore step stays marked; what may be started comes back.
            EXPECT_EQ(frontEnd.calls,
                      join({untilError, {"state Restore log restore restore-step"}}));
            EXPECT_EQ(running.stage(), UpgradeStage::Restore);
        } else {
            EXPECT_EQ(outcome, UpgradeOutcome::RestoreFailed);
            EXPECT_EQ(frontEnd.calls,
                      withWayBack(join({untilError,
                                        RestoreFails,
                                        {WayBack, "state - upgrade log restore restore-step"}})));
        }
        ::rmdir(errorLogPath().c_str());
    }
}

// The start: a package gives the ready state. One that cannot be run (missing, not unpacked
// whole, without a manifest, or with one that lists no script) leaves nothing in the work folder
// or the script list, says why, and leaves the upgrade and restore disabled, the error button as
// the log is there or not; a run then does nothing.
TEST_F(UpgradeSequenceTest, StartUnpacksReadsTheListOrRefusesThePackage)
{
    const std::string package = appDir.file("Data1.cab");
    // Cut short: a second volume that is not there.
    auto writePackage = [&](bool withManifest, bool cutShort) {
        platform::DeleteFile(appDir.file("Data1.002"));
        // b.sql is listed but not packed.
        testsupport::Package cab({{"a.sql", std::string(6000, '-')}});
        cab.listedOnly({"b.sql"}).level(clNone).volumes(cutShort ? 4000 : 0);
        if (!withManifest)
            cab.withoutManifest();
        cab.write(package);
        if (cutShort) {
            ASSERT_TRUE(platform::DeleteFile(appDir.file("Data1.002")));
        }
    };
    const Trace ready = {"ready 点击[升级]按钮即可进行升级", "state - upgrade"};
    auto refused = [](const std::string& why, bool log) {
        return Trace{"refused " + why, log ? "state - log" : "state -"};
    };
    const struct {
        const char* name;
        bool present, withManifest, cutShort, log;
        UpgradeOutcome outcome;
        Trace calls;
        std::vector<std::string> scripts;
    } rows[] = {
        {"missing",
         false,
         true,
         false,
         false,
         UpgradeOutcome::PackageMissing,
         refused("升级包不存在：" + package, false),
         {}},
        {"missing, a log",
         false,
         true,
         false,
         true,
         UpgradeOutcome::PackageMissing,
         refused("升级包不存在：" + package, true),
         {}},
        {"whole", true, true, false, false, UpgradeOutcome::Ready, ready, {"a.sql", "b.sql"}},
        {"no manifest",
         true,
         false,
         false,
         false,
         UpgradeOutcome::NoManifest,
         refused("升级包中没有清单文件 DOZUpdate.ini，升级终止", false),
         {}},
        {"cut short",
         true,
         true,
         true,
         true,
         UpgradeOutcome::PackageIncomplete,
         refused("升级包无法完整解压，升级终止", true),
         {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        platform::DeleteFile(package);
        platform::DeleteFile(errorLogPath());
        if (row.present)
            writePackage(row.withManifest, row.cutShort);
        if (row.log)
            platform::writeFileBytes(errorLogPath(), "--\r\n");
        ScriptList = std::make_unique<std::vector<std::string>>();
        RecordingFrontEnd recorder;
        UpgradeSequence starting(recorder);
        TBackupFile reader;
        EXPECT_EQ(starting.start(reader), row.outcome);
        EXPECT_EQ(recorder.calls, row.calls);
        EXPECT_EQ(*ScriptList, row.scripts);
        EXPECT_EQ(platform::DirectoryExists(WorkDir()), row.present);
        if (row.outcome == UpgradeOutcome::Ready)
            continue;
        EXPECT_FALSE(platform::FileExists(platform::fileInFolder(WorkDir(), "a.sql")));
        recorder.calls.clear();
        EXPECT_EQ(starting.run(), row.outcome);
        EXPECT_EQ(recorder.calls, Trace{});
    }
    platform::DeleteFile(errorLogPath());
}

// A manifest that lists no script (empty, or without the section): the start ends with
// NoScripts, says so, and a run does nothing at all.
TEST_F(UpgradeSequenceTest, ManifestWithoutScriptsIsReportedAndNothingRuns)
{
    const std::string package = appDir.file("Data1.cab");
    for (const std::string manifest : {"", "[Other]\r\n1=a.sql\r\n"}) {
        SCOPED_TRACE(manifest);
        testsupport::Package().manifestText(manifest).folder("").level(clNone).write(package);
        RecordingFrontEnd recorder;
        UpgradeSequence starting(recorder);
        TBackupFile reader;
        EXPECT_EQ(starting.start(reader), UpgradeOutcome::NoScripts);
        EXPECT_EQ(
            recorder.calls,
            (Trace{"refused 升级包的清单中没有升级脚本，升级终止：DOZUpdate.ini", "state -"}));
        recorder.calls.clear();
        EXPECT_EQ(starting.run(), UpgradeOutcome::NoScripts);
        EXPECT_EQ(recorder.calls, Trace{});
    }
}

// The package completed on this database before: the run asks, and No ends it as a cancelled
// connection does, before the backup; Yes goes on. The window's question is ShowMsg's Yes/No box
// with No the default button.
TEST_F(UpgradeSequenceTest, SamePackageAgainIsAQuestionWithNoTheDefault)
{
    {
        archive::TBackupWriter writer(appDir.file("Data1.cab"), clNone, 0);
        writer.writeHeader("", archive::TBackupWriter::CountedTotalSize);
        auto add = [&](const std::string& name, const std::string& text) {
            writer.beginMember("C:\\pack\\" + name, platform::dateTimeToDos(2024, 1, 1, 0, 0, 0));
            writer.writeData(text.data(), text.size());
            writer.endMember();
        };
        add("DOZUpdate.ini", "[JXCDB]\r\n1=a.sql\r\n");
        add("a.sql", "CREATE TABLE a_t (id INT)\r\n");
        writer.finish();
    }
    startServer();
    frontEnd.backupFile = appDir.file("first");
    TBackupFile backupFile;
    ASSERT_EQ(sequence.start(backupFile), UpgradeOutcome::Ready);
    ASSERT_EQ(sequence.run(), UpgradeOutcome::Upgraded);
    EXPECT_TRUE(sequence.record().journalWritten) << sequence.record().journalNote;
    const std::string endedAt =
        query("SELECT ended_at FROM vorneljxcsj_upgrade_journal").substr(0, 19);

    frontEnd.calls.clear();
    frontEnd.backupFile = appDir.file("second");
    EXPECT_EQ(sequence.run(), UpgradeOutcome::AlreadyApplied);
    EXPECT_EQ(frontEnd.calls,
              join({{"status 连接数据库...", "state Connect", "ask connection",
                     "ask again 该升级包已于 " + endedAt +
                         " 在本数据库升级完成，再次升级可能重复写入数据。确定要再次升级吗？",
                     "status 该升级包已在本数据库升级完成，升级终止", "state - upgrade"}}));
    EXPECT_FALSE(platform::FileExists(appDir.file("second.dat")));
    EXPECT_EQ(query("SELECT COUNT(*) FROM vorneljxcsj_upgrade_journal"), "1");

    // Yes: the run goes on to the backup (the script then fails: its table exists).
    frontEnd.calls.clear();
    frontEnd.runAgainAnswer = true;
    EXPECT_EQ(sequence.run(), UpgradeOutcome::ScriptsFailed);
    EXPECT_TRUE(platform::FileExists(appDir.file("second.dat")));
    EXPECT_EQ(query("SELECT COUNT(*) FROM vorneljxcsj_upgrade_journal"), "2");

    // The window's box: Yes and No, the question icon, No the default button.
    struct Window : WindowFrontEnd {
        void setStatusText(const std::string&) override {}
        bool askConnection() override { return false; }
        bool askBackupFile(std::string&) override { return false; }
    } window;
    for (const int answer : {platform::IDNO, platform::IDYES}) {
        ui->calls.clear();
        ui->answers = {answer};
        EXPECT_EQ(window.askRunAgain(platform::ansi("问题")), answer == platform::IDYES);
        ASSERT_EQ(ui->calls.size(), 1u);
        EXPECT_EQ(ui->calls[0].flags,
                  platform::MB_YESNO | platform::MB_ICONQUESTION | platform::MB_DEFBUTTON2);
    }
}

// The batches of the upgrade itself: without the session number each connection reads for the
// progress of the backup and the restore.
std::vector<std::string> upgradeBatches(std::vector<std::string> batches)
{
    std::erase(batches, std::string("SELECT @@SPID"));
    return batches;
}

// Another upgrade of the same database holds its lock: the run ends right after connecting,
// says so, and touches nothing (no backup, no script). Once the holder's session ends (a closed
// or crashed run), the lock is free again.
TEST_F(UpgradeSequenceTest, SecondRunOnADatabaseIsRefusedUntilTheFirstSessionEnds)
{
    startServer();
    writeScripts(GoodScripts);
    frontEnd.backupFile = appDir.file("second");
    auto other = std::make_unique<db::TADOConnection>();
    other->SetConnectionString(server->oledbConnectionString(database));
    other->Open();
    db::TADODataSet otherLock;
    otherLock.Connection = other.get();
    otherLock.CommandText = databaseLockStatement(database);
    otherLock.Open();
    ASSERT_EQ(otherLock.firstFieldAsString(), "0");
    newBatches();

    EXPECT_EQ(sequence.run(), UpgradeOutcome::DatabaseBusy);
    EXPECT_EQ(frontEnd.calls,
              (Trace{"status 连接数据库...", "state Connect", "ask connection",
                     "status 另一个升级正在进行，升级终止", "state - upgrade",
                     "notice 另一个升级正在进行：数据库“shop”正由另一个升级程序使用。本次升级已"
                     "终止，没有对数据库做任何更改。"}));
    // Only the lock was asked for (besides the session number the progress reader needs).
    EXPECT_EQ(upgradeBatches(newBatches()),
              std::vector<std::string>{databaseLockStatement(database)});
    EXPECT_FALSE(platform::FileExists(appDir.file("second.dat")));
    EXPECT_EQ(query("SELECT COUNT(*) FROM sysobjects WHERE name = 'goods'"), "0");

    other.reset(); // the first run's session ends without letting go
    frontEnd.calls.clear();
    EXPECT_EQ(sequence.run(), UpgradeOutcome::Upgraded);
    EXPECT_EQ(query("SELECT COUNT(*) FROM goods"), "1");
}

// The lock is this tool's and names the database in lower case, quoted as a literal.
TEST(DatabaseLockStatement, NamesTheDatabaseSafely)
{
    EXPECT_EQ(databaseLockStatement("Shop's"),
              "DECLARE @result int\r\nEXEC @result = master.dbo.sp_getapplock @Resource = "
              "N'vorneljxcsj upgrade of database shop''s', @LockMode = 'Exclusive', "
              "@LockOwner = 'Session', @LockTimeout = 0\r\nSELECT @result");
}

// Case is folded by character: ASCII letters of either case name one database, but the trail
// byte of a GBK character is no letter (丄 is 81 41, 乤 is 81 61): two databases, two locks.
TEST(DatabaseLockStatement, FoldsCaseByCharacterNotByByte)
{
    using platform::ansi;
    EXPECT_EQ(databaseLockResource("SHOP"), databaseLockResource("shop"));
    EXPECT_EQ(databaseLockResource(ansi("A丄")), databaseLockResource(ansi("a丄")));
    EXPECT_NE(databaseLockResource(ansi("店丄")), databaseLockResource(ansi("店乤")));
    EXPECT_EQ(databaseLockResource(ansi("店丄")),
              "vorneljxcsj upgrade of database " + ansi("店丄"));
}

// A run whose link is lost after a script took its database offline: the restore opens a new
// session on master (the database itself would refuse it), takes the lock again and restores.
TEST_F(UpgradeSequenceTest, RestoreAfterALostLinkReconnectsToMasterAndTakesTheLockAgain)
{
    // Per session: its number, lock, the server's clock, the journal's table, backup, verify, the
    // script, its transaction check; the next batch finds the link gone.
    startServer({"--drop-after", "8"});
    execute("CREATE TABLE goods (id INT)\r\nINSERT INTO goods VALUES (7)");
    writeScripts(
        {{"1_offline.sql", "ALTER DATABASE shop SET OFFLINE\r\n"}, {"2_next.sql", "SELECT 1\r\n"}});
    frontEnd.backupFile = appDir.file("b");
    frontEnd.restoreAnswer = true;
    newBatches();
    EXPECT_EQ(sequence.run(), UpgradeOutcome::Restored);
    const std::vector<std::string> batches = upgradeBatches(newBatches());
    ASSERT_GE(batches.size(), 3u);
    EXPECT_EQ(batches[0], databaseLockStatement(database));
    const auto lock =
        std::find(batches.begin() + 1, batches.end(), databaseLockStatement(database));
    ASSERT_NE(lock, batches.end()) << "the lock is not taken again";
    EXPECT_EQ(*(lock + 1), "Restore FileListonly From Disk = '" + BackupPath + "'");
    EXPECT_EQ(query("SELECT COUNT(*) FROM goods"), "1");
    // The new session was opened on master; a later run opens the database named again.
    EXPECT_TRUE(DM->ADOSqlServer.DefaultDatabase.empty());
}

// The lock cannot be asked for (the server refuses the call): the run ends before anything is
// touched, as a failed connection, and says why.
TEST_F(UpgradeSequenceTest, LockThatCannotBeAskedForEndsTheRunBeforeTheBackup)
{
    startServer({"--fail-pattern", "sp_getapplock"});
    writeScripts(GoodScripts);
    frontEnd.backupFile = appDir.file("never");
    EXPECT_EQ(sequence.run(), UpgradeOutcome::ConnectFailed);
    ASSERT_GE(frontEnd.calls.size(), 3u);
    EXPECT_EQ(frontEnd.calls[frontEnd.calls.size() - 2], "state - upgrade");
    EXPECT_EQ(frontEnd.calls[frontEnd.calls.size() - 3], "status 无法锁定数据库，升级终止");
    EXPECT_EQ(frontEnd.calls.back().rfind("notice 无法锁定数据库“shop”，本次升级已终止，没有对数据"
                                          "库做任何更改：Injected failure",
                                          0),
              0u)
        << frontEnd.calls.back();
    EXPECT_FALSE(platform::FileExists(appDir.file("never.dat")));
}

// A script that stops the upgrade with RAISERROR of severity 20 WITH LOG ends the connection:
// nothing after it runs, the run fails, and the restore (on a new session) brings the database
// back.
TEST_F(UpgradeSequenceTest, FatalErrorInAScriptEndsItsConnectionAndTheRestoreStillApplies)
{
    startServer();
    execute("CREATE TABLE goods (id INT)\r\nINSERT INTO goods VALUES (7)");
    writeScripts({{"1_stop.sql", "DELETE FROM goods\r\nGO\r\nRAISERROR('stop here', 20, 1) WITH "
                                 "LOG\r\nGO\r\nCREATE TABLE after_stop (a INT)\r\n"},
                  {"2_next.sql", "CREATE TABLE next_script (a INT)\r\n"}});
    frontEnd.backupFile = appDir.file("b");
    frontEnd.restoreAnswer = true;
    EXPECT_EQ(sequence.run(), UpgradeOutcome::Restored);
    EXPECT_EQ(FailCount, 2);
    const std::string log = errorLog();
    EXPECT_NE(log.find("stop here"), std::string::npos) << log;
    EXPECT_EQ(query("SELECT COUNT(*) FROM goods"), "1");
    EXPECT_EQ(query("SELECT COUNT(*) FROM sysobjects WHERE name IN ('after_stop', 'next_script')"),
              "0");
}

// The server is gone when the restore begins: the reconnect fails, and that is a failed restore
// with its reason in the log under the restore's name.
TEST_F(UpgradeSequenceTest, ReconnectThatFailsIsAFailedRestoreWithItsReasonLogged)
{
    startServer();
    writeScripts(FailingScripts);
    frontEnd.backupFile = appDir.file("b");
    frontEnd.restoreAnswer = true;
    frontEnd.beforeRestore = [this] { server->stop(); };
    EXPECT_EQ(sequence.run(), UpgradeOutcome::RestoreFailed);
    const std::string log = platform::utf8(errorLog());
    const size_t entry = log.find("脚本文件：数据库恢复\r\n--无法重新连接数据库服务器：");
    EXPECT_NE(entry, std::string::npos) << log;
}
