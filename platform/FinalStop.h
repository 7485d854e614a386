// A stop that ends the process whatever the program does (Windows: the console window closed, the
// user logging off, the system shutting down): the system gives the program a few seconds, and
// ends it once the handler returns. The handler holds the process until the run has recorded the
// stop (or the time is up); meanwhile the run starts nothing that cannot end in time (a restore,
// a question). No operating-system types here.
#pragma once

#include <chrono>
#include <functional>

namespace platform
{

// How long the handler holds the process: the system allows about five seconds.
constexpr std::chrono::milliseconds FinalStopHold{4500};
// The late recorder's turn comes this long after the stop, a second before the hold ends, so that
// what it writes is written before the system ends the process.
constexpr std::chrono::milliseconds LateRecordTime = FinalStopHold - std::chrono::seconds(1);

// True once the stop asked for is a final one.
bool stopIsFinal();
// Called by the run once the stop is written where the operator will find it (the error log);
// lets a waiting handler return.
void stopRecorded();

// A program that writes part of a stop's record itself once the run has ended (a report) says
// so before the run starts: the run's stopRecorded then leaves the hold to the program's
// finishStopRecord.
void recordStopAtProgramEnd();
// The program has written its whole record of the stop: the hold ends.
void finishStopRecord();

// Writes the stop where the operator will find it when the run cannot do so in time (a batch
// still in flight): called on the handler's thread a second before the hold ends, and never once
// the run has recorded the stop. The run sets it while its scripts run and clears it after; it
// must not throw.
void setLateStopRecorder(std::function<void()> recorder);

// The platform's handler: marks the stop as final, then waits until the run has recorded it or
// the time is up; true when it was recorded.
void markStopFinal();
bool waitUntilStopRecorded(std::chrono::milliseconds hold = FinalStopHold);
// The whole hold of a final stop's handler: waits for the run's record, and shortly before the
// time is up has the late recorder write it instead.
void holdForStopRecord();

} // namespace platform
