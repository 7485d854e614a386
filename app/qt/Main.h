// The main window: the step column, the instructions, the four buttons, the status line, and
// the handlers that drive the upgrade step by step.
#pragma once

#include <QString>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>

#include "app/core/FormDesign.h"
#include "app/core/UpgradeWindow.h"
#include "app/qt/QtUi.h"

class QFrame;
class QLabel;
class QPainter;
class QPushButton;
class TStatusBar;

// The save-file dialog of the backup file: filter "*.dat", no default extension. One object
// lives with the window, so the name chosen last is offered next time; pressing Enter twice
// would then overwrite the earlier backup, so the dialog asks TakeName before it takes a name.
class TSaveDialog
{
public:
    // Description and pattern, as the form stores the filter.
    QString Filter = QString::fromUtf8(MainForm::SaveFilter);
    // The name chosen last (full path), offered as the initial name.
    QString FileName;
    // Asked with the chosen name and the dialog before the dialog takes the name; false keeps the
    // dialog open for another name. Unset: every name is taken.
    std::function<bool(const QString& chosen, QWidget* dialog)> TakeName;

    // Shows the dialog modally; true when a name was chosen (then in FileName).
    bool Execute(QWidget* owner);
};

// The window draws and asks; UpgradeWindow decides.
class TFrmMain : public QWidget, public UpgradeWindow
{
    Q_OBJECT
public:
    explicit TFrmMain(QWidget* parent = nullptr);
    ~TFrmMain() override;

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

    TSaveDialog SaveDialog;

    void StatusBarDrawPanel(TStatusBar* statusBar, const TStatusPanelItem& panel, QPainter& canvas,
                            const QRect& rect);

    // The status line; progress may come from the server work's thread.
    void setStatusText(const std::string& text) override;
    void refreshWindow() override;
    void refreshStatus() override;
    // The server call runs on a worker thread; the window paints meanwhile but takes no input.
    void runServerWork(const std::function<void()>& work) override;

protected:
    void showEvent(QShowEvent* event) override;
    // The close box and Alt+F4: during a run, a question first (UpgradeWindow::closeAsked).
    void closeEvent(QCloseEvent* event) override;

    void setInstructions(const std::string& utf8Text) override;
    void setStepLabel(const ControlDesign& design, const std::string& utf8Caption,
                      bool bold) override;
    void showStepLabel(const ControlDesign& design) override;
    void moveStepLabel(const ControlDesign& design, int top) override;
    void enableButton(const ControlDesign& design, bool enabled) override;
    bool buttonEnabled(const ControlDesign& design) const override;
    bool buttonFocused(const ControlDesign& design) const override;
    void focusButton(const ControlDesign* design) override;
    void setStatusRed() override;
    bool showConnectionDialog() override;
    bool showSaveDialog(std::string& chosenName) override;
    void showErrorWindow() override;
    void closeWindow() override;
    void keepStopAcknowledgement(const std::string& utf8Text) override;
    void setWaitCursor(bool waiting) override;
    void dismissDialogs() override;

private:
    // The control of a design, found by its object name.
    template <class Widget> Widget* control(const ControlDesign& design) const
    {
        return findChild<Widget*>(QString::fromLatin1(design.name));
    }
    bool m_closing = false; // closeWindow: closes without asking
};

// The main window of the running program (set by the program entry).
extern TFrmMain* FrmMain;

// From now on a termination signal or a hangup (SIGTERM, SIGHUP, SIGINT) is a stop of the window:
// UpgradeWindow::stopAsked on the window's thread. A closed stderr only loses its text. Call
// platform::endStopListener before the window goes.
void catchStopsFor(TFrmMain* window);
