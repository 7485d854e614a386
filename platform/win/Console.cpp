// The tools' terminal on Windows: the console's input mode decides the echo.
#include <windows.h>

#include "platform/Console.h"

#include <iostream>

#include "platform/win/Text.h"

namespace platform
{

// Only a console handle has a console mode, so input from a pipe or a redirected file makes
// GetConsoleMode fail and this returns false.
bool stdinIsTerminal()
{
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) != 0;
}

std::string readHiddenLine(const std::string& prompt)
{
    std::cerr << prompt << std::flush;
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    DWORD saved = 0;
    GetConsoleMode(input, &saved);
    // Line input stays on so each read ends at Enter; echo is cleared so nothing typed is shown.
    // Every path reaches the restore below.
    SetConsoleMode(input, (saved | ENABLE_LINE_INPUT) & ~DWORD(ENABLE_ECHO_INPUT));
    std::wstring line;
    wchar_t buffer[256];
    for (;;) {
        DWORD got = 0;
        if (!ReadConsoleW(input, buffer, 256, &got, nullptr) || got == 0)
            break;
        line.append(buffer, got);
        if (line.back() == L'\n')
            break;
    }
    SetConsoleMode(input, saved);
    std::cerr << '\n';
    // Enter arrives as "\r\n", so "abc\r\n" becomes "abc".
    while (!line.empty() && (line.back() == L'\n' || line.back() == L'\r'))
        line.pop_back();
    return win::fromWide(CP_UTF8, line);
}

} // namespace platform
