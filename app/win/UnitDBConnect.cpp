// The connection dialog TFrmDBConnect and ShowDBConnect.
#include "app/win/UnitDBConnect.h"

#include "app/core/UnitPublic.h"
#include "controls/win/TarnEdit.h"
#include "controls/win/TarnIPEdit.h"
#include "platform/win/Text.h"

TFrmDBConnect* FrmDBConnect = nullptr;

namespace
{

const wchar_t* const FontFace = L"宋体";

} // namespace

// The window is created before any child, because every child below is built on Handle(); it
// starts at (0, 0) at the designed client size and is only centred on its owner when ShowModal
// runs.
TFrmDBConnect::TFrmDBConnect(HWND owner)
{
    createWindow(ClassName, platform::win::wideOfUtf8(DBConnectForm::Caption),
                 {WS_POPUP | WS_CAPTION | WS_SYSMENU, WS_EX_DLGMODALFRAME}, owner,
                 DBConnectForm::ClientWidth, DBConnectForm::ClientHeight, POINT{0, 0});
    // Labels get no WS_TABSTOP, so Tab passes over them, and SS_NOPREFIX shows an ampersand in a
    // designed caption as itself rather than as an underline.
    auto label = [this](const ControlDesign& design, int id) {
        return addChild(L"STATIC", platform::win::wideOfUtf8(design.caption),
                        WS_VISIBLE | SS_LEFT | SS_NOPREFIX, id, design.left, design.top,
                        design.width, design.height);
    };
    Label1 = label(DBConnectForm::Label1, IdLabel1);
    Label4 = label(DBConnectForm::Label4, IdLabel4);
    Label2 = label(DBConnectForm::Label2, IdLabel2);
    Label3 = label(DBConnectForm::Label3, IdLabel3);
    Label5 = label(DBConnectForm::Label5, IdLabel5);

    // Created in tab order: the window order is the order Tab follows.
    auto box = [this](const ControlDesign& design, int id, DWORD style = 0) {
        // Each edit is built at the scaled rectangle and then handed to place with the design
        // values, the same unscaled values that addChild receives for labels and buttons.
        auto* edit = new TTarnEdit(
            Handle(), id, scaledRect(design.left, design.top, design.width, design.height), style);
        place(edit->Handle(), design.left, design.top, design.width, design.height);
        return edit;
    };
    EdtComputer = box(DBConnectForm::EdtComputer, IdEdtComputer);
    EdtUser = box(DBConnectForm::EdtUser, IdEdtUser);
    EdtPass = box(DBConnectForm::EdtPass, IdEdtPass, ES_PASSWORD);
    // The password box gets ES_PASSWORD at creation, and then the designed mask character replaces
    // the default one.
    SendMessageW(EdtPass->Handle(), EM_SETPASSWORDCHAR, DBConnectForm::PasswordChar, 0);
    EdtDBName = box(DBConnectForm::EdtDBName, IdEdtDBName);
    const ControlDesign& ip = DBConnectForm::EdtIP;
    // The address box is a different control type, so it bypasses the box helper; it is still
    // created before the buttons to keep its place in the Tab order.
    EdtIP = new TTarnIPEdit(Handle(), IdEdtIP, scaledRect(ip.left, ip.top, ip.width, ip.height));
    place(EdtIP->Handle(), ip.left, ip.top, ip.width, ip.height);
    // This runs once every box exists, so it can fill all five.
    setDesignedTexts();

    auto button = [this](const ControlDesign& design, int id) {
        return addChild(L"BUTTON", platform::win::wideOfUtf8(design.caption),
                        WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, id, design.left, design.top,
                        design.width, design.height);
    };
    // The buttons come after the boxes, so Tab reaches OK and then Cancel last.
    BtnOK = button(DBConnectForm::BtnOK, IdBtnOK);
    BtnCancel = button(DBConnectForm::BtnCancel, IdBtnCancel);
    // Fonts are applied only now, because applyFonts touches all twelve children, and a null
    // handle among them would miss its font.
    applyFonts();
}

void TFrmDBConnect::applyFonts()
{
    HFONT windowFont = font(FontFace, DBConnectForm::FontHeight, false, GB2312_CHARSET);
    for (HWND child :
         {Label1, Label2, Label3, Label4, Label5, EdtComputer->Handle(), EdtIP->Handle(),
          EdtUser->Handle(), EdtPass->Handle(), EdtDBName->Handle(), BtnOK, BtnCancel})
        setFont(child, windowFont);
}

void TFrmDBConnect::paintShape(HDC dc)
{
    const ControlDesign& shape = DBConnectForm::Shape1;
    const RECT frame = scaledRect(shape.left, shape.top, shape.width, shape.height);
    // The frame width scales with the density: at 96 dpi it is 1 pixel, and at 144 dpi MulDiv(1,
    // 144, 96) = 1.5 rounds to 2.
    HPEN pen = CreatePen(PS_SOLID, winui::scaled(1, dpi()), Shape1Pen);
    HGDIOBJ oldPen = SelectObject(dc, pen);
    // The null brush makes Rectangle draw only the outline, leaving the inside as the background
    // paints it.
    HGDIOBJ oldBrush = SelectObject(dc, GetStockObject(NULL_BRUSH));
    Rectangle(dc, frame.left, frame.top, frame.right, frame.bottom);
    // The old objects are put back before DeleteObject, because a pen still selected into a device
    // context must not be deleted.
    SelectObject(dc, oldBrush);
    SelectObject(dc, oldPen);
    DeleteObject(pen);
}

LRESULT TFrmDBConnect::handleMessage(UINT message, WPARAM wParam, LPARAM lParam, bool& handled)
{
    switch (message) {
    case WM_PAINT: {
        handled = true;
        PAINTSTRUCT paint;
        HDC dc = BeginPaint(Handle(), &paint);
        paintShape(dc);
        EndPaint(Handle(), &paint);
        return 0;
    }
    case WM_CTLCOLORSTATIC:
        handled = true;
        SetBkColor(reinterpret_cast<HDC>(wParam), GetSysColor(COLOR_BTNFACE));
        return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
    case WM_COMMAND:
        // Only clicks of the two buttons are taken; other commands, such as the edits'
        // notifications, go on to TForm with handled left false.
        if (HIWORD(wParam) == BN_CLICKED && LOWORD(wParam) == IdBtnOK) {
            handled = true;
            BtnOKClick();
        } else if (HIWORD(wParam) == BN_CLICKED && LOWORD(wParam) == IdBtnCancel) {
            handled = true;
            BtnCancelClick();
        }
        return 0;
    case WM_CLOSE:
        // The close box ends the showing with ConnectOK as it stands (false).
        handled = true;
        // While winui::busy() reports server work in flight, the close is swallowed (handled,
        // returns 0) and the dialog stays up.
        if (!winui::busy())
            m_closed = true;
        return 0;
    case WM_DESTROY:
        // Destruction from anywhere also ends runModal's loop, and the message still reaches
        // TForm.
        m_closed = true;
        break;
    default:
        break;
    }
    return TForm::handleMessage(message, wParam, lParam, handled);
}

// The argument is ignored: ShowDBConnect reads the result from ConnectOK, not from how the showing
// ended.
void TFrmDBConnect::endModal(bool /*accepted*/)
{
    m_closed = true;
}

void TFrmDBConnect::focusPasswordBox()
{
    SetFocus(EdtPass->Handle());
    // Selecting 0 to -1 selects the whole text, so the next keystroke replaces the old password.
    SendMessageW(EdtPass->Handle(), EM_SETSEL, 0, -1);
}

void TFrmDBConnect::ShowModal()
{
    // The flag is reset so that a second showing of the same object does not end at once.
    m_closed = false;
    centreOn(GetWindow(Handle(), GW_OWNER));
    winui::runGuarded([this] { FormShow(); });
    // FormShow has finished (guarded) before the loop starts; the loop runs until m_closed turns
    // true.
    winui::runModal(Handle(), m_closed);
}

bool ShowDBConnect(HWND owner)
{
    // A null owner falls back to winui::activeOwner(); the answer is the dialog's ConnectOK once
    // the showing ends.
    return showModalForm(
        FrmDBConnect, [owner] { return new TFrmDBConnect(owner ? owner : winui::activeOwner()); },
        [](const TFrmDBConnect& dialog) { return dialog.ConnectOK; });
}
