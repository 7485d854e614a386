// Texts between the core and the Windows controls: the core's ANSI code page bytes and UTF-8
// literals on one side, the wide (UTF-16) texts of the Windows API on the other.
#pragma once

#include <string>
#include <string_view>

#include <windows.h>

namespace wintext
{

// UTF-8 <-> UTF-16 (wchar_t is a UTF-16 unit on Windows); invalid sequences become U+FFFD.
std::wstring wideOfUtf8(std::string_view utf8Text);
std::string utf8OfWide(std::wstring_view wideText);
// ANSI code page bytes <-> UTF-16, through the configured code page.
std::wstring wideOfAnsi(std::string_view ansiText);
std::string ansiOfWide(std::wstring_view wideText);

// The whole text of a window.
std::wstring windowText(HWND window);

} // namespace wintext
