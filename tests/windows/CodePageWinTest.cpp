// The code page on Windows: the machine's ANSI code page by default, the system's tables for
// conversions and for the lead bytes of double-byte characters.
#include <windows.h>

#include <gtest/gtest.h>

#include "platform/CodePage.h"

using namespace platform;

TEST(CodePageWin, TheMachinesAnsiCodePageIsTheDefault)
{
    ASSERT_EQ(std::getenv("JXCSJ_CODEPAGE"), nullptr) << "the test needs the machine's default";
    EXPECT_EQ(ansiCodePage(), "CP" + std::to_string(GetACP()));
    EXPECT_NO_THROW(checkAnsiCodePage());
}

TEST(CodePageWin, LeadBytesFollowTheCodePage)
{
    ASSERT_EQ(GetACP(), 936u) << "the test runs in a Chinese (zh_CN) locale";
    for (int b : {0x81, 0xB0, 0xD6, 0xFE})
        EXPECT_TRUE(isAnsiLeadByte(static_cast<unsigned char>(b))) << b;
    for (int b : {0x00, int('\\'), int('A'), 0x7F, 0x80, 0xFF})
        EXPECT_FALSE(isAnsiLeadByte(static_cast<unsigned char>(b))) << b;
}

// No look-alike stands in for a character the code page lacks: strict conversions fail and the
// lenient one gives "?".
TEST(CodePageWin, CharactersTheCodePageLacksAreNotMappedToLookAlikes)
{
    std::string out;
    EXPECT_FALSE(tryUtf8ToAnsi("\xC5\x93", out)); // U+0153, best-fit "o"
    EXPECT_EQ(ansi("a\xC5\x93"
                   "b"),
              "a?b");
    // A truncated double-byte character at the end is not text of the code page.
    EXPECT_FALSE(tryAnsiToUtf8("\xD6\xD0\xCE", out));
    EXPECT_EQ(utf8("\xD6\xD0\xCE"), "中\xEF\xBF\xBD");
    // Invalid UTF-8 is refused by the strict form.
    EXPECT_FALSE(tryUtf8ToAnsi("a\xFF", out));
}
