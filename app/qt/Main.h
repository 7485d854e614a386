// The main window: the step column, the instructions, the four buttons, the status line, and
// the handlers that drive the upgrade step by step.
#pragma once

#include <QString>
#include <QWidget>

#include <atomic>
#include <functional>
#include <optional>
#include <string>

#include "app/core/UpgradeSequence.h"
#include "archive/Backup.h"

class QFrame;
class QLabel;
class QPainter;
class QPushButton;
class TStatusBar;
struct TStatusPanelItem;

// The save-file dialog of the backup file: filter "*.dat", no default extension. One object
// lives with the window, so the name chosen last is offered next time; pressing Enter twice
// would then overwrite the earlier backup, so a file that already exists under the name that
// will be written is replaced only after the toolkit's overwrite question.
class TSaveDialog
{
public:
    // Description and pattern, as the form stores the filter.
    QString Filter = QStringLiteral("*.dat|*.dat");
    // The name chosen last (full path), offered as the initial name.
    QString FileName;
    // The file that a chosen name will be written to (the chosen name when unset).
    std::function<QString(const QString& chosen)> WrittenAs;

    // Shows the dialog modally; true when a name was chosen (then in FileName).
    bool Execute(QWidget* owner);
};

// The handlers run the upgrade sequence; the window implements its front end with its controls.
class TFrmMain : public QWidget, public WindowFrontEnd
{
    Q_OBJECT
public:
    explicit TFrmMain(QWidget* parent = nullptr);
    ~TFrmMain() override;

    // The folder FormShow takes in place of the running program's own folder. Tests place the
    // package there; the program itself never calls this.
    void setProgramFolder(const std::string& ansiFolder);

    // The 13 lines of instructions, joined by carriage returns.
    static QString instructionText();

    // Controls (object names as these names).
    QWidget* Panel2;
    QLabel* Label3;
    QLabel* LabConnect;
    QLabel* LabBackup;
    QLabel* LabUpdate;
    QLabel* LabFinish;
    QLabel* LabRestore;
    QFrame* Bevel1;
    QFrame* Panel1;
    QLabel* Label1;
    QLabel* Label2;
    QFrame* Bevel2;
    QWidget* Panel3;
    QPushButton* BtnUpdate;
    QPushButton* BtnError;
    QPushButton* BtnRestore;
    QPushButton* BtnClose;
    TStatusBar* StatusBar;

    TBackupFile BackupFile;
    TSaveDialog SaveDialog;

    // Event handlers. An error leaving one is shown by the application-level report.
    void FormShow();
    void BtnUpdateClick();
    void BtnRestoreClick();
    void BtnErrorClick();
    void BtnCloseClick();
    void StatusBarDrawPanel(TStatusBar* statusBar, const TStatusPanelItem& panel, QPainter& canvas,
                            const QRect& rect);

    // The window's part of the upgrade sequence.
    void setStatusText(const std::string& text) override;
    void showReady(const std::string& statusText) override;
    void setStepMarked(UpgradeStep step, bool marked) override;
    void setButtonEnabled(UpgradeButton button, bool enabled) override;
    void refreshWindow() override;
    void refreshStatus() override;
    void showRestoreStep() override;
    bool askConnection() override;
    bool askBackupFile(std::string& chosenPath) override;
    void showErrorLog() override;
    // The server call runs on a worker thread; the window paints meanwhile but takes no input.
    void runServerWork(const std::function<void()>& work) override;

    // A stop asked for from outside (a termination or hangup signal), on any thread: during an
    // upgrade or a restore the sequence acts on it and the status line acknowledges it at once;
    // otherwise the window closes.
    void stopRequest();

protected:
    void showEvent(QShowEvent* event) override;

private:
    QLabel* stepLabel(UpgradeStep step) const;
    // After a run the focus is on the upgrade button when it is enabled, never on "退出".
    void focusAfterRun();

    UpgradeSequence m_sequence{*this};
    std::atomic<bool> m_running{false}; // an upgrade or a restore runs
    std::optional<std::string> m_programFolder;
    bool m_formShown = false;
};

// The main window of the running program (set by the program entry).
extern TFrmMain* FrmMain;
