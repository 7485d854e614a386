// jxcupgrade's commands, one file each; main picks one by the options and maps its ending to the
// exit status.
#pragma once

#include "app/core/RunExit.h"
#include "tools/jxcupgrade/Options.h"

// The upgrade (RunCommand.cpp).
RunExit runUpgrade(const Options& options);
// --plan: the preview on stdout (PlanCommand.cpp).
RunExit printPlan(const Options& options);
// --restore-interrupted: the restore from the backup of a run that left the database part way
// (RunCommand.cpp).
RunExit restoreInterrupted(const Options& options);
// --history: the journal of the database, newest first (HistoryCommand.cpp).
RunExit printHistory(const Options& options);
// --check: what a run would do, changing nothing (CheckCommand.cpp).
RunExit checkRun(const Options& options);
