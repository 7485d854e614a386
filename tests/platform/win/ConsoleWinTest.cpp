// The console of the tools on Windows, run at a real console (scripts/test-windows.sh gives Wine a
// terminal, so that the process has one): the password read from the console's input buffer,
// text the console refuses written as bytes, and the console's control events as stop requests,
// Ctrl+C through GenerateConsoleCtrlEvent and the close event delivered as the system delivers it
// (a thread started at the system's control routine, which calls the handlers).
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/CodePage.h"
#include "platform/Console.h"
#include "platform/FinalStop.h"
#include "platform/StopRequest.h"
#include "platform/win/Text.h"
#include "tests/support/TempFolder.h"

using namespace platform;

namespace
{

HANDLE consoleInput()
{
    return GetStdHandle(STD_INPUT_HANDLE);
}

bool haveConsole()
{
    DWORD mode = 0;
    return GetConsoleMode(consoleInput(), &mode) != 0;
}

// Key presses for each character, as typing them would put them into the input buffer.
void type(const std::wstring& text)
{
    std::vector<INPUT_RECORD> records;
    for (wchar_t c : text) {
        for (BOOL down : {TRUE, FALSE}) {
            INPUT_RECORD r{};
            r.EventType = KEY_EVENT;
            r.Event.KeyEvent.bKeyDown = down;
            r.Event.KeyEvent.wRepeatCount = 1;
            r.Event.KeyEvent.wVirtualKeyCode = c == L'\r' ? VK_RETURN : 0;
            r.Event.KeyEvent.uChar.UnicodeChar = c;
            records.push_back(r);
        }
    }
    DWORD written = 0;
    ASSERT_TRUE(WriteConsoleInputW(consoleInput(), records.data(),
                                   static_cast<DWORD>(records.size()), &written));
    ASSERT_EQ(written, records.size());
}

// Waits for a condition, at most ten seconds.
template <typename Condition> bool waitFor(Condition condition)
{
    for (int i = 0; i < 1000; ++i) {
        if (condition())
            return true;
        Sleep(10);
    }
    return condition();
}

} // namespace

TEST(ConsoleWin, TheTestsRunAtAConsole)
{
    ASSERT_TRUE(haveConsole()) << "run with a console on standard input (a terminal under Wine)";
    EXPECT_TRUE(stdinIsTerminal());
}

TEST(ConsoleWin, APasswordIsReadFromTheConsoleAndItsModeIsRestored)
{
    ASSERT_TRUE(haveConsole());
    DWORD before = 0;
    ASSERT_TRUE(GetConsoleMode(consoleInput(), &before));
    for (const std::wstring& typed : {std::wstring(L"\u5BC6\u7801 1\r"), std::wstring(L"\r")}) {
        type(typed);
        const std::string expected = typed.size() > 1 ? "密码 1" : "";
        EXPECT_EQ(readHiddenLine(""), expected);
        DWORD after = 0;
        ASSERT_TRUE(GetConsoleMode(consoleInput(), &after));
        EXPECT_EQ(after, before);
    }
}

// Where the console refuses wide text, the same text goes out as bytes: in the console's output
// code page where that holds it, else UTF-8. Never nothing.
TEST(ConsoleWin, TextTheConsoleRefusesIsWrittenAsBytes)
{
    testsupport::TempFolder tmp;
    const std::string path = tmp.file("out.txt");
    const std::string text = "jxcupgrade 1.0 中文\n";
    HANDLE file = CreateFileW(win::widePath(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    ASSERT_FALSE(WriteConsoleW(file, L"x", 1, &written, nullptr)) << "not a console";
    EXPECT_TRUE(win::writeConsoleText(file, text));
    CloseHandle(file);
    const std::wstring wide = win::toWide(CP_UTF8, text);
    std::string inConsolePage;
    const UINT page = GetConsoleOutputCP();
    const std::string expected =
        page != 0 && win::tryFromWide(page, wide, inConsolePage) ? inConsolePage : text;
    EXPECT_EQ(tmp.read("out.txt"), expected) << "console output code page " << page;
}

// One process, one run of events: Ctrl+C asks for a stop and the process goes on; the close event
// marks the stop final and the handler holds the process until the stop is recorded.
TEST(ConsoleWin, ConsoleEventsAreStopRequestsAndTheCloseEventWaitsForTheRecord)
{
    ASSERT_TRUE(haveConsole());
    catchStopRequests();
    ASSERT_FALSE(stopRequested());
    ASSERT_TRUE(GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0));
    EXPECT_TRUE(waitFor([] { return stopRequested(); }));
    EXPECT_FALSE(stopIsFinal());

    // The system starts a thread in the process at its control routine, which calls the
    // handlers in turn; for the close event the process ends when that thread's handler returns.
    // Through void*: a FARPROC converts to a thread routine only by way of a plain pointer.
    const auto controlRoutine = reinterpret_cast<LPTHREAD_START_ROUTINE>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"kernelbase.dll"), "CtrlRoutine")));
    ASSERT_NE(controlRoutine, nullptr);
    HANDLE delivery =
        CreateThread(nullptr, 0, controlRoutine,
                     reinterpret_cast<void*>(ULONG_PTR(CTRL_CLOSE_EVENT)), 0, nullptr);
    ASSERT_NE(delivery, nullptr);
    EXPECT_TRUE(waitFor([] { return stopIsFinal(); }));
    // Held while nothing is recorded.
    EXPECT_EQ(WaitForSingleObject(delivery, 500), WAIT_TIMEOUT);
    stopRecorded();
    EXPECT_EQ(WaitForSingleObject(delivery, 10000), WAIT_OBJECT_0);
    CloseHandle(delivery);
}
