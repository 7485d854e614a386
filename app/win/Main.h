// The main window: the step column, the instructions, the four buttons, the status line, and
// the handlers that run the upgrade sequence, whose front end the window is. Server work runs off
// the window thread; the window keeps painting and takes no input meanwhile.
#pragma once

#include "app/win/Form.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/core/UpgradeSequence.h"
#include "archive/Backup.h"

// The save-file dialog of the backup file: filter "*.dat", no default extension. One object lives
// with the window, so the name chosen last is offered next time.
class TSaveDialog
{
public:
    // Description and pattern, as the system dialog takes them.
    std::wstring Filter = std::wstring(L"*.dat\0*.dat\0", 12);
    // The name chosen last (full path), offered as the initial name.
    std::wstring FileName;

    // Shows the dialog modally; true when a name was chosen (then in FileName).
    bool Execute(HWND owner);
};

class TFrmMain : public TForm, public WindowFrontEnd
{
public:
    static constexpr const wchar_t* ClassName = L"TFrmMain";
    // Control identities (none is IDOK or IDCANCEL).
    enum : int {
        IdLabel3 = 101,
        IdLabConnect,
        IdLabBackup,
        IdLabUpdate,
        IdLabFinish,
        IdLabRestore,
        IdLabel1,
        IdLabel2,
        IdBtnUpdate,
        IdBtnError,
        IdBtnRestore,
        IdBtnClose,
        IdStatusBar,
    };

    TFrmMain();
    ~TFrmMain() override;

    // Shows the window; the first showing runs FormShow.
    void Show();

    // The folder FormShow takes in place of the running program's own folder. Tests place the
    // package there; the program itself never calls this.
    void setProgramFolder(const std::string& ansiFolder);

    // The 13 lines of instructions, joined by carriage returns.
    static std::wstring instructionText();

    HWND Label3 = nullptr;
    HWND LabConnect = nullptr;
    HWND LabBackup = nullptr;
    HWND LabUpdate = nullptr;
    HWND LabFinish = nullptr;
    HWND LabRestore = nullptr;
    HWND Label1 = nullptr;
    HWND Label2 = nullptr;
    HWND BtnUpdate = nullptr;
    HWND BtnError = nullptr;
    HWND BtnRestore = nullptr;
    HWND BtnClose = nullptr;
    std::unique_ptr<winui::TStatusBar> StatusBar;

    TBackupFile BackupFile;
    TSaveDialog SaveDialog;

    // Event handlers. An error leaving one is shown by the application-level report.
    void FormShow();
    void BtnUpdateClick();
    void BtnRestoreClick();
    void BtnErrorClick();
    void BtnCloseClick();
    void StatusBarDrawPanel(winui::TStatusBar* statusBar, const winui::TStatusPanelItem& panel,
                            HDC canvas, HBRUSH brush, const RECT& rect);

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
    // Server calls run off the window thread while the window paints and takes no input.
    void runServerWork(const std::function<void()>& work) override;

    // The status text (panel 0).
    std::wstring statusText() const;
    // True when the step label is marked (arrow and bold).
    bool isMarked(HWND label) const;

protected:
    void applyFonts() override;
    LRESULT handleMessage(UINT message, WPARAM wParam, LPARAM lParam, bool& handled) override;

private:
    HWND stepLabel(UpgradeStep step) const;
    void sizeToText(HWND label);
    void paint(HDC dc);
    void drawInstructions(const DRAWITEMSTRUCT& item);
    LRESULT labelColours(HDC dc, HWND label);
    // After a run the focus goes to the upgrade button when it may take it.
    void settleFocus();
    UpgradeSequence m_sequence{*this};
    std::optional<std::string> m_programFolder;
    bool m_formShown = false;
};

// The main window of the running program (set by the program entry).
extern TFrmMain* FrmMain;
