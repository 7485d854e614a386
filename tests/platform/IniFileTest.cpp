#include <gtest/gtest.h>

#include "platform/IniFile.h"
#include "tests/support/TempFolder.h"

using platform::TIniFile;
using testsupport::TempFolder;

TEST(IniFile, KeysComeInLineOrderNotNameOrder)
{
    TempFolder tmp;
    tmp.write("m.ini", "[Other]\r\n1=x.sql\r\n[JXCDB]\r\n10=c.sql\r\n1=a.sql\r\n2=b.sql\r\n");
    TIniFile ini(tmp.file("m.ini"));
    EXPECT_EQ(ini.ReadSection("JXCDB"), (std::vector<std::string>{"10", "1", "2"}));
    EXPECT_EQ(ini.ReadString("JXCDB", "1", "?"), "a.sql");
    EXPECT_EQ(ini.ReadString("jxcdb", "10", "?"), "c.sql");
    EXPECT_EQ(ini.ReadString("JXCDB", "3", "def"), "def");
}

TEST(IniFile, LineEndsBlanksQuotesAndEmptyValues)
{
    TempFolder tmp;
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
    EXPECT_EQ(ini.ReadSection("JXCDB"), (std::vector<std::string>{"1", "1"}));
    EXPECT_EQ(ini.ReadString("JXCDB", "1", "?"), "a.sql");
    EXPECT_EQ(ini.ReadString("JXCDB", "2", "?"), "?");
}

TEST(IniFile, MissingFileOrSectionIsEmpty)
{
    TempFolder tmp;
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
    EXPECT_EQ(ini.ReadString("JXCDB", keys.back(), "").size(), 3004u);
}
