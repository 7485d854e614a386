// UTF-16 conversions of the Windows implementation, through the system's own tables.
#include <windows.h>

#include "platform/win/Text.h"

#include "platform/CodePage.h"
#include "platform/Exception.h"
#include "platform/Utf16.h"

namespace platform::win
{

namespace
{

bool isUtf8Page(unsigned page)
{
    return page == CP_UTF8;
}

// One byte sequence of the page that forms a character: 2 for a lead byte with a byte after it.
size_t unitLength(unsigned page, std::string_view bytes, size_t i)
{
    if (isUtf8Page(page)) {
        const size_t n = utf8SequenceLength(static_cast<unsigned char>(bytes[i]));
        return n > 0 && i + n <= bytes.size() ? n : 1;
    }
    if (IsDBCSLeadByteEx(page, static_cast<BYTE>(bytes[i])) && i + 1 < bytes.size())
        return 2;
    return 1;
}

} // namespace

bool tryToWide(unsigned page, std::string_view bytes, std::wstring& out)
{
    out.clear();
    if (bytes.empty())
        return true;
    const int size = static_cast<int>(bytes.size());
    const int n = MultiByteToWideChar(page, MB_ERR_INVALID_CHARS, bytes.data(), size, nullptr, 0);
    if (n <= 0)
        return false;
    out.resize(static_cast<size_t>(n));
    return MultiByteToWideChar(page, MB_ERR_INVALID_CHARS, bytes.data(), size, out.data(), n) == n;
}

bool tryFromWide(unsigned page, std::wstring_view text, std::string& out)
{
    out.clear();
    if (text.empty())
        return true;
    const int size = static_cast<int>(text.size());
    // No best-fit mapping: a character the page lacks is a failure, not a look-alike.
    const DWORD flags = isUtf8Page(page) ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS;
    BOOL usedDefault = FALSE;
    BOOL* used = isUtf8Page(page) ? nullptr : &usedDefault;
    const int n = WideCharToMultiByte(page, flags, text.data(), size, nullptr, 0, nullptr, used);
    if (n <= 0 || usedDefault)
        return false;
    out.resize(static_cast<size_t>(n));
    return WideCharToMultiByte(page, flags, text.data(), size, out.data(), n, nullptr, used) == n &&
           !usedDefault;
}

std::wstring toWide(unsigned page, std::string_view bytes)
{
    std::wstring out;
    if (tryToWide(page, bytes, out))
        return out;
    // Character by character: a sequence the page does not define becomes U+FFFD, one byte at a
    // time, and the conversion goes on.
    out.clear();
    for (size_t i = 0; i < bytes.size();) {
        const size_t n = unitLength(page, bytes, i);
        std::wstring one;
        if (tryToWide(page, bytes.substr(i, n), one)) {
            out += one;
            i += n;
        } else {
            out += L'\xFFFD';
            ++i;
        }
    }
    return out;
}

std::string fromWide(unsigned page, std::wstring_view text)
{
    std::string out;
    if (tryFromWide(page, text, out))
        return out;
    out.clear();
    for (size_t i = 0; i < text.size();) {
        const bool pair = text[i] >= 0xD800 && text[i] <= 0xDBFF && i + 1 < text.size() &&
                          text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF;
        const size_t n = pair ? 2 : 1;
        std::string one;
        out += tryFromWide(page, text.substr(i, n), one) ? one : std::string("?");
        i += n;
    }
    return out;
}

std::wstring wideOfUtf8(std::string_view utf8Text)
{
    const std::u16string units = utf8ToUtf16(utf8Text);
    return std::wstring(units.begin(), units.end());
}

std::string utf8OfWide(std::wstring_view wideText)
{
    return utf16ToUtf8(std::u16string(wideText.begin(), wideText.end()));
}

std::wstring wideOfAnsi(std::string_view ansiText)
{
    return wideOfUtf8(utf8(ansiText));
}

std::string ansiOfWide(std::wstring_view wideText)
{
    return ansi(utf8OfWide(wideText));
}

std::wstring widePath(const std::string& ansiPath)
{
    std::wstring out;
    if (!tryToWide(codePage(), ansiPath, out))
        throw EInOutError("Path cannot be represented in the file system: " + ansiPath);
    return out;
}

bool writeConsoleText(void* handle, std::string_view utf8Text)
{
    const std::wstring text = toWide(CP_UTF8, utf8Text);
    DWORD written = 0;
    if (text.empty() ||
        (WriteConsoleW(handle, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
         written == text.size()))
        return true;
    // Some of the text may have gone out before the failure: the rest follows as bytes.
    const std::wstring_view rest = std::wstring_view(text).substr(written);
    // The console's output code page where it holds the text; UTF-8 otherwise, which loses no
    // character where a "?" would.
    const UINT page = GetConsoleOutputCP();
    std::string bytes;
    if (page == 0 || !IsValidCodePage(page) || !tryFromWide(page, rest, bytes))
        bytes = fromWide(CP_UTF8, rest);
    size_t done = 0;
    while (done < bytes.size()) {
        DWORD n = 0;
        if (!WriteFile(handle, bytes.data() + done, static_cast<DWORD>(bytes.size() - done), &n,
                       nullptr) ||
            n == 0)
            return false;
        done += n;
    }
    return true;
}

std::string errorText(unsigned long code)
{
    wchar_t* buffer = nullptr;
    const DWORD n = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring text = n && buffer ? std::wstring(buffer, n) : std::wstring();
    if (buffer)
        LocalFree(buffer);
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ' ||
                             text.back() == L'.'))
        text.pop_back();
    if (text.empty())
        return "Error " + std::to_string(code);
    return fromWide(codePage(), text);
}

} // namespace platform::win
