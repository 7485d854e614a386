// The installed server-work runner.
#include "app/core/ServerWork.h"

#include <utility>

namespace
{
ServerWorkRunner installedRunner;
}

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
