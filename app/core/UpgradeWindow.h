// The main window's presenter, its decisions made once for the Qt window and the native Windows
// window: the order of the form's start, the click handlers, where the focus goes after a run, the
// step and button tables, the backup file question of the save dialog, the question before a
// restore and the stop of a run. A window front end derives from UpgradeWindow and keeps only what
// its toolkit must do itself (captions, enabling, moving, focusing, painting, its dialogs). The
// boxes, the handler guard and the status bar's panels, which the dialogs share, have headers of
// their own (WindowUiServices.h, HandlerGuard.h, StatusPanels.h).
#pragma once

#include <atomic>
#include <cstddef>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>

#include "app/core/FormDesign.h"
#include "app/core/UpgradeSequence.h"
#include "archive/Backup.h"

// The main window's part of the upgrade sequence and its handlers. Controls are named by their
// designs in FormDesign (MainForm::LabConnect, MainForm::BtnUpdate ...).
class UpgradeWindow : public WindowFrontEnd
{
public:
    UpgradeWindow();

    TBackupFile BackupFile;

    // The folder FormShow takes in place of the running program's own folder. Tests place the
    // package there; the program itself never calls this.
    void setProgramFolder(const std::string& ansiFolder) { m_programFolder = ansiFolder; }

    // The window has been shown: the first time, FormShow runs (guarded). 升级 and 还原 are
    // disabled from here until the start has ended (the reader lets clicks through after every
    // chunk); a start that found nothing to run, or ended in an error, leaves them disabled.
    // Then the focus goes to MainForm::FirstFocus, or to no button when it is disabled.
    void windowShown();
    bool formShown() const { return m_formShown; }
    // True while FormShow runs.
    bool starting() const { return m_starting; }
    // A click of a button, guarded; after 升级 and 还原 the focus goes where focusAfterRun puts it.
    // A click of 升级 or 还原 that arrives while the start runs is dropped.
    void buttonClicked(WindowButton button);

    // A stop asked for from outside (a termination signal, the end of the session), on the
    // window's thread once platform::stopRequested() is true. A run in flight stops where the
    // sequence allows, its acknowledgement shows in the status text and is kept beyond the window
    // (keepStopAcknowledgement), the dialogs that are up are closed and nothing more is asked; the
    // window closes when the handler has ended, at once when none runs.
    void stopAsked();
    bool stopping() const { return m_stopping; }

    // 退出, the close box or Alt+F4; true when the window may close now. During a run or a
    // restore the operator is asked first whether to stop (否 the default); 是 stops the run as
    // a stop from outside would, but the window stays, and what the run still shows and asks
    // (the restore question after the scripts) comes as after any run. Nothing is asked again
    // while a stop is under way.
    bool closeAsked();
    // True from the click of 升级 or 还原 until its handler has ended.
    bool runInFlight() const { return m_runsInFlight > 0; }
    // The session ends (from any thread): with a run or a restore in flight, its stop becomes a
    // final one, taken as a stop from outside, and true comes back; the caller then has the
    // window's thread call stopAsked, and the system waits until the run has ended, which lets
    // the session go on. False: nothing runs, the session may end at once.
    bool finalStopForRun();

    // Event handlers.
    void FormShow();
    void BtnUpdateClick();
    // Asks first when a backup was made (No is the default); a yes restores from BackupPath.
    void BtnRestoreClick();
    void BtnErrorClick();
    void BtnCloseClick();

    // Whether a step label is marked now (a toolkit that makes its fonts anew keeps the bold).
    bool stepMarked(UpgradeStep step) const { return m_marked[static_cast<size_t>(step)]; }

    // After a run or a restore: the upgrade button when it is enabled; otherwise the focus leaves
    // "退出" (a run disables the buttons before it, so the focus passed to it, and Space there
    // would end the program) and rests on no button.
    void focusAfterRun();

    // The save dialog calls this before it takes a chosen name (UTF-8): true to take it. A name
    // whose file exists already is taken only after a yes to replaceQuestion, asked in a box over
    // the save dialog (the modal window in front).
    bool takeBackupFileName(const std::string& utf8ChosenName);

    // The window's part of the sequence, in terms of the primitives below.
    void showReady(const std::string& statusText) override;
    void showStartRefused(const std::string& statusText) override;
    // The step marked, the restore step brought up, 升级, 错误 and 还原 enabled as the state
    // says (none of them while a restore runs); the window is repainted at once when the state
    // or the status text has changed since it was last shown, because a dialog, a box or a
    // long server step follows that may keep it from painting.
    void showState(const UpgradeState& state) override;
    void showStatusNow() override { refreshStatus(); }
    bool askConnection() override;
    bool askBackupFile(std::string& chosenPath) override;
    bool askRestore(const std::string& question) override;
    bool askRunAgain(const std::string& question) override;
    void showNotice(UpgradeNotice notice, const std::string& text) override;
    // The status text; a stop from outside also keeps it beyond the window.
    void showStopAcknowledgement(StopEffect effect, const std::string& text) final;

protected:
    // --- what a toolkit does itself ---
    // The instruction text, lines separated by single carriage returns (UTF-8).
    virtual void setInstructions(const std::string& utf8Text) = 0;
    // A step label's caption (UTF-8) and boldness; the label sizes itself to its caption.
    virtual void setStepLabel(const ControlDesign& label, const std::string& utf8Caption,
                              bool bold) = 0;
    virtual void showStepLabel(const ControlDesign& label) = 0;
    // Moves a label to another top (design pixels), keeping its left.
    virtual void moveStepLabel(const ControlDesign& label, int top) = 0;
    virtual void enableButton(const ControlDesign& button, bool enabled) = 0;
    virtual bool buttonEnabled(const ControlDesign& button) const = 0;
    virtual bool buttonFocused(const ControlDesign& button) const = 0;
    // Gives the button the keyboard focus and shows it; null: no button keeps the focus.
    virtual void focusButton(const ControlDesign* button) = 0;
    // The status text is drawn in red from now on.
    virtual void setStatusRed() = 0;
    // Repaints the whole window, or only the status line (from any thread), at once.
    virtual void refreshWindow() = 0;
    virtual void refreshStatus() = 0;
    // The connection dialog, modally; true once the connection is open.
    virtual bool showConnectionDialog() = 0;
    // The save dialog (filter MainForm::SaveFilter, the name chosen last offered again), which
    // calls takeBackupFileName before it takes a name; true with the chosen name (ANSI).
    virtual bool showSaveDialog(std::string& chosenName) = 0;
    virtual void showErrorWindow() = 0;
    virtual void closeWindow() = 0;
    // A stop from outside closes the window once the run has ended: its acknowledgement (UTF-8)
    // goes where it outlasts the window too, the program's standard error.
    virtual void keepStopAcknowledgement(const std::string& utf8Text) = 0;
    // The pointer shows the wait cursor over every window of the program (true), or comes back.
    virtual void setWaitCursor(bool /*waiting*/) {}
    // Closes the dialogs and boxes that are up (as their close box would: cancel, no), from the
    // one in front down.
    virtual void dismissDialogs() {}

private:
    // Runs a handler guarded; a stop that came meanwhile closes the window once the outermost
    // handler has ended.
    template <class Handler> void handle(Handler&& handler);

    // A connection attempt of the dialog starts or has ended.
    void connectingToServer(bool connecting);
    // Runs the handler of 升级 or 还原 as a run in flight.
    template <class Handler> void handleRun(Handler&& handler);

    UpgradeSequence m_sequence{*this};
    std::optional<std::string> m_programFolder;
    bool m_marked[std::size(MainForm::Steps)] = {};
    bool m_formShown = false;
    bool m_starting = false;
    int m_handlersRunning = 0;
    bool m_stopping = false;
    // Runs in flight, changed under m_runMutex so that a final stop either finds the run or
    // comes after its end.
    std::atomic<int> m_runsInFlight{0};
    std::mutex m_runMutex;
    bool m_runStopAsked = false; // the operator's stop of the run in flight
    // The state and the status text as the window last showed them; none before the first.
    std::optional<UpgradeState> m_shownState;
    std::string m_shownStatus;
    // The status text a connection attempt replaced, until it has ended.
    std::optional<std::string> m_statusBeforeConnecting;
};
