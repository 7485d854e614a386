// The error log window TFrmError and ShowErrorLog.
#include "app/win/UnitError.h"

#include "app/core/UnitPublic.h"
#include "controls/win/TarnEdit.h"
#include "controls/win/WinText.h"
#include "platform/Files.h"

#include <commctrl.h>

TFrmError* FrmError = nullptr;

namespace
{

constexpr int ClientWidth = 430;
constexpr int ClientHeight = 213;
const wchar_t* const FontFace = L"MS Sans Serif";
constexpr int FontHeight = 11;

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

std::wstring memoTextOfLines(std::string bytes)
{
    const size_t nul = bytes.find('\0');
    if (nul != std::string::npos)
        bytes.resize(nul);
    std::wstring text;
    size_t start = 0;
    bool first = true;
    while (start < bytes.size()) {
        size_t end = bytes.find_first_of("\r\n", start);
        if (end == std::string::npos)
            end = bytes.size();
        if (!first)
            text += L"\r\n";
        first = false;
        text += wintext::wideOfAnsi(std::string_view(bytes).substr(start, end - start));
        if (end < bytes.size() && bytes[end] == '\r' && end + 1 < bytes.size() &&
            bytes[end + 1] == '\n')
            ++end;
        start = end + 1;
    }
    return text;
}

TFrmError::TFrmError(HWND owner)
{
    // Dialog border: fixed size, close box only.
    createWindow(ClassName, wintext::wideOfUtf8("错误日志"),
                 {WS_POPUP | WS_CAPTION | WS_SYSMENU, WS_EX_DLGMODALFRAME}, owner, ClientWidth,
                 ClientHeight, POINT{0, 0});
    dxMemo = addChild(L"EDIT", L"",
                      WS_VISIBLE | WS_TABSTOP | WS_BORDER | WS_VSCROLL | ES_MULTILINE |
                          ES_AUTOVSCROLL | ES_WANTRETURN,
                      IdMemo, 16, 16, 401, 153);
    SendMessageW(dxMemo, EM_SETLIMITTEXT, 0, 0);
    SetWindowSubclass(dxMemo, memoProc, 1, 0);
    BtnClose = addChild(L"BUTTON", wintext::wideOfUtf8("关闭(&X)"),
                        WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, IdBtnClose, 342, 180, 75, 25);
    applyFonts();
    centreOn(nullptr);
}

void TFrmError::applyFonts()
{
    HFONT windowFont = font(FontFace, FontHeight, false, DEFAULT_CHARSET);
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
    const std::string path = errorLogPath();
    if (platform::FileExists(path))
        SetWindowTextW(dxMemo, memoTextOfLines(platform::readFileBytes(path)).c_str());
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
    // The window goes away and the reference is cleared also when an error leaves the showing.
    struct Release {
        ~Release()
        {
            delete FrmError;
            FrmError = nullptr;
        }
    } release;
    if (FrmError == nullptr)
        FrmError = new TFrmError(owner ? owner : winui::activeOwner());
    FrmError->ShowModal();
}
