#include "tests/support/ToolUnderTest.h"

#include <sys/wait.h>

#include <cstdlib>
#include <iostream>

#include "platform/Files.h"

namespace testsupport
{

std::string toolPath(const char* builtPath, const char* environmentName)
{
    const char* fromEnvironment = std::getenv(environmentName);
    return fromEnvironment && *fromEnvironment ? fromEnvironment : builtPath;
}

std::string toolWrapper()
{
    const char* wrapper = std::getenv("JXCSJ_TEST_TOOL_WRAPPER");
    return wrapper ? wrapper : "";
}

bool toolUnderWine()
{
    return !toolWrapper().empty();
}

bool wineLostItsServer(int status, const std::string& err)
{
    return toolUnderWine() && status == 1 && err.find("wine client error:") != std::string::npos;
}

int runToolCommand(const std::string& command, const std::string& errFile)
{
    auto once = [&command] {
        const int raw = std::system(command.c_str());
        return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    };
    const int status = once();
    if (!wineLostItsServer(status, platform::readFileBytes(errFile)))
        return status;
    std::cerr << "Wine lost its server during the run; it is started again:\n"
              << platform::readFileBytes(errFile);
    return once();
}

std::string pathAsToolNamesIt(const std::string& path)
{
    if (!toolUnderWine() || path.empty() || path[0] != '/')
        return path;
    std::string out = "Z:" + path;
    for (char& c : out)
        if (c == '/')
            c = '\\';
    return out;
}

std::string toolCommand(const std::string& program)
{
    const std::string wrapper = toolWrapper();
    return (wrapper.empty() ? std::string() : "'" + wrapper + "' ") + "'" + program + "'";
}

} // namespace testsupport
