// Stop requests on Windows: the console's control events set a flag and tell the listener once;
// the flag is read between statements.
#include <windows.h>

#include "platform/StopRequest.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <utility>

namespace platform
{

namespace
{

std::atomic<bool> stopFlag{false};
std::mutex listenerMutex;
std::function<void()> stopListener;

std::condition_variable listenerCalledChange;
bool listenerCalled = false;

// The system calls the handler on a thread of its own: the listener runs there, once, with the
// mutex held, so that endStopListener can wait for its end.
void tellListener()
{
    std::lock_guard<std::mutex> lock(listenerMutex);
    if (listenerCalled)
        return;
    if (stopListener)
        stopListener();
    listenerCalled = true;
    listenerCalledChange.notify_all();
}

BOOL WINAPI onConsoleEvent(DWORD event)
{
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
        stopFlag = true;
        tellListener();
        return TRUE;
    default:
        return FALSE;
    }
}

} // namespace

void catchStopRequests()
{
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

bool stopRequested()
{
    return stopFlag;
}

void keepRunningOnClosedOutput() {}

void setStopListener(std::function<void()> listener)
{
    std::lock_guard<std::mutex> lock(listenerMutex);
    stopListener = std::move(listener);
}

void endStopListener()
{
    std::unique_lock<std::mutex> lock(listenerMutex);
    if (stopFlag)
        listenerCalledChange.wait(lock, [] { return listenerCalled; });
    stopListener = nullptr;
}

bool waitForInputUnlessStopped()
{
    return !stopFlag;
}

} // namespace platform
