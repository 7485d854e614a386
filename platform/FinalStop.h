// A stop that ends the process whatever the program does (Windows: the console window closed, the
// user logging off, the system shutting down): the system gives the program a few seconds, and
// ends it once the handler returns. The handler holds the process until the run has recorded the
// stop (or the time is up); meanwhile the run starts nothing that cannot end in time (a restore,
// a question). No operating-system types here.
#pragma once

#include <chrono>

namespace platform
{

// How long the handler holds the process: the system allows about five seconds.
constexpr std::chrono::milliseconds FinalStopHold{4500};

// True once the stop asked for is a final one.
bool stopIsFinal();
// Called by the run once the stop is written where the operator will find it (the error log);
// lets a waiting handler return.
void stopRecorded();

// The platform's handler: marks the stop as final, then waits until the run has recorded it or
// the time is up; true when it was recorded.
void markStopFinal();
bool waitUntilStopRecorded(std::chrono::milliseconds hold = FinalStopHold);

} // namespace platform
