// Conversions between the core's texts and the wide texts of the Windows API.
#include "controls/win/WinText.h"

#include "platform/CodePage.h"
#include "platform/Utf16.h"

namespace wintext
{

std::wstring wideOfUtf8(std::string_view utf8Text)
{
    const std::u16string units = platform::utf8ToUtf16(utf8Text);
    // Each UTF-16 unit is copied into a wchar_t unchanged, as both are 16-bit on Windows.
    return std::wstring(units.begin(), units.end());
}

std::string utf8OfWide(std::wstring_view wideText)
{
    return platform::utf16ToUtf8(std::u16string(wideText.begin(), wideText.end()));
}

std::wstring wideOfAnsi(std::string_view ansiText)
{
    // ANSI bytes reach UTF-16 by way of UTF-8.
    return wideOfUtf8(platform::utf8(ansiText));
}

std::string ansiOfWide(std::wstring_view wideText)
{
    return platform::ansi(utf8OfWide(wideText));
}

std::wstring windowText(HWND window)
{
    const int length = GetWindowTextLengthW(window);
    // The extra unit holds the NUL that GetWindowTextW writes.
    std::wstring text(static_cast<size_t>(length) + 1, L'\0');
    const int copied = GetWindowTextW(window, text.data(), length + 1);
    // The length asked for may exceed what was copied, so the text keeps only the copied count; a
    // failure leaves it empty.
    text.resize(static_cast<size_t>(copied > 0 ? copied : 0));
    return text;
}

} // namespace wintext
