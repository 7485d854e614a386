// Conversions between the ANSI code page and UTF-8 through glibc's iconv.
#include "platform/CodePage.h"

#include <bit>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <iconv.h>
#include <utility>

#include "platform/Exception.h"

namespace platform
{

const std::string& packageCodePage()
{
    // Read from JXCSJ_CODEPAGE once, on the first call. An unset or empty variable gives CP936,
    // and later changes to the environment are not seen.
    static const std::string name = [] {
        const char* env = std::getenv("JXCSJ_CODEPAGE");
        return std::string(env && *env ? env : "CP936");
    }();
    return name;
}

const std::string& ansiCodePage()
{
    static const std::string name = [] {
        // The name is compared without regard to case. A listed name makes the package code page
        // the ANSI one as well, spelled as given; any other name makes UTF-8 the ANSI code page.
        // For example, with CP1252 the ANSI code page is UTF-8.
        std::string upper = packageCodePage();
        for (char& c : upper)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        for (const char* holdsChinese :
             {"CP936", "GBK", "WINDOWS-936", "GB18030", "UTF-8", "UTF8"}) {
            if (upper == holdsChinese)
                return packageCodePage();
        }
        return std::string("UTF-8");
    }();
    return name;
}

bool packageTextIsAnsi()
{
    // The names compare as spelled. They are equal exactly when the package code page is one of
    // the listed ones, since ansiCodePage then holds a copy of it; in that case package bytes pass
    // through unchanged.
    return &ansiCodePage() == &packageCodePage() || ansiCodePage() == packageCodePage();
}

namespace
{

// Converts text; an invalid or unmappable sequence is replaced by `replacement` (and one input
// byte skipped) when strict is false, else the conversion fails.
bool convert(const char* to, const char* from, std::string_view text, std::string& out, bool strict,
             std::string_view replacement, size_t* failedAt = nullptr)
{
    // out is cleared even on failure, so a caller never sees text from an earlier call. Pure ASCII
    // is copied as it stands, without opening iconv.
    out.clear();
    if (isAscii(text)) {
        out.assign(text);
        return true;
    }
    iconv_t cd = iconv_open(to, from);
    // A code page that iconv does not know fails the conversion whatever strict is, leaving out
    // empty.
    if (cd == reinterpret_cast<iconv_t>(-1))
        return false;
    const bool fromUtf8 = std::string_view(from) == "UTF-8";
    char* in = const_cast<char*>(text.data());
    size_t inLeft = text.size();
    char buffer[4096];
    bool ok = true;
    while (inLeft > 0) {
        char* outPtr = buffer;
        size_t outLeft = sizeof buffer;
        size_t rc = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
        out.append(buffer, outPtr - buffer);
        if (rc == static_cast<size_t>(-1)) {
            // E2BIG only means the 4096-byte buffer filled. Its contents are already appended, so
            // the loop goes on with the rest.
            if (errno == E2BIG)
                continue;
            // In strict mode, failedAt receives the offset of the first byte iconv could not
            // convert, and out keeps what was converted before it.
            if (strict) {
                if (failedAt)
                    *failedAt = static_cast<size_t>(in - text.data());
                ok = false;
                break;
            }
            // EILSEQ or EINVAL (truncated sequence at the end): replace one byte and go on.
            out.append(replacement);
            // One byte is skipped so that the next iconv call starts past the bad one. From UTF-8,
            // the continuation bytes after it are skipped too.
            ++in;
            --inLeft;
            // From UTF-8, one unmappable character is one replacement, whatever its length.
            if (fromUtf8)
                while (inLeft > 0 && (static_cast<unsigned char>(*in) & 0xC0) == 0x80) {
                    ++in;
                    --inLeft;
                }
        }
    }
    if (ok) {
        char* outPtr = buffer;
        size_t outLeft = sizeof buffer;
        // The call without input writes any closing shift sequence the target encoding needs; it
        // is left out after a strict failure.
        iconv(cd, nullptr, nullptr, &outPtr, &outLeft);
        out.append(buffer, outPtr - buffer);
    }
    iconv_close(cd);
    return ok;
}

// Which two-byte lead bytes the ANSI code page has, decided once.
enum class LeadBytes { None, Range81FE, ShiftJis };

LeadBytes leadBytes()
{
    // Decided from the uppercased ANSI name. Under UTF-8 the kind is None, so isAnsiLeadByte is
    // false for every byte.
    static const LeadBytes kind = [] {
        std::string cp = ansiCodePage();
        for (char& c : cp)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        for (const char* name : {"CP936", "GBK", "GB2312", "GB18030", "EUC-CN", "CP950", "BIG5",
                                 "BIG-5", "CP949", "UHC", "EUC-KR", "WINDOWS-936"}) {
            if (cp == name)
                return LeadBytes::Range81FE;
        }
        if (cp == "CP932" || cp == "SHIFT_JIS" || cp == "SJIS" || cp == "WINDOWS-31J")
            return LeadBytes::ShiftJis;
        return LeadBytes::None;
    }();
    return kind;
}

} // namespace

bool isAnsiLeadByte(unsigned char byte)
{
    switch (leadBytes()) {
    case LeadBytes::Range81FE:
        return byte >= 0x81 && byte <= 0xFE;
    case LeadBytes::ShiftJis:
        // Shift JIS leads lie in two ranges, 0x81 to 0x9F and 0xE0 to 0xFC, so 0xA5, for one, is
        // not a lead byte there.
        return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
    case LeadBytes::None:
        break;
    }
    return false;
}

void checkAnsiCodePage()
{
    const char* package = packageCodePage().c_str();
    // Both directions between the package code page and UTF-8 are opened, so an unknown name is
    // reported here rather than by a later conversion. The ANSI code page itself is not opened.
    for (auto [to, from] : {std::pair{package, "UTF-8"}, std::pair{"UTF-8", package}}) {
        iconv_t cd = iconv_open(to, from);
        if (cd == reinterpret_cast<iconv_t>(-1))
            throw Exception("Unknown code page \"" + packageCodePage() + "\" (JXCSJ_CODEPAGE)");
        iconv_close(cd);
    }
}

std::string fromPackage(std::string_view packageBytes)
{
    if (packageTextIsAnsi())
        return std::string(packageBytes);
    std::string out;
    // Unconvertible bytes are replaced, not reported. When the two names differ, the ANSI code
    // page is always UTF-8, so the replacement, appended as UTF-8 bytes, fits the target.
    convert(ansiCodePage().c_str(), packageCodePage().c_str(), packageBytes, out, false,
            "\xEF\xBF\xBD");
    return out;
}

bool tryFromPackage(std::string_view packageBytes, std::string& out, size_t& failedAt)
{
    failedAt = std::string_view::npos;
    if (packageTextIsAnsi()) {
        out.assign(packageBytes);
        return true;
    }
    if (convert(ansiCodePage().c_str(), packageCodePage().c_str(), packageBytes, out, true, {},
                &failedAt))
        return true;
    out.clear();
    // An iconv_open failure leaves failedAt unset, so it is reported as offset 0; out is cleared
    // on any failure.
    if (failedAt == std::string_view::npos)
        failedAt = 0;
    return false;
}

bool tryToPackage(std::string_view ansiText, std::string& out)
{
    if (packageTextIsAnsi()) {
        out.assign(ansiText);
        return true;
    }
    // Strict, so a character the package code page lacks fails the whole conversion, and no offset
    // is reported.
    return convert(packageCodePage().c_str(), ansiCodePage().c_str(), ansiText, out, true, {});
}

std::string ansi(std::string_view utf8Text)
{
    std::string out;
    // The target is the ANSI code page, which need not be UTF-8, so the replacement is a plain
    // "?".
    convert(ansiCodePage().c_str(), "UTF-8", utf8Text, out, false, "?");
    return out;
}

std::string utf8(std::string_view ansiText)
{
    std::string out;
    // Here the target is UTF-8, so the replacement is given as UTF-8 bytes.
    convert("UTF-8", ansiCodePage().c_str(), ansiText, out, false, "\xEF\xBF\xBD");
    return out;
}

bool tryAnsiToUtf16(std::string_view ansiText, std::u16string& out, size_t& failedAt)
{
    out.clear();
    failedAt = std::string_view::npos;
    // ASCII text is widened byte by byte into units without iconv.
    if (isAscii(ansiText)) {
        out.assign(ansiText.begin(), ansiText.end());
        return true;
    }
    // Native byte order lets iconv write straight into the char16_t storage of out.
    iconv_t cd = iconv_open(std::endian::native == std::endian::little ? "UTF-16LE" : "UTF-16BE",
                            ansiCodePage().c_str());
    if (cd == reinterpret_cast<iconv_t>(-1))
        return false;
    // A character of the code page takes at least one byte and, outside the basic plane, four:
    // never more UTF-16 units than bytes, so the text is converted in place without a copy.
    out.resize(ansiText.size());
    char* in = const_cast<char*>(ansiText.data());
    size_t inLeft = ansiText.size();
    char* target = reinterpret_cast<char*>(out.data());
    size_t targetLeft = out.size() * sizeof(char16_t);
    bool ok = true;
    while (inLeft > 0) {
        if (iconv(cd, &in, &inLeft, &target, &targetLeft) != static_cast<size_t>(-1))
            continue;
        // The output ran out. The offset written so far is kept across the resize, because the
        // resize may move the storage, and inLeft + 2 more units are added.
        if (errno == E2BIG) {
            const size_t done = out.size() * sizeof(char16_t) - targetLeft;
            out.resize(out.size() + inLeft + 2);
            target = reinterpret_cast<char*>(out.data()) + done;
            targetLeft = out.size() * sizeof(char16_t) - done;
            continue;
        }
        // failedAt is the byte offset of the first byte iconv rejected; out keeps the units
        // converted before it.
        failedAt = static_cast<size_t>(in - ansiText.data());
        ok = false;
        break;
    }
    iconv_close(cd);
    // targetLeft counts the unused tail in bytes; it is cut off in units.
    out.resize(out.size() - targetLeft / sizeof(char16_t));
    return ok;
}

bool tryAnsiToUtf8(std::string_view ansiText, std::string& out)
{
    // Unlike tryFromPackage, a failure leaves the converted prefix in out and gives no offset.
    return convert("UTF-8", ansiCodePage().c_str(), ansiText, out, true, {});
}

bool tryUtf8ToAnsi(std::string_view utf8Text, std::string& out)
{
    return convert(ansiCodePage().c_str(), "UTF-8", utf8Text, out, true, {});
}

} // namespace platform
