// Helpers of the window tests under Wine: the message pump a test waits in, temporary folders on
// the drive that reaches the Linux side (so that the stand-in sees the same files), texts, and
// the stand-in the test script started.
#pragma once

#include <functional>
#include <string>

#include <windows.h>

namespace wintest
{

// Handles messages as the program's loops do until done() holds; false when timeoutMs passed
// first (the test then fails instead of hanging).
bool pumpUntil(const std::function<bool()>& done, DWORD timeoutMs = 60000);
// Handles every pending message.
void pump();

// UTF-8 literal -> wide text.
std::wstring w(const char* utf8);
// Wide text -> UTF-8, for messages.
std::string u8(const std::wstring& text);

// A fresh folder below the run's folder (WINUI_TEST_TEMP) or /tmp, seen here as Z:\..., removed
// with its content at the end.
class TempDir
{
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    // The folder (ANSI, ending in "\").
    const std::string& path() const { return m_path; }
    std::string file(const std::string& name) const { return m_path + name; }
    std::wstring wfile(const std::string& name) const;
    void write(const std::string& name, const std::string& bytes) const;

private:
    std::string m_path;
};

// The stand-in server the test script started: its port, user and password. Tests that need it
// are skipped when the script did not start one.
struct Standin {
    static int port(); // 0 when none runs
    // A second one whose backups and restores report their ten steps slowly (--stats-ms); 0 when
    // none runs.
    static int statsPort();
    static constexpr const char* User = "sa";
    static constexpr const char* Password = "Secret1";
};

// The rectangle of a child in its parent's client area.
RECT childRect(HWND child);
// The font a window draws with.
LOGFONTW fontOf(HWND window);
// Text sent as the keyboard would type it (WM_CHAR for each character).
void type(HWND window, const std::wstring& text);
// A key without a character (WM_KEYDOWN, WM_KEYUP).
void press(HWND window, UINT virtualKey);
// A left click in the middle of the window, as the mouse sends it.
void click(HWND window);

} // namespace wintest
