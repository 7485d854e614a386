// The end of the session as a final stop, held on a thread of its own.
#include "app/win/EndSession.h"

#include "platform/FinalStop.h"

#include <utility>

namespace
{

const wchar_t* const WatchClass = L"TEndSessionWatch";

} // namespace

TEndSessionWatch::TEndSessionWatch(std::function<bool()> stopRun) : m_stopRun(std::move(stopRun))
{
    m_ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!m_ready)
        return;
    m_thread = CreateThread(nullptr, 0, &TEndSessionWatch::threadMain, this, 0, nullptr);
    if (m_thread)
        WaitForSingleObject(m_ready, INFINITE);
}

TEndSessionWatch::~TEndSessionWatch()
{
    if (m_thread) {
        if (m_window)
            PostMessageW(m_window, WM_CLOSE, 0, 0);
        else
            PostThreadMessageW(GetThreadId(m_thread), WM_QUIT, 0, 0);
        // The watch may be setting the status text through this thread meanwhile.
        while (MsgWaitForMultipleObjects(1, &m_thread, FALSE, INFINITE, QS_SENDMESSAGE) ==
               WAIT_OBJECT_0 + 1) {
            MSG message;
            PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
        }
        CloseHandle(m_thread);
    }
    if (m_ready)
        CloseHandle(m_ready);
}

DWORD WINAPI TEndSessionWatch::threadMain(void* self)
{
    auto* watch = static_cast<TEndSessionWatch*>(self);
    HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW wc = {};
    wc.cbSize = sizeof wc;
    if (!GetClassInfoExW(instance, WatchClass, &wc)) {
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = &TEndSessionWatch::windowProc;
        wc.hInstance = instance;
        wc.lpszClassName = WatchClass;
        RegisterClassExW(&wc);
    }
    // A hidden top-level window: the session's messages reach every top-level window, never a
    // message-only one.
    watch->m_window = CreateWindowExW(0, WatchClass, L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                                      instance, watch);
    SetEvent(watch->m_ready);
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0)
        DispatchMessageW(&message);
    return 0;
}

LRESULT CALLBACK TEndSessionWatch::windowProc(HWND window, UINT message, WPARAM wParam,
                                              LPARAM lParam)
{
    if (message == WM_NCCREATE)
        SetWindowLongPtrW(
            window, GWLP_USERDATA,
            reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams));
    auto* watch = reinterpret_cast<TEndSessionWatch*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (watch && (message == WM_QUERYENDSESSION || message == WM_ENDSESSION ||
                  message == WM_CLOSE || message == WM_DESTROY))
        return watch->handle(message, wParam, lParam);
    return DefWindowProcW(window, message, wParam, lParam);
}

LRESULT TEndSessionWatch::handle(UINT message, WPARAM wParam, LPARAM /*lParam*/)
{
    // Every reason the session ends for (logoff, shutdown, a critical end, an installer closing
    // the program) ends the run the same way: the system ends the process soon after in each.
    auto askOnce = [this] {
        if (m_asked)
            return;
        m_asked = true;
        try {
            m_stopping = m_stopRun();
        } catch (...) {
            // The stop was asked for before anything could fail; hold for it all the same.
            m_stopping = platform::stopIsFinal();
        }
    };
    switch (message) {
    case WM_QUERYENDSESSION:
        // No question: the run stops, and the session may end.
        askOnce();
        return TRUE;
    case WM_ENDSESSION:
        if (wParam) {
            askOnce();
            // The process ends once this returns.
            if (m_stopping)
                platform::holdForStopRecord();
        }
        return 0;
    case WM_CLOSE:
        DestroyWindow(m_window);
        return 0;
    case WM_DESTROY:
        m_window = nullptr;
        PostQuitMessage(0);
        return 0;
    default:
        return 0;
    }
}
