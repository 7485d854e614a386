// Helpers of the window tests under Wine.
#include "tests/app/win/WinTest.h"

#include "app/win/WinUi.h"
#include "platform/CodePage.h"
#include "platform/Files.h"
#include "platform/win/Text.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <stdexcept>

namespace wintest
{

// Checks done() before every wait, so a condition that already holds returns true at once without
// pumping. Each wait lasts at most 50 ms, so done() is tested again even when no message comes;
// with timeoutMs 120 the waits are at most 50, 50 and 20 ms.
bool pumpUntil(const std::function<bool()>& done, DWORD timeoutMs)
{
    const ULONGLONG end = GetTickCount64() + timeoutMs;
    while (!done()) {
        const ULONGLONG now = GetTickCount64();
        if (now >= end)
            return false;
        // MWMO_INPUTAVAILABLE also returns when input was already queued before the call. The
        // result is ignored because pump() handles whatever is waiting anyway.
        MsgWaitForMultipleObjectsEx(0, nullptr,
                                    static_cast<DWORD>(std::min<ULONGLONG>(end - now, 50)),
                                    QS_ALLINPUT, MWMO_INPUTAVAILABLE);
        pump();
    }
    return true;
}

// Goes through winui::dispatch rather than a bare DispatchMessageW, so messages are handled as the
// program's own loops handle them.
void pump()
{
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE))
        winui::dispatch(message);
}

std::wstring w(const char* utf8)
{
    return platform::win::wideOfUtf8(utf8);
}

std::string u8(const std::wstring& text)
{
    return platform::win::utf8OfWide(text);
}

TempDir::TempDir()
{
    // Shared by every TempDir of the process, so the folders of one process differ: process 42
    // gets winui-test-42-0, then winui-test-42-1.
    static std::atomic<int> counter{0};
    // Wine gives the test processes of runs beside each other the same identities: below the
    // folder of this run (WINUI_TEST_TEMP, a Linux path), one run never takes another's folder.
    std::string base = "Z:\\tmp\\";
    if (const char* run = std::getenv("WINUI_TEST_TEMP"); run != nullptr && run[0] == '/') {
        base = "Z:" + std::string(run) + "\\";
        std::replace(base.begin(), base.end(), '/', '\\');
    }
    m_path = base + "winui-test-" + std::to_string(GetCurrentProcessId()) + "-" +
             std::to_string(counter++) + "\\";
    // The trailing backslash is cut off for deleteTree. A folder left behind by an earlier process
    // with the same identity is removed before the new one is made.
    platform::deleteTree(m_path.substr(0, m_path.size() - 1));
    if (!platform::ForceDirectories(m_path))
        throw std::runtime_error("cannot make " + m_path);
}

TempDir::~TempDir()
{
    platform::deleteTree(m_path.substr(0, m_path.size() - 1));
}

std::wstring TempDir::wfile(const std::string& name) const
{
    // Converts with the ANSI code page, the same one m_path is kept in.
    return platform::win::wideOfAnsi(file(name));
}

void TempDir::write(const std::string& name, const std::string& bytes) const
{
    platform::writeFileBytes(file(name), bytes);
}

int Standin::port()
{
    // An unset variable gives 0, and so does non-numeric text through atoi.
    const char* port = std::getenv("WINUI_TEST_STANDIN_PORT");
    return port ? std::atoi(port) : 0;
}

int Standin::statsPort()
{
    const char* port = std::getenv("WINUI_TEST_STATS_PORT");
    return port ? std::atoi(port) : 0;
}

RECT childRect(HWND child)
{
    RECT bounds;
    GetWindowRect(child, &bounds);
    // Two points convert both corners of the rectangle from screen coordinates to the parent's
    // client coordinates.
    MapWindowPoints(nullptr, GetParent(child), reinterpret_cast<POINT*>(&bounds), 2);
    return bounds;
}

LOGFONTW fontOf(HWND window)
{
    LOGFONTW font = {};
    // A null font means the window draws with the system font. The zero-filled LOGFONTW is then
    // returned unchanged.
    auto* handle = reinterpret_cast<HFONT>(SendMessageW(window, WM_GETFONT, 0, 0));
    if (handle)
        GetObjectW(handle, sizeof font, &font);
    return font;
}

void type(HWND window, const std::wstring& text)
{
    // lParam 1 is a repeat count of one.
    for (wchar_t c : text)
        SendMessageW(window, WM_CHAR, c, 1);
}

void press(HWND window, UINT virtualKey)
{
    SendMessageW(window, WM_KEYDOWN, virtualKey, 1);
    // 0xC0000001 is a repeat count of one with the previous-state and transition bits set, as a
    // real key release carries.
    SendMessageW(window, WM_KEYUP, virtualKey, 0xC0000001);
}

void click(HWND window)
{
    RECT client;
    GetClientRect(window, &client);
    // The middle of the client area: a 100×20 client gets (50, 10).
    const LPARAM at = MAKELPARAM(client.right / 2, client.bottom / 2);
    SendMessageW(window, WM_LBUTTONDOWN, MK_LBUTTON, at);
    SendMessageW(window, WM_LBUTTONUP, 0, at);
}

} // namespace wintest
