// The window thread, its loops, sizes, message boxes, the error report and the status bar.
#include "app/win/WinUi.h"

#include "app/core/UnitPublic.h"
#include "platform/CodePage.h"
#include "platform/Exception.h"
#include "platform/win/Text.h"

#include <algorithm>
#include <atomic>
#include <new>
#include <thread>

#include <commctrl.h>

namespace winui
{

namespace
{

DWORD g_uiThread = 0;
HWND g_invoker = nullptr; // message-only window that runs calls from other threads
HWND g_mainWindow = nullptr;
int g_busy = 0;
std::vector<HWND> g_dialogKeyWindows;
// The main window and its control that still take input while the server works.
HWND g_workWindow = nullptr;
HWND g_workControl = nullptr;
bool g_waitCursor = false;

constexpr UINT InvokeMessage = WM_APP + 1;

struct Invocation {
    const std::function<void()>* call;
    std::exception_ptr failure;
};

LRESULT CALLBACK invokerProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == InvokeMessage) {
        auto* invocation = reinterpret_cast<Invocation*>(lParam);
        try {
            (*invocation->call)();
        } catch (...) {
            invocation->failure = std::current_exception();
        }
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

template <class F> F user32Function(const char* name)
{
    return reinterpret_cast<F>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), name)));
}

bool isInput(UINT message)
{
    return (message >= WM_KEYFIRST && message <= WM_KEYLAST) ||
           (message >= WM_MOUSEFIRST && message <= WM_MOUSELAST) ||
           (message >= WM_IME_STARTCOMPOSITION && message <= WM_IME_KEYLAST) ||
           (message >= WM_IME_SETCONTEXT && message <= WM_IME_KEYUP);
}

// Input that goes on while the server works: the mouse and keys of the control that asks whether
// to stop (退出), and the main window's system keys (Alt+F4, the accelerators, which only act on
// an enabled button).
bool takesInputDuringWork(const MSG& message)
{
    if (message.hwnd == nullptr || g_workWindow == nullptr)
        return false;
    if (message.hwnd == g_workControl)
        return true;
    switch (message.message) {
    case WM_SYSKEYDOWN:
    case WM_SYSKEYUP:
    case WM_SYSCHAR:
        return GetAncestor(message.hwnd, GA_ROOT) == g_workWindow;
    default:
        return false;
    }
}

// A message box is centred on its owner once it is activated.
HHOOK g_centreHook = nullptr;

LRESULT CALLBACK centreBoxHook(int code, WPARAM wParam, LPARAM lParam)
{
    if (code == HCBT_ACTIVATE) {
        HWND box = reinterpret_cast<HWND>(wParam);
        wchar_t className[16] = {};
        GetClassNameW(box, className, 16);
        if (std::wstring(className) == L"#32770") {
            RECT bounds;
            GetWindowRect(box, &bounds);
            const RECT centred =
                centredOn(GetWindow(box, GW_OWNER),
                          SIZE{bounds.right - bounds.left, bounds.bottom - bounds.top});
            SetWindowPos(box, nullptr, centred.left, centred.top, 0, 0,
                         SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
            HHOOK hook = g_centreHook;
            g_centreHook = nullptr;
            UnhookWindowsHookEx(hook);
            return 0;
        }
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

} // namespace

// --- sizes ----------------------------------------------------------------------------------

UINT windowDpi(HWND window)
{
    using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
    static const auto getDpiForWindow = user32Function<GetDpiForWindowFn>("GetDpiForWindow");
    if (window && getDpiForWindow) {
        if (const UINT dpi = getDpiForWindow(window))
            return dpi;
    }
    HDC screen = GetDC(nullptr);
    const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
    return dpi > 0 ? static_cast<UINT>(dpi) : DesignDpi;
}

int scaled(int designPixels, UINT dpi)
{
    return MulDiv(designPixels, static_cast<int>(dpi), static_cast<int>(DesignDpi));
}

RECT scaledRect(int left, int top, int width, int height, UINT dpi)
{
    const int l = scaled(left, dpi);
    const int t = scaled(top, dpi);
    return RECT{l, t, l + scaled(width, dpi), t + scaled(height, dpi)};
}

HFONT createFont(const wchar_t* face, int characterHeight, bool bold, BYTE charset, UINT dpi)
{
    LOGFONTW font = {};
    font.lfHeight = -scaled(characterHeight, dpi);
    font.lfWeight = bold ? FW_BOLD : FW_NORMAL;
    font.lfCharSet = charset;
    font.lfOutPrecision = OUT_DEFAULT_PRECIS;
    font.lfClipPrecision = CLIP_DEFAULT_PRECIS;
    font.lfQuality = DEFAULT_QUALITY;
    font.lfPitchAndFamily = DEFAULT_PITCH | FF_DONTCARE;
    lstrcpynW(font.lfFaceName, face, LF_FACESIZE);
    return CreateFontIndirectW(&font);
}

SIZE windowSizeFor(int clientWidth, int clientHeight, DWORD style, DWORD exStyle, UINT dpi)
{
    using AdjustForDpiFn = BOOL(WINAPI*)(LPRECT, DWORD, BOOL, DWORD, UINT);
    static const auto adjustForDpi = user32Function<AdjustForDpiFn>("AdjustWindowRectExForDpi");
    RECT bounds{0, 0, clientWidth, clientHeight};
    if (!adjustForDpi || !adjustForDpi(&bounds, style, FALSE, exStyle, dpi))
        AdjustWindowRectEx(&bounds, style, FALSE, exStyle);
    return SIZE{bounds.right - bounds.left, bounds.bottom - bounds.top};
}

RECT keepOnScreen(RECT bounds)
{
    MONITORINFO monitor = {};
    monitor.cbSize = sizeof monitor;
    GetMonitorInfoW(MonitorFromRect(&bounds, MONITOR_DEFAULTTONEAREST), &monitor);
    const RECT area = monitor.rcWork;
    const LONG width = std::min(bounds.right - bounds.left, area.right - area.left);
    const LONG height = std::min(bounds.bottom - bounds.top, area.bottom - area.top);
    const LONG left = std::clamp(bounds.left, area.left, area.right - width);
    const LONG top = std::clamp(bounds.top, area.top, area.bottom - height);
    return RECT{left, top, left + width, top + height};
}

RECT centredOn(HWND centre, SIZE size)
{
    RECT around;
    if (centre && IsWindowVisible(centre) && !IsIconic(centre)) {
        GetWindowRect(centre, &around);
    } else {
        MONITORINFO monitor = {};
        monitor.cbSize = sizeof monitor;
        GetMonitorInfoW(MonitorFromWindow(centre, MONITOR_DEFAULTTOPRIMARY), &monitor);
        around = monitor.rcWork;
    }
    const LONG left = around.left + (around.right - around.left - size.cx) / 2;
    const LONG top = around.top + (around.bottom - around.top - size.cy) / 2;
    return keepOnScreen(RECT{left, top, left + size.cx, top + size.cy});
}

SIZE textExtent(HFONT font, const std::wstring& text)
{
    HDC dc = GetDC(nullptr);
    HGDIOBJ old = SelectObject(dc, font);
    SIZE size = {};
    GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
    TEXTMETRICW metrics = {};
    GetTextMetricsW(dc, &metrics);
    size.cy = std::max<LONG>(size.cy, metrics.tmHeight);
    SelectObject(dc, old);
    ReleaseDC(nullptr, dc);
    return size;
}

// --- the window thread ----------------------------------------------------------------------

void initialiseUiThread()
{
    g_uiThread = GetCurrentThreadId();
    if (g_invoker)
        return;
    WNDCLASSEXW wc = {};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = invokerProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"TWinUiInvoker";
    RegisterClassExW(&wc);
    g_invoker = CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                wc.hInstance, nullptr);
}

bool onUiThread()
{
    return g_uiThread == 0 || GetCurrentThreadId() == g_uiThread;
}

void invokeOnUiThread(const std::function<void()>& call)
{
    if (onUiThread() || !g_invoker) {
        call();
        return;
    }
    Invocation invocation{&call, nullptr};
    SendMessageW(g_invoker, InvokeMessage, 0, reinterpret_cast<LPARAM>(&invocation));
    if (invocation.failure)
        std::rethrow_exception(invocation.failure);
}

void runOffThread(const std::function<void()>& work)
{
    if (!onUiThread()) {
        work();
        return;
    }
    HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!done)
        throw std::bad_alloc();
    std::exception_ptr failure;
    std::thread worker([&] {
        try {
            work();
        } catch (...) {
            failure = std::current_exception();
        }
        SetEvent(done);
    });
    ++g_busy;
    bool quit = false;
    WPARAM quitCode = 0;
    for (;;) {
        const DWORD woke =
            MsgWaitForMultipleObjectsEx(1, &done, INFINITE, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
        if (woke == WAIT_OBJECT_0)
            break;
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            if (message.message == WM_QUIT) {
                quit = true;
                quitCode = message.wParam;
            } else if (!isInput(message.message) || takesInputDuringWork(message)) {
                dispatch(message);
            }
        }
    }
    --g_busy;
    worker.join();
    CloseHandle(done);
    if (quit)
        PostQuitMessage(static_cast<int>(quitCode));
    if (failure)
        std::rethrow_exception(failure);
}

void setWaitCursor(bool waiting)
{
    g_waitCursor = waiting;
    // At once, not only when the pointer next moves.
    SetCursor(LoadCursorW(nullptr, waiting ? IDC_WAIT : IDC_ARROW));
}

bool waitCursorShown()
{
    return g_waitCursor;
}

void takeInputDuringServerWork(HWND window, HWND control)
{
    g_workWindow = window;
    g_workControl = control;
}

bool busy()
{
    return g_busy > 0;
}

void addDialogKeys(HWND window)
{
    g_dialogKeyWindows.push_back(window);
}

void removeDialogKeys(HWND window)
{
    g_dialogKeyWindows.erase(
        std::remove(g_dialogKeyWindows.begin(), g_dialogKeyWindows.end(), window),
        g_dialogKeyWindows.end());
}

void dispatch(MSG& message)
{
    if (message.hwnd) {
        HWND root = GetAncestor(message.hwnd, GA_ROOT);
        if (std::find(g_dialogKeyWindows.begin(), g_dialogKeyWindows.end(), root) !=
                g_dialogKeyWindows.end() &&
            IsDialogMessageW(root, &message))
            return;
    }
    TranslateMessage(&message);
    DispatchMessageW(&message);
}

namespace
{

struct ThreadWindows {
    HWND except;
    std::vector<HWND> found;
};

BOOL CALLBACK collectEnabled(HWND window, LPARAM data)
{
    auto* windows = reinterpret_cast<ThreadWindows*>(data);
    if (window != windows->except && IsWindowVisible(window) && IsWindowEnabled(window))
        windows->found.push_back(window);
    return TRUE;
}

} // namespace

void runModal(HWND window, const bool& ended)
{
    ThreadWindows others{window, {}};
    EnumThreadWindows(GetCurrentThreadId(), collectEnabled, reinterpret_cast<LPARAM>(&others));
    for (HWND other : others.found)
        EnableWindow(other, FALSE);
    ShowWindow(window, SW_SHOW);
    SetActiveWindow(window);
    // The focus starts on the first control of the tab order.
    if (HWND first = GetNextDlgTabItem(window, nullptr, FALSE))
        SetFocus(first);
    UpdateWindow(window);

    bool quit = false;
    WPARAM quitCode = 0;
    MSG message;
    while (!ended) {
        const BOOL got = GetMessageW(&message, nullptr, 0, 0);
        if (got == 0) {
            quit = true;
            quitCode = message.wParam;
            break;
        }
        if (got < 0)
            break;
        dispatch(message);
    }
    // The windows are enabled before this one hides, so that the one active before gets the
    // activation back.
    for (HWND other : others.found)
        if (IsWindow(other))
            EnableWindow(other, TRUE);
    ShowWindow(window, SW_HIDE);
    if (quit)
        PostQuitMessage(static_cast<int>(quitCode));
}

void processPendingMessages()
{
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        if (message.message == WM_QUIT) {
            PostQuitMessage(static_cast<int>(message.wParam));
            return;
        }
        if (busy() && isInput(message.message))
            continue;
        dispatch(message);
    }
}

HWND activeOwner()
{
    HWND active = GetActiveWindow();
    if (active && IsWindowVisible(active))
        return active;
    if (g_mainWindow && IsWindow(g_mainWindow) && IsWindowVisible(g_mainWindow))
        return g_mainWindow;
    return nullptr;
}

void setMainWindow(HWND window)
{
    g_mainWindow = window;
}

HWND mainWindow()
{
    return g_mainWindow;
}

// --- message boxes ----------------------------------------------------------------------------

int showMessageBox(HWND owner, const std::wstring& text, const std::wstring& caption, UINT flags)
{
    int result = platform::IDOK;
    invokeOnUiThread([&] {
        if (owner) {
            g_centreHook = SetWindowsHookExW(WH_CBT, centreBoxHook, nullptr, GetCurrentThreadId());
        } else {
            flags |= MB_TASKMODAL;
        }
        // The box takes the keyboard; afterwards the control that had it gets it back (the
        // password box after a failed connection), as a dialog's own boxes leave it.
        HWND focused = GetFocus();
        result = MessageBoxW(owner, text.c_str(), caption.c_str(), flags);
        if (g_centreHook) {
            UnhookWindowsHookEx(g_centreHook);
            g_centreHook = nullptr;
        }
        if (focused && IsWindow(focused) && IsWindowVisible(focused) && IsWindowEnabled(focused) &&
            (owner == nullptr || GetAncestor(focused, GA_ROOT) == GetAncestor(owner, GA_ROOT)))
            SetFocus(focused);
    });
    return result;
}

namespace
{

HWND ownerOnUiThread()
{
    HWND owner = nullptr;
    invokeOnUiThread([&] { owner = activeOwner(); });
    return owner;
}

} // namespace

int WinUiServices::showBox(BoxKind /*kind*/, const std::string& text, const std::string& caption,
                           int flags)
{
    // Every box, the plain message dialog too, is owned by the window it is shown for, also when
    // the work runs on the worker thread: a box without an owner would go behind the window at a
    // click on it, while the window takes no input, and the program would look hung.
    return showMessageBox(ownerOnUiThread(), platform::win::wideOfAnsi(text),
                          platform::win::wideOfAnsi(caption), static_cast<UINT>(flags));
}

void WinUiServices::processMessages()
{
    // Off the window thread the window thread is pumping already.
    if (onUiThread())
        processPendingMessages();
}

// --- status bar -------------------------------------------------------------------------------

TStatusBar::TStatusBar(HWND parent, int id) : m_fontColor(GetSysColor(COLOR_WINDOWTEXT))
{
    // Placed by its parent: the window is not resizable, so no size grip.
    m_handle =
        CreateWindowExW(0, STATUSCLASSNAMEW, L"",
                        WS_CHILD | WS_VISIBLE | CCS_NORESIZE | CCS_NOPARENTALIGN | CCS_NODIVIDER, 0,
                        0, 0, 0, parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                        GetModuleHandleW(nullptr), nullptr);
}

TStatusPanelItem& TStatusBar::addPanel()
{
    TStatusPanelItem& added = m_panels.addPanel();
    update();
    return added;
}

void TStatusBar::update()
{
    // The control keeps its own gaps between the parts; the last part reaches the edge (-1).
    std::vector<int> edges;
    for (int i = 0; i < m_panels.panelCount(); ++i) {
        const int right = m_panels.panelEdges(i, -1, 0).second;
        edges.push_back(right);
    }
    if (!edges.empty())
        SendMessageW(m_handle, SB_SETPARTS, edges.size(), reinterpret_cast<LPARAM>(edges.data()));
    for (int i = 0; i < m_panels.panelCount(); ++i)
        SendMessageW(m_handle, SB_SETTEXTW, SBT_OWNERDRAW | static_cast<WPARAM>(i),
                     m_panels.panel(i).ID);
    InvalidateRect(m_handle, nullptr, TRUE);
}

void TStatusBar::repaint()
{
    update();
    UpdateWindow(m_handle);
}

void TStatusBar::setFontColor(COLORREF color)
{
    m_fontColor = color;
    InvalidateRect(m_handle, nullptr, TRUE);
}

void TStatusBar::setFont(HFONT font)
{
    m_font = font;
    SendMessageW(m_handle, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
}

void TStatusBar::drawItem(const DRAWITEMSTRUCT& item)
{
    if (item.itemID >= static_cast<UINT>(m_panels.panelCount()))
        return;
    const int index = static_cast<int>(item.itemID);
    HDC dc = item.hDC;
    const int saved = SaveDC(dc);
    if (m_font)
        SelectObject(dc, m_font);
    SetTextColor(dc, m_fontColor);
    SetBkMode(dc, TRANSPARENT);
    HBRUSH brush = GetSysColorBrush(COLOR_BTNFACE);
    if (OnDrawPanel) {
        OnDrawPanel(this, m_panels.panel(index), dc, brush, item.rcItem);
    } else {
        RECT rect = item.rcItem;
        FillRect(dc, &rect, brush);
        DrawTextW(dc, m_panels.panel(index).Text.c_str(), -1, &rect,
                  DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
    }
    RestoreDC(dc, saved);
}

} // namespace winui
