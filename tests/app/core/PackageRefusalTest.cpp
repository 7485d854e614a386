// A package that breaks a rule of the package is refused before anything is written, by the
// unpacking of a run and by the preview alike; the script text is read as its author wrote it.
#include <gtest/gtest.h>

#include <dirent.h>

#include "app/core/UnitPublic.h"
#include "app/core/UnitPublicScripts.h"
#include "app/core/UpgradePlan.h"
#include "archive/Backup.h"
#include "archive/BackupWriter.h"
#include "db/Ado.h"
#include "platform/CodePage.h"
#include "platform/Exception.h"
#include "platform/Files.h"
#include "platform/FolderLock.h"
#include "tests/archive/ArchiveBytes.h"
#include "tests/support/FakeUi.h"
#include "tests/support/Package.h"
#include "tests/support/PackageRuleCases.h"
#include "tests/support/TempFolder.h"

using platform::ansi;
using testsupport::TempFolder;

namespace
{

// One fixed DOS date and time, used for every member of the archive bytes built by hand below.
const int32_t Date = platform::dateTimeToDos(2024, 1, 1, 0, 0, 0);

// Builds a package from the members in the order given, without the manifest the builder would
// otherwise add, so a test that wants one passes it as the member C:\DOZUpdate.ini; the header's
// total size is TBackupWriter::CountedTotalSize unless a caller gives another.
void writePackage(const std::string& path,
                  const std::vector<std::pair<std::string, std::string>>& members,
                  int32_t totalSize = archive::TBackupWriter::CountedTotalSize)
{
    testsupport::Package package;
    package.withoutManifest().totalSize(totalSize);
    for (const auto& [name, data] : members)
        package.member(name, data);
    package.write(path);
}

// Counts what a folder holds, leaving out ".", ".." and the folder lock's own file, so a locked
// but otherwise empty work folder counts 0; a folder that cannot be opened also counts 0.
size_t entryCount(const std::string& folder)
{
    size_t n = 0;
    if (DIR* d = opendir(folder.c_str())) {
        while (dirent* e = readdir(d))
            n += std::string(e->d_name) != "." && std::string(e->d_name) != ".." &&
                 std::string(e->d_name) != platform::FolderLock::LockFileName;
        closedir(d);
    }
    return n;
}

class PackageRefusal : public ::testing::Test
{
protected:
    // Points the program-wide AppDir and TempDir at this test's own temporary folders and starts
    // an empty script list, so no test sees another's files or scripts.
    void SetUp() override
    {
        AppDir = app.path();
        TempDir = temp.path();
        ScriptList = std::make_unique<std::vector<std::string>>();
    }
    void TearDown() override
    {
        // After every test the work folder is released and the script list dropped, whatever the
        // test left behind.
        releaseWorkFolder(true);
        ScriptList.reset();
    }

    TempFolder app, temp;
    testsupport::FakeUi ui;
};

// A manifest naming one script, a.sql, in its [JXCDB] section.
const std::string Manifest = "[JXCDB]\r\n1=a.sql\r\n";

} // namespace

// Each package breaks one rule: the run refuses it naming the entry, leaves the work folder
// empty, and the preview says the same.
TEST_F(PackageRefusal, RunAndPreviewRefuseTheSamePackagesNamingTheEntry)
{
    for (const auto& c : testsupport::packageRuleCases()) {
        SCOPED_TRACE(c.what);
        testsupport::writePackageRuleCase(c, packageFilePath());
        // Written before every attempt; after the refusal the work folder must still count no
        // entries.
        temp.write("A927B1E8/old.sql", "left from an earlier package");
        TBackupFile backupFile;
        // The refusal must be a platform::Exception: a return of either value reaches ADD_FAILURE,
        // and the message, in UTF-8, must hold every piece the case names.
        try {
            UnpackUpgradeFiles(backupFile);
            ADD_FAILURE() << "unpacked";
        } catch (const platform::Exception& e) {
            for (const std::string& piece : c.named)
                EXPECT_NE(platform::utf8(e.message()).find(piece), std::string::npos)
                    << piece << " in " << platform::utf8(e.message());
        }
        // Checked after a throw as well as after a wrong return.
        EXPECT_EQ(entryCount(WorkDir()), 0u);

        // The preview reads the same file on its own, must reach the same verdict and name the
        // same pieces, and must not claim it would send every batch.
        const UpgradePlan plan = planUpgrade(packageFilePath());
        EXPECT_EQ(plan.package, UpgradePlan::Package::Refused);
        const std::string text = platform::utf8(formatUpgradePlan(plan));
        for (const std::string& piece : c.named)
            EXPECT_NE(text.find(piece), std::string::npos) << piece << " in " << text;
        EXPECT_FALSE(plan.sendsEverything());
        // Released without the flag between cases; TearDown releases with it after the last case.
        releaseWorkFolder(false);
    }
    // Across all cases nothing reached the user interface: the refusals come back only as
    // exceptions and plans.
    EXPECT_TRUE(ui.calls.empty());
}

TEST_F(PackageRefusal, APackagePathNamingADeviceIsNeverOpened)
{
    // Device names in upper and lower case: bare, with an extension, with a trailing dot, and with
    // a second extension; the unpack and the preview must both refuse each one.
    for (const char* name : {"aux.cab", "NUL", "com1.CAB.", "lpt2.x.cab"}) {
        SCOPED_TRACE(name);
        // Each name gets a fresh reader; the temporary behind make_unique lives until the end of
        // the full expression, so it lasts through the call.
        EXPECT_THROW(unpackPackage(*std::make_unique<TBackupFile>(), app.file(name)),
                     platform::Exception);
        const UpgradePlan plan = planUpgrade(app.file(name));
        EXPECT_EQ(plan.package, UpgradePlan::Package::Refused);
    }
}

// 運 is DF 5C in GBK: a member and a manifest entry holding it are whole, not cut at its 0x5C.
TEST_F(PackageRefusal, NamesWithA5CSecondByteAreUnpackedWhole)
{
    const std::string yun = ansi("運費.sql");
    // The name appears twice, as the manifest's entry and as the member under C:\pack\, so reading
    // the manifest and naming the member must both keep the trailing 0x5C.
    writePackage(packageFilePath(), {{"C:\\DOZUpdate.ini", "[JXCDB]\r\n1=" + yun + "\r\n"},
                                     {"C:\\pack\\" + yun, "select 1"}});
    TBackupFile backupFile;
    ASSERT_TRUE(UnpackUpgradeFiles(backupFile));
    EXPECT_EQ(backupFile.ErrorCode(), 0);
    ASSERT_TRUE(LoadScriptList());
    // The script list holds the whole name, with its last byte not taken as a separator, and the
    // work folder holds the file under that name.
    ASSERT_EQ(*ScriptList, std::vector<std::string>{yun});
    EXPECT_EQ(platform::readFileBytes(platform::fileInFolder(WorkDir(), yun)), "select 1");
    EXPECT_TRUE(scripts::staysInWorkFolder(yun));

    const UpgradePlan plan = planUpgrade(packageFilePath());
    ASSERT_EQ(plan.scripts.size(), 1u);
    // The preview also finds the script the manifest names.
    EXPECT_EQ(plan.scripts[0].state, PlannedScript::State::Found);

    // The folder part of a path ending in such a character keeps the character.
    EXPECT_EQ(platform::ExtractFilePath("/x/" + yun), "/x/");
    // yun.substr(0, 2) is the single character ending in 0x5C; used as a folder name and followed
    // by "/a", it stays whole in the folder part.
    EXPECT_EQ(platform::ExtractFilePath("/x/" + yun.substr(0, 2) + "/a"),
              "/x/" + yun.substr(0, 2) + "/");
}

// Members written in the same file, which the rules refuse before: the reader itself never
// replaces what an earlier member wrote, and names both.
TEST_F(PackageRefusal, ExtractionCreatesEveryFileNew)
{
    // Two stored members whose names differ only in the folder; restoring them into one folder
    // gives both of them the file a.sql.
    const std::string bytes = archivetest::Bytes()
                                  .header(2)
                                  .storedMember("C:\\one\\a.sql", Date, "1")
                                  .storedMember("C:\\two\\a.sql", Date, "2")
                                  .end()
                                  .str();
    platform::writeFileBytes(app.file("twice.cab"), bytes);
    TBackupFile reader;
    // With create-new set, the second member fails to make its file instead of replacing it: the
    // error is errOverwriteFailed, the detail names both members, a.sql keeps the first member's
    // "1", and exactly one error box is shown.
    reader.setCreateNew(true);
    EXPECT_FALSE(reader.Restore(app.file("twice.cab"), temp.path()));
    EXPECT_EQ(reader.ErrorCode(), TBackupFile::errOverwriteFailed);
    EXPECT_NE(reader.errorDetail().find("C:\\two\\a.sql"), std::string::npos);
    EXPECT_NE(reader.errorDetail().find("C:\\one\\a.sql"), std::string::npos)
        << reader.errorDetail();
    EXPECT_EQ(temp.read("a.sql"), "1");
    ASSERT_EQ(ui.textsUtf8("errorBox").size(), 1u);
    EXPECT_EQ(ui.textsUtf8("errorBox")[0].find("Overwriting file failed"), 0u);
}

// Damage found part way (the last member's record cut short) ends the unpack with what the
// earlier members wrote removed.
TEST_F(PackageRefusal, AFailedUnpackLeavesNothingBehind)
{
    // A 100000-byte member whose letters keep changing, so the member is not one repeated byte.
    std::string big(100000, 'x');
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>('a' + (i * 7919) % 26);
    writePackage(packageFilePath(),
                 {{"C:\\DOZUpdate.ini", Manifest}, {"C:\\a.sql", big}, {"C:\\b.sql", "b"}});
    const std::string whole = platform::readFileBytes(packageFilePath());
    // The name C:\b.sql occurs in the bytes only in the last member's record; keeping everything
    // up to last + 3 ends the file inside that name, just after "C:\", with the manifest and a.sql
    // whole before it.
    const size_t last = whole.find("C:\\b.sql");
    ASSERT_NE(last, std::string::npos);
    platform::writeFileBytes(packageFilePath(), whole.substr(0, last + 3));
    TBackupFile backupFile;
    EXPECT_THROW(UnpackUpgradeFiles(backupFile), platform::Exception);
    // a.sql was written before the damage was met; the failed unpack must have removed it.
    EXPECT_EQ(entryCount(WorkDir()), 0u);
}

// The preview warns where it cannot refuse; the exit status stays as it was.
TEST_F(PackageRefusal, PreviewWarnsAboutWhatARunWouldDoUnexpectedly)
{
    writePackage(
        packageFilePath(),
        {{"C:\\DOZUpdate.ini", "[JXCDB]\r\n1=a.sql\r\n2=goods_view.sql\r\n3=u.sql\r\n"},
         {"C:\\a.sql", "select 1\r\nGO 5\r\nselect 2\r\n  go;\r\nGO -- next\r\nGOTO x\r\n"},
         {"C:\\goods_view.sql", "create view v as select 1 as a\r\nGO\r\nupdate t set a = 1\r\n"},
         {"C:\\u.sql", "select '\xE5\x95\x86\xE5\x93\x81'\r\n"}});
    const UpgradePlan plan = planUpgrade(packageFilePath());
    // Warnings leave the plan Ready and still sending every batch.
    ASSERT_EQ(plan.package, UpgradePlan::Package::Ready);
    ASSERT_EQ(plan.scripts.size(), 3u);
    const auto& separators = plan.scripts[0].warnings;
    ASSERT_EQ(separators.size(), 3u);
    EXPECT_NE(separators[0].find("line 2 \"GO 5\""), std::string::npos) << separators[0];
    EXPECT_NE(separators[1].find("line 4 \"go;\""), std::string::npos) << separators[1];
    EXPECT_NE(separators[2].find("line 5 \"GO -- next\""), std::string::npos) << separators[2];
    ASSERT_EQ(plan.scripts[1].warnings.size(), 1u);
    EXPECT_NE(plan.scripts[1].warnings[0].find("UPDATE"), std::string::npos);
    ASSERT_EQ(plan.scripts[2].warnings.size(), 1u);
    EXPECT_NE(plan.scripts[2].warnings[0].find("UTF-8"), std::string::npos);
    EXPECT_TRUE(plan.sendsEverything());
    const std::string text = formatUpgradePlan(plan);
    // The formatted plan shows each warning indented under its script.
    EXPECT_NE(text.find("   WARNING: line 2"), std::string::npos) << text;

    // "%temp%" while the work folder's path holds a "'".
    TempFolder quoted;
    // A real folder whose name holds a "'" is set as TempDir; the single warning for t.sql's
    // '%temp%' literal must name that folder.
    const std::string withQuote = quoted.path() + "O'Brien/";
    ASSERT_TRUE(platform::ForceDirectories(withQuote));
    TempDir = withQuote;
    writePackage(packageFilePath(), {{"C:\\DOZUpdate.ini", "[JXCDB]\r\n1=t.sql\r\n"},
                                     {"C:\\t.sql", "bulk insert t from '%temp%t.txt'\r\n"}});
    const UpgradePlan temp = planUpgrade(packageFilePath());
    ASSERT_EQ(temp.scripts.size(), 1u);
    ASSERT_EQ(temp.scripts[0].warnings.size(), 1u);
    EXPECT_NE(temp.scripts[0].warnings[0].find("O'Brien"), std::string::npos);
}

TEST(ScriptText, MarksNulsAndCharactersTheCodePageLacks)
{
    // Fourteen bytes: a two-byte mark, then six UTF-16 units in little-endian order; utf16be holds
    // the same units in big-endian order.
    const std::string utf16le("\xFF\xFE"
                              "s\0e\0l\0\x46\x55\r\0\n\0",
                              14); // "sel商\r\n"
    const std::string utf16be("\xFE\xFF"
                              "\0s\0e\0l\x55\x46\0\r\0\n",
                              14);
    // Each case gives the encoding its bytes lead to. A case with refused empty must decode to the
    // text; otherwise the refusal, in UTF-8, must hold the piece. The offsets count from 0 at the
    // first byte, mark included: the NUL after "select 1\r\n" is at 10; after the three-byte mark
    // and "ab" it is at 5; after the two-byte mark and "a\0" it is at 4; and the emoji after the
    // mark and "select '" is at 11.
    const struct {
        const char* what;
        std::string bytes;
        scripts::ScriptText::Encoding encoding;
        std::string text;    // UTF-8, when run
        std::string refused; // UTF-8 piece of the refusal, when not run
    } cases[] = {
        {"code page", ansi("select '商品'"), scripts::ScriptText::Encoding::CodePage,
         "select '商品'", ""},
        {"UTF-8 mark", "\xEF\xBB\xBFselect '\xE5\x95\x86\xE5\x93\x81'",
         scripts::ScriptText::Encoding::Utf8, "select '商品'", ""},
        {"UTF-16 LE", utf16le, scripts::ScriptText::Encoding::Utf16LE, "sel商\r\n", ""},
        {"UTF-16 BE", utf16be, scripts::ScriptText::Encoding::Utf16BE, "sel商\r\n", ""},
        {"NUL in code page text", std::string("select 1\r\n\0select 2", 19),
         scripts::ScriptText::Encoding::CodePage, "", "第 10 (0xA) 字节"},
        {"NUL in UTF-8",
         std::string("\xEF\xBB\xBF"
                     "ab\0",
                     6),
         scripts::ScriptText::Encoding::Utf8, "", "第 5 (0x5) 字节"},
        {"NUL in UTF-16",
         std::string("\xFF\xFE"
                     "a\0\0\0",
                     6),
         scripts::ScriptText::Encoding::Utf16LE, "", "第 4 (0x4) 字节"},
        {"emoji the code page lacks", "\xEF\xBB\xBFselect '\xF0\x9F\x98\x80'",
         scripts::ScriptText::Encoding::Utf8, "", "第 11 (0xB) 字节"},
        {"odd UTF-16",
         std::string("\xFF\xFE"
                     "a\0b",
                     5),
         scripts::ScriptText::Encoding::Utf16LE, "", "UTF-16"},
        {"lone surrogate",
         std::string("\xFF\xFE"
                     "a\0\x00\xD8",
                     6),
         scripts::ScriptText::Encoding::Utf16LE, "", "第 4 (0x4) 字节"},
    };
    // Refused cases still report the encoding their mark gave; five bytes after a UTF-16 mark
    // leave half a unit, so that refusal names UTF-16, and the lone surrogate is reported at its
    // unit's first byte, 4.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const scripts::ScriptText script = scripts::decodeScript(c.bytes);
        EXPECT_EQ(script.encoding, c.encoding);
        if (c.refused.empty()) {
            EXPECT_EQ(script.refusal, "");
            EXPECT_EQ(platform::utf8(script.text), c.text);
        } else {
            EXPECT_NE(platform::utf8(script.refusal).find(c.refused), std::string::npos)
                << platform::utf8(script.refusal);
        }
    }
}

// The second byte of a GBK character may be "[", "]", "{" or "}": no bracket for the check.
TEST(ScriptText, BatchChecksReadCharactersNotBytes)
{
    using Verdict = db::BatchCheck::Verdict;
    // The assertions pin the code-page bytes: the second byte of each character is 0x5D or 0x5B,
    // that is "]" or "[".
    const std::string mei = ansi("沒"), bai = ansi("擺");
    ASSERT_EQ(mei, "\x9B\x5D");
    ASSERT_EQ(bai, "\x94\x5B");
    const struct {
        std::string batch;
        Verdict verdict;
    } cases[] = {
        {"SELECT 1 AS [" + mei + "?]", Verdict::Sent},
        {"SELECT 1 AS " + bai + ", 2 AS b WHERE 1 = ?", Verdict::Refused},
        {"SELECT '" + mei + "' AS a WHERE 1 = ?", Verdict::Refused},
        {"SELECT 1 AS [a" + bai + "] -- ?", Verdict::Sent},
        {"SELECT " + ansi("\xE5\xBD\xB1") + " {fn x}", Verdict::DriverDecides},
    };
    // A "?" outside brackets, literals and comments refuses the batch. In the first case it sits
    // inside the identifier, whose real "]" closes after it; after bai, whose 0x5B opens nothing,
    // and after a literal holding mei, it stands free. Inside a real bracket pair followed by a
    // trailing comment it is sent, and an ODBC {fn } escape leaves the verdict to the driver.
    for (const auto& c : cases)
        EXPECT_EQ(db::checkBatchWithoutConnection(c.batch).verdict, c.verdict)
            << platform::utf8(c.batch);
}
