// How the user-interface thread keeps up while the server works, for the Qt tests: a timer of
// that thread notes each time it fires while `watching` says so, and a plain thread of the process
// notes how late it wakes up, so that a busy machine does not count against the window. The tests
// hold the longest pause between two firings against the 200 ms within which a window must paint.
#pragma once

#include <QObject>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <thread>
#include <utility>
#include <vector>

namespace testsupport
{

class UiPulse : public QObject
{
public:
    using Clock = std::chrono::steady_clock;

    // watching: whether this firing counts (every one when empty). onTick: run after a firing
    // that counts, with the number of counted firings so far.
    explicit UiPulse(std::function<bool()> watching = {}, std::function<void(size_t)> onTick = {})
        : m_watching(std::move(watching)), m_onTick(std::move(onTick))
    {
        m_reference = std::thread([this] {
            while (!m_stop) {
                const auto t0 = Clock::now();
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                const int64_t late =
                    std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0)
                        .count() -
                    10;
                if (late > m_lateMs)
                    m_lateMs = late;
            }
        });
        m_timer.setInterval(20);
        QObject::connect(&m_timer, &QTimer::timeout, this, [this] {
            if (m_watching && !m_watching())
                return;
            m_ticks.push_back(Clock::now());
            if (m_onTick)
                m_onTick(m_ticks.size());
        });
        m_timer.start();
    }
    ~UiPulse() override { stop(); }
    UiPulse(const UiPulse&) = delete;
    UiPulse& operator=(const UiPulse&) = delete;

    void stop()
    {
        if (m_stop)
            return;
        m_timer.stop();
        m_stop = true;
        m_reference.join();
    }

    size_t ticks() const { return m_ticks.size(); }
    // The longest pause between two counted firings, in milliseconds.
    int64_t longestGapMs() const
    {
        int64_t longest = 0;
        for (size_t i = 1; i < m_ticks.size(); ++i)
            longest = std::max<int64_t>(
                longest,
                std::chrono::duration_cast<std::chrono::milliseconds>(m_ticks[i] - m_ticks[i - 1])
                    .count());
        return longest;
    }
    // How late the plain thread woke up at worst, in milliseconds.
    int64_t lateMs() const { return m_lateMs; }

private:
    std::function<bool()> m_watching;
    std::function<void(size_t)> m_onTick;
    QTimer m_timer;
    std::thread m_reference;
    std::atomic<bool> m_stop{false};
    std::atomic<int64_t> m_lateMs{0};
    std::vector<Clock::time_point> m_ticks;
};

} // namespace testsupport
