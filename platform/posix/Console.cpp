// The tools' terminal on POSIX: termios echo control.
#include "platform/Console.h"

#include "platform/StopRequest.h"

#include <iostream>
#include <termios.h>
#include <unistd.h>

namespace platform
{

bool stdinIsTerminal()
{
    return ::isatty(STDIN_FILENO) != 0;
}

std::string readHiddenLine(const std::string& prompt)
{
    std::cerr << prompt << std::flush;
    termios saved{};
    const bool canHide = ::tcgetattr(STDIN_FILENO, &saved) == 0;
    if (canHide) {
        termios hidden = saved;
        hidden.c_lflag &= ~tcflag_t(ECHO);
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &hidden);
    }
    std::string line;
    // A stop while the prompt waits ends it with an empty line; the caller asks stopRequested.
    if (waitForInputUnlessStopped())
        std::getline(std::cin, line);
    if (canHide)
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    std::cerr << '\n';
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return line;
}

} // namespace platform
