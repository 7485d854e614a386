// The installed server-work runner.
#include "app/core/ServerWork.h"

#include <utility>

namespace
{
ServerWorkRunner installedRunner;
}

void RunServerWork(const std::function<void()>& work)
{
    if (installedRunner)
        installedRunner(work);
    else
        work();
}

ServerWorkRunner SetServerWorkRunner(ServerWorkRunner runner)
{
    return std::exchange(installedRunner, std::move(runner));
}
