#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/CodePage.h"
#include "platform/Exception.h"
#include "platform/Files.h"
#include "platform/Paths.h"
#include "platform/ReplaceFile.h"
#include "platform/Stream.h"
#include "tests/support/TempFolder.h"

using namespace platform;
using testsupport::TempFolder;

TEST(Files, FileExistsIsFalseForFolders)
{
    TempFolder tmp;
    tmp.write("a.txt", "x");
    EXPECT_TRUE(FileExists(tmp.file("a.txt")));
    EXPECT_FALSE(FileExists(tmp.path()));
    EXPECT_FALSE(FileExists(tmp.file("missing")));
    EXPECT_TRUE(DirectoryExists(tmp.path()));
}

TEST(Files, ChinesePathsAreAnsiInTheCoreAndUtf8OnDisk)
{
    TempFolder tmp;
    std::string name = ansi("升级.sql");
    writeFileBytes(tmp.path() + name, "abc");
    EXPECT_EQ(access((tmp.path() + "升级.sql").c_str(), F_OK), 0);
    EXPECT_EQ(readFileBytes(tmp.path() + name), "abc");
}

TEST(Files, DeleteTreeRemovesLinksButNeverTheirTargets)
{
    TempFolder tmp;
    TempFolder outside;
    outside.write("keep/precious.txt", "data");
    tmp.write("work/sub/a.txt", "1");
    ASSERT_EQ(symlink(outside.file("keep").c_str(), tmp.file("work/link").c_str()), 0);
    ASSERT_EQ(symlink(outside.file("keep/precious.txt").c_str(), tmp.file("work/sub/f").c_str()),
              0);

    // Links deep down, an empty folder and a read-only file go too.
    tmp.write("work/sub/deeper/deepest/b.txt", "2");
    ASSERT_EQ(mkdir(tmp.file("work/empty").c_str(), 0700), 0);
    ASSERT_EQ(chmod(tmp.file("work/sub/a.txt").c_str(), 0400), 0);
    ASSERT_EQ(symlink(outside.file("keep").c_str(), tmp.file("work/sub/deeper/dl").c_str()), 0);

    EXPECT_TRUE(deleteTree(tmp.file("work")));
    EXPECT_FALSE(DirectoryExists(tmp.file("work")));
    EXPECT_EQ(outside.read("keep/precious.txt"), "data");

    // The folder itself being a link: the link goes, the target stays.
    ASSERT_EQ(symlink(outside.file("keep").c_str(), tmp.file("w2").c_str()), 0);
    EXPECT_TRUE(deleteTree(tmp.file("w2/")));
    EXPECT_EQ(outside.read("keep/precious.txt"), "data");
    EXPECT_TRUE(deleteTree(tmp.file("never-there")));
}

TEST(Files, DosTimeRoundTripsThroughTheFileSystem)
{
    TempFolder tmp;
    std::string f = tmp.write("t.txt", "x");
    // 20 May 2008 10:30:00, the packed form 38B453C0.
    int32_t packed = dateTimeToDos(2008, 5, 20, 10, 30, 0);
    EXPECT_EQ(static_cast<uint32_t>(packed), 0x38B453C0u);
    ASSERT_TRUE(setFileDateDos(f, packed));
    EXPECT_EQ(fileAgeDos(f), packed);
    // Odd seconds are stored as the even second below.
    ASSERT_TRUE(setFileDateDos(f, dateTimeToDos(2020, 2, 29, 23, 59, 58)));
    EXPECT_EQ(fileAgeDos(f), dateTimeToDos(2020, 2, 29, 23, 59, 58));
    EXPECT_FALSE(fileAgeDos(tmp.file("missing")).has_value());

    // A packed time naming no real moment leaves the file's time alone.
    const int32_t before = *fileAgeDos(f);
    for (int32_t bad : {0, -1, dateTimeToDos(2021, 2, 29, 0, 0, 0),
                        dateTimeToDos(2021, 13, 1, 0, 0, 0), dateTimeToDos(2021, 1, 1, 24, 0, 0),
                        dateTimeToDos(2021, 1, 1, 0, 60, 0), dateTimeToDos(2021, 1, 1, 0, 0, 60)}) {
        EXPECT_FALSE(setFileDateDos(f, bad)) << bad;
        EXPECT_EQ(fileAgeDos(f), before) << bad;
    }
    EXPECT_TRUE(setFileDateDos(f, dateTimeToDos(2024, 2, 29, 0, 0, 0)));
}

TEST(Files, ReadFailureCarriesTheSystemReason)
{
    TempFolder tmp;
    try {
        readFileBytes(tmp.file("missing.sql"));
        FAIL();
    } catch (const EInOutError& e) {
        EXPECT_NE(e.message().find("missing.sql"), std::string::npos);
        EXPECT_NE(e.message().find("No such file"), std::string::npos);
    }
}

// A write that the disk refuses names the file and the system's reason; /dev/full refuses every
// write as a full disk does.
TEST(Files, WriteFailureNamesTheFileAndTheReason)
{
    TFileStream full("/dev/full", FileMode::OpenWrite);
    const std::string data(100, 'x');
    try {
        full.WriteBuffer(data.data(), static_cast<int64_t>(data.size()));
        FAIL() << "the write was taken";
    } catch (const EWriteError& e) {
        EXPECT_EQ(e.message(), "cannot write /dev/full: No space left on device");
    }
}

TEST(Files, TimestampFormat)
{
    EXPECT_EQ(FormatDateTime({2026, 1, 2, 3, 4, 5}), "2026-01-02 03:04:05");
    LocalDateTime now = Now();
    EXPECT_GE(now.year, 2024);
}

// A path the code page cannot hold stops with an error that names it; no character is ever
// replaced by "?", which would name another file.
TEST(Paths, NamesTheCodePageCannotHoldAreRefusedNotSubstituted)
{
    EXPECT_EQ(platform::ansiPath("/tmp/中文/a.sql"), platform::ansi("/tmp/中文/a.sql"));
    for (const std::string path : {"/tmp/app\xF0\x9F\x98\x80/Data1.cab", "/home/j\xC3\xB6rg/"}) {
        try {
            platform::ansiPath(path);
            FAIL() << "converted " << path;
        } catch (const platform::EInOutError& e) {
            EXPECT_NE(e.message().find(platform::ansi("无法表示的字符")), std::string::npos);
            // Named as far as the code page can show it.
            EXPECT_NE(e.message().find(platform::ansi(path)), std::string::npos);
        }
    }
}

namespace
{

// The names in a folder as the file system spells them (UTF-8), sorted, one a line.
std::string namesIn(const std::string& folder)
{
    std::set<std::string> names;
    if (DIR* d = ::opendir(folder.c_str())) {
        while (const dirent* e = ::readdir(d))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                names.insert(e->d_name);
        ::closedir(d);
    }
    std::string out;
    for (const std::string& n : names)
        out += n + "\n";
    return out;
}

// A file at a path in the file system's own spelling (UTF-8).
bool readSystemFile(const std::string& path, std::string& bytes)
{
    std::ifstream in(path, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return static_cast<bool>(in) || in.eof();
}

} // namespace

// A whole file replaced at a path in the code page, or in UTF-8 with a character the code page
// lacks; nothing is left beside it.
TEST(ReplaceFile, ReplacesTheWholeFileAndLeavesNothingBeside)
{
    TempFolder tmp;
    tmp.write(ansi("报告.json"), "old contents, longer than the new");
    replaceFileContents(tmp.file(ansi("报告.json")), "new");
    EXPECT_EQ(readFileBytes(tmp.file(ansi("报告.json"))), "new");

    const std::string utf8Name = "app\xF0\x9F\x98\x80.sqlite";
    replaceFileContentsUtf8(tmp.path() + utf8Name, std::string(100000, 'x'));
    replaceFileContentsUtf8(tmp.path() + utf8Name, "image");
    std::string read;
    ASSERT_TRUE(readSystemFile(tmp.path() + utf8Name, read));
    EXPECT_EQ(read, "image");
    EXPECT_EQ(namesIn(tmp.path()), "app\xF0\x9F\x98\x80.sqlite\n报告.json\n");
}

// A refused replacement names the file, carries the system's number for the reason (the
// stand-in reports it as SQL Server does), changes nothing and leaves nothing behind.
TEST(ReplaceFile, AFailureCarriesTheSystemErrorNumber)
{
    TempFolder tmp;
    tmp.write("folder/inside.txt", "x");
    tmp.write("plain.txt", "kept");
    struct Case {
        const char* name;
        int systemError;
    };
    for (const Case& c : {Case{"missing/r.json", ENOENT}, Case{"folder", EISDIR},
                          Case{"plain.txt/r.json", ENOTDIR}}) {
        for (const bool utf8 : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (utf8 ? " (UTF-8)" : ""));
            try {
                if (utf8)
                    replaceFileContentsUtf8(tmp.file(c.name), "new");
                else
                    replaceFileContents(tmp.file(c.name), "new");
                ADD_FAILURE() << "replaced";
            } catch (const EInOutError& e) {
                EXPECT_EQ(e.systemError(), c.systemError);
                EXPECT_NE(e.message().find(tmp.file(c.name)), std::string::npos) << e.message();
                EXPECT_NE(e.message().find(std::strerror(c.systemError)), std::string::npos)
                    << e.message();
            }
        }
    }
    EXPECT_EQ(readFileBytes(tmp.file("plain.txt")), "kept");
    EXPECT_EQ(namesIn(tmp.path()), "folder\nplain.txt\n");
}
