/*
 * Checks how TIniFile reads a manifest section. Keys come back in line order with duplicates kept,
 * and section and key names match in any case. Values are trimmed and unquoted. Text with a byte
 * order mark, or in the package's code page, comes back in the program's code page. Each test
 * writes a file to a TempFolder (or passes bytes to fromBytes), builds a TIniFile, then asks
 * ReadSection for the keys and ReadString for a value with a default.
 */
#include <gtest/gtest.h>

#include "platform/CodePage.h"
#include "platform/IniFile.h"
#include "tests/support/TempFolder.h"

using platform::TIniFile;
using testsupport::TempFolder;

TEST(IniFile, KeysComeInLineOrderNotNameOrder)
{
    TempFolder tmp;
    tmp.write("m.ini", "[Other]\r\n1=x.sql\r\n[JXCDB]\r\n10=c.sql\r\n1=a.sql\r\n2=b.sql\r\n");
    TIniFile ini(tmp.file("m.ini"));
    // "10" comes before "1" as in the file, and the "1" under [Other] is not part of this section.
    EXPECT_EQ(ini.ReadSection("JXCDB"), (std::vector<std::string>{"10", "1", "2"}));
    EXPECT_EQ(ini.ReadString("JXCDB", "1", "?"), "a.sql");
    EXPECT_EQ(ini.ReadString("jxcdb", "10", "?"), "c.sql");
    EXPECT_EQ(ini.ReadString("JXCDB", "3", "def"), "def");
}

TEST(IniFile, LineEndsBlanksQuotesAndEmptyValues)
{
    TempFolder tmp;
    // Blanks inside the brackets are ignored, a lone "\r" ends a line as "\n" does, and the ";"
    // line is a comment rather than a key.
    tmp.write("m.ini", "\n\n[ JXCDB ]\rA = one.sql \nB=\r\n;comment=x\nC=\"two words.sql\"");
    TIniFile ini(tmp.file("m.ini"));
    EXPECT_EQ(ini.ReadSection("JXCDB"), (std::vector<std::string>{"A", "B", "C"}));
    EXPECT_EQ(ini.ReadString("JXCDB", "a", "?"), "one.sql");
    EXPECT_EQ(ini.ReadString("JXCDB", "B", "?"), "");
    EXPECT_EQ(ini.ReadString("JXCDB", "C", "?"), "two words.sql");
}

TEST(IniFile, LinesWithoutAnEqualsSignAreNoKeys)
{
    // A stray note in the section must not become an empty script entry.
    TempFolder tmp;
    // "=orphan.sql" has an empty name and is dropped, while "2=" stays as a key with an empty
    // value.
    tmp.write("m.ini", "[JXCDB]\r\n1=a.sql\r\nremember the views\r\n2=\r\n=orphan.sql\r\n");
    TIniFile ini(tmp.file("m.ini"));
    EXPECT_EQ(ini.ReadSection("JXCDB"), (std::vector<std::string>{"1", "2"}));
    EXPECT_EQ(ini.ReadString("JXCDB", "remember the views", "def"), "def");
    EXPECT_EQ(ini.ReadString("JXCDB", "2", "def"), "");
}

TEST(IniFile, OnlyTheFirstSectionOfANameCountsAndTheFirstKeyWins)
{
    TempFolder tmp;
    tmp.write("m.ini", "[JXCDB]\n1=a.sql\n1=b.sql\n[jxcdb]\n2=c.sql\n");
    TIniFile ini(tmp.file("m.ini"));
    // ReadSection keeps both "1" lines, but ReadString gives the first one's value; the later
    // [jxcdb] is never read, so "2" falls back to "?".
    EXPECT_EQ(ini.ReadSection("JXCDB"), (std::vector<std::string>{"1", "1"}));
    EXPECT_EQ(ini.ReadString("JXCDB", "1", "?"), "a.sql");
    EXPECT_EQ(ini.ReadString("JXCDB", "2", "?"), "?");
}

TEST(IniFile, MissingFileOrSectionIsEmpty)
{
    TempFolder tmp;
    // A file that does not exist reads as an empty section rather than an error.
    EXPECT_TRUE(TIniFile(tmp.file("none.ini")).ReadSection("JXCDB").empty());
    tmp.write("m.ini", "[X]\na=b\n");
    EXPECT_TRUE(TIniFile(tmp.file("m.ini")).ReadSection("JXCDB").empty());
}

TEST(IniFile, LongManifestsAreNotCut)
{
    TempFolder tmp;
    std::string text = "[JXCDB]\n";
    for (int i = 0; i < 3000; ++i)
        text += "key_number_" + std::to_string(i) + "=" + std::string(3000, 'v') + ".sql\n";
    tmp.write("m.ini", text);
    TIniFile ini(tmp.file("m.ini"));
    auto keys = ini.ReadSection("JXCDB");
    ASSERT_EQ(keys.size(), 3000u);
    // 3004 is the 3000 "v" characters plus ".sql", so the longest value is returned in full.
    EXPECT_EQ(ini.ReadString("JXCDB", keys.back(), "").size(), 3004u);
}

// An editor's byte order mark does not hide the first section: UTF-8 and UTF-16LE manifests
// are read as their text, converted to the code page.
TEST(IniFile, ByteOrderMarkedTextIsReadInTheCodePage)
{
    const std::string text = "[JXCDB]\r\n1=升级.sql\r\n2=b.sql\r\n";
    std::string utf16 = "\xFF\xFE";
    // Each ASCII byte followed by a zero byte is that character in UTF-16LE.
    for (unsigned char c : std::string("[JXCDB]\r\n1=")) {
        utf16 += static_cast<char>(c);
        utf16 += '\0';
    }
    utf16 += std::string("\x47\x53\xA7\x7E", 4); // 升级 in UTF-16LE
    for (unsigned char c : std::string(".sql\r\n2=b.sql\r\n")) {
        utf16 += static_cast<char>(c);
        utf16 += '\0';
    }
    const std::string files[] = {"\xEF\xBB\xBF" + text, utf16};
    for (const std::string& bytes : files) {
        TempFolder tmp;
        tmp.write("m.ini", bytes);
        TIniFile ini(tmp.file("m.ini"));
        EXPECT_EQ(ini.ReadSection("JXCDB"), (std::vector<std::string>{"1", "2"}));
        EXPECT_EQ(ini.ReadString("JXCDB", "1", "?"), platform::ansi("升级.sql"));
    }
}

// Without a mark the manifest is in the package's code page (Big5 too, whose 許 ends in the byte
// of "\": PackageCodePage.Big5 runs this case with JXCSJ_CODEPAGE=CP950).
TEST(IniFile, UnmarkedTextIsInThePackagesCodePage)
{
    std::string name;
    // The name is turned into the package's bytes: under CP936 they stay as they are, and under
    // CP950 許's second byte is "\", which the reader must not treat as a path separator.
    ASSERT_TRUE(platform::tryToPackage(platform::ansi("許可.sql"), name));
    TIniFile ini = TIniFile::fromBytes("[JXCDB]\r\n1=" + name + "\r\n2=b.sql\r\n");
    EXPECT_EQ(ini.ReadSection("JXCDB"), (std::vector<std::string>{"1", "2"}));
    EXPECT_EQ(ini.ReadString("JXCDB", "1", "?"), platform::ansi("許可.sql"));
}
