/*
 * Picks the program a tool test runs and how to start it, and handles one Wine failure.
 * runToolCommand runs the shell command and reads the stderr file it redirected to. When
 * wineLostItsServer finds Wine's client error as the last line with status 1, and onlyWineSpoke
 * shows nothing else was printed, it records the restart and runs the command once more. Every
 * Wine-specific branch, including the path translation, depends only on a non-empty wrapper
 * variable.
 */
#include "tests/support/ToolUnderTest.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <map>
#include <vector>

#include "platform/Files.h"

namespace testsupport
{

std::string toolPath(const char* builtPath, const char* environmentName)
{
    const char* fromEnvironment = std::getenv(environmentName);
    // An empty value falls back to builtPath, as if unset.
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

namespace
{

// The lines of a program's stderr, without line ends and without empty lines.
std::vector<std::string> lines(const std::string& err)
{
    std::vector<std::string> out;
    size_t start = 0;
    while (start < err.size()) {
        size_t end = err.find('\n', start);
        if (end == std::string::npos)
            end = err.size();
        std::string line = err.substr(start, end - start);
        // Strips the CR of CRLF line ends, so Windows output compares like Unix output.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!line.empty())
            out.push_back(line);
        start = end + 1;
    }
    return out;
}

const char* const WineClientError = "wine client error:";

bool winesOwn(const std::string& line)
{
    // rfind with position 0 is a starts-with test.
    return line.rfind(WineClientError, 0) == 0 || line.rfind("wine: ", 0) == 0;
}

} // namespace

std::string wineLostItsServer(int status, const std::string& err)
{
    if (!toolUnderWine() || status != 1)
        return {};
    const std::vector<std::string> all = lines(err);
    if (all.empty() || all.back().rfind(WineClientError, 0) != 0)
        return {};
    return all.back();
}

std::string wineEndedSilently(int status, const std::string& out, const std::string& err)
{
    if (!toolUnderWine() || status != 1 || !out.empty() || !err.empty())
        return {};
    return "(status 1, nothing printed)";
}

bool onlyWineSpoke(const std::string& err)
{
    const std::vector<std::string> all = lines(err);
    return std::all_of(all.begin(), all.end(), winesOwn);
}

void recordWineRestart(const std::string& wineLine, const std::string& err)
{
    // Counted per test: a test that needs a second restart is a test that cannot be trusted.
    static std::map<std::string, int> restarts;
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string name =
        test ? std::string(test->test_suite_name()) + "." + test->name() : std::string();
    // Counts every call made during the same test in this process; calls outside any test share
    // the empty name.
    const int n = ++restarts[name];
    ::testing::Test::RecordProperty("wine_restart_" + std::to_string(n), wineLine);
    std::cerr << "Wine ended the run before the program began its work (" << wineLine
              << "); the run is started again (restart " << n << " of this test):\n"
              << err;
}

int runToolCommand(const std::string& command, const std::string& errFile)
{
    auto once = [&command] {
        const int raw = std::system(command.c_str());
        // A run ended by a signal, or one that did not exit normally, gives -1.
        return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    };
    const int status = once();
    const std::string err = platform::readFileBytes(errFile);
    const std::string wineLine = wineLostItsServer(status, err);
    if (wineLine.empty() || !onlyWineSpoke(err))
        return status;
    recordWineRestart(wineLine, err);
    // The second run's stderr is not checked, so a command restarts at most once.
    return once();
}

std::string pathAsToolNamesIt(const std::string& path)
{
    if (!toolUnderWine() || path.empty() || path[0] != '/')
        return path;
    // For example, "/tmp/a" becomes "Z:\tmp\a".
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
