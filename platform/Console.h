// The terminal of the command-line tools: whether standard input is one, and reading a line
// from it without echo.
#pragma once

#include <string>

namespace platform
{

// True when standard input is a terminal (a console) rather than a pipe or a file.
bool stdinIsTerminal();
// Shows the prompt on stderr and reads one line from the terminal without echoing it; the line
// end is removed. The text is UTF-8.
std::string readHiddenLine(const std::string& prompt);

} // namespace platform
