/*
 * Tests that UnpackUpgradeFiles unpacks an upgrade package into a private work folder under
 * TempDir, and that LoadScriptList reads the script list from the package's manifest. Before each
 * test the fixture points the AppDir and TempDir globals at fresh temporary folders and gives
 * ScriptList a new empty list. Each test builds a package at packageFilePath() with writePackage,
 * or writes raw bytes there, then checks the folder, the list and the calls made on the fake UI.
 * Several tests also call ensurePrivateFolder, fileInFolder and FolderLock on WorkDir() directly.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "app/core/UnitPublic.h"
#include "archive/Backup.h"
#include "platform/CodePage.h"
#include "platform/Exception.h"
#include "platform/Files.h"
#include "platform/FolderLock.h"
#include "platform/Stream.h"
#include "tests/support/FakeUi.h"
#include "tests/support/Package.h"
#include "tests/support/TempFolder.h"

using platform::ansi;
using testsupport::TempFolder;

namespace
{

// One package entry: the stored name is the full Windows-style path recorded in the package, and
// content is the file's bytes.
struct Member {
    std::string storedName;
    std::string content;
};

void writePackage(const std::string& path, const std::vector<Member>& members)
{
    testsupport::Package package;
    package.withoutManifest().date(platform::dateTimeToDos(2024, 3, 1, 12, 0, 0));
    for (const Member& m : members)
        package.member(m.storedName, m.content);
    package.write(path);
}

class Package : public ::testing::Test
{
protected:
    // The globals are set before any code under test reads them, and ScriptList is recreated so no
    // test sees another test's entries.
    void SetUp() override
    {
        AppDir = app.path();
        TempDir = temp.path();
        ScriptList = std::make_unique<std::vector<std::string>>();
    }
    void TearDown() override { ScriptList.reset(); }

    TempFolder app, temp;
    testsupport::FakeUi ui;
    // The reader handed to UnpackUpgradeFiles; some tests check its RestoreMode and
    // RestoreFullPath fields afterwards.
    TBackupFile backupFile;
};

} // namespace

// No package file exists, so the call returns false and leaves the old work folder, the list and
// the UI untouched.
TEST_F(Package, MissingPackageTouchesNothing)
{
    // "A927B1E8" is the name of the folder that WorkDir() returns under the temp folder, as the
    // checks against WorkDir() below rely on.
    temp.write("A927B1E8/old.sql", "old");
    ScriptList->push_back("kept");
    EXPECT_FALSE(UnpackUpgradeFiles(backupFile));
    EXPECT_EQ(temp.read("A927B1E8/old.sql"), "old");
    EXPECT_EQ(*ScriptList, std::vector<std::string>{"kept"});
    EXPECT_TRUE(ui.calls.empty());
}

TEST_F(Package, UnpacksBareNamesIntoAFreshPrivateWorkFolder)
{
    temp.write("A927B1E8/old.sql", "left from an earlier package");
    writePackage(packageFilePath(),
                 {
                     {"C:\\pack\\DOZUpdate.ini", "[JXCDB]\r\n10=b.sql\r\n1=a.sql\r\n2=b.sql\r\n"},
                     {"C:\\pack\\one\\a.sql", "first a"},
                     {"C:\\pack\\b.sql", "select 1"},
                     {"C:\\pack\\two\\c.sql", "c"},
                 });
    EXPECT_TRUE(UnpackUpgradeFiles(backupFile));
    // The file left from an earlier package is gone, so unpacking starts from an emptied folder.
    EXPECT_FALSE(platform::FileExists(WorkDir() + "/old.sql"));
    EXPECT_EQ(temp.read("A927B1E8/a.sql"), "first a");
    EXPECT_EQ(temp.read("A927B1E8/c.sql"), "c");
    EXPECT_EQ(temp.read("A927B1E8/b.sql"), "select 1");
    struct stat st;
    ASSERT_EQ(stat(WorkDir().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    EXPECT_TRUE(LoadScriptList());
    // The list keeps the manifest's line order, not its key order ("10=" comes before "1="), and
    // the repeated b.sql stays in.
    const std::vector<std::string> expected = {"b.sql", "a.sql", "b.sql"};
    EXPECT_EQ(*ScriptList, expected);
    // A second load replaces the list instead of adding to it.
    EXPECT_TRUE(LoadScriptList());
    EXPECT_EQ(*ScriptList, expected);
    EXPECT_TRUE(ui.calls.empty());
}

TEST_F(Package, ModeAndFullPathAreResetBeforeEveryUnpacking)
{
    writePackage(packageFilePath(), {{"C:\\pack\\sub\\a.sql", "a"}});
    // Settings left over from earlier use are put back to rmAll and bare names before unpacking,
    // so "sub\a.sql" still lands as a.sql.
    backupFile.RestoreMode = rmExisting;
    backupFile.RestoreFullPath = true;
    EXPECT_TRUE(UnpackUpgradeFiles(backupFile));
    EXPECT_EQ(backupFile.RestoreMode, rmAll);
    EXPECT_FALSE(backupFile.RestoreFullPath);
    EXPECT_EQ(temp.read("A927B1E8/a.sql"), "a");
}

// The four zero bytes hold only the title length, so reading the header fails with the archive's
// fixed message and nothing is shown.
TEST_F(Package, StructuralDamageLeavesAsAnException)
{
    // Only the title length: the header cannot be read.
    platform::writeFileBytes(packageFilePath(), std::string("\0\0\0\0", 4));
    try {
        UnpackUpgradeFiles(backupFile);
        ADD_FAILURE() << "no exception";
    } catch (const platform::Exception& e) {
        EXPECT_EQ(e.message(), "Cannot read archive");
    }
    EXPECT_TRUE(ui.calls.empty());
}

TEST_F(Package, ChineseScriptNamesSurviveThePackageAndTheManifest)
{
    // ansi converts the UTF-8 literal to the code page; the same bytes must match in the stored
    // name, the manifest and the file on disk.
    std::string name = ansi("升级视图.sql");
    writePackage(packageFilePath(),
                 {{"C:\\" + name, "x"}, {"C:\\DOZUpdate.ini", "[JXCDB]\r\n1=" + name + "\r\n"}});
    EXPECT_TRUE(UnpackUpgradeFiles(backupFile));
    EXPECT_TRUE(LoadScriptList());
    ASSERT_EQ(ScriptList->size(), 1u);
    EXPECT_EQ((*ScriptList)[0], name);
    EXPECT_TRUE(platform::FileExists(WorkDir() + "/" + name));
}

TEST_F(Package, ManifestMissingOrWithoutSectionGivesAnEmptyList)
{
    // The package has no DOZUpdate.ini, so the stale entry is cleared and the list stays empty
    // while both calls still report success.
    writePackage(packageFilePath(), {{"C:\\a.sql", "x"}});
    ScriptList->push_back("stale");
    EXPECT_TRUE(UnpackUpgradeFiles(backupFile));
    EXPECT_TRUE(LoadScriptList());
    EXPECT_TRUE(ScriptList->empty());
}

TEST_F(Package, ReaderFailureIsReportedByTheReaderAndUnpackingStillSucceeds)
{
    // A package whose only member has a damaged zlib stream.
    std::string bytes;
    // Appends the four bytes of v in host byte order, building the package's records by hand.
    auto put32 = [&](int32_t v) { bytes.append(reinterpret_cast<const char*>(&v), 4); };
    put32(0);
    put32(3);
    put32(0);
    put32(8);
    bytes += "C:\\a.sql";
    put32(platform::dateTimeToDos(2024, 1, 1, 0, 0, 0));
    bytes.append("EC2\0", 4);
    put32(4);
    bytes += "\x78\x9c\xff\xff";
    put32(0);
    put32(0);
    platform::writeFileBytes(packageFilePath(), bytes);
    // The reader shows its own "Compression error" box, and UnpackUpgradeFiles still returns true.
    EXPECT_TRUE(UnpackUpgradeFiles(backupFile));
    EXPECT_EQ(ui.textsUtf8("errorBox"), std::vector<std::string>{"Compression error"});
}

TEST_F(Package, AWorkFolderThatIsALinkOrNotOursIsRefused)
{
    TempFolder elsewhere;
    // A symbolic link at the work folder's path is refused rather than followed.
    ASSERT_EQ(symlink(elsewhere.path().c_str(), WorkDir().c_str()), 0);
    EXPECT_THROW(ensurePrivateFolder(WorkDir()), platform::Exception);
    unlink(WorkDir().c_str());

    ASSERT_EQ(mkdir(WorkDir().c_str(), 0777), 0);
    // Only root may chown, so the foreign-owner case runs only as root, and ownership is given
    // back before the checks that follow.
    if (geteuid() == 0) {
        ASSERT_EQ(chown(WorkDir().c_str(), 65534, 65534), 0);
        EXPECT_THROW(ensurePrivateFolder(WorkDir()), platform::Exception);
        ASSERT_EQ(chown(WorkDir().c_str(), 0, 0), 0);
    }
    // Our own folder with loose rights is made private.
    chmod(WorkDir().c_str(), 0777);
    EXPECT_NO_THROW(ensurePrivateFolder(WorkDir()));
    struct stat st;
    ASSERT_EQ(stat(WorkDir().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(Package, ALinkLeftInPlaceOfTheWorkFolderIsRemovedNotFollowed)
{
    TempFolder elsewhere;
    elsewhere.write("precious.txt", "keep");
    writePackage(packageFilePath(), {{"C:\\a.sql", "x"}});
    ASSERT_EQ(symlink(elsewhere.path().c_str(), WorkDir().c_str()), 0);
    // The link is removed and a real folder is made in its place; the linked folder keeps its file
    // and gets no script.
    EXPECT_TRUE(UnpackUpgradeFiles(backupFile));
    EXPECT_EQ(elsewhere.read("precious.txt"), "keep");
    EXPECT_FALSE(platform::FileExists(elsewhere.file("a.sql")));
    EXPECT_TRUE(platform::FileExists(WorkDir() + "/a.sql"));
}

// A package cut short fails with a message that names it: a cut among the records' fields throws,
// a cut inside a member's data ends the restore with the error box; never a silent success.
TEST_F(Package, TruncatedPackageIsNamedInTheError)
{
    std::string member(40000, 'x');
    for (size_t i = 0; i < member.size(); ++i)
        member[i] = static_cast<char>('a' + (i * 7919) % 26);
    writePackage(packageFilePath(), {{"C:\\a.sql", member}});
    const std::string whole = platform::readFileBytes(packageFilePath());
    int thrown = 0, boxed = 0;
    // From past the archive's own header (whose cut is the archive's fixed "Cannot read archive")
    // to the last byte.
    std::vector<size_t> cuts;
    // The step is a seventh of the file, so a 700-byte package is cut at 20, 120, … 620, and then
    // at 699.
    for (size_t cut = 20; cut < whole.size(); cut += whole.size() / 7)
        cuts.push_back(cut);
    cuts.push_back(whole.size() - 1);
    for (size_t cut : cuts) {
        SCOPED_TRACE("cut at " + std::to_string(cut) + " of " + std::to_string(whole.size()));
        platform::writeFileBytes(packageFilePath(), whole.substr(0, cut));
        ui.calls.clear();
        // A fresh reader for each cut, so no state from an earlier cut carries over.
        TBackupFile reader;
        std::string message;
        try {
            UnpackUpgradeFiles(reader);
            const std::vector<std::string> boxes = ui.textsUtf8("errorBox");
            // The package has one member, so exactly one error box is expected when the call does
            // not throw.
            ASSERT_EQ(boxes.size(), 1u) << "the cut package unpacked without an error";
            message = boxes[0];
            ++boxed;
        } catch (const platform::EReadError& e) {
            message = e.message();
            ++thrown;
        }
        // Whichever outcome occurs, the message must contain the package's path.
        EXPECT_NE(message.find(packageFilePath()), std::string::npos) << message;
    }
    // Both roads were taken, so neither is left untested by a change of the sizes.
    EXPECT_GT(thrown, 0);
    EXPECT_GT(boxed, 0);
}

// Another run holding the work folder: this one refuses at once and touches none of its files;
// a run that unpacked keeps the folder locked until it ends.
TEST_F(Package, WorkFolderOfAnotherRunIsNeitherEmptiedNorRefilled)
{
    writePackage(packageFilePath(), {{"C:\\a.sql", "x"}});
    temp.write("A927B1E8/theirs.sql", "their script");
    {
        platform::FolderLock otherRun;
        // A second FolderLock held on the work folder stands in for another run.
        ASSERT_TRUE(otherRun.tryLock(WorkDir()));
        try {
            UnpackUpgradeFiles(backupFile);
            FAIL() << "unpacked into a folder another run holds";
        } catch (const platform::Exception& e) {
            EXPECT_NE(e.message().find(platform::ansi("另一个升级程序正在使用工作目录")),
                      std::string::npos)
                << platform::utf8(e.message());
        }
        // The refusal came before any emptying or unpacking: their script remains and a.sql was
        // not written.
        EXPECT_EQ(temp.read("A927B1E8/theirs.sql"), "their script");
        EXPECT_FALSE(platform::FileExists(WorkDir() + "/a.sql"));
    }
    // Once otherRun's lock is released at the end of the block, unpacking empties the folder,
    // refills it, and keeps it locked afterwards.
    EXPECT_TRUE(UnpackUpgradeFiles(backupFile));
    EXPECT_FALSE(platform::FileExists(WorkDir() + "/theirs.sql"));
    EXPECT_TRUE(platform::FileExists(WorkDir() + "/a.sql"));
    platform::FolderLock secondRun;
    EXPECT_FALSE(secondRun.tryLock(WorkDir()));
}

TEST_F(Package, ManifestAndScriptNamesIgnoreCaseAsOnTheSystemThatMadeThePackage)
{
    writePackage(packageFilePath(),
                 {{"C:\\DOZUPDATE.INI", "[JXCDB]\r\n1=Goods.SQL\r\n"}, {"C:\\goods.sql", "x"}});
    EXPECT_TRUE(UnpackUpgradeFiles(backupFile));
    EXPECT_TRUE(LoadScriptList());
    EXPECT_EQ(*ScriptList, std::vector<std::string>{"Goods.SQL"});
    EXPECT_EQ(platform::fileInFolder(WorkDir(), "Goods.SQL"), WorkDir() + "/goods.sql");
    // An exact name wins over one that differs in case; a missing name stays as asked.
    temp.write("A927B1E8/Goods.SQL", "y");
    // With the exact name present, it is chosen over goods.sql; the trailing slash on the folder
    // still gives a single separator.
    EXPECT_EQ(platform::fileInFolder(WorkDir() + "/", "Goods.SQL"), WorkDir() + "/Goods.SQL");
    EXPECT_EQ(platform::fileInFolder(WorkDir(), "none.sql"), WorkDir() + "/none.sql");
}
