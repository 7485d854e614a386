// UTF-8 <-> UTF-16, as texts cross to ODBC's wide calls, out of registry exports and over the
// TDS wire: well-formed text round-trips, and broken text shows as U+FFFD instead of vanishing.
#include <gtest/gtest.h>

#include "platform/Utf16.h"

using namespace platform;

namespace
{

const std::string Fffd = "\xEF\xBF\xBD";

std::string le(std::u16string_view units)
{
    std::string b;
    for (char16_t u : units) {
        b += static_cast<char>(u & 0xFF);
        b += static_cast<char>(u >> 8);
    }
    return b;
}

TEST(Utf16, RoundTrip)
{
    struct Case {
        std::u16string utf16;
        std::string utf8;
    };
    const Case cases[] = {
        {u"", ""},
        {u"aB", "aB"},
        {u"\u00E9", "\xC3\xA9"},                                          // two bytes
        {u"\u4E2D\u6587", "\xE4\xB8\xAD\xE6\x96\x87"},                    // 中文
        {u"\uFFFF", "\xEF\xBF\xBF"},                                      // last of the plane
        {u"\U0001F600", "\xF0\x9F\x98\x80"},                              // a surrogate pair
        {u"\U0010FFFF", "\xF4\x8F\xBF\xBF"},                              // the last code point
        {std::u16string(u"\u00E9\0A", 3), std::string("\xC3\xA9\0A", 4)}, // NUL kept
    };
    for (const Case& c : cases) {
        EXPECT_EQ(utf16ToUtf8(c.utf16), c.utf8);
        EXPECT_EQ(utf8ToUtf16(c.utf8), c.utf16);
        EXPECT_EQ(utf16leToUtf8(le(c.utf16)), c.utf8);
        EXPECT_EQ(utf8ToUtf16le(c.utf8), le(c.utf16));
    }
}

TEST(Utf16, BrokenUtf16BecomesReplacementCharacters)
{
    struct Case {
        std::u16string utf16;
        std::string utf8;
    };
    const Case cases[] = {
        {u"\xDC00x", Fffd + "x"},                           // a low surrogate alone
        {u"x\xD800", "x" + Fffd},                           // a high surrogate at the end
        {u"\xD800x", Fffd + "x"},                           // a high surrogate before no low one
        {u"\xD800\xD800\xDC00", Fffd + "\xF0\x90\x80\x80"}, // the second high one pairs
    };
    for (const Case& c : cases) {
        EXPECT_EQ(utf16ToUtf8(c.utf16), c.utf8);
        EXPECT_EQ(utf16leToUtf8(le(c.utf16)), c.utf8);
    }
    // An odd last byte is no unit.
    EXPECT_EQ(utf16leToUtf8(std::string("a\0b", 3)), "a");
}

TEST(Utf16, BrokenUtf8BecomesOneReplacementPerUnreadByte)
{
    struct Case {
        std::string utf8;
        std::u16string utf16;
    };
    const Case cases[] = {
        {"\xFF"
         "a",
         u"\xFFFD"
         u"a"},                                            // a byte that starts nothing
        {"\xC0\xAF", u"\xFFFD\xFFFD"},                     // an overlong form of '/'
        {"\xE4\xB8", u"\xFFFD\xFFFD"},                     // a sequence cut short
        {"\xED\xA0\x80", u"\xFFFD\xFFFD\xFFFD"},           // a surrogate written as UTF-8
        {"\xF4\x90\x80\x80", u"\xFFFD\xFFFD\xFFFD\xFFFD"}, // beyond U+10FFFF
        {"\x80"
         "b",
         u"\xFFFD"
         u"b"}, // a continuation byte alone
    };
    for (const Case& c : cases) {
        EXPECT_EQ(utf8ToUtf16(c.utf8), c.utf16);
        EXPECT_EQ(utf8ToUtf16le(c.utf8), le(c.utf16));
    }
}

} // namespace
