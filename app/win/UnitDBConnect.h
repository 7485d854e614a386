// The connection dialog: database user, password and name from the installed application's
// registry key, the local computer name and address; on OK it opens DM->ADOSqlServer (off the
// window thread, the dialog painting meanwhile) and sets DBName.
#pragma once

#include "app/core/CoreConnection.h"
#include "app/core/FormDesign.h"
#include "app/win/Form.h"
#include "controls/win/TarnEdit.h"
#include "controls/win/TarnIPEdit.h"

class TFrmDBConnect : public TForm, public DBConnectFormBoxes<TFrmDBConnect>
{
public:
    static constexpr const wchar_t* ClassName = L"TFrmDBConnect";
    // Control identities (none is IDOK or IDCANCEL: Enter and Esc do nothing).
    enum : int {
        IdLabel1 = 101,
        IdLabel2,
        IdLabel3,
        IdLabel4,
        IdLabel5,
        IdEdtComputer,
        IdEdtUser,
        IdEdtPass,
        IdEdtDBName,
        IdEdtIP,
        IdBtnOK,
        IdBtnCancel,
    };

    explicit TFrmDBConnect(HWND owner = nullptr);

    // Shape1 is drawn by the window: a frame in this pen colour.
    static constexpr COLORREF Shape1Pen = RGB(
        DBConnectForm::Shape1PenRed, DBConnectForm::Shape1PenGreen, DBConnectForm::Shape1PenBlue);
    HWND Label1 = nullptr;
    HWND Label2 = nullptr;
    HWND Label3 = nullptr;
    HWND Label4 = nullptr;
    HWND Label5 = nullptr;
    TTarnEdit* EdtComputer = nullptr;
    TTarnIPEdit* EdtIP = nullptr;
    TTarnEdit* EdtUser = nullptr;
    TTarnEdit* EdtPass = nullptr;
    TTarnEdit* EdtDBName = nullptr;
    HWND BtnOK = nullptr;
    HWND BtnCancel = nullptr;

    // Ends the modal showing.
    void endModal(bool accepted);
    // The keyboard focus into the password box, its text selected.
    void focusPasswordBox();

    // Shows the dialog modally, centred on its owner, until it closes.
    void ShowModal();

protected:
    void applyFonts() override;
    LRESULT handleMessage(UINT message, WPARAM wParam, LPARAM lParam, bool& handled) override;

private:
    void paintShape(HDC dc);
    bool m_closed = false;
};

// The dialog while ShowDBConnect runs; empty otherwise.
extern TFrmDBConnect* FrmDBConnect;

// Creates the dialog, shows it modally and destroys it; true when the connection was opened.
bool ShowDBConnect(HWND owner = nullptr);
