#include "tests/support/ToolUnderTest.h"

#include <cstdlib>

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
