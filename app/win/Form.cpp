// TForm: window class, designed layout at the screen's density, fonts, dialog keys.
#include "app/win/Form.h"

#include <algorithm>

namespace
{

// Registers a class only on its first use in the process: when GetClassInfoExW already finds the
// name, the existing registration stays as it is. The icon is resource 1 of the program, or the
// system's application icon when that resource is missing.
void registerClass(const wchar_t* className, WNDPROC proc)
{
    WNDCLASSEXW wc = {};
    wc.cbSize = sizeof wc;
    HINSTANCE instance = GetModuleHandleW(nullptr);
    if (GetClassInfoExW(instance, className, &wc))
        return;
    // The lookup above writes into the same structure, so the size is set again before the fields
    // for registration are filled.
    wc.cbSize = sizeof wc;
    wc.style = CS_DBLCLKS;
    wc.lpfnWndProc = proc;
    wc.hInstance = instance;
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.hbrBackground = GetSysColorBrush(COLOR_BTNFACE);
    wc.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(1));
    if (!wc.hIcon)
        wc.hIcon = LoadIconW(nullptr, IDI_APPLICATION);
    wc.lpszClassName = className;
    RegisterClassExW(&wc);
}

} // namespace

// The window and its children are destroyed before the fonts are deleted, so no child is left
// holding a deleted font. WM_NCDESTROY in WindowProc clears m_handle and the children list on the
// way.
TForm::~TForm()
{
    if (m_handle)
        DestroyWindow(m_handle);
    deleteFonts();
}

// SendMessageW returns only after the message has been handled, and it passes through
// handleMessage like the close box does. The busy check, and any override in a derived form, apply
// in the same way.
void TForm::Close()
{
    if (m_handle)
        SendMessageW(m_handle, WM_CLOSE, 0, 0);
}

// `this` travels as the create parameter, so WindowProc binds the form at WM_NCCREATE and m_handle
// is set before CreateWindowExW returns. The first size is computed at the owner's density, or at
// the density that windowDpi gives for a null owner.
void TForm::createWindow(const wchar_t* className, const std::wstring& caption, Style style,
                         HWND owner, int clientWidth, int clientHeight, POINT designPosition)
{
    registerClass(className, &TForm::WindowProc);
    m_clientWidth = clientWidth;
    m_clientHeight = clientHeight;
    m_dpi = winui::windowDpi(owner);
    const SIZE size =
        winui::windowSizeFor(winui::scaled(clientWidth, m_dpi), winui::scaled(clientHeight, m_dpi),
                             style.style, style.exStyle, m_dpi);
    const int left = winui::scaled(designPosition.x, m_dpi);
    const int top = winui::scaled(designPosition.y, m_dpi);
    const RECT bounds = winui::keepOnScreen(RECT{left, top, left + size.cx, top + size.cy});
    CreateWindowExW(style.exStyle, className, caption.c_str(), style.style | WS_CLIPCHILDREN,
                    bounds.left, bounds.top, size.cx, size.cy, owner, nullptr,
                    GetModuleHandleW(nullptr), this);
    // The window may have come up on a screen of another density than its owner's.
    const UINT actual = winui::windowDpi(m_handle);
    // Only the size follows the new density; the window keeps the position it was created at.
    if (actual != m_dpi) {
        m_dpi = actual;
        const SIZE resized = winui::windowSizeFor(winui::scaled(clientWidth, m_dpi),
                                                  winui::scaled(clientHeight, m_dpi), style.style,
                                                  style.exStyle, m_dpi);
        SetWindowPos(m_handle, nullptr, 0, 0, resized.cx, resized.cy,
                     SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
    // Undone by removeDialogKeys in WindowProc at WM_NCDESTROY.
    winui::addDialogKeys(m_handle);
}

// Keeps the window's current pixel size and only moves it.
void TForm::centreOn(HWND centre)
{
    RECT bounds;
    GetWindowRect(m_handle, &bounds);
    const RECT centred =
        winui::centredOn(centre, SIZE{bounds.right - bounds.left, bounds.bottom - bounds.top});
    SetWindowPos(m_handle, nullptr, centred.left, centred.top, 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// The design rectangle is stored with width and height in right and bottom, so that layout can
// scale the child again when the density changes.
HWND TForm::addChild(const wchar_t* className, const std::wstring& text, DWORD style, int id,
                     int left, int top, int width, int height, DWORD exStyle)
{
    const RECT bounds = scaledRect(left, top, width, height);
    HWND child = CreateWindowExW(exStyle, className, text.c_str(), WS_CHILD | style, bounds.left,
                                 bounds.top, bounds.right - bounds.left, bounds.bottom - bounds.top,
                                 m_handle, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                                 GetModuleHandleW(nullptr), nullptr);
    m_children.push_back({child, RECT{left, top, width, height}});
    return child;
}

// Adds an entry without looking for an existing one. For a child that is already placed, moveChild
// updates its entry instead.
void TForm::place(HWND child, int left, int top, int width, int height)
{
    m_children.push_back({child, RECT{left, top, width, height}});
    const RECT bounds = scaledRect(left, top, width, height);
    MoveWindow(child, bounds.left, bounds.top, bounds.right - bounds.left,
               bounds.bottom - bounds.top, TRUE);
}

// Updates the first entry for this child. A child that is not known yet is handed to place, which
// records it.
void TForm::moveChild(HWND child, int left, int top, int width, int height)
{
    for (Placed& placed : m_children) {
        if (placed.window == child) {
            placed.design = RECT{left, top, width, height};
            const RECT bounds = scaledRect(left, top, width, height);
            MoveWindow(child, bounds.left, bounds.top, bounds.right - bounds.left,
                       bounds.bottom - bounds.top, TRUE);
            return;
        }
    }
    place(child, left, top, width, height);
}

// Returns right and bottom as width and height. A child that was never placed gives an all-zero
// rectangle.
RECT TForm::designRect(HWND child) const
{
    for (const Placed& placed : m_children)
        if (placed.window == child)
            return placed.design;
    return RECT{};
}

// Fonts are cached on all four parameters, so repeated requests share one HFONT made at the
// current m_dpi. The form owns every handle, until deleteFonts runs or a density change swaps the
// cache out.
HFONT TForm::font(const wchar_t* face, int characterHeight, bool bold, BYTE charset)
{
    for (const FontKey& key : m_fonts)
        if (key.face == face && key.height == characterHeight && key.bold == bold &&
            key.charset == charset)
            return key.font;
    HFONT made = winui::createFont(face, characterHeight, bold, charset, m_dpi);
    m_fonts.push_back({face, characterHeight, bold, charset, made});
    return made;
}

void TForm::setFont(HWND window, HFONT font)
{
    // The child only borrows the font; it stays owned by the form's cache. TRUE asks the child to
    // redraw with it.
    SendMessageW(window, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
}

// The design rectangle's right and bottom hold width and height, which are passed as such to
// scaledRect.
void TForm::layout()
{
    for (const Placed& placed : m_children) {
        const RECT bounds = scaledRect(placed.design.left, placed.design.top, placed.design.right,
                                       placed.design.bottom);
        MoveWindow(placed.window, bounds.left, bounds.top, bounds.right - bounds.left,
                   bounds.bottom - bounds.top, TRUE);
    }
}

void TForm::deleteFonts()
{
    for (const FontKey& key : m_fonts)
        DeleteObject(key.font);
    m_fonts.clear();
}

LRESULT TForm::handleMessage(UINT message, WPARAM wParam, LPARAM lParam, bool& handled)
{
    switch (message) {
    // While winui::busy() is true the close is reported as handled, so DefWindowProc never
    // destroys the window either.
    case WM_CLOSE:
        // Nothing closes while the server works; the request is dropped, not delayed.
        handled = true;
        if (!winui::busy())
            DestroyWindow(m_handle);
        return 0;
    case WM_ACTIVATE:
        // The control that had the keyboard when the form was left gets it back when the form is
        // active again, as a dialog's does; the system would give it to the form itself, and
        // Space or Enter would then act on no button.
        if (LOWORD(wParam) == WA_INACTIVE) {
            HWND focused = GetFocus();
            // A focus outside this form is not remembered, so only a child of this form is given
            // the focus back.
            m_lastFocus = focused != nullptr && IsChild(m_handle, focused) ? focused : nullptr;
            return 0;
        }
        // HIWORD(wParam) is nonzero when the form is minimized. The saved child must also still
        // exist, belong to the form, and be able to take input. Otherwise the default handling
        // applies.
        if (HIWORD(wParam) == 0 && m_lastFocus != nullptr && IsWindow(m_lastFocus) &&
            IsChild(m_handle, m_lastFocus) && IsWindowVisible(m_lastFocus) &&
            IsWindowEnabled(m_lastFocus)) {
            handled = true;
            SetFocus(m_lastFocus);
        }
        return 0;
    case WM_SETCURSOR:
        // Over the form and its children (which ask their parent first).
        if (!winui::waitCursorShown())
            return 0;
        handled = true;
        SetCursor(LoadCursorW(nullptr, IDC_WAIT));
        return TRUE;
    // m_dpi is set first, so that layout and the fonts made by applyFonts use the new density. The
    // window takes the rectangle the system suggests in lParam.
    case WM_DPICHANGED: {
        handled = true;
        m_dpi = HIWORD(wParam);
        const auto* suggested = reinterpret_cast<const RECT*>(lParam);
        SetWindowPos(m_handle, nullptr, suggested->left, suggested->top,
                     suggested->right - suggested->left, suggested->bottom - suggested->top,
                     SWP_NOZORDER | SWP_NOACTIVATE);
        layout();
        // The children still hold the old fonts until applyFonts hands them the new ones.
        std::vector<FontKey> old;
        // Emptying the cache makes font() create new handles at the new density instead of
        // returning the old ones.
        old.swap(m_fonts);
        applyFonts();
        for (const FontKey& key : old)
            DeleteObject(key.font);
        InvalidateRect(m_handle, nullptr, TRUE);
        return 0;
    }
    default:
        return 0;
    }
}

// Messages that arrive before WM_NCCREATE find no form and go straight to DefWindowProcW.
LRESULT CALLBACK TForm::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    TForm* form = nullptr;
    if (message == WM_NCCREATE) {
        form = static_cast<TForm*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
        form->m_handle = window;
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(form));
    } else {
        form = reinterpret_cast<TForm*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    }
    if (!form)
        return DefWindowProcW(window, message, wParam, lParam);
    // WM_NCDESTROY is the window's last message. The form is unbound before OnDestroyed runs, so
    // Handle() is null inside that callback.
    if (message == WM_NCDESTROY) {
        SetWindowLongPtrW(window, GWLP_USERDATA, 0);
        winui::removeDialogKeys(window);
        form->m_handle = nullptr;
        form->m_children.clear();
        if (form->OnDestroyed)
            form->OnDestroyed();
        return DefWindowProcW(window, message, wParam, lParam);
    }
    bool handled = false;
    LRESULT result = 0;
    // No exception from handleMessage may cross back into the system's message dispatch.
    winui::runGuarded([&] { result = form->handleMessage(message, wParam, lParam, handled); });
    return handled ? result : DefWindowProcW(window, message, wParam, lParam);
}
