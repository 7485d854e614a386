// TTarnIPEdit: keys and clicks go to the model; the EDIT only shows its text and caret.
#include "controls/win/TarnIPEdit.h"

#include <commctrl.h>

#include "controls/win/TarnEdit.h"
#include "platform/win/Text.h"

namespace
{

constexpr UINT_PTR SubclassId = 1;
// The window property that leads from the window to its object.
const wchar_t* const ObjectProperty = L"TTarnIPEdit";

// A typed character as the key-press step sees it; anything beyond ASCII is refused by the
// filter.
char keyOf(WPARAM character)
{
    return character < 0x80 ? static_cast<char>(character) : '\x7F';
}

} // namespace

TTarnIPEdit::TTarnIPEdit(HWND owner, int id, const RECT& bounds)
{
    m_handle = CreateWindowExW(
        0, L"EDIT", L"", WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_BORDER | ES_AUTOHSCROLL,
        bounds.left, bounds.top, bounds.right - bounds.left, bounds.bottom - bounds.top, owner,
        reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), GetModuleHandleW(nullptr), nullptr);
    SendMessageW(m_handle, EM_LIMITTEXT, TTarnIPEditModel::TextLength, 0);
    m_model.OnBeep = [] { MessageBeep(MB_OK); };
    SetPropW(m_handle, ObjectProperty, this);
    SetWindowSubclass(m_handle, &TTarnIPEdit::SubclassProc, SubclassId,
                      reinterpret_cast<DWORD_PTR>(this));
    showModel();
}

TTarnIPEdit* TTarnIPEdit::fromHandle(HWND window)
{
    return static_cast<TTarnIPEdit*>(GetPropW(window, ObjectProperty));
}

void TTarnIPEdit::showModel()
{
    m_showing = true;
    // The edit text is ANSI bytes; pasted characters beyond ASCII show as themselves.
    const std::wstring text = platform::win::wideOfAnsi(m_model.EditText());
    if (platform::win::windowText(m_handle) != text)
        SetWindowTextW(m_handle, text.c_str());
    const int caret = m_model.SelStart();
    const int length = static_cast<int>(text.size());
    if (caret < length)
        SendMessageW(m_handle, EM_SETSEL, caret, caret + 1);
    else
        SendMessageW(m_handle, EM_SETSEL, length, length);
    m_showing = false;
}

void TTarnIPEdit::takeOutsideEdit()
{
    m_model.SetEditText(platform::win::ansiOfWide(platform::win::windowText(m_handle)));
    DWORD start = 0;
    SendMessageW(m_handle, EM_GETSEL, reinterpret_cast<WPARAM>(&start), 0);
    m_model.SetSelStart(static_cast<int>(start));
}

LRESULT CALLBACK TTarnIPEdit::SubclassProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                                           UINT_PTR /*id*/, DWORD_PTR data)
{
    auto* edit = reinterpret_cast<TTarnIPEdit*>(data);
    if (message == WM_NCDESTROY) {
        RemoveWindowSubclass(window, &TTarnIPEdit::SubclassProc, SubclassId);
        RemovePropW(window, ObjectProperty);
        delete edit;
        return DefSubclassProc(window, message, wParam, lParam);
    }
    if (edit->m_showing)
        return DefSubclassProc(window, message, wParam, lParam);
    return edit->handle(message, wParam, lParam);
}

LRESULT TTarnIPEdit::handle(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_NCPAINT: {
        // The plain border first, then the flat frame over it.
        const LRESULT result = DefSubclassProc(m_handle, message, wParam, lParam);
        paintFlatFrame(m_handle);
        return result;
    }
    case WM_CHAR:
    case WM_IME_CHAR:
        // Ctrl+C, Ctrl+X and Ctrl+V arrive here as their control characters and are dropped
        // with every other character the address does not take.
        m_model.KeyPress(keyOf(wParam));
        showModel();
        return 0;
    case WM_KEYDOWN:
        switch (wParam) {
        case VK_DELETE:
            m_model.keyDelete();
            break;
        case VK_LEFT:
        case VK_UP:
            m_model.keyLeft();
            break;
        case VK_RIGHT:
        case VK_DOWN:
            m_model.keyRight();
            break;
        case VK_HOME:
            m_model.keyHome();
            break;
        case VK_END:
            m_model.keyEnd();
            break;
        default:
            return DefSubclassProc(m_handle, message, wParam, lParam);
        }
        showModel();
        return 0;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
    case WM_SETFOCUS: {
        const LRESULT result = DefSubclassProc(m_handle, message, wParam, lParam);
        if (message == WM_LBUTTONDOWN)
            takeOutsideEdit();
        showModel();
        return result;
    }
    case EM_SETSEL:
    case WM_SETTEXT:
    case WM_PASTE:
    case WM_CUT:
    case WM_CLEAR:
    case WM_UNDO:
    case EM_UNDO:
    case EM_REPLACESEL: {
        // Changes that bypass the keys (the edit menu, the dialog manager's selection on Tab)
        // land in the EDIT as they stand; the model takes them over.
        const LRESULT result = DefSubclassProc(m_handle, message, wParam, lParam);
        takeOutsideEdit();
        showModel();
        return result;
    }
    default:
        return DefSubclassProc(m_handle, message, wParam, lParam);
    }
}
