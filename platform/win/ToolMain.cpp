// The tools' entry on Windows. The arguments arrive as UTF-16 and are handed on as UTF-8; the
// standard streams are binary, so that bytes reach pipes and files unchanged ("\n", no CR added).
// A console shows the tools' UTF-8 text through the console's own wide output: what the tool
// writes to a console stream is relayed through a pipe and converted there; where the console
// refuses wide output, the text goes to it as bytes.
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "platform/ToolMain.h"
#include "platform/win/Text.h"

namespace
{

bool isConsole(HANDLE h)
{
    DWORD mode = 0;
    return h != INVALID_HANDLE_VALUE && h != nullptr && GetConsoleMode(h, &mode) != 0;
}

// Length of the leading part of text that ends on a whole UTF-8 character.
size_t wholeCharacters(const std::string& text)
{
    size_t end = text.size();
    size_t back = 0;
    while (back < 4 && back < end &&
           (static_cast<unsigned char>(text[end - 1 - back]) & 0xC0) == 0x80)
        ++back;
    if (back < end) {
        const auto lead = static_cast<unsigned char>(text[end - 1 - back]);
        const size_t need = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : 4;
        if (lead >= 0xC0 && need > back + 1)
            return end - 1 - back;
    }
    return end;
}

class ConsoleRelay
{
public:
    // Sends what the C runtime writes to the console streams among stdout and stderr through one
    // pipe (keeping their order) to the console.
    void start()
    {
        m_console = GetStdHandle(STD_OUTPUT_HANDLE);
        const bool outConsole = isConsole(m_console);
        const bool errConsole = isConsole(GetStdHandle(STD_ERROR_HANDLE));
        if (!outConsole && !errConsole)
            return;
        if (!outConsole)
            m_console = GetStdHandle(STD_ERROR_HANDLE);
        HANDLE readEnd = nullptr, writeEnd = nullptr;
        if (!CreatePipe(&readEnd, &writeEnd, nullptr, 0))
            return;
        const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(writeEnd), _O_BINARY);
        if (fd < 0) {
            CloseHandle(readEnd);
            CloseHandle(writeEnd);
            return;
        }
        std::fflush(stdout);
        std::fflush(stderr);
        if (outConsole)
            _dup2(fd, _fileno(stdout));
        if (errConsole)
            _dup2(fd, _fileno(stderr));
        _close(fd);
        m_relayed = {outConsole, errConsole};
        m_reader = std::thread([this, readEnd] { relay(readEnd); });
    }

    // Closes the pipe's writing side and waits until everything has reached the console.
    void finish()
    {
        if (!m_reader.joinable())
            return;
        std::fflush(stdout);
        std::fflush(stderr);
        if (m_relayed.first)
            _close(_fileno(stdout));
        if (m_relayed.second)
            _close(_fileno(stderr));
        m_reader.join();
    }

private:
    void relay(HANDLE readEnd)
    {
        std::string pending;
        std::vector<char> buffer(4096);
        for (;;) {
            DWORD got = 0;
            const bool ok =
                ReadFile(readEnd, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr);
            if (ok && got > 0)
                pending.append(buffer.data(), got);
            const size_t whole = ok && got > 0 ? wholeCharacters(pending) : pending.size();
            if (whole > 0) {
                // Falls back to bytes where the console refuses wide text: never nothing shown.
                platform::win::writeConsoleText(m_console,
                                                std::string_view(pending).substr(0, whole));
                pending.erase(0, whole);
            }
            if (!ok || got == 0)
                break;
        }
        CloseHandle(readEnd);
    }

    HANDLE m_console = nullptr;
    std::pair<bool, bool> m_relayed{false, false};
    std::thread m_reader;
};

// An argument as UTF-8. Half of a surrogate pair stands for no character: it becomes a byte that
// is no UTF-8, so that the tools refuse it as they refuse such bytes elsewhere.
std::string argumentText(const wchar_t* arg)
{
    std::string out;
    if (platform::win::tryFromWide(CP_UTF8, arg, out))
        return out;
    out.clear();
    for (const wchar_t* at = arg; *at; ++at) {
        const bool high = *at >= 0xD800 && *at <= 0xDBFF;
        const bool pair = high && at[1] >= 0xDC00 && at[1] <= 0xDFFF;
        std::string one;
        if (platform::win::tryFromWide(CP_UTF8, std::wstring_view(at, pair ? 2 : 1), one))
            out += one;
        else
            out += '\xFF';
        if (pair)
            ++at;
    }
    return out;
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    ConsoleRelay relay;
    relay.start();

    std::vector<std::string> args;
    args.reserve(static_cast<size_t>(argc));
    for (int i = 0; i < argc; ++i)
        args.push_back(argumentText(argv[i]));
    std::vector<char*> pointers;
    pointers.reserve(args.size() + 1);
    for (std::string& a : args)
        pointers.push_back(a.data());
    pointers.push_back(nullptr);

    const int status = toolMain(argc, pointers.data());
    relay.finish();
    return status;
}
