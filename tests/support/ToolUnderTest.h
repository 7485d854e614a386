// The program a tool test runs: the one built beside the tests, or, for the second run of the
// tools' tests under Wine (scripts/test-windows.sh), the Windows build named in the environment,
// started through the wrapper in $JXCSJ_TEST_TOOL_WRAPPER that turns path arguments into Windows
// paths.
#pragma once

#include <string>

namespace testsupport
{

// $environmentName when set, else builtPath.
std::string toolPath(const char* builtPath, const char* environmentName);
// The wrapper program ("" when the tool runs directly).
std::string toolWrapper();
// True when the tools under test are the Windows build run under Wine.
bool toolUnderWine();
// Wine's own line when the run under Wine ended (status 1) because Wine's client lost its
// connection to the Wine server: a fault of Wine, which Windows does not have, and no verdict on
// the program. Only a line that is the last of the run's stderr counts: one the program printed
// on after it did not end the run. "" otherwise.
std::string wineLostItsServer(int status, const std::string& err);
// A stand-in for Wine's line when the run under Wine ended with status 1 and printed nothing at
// all, on stdout or stderr: the program prints a reason with every failure, so it had not begun;
// seen now and then when two Wine prefixes start programs at once. "" otherwise.
std::string wineEndedSilently(int status, const std::string& out, const std::string& err);
// True when nothing but Wine printed on the run's stderr: the program had not begun its work,
// so a second run starts where the first did.
bool onlyWineSpoke(const std::string& err);
// Notes in the test's report (property "wine_restart_N") and on stderr that a run is started
// again because Wine lost its server or ended it silently, with Wine's line; scripts/test.sh lists
// these under CI=true and fails a test that needed it twice.
void recordWineRestart(const std::string& wineLine, const std::string& err);
// Runs a shell command that starts the program under test with its stderr going to errFile, and
// starts it again, once, when Wine lost its server (above) before the program printed anything.
// Its exit status, or -1.
int runToolCommand(const std::string& command, const std::string& errFile);
// A path of this machine as the program under test writes it (under Wine: on drive Z:, with "\").
std::string pathAsToolNamesIt(const std::string& path);
// The start of a shell command that runs the program: the wrapper (when there is one) and the
// program, each in single quotes.
std::string toolCommand(const std::string& program);

} // namespace testsupport
