// jxcpack run as a program: create, list, verify and extract, with their exit statuses.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/Files.h"
#include "tests/archive/ArchiveBytes.h"
#include "tests/support/TempFolder.h"
#include "tests/support/ToolUnderTest.h"

using archivetest::Bytes;
using testsupport::TempFolder;

namespace
{

// One run's exit status, with what it wrote to stdout and stderr read back from files once it had
// ended.
struct Outcome {
    int status;
    std::string out, err;
};

// Each test gets a fresh TempFolder, and every run() works inside it, so relative names in the
// arguments are relative to that folder.
class Jxcpack : public ::testing::Test
{
protected:
    TempFolder tmp;

    // The program under test, and the start of a command that runs the Linux build.
    const std::string tested =
        testsupport::toolCommand(testsupport::toolPath(JXCPACK_PATH, "JXCSJ_TEST_JXCPACK"));
    // The path is quoted here so that it stays one shell word; unlike tested, it does not go
    // through toolCommand.
    const std::string linuxBuild = std::string("'") + JXCPACK_PATH + "'";

    // Runs jxcpack (the program under test unless another command is given) with the arguments
    // (shell words) inside the temporary folder.
    Outcome run(const std::string& arguments, const std::string& program = {})
    {
        // The run changes into the temporary folder first, so inputs, archives and its two output
        // files are all found there.
        const std::string command = "cd '" + tmp.path() + "' && " +
                                    (program.empty() ? tested : program) + " " + arguments +
                                    " >stdout.txt 2>stderr.txt";
        const int status = testsupport::runToolCommand(command, tmp.file("stderr.txt"));
        Outcome r{status, tmp.read("stdout.txt"), tmp.read("stderr.txt")};
        // These files are deleted once read, so a later run in the same test can never mistake
        // this run's output for its own.
        platform::DeleteFile(tmp.file("stdout.txt"));
        platform::DeleteFile(tmp.file("stderr.txt"));
        return r;
    }

    // Returns exactly size bytes of INSERT lines with varying numbers, always the same text for
    // the same size, so an extracted file can be compared with a fresh sql(size). For example, i =
    // 13 writes (13 * 7919) % 100003 = 2944.
    std::string sql(size_t size)
    {
        std::string s;
        for (int i = 0; s.size() < size; ++i)
            s += "INSERT INTO goods VALUES (" + std::to_string(i * 7919 % 100003) + ")\r\nGO\r\n";
        // Cuts the text at size, which may fall in the middle of a line.
        s.resize(size);
        return s;
    }
};

} // namespace

TEST_F(Jxcpack, CreateListVerifyExtractRoundTrip)
{
    tmp.write("pkg/DOZUpdate.ini", "[JXCDB]\r\n1=a.sql\r\n");
    tmp.write("pkg/a.sql", sql(100000));
    // With this date set, the list line below can check the exact time that was stored.
    platform::setFileDateDos(tmp.file("pkg/a.sql"),
                             platform::dateTimeToDos(2008, 5, 20, 10, 30, 0));
    // "./pkg/a.sql" is stored under the same name as "pkg/a.sql" would be. --file-list adds the
    // FILE:LIST entry that list shows.
    Outcome r = run("create -t Title --file-list Data1.cab pkg/DOZUpdate.ini ./pkg/a.sql");
    ASSERT_EQ(r.status, 0) << r.err;

    r = run("list Data1.cab");
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("FILE:LIST\t"), std::string::npos);
    EXPECT_NE(r.out.find("C:\\pkg\\DOZUpdate.ini\t"), std::string::npos);
    EXPECT_NE(r.out.find("C:\\pkg\\a.sql\t2008-05-20 10:30:00\t100000\n"), std::string::npos)
        << r.out;

    EXPECT_EQ(run("verify Data1.cab").status, 0);

    // Without --full-path, members are extracted under their base names into work. FILE:LIST is
    // listed but never extracted as a file.
    r = run("extract Data1.cab work");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(tmp.read("work/a.sql"), sql(100000));
    EXPECT_EQ(tmp.read("work/DOZUpdate.ini"), "[JXCDB]\r\n1=a.sql\r\n");
    EXPECT_FALSE(platform::FileExists(tmp.file("work/FILE:LIST")));

    EXPECT_EQ(run("extract --full-path Data1.cab full").status, 0);
    EXPECT_EQ(tmp.read("full/pkg/a.sql"), sql(100000));
}

// A package packed on one system extracts byte for byte, with its file times, on the other (the
// Linux and the Windows program when the tests run under Wine), in both directions.
TEST_F(Jxcpack, PackagesCrossBetweenTheLinuxAndTheTestedProgram)
{
    // The bytes hold a lone LF, a CR LF, a Ctrl+Z, a NUL and high bytes, which any text-mode
    // translation on either side would alter.
    static const char bytes[] = "line\nCR LF\r\nend of text\x1A\0\xFF\xD6\xD0";
    // sizeof counts the literal's closing NUL; subtracting 1 drops that one and keeps the NUL
    // inside the text.
    const std::string binary(bytes, sizeof bytes - 1); // with the NUL inside, without the last
    std::string big;
    // Appending the current size makes each copy differ. The loop ends at the first length of
    // 70000 bytes or more.
    while (big.size() < 70000)
        big += binary + std::to_string(big.size());
    tmp.write("pkg/DOZUpdate.ini", "[JXCDB]\r\n1=a.sql\r\n");
    tmp.write("pkg/a.sql", sql(50000));
    tmp.write("pkg/raw.bin", big);
    const int32_t date = platform::dateTimeToDos(2019, 11, 3, 8, 15, 42);
    for (const char* name : {"pkg/DOZUpdate.ini", "pkg/a.sql", "pkg/raw.bin"})
        ASSERT_TRUE(platform::setFileDateDos(tmp.file(name), date));
    // Each pair packs with one program and unpacks with the other, so both directions are covered.
    for (const auto& [packer, unpacker] :
         {std::pair{linuxBuild, tested}, std::pair{tested, linuxBuild}}) {
        // out is removed so that files from the first direction cannot pass the checks of the
        // second.
        platform::deleteTree(tmp.file("out"));
        Outcome r =
            run("create -v 40000 Data1.cab pkg/DOZUpdate.ini pkg/a.sql pkg/raw.bin", packer);
        ASSERT_EQ(r.status, 0) << packer << ": " << r.err;
        r = run("extract Data1.cab out", unpacker);
        ASSERT_EQ(r.status, 0) << unpacker << ": " << r.err;
        EXPECT_EQ(tmp.read("out/DOZUpdate.ini"), "[JXCDB]\r\n1=a.sql\r\n");
        EXPECT_EQ(tmp.read("out/a.sql"), sql(50000)) << packer;
        EXPECT_EQ(tmp.read("out/raw.bin"), big) << packer;
        EXPECT_EQ(platform::fileAgeDos(tmp.file("out/raw.bin")), date) << packer;
        // The volumes made with -v 40000 are deleted, so the second create starts with none lying
        // about.
        for (const char* volume : {"Data1.cab", "Data1.002", "Data1.003"})
            platform::DeleteFile(tmp.file(volume));
    }
}

TEST_F(Jxcpack, StoredNamesTakeTheWindowsForm)
{
    tmp.write("a/b.sql", "x");
    struct Case {
        std::string arg;
        std::string stored; // empty: refused
    } cases[] = {
        {"a/b.sql", "C:\\a\\b.sql"},
        {"./a//b.sql", "C:\\a\\b.sql"},
        {"a/../a/b.sql", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arg);
        // p.cab is deleted before each case, so the FileExists check on a refused case sees only
        // what this run wrote.
        platform::DeleteFile(tmp.file("p.cab"));
        Outcome r = run("create p.cab " + c.arg);
        if (c.stored.empty()) {
            EXPECT_EQ(r.status, 2);
            EXPECT_FALSE(platform::FileExists(tmp.file("p.cab")));
            continue;
        }
        ASSERT_EQ(r.status, 0) << r.err;
        // list begins with the first member's stored name and a tab; taking stored.size() + 1
        // characters compares the name with its tab.
        EXPECT_EQ(run("list p.cab").out.substr(0, c.stored.size() + 1), c.stored + "\t");
    }
}

TEST_F(Jxcpack, VolumesAndTheirExitStatuses)
{
    tmp.write("big.sql", sql(300000));
    // 300000 bytes of script, split into volumes of 100000 bytes, reach a fourth volume; each
    // volume is then checked against the limit.
    ASSERT_EQ(run("create -l none -v 100000 Data1.cab big.sql").status, 0);
    for (const char* v : {"Data1.cab", "Data1.002", "Data1.003", "Data1.004"})
        EXPECT_LE(tmp.read(v).size(), 100000u) << v;
    EXPECT_EQ(run("verify Data1.cab").status, 0);

    // A missing volume: the console prompt answers Cancel, the restore returns False.
    std::rename(tmp.file("Data1.003").c_str(), tmp.file("away").c_str());
    // With volume 3 renamed away, the prompt for it is answered with Cancel, so extract ends with
    // status 1 and verify also fails.
    Outcome r = run("extract Data1.cab out");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Please insert disk 3"), std::string::npos) << r.err;
    EXPECT_EQ(run("verify Data1.cab").status, 1);
    std::rename(tmp.file("away").c_str(), tmp.file("Data1.003").c_str());

    // Damage at the start of a continuation leaves Restore as an exception.
    std::string v2 = tmp.read("Data1.002");
    // Changing the first byte of a continuation volume makes extract end with status 2, while
    // verify still reports 1.
    v2[0] = 'X';
    tmp.write("Data1.002", v2);
    r = run("extract Data1.cab out");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("Invalid archive type"), std::string::npos) << r.err;
    EXPECT_EQ(run("verify Data1.cab").status, 1);
}

// An input that is also the archive, or a volume the archive would write, is refused before
// anything is written: every input keeps its bytes.
TEST_F(Jxcpack, ArchiveThatIsAlsoAnInputIsRefused)
{
    // Each row gives the arguments and the inputs whose bytes must come through the refused create
    // unchanged.
    const struct {
        const char* arguments;
        std::vector<std::string> inputs;
    } rows[] = {
        {"create a.sql a.sql", {"a.sql"}},
        {"create -l none a.sql b.sql ./a.sql", {"a.sql", "b.sql"}},
        {"create -l none -v 30000 b.cab b.sql b.002", {"b.sql", "b.002"}},
        {"create -l none -v 30000 b.cab b.sql link.cab", {"b.sql", "link.cab"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.arguments);
        // Every row rewrites all the files, so nothing a previous row did can make this row pass.
        tmp.write("a.sql", sql(50000));
        tmp.write("b.sql", sql(60000));
        tmp.write("b.002", sql(70000));
        tmp.write("b.cab", "old");
        platform::DeleteFile(tmp.file("link.cab"));
        // The link is relative and resolves to b.cab in the same folder: a different name for the
        // archive itself.
        ASSERT_EQ(::symlink("b.cab", tmp.file("link.cab").c_str()), 0);
        Outcome r = run(row.arguments);
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_NE(r.err.find("nothing was written"), std::string::npos) << r.err;
        EXPECT_EQ(tmp.read("a.sql"), sql(50000));
        EXPECT_EQ(tmp.read("b.sql"), sql(60000));
        EXPECT_EQ(tmp.read("b.002"), sql(70000));
        EXPECT_EQ(tmp.read("b.cab"), "old");
    }
    // Without -v the volume names are no outputs.
    EXPECT_EQ(run("create -l none c.cab b.002").status, 0);
}

TEST_F(Jxcpack, AVolumeSetThatLeadsBackIsDamagedNotEndless)
{
    // The header's 4 matches the two stored pieces of two bytes each, as 5000 below matches
    // sql(5000). Volume 002 then switches to 002 again.
    tmp.write("Data1.cab", Bytes()
                               .header(4)
                               .member("C:\\a.sql", 0)
                               .tag()
                               .stored("a1")
                               .endData()
                               .volumeSwitch("002")
                               .str());
    tmp.write("Data1.002", Bytes().tag().stored("a2").endData().volumeSwitch("002").str());
    Outcome r = run("verify Data1.cab");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("volume Data1.002 named again"), std::string::npos) << r.err;
    r = run("extract Data1.cab out");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("Invalid archive type"), std::string::npos) << r.err;
    // Both volumes' data were written out before the repeated volume ended the extract.
    EXPECT_EQ(tmp.read("out/a.sql"), "a1a2");
}

TEST_F(Jxcpack, DamagedChunkIsCaughtByVerifyAndExtract)
{
    std::string z = Bytes::zlibStream(sql(5000));
    // The Adler-32 trailer is the last four bytes. Flipping one bit of it leaves the data
    // decodable, so only the checksum check can catch the damage.
    z[z.size() - 2] ^= 1; // Adler-32 trailer
    tmp.write("bad.cab",
              Bytes().header(5000).member("C:\\a.sql", 0).tag().chunk(z).endData().end().str());
    Outcome r = run("verify bad.cab");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("DAMAGED"), std::string::npos);
    r = run("extract bad.cab out");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Compression error"), std::string::npos) << r.err;
    // A missing archive gives status 1, and an unknown command gives the usage status 2.
    EXPECT_EQ(run("extract missing.cab out").status, 1);
    EXPECT_EQ(run("frobnicate").status, 2);
}
