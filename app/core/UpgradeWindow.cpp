// The main window's decisions for both window front ends.
#include "app/core/UpgradeWindow.h"

#include <utility>

#include "app/core/CoreConnection.h"
#include "app/core/HandlerGuard.h"
#include "app/core/UnitPublic.h"
#include "app/core/UpgradeRules.h"
#include "platform/CodePage.h"
#include "platform/Exception.h"
#include "platform/Files.h"
#include "platform/FinalStop.h"
#include "platform/Paths.h"
#include "platform/StopRequest.h"
#include "platform/UiServices.h"

UpgradeWindow::UpgradeWindow()
{
    MainForm::setUpBackupFile(BackupFile);
}

template <class Handler> void UpgradeWindow::handle(Handler&& handler)
{
    ++m_handlersRunning;
    runGuarded(std::forward<Handler>(handler));
    --m_handlersRunning;
    if (m_stopping && m_handlersRunning == 0)
        closeWindow();
}

void UpgradeWindow::windowShown()
{
    if (m_formShown)
        return;
    m_formShown = true;
    // Nothing may run before the script list is read: a click that the reader's message pump
    // let through would back up, send what was unpacked so far and report success.
    m_starting = true;
    enableButton(MainForm::BtnUpdate, false);
    enableButton(MainForm::BtnRestore, false);
    handle([this] { FormShow(); });
    m_starting = false;
    focusButton(buttonEnabled(MainForm::FirstFocus) ? &MainForm::FirstFocus : nullptr);
}

template <class Handler> void UpgradeWindow::handleRun(Handler&& handler)
{
    {
        std::lock_guard<std::mutex> lock(m_runMutex);
        ++m_runsInFlight;
    }
    handle([this, &handler] {
        runGuarded(handler);
        bool last = false;
        {
            std::lock_guard<std::mutex> lock(m_runMutex);
            last = --m_runsInFlight == 0;
        }
        if (last)
            m_runStopAsked = false;
        focusAfterRun();
    });
    // Whatever the run could record of a final stop is written now (a stop before the scripts
    // leaves the database as it was): the session may end.
    if (platform::stopIsFinal())
        platform::stopRecorded();
}

bool UpgradeWindow::finalStopForRun()
{
    std::lock_guard<std::mutex> lock(m_runMutex);
    if (m_runsInFlight == 0)
        return false;
    platform::markStopFinal();
    platform::noteStopRequest();
    return true;
}

void UpgradeWindow::buttonClicked(WindowButton button)
{
    if (m_starting && (button == WindowButton::Update || button == WindowButton::Restore))
        return;
    switch (button) {
    case WindowButton::Update:
        handleRun([this] { BtnUpdateClick(); });
        break;
    case WindowButton::Error:
        handle([this] { BtnErrorClick(); });
        break;
    case WindowButton::Restore:
        handleRun([this] { BtnRestoreClick(); });
        break;
    case WindowButton::Close:
        handle([this] { BtnCloseClick(); });
        break;
    }
}

void UpgradeWindow::stopAsked()
{
    if (m_stopping)
        return;
    m_stopping = true;
    if (m_handlersRunning == 0) {
        closeWindow();
        return;
    }
    m_sequence.requestStop();
    dismissDialogs();
}

bool UpgradeWindow::closeAsked()
{
    if (m_runsInFlight == 0)
        return true;
    // A run cut off part way would leave the database half upgraded with nobody told: the run
    // stops in order, and the window closes only once nothing runs.
    if (m_stopping || m_runStopAsked)
        return false;
    const int answer =
        ShowMsg(platform::ansi("确定要停止升级吗？"),
                platform::MB_YESNO | platform::MB_ICONQUESTION | platform::MB_DEFBUTTON2);
    // A stop from outside that came while the question was up has closed it and stops the run.
    if (answer != platform::IDYES || m_stopping || m_runsInFlight == 0)
        return false;
    m_runStopAsked = true;
    m_sequence.requestStop();
    return false;
}

void UpgradeWindow::showStopAcknowledgement(StopEffect /*effect*/, const std::string& text)
{
    if (m_stopping)
        keepStopAcknowledgement(text);
    m_sequence.statusLine().setText(platform::ansi(text));
    m_sequence.statusLine().repaint();
}

void UpgradeWindow::FormShow()
{
    setInstructions(MainForm::instructionText());
    try {
        UpgradeSequence::prepare(m_programFolder);
        m_sequence.start(BackupFile);
    } catch (...) {
        // A start that ended in an error has read no script list: a run would back up, send
        // nothing and report the upgrade complete.
        enableButton(MainForm::BtnUpdate, false);
        enableButton(MainForm::BtnRestore, false);
        throw;
    }
}

void UpgradeWindow::BtnUpdateClick()
{
    m_sequence.run();
}

void UpgradeWindow::BtnRestoreClick()
{
    // The database goes offline and is overwritten with the backup: one stray click or key must
    // not do that. Without a backup there is nothing to overwrite with; the restore reports that.
    if (!BackupPath.empty() && ShowMsg(restoreQuestion(BackupPath, DBName),
                                       platform::MB_YESNO | platform::MB_ICONQUESTION |
                                           platform::MB_DEFBUTTON2) != platform::IDYES)
        return;
    m_sequence.restore();
}

void UpgradeWindow::BtnErrorClick()
{
    if (!platform::FileExists(errorLogPath()))
        showNotice(UpgradeNotice::NoErrors, platform::ansi("没有升级错误！"));
    else if (!m_stopping)
        showErrorWindow();
}

void UpgradeWindow::BtnCloseClick()
{
    if (closeAsked())
        closeWindow();
}

void UpgradeWindow::focusAfterRun()
{
    if (buttonEnabled(MainForm::BtnUpdate))
        focusButton(&MainForm::BtnUpdate);
    else if (buttonFocused(MainForm::BtnClose))
        focusButton(nullptr);
}

bool UpgradeWindow::takeBackupFileName(const std::string& utf8ChosenName)
{
    std::string chosen;
    try {
        chosen = platform::ansiPath(utf8ChosenName);
    } catch (const platform::Exception&) {
        // A name the code page cannot hold fails later, where the backup path is set.
        return true;
    }
    const std::optional<std::string> existing = existingBackupFile(chosen);
    if (!existing)
        return true;
    const BoxQuestion question = replaceQuestion(*existing);
    return platform::ui().messageBox(question.text, question.caption, question.flags) ==
           platform::IDYES;
}

void UpgradeWindow::showReady(const std::string& statusText)
{
    setStatusRed();
    setStatusText(statusText);
}

void UpgradeWindow::showStartRefused(const std::string& statusText)
{
    setStatusRed();
    setStatusText(statusText);
}

void UpgradeWindow::showState(const UpgradeState& state)
{
    const std::string status = m_sequence.statusLine().text();
    if (m_shownState && *m_shownState == state && status == m_shownStatus)
        return;
    // The restore step takes the finish step's place; the finish step moves below it.
    if (state.restoreStepShown && !(m_shownState && m_shownState->restoreStepShown)) {
        showStepLabel(MainForm::LabRestore);
        moveStepLabel(MainForm::LabFinish, MainForm::FinishTopBelowRestore);
    }
    // A marked step shows the arrow and two blanks before its caption, in bold.
    for (const UpgradeStep step : MainForm::Steps) {
        const bool marked = state.step == step;
        bool& shown = m_marked[static_cast<size_t>(step)];
        if (marked == shown)
            continue;
        shown = marked;
        setStepLabel(MainForm::stepLabel(step), MainForm::stepCaption(step, marked), marked);
    }
    // A click on 升级, 错误 or 还原 during a restore would do nothing until it has ended, and then
    // run on a database the operator has not seen yet: they are disabled meanwhile.
    const bool open = !state.restoreRunning;
    enableButton(MainForm::BtnUpdate, open && state.canUpgrade);
    enableButton(MainForm::BtnError, open && state.logExists);
    enableButton(MainForm::BtnRestore, open && state.canRestore);
    m_shownState = state;
    m_shownStatus = status;
    refreshWindow();
}

// After a stop nothing more is asked or shown: the window is about to close, the error log keeps
// what happened, and a dialog would hold the program open.
bool UpgradeWindow::askConnection()
{
    if (m_stopping)
        return false;
    struct Listening {
        ConnectingListener previous;
        ~Listening() { setConnectingListener(std::move(previous)); }
    } listening{setConnectingListener([this](bool connecting) { connectingToServer(connecting); })};
    return showConnectionDialog();
}

// A server that does not answer keeps the dialog waiting up to the login time-out: the pointer
// and the status line show that the program waits for it, not that it hangs. Afterwards the
// status line says again what the run is at (or what a cancelled dialog leaves, as before).
void UpgradeWindow::connectingToServer(bool connecting)
{
    if (connecting) {
        m_statusBeforeConnecting = m_sequence.statusLine().text();
        m_sequence.statusLine().setText(platform::ansi("正在连接数据库服务器，请稍候..."));
        m_sequence.statusLine().repaint();
        setWaitCursor(true);
        return;
    }
    setWaitCursor(false);
    if (m_statusBeforeConnecting) {
        m_sequence.statusLine().setText(*m_statusBeforeConnecting);
        m_sequence.statusLine().repaint();
        m_statusBeforeConnecting.reset();
    }
}

bool UpgradeWindow::askBackupFile(std::string& chosenPath)
{
    return !m_stopping && showSaveDialog(chosenPath);
}

bool UpgradeWindow::askRestore(const std::string& question)
{
    return !m_stopping && WindowFrontEnd::askRestore(question);
}

bool UpgradeWindow::askRunAgain(const std::string& question)
{
    return !m_stopping && WindowFrontEnd::askRunAgain(question);
}

void UpgradeWindow::showNotice(UpgradeNotice notice, const std::string& text)
{
    if (!m_stopping)
        WindowFrontEnd::showNotice(notice, text);
}
