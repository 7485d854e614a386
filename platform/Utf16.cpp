/*
 * Converts between UTF-8 and UTF-16, with UTF-16 held either as char16_t units or as little-endian
 * byte pairs. Decoding goes through nextCodePoint, which turns each malformed UTF-8 byte into one
 * U+FFFD. Encoding goes through utf8Of, which joins surrogate pairs and replaces lone surrogates.
 * The public functions differ only in how they read or write units, which they pass to the two
 * templates as lambdas.
 */
#include "platform/Utf16.h"

#include <cstdint>

namespace platform
{

namespace
{

constexpr char32_t Replacement = 0xFFFD;

bool isHighSurrogate(char32_t u)
{
    return u >= 0xD800 && u < 0xDC00;
}
bool isLowSurrogate(char32_t u)
{
    return u >= 0xDC00 && u < 0xE000;
}

// c is at most 0x10FFFF here, coming from nextCodePoint or from a surrogate pair; U+20AC becomes
// E2 82 AC.
void appendUtf8(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// The code point at s[i], moving i past it; a malformed sequence gives U+FFFD for its first byte
// alone, so that reading resumes at the next one.
char32_t nextCodePoint(std::string_view s, size_t& i)
{
    const auto lead = static_cast<uint8_t>(s[i]);
    size_t need = 0;
    char32_t c = 0;
    char32_t min = 0;
    if (lead < 0x80) {
        ++i;
        return lead;
    }
    // A continuation byte (0x80 to 0xBF) or a byte from 0xF8 up matches none of these tests,
    // leaves need at 0 and gives U+FFFD.
    if ((lead & 0xE0) == 0xC0)
        need = 1, c = lead & 0x1F, min = 0x80;
    else if ((lead & 0xF0) == 0xE0)
        need = 2, c = lead & 0x0F, min = 0x800;
    else if ((lead & 0xF8) == 0xF0)
        need = 3, c = lead & 0x07, min = 0x10000;
    for (size_t k = 1; need > 0 && k <= need; ++k) {
        // A sequence cut off by the end of the text, or by a byte that is not a continuation,
        // gives up. The bytes after the lead are then read again as code points of their own.
        if (i + k >= s.size() || (static_cast<uint8_t>(s[i + k]) & 0xC0) != 0x80) {
            need = 0;
            break;
        }
        c = (c << 6) | (static_cast<uint8_t>(s[i + k]) & 0x3F);
    }
    // Overlong forms fail the minimum: C0 80 decodes to 0, below 0x80, so it gives U+FFFD, and the
    // lone 80 then gives a second one. Surrogate code points encoded in UTF-8 are refused as well.
    if (need == 0 || c < min || c > 0x10FFFF || isHighSurrogate(c) || isLowSurrogate(c)) {
        ++i;
        return Replacement;
    }
    i += need + 1;
    return c;
}

// Calls put(unit) for each UTF-16 unit of a UTF-8 text.
template <class Put> void eachUtf16Unit(std::string_view utf8, Put put)
{
    for (size_t i = 0; i < utf8.size();) {
        const char32_t c = nextCodePoint(utf8, i);
        // Above the basic plane the code point is split into a pair: U+1F600 gives 0xD83D, then
        // 0xDE00.
        if (c >= 0x10000) {
            put(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
            put(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
        } else {
            put(static_cast<char16_t>(c));
        }
    }
}

// UTF-8 of n UTF-16 units, unitAt(i) giving the i-th.
template <class UnitAt> std::string utf8Of(size_t n, UnitAt unitAt)
{
    std::string out;
    out.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        char32_t c = unitAt(i);
        // A high surrogate followed by a low one is joined: 0xD83D, 0xDE00 gives 0x10000 + (0x3D
        // << 10) + 0x200 = U+1F600.
        if (isHighSurrogate(c) && i + 1 < n && isLowSurrogate(unitAt(i + 1))) {
            c = 0x10000 + ((c - 0xD800) << 10) + (unitAt(i + 1) - 0xDC00);
            ++i;
        } else if (isHighSurrogate(c) || isLowSurrogate(c)) {
            c = Replacement;
        }
        appendUtf8(out, c);
    }
    return out;
}

} // namespace

size_t utf8SequenceLength(unsigned char lead)
{
    // Only the lead's bit pattern is checked, so 0xC0 and 0xC1 count as 2, although nextCodePoint
    // refuses what they start.
    return lead < 0x80           ? 1
           : (lead >> 5) == 0x6  ? 2
           : (lead >> 4) == 0xE  ? 3
           : (lead >> 3) == 0x1E ? 4
                                 : 0;
}

std::u16string utf8ToUtf16(std::string_view utf8)
{
    std::u16string out;
    // Each byte yields at most one unit, so the reservation is an upper bound.
    out.reserve(utf8.size());
    eachUtf16Unit(utf8, [&out](char16_t u) { out += u; });
    return out;
}

std::string utf16ToUtf8(std::u16string_view utf16)
{
    return utf8Of(utf16.size(), [utf16](size_t i) { return char32_t{utf16[i]}; });
}

std::string utf8ToUtf16le(std::string_view utf8)
{
    std::string out;
    out.reserve(utf8.size() * 2);
    eachUtf16Unit(utf8, [&out](char16_t u) {
        // Low byte first.
        out += static_cast<char>(u & 0xFF);
        out += static_cast<char>(u >> 8);
    });
    return out;
}

std::string utf16leToUtf8(std::string_view bytes)
{
    return utf8Of(bytes.size() / 2, [bytes](size_t i) {
        return static_cast<char32_t>(static_cast<uint8_t>(bytes[2 * i]) |
                                     static_cast<uint8_t>(bytes[2 * i + 1]) << 8);
    });
}

} // namespace platform
