// The one road of every server call of the upgrade (opening the connection, each statement, the
// backup's file list). The upgrade sequence installs its front end's runner while it runs, so
// that a window can run the call off its own thread and keep painting; without one the call runs
// inline.
#pragma once

#include <functional>

using ServerWorkRunner = std::function<void(const std::function<void()>& work)>;

// Runs the work through the installed runner; what the work throws comes out here.
void doServerWork(const std::function<void()>& work);
// Installs a runner (an empty one runs inline); returns the one installed before.
ServerWorkRunner setServerWorkRunner(ServerWorkRunner runner);

// A stop of the run under way: one asked for from outside the process (platform::stopRequested)
// or the operator's own, from the window. The operator's lasts until the next run or restore
// starts; one from outside lasts as long as the process.
bool runStopRequested();
// The operator asked the run to stop; from any thread.
void requestRunStop();
// A new run or restore starts: an earlier operator's stop no longer applies.
void clearRunStop();
