// A stop asked for from outside while a console program runs (Ctrl+C, a service manager's
// termination request): instead of ending the process part way through a statement, the request
// is remembered, and the program stops in order at the next point that allows it.
// The POSIX version catches SIGINT and SIGTERM, the Windows one the console's Ctrl+C, Ctrl+Break
// and close events.
#pragma once

namespace platform
{

// From now on an interrupt or termination request no longer ends the process: it is only
// remembered. A second request is remembered the same way.
void catchStopRequests();

// True once a stop has been asked for since catchStopRequests.
bool stopRequested();

} // namespace platform
