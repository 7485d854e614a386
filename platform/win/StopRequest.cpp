// Stop requests on Windows: the console's control events. Ctrl+C and Ctrl+Break set a flag,
// nothing more; the statement in flight goes on to its end and the flag is read between
// statements. Closing the console window, logging off and shutting down end the process as soon
// as the handler returns: the handler marks the stop as final and holds the process (up to the
// few seconds the system allows) until the run has written the stop to the error log, or writes
// it through the run's late recorder while a batch is still in flight. The system calls the
// handler on a thread of its own, so it may wait there.
#include <windows.h>

#include "platform/StopRequest.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <utility>

#include "platform/FinalStop.h"

namespace platform
{

namespace
{

std::atomic<bool> stopFlag{false};
std::atomic<bool> listenerCalled{false};
std::mutex listenerMutex;
std::function<void()> stopListener;
std::condition_variable listenerDoneChange;
bool listenerDone = false;
HANDLE stopEvent = nullptr; // set once a stop came, for waits beside the console input

void stopRequestCame()
{
    stopFlag = true;
    if (stopEvent)
        SetEvent(stopEvent);
    if (listenerCalled.exchange(true))
        return;
    // Called with the mutex held, so that endStopListener can wait for its end.
    std::lock_guard<std::mutex> lock(listenerMutex);
    if (stopListener)
        stopListener();
    listenerDone = true;
    listenerDoneChange.notify_all();
}

// A logoff in session 0 (a service, a remote shell) is another user's: the run goes on.
bool logoffEndsThisProcess()
{
    DWORD session = 0;
    return !ProcessIdToSessionId(GetCurrentProcessId(), &session) || session != 0;
}

BOOL WINAPI onConsoleEvent(DWORD event)
{
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
        stopRequestCame();
        return TRUE;
    case CTRL_LOGOFF_EVENT:
        if (!logoffEndsThisProcess())
            return TRUE;
        [[fallthrough]];
    case CTRL_CLOSE_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        markStopFinal();
        stopRequestCame();
        holdForStopRecord();
        return TRUE;
    default:
        return FALSE;
    }
}

} // namespace

void keepRunningOnClosedOutput()
{
    // A write to a closed pipe fails with an error on Windows; it never ends the process.
}

void catchStopRequests()
{
    if (!stopEvent)
        stopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

bool stopRequested()
{
    return stopFlag;
}

bool stopMayEndProcess()
{
    // Ctrl+C and Ctrl+Break are the operator's; the console's close, logoff and shutdown are
    // final stops, held by their handler.
    return false;
}

void noteStopRequest()
{
    stopRequestCame();
}

void setStopListener(std::function<void()> listener)
{
    std::lock_guard<std::mutex> lock(listenerMutex);
    stopListener = std::move(listener);
}

void endStopListener()
{
    std::unique_lock<std::mutex> lock(listenerMutex);
    if (stopFlag)
        listenerDoneChange.wait(lock, [] { return listenerDone; });
    stopListener = nullptr;
}

bool waitForInputUnlessStopped()
{
    if (stopRequested())
        return false;
    if (!stopEvent)
        return true;
    // A console input handle is signalled while input waits in it; a pipe or a file is read
    // directly, its read ends by itself.
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    if (!GetConsoleMode(input, &mode))
        return true;
    HANDLE handles[2] = {stopEvent, input};
    for (;;) {
        const DWORD which = WaitForMultipleObjects(2, handles, FALSE, INFINITE);
        if (which == WAIT_OBJECT_0 || stopRequested())
            return false;
        if (which != WAIT_OBJECT_0 + 1)
            return true;
        // Only key presses make a line: other events (focus, mouse, a key released) are passed.
        INPUT_RECORD record;
        DWORD got = 0;
        if (!PeekConsoleInputW(input, &record, 1, &got) || got == 0)
            continue;
        if (record.EventType == KEY_EVENT && record.Event.KeyEvent.bKeyDown)
            return true;
        ReadConsoleInputW(input, &record, 1, &got);
    }
}

} // namespace platform
