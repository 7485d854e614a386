// The main window: the step column, the instructions, the four buttons, the status line, and
// the handlers that run the upgrade sequence, whose front end the window is. Server work runs off
// the window thread; the window keeps painting and takes no input meanwhile.
#pragma once

#include "app/win/EndSession.h"
#include "app/win/Form.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/core/FormDesign.h"
#include "app/core/UpgradeWindow.h"

// A filter as a form stores it ("description|pattern", UTF-8) as the system's file dialogs take
// it: each part ended by a NUL, the whole by another.
std::wstring systemFilter(const char* formFilter);

// The save-file dialog of the backup file: filter "*.dat", no default extension. One object lives
// with the window, so the name chosen last is offered next time; pressing Enter twice would then
// overwrite the earlier backup, so the dialog asks TakeName before it takes a name.
class TSaveDialog
{
public:
    // Description and pattern, as the system dialog takes them.
    std::wstring Filter = systemFilter(MainForm::SaveFilter);
    // The name chosen last (full path), offered as the initial name.
    std::wstring FileName;
    // Asked with the chosen name and the dialog before the dialog takes the name; false keeps the
    // dialog open for another name. Unset: every name is taken.
    std::function<bool(const std::wstring& chosen, HWND dialog)> TakeName;

    // Shows the dialog modally; true when a name was chosen (then in FileName).
    bool Execute(HWND owner);
};

// The window draws and asks; UpgradeWindow decides.
class TFrmMain : public TForm, public UpgradeWindow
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

    TSaveDialog SaveDialog;

    void StatusBarDrawPanel(winui::TStatusBar* statusBar, const winui::TStatusPanelItem& panel,
                            HDC canvas, HBRUSH brush, const RECT& rect);

    // The status line; progress may come from the server work's thread.
    void setStatusText(const std::string& text) override;
    void refreshWindow() override;
    void refreshStatus() override;
    // Server calls run off the window thread while the window paints and takes no input.
    void runServerWork(const std::function<void()>& work) override;

    // The status text (panel 0).
    std::wstring statusText() const;

    // The hidden window that takes the session's end for this window (tests send it the
    // session's messages).
    HWND endSessionWindow() const { return m_endSession ? m_endSession->Handle() : nullptr; }

    // True when the step label is marked (arrow and bold).
    bool isMarked(HWND label) const;

protected:
    void applyFonts() override;
    LRESULT handleMessage(UINT message, WPARAM wParam, LPARAM lParam, bool& handled) override;

    // The step column and the instructions.
    void setStepLabel(const ControlDesign& design, const std::string& utf8Caption,
                      bool bold) override;
    void moveStepLabel(const ControlDesign& design, int top) override;
    void showStepLabel(const ControlDesign& design) override;
    void setInstructions(const std::string& utf8Text) override;
    void setStatusRed() override;

    // The buttons: enabled, focused (with the focus rectangle shown).
    bool buttonEnabled(const ControlDesign& design) const override;
    void enableButton(const ControlDesign& design, bool enabled) override;
    bool buttonFocused(const ControlDesign& design) const override;
    void focusButton(const ControlDesign* design) override;
    void closeWindow() override;
    void keepStopAcknowledgement(const std::string& utf8Text) override;
    void setWaitCursor(bool waiting) override;
    // Closes the dialogs and boxes that are up, the one in front first, as their Cancel (or No)
    // would; a dialog below another one follows once that one has gone.
    void dismissDialogs() override;

    // The dialogs, owned by this window.
    bool showConnectionDialog() override;
    void showErrorWindow() override;
    bool showSaveDialog(std::string& chosenName) override;
    // The system's question, owned by the save dialog.

private:
    // The control of a design.
    HWND control(const ControlDesign& design) const;
    void sizeToText(HWND label);
    void paint(HDC dc);
    void drawInstructions(const DRAWITEMSTRUCT& item);
    LRESULT labelColours(HDC dc, HWND label);
    // Closes the enabled dialog or box of this window that lies in front; false when none is up.
    bool dismissFrontDialog();
    // The session ends: a run or restore in flight is asked to stop, finally, and the stop's
    // acknowledgement shown; true when there was one (called on the watch's thread).
    bool stopForEndOfSession();

    std::vector<std::pair<const ControlDesign*, HWND>> m_controls;
    bool m_closing = false; // closeWindow: closes without asking
    std::unique_ptr<TEndSessionWatch> m_endSession;
};

// The main window of the running program (set by the program entry).
extern TFrmMain* FrmMain;
