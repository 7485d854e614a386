#include <gtest/gtest.h>

#include "app/core/UnitPublic.h"
#include "platform/CodePage.h"
#include "tests/support/FakeUi.h"

using platform::ansi;

TEST(ShowMsg, BareStopIconBecomesWarningOtherFlagsStay)
{
    testsupport::FakeUi ui;
    ui.answers = {platform::IDOK, platform::IDOK, platform::IDYES, platform::IDNO};
    EXPECT_EQ(ShowMsg(ansi("一"), 0x10), 1);
    EXPECT_EQ(ShowMsg(ansi("二"), 0x11), 1);
    EXPECT_EQ(ShowMsg(ansi("问"), 0x24), 6);
    EXPECT_EQ(ShowMsg(ansi("问"), 0x24), 7);
    ASSERT_EQ(ui.calls.size(), 4u);
    EXPECT_EQ(ui.calls[0].flags, 0x30);
    EXPECT_EQ(ui.calls[1].flags, 0x11);
    EXPECT_EQ(ui.calls[2].flags, 0x24);
    EXPECT_EQ(ui.calls[0].caption, ansi("提示信息"));
    EXPECT_EQ(ui.calls[0].text, ansi("一"));
}

TEST(BackupFileNameRule, DotAsFourthCharacterFromTheEndKeepsTheName)
{
    const std::pair<const char*, const char*> cases[] = {
        {"/bak/db", "/bak/db.dat"},
        {"/bak/db.dat", "/bak/db.dat"},
        {"/bak/db.bak", "/bak/db.bak"},
        {"/bak/db.data", "/bak/db.data.dat"},
        {"/bak/x.ab", "/bak/x.ab.dat"},
        {".ab", ".ab"}, // shorter than four: the first character is tested
        {"ab", "ab.dat"},
        {"b", "b.dat"},
    };
    for (const auto& [given, expected] : cases)
        EXPECT_EQ(applyBackupFileNameRule(given), expected) << given;
}

TEST(SharedState, FoldersEndInTheSeparatorAndWorkDirIsBuiltFromTempDir)
{
    initFolders();
    ASSERT_FALSE(AppDir.empty());
    EXPECT_EQ(AppDir.back(), '/');
    EXPECT_EQ(TempDir.back(), '/');
    EXPECT_EQ(WorkDir(), TempDir + "A927B1E8");
    EXPECT_EQ(errorLogPath(), AppDir + "UpdateError.Txt");
    EXPECT_EQ(packageFilePath(), AppDir + "Data1.cab");
}

// A package named on the command line takes the program folder's place for the package and the
// error log; the program folder itself stays what it is.
TEST(SharedState, NamedPackageFolderHoldsTheErrorLog)
{
    initFolders();
    const std::string programFolder = AppDir;
    PackageFile = "/srv/upgrade/2024/pkg.cab";
    EXPECT_EQ(packageFilePath(), "/srv/upgrade/2024/pkg.cab");
    EXPECT_EQ(packageFolder(), "/srv/upgrade/2024/");
    EXPECT_EQ(errorLogPath(), "/srv/upgrade/2024/UpdateError.Txt");
    EXPECT_EQ(AppDir, programFolder);
    PackageFile.clear();
    EXPECT_EQ(packageFolder(), programFolder);
    EXPECT_EQ(errorLogPath(), programFolder + "UpdateError.Txt");
}

// The window program's command line: nothing, or one package path made absolute; anything else is
// refused with a reason and leaves PackageFile as it was.
TEST(SharedState, PackageArgumentOfTheWindowProgram)
{
    struct Case {
        const char* what;
        std::vector<std::string> arguments;
        bool taken;
        const char* reason; // part of the error when refused
    } cases[] = {
        {"none", {}, true, ""},
        {"two packages", {"a.cab", "b.cab"}, false, "more than one package: b.cab"},
        {"an option", {"--bogus"}, false, "unknown option --bogus"},
        {"an empty path", {""}, false, "empty"},
        {"a character the code page lacks", {"\xF0\x9F\x98\x80.cab"}, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PackageFile.clear();
        std::string error;
        EXPECT_EQ(takePackageArgument(c.arguments, error), c.taken);
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
        EXPECT_EQ(PackageFile, "");
    }

    std::string error;
    ASSERT_TRUE(takePackageArgument({"pkg/Data1.cab"}, error)) << error;
    EXPECT_EQ(PackageFile.front(), '/');
    EXPECT_EQ(PackageFile.substr(PackageFile.size() - 14), "/pkg/Data1.cab");
    PackageFile.clear();
}
