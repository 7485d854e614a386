#include <gtest/gtest.h>

#include "platform/CodePage.h"

using namespace platform;

TEST(CodePage, ChineseTextBecomesGbkBytesAndBack)
{
    EXPECT_EQ(ansiCodePage(), "CP936");
    EXPECT_EQ(ansi("中文"), "\xD6\xD0\xCE\xC4");
    EXPECT_EQ(utf8("\xD6\xD0\xCE\xC4"), "中文");
    // The arrow of the marked step captions is A1 FA in the code page.
    EXPECT_EQ(ansi("→"), "\xA1\xFA");
    EXPECT_EQ(ansi("plain ascii"), "plain ascii");
}

TEST(CodePage, UnmappableAndInvalidBytesAreReplacedNotDropped)
{
    EXPECT_EQ(ansi("a\xF0\x9F\x98\x80"
                   "b"),
              "a?b");
    EXPECT_EQ(utf8("a\xFF"
                   "b"),
              "a\xEF\xBF\xBD"
              "b");
    std::string out;
    EXPECT_FALSE(tryAnsiToUtf8("a\xFF", out));
    EXPECT_TRUE(tryAnsiToUtf8("\xD6\xD0", out));
    EXPECT_EQ(out, "中");
}

TEST(CodePage, TheConfiguredCodePageIsKnown)
{
    EXPECT_NO_THROW(checkAnsiCodePage());
}

TEST(CodePage, ToUtf16IsStrictAndNamesTheFirstBadByte)
{
    const struct {
        std::string text;
        bool ok;
        std::u16string utf16;
        size_t failedAt;
    } cases[] = {
        {"select 1", true, u"select 1", std::string::npos},
        {"\xD6\xD0\xCE\xC4\x80", true, u"中文€", std::string::npos},
        {"", true, u"", std::string::npos},
        {"ab\xFF\xFE", false, u"", 2},
        {"\xD6\xD0x\x81", false, u"", 3},    // a lead byte at the end
        {"\xD6\xD0\x81\x20", false, u"", 2}, // a lead byte before a byte that cannot trail
    };
    for (const auto& c : cases) {
        std::u16string out;
        size_t at = 0;
        EXPECT_EQ(tryAnsiToUtf16(c.text, out, at), c.ok) << c.text;
        EXPECT_EQ(at, c.failedAt) << c.text;
        if (c.ok) {
            EXPECT_TRUE(out == c.utf16) << c.text;
        }
    }
}
