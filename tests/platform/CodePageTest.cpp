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
