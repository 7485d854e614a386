// jxcpack run as a program on packages the upgrade tool refuses: verify says so as a run would,
// create writes none, extract names what it cannot place; file names with GBK characters whose
// second byte is 0x5C, and a device in the place of an archive.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/wait.h>
#include <unistd.h>

#include "archive/BackupWriter.h"
#include "platform/CodePage.h"
#include "platform/Files.h"
#include "platform/Paths.h"
#include "tests/support/PackageRuleCases.h"
#include "tests/support/TempFolder.h"
#include "tests/support/ToolUnderTest.h"

using platform::ansi;
using testsupport::TempFolder;

namespace
{

struct Outcome {
    int status;
    std::string out, err; // UTF-8
};

class JxcpackRules : public ::testing::Test
{
protected:
    TempFolder tmp;
    const std::string tested =
        testsupport::toolCommand(testsupport::toolPath(JXCPACK_PATH, "JXCSJ_TEST_JXCPACK"));

    Outcome run(const std::string& arguments)
    {
        const std::string command =
            "cd '" + tmp.path() + "' && " + tested + " " + arguments + " >stdout.txt 2>stderr.txt";
        const int status = testsupport::runToolCommand(command, tmp.file("stderr.txt"));
        Outcome r{status, tmp.read("stdout.txt"), tmp.read("stderr.txt")};
        platform::DeleteFile(tmp.file("stdout.txt"));
        platform::DeleteFile(tmp.file("stderr.txt"));
        return r;
    }

    // Members with ANSI stored names; TotalSize as the writer counts it unless given.
    void writePackage(const std::vector<std::pair<std::string, std::string>>& members,
                      int32_t totalSize = archive::TBackupWriter::CountedTotalSize)
    {
        archive::TBackupWriter writer(tmp.file("Data1.cab"), clFastest);
        writer.writeHeader("", totalSize);
        for (const auto& [name, data] : members) {
            writer.beginMember(name, platform::dateTimeToDos(2024, 1, 1, 0, 0, 0));
            writer.writeData(data.data(), data.size());
            writer.endMember();
        }
        writer.finish();
    }
};

} // namespace

TEST_F(JxcpackRules, VerifyRefusesWhatTheUpgradeToolRefuses)
{
    for (const auto& c : testsupport::packageRuleCases()) {
        SCOPED_TRACE(c.what);
        testsupport::writePackageRuleCase(c, tmp.file("Data1.cab"));
        const Outcome r = run("verify Data1.cab");
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.out.find("REFUSED"), std::string::npos) << r.out;
        for (const std::string& piece : c.named)
            EXPECT_NE(r.err.find(piece), std::string::npos) << piece << " in " << r.err;
    }

    // A volume of the package's name that the chain never reaches: sound, with a warning.
    writePackage({{"C:\\a.sql", "abc"}});
    tmp.write("Data1.002", "stale");
    const Outcome r = run("verify Data1.cab");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("Data1.002"), std::string::npos) << r.err;
}

TEST_F(JxcpackRules, CreateWritesNoPackageTheUpgradeToolWouldRefuse)
{
    tmp.write("A.sql", "select 1");
    tmp.write("sub/a.SQL", "select 2");
    tmp.write("nul.sql", "select 3");
    for (const char* arguments : {"create p.cab A.sql sub/a.SQL", "create p.cab nul.sql"}) {
        SCOPED_TRACE(arguments);
        const Outcome r = run(arguments);
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find("nothing was written"), std::string::npos) << r.err;
        EXPECT_FALSE(platform::FileExists(tmp.file("p.cab")));
    }

    // A script saved as UTF-8 without a mark is packed, with a warning naming it.
    tmp.write("u.sql", "select '\xE5\x95\x86\xE5\x93\x81'\r\n");
    tmp.write("g.sql", ansi("select '商品'\r\n"));
    const Outcome r = run("create p.cab u.sql g.sql");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("u.sql"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("UTF-8"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("g.sql"), std::string::npos) << r.err;
}

// The same file under another spelling of a non-ASCII path is still the archive.
TEST_F(JxcpackRules, AnInputThatIsTheArchiveIsFoundByIdentityWhateverItsPath)
{
    const std::string self = tmp.write(ansi("升级/自身.cab"), "the old package");
    // A second name of the same file (a hard link) is the archive too.
    ASSERT_EQ(::link(platform::sysPath(self).c_str(),
                     platform::sysPath(tmp.file(ansi("升级/别名.sql"))).c_str()),
              0);
    for (const char* arguments :
         {"create 升级/自身.cab 升级/自身.cab", "create 升级/自身.cab ./升级/./自身.cab",
          "create 升级/自身.cab 升级/别名.sql"}) {
        SCOPED_TRACE(arguments);
        const Outcome r = run(arguments);
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_NE(r.err.find("nothing was written"), std::string::npos) << r.err;
        EXPECT_EQ(platform::readFileBytes(self), "the old package");
    }
}

// 運 is DF 5C in GBK: the member is written whole, under its own name.
TEST_F(JxcpackRules, NamesWithA5CSecondByteAreExtractedWhole)
{
    tmp.write(ansi("運費.sql"), "select 1");
    ASSERT_EQ(run("create Data1.cab 運費.sql").status, 0);
    const Outcome listed = run("list Data1.cab");
    EXPECT_NE(listed.out.find("C:\\運費.sql\t"), std::string::npos) << listed.out;
    const Outcome r = run("extract Data1.cab 目标");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(tmp.read(ansi("目标/運費.sql")), "select 1");
}

TEST_F(JxcpackRules, ExtractNamesAMemberItCannotPlace)
{
    writePackage({{"C:\\a.sql", "a"}, {"C:\\pack\\b.sql", "b"}});
    tmp.write("full/pack", "a file where the folder belongs");
    const Outcome r = run("extract --full-path Data1.cab full");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("C:\\pack\\b.sql"), std::string::npos) << r.err;
    EXPECT_EQ(tmp.read("full/a.sql"), "a");
}

// A device is never opened as an archive: the name alone refuses it.
TEST_F(JxcpackRules, ADeviceNameIsNoArchive)
{
    tmp.write("aux.cab", "");
    for (const char* arguments :
         {"list aux.cab", "verify AUX.cab", "extract con.cab out", "create nul.cab aux.cab"}) {
        SCOPED_TRACE(arguments);
        const Outcome r = run(arguments);
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find("设备名"), std::string::npos) << r.err;
    }
}
