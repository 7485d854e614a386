// The final stop's state, shared by the handler's thread and the run's.
#include "platform/FinalStop.h"

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace platform
{

namespace
{

std::atomic<bool> finalStop{false};
std::mutex recordedMutex;
std::condition_variable recordedChanged;
bool recorded = false;

} // namespace

bool stopIsFinal()
{
    return finalStop;
}

void stopRecorded()
{
    {
        std::lock_guard<std::mutex> lock(recordedMutex);
        recorded = true;
    }
    recordedChanged.notify_all();
}

void markStopFinal()
{
    finalStop = true;
}

bool waitUntilStopRecorded(std::chrono::milliseconds hold)
{
    std::unique_lock<std::mutex> lock(recordedMutex);
    return recordedChanged.wait_for(lock, hold, [] { return recorded; });
}

} // namespace platform
