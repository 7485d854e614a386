// Stop requests on POSIX: SIGINT and SIGTERM set a flag, nothing more. Interrupted system calls
// are restarted where the system can, and the driver waits again after an interrupted wait, so
// the statement in flight goes on to its end; the flag is read between statements.
#include "platform/StopRequest.h"

#include <csignal>

namespace platform
{

namespace
{

volatile std::sig_atomic_t stopFlag = 0;

void onStopSignal(int)
{
    stopFlag = 1;
}

} // namespace

void catchStopRequests()
{
    struct sigaction action {
    };
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

bool stopRequested()
{
    return stopFlag != 0;
}

} // namespace platform
