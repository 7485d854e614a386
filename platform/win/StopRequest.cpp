// Stop requests on Windows: the console's control events set a flag, nothing more; the statement
// in flight goes on to its end and the flag is read between statements.
#include <windows.h>

#include "platform/StopRequest.h"

#include <atomic>

namespace platform
{

namespace
{

std::atomic<bool> stopFlag{false};

BOOL WINAPI onConsoleEvent(DWORD event)
{
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
        stopFlag = true;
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

} // namespace platform
