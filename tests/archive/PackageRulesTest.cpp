// The package rules on packages built by the archive writer: device names, one file under two
// names, TotalSize against the members' data, the manifest's section, volumes beyond the chain.
#include <gtest/gtest.h>

#include <cstdio>

#include "archive/BackupWriter.h"
#include "archive/PackageRules.h"
#include "platform/CodePage.h"
#include "platform/Files.h"
#include "tests/support/PackageRuleCases.h"
#include "tests/support/TempFolder.h"

using platform::ansi;
using testsupport::TempFolder;

namespace
{

const int32_t Date = platform::dateTimeToDos(2024, 3, 1, 12, 0, 0);

struct Member {
    std::string storedName; // ANSI
    std::string data;
};

// A package of the members; TotalSize counted by the writer unless given.
std::string writePackage(const TempFolder& tmp, const std::vector<Member>& members,
                         int32_t totalSize = archive::TBackupWriter::CountedTotalSize,
                         int64_t volumeBytes = 0)
{
    const std::string path = tmp.file("Data1.cab");
    archive::TBackupWriter writer(path, clNone, volumeBytes);
    writer.writeHeader("", totalSize);
    for (const Member& m : members) {
        writer.beginMember(m.storedName, Date);
        writer.writeData(m.data.data(), m.data.size());
        writer.endMember();
    }
    writer.finish();
    return path;
}

bool mentions(const std::vector<std::string>& texts, const std::string& what)
{
    for (const std::string& t : texts)
        if (t.find(what) != std::string::npos)
            return true;
    return false;
}

std::string joined(const std::vector<std::string>& texts)
{
    std::string all;
    for (const std::string& t : texts)
        all += platform::utf8(t) + "\n";
    return all;
}

} // namespace

TEST(PackageRules, DeviceNamesInAnyFormAreRecognised)
{
    const struct {
        const char* name;
        bool device;
    } cases[] = {
        {"nul.sql", true},   {"NUL", true},        {"con", true},       {"Con.txt", true},
        {"aux.sql.", true},  {"prn.sql  ", true},  {"com1.sql", true},  {"LPT9", true},
        {"nul .sql", true},  {"aux.tar.gz", true}, {"COM9.", true},     {"lpt1 . .", true},
        {"com0.sql", false}, {"com10.sql", false}, {"lpt.sql", false},  {"console.sql", false},
        {"nul1.sql", false}, {"a.nul", false},     {"xcon.sql", false}, {"", false},
        {"运费.sql", false}, {"comA.sql", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(archive::isDeviceName(ansi(c.name)), c.device) << c.name;
}

// The superscript-digit forms (COM¹, LPT³) are devices where the package's code page holds the
// digit, as 1252 does: CTest runs this suite once more with JXCSJ_CODEPAGE=CP1252
// (PackageRulesTest.WesternCodePage), where the program holds its texts, the names read from the
// package too, in UTF-8. 936 holds none, so no stored name can spell one there.
TEST(PackageRules, SuperscriptDigitFormsAreDevicesWhereTheCodePageHoldsThem)
{
    const bool western = platform::packageCodePage() == "CP1252";
    for (const char* name : {"COM\u00B9.sql", "lpt\u00B3", "Com\u00B2. "}) {
        SCOPED_TRACE(name);
        std::string read, stored;
        ASSERT_EQ(platform::tryUtf8ToAnsi(name, read) && platform::tryToPackage(read, stored),
                  western)
            << platform::packageCodePage();
        if (western) {
            EXPECT_EQ(stored.size(), std::string(name).size() - 1) << "one byte for the digit";
            EXPECT_TRUE(archive::isDeviceName(read));
        }
    }
    if (western) {
        // The superscript zero and four are no devices' digits.
        for (const char* name : {"COM\u2070.sql", "lpt\u2074"}) {
            std::string read;
            if (platform::tryUtf8ToAnsi(name, read)) {
                EXPECT_FALSE(archive::isDeviceName(read)) << name;
            }
        }
    }
}

TEST(PackageRules, NamesThatLandOnOneFileShareTheirKey)
{
    const struct {
        std::string a, b;
        bool same;
    } cases[] = {
        {"A.sql", "a.SQL", true},
        {"a.sql", "a.sql.", true},
        {"a.sql", "a.sql .. ", true},
        {ansi("运费.sql"), ansi("运费.SQL"), true},
        {ansi("Ａ.sql"), ansi("ａ.sql"), true}, // full-width letters
        {ansi("Ω.sql"), ansi("ω.sql"), true},
        {ansi("Д.sql"), ansi("д.sql"), true},
        {"a.sql", "b.sql", false},
        {"a.sql", "a.sq", false},
        {"a.sql", ".a.sql", false},
        // The second bytes of two GBK characters differ only as "A" and "a" do: no letters.
        {"\x81\x41.sql", "\x81\x61.sql", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(archive::sameFileKey(c.a) == archive::sameFileKey(c.b), c.same)
            << platform::utf8(c.a) << " / " << platform::utf8(c.b);
}

TEST(PackageRules, EntryFileNamesAreCutByCharacters)
{
    // 運 is DF 5C in GBK: its second byte is no backslash.
    const std::string yun = ansi("運費.sql");
    ASSERT_EQ(yun.substr(0, 2), "\xDF\x5C");
    EXPECT_EQ(archive::entryFileName("C:\\pack\\" + yun), yun);
    EXPECT_EQ(archive::entryFileName(yun), yun);
    EXPECT_EQ(archive::entryFileName("sub/" + yun), yun);
    EXPECT_EQ(archive::entryFileName("C:a.sql"), "a.sql");
}

// Each row is a package that breaks one rule; the refusal names the entries it is about.
// Every case of the shared table, and two of the rules' own details: the names a trailing dot
// tells apart are both quoted, and a TotalSize is named beside the members' own figure.
TEST(PackageRules, PackagesThatBreakARuleAreRefusedNamingTheEntry)
{
    std::vector<testsupport::PackageRuleCase> cases = testsupport::packageRuleCases();
    cases.push_back({"trailing dot, both names quoted",
                     {{"C:\\a.sql", "1"}, {"C:\\a.sql.", "2"}},
                     archive::TBackupWriter::CountedTotalSize,
                     {"C:\\a.sql\"", "C:\\a.sql.\""}});
    cases.push_back({"TotalSize beside the members' figure",
                     {{"C:\\a.sql", "12345"}},
                     7,
                     {"头部记录的数据总量为 7 字节", "5 字节"}});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder tmp;
        const std::string path = tmp.file("Data1.cab");
        testsupport::writePackageRuleCase(c, path);
        const archive::PackageInspection inspection = archive::inspectPackage(path);
        EXPECT_TRUE(inspection.scan.sound()) << joined(inspection.scan.problems);
        ASSERT_TRUE(inspection.findings.refused());
        for (const std::string& piece : c.named)
            EXPECT_TRUE(mentions(inspection.findings.refusals, ansi(piece)))
                << piece << " in\n"
                << joined(inspection.findings.refusals);
    }
}

TEST(PackageRules, SoundPackagesPass)
{
    const std::string yun = ansi("運費.sql");
    const struct {
        const char* what;
        std::vector<Member> members;
        int32_t totalSize;
    } cases[] = {
        {"plain",
         {{"C:\\DOZUpdate.ini", "[JXCDB]\r\n1=a.sql\r\n2=a.sql\r\n"}, {"C:\\a.sql", "x"}},
         -1},
        {"0x5C second byte",
         {{"C:\\pack\\" + yun, "x"}, {"C:\\DOZUpdate.ini", "[JXCDB]\r\n1=" + yun}},
         -1},
        {"no members", {}, 0},
        // FILE:LIST counted in TotalSize, or not: both are the packing side's way.
        {"FILE:LIST counted", {{"FILE:LIST", "C:\\a.sql\r\n"}, {"C:\\a.sql", "abc"}}, 13},
        {"FILE:LIST not counted", {{"FILE:LIST", "C:\\a.sql\r\n"}, {"C:\\a.sql", "abc"}}, 3},
        // A key repeated in another section is that section's business.
        {"other section",
         {{"C:\\DOZUpdate.ini", "[JXCDB]\r\n1=a.sql\r\n[x]\r\n1=b\r\n1=c\r\n"}},
         -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder tmp;
        const archive::PackageInspection inspection =
            archive::inspectPackage(writePackage(tmp, c.members, c.totalSize));
        EXPECT_TRUE(inspection.scan.sound()) << joined(inspection.scan.problems);
        EXPECT_FALSE(inspection.findings.refused()) << joined(inspection.findings.refusals);
        EXPECT_TRUE(inspection.findings.warnings.empty()) << joined(inspection.findings.warnings);
    }
}

// Volumes swapped, and a stale volume beside the chain.
TEST(PackageRules, SwappedVolumesAreRefusedAndAVolumeBeyondTheChainIsNamed)
{
    TempFolder tmp;
    std::string data;
    for (int i = 0; data.size() < 3000; ++i)
        data += "INSERT INTO t VALUES (" + std::to_string(i) + ")\r\n";
    const std::string path =
        writePackage(tmp, {{"C:\\a.sql", data}, {"C:\\b.sql", data}}, -1, 1500);
    int count = 1;
    auto volume = [&](int v) {
        char name[32];
        std::snprintf(name, sizeof name, "Data1.%03d", v);
        return tmp.file(name);
    };
    while (platform::FileExists(volume(count + 1)))
        ++count;
    ASSERT_GE(count, 3) << "the case needs three volumes at least";
    {
        const archive::PackageInspection whole = archive::inspectPackage(path);
        EXPECT_TRUE(whole.scan.sound());
        EXPECT_FALSE(whole.findings.refused()) << joined(whole.findings.refusals);
    }

    // The last volume in the place of the one before: the chain ends early with a sound
    // structure, and only the figures tell.
    const std::string beforeLast = platform::readFileBytes(volume(count - 1));
    const std::string last = platform::readFileBytes(volume(count));
    platform::writeFileBytes(volume(count - 1), last);
    platform::writeFileBytes(volume(count), beforeLast);
    const archive::PackageInspection swapped = archive::inspectPackage(path);
    ASSERT_TRUE(swapped.findings.refused() || !swapped.scan.sound());
    if (swapped.scan.sound()) {
        EXPECT_TRUE(mentions(swapped.findings.refusals, ansi("头部记录的数据总量为 ")))
            << joined(swapped.findings.refusals);
    }
    // The last volume was never reached: named as a warning.
    EXPECT_TRUE(mentions(swapped.findings.warnings, volume(count)))
        << joined(swapped.findings.warnings);

    // A one-volume package beside a stale Data1.002.
    TempFolder other;
    const std::string single = writePackage(other, {{"C:\\a.sql", "x"}});
    other.write("Data1.002", "stale");
    const archive::PackageInspection stale = archive::inspectPackage(single);
    EXPECT_FALSE(stale.findings.refused());
    ASSERT_EQ(stale.findings.warnings.size(), 1u);
    EXPECT_NE(stale.findings.warnings[0].find("Data1.002"), std::string::npos);
}

TEST(PackageRules, TextSavedAsUtf8WithoutAMarkIsTold)
{
    const struct {
        std::string bytes;
        bool utf8;
    } cases[] = {
        {"SELECT 1", false},                          // ASCII says nothing
        {"SELECT '\xE5\x95\x86\xE5\x93\x81'", true},  // 商品 in UTF-8
        {"\xEF\xBB\xBFSELECT '\xE5\x95\x86'", false}, // marked
        {ansi("SELECT '商品'"), false},               // GBK
        {"\xC0\x80", false},                          // overlong
        {"\xED\xA0\x80", false},                      // a surrogate
        {"\xE5\x95", false},                          // cut short
    };
    for (const auto& c : cases)
        EXPECT_EQ(archive::looksLikeUtf8WithoutMark(c.bytes), c.utf8) << c.bytes;
}
