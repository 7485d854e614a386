// The main window's decisions for both window front ends.
#include "app/core/UpgradeWindow.h"

#include "app/core/UnitPublic.h"
#include "app/core/UnitPublicScripts.h"
#include "platform/CodePage.h"
#include "platform/Exception.h"
#include "platform/Files.h"
#include "platform/Paths.h"
#include "platform/UiServices.h"

std::optional<std::string> existingBackupFile(const std::string& chosenName)
{
    const std::string written = applyBackupFileNameRule(chosenName);
    // A folder in the way would fail the backup; the operator should choose again there too.
    if (platform::FileExists(written) || platform::DirectoryExists(written))
        return written;
    return std::nullopt;
}

std::string restoreQuestion(const std::string& backupPath, const std::string& databaseName)
{
    return platform::ansi("确定要用备份文件 ") + backupPath + platform::ansi(" 还原数据库 ") +
           databaseName + platform::ansi(" 吗？备份之后对数据库的所有修改都将丢失。");
}

std::vector<std::string> errorLogLines()
{
    std::vector<std::string> lines;
    const std::string path = errorLogPath();
    if (!platform::FileExists(path))
        return lines;
    const std::string bytes = platform::readFileBytes(path);
    scripts::forEachLine(scripts::scriptText(bytes),
                         [&lines](std::string_view line) { lines.emplace_back(line); });
    return lines;
}

void reportHandlerError()
{
    platform::ui().errorBox(currentExceptionMessage());
}

UpgradeWindow::UpgradeWindow()
{
    MainForm::setUpBackupFile(BackupFile);
}

void UpgradeWindow::windowShown()
{
    if (m_formShown)
        return;
    m_formShown = true;
    runGuarded([this] { FormShow(); });
}

void UpgradeWindow::buttonClicked(WindowButton button)
{
    switch (button) {
    case WindowButton::Update:
        runGuarded([this] { BtnUpdateClick(); });
        focusAfterRun();
        break;
    case WindowButton::Error:
        runGuarded([this] { BtnErrorClick(); });
        break;
    case WindowButton::Restore:
        runGuarded([this] { BtnRestoreClick(); });
        focusAfterRun();
        break;
    case WindowButton::Close:
        runGuarded([this] { BtnCloseClick(); });
        break;
    }
}

void UpgradeWindow::FormShow()
{
    setInstructions(MainForm::instructionText());
    UpgradeSequence::prepare(m_programFolder);
    m_sequence.start(BackupFile);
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
    m_sequence.showErrors();
}

void UpgradeWindow::BtnCloseClick()
{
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
    return !existing || askReplaceFile(*existing);
}

void UpgradeWindow::showReady(const std::string& statusText)
{
    setStatusRed();
    setStatusText(statusText);
}

// A marked step shows the arrow and two blanks before its caption, in bold.
void UpgradeWindow::setStepMarked(UpgradeStep step, bool marked)
{
    setStepLabel(MainForm::stepLabel(step), MainForm::stepCaption(step, marked), marked);
}

void UpgradeWindow::setButtonEnabled(UpgradeButton button, bool enabled)
{
    switch (button) {
    case UpgradeButton::Update:
        enableButton(MainForm::BtnUpdate, enabled);
        break;
    case UpgradeButton::Error:
        enableButton(MainForm::BtnError, enabled);
        break;
    case UpgradeButton::Restore:
        enableButton(MainForm::BtnRestore, enabled);
        break;
    }
}

void UpgradeWindow::showRestoreStep()
{
    showStepLabel(MainForm::LabRestore);
    moveStepLabel(MainForm::LabFinish, MainForm::FinishTopBelowRestore);
}

bool UpgradeWindow::askConnection()
{
    return showConnectionDialog();
}

bool UpgradeWindow::askBackupFile(std::string& chosenPath)
{
    return showSaveDialog(chosenPath);
}

void UpgradeWindow::showErrorLog()
{
    showErrorWindow();
}
