// The upgrade sequence, written once for every front end: the start (unpack the package, read the
// script list), the upgrade run (connect, back up, run the scripts, report, offer the restore) and
// the restore. Every step and every status text is here; a front end (the Qt window, a native
// window, the console of jxcupgrade, a recording test double) only implements UpgradeFrontEnd.
// Texts handed across are ANSI code page bytes.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/core/RunRecord.h"
#include "app/core/UpgradeJournal.h"
#include "platform/FolderLock.h"
#include "platform/UiServices.h"

class RestoreCutShortWatch;
class TBackupFile;

// The labels of the step column.
enum class UpgradeStep { Connect, Backup, Update, Finish, Restore };

// The notices of the sequence, so that a front end can add what only it shows (a console names
// the error log, for instance). The text is always the one to show.
enum class UpgradeNotice {
    BackupFailed,
    Upgraded,
    Restored,
    RestoreFailed,
    NoErrors,
    PackageRefused,     // the package breaks a rule of the package or does not fit on the disk
    DatabaseBusy,       // another upgrade holds the database's lock
    DatabaseLockFailed, // the lock could not be asked for
    Busy,               // another run or program holds what this one needs; nothing was done
    LogUnwritable,      // the error log cannot be removed or written; nothing was done
    Stopped,            // a stop came before the first script; the database is unchanged
    ScriptError,        // an error (not a failed batch) ended the script run part way
    PartWay,            // the journal says a previous run left the database part way
    JournalUnreadable,  // the journal exists but cannot be read; nothing was done
    JournalUnwritable,  // the run's journal row cannot be written; no script ran
    WayBack,            // a failed run was not restored: the backup that restores it
};

// Where the sequence is; tells a front end how far a run got when an error leaves it.
enum class UpgradeStage { Start, Connect, Backup, Scripts, Restore };

// What the run's state means for a front end, told after each step's status text and each change
// of it. How it is drawn (a marked label, enabled buttons, the moved restore step, when to paint)
// is the front end's own affair.
struct UpgradeState {
    // The step the run is at, marked in the step column; none between runs.
    std::optional<UpgradeStep> step;
    bool canUpgrade = false;       // a run may be started
    bool logExists = false;        // the error log of a failed run is there to be shown
    bool canRestore = false;       // the restore is offered, from the backup in BackupPath
    bool restoreStepShown = false; // a failed run has brought up the restore step; it stays
    bool restoreRunning = false;   // a restore is in flight: nothing else may be started
    bool operator==(const UpgradeState&) const = default;
};

// How a call of the sequence ended.
enum class UpgradeOutcome {
    // start(); every outcome but Ready leaves nothing to run: the work folder is emptied, the
    // neither a run nor a restore may be started, and run() does nothing
    Ready,             // the script list is loaded
    PackageMissing,    // no package file
    PackageIncomplete, // the package was not unpacked whole: the reader failed (its own box said
                       // why), an error left it, a volume never came, a member was not placed
    PackageRefused,    // the package breaks a rule of the package or does not fit on the disk
    NoManifest,        // the package holds no manifest, or it cannot be read
    NoScripts,         // the manifest lists no script
    // start() and run()
    Busy, // another run holds the work folder or the error log, or another program holds a file
          // of the work folder or the error log: nothing was done
    // run()
    ConnectFailed,   // the connection was not opened, or its database lock could not be asked for
    DatabaseBusy,    // another upgrade holds the database: nothing was done
    AlreadyApplied,  // the package completed on this database before, and it is not run again
    PartWay,         // a previous run left the database part way through an upgrade, or the
                     // journal cannot be read (or this run's row cannot be written): no script
                     // ran, nothing was restored
    BackupCancelled, // no backup file was chosen
    BackupFailed,    // the backup statement failed; nothing else ran
    LogUnwritable,   // the error log cannot be removed or written: nothing else ran
    Stopped,         // a stop came before the first script: the statement in flight was
                     // cancelled, nothing else ran, the database is unchanged
    Upgraded,        // every script succeeded
    ScriptsFailed,   // a script failed and the restore was declined
    // restore(), and run() when the restore was accepted
    Restored,
    RestoreFailed,
};

// What a stop request does at the point a run has reached.
enum class StopEffect {
    BeforeScripts,  // the statement in flight is cancelled and the run ends before any script
    AfterBatch,     // the batch in flight ends, then the run ends as a failed run
    AfterScripts,   // the scripts have all run: the run ends as it was ending (its journal row,
                    // the restore of a failed run)
    AfterRestore,   // the restore in flight goes on to its end
    NothingRunning, // after the start, with no run or restore under way (a question before one)
};

class UpgradeFrontEnd
{
public:
    virtual ~UpgradeFrontEnd() = default;

    // The status text. Also called with the script runner's progress, and possibly from inside
    // runServerWork's work (on the thread the front end runs it on).
    virtual void setStatusText(const std::string& text) = 0;
    // The status text is to be seen at once, before what follows: the progress a long step
    // reports (from any thread), a note added to the run's end. A front end that shows each text
    // as it comes needs nothing.
    virtual void showStatusNow() {}
    // The run's state has changed, or a step has set its status text: what it means now. A front
    // end without a step column or buttons (a console) shows none of it.
    virtual void showState(const UpgradeState& /*state*/) {}
    // The ready state after a start, with what the operator does next (a window shows it in red).
    // A front end that goes on at once shows nothing.
    virtual void showReady(const std::string& /*statusText*/) {}
    // Why the start found nothing that can be run (the package's verdict); the window shows it
    // in red in the status line.
    virtual void showStartRefused(const std::string& statusText) { setStatusText(statusText); }

    // Asks for the connection and opens it with openDatabaseConnection (which passes
    // runServerWork); true once it is open and DBName is set.
    virtual bool askConnection() = 0;
    // The backup file as chosen, before the backup file name rule; false when none was chosen.
    virtual bool askBackupFile(std::string& chosenPath) = 0;
    // The question after a failed run; true for yes (restore).
    virtual bool askRestore(const std::string& question) = 0;
    // The question when the journal says that this package completed on this database before;
    // true for yes (run it again). No, the default, ends the run with nothing done.
    virtual bool askRunAgain(const std::string& /*question*/) { return false; }
    // The journal says a previous run left the database part way (the PartWay notice has shown
    // its facts): restore from the backup it names? Yes runs that restore; no, the default, goes
    // on to askUpgradeAsItIs.
    virtual bool askRestorePartWay(const std::string& /*question*/) { return false; }
    // Upgrade the database as it is all the same? No, the default, ends the run with nothing
    // done; yes runs it, and its journal row names the run it was started over.
    virtual bool askUpgradeAsItIs(const std::string& /*question*/) { return false; }
    virtual void showNotice(UpgradeNotice notice, const std::string& text) = 0;
    // A stop was asked for (UpgradeSequence::requestStop): its acknowledgement, to show at once,
    // on the thread that asked. text says what the stop does (UTF-8), in the same words for every
    // front end; a front end may add what only it knows.
    virtual void showStopAcknowledgement(StopEffect /*effect*/, const std::string& /*text*/) {}

    // Every server call of the sequence passes here: opening the connection, the backup, each
    // batch of each script, the restore's file list and the restore. The default runs the work
    // inline. A window may run it on a worker thread while it paints, but must return only when
    // the work has ended and rethrow on its own thread whatever the work threw.
    virtual void runServerWork(const std::function<void()>& work) { work(); }

    // A stop that ends the process, or may, came during the restore, and the restore had not
    // ended when the stop's hold ran out: the error log says that it was cut short and names the
    // backup (text, the same words); the front end writes now what it must before the process
    // ends (the console its line, the report). Called on another thread while the restore is
    // still in flight: no box, no wait. The record is the run's, marked as cut short.
    virtual void restoreCutShort(const RunRecord& /*record*/, const std::string& /*text*/) {}

    // An error that leaves the script run or the restore part way. True: the front end has
    // reported it. The script run then always goes on as a failed run (the sequence shows the
    // error as a ScriptError notice when the front end did not report it); the restore goes on
    // as a failed restore when true, and when false (the default) the error goes on to the caller
    // and the front end keeps the state of that moment (the window reports it at application
    // level).
    virtual bool carryOnAfterError(UpgradeStage /*stage*/, const std::string& /*message*/)
    {
        return false;
    }
};

// The front end of a window: the restore question and the notices are ShowMsg's boxes (the
// question with Yes and No and the question icon, each notice with the warning icon).
class WindowFrontEnd : public UpgradeFrontEnd
{
public:
    bool askRestore(const std::string& question) override;
    // Yes and No with the question icon, No the default button.
    bool askRunAgain(const std::string& question) override;
    bool askRestorePartWay(const std::string& question) override;
    bool askUpgradeAsItIs(const std::string& question) override;
    void showNotice(UpgradeNotice notice, const std::string& text) override;
};

// The status line as the core's routines write to it (the script runner's progress, and progress
// that arrives during server work): every text reaches the front end's setStatusText, every
// repaint its showStatusNow.
class UpgradeStatusLine : public platform::StatusPanel
{
public:
    explicit UpgradeStatusLine(UpgradeFrontEnd& frontEnd) : m_frontEnd(frontEnd) {}
    std::string text() const override { return m_text; }
    void setText(const std::string& text) override
    {
        m_text = text;
        m_frontEnd.setStatusText(text);
    }
    void repaint() override { m_frontEnd.showStatusNow(); }
    // The text of the ready state, through the front end's showReady.
    void showReady(const std::string& text)
    {
        m_text = text;
        m_frontEnd.showReady(text);
    }
    // The start's refusal, through the front end's showStartRefused.
    void showStartRefused(const std::string& text)
    {
        m_text = text;
        m_frontEnd.showStartRefused(text);
    }

private:
    UpgradeFrontEnd& m_frontEnd;
    std::string m_text; // ANSI, what the status line shows
};

class UpgradeSequence
{
public:
    explicit UpgradeSequence(UpgradeFrontEnd& frontEnd)
        : m_frontEnd(frontEnd), m_statusLine(frontEnd)
    {
    }

    // Creates ScriptList empty and sets AppDir and TempDir from the platform; a program folder
    // given (tests place the package there) takes AppDir's place, ending in the separator.
    static void prepare(const std::optional<std::string>& programFolder = std::nullopt);
    // Unpacks the package (AppDir + "Data1.cab" when packagePath is empty) into the work folder
    // and reads the script list: the one verdict on the package, for every front end. Ready
    // shows the ready state: a run may be started, there is no log to show and no restore. Any
    // other outcome empties the work folder and the script list, shows why in the status text
    // (the reader's own failures have shown its box first, an error that left the reader is
    // shown in the error box, a broken rule in a notice), and leaves neither a run nor a restore
    // to start, the log to show when there is one; Busy (another run holds the work folder or
    // the error log) does the same with its own notice.
    UpgradeOutcome start(TBackupFile& backupFile, const std::string& packagePath = {});
    // The outcome of the latest start (Ready before any).
    UpgradeOutcome startOutcome() const { return m_startOutcome; }
    // The upgrade run, from taking away what may be started to offering the upgrade again. After a
    // start that was not Ready it does nothing and returns that start's outcome.
    UpgradeOutcome run();
    // The restore from BackupPath: Restored or RestoreFailed. After a start refused as Busy it
    // does nothing (the error log is another run's) and returns Busy.
    // A restore that succeeds writes a `restored` row into the journal it brought back.
    UpgradeOutcome restore();
    // The restore from the backup that the journal's latest row names, when that row says the
    // database is part way (jxcupgrade --restore-interrupted): connects through the front end,
    // takes the lock, reads the journal, verifies the backup, restores. PartWay when the journal
    // cannot be read; Upgraded when it says nothing is part way (nothing done); the connection's
    // and the lock's outcomes as run() has them.
    UpgradeOutcome restoreInterrupted();
    // A stop was asked for (from outside the process, platform::stopRequested() then true
    // already, or by the operator): from any thread, at once. The run's stop lasts until the
    // next run or restore starts. Before the first script runs, the server statement in flight is
    // cancelled and the run ends as Stopped at its next step; later the scripts stop after the
    // batch in flight. The front end's showStopAcknowledgement says what the stop does, before
    // this returns it.
    StopEffect requestStop();
    // The stage of the current or latest call.
    UpgradeStage stage() const { return m_stage; }
    // What the latest run did, for a report; the package part is kept from the latest start.
    const RunRecord& record() const { return m_record; }
    RunRecord& record() { return m_record; }

    // For routines of the sequence that report progress on the status line.
    platform::StatusPanel& statusLine() { return m_statusLine; }

    // The ways a run ends before its first script (the table in UpgradeSequence.cpp).
    enum class RunEnd : int;

private:
    class ServerWorkScope;
    class LockScope;
    class RestoreScope;

    void setStatus(const char* utf8Text);
    // Tells the front end the state as it is now.
    void showState() { m_frontEnd.showState(m_state); }
    UpgradeOutcome checkJournal();
    UpgradeOutcome partWay(const JournalState& state);
    UpgradeOutcome verifiedRestore();
    bool writeRunningRow();
    void setOutcome(const char* outcome);
    void writeRestoredRow();
    void writeWayBack();
    void restoreOffers();
    UpgradeOutcome lockDatabase();
    bool runScripts();
    bool runRestore();
    void recordRestoreCutShort(bool final, RunRecord record);
    UpgradeOutcome restoreBackup();
    UpgradeOutcome runFailed();
    UpgradeOutcome runUntilScripts();
    UpgradeOutcome busyAtStart(const std::string& message);
    UpgradeOutcome readPackage(TBackupFile& backupFile, const std::string& package,
                               std::string& refusal);
    void refuseStart(const std::string& statusText);
    // Ends a run before its scripts the way the endings' table has it; notice: the text of the
    // end's notice, when it has one (ANSI).
    UpgradeOutcome endRun(RunEnd end, const std::string& notice = {});
    StopEffect stopWhereTheRunIs();
    UpgradeOutcome stoppedBeforeScripts();
    UpgradeOutcome prepareErrorLog();
    bool enterScripts();
    void throwIfStopped() const;

    UpgradeFrontEnd& m_frontEnd;
    std::atomic<UpgradeStage> m_stage{UpgradeStage::Start};
    UpgradeStatusLine m_statusLine;
    UpgradeOutcome m_startOutcome = UpgradeOutcome::Ready;
    RunRecord m_record;
    // Held from the start on, so that no other run writes the same error log.
    platform::FolderLock m_logLock;
    // Guards the step from the part of a run that a stop cancels to the scripts.
    mutable std::mutex m_stopMutex;
    bool m_stopCancels = false; // a stop now cancels the statement in flight
    // The scripts have all run: a stop no longer cuts any short.
    bool m_scriptsEnded = false;
    // While a restore is in flight: a stop that may end the process starts its hold.
    std::shared_ptr<RestoreCutShortWatch> m_restoreWatch;
    int m_lockUsers = 0; // a run or a restore under way may hold the database lock
    // A start, a run or a restore is under way; a start has been made.
    std::atomic<bool> m_inFlight{false};
    std::atomic<bool> m_started{false};
    class InFlight;
    // What a restore that succeeds writes into the journal it brought back.
    JournalRow m_restoreRow;
    // The run's state, told to the front end at each step.
    UpgradeState m_state;
    // The restore offered before the current run, kept when the run ends before changing
    // anything: a stray click must not take the way back (the journal keeps it too).
    bool m_restoreOffered = false;
    std::string m_offeredBackup;
};
