// jxcupgrade's commands, one file each; main picks one by the options and maps its ending to the
// exit status.
#pragma once

#include <functional>

#include "app/core/RunExit.h"
#include "tools/jxcupgrade/Options.h"

class ConsoleFrontEnd;
class UpgradeSequence;

// What a command that runs on the console as a run does gets to work with. The run around it
// catches stop requests, turns an error that leaves it into the exit status of the stage
// reached, and writes the report.
struct ConsoleRunParts {
    UpgradeSequence& sequence;
    ConsoleFrontEnd& frontEnd;
    // The report's words where the exit status alone would mislead (a restore ending with 0).
    const char* meaning = nullptr;
    const char* outcome = nullptr;
};
using ConsoleRunBody = std::function<RunExit(ConsoleRunParts& run)>;
// Checks the report's place, then runs body as one run on the console (RunCommand.cpp).
RunExit runOnConsole(const Options& options, const ConsoleRunBody& body);

// The upgrade (RunCommand.cpp).
RunExit runUpgrade(const Options& options);
// --plan: the preview on stdout (PlanCommand.cpp).
RunExit printPlan(const Options& options);
// --restore-interrupted: the restore from the backup of a run that left the database part way
// (RestoreCommand.cpp).
RunExit restoreInterrupted(const Options& options);
// --history: the journal of the database, newest first (HistoryCommand.cpp).
RunExit printHistory(const Options& options);
// --check: what a run would do, changing nothing (CheckCommand.cpp).
RunExit checkRun(const Options& options);
