// jxcupgrade: the upgrade sequence without a window, for automation and headless checks: unpack
// the package, read the manifest, connect, back up, run the scripts, and restore on request.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "app/core/CoreConnection.h"
#include "app/core/RunReport.h"
#include "app/core/UnitDM.h"
#include "app/core/UnitPublic.h"
#include "app/core/UpgradeJournal.h"
#include "app/core/UpgradePlan.h"
#include "app/core/UpgradeSequence.h"
#include "app/core/UpgradeWindow.h"
#include "archive/Backup.h"
#include "platform/CodePage.h"
#include "platform/Console.h"
#include "platform/Exception.h"
#include "platform/Files.h"
#include "platform/FinalStop.h"
#include "platform/Paths.h"
#include "platform/ReplaceFile.h"
#include "platform/StopRequest.h"
#include "platform/ToolMain.h"
#include "platform/Version.h"
#include "tools/jxcupgrade/ConsoleStatus.h"

namespace
{

enum ExitCode {
    Complete = 0,
    ScriptFailed = 1,
    ConnectFailed = 2,
    BackupFailed = 3,
    PackageFailed = 4,
    NotRestored = 5,
    Stopped = 6,
    AlreadyApplied = 7,
    Busy = 8,
    LogUnwritable = 9,
    Usage = 64
};

const char* const UsageText =
    "usage: jxcupgrade --backup FILE [--package PATH] [--server NAME] [--user NAME]\n"
    "                  [--database NAME] [--password-stdin] [--restore-on-failure] "
    "[--show-errors]\n"
    "                  [--replace-backup] [--again] [--report FILE]\n"
    "       jxcupgrade --plan [--package PATH]\n"
    "       jxcupgrade --history [--server NAME] [--user NAME] [--database NAME] "
    "[--password-stdin]\n"
    "\n"
    "Runs the upgrade of the window program without a window: unpacks the package into the work\n"
    "folder, reads its manifest, connects, backs the database up into FILE on the server "
    "(\".dat\"\n"
    "is appended unless FILE ends in a dot and three characters; a relative FILE is taken from "
    "the\n"
    "current folder), runs the upgrade scripts, and on failure restores the backup only when\n"
    "--restore-on-failure is given. Every status text goes to stderr; failed batches are logged "
    "to\n"
    "UpdateError.Txt beside the package.\n"
    "\n"
    "  --package PATH        the package (default: Data1.cab beside this program); the error log\n"
    "                        is written in its folder\n"
    "  --server NAME         server as host, host,port or host\\instance (default: this computer's "
    "name)\n"
    "  --user NAME           login (default: \"Login\" of the registry file, else sa)\n"
    "  --database NAME       database (default: \"Database\" of the registry file)\n"
    "  --password-stdin      read the password from the first line of stdin (default: the stored\n"
    "                        \"Password\" of the registry file); it is never taken from the "
    "command line;\n"
    "                        at a terminal it is asked for and not shown while it is typed\n"
    "  --restore-on-failure  restore the backup when a script failed\n"
    "  --show-errors         print every failing batch's message as it happens\n"
    "  --plan                print what a run would send, touching no server and leaving no work\n"
    "                        folder: the scripts in run order with their batches (count, first\n"
    "                        line of each), the %temp% replacements, the view scripts' retries,\n"
    "                        and every script missing from the package and every batch that\n"
    "                        would be refused, with warnings (separator-like lines, view scripts\n"
    "                        with INSERT/UPDATE/DELETE, UTF-8 without a byte-order mark, %temp%\n"
    "                        in a path with \"'\", stray volumes); exit 0 when everything would\n"
    "                        be sent, 1 otherwise (4 when the package itself cannot be used)\n"
    "  --replace-backup      let the backup replace an existing file of that name (without it an\n"
    "                        existing file is refused before anything is done, exit status 64)\n"
    "  --again               run a package that the database's journal says completed on it\n"
    "                        before (without it such a run does nothing, exit status 7)\n"
    "  --report FILE         write the report of the run (JSON, UTF-8) to FILE at its end, "
    "whatever\n"
    "                        the end; only FILE itself is replaced (a new file takes its name)\n"
    "  --history             connect as a run would and print the database's journal, newest\n"
    "                        first, one line per run (exit 0, or 2 when it cannot connect)\n"
    "  --version             print the version and exit\n"
    "\n"
    "Texts on the command line and stdin are UTF-8. The registry file is $JXCSJ_REGISTRY_FILE\n"
    "(default /etc/vorneljxcsj/registry.reg).\n"
    "\n"
    "Ctrl+C, a termination signal or a hangup (SIGINT, SIGTERM, SIGHUP) is acknowledged on stderr\n"
    "at once. Before the first script (the password prompt, connecting, the backup and its\n"
    "verification) it cancels the statement in flight and the run ends with status 6, the\n"
    "database unchanged. During the scripts the run stops after the batch in flight: that script\n"
    "counts as failed, the backup is restored when --restore-on-failure is given, the work\n"
    "folder removed. A closed stdout or stderr only loses the text written to it.\n"
    "\n"
    "Exit status: 0 upgrade complete, 1 a script failed (and the database was restored, or no\n"
    "restore was asked), 2 connection failed,\n"
    "3 backup failed, 4 package missing, unreadable, not unpacked whole, refused by a rule of\n"
    "the package (a device name, two members on one file, a TotalSize that differs from the\n"
    "data, a [JXCDB] key or section twice), without its manifest or with a manifest that\n"
    "lists no script (the database is not touched),\n"
    "5 a script failed and the restore asked for failed: the database was not restored,\n"
    "6 stopped before any script ran: the database is unchanged,\n"
    "7 the package was already applied to this database (its journal says so); nothing was "
    "done,\n"
    "8 another upgrade holds the database, the work folder or the error log (or another program\n"
    "holds a file of the work folder or the error log): nothing was done,\n"
    "9 the error log cannot be removed or written: nothing was done,\n"
    "64 usage, or a backup file that exists already without --replace-backup.\n";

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
    bool plan = false;
    bool replaceBackup = false;
    bool again = false, history = false;
    std::string report;
};

// On false, error says what was wrong with the command line.
bool parse(int argc, char** argv, Options& o, std::string& error)
{
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&](std::string& into) {
            if (i + 1 >= argc) {
                error = "option " + a + " needs a value";
                return false;
            }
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
        } else if (a == "--plan") {
            o.plan = true;
        } else if (a == "--replace-backup") {
            o.replaceBackup = true;
        } else if (a == "--again") {
            o.again = true;
        } else if (a == "--history") {
            o.history = true;
        } else if (a == "--report") {
            if (!value(o.report))
                return false;
        } else {
            error = (a.size() > 1 && a[0] == '-' ? "unknown option " : "unexpected argument ") + a;
            return false;
        }
    }
    if (o.history) {
        if (o.plan || !o.backup.empty() || !o.package.empty() || o.restoreOnFailure ||
            o.showErrors || o.replaceBackup || o.again || !o.report.empty()) {
            error = "--history takes only --server, --user, --database and --password-stdin";
            return false;
        }
        return true;
    }
    if (o.plan) {
        if (!o.backup.empty() || o.haveServer || o.haveUser || o.haveDatabase || o.passwordStdin ||
            o.restoreOnFailure || o.showErrors || o.replaceBackup || o.again || !o.report.empty()) {
            error = "--plan takes no option but --package";
            return false;
        }
        return true;
    }
    if (o.backup.empty()) {
        error = "--backup FILE is required";
        return false;
    }
    return true;
}

// The console's part of the upgrade sequence: status texts as lines on stderr, the questions
// answered by the options, the connection opened from the values the dialog would show.
class ConsoleFrontEnd : public UpgradeFrontEnd
{
public:
    ConsoleFrontEnd(ConsoleStatus& status, const Options& options) : m_status(status), m_o(options)
    {
    }

    // The connection values, as the dialog would fill its boxes.
    std::string user, password, database, server, address;

    void setStatusText(const std::string& text) override { m_status.setText(text); }
    // The console goes on at once: "click the upgrade button" would mislead.
    void showReady(const std::string& /*statusText*/) override {}
    void showStartRefused(const std::string& statusText) override { printLine(statusText); }
    void setStepMarked(UpgradeStep, bool) override {}
    void setButtonEnabled(UpgradeButton, bool) override {}
    void refreshWindow() override {}
    void refreshStatus() override { m_status.repaint(); }
    void showRestoreStep() override {}

    bool askConnection() override
    {
        // Trimmed as the dialog trims its boxes; without a computer name the address is the
        // server.
        user = trimBoxText(user);
        database = trimBoxText(database);
        server = trimBoxText(server);
        if (server.empty())
            server = trimBoxText(address);
        if (user.empty() || database.empty()) {
            printLine(platform::ansi(user.empty() ? DBConnectMessage::UserEmpty
                                                  : DBConnectMessage::DatabaseEmpty));
            return false;
        }
        try {
            openDatabaseConnection(password, user, database, server);
        } catch (const platform::Exception& e) {
            printLine(e.message());
            return false;
        }
        return true;
    }

    bool askBackupFile(std::string& chosenPath) override
    {
        // A relative backup file name would be resolved by the server in its own folder.
        chosenPath = platform::ansiPath(platform::absolutePath(m_o.backup));
        return true;
    }

    bool askRunAgain(const std::string& /*question*/) override
    {
        const std::string& at = currentRunRecord() ? currentRunRecord()->alreadyAppliedAt : "";
        printLine(platform::ansi("该升级包已于 ") + at + platform::ansi(" 在本数据库升级完成") +
                  platform::ansi(m_o.again ? "，按 --again 再次升级"
                                           : "，未做任何操作（--again 可再次升级）"));
        return m_o.again;
    }

    bool askRestore(const std::string& /*question*/) override
    {
        printLine(platform::ansi("失败的脚本数：") + std::to_string(FailCount));
        printLine(platform::ansi("错误日志：") + errorLogPath());
        if (!m_o.restoreOnFailure)
            printLine(platform::ansi("数据库未还原（未给出 --restore-on-failure）"));
        return m_o.restoreOnFailure;
    }

    void showNotice(UpgradeNotice notice, const std::string& text) override
    {
        printLine(text);
        if (notice == UpgradeNotice::BackupFailed)
            printLine(platform::ansi("错误日志：") + errorLogPath());
    }

    // The console names the log where it matters; it has no error button.
    void showErrorLog() override {}

    bool carryOnAfterError(UpgradeStage stage, const std::string& message) override
    {
        if (stage == UpgradeStage::Scripts)
            printLine("jxcupgrade: " + message);
        else if (stage == UpgradeStage::Restore)
            printLine(message);
        else
            return false;
        return true;
    }

    // A line of its own on stderr (ANSI in, UTF-8 out).
    void printLine(const std::string& ansiText) { m_status.printLine(platform::utf8(ansiText)); }

private:
    ConsoleStatus& m_status;
    const Options& m_o;
};

// The exit status of each way a run can end; an error that leaves the sequence ends it by how
// far the run got.
int exitStatus(UpgradeOutcome outcome)
{
    switch (outcome) {
    case UpgradeOutcome::Upgraded:
    case UpgradeOutcome::Ready:
        return Complete;
    case UpgradeOutcome::PackageMissing:
    case UpgradeOutcome::PackageIncomplete:
    case UpgradeOutcome::PackageRefused:
    case UpgradeOutcome::NoManifest:
    case UpgradeOutcome::NoScripts:
        return PackageFailed;
    case UpgradeOutcome::ConnectFailed:
        return ConnectFailed;
    case UpgradeOutcome::AlreadyApplied:
        return AlreadyApplied;
    case UpgradeOutcome::DatabaseBusy:
        return Busy;
    case UpgradeOutcome::BackupCancelled:
    case UpgradeOutcome::BackupFailed:
        return BackupFailed;
    case UpgradeOutcome::ScriptsFailed:
    case UpgradeOutcome::Restored:
        return ScriptFailed;
    case UpgradeOutcome::RestoreFailed:
        return NotRestored;
    case UpgradeOutcome::Stopped:
        return Stopped;
    case UpgradeOutcome::Busy:
        return Busy;
    case UpgradeOutcome::LogUnwritable:
        return LogUnwritable;
    }
    return ScriptFailed;
}

int exitStatus(UpgradeStage reached)
{
    switch (reached) {
    case UpgradeStage::Start:
        return PackageFailed;
    case UpgradeStage::Connect:
        return ConnectFailed;
    case UpgradeStage::Backup:
        return BackupFailed;
    case UpgradeStage::Scripts:
        return ScriptFailed;
    case UpgradeStage::Restore:
        return NotRestored;
    }
    return ScriptFailed;
}

// The acknowledgement of a stop request, as soon as it arrives (UTF-8): the console also says
// what becomes of the database after the scripts.
std::string stopAcknowledgement(StopEffect effect, bool restoreOnFailure)
{
    std::string text = stopAcknowledgementText(effect);
    if (effect == StopEffect::AfterBatch)
        text += restoreOnFailure ? "，然后还原数据库"
                                 : "；数据库不会被还原（未给出 --restore-on-failure）";
    return text;
}

// The first line of stdin (UTF-8). At a terminal the password is asked for and not echoed, so that
// it does not stay on the screen or in the terminal's scrollback.
std::string readPasswordLine()
{
    if (platform::stdinIsTerminal())
        return platform::readHiddenLine("Password: ");
    std::string line;
    // A stop while a pipe keeps the password back ends the wait; the caller asks stopRequested.
    if (platform::waitForInputUnlessStopped())
        std::getline(std::cin, line);
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    // A file saved by Notepad begins with a byte-order mark, which is no part of the password.
    if (line.compare(0, 3, "\xEF\xBB\xBF") == 0)
        line.erase(0, 3);
    return line;
}

// --plan: the preview on stdout.
int printPlan(const Options& o)
{
    try {
        initFolders();
        if (!o.package.empty())
            PackageFile = platform::ansiPath(platform::absolutePath(o.package));
        const UpgradePlan plan = planUpgrade(packageFilePath());
        std::fputs(platform::utf8(formatUpgradePlan(plan)).c_str(), stdout);
        if (plan.package != UpgradePlan::Package::Ready)
            return PackageFailed;
        return plan.sendsEverything() ? Complete : ScriptFailed;
    } catch (const platform::Exception& e) {
        std::fprintf(stderr, "jxcupgrade: %s\n", platform::utf8(e.message()).c_str());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "jxcupgrade: %s\n", platform::utf8(e.what()).c_str());
    }
    return PackageFailed;
}

// What an exit status says, for the report (and through it for Ansible's messages).
std::string exitMeaning(int status, const RunRecord& record)
{
    switch (status) {
    case Complete:
        return "upgrade complete";
    case ScriptFailed:
        if (record.restoreDone)
            return "a script failed; the database was restored from the backup";
        if (record.failedScripts() == 0 && !record.stopped)
            return "the scripts did not all run; the database was not restored";
        return "a script failed; no restore was asked, the database was not restored";
    case ConnectFailed:
        return "the connection to the database failed; nothing was done";
    case BackupFailed:
        return "the backup failed; no script ran";
    case PackageFailed:
        return "the package is missing, unreadable, incomplete or lists no script; the database "
               "was not touched";
    case NotRestored:
        return "a script failed and the restore failed: the database was not restored";
    case 6:
        return "stopped before any script; the database is unchanged";
    case AlreadyApplied:
        return "the package was already applied to this database; nothing was done";
    case 8:
        return "another upgrade holds the database, the work folder or the log; nothing was done";
    case 9:
        return "the error log cannot be removed or written; nothing was done";
    case Usage:
        return "refused: a usage error, or a backup file that exists already";
    default:
        return "exit status " + std::to_string(status);
    }
}

// The report at the end of a run, whatever the end. A report that cannot be written is said on
// stderr; the exit status stays the run's, which is what the database went through.
void writeReport(const std::string& reportPath, RunRecord record, int status,
                 const std::string& server, const std::string& database,
                 const std::string& startedUtc)
{
    if (reportPath.empty())
        return;
    record.startedUtc = startedUtc;
    record.endedUtc = utcTimestampNow();
    if (record.server.empty())
        record.server = server;
    if (record.database.empty())
        record.database = database;
    if (record.packagePath.empty())
        record.packagePath = packageFilePath();
    ReportEnd end;
    end.exitStatus = status;
    end.meaning = exitMeaning(status, record);
    end.outcome = reportOutcome(status, record);
    if (platform::FileExists(errorLogPath()))
        end.errorLog = errorLogPath();
    end.toolName = "jxcupgrade";
    end.toolVersion = platform::versionText();
    try {
        platform::replaceFileContents(reportPath, runReportJson(record, end));
    } catch (const platform::Exception& e) {
        std::fprintf(stderr, "jxcupgrade: the report was not written: %s\n",
                     platform::utf8(e.message()).c_str());
    }
}

// --history: the journal of the database, newest first.
int printHistory(const Options& o)
{
    ConsoleStatus status;
    UpgradeConsole console(status, false);
    platform::setUi(&console);
    TDM dataModule;
    DM = &dataModule;
    ConsoleFrontEnd frontEnd(status, o);
    try {
        initFolders();
        DBConnectValues boxes;
        fillDBConnectBoxes(boxes);
        frontEnd.user = o.haveUser ? platform::ansi(o.user) : boxes.boxText(DBConnectBox::User);
        frontEnd.database =
            o.haveDatabase ? platform::ansi(o.database) : boxes.boxText(DBConnectBox::Database);
        frontEnd.password = o.passwordStdin ? platform::ansi(readPasswordLine())
                                            : boxes.boxText(DBConnectBox::Password);
        frontEnd.server =
            o.haveServer ? platform::ansi(o.server) : boxes.boxText(DBConnectBox::Computer);
        frontEnd.address = boxes.boxText(DBConnectBox::IP);
        if (!frontEnd.askConnection())
            return ConnectFailed;
        bool tableExists = false;
        const std::vector<JournalEntry> entries = readJournalHistory(tableExists);
        if (!tableExists) {
            std::printf("%s\n", platform::utf8(platform::ansi("本数据库没有升级记录（没有表 ") +
                                               JournalTable + platform::ansi("）"))
                                    .c_str());
            return Complete;
        }
        std::printf("run\tstarted\tended\toutcome\tfailed_scripts\tpackage_sha256\tpackage_file\t"
                    "computer\tlogin\ttool_version\n");
        for (const JournalEntry& e : entries)
            std::printf("%s\n", platform::utf8(e.runId + "\t" + e.startedAt + "\t" + e.endedAt +
                                               "\t" + e.outcome + "\t" + e.failedScripts + "\t" +
                                               e.identity + "\t" + e.packageFile + "\t" +
                                               e.computer + "\t" + e.login + "\t" + e.toolVersion)
                                    .c_str());
        return Complete;
    } catch (const platform::Exception& e) {
        frontEnd.printLine("jxcupgrade: " + e.message());
    } catch (const std::exception& e) {
        frontEnd.printLine(std::string("jxcupgrade: ") + e.what());
    }
    return ConnectFailed;
}

} // namespace

int toolMain(int argc, char** argv)
{
    // A closed stderr (a terminal gone, a pipe's reader ended) must not end a run part way.
    platform::keepRunningOnClosedOutput();
    Options o;
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(UsageText, stdout);
        return Complete;
    }
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("jxcupgrade %s\n", platform::versionText());
        return Complete;
    }
    std::string usageError;
    if (!parse(argc, argv, o, usageError)) {
        std::fprintf(stderr, "jxcupgrade: %s\n\n%s", usageError.c_str(), UsageText);
        return Usage;
    }
    if (o.plan)
        return printPlan(o);
    if (o.history)
        return printHistory(o);

    const std::string startedUtc = utcTimestampNow();
    // The report's place is checked before anything is done: a run whose report cannot be
    // written would leave an automation without its record.
    std::string reportPath;
    if (!o.report.empty()) {
        std::string problem;
        try {
            reportPath = platform::ansiPath(platform::absolutePath(o.report));
            problem = platform::checkReplaceable(reportPath);
        } catch (const platform::Exception& e) {
            problem = e.message();
        }
        if (!problem.empty()) {
            std::fprintf(stderr, "jxcupgrade: the report cannot be written: %s\n",
                         platform::utf8(problem).c_str());
            return Usage;
        }
        // A stop that ends the process must leave the report as well as the log entry.
        platform::recordStopAtProgramEnd();
    }

    // An unattended run would otherwise replace the backup of an earlier run, perhaps the only
    // copy of the data as it was before any upgrade.
    if (!o.replaceBackup) {
        std::string backup;
        try {
            backup = existingBackupFile(platform::ansiPath(platform::absolutePath(o.backup)))
                         .value_or(std::string());
        } catch (const platform::Exception&) {
            // A name the code page cannot hold is reported where the run takes it.
        }
        if (!backup.empty()) {
            std::fprintf(stderr,
                         "jxcupgrade: the backup file exists already: %s\n"
                         "(--replace-backup lets the backup replace it)\n",
                         platform::utf8(backup).c_str());
            writeReport(reportPath, RunRecord{}, Usage, platform::ansi(o.server),
                        platform::ansi(o.database), startedUtc);
            return Usage;
        }
    }

    ConsoleStatus status;
    UpgradeConsole console(status, o.showErrors);
    platform::setUi(&console);
    TDM dataModule;
    DM = &dataModule;
    ConsoleFrontEnd frontEnd(status, o);
    UpgradeSequence sequence(frontEnd);
    // The report at every end of the run, written once the end (a stop too) has been handled.
    auto reported = [&](int code) {
        writeReport(reportPath, sequence.record(), code, frontEnd.server, frontEnd.database,
                    startedUtc);
        // A stop that ends the process (the console closed, logoff, shutdown) is held until the
        // run has recorded it: with a report, until the report is written too. A run that ended
        // before its scripts logs nothing: its record is what it printed and this report, so the
        // hold ends here, not at the end of its time.
        if (platform::stopRequested())
            platform::finishStopRecord();
        return code;
    };

    // Ctrl+C, a termination request or a hangup never ends the process part way: before the
    // first script the statement in flight is cancelled and nothing more is done; during the
    // scripts the run stops after the batch in flight, as a failure (restored when asked).
    platform::setStopListener([&status, &sequence, restore = o.restoreOnFailure] {
        status.announce(
            [&sequence, restore] { return stopAcknowledgement(sequence.requestStop(), restore); });
    });
    // Declared after what the listener uses, so that it ends first: the acknowledgement of a
    // stop is out before the run's last words, and no listener call outlives the objects.
    struct ListenerEnd {
        ~ListenerEnd() { platform::endStopListener(); }
    } listenerEnd;
    platform::catchStopRequests();
    // Stopped before the run has begun: nothing was done but, perhaps, the unpacking.
    auto stoppedAtStart = [&frontEnd] {
        platform::endStopListener();
        frontEnd.printLine(platform::ansi("升级在执行任何脚本之前停止，数据库未改动！"));
        releaseWorkFolder(true);
        return static_cast<int>(Stopped);
    };

    try {
        UpgradeSequence::prepare();

        // Defaults as the connection dialog fills its boxes; a value that cannot be read ends the
        // filling there, as in the dialog.
        DBConnectValues boxes;
        fillDBConnectBoxes(boxes);
        frontEnd.user = boxes.boxText(DBConnectBox::User);
        if (!o.passwordStdin)
            frontEnd.password = boxes.boxText(DBConnectBox::Password);
        frontEnd.database = boxes.boxText(DBConnectBox::Database);
        if (o.haveUser)
            frontEnd.user = platform::ansi(o.user);
        if (o.haveDatabase)
            frontEnd.database = platform::ansi(o.database);
        if (o.passwordStdin)
            frontEnd.password = platform::ansi(readPasswordLine());
        if (platform::stopRequested())
            return reported(stoppedAtStart());
        frontEnd.server =
            o.haveServer ? platform::ansi(o.server) : boxes.boxText(DBConnectBox::Computer);
        frontEnd.address = boxes.boxText(DBConnectBox::IP);

        if (!o.package.empty())
            PackageFile = platform::ansiPath(platform::absolutePath(o.package));
        const std::string package = packageFilePath();
        TBackupFile backupFile;
        const UpgradeOutcome started = sequence.start(backupFile, package);
        if (platform::stopRequested())
            return reported(stoppedAtStart());
        // The sequence has said why a package cannot be run, and what is held.
        if (started != UpgradeOutcome::Ready)
            return reported(exitStatus(started));
        const int code = exitStatus(sequence.run());
        if (platform::stopRequested()) {
            frontEnd.printLine(platform::ansi("升级被中断（收到停止请求）"));
            releaseWorkFolder(true);
        }
        return reported(code);
    } catch (const platform::Exception& e) {
        frontEnd.printLine("jxcupgrade: " + e.message());
        return reported(exitStatus(sequence.stage()));
    } catch (const std::exception& e) {
        // The core's messages are code page text.
        frontEnd.printLine(std::string("jxcupgrade: ") + e.what());
        return reported(exitStatus(sequence.stage()));
    } catch (...) {
        frontEnd.printLine("jxcupgrade: " + platform::ansi("未知错误"));
        return reported(exitStatus(sequence.stage()));
    }
}
