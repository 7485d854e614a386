// jxcupgrade end to end: a package made with the archive writer, the stand-in server reached
// through the real ODBC driver, the program run as a separate process.
#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <iconv.h>
#include <iomanip>
#include <map>
#include <memory>
#include <netinet/in.h>
#include <set>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "app/core/DatabaseLock.h"
#include "app/core/UnitDM.h"
#include "app/core/UpgradeJournal.h"
#include "platform/CodePage.h"
#include "platform/Files.h"
#include "platform/FolderLock.h"
#include "platform/Sha256.h"
#include "tests/support/Package.h"
#include "tests/support/PackageRuleCases.h"
#include "tests/support/ServerObserver.h"
#include "tests/support/Standin.h"
#include "tests/support/TempFolder.h"
#include "tests/support/ToolUnderTest.h"
#include "tests/support/Undeletable.h"

using platform::ansi;
using testsupport::StandinServer;
using testsupport::TempFolder;

namespace
{

struct Result {
    int status = -1;
    std::string err; // UTF-8
    std::string out;
};

class Jxcupgrade : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A private copy of the program, so its error log lands in a folder of this test.
        program = appDir.file(testsupport::toolUnderWine() ? "jxcupgrade.exe" : "jxcupgrade");
        platform::writeFileBytes(program, platform::readFileBytes(testsupport::toolPath(
                                              JXCUPGRADE_PATH, "JXCSJ_TEST_JXCUPGRADE")));
        chmod(program.c_str(), 0755);
        writeRegistry("sa", "shop");
    }

    void writeRegistry(const std::string& login, const std::string& database)
    {
        registry = appDir.write(
            "registry.reg",
            "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\vornel\\ravadovar\\MdsParam]\r\n"
            "\"Login\"=\"" +
                login + "\"\r\n\"Database\"=\"" + database + "\"\r\n");
    }

    // Scripts in manifest order; the package lands beside the program as Data1.cab, in volumes of
    // volumeBytes when that is not 0. The manifest comes first, or not at all.
    // listedOnly: names the manifest lists after the scripts without the package holding them.
    void writePackage(const std::vector<std::pair<std::string, std::string>>& scripts,
                      int64_t volumeBytes = 0, bool withManifest = true,
                      const std::vector<std::string>& listedOnly = {})
    {
        testsupport::Package package(scripts);
        package.listedOnly(listedOnly).volumes(volumeBytes);
        if (!withManifest)
            package.withoutManifest();
        package.write(appDir.file("Data1.cab"));
    }

    // A run in progress: its process and the file its stderr goes to.
    struct Running {
        pid_t pid = -1;
        std::string errFile, outFile;
    };

    // Starts the program; tag tells apart the files of runs that overlap.
    Running spawn(std::vector<std::string> args, const std::string& stdinText = Server::password(),
                  const std::string& tag = "")
    {
        Running running;
        running.errFile = appDir.file("stderr" + tag + ".txt");
        // Nothing of an earlier run may be taken for this one's output.
        platform::DeleteFile(running.errFile);
        std::string inFile = appDir.write("stdin" + tag + ".txt", stdinText + "\n");
        running.outFile = appDir.file("stdout" + tag + ".txt");
        // What this process has buffered must not be written a second time by the child.
        std::fflush(nullptr);
        pid_t pid = fork();
        if (pid == 0) {
            if (!workingDir.empty() && chdir(workingDir.c_str()) != 0)
                _exit(126);
            freopen(running.errFile.c_str(), "w", stderr);
            freopen(running.outFile.c_str(), "w", stdout);
            if (closedOutput) {
                // Both streams into a pipe whose reader is gone before anything is written.
                int ends[2];
                if (::pipe(ends) != 0)
                    _exit(126);
                ::close(ends[0]);
                ::dup2(ends[1], STDOUT_FILENO);
                ::dup2(ends[1], STDERR_FILENO);
                ::close(ends[1]);
            }
            if (terminal.empty()) {
                freopen(inFile.c_str(), "r", stdin);
            } else {
                // A session of its own, whose controlling terminal is the pseudo terminal.
                setsid();
                freopen(terminal.c_str(), "r", stdin);
            }
            setenv("JXCSJ_REGISTRY_FILE", registry.c_str(), 1);
            setenv("TMPDIR", temp.path().c_str(), 1);
            for (const auto& [name, value] : extraEnv)
                setenv(name.c_str(), value.c_str(), 1);
            std::string wrapper = testsupport::toolWrapper();
            std::vector<char*> argv;
            for (std::string& a : launcher)
                argv.push_back(a.data());
            if (!wrapper.empty())
                argv.push_back(wrapper.data());
            argv.push_back(program.data());
            for (std::string& a : args)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        running.pid = pid;
        return running;
    }

    Result finish(const Running& running)
    {
        int status = 0;
        waitpid(running.pid, &status, 0);
        Result r;
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        r.err = platform::readFileBytes(running.errFile);
        r.out = platform::readFileBytes(running.outFile);
        return r;
    }

    Result run(std::vector<std::string> args, const std::string& stdinText = Server::password())
    {
        Result r = finish(spawn(args, stdinText));
        // Only a run that printed nothing of its own had not yet begun to connect: a second run on
        // top of a first's backup file, journal row or lock would prove nothing.
        std::string wineLine = testsupport::wineLostItsServer(r.status, r.err);
        if (wineLine.empty())
            wineLine = testsupport::wineEndedSilently(r.status, r.out, r.err);
        if (wineLine.empty() || !testsupport::onlyWineSpoke(r.err))
            return r;
        testsupport::recordWineRestart(wineLine, r.err);
        return finish(spawn(std::move(args), stdinText));
    }

    // True when the run's process has ended (it is not reaped).
    static bool ended(const Running& running)
    {
        siginfo_t info{};
        return waitid(P_PID, static_cast<id_t>(running.pid), &info, WEXITED | WNOHANG | WNOWAIT) !=
                   0 ||
               info.si_pid != 0;
    }

    // Waits until the run has printed the text (UTF-8); false when it ended or a minute passed
    // first.
    bool waitForOutput(const Running& running, const std::string& text)
    {
        for (int i = 0; i < 6000; ++i) {
            if (platform::FileExists(running.errFile) &&
                platform::readFileBytes(running.errFile).find(text) != std::string::npos)
                return true;
            if (ended(running))
                return false;
            usleep(10000);
        }
        return false;
    }

    // Waits while the run goes on until the condition holds; false when the run ended or a minute
    // passed first.
    static bool awaitWhileRunning(const Running& running, const std::function<bool()>& condition)
    {
        for (int i = 0; i < 6000; ++i) {
            if (condition())
                return true;
            if (ended(running))
                return false;
            usleep(10000);
        }
        return false;
    }

    // Waits up to the seconds for the run to end; a run still going then is killed: false.
    static bool endsWithin(const Running& running, int seconds)
    {
        for (int i = 0; i < seconds * 100; ++i) {
            if (ended(running))
                return true;
            usleep(10000);
        }
        kill(running.pid, SIGKILL);
        return false;
    }

    std::vector<std::string> standard(const std::vector<std::string>& more = {},
                                      const StandinServer* on = nullptr)
    {
        std::vector<std::string> a = {"--backup", appDir.file("shop"), "--server",
                                      "127.0.0.1," + std::to_string((on ? *on : server()).port()),
                                      "--password-stdin"};
        a.insert(a.end(), more.begin(), more.end());
        return a;
    }

    // The first column of the first row of a query against the stand-in.
    std::string query(const std::string& sql, const StandinServer* on = nullptr)
    {
        return (on ? *on : server()).queryValue("shop", sql);
    }

    struct Server {
        static std::string password() { return StandinServer::Password; }
    };

    TempFolder appDir, temp;
    // The stand-in with the database "shop", started when a test first asks for it.
    StandinServer& server()
    {
        if (!m_server)
            m_server =
                std::make_unique<StandinServer>(std::vector<std::string>{"--database", "shop"});
        return *m_server;
    }
    std::unique_ptr<StandinServer> m_server;
    std::string program, registry;
    std::vector<std::pair<std::string, std::string>> extraEnv;
    std::string workingDir;    // the program's current folder when not empty
    std::string terminal;      // when not empty, stdin is this terminal instead of a file
    bool closedOutput = false; // stdout and stderr go to a pipe nobody reads
    // When not empty, the program is started through this command (absolute path first).
    std::vector<std::string> launcher;
};

// The status texts of the window that appear in the output, in their order, each the first on its
// line as the status line prints it; the runner's dots are cut off.
std::vector<std::string> statusTexts(const std::string& err)
{
    static const char* const known[] = {
        "连接数据库...",     "数据库连接失败，升级终止", "设置数据库备份路径...",
        "正在备份数据库...", "数据库备份失败，升级终止", "升级数据库...",
        "数据库升级完成",    "数据库升级失败",           "正在还原数据库...",
        "数据库还原完成",    "数据库还原失败",
    };
    const std::string script = "正在升级脚本文件：";
    std::vector<std::string> out;
    size_t start = 0;
    while (start < err.size()) {
        size_t end = err.find('\n', start);
        if (end == std::string::npos)
            end = err.size();
        std::string line = err.substr(start, end - start);
        start = end + 1;
        if (line.compare(0, script.size(), script) == 0) {
            while (!line.empty() && line.back() == '.')
                line.pop_back();
            out.push_back(line);
            continue;
        }
        for (const char* text : known)
            if (line == text)
                out.push_back(line);
    }
    return out;
}

using Texts = std::vector<std::string>;

} // namespace

TEST_F(Jxcupgrade, SuccessfulRunBacksUpRunsEveryScriptAndLeavesNoLog)
{
    writePackage({{"1_table.sql", "CREATE TABLE goods (id INT, name NVARCHAR(40))\r\nGO\r\n"
                                  "INSERT INTO goods VALUES (1, N'" +
                                      ansi("苹果") + "')\r\n"},
                  {"2_view.sql", "CREATE VIEW v_goods AS SELECT id, name FROM goods\r\nGO\r\n"}});
    Result r = run(standard());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("数据库升级完成"), std::string::npos);
    EXPECT_NE(r.err.find("正在升级脚本文件：1_table.sql"), std::string::npos);
    EXPECT_TRUE(platform::FileExists(appDir.file("shop.dat")));
    EXPECT_FALSE(platform::FileExists(appDir.file("UpdateError.Txt")));
    EXPECT_EQ(query("SELECT name FROM v_goods WHERE id = 1"), ansi("苹果"));
    // The window's status texts, in the window's order, then its closing notice.
    EXPECT_EQ(
        statusTexts(r.err),
        (Texts{"连接数据库...", "设置数据库备份路径...", "正在备份数据库...", "升级数据库...",
               "正在升级脚本文件：1_table.sql", "正在升级脚本文件：2_view.sql", "数据库升级完成"}))
        << r.err;
    EXPECT_NE(r.err.find("数据库升级完成\n数据库升级完成！\n"), std::string::npos) << r.err;
}

TEST_F(Jxcupgrade, FailedScriptIsLoggedAndRestoredOnlyWhenAsked)
{
    writePackage(
        {{"1_table.sql", "CREATE TABLE goods (id INT)\r\nGO\r\nINSERT INTO goods VALUES (7)\r\n"}});
    ASSERT_EQ(run(standard()).status, 0);

    writePackage(
        {{"2_add.sql", "INSERT INTO goods VALUES (8)\r\nGO\r\nSELECT * FROM no_such_table\r\n"}});
    Result kept = run(standard({"--replace-backup"}));
    EXPECT_EQ(kept.status, 1) << kept.err;
    EXPECT_NE(kept.err.find("数据库升级失败"), std::string::npos);
    EXPECT_NE(kept.err.find("数据库未还原"), std::string::npos);
    // The way back, on the console and as the log's last entry.
    const std::string wayBack = "用备份文件 " +
                                testsupport::pathAsToolNamesIt(appDir.file("shop.dat")) +
                                " 可将数据库还原到本次升级之前的状态";
    EXPECT_NE(kept.err.find(wayBack), std::string::npos) << kept.err;
    // The failing batch's dialog is printed only on request.
    EXPECT_EQ(kept.err.find("升级数据库失败："), std::string::npos) << kept.err;
    // The log is code page text with CR LF line ends, on Windows as on Linux.
    const std::string log = platform::readFileBytes(appDir.file("UpdateError.Txt"));
    EXPECT_EQ(log.rfind("--", 0), 0u) << log;
    EXPECT_NE(log.find(ansi("  脚本文件：") + "2_add.sql\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find("no_such_table"), std::string::npos) << log;
    for (size_t at = log.find('\n'); at != std::string::npos; at = log.find('\n', at + 1))
        EXPECT_TRUE(at > 0 && log[at - 1] == '\r') << "a line end without CR at " << at;
    EXPECT_EQ(log.substr(log.size() - 2), "\r\n");
    EXPECT_TRUE(log.ends_with(ansi(wayBack) + "\r\n")) << log;
    EXPECT_EQ(query("SELECT COUNT(*) FROM goods"), "2");

    // The database is part way now: only --again runs over it.
    writePackage({{"3_wipe.sql", "DELETE FROM goods\r\nGO\r\nSELECT * FROM no_such_table\r\n"}});
    Result restored = run(standard({"--restore-on-failure", "--replace-backup", "--again"}));
    EXPECT_EQ(restored.status, 1) << restored.err;
    EXPECT_NE(restored.err.find("数据库还原完成！"), std::string::npos);
    EXPECT_EQ(query("SELECT COUNT(*) FROM goods"), "2");
    EXPECT_EQ(statusTexts(restored.err),
              (Texts{"连接数据库...", "设置数据库备份路径...", "正在备份数据库...", "升级数据库...",
                     "正在升级脚本文件：3_wipe.sql", "数据库升级失败", "正在还原数据库...",
                     "数据库还原完成"}))
        << restored.err;
}

// A restore that fails still ends with status 1, and says so.
TEST_F(Jxcupgrade, FailedRestoreIsReported)
{
    StandinServer failing({"--database", "shop", "--fail-pattern", "Restore Database"});
    writePackage({{"1_bad.sql", "SELECT * FROM no_such_table\r\n"}});
    Result r = run(standard({"--restore-on-failure", "--show-errors"}, &failing));
    // Not restored: a status of its own, apart from the failed run that was restored.
    EXPECT_EQ(r.status, 5) << r.err;
    EXPECT_NE(r.err.find("升级数据库失败："), std::string::npos) << r.err;
    EXPECT_EQ(statusTexts(r.err),
              (Texts{"连接数据库...", "设置数据库备份路径...", "正在备份数据库...", "升级数据库...",
                     "正在升级脚本文件：1_bad.sql", "数据库升级失败", "正在还原数据库...",
                     "数据库还原失败"}))
        << r.err;
    EXPECT_NE(r.err.find("数据库还原失败！"), std::string::npos) << r.err;
}

// The link is lost in the middle of a script: the batch fails, and the restore asked for opens
// the connection again and brings the database back.
TEST_F(Jxcupgrade, LinkLostDuringTheScriptsTheRestoreReconnects)
{
    StandinServer cutting({"--database", "shop", "--drop-mid-reply", "LOSE_LINK"});
    writePackage({{"1_table.sql", "CREATE TABLE goods (id INT)\r\nGO\r\n"}});
    ASSERT_EQ(run(standard({}, &cutting)).status, 0);
    writePackage({{"1_more.sql", "INSERT INTO goods VALUES (1)\r\n"
                                 "INSERT INTO goods VALUES (2) -- LOSE_LINK\r\n"}});
    Result r = run(standard({"--restore-on-failure", "--replace-backup"}, &cutting));
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(statusTexts(r.err),
              (Texts{"连接数据库...", "设置数据库备份路径...", "正在备份数据库...", "升级数据库...",
                     "正在升级脚本文件：1_more.sql", "数据库升级失败", "正在还原数据库...",
                     "数据库还原完成"}))
        << r.err;
    EXPECT_NE(platform::readFileBytes(appDir.file("UpdateError.Txt")).find("Unexpected EOF"),
              std::string::npos);
}

// A script run that ends part way, with earlier batches applied, is a failed run, and the restore
// asked for brings the database back: here a listed script missing from the package. (An error
// log that cannot be written is found before the backup now; one that becomes unwritable during
// the scripts is the upgrade sequence's test.)
TEST_F(Jxcupgrade, ScriptRunEndingPartWayFailsAndTheRestoreStillApplies)
{
    writePackage({{"1_table.sql", "CREATE TABLE goods (id INT)\r\nGO\r\n"}});
    ASSERT_EQ(run(standard()).status, 0);

    writePackage({{"1_more.sql", "DROP TABLE goods\r\nGO\r\nSELECT * FROM no_such_table\r\n"}}, 0,
                 true, {"2_missing.sql"});
    Result r = run(standard({"--restore-on-failure", "--replace-backup"}));
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(statusTexts(r.err),
              (Texts{"连接数据库...", "设置数据库备份路径...", "正在备份数据库...", "升级数据库...",
                     "正在升级脚本文件：1_more.sql", "正在升级脚本文件：2_missing.sql",
                     "数据库升级失败", "正在还原数据库...", "数据库还原完成"}))
        << r.err;
    EXPECT_EQ(query("SELECT COUNT(*) FROM sqlite_master WHERE name = 'goods'"), "1");
}

// A package that did not unpack whole, or has no manifest, is never run: nothing is backed up
// and no script reaches the server.
TEST_F(Jxcupgrade, IncompletePackageEndsBeforeTheDatabaseIsTouched)
{
    std::string big;
    for (int i = 0; i < 2000; ++i)
        big += "INSERT INTO goods VALUES (" + std::to_string(i * 7919 % 100003) + ")\r\n";
    const std::vector<std::pair<std::string, std::string>> scripts = {
        {"1_table.sql", "CREATE TABLE goods (id INT)\r\nGO\r\n"}, {"2_data.sql", big}};
    const struct {
        const char* name;
        std::function<void()> make;
    } rows[] = {
        {"damaged", [&] { platform::writeFileBytes(appDir.file("Data1.cab"), "EC"); }},
        {"second volume missing",
         [&] {
             writePackage(scripts, 4000);
             ASSERT_TRUE(platform::FileExists(appDir.file("Data1.002")));
             platform::DeleteFile(appDir.file("Data1.002"));
         }},
        {"no manifest", [&] { writePackage(scripts, 0, false); }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        row.make();
        Result r = run(standard());
        EXPECT_EQ(r.status, 4) << r.err;
        EXPECT_EQ(statusTexts(r.err), Texts{}) << r.err;
        EXPECT_FALSE(platform::FileExists(appDir.file("shop.dat")));
        EXPECT_EQ(query("SELECT COUNT(*) FROM sqlite_master WHERE name = 'goods'"), "0");
    }
}

// A disk too small for the package: a package whose data do not fit is refused before anything is
// written, naming both figures; one whose data fit but whose files do not (each takes a whole
// page) fills the disk while it is unpacked, and the message names the file that could not be
// written and the reason. Either way the run ends before the database is touched. The temporary
// folder is a small file system of its own (a tmpfs in a private mount namespace).
TEST_F(Jxcupgrade, FullDiskWhileUnpackingNamesTheFileAndStopsTheRun)
{
    if (testsupport::toolUnderWine())
        GTEST_SKIP() << "under Wine the temporary folder is the prefix's, which TMPDIR does not "
                        "move";
    const char* const mountSmallDisk =
        "mount -t tmpfs -o size=64k jxcfull \"$TMPDIR\" && exec \"$@\"";
    const std::string probe = "TMPDIR='" + temp.path() + "' unshare -rm /bin/sh -c '" +
                              "mount -t tmpfs -o size=64k jxcfull \"$TMPDIR\"' 2>/dev/null";
    if (::access("/usr/bin/unshare", X_OK) != 0 || std::system(probe.c_str()) != 0)
        GTEST_SKIP() << "no private mount namespace here (unshare -rm) to mount a small tmpfs in";
    launcher = {"/usr/bin/unshare", "-rm", "/bin/sh", "-c", mountSmallDisk, "sh"};

    std::string big;
    for (int i = 0; big.size() < 200 * 1024; ++i)
        big += "INSERT INTO goods VALUES (" + std::to_string(i) + ")\r\n";
    writePackage({{"1_table.sql", "CREATE TABLE goods (id INT)\r\n"}, {"2_data.sql", big}});
    Result r = run(standard());
    EXPECT_EQ(r.status, 4) << r.err;
    EXPECT_NE(r.err.find("工作目录所在磁盘空间不足，未解压升级包：需要 "), std::string::npos)
        << r.err;
    EXPECT_EQ(statusTexts(r.err), Texts{}) << r.err;
    EXPECT_FALSE(platform::FileExists(appDir.file("shop.dat")));

    std::vector<std::pair<std::string, std::string>> pages;
    for (int i = 0; i < 20; ++i)
        pages.emplace_back(std::to_string(10 + i) + ".sql", std::string(2900, 'x'));
    writePackage(pages);
    r = run(standard());
    EXPECT_EQ(r.status, 4) << r.err;
    EXPECT_NE(r.err.find("Cannot read file: cannot write " + temp.file("A927B1E8/")),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find(": No space left on device"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("升级包无法完整解压，升级终止"), std::string::npos) << r.err;
    EXPECT_EQ(statusTexts(r.err), Texts{}) << r.err;
    EXPECT_FALSE(platform::FileExists(appDir.file("shop.dat")));
}

// A termination request or Ctrl+C during the scripts: the batch in flight ends, no further batch
// is sent, the interruption is logged as a failure of that script, the backup is restored when
// asked, the work folder goes, and the run ends as a failed run.
TEST_F(Jxcupgrade, StopRequestEndsTheRunAfterTheBatchInFlight)
{
    if (testsupport::toolUnderWine())
        GTEST_SKIP() << "the stop is asked for with a POSIX signal; the Windows program's "
                        "console events are tested by windows_console_tests and "
                        "windows_tool_tests";
    std::string many;
    for (int i = 0; i < 100; ++i)
        many += "INSERT INTO goods VALUES (" + std::to_string(i) + ")\r\nGO\r\n";
    const struct {
        const char* name;
        int signal;
        bool restore;
    } rows[] = {{"SIGTERM, restored", SIGTERM, true},
                {"SIGINT, not restored", SIGINT, false},
                {"SIGHUP, restored", SIGHUP, true}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        StandinServer slow({"--database", "shop", "--delay-ms", "50"});
        query("CREATE TABLE goods (id INT)", &slow);
        writePackage({{"1_many.sql", many}, {"2_after.sql", "CREATE TABLE later_t (id INT)\r\n"}});
        Running running = spawn(standard(
            row.restore ? std::vector<std::string>{"--restore-on-failure", "--replace-backup"}
                        : std::vector<std::string>{"--replace-backup"},
            &slow));
        ASSERT_TRUE(waitForOutput(running, "正在升级脚本文件：1_many.sql"));
        // The script's status comes before its first batch is sent: the stop comes once a batch
        // has ended, so that the rows it leaves show the batch in flight was not cut short.
        ASSERT_TRUE(awaitWhileRunning(
            running, [&] { return query("SELECT COUNT(*) FROM goods", &slow) != "0"; }));
        ASSERT_EQ(kill(running.pid, row.signal), 0);
        Result r = finish(running);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find("升级被中断"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(row.restore
                                 ? "收到停止请求：当前批次结束后停止升级，然后还原数据库"
                                 : "收到停止请求：当前批次结束后停止升级；数据库不会被还原"),
                  std::string::npos)
            << r.err;
        const std::string log =
            platform::utf8(platform::readFileBytes(appDir.file("UpdateError.Txt")));
        EXPECT_NE(log.find("脚本文件：1_many.sql"), std::string::npos) << log;
        EXPECT_NE(log.find("升级被中断"), std::string::npos) << log;
        // Nothing but the interruption: the batch in flight was not cut short.
        EXPECT_EQ(log.find("INSERT"), std::string::npos) << log;
        EXPECT_FALSE(platform::DirectoryExists(temp.file("A927B1E8")));
        EXPECT_EQ(query("SELECT COUNT(*) FROM sqlite_master WHERE name = 'later_t'", &slow), "0");
        const int kept = std::stoi(query("SELECT COUNT(*) FROM goods", &slow));
        if (row.restore) {
            EXPECT_NE(r.err.find("数据库还原完成！"), std::string::npos) << r.err;
            EXPECT_EQ(kept, 0);
        } else {
            EXPECT_GT(kept, 0);
            EXPECT_LT(kept, 100);
        }
    }
}

// --password-stdin at a terminal: the password is not echoed while it is typed, the terminal's
// echo is back once it has been read, and the password typed is the one used.
TEST_F(Jxcupgrade, PasswordFromATerminalIsNotEchoed)
{
    if (testsupport::toolUnderWine())
        GTEST_SKIP() << "a POSIX pseudo terminal is no Windows console; the console's password "
                        "read is tested by windows_console_tests";
    writePackage({{"a.sql", "SELECT 1\r\n"}});
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    terminal = ptsname(master);
    // Held open here, so that the terminal's settings can be read after the program has ended.
    const int slave = ::open(terminal.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
    termios settings{};
    ASSERT_EQ(tcgetattr(slave, &settings), 0);
    ASSERT_TRUE(settings.c_lflag & ECHO);

    Running running = spawn(standard());
    bool echoOff = false;
    for (int i = 0; i < 6000 && !echoOff && !ended(running); ++i) {
        echoOff = tcgetattr(slave, &settings) == 0 && !(settings.c_lflag & ECHO);
        if (!echoOff)
            usleep(10000);
    }
    if (!echoOff) {
        kill(running.pid, SIGKILL);
        finish(running);
        ::close(slave);
        ::close(master);
        FAIL() << "the echo was never switched off while the password was read";
    }
    const std::string typed = std::string(StandinServer::Password) + "\n";
    ASSERT_EQ(::write(master, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
    Result r = finish(running);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("Password: "), std::string::npos) << r.err;

    ASSERT_EQ(tcgetattr(slave, &settings), 0);
    EXPECT_TRUE(settings.c_lflag & ECHO) << "the echo was not switched back on";
    // What the terminal showed: never the password.
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    std::string shown;
    char buffer[256];
    for (ssize_t n; (n = ::read(master, buffer, sizeof buffer)) > 0;)
        shown.append(buffer, static_cast<size_t>(n));
    EXPECT_EQ(shown.find(StandinServer::Password), std::string::npos) << shown;
    ::close(slave);
    ::close(master);
}

// The connection is made from the boxes as the dialog fills and trims them.
TEST_F(Jxcupgrade, ConnectionValuesAreTrimmedAndAnEmptyDatabaseIsRefused)
{
    writePackage({{"a.sql", "SELECT 1\r\n"}});
    Result blanks =
        run(standard({"--user", " sa "}), std::string(" ") + StandinServer::Password + "\t");
    EXPECT_EQ(blanks.status, 0) << blanks.err;

    writeRegistry("sa", "");
    Result noDatabase = run(standard({"--replace-backup"}));
    EXPECT_EQ(noDatabase.status, 2) << noDatabase.err;
    EXPECT_NE(noDatabase.err.find("数据库套帐不能为空！"), std::string::npos) << noDatabase.err;
    EXPECT_EQ(statusTexts(noDatabase.err), (Texts{"连接数据库...", "数据库连接失败，升级终止"}));
}

// A registry file that is there but cannot be read is named on stderr with the reason, before
// the empty database's notice that it leads to.
TEST_F(Jxcupgrade, UnreadableRegistryFileIsNamedOnStderr)
{
    writePackage({{"a.sql", "SELECT 1\r\n"}});
    const struct {
        const char* name;
        std::string bytes; // written as the file; none: the file is a folder
        const char* reason;
    } rows[] = {
        {"only zero bytes", std::string(300, '\0'), "文件只含零字节"},
        {"a folder", "", "这是一个目录，不是文件"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        platform::deleteTree(registry);
        if (row.bytes.empty())
            platform::ForceDirectories(registry);
        else
            platform::writeFileBytes(registry, row.bytes);
        Result r = run(standard({"--replace-backup"}));
        EXPECT_EQ(r.status, 2) << r.err;
        const size_t named = r.err.find(
            "无法读取注册表文件 " + testsupport::pathAsToolNamesIt(registry) + "：" + row.reason);
        EXPECT_NE(named, std::string::npos) << r.err;
        EXPECT_GT(r.err.find("数据库套帐不能为空！"), named) << r.err;
    }
}

// A relative backup name is taken from the current folder, not from the server's own folder.
TEST_F(Jxcupgrade, RelativeBackupNameIsTakenFromTheCurrentFolder)
{
    writePackage({{"a.sql", "SELECT 1\r\n"}});
    TempFolder here;
    workingDir = here.path();
    Result r = run({"--backup", "rel", "--server", "127.0.0.1," + std::to_string(server().port()),
                    "--password-stdin"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(platform::FileExists(here.file("rel.dat")));
}

TEST_F(Jxcupgrade, ExitStatusTellsWhatFailed)
{
    Result missing = run(standard());
    EXPECT_EQ(missing.status, 4) << missing.err;
    EXPECT_NE(missing.err.find("Data1.cab"), std::string::npos);

    writePackage({{"a.sql", "SELECT 1\r\n"}});
    Result wrong = run(standard(), "not the password");
    EXPECT_EQ(wrong.status, 2) << wrong.err;
    EXPECT_NE(wrong.err.find("数据库连接失败，升级终止"), std::string::npos);
    EXPECT_EQ(wrong.err.find("not the password"), std::string::npos);

    Result noBackupFolder =
        run({"--backup", appDir.file("no/such/folder/b"), "--server",
             "127.0.0.1," + std::to_string(server().port()), "--password-stdin"});
    EXPECT_EQ(noBackupFolder.status, 3) << noBackupFolder.err;
    EXPECT_TRUE(platform::FileExists(appDir.file("UpdateError.Txt")));

    EXPECT_EQ(run({}).status, 64);
    EXPECT_EQ(run({"--backup"}).status, 64);
    EXPECT_EQ(run({"--backup", "x", "--password", "secret"}).status, 64);
}

// A server that accepts and never answers: the run gives up after the connection time-out and
// ends as a failed connection, before any backup.
TEST_F(Jxcupgrade, SilentServerEndsAsAFailedConnection)
{
    writePackage({{"a.sql", "SELECT 1\r\n"}});
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    Result r = run({"--backup", appDir.file("b"), "--server",
                    "127.0.0.1," + std::to_string(ntohs(address.sin_port)), "--password-stdin"});
    ::close(listener);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find("数据库连接失败，升级终止"), std::string::npos) << r.err;
    EXPECT_FALSE(platform::FileExists(appDir.file("b.dat")));
}

// A second run on the same temporary folder while the first holds its work folder: exit 8 at
// once, nothing backed up, the first run's files untouched.
TEST_F(Jxcupgrade, SecondRunOnTheSameWorkFolderIsRefused)
{
    if (testsupport::toolUnderWine())
        GTEST_SKIP() << "under Wine the work folder lies in the prefix's temporary folder, which "
                        "TMPDIR does not move; the test cannot lock it from here";
    writePackage({{"1_table.sql", "CREATE TABLE goods (id INT)\r\n"}});
    temp.write("A927B1E8/first.sql", "the first run's script");
    platform::FolderLock firstRun;
    ASSERT_TRUE(firstRun.tryLock(temp.file("A927B1E8")));
    Result r = run(standard());
    EXPECT_EQ(r.status, 8) << r.err;
    EXPECT_NE(r.err.find("另一个升级程序正在使用工作目录"), std::string::npos) << r.err;
    EXPECT_EQ(statusTexts(r.err), Texts{}) << r.err;
    EXPECT_FALSE(platform::FileExists(appDir.file("shop.dat")));
    EXPECT_EQ(temp.read("A927B1E8/first.sql"), "the first run's script");
    firstRun.release();
    EXPECT_EQ(run(standard()).status, 0);
}

// Two runs at once on one database, from different folders: the second is refused right after
// connecting with status 8, and touches nothing (no backup, no log). The first run's lock goes
// with its session, also when the run is killed.
TEST_F(Jxcupgrade, SecondRunOnTheSameDatabaseIsRefusedWithStatus8)
{
    if (testsupport::toolUnderWine())
        GTEST_SKIP() << "the first run is killed with a POSIX signal";
    writePackage({{"1_wait.sql", "WAITFOR DELAY '00:01:00'\r\n"}});
    TempFolder other, otherTemp;
    platform::writeFileBytes(other.file("Data1.cab"),
                             platform::readFileBytes(appDir.file("Data1.cab")));
    const std::vector<std::string> second = {
        "--backup",        other.file("second"),
        "--server",        "127.0.0.1," + std::to_string(server().port()),
        "--package",       other.file("Data1.cab"),
        "--password-stdin"};

    Running first = spawn(standard(), Server::password(), "first");
    ASSERT_TRUE(waitForOutput(first, "正在升级脚本文件：1_wait.sql"));
    extraEnv = {{"TMPDIR", otherTemp.path()}};
    Result refused = run(second);
    EXPECT_EQ(refused.status, 8) << refused.err;
    EXPECT_NE(refused.err.find("另一个升级正在进行：数据库“shop”正由另一个升级程序使用。"),
              std::string::npos)
        << refused.err;
    EXPECT_FALSE(platform::FileExists(other.file("second.dat")));
    EXPECT_FALSE(platform::FileExists(other.file("UpdateError.Txt")));

    // The first run dies without letting go; its session ends and the lock with it.
    ASSERT_EQ(kill(first.pid, SIGKILL), 0);
    finish(first);
    db::TADOConnection waiter;
    waiter.SetConnectionString(server().oledbConnectionString("shop"));
    waiter.Open();
    db::TADODataSet wait;
    wait.Connection = &waiter;
    wait.CommandText = "DECLARE @r int\r\nEXEC @r = master.dbo.sp_getapplock @Resource = N'" +
                       databaseLockResource("shop") +
                       "', @LockMode = 'Exclusive', @LockOwner = 'Session', @LockTimeout = "
                       "30000\r\nSELECT CASE WHEN @r >= 0 THEN 'free' END";
    wait.Open();
    ASSERT_EQ(wait.firstFieldAsString(), "free");
    waiter.Close();
    writePackage({{"1_quick.sql", "SELECT 1\r\n"}});
    platform::writeFileBytes(other.file("Data1.cab"),
                             platform::readFileBytes(appDir.file("Data1.cab")));
    // The killed run left its journal row `running`: the next run does nothing unless told.
    Result next = run(second);
    EXPECT_EQ(next.status, 10) << next.err;
    EXPECT_NE(next.err.find("执行到的脚本：1_wait.sql"), std::string::npos) << next.err;
    EXPECT_FALSE(platform::FileExists(other.file("second.dat")));
    std::vector<std::string> again = second;
    again.push_back("--again");
    next = run(again);
    EXPECT_EQ(next.status, 0) << next.err;
    EXPECT_TRUE(platform::FileExists(other.file("second.dat")));
}

// Another session holds the database's upgrade lock, as a run still under way would: the run is
// refused right after connecting with status 8 and touches nothing (no backup, no log); once that
// session has ended, a run goes through. No signal is needed, so it runs under Wine as well.
TEST_F(Jxcupgrade, DatabaseLockHeldByAnotherSessionIsRefusedWithStatus8)
{
    writePackage({{"1_table.sql", "CREATE TABLE goods (id INT)\r\n"}});
    auto holder = std::make_unique<db::TADOConnection>();
    holder->SetConnectionString(server().oledbConnectionString("shop"));
    holder->Open();
    db::TADODataSet lock;
    lock.Connection = holder.get();
    lock.CommandText = databaseLockStatement("shop");
    lock.Open();
    ASSERT_EQ(lock.firstFieldAsString(), "0");
    lock.Close();

    Result refused = run(standard());
    EXPECT_EQ(refused.status, 8) << refused.err;
    EXPECT_NE(refused.err.find("另一个升级正在进行：数据库“shop”正由另一个升级程序使用。"),
              std::string::npos)
        << refused.err;
    EXPECT_EQ(statusTexts(refused.err), Texts{"连接数据库..."}) << refused.err;
    EXPECT_FALSE(platform::FileExists(appDir.file("shop.dat")));
    EXPECT_FALSE(platform::FileExists(appDir.file("UpdateError.Txt")));
    EXPECT_EQ(query("SELECT COUNT(*) FROM sqlite_master WHERE name = 'goods'"), "0");

    // The session ends, and its lock with it, once the server has seen the end.
    holder.reset();
    testsupport::ServerObserver observer(server());
    ASSERT_TRUE(observer.awaitOtherSessions(0)) << "the holding session never ended";
    Result next = run(standard());
    EXPECT_EQ(next.status, 0) << next.err;
    EXPECT_EQ(query("SELECT COUNT(*) FROM sqlite_master WHERE name = 'goods'"), "1");
}

// A temporary folder whose name the code page cannot hold would become "?" and name another
// folder: the run stops at once with an error naming it.
TEST_F(Jxcupgrade, PathTheCodePageCannotHoldStopsTheRun)
{
    if (testsupport::toolUnderWine())
        GTEST_SKIP() << "under Wine the temporary folder is the prefix's, which TMPDIR does not "
                        "move";
    writePackage({{"a.sql", "SELECT 1\r\n"}});
    platform::ForceDirectories(temp.file("app\xF0\x9F\x98\x80"));
    extraEnv = {{"TMPDIR", temp.file("app\xF0\x9F\x98\x80")}};
    Result r = run(standard());
    EXPECT_EQ(r.status, 4) << r.err;
    EXPECT_NE(r.err.find("无法表示的字符"), std::string::npos) << r.err;
    EXPECT_FALSE(platform::FileExists(appDir.file("shop.dat")));
}

// The backup of an earlier run may be the only copy of the data before any upgrade: an existing
// file under the name the backup would get is refused before anything is done, and replaced only
// with --replace-backup.
TEST_F(Jxcupgrade, AnExistingBackupFileIsReplacedOnlyWhenAskedTo)
{
    writePackage({{"a.sql", "SELECT 1\r\n"}});
    appDir.write("shop.dat", "earlier backup");
    Result refused = run(standard());
    EXPECT_EQ(refused.status, 64) << refused.err;
    EXPECT_NE(refused.err.find(testsupport::pathAsToolNamesIt(appDir.file("shop.dat"))),
              std::string::npos)
        << refused.err;
    EXPECT_NE(refused.err.find("--replace-backup"), std::string::npos) << refused.err;
    EXPECT_EQ(statusTexts(refused.err), Texts{});
    EXPECT_EQ(platform::readFileBytes(appDir.file("shop.dat")), "earlier backup");

    Result replaced = run(standard({"--replace-backup"}));
    EXPECT_EQ(replaced.status, 0) << replaced.err;
    EXPECT_NE(platform::readFileBytes(appDir.file("shop.dat")), "earlier backup");
}

// The server's progress of the backup is printed on the status lines as it arrives, in order.
TEST_F(Jxcupgrade, BackupProgressIsPrintedOnTheStatusLines)
{
    StandinServer slow({"--database", "shop", "--stats-ms", "20"});
    writePackage({{"a.sql", "SELECT 1\r\n"}});
    Result r = run(standard({}, &slow));
    EXPECT_EQ(r.status, 0) << r.err;
    std::string expected = "正在备份数据库...\n";
    for (int p = 10; p <= 100; p += 10)
        expected += "正在备份数据库... " + std::to_string(p) + "%\n";
    expected += "正在校验数据库备份...\n升级数据库...";
    EXPECT_NE(r.err.find(expected), std::string::npos) << r.err;
}

// During a slow backup and a slow restore (each step of ten taking 400 ms), jxcupgrade prints the
// figures the server's view gives while the statement still runs: a line for each new whole
// percent, rising.
TEST_F(Jxcupgrade, ProgressLinesRiseWhileTheBackupAndTheRestoreRun)
{
    StandinServer slow({"--database", "shop", "--stats-ms", "400", "--fail-pattern", "MARK_FAIL"});
    testsupport::ServerObserver observer(slow);
    writePackage({{"a.sql", "SELECT 1 -- MARK_FAIL\r\n"}});
    Running running = spawn(standard({"--restore-on-failure", "--replace-backup"}, &slow));

    const struct Step {
        std::string text, command;
    } steps[] = {{"正在备份数据库... ", "BACKUP DATABASE"},
                 {"正在还原数据库... ", "RESTORE DATABASE"}};
    // The lines in the order printed, and the progress lines printed while their statement ran.
    std::vector<std::string> lines;
    std::set<std::string> whileRunning;
    auto look = [&] {
        const std::string err =
            platform::FileExists(running.errFile) ? platform::readFileBytes(running.errFile) : "";
        std::vector<std::string> pieces(1);
        for (char c : err)
            if (c == '\n')
                pieces.emplace_back();
            else
                pieces.back() += c;
        // The last piece is the status line still open; a progress line is printed whole.
        if (pieces.back().find('%') == std::string::npos)
            pieces.pop_back();
        for (size_t n = lines.size(); n < pieces.size(); ++n) {
            lines.push_back(pieces[n]);
            if (pieces[n].find('%') == std::string::npos)
                continue;
            const std::string command = observer.value(
                "SELECT command FROM sys.dm_exec_requests WHERE command IN ('BACKUP DATABASE', "
                "'RESTORE DATABASE')");
            for (const Step& step : steps)
                if (pieces[n].rfind(step.text, 0) == 0 && command == step.command)
                    whileRunning.insert(pieces[n]);
        }
    };
    while (!ended(running)) {
        look();
        usleep(20000);
    }
    Result r = finish(running);
    look();
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("数据库还原完成"), std::string::npos) << r.err;

    for (const Step& step : steps) {
        SCOPED_TRACE(step.command);
        int inFlight = 0;
        for (size_t i : testsupport::risingProgress(lines, step.text))
            inFlight += whileRunning.count(lines[i]) > 0 ? 1 : 0;
        EXPECT_GE(inFlight, 2) << r.err;
    }
}

// A stop during the backup, while the second connection watches it: the run ends with no session
// of its own left on the server. (That the second connection closes at the stop itself, before
// the process ends, is ServerProgressTest.StopDuringTheBackupClosesTheSecondConnectionAtOnce.)
TEST_F(Jxcupgrade, StopDuringTheBackupLeavesNoSessionOpen)
{
    if (testsupport::toolUnderWine())
        GTEST_SKIP() << "the stop is asked for with a POSIX signal";
    StandinServer slow({"--database", "shop", "--stats-ms", "500"});
    testsupport::ServerObserver observer(slow);
    writePackage({{"a.sql", "SELECT 1\r\n"}});
    Running running = spawn(standard({"--replace-backup"}, &slow));
    // The first connection runs the backup and the second watches it.
    ASSERT_TRUE(
        testsupport::ServerObserver::await([&] { return observer.otherSessions() == 2; }, 20));
    ASSERT_EQ(observer.value("SELECT command FROM sys.dm_exec_requests"), "BACKUP DATABASE");
    ASSERT_EQ(kill(running.pid, SIGTERM), 0);
    EXPECT_TRUE(
        testsupport::ServerObserver::await([&] { return observer.otherSessions() <= 1; }, 5))
        << "the second connection is still open";
    finish(running);
    EXPECT_TRUE(testsupport::ServerObserver::await([&] { return observer.otherSessions() == 0; }));
}

TEST_F(Jxcupgrade, UnknownCodePageStopsBeforeAnythingIsDone)
{
    writePackage({{"a.sql", "SELECT 1\r\n"}});
    extraEnv = {{"JXCSJ_CODEPAGE", "NO-SUCH-CODEPAGE"}};
    Result r = run(standard());
    EXPECT_EQ(r.status, 4) << r.err;
    EXPECT_NE(r.err.find("Unknown code page \"NO-SUCH-CODEPAGE\""), std::string::npos) << r.err;
    EXPECT_FALSE(platform::FileExists(appDir.file("shop.dat")));
}

// The command line: the version, and a usage error that names what was wrong.
TEST_F(Jxcupgrade, VersionAndUsageErrorsNameTheArgument)
{
    Result version = run({"--version"});
    EXPECT_EQ(version.status, 0) << version.err;
    EXPECT_EQ(version.out.rfind("jxcupgrade 1.", 0), 0u) << version.out;
    EXPECT_EQ(version.out.back(), '\n');

    const struct {
        std::vector<std::string> args;
        const char* named;
    } rows[] = {
        {{"--backup", "x", "--frobnicate"}, "unknown option --frobnicate"},
        {{"--backup", "x", "stray"}, "unexpected argument stray"},
        {{"--backup"}, "option --backup needs a value"},
        {{"--server", "s"}, "--backup FILE is required"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.named);
        Result r = run(row.args);
        EXPECT_EQ(r.status, 64);
        EXPECT_EQ(r.err.rfind(std::string("jxcupgrade: ") + row.named + "\n", 0), 0u) << r.err;
        EXPECT_NE(r.err.find("usage: jxcupgrade"), std::string::npos);
    }
}

// A package given by path is read from there, and the error log is written beside it rather than
// beside the program (an installed program cannot write in its own folder).
TEST_F(Jxcupgrade, NamedPackageFolderHoldsTheErrorLog)
{
    writePackage({{"1_bad.sql", "SELECT * FROM no_such_table\r\n"}});
    TempFolder packageDir;
    ASSERT_EQ(std::rename(appDir.file("Data1.cab").c_str(), packageDir.file("pkg.cab").c_str()), 0);
    workingDir = packageDir.path();
    Result r = run(standard({"--package", "pkg.cab"}));
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("正在升级脚本文件：1_bad.sql"), std::string::npos) << r.err;
    EXPECT_NE(platform::readFileBytes(packageDir.file("UpdateError.Txt")).find("no_such_table"),
              std::string::npos);
    EXPECT_FALSE(platform::FileExists(appDir.file("UpdateError.Txt")));
    EXPECT_NE(r.err.find(testsupport::pathAsToolNamesIt(packageDir.file("UpdateError.Txt"))),
              std::string::npos)
        << r.err;
}

// A backup that the server cannot read back whole stops the run as any failed backup does: no
// script reaches the database.
TEST_F(Jxcupgrade, BackupThatDoesNotVerifyStopsBeforeAnyScript)
{
    StandinServer failing({"--database", "shop", "--fail-pattern", "VERIFYONLY"});
    writePackage({{"1_table.sql", "CREATE TABLE goods (id INT)\r\n"}});
    Result r = run(standard({}, &failing));
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_EQ(statusTexts(r.err), (Texts{"连接数据库...", "设置数据库备份路径...",
                                         "正在备份数据库...", "数据库备份失败，升级终止"}))
        << r.err;
    EXPECT_NE(platform::readFileBytes(appDir.file("UpdateError.Txt")).find("RESTORE VERIFYONLY"),
              std::string::npos);
}

// --plan reads the package as a run would and says what it would send, touching no server and
// leaving no folder behind: a missing script and a refused batch are named and give status 1.
TEST_F(Jxcupgrade, PlanNamesMissingScriptsAndRefusedBatches)
{
    writePackage({{"1_table.sql", "CREATE TABLE goods (id INT)\r\nGO\r\nINSERT INTO goods "
                                  "VALUES (1)\r\n"},
                  {"2_bad.sql", "INSERT INTO goods VALUES (2)\r\nGO\r\nSELECT '\xFF'\r\n"}},
                 0, true, {"3_missing.sql"});
    Result r = run({"--plan", "--package", appDir.file("Data1.cab")});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    for (const char* expected :
         {"1. 1_table.sql: 2 batches\n   1  CREATE TABLE goods (id INT)\n   2  INSERT INTO goods",
          "2. 2_bad.sql: 2 batches", "REFUSED, the byte 0xFF on line 1",
          "3. 3_missing.sql: MISSING from the package", "NOT everything would be sent"})
        EXPECT_NE(r.out.find(expected), std::string::npos) << expected << "\n" << r.out;
    EXPECT_EQ(query("SELECT COUNT(*) FROM sqlite_master WHERE name = 'goods'"), "0");

    writePackage({{"1_table.sql", "CREATE TABLE goods (id INT)\r\n"}});
    Result clean = run({"--plan"});
    EXPECT_EQ(clean.status, 0) << clean.out << clean.err;
    EXPECT_NE(clean.out.find("every batch would be sent"), std::string::npos) << clean.out;
    EXPECT_FALSE(platform::DirectoryExists(temp.file("A927B1E8")));
    EXPECT_EQ(rmdir(temp.path().c_str()), 0) << "the plan left something in the temporary folder";
    mkdir(temp.path().c_str(), 0700);

    EXPECT_EQ(run({"--plan", "--package", appDir.file("none.cab")}).status, 4);
    EXPECT_EQ(run({"--plan", "--backup", "x"}).status, 64);
}

// A password file that Notepad saved begins with a UTF-8 byte-order mark: the mark is no part of
// the password, and the login succeeds.
TEST_F(Jxcupgrade, APipedPasswordAfterAByteOrderMarkLogsIn)
{
    writePackage({{"a.sql", "SELECT 1\r\n"}});
    Result r = run(standard(), "\xEF\xBB\xBF" + Server::password() + "\r");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(statusTexts(r.err).back(), "数据库升级完成") << r.err;
}

// A stored password of a type that is no text (a DWORD, binary data, several strings) is
// reported and left out; the login and the database after it are still read.
TEST_F(Jxcupgrade, AStoredPasswordOfTheWrongTypeIsReportedAndTheOtherValuesStillRead)
{
    writePackage({{"a.sql", "SELECT 1\r\n"}});
    for (const char* password : {"dword:00000001", "hex:01,02", "hex(7):61,00,00,00"}) {
        SCOPED_TRACE(password);
        registry = appDir.write(
            "registry.reg",
            std::string("REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\vornel\\ravadovar\\"
                        "MdsParam]\r\n\"Login\"=\"sa\"\r\n\"Password\"=") +
                password + "\r\n\"Database\"=\"shop\"\r\n");
        Result r = run({"--backup", appDir.file("shop"), "--server",
                        "127.0.0.1," + std::to_string(server().port()), "--password-stdin",
                        "--replace-backup", "--again"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find("Invalid data type for 'Password'"), std::string::npos) << r.err;
    }
}

namespace
{

// A package of the members (ANSI stored names, bytes as given) beside the program.
void writeMembers(const std::string& path,
                  const std::vector<std::pair<std::string, std::string>>& members,
                  int32_t totalSize = archive::TBackupWriter::CountedTotalSize)
{
    testsupport::Package package;
    package.withoutManifest().totalSize(totalSize);
    for (const auto& [name, data] : members)
        package.member(name, data);
    package.write(path);
}

} // namespace

// A package that breaks a rule of the package ends the run before the server is touched, with
// exit 4 and the entry named, and the preview says the same.
TEST_F(Jxcupgrade, RefusedPackagesEndBeforeTheServerAndThePlanSaysTheSame)
{
    for (const auto& c : testsupport::packageRuleCases()) {
        SCOPED_TRACE(c.what);
        testsupport::writePackageRuleCase(c, appDir.file("Data1.cab"));
        Result r = run(standard());
        EXPECT_EQ(r.status, 4) << r.err;
        for (const std::string& piece : c.named)
            EXPECT_NE(r.err.find(piece), std::string::npos) << piece << " in " << r.err;
        EXPECT_EQ(statusTexts(r.err), Texts{}) << r.err;
        EXPECT_FALSE(platform::FileExists(appDir.file("shop.dat")));
        EXPECT_EQ(query("SELECT COUNT(*) FROM sqlite_master WHERE name = 'goods'"), "0");

        Result plan = run({"--plan"});
        EXPECT_EQ(plan.status, 4) << plan.out << plan.err;
        for (const std::string& piece : c.named)
            EXPECT_NE(plan.out.find(piece), std::string::npos) << piece << " in " << plan.out;
    }

    // A package path that names a device is never opened.
    Result device = run(standard({"--package", appDir.file("aux.cab")}));
    EXPECT_EQ(device.status, 4) << device.err;
    EXPECT_NE(device.err.find("设备名"), std::string::npos) << device.err;
    EXPECT_EQ(run({"--plan", "--package", appDir.file("COM1.cab")}).status, 4);
}

// The last two volumes swapped: the chain ends early with a sound structure; the figures refuse
// it, and the volume it never reached is named by the preview.
TEST_F(Jxcupgrade, SwappedVolumesAreRefused)
{
    std::string big;
    for (int i = 0; i < 2000; ++i)
        big += "INSERT INTO goods VALUES (" + std::to_string(i * 7919 % 100003) + ")\r\n";
    writePackage({{"1_table.sql", "CREATE TABLE goods (id INT)\r\n"}, {"2_data.sql", big}}, 4000);
    int count = 1;
    auto volume = [&](int v) {
        char name[32];
        std::snprintf(name, sizeof name, "Data1.%03d", v);
        return appDir.file(name);
    };
    while (platform::FileExists(volume(count + 1)))
        ++count;
    ASSERT_GE(count, 3);
    const std::string beforeLast = platform::readFileBytes(volume(count - 1));
    platform::writeFileBytes(volume(count - 1), platform::readFileBytes(volume(count)));
    platform::writeFileBytes(volume(count), beforeLast);

    Result r = run(standard());
    EXPECT_EQ(r.status, 4) << r.err;
    EXPECT_NE(r.err.find("头部记录的数据总量为"), std::string::npos) << r.err;
    EXPECT_EQ(statusTexts(r.err), Texts{}) << r.err;
    EXPECT_EQ(query("SELECT COUNT(*) FROM sqlite_master WHERE name = 'goods'"), "0");
    Result plan = run({"--plan"});
    EXPECT_EQ(plan.status, 4) << plan.out;
    EXPECT_NE(plan.out.find("Data1." + volume(count).substr(volume(count).size() - 3)),
              std::string::npos)
        << plan.out;
}

// Scripts marked as UTF-8 or UTF-16 reach the server as written; one with a NUL, a missing one
// and one the driver refuses are logged under their names with the reason.
TEST_F(Jxcupgrade, ScriptTextReachesTheServerAsWritten)
{
    const std::string utf16 = [] {
        const std::u16string text = u"INSERT INTO goods VALUES (N'货物')\r\n";
        std::string bytes = "\xFF\xFE";
        for (char16_t c : text) {
            bytes += static_cast<char>(c & 0xFF);
            bytes += static_cast<char>(c >> 8);
        }
        return bytes;
    }();
    writeMembers(appDir.file("Data1.cab"),
                 {{"C:\\DOZUpdate.ini",
                   "[JXCDB]\r\n1=1_utf8.sql\r\n2=2_utf16.sql\r\n3=3_nul.sql\r\n4=4_missing.sql\r\n"
                   "5=5_marker.sql\r\n6=6_bracket.sql\r\n"},
                  {"C:\\1_utf8.sql", "\xEF\xBB\xBF"
                                     "CREATE TABLE goods (name NVARCHAR(20))\r\nGO\r\n"
                                     "INSERT INTO goods VALUES (N'\xE5\x95\x86\xE5\x93\x81')\r\n"},
                  {"C:\\2_utf16.sql", utf16},
                  {"C:\\3_nul.sql",
                   std::string("INSERT INTO goods VALUES (N'x')\r\n\0DROP TABLE goods", 50)},
                  {"C:\\5_marker.sql", ansi("SELECT 1 AS 擺, 2 AS b WHERE 1 = ?\r\n")},
                  {"C:\\6_bracket.sql", ansi("SELECT 1 AS [沒?]\r\n")}});
    Result r = run(standard());
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(query("SELECT COUNT(*) FROM goods"), "2");
    EXPECT_EQ(query("SELECT COUNT(*) FROM goods WHERE name = N'" + ansi("商品") + "'"), "1");
    EXPECT_EQ(query("SELECT COUNT(*) FROM goods WHERE name = N'" + ansi("货物") + "'"), "1");

    const std::string log = platform::utf8(platform::readFileBytes(appDir.file("UpdateError.Txt")));
    for (const char* expected : {"脚本文件：3_nul.sql", "NUL", "脚本文件：4_missing.sql", "丢失",
                                 "脚本文件：5_marker.sql", "parameter marker"})
        EXPECT_NE(log.find(expected), std::string::npos) << expected << "\n" << log;
    EXPECT_EQ(log.find("6_bracket.sql"), std::string::npos) << log;
    EXPECT_EQ(log.find("1_utf8.sql"), std::string::npos) << log;

    Result plan = run({"--plan"});
    EXPECT_EQ(plan.status, 1) << plan.out;
    for (const char* expected : {"3. 3_nul.sql: NOT RUN", "4. 4_missing.sql: MISSING",
                                 "5_marker.sql: 1 batch\n   1  SELECT 1 AS 擺, 2 AS b WHERE 1 = ?\n"
                                 "      REFUSED",
                                 "6. 6_bracket.sql: 1 batch\n   1  SELECT 1 AS [沒?]\nscripts:"})
        EXPECT_NE(plan.out.find(expected), std::string::npos) << expected << "\n" << plan.out;
}

namespace
{

// UTF-8 text as Big5 (CP950) bytes, whatever the code page of this process.
std::string big5(const std::string& utf8Text)
{
    iconv_t cd = iconv_open("CP950", "UTF-8");
    EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1));
    std::string out(utf8Text.size() * 2, '\0');
    char* in = const_cast<char*>(utf8Text.data());
    size_t inLeft = utf8Text.size();
    char* to = out.data();
    size_t toLeft = out.size();
    EXPECT_NE(iconv(cd, &in, &inLeft, &to, &toLeft), static_cast<size_t>(-1)) << utf8Text;
    iconv_close(cd);
    out.resize(out.size() - toLeft);
    return out;
}

} // namespace

// A package in Big5, which lacks most of the program's own texts (连, 数, 库, 脚): they read right
// on the console and in the error log all the same. Scripts, member names and the manifest are
// read in Big5 ("許" ends in the byte of "\"), a byte Big5 does not define refuses its script,
// and the error log, which Big5 cannot hold, is UTF-8.
TEST_F(Jxcupgrade, ProgramTextsReadRightWithAPackageInBig5)
{
    extraEnv = {{"JXCSJ_CODEPAGE", "CP950"}};
    writeMembers(
        appDir.file("Data1.cab"),
        {{"C:\\DOZUpdate.ini", big5("[JXCDB]\r\n1=1_貨品.sql\r\n2=2_許可.sql\r\n3=3_壞.sql\r\n")},
         {big5("C:\\1_貨品.sql"), big5("CREATE TABLE goods (name NVARCHAR(20))\r\nGO\r\n"
                                       "INSERT INTO goods VALUES (N'許多貨品')\r\n")},
         {big5("C:\\2_許可.sql"), big5("SELECT N'許可' AS x FROM no_such_table\r\n")},
         {big5("C:\\3_壞.sql"), "INSERT INTO goods VALUES (N'x\xFF')\r\n"}});
    Result r = run(standard());
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(statusTexts(r.err),
              (Texts{"连接数据库...", "设置数据库备份路径...", "正在备份数据库...", "升级数据库...",
                     "正在升级脚本文件：1_貨品.sql", "正在升级脚本文件：2_許可.sql",
                     "正在升级脚本文件：3_壞.sql", "数据库升级失败"}))
        << r.err;
    EXPECT_EQ(query("SELECT COUNT(*) FROM goods"), "1");
    EXPECT_EQ(query("SELECT COUNT(*) FROM goods WHERE name = N'" + ansi("許多貨品") + "'"), "1");

    const std::string log = platform::readFileBytes(appDir.file("UpdateError.Txt"));
    for (const char* expected :
         {"  脚本文件：2_許可.sql\r\n--SELECT N'許可' AS x FROM no_such_table\r\n",
          "Invalid object name 'no_such_table'", "  脚本文件：3_壞.sql\r\n",
          "--脚本第 29 (0x1D) 字节处不是代码页 CP950 的有效字符"})
        EXPECT_NE(log.find(expected), std::string::npos) << expected << "\n" << log;
    EXPECT_EQ(log.find('?'), std::string::npos) << log;
}

namespace
{

// What python3 reads from a report: its check against docs/report.schema.json and every value in
// it as JSON text, by its keys and indexes joined with "/". One python3 per version of the report,
// not one per value asked: a start of python3 is most of such a test's time.
struct ReportReading {
    std::string bytes;    // the report as it was read
    std::string problems; // empty when the report is valid
    std::map<std::string, std::string, std::less<>> values;
};

const ReportReading& readReport(const std::string& reportPath)
{
    static ReportReading last;
    std::string bytes;
    if (FILE* f = std::fopen(reportPath.c_str(), "rb")) {
        char buffer[4096];
        size_t n = 0;
        while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
            bytes.append(buffer, n);
        std::fclose(f);
    }
    // A missing or empty report is read again each time, so that its problems are current.
    if (!bytes.empty() && bytes == last.bytes)
        return last;
    last = ReportReading{bytes, {}, {}};
    const std::string command = "python3 '" + std::string(JXCSJ_SOURCE_DIR) +
                                "/tests/tools/report-values.py' '" + reportPath + "' 2>&1";
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (p == nullptr) {
        last.problems = "cannot start python3";
        return last;
    }
    char buffer[4096];
    size_t n = 0;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0)
        out.append(buffer, n);
    const int status = pclose(p);
    const size_t mark = out.find("\x1e\n");
    if (status != 0 || mark == std::string::npos) {
        last.problems = "report-values.py failed: " + out;
        return last;
    }
    last.problems = out.substr(mark + 2);
    for (size_t line = 0; line < mark;) {
        const size_t end = out.find('\n', line);
        const size_t tab = out.find('\t', line);
        if (tab < end)
            last.values.emplace(out.substr(line, tab - line), out.substr(tab + 1, end - tab - 1));
        line = end + 1;
    }
    return last;
}

// A value of a report as JSON text: jsonAt(path, "restore/done") gives "true".
std::string jsonAt(const std::string& reportPath, const std::string& at)
{
    const ReportReading& report = readReport(reportPath);
    const auto found = report.values.find(at);
    if (found != report.values.end())
        return found->second;
    return "(no such value in the report; " + report.problems + ")";
}

// Empty when the report is valid against docs/report.schema.json, else what is wrong.
std::string reportProblems(const std::string& reportPath)
{
    return readReport(reportPath).problems;
}

} // namespace

// The journal: one row for a complete run; the same package again is refused with status 7 and
// nothing done, unless --again; a failure left unrestored leaves its row; a restored one none.
TEST_F(Jxcupgrade, JournalKeepsOneRowPerRunThatChangedTheDatabase)
{
    const std::string table = "vorneljxcsj_upgrade_journal";
    const std::string report = appDir.file("report.json");
    std::string padding;
    for (int i = 0; i < 300; ++i)
        padding += "-- " + std::to_string(i * 7919 % 100003) + "\r\n";
    writePackage({{"1_table.sql", "CREATE TABLE goods (id INT)\r\n" + padding}}, 400);
    ASSERT_TRUE(platform::FileExists(appDir.file("Data1.002"))) << "the package has one volume";

    Result first = run(standard({"--report", report}));
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(reportProblems(report), "");
    EXPECT_EQ(jsonAt(report, "journal/written"), "true");
    EXPECT_EQ(query("SELECT COUNT(*) FROM " + table), "1");
    EXPECT_EQ(query("SELECT outcome FROM " + table), "complete");
    EXPECT_EQ(query("SELECT failed_scripts FROM " + table), "0");
    EXPECT_EQ(query("SELECT scripts FROM " + table), "1_table.sql");
    EXPECT_EQ(query("SELECT login_name FROM " + table), "sa");
    // The identity covers every volume, in order.
    std::vector<std::string> volumes = {appDir.file("Data1.cab")};
    for (int i = 2; platform::FileExists(appDir.file("Data1.00" + std::to_string(i))); ++i)
        volumes.push_back(appDir.file("Data1.00" + std::to_string(i)));
    const std::string identity = platform::sha256OfFiles(volumes);
    EXPECT_NE(identity, platform::sha256OfFiles({volumes[0]}));
    EXPECT_EQ(query("SELECT package_sha256 FROM " + table), identity);
    EXPECT_EQ(jsonAt(report, "package/identity"), "\"" + identity + "\"");
    const std::string endedAt = query("SELECT ended_at FROM " + table).substr(0, 19);

    // Again: nothing is done, not even the backup, and the time of the first run is named.
    Result again = run({"--backup", appDir.file("second"), "--server",
                        "127.0.0.1," + std::to_string(server().port()), "--password-stdin",
                        "--report", report});
    EXPECT_EQ(again.status, 7) << again.err;
    EXPECT_NE(again.err.find("该升级包已于 " + endedAt + " 在本数据库升级完成"), std::string::npos)
        << again.err;
    EXPECT_FALSE(platform::FileExists(appDir.file("second.dat")));
    EXPECT_EQ(statusTexts(again.err), Texts{"连接数据库..."}) << again.err;
    EXPECT_EQ(reportProblems(report), "");
    EXPECT_EQ(jsonAt(report, "outcome"), "\"already-applied\"");
    EXPECT_EQ(jsonAt(report, "exit/status"), "7");
    EXPECT_EQ(jsonAt(report, "already_applied_at"), "\"" + endedAt + "\"");
    EXPECT_EQ(jsonAt(report, "backup/done"), "false");
    EXPECT_EQ(query("SELECT COUNT(*) FROM " + table), "1");

    // --again runs it: the table exists, the script fails, and without a restore the database
    // says that it is part way.
    Result forced = run(standard({"--again", "--replace-backup", "--report", report}));
    EXPECT_EQ(forced.status, 1) << forced.err;
    EXPECT_EQ(query("SELECT COUNT(*) FROM " + table), "2");
    EXPECT_EQ(query("SELECT outcome FROM " + table + " WHERE run_id = 2"), "failed, not restored");
    EXPECT_EQ(query("SELECT failed_scripts FROM " + table + " WHERE run_id = 2"), "1");
    EXPECT_EQ(jsonAt(report, "journal/written"), "true");
    EXPECT_EQ(jsonAt(report, "outcome"), "\"failed-not-restored\"");

    // A failure that is restored brings back the journal of its backup, without its own row,
    // and adds a `restored` row naming the backup. Run over the part-way database with --again,
    // which its row records.
    writePackage(
        {{"2_more.sql", "INSERT INTO goods VALUES (1)\r\nGO\r\nSELECT * FROM nowhere\r\n"}});
    Result restored =
        run(standard({"--restore-on-failure", "--replace-backup", "--again", "--report", report}));
    EXPECT_EQ(restored.status, 1) << restored.err;
    EXPECT_EQ(reportProblems(report), "");
    EXPECT_EQ(jsonAt(report, "restore"),
              "{\"asked\": true, \"done\": true, \"failed\": false, \"cut_short\": false}");
    EXPECT_EQ(jsonAt(report, "journal/written"), "true");
    EXPECT_EQ(jsonAt(report, "outcome"), "\"failed-restored\"");
    EXPECT_EQ(query("SELECT COUNT(*) FROM " + table), "3");
    EXPECT_EQ(query("SELECT outcome FROM " + table + " WHERE run_id = 3"), "restored");
    EXPECT_EQ(query("SELECT over_run_id FROM " + table + " WHERE run_id = 3"), "2");
    EXPECT_EQ(query("SELECT COUNT(*) FROM goods"), "0");
}

// The row names the run: the package file as the run named it, the computer it ran on, the
// version of the program, and the run's start (when it connected), which lies before its end by
// the time the scripts took.
TEST_F(Jxcupgrade, JournalRowNamesThePackageFileTheComputerTheVersionAndTheStart)
{
    const std::string table = "vorneljxcsj_upgrade_journal";
    writePackage({{"1_wait.sql", "WAITFOR DELAY '00:00:02'\r\n"}});
    Result r = run(standard());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(query("SELECT package_file FROM " + table),
              testsupport::pathAsToolNamesIt(appDir.file("Data1.cab")));

    char host[256] = {};
    ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
    std::string computer = query("SELECT computer_name FROM " + table);
    std::string expected = host;
    // Windows gives the computer's name in capitals, as a NetBIOS name of at most 15 characters.
    if (testsupport::toolUnderWine())
        expected = expected.substr(0, std::min(expected.find('.'), size_t(15)));
    for (std::string* name : {&computer, &expected})
        for (char& c : *name)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(computer, expected);

    Result version = run({"--version"});
    EXPECT_EQ(version.out, "jxcupgrade " + query("SELECT tool_version FROM " + table) + "\n");

    // Server times as the journal gives them: "YYYY-MM-DD hh:mm:ss" and a fraction perhaps.
    auto seconds = [](const std::string& time) {
        std::tm parts{};
        // The server keeps the start as the run sent it, with a "T".
        std::string text = time.substr(0, 19);
        if (text.size() > 10 && text[10] == 'T')
            text[10] = ' ';
        std::istringstream in(text);
        in >> std::get_time(&parts, "%Y-%m-%d %H:%M:%S");
        EXPECT_FALSE(in.fail()) << time;
        return static_cast<long long>(timegm(&parts));
    };
    const std::string started = query("SELECT started_at FROM " + table);
    const std::string ended = query("SELECT ended_at FROM " + table);
    EXPECT_GE(seconds(ended) - seconds(started), 2) << started << " to " << ended;
    EXPECT_LT(seconds(ended) - seconds(started), 120) << started << " to " << ended;
}

// A login that may not create the journal table: no script runs without the row that would let
// the next run find this one (status 10); the status text and the report say why.
TEST_F(Jxcupgrade, LoginThatMayNotCreateTheJournalRunsNoScript)
{
    StandinServer refusing(
        {"--database", "shop", "--fail-pattern", "CREATE TABLE dbo.vorneljxcsj_upgrade_journal"});
    const std::string report = appDir.file("report.json");
    writePackage({{"1_table.sql", "CREATE TABLE goods (id INT)\r\n"}});
    Result r = run(standard({"--report", report}, &refusing));
    EXPECT_EQ(r.status, 10) << r.err;
    EXPECT_NE(r.err.find("升级记录无法写入数据库，没有执行任何脚本，数据库未改动"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(reportProblems(report), "");
    EXPECT_EQ(jsonAt(report, "journal/written"), "false");
    EXPECT_NE(jsonAt(report, "journal/note").find("CREATE TABLE"), std::string::npos);
    EXPECT_EQ(query("SELECT COUNT(*) FROM sqlite_master WHERE name = 'vorneljxcsj_upgrade_journal'",
                    &refusing),
              "0");
    EXPECT_EQ(query("SELECT COUNT(*) FROM sqlite_master WHERE name = 'goods'", &refusing), "0");
}

// Every end of a run leaves a report that is valid against the schema and tells the same exit
// status as the process; a failed batch is named by its first line and the server's message, a
// missing script by its state.
TEST_F(Jxcupgrade, ReportIsWrittenAtEveryEnd)
{
    const std::string report = appDir.file("report.json");
    const int port = server().port();
    StandinServer restoreFails({"--database", "shop", "--fail-pattern", "Restore Database"});
    // A session of the test's own that holds the database's upgrade lock, as another run would.
    std::unique_ptr<db::TADOConnection> otherRun;
    const struct {
        const char* name;
        std::function<void()> prepare;
        std::vector<std::string> args;
        int status;
        const char* outcome;
        std::function<void()> cleanUp;
    } rows[] = {
        {"package missing", [] {}, {}, 4, "refused", [] {}},
        {"connection failed",
         [&] {
             writePackage({{"a.sql", "SELECT 1\r\n"}});
         },
         {"--backup", appDir.file("b1"), "--server", "127.0.0.1,1", "--password-stdin"},
         2,
         "nothing-done",
         [] {}},
        {"backup exists",
         [&] { platform::writeFileBytes(appDir.file("b2.dat"), "earlier backup"); },
         {"--backup", appDir.file("b2"), "--server", "127.0.0.1," + std::to_string(port),
          "--password-stdin"},
         64,
         "refused",
         [] {}},
        {"backup failed",
         [] {},
         {"--backup", appDir.file("no/such/folder/b"), "--server",
          "127.0.0.1," + std::to_string(port), "--password-stdin"},
         3,
         "nothing-done",
         [&] { platform::DeleteFile(appDir.file("UpdateError.Txt")); }},
        {"script failed, restore failed",
         [&] {
             writePackage({{"1_bad.sql", "SELECT * FROM nowhere\r\n"}});
         },
         {"--backup", appDir.file("b5"), "--server",
          "127.0.0.1," + std::to_string(restoreFails.port()), "--password-stdin",
          "--restore-on-failure"},
         5,
         "failed-not-restored",
         [&] {
             writePackage({{"a.sql", "SELECT 1\r\n"}});
         }},
        {"database held by another run",
         [&] {
             otherRun = std::make_unique<db::TADOConnection>();
             otherRun->SetConnectionString(server().oledbConnectionString("shop"));
             otherRun->Open();
             db::TADODataSet lock;
             lock.Connection = otherRun.get();
             lock.CommandText = databaseLockStatement("shop");
             lock.Open();
             ASSERT_EQ(lock.firstFieldAsString(), "0");
         },
         {"--backup", appDir.file("b8"), "--server", "127.0.0.1," + std::to_string(port),
          "--password-stdin"},
         8,
         "nothing-done",
         [&] { otherRun.reset(); }},
        {"error log in the way",
         [&] { ASSERT_EQ(::mkdir(appDir.file("UpdateError.Txt").c_str(), 0755), 0); },
         {"--backup", appDir.file("b9"), "--server", "127.0.0.1," + std::to_string(port),
          "--password-stdin"},
         9,
         "nothing-done",
         [&] { ::rmdir(appDir.file("UpdateError.Txt").c_str()); }},
        {"script failed, not restored",
         [&] {
             writePackage(
                 {{"1_bad.sql", "CREATE TABLE t (id INT)\r\nGO\r\nSELECT * FROM nowhere\r\n"
                                "-- second line\r\n"}},
                 0, true, {"2_missing.sql"});
         },
         {"--backup", appDir.file("b3"), "--server", "127.0.0.1," + std::to_string(port),
          "--password-stdin"},
         1,
         "failed-not-restored",
         [] {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        platform::DeleteFile(report);
        row.prepare();
        std::vector<std::string> args = row.args.empty() ? standard() : row.args;
        args.insert(args.end(), {"--report", report});
        Result r = run(args);
        EXPECT_EQ(r.status, row.status) << r.err;
        row.cleanUp();
        ASSERT_TRUE(platform::FileExists(report)) << r.err;
        EXPECT_EQ(reportProblems(report), "");
        EXPECT_EQ(jsonAt(report, "exit/status"), std::to_string(row.status));
        EXPECT_EQ(jsonAt(report, "outcome"), "\"" + std::string(row.outcome) + "\"");
    }
    // The last row's scripts, as the report tells them.
    EXPECT_EQ(jsonAt(report, "failed_scripts"), "2");
    EXPECT_EQ(jsonAt(report, "scripts/0/batches_sent"), "2");
    EXPECT_EQ(jsonAt(report, "scripts/0/batches_failed"), "1");
    EXPECT_EQ(jsonAt(report, "scripts/0/failures/0/batch_first_line"), "\"SELECT * FROM nowhere\"");
    EXPECT_NE(jsonAt(report, "scripts/0/failures/0/message").find("nowhere"), std::string::npos);
    EXPECT_EQ(jsonAt(report, "scripts/1/state"), "\"missing\"");
    EXPECT_EQ(jsonAt(report, "package/scripts"), "[\"1_bad.sql\", \"2_missing.sql\"]");
    EXPECT_EQ(jsonAt(report, "restore/asked"), "false");
    EXPECT_NE(jsonAt(report, "error_log").find("UpdateError.Txt"), std::string::npos);
}

// A run stopped by a signal still leaves its report, written once the stop has been handled.
TEST_F(Jxcupgrade, ReportIsWrittenAfterAStopRequest)
{
    if (testsupport::toolUnderWine())
        GTEST_SKIP() << "the stop is asked for with a POSIX signal";
    StandinServer slow({"--database", "shop", "--delay-ms", "50"});
    std::string many;
    for (int i = 0; i < 100; ++i)
        many += "SELECT " + std::to_string(i) + "\r\nGO\r\n";
    writePackage({{"1_many.sql", many}, {"2_after.sql", "SELECT 1\r\n"}});
    const std::string report = appDir.file("report.json");
    Running running = spawn(standard({"--restore-on-failure", "--report", report}, &slow));
    ASSERT_TRUE(waitForOutput(running, "正在升级脚本文件：1_many.sql"));
    ASSERT_EQ(kill(running.pid, SIGTERM), 0);
    Result r = finish(running);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(reportProblems(report), "");
    EXPECT_EQ(jsonAt(report, "stopped"), "true");
    EXPECT_EQ(jsonAt(report, "restore/done"), "true");
    EXPECT_EQ(jsonAt(report, "scripts/1/state"), "\"not-run\"");
    EXPECT_EQ(jsonAt(report, "outcome"), "\"failed-restored\"");
    EXPECT_EQ(jsonAt(report, "exit/meaning"),
              "\"stopped during the scripts; the database was restored from the backup\"");
}

// The report never takes the place of a file the run reads, makes or holds, nor of a device:
// such a --report is refused before anything is done (exit 64), and the file stays as it was.
TEST_F(Jxcupgrade, ReportNamingAFileOfTheRunIsRefused)
{
    writePackage({{"a.sql", "SELECT 1\r\n"}});
    const bool wine = testsupport::toolUnderWine();
    const struct {
        const char* name;
        std::string path;
        const char* before; // the file's bytes, or nullptr for none
        bool posixOnly;
    } rows[] = {
        {"the backup file", appDir.file("shop.dat"), "an earlier backup", false},
        {"the package", appDir.file("Data1.cab"), nullptr, false},
        {"a volume of the package", appDir.file("Data1.002"), nullptr, false},
        {"the error log", appDir.file("UpdateError.Txt"), "the last run's failures", false},
        {"the error log's lock file", appDir.file("UpdateError.Txt.lock"), "", false},
        {"the work folder's lock file", temp.file("A927B1E8/A927B1E8.lock"), nullptr, true},
        {"a device name", appDir.file("CON"), nullptr, false},
        {"a device name with an extension", appDir.file("nul.json"), nullptr, false},
        {"a device of this system", "/dev/null", nullptr, true},
    };
    for (const auto& row : rows) {
        if (row.posixOnly && wine)
            continue;
        SCOPED_TRACE(row.name);
        if (row.before != nullptr)
            appDir.write(row.path.substr(appDir.path().size()), row.before);
        const std::string bytes = platform::FileExists(row.path) && row.path.rfind("/dev/", 0) != 0
                                      ? platform::readFileBytes(row.path)
                                      : std::string();
        Result r = run(standard({"--replace-backup", "--report", row.path}));
        EXPECT_EQ(r.status, 64) << r.err;
        EXPECT_NE(r.err.find("the report"), std::string::npos) << r.err;
        if (row.path.rfind("/dev/", 0) != 0) {
            EXPECT_EQ(platform::FileExists(row.path) ? platform::readFileBytes(row.path)
                                                     : std::string(),
                      bytes);
        }
        EXPECT_EQ(statusTexts(r.err), Texts{}) << r.err;
        if (row.before != nullptr)
            platform::DeleteFile(row.path);
    }
    EXPECT_FALSE(platform::FileExists(appDir.file("shop.dat")));

    // A run refused for its backup file reports the package it was given.
    if (!wine) {
        platform::ForceDirectories(appDir.file("other"));
        const std::string package = appDir.file("other/Data1.cab");
        testsupport::Package({{"a.sql", "SELECT 1\r\n"}}).write(package);
        appDir.write("kept.dat", "an earlier backup");
        const std::string report = appDir.file("report.json");
        Result refused = run({"--backup", appDir.file("kept"), "--package", package, "--server",
                              "127.0.0.1," + std::to_string(server().port()), "--password-stdin",
                              "--report", report});
        EXPECT_EQ(refused.status, 64) << refused.err;
        EXPECT_EQ(jsonAt(report, "package/path"), "\"" + package + "\"");
    }
}

// A stop that comes after the last script, while the journal is written, interrupts nothing:
// the run completes (exit 0) and does not say that the upgrade was interrupted.
TEST_F(Jxcupgrade, StopAfterTheLastScriptLeavesACompleteRunComplete)
{
    if (testsupport::toolUnderWine())
        GTEST_SKIP() << "the stop is asked for with a POSIX signal";
    const std::string trace = appDir.file("trace.txt");
    // The journal's writes of the outcome hold "'complete', "; its reads do not.
    const std::string outcomeWrite = "'complete', ";
    StandinServer slow(
        {"--database", "shop", "--delay-pattern", outcomeWrite + ":3000", "--trace", trace});
    writePackage({{"1_table.sql", "CREATE TABLE goods (id INT)\r\n"}});
    const std::string report = appDir.file("report.json");
    Running running = spawn(standard({"--report", report}, &slow));
    bool journal = false;
    for (int i = 0; i < 6000 && !journal && !ended(running); ++i) {
        journal = platform::FileExists(trace) &&
                  platform::readFileBytes(trace).find(outcomeWrite) != std::string::npos;
        if (!journal)
            usleep(10000);
    }
    ASSERT_TRUE(journal);
    ASSERT_EQ(kill(running.pid, SIGTERM), 0);
    Result r = finish(running);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("数据库升级完成！"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("升级被中断"), std::string::npos) << r.err;
    // Nor does its acknowledgement promise a stop after a batch that no longer comes.
    EXPECT_NE(r.err.find("收到停止请求：脚本已全部执行，升级即将结束"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("当前批次结束后停止升级"), std::string::npos) << r.err;
    EXPECT_EQ(jsonAt(report, "stopped"), "false");
}

// A failed run restoring its backup (--restore-on-failure) on a server that holds the restore
// batch; a stop comes once the restore is in flight. A termination signal or a hangup is often
// followed by a kill a few seconds later: the restore goes on, and when it has not ended by the
// end of the stop's hold the console, the error log and the report say that it may be cut short
// and name the backup. A restore that then ends says so beneath; Ctrl+C is the operator's own
// stop and records nothing ahead.
TEST_F(Jxcupgrade, StopDuringTheRestoreRecordsARestoreThatOutlastsTheHold)
{
    if (testsupport::toolUnderWine())
        GTEST_SKIP() << "the stop is asked for with a POSIX signal; the console's close during "
                        "the restore is tested by windows_tool_tests";
    const struct {
        const char* name;
        int signal;
        const char* restoreMs; // how long the server holds the restore batch
        bool recordedAhead;
    } rows[] = {{"SIGTERM, the restore ends within the hold", SIGTERM, "300", false},
                {"SIGHUP, the restore outlasts the hold", SIGHUP, "5500", true},
                {"SIGINT, the restore outlasts the hold", SIGINT, "5500", false}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        StandinServer slow({"--database", "shop", "--delay-pattern",
                            std::string("Restore Database:") + row.restoreMs});
        writePackage({{"1_table.sql", "CREATE TABLE goods (id INT)\r\n"},
                      {"2_bad.sql", "SELECT * FROM nowhere\r\n"}});
        platform::DeleteFile(appDir.file("UpdateError.Txt"));
        const std::string report = appDir.file("report.json");
        Running running = spawn(
            standard({"--restore-on-failure", "--replace-backup", "--report", report}, &slow));
        ASSERT_TRUE(waitForOutput(running, "正在还原数据库"));
        ASSERT_EQ(kill(running.pid, row.signal), 0);
        Result r = finish(running);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find("收到停止请求：数据库还原结束后停止"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("数据库还原完成！"), std::string::npos) << r.err;
        const std::string log =
            platform::utf8(platform::readFileBytes(appDir.file("UpdateError.Txt")));
        const size_t ahead = log.find("数据库还原可能被中断");
        EXPECT_EQ(ahead != std::string::npos, row.recordedAhead) << log;
        EXPECT_EQ(r.err.find("数据库还原可能被中断") != std::string::npos, row.recordedAhead)
            << r.err;
        if (row.recordedAhead) {
            EXPECT_NE(log.find(appDir.file("shop.dat"), ahead), std::string::npos) << log;
            EXPECT_NE(log.find("数据库还原在上面的中断记录写下之后结束：数据库还原完成", ahead),
                      std::string::npos)
                << log;
        }
        // The report is the run's last word: restored, nothing cut short.
        EXPECT_EQ(reportProblems(report), "");
        EXPECT_EQ(jsonAt(report, "restore/done"), "true");
        EXPECT_EQ(jsonAt(report, "restore/cut_short"), "false");
        EXPECT_EQ(query("SELECT COUNT(*) FROM sqlite_master WHERE name = 'goods'", &slow), "0");
    }
}

// The kill after a termination signal, during a restore that outlasts the hold: what was written
// ahead is all there is. The report says the restore was cut short (exit 5) and names the backup,
// the journal's row stays `running`, so the next run does nothing and names that backup (exit
// 10).
TEST_F(Jxcupgrade, KillAfterATerminationSignalDuringTheRestoreLeavesTheWayBack)
{
    if (testsupport::toolUnderWine())
        GTEST_SKIP() << "the stop is asked for with a POSIX signal; the console's close during "
                        "the restore is tested by windows_tool_tests";
    // The first restore is held until its client has gone; it then never runs.
    StandinServer slow({"--database", "shop", "--delay-pattern", "Restore Database:60000"});
    writePackage({{"1_table.sql", "CREATE TABLE goods (id INT)\r\n"},
                  {"2_bad.sql", "SELECT * FROM nowhere\r\n"}});
    const std::string report = appDir.file("report.json");
    Running running =
        spawn(standard({"--restore-on-failure", "--replace-backup", "--report", report}, &slow));
    ASSERT_TRUE(waitForOutput(running, "正在还原数据库"));
    ASSERT_EQ(kill(running.pid, SIGTERM), 0);
    const bool recorded = waitForOutput(running, "数据库还原可能被中断");
    kill(running.pid, SIGKILL);
    Result r = finish(running);
    ASSERT_TRUE(recorded) << r.err;
    const std::string backup = appDir.file("shop.dat");
    EXPECT_NE(r.err.find(backup), std::string::npos) << r.err;
    const std::string log = platform::utf8(platform::readFileBytes(appDir.file("UpdateError.Txt")));
    EXPECT_NE(log.find("数据库还原可能被中断"), std::string::npos) << log;
    EXPECT_NE(log.find(backup, log.find("数据库还原可能被中断")), std::string::npos) << log;
    EXPECT_EQ(reportProblems(report), "");
    EXPECT_EQ(jsonAt(report, "exit/status"), "5");
    EXPECT_EQ(jsonAt(report, "outcome"), "\"failed-not-restored\"");
    EXPECT_EQ(jsonAt(report, "stopped"), "true");
    EXPECT_EQ(jsonAt(report, "restore/cut_short"), "true");
    EXPECT_EQ(jsonAt(report, "restore/done"), "false");
    EXPECT_EQ(jsonAt(report, "backup/file"), "\"" + backup + "\"");

    // The killed run's session goes, and its database lock with it.
    db::TADOConnection waiter;
    waiter.SetConnectionString(slow.oledbConnectionString("shop"));
    waiter.Open();
    db::TADODataSet wait;
    wait.Connection = &waiter;
    wait.CommandText = "DECLARE @r int\r\nEXEC @r = master.dbo.sp_getapplock @Resource = N'" +
                       databaseLockResource("shop") +
                       "', @LockMode = 'Exclusive', @LockOwner = 'Session', @LockTimeout = "
                       "30000\r\nSELECT CASE WHEN @r >= 0 THEN 'free' END";
    wait.Open();
    ASSERT_EQ(wait.firstFieldAsString(), "free");
    waiter.Close();
    EXPECT_EQ(query("SELECT COUNT(*) FROM sqlite_master WHERE name = 'goods'", &slow), "1");

    Result next = run(standard({"--replace-backup"}, &slow));
    EXPECT_EQ(next.status, 10) << next.err;
    EXPECT_NE(next.err.find(backup), std::string::npos) << next.err;
    EXPECT_EQ(query("SELECT COUNT(*) FROM sqlite_master WHERE name = 'goods'", &slow), "1");
}

// An error log that cannot take an entry during the scripts (a folder came in its place): the
// console, the journal and the report give one failed-script count, and the console says the
// log could not be written instead of naming it as the record of the failures.
TEST_F(Jxcupgrade, ErrorLogUnwritableDuringTheScriptsKeepsOneFailedCount)
{
    const std::string trace = appDir.file("trace.txt");
    StandinServer slow({"--database", "shop", "--delay-pattern", "nowhere:1000", "--trace", trace});
    writePackage({{"1_table.sql", "CREATE TABLE goods (id INT)\r\n"},
                  {"2_bad.sql", "SELECT * FROM nowhere\r\n"}});
    const std::string report = appDir.file("report.json");
    Running running = spawn(standard({"--report", report}, &slow));
    bool sent = false;
    for (int i = 0; i < 6000 && !sent && !ended(running); ++i) {
        sent = platform::FileExists(trace) &&
               platform::readFileBytes(trace).find("nowhere") != std::string::npos;
        if (!sent)
            usleep(10000);
    }
    ASSERT_TRUE(sent);
    ASSERT_TRUE(platform::ForceDirectories(appDir.file("UpdateError.Txt")));
    Result r = finish(running);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("失败的脚本数：1\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("错误日志无法写入"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("错误日志：" + appDir.file("UpdateError.Txt")), std::string::npos)
        << r.err;
    EXPECT_EQ(jsonAt(report, "failed_scripts"), "1");
    EXPECT_EQ(query(std::string("SELECT failed_scripts FROM ") + JournalTable, &slow), "1");
}

// The report replaces only the file named: a symbolic link there is replaced itself, the file it
// points to stays; a report that cannot be written stops the run before anything is done.
TEST_F(Jxcupgrade, ReportReplacesOnlyTheNamedFile)
{
    if (testsupport::toolUnderWine())
        GTEST_SKIP() << "symbolic links of this machine";
    writePackage({{"a.sql", "SELECT 1\r\n"}});
    const std::string victim = appDir.write("victim.txt", "keep me");
    const std::string link = appDir.file("report.json");
    ASSERT_EQ(symlink(victim.c_str(), link.c_str()), 0);
    Result r = run(standard({"--report", link}));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(platform::readFileBytes(victim), "keep me");
    struct stat st {
    };
    ASSERT_EQ(lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(reportProblems(link), "");

    Result nowhere = run({"--backup", appDir.file("other"), "--server",
                          "127.0.0.1," + std::to_string(server().port()), "--password-stdin",
                          "--again", "--report", appDir.file("no/such/folder/report.json")});
    EXPECT_EQ(nowhere.status, 64) << nowhere.err;
    EXPECT_NE(nowhere.err.find("the report cannot be written"), std::string::npos) << nowhere.err;
    EXPECT_FALSE(platform::FileExists(appDir.file("other.dat")));
}

// --history connects as a run does and lists the journal, newest first; without a journal it
// says so; without a connection it ends with status 2.
TEST_F(Jxcupgrade, HistoryListsTheJournalNewestFirst)
{
    const std::vector<std::string> history = {"--history", "--server",
                                              "127.0.0.1," + std::to_string(server().port()),
                                              "--password-stdin"};
    Result none = run(history);
    EXPECT_EQ(none.status, 0) << none.err;
    EXPECT_NE(none.out.find("本数据库没有升级记录"), std::string::npos) << none.out;

    writePackage({{"1_table.sql", "CREATE TABLE goods (id INT)\r\n"}});
    ASSERT_EQ(run(standard()).status, 0);
    writePackage({{"2_bad.sql", "SELECT * FROM nowhere\r\n"}});
    ASSERT_EQ(run(standard({"--replace-backup"})).status, 1);

    Result listed = run(history);
    EXPECT_EQ(listed.status, 0) << listed.err;
    std::vector<std::string> lines;
    for (size_t at = 0, end; at < listed.out.size(); at = end + 1) {
        end = listed.out.find('\n', at);
        if (end == std::string::npos)
            end = listed.out.size();
        lines.push_back(listed.out.substr(at, end - at));
    }
    ASSERT_EQ(lines.size(), 3u) << listed.out;
    EXPECT_EQ(lines[0].rfind("run\tstarted\tended\toutcome", 0), 0u) << lines[0];
    EXPECT_EQ(lines[1].rfind("2\t", 0), 0u) << lines[1];
    EXPECT_NE(lines[1].find("\tfailed, not restored\t1\t"), std::string::npos) << lines[1];
    EXPECT_EQ(lines[2].rfind("1\t", 0), 0u) << lines[2];
    EXPECT_NE(lines[2].find("\tcomplete\t0\t"), std::string::npos) << lines[2];

    // A value that holds a tab, a line break or a backslash (a package in such a folder) is
    // written escaped: its run stays one line, each value one column.
    if (!testsupport::toolUnderWine()) {
        const std::string folder = appDir.file("tab\there\nline\\x");
        platform::ForceDirectories(folder);
        testsupport::Package({{"3_more.sql", "CREATE TABLE more_t (id INT)\r\n"}})
            .write(folder + "/Data1.cab");
        ASSERT_EQ(run(standard({"--replace-backup", "--again", "--package", folder + "/Data1.cab"}))
                      .status,
                  0);
        const std::string out = run(history).out;
        ASSERT_EQ(std::count(out.begin(), out.end(), '\n'), 4) << out;
        const size_t headEnd = out.find('\n');
        const std::string head = out.substr(0, headEnd);
        const std::string newest = out.substr(headEnd + 1, out.find("\n2\t") - headEnd - 1);
        EXPECT_EQ(std::count(newest.begin(), newest.end(), '\t'),
                  std::count(head.begin(), head.end(), '\t'))
            << newest;
        EXPECT_NE(newest.find("tab\\there\\nline\\\\x/Data1.cab\t"), std::string::npos) << newest;
    }

    EXPECT_EQ(run({"--history", "--server", "127.0.0.1,1", "--password-stdin"}).status, 2);
    // A journal that is there but cannot be read is no empty history: status 2, no listing.
    query("DROP TABLE vorneljxcsj_upgrade_journal");
    query("CREATE TABLE vorneljxcsj_upgrade_journal (run_id INT)");
    Result unreadable = run(history);
    EXPECT_EQ(unreadable.status, 2) << unreadable.err;
    EXPECT_EQ(unreadable.out, "") << unreadable.out;
    EXPECT_NE(unreadable.err.find("package_sha256"), std::string::npos) << unreadable.err;
    EXPECT_EQ(run({"--history", "--backup", "x"}).status, 64);
}

// A stop before the first script, during the backup: acknowledged at once, the backup statement
// cancelled (uncancelled it would take ten minutes), nothing more sent, nothing logged, exit 6.
TEST_F(Jxcupgrade, StopBeforeAnyScriptCancelsTheBackupAndChangesNothing)
{
    if (testsupport::toolUnderWine())
        GTEST_SKIP() << "the stop is asked for with a POSIX signal";
    const struct {
        const char* name;
        int signal;
    } rows[] = {{"SIGTERM", SIGTERM}, {"SIGHUP", SIGHUP}, {"SIGINT", SIGINT}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Each tenth of the backup takes a minute: only a cancel ends it soon.
        StandinServer slow(
            {"--database", "shop", "--stats-ms", "60000", "--trace", appDir.file("trace.txt")});
        writePackage({{"1_table.sql", "CREATE TABLE goods (id INT)\r\n"}});
        Running running = spawn(standard({"--replace-backup", "--restore-on-failure"}, &slow));
        // The stand-in has the backup statement: it is in flight.
        bool inFlight = false;
        for (int i = 0; i < 6000 && !inFlight && !ended(running); ++i) {
            inFlight = platform::FileExists(appDir.file("trace.txt")) &&
                       platform::readFileBytes(appDir.file("trace.txt")).find("BACKUP DATABASE") !=
                           std::string::npos;
            if (!inFlight)
                usleep(10000);
        }
        ASSERT_TRUE(inFlight);
        ASSERT_EQ(kill(running.pid, row.signal), 0);
        bool cancelled = false;
        for (int i = 0; i < 3000 && !cancelled; ++i) {
            cancelled = ended(running);
            if (!cancelled)
                usleep(10000);
        }
        if (!cancelled)
            kill(running.pid, SIGKILL);
        Result r = finish(running);
        ASSERT_TRUE(cancelled) << "the backup went on after the stop\n" << r.err;
        EXPECT_EQ(r.status, 6) << r.err;
        EXPECT_NE(r.err.find("收到停止请求：正在取消当前操作，不会执行任何脚本，数据库不会被改动"),
                  std::string::npos)
            << r.err;
        EXPECT_NE(r.err.find("升级在执行任何脚本之前停止，数据库未改动！"), std::string::npos)
            << r.err;
        EXPECT_EQ(r.err.find("失败的脚本数"), std::string::npos) << r.err;
        const std::string trace = platform::readFileBytes(appDir.file("trace.txt"));
        EXPECT_NE(trace.find("BACKUP DATABASE"), std::string::npos) << trace;
        EXPECT_EQ(trace.find("VERIFYONLY"), std::string::npos) << trace;
        EXPECT_EQ(trace.find("goods"), std::string::npos) << trace;
        EXPECT_EQ(trace.find("Restore"), std::string::npos) << trace;
        EXPECT_FALSE(platform::FileExists(appDir.file("UpdateError.Txt")));
        EXPECT_FALSE(platform::DirectoryExists(temp.file("A927B1E8")));
        platform::DeleteFile(appDir.file("trace.txt"));
    }
}

// --time-limit: the program gives itself the stop request a termination signal gives, said on
// stderr first. Before the scripts (a backup that would take ten minutes) the backup is cancelled
// and nothing changes, exit 6; during them the batch in flight ends, the run ends as a failed run
// and the backup is restored as asked. A dry run ends at once with exit 6. None of it needs a
// signal: the Windows program is tested the same way.
TEST_F(Jxcupgrade, TimeLimitStopsTheRunAsAStopRequestWould)
{
    std::string many;
    for (int i = 0; i < 300; ++i)
        many += "INSERT INTO goods VALUES (" + std::to_string(i) + ")\r\nGO\r\n";
    const std::string report = appDir.file("report.json");
    const struct {
        const char* name;
        std::vector<std::string> server;
        std::vector<std::string> args;
        int status;
        const char* says;
    } rows[] = {
        {"before the scripts",
         {"--stats-ms", "60000"},
         {"--time-limit", "1", "--restore-on-failure"},
         6,
         "升级在执行任何脚本之前停止，数据库未改动！"},
        // Three seconds reach the scripts under Wine too; the scripts alone take half a minute.
        {"during the scripts",
         {"--delay-pattern", "INSERT INTO goods:100"},
         {"--time-limit", "3", "--restore-on-failure"},
         1,
         "数据库还原完成！"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<std::string> options = {"--database", "shop"};
        options.insert(options.end(), row.server.begin(), row.server.end());
        StandinServer slow(options);
        query("CREATE TABLE goods (id INT)", &slow);
        writePackage({{"1_many.sql", many}, {"2_after.sql", "CREATE TABLE later_t (id INT)\r\n"}});
        platform::DeleteFile(appDir.file("UpdateError.Txt"));
        std::vector<std::string> args = row.args;
        args.insert(args.end(), {"--replace-backup", "--report", report});
        Running running = spawn(standard(args, &slow));
        ASSERT_TRUE(endsWithin(running, 60)) << "the run went on after its time limit";
        Result r = finish(running);
        EXPECT_EQ(r.status, row.status) << r.err;
        EXPECT_NE(r.err.find("jxcupgrade: the time limit of " + row.args[1] + " s ran out\n"),
                  std::string::npos)
            << r.err;
        EXPECT_NE(r.err.find("收到停止请求"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(row.says), std::string::npos) << r.err;
        EXPECT_EQ(jsonAt(report, "stopped"), "true");
        EXPECT_EQ(jsonAt(report, "exit/status"), std::to_string(row.status));
        EXPECT_EQ(query("SELECT COUNT(*) FROM goods", &slow), "0");
        EXPECT_EQ(query("SELECT COUNT(*) FROM sqlite_master WHERE name = 'later_t'", &slow), "0");
        if (row.status == 1) {
            EXPECT_NE(r.err.find("正在升级脚本文件：1_many.sql"), std::string::npos) << r.err;
            EXPECT_EQ(jsonAt(report, "restore/done"), "true");
            const std::string log =
                platform::utf8(platform::readFileBytes(appDir.file("UpdateError.Txt")));
            EXPECT_NE(log.find("升级被中断"), std::string::npos) << log;
        } else {
            EXPECT_EQ(r.err.find("正在升级脚本文件"), std::string::npos) << r.err;
            EXPECT_FALSE(platform::FileExists(appDir.file("UpdateError.Txt")));
        }
    }

    // The dry run, its lock's statement held up for a minute.
    StandinServer held({"--database", "shop", "--delay-pattern", "sp_getapplock:60000"});
    Running running = spawn({"--check", "--time-limit", "1", "--server",
                             "127.0.0.1," + std::to_string(held.port()), "--password-stdin"});
    ASSERT_TRUE(endsWithin(running, 30)) << "the dry run went on after its time limit";
    Result r = finish(running);
    EXPECT_EQ(r.status, 6) << r.err;
    EXPECT_EQ(r.out, "timed out: the dry run did not end within 1 s; nothing was changed (exit "
                     "status 6)\n");
    EXPECT_NE(r.err.find("jxcupgrade: the time limit of 1 s ran out\n"), std::string::npos)
        << r.err;

    // Only a whole number of seconds, and not where nothing runs long.
    for (const std::vector<std::string>& wrong : {std::vector<std::string>{"--time-limit", "0"},
                                                  {"--time-limit", "1.5"},
                                                  {"--time-limit", "2147484"},
                                                  {"--time-limit", "-1"}}) {
        SCOPED_TRACE(wrong[1]);
        Result refused = run(standard(wrong));
        EXPECT_EQ(refused.status, 64);
        EXPECT_EQ(refused.err.rfind("jxcupgrade: --time-limit takes a whole number of seconds "
                                    "from 1 to 2147483, not " +
                                        wrong[1] + "\n",
                                    0),
                  0u)
            << refused.err;
    }
    Result plan = run({"--plan", "--time-limit", "5"});
    EXPECT_EQ(plan.status, 64);
    EXPECT_EQ(plan.err.rfind("jxcupgrade: --plan takes no option but --package\n", 0), 0u)
        << plan.err;
}

// A stop while the database lock is asked for ends as a stop (exit 6), not as a connection or
// lock that failed: the lock's statement is cancelled and nothing further is sent.
TEST_F(Jxcupgrade, StopWhileTheDatabaseLockIsTakenEndsAsAStop)
{
    if (testsupport::toolUnderWine())
        GTEST_SKIP() << "the stop is asked for with a POSIX signal";
    StandinServer slow({"--database", "shop", "--delay-pattern", "sp_getapplock:60000", "--trace",
                        appDir.file("trace.txt")});
    writePackage({{"1_table.sql", "CREATE TABLE goods (id INT)\r\n"}});
    const std::string report = appDir.file("report.json");
    Running running = spawn(standard({"--replace-backup", "--report", report}, &slow));
    bool inFlight = false;
    for (int i = 0; i < 6000 && !inFlight && !ended(running); ++i) {
        inFlight = platform::FileExists(appDir.file("trace.txt")) &&
                   platform::readFileBytes(appDir.file("trace.txt")).find("sp_getapplock") !=
                       std::string::npos;
        if (!inFlight)
            usleep(10000);
    }
    ASSERT_TRUE(inFlight);
    ASSERT_EQ(kill(running.pid, SIGTERM), 0);
    bool stopped = false;
    for (int i = 0; i < 3000 && !stopped; ++i) {
        stopped = ended(running);
        if (!stopped)
            usleep(10000);
    }
    if (!stopped)
        kill(running.pid, SIGKILL);
    Result r = finish(running);
    ASSERT_TRUE(stopped) << "the lock's statement went on after the stop\n" << r.err;
    EXPECT_EQ(r.status, 6) << r.err;
    EXPECT_NE(r.err.find("升级在执行任何脚本之前停止，数据库未改动！"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("无法锁定数据库"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("数据库连接失败"), std::string::npos) << r.err;
    const std::string trace = platform::readFileBytes(appDir.file("trace.txt"));
    EXPECT_EQ(trace.find("BACKUP DATABASE"), std::string::npos) << trace;
    EXPECT_EQ(jsonAt(report, "stopped"), "true");
    EXPECT_EQ(jsonAt(report, "exit/status"), "6");
}

// A stop before the first script while connecting (the connection's first statement, which
// reads its session, in flight on a server that waits before every batch) and while the server
// verifies the backup: the statement in flight is cancelled at once, nothing is run, logged or
// restored, exit 6, and the report says so. (A login that gets no answer at all cannot be
// cancelled: it ends at its time-out of 15 s, and the run with status 6 then.)
TEST_F(Jxcupgrade, StopWhileConnectingOrVerifyingEndsWithStatus6)
{
    if (testsupport::toolUnderWine())
        GTEST_SKIP() << "the stop is asked for with a POSIX signal";
    writePackage({{"1_table.sql", "CREATE TABLE goods (id INT)\r\n"}});
    const std::string report = appDir.file("report.json");
    const struct {
        const char* name;
        std::vector<std::string> serverArgs;
        const char* inFlight; // in the stand-in's trace once the statement is in flight
    } rows[] = {
        {"while connecting", {"--delay-ms", "10000"}, "@@SPID"},
        // Each tenth of the backup and of its verification takes 0.3 s.
        {"while verifying", {"--stats-ms", "300"}, "VERIFYONLY"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string trace = appDir.file("trace.txt");
        platform::DeleteFile(trace);
        platform::DeleteFile(report);
        std::vector<std::string> args = {"--database", "shop", "--trace", trace};
        args.insert(args.end(), row.serverArgs.begin(), row.serverArgs.end());
        StandinServer slow(args);
        Running running = spawn(
            standard({"--replace-backup", "--restore-on-failure", "--report", report}, &slow));
        ASSERT_TRUE(awaitWhileRunning(running, [&] {
            return platform::FileExists(trace) &&
                   platform::readFileBytes(trace).find(row.inFlight) != std::string::npos;
        }));
        ASSERT_EQ(kill(running.pid, SIGTERM), 0);
        // Well before the statement would end by itself.
        const bool stopped = endsWithin(running, 2);
        Result r = finish(running);
        ASSERT_TRUE(stopped) << "the work went on after the stop\n" << r.err;
        EXPECT_EQ(r.status, 6) << r.err;
        EXPECT_NE(r.err.find("升级在执行任何脚本之前停止，数据库未改动！"), std::string::npos)
            << r.err;
        EXPECT_FALSE(platform::FileExists(appDir.file("UpdateError.Txt")));
        const std::string sent = platform::readFileBytes(trace);
        EXPECT_EQ(sent.find("goods"), std::string::npos) << sent;
        EXPECT_EQ(sent.find("Restore Database"), std::string::npos) << sent;
        EXPECT_EQ(reportProblems(report), "");
        EXPECT_EQ(jsonAt(report, "exit/status"), "6");
        EXPECT_EQ(jsonAt(report, "outcome"), "\"nothing-done\"");
    }
}

// A hangup while the password is asked for at a terminal: nothing was done, nothing is
// unpacked, the terminal's echo is back, exit 6.
TEST_F(Jxcupgrade, HangupAtThePasswordPromptEndsBeforeAnythingIsDone)
{
    if (testsupport::toolUnderWine())
        GTEST_SKIP() << "a POSIX pseudo terminal is no Windows console";
    writePackage({{"a.sql", "CREATE TABLE goods (id INT)\r\n"}});
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    terminal = ptsname(master);
    const int slave = ::open(terminal.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
    termios settings{};
    Running running = spawn(standard());
    bool echoOff = false;
    for (int i = 0; i < 6000 && !echoOff && !ended(running); ++i) {
        echoOff = tcgetattr(slave, &settings) == 0 && !(settings.c_lflag & ECHO);
        if (!echoOff)
            usleep(10000);
    }
    ASSERT_TRUE(echoOff) << "the prompt never came";
    ASSERT_EQ(kill(running.pid, SIGHUP), 0);
    Result r = finish(running);
    EXPECT_EQ(r.status, 6) << r.err;
    EXPECT_NE(r.err.find("收到停止请求"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("升级在执行任何脚本之前停止，数据库未改动！"), std::string::npos) << r.err;
    EXPECT_EQ(statusTexts(r.err), Texts{}) << r.err;
    ASSERT_EQ(tcgetattr(slave, &settings), 0);
    EXPECT_TRUE(settings.c_lflag & ECHO) << "the echo was not switched back on";
    EXPECT_FALSE(platform::DirectoryExists(temp.file("A927B1E8")));
    EXPECT_FALSE(platform::FileExists(appDir.file("shop.dat")));
    ::close(slave);
    ::close(master);
}

// stdout and stderr closed (their reader gone): the run only loses its text. It goes on to the
// end and says how it ended through its status; a failed script is still logged.
TEST_F(Jxcupgrade, ClosedOutputOnlyLosesTheText)
{
    if (testsupport::toolUnderWine())
        GTEST_SKIP() << "a broken pipe is a POSIX signal";
    closedOutput = true;
    writePackage(
        {{"1_table.sql", "CREATE TABLE goods (id INT)\r\nGO\r\nINSERT INTO goods VALUES (1)"
                         "\r\n"}});
    EXPECT_EQ(run(standard()).status, 0);
    EXPECT_EQ(query("SELECT COUNT(*) FROM goods"), "1");

    writePackage({{"2_wipe.sql", "DELETE FROM goods\r\nGO\r\nSELECT * FROM no_such_table\r\n"}});
    EXPECT_EQ(run(standard({"--replace-backup", "--restore-on-failure"})).status, 1);
    EXPECT_EQ(query("SELECT COUNT(*) FROM goods"), "1");
    const std::string log = platform::utf8(platform::readFileBytes(appDir.file("UpdateError.Txt")));
    EXPECT_NE(log.find("no_such_table"), std::string::npos) << log;
}

// Memory that runs out while a script is read (the address space of the run is limited, the
// script larger than what is left): a failed run like any other, logged under the script's
// name, the backup restored when asked, exit 1.
TEST_F(Jxcupgrade, OutOfMemoryInTheScriptsIsAFailedRun)
{
    if (testsupport::toolUnderWine())
        GTEST_SKIP() << "the address space is limited with prlimit";
    if (!platform::FileExists("/usr/bin/prlimit"))
        GTEST_SKIP() << "prlimit (util-linux) is not installed";
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer reserves more address space than the limit leaves";
#endif
    // 256 MiB of script text; the run may have 192 MiB of address space besides what it uses
    // without the script.
    std::string big = "INSERT INTO goods VALUES (2)\r\n";
    big.append(size_t(256) << 20, '-');
    big += "\r\n";
    writePackage(
        {{"1_table.sql", "CREATE TABLE goods (id INT)\r\nGO\r\nINSERT INTO goods VALUES (1)"
                         "\r\n"},
         {"2_big.sql", big},
         {"3_after.sql", "CREATE TABLE after_t (id INT)\r\n"}});
    std::string().swap(big);
    launcher = {"/usr/bin/prlimit", "--as=" + std::to_string(size_t(512) << 20), "--"};
    Result r = run(standard({"--restore-on-failure"}));
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("脚本文件：2_big.sql  执行出错，升级终止"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("数据库还原完成！"), std::string::npos) << r.err;
    const std::string log = platform::utf8(platform::readFileBytes(appDir.file("UpdateError.Txt")));
    EXPECT_NE(log.find("脚本文件：2_big.sql"), std::string::npos) << log;
    EXPECT_NE(log.find("执行出错，升级终止：内存不足"), std::string::npos) << log;
    EXPECT_EQ(query("SELECT COUNT(*) FROM sqlite_master WHERE name IN ('goods', 'after_t')"), "0");
}

// Two runs from one package folder at once, each with its own temporary folder: the second
// would write the first's error log and is refused at its start with exit 8, naming the log;
// the first goes on to its end.
TEST_F(Jxcupgrade, SecondRunOnTheSameErrorLogIsRefused)
{
    if (testsupport::toolUnderWine())
        GTEST_SKIP() << "under Wine both runs share the prefix's temporary folder";
    StandinServer slow({"--database", "shop", "--stats-ms", "200"});
    writePackage({{"1_table.sql", "CREATE TABLE goods (id INT)\r\n"}});
    Running first = spawn(standard({}, &slow), Server::password(), "first");
    ASSERT_TRUE(waitForOutput(first, "正在备份数据库..."));
    TempFolder otherTemp;
    extraEnv = {{"TMPDIR", otherTemp.path()}};
    Result second = run(standard({"--backup", appDir.file("second")}, &slow));
    EXPECT_EQ(second.status, 8) << second.err;
    EXPECT_NE(second.err.find("另一个升级程序正在使用错误日志，本次未做任何操作：" +
                              appDir.file("UpdateError.Txt")),
              std::string::npos)
        << second.err;
    EXPECT_FALSE(platform::DirectoryExists(otherTemp.file("A927B1E8")));
    EXPECT_FALSE(platform::FileExists(appDir.file("second.dat")));
    Result firstResult = finish(first);
    EXPECT_EQ(firstResult.status, 0) << firstResult.err;
}

// A file of the work folder that cannot be removed (left by an earlier package, held by another
// program): the start ends naming it and the reason, exit 8; nothing of the earlier package
// runs.
TEST_F(Jxcupgrade, LeftoverThatCannotBeRemovedEndsTheStart)
{
    if (testsupport::toolUnderWine())
        GTEST_SKIP() << "under Wine the work folder lies in the prefix's temporary folder";
    writePackage({{"1_new.sql", "CREATE TABLE new_t (id INT)\r\n"}}, 0, false);
    temp.write("A927B1E8/DOZUpdate.ini", "[JXCDB]\r\n1=old.sql\r\n");
    temp.write("A927B1E8/old.sql", "CREATE TABLE old_t (id INT)\r\n");
    testsupport::Undeletable held(temp.file("A927B1E8/old.sql"));
    if (!held.holds())
        GTEST_SKIP() << "the immutable attribute cannot be set here";
    Result r = run(standard());
    EXPECT_EQ(r.status, 8) << r.err;
    EXPECT_NE(r.err.find("工作目录中的文件无法删除，本次未解压升级包：" +
                         temp.file("A927B1E8/old.sql") + " (Operation not permitted)"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(statusTexts(r.err), Texts{}) << r.err;
    EXPECT_FALSE(platform::FileExists(appDir.file("shop.dat")));
    EXPECT_EQ(query("SELECT COUNT(*) FROM sqlite_master WHERE name IN ('old_t', 'new_t')"), "0");
}

// The error log cannot be removed or written: the run stops before the backup, naming the log
// and the reason: exit 9 for a log in the way (a folder, an old log that cannot be removed, a
// folder where no file can be made), exit 8 when another run or another program holds it.
struct ErrorLogInTheWay {
    const char* name;
    enum class Arrange {
        FolderInItsPlace,
        OldLogThatCannotBeRemoved,
        FolderWhereNoFileCanBeMade,
        AnotherRunHoldsIt,
        AnotherProgramHoldsIt,
    } arrange;
    int status;
    const char* message;
    const char* notUnderWine; // why the row cannot run under Wine, or nullptr
};

class JxcupgradeErrorLog : public Jxcupgrade, public ::testing::WithParamInterface<ErrorLogInTheWay>
{
};

TEST_P(JxcupgradeErrorLog, StopsTheRunBeforeTheBackup)
{
    using Arrange = ErrorLogInTheWay::Arrange;
    const ErrorLogInTheWay& row = GetParam();
    if (testsupport::toolUnderWine() && row.notUnderWine != nullptr)
        GTEST_SKIP() << row.notUnderWine;
    writePackage({{"1_table.sql", "CREATE TABLE goods (id INT)\r\n"}});
    // The log goes beside the package; a folder where nothing can be made holds only the package.
    TempFolder packageDir;
    const std::string package = packageDir.file("Data1.cab");
    ASSERT_EQ(std::rename(appDir.file("Data1.cab").c_str(), package.c_str()), 0);
    const std::string log = packageDir.file("UpdateError.Txt");
    std::unique_ptr<testsupport::Undeletable> kept;
    platform::FolderLock otherRun;
    switch (row.arrange) {
    case Arrange::FolderInItsPlace:
        ASSERT_EQ(::mkdir(log.c_str(), 0755), 0);
        break;
    case Arrange::OldLogThatCannotBeRemoved:
    case Arrange::FolderWhereNoFileCanBeMade: {
        const bool oldLog = row.arrange == Arrange::OldLogThatCannotBeRemoved;
        if (oldLog)
            platform::writeFileBytes(log, "the last run's failures");
        kept = std::make_unique<testsupport::Undeletable>(oldLog ? log : packageDir.path());
        if (!kept->holds())
            GTEST_SKIP() << "the immutable attribute cannot be set here (it needs the privilege "
                            "CAP_LINUX_IMMUTABLE and a file system that keeps it)";
        break;
    }
    case Arrange::AnotherRunHoldsIt:
        ASSERT_TRUE(otherRun.tryLock(packageDir.path(), "UpdateError.Txt.lock"));
        break;
    case Arrange::AnotherProgramHoldsIt: {
        // A file mounted over the log, in a mount namespace of the run's own: the system refuses
        // to remove it as busy, as Windows refuses a file another program has open.
        platform::writeFileBytes(log, "the last run's failures");
        const std::string over = appDir.write("over.txt", "held");
        const std::string probe = "unshare -rm /bin/sh -c 'mount --bind \"" + over + "\" \"" + log +
                                  "\" && ! rm -f \"" + log + "\"' 2>/dev/null";
        if (::access("/usr/bin/unshare", X_OK) != 0 || std::system(probe.c_str()) != 0)
            GTEST_SKIP() << "no private mount namespace here (unshare -rm) to hold the log with "
                            "a mount";
        extraEnv = {{"JXCSJ_TEST_OVER", over}, {"JXCSJ_TEST_LOG", log}};
        launcher = {"/usr/bin/unshare",
                    "-rm",
                    "/bin/sh",
                    "-c",
                    "mount --bind \"$JXCSJ_TEST_OVER\" \"$JXCSJ_TEST_LOG\" && exec \"$@\"",
                    "sh"};
        break;
    }
    }
    Result r = run(standard({"--replace-backup", "--package", package}));
    EXPECT_EQ(r.status, row.status) << r.err;
    EXPECT_NE(r.err.find(row.message), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(testsupport::pathAsToolNamesIt(log)), std::string::npos) << r.err;
    EXPECT_FALSE(platform::FileExists(appDir.file("shop.dat")));
    EXPECT_EQ(query("SELECT COUNT(*) FROM sqlite_master WHERE name = 'goods'"), "0");
    if (row.arrange == Arrange::OldLogThatCannotBeRemoved ||
        row.arrange == Arrange::AnotherProgramHoldsIt) {
        EXPECT_EQ(platform::readFileBytes(log), "the last run's failures");
    }
}

const ErrorLogInTheWay ErrorLogsInTheWay[] = {
    {"AFolderInItsPlace", ErrorLogInTheWay::Arrange::FolderInItsPlace, 9,
     "错误日志无法删除，升级终止：", nullptr},
    {"AnOldLogThatCannotBeRemoved", ErrorLogInTheWay::Arrange::OldLogThatCannotBeRemoved, 9,
     "错误日志无法删除，升级终止：",
     "Wine reports the removal of an immutable file as done (its unlink fails unseen when the "
     "handle closes), so the run ends at the log's write instead"},
    // The lock file beside the log is the first file the run cannot make there: it is named.
    {"AFolderWhereNoFileCanBeMade", ErrorLogInTheWay::Arrange::FolderWhereNoFileCanBeMade, 9,
     "错误日志的锁文件无法创建，升级终止：", nullptr},
    {"AnotherRunHoldsIt", ErrorLogInTheWay::Arrange::AnotherRunHoldsIt, 8,
     "另一个升级程序正在使用错误日志",
     "Wine's locks and attributes are its own, not the ones set here"},
    {"AnotherProgramHoldsIt", ErrorLogInTheWay::Arrange::AnotherProgramHoldsIt, 8,
     "错误日志被另一个程序占用，升级终止",
     "the log is held with a mount of this machine's, which Wine does not see as a file another "
     "program has open"},
};

INSTANTIATE_TEST_SUITE_P(Jxcupgrade, JxcupgradeErrorLog, ::testing::ValuesIn(ErrorLogsInTheWay),
                         [](const auto& info) { return std::string(info.param.name); });

// 運 is DF 5C in GBK: a package named with it, in a folder named with it, keeps its log in that
// folder under the log's own name.
TEST_F(Jxcupgrade, PackageNamedWithA5CSecondByteKeepsItsLogBesideIt)
{
    writePackage({{"1_bad.sql", "SELECT * FROM no_such_table\r\n"}});
    TempFolder packageDir;
    ASSERT_TRUE(platform::ForceDirectories(packageDir.file(ansi("運"))));
    ASSERT_EQ(std::rename(appDir.file("Data1.cab").c_str(),
                          packageDir.file("\xE9\x81\x8B/\xE9\x81\x8B.cab").c_str()),
              0);
    Result r = run(standard({"--package", packageDir.file("\xE9\x81\x8B/\xE9\x81\x8B.cab")}));
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(
        platform::readFileBytes(packageDir.file(ansi("運/UpdateError.Txt"))).find("no_such_table"),
        std::string::npos);
    EXPECT_FALSE(platform::FileExists(packageDir.file(ansi("運/運UpdateError.Txt"))));
    EXPECT_FALSE(platform::FileExists(appDir.file("UpdateError.Txt")));
}

// --check: what a run would do, said on stdout with the exit status a script acts on, and nothing
// changed on the server: no journal, no backup, no work folder, the lock given back.
TEST_F(Jxcupgrade, CheckSaysWhatARunWouldDoAndChangesNothing)
{
    writePackage({{"1_table.sql", "CREATE TABLE goods (id INT)\r\n"}});
    const std::string at = "127.0.0.1," + std::to_string(server().port());
    const std::vector<std::string> check = {"--check", "--server", at, "--password-stdin"};

    Result would = run(check);
    EXPECT_EQ(would.status, 0) << would.err;
    EXPECT_EQ(
        would.out.rfind("would upgrade: a run would back up database shop and run 1 script", 0), 0u)
        << would.out;
    // No journal table, no backup, no error log; the lock is free for a run at once.
    EXPECT_EQ(query("SELECT COUNT(*) FROM sysobjects WHERE name = 'vorneljxcsj_upgrade_journal'"),
              "0");
    EXPECT_FALSE(platform::FileExists(appDir.file("shop.dat")));
    EXPECT_FALSE(platform::FileExists(appDir.file("UpdateError.Txt")));
    ASSERT_EQ(run(standard()).status, 0);

    Result applied = run(check);
    EXPECT_EQ(applied.status, 7) << applied.err;
    EXPECT_EQ(applied.out.rfind("already applied: the package ", 0), 0u) << applied.out;
    Result again = run({"--check", "--again", "--server", at, "--password-stdin"});
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_NE(again.out.find(" again (it completed at "), std::string::npos) << again.out;

    // Another upgrade holds the database: a run now would do nothing.
    db::TADOConnection holder;
    holder.SetConnectionString(server().oledbConnectionString("shop"));
    holder.Open();
    db::TADODataSet hold;
    hold.Connection = &holder;
    hold.CommandText = databaseLockStatement("shop");
    hold.Open();
    ASSERT_EQ(hold.firstFieldAsString(), "0");
    hold.Close();
    Result busy = run(check);
    EXPECT_EQ(busy.status, 8) << busy.err;
    EXPECT_EQ(busy.out.rfind("busy: another upgrade holds database shop", 0), 0u) << busy.out;
    holder.Close();

    Result wrong = run(check, "not the password");
    EXPECT_EQ(wrong.status, 2) << wrong.out;
    EXPECT_EQ(wrong.out.rfind("cannot connect: ", 0), 0u) << wrong.out;
    EXPECT_EQ(wrong.err.find("not the password"), std::string::npos) << wrong.err;

    platform::DeleteFile(appDir.file("Data1.cab"));
    Result missing = run(check);
    EXPECT_EQ(missing.status, 4) << missing.out;
    EXPECT_EQ(missing.out.rfind("refused: the package ", 0), 0u) << missing.out;
    EXPECT_EQ(run({"--check", "--backup", "x"}).status, 64);
}

// A run that failed and was not restored leaves the database part way: the next run prints the
// facts and does nothing (exit 10), --restore-interrupted verifies the backup that run names and
// restores the database to its content before it (a `restored` row in the journal), after which
// runs go on; a backup that is gone is exit 5, and nothing part way is exit 0 with nothing done.
TEST_F(Jxcupgrade, APartWayDatabaseIsStatus10UntilTheInterruptedRunIsRestored)
{
    const std::string report = appDir.file("report.json");
    const std::string table = JournalTable;
    writePackage({{"1_base.sql", "CREATE TABLE stock (item varchar(10))\r\nGO\r\n"
                                 "INSERT INTO stock VALUES ('pear')\r\n"}});
    ASSERT_EQ(run(standard()).status, 0);
    const testsupport::Package failing{
        {"1_add.sql", "INSERT INTO stock VALUES ('apple')\r\n"},
        {"2_fails.sql", "SELECT * FROM no_such_table\r\n"},
    };
    failing.write(appDir.file("Data1.cab"));
    ASSERT_EQ(run(standard({"--backup", appDir.file("failed")})).status, 1);
    const std::string failedBackup = testsupport::pathAsToolNamesIt(appDir.file("failed.dat"));

    Result blocked = run(standard({"--backup", appDir.file("third"), "--report", report}));
    EXPECT_EQ(blocked.status, 10) << blocked.err;
    EXPECT_NE(blocked.err.find("上一次升级没有完成"), std::string::npos) << blocked.err;
    EXPECT_NE(blocked.err.find("执行到的脚本：2_fails.sql"), std::string::npos) << blocked.err;
    EXPECT_NE(blocked.err.find("结果：failed, not restored"), std::string::npos) << blocked.err;
    EXPECT_NE(blocked.err.find(failedBackup), std::string::npos) << blocked.err;
    EXPECT_NE(blocked.err.find("--restore-interrupted"), std::string::npos) << blocked.err;
    EXPECT_FALSE(platform::FileExists(appDir.file("third.dat")));
    EXPECT_EQ(reportProblems(report), "");
    EXPECT_EQ(jsonAt(report, "exit/status"), "10");
    EXPECT_EQ(jsonAt(report, "outcome"), "\"nothing-done\"");
    EXPECT_EQ(jsonAt(report, "journal/part_way_run"), "\"2\"");
    EXPECT_EQ(query("SELECT COUNT(*) FROM stock"), "2");
    // --check says the same without doing anything.
    Result check = run({"--check", "--server", "127.0.0.1," + std::to_string(server().port()),
                        "--password-stdin"});
    EXPECT_EQ(check.status, 10) << check.err;
    EXPECT_EQ(check.out.rfind("part way: run 2 ", 0), 0u) << check.out;

    Result restored =
        run({"--restore-interrupted", "--server", "127.0.0.1," + std::to_string(server().port()),
             "--password-stdin", "--report", report});
    EXPECT_EQ(restored.status, 0) << restored.err;
    EXPECT_NE(restored.err.find("数据库还原完成！"), std::string::npos) << restored.err;
    EXPECT_EQ(query("SELECT COUNT(*) FROM stock"), "1");
    EXPECT_EQ(query("SELECT item FROM stock"), "pear");
    EXPECT_EQ(query("SELECT COUNT(*) FROM " + table), "2");
    EXPECT_EQ(query("SELECT outcome FROM " + table + " ORDER BY run_id DESC"), "restored");
    EXPECT_EQ(query("SELECT over_run_id FROM " + table + " ORDER BY run_id DESC"), "2");
    EXPECT_EQ(reportProblems(report), "");
    EXPECT_EQ(jsonAt(report, "exit/status"), "0");
    EXPECT_EQ(jsonAt(report, "outcome"), "\"failed-restored\"");
    EXPECT_EQ(jsonAt(report, "journal/outcome"), "\"restored\"");

    // Nothing part way now: nothing to restore.
    Result nothing = run({"--restore-interrupted", "--server",
                          "127.0.0.1," + std::to_string(server().port()), "--password-stdin"});
    EXPECT_EQ(nothing.status, 0) << nothing.err;
    EXPECT_NE(nothing.err.find("没有未完成的升级"), std::string::npos) << nothing.err;

    // A run goes on again; when its backup is gone, the restore is refused before the database
    // is touched.
    ASSERT_EQ(run(standard({"--backup", appDir.file("fourth")})).status, 1);
    ASSERT_TRUE(platform::DeleteFile(appDir.file("fourth.dat")));
    Result gone = run({"--restore-interrupted", "--server",
                       "127.0.0.1," + std::to_string(server().port()), "--password-stdin"});
    EXPECT_EQ(gone.status, 5) << gone.err;
    EXPECT_NE(gone.err.find("备份文件无法读取，数据库未还原"), std::string::npos) << gone.err;
    EXPECT_EQ(query("SELECT COUNT(*) FROM stock"), "2");
    EXPECT_EQ(query("SELECT outcome FROM " + table + " ORDER BY run_id DESC"),
              "failed, not restored");
}

// A stop while --restore-interrupted verifies the backup (each tenth of it takes 0.3 s): the
// verification is cancelled at once, the restore never begins, exit 6, and the database is still
// part way, with the way back named as before.
TEST_F(Jxcupgrade, StopWhileTheInterruptedRunsBackupIsVerifiedRestoresNothing)
{
    if (testsupport::toolUnderWine())
        GTEST_SKIP() << "the stop is asked for with a POSIX signal";
    const std::string trace = appDir.file("trace.txt");
    const std::string report = appDir.file("report.json");
    StandinServer slow({"--database", "shop", "--trace", trace, "--stats-ms", "300"});
    writePackage({{"1_base.sql", "CREATE TABLE stock (item varchar(10))\r\n"}});
    ASSERT_EQ(run(standard({}, &slow)).status, 0);
    const testsupport::Package failing{
        {"1_add.sql", "INSERT INTO stock VALUES ('apple')\r\n"},
        {"2_fails.sql", "SELECT * FROM no_such_table\r\n"},
    };
    failing.write(appDir.file("Data1.cab"));
    ASSERT_EQ(run(standard({"--backup", appDir.file("failed")}, &slow)).status, 1);
    // What the stand-in is sent from here on (it keeps its trace open).
    const size_t before = platform::readFileBytes(trace).size();
    const auto sentSince = [&] { return platform::readFileBytes(trace).substr(before); };

    Running running =
        spawn({"--restore-interrupted", "--server", "127.0.0.1," + std::to_string(slow.port()),
               "--password-stdin", "--report", report});
    ASSERT_TRUE(awaitWhileRunning(
        running, [&] { return sentSince().find("VERIFYONLY") != std::string::npos; }));
    ASSERT_EQ(kill(running.pid, SIGTERM), 0);
    // Well before the verification would end by itself.
    const bool stopped = endsWithin(running, 2);
    Result r = finish(running);
    ASSERT_TRUE(stopped) << "the verification went on after the stop\n" << r.err;
    EXPECT_EQ(r.status, 6) << r.err;
    EXPECT_NE(r.err.find("数据库未改动"), std::string::npos) << r.err;
    const std::string sent = sentSince();
    EXPECT_EQ(sent.find("Restore Database"), std::string::npos) << sent;
    EXPECT_EQ(query("SELECT COUNT(*) FROM stock", &slow), "1") << "the database is as it was";
    EXPECT_EQ(reportProblems(report), "");
    EXPECT_EQ(jsonAt(report, "exit/status"), "6");
    EXPECT_EQ(jsonAt(report, "stopped"), "true");
    // The way back is still there: the next run is refused and names it.
    Result blocked = run(standard({"--backup", appDir.file("third")}, &slow));
    EXPECT_EQ(blocked.status, 10) << blocked.err;
}

// A journal table that cannot be read (here one of another shape) is status 10 with the server's
// reason: no run goes on blind over it, and --restore-interrupted does not guess.
TEST_F(Jxcupgrade, AJournalThatCannotBeReadIsStatus10)
{
    query(std::string("CREATE TABLE ") + JournalTable + " (something int)");
    writePackage({{"1_t.sql", "CREATE TABLE t (id INT)\r\n"}});
    Result r = run(standard());
    EXPECT_EQ(r.status, 10) << r.err;
    EXPECT_NE(r.err.find("无法读取数据库的升级记录"), std::string::npos) << r.err;
    EXPECT_FALSE(platform::FileExists(appDir.file("shop.dat")));
    EXPECT_EQ(query("SELECT COUNT(*) FROM sqlite_master WHERE name = 't'"), "0");
    Result restore = run({"--restore-interrupted", "--server",
                          "127.0.0.1," + std::to_string(server().port()), "--password-stdin"});
    EXPECT_EQ(restore.status, 10) << restore.err;
}
