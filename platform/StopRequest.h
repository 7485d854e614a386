// A stop asked for from outside while a console program runs (Ctrl+C, a service manager's
// termination request, a terminal that hangs up): instead of ending the process part way through
// a statement, the request is remembered, and the program stops in order at the next point that
// allows it. The POSIX version catches SIGINT, SIGTERM and SIGHUP, the Windows one the console's
// Ctrl+C, Ctrl+Break and close events.
#pragma once

#include <functional>

namespace platform
{

// A closed standard output or error only loses the text written to it: the write fails, the
// process goes on (on POSIX, SIGPIPE no longer ends it). Nothing to do on Windows.
void keepRunningOnClosedOutput();

// From now on an interrupt, termination or hangup request no longer ends the process: it is only
// remembered. A second request is remembered the same way.
void catchStopRequests();

// True once a stop has been asked for since catchStopRequests (or noteStopRequest).
bool stopRequested();

// True once a stop came by a road that is often followed, a few seconds later, by an end the
// program cannot refuse: a termination signal or a hangup (a service manager, a shutdown, a
// session that closes). Ctrl+C is the operator's own and says nothing of the kind; on Windows
// the stops that end the process are final ones (platform/FinalStop.h), held by their handler.
bool stopMayEndProcess();

// A stop that reaches the program by its own road (a window told that the session ends) is taken
// as one from outside: remembered, and the listener called once as for the first request.
void noteStopRequest();

// The listener is called once, for the first stop request, as soon as it arrives: on a thread of
// its own (never inside a signal handler), while the program's own thread may be blocked in a
// server call. Set it before catchStopRequests; it must not throw.
void setStopListener(std::function<void()> listener);

// Ends the listener's part: when a stop came, waits until the listener has been called and has
// returned; then no call of it runs or starts any more. A program calls it before what the
// listener uses goes.
void endStopListener();

// Waits until the standard input has something to read (or has ended), or a stop is asked for;
// false for the stop. A prompt calls it before it reads, so that a stop never waits for a line.
bool waitForInputUnlessStopped();

} // namespace platform
