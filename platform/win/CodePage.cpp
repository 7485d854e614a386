// The code pages on Windows: the package's is 936 (the package's texts are GB2312/GBK by
// definition of the product) unless JXCSJ_CODEPAGE names another, whatever the machine's own
// ANSI code page is; the program's texts are in it or in UTF-8 (platform/CodePage.h). Conversions
// through the system's tables.
#include <windows.h>

#include "platform/CodePage.h"

#include <cctype>
#include <cstdlib>

#include "platform/Exception.h"
#include "platform/Utf16.h"
#include "platform/win/Text.h"

namespace platform
{

namespace
{

constexpr unsigned DefaultCodePage = 936;

// A code page setting as number: "936", "CP936", "windows-936", or a common name.
unsigned parseCodePage(std::string name)
{
    for (char& c : name)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    static const struct {
        const char* name;
        unsigned page;
    } names[] = {{"UTF-8", CP_UTF8}, {"UTF8", CP_UTF8},     {"GBK", 936},     {"GB2312", 936},
                 {"EUC-CN", 936},    {"GB18030", 54936},    {"BIG5", 950},    {"BIG-5", 950},
                 {"SHIFT_JIS", 932}, {"SJIS", 932},         {"UHC", 949},     {"EUC-KR", 949},
                 {"LATIN1", 1252},   {"ISO-8859-1", 28591}, {"ASCII", 20127}, {"US-ASCII", 20127}};
    for (const auto& n : names)
        if (name == n.name)
            return n.page;
    for (const char* prefix : {"CP", "WINDOWS-"}) {
        const std::string p = prefix;
        if (name.compare(0, p.size(), p) == 0) {
            name.erase(0, p.size());
            break;
        }
    }
    if (name.empty() || name.size() > 5)
        return 0;
    for (char c : name)
        if (c < '0' || c > '9')
            return 0;
    return static_cast<unsigned>(std::strtoul(name.c_str(), nullptr, 10));
}

struct Setting {
    unsigned page;
    std::string name;
};

const Setting& setting()
{
    static const Setting s = [] {
        const char* env = std::getenv("JXCSJ_CODEPAGE");
        if (env && *env) {
            const unsigned page = parseCodePage(env);
            return Setting{page, page ? "CP" + std::to_string(page) : std::string(env)};
        }
        // Not GetACP(): on an English Windows (1252) the scripts would reach the server as
        // mojibake and every status text would be "?".
        return Setting{DefaultCodePage, "CP" + std::to_string(DefaultCodePage)};
    }();
    return s;
}

// The program's texts: in the package's code page when it holds every character of Simplified
// Chinese, else UTF-8 (see platform/CodePage.h).
unsigned textPage()
{
    const unsigned page = setting().page;
    return page == 936 || page == 54936 || page == CP_UTF8 ? page : CP_UTF8;
}

} // namespace

namespace win
{
unsigned codePage()
{
    static const unsigned page = textPage();
    return page;
}

unsigned packagePage()
{
    return setting().page;
}
} // namespace win

const std::string& packageCodePage()
{
    return setting().name;
}

const std::string& ansiCodePage()
{
    static const std::string name =
        win::codePage() == setting().page ? setting().name : std::string("UTF-8");
    return name;
}

bool packageTextIsAnsi()
{
    return win::codePage() == setting().page;
}

void checkAnsiCodePage()
{
    const unsigned page = setting().page;
    if (page == 0 || !IsValidCodePage(page))
        throw Exception("Unknown code page \"" + packageCodePage() + "\" (JXCSJ_CODEPAGE)");
}

std::string fromPackage(std::string_view packageBytes)
{
    if (packageTextIsAnsi() || isAscii(packageBytes))
        return std::string(packageBytes);
    return win::fromWide(win::codePage(), win::toWide(win::packagePage(), packageBytes));
}

bool tryFromPackage(std::string_view packageBytes, std::string& out, size_t& failedAt)
{
    failedAt = std::string_view::npos;
    out.clear();
    if (packageTextIsAnsi() || isAscii(packageBytes)) {
        out.assign(packageBytes);
        return true;
    }
    const unsigned page = win::packagePage();
    std::wstring wide;
    if (win::tryToWide(page, packageBytes, wide) && win::tryFromWide(win::codePage(), wide, out))
        return true;
    out.clear();
    // Character by character up to the first byte that begins no valid character.
    for (size_t i = 0; i < packageBytes.size();) {
        const bool pair = IsDBCSLeadByteEx(page, static_cast<BYTE>(packageBytes[i])) &&
                          i + 1 < packageBytes.size();
        const size_t n = pair ? 2 : 1;
        std::wstring one;
        if (!win::tryToWide(page, packageBytes.substr(i, n), one)) {
            failedAt = i;
            break;
        }
        i += n;
    }
    if (failedAt == std::string_view::npos)
        failedAt = 0;
    return false;
}

bool tryToPackage(std::string_view ansiText, std::string& out)
{
    if (packageTextIsAnsi() || isAscii(ansiText)) {
        out.assign(ansiText);
        return true;
    }
    std::wstring wide;
    return win::tryToWide(win::codePage(), ansiText, wide) &&
           win::tryFromWide(win::packagePage(), wide, out);
}

bool isAnsiLeadByte(unsigned char byte)
{
    const unsigned page = win::codePage();
    return page != CP_UTF8 && IsDBCSLeadByteEx(page, byte) != 0;
}

namespace
{

// UTF-8 to UTF-16; one invalid sequence becomes one U+FFFD (its continuation bytes with it).
std::wstring wideFromUtf8(std::string_view text)
{
    std::wstring out;
    if (win::tryToWide(CP_UTF8, text, out))
        return out;
    out.clear();
    for (size_t i = 0; i < text.size();) {
        const size_t n = utf8SequenceLength(static_cast<unsigned char>(text[i]));
        std::wstring one;
        if (n && i + n <= text.size() && win::tryToWide(CP_UTF8, text.substr(i, n), one)) {
            out += one;
            i += n;
            continue;
        }
        out += L'\xFFFD';
        ++i;
        while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80)
            ++i;
    }
    return out;
}

} // namespace

std::string ansi(std::string_view utf8Text)
{
    if (isAscii(utf8Text))
        return std::string(utf8Text);
    return win::fromWide(win::codePage(), wideFromUtf8(utf8Text));
}

std::string utf8(std::string_view ansiText)
{
    if (isAscii(ansiText))
        return std::string(ansiText);
    return win::fromWide(CP_UTF8, win::toWide(win::codePage(), ansiText));
}

bool tryAnsiToUtf16(std::string_view ansiText, std::u16string& out, size_t& failedAt)
{
    out.clear();
    failedAt = std::string_view::npos;
    std::wstring wide;
    if (win::tryToWide(win::codePage(), ansiText, wide)) {
        out.assign(wide.begin(), wide.end());
        return true;
    }
    // Character by character up to the first byte that begins no valid character.
    for (size_t i = 0; i < ansiText.size();) {
        const bool pair =
            isAnsiLeadByte(static_cast<unsigned char>(ansiText[i])) && i + 1 < ansiText.size();
        const size_t n = pair ? 2 : 1;
        std::wstring one;
        if (!win::tryToWide(win::codePage(), ansiText.substr(i, n), one)) {
            failedAt = i;
            break;
        }
        out.append(one.begin(), one.end());
        i += n;
    }
    if (failedAt == std::string_view::npos)
        failedAt = 0;
    return false;
}

bool tryAnsiToUtf8(std::string_view ansiText, std::string& out)
{
    if (isAscii(ansiText)) {
        out.assign(ansiText);
        return true;
    }
    std::wstring wide;
    return win::tryToWide(win::codePage(), ansiText, wide) && win::tryFromWide(CP_UTF8, wide, out);
}

bool tryUtf8ToAnsi(std::string_view utf8Text, std::string& out)
{
    if (isAscii(utf8Text)) {
        out.assign(utf8Text);
        return true;
    }
    std::wstring wide;
    return win::tryToWide(CP_UTF8, utf8Text, wide) && win::tryFromWide(win::codePage(), wide, out);
}

} // namespace platform
