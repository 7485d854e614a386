// The window thread, calls carried to it, and its message loops.
#include "app/win/WinUiThread.h"

#include <algorithm>
#include <exception>
#include <new>
#include <thread>
#include <vector>

namespace winui
{

namespace
{

// Zero means initialiseUiThread has not run yet; onUiThread then counts every thread as the window
// thread, so invokeOnUiThread runs calls in place.
DWORD g_uiThread = 0;
HWND g_invoker = nullptr; // message-only window that runs calls from other threads
HWND g_mainWindow = nullptr;
// Counts the runOffThread waits in progress, which can nest; busy() is true while any of them
// waits.
int g_busy = 0;
// Top-level windows whose messages dispatch first offers to IsDialogMessageW; removeDialogKeys
// erases every copy, so a window added twice goes with one removal.
std::vector<HWND> g_dialogKeyWindows;
// The main window and its control that still take input while the server works.
HWND g_workWindow = nullptr;
HWND g_workControl = nullptr;
bool g_waitCursor = false;

constexpr UINT InvokeMessage = WM_APP + 1;

// Lives on the sending thread's stack, which stays valid because SendMessageW returns only after
// invokerProc has run the call.
struct Invocation {
    const std::function<void()>* call;
    std::exception_ptr failure;
};

// The exception is stored rather than left to cross the system's dispatch; invokeOnUiThread raises
// it again on the sending thread.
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

// Keyboard, mouse and IME ranges: the messages the busy loops drop instead of dispatching.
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
    // With no work window registered nothing takes input, and thread messages (null hwnd) never
    // do.
    if (message.hwnd == nullptr || g_workWindow == nullptr)
        return false;
    if (message.hwnd == g_workControl)
        return true;
    switch (message.message) {
    case WM_SYSKEYDOWN:
    case WM_SYSKEYUP:
    case WM_SYSCHAR:
        // System keys count only for windows whose top-level ancestor is the work window, so
        // Alt+F4 in another top-level window is dropped.
        return GetAncestor(message.hwnd, GA_ROOT) == g_workWindow;
    default:
        return false;
    }
}

} // namespace

void initialiseUiThread()
{
    g_uiThread = GetCurrentThreadId();
    // A later call only records the thread again and keeps the existing invoker.
    if (g_invoker)
        return;
    WNDCLASSEXW wc = {};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = invokerProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"TWinUiInvoker";
    RegisterClassExW(&wc);
    // HWND_MESSAGE makes a message-only window, never shown and outside broadcasts, which only
    // receives InvokeMessage.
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
    // Blocks until the window thread takes the sent message, which it does inside GetMessageW,
    // PeekMessageW or runOffThread's wait.
    SendMessageW(g_invoker, InvokeMessage, 0, reinterpret_cast<LPARAM>(&invocation));
    if (invocation.failure)
        std::rethrow_exception(invocation.failure);
}

void runOffThread(const std::function<void()>& work)
{
    // Off the window thread there is no loop to keep alive, so the work runs in place.
    if (!onUiThread()) {
        work();
        return;
    }
    // Manual reset keeps the event signalled once set, so no later wait misses it.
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
            // The quit is held back until the work ends and then posted again; of several, the
            // last code wins.
            if (message.message == WM_QUIT) {
                quit = true;
                quitCode = message.wParam;
            } else if (!isInput(message.message) || takesInputDuringWork(message)) {
                dispatch(message);
            }
        }
    }
    --g_busy;
    // The worker may still be returning after SetEvent, so it is joined before its captures go out
    // of scope.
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
        // When IsDialogMessageW handles the message (Tab, caption accelerators) it is neither
        // translated nor dispatched again.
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
    // Hidden and already disabled windows are skipped, so runModal enables again only the windows
    // it disabled itself.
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
    // ended is read through the reference each time, so a handler that sets it ends the loop after
    // that message.
    while (!ended) {
        const BOOL got = GetMessageW(&message, nullptr, 0, 0);
        if (got == 0) {
            quit = true;
            quitCode = message.wParam;
            break;
        }
        // A GetMessageW error (-1) ends the loop without posting a quit.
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
            // Returning leaves the rest of the queue to the outer loop, which then meets the quit
            // again.
            PostQuitMessage(static_cast<int>(message.wParam));
            return;
        }
        // Matches runOffThread: while it waits, input reaching this loop is dropped.
        if (busy() && isInput(message.message))
            continue;
        dispatch(message);
    }
}

HWND activeOwner()
{
    // GetActiveWindow reports only the calling thread's active window, which is why showBox
    // fetches the owner on the window thread.
    HWND active = GetActiveWindow();
    if (active && IsWindowVisible(active))
        return active;
    if (g_mainWindow && IsWindow(g_mainWindow) && IsWindowVisible(g_mainWindow))
        return g_mainWindow;
    // With neither window visible, showMessageBox makes the box task-modal with no owner.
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

} // namespace winui
