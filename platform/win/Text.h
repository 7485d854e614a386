// The texts of the Windows programs: UTF-16 for the system's wide calls, to and from the ANSI
// code page of the core and the UTF-8 of the tools and literals. For the Windows implementation
// of the platform, the native window program, its controls and their tests.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <windows.h>

namespace platform::win
{

// The code page number of the program's texts (936, or 65001 when the package's code page cannot
// hold them) and of the package (936 unless JXCSJ_CODEPAGE names another).
unsigned codePage();
unsigned packagePage();

// Code page bytes <-> UTF-16; strict conversions fail on bytes or characters the page lacks.
bool tryToWide(unsigned page, std::string_view bytes, std::wstring& out);
bool tryFromWide(unsigned page, std::wstring_view text, std::string& out);
// Lenient forms: invalid bytes become U+FFFD, missing characters "?".
std::wstring toWide(unsigned page, std::string_view bytes);
std::string fromWide(unsigned page, std::wstring_view text);

// The texts of the windows and controls. UTF-8 <-> UTF-16 through the portable conversion
// (platform/Utf16.h; invalid sequences become U+FFFD); the code page's bytes <-> UTF-16 through
// the core's own conversions to UTF-8 (platform/CodePage.h).
std::wstring wideOfUtf8(std::string_view utf8Text);
std::string utf8OfWide(std::wstring_view wideText);
std::wstring wideOfAnsi(std::string_view ansiText);
std::string ansiOfWide(std::wstring_view wideText);

// The whole text of a window.
std::wstring windowText(HWND window);

// ANSI path -> UTF-16 for the file calls; throws EInOutError when a byte sequence is not valid in
// the code page.
std::wstring widePath(const std::string& ansiPath);
// Sets a file handle's last-write (and access) time from packed local DOS time.
bool setHandleTime(void* handle, int32_t dosTime);

// Writes UTF-8 text to a console handle as UTF-16. When the console refuses the wide write (as
// with handles a starting program duplicated onto the standard ones), the same text is written as
// bytes: in the console's output code page when the process has a console whose code page holds
// the text, else as UTF-8. False
// only when neither way wrote it all.
bool writeConsoleText(void* handle, std::string_view utf8Text);

// The system's message for an error code (GetLastError), as ANSI, without the trailing line end.
std::string errorText(unsigned long code);

} // namespace platform::win
