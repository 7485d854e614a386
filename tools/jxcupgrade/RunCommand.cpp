// jxcupgrade's run: the upgrade sequence of the main window, without a window, and its report;
// the console run around it, which --restore-interrupted runs its restore in.
#include <cstdio>
#include <utility>

#include "app/core/RunReport.h"
#include "app/core/UnitDM.h"
#include "app/core/UnitPublic.h"
#include "app/core/UpgradeRules.h"
#include "archive/Backup.h"
#include "archive/Format.h"
#include "archive/PackageRules.h"
#include "platform/CodePage.h"
#include "platform/Exception.h"
#include "platform/Files.h"
#include "platform/FinalStop.h"
#include "platform/FolderLock.h"
#include "platform/Paths.h"
#include "platform/ReplaceFile.h"
#include "platform/StopRequest.h"
#include "platform/Version.h"
#include "tools/jxcupgrade/Commands.h"
#include "tools/jxcupgrade/ConsoleFrontEnd.h"
#include "tools/jxcupgrade/TimeLimit.h"

namespace
{

// The report at the end of a run, whatever the end. A report that cannot be written is said on
// stderr; the exit status stays the run's, which is what the database went through.
void writeReport(const std::string& reportPath, RunRecord record, RunExit exit,
                 const std::string& server, const std::string& database,
                 const std::string& startedUtc, const char* meaning = nullptr,
                 const char* outcome = nullptr)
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
    end.exitStatus = exitCode(exit);
    end.meaning = exitMeaning(end.exitStatus, record);
    end.outcome = reportOutcome(end.exitStatus, record);
    if (meaning != nullptr)
        end.meaning = meaning;
    if (outcome != nullptr)
        end.outcome = outcome;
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

// The same file, whether it exists already or not (a backup the run has yet to make).
bool samePlace(const std::string& a, const std::string& b)
{
    return a == b || platform::sameFile(a, b);
}

// The report replaces whatever file stands at its name: it must never take the place of a file
// the run reads, makes or holds (the backup would become JSON, the package or the log would be
// lost), nor be a device. Empty when the place is none of them, else what it is (ANSI).
std::string reportPlaceRefusal(const std::string& reportPath, const Options& o)
{
    if (std::string device = archive::devicePathRefusal(reportPath); !device.empty())
        return device;
    const std::string package = packageFilePath();
    const std::pair<const char*, std::string> named[] = {
        {"the backup file",
         applyBackupFileNameRule(platform::ansiPath(platform::absolutePath(o.backup)))},
        {"the package", package},
        {"the error log", errorLogPath()},
        {"the error log's lock file", packageFolder() + ErrorLogLockName},
        {"the work folder's lock file",
         platform::fileInFolder(WorkDir(), platform::FolderLock::LockFileName)},
    };
    for (const auto& [what, path] : named)
        if (samePlace(reportPath, path))
            return what + (": " + path);
    // A volume: the package's name with three digits for its extension.
    const size_t dot = reportPath.rfind('.');
    if (dot != std::string::npos && archive::isVolumeSuffix(reportPath.substr(dot + 1))) {
        const std::string volume = archive::volumeName(package, reportPath.substr(dot + 1));
        if (samePlace(reportPath, volume))
            return "a volume of the package: " + volume;
    }
    return {};
}

// The report's place is checked before anything is done: a run whose report cannot be written
// would leave an automation without its record. False when it cannot be written.
bool takeReportPlace(const Options& o, std::string& reportPath)
{
    if (o.report.empty())
        return true;
    std::string problem;
    try {
        reportPath = platform::ansiPath(platform::absolutePath(o.report));
        problem = reportPlaceRefusal(reportPath, o);
        if (!problem.empty())
            problem = "the report would replace " + problem;
        else
            problem = platform::checkReplaceable(reportPath);
    } catch (const platform::Exception& e) {
        problem = e.message();
    }
    if (!problem.empty()) {
        std::fprintf(stderr, "jxcupgrade: the report cannot be written: %s\n",
                     platform::utf8(problem).c_str());
        return false;
    }
    // A stop that ends the process must leave the report as well as the log entry.
    platform::recordStopAtProgramEnd();
    return true;
}

// An unattended run would otherwise replace the backup of an earlier run, perhaps the only copy
// of the data as it was before any upgrade. True when the run is refused for it.
bool backupFileRefused(const Options& o)
{
    if (o.replaceBackup)
        return false;
    std::string backup;
    try {
        backup = existingBackupFile(platform::ansiPath(platform::absolutePath(o.backup)))
                     .value_or(std::string());
    } catch (const platform::Exception&) {
        // A name the code page cannot hold is reported where the run takes it.
    }
    if (backup.empty())
        return false;
    std::fprintf(stderr,
                 "jxcupgrade: the backup file exists already: %s\n"
                 "(--replace-backup lets the backup replace it)\n",
                 platform::utf8(backup).c_str());
    return true;
}

// One run of the sequence on the console, from the connection values to the report.
class ConsoleRun
{
public:
    ConsoleRun(const Options& o, std::string reportPath, std::string startedUtc)
        : m_o(o), m_reportPath(std::move(reportPath)), m_startedUtc(std::move(startedUtc)),
          m_console(m_status, o.showErrors), m_frontEnd(m_status, o), m_sequence(m_frontEnd)
    {
        platform::setUi(&m_console);
        DM = &m_dataModule;
        // A restore cut short by the end of the process: the report is all an automation will
        // have, so it is written before the process ends.
        m_frontEnd.reportNow = [this](const RunRecord& record) {
            writeReport(m_reportPath, record, RunExit::NotRestored, m_frontEnd.server,
                        m_frontEnd.database, m_startedUtc);
        };
    }

    // Runs the upgrade, or the command's body in its place.
    RunExit go(const ConsoleRunBody& body);

private:
    RunExit upgrade();
    RunExit stoppedAtStart();
    RunExit reported(RunExit exit);

    const Options& m_o;
    const std::string m_reportPath, m_startedUtc;
    ConsoleStatus m_status;
    UpgradeConsole m_console;
    TDM m_dataModule;
    ConsoleFrontEnd m_frontEnd;
    UpgradeSequence m_sequence;
    ConsoleRunParts m_parts{m_sequence, m_frontEnd};
};

RunExit ConsoleRun::go(const ConsoleRunBody& body)
{
    // Ctrl+C, a termination request or a hangup never ends the process part way: before the
    // first script the statement in flight is cancelled and nothing more is done; during the
    // scripts the run stops after the batch in flight, as a failure (restored when asked).
    platform::setStopListener(
        [this] { m_status.holdOutput([this] { m_sequence.requestStop(); }); });
    // Declared after what the listener uses, so that it ends first: the acknowledgement of a
    // stop is out before the run's last words, and no listener call outlives the objects.
    struct ListenerEnd {
        ~ListenerEnd() { platform::endStopListener(); }
    } listenerEnd;
    platform::catchStopRequests();
    // The run's own time limit is a stop request like any other, said first.
    TimeLimit limit(m_o.timeLimitSeconds, [this] {
        m_status.printLine(timeLimitLine(m_o.timeLimitSeconds));
        platform::noteStopRequest();
    });
    RunExit exit;
    try {
        exit = body ? body(m_parts) : upgrade();
    } catch (const platform::Exception& e) {
        m_frontEnd.printLine("jxcupgrade: " + e.message());
        exit = runExit(m_sequence.stage());
    } catch (const std::exception& e) {
        // The core's messages are code page text.
        m_frontEnd.printLine(std::string("jxcupgrade: ") + e.what());
        exit = runExit(m_sequence.stage());
    } catch (...) {
        m_frontEnd.printLine("jxcupgrade: " + platform::ansi("未知错误"));
        exit = runExit(m_sequence.stage());
    }
    // A limit that runs out while the report is written no longer stops anything.
    limit.end();
    return reported(exit);
}

RunExit ConsoleRun::upgrade()
{
    UpgradeSequence::prepare();
    m_frontEnd.takeConnectionValues();
    if (platform::stopRequested())
        return stoppedAtStart();
    if (!m_o.package.empty())
        PackageFile = platform::ansiPath(platform::absolutePath(m_o.package));
    const std::string package = packageFilePath();
    TBackupFile backupFile;
    const UpgradeOutcome started = m_sequence.start(backupFile, package);
    if (platform::stopRequested())
        return stoppedAtStart();
    // The sequence has said why a package cannot be run, and what is held.
    if (started != UpgradeOutcome::Ready)
        return runExit(started);
    const RunExit exit = runExit(m_sequence.run());
    if (platform::stopRequested()) {
        // Only a stop that cut the scripts short interrupted the upgrade: one that came after
        // the last script (while the journal was written) did not, and one before the scripts
        // has said so already.
        if (m_sequence.record().stopped && exit != RunExit::Stopped)
            m_frontEnd.printLine(platform::ansi(StoppedDuringScriptsLine));
        releaseWorkFolder(true);
    }
    return exit;
}

// Stopped before the run has begun: nothing was done but, perhaps, the unpacking.
RunExit ConsoleRun::stoppedAtStart()
{
    m_sequence.record().stopped = true;
    platform::endStopListener();
    m_frontEnd.printLine(platform::ansi(StoppedBeforeScriptsLine));
    releaseWorkFolder(true);
    return RunExit::Stopped;
}

// The report at every end of the run, written once the end (a stop too) has been handled.
RunExit ConsoleRun::reported(RunExit exit)
{
    // A stop that ends the process in a moment leaves no time for the restore the options asked
    // for: it was asked all the same.
    RunRecord& record = m_sequence.record();
    if (record.stopped && m_o.restoreOnFailure && exit == RunExit::ScriptFailed)
        record.restoreAsked = true;
    writeReport(m_reportPath, m_sequence.record(), exit, m_frontEnd.server, m_frontEnd.database,
                m_startedUtc, m_parts.meaning, m_parts.outcome);
    // A stop that ends the process (the console closed, logoff, shutdown) is held until the run
    // has recorded it: with a report, until the report is written too. A run that ended before
    // its scripts logs nothing: its record is what it printed and this report, so the hold ends
    // here, not at the end of its time.
    if (platform::stopRequested())
        platform::finishStopRecord();
    return exit;
}

} // namespace

RunExit runOnConsole(const Options& o, const ConsoleRunBody& body)
{
    const std::string startedUtc = utcTimestampNow();
    std::string reportPath;
    if (!takeReportPlace(o, reportPath))
        return RunExit::Usage;
    ConsoleRun run(o, reportPath, startedUtc);
    return run.go(body);
}

RunExit runUpgrade(const Options& o)
{
    const std::string startedUtc = utcTimestampNow();
    // The folders and the package first: the report's place is checked against them, and a
    // report of a run refused here names the package the run was given.
    try {
        initFolders();
        if (!o.package.empty())
            PackageFile = platform::ansiPath(platform::absolutePath(o.package));
    } catch (const platform::Exception&) {
        // Said where the run takes them.
    }
    std::string reportPath;
    if (!takeReportPlace(o, reportPath))
        return RunExit::Usage;
    if (backupFileRefused(o)) {
        writeReport(reportPath, RunRecord{}, RunExit::Usage, platform::ansi(o.server),
                    platform::ansi(o.database), startedUtc);
        return RunExit::Usage;
    }
    ConsoleRun run(o, reportPath, startedUtc);
    return run.go({});
}
