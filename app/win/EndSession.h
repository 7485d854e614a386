// The end of the session (logoff, shutdown, an installer's restart of the program) as a final
// stop of the run in flight. Windows asks each top-level window (WM_QUERYENDSESSION), tells it
// (WM_ENDSESSION), and ends the process once they have returned. The window thread runs the
// upgrade itself, so it cannot both hold the process and go on to record the stop: a hidden
// window on a thread of its own does the holding, as the console's close handler does for
// jxcupgrade, while the window thread stops the run in order.
#pragma once

#include <functional>

#include <windows.h>

class TEndSessionWatch
{
public:
    // stopRun is called on the watch's thread, once, when the session is about to end; true
    // when it asked a run to stop (the stop is then final). The watch then holds the end of the
    // session until the run has recorded the stop, at most platform::FinalStopHold.
    explicit TEndSessionWatch(std::function<bool()> stopRun);
    ~TEndSessionWatch();
    TEndSessionWatch(const TEndSessionWatch&) = delete;
    TEndSessionWatch& operator=(const TEndSessionWatch&) = delete;

    // The hidden window that takes the session's messages (null when it could not be made).
    HWND Handle() const { return m_window; }

private:
    static DWORD WINAPI threadMain(void* self);
    static LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT handle(UINT message, WPARAM wParam, LPARAM lParam);

    std::function<bool()> m_stopRun;
    HANDLE m_thread = nullptr;
    HANDLE m_ready = nullptr;
    HWND m_window = nullptr;
    bool m_asked = false;    // stopRun was called
    bool m_stopping = false; // it asked a run to stop
};
