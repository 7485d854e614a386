// The final stop's state, shared by the handler's thread and the run's.
#include "platform/FinalStop.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <utility>

namespace platform
{

namespace
{

std::atomic<bool> finalStop{false};
// When set, stopRecorded leaves the hold in place, and only finishStopRecord lets the handler
// return.
std::atomic<bool> programRecords{false};
std::mutex recordedMutex;
std::condition_variable recordedChanged;
// Guarded by recordedMutex and never reset, so once set, every later wait returns true at once.
bool recorded = false;
std::mutex recorderMutex;
std::function<void()> lateRecorder;

} // namespace

bool stopIsFinal()
{
    return finalStop;
}

void finishStopRecord()
{
    {
        std::lock_guard<std::mutex> lock(recordedMutex);
        recorded = true;
    }
    recordedChanged.notify_all();
}

void stopRecorded()
{
    if (!programRecords)
        finishStopRecord();
}

void recordStopAtProgramEnd()
{
    programRecords = true;
}

void markStopFinal()
{
    finalStop = true;
}

void setLateStopRecorder(std::function<void()> recorder)
{
    std::lock_guard<std::mutex> lock(recorderMutex);
    lateRecorder = std::move(recorder);
}

void holdForStopRecord()
{
    if (waitUntilStopRecorded(LateRecordTime))
        return;
    // The recorder is copied under the lock and called outside it, so setLateStopRecorder from the
    // run's thread neither races nor blocks on the call.
    std::function<void()> recorder;
    {
        std::lock_guard<std::mutex> lock(recorderMutex);
        recorder = lateRecorder;
    }
    if (recorder)
        recorder();
}

bool waitUntilStopRecorded(std::chrono::milliseconds hold)
{
    std::unique_lock<std::mutex> lock(recordedMutex);
    // The predicate covers a record made before the wait began and spurious wakeups; false means
    // the hold ran out.
    return recordedChanged.wait_for(lock, hold, [] { return recorded; });
}

} // namespace platform
