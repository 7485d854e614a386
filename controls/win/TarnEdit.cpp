// TTarnEdit over a subclassed EDIT, and the shared drag handle.
#include "controls/win/TarnEdit.h"

#include <commctrl.h>

#include "platform/win/Text.h"

namespace
{

// Set by forOwner to the handle it returns; WindowProc clears it when that handle's window is
// destroyed.
TTarnDragHand* g_sharedDragHand = nullptr;

// The same id goes to SetWindowSubclass and RemoveWindowSubclass; the two must match for the
// subclass to be removed.
constexpr UINT_PTR SubclassId = 1;
// The window property that leads from the window to its object.
const wchar_t* const ObjectProperty = L"TTarnEdit";

// The character as the key-press step sees it: ASCII as itself, anything else as 0x7F, which
// no filter lets through but which is typed as the original character when left alone.
char keyOf(WPARAM character)
{
    // A UTF-16 unit below 0x80 passes as itself; 0xE9 becomes 0x7F.
    return character < 0x80 ? static_cast<char>(character) : '\x7F';
}

void registerDragHandClass(WNDPROC proc)
{
    static bool registered = false;
    if (registered)
        return;
    WNDCLASSEXW wc = {};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = TTarnDragHand::ClassName;
    RegisterClassExW(&wc);
    registered = true;
}

} // namespace

// --- TTarnDragHand -------------------------------------------------------------------------------

TTarnDragHand::TTarnDragHand(HWND owner)
{
    registerDragHandClass(&TTarnDragHand::WindowProc);
    // this goes in as the creation parameter for WindowProc to store at WM_NCCREATE; without
    // WS_VISIBLE the 8x8 child stays hidden.
    m_handle = CreateWindowExW(0, ClassName, WindowName, WS_CHILD, 0, 0, 8, 8, owner, nullptr,
                               GetModuleHandleW(nullptr), this);
    SetWindowPos(m_handle, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
}

TTarnDragHand* TTarnDragHand::forOwner(HWND owner)
{
    // Searches only the owner's direct children; an existing handle is reused, so every edit on
    // one owner shares it.
    HWND found = FindWindowExW(owner, nullptr, ClassName, WindowName);
    TTarnDragHand* hand = found ? fromHandle(found) : new TTarnDragHand(owner);
    g_sharedDragHand = hand;
    return hand;
}

TTarnDragHand* TTarnDragHand::fromHandle(HWND window)
{
    return reinterpret_cast<TTarnDragHand*>(GetWindowLongPtrW(window, GWLP_USERDATA));
}

void TTarnDragHand::reportMoved()
{
    // SendMessageW waits, so OnAfterMove has run by the time this returns; with no control
    // attached nothing is sent.
    if (m_control)
        SendMessageW(m_control, TarnAfterMoveMessage, 0, 0);
}

LRESULT CALLBACK TTarnDragHand::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // Storing the object here lets fromHandle reach it for the messages that follow.
    if (message == WM_NCCREATE) {
        auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
        auto* hand = static_cast<TTarnDragHand*>(create->lpCreateParams);
        hand->m_handle = window;
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(hand));
    } else if (message == WM_NCDESTROY) {
        TTarnDragHand* hand = fromHandle(window);
        // Cleared before the delete, so fromHandle gives null afterwards; the global is reset only
        // when it points at this handle.
        SetWindowLongPtrW(window, GWLP_USERDATA, 0);
        if (g_sharedDragHand == hand)
            g_sharedDragHand = nullptr;
        delete hand;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

TTarnDragHand* sharedDragHand()
{
    return g_sharedDragHand;
}

// --- TTarnEdit -----------------------------------------------------------------------------------

TTarnEdit::TTarnEdit(HWND owner, int id, const RECT& bounds, DWORD extraStyle)
{
    // The id becomes the EDIT's control id through the menu parameter; WS_BORDER gives the border
    // that paintFlatFrame draws over.
    m_handle = CreateWindowExW(
        0, L"EDIT", L"",
        WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_BORDER | ES_AUTOHSCROLL | extraStyle, bounds.left,
        bounds.top, bounds.right - bounds.left, bounds.bottom - bounds.top, owner,
        reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), GetModuleHandleW(nullptr), nullptr);
    SetPropW(m_handle, ObjectProperty, this);
    SetWindowSubclass(m_handle, &TTarnEdit::SubclassProc, SubclassId,
                      reinterpret_cast<DWORD_PTR>(this));
    // Makes this owner's handle the shared one that the mouse-enter step attaches to.
    TTarnDragHand::forOwner(owner);
    m_enabled = true;
}

TTarnEdit* TTarnEdit::fromHandle(HWND window)
{
    return static_cast<TTarnEdit*>(GetPropW(window, ObjectProperty));
}

std::string TTarnEdit::Text() const
{
    return platform::win::ansiOfWide(platform::win::windowText(m_handle));
}

void TTarnEdit::SetText(const std::string& ansiText)
{
    SetWindowTextW(m_handle, platform::win::wideOfAnsi(ansiText).c_str());
}

LRESULT CALLBACK TTarnEdit::SubclassProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                                         UINT_PTR /*id*/, DWORD_PTR data)
{
    auto* edit = reinterpret_cast<TTarnEdit*>(data);
    // The subclass and the property are removed before the delete, so no later message or lookup
    // reaches the freed object.
    if (message == WM_NCDESTROY) {
        RemoveWindowSubclass(window, &TTarnEdit::SubclassProc, SubclassId);
        RemovePropW(window, ObjectProperty);
        delete edit;
        return DefSubclassProc(window, message, wParam, lParam);
    }
    bool done = false;
    const LRESULT result = edit->handle(message, wParam, lParam, done);
    // When handle leaves done false, its result is discarded and the native EDIT processes the
    // message.
    return done ? result : DefSubclassProc(window, message, wParam, lParam);
}

LRESULT TTarnEdit::handle(UINT message, WPARAM wParam, LPARAM lParam, bool& done)
{
    switch (message) {
    case WM_NCPAINT: {
        // The plain border first, then the flat frame over it.
        const LRESULT result = DefSubclassProc(m_handle, message, wParam, lParam);
        paintFlatFrame(m_handle);
        done = true;
        return result;
    }
    case WM_MOUSEMOVE:
        // The first move after entering asks for WM_MOUSELEAVE and attaches the drag handle when
        // CanDrag is set; done stays false, so the EDIT still sees every move.
        if (!m_tracking) {
            // The pointer has entered the control.
            TRACKMOUSEEVENT track = {sizeof track, TME_LEAVE, m_handle, 0};
            m_tracking = TrackMouseEvent(&track) != FALSE;
            if (CanDrag && g_sharedDragHand)
                g_sharedDragHand->attach(m_handle);
        }
        return 0;
    case WM_MOUSELEAVE:
        m_tracking = false;
        return 0;
    case TarnAfterMoveMessage:
        if (OnAfterMove)
            OnAfterMove(this);
        done = true;
        return 0;
    case WM_SETFOCUS:
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
        // With Enabled off the message goes no further, neither here nor to the native edit.
        done = !m_enabled;
        return 0;
    case WM_CHAR:
        done = true;
        return keyPress(wParam, lParam);
    default:
        return 0;
    }
}

LRESULT TTarnEdit::keyPress(WPARAM wParam, LPARAM lParam)
{
    const char original = keyOf(wParam);
    const char key = keyPressStep(original);
    // A 0 from the step types nothing; an unchanged key sends the original wParam, so a character
    // beyond ASCII that stood as 0x7F is typed as itself.
    if (key == 0)
        return 0;
    if (key == original)
        return DefSubclassProc(m_handle, WM_CHAR, wParam, lParam);
    // The handler put another character in its place.
    return DefSubclassProc(m_handle, WM_CHAR, static_cast<unsigned char>(key), lParam);
}

void paintFlatFrame(HWND window)
{
    // The window DC covers the border; moving the window rectangle to 0,0 gives the window
    // coordinates for the one-pixel FrameRect.
    HDC dc = GetWindowDC(window);
    RECT frame;
    GetWindowRect(window, &frame);
    OffsetRect(&frame, -frame.left, -frame.top);
    FrameRect(dc, &frame, GetSysColorBrush(COLOR_BTNSHADOW));
    ReleaseDC(window, dc);
}
