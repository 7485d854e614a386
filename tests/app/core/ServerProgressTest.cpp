// The live progress of the backup, its verification and the restore through the real driver
// against the stand-in: figures that reach the status line while the statement still runs, the
// silence where the server's view cannot be read, and the second connection closed on every way
// out.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "app/core/CoreConnection.h"
#include "app/core/ServerProgress.h"
#include "app/core/UnitPublic.h"
#include "db/Ado.h"
#include "platform/CodePage.h"
#include "platform/StopRequest.h"
#include "tests/support/DbFixture.h"
#include "tests/support/ServerObserver.h"
#include "tests/support/SilentListener.h"

namespace
{

const std::string BackupText = "正在备份数据库... ";
const std::string VerifyText = "正在校验数据库备份... ";
const std::string RestoreText = "正在还原数据库... ";

// A status line that notes, with every text it is given (UTF-8), what the server was running
// for the product's session at that moment.
class WatchedStatusLine : public platform::StatusPanel
{
public:
    struct Seen {
        std::string text;
        std::string running; // the command in flight then; empty when none
    };

    explicit WatchedStatusLine(std::function<std::string()> running) : m_running(std::move(running))
    {
    }
    std::string text() const override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_seen.empty() ? std::string() : platform::ansi(m_seen.back().text);
    }
    void setText(const std::string& text) override
    {
        Seen seen{platform::utf8(text), m_running()};
        std::lock_guard<std::mutex> lock(m_mutex);
        m_seen.push_back(std::move(seen));
    }
    void repaint() override {}

    std::vector<Seen> seen() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_seen;
    }

private:
    std::function<std::string()> m_running;
    mutable std::mutex m_mutex;
    std::vector<Seen> m_seen;
};

// This process's TCP connections to the loopback port that are established now (Linux's table).
int establishedTo(int port)
{
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line); // the heading
    int count = 0;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        fields >> slot >> local >> remote >> state;
        const size_t colon = remote.find(':');
        if (colon != std::string::npos &&
            std::stoi(remote.substr(colon + 1), nullptr, 16) == port && state == "01")
            ++count;
    }
    return count;
}

class ServerProgressTest : public dbtest::DbFixture
{
protected:
    void TearDown() override
    {
        observer.reset();
        DbFixture::TearDown();
    }

    // The test's own look at the server while the product works.
    void openObserver() { observer = std::make_unique<testsupport::ServerObserver>(*server); }
    std::string firstValue(const std::string& sql) { return observer->value(sql); }
    // The command the product's first connection runs now, as the server's view shows it.
    std::string running()
    {
        return firstValue("SELECT command FROM sys.dm_exec_requests WHERE session_id = " +
                          std::to_string(serverSessionId()));
    }
    int otherSessions() { return observer->otherSessions(); }
    bool awaitOtherSessions(int count) { return observer->awaitOtherSessions(count); }

    // The step's texts seen while the command ran, by their index; fails the test when the
    // step's texts do not rise.
    static std::vector<size_t> risingWhileRunning(const std::vector<WatchedStatusLine::Seen>& seen,
                                                  const std::string& stepText,
                                                  const std::string& command)
    {
        std::vector<std::string> texts;
        for (const auto& s : seen)
            texts.push_back(s.text);
        std::vector<size_t> whileRunning;
        for (size_t i : testsupport::risingProgress(texts, stepText))
            if (seen[i].running == command)
                whileRunning.push_back(i);
        return whileRunning;
    }

    static std::string describe(const std::vector<WatchedStatusLine::Seen>& seen)
    {
        std::string out;
        for (const auto& s : seen)
            out += s.text + " [" + s.running + "]\n";
        return out;
    }

    std::unique_ptr<testsupport::ServerObserver> observer;
};

// During a slow backup, its verification and a slow restore, the figures of each reach the
// status line while the statement still runs, rising; the verification's figures come after the
// backup's; and the second connection is gone after each step.
TEST_F(ServerProgressTest, BackupVerificationAndRestoreShowRisingFiguresWhileTheyRun)
{
    start({"--stats-ms", "400"});
    openObserver();
    BackupPath = appDir.file("shop.dat");
    ASSERT_GT(serverSessionId(), 0);

    WatchedStatusLine backupLine([this] { return running(); });
    {
        StatementProgress progress(backupLine, ServerStatement::Backup);
        ASSERT_TRUE(BackupDatabase());
    }
    const auto seen = backupLine.seen();
    EXPECT_GE(risingWhileRunning(seen, BackupText, "BACKUP DATABASE").size(), 2u) << describe(seen);
    EXPECT_GE(risingWhileRunning(seen, VerifyText, "RESTORE VERIFYONLY").size(), 2u)
        << describe(seen);
    bool verifying = false;
    for (const auto& s : seen) {
        verifying = verifying || s.text.rfind(VerifyText, 0) == 0;
        EXPECT_FALSE(verifying && s.text.rfind(BackupText, 0) == 0) << describe(seen);
    }
    // A figure the server estimated carries the time left.
    EXPECT_NE(describe(seen).find("，约 "), std::string::npos) << describe(seen);
    EXPECT_TRUE(awaitOtherSessions(1)) << "the second connection is still open";

    WatchedStatusLine restoreLine([this] { return running(); });
    {
        StatementProgress progress(restoreLine, ServerStatement::Restore);
        ASSERT_TRUE(RestoreDatabase());
    }
    EXPECT_GE(risingWhileRunning(restoreLine.seen(), RestoreText, "RESTORE DATABASE").size(), 2u)
        << describe(restoreLine.seen());
    EXPECT_TRUE(awaitOtherSessions(1)) << "the second connection is still open";
    EXPECT_EQ(errorLog(), "");
}

// Where the view cannot be read (a server without it, as SQL Server 2000; a login that may not
// see other sessions), the status line shows what the messages bring and, while the
// verification runs, its own text; the backup ends as it would without progress.
TEST_F(ServerProgressTest, WithoutTheViewOnlyTheMessagesShowAndNothingFails)
{
    const struct {
        const char* name;
        std::vector<std::string> serverArgs;
        const char* user;
        const char* password;
    } rows[] = {
        {"a server without the view",
         {"--no-dm-views"},
         "sa",
         testsupport::StandinServer::Password},
        {"a login that may not see other sessions", {"--login", "clerk:Clerk1"}, "clerk", "Clerk1"},
    };
    // The backup's messages, then the verification's own text for as long as it runs.
    std::vector<std::string> messagesOnly;
    for (int p = 10; p <= 100; p += 10)
        messagesOnly.push_back(BackupText + std::to_string(p) + "%");
    messagesOnly.push_back("正在校验数据库备份...");
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TearDown();
        SetUp();
        std::vector<std::string> args = {"--stats-ms", "250"};
        args.insert(args.end(), row.serverArgs.begin(), row.serverArgs.end());
        start(args);
        DM->ADOSqlServer.SetConnectionString(
            server->oledbConnectionString(database, row.password, row.user));
        DM->ADOSqlServer.Open();
        BackupPath = appDir.file("shop.dat");

        WatchedStatusLine line([] { return std::string(); });
        {
            StatementProgress progress(line, ServerStatement::Backup);
            EXPECT_TRUE(BackupDatabase());
        }
        std::vector<std::string> texts;
        for (const auto& s : line.seen())
            texts.push_back(s.text);
        EXPECT_EQ(texts, messagesOnly);
        EXPECT_EQ(errorLog(), "");
        EXPECT_TRUE(platform::FileExists(BackupPath));
    }
}

// A link lost during the backup fails it as before, and leaves no second connection behind.
TEST_F(ServerProgressTest, LostLinkDuringTheBackupLeavesNoSecondConnection)
{
    start({"--stats-ms", "300", "--drop-mid-reply", "BACKUP DATABASE"});
    openObserver();
    BackupPath = appDir.file("shop.dat");
    int sessionsWhileWatched = 0;
    WatchedStatusLine line([this, &sessionsWhileWatched] {
        sessionsWhileWatched = std::max(sessionsWhileWatched, otherSessions());
        return running();
    });
    {
        StatementProgress progress(line, ServerStatement::Backup);
        EXPECT_FALSE(BackupDatabase());
    }
    // The second connection was there while the backup ran...
    EXPECT_GE(risingWhileRunning(line.seen(), BackupText, "BACKUP DATABASE").size(), 1u)
        << describe(line.seen());
    EXPECT_EQ(sessionsWhileWatched, 2);
    // ...and is gone with the first.
    EXPECT_TRUE(awaitOtherSessions(0)) << "the second connection is still open";
}

// A stop asked for during the backup closes the second connection at once, while the backup
// itself still runs (at this level nothing cancels it) and its process lives on: an end of the
// process would close every connection and prove nothing. A stop is the whole process's state, so
// the step runs in a process of its own, this program started afresh for this test with the
// stand-in's port; the test watches the server from outside.
TEST_F(ServerProgressTest, StopDuringTheBackupClosesTheSecondConnectionAtOnce)
{
    const char* const PortSetting = "JXCSJ_TEST_STOPPED_BACKUP_PORT";
    if (const char* port = std::getenv(PortSetting)) {
        platform::catchStopRequests();
        dm = std::make_unique<TDM>();
        DM = dm.get();
        DM->ADOSqlServer.SetConnectionString(buildConnectionString(
            testsupport::StandinServer::Password, testsupport::StandinServer::User, database,
            std::string("127.0.0.1,") + port));
        DM->ADOSqlServer.Open();
        BackupPath = appDir.file("shop.dat");
        WatchedStatusLine line([] { return std::string(); });
        StatementProgress progress(line, ServerStatement::Backup);
        BackupDatabase();
        _exit(0); // the test's end is the starting process's
    }
    // Each tenth of the backup takes a minute: the statement outlives the test.
    start({"--stats-ms", "60000"});
    DM->ADOSqlServer.Close(); // only the step's own sessions count
    openObserver();
    const std::string port = std::to_string(server->port());
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        setenv(PortSetting, port.c_str(), 1);
        if (!freopen("/dev/null", "w", stdout))
            _exit(126);
        execl(
            "/proc/self/exe", "ServerProgressTest",
            "--gtest_filter=ServerProgressTest.StopDuringTheBackupClosesTheSecondConnectionAtOnce",
            static_cast<char*>(nullptr));
        _exit(127);
    }
    auto alive = [child] {
        siginfo_t info{};
        return waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
               info.si_pid == 0;
    };
    const std::string backups =
        "SELECT COUNT(*) FROM sys.dm_exec_requests WHERE command = 'BACKUP DATABASE'";
    // The backup runs on the first connection and the second watches it.
    const bool watched = awaitOtherSessions(2) && firstValue(backups) == "1";
    if (watched) {
        ASSERT_EQ(kill(child, SIGTERM), 0);
        EXPECT_TRUE(awaitOtherSessions(1)) << "the second connection is still open";
        EXPECT_TRUE(alive()) << "the process ended: its end closed the connections";
        EXPECT_EQ(firstValue(backups), "1") << "the backup itself ended";
    }
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(watched) << "the backup never ran with its second connection";
}

// A second connection that meets a server accepting and never answering holds nothing: the step
// ends with its statement, the messages' figures shown, while the second connection still waits;
// it gives up at the login limit of 15 s and is closed.
TEST_F(ServerProgressTest, ASecondConnectionWithoutAnswerHoldsNothingAndEndsAtTheLoginLimit)
{
    start({"--stats-ms", "200"});
    testsupport::SilentListener silent;
    // The run's connection stays on the stand-in; the connection string the second one is made
    // from now names the silent server.
    DM->ADOSqlServer.SetConnectionString(buildConnectionString(
        testsupport::StandinServer::Password, testsupport::StandinServer::User, database,
        "127.0.0.1," + std::to_string(silent.port())));
    BackupPath = appDir.file("shop.dat");
    WatchedStatusLine line([] { return std::string(); });
    {
        StatementProgress progress(line, ServerStatement::Backup);
        EXPECT_TRUE(BackupDatabase());
    }
    std::vector<std::string> texts;
    for (const auto& seen : line.seen())
        texts.push_back(seen.text);
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts.back(), "正在校验数据库备份...");
    EXPECT_EQ(establishedTo(silent.port()), 1) << "the step waited for the second connection";

    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (establishedTo(silent.port()) != 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(establishedTo(silent.port()), 0) << "the second connection was never given up";
    EXPECT_EQ(errorLog(), "");
}

// Nor does it hold the process: a program that ends while its second connection still waits for a
// server that accepted it and never answers ends at once, not at the login limit of 15 s.
TEST_F(ServerProgressTest, ASecondConnectionWithoutAnswerNeverHoldsTheProcessAtItsEnd)
{
    start();
    testsupport::SilentListener silent;
    DM->ADOSqlServer.SetConnectionString(buildConnectionString(
        testsupport::StandinServer::Password, testsupport::StandinServer::User, database,
        "127.0.0.1," + std::to_string(silent.port())));
    const auto began = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child == 0) {
        bool waiting = false;
        {
            WatchedStatusLine line([] { return std::string(); });
            StatementProgress progress(line, ServerStatement::Backup);
            for (int i = 0; i < 1000 && !waiting; ++i) {
                waiting = establishedTo(silent.port()) == 1;
                if (!waiting)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
        // The program's end as every program ends, with its static objects' destructors.
        std::exit(waiting ? 0 : 3);
    }
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    const auto took = std::chrono::steady_clock::now() - began;
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the second connection never reached the silent server";
    EXPECT_LT(took, std::chrono::seconds(10)) << "the process waited for the second connection";
}

} // namespace
