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

// The package's code page and the program's: one and the same by default, so that package bytes
// pass unchanged, invalid ones too (they are refused where they are sent). With a package in Big5
// (CTest runs this suite once more with JXCSJ_CODEPAGE=CP950, PackageCodePage.Big5), which cannot
// hold the program's own texts, those stay UTF-8 and the package's bytes are converted.
TEST(PackageCodePage, PackageBytesBecomeTheProgramsTexts)
{
    const bool big5 = packageCodePage() == "CP950";
    if (!big5) {
        EXPECT_EQ(packageCodePage(), "CP936");
        EXPECT_EQ(ansiCodePage(), "CP936");
        EXPECT_TRUE(packageTextIsAnsi());
        EXPECT_EQ(fromPackage("\xD6\xD0\xFF\x81"), "\xD6\xD0\xFF\x81");
        std::string out;
        size_t at = 0;
        EXPECT_TRUE(tryFromPackage("\xFF\x81", out, at));
        EXPECT_EQ(out, "\xFF\x81");
        EXPECT_TRUE(tryToPackage("\xD6\xD0", out));
        EXPECT_EQ(out, "\xD6\xD0");
        return;
    }
    EXPECT_EQ(ansiCodePage(), "UTF-8");
    EXPECT_FALSE(packageTextIsAnsi());
    EXPECT_NO_THROW(checkAnsiCodePage());
    // The program's texts are kept whole, though Big5 has no 连, 数, 库 or 脚.
    EXPECT_EQ(ansi("连接数据库"), "连接数据库");
    EXPECT_EQ(utf8("脚本文件"), "脚本文件");
    EXPECT_FALSE(isAnsiLeadByte(0xB3));
    // 許 is B3 5C in Big5: its second byte is no "\".
    EXPECT_EQ(fromPackage("C:\\\xB3\x5C\xA5\x69.sql"), "C:\\許可.sql");
    EXPECT_EQ(fromPackage("a\xFF"
                          "b"),
              "a\xEF\xBF\xBD"
              "b");

    const struct {
        std::string bytes;
        bool ok;
        std::string text;
        size_t failedAt;
    } cases[] = {
        {"select 1", true, "select 1", std::string::npos},
        {"\xB3\x66\xAB\x7E", true, "貨品", std::string::npos},
        {"ab\xFF", false, "", 2},
        {"\xB3\x66x\xB3", false, "", 3}, // a lead byte at the end
    };
    for (const auto& c : cases) {
        std::string out;
        size_t at = 0;
        EXPECT_EQ(tryFromPackage(c.bytes, out, at), c.ok) << c.bytes;
        EXPECT_EQ(out, c.text) << c.bytes;
        if (!c.ok) {
            EXPECT_EQ(at, c.failedAt) << c.bytes;
        }
    }
    std::string stored;
    EXPECT_TRUE(tryToPackage("許可.sql", stored));
    EXPECT_EQ(stored, "\xB3\x5C\xA5\x69.sql");
    EXPECT_FALSE(tryToPackage("许可.sql", stored)) << "the simplified 许 is not in Big5";
}
