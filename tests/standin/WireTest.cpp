// The stand-in's wire helpers: UTF-16 <-> UTF-8 as batches arrive and values leave, and the
// token layouts that differ between TDS 7.1 and 7.2+.
#include <gtest/gtest.h>

#include "Wire.h"

using namespace standin;

namespace
{

std::string units(std::initializer_list<uint16_t> u)
{
    std::string b;
    for (uint16_t x : u)
        putU16(b, x);
    return b;
}

TEST(StandinWire, Utf16AndUtf8RoundTrip)
{
    struct Case {
        std::string utf16;
        std::string utf8;
    };
    const Case cases[] = {
        {units({'a', 'B'}), "aB"},
        {units({0x4E2D, 0x6587}), "\xE4\xB8\xAD\xE6\x96\x87"},            // 中文
        {units({0xD83D, 0xDE00}), "\xF0\x9F\x98\x80"},                    // a pair
        {units({0x00E9, 0x0000, 0x0041}), std::string("\xC3\xA9\0A", 4)}, // NUL kept
    };
    for (const Case& c : cases) {
        EXPECT_EQ(utf16leToUtf8(c.utf16.data(), c.utf16.size()), c.utf8);
        EXPECT_EQ(utf8ToUtf16le(c.utf8), c.utf16);
    }
}

TEST(StandinWire, BrokenTextBecomesReplacementCharacters)
{
    const std::string fffd = "\xEF\xBF\xBD";
    // A lone surrogate, a high one at the end, an odd trailing byte.
    EXPECT_EQ(utf16leToUtf8(units({0xDC00, 'x'}).data(), 4), fffd + "x");
    EXPECT_EQ(utf16leToUtf8(units({'x', 0xD800}).data(), 4), "x" + fffd);
    EXPECT_EQ(utf16leToUtf8("a\0b", 3), "a");
    // Bytes that are not UTF-8, an overlong form, a truncated sequence.
    EXPECT_EQ(utf8ToUtf16le("\xFF"
                            "a"),
              units({0xFFFD, 'a'}));
    EXPECT_EQ(utf8ToUtf16le("\xC0\xAF"), units({0xFFFD, 0xFFFD}));
    EXPECT_EQ(utf8ToUtf16le("\xE4\xB8"), units({0xFFFD, 0xFFFD}));
}

TEST(StandinWire, DoneAndMessageTokensFollowTheVersion)
{
    std::string old, wide;
    Tokens(Tds71).done(old, DoneCount, 0xC1, 3);
    Tokens(Tds74).done(wide, DoneCount, 0xC1, 3);
    EXPECT_EQ(old.size(), 1u + 2 + 2 + 4);
    EXPECT_EQ(wide.size(), 1u + 2 + 2 + 8);

    std::string msg;
    Tokens(Tds74).message(msg, true, 208, 1, 16, "x", "srv", 1);
    ASSERT_GE(msg.size(), 3u);
    EXPECT_EQ(static_cast<uint8_t>(msg[0]), 0xAA);
    EXPECT_EQ(getU16(msg, 1), msg.size() - 3);
    EXPECT_EQ(getU32(msg, 3), 208u);

    // A message too long for the token's 16-bit length is cut, never overflows it.
    std::string big;
    Tokens(Tds74).message(big, false, 0, 1, 0, std::string(100000, 'a'), "srv", 1);
    EXPECT_EQ(getU16(big, 1), big.size() - 3);

    std::string ack;
    Tokens(Tds73).loginAck(ack, "Microsoft SQL Server");
    EXPECT_EQ(getU16(ack, 1), 10u + 2 * 20);
    EXPECT_EQ(static_cast<uint8_t>(ack[4]), 0x73);
}

} // namespace
