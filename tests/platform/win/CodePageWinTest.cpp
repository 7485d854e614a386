// The code page on Windows: 936 by default whatever the machine's ANSI code page (the tests run
// once in a Chinese and once in an English locale), the system's tables for conversions and for
// the lead bytes of double-byte characters.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/CodePage.h"
#include "platform/Files.h"
#include "tests/support/TempFolder.h"

using namespace platform;

// JXCSJ_TEST_EXPECT_ACP names the machine code page the run was set up for, so that a locale that
// did not take effect fails here instead of testing the Chinese case twice.
TEST(CodePageWin, TheRunHasTheMachineCodePageItWasSetUpFor)
{
    const char* expected = std::getenv("JXCSJ_TEST_EXPECT_ACP");
    ASSERT_TRUE(expected && *expected) << "set JXCSJ_TEST_EXPECT_ACP to the locale's code page";
    EXPECT_EQ(GetACP(), std::strtoul(expected, nullptr, 10));
}

TEST(CodePageWin, CodePage936IsTheDefaultWhateverTheMachinesAnsiCodePage)
{
    ASSERT_EQ(std::getenv("JXCSJ_CODEPAGE"), nullptr) << "the test needs the default";
    EXPECT_EQ(ansiCodePage(), "CP936");
    EXPECT_NO_THROW(checkAnsiCodePage());
    EXPECT_EQ(ansi("中文"), "\xD6\xD0\xCE\xC4");
    EXPECT_EQ(utf8("\xD6\xD0\xCE\xC4"), "中文");
    std::u16string wide;
    size_t failedAt = 0;
    ASSERT_TRUE(tryAnsiToUtf16("\xD6\xD0", wide, failedAt));
    EXPECT_EQ(wide, u"中");
}

// A file name in the code page reaches the system as the UTF-16 of its characters, not as the
// machine's reading of its bytes.
TEST(CodePageWin, FileNamesReachTheSystemAsTheCharactersOfTheCodePage)
{
    testsupport::TempFolder tmp;
    const std::string name = ansi("运费单.sql");
    writeFileBytes(tmp.file(name), "x");
    const std::string folderUtf8 = utf8(tmp.path());
    std::wstring folder(folderUtf8.size(), L'\0');
    folder.resize(static_cast<size_t>(
        MultiByteToWideChar(CP_UTF8, 0, folderUtf8.data(), static_cast<int>(folderUtf8.size()),
                            folder.data(), static_cast<int>(folder.size()))));
    EXPECT_NE(GetFileAttributesW((folder + L"\u8FD0\u8D39\u5355.sql").c_str()),
              INVALID_FILE_ATTRIBUTES);
    EXPECT_TRUE(FileExists(tmp.file(name)));
}

TEST(CodePageWin, LeadBytesFollowTheCodePage)
{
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
