// Stop requests on POSIX: SIGINT, SIGTERM and SIGHUP set a flag and wake a watcher thread through
// a pipe, nothing more. Interrupted system calls are restarted where the system can, and the
// driver waits again after an interrupted wait, so the statement in flight goes on until the
// listener cancels it or it ends; the flag is read between statements. The pipe is never
// drained, so that it stays readable once a stop came: a prompt waits on it beside its input.
#include "platform/StopRequest.h"

#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace platform
{

namespace
{

volatile std::sig_atomic_t stopFlag = 0;
volatile std::sig_atomic_t terminationFlag = 0;
int wakeRead = -1;
int wakeWrite = -1;

// The listener is called with the mutex held, so that endStopListener can wait for its end.
std::mutex listenerMutex;
std::condition_variable listenerCalledChange;
std::function<void()> stopListener;
bool listenerCalled = false;

void onStopSignal(int signal)
{
    const int saved = errno;
    if (signal == SIGTERM || signal == SIGHUP)
        terminationFlag = 1;
    stopFlag = 1;
    if (wakeWrite >= 0) {
        const char byte = 1;
        // A full pipe is as good as a byte: the watcher and the prompts only ask whether it is
        // readable.
        [[maybe_unused]] const ssize_t written = ::write(wakeWrite, &byte, 1);
    }
    errno = saved;
}

// Waits, with every stop signal blocked in this thread, until the pipe becomes readable, then
// calls the listener once.
void watchForStop()
{
    pollfd wake{wakeRead, POLLIN, 0};
    while (::poll(&wake, 1, -1) < 0 && errno == EINTR) {
    }
    std::lock_guard<std::mutex> lock(listenerMutex);
    if (stopListener)
        stopListener();
    listenerCalled = true;
    listenerCalledChange.notify_all();
}

} // namespace

void keepRunningOnClosedOutput()
{
    struct sigaction ignore {
    };
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr);
}

void catchStopRequests()
{
    if (wakeRead < 0) {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) == 0) {
            wakeRead = ends[0];
            wakeWrite = ends[1];
            // The watcher takes no stop signal itself, so that a signal that would interrupt a
            // wait reaches the program's own thread; it lives as long as the process.
            sigset_t stops, previous;
            sigemptyset(&stops);
            sigaddset(&stops, SIGINT);
            sigaddset(&stops, SIGTERM);
            sigaddset(&stops, SIGHUP);
            pthread_sigmask(SIG_BLOCK, &stops, &previous);
            std::thread(watchForStop).detach();
            pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        }
    }
    struct sigaction action {
    };
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
}

bool stopRequested()
{
    return stopFlag != 0;
}

bool stopMayEndProcess()
{
    return terminationFlag != 0;
}

void noteStopRequest()
{
    onStopSignal(0);
}

void setStopListener(std::function<void()> listener)
{
    std::lock_guard<std::mutex> lock(listenerMutex);
    stopListener = std::move(listener);
}

void endStopListener()
{
    std::unique_lock<std::mutex> lock(listenerMutex);
    if (stopRequested() && wakeRead >= 0)
        listenerCalledChange.wait(lock, [] { return listenerCalled; });
    stopListener = nullptr;
}

bool waitForInputUnlessStopped()
{
    pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {wakeRead, POLLIN, 0}};
    const nfds_t count = wakeRead >= 0 ? 2 : 1;
    for (;;) {
        if (stopRequested())
            return false;
        const int n = ::poll(fds, count, -1);
        if (n < 0 && errno == EINTR)
            continue;
        if (stopRequested())
            return false;
        // Input, its end, or an error: the read that follows tells which.
        return true;
    }
}

} // namespace platform
