// jxcupgrade: the upgrade sequence without a window, for automation and headless checks: unpack
// the package, read the manifest, connect, back up, run the scripts, and restore on request.
// main parses the command line, runs the command it names and ends with that command's exit
// status.
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/StopRequest.h"
#include "platform/ToolMain.h"
#include "platform/Version.h"
#include "tools/jxcupgrade/Commands.h"

namespace
{

RunExit runCommand(const Options& o)
{
    switch (o.command) {
    case Command::Run:
        return runUpgrade(o);
    case Command::Plan:
        return printPlan(o);
    case Command::History:
        return printHistory(o);
    case Command::Check:
        return checkRun(o);
    case Command::RestoreInterrupted:
        return restoreInterrupted(o);
    }
    return RunExit::Usage;
}

} // namespace

int toolMain(int argc, char** argv)
{
    // A closed stderr (a terminal gone, a pipe's reader ended) must not end a run part way.
    platform::keepRunningOnClosedOutput();
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(usageText().c_str(), stdout);
        return exitCode(RunExit::Complete);
    }
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("jxcupgrade %s\n", platform::versionText());
        return exitCode(RunExit::Complete);
    }
    Options o;
    std::string usageError;
    if (!parseOptions(argc, argv, o, usageError)) {
        std::fprintf(stderr, "jxcupgrade: %s\n\n%s", usageError.c_str(), usageText().c_str());
        return exitCode(RunExit::Usage);
    }
    return exitCode(runCommand(o));
}
