// The upgrade sequence: the start, the upgrade run and the restore, step by step in their order.
#include "app/core/UpgradeSequence.h"

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <iterator>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "app/core/DatabaseLock.h"
#include "app/core/RestoreCutShort.h"
#include "app/core/ServerProgress.h"
#include "app/core/ServerWork.h"
#include "app/core/UnitDM.h"
#include "app/core/UnitPublic.h"
#include "app/core/UpgradeJournal.h"
#include "archive/Backup.h"
#include "platform/CodePage.h"
#include "platform/Exception.h"
#include "platform/Files.h"
#include "platform/FinalStop.h"
#include "platform/Paths.h"
#include "platform/Quote.h"
#include "platform/UiServices.h"
#include "platform/Version.h"

namespace
{

// Thrown through the server work of the steps before the scripts once a stop came: the run ends
// as Stopped without a log entry for the statement that the stop cancelled.
class UpgradeStopped : public std::exception
{
public:
    const char* what() const noexcept override { return "stopped"; }
};

// Whatever file stands at the log's place goes, a symbolic link too (dangling or not): the
// link itself is removed, never what it points to.
void deleteErrorLog()
{
    platform::DeleteFile(errorLogPath());
}

} // namespace

// Every way a run ends before its first script, as the window shows it.
enum class UpgradeSequence::RunEnd : int {
    ConnectFailed,
    DatabaseBusy,
    DatabaseLockFailed,
    JournalUnreadable,
    PartWayDeclined,
    AlreadyApplied,
    ErrorLogHeldByRun,
    ErrorLogLockUnmade,
    ErrorLogHeldByProgram,
    ErrorLogUndeletable,
    ErrorLogUnwritable,
    BackupCancelled,
    BackupFailed,
    JournalUnwritable,
    Stopped,
};

namespace
{

// The end of a run before its scripts: the upgrade offered again, no step marked, the status
// text, then the notice when the end has one (its text is made where the run ends).
struct RunEnding {
    UpgradeSequence::RunEnd end;
    UpgradeOutcome outcome;
    const char* status; // UTF-8
    std::optional<UpgradeNotice> notice;
};

using End = UpgradeSequence::RunEnd;
const RunEnding RunEndings[] = {
    {End::ConnectFailed, UpgradeOutcome::ConnectFailed, "数据库连接失败，升级终止", std::nullopt},
    {End::DatabaseBusy, UpgradeOutcome::DatabaseBusy, "另一个升级正在进行，升级终止",
     UpgradeNotice::DatabaseBusy},
    {End::DatabaseLockFailed, UpgradeOutcome::ConnectFailed, "无法锁定数据库，升级终止",
     UpgradeNotice::DatabaseLockFailed},
    {End::JournalUnreadable, UpgradeOutcome::PartWay, "无法读取数据库的升级记录，升级终止",
     UpgradeNotice::JournalUnreadable},
    {End::PartWayDeclined, UpgradeOutcome::PartWay, "上一次升级没有完成，升级终止", std::nullopt},
    {End::AlreadyApplied, UpgradeOutcome::AlreadyApplied, "该升级包已在本数据库升级完成，升级终止",
     std::nullopt},
    {End::ErrorLogHeldByRun, UpgradeOutcome::Busy, "另一个升级正在进行，升级终止",
     UpgradeNotice::Busy},
    {End::ErrorLogLockUnmade, UpgradeOutcome::LogUnwritable, "错误日志的锁文件无法创建，升级终止",
     UpgradeNotice::LogUnwritable},
    {End::ErrorLogHeldByProgram, UpgradeOutcome::Busy, "错误日志被另一个程序占用，升级终止",
     UpgradeNotice::Busy},
    {End::ErrorLogUndeletable, UpgradeOutcome::LogUnwritable, "错误日志无法删除，升级终止",
     UpgradeNotice::LogUnwritable},
    {End::ErrorLogUnwritable, UpgradeOutcome::LogUnwritable, "错误日志无法写入，升级终止",
     UpgradeNotice::LogUnwritable},
    {End::BackupCancelled, UpgradeOutcome::BackupCancelled, "取消数据库备份路径设置，升级终止",
     std::nullopt},
    {End::BackupFailed, UpgradeOutcome::BackupFailed, "数据库备份失败，升级终止",
     UpgradeNotice::BackupFailed},
    {End::JournalUnwritable, UpgradeOutcome::PartWay, "升级记录无法写入数据库，升级终止",
     UpgradeNotice::JournalUnwritable},
    {End::Stopped, UpgradeOutcome::Stopped, "升级已停止，数据库未改动", UpgradeNotice::Stopped},
};

} // namespace

UpgradeOutcome UpgradeSequence::endRun(RunEnd end, const std::string& notice)
{
    const RunEnding* row = std::find_if(std::begin(RunEndings), std::end(RunEndings),
                                        [end](const RunEnding& e) { return e.end == end; });
    if (row == std::end(RunEndings))
        throw std::logic_error("a run's end without its row");
    m_state.canUpgrade = true;
    m_state.step.reset();
    setStatus(row->status);
    showState();
    if (row->notice)
        m_frontEnd.showNotice(*row->notice, notice);
    return row->outcome;
}

// While the sequence runs, every server call goes through the front end's runServerWork; before
// the scripts, a stop ends the run at the call (a statement the stop cancelled is not logged).
namespace
{

// While a run or a restore goes on, the runner and RunSQL report into the sequence's record.
class RecordScope
{
public:
    explicit RecordScope(RunRecord& record) : m_previous(setCurrentRunRecord(&record)) {}
    ~RecordScope() { setCurrentRunRecord(m_previous); }
    RecordScope(const RecordScope&) = delete;
    RecordScope& operator=(const RecordScope&) = delete;

private:
    RunRecord* m_previous;
};

} // namespace

class UpgradeSequence::ServerWorkScope
{
public:
    explicit ServerWorkScope(UpgradeSequence& sequence)
        : m_previous(setServerWorkRunner([&sequence](const std::function<void()>& work) {
              sequence.throwIfStopped();
              try {
                  sequence.m_frontEnd.runServerWork(work);
              } catch (...) {
                  sequence.throwIfStopped();
                  throw;
              }
              sequence.throwIfStopped();
          }))
    {
    }
    ~ServerWorkScope() { setServerWorkRunner(std::move(m_previous)); }
    ServerWorkScope(const ServerWorkScope&) = delete;
    ServerWorkScope& operator=(const ServerWorkScope&) = delete;

private:
    ServerWorkRunner m_previous;
};

// The database lock is held only while a run or a restore is under way (the restore of a failed
// run is part of that run): at the end of the outermost one it is let go, so that a window left
// open keeps no other upgrade of the database out.
class UpgradeSequence::LockScope
{
public:
    explicit LockScope(UpgradeSequence& sequence) : m_sequence(sequence)
    {
        ++m_sequence.m_lockUsers;
    }
    ~LockScope()
    {
        if (--m_sequence.m_lockUsers == 0)
            releaseHeldDatabaseLock();
    }
    LockScope(const LockScope&) = delete;
    LockScope& operator=(const LockScope&) = delete;

private:
    UpgradeSequence& m_sequence;
};

// Marks a start, a run or a restore as under way for as long as it lasts (a restore may run inside
// a run).
class UpgradeSequence::InFlight
{
public:
    explicit InFlight(UpgradeSequence& sequence)
        : m_flag(sequence.m_inFlight), m_previous(m_flag.exchange(true))
    {
    }
    ~InFlight() { m_flag = m_previous; }
    InFlight(const InFlight&) = delete;
    InFlight& operator=(const InFlight&) = delete;

private:
    std::atomic<bool>& m_flag;
    bool m_previous;
};

bool WindowFrontEnd::askRestore(const std::string& question)
{
    return ShowMsg(question, platform::MB_YESNO | platform::MB_ICONQUESTION) == platform::IDYES;
}

void WindowFrontEnd::showNotice(UpgradeNotice notice, const std::string& text)
{
    // The window names the way back in its restore question and at the next start; the log
    // and a console name it at the end of the run.
    if (notice == UpgradeNotice::WayBack)
        return;
    ShowMsg(text, platform::MB_ICONWARNING);
}

bool WindowFrontEnd::askRunAgain(const std::string& question)
{
    return ShowMsg(question, platform::MB_YESNO | platform::MB_ICONQUESTION |
                                 platform::MB_DEFBUTTON2) == platform::IDYES;
}

bool WindowFrontEnd::askRestorePartWay(const std::string& question)
{
    return ShowMsg(question, platform::MB_YESNO | platform::MB_ICONQUESTION |
                                 platform::MB_DEFBUTTON2) == platform::IDYES;
}

bool WindowFrontEnd::askUpgradeAsItIs(const std::string& question)
{
    return ShowMsg(question, platform::MB_YESNO | platform::MB_ICONQUESTION |
                                 platform::MB_DEFBUTTON2) == platform::IDYES;
}

void UpgradeSequence::prepare(const std::optional<std::string>& programFolder)
{
    ScriptList = std::make_unique<std::vector<std::string>>();
    initFolders();
    if (programFolder) {
        AppDir = *programFolder;
        if (!platform::endsWithSeparator(AppDir))
            AppDir += platform::PathDelim;
    }
}

void UpgradeSequence::setStatus(const char* utf8Text)
{
    m_statusLine.setText(platform::ansi(utf8Text));
}

UpgradeOutcome UpgradeSequence::busyAtStart(const std::string& message)
{
    setStatus("另一个升级正在进行，升级终止");
    showState();
    m_frontEnd.showNotice(UpgradeNotice::Busy, message);
    return UpgradeOutcome::Busy;
}

namespace
{

std::string firstLine(const std::string& text)
{
    return text.substr(0, text.find('\n'));
}

} // namespace

// Unpacks the package and reads its script list: Ready, or why nothing of it can be run (the
// status text in refusal; Busy has shown its own).
UpgradeOutcome UpgradeSequence::readPackage(TBackupFile& backupFile, const std::string& package,
                                            std::string& refusal)
{
    // Two runs from one folder would write one error log, and one's success would delete the
    // other's failures. A folder where no lock file can be made takes no log either; that is
    // found before the backup, where the log itself is tried. Without a package there is no run.
    if (platform::FileExists(package) && !m_logLock.tryLock(packageFolder(), ErrorLogLockName) &&
        m_logLock.heldByAnother())
        return busyAtStart(platform::ansi("另一个升级程序正在使用错误日志，本次未做任何操作：") +
                           errorLogPath() + " (" + m_logLock.reason() + ")");
    const std::string notWhole = platform::ansi("升级包无法完整解压，升级终止");
    try {
        if (!unpackPackage(backupFile, package)) {
            refusal = platform::ansi("升级包不存在：") + package;
            return UpgradeOutcome::PackageMissing;
        }
    } catch (const EUpgradeBusy& e) {
        return busyAtStart(e.message());
    } catch (const EPackageRefused& e) {
        m_frontEnd.showNotice(UpgradeNotice::PackageRefused, e.message());
        refusal = firstLine(e.message());
        return UpgradeOutcome::PackageRefused;
    } catch (...) {
        // What leaves the reader (structural damage, a volume that cannot be read) is shown as
        // an error that leaves a handler is: its own text in the error box.
        platform::ui().errorBox(currentExceptionMessage());
        refusal = notWhole;
        return UpgradeOutcome::PackageIncomplete;
    }
    try {
        m_record.packageIdentity = packageIdentity(package);
    } catch (const platform::Exception&) {
        // A volume that cannot be read: the package has no identity, and the journal is not
        // used for it (the run itself reports what is wrong with the package).
    }
    // Scripts missing or cut short (a cut inside a script leaves its first part, and a statement
    // cut before its WHERE would run on every row): running them would report an upgrade that
    // did not happen, or worse.
    if (backupFile.ErrorCode() != 0 || !backupFile.ContinueFlag() ||
        !backupFile.membersNotPlaced().empty()) {
        refusal = notWhole;
        return UpgradeOutcome::PackageIncomplete;
    }
    const std::string manifestMissing =
        platform::ansi("升级包中没有清单文件 ") + ManifestName + platform::ansi("，升级终止");
    if (!platform::FileExists(platform::fileInFolder(WorkDir(), ManifestName))) {
        refusal = manifestMissing;
        return UpgradeOutcome::NoManifest;
    }
    try {
        LoadScriptList();
    } catch (...) {
        platform::ui().errorBox(currentExceptionMessage());
        refusal = platform::ansi("升级包的清单文件 ") + ManifestName +
                  platform::ansi(" 无法读取，升级终止");
        return UpgradeOutcome::NoManifest;
    }
    // A manifest that lists nothing (no section, a text the reader could not make out) would
    // let a run back up, run nothing and call the upgrade complete.
    if (ScriptList->empty()) {
        refusal = platform::ansi("升级包的清单中没有升级脚本，升级终止：") + ManifestName;
        return UpgradeOutcome::NoScripts;
    }
    return UpgradeOutcome::Ready;
}

// Nothing of a package that cannot be run stays for a later click to send, and nothing of this
// start can be restored.
void UpgradeSequence::refuseStart(const std::string& statusText)
{
    discardWorkFolder();
    if (ScriptList)
        ScriptList->clear();
    m_state.canUpgrade = false;
    m_state.canRestore = false;
    m_state.logExists = platform::FileExists(errorLogPath());
    if (!statusText.empty())
        m_statusLine.showStartRefused(statusText);
    showState();
}

UpgradeOutcome UpgradeSequence::start(TBackupFile& backupFile, const std::string& packagePath)
{
    InFlight inFlight(*this);
    m_started = true;
    m_stage = UpgradeStage::Start;
    const std::string package = packagePath.empty() ? packageFilePath() : packagePath;
    m_record = RunRecord{};
    m_record.startedUtc = utcTimestampNow();
    m_record.packagePath = package;
    if (!ScriptList)
        ScriptList = std::make_unique<std::vector<std::string>>();
    ScriptList->clear();
    std::string refusal;
    m_startOutcome = readPackage(backupFile, package, refusal);
    if (m_startOutcome != UpgradeOutcome::Ready) {
        refuseStart(refusal);
        m_record.scripts.clear();
        return m_startOutcome;
    }
    for (const std::string& name : *ScriptList)
        m_record.script(name);
    m_statusLine.showReady(platform::ansi("点击[升级]按钮即可进行升级"));
    m_state.canUpgrade = true;
    m_state.logExists = false;
    m_state.canRestore = false;
    showState();
    return UpgradeOutcome::Ready;
}

UpgradeOutcome UpgradeSequence::run()
{
    // Nothing of a refused start is run, and another run's error log is not touched.
    if (m_startOutcome != UpgradeOutcome::Ready)
        return m_startOutcome;
    InFlight inFlight(*this);
    clearRunStop();
    ServerWorkScope serverWork(*this);
    // After the server work scope, so that the statement that lets go of the lock passes the
    // front end's server work too (a stop no longer cancels anything by then).
    LockScope lockScope(*this);
    {
        // The package part stays; what a run did starts afresh.
        RunRecord fresh;
        fresh.packagePath = m_record.packagePath;
        fresh.packageIdentity = m_record.packageIdentity;
        fresh.startedUtc = m_record.startedUtc.empty() ? utcTimestampNow() : m_record.startedUtc;
        for (const ScriptRecord& script : m_record.scripts)
            fresh.script(script.name);
        m_record = std::move(fresh);
    }
    RecordScope recordScope(m_record);
    {
        std::lock_guard<std::mutex> lock(m_stopMutex);
        m_stage = UpgradeStage::Connect;
        m_stopCancels = true;
        m_scriptsEnded = false;
    }
    // The restore of an earlier run stays offered until this run changes something.
    m_restoreOffered = m_state.canRestore;
    m_offeredBackup = BackupPath;
    // Nothing may be started while the run goes on, and its log is not there yet; the front end
    // is told with the first step.
    m_state.canUpgrade = false;
    m_state.logExists = false;
    m_state.canRestore = false;
    deleteErrorLog();

    UpgradeOutcome outcome = UpgradeOutcome::Upgraded;
    try {
        outcome = runUntilScripts();
    } catch (const UpgradeStopped&) {
        outcome = stoppedBeforeScripts();
    } catch (...) {
        std::lock_guard<std::mutex> lock(m_stopMutex);
        m_stopCancels = false;
        throw;
    }
    if (outcome != UpgradeOutcome::Upgraded) {
        if (outcome != UpgradeOutcome::Restored)
            restoreOffers();
        return outcome;
    }

    setStatus("升级数据库...");
    m_state.step = UpgradeStep::Update;
    showState();
    FailCount = 0;
    const bool scriptsDone = runScripts();
    runrecord::scriptsEnded();
    {
        std::lock_guard<std::mutex> lock(m_stopMutex);
        m_scriptsEnded = true;
    }
    if (scriptsDone) {
        deleteErrorLog();
        m_state.step = UpgradeStep::Finish;
        setStatus("数据库升级完成");
        setOutcome(JournalOutcome::Complete);
        showState();
        m_frontEnd.showNotice(UpgradeNotice::Upgraded, platform::ansi("数据库升级完成！"));
    } else {
        outcome = runFailed();
    }
    m_state.step.reset();
    m_state.canUpgrade = true;
    showState();
    return outcome;
}

// From the connection to the start of the scripts: Upgraded when the scripts may run, otherwise
// how the run ended. A stop in this part throws UpgradeStopped out of the server work, or is
// found between the steps.
UpgradeOutcome UpgradeSequence::runUntilScripts()
{
    if (runStopRequested())
        return stoppedBeforeScripts();
    setStatus("连接数据库...");
    m_state.step = UpgradeStep::Connect;
    showState();
    const bool connected = m_frontEnd.askConnection();
    if (runStopRequested())
        return stoppedBeforeScripts();
    if (!connected)
        return endRun(RunEnd::ConnectFailed);
    m_record.database = DBName;
    m_record.computer = GetLocalComputerName();
    if (const UpgradeOutcome locked = lockDatabase(); locked != UpgradeOutcome::Ready)
        return locked;
    if (const UpgradeOutcome journal = checkJournal(); journal != UpgradeOutcome::Ready)
        return journal;

    m_stage = UpgradeStage::Backup;
    const UpgradeOutcome logReady = prepareErrorLog();
    if (logReady != UpgradeOutcome::Upgraded)
        return logReady;
    setStatus("设置数据库备份路径...");
    m_state.step = UpgradeStep::Backup;
    showState();
    std::string chosen;
    const bool chosenPath = m_frontEnd.askBackupFile(chosen);
    if (runStopRequested())
        return stoppedBeforeScripts();
    if (!chosenPath)
        return endRun(RunEnd::BackupCancelled);
    BackupPath = applyBackupFileNameRule(chosen);
    m_record.backupFile = BackupPath;

    setStatus("正在备份数据库...");
    showState();
    bool backedUp = false;
    {
        StatementProgress progress(m_statusLine, ServerStatement::Backup);
        backedUp = BackupDatabase();
    }
    m_record.backupDone = backedUp;
    if (!backedUp) {
        if (runStopRequested())
            return stoppedBeforeScripts();
        return endRun(RunEnd::BackupFailed, platform::ansi("数据库备份失败，不能进行升级！"));
    }
    // The journal's row comes before the first script, so that a run that dies anywhere after
    // it is found by the next one. Its statements are not cancelled by a stop: a row of unknown
    // fate would be worse than a moment's wait.
    {
        std::lock_guard<std::mutex> lock(m_stopMutex);
        m_stopCancels = false;
    }
    if (runStopRequested())
        return stoppedBeforeScripts();
    if (!writeRunningRow())
        return endRun(RunEnd::JournalUnwritable,
                      platform::ansi("升级记录无法写入数据库，没有执行任何脚本，数据库未改动：") +
                          m_record.journalNote);
    if (!enterScripts()) {
        // Nothing was changed: the run leaves no row.
        if (!m_record.journalRunId.empty()) {
            try {
                removeJournalRow(m_record.journalRunId);
                m_record.journalRunId.clear();
                m_record.journalWritten = false;
            } catch (const platform::Exception& e) {
                m_record.journalNote = e.message();
            }
        }
        return stoppedBeforeScripts();
    }
    return UpgradeOutcome::Upgraded;
}

// The step into the scripts, under the same lock as a stop's cancel: a stop that came before it
// ends the run here; one after it lets the batch in flight end.
bool UpgradeSequence::enterScripts()
{
    std::lock_guard<std::mutex> lock(m_stopMutex);
    m_stopCancels = false;
    if (runStopRequested())
        return false;
    m_stage = UpgradeStage::Scripts;
    return true;
}

void UpgradeSequence::throwIfStopped() const
{
    // The connection is opened inside the front end's own dialog: a stop there is found when the
    // dialog has returned.
    if (m_stage != UpgradeStage::Backup || !runStopRequested())
        return;
    std::lock_guard<std::mutex> lock(m_stopMutex);
    if (m_stopCancels)
        throw UpgradeStopped();
}

namespace
{

// The acknowledgement of a stop request (UTF-8).
const char* stopAcknowledgementText(StopEffect effect)
{
    switch (effect) {
    case StopEffect::BeforeScripts:
        return "收到停止请求：正在取消当前操作，不会执行任何脚本，数据库不会被改动";
    case StopEffect::AfterBatch:
        return "收到停止请求：当前批次结束后停止升级";
    case StopEffect::AfterScripts:
        return "收到停止请求：脚本已全部执行，升级即将结束";
    case StopEffect::AfterRestore:
        return "收到停止请求：数据库还原结束后停止";
    case StopEffect::NothingRunning:
        return "收到停止请求：没有正在进行的升级或还原";
    }
    return "收到停止请求";
}

} // namespace

StopEffect UpgradeSequence::requestStop()
{
    const StopEffect effect = stopWhereTheRunIs();
    m_frontEnd.showStopAcknowledgement(effect, stopAcknowledgementText(effect));
    return effect;
}

StopEffect UpgradeSequence::stopWhereTheRunIs()
{
    std::lock_guard<std::mutex> lock(m_stopMutex);
    requestRunStop();
    if (m_stopCancels) {
        if (DM != nullptr)
            DM->ADOSqlServer.Cancel();
        return StopEffect::BeforeScripts;
    }
    // A question before a run or a restore (还原's own) is no run: it is closed as No.
    if (m_started && !m_inFlight)
        return StopEffect::NothingRunning;
    switch (m_stage.load()) {
    case UpgradeStage::Scripts:
        return m_scriptsEnded ? StopEffect::AfterScripts : StopEffect::AfterBatch;
    case UpgradeStage::Restore:
        if (m_restoreWatch)
            m_restoreWatch->stopCame();
        return StopEffect::AfterRestore;
    default:
        return StopEffect::BeforeScripts;
    }
}

UpgradeOutcome UpgradeSequence::stoppedBeforeScripts()
{
    {
        std::lock_guard<std::mutex> lock(m_stopMutex);
        m_stopCancels = false;
    }
    m_record.stopped = true;
    return endRun(RunEnd::Stopped, platform::ansi("升级在执行任何脚本之前停止，数据库未改动！"));
}

// A log that cannot be written would lose the failures of the run, and one that cannot be
// removed would show the last run's failures as this one's: before the backup, the old log goes
// and a new one is made and removed again, or the run ends here with nothing done.
UpgradeOutcome UpgradeSequence::prepareErrorLog()
{
    const std::string path = errorLogPath();
    if (!m_logLock.locked() && !m_logLock.tryLock(packageFolder(), ErrorLogLockName)) {
        const std::string reason = " (" + m_logLock.reason() + ")";
        if (m_logLock.heldByAnother())
            return endRun(RunEnd::ErrorLogHeldByRun,
                          platform::ansi("另一个升级程序正在使用错误日志，升级终止：") + path +
                              reason);
        // The lock file is what cannot be made: it is named, not the log.
        return endRun(RunEnd::ErrorLogLockUnmade,
                      platform::ansi("错误日志的锁文件无法创建，升级终止：") + packageFolder() +
                          ErrorLogLockName + reason);
    }
    if (!platform::DeleteFile(path) && !platform::lastErrorWasMissing()) {
        const bool held = platform::lastErrorWasHeldByAnother();
        const std::string message = platform::ansi("错误日志无法删除，升级终止：") + path + " (" +
                                    platform::lastErrorText() + ")";
        return endRun(held ? RunEnd::ErrorLogHeldByProgram : RunEnd::ErrorLogUndeletable, message);
    }
    try {
        platform::AppendFile probe(path);
        probe.close();
    } catch (const platform::Exception& e) {
        return endRun(RunEnd::ErrorLogUnwritable,
                      platform::ansi("错误日志无法写入，升级终止：") + e.message());
    }
    // No log stands for no failure: the window's error button says so.
    platform::DeleteFile(path);
    return UpgradeOutcome::Upgraded;
}

// Two runs on one database would mix: one could restore its backup over the other's upgrade.
// The lock is taken before anything is touched; a run that does not get it ends at once.
UpgradeOutcome UpgradeSequence::lockDatabase()
{
    std::string failure;
    const DatabaseLock lock = takeDatabaseLock(failure);
    // A stop cancels the lock's statement: the run ends as stopped, not as a lock that failed.
    if (runStopRequested())
        return stoppedBeforeScripts();
    if (lock == DatabaseLock::Granted)
        return UpgradeOutcome::Ready;
    const std::string database = platform::ansi("“") + DBName + platform::ansi("”");
    if (lock == DatabaseLock::Busy)
        return endRun(RunEnd::DatabaseBusy,
                      platform::ansi("另一个升级正在进行：数据库") + database +
                          platform::ansi("正由另一个升级程序使用。本次升级已终止，没有对数据库做"
                                         "任何更改。"));
    return endRun(RunEnd::DatabaseLockFailed,
                  platform::ansi("无法锁定数据库") + database +
                      platform::ansi("，本次升级已终止，没有对数据库做任何更改：") + failure);
}

bool UpgradeSequence::runScripts()
{
    // Each script reached is noted in the journal before its first batch: a run that dies shows
    // how far it got. A note that fails does not hold up the scripts (a lost link fails them too).
    struct Hook {
        std::function<void(const std::string&)> previous;
        ~Hook() { runrecord::setScriptReachedHook(std::move(previous)); }
    } hook{runrecord::setScriptReachedHook([this](const std::string& name) {
        if (m_record.journalRunId.empty())
            return;
        try {
            setJournalLastScript(m_record.journalRunId, name);
        } catch (const platform::Exception& e) {
            m_record.journalNote = e.message();
        }
    })};
    try {
        return RunUpgradeScripts(m_statusLine);
    } catch (...) {
        // The scripts before the failing one have been applied: a run cut short, whatever cut
        // it, is a failed run, and the restore is offered. RunUpgradeScripts has logged what it
        // could under the script's name; what comes out here could not be logged.
        const std::string message = currentExceptionMessage();
        if (!m_frontEnd.carryOnAfterError(UpgradeStage::Scripts, message))
            m_frontEnd.showNotice(UpgradeNotice::ScriptError, message);
        // The runner may have counted the script the error came in before the error left it (a
        // log that could not take its entry), or not: the record marks each failed script
        // once, so that the console, the journal and the report give one count.
        FailCount = std::max({FailCount, m_record.failedScripts(), 1});
        return false;
    }
}

UpgradeOutcome UpgradeSequence::runFailed()
{
    m_state.restoreStepShown = true;
    m_state.step = UpgradeStep::Restore;
    setStatus("数据库升级失败");
    showState();
    // Once the failure is shown: its log and the restore.
    m_state.logExists = true;
    m_state.canRestore = true;
    showState();
    UpgradeOutcome outcome = UpgradeOutcome::ScriptsFailed;
    // A stop that ends the process in a moment leaves no time for a question or a restore.
    m_record.restoreAsked =
        !platform::stopIsFinal() &&
        m_frontEnd.askRestore(platform::ansi("数据库升级失败，是否强制还原数据库？"));
    if (m_record.restoreAsked)
        outcome = restoreBackup();
    // A restored database is back as it was, journal included, and restore() has added its
    // row; one that is not says that it is part way, and how to get back.
    if (outcome != UpgradeOutcome::Restored) {
        setOutcome(m_record.stopped ? JournalOutcome::StoppedNotRestored
                                    : JournalOutcome::FailedNotRestored);
        writeWayBack();
    }
    m_state.step.reset();
    return outcome;
}

// What a restore from the backup of a part-way run writes once it has succeeded.
static JournalRow restoreRowFor(const JournalEntry& run, const std::string& computer)
{
    JournalRow row;
    row.identity = run.identity;
    row.packageFile = run.packageFile;
    row.scripts = run.scripts;
    row.startedAt = run.startedAt;
    row.lastScript = run.lastScript;
    row.computer = computer;
    row.toolVersion = platform::versionText();
    row.overRunId = run.runId;
    row.failedScripts = std::atoi(run.failedScripts.c_str());
    return row;
}

// The journal's state for identity; a failure before the table is looked at (the server's clock,
// the link) counts as a journal that cannot be read, with the server's reason.
static JournalState readJournal(const std::string& identity)
{
    try {
        return judgeJournal(identity);
    } catch (const platform::Exception& e) {
        JournalState state;
        state.kind = JournalState::Kind::Unreadable;
        state.reason = e.message();
        return state;
    }
}

// After the lock, before the backup: the journal's latest row, whatever its package, says
// whether the database is part way through an upgrade; then a package that completed on this
// database before is run again only when the front end says so.
UpgradeOutcome UpgradeSequence::checkJournal()
{
    const JournalState state = readJournal(m_record.packageIdentity);
    m_record.serverStart = state.serverNow;
    if (state.kind == JournalState::Kind::Unreadable) {
        // The tool never runs blind over a journal it could not read.
        m_record.journalUnreadable = state.reason;
        return endRun(RunEnd::JournalUnreadable,
                      platform::ansi("无法读取数据库的升级记录（表 ") + JournalTable +
                          platform::ansi("），不能确定数据库是否只升级了一部分。本次升级已终止，"
                                         "没有对数据库做任何更改：") +
                          state.reason);
    }
    if (state.kind == JournalState::Kind::PartWay) {
        if (const UpgradeOutcome asked = partWay(state); asked != UpgradeOutcome::Ready)
            return asked;
    }
    if (m_record.packageIdentity.empty() || state.completedAt.empty())
        return UpgradeOutcome::Ready;
    m_record.alreadyAppliedAt = state.completedAt;
    std::string latest;
    if (state.latestOfPackage.outcome != JournalOutcome::Complete)
        latest = platform::ansi("（该升级包最近一次升级开始于 ") + state.latestOfPackage.startedAt +
                 platform::ansi("，结果：") + state.latestOfPackage.outcome + platform::ansi("）");
    if (m_frontEnd.askRunAgain(platform::ansi("该升级包已于 ") + state.completedAt +
                               platform::ansi(" 在本数据库升级完成") + latest +
                               platform::ansi("，再次升级可能重复写入数据。确定要再次升级吗？")))
        return UpgradeOutcome::Ready;
    // As a cancelled connection: nothing done, ready for another try.
    return endRun(RunEnd::AlreadyApplied);
}

// A previous run died, failed or was stopped without a restore: its facts, then the way back (a
// restore from its backup), then the database as it is, each only when the operator says so.
UpgradeOutcome UpgradeSequence::partWay(const JournalState& state)
{
    const JournalEntry& run = state.latest;
    m_record.partWayRunId = run.runId;
    m_record.partWayBackup = run.backupFile;
    m_restoreRow = restoreRowFor(run, m_record.computer);
    m_frontEnd.showNotice(UpgradeNotice::PartWay,
                          platform::ansi("上一次升级没有完成，数据库可能只升级了一部分。本次升级"
                                         "尚未对数据库做任何更改。\r\n") +
                              partWayFacts(run));
    if (!run.backupFile.empty() &&
        m_frontEnd.askRestorePartWay(platform::ansi("是否用备份文件 ") + run.backupFile +
                                     platform::ansi(" 将数据库还原到上一次升级之前的状态？"))) {
        m_record.restoreAsked = true;
        m_state.step.reset();
        BackupPath = run.backupFile;
        m_record.backupFile = BackupPath;
        const UpgradeOutcome restored = verifiedRestore();
        // The run ends with the restore: 升级 is offered again, as after any run.
        m_state.canUpgrade = true;
        showState();
        return restored;
    }
    if (m_frontEnd.askUpgradeAsItIs(
            platform::ansi("是否仍然在数据库现在的状态上升级？上一次升级已执行的脚本将再次执行，"
                           "可能重复写入数据。"))) {
        m_record.ranOverPartWay = true;
        return UpgradeOutcome::Ready;
    }
    // Nothing done; the restore stays offered for that run's backup.
    m_restoreOffered = !run.backupFile.empty();
    m_offeredBackup = run.backupFile;
    return endRun(RunEnd::PartWayDeclined);
}

// The backup a journal names may be gone or damaged: it is read back whole before the database
// is taken offline for it.
UpgradeOutcome UpgradeSequence::verifiedRestore()
{
    setStatus("正在验证备份文件...");
    showState();
    bool verified = false;
    try {
        verified = RunSQL("RESTORE VERIFYONLY FROM DISK = " + platform::quoted(BackupPath, '\''),
                          platform::ansi("数据库恢复"), false);
    } catch (const platform::Exception& e) {
        m_record.backupError = e.message();
    }
    // A stop that came during the verification cancelled it; the restore does not begin. From
    // here on a stop lets the restore run to its end.
    bool stopped = false;
    {
        std::lock_guard<std::mutex> lock(m_stopMutex);
        m_stopCancels = false;
        stopped = runStopRequested();
        if (!stopped && verified)
            m_stage = UpgradeStage::Restore;
    }
    if (stopped)
        return stoppedBeforeScripts();
    if (verified)
        return restoreBackup();
    m_record.restoreFailed = true;
    setStatus("备份文件无法读取，数据库未还原");
    showState();
    m_frontEnd.showNotice(
        UpgradeNotice::RestoreFailed,
        platform::ansi("备份文件无法读取，数据库未还原：") + BackupPath +
            (m_record.backupError.empty()
                 ? std::string()
                 : platform::ansi("（") + m_record.backupError + platform::ansi("）")));
    return UpgradeOutcome::RestoreFailed;
}

UpgradeOutcome UpgradeSequence::restoreInterrupted()
{
    clearRunStop();
    // Until the restore begins a stop cancels the statement in flight (the connection's, the
    // lock's, the journal's, the backup's verification) and the database stays as it is.
    struct StopCancels {
        UpgradeSequence& sequence;
        explicit StopCancels(UpgradeSequence& s) : sequence(s)
        {
            std::lock_guard<std::mutex> lock(sequence.m_stopMutex);
            sequence.m_stage = UpgradeStage::Connect;
            sequence.m_stopCancels = true;
        }
        ~StopCancels()
        {
            std::lock_guard<std::mutex> lock(sequence.m_stopMutex);
            sequence.m_stopCancels = false;
        }
        StopCancels(const StopCancels&) = delete;
        StopCancels& operator=(const StopCancels&) = delete;
    } stopCancels(*this);
    ServerWorkScope serverWork(*this);
    {
        RunRecord fresh;
        fresh.packagePath = m_record.packagePath;
        fresh.packageIdentity = m_record.packageIdentity;
        fresh.startedUtc = m_record.startedUtc.empty() ? utcTimestampNow() : m_record.startedUtc;
        m_record = std::move(fresh);
    }
    RecordScope recordScope(m_record);
    setStatus("连接数据库...");
    const bool connected = m_frontEnd.askConnection();
    if (runStopRequested())
        return stoppedBeforeScripts();
    if (!connected) {
        setStatus("数据库连接失败，还原终止");
        return UpgradeOutcome::ConnectFailed;
    }
    m_record.database = DBName;
    m_record.computer = GetLocalComputerName();
    if (const UpgradeOutcome locked = lockDatabase(); locked != UpgradeOutcome::Ready)
        return locked;
    const JournalState state = readJournal({});
    if (runStopRequested())
        return stoppedBeforeScripts();
    m_record.serverStart = state.serverNow;
    if (state.kind == JournalState::Kind::Unreadable) {
        m_record.journalUnreadable = state.reason;
        m_frontEnd.showNotice(UpgradeNotice::JournalUnreadable,
                              platform::ansi("无法读取数据库的升级记录（表 ") + JournalTable +
                                  platform::ansi("），没有对数据库做任何更改：") + state.reason);
        return UpgradeOutcome::PartWay;
    }
    if (state.kind != JournalState::Kind::PartWay) {
        m_frontEnd.showNotice(UpgradeNotice::NoErrors,
                              platform::ansi("升级记录中没有未完成的升级，没有对数据库做任何更改"));
        return UpgradeOutcome::Upgraded;
    }
    const JournalEntry& run = state.latest;
    m_record.partWayRunId = run.runId;
    m_record.partWayBackup = run.backupFile;
    m_frontEnd.showNotice(UpgradeNotice::PartWay,
                          platform::ansi("上一次升级没有完成，数据库可能只升级了一部分：\r\n") +
                              partWayFacts(run));
    m_record.restoreAsked = true;
    if (run.backupFile.empty()) {
        m_record.restoreFailed = true;
        m_frontEnd.showNotice(UpgradeNotice::RestoreFailed,
                              platform::ansi("升级记录中没有备份文件，数据库未还原"));
        return UpgradeOutcome::RestoreFailed;
    }
    m_restoreRow = restoreRowFor(run, m_record.computer);
    BackupPath = run.backupFile;
    m_record.backupFile = BackupPath;
    return verifiedRestore();
}

// The row before the first script. False when it cannot be written: the run must not go on
// without it (journalNote says why). A package without an identity (scripts already in the work
// folder) has nothing to name the row by, and runs without one.
bool UpgradeSequence::writeRunningRow()
{
    if (m_record.packageIdentity.empty()) {
        m_record.journalNote = "the package's identity is unknown";
        return true;
    }
    JournalRow row;
    row.identity = m_record.packageIdentity;
    row.packageFile = m_record.packagePath;
    for (const ScriptRecord& s : m_record.scripts)
        row.scripts += (row.scripts.empty() ? "" : "\r\n") + s.name;
    row.startedAt = m_record.serverStart;
    row.outcome = JournalOutcome::Running;
    row.backupFile = BackupPath;
    row.computer = m_record.computer;
    row.toolVersion = platform::versionText();
    if (m_record.ranOverPartWay)
        row.overRunId = m_record.partWayRunId;
    try {
        m_record.journalRunId = insertJournalRow(row);
    } catch (const platform::Exception& e) {
        m_record.journalNote = e.message();
        return false;
    }
    m_restoreRow = row;
    m_record.journalWritten = true;
    m_record.journalOutcome = JournalOutcome::Running;
    m_record.journalNote.clear();
    return true;
}

// The outcome at the run's end. A link lost during the scripts is replaced by a new session (as
// the restore opens one) to set it; when that fails too, the row stays `running` and the next
// run finds it. The status text and the record say when it was not written.
void UpgradeSequence::setOutcome(const char* outcome)
{
    if (m_record.journalRunId.empty()) {
        m_record.journalWritten = false;
        return;
    }
    std::string failure;
    for (int attempt = 1; attempt <= 2; ++attempt) {
        try {
            setJournalOutcome(m_record.journalRunId, outcome, FailCount);
            m_record.journalWritten = true;
            m_record.journalOutcome = outcome;
            m_record.journalNote.clear();
            return;
        } catch (const platform::Exception& e) {
            failure = e.message();
        }
        if (attempt == 2)
            break;
        try {
            std::string why;
            if (!prepareRestoreConnection(why)) {
                failure += "\r\n" + why;
                break;
            }
        } catch (const platform::Exception& e) {
            failure += "\r\n" + e.message();
            break;
        }
    }
    m_record.journalWritten = false;
    m_record.journalNote = failure;
    m_statusLine.setText(m_statusLine.text() + platform::ansi("（升级记录未能写入数据库）"));
    m_statusLine.repaint();
}

// After a restore that succeeded: the journal is the backup's, without this run's row; a row of
// its own says what happened.
void UpgradeSequence::writeRestoredRow()
{
    if (m_restoreRow.identity.empty())
        return;
    JournalRow row = m_restoreRow;
    row.outcome = JournalOutcome::Restored;
    row.backupFile = BackupPath;
    if (!m_record.lastScript.empty())
        row.lastScript = m_record.lastScript;
    try {
        m_record.journalRunId = insertJournalRow(row);
        m_record.journalWritten = true;
        m_record.journalOutcome = JournalOutcome::Restored;
        m_record.journalNote.clear();
    } catch (const platform::Exception& e) {
        m_record.journalWritten = false;
        m_record.journalNote = e.message();
    }
}

// The last entry of a failed run's log, and the console's last words: the backup that restores
// the database to its state before the run.
void UpgradeSequence::writeWayBack()
{
    if (!m_record.backupDone || BackupPath.empty())
        return;
    const std::string text = platform::ansi("数据库未还原，可能只升级了一部分。用备份文件 ") +
                             BackupPath + platform::ansi(" 可将数据库还原到本次升级之前的状态");
    try {
        WriteErrorLog(platform::ansi("数据库备份"), text, platform::Now());
    } catch (const platform::Exception&) {
        // The notice below still names it.
    }
    m_frontEnd.showNotice(UpgradeNotice::WayBack, text);
}

// A run that ended before changing anything leaves the way back of the one before it: its
// restore.
void UpgradeSequence::restoreOffers()
{
    if (m_restoreOffered && !m_offeredBackup.empty()) {
        BackupPath = m_offeredBackup;
        m_state.canRestore = true;
        showState();
    }
}

UpgradeOutcome UpgradeSequence::restore()
{
    // A failed restore is written to the error log, which is another run's.
    if (m_startOutcome == UpgradeOutcome::Busy)
        return UpgradeOutcome::Busy;
    clearRunStop();
    return restoreBackup();
}

// While the restore runs nothing else may be started: the front end learns it with the
// restore's first status text, and is told when the restore has ended, also when an error
// leaves it.
class UpgradeSequence::RestoreScope
{
public:
    explicit RestoreScope(UpgradeSequence& sequence)
        : m_sequence(sequence), m_previous(sequence.m_state.restoreRunning)
    {
        m_sequence.m_state.restoreRunning = true;
    }
    ~RestoreScope()
    {
        m_sequence.m_state.restoreRunning = m_previous;
        m_sequence.showState();
    }
    RestoreScope(const RestoreScope&) = delete;
    RestoreScope& operator=(const RestoreScope&) = delete;

private:
    UpgradeSequence& m_sequence;
    bool m_previous;
};

UpgradeOutcome UpgradeSequence::restoreBackup()
{
    InFlight inFlight(*this);
    ServerWorkScope serverWork(*this);
    LockScope lockScope(*this);
    RecordScope recordScope(m_record);
    RestoreScope restoring(*this);
    m_stage = UpgradeStage::Restore;
    setStatus("正在还原数据库...");
    showState();
    if (runRestore()) {
        m_state.canRestore = false;
        setStatus("数据库还原完成");
        showState();
        m_record.restoreDone = true;
        writeRestoredRow();
        m_frontEnd.showNotice(UpgradeNotice::Restored, platform::ansi("数据库还原完成！"));
        return UpgradeOutcome::Restored;
    }
    setStatus("数据库还原失败");
    showState();
    m_record.restoreFailed = true;
    m_frontEnd.showNotice(UpgradeNotice::RestoreFailed, platform::ansi("数据库还原失败！"));
    m_state.step.reset();
    return UpgradeOutcome::RestoreFailed;
}

// A link lost during the run (a dropped network, a restarted server) would fail the restore at
// once and leave the database half upgraded: a session that no longer answers is replaced by a
// new one on master, which takes the database lock again. Why a restore could not start is
// written to the log like any failed restore.
static bool restoreConnection()
{
    const std::string source = platform::ansi("数据库恢复");
    std::string failure;
    try {
        if (prepareRestoreConnection(failure))
            return true;
    } catch (const db::EOleException& e) {
        failure = platform::ansi("无法重新连接数据库服务器：") + e.message();
    }
    WriteErrorLog(source, failure, platform::Now());
    return false;
}

// While the restore is in flight a stop that ends the process, or may, has the record of a
// restore cut short written when the restore outlasts the stop's hold; a restore that ends after
// that record says so beneath it.
bool UpgradeSequence::runRestore()
{
    struct Watch {
        UpgradeSequence& sequence;
        std::shared_ptr<RestoreCutShortWatch> watch;
        bool ended = false;
        Watch(UpgradeSequence& s, RunRecord record) : sequence(s)
        {
            watch = std::make_shared<RestoreCutShortWatch>(
                [&s, record = std::move(record)](bool final) {
                    s.recordRestoreCutShort(final, record);
                });
            std::lock_guard<std::mutex> lock(sequence.m_stopMutex);
            sequence.m_restoreWatch = watch;
        }
        ~Watch() { end(false); }
        Watch(const Watch&) = delete;
        Watch& operator=(const Watch&) = delete;
        void end(bool restored)
        {
            if (ended)
                return;
            ended = true;
            {
                std::lock_guard<std::mutex> lock(sequence.m_stopMutex);
                sequence.m_restoreWatch.reset();
            }
            if (!watch->end())
                return;
            try {
                WriteErrorLog(platform::ansi("数据库恢复"),
                              platform::ansi(restored ? "数据库还原在上面的中断记录写下之后结束："
                                                        "数据库还原完成"
                                                      : "数据库还原在上面的中断记录写下之后结束："
                                                        "数据库还原失败"),
                              platform::Now());
            } catch (const platform::Exception&) {
                // The notice of the restore's end still says it.
            }
        }
    } watch(*this, m_record);
    try {
        if (!restoreConnection())
            return false;
        StatementProgress progress(m_statusLine, ServerStatement::Restore);
        const bool restored = RestoreDatabase();
        watch.end(restored);
        return restored;
    } catch (const platform::Exception& e) {
        watch.end(false);
        if (!m_frontEnd.carryOnAfterError(UpgradeStage::Restore, e.message()))
            throw;
        return false;
    }
}

// Written while the restore is still in flight, the moment before the process may end.
void UpgradeSequence::recordRestoreCutShort(bool final, RunRecord record)
{
    const std::string text =
        platform::ansi(final ? "数据库还原被中断：程序随系统结束（控制台窗口关闭、注销或关机）时"
                               "还原尚未结束，数据库可能无法使用。请用备份文件 "
                             : "数据库还原可能被中断：收到终止请求后还原没有在几秒内结束，程序若"
                               "在还原结束之前被强制结束，还原即被中断，数据库可能无法使用。请用"
                               "备份文件 ") +
        BackupPath + platform::ansi(" 还原数据库");
    try {
        WriteErrorLog(platform::ansi("数据库恢复"), text, platform::Now());
    } catch (const platform::Exception&) {
        // The console and the report still say it.
    }
    record.stopped = true;
    record.restoreAsked = true;
    record.restoreCutShort = true;
    m_frontEnd.restoreCutShort(record, text);
}
