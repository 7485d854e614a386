// The installed server-work runner.
#include "app/core/ServerWork.h"

#include <atomic>
#include <utility>

#include "platform/StopRequest.h"

namespace
{
// Empty until setServerWorkRunner installs one; doServerWork then runs the work inline on the
// caller's thread.
ServerWorkRunner installedRunner;
// Atomic because requestRunStop may come from any thread; only clearRunStop resets it, never the
// platform's stop.
std::atomic<bool> operatorStop{false};
} // namespace

void doServerWork(const std::function<void()>& work)
{
    if (installedRunner)
        installedRunner(work);
    else
        work();
}

ServerWorkRunner setServerWorkRunner(ServerWorkRunner runner)
{
    return std::exchange(installedRunner, std::move(runner));
}

bool runStopRequested()
{
    return operatorStop.load() || platform::stopRequested();
}

void requestRunStop()
{
    operatorStop = true;
}

void clearRunStop()
{
    operatorStop = false;
}
