/*
 * Runs a countdown on a thread of its own that waits on the condition variable for either the
 * limit or end(). Only a timeout calls onRunOut, and it does so outside the lock; end() sets the
 * flag, wakes the thread and joins it.
 */
#include "tools/jxcupgrade/TimeLimit.h"

#include <chrono>
#include <utility>

std::string timeLimitLine(unsigned seconds)
{
    return "jxcupgrade: the time limit of " + std::to_string(seconds) + " s ran out";
}

TimeLimit::TimeLimit(unsigned seconds, std::function<void()> onRunOut)
{
    if (seconds == 0)
        return;
    m_thread = std::thread([this, seconds, onRunOut = std::move(onRunOut)] {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (m_endChange.wait_for(lock, std::chrono::seconds(seconds), [this] { return m_ended; }))
            return;
        lock.unlock();
        onRunOut();
    });
}

void TimeLimit::end()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_ended = true;
    }
    m_endChange.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}
