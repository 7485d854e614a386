// jxcupgrade end to end: a package made with the archive writer, the stand-in server reached
// through the real ODBC driver, the program run as a separate process.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/UnitDM.h"
#include "archive/BackupWriter.h"
#include "platform/CodePage.h"
#include "platform/Files.h"
#include "tests/support/Standin.h"
#include "tests/support/TempFolder.h"

using platform::ansi;
using testsupport::StandinServer;
using testsupport::TempFolder;

namespace {

struct Result {
    int status = -1;
    std::string err; // UTF-8
};

class Jxcupgrade : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A private copy of the program, so its error log lands in a folder of this test.
        program = appDir.file("jxcupgrade");
        platform::WriteFileBytes(program, platform::ReadFileBytes(JXCUPGRADE_PATH));
        chmod(program.c_str(), 0755);
        writeRegistry("sa", "shop");
    }

    void writeRegistry(const std::string& login, const std::string& database)
    {
        registry = appDir.write("registry.reg", "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\vornel\\ravadovar\\MdsParam]\r\n"
                                                "\"Login\"=\"" + login + "\"\r\n\"Database\"=\"" + database + "\"\r\n");
    }

    // Scripts in manifest order; the package lands beside the program as Data1.cab.
    void writePackage(const std::vector<std::pair<std::string, std::string>>& scripts)
    {
        archive::TBackupWriter writer(appDir.file("Data1.cab"), clFastest);
        writer.WriteHeader("", 0);
        std::string manifest = "[JXCDB]\r\n";
        int key = 1;
        auto add = [&](const std::string& name, const std::string& text) {
            writer.BeginMember("C:\\pack\\" + name, platform::DateTimeToDos(2024, 1, 1, 0, 0, 0));
            writer.WriteData(text.data(), text.size());
            writer.EndMember();
        };
        for (const auto& [name, text] : scripts) {
            add(name, text);
            manifest += std::to_string(key++) + "=" + name + "\r\n";
        }
        add("DOZUpdate.ini", manifest);
        writer.Finish();
    }

    Result run(std::vector<std::string> args, const std::string& stdinText = Server::password())
    {
        std::string errFile = appDir.file("stderr.txt");
        std::string inFile = appDir.write("stdin.txt", stdinText + "\n");
        pid_t pid = fork();
        if (pid == 0) {
            freopen(errFile.c_str(), "w", stderr);
            freopen(inFile.c_str(), "r", stdin);
            setenv("JXCSJ_REGISTRY_FILE", registry.c_str(), 1);
            setenv("TMPDIR", temp.path().c_str(), 1);
            std::vector<char*> argv{program.data()};
            for (std::string& a : args)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(program.c_str(), argv.data());
            _exit(127);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        Result r;
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        r.err = platform::ReadFileBytes(errFile);
        return r;
    }

    std::vector<std::string> standard(const std::vector<std::string>& more = {})
    {
        std::vector<std::string> a = {"--backup", appDir.file("shop"), "--server",
                                      "127.0.0.1," + std::to_string(server.port()), "--password-stdin"};
        a.insert(a.end(), more.begin(), more.end());
        return a;
    }

    // The first column of the first row of a query against the stand-in.
    std::string query(const std::string& sql)
    {
        platform::TADOConnection connection;
        connection.SetConnectionString(server.oledbConnectionString("shop"));
        connection.Open();
        platform::TADODataSet data;
        data.Connection = &connection;
        data.CommandText = sql;
        data.Open();
        std::string value = data.FirstFieldAsString();
        data.Close();
        connection.Close();
        return value;
    }

    struct Server {
        static std::string password() { return StandinServer::Password; }
    };

    TempFolder appDir, temp;
    StandinServer server{{"--database", "shop"}};
    std::string program, registry;
};

} // namespace

TEST_F(Jxcupgrade, SuccessfulRunBacksUpRunsEveryScriptAndLeavesNoLog)
{
    writePackage({{"1_table.sql", "CREATE TABLE goods (id INT, name NVARCHAR(40))\r\nGO\r\n"
                                  "INSERT INTO goods VALUES (1, N'" + ansi("苹果") + "')\r\n"},
                  {"2_view.sql", "CREATE VIEW v_goods AS SELECT id, name FROM goods\r\nGO\r\n"}});
    Result r = run(standard());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("数据库升级完成"), std::string::npos);
    EXPECT_NE(r.err.find("正在升级脚本文件：1_table.sql"), std::string::npos);
    EXPECT_TRUE(platform::FileExists(appDir.file("shop.dat")));
    EXPECT_FALSE(platform::FileExists(appDir.file("UpdateError.Txt")));
    EXPECT_EQ(query("SELECT name FROM v_goods WHERE id = 1"), ansi("苹果"));
}

TEST_F(Jxcupgrade, FailedScriptIsLoggedAndRestoredOnlyWhenAsked)
{
    writePackage({{"1_table.sql", "CREATE TABLE goods (id INT)\r\nGO\r\nINSERT INTO goods VALUES (7)\r\n"}});
    ASSERT_EQ(run(standard()).status, 0);

    writePackage({{"2_add.sql", "INSERT INTO goods VALUES (8)\r\nGO\r\nSELECT * FROM no_such_table\r\n"}});
    Result kept = run(standard());
    EXPECT_EQ(kept.status, 1) << kept.err;
    EXPECT_NE(kept.err.find("数据库升级失败"), std::string::npos);
    EXPECT_NE(kept.err.find("数据库未还原"), std::string::npos);
    EXPECT_NE(platform::ReadFileBytes(appDir.file("UpdateError.Txt")).find("no_such_table"), std::string::npos);
    EXPECT_EQ(query("SELECT COUNT(*) FROM goods"), "2");

    writePackage({{"3_wipe.sql", "DELETE FROM goods\r\nGO\r\nSELECT * FROM no_such_table\r\n"}});
    Result restored = run(standard({"--restore-on-failure"}));
    EXPECT_EQ(restored.status, 1) << restored.err;
    EXPECT_NE(restored.err.find("数据库还原完成"), std::string::npos);
    EXPECT_EQ(query("SELECT COUNT(*) FROM goods"), "2");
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

    Result noBackupFolder = run({"--backup", appDir.file("no/such/folder/b"), "--server",
                                 "127.0.0.1," + std::to_string(server.port()), "--password-stdin"});
    EXPECT_EQ(noBackupFolder.status, 3) << noBackupFolder.err;
    EXPECT_TRUE(platform::FileExists(appDir.file("UpdateError.Txt")));

    EXPECT_EQ(run({}).status, 64);
    EXPECT_EQ(run({"--backup"}).status, 64);
    EXPECT_EQ(run({"--backup", "x", "--password", "secret"}).status, 64);
}
