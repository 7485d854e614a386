#include "app/core/RestoreCutShort.h"

#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/FinalStop.h"
#include "platform/StopRequest.h"

// Shared with the final stop's handler, which may still hold the late recorder when the watch
// goes.
struct RestoreCutShortWatch::State {
    std::function<void(bool)> record;
    std::mutex mutex;
    std::condition_variable changed;
    bool armed = true;
    bool written = false;
    std::thread hold;

    // With the mutex held, so that end() waits for a record being written.
    void recordLocked(bool final)
    {
        if (!armed || written)
            return;
        written = true;
        try {
            record(final);
        } catch (...) {
            // Nothing more can be done in the moment left.
        }
    }
};

RestoreCutShortWatch::RestoreCutShortWatch(std::function<void(bool final)> record)
    : m_state(std::make_shared<State>())
{
    m_state->record = std::move(record);
    std::weak_ptr<State> weak = m_state;
    platform::setLateStopRecorder([weak] {
        if (const std::shared_ptr<State> state = weak.lock()) {
            std::lock_guard<std::mutex> lock(state->mutex);
            state->recordLocked(true);
        }
    });
}

RestoreCutShortWatch::~RestoreCutShortWatch()
{
    end();
}

void RestoreCutShortWatch::stopCame()
{
    // A final stop is held by its handler; the operator's own stop ends nothing.
    if (!platform::stopMayEndProcess() || platform::stopIsFinal())
        return;
    std::lock_guard<std::mutex> lock(m_state->mutex);
    if (!m_state->armed || m_state->hold.joinable())
        return;
    State* state = m_state.get();
    m_state->hold = std::thread([state] {
        std::unique_lock<std::mutex> lock(state->mutex);
        if (!state->changed.wait_for(lock, platform::LateRecordTime,
                                     [state] { return !state->armed; }))
            state->recordLocked(false);
    });
}

bool RestoreCutShortWatch::end()
{
    platform::setLateStopRecorder({});
    std::thread hold;
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        m_state->armed = false;
        hold = std::move(m_state->hold);
    }
    m_state->changed.notify_all();
    if (hold.joinable())
        hold.join();
    std::lock_guard<std::mutex> lock(m_state->mutex);
    return m_state->written;
}
