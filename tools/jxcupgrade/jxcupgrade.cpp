// jxcupgrade: the main window's upgrade sequence for automation and headless checks: unpack the
// package, read the manifest, connect, back up, run the scripts, and restore on request.
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <unistd.h>

#include "app/core/CoreConnection.h"
#include "app/core/UnitDM.h"
#include "app/core/UnitPublic.h"
#include "archive/Backup.h"
#include "controls/core/TarnEncrypt.h"
#include "platform/CodePage.h"
#include "platform/Exception.h"
#include "platform/Files.h"
#include "platform/Paths.h"
#include "platform/Registry.h"
#include "tools/jxcupgrade/ConsoleStatus.h"

namespace
{

enum ExitCode {
    Complete = 0,
    ScriptFailed = 1,
    ConnectFailed = 2,
    BackupFailed = 3,
    PackageFailed = 4,
    Usage = 64
};

const char* const UsageText =
    "usage: jxcupgrade --backup FILE [--package PATH] [--server NAME] [--user NAME]\n"
    "                  [--database NAME] [--password-stdin] [--restore-on-failure] "
    "[--show-errors]\n"
    "\n"
    "Runs the upgrade of the window program without a window: unpacks the package into the work\n"
    "folder, reads its manifest, connects, backs the database up into FILE on the server "
    "(\".dat\"\n"
    "is appended unless FILE ends in a dot and three characters; a relative FILE is taken from "
    "the\n"
    "current folder), runs the upgrade scripts, and on failure restores the backup only when\n"
    "--restore-on-failure is given. Every status text goes to stderr; failed batches are logged "
    "to\n"
    "UpdateError.Txt beside this program.\n"
    "\n"
    "  --package PATH        the package (default: Data1.cab beside this program)\n"
    "  --server NAME         server as host, host,port or host\\instance (default: this computer's "
    "name)\n"
    "  --user NAME           login (default: \"Login\" of the registry file, else sa)\n"
    "  --database NAME       database (default: \"Database\" of the registry file)\n"
    "  --password-stdin      read the password from the first line of stdin (default: the stored\n"
    "                        \"Password\" of the registry file); it is never taken from the "
    "command line\n"
    "  --restore-on-failure  restore the backup when a script failed\n"
    "  --show-errors         print every failing batch's message as it happens\n"
    "\n"
    "Texts on the command line and stdin are UTF-8. The registry file is $JXCSJ_REGISTRY_FILE\n"
    "(default /etc/vorneljxcsj/registry.reg).\n"
    "\n"
    "Exit status: 0 upgrade complete, 1 a script failed (restored or not), 2 connection failed,\n"
    "3 backup failed, 4 package missing, unreadable, not unpacked whole or without its manifest,\n"
    "64 usage.\n";

std::string A(const char* utf8Text)
{
    return platform::ansi(utf8Text);
}

// Console services that keep the status line tidy and print RunSQL's dialogs only on request.
class UpgradeConsole : public platform::ConsoleUi
{
public:
    UpgradeConsole(ConsoleStatus& status, bool showErrors)
        : m_status(status), m_showErrors(showErrors)
    {
    }
    int messageBox(const std::string& text, const std::string& caption, int flags) override
    {
        m_status.finishLine();
        return ConsoleUi::messageBox(text, caption, flags);
    }
    void messageDialog(const std::string& text) override
    {
        if (!m_showErrors)
            return;
        m_status.finishLine();
        ConsoleUi::messageDialog(text);
    }
    void errorBox(const std::string& text) override
    {
        m_status.finishLine();
        ConsoleUi::errorBox(text);
    }

private:
    ConsoleStatus& m_status;
    bool m_showErrors;
};

struct Options {
    std::string backup, package, server, user, database;
    bool haveUser = false, haveDatabase = false, haveServer = false;
    bool passwordStdin = false, restoreOnFailure = false, showErrors = false;
};

bool parse(int argc, char** argv, Options& o)
{
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&](std::string& into) {
            if (i + 1 >= argc)
                return false;
            into = argv[++i];
            return true;
        };
        if (a == "--backup") {
            if (!value(o.backup))
                return false;
        } else if (a == "--package") {
            if (!value(o.package))
                return false;
        } else if (a == "--server") {
            if (!value(o.server))
                return false;
            o.haveServer = true;
        } else if (a == "--user") {
            if (!value(o.user))
                return false;
            o.haveUser = true;
        } else if (a == "--database") {
            if (!value(o.database))
                return false;
            o.haveDatabase = true;
        } else if (a == "--password-stdin") {
            o.passwordStdin = true;
        } else if (a == "--restore-on-failure") {
            o.restoreOnFailure = true;
        } else if (a == "--show-errors") {
            o.showErrors = true;
        } else {
            return false;
        }
    }
    return !o.backup.empty();
}

// A relative backup file name would be resolved by the server in its own folder.
std::string absolute(const std::string& utf8Path)
{
    if (!utf8Path.empty() && utf8Path[0] == '/')
        return utf8Path;
    char cwd[PATH_MAX];
    if (!getcwd(cwd, sizeof cwd))
        return utf8Path;
    return std::string(cwd) + "/" + utf8Path;
}

} // namespace

int main(int argc, char** argv)
{
    Options o;
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(UsageText, stdout);
        return Complete;
    }
    if (!parse(argc, argv, o)) {
        std::fputs(UsageText, stderr);
        return Usage;
    }

    ConsoleStatus status;
    UpgradeConsole console(status, o.showErrors);
    platform::setUi(&console);
    TDM dataModule;
    DM = &dataModule;

    // What an unexpected error means for the exit status depends on how far the run got.
    int failureExit = PackageFailed;
    try {
        InitFolders();
        ScriptList = std::make_unique<std::vector<std::string>>();

        // Defaults as the connection dialog fills them.
        // A value that cannot be read ends the filling there, as in the dialog.
        std::string user = A("sa"), password, database;
        platform::TRegistry registry;
        try {
            if (registry.OpenKeyReadOnly(DBConnectRegistryKey)) {
                user = registry.ReadString("Login");
                std::string stored = registry.ReadString("Password");
                if (!o.passwordStdin)
                    password = DecryptPassword(stored);
                database = registry.ReadString("Database");
            }
        } catch (const platform::Exception& e) {
            console.errorBox(e.message());
        }
        registry.CloseKey();
        if (o.haveUser)
            user = platform::ansi(o.user);
        if (o.haveDatabase)
            database = platform::ansi(o.database);
        if (o.passwordStdin) {
            std::string line;
            std::getline(std::cin, line);
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            password = platform::ansi(line);
        }
        std::string server = o.haveServer ? platform::ansi(o.server) : GetLocalComputerName();

        // The package.
        std::string package = o.package.empty() ? PackagePath() : platform::ansiPath(o.package);
        TBackupFile backupFile;
        if (!UnpackPackage(backupFile, package)) {
            std::fprintf(stderr, "%s%s\n", platform::utf8(A("升级包不存在：")).c_str(),
                         platform::utf8(package).c_str());
            return PackageFailed;
        }
        // A reader failure or a continuation volume that never came leaves scripts missing or cut
        // short: running them would report an upgrade that did not happen.
        if (backupFile.ErrorCode() != 0 || !backupFile.ContinueFlag()) {
            std::fprintf(stderr, "%s\n", platform::utf8(A("升级包无法完整解压，升级终止")).c_str());
            return PackageFailed;
        }
        // Without its manifest a package lists no scripts, and the run would end as complete.
        const std::string manifest = platform::FileInFolder(WorkDir(), "DOZUpdate.ini");
        if (!platform::FileExists(manifest)) {
            std::fprintf(stderr, "%s%s\n",
                         platform::utf8(A("升级包中没有清单文件，升级终止：")).c_str(),
                         platform::utf8(manifest).c_str());
            return PackageFailed;
        }
        LoadScriptList();

        if (platform::FileExists(ErrorLogPath()))
            platform::DeleteFile(ErrorLogPath());

        failureExit = ConnectFailed;
        status.setText(A("连接数据库..."));
        // Trimmed as the dialog trims its boxes; without a computer name the address is the server.
        user = TrimBoxText(user);
        database = TrimBoxText(database);
        server = TrimBoxText(server);
        if (server.empty())
            server = TrimBoxText(GetLocalIP());
        if (user.empty() || database.empty()) {
            status.finishLine();
            std::fprintf(
                stderr, "%s\n",
                platform::utf8(A(user.empty() ? "数据库用户名不能为空！" : "数据库套帐不能为空！"))
                    .c_str());
            status.setText(A("数据库连接失败，升级终止"));
            return ConnectFailed;
        }
        try {
            DM->ADOSqlServer.Close();
            DM->ADOSqlServer.SetConnectionString(
                BuildConnectionString(password, user, database, server));
            DM->ADOSqlServer.Open();
            DBName = database;
        } catch (const platform::Exception& e) {
            status.finishLine();
            std::fprintf(stderr, "%s\n", platform::utf8(e.message()).c_str());
            status.setText(A("数据库连接失败，升级终止"));
            return ConnectFailed;
        }

        failureExit = BackupFailed;
        status.setText(A("设置数据库备份路径..."));
        BackupPath = ApplyBackupFileNameRule(platform::ansiPath(absolute(o.backup)));
        status.setText(A("正在备份数据库..."));
        if (!BackupDatabase()) {
            status.setText(A("数据库备份失败，升级终止"));
            status.finishLine();
            std::fprintf(
                stderr, "%s\n%s%s\n", platform::utf8(A("数据库备份失败，不能进行升级！")).c_str(),
                platform::utf8(A("错误日志：")).c_str(), platform::utf8(ErrorLogPath()).c_str());
            return BackupFailed;
        }

        failureExit = ScriptFailed;
        status.setText(A("升级数据库..."));
        FailCount = 0;
        bool upgraded = false;
        try {
            upgraded = RunUpgradeScripts(status);
        } catch (const platform::Exception& e) {
            // A script that cannot be read stops the run part way, with earlier scripts already
            // applied: that is a failed run, and the restore asked for below still applies.
            status.finishLine();
            std::fprintf(stderr, "jxcupgrade: %s\n", platform::utf8(e.message()).c_str());
            ++FailCount;
        }
        if (upgraded) {
            if (platform::FileExists(ErrorLogPath()))
                platform::DeleteFile(ErrorLogPath());
            status.setText(A("数据库升级完成"));
            status.finishLine();
            std::fprintf(stderr, "%s\n", platform::utf8(A("数据库升级完成！")).c_str());
            return Complete;
        }

        status.setText(A("数据库升级失败"));
        status.finishLine();
        std::fprintf(stderr, "%s%d\n%s%s\n", platform::utf8(A("失败的脚本数：")).c_str(), FailCount,
                     platform::utf8(A("错误日志：")).c_str(),
                     platform::utf8(ErrorLogPath()).c_str());
        if (!o.restoreOnFailure) {
            std::fprintf(stderr, "%s\n",
                         platform::utf8(A("数据库未还原（未给出 --restore-on-failure）")).c_str());
            return ScriptFailed;
        }
        status.setText(A("正在还原数据库..."));
        bool restored = false;
        try {
            restored = RestoreDatabase();
        } catch (const platform::Exception& e) {
            status.finishLine();
            std::fprintf(stderr, "%s\n", platform::utf8(e.message()).c_str());
        }
        status.setText(A(restored ? "数据库还原完成" : "数据库还原失败"));
        status.finishLine();
        std::fprintf(stderr, "%s\n",
                     platform::utf8(A(restored ? "数据库还原完成！" : "数据库还原失败！")).c_str());
        return ScriptFailed;
    } catch (const platform::Exception& e) {
        status.finishLine();
        std::fprintf(stderr, "jxcupgrade: %s\n", platform::utf8(e.message()).c_str());
        return failureExit;
    } catch (const std::exception& e) {
        // The core's messages are code page text.
        status.finishLine();
        std::fprintf(stderr, "jxcupgrade: %s\n", platform::utf8(e.what()).c_str());
        return failureExit;
    } catch (...) {
        status.finishLine();
        std::fprintf(stderr, "jxcupgrade: %s\n", platform::utf8(A("未知错误")).c_str());
        return failureExit;
    }
}
