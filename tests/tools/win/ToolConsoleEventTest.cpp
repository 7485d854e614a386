// jxcupgrade.exe when its console window is closed during the scripts or the restore, against the
// stand-in (scripts/test-windows.sh starts it with a delay before every batch and a longer one
// before every restore, and names its port). The
// close event is delivered as the system delivers it: a thread started in the program at the
// system's control routine, which calls the program's handlers; Windows ends the program once
// that thread's handler returns. By then the stop must be in the error log, naming the backup
// that restores the database, and no restore may have been started.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "archive/BackupWriter.h"
#include "db/Ado.h"
#include "platform/CodePage.h"
#include "platform/Files.h"
#include "platform/Paths.h"
#include "platform/win/Text.h"
#include "tests/support/TempFolder.h"

using namespace platform;
using db::TADOCommand;
using db::TADOConnection;
using db::TADODataSet;

namespace
{

constexpr const char* Password = "Secret1";

int standinPort()
{
    const char* port = std::getenv("JXCSJ_TEST_STANDIN_PORT");
    return port ? std::atoi(port) : 0;
}

// A second stand-in whose backups never end by themselves (ten steps of a minute).
int slowBackupPort()
{
    const char* port = std::getenv("JXCSJ_TEST_SLOW_BACKUP_PORT");
    return port ? std::atoi(port) : 0;
}

std::string query(const std::string& sql, int port = standinPort())
{
    TADOConnection connection;
    connection.SetConnectionString(
        std::string("Provider=SQLOLEDB.1;Password=") + Password +
        ";Persist Security Info=True;User ID=sa;Initial Catalog=shop;Data Source=127.0.0.1," +
        std::to_string(port));
    connection.Open();
    TADODataSet data;
    data.Connection = &connection;
    data.CommandText = sql;
    data.Open();
    std::string value = data.firstFieldAsString();
    data.Close();
    return value;
}

void execute(const std::string& sql)
{
    TADOConnection connection;
    connection.SetConnectionString(
        std::string("Provider=SQLOLEDB.1;Password=") + Password +
        ";Persist Security Info=True;User ID=sa;Initial Catalog=shop;Data Source=127.0.0.1," +
        std::to_string(standinPort()));
    connection.Open();
    TADOCommand command;
    command.Connection = &connection;
    command.CommandText = sql;
    command.Execute();
}

void writePackage(const std::string& path,
                  const std::vector<std::pair<std::string, std::string>>& scripts)
{
    std::string manifest = "[JXCDB]\r\n";
    int key = 1;
    int64_t total = 0;
    for (const auto& [name, text] : scripts) {
        manifest += std::to_string(key++) + "=" + name + "\r\n";
        total += static_cast<int64_t>(text.size());
    }
    total += static_cast<int64_t>(manifest.size());
    archive::TBackupWriter writer(path, clFastest);
    writer.writeHeader("", static_cast<int32_t>(total));
    auto add = [&](const std::string& name, const std::string& text) {
        writer.beginMember("C:\\pack\\" + name, dateTimeToDos(2024, 1, 1, 0, 0, 0));
        writer.writeData(text.data(), text.size());
        writer.endMember();
    };
    add("DOZUpdate.ini", manifest);
    for (const auto& [name, text] : scripts)
        add(name, text);
    writer.finish();
}

HANDLE inheritable(const std::string& path, bool write)
{
    SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
    return CreateFileW(win::widePath(path).c_str(), write ? GENERIC_WRITE : GENERIC_READ,
                       FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                       write ? CREATE_ALWAYS : OPEN_EXISTING, 0, nullptr);
}

// A file another process is writing, read while it still holds it open.
std::string readShared(const std::string& path)
{
    HANDLE h = CreateFileW(win::widePath(path).c_str(), GENERIC_READ,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return {};
    std::string bytes;
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(h, buffer, sizeof(buffer), &got, nullptr) && got > 0)
        bytes.append(buffer, got);
    CloseHandle(h);
    return bytes;
}

// A Windows program cannot run the schema's checker: a report is kept, under a name that gives
// the exit status it must tell, in JXCSJ_TEST_REPORT_DIR, where scripts/test-windows.sh checks it
// against docs/report.schema.json once the tests have ended.
void keepForTheSchemaCheck(const std::string& report, int status, const char* name)
{
    const char* folder = std::getenv("JXCSJ_TEST_REPORT_DIR");
    if (folder == nullptr || *folder == '\0')
        return;
    writeFileBytes(std::string(folder) + "\\status-" + std::to_string(status) + "-" + name +
                       ".json",
                   readShared(report));
}

bool waitFor(const std::function<bool()>& condition, int seconds)
{
    for (int i = 0; i < seconds * 100; ++i) {
        if (condition())
            return true;
        Sleep(10);
    }
    return condition();
}

class ToolConsoleEvent : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_NE(standinPort(), 0) << "JXCSJ_TEST_STANDIN_PORT names the stand-in's port";
        writeFileBytes(program, readFileBytes(programFolder() +
                                              "..\\..\\..\\tools\\jxcupgrade\\jxcupgrade.exe"));
        const std::string registry =
            app.write("registry.reg", "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\vornel\\"
                                      "ravadovar\\MdsParam]\r\n\"Login\"=\"sa\"\r\n\"Database\"="
                                      "\"shop\"\r\n");
        SetEnvironmentVariableW(L"JXCSJ_REGISTRY_FILE", win::widePath(registry).c_str());
        app.write("stdin.txt", std::string(Password) + "\n");
    }
    void TearDown() override
    {
        if (process.hProcess) {
            TerminateProcess(process.hProcess, 1);
            WaitForSingleObject(process.hProcess, 10000);
            CloseHandle(process.hProcess);
        }
    }

    // Starts the upgrade of the package in app, restoring on failure when asked, against the
    // stand-in on port, and waits until stderr shows the text (by default: the scripts run).
    void startUpgrade(int port = standinPort(), const std::string& until = "正在升级脚本文件：1_",
                      const std::wstring& more = L"")
    {
        STARTUPINFOW startup{};
        startup.cb = sizeof(startup);
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = inheritable(app.file("stdin.txt"), false);
        startup.hStdOutput = inheritable(app.file("stdout.txt"), true);
        startup.hStdError = inheritable(app.file("stderr.txt"), true);
        std::wstring command = L"\"" + win::widePath(program) + L"\" --backup \"" +
                               win::widePath(app.file("shop")) + L"\" --server 127.0.0.1," +
                               std::to_wstring(port) +
                               L" --password-stdin --restore-on-failure --replace-backup" +
                               // The cases share the database, and a case stopped during the
                               // scripts leaves its run part way in the journal: the next case
                               // upgrades the database as it is.
                               L" --again" + more;
        ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                   nullptr, &startup, &process));
        for (HANDLE h : {startup.hStdInput, startup.hStdOutput, startup.hStdError})
            CloseHandle(h);
        CloseHandle(process.hThread);
        ASSERT_TRUE(waitFor([&] { return err().find(until) != std::string::npos; }, 60)) << err();
    }

    // Delivers the close event and waits until the handler has returned: the moment Windows
    // ends the program.
    void closeConsole()
    {
        // Through void*: a FARPROC converts to a thread routine only by way of a plain pointer.
        const auto controlRoutine =
            reinterpret_cast<LPTHREAD_START_ROUTINE>(reinterpret_cast<void*>(
                GetProcAddress(GetModuleHandleW(L"kernelbase.dll"), "CtrlRoutine")));
        ASSERT_NE(controlRoutine, nullptr);
        HANDLE delivery =
            CreateRemoteThread(process.hProcess, nullptr, 0, controlRoutine,
                               reinterpret_cast<void*>(ULONG_PTR(CTRL_CLOSE_EVENT)), 0, nullptr);
        ASSERT_NE(delivery, nullptr) << GetLastError();
        ASSERT_EQ(WaitForSingleObject(delivery, 30000), WAIT_OBJECT_0);
        CloseHandle(delivery);
    }

    // Wine lets the program go on where Windows would end it: it must end by itself, having
    // asked nothing and restored nothing. Its exit status goes to status.
    void expectItEndsWithoutARestore(DWORD* status = nullptr)
    {
        ASSERT_EQ(WaitForSingleObject(process.hProcess, 60000), WAIT_OBJECT_0);
        if (status)
            GetExitCodeProcess(process.hProcess, status);
        CloseHandle(process.hProcess);
        process.hProcess = nullptr;
        EXPECT_EQ(err().find("正在还原数据库"), std::string::npos) << err();
    }

    // The tool writes UTF-8 to a file.
    std::string err() const { return readShared(app.file("stderr.txt")); }
    std::string log() const { return utf8(readShared(app.file("UpdateError.Txt"))); }

    testsupport::TempFolder app;
    const std::string program = app.file("jxcupgrade.exe");
    PROCESS_INFORMATION process{};
};

} // namespace

// Between two batches: the batch in flight ends, the run writes the stop, then the handler lets
// the program end.
TEST_F(ToolConsoleEvent, ClosingTheConsoleDuringTheScriptsLogsTheStopAndRestoresNothing)
{
    std::string many;
    for (int i = 0; i < 100; ++i)
        many += "INSERT INTO goods VALUES (" + std::to_string(i) + ")\r\nGO\r\n";
    execute("CREATE TABLE goods (id INT)");
    writePackage(app.file("Data1.cab"),
                 {{"1_many.sql", many}, {"2_after.sql", "CREATE TABLE later_t (id INT)\r\n"}});
    const std::string report = app.file("report.json");
    startUpgrade(standinPort(), "正在升级脚本文件：1_",
                 L" --report \"" + win::widePath(report) + L"\"");
    closeConsole();
    // The report too is written before the handler lets the program end.
    EXPECT_NE(readShared(report).find("\"stopped\": true"), std::string::npos)
        << readShared(report);
    keepForTheSchemaCheck(report, 1, "console-closed-during-the-scripts");
    const std::string written = log();
    EXPECT_NE(written.find("脚本文件：1_many.sql"), std::string::npos) << written;
    EXPECT_NE(written.find("升级被中断"), std::string::npos) << written;
    EXPECT_NE(written.find("数据库可能只升级了一部分"), std::string::npos) << written;
    EXPECT_NE(written.find(utf8(app.file("shop.dat"))), std::string::npos) << written;
    EXPECT_EQ(written.find("INSERT"), std::string::npos) << written;

    expectItEndsWithoutARestore();
    EXPECT_EQ(query("SELECT COUNT(*) FROM sqlite_master WHERE name = 'later_t'"), "0");
    const int kept = std::stoi(query("SELECT COUNT(*) FROM goods"));
    EXPECT_GT(kept, 0);
    EXPECT_LT(kept, 100);
}

// A batch that outlasts the few seconds the system allows: the handler has the stop written
// before it lets the program end, saying that a batch was still in flight; the entry is written
// once.
TEST_F(ToolConsoleEvent, ABatchStillInFlightWhenTimeRunsOutIsNamedInTheLogAllTheSame)
{
    execute("CREATE TABLE slow_t (id INT)");
    writePackage(app.file("Data1.cab"), {{"1_slow.sql", "INSERT INTO slow_t VALUES (1)\r\nGO\r\n"
                                                        "WAITFOR DELAY '00:00:08'\r\nGO\r\n"
                                                        "INSERT INTO slow_t VALUES (2)\r\n"},
                                         {"2_after.sql", "CREATE TABLE later_slow (id INT)\r\n"}});
    startUpgrade();
    // The first batch is done: the long one is in flight (or about to be).
    ASSERT_TRUE(waitFor([] { return query("SELECT COUNT(*) FROM slow_t") == "1"; }, 30));
    closeConsole();
    const std::string written = log();
    EXPECT_NE(written.find("脚本文件：1_slow.sql"), std::string::npos) << written;
    EXPECT_NE(written.find("一个批次正在执行"), std::string::npos) << written;
    EXPECT_NE(written.find(utf8(app.file("shop.dat"))), std::string::npos) << written;

    expectItEndsWithoutARestore();
    // Wine lets the run go on to its end, which adds the way back after the stop's entry.
    const std::string after = log();
    EXPECT_EQ(after.substr(0, written.size()), written) << after;
    EXPECT_EQ(after.find("升级被中断"), after.rfind("升级被中断")) << "the stop is written once";
    EXPECT_EQ(query("SELECT COUNT(*) FROM slow_t"), "1");
    EXPECT_EQ(query("SELECT COUNT(*) FROM sqlite_master WHERE name = 'later_slow'"), "0");
}

// Before the scripts: the backup in flight is cancelled and the run ends with the database
// unchanged, having printed so and written its report. Nothing goes to the error log then, so
// the handler must not wait for a log entry: it lets the program end as soon as the run has
// ended, well before the late record's turn (a second before the end of the hold).
TEST_F(ToolConsoleEvent, ClosingTheConsoleDuringTheBackupEndsTheProgramWellInsideTheHold)
{
    ASSERT_NE(slowBackupPort(), 0) << "JXCSJ_TEST_SLOW_BACKUP_PORT names the slow stand-in's port";
    writePackage(app.file("Data1.cab"), {{"1_never.sql", "CREATE TABLE never_t (id INT)\r\n"}});
    const std::string report = app.file("report.json");
    startUpgrade(slowBackupPort(), "正在备份数据库",
                 L" --report \"" + win::widePath(report) + L"\"");
    const ULONGLONG start = GetTickCount64();
    closeConsole();
    const ULONGLONG held = GetTickCount64() - start;
    EXPECT_LT(held, 2500u) << "the handler held the program until its time was nearly up";
    EXPECT_NE(err().find("升级在执行任何脚本之前停止，数据库未改动"), std::string::npos) << err();
    EXPECT_NE(readShared(report).find("\"exit\""), std::string::npos)
        << "the report is written before the program may end: " << readShared(report);
    keepForTheSchemaCheck(report, 6, "console-closed-during-the-backup");
    EXPECT_EQ(log(), "") << "nothing ran, nothing is logged";

    DWORD status = 0;
    expectItEndsWithoutARestore(&status);
    EXPECT_EQ(status, 6u) << "stopped before any script";
    EXPECT_EQ(query("SELECT COUNT(*) FROM sqlite_master WHERE name = 'never_t'", slowBackupPort()),
              "0");
}

// The restore of a failed run (--restore-on-failure) is in flight when the console is closed, and
// the server holds it longer than the system allows: the restore is not cut by the program, but
// by the moment the handler lets the program end, the error log, the console and the report say
// that it was cut short and name the backup that restores the database.
TEST_F(ToolConsoleEvent, ClosingTheConsoleDuringARestoreThatOutlastsTheHoldSaysItWasCutShort)
{
    writePackage(app.file("Data1.cab"), {{"1_table.sql", "CREATE TABLE cut_t (id INT)\r\n"},
                                         {"2_bad.sql", "SELECT * FROM nowhere\r\n"}});
    const std::string report = app.file("report.json");
    startUpgrade(standinPort(), "正在还原数据库", L" --report \"" + win::widePath(report) + L"\"");
    closeConsole();
    const std::string backup = utf8(app.file("shop.dat"));
    const std::string written = log();
    const size_t cut = written.find("数据库还原被中断");
    ASSERT_NE(cut, std::string::npos) << written;
    EXPECT_NE(written.find(backup, cut), std::string::npos) << written;
    EXPECT_NE(err().find("数据库还原被中断"), std::string::npos) << err();
    const std::string told = readShared(report);
    EXPECT_NE(told.find("\"cut_short\": true"), std::string::npos) << told;
    EXPECT_NE(told.find("\"status\": 5"), std::string::npos) << told;
    keepForTheSchemaCheck(report, 5, "console-closed-during-the-restore");

    // Wine lets the program go on: the restore ends, and the log says so beneath the record.
    ASSERT_EQ(WaitForSingleObject(process.hProcess, 60000), WAIT_OBJECT_0);
    CloseHandle(process.hProcess);
    process.hProcess = nullptr;
    const std::string after = log();
    EXPECT_EQ(after.substr(0, written.size()), written) << after;
    EXPECT_NE(after.find("数据库还原在上面的中断记录写下之后结束", cut), std::string::npos)
        << after;
}
