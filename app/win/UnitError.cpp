// The error log window TFrmError and ShowErrorLog.
#include "app/win/UnitError.h"

#include "app/core/FormDesign.h"
#include "app/core/UnitPublic.h"
#include "app/core/UpgradeRules.h"
#include "controls/win/TarnEdit.h"
#include "platform/Files.h"
#include "platform/win/Text.h"

#include <commctrl.h>

TFrmError* FrmError = nullptr;

namespace
{

// The memo keeps Enter and the arrows but leaves Tab to the window (focus moves on), and Esc,
// which a multi-line edit would otherwise turn into closing the window.
LRESULT CALLBACK memoProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR /*id*/,
                          DWORD_PTR /*data*/)
{
    switch (message) {
    case WM_GETDLGCODE: {
        LRESULT code = DefSubclassProc(window, message, wParam, lParam);
        const auto* pending = reinterpret_cast<const MSG*>(lParam);
        if (pending && pending->message == WM_KEYDOWN &&
            (pending->wParam == VK_TAB || pending->wParam == VK_ESCAPE))
            code &= ~DLGC_WANTALLKEYS;
        return code;
    }
    case WM_KEYDOWN:
    case WM_CHAR:
        if (wParam == VK_ESCAPE)
            return 0;
        break;
    case WM_NCPAINT: {
        // The scroll bar first, then the flat frame over the plain border.
        const LRESULT result = DefSubclassProc(window, message, wParam, lParam);
        paintFlatFrame(window);
        return result;
    }
    case WM_NCDESTROY:
        RemoveWindowSubclass(window, memoProc, 1);
        break;
    default:
        break;
    }
    return DefSubclassProc(window, message, wParam, lParam);
}

} // namespace

TFrmError::TFrmError(HWND owner)
{
    // Dialog border: fixed size, close box only.
    createWindow(ClassName, platform::win::wideOfUtf8(ErrorForm::Caption),
                 {WS_POPUP | WS_CAPTION | WS_SYSMENU, WS_EX_DLGMODALFRAME}, owner,
                 ErrorForm::ClientWidth, ErrorForm::ClientHeight, POINT{0, 0});
    const ControlDesign& memo = ErrorForm::dxMemo;
    dxMemo = addChild(L"EDIT", L"",
                      WS_VISIBLE | WS_TABSTOP | WS_BORDER | WS_VSCROLL | ES_MULTILINE |
                          ES_AUTOVSCROLL | ES_WANTRETURN,
                      IdMemo, memo.left, memo.top, memo.width, memo.height);
    SendMessageW(dxMemo, EM_SETLIMITTEXT, 0, 0);
    SetWindowSubclass(dxMemo, memoProc, 1, 0);
    const ControlDesign& close = ErrorForm::BtnClose;
    BtnClose = addChild(L"BUTTON", platform::win::wideOfUtf8(close.caption),
                        WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, IdBtnClose, close.left, close.top,
                        close.width, close.height);
    applyFonts();
    centreOn(nullptr);
}

void TFrmError::applyFonts()
{
    HFONT windowFont = font(platform::win::wideOfUtf8(ErrorForm::FontFace).c_str(),
                            ErrorForm::FontHeight, false, DEFAULT_CHARSET);
    setFont(dxMemo, windowFont);
    setFont(BtnClose, windowFont);
}

LRESULT TFrmError::handleMessage(UINT message, WPARAM wParam, LPARAM lParam, bool& handled)
{
    if (message == WM_COMMAND && LOWORD(wParam) == IdBtnClose && HIWORD(wParam) == BN_CLICKED) {
        handled = true;
        BtnCloseClick();
        return 0;
    }
    if (message == WM_DESTROY)
        m_closed = true;
    if (message == WM_CLOSE && !winui::busy()) {
        // Closing ends the modal showing; ShowErrorLog destroys the window afterwards.
        handled = true;
        m_closed = true;
        return 0;
    }
    return TForm::handleMessage(message, wParam, lParam, handled);
}

void TFrmError::FormShow()
{
    const std::vector<std::string> lines = errorLogLines();
    if (lines.empty())
        return;
    // The memo takes its lines joined by CR LF.
    std::wstring text;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i > 0)
            text += L"\r\n";
        text += platform::win::wideOfAnsi(lines[i]);
    }
    SetWindowTextW(dxMemo, text.c_str());
}

void TFrmError::BtnCloseClick()
{
    Close();
}

void TFrmError::ShowModal()
{
    m_closed = false;
    winui::runGuarded([this] { FormShow(); });
    winui::runModal(Handle(), m_closed);
}

void ShowErrorLog(HWND owner)
{
    showModalForm(
        FrmError, [owner] { return new TFrmError(owner ? owner : winui::activeOwner()); },
        [](const TFrmError&) { return true; });
}
