// TBackupFile: restoring package archives built byte by byte and through the writer.
#include "archive/Backup.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "archive/BackupWriter.h"
#include "archive/Format.h"
#include "platform/CodePage.h"
#include "platform/Files.h"
#include "tests/archive/ArchiveBytes.h"
#include "tests/support/FakeUi.h"
#include "tests/support/TempFolder.h"

using archivetest::Bytes;
using platform::dateTimeToDos;
using platform::fileAgeDos;
using platform::FileExists;
using testsupport::FakeUi;
using testsupport::TempFolder;

namespace
{

// The member date used throughout, as the packed value from dateTimeToDos.
const int32_t May2008 = dateTimeToDos(2008, 5, 20, 10, 30, 0);

// Builds SQL-like text of exactly size bytes from a linear congruential sequence and cuts the last
// line short. The same seed always gives the same text, so a test can rebuild its expected output,
// and different seeds give different contents.
std::string text(size_t size, unsigned seed = 1)
{
    std::string s;
    s.reserve(size);
    unsigned x = seed;
    while (s.size() < size) {
        x = x * 1103515245u + 12345u;
        s += "INSERT INTO t VALUES (" + std::to_string((x >> 8) % 100000) + ", 'row');\r\n";
    }
    s.resize(size);
    return s;
}

// Records every event of a reader as one line.
struct Events {
    std::vector<std::string> log;
    // Sets all four handlers, so any handler set on b before this is replaced. The final progress
    // call has an empty file name, hence the double space in "progress  100".
    explicit Events(TBackupFile& b)
    {
        b.OnProgress = [this](TBackupFile*, const std::string& f, TPercentage p, bool&) {
            log.push_back("progress " + f + " " + std::to_string(p));
        };
        b.OnRestoreFile = [this](TBackupFile*, std::string& f, int32_t, bool& d) {
            log.push_back("restore? " + f + (d ? " yes" : " no"));
        };
        b.OnFileRestored = [this](TBackupFile*, std::string& f, platform::TFileStream&) {
            log.push_back("restored " + f);
        };
        b.OnError = [this](TBackupFile*, int32_t e, const std::string& s) {
            log.push_back("error " + std::to_string(e) + " " + s);
        };
    }
};

// Each test gets a fresh FakeUi that records dialog calls, a fresh temporary folder and one
// TBackupFile. Settings such as RestoreMode stay on that object between the restores of one test.
class BackupTest : public ::testing::Test
{
protected:
    FakeUi ui;
    TempFolder tmp;
    TBackupFile backup;
    std::string dest() const { return tmp.file("out"); }
    // Returns the written path. The default name Data1.cab lets the volume tests put Data1.002 and
    // so on beside it.
    std::string write(const std::string& bytes, const std::string& name = "Data1.cab")
    {
        return tmp.write(name, bytes);
    }
    bool restore(const std::string& bytes) { return backup.Restore(write(bytes), dest()); }
    std::string out(const std::string& name) const { return tmp.read("out/" + name); }
    bool outExists(const std::string& name) const { return FileExists(tmp.file("out/" + name)); }
};

} // namespace

TEST_F(BackupTest, WorkedExampleIsRestoredWithItsDate)
{
    // Twelve header bytes, a sixteen-byte member record and a nineteen-byte data block, written by
    // hand so that the builder is checked against fixed bytes.
    const std::string example =
        Bytes()
            .raw(std::string("\x00\x00\x00\x00\x03\x00\x00\x00\x00\x00\x00\x00", 12))
            .raw(std::string("\x08\x00\x00\x00"
                             "C:\\a.sql"
                             "\xC0\x53\xB4\x38",
                             16))
            .raw(std::string("EC2\x00\xFD\xFF\xFF\xFF"
                             "abc"
                             "\x00\x00\x00\x00\x00\x00\x00\x00",
                             19))
            .str();
    ASSERT_EQ(example.size(), 47u);
    ASSERT_EQ(May2008, 0x38B453C0);
    // The builder must produce the same bytes, which ties header, storedMember and end to the
    // hand-written layout.
    EXPECT_EQ(Bytes().header(3).storedMember("C:\\a.sql", May2008, "abc").end().str(), example);

    EXPECT_TRUE(restore(example));
    // RestoreFullPath is off by default, so the stored name "C:\a.sql" lands directly in out/.
    EXPECT_EQ(out("a.sql"), "abc");
    EXPECT_EQ(fileAgeDos(tmp.file("out/a.sql")), May2008);
    EXPECT_EQ(backup.FilesRestored(), 1);
    EXPECT_EQ(backup.BytesDone(), 3);
    EXPECT_EQ(backup.TotalSize(), 3);
    EXPECT_EQ(backup.ErrorCode(), 0);
    EXPECT_EQ(backup.CurrentFile(), tmp.file("out/a.sql"));
    EXPECT_TRUE(ui.calls.empty());
    EXPECT_EQ(ui.processMessagesCount, 2); // the chunk and the end of data
}

TEST_F(BackupTest, MissingArchiveReturnsFalseAndTouchesNothing)
{
    Events events(backup);
    // The archive is missing, so no event fires, no dialog is shown, and the destination folder is
    // not created either.
    EXPECT_FALSE(backup.Restore(tmp.file("absent.cab"), dest()));
    EXPECT_TRUE(events.log.empty());
    EXPECT_TRUE(ui.calls.empty());
    EXPECT_FALSE(platform::DirectoryExists(dest()));
}

TEST_F(BackupTest, EmptyArchiveOnlyReportsTheFinalProgress)
{
    Events events(backup);
    // A header with a title and an extra value, then the end record at once. The only event is the
    // final progress, which names no file.
    EXPECT_TRUE(restore(Bytes().header(0, "title", 77).end().str()));
    EXPECT_EQ(events.log, (std::vector<std::string>{"progress  100"}));
    EXPECT_EQ(backup.HeaderExtra(), 77);
    EXPECT_EQ(backup.FilesRestored(), 0);
}

// Without full paths only the text after the last separator is kept. With full paths the drive is
// dropped and each backslash becomes a folder. "C:x.sql" keeps x.sql, and "/" also counts as a
// separator.
TEST_F(BackupTest, TargetPathRules)
{
    struct Case {
        std::string storedName;
        bool fullPath;
        std::string target; // below out/
    } cases[] = {
        {"C:\\data\\x.sql", false, "x.sql"},    {"C:\\data\\x.sql", true, "data/x.sql"},
        {"C:\\a\\b\\c.sql", true, "a/b/c.sql"}, {"C:x.sql", false, "x.sql"},
        {"C:\\d/e.sql", false, "e.sql"},
    };
    for (const Case& c : cases) {
        // Each case runs once with a destination without a trailing slash and once with one ("" or
        // "/" is appended), and both must give the same target.
        for (const std::string& destDir : {dest(), dest() + "/"}) {
            SCOPED_TRACE(c.storedName + " " + destDir);
            // A fresh folder per run, so a file from an earlier case cannot satisfy a later check.
            TempFolder t;
            backup.RestoreFullPath = c.fullPath;
            const std::string archive = t.write(
                "a.cab", Bytes().header(1).storedMember(c.storedName, May2008, "z").end().str());
            EXPECT_TRUE(backup.Restore(archive, t.file("out") + destDir.substr(dest().size())));
            EXPECT_EQ(t.read("out/" + c.target), "z");
            EXPECT_EQ(backup.CurrentFile(), t.file("out/" + c.target));
        }
    }
}

TEST_F(BackupTest, EmptyDestDirPutsTheStoredPathBelowTheCurrentFolder)
{
    const std::string archive =
        write(Bytes().header(2).storedMember("C:\\data\\x.sql", May2008, "xy").end().str());
    char old[4096];
    ASSERT_TRUE(getcwd(old, sizeof old));
    // The working folder belongs to the whole process; both runs happen inside the change, and the
    // results are checked only after the old folder is back.
    ASSERT_EQ(chdir(tmp.path().c_str()), 0);
    bool results[2];
    for (bool fullPath : {false, true}) {
        backup.RestoreFullPath = fullPath;
        // Indexed by the bool: slot 0 for false, slot 1 for true.
        results[fullPath] = backup.Restore(archive, "");
    }
    ASSERT_EQ(chdir(old), 0);
    EXPECT_TRUE(results[0]);
    EXPECT_TRUE(results[1]);
    EXPECT_EQ(tmp.read("data/x.sql"), "xy");
    // Checked after the second run, with full paths on.
    EXPECT_EQ(backup.CurrentFile(), "./data/x.sql");
}

// With no folder in the stored name and no destination, Restore throws "Unable to create
// directory" instead of returning false.
TEST_F(BackupTest, BareStoredNameWithEmptyDestDirHasNoFolderToCreate)
{
    const std::string archive =
        write(Bytes().header(2).storedMember("x.sql", May2008, "xy").end().str());
    try {
        backup.Restore(archive, "");
        FAIL() << "no exception";
    } catch (const platform::Exception& e) {
        EXPECT_EQ(e.message(), "Unable to create directory");
    }
}

// Members whose stored path would climb out of the destination through ".." are passed over
// without any error. Restore still succeeds, and only ok.sql is counted.
TEST_F(BackupTest, StoredPathsNeverLeaveDestDir)
{
    Events events(backup);
    backup.RestoreFullPath = true;
    const std::string bytes = Bytes()
                                  .header(6)
                                  .storedMember("C:\\..\\evil.sql", May2008, "e1")
                                  .storedMember("C:\\a\\..\\..\\evil2.sql", May2008, "e2")
                                  .storedMember("C:\\a\\ok.sql", May2008, "ok")
                                  .end()
                                  .str();
    EXPECT_TRUE(restore(bytes));
    EXPECT_FALSE(FileExists(tmp.file("evil.sql")));
    EXPECT_FALSE(FileExists(tmp.file("evil2.sql")));
    EXPECT_EQ(out("a/ok.sql"), "ok");
    EXPECT_EQ(backup.FilesRestored(), 1);

    backup.RestoreFullPath = false;
    // Without full paths the last part of "C:\.." is "..", and that member is passed over too.
    EXPECT_TRUE(restore(Bytes().header(2).storedMember("C:\\..", May2008, "e3").end().str()));
    EXPECT_EQ(backup.FilesRestored(), 0);
}

// Each mode is tried against a missing target and against targets older than, as old as, and newer
// than the member. The older and newer times are two seconds off, the smallest step packed DOS
// times can hold.
TEST_F(BackupTest, RestoreModesCompareTheMemberTimeWithTheTarget)
{
    enum Target { Absent, Older, Same, Newer };
    const int32_t older = dateTimeToDos(2008, 5, 20, 10, 29, 58);
    const int32_t newer = dateTimeToDos(2008, 5, 20, 10, 30, 2);
    struct Case {
        TRestoreMode mode;
        bool expect[4]; // Absent, Older, Same, Newer
    } cases[] = {
        {rmAll, {true, true, true, true}},
        {rmNoOverwrite, {true, false, false, false}},
        {rmNewer, {true, true, false, false}},
        {rmExisting, {false, true, true, true}},
        {rmExistingNewer, {false, true, false, false}},
    };
    const std::string archive =
        write(Bytes().header(3).storedMember("C:\\m.sql", May2008, "new").end().str());
    for (const Case& c : cases) {
        for (int t = Absent; t <= Newer; ++t) {
            SCOPED_TRACE(std::to_string(c.mode) + "/" + std::to_string(t));
            // Cleared on every pass, so that the Absent case really has no target.
            platform::deleteTree(dest());
            if (t != Absent) {
                tmp.write("out/m.sql", "old");
                platform::setFileDateDos(tmp.file("out/m.sql"), t == Older  ? older
                                                                : t == Same ? May2008
                                                                            : newer);
            }
            backup.RestoreMode = c.mode;
            EXPECT_TRUE(backup.Restore(archive, dest()));
            // The target file holds "old"; only the member's "new" counts as written.
            const bool written = outExists("m.sql") && out("m.sql") == "new";
            EXPECT_EQ(written, c.expect[t]);
            // FilesRestored counts only members that were actually written.
            EXPECT_EQ(backup.FilesRestored(), c.expect[t] ? 1 : 0);
        }
    }
}

// The exact upper-case name FILE:LIST is consumed with no event and no file. The lower-case name
// is an ordinary member whose name is cut at ":".
TEST_F(BackupTest, FileListIsNeverWrittenNorShown)
{
    Events events(backup);
    const std::string bytes = Bytes()
                                  .header(8)
                                  .storedMember("FILE:LIST", May2008, "list")
                                  .storedMember("file:list", May2008, "lower")
                                  .end()
                                  .str();
    EXPECT_TRUE(restore(bytes));
    EXPECT_FALSE(outExists("FILE:LIST"));
    EXPECT_FALSE(outExists("LIST"));
    EXPECT_EQ(out("list"), "lower"); // the lower-case name is an ordinary member, cut at ":"
    // 62 is 5 bytes of a total of 8, times 100, divided as integers. Progress is reported once
    // after the chunk and once at the end of its data, then comes "restored", then the final
    // progress with no name.
    EXPECT_EQ(events.log, (std::vector<std::string>{
                              "restore? " + dest() + "/list yes", "progress " + dest() + "/list 62",
                              "progress " + dest() + "/list 62", "restored " + dest() + "/list",
                              "progress  100"}));
}

TEST_F(BackupTest, OnRestoreFileRedirectsOrPassesOver)
{
    // The handler gets the member's date and may clear doRestore or rewrite the target path. The
    // folders of a rewritten path (elsewhere/deep) are created.
    backup.OnRestoreFile = [&](TBackupFile*, std::string& f, int32_t fa, bool& doRestore) {
        EXPECT_EQ(fa, May2008);
        if (f.ends_with("skip.sql"))
            doRestore = false;
        else
            f = tmp.file("elsewhere/deep/moved.sql");
    };
    const std::string bytes = Bytes()
                                  .header(4)
                                  .storedMember("C:\\skip.sql", May2008, "s")
                                  .storedMember("C:\\a.sql", May2008, "abc")
                                  .end()
                                  .str();
    EXPECT_TRUE(restore(bytes));
    EXPECT_FALSE(outExists("skip.sql"));
    EXPECT_FALSE(outExists("a.sql"));
    EXPECT_EQ(tmp.read("elsewhere/deep/moved.sql"), "abc");
    EXPECT_EQ(backup.CurrentFile(), tmp.file("elsewhere/deep/moved.sql"));
    EXPECT_EQ(backup.FilesRestored(), 1);
}

TEST_F(BackupTest, ProgressCountsWrittenBytesAndEveryEndOfData)
{
    std::vector<int> percents;
    backup.OnProgress = [&](TBackupFile*, const std::string&, TPercentage p, bool&) {
        percents.push_back(p);
    };
    // The total is 10. Member a gives 2 bytes, then 5 bytes, then its end of data, so 20, 50 and
    // 50. The empty member adds only its end of data, 50. FILE:LIST adds nothing. Member b gives
    // 100 twice, and the final call gives 100 again.
    const std::string bytes = Bytes()
                                  .header(10)
                                  .member("C:\\a", May2008)
                                  .tag()
                                  .stored("ab")
                                  .compressed("cde")
                                  .endData()
                                  .storedMember("C:\\empty", May2008, "")
                                  .storedMember("FILE:LIST", May2008, "not counted")
                                  .storedMember("C:\\b", May2008, "fghij")
                                  .end()
                                  .str();
    EXPECT_TRUE(restore(bytes));
    EXPECT_EQ(percents, (std::vector<int>{20, 50, 50, 50, 100, 100, 100}));
    EXPECT_EQ(out("empty"), "");
    EXPECT_EQ(out("a"), "abcde");
    EXPECT_EQ(backup.BytesDone(), 10);
}

TEST_F(BackupTest, PercentIsClampedAndFullWithoutATotal)
{
    // A total of 0 or below gives 100 each time. A total of 2 with 4 bytes written would be 200,
    // and it is held at 100. The three calls are the chunk, the end of data and the final call.
    for (int32_t total : {0, -5, 2}) {
        std::vector<int> percents;
        backup.OnProgress = [&](TBackupFile*, const std::string&, TPercentage p, bool&) {
            percents.push_back(p);
        };
        EXPECT_TRUE(
            restore(Bytes().header(total).storedMember("C:\\a", May2008, "abcd").end().str()));
        EXPECT_EQ(percents, (std::vector<int>{100, 100, 100})) << total;
    }
}

TEST_F(BackupTest, NegativeNameLengthsCarryNothing)
{
    // Each negative name length is read alone, with no name, date or data after it, and reading
    // goes on with the next four bytes. -1, -100000 and -7 are all passed over around the one real
    // member.
    const std::string bytes = Bytes()
                                  .header(1)
                                  .i32(-1)
                                  .i32(-100000)
                                  .storedMember("C:\\a", May2008, "x")
                                  .i32(-7)
                                  .end()
                                  .str();
    EXPECT_TRUE(restore(bytes));
    EXPECT_EQ(out("a"), "x");
}

// The zero byte is part of the comparison: "EC2A" fails although its first three bytes match. A
// bad tag is tried both in a member being restored and in one being passed over.
TEST_F(BackupTest, DataBlockTagIsComparedUpToItsZeroByte)
{
    struct Case {
        std::string tag;
        bool valid;
    } cases[] = {{std::string("EC2\0", 4), true},
                 {"EC2A", false},
                 {std::string("EC3\0", 4), false},
                 {std::string("EC\0\0", 4), false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tag);
        // Only this case's dialogs are checked.
        ui.calls.clear();
        // In a restored member the failure is recorded as "Cannot read file".
        EXPECT_EQ(restore(Bytes()
                              .header(1)
                              .member("C:\\a", May2008)
                              .raw(c.tag)
                              .stored("x")
                              .endData()
                              .end()
                              .str()),
                  c.valid);
        EXPECT_EQ(ui.textsUtf8("errorBox"),
                  c.valid ? std::vector<std::string>{}
                          : std::vector<std::string>{"Cannot read file: Invalid archive type"});
        EXPECT_EQ(backup.ErrorCode(), c.valid ? 0 : 1);
        // In a passed-over member it leaves as an exception.
        backup.RestoreMode = rmExisting;
        const std::string passed = Bytes()
                                       .header(1)
                                       .member("C:\\nothere", May2008)
                                       .raw(c.tag)
                                       .stored("x")
                                       .endData()
                                       .end()
                                       .str();
        if (c.valid) {
            EXPECT_TRUE(restore(passed));
        } else {
            try {
                restore(passed);
                ADD_FAILURE() << "no exception";
            } catch (const platform::Exception& e) {
                EXPECT_EQ(e.message(), "Invalid archive type");
            }
        }
        // Put back because the fixture's backup object is used by every case.
        backup.RestoreMode = rmAll;
    }
}

TEST_F(BackupTest, BadAdlerKeepsTheInflatedBytesAndFinishesTheMember)
{
    Events events(backup);
    std::string z = Bytes::zlibStream("hello world");
    // Flips bits in the stream's last byte, which belongs to zlib's Adler-32 trailer, while the
    // deflated data stays intact.
    z.back() ^= 0x55;
    const std::string bytes = Bytes()
                                  .header(11)
                                  .member("C:\\a", May2008)
                                  .tag()
                                  .chunk(z)
                                  .endData()
                                  .storedMember("C:\\b", May2008, "b")
                                  .end()
                                  .str();
    // The inflated bytes are kept, dated and counted; then the run stops with error 6 before
    // member b. The events show the error reported after the final progress.
    EXPECT_FALSE(restore(bytes));
    EXPECT_EQ(out("a"), "hello world");
    EXPECT_EQ(fileAgeDos(tmp.file("out/a")), May2008);
    EXPECT_FALSE(outExists("b"));
    EXPECT_EQ(backup.ErrorCode(), 6);
    EXPECT_EQ(backup.FilesRestored(), 1);
    EXPECT_FALSE(backup.ContinueFlag());
    const std::string a = dest() + "/a";
    EXPECT_EQ(events.log, (std::vector<std::string>{"restore? " + a + " yes",
                                                    "progress " + a + " 100", "restored " + a,
                                                    "progress  100", "error 6 Compression error"}));
}

TEST_F(BackupTest, ChunksOutsideTheFormatAreCompressionErrors)
{
    // Each case must end as error 6 and write no more than one chunk's worth to the target: data
    // that inflates past MaxChunkBytes, a cut stream, bytes that are not zlib, and stored or
    // compressed lengths over the limit.
    const std::string big = text(archive::MaxChunkBytes + 1);
    std::string truncated = Bytes::zlibStream(text(5000));
    truncated.resize(truncated.size() / 2);
    struct Case {
        const char* name;
        std::string block;
    } cases[] = {
        {"inflates beyond one buffer", Bytes().compressed(big).str()},
        {"zlib stream cut short", Bytes().chunk(truncated).str()},
        {"not zlib at all", Bytes().chunk("garbage!").str()},
        {"stored chunk above the limit", Bytes().stored(big).str()},
        {"compressed length above the limit",
         Bytes().i32(archive::MaxChunkBytes + 1).raw(big).str()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ui.calls.clear();
        EXPECT_FALSE(restore(
            Bytes().header(1).member("C:\\a", May2008).tag().raw(c.block).endData().end().str()));
        EXPECT_EQ(backup.ErrorCode(), 6);
        EXPECT_EQ(ui.textsUtf8("errorBox"), std::vector<std::string>{"Compression error"});
        EXPECT_LE(out("a").size(), size_t(archive::MaxChunkBytes));
    }
}

TEST_F(BackupTest, CancelFromOnProgressStopsAfterTheChunkAndFinishesTheTarget)
{
    int calls = 0;
    std::vector<std::string> seen;
    // Clearing the flag at the second call, the one after "def", stops the run before "ghi".
    backup.OnProgress = [&](TBackupFile*, const std::string& f, TPercentage, bool& go) {
        seen.push_back(f);
        if (++calls == 2)
            go = false;
    };
    const std::string bytes = Bytes()
                                  .header(9)
                                  .member("C:\\a", May2008)
                                  .tag()
                                  .stored("abc")
                                  .stored("def")
                                  .stored("ghi")
                                  .endData()
                                  .storedMember("C:\\b", May2008, "b")
                                  .end()
                                  .str();
    EXPECT_FALSE(restore(bytes));
    // The two chunks written before the stop stay in the target, which is still closed and dated;
    // the error code stays 0 and no dialog appears.
    EXPECT_EQ(out("a"), "abcdef");
    EXPECT_EQ(fileAgeDos(tmp.file("out/a")), May2008);
    EXPECT_FALSE(outExists("b"));
    EXPECT_EQ(backup.ErrorCode(), 0);
    // Two member progress calls, plus the final one with an empty name.
    EXPECT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen.back(), "");
    EXPECT_TRUE(ui.calls.empty());
}

TEST_F(BackupTest, TruncatedArchives)
{
    const std::string full =
        Bytes().header(3, "T").storedMember("C:\\a", May2008, "abc").end().str();
    // Header cut: "Cannot read archive". Record fields cut: the stream's read error.
    // Inside the restored member's block: recorded as "Cannot read file".
    const size_t headerEnd = 4 + 1 + 8;
    // Plus name length, "C:\a" and the date: 25 bytes. With the 44-byte whole, cuts from 25 to 39
    // fall inside the data block, and cuts from 40 to 43 fall inside the end record.
    const size_t blockStart = headerEnd + 4 + 4 + 4;
    for (size_t cut = 0; cut < full.size(); ++cut) {
        SCOPED_TRACE(cut);
        ui.calls.clear();
        const std::string bytes = full.substr(0, cut);
        if (cut >= blockStart && cut < full.size() - 4) {
            EXPECT_FALSE(restore(bytes));
            EXPECT_EQ(ui.textsUtf8("errorBox"),
                      std::vector<std::string>{"Cannot read file: Stream read error: the file " +
                                               tmp.file("Data1.cab") +
                                               " ends before the data it announces"});
            continue;
        }
        // Cuts inside the header must raise "Cannot read archive". Cuts in the member record or
        // the end record must raise the stream's read error, and no dialog is shown.
        try {
            restore(bytes);
            ADD_FAILURE() << "no exception";
        } catch (const platform::EReadError& e) {
            EXPECT_GE(cut, headerEnd);
        } catch (const platform::Exception& e) {
            EXPECT_LT(cut, headerEnd);
            EXPECT_EQ(e.message(), "Cannot read archive");
        }
        EXPECT_TRUE(ui.calls.empty());
    }
}

TEST_F(BackupTest, TargetThatCannotBeCreatedIsCannotReadFile)
{
    Events events(backup);
    // Makes out/a a folder, so the target file cannot be opened.
    tmp.write("out/a/placeholder", "");
    // The target path is a folder.
    EXPECT_FALSE(restore(Bytes()
                             .header(1)
                             .storedMember("C:\\a", May2008, "x")
                             .storedMember("C:\\b", 0, "y")
                             .end()
                             .str()));
    EXPECT_EQ(backup.ErrorCode(), 1);
    EXPECT_FALSE(outExists("b"));
    // There is no "restored" event because the target was never opened. The run stops before
    // member b.
    EXPECT_EQ(events.log, (std::vector<std::string>{"restore? " + dest() + "/a yes",
                                                    "progress  100", "error 1 Cannot read file"}));
}

// A full disk while a member is written: the error box says which file could not be written and
// why, after the fixed text; an OnError handler gets the fixed text and can read the detail.
// The target is a link to /dev/full, which refuses every write as a full disk does.
TEST_F(BackupTest, FullDiskNamesTheFileThatCouldNotBeWritten)
{
    ASSERT_TRUE(platform::ForceDirectories(dest()));
    // Every write to out/a goes to /dev/full and fails with ENOSPC.
    ASSERT_EQ(symlink("/dev/full", tmp.file("out/a").c_str()), 0);
    const std::string bytes = Bytes()
                                  .header(2)
                                  .storedMember("C:\\a", May2008, "x")
                                  .storedMember("C:\\b", May2008, "y")
                                  .end()
                                  .str();
    EXPECT_FALSE(restore(bytes));
    EXPECT_EQ(backup.ErrorCode(), 1);
    EXPECT_FALSE(outExists("b")) << "nothing is unpacked after the failure";
    const std::string detail = "cannot write " + dest() + "/a: No space left on device";
    EXPECT_EQ(ui.textsUtf8("errorBox"), std::vector<std::string>{"Cannot read file: " + detail});
    // errorDetail keeps the reason after the run.
    EXPECT_EQ(backup.errorDetail(), detail);

    ui.calls.clear();
    Events events(backup);
    // With an OnError handler there is no dialog. The handler gets only the fixed text, and the
    // detail is still there to read.
    EXPECT_FALSE(restore(bytes));
    EXPECT_EQ(events.log.back(), "error 1 Cannot read file");
    EXPECT_EQ(backup.errorDetail(), detail);
    EXPECT_TRUE(ui.calls.empty());

    // A later run that goes well leaves no detail of the earlier one behind.
    backup.OnError = nullptr;
    // With the link gone, out/a becomes an ordinary file and the run succeeds.
    ASSERT_EQ(unlink(tmp.file("out/a").c_str()), 0);
    EXPECT_TRUE(restore(bytes));
    EXPECT_EQ(backup.errorDetail(), "");
}

TEST_F(BackupTest, DamageInsideARestoredMemberFinishesItsTargetBeforeTheReport)
{
    // The second field is odd (8); even seconds keep the date comparison exact under DOS's
    // two-second step.
    const int32_t date = dateTimeToDos(2007, 7, 7, 7, 7, 8);
    struct Case {
        const char* name;
        std::string bytes;
        std::string written;
    } cases[] = {
        {"wrong tag", Bytes().header(2).member("C:\\a", date).raw("EC3").i32(0).str(), ""},
        {"data end inside a chunk",
         Bytes().header(9).member("C:\\a", date).tag().stored("ab").i32(-5).raw("cd").str(), "ab"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platform::deleteTree(dest());
        Events events(backup);
        std::vector<int64_t> positions;
        // Replaces the handler Events set, so that the stream position at the moment of the call
        // is also recorded.
        backup.OnFileRestored = [&](TBackupFile*, std::string& f, platform::TFileStream& stream) {
            events.log.push_back("restored " + f);
            positions.push_back(stream.Position());
        };
        EXPECT_FALSE(restore(c.bytes));
        EXPECT_EQ(backup.ErrorCode(), 1);
        EXPECT_EQ(backup.FilesRestored(), 0);
        const std::string a = dest() + "/a";
        const auto& log = events.log;
        // At least four entries, because the first one and the last three are compared.
        ASSERT_GE(log.size(), 4u);
        EXPECT_EQ(log.front(), "restore? " + a + " yes");
        EXPECT_EQ(std::vector<std::string>(log.end() - 3, log.end()),
                  (std::vector<std::string>{"restored " + a, "progress  100",
                                            "error 1 Cannot read file"}));
        // The target is handed over positioned just after the bytes written: 0 for the wrong tag,
        // 2 for the cut chunk.
        EXPECT_EQ(positions, std::vector<int64_t>{int64_t(c.written.size())});
        EXPECT_EQ(out("a"), c.written);
        EXPECT_EQ(fileAgeDos(a), date);
    }
}

TEST_F(BackupTest, OnFileRestoredMayRenameTheTargetByReference)
{
    // The handler sees the open stream under the same name as f. Changing f changes only what
    // CurrentFile reports: the file on disk keeps the name a.
    backup.OnFileRestored = [&](TBackupFile*, std::string& f, platform::TFileStream& stream) {
        EXPECT_EQ(stream.FileName(), f);
        f += ".renamed";
    };
    EXPECT_TRUE(restore(Bytes().header(1).storedMember("C:\\a", May2008, "x").end().str()));
    EXPECT_EQ(backup.CurrentFile(), dest() + "/a.renamed");
    EXPECT_EQ(out("a"), "x");
}

TEST_F(BackupTest, RestoreModesCompareTimesAsSignedNumbers)
{
    // From 2044 on the packed time has its top bit set and counts as less than any earlier one.
    const int32_t y2050 = dateTimeToDos(2050, 1, 1, 0, 0, 0);
    ASSERT_LT(y2050, 0);
    struct Case {
        int32_t member, target;
        bool replaced;
    } cases[] = {{y2050, May2008, false}, {May2008, y2050, true}};
    backup.RestoreMode = rmNewer;
    for (const Case& c : cases) {
        tmp.write("out/m.sql", "old");
        ASSERT_TRUE(platform::setFileDateDos(tmp.file("out/m.sql"), c.target));
        EXPECT_TRUE(
            restore(Bytes().header(3).storedMember("C:\\m.sql", c.member, "new").end().str()));
        EXPECT_EQ(out("m.sql"), c.replaced ? "new" : "old") << c.member;
    }
}

TEST_F(BackupTest, FolderThatCannotBeMadeIsPassedOverSilently)
{
    // A plain file named "file" blocks the folder out/file. The member under it is passed over
    // with no dialog, and the next member is still written.
    tmp.write("out/file", "in the way");
    backup.RestoreFullPath = true;
    EXPECT_TRUE(restore(Bytes()
                            .header(2)
                            .storedMember("C:\\file\\x", May2008, "x")
                            .storedMember("C:\\y", May2008, "y")
                            .end()
                            .str()));
    EXPECT_EQ(out("file"), "in the way");
    EXPECT_EQ(out("y"), "y");
    EXPECT_EQ(backup.FilesRestored(), 1);
    EXPECT_TRUE(ui.calls.empty());
}

TEST_F(BackupTest, ErrorBoxWhenNoOnErrorIsSet)
{
    std::string z = Bytes::zlibStream("x");
    z[0] = 0; // bad zlib header
    // No OnError is set, so the failure shows exactly one error box with the fixed text.
    EXPECT_FALSE(
        restore(Bytes().header(1).member("C:\\a", May2008).tag().chunk(z).endData().end().str()));
    ASSERT_EQ(ui.calls.size(), 1u);
    EXPECT_EQ(ui.calls[0].kind, "errorBox");
    EXPECT_EQ(ui.calls[0].text, "Compression error");
}

TEST_F(BackupTest, StreamSourceIsReadInPlaceFromItsPosition)
{
    // 16384 + 3616 bytes make the header's total of 20000, so progress ends at 100.
    const std::string archive = Bytes()
                                    .header(20000)
                                    .member("C:\\big.sql", May2008)
                                    .tag()
                                    .compressed(text(16384))
                                    .stored(text(3616, 2))
                                    .endData()
                                    .storedMember("C:\\small.sql", May2008, "abc")
                                    .end()
                                    .str();
    // Reads of 1, 3 and 7 bytes split the fields; 16384 and 1 MiB give whole chunks or more in one
    // read.
    for (int64_t piece : {1, 3, 7, 16384, 1 << 20}) {
        SCOPED_TRACE(piece);
        platform::deleteTree(dest());
        archivetest::PieceStream stream("prefix" + archive + "tail", piece);
        // ":STREAM" reads from the stream's current position, so the six bytes of "prefix" are
        // never read.
        stream.Seek(6, platform::SeekOrigin::Beginning);
        backup.SetSourceStream(&stream);
        EXPECT_TRUE(backup.Restore(":STREAM", dest()));
        EXPECT_EQ(out("big.sql"), text(16384) + text(3616, 2));
        EXPECT_EQ(out("small.sql"), "abc");
        EXPECT_EQ(stream.Position(), int64_t(6 + archive.size())); // not freed, not rewound
    }
}

TEST_F(BackupTest, StreamSourceRefusesVolumesAndNeedsAStream)
{
    platform::TMemoryStream stream(
        Bytes().header(1).storedMember("C:\\a", May2008, "a").volumeSwitch("002").str());
    backup.SetSourceStream(&stream);
    // A volume switch cannot be followed in a stream and throws "Invalid archive type"; a null
    // stream throws "Cannot read archive". Neither shows a dialog.
    try {
        backup.Restore(":STREAM", dest());
        ADD_FAILURE() << "no exception";
    } catch (const platform::Exception& e) {
        EXPECT_EQ(e.message(), "Invalid archive type");
    }
    EXPECT_TRUE(ui.calls.empty());
    backup.SetSourceStream(nullptr);
    try {
        backup.Restore(":STREAM", dest());
        ADD_FAILURE() << "no exception";
    } catch (const platform::Exception& e) {
        EXPECT_EQ(e.message(), "Cannot read archive");
    }
    // ":STREAM" is matched exactly; other spellings are file names.
    EXPECT_FALSE(backup.Restore(":stream", dest()));
}

// A suite of its own for the volume tests, on the same fixture.
class BackupVolumeTest : public BackupTest
{
};

TEST_F(BackupVolumeTest, MemberSplitOverThreeVolumesIsAppendedAndRedated)
{
    Events events(backup);
    const int32_t bDate = dateTimeToDos(2009, 1, 2, 3, 4, 6);
    // The volumes are Data1.cab, Data1.002 and Data1.003: the suffix replaces the extension. Every
    // continuation starts again with a data tag.
    write(Bytes()
              .header(12)
              .storedMember("C:\\skip", May2008, "s1")
              .member("C:\\b", bDate)
              .tag()
              .stored("b1")
              .endData()
              .volumeSwitch("002")
              .str());
    write(Bytes().tag().stored("b2").stored("b3").endData().volumeSwitch("003").str(), "Data1.002");
    write(Bytes().tag().stored("b4").endData().storedMember("C:\\c", May2008, "cc").end().str(),
          "Data1.003");
    // Passes over the member whose path ends in "skip" and restores the others.
    backup.OnRestoreFile = [&](TBackupFile*, std::string& f, int32_t, bool& d) {
        d = !f.ends_with("skip");
    };
    std::vector<uint16_t> disks;
    backup.OnNeedDisk = [&](TBackupFile*, uint16_t disk, bool&) { disks.push_back(disk); };
    // Member b is written in three parts and gets its own date. The continuations raise a
    // "restored" event each time but are not counted again.
    EXPECT_TRUE(backup.Restore(tmp.file("Data1.cab"), dest()));
    EXPECT_EQ(disks, (std::vector<uint16_t>{2, 3}));
    EXPECT_EQ(out("b"), "b1b2b3b4");
    EXPECT_EQ(fileAgeDos(tmp.file("out/b")), bDate);
    EXPECT_FALSE(outExists("skip"));
    EXPECT_EQ(out("c"), "cc");
    EXPECT_EQ(backup.FilesRestored(), 2); // continuations are not counted
    EXPECT_EQ(std::count(events.log.begin(), events.log.end(), "restored " + dest() + "/b"), 3);
}

TEST_F(BackupVolumeTest, PassedOverMemberStaysPassedOverInTheNextVolume)
{
    tmp.write("out/keep", "mine");
    // The target exists, so under rmNoOverwrite the member is passed over, and its continuation k2
    // in Data1.002 is not added either.
    backup.RestoreMode = rmNoOverwrite;
    write(Bytes()
              .header(4)
              .member("C:\\keep", May2008)
              .tag()
              .stored("k1")
              .endData()
              .volumeSwitch("002")
              .str());
    write(Bytes().tag().stored("k2").endData().end().str(), "Data1.002");
    EXPECT_TRUE(backup.Restore(tmp.file("Data1.cab"), dest()));
    EXPECT_EQ(out("keep"), "mine");
}

TEST_F(BackupVolumeTest, DiskPromptShowsTheNumberWithoutLeadingZeros)
{
    write(Bytes().header(1).storedMember("C:\\a", May2008, "a").volumeSwitch("010").str(), "pkg");
    write(Bytes().tag().endData().end().str(), "pkg.010");
    // With no OnNeedDisk the UI prompt appears once, naming disk 10 and the volume's path as its
    // caption, even though the volume is already there.
    EXPECT_TRUE(backup.Restore(tmp.file("pkg"), dest()));
    ASSERT_EQ(ui.calls.size(), 1u); // asked once, even with the volume in place
    EXPECT_EQ(ui.calls[0].kind, "diskPrompt");
    EXPECT_EQ(ui.textsUtf8("diskPrompt")[0], "Please insert disk 10 and click OK to continue.");
    EXPECT_EQ(ui.calls[0].caption, tmp.file("pkg.010"));

    std::vector<uint16_t> disks;
    backup.OnNeedDisk = [&](TBackupFile*, uint16_t disk, bool&) { disks.push_back(disk); };
    // Once OnNeedDisk is set it is called with the number instead, and no prompt appears.
    EXPECT_TRUE(backup.Restore(tmp.file("pkg"), dest()));
    EXPECT_EQ(disks, std::vector<uint16_t>{10});
}

TEST_F(BackupVolumeTest, PromptRepeatsUntilTheVolumeIsThereOrCancelled)
{
    write(Bytes().header(1).storedMember("C:\\a", May2008, "a").volumeSwitch("002").str());
    Events events(backup);
    backup.OnError = nullptr;
    // Data1.002 is never written. The answers ask twice more and then cancel, so three prompts are
    // shown.
    ui.diskAnswers = {true, true, false};
    // A cancel returns false with error code 0 and no error box. Member a, finished before the
    // switch, stays on disk.
    EXPECT_FALSE(backup.Restore(tmp.file("Data1.cab"), dest()));
    EXPECT_EQ(ui.textsUtf8("diskPrompt").size(), 3u);
    EXPECT_EQ(ui.textsUtf8("errorBox").size(), 0u);
    EXPECT_EQ(backup.ErrorCode(), 0);
    EXPECT_EQ(events.log.back(), "progress  100");
    EXPECT_EQ(out("a"), "a");

    // OnNeedDisk takes the prompt's place; clearing Continue cancels.
    ui.calls.clear();
    // The handler clears the flag at the first request, so the run ends without any prompt.
    backup.OnNeedDisk = [](TBackupFile*, uint16_t, bool& go) { go = false; };
    EXPECT_FALSE(backup.Restore(tmp.file("Data1.cab"), dest()));
    EXPECT_TRUE(ui.calls.empty());
}

TEST_F(BackupVolumeTest, BadSwitchRecords)
{
    struct Case {
        std::string name;
        bool ok;
    } cases[] = {{"NEXT:DISK002", true},
                 {"NEXT:DISK002xyz", true},
                 {"NEXT:DISK0a2", false},
                 {"NEXT:DISK02", false},
                 {"NEXT:DISK", false}};
    // Written once; it serves every valid case.
    write(Bytes().tag().endData().end().str(), "Data1.002");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string bytes = Bytes()
                                      .header(1)
                                      .storedMember("C:\\a", May2008, "a")
                                      .i32(int32_t(c.name.size()))
                                      .raw(c.name)
                                      .str();
        if (c.ok) {
            EXPECT_TRUE(restore(bytes));
        } else {
            try {
                restore(bytes);
                ADD_FAILURE() << "no exception";
            } catch (const platform::Exception& e) {
                EXPECT_EQ(e.message(), "Invalid archive type");
            }
        }
    }
    // Shorter than nine characters: an ordinary member.
    EXPECT_TRUE(restore(Bytes().header(1).storedMember("NEXT:DIS", May2008, "m").end().str()));
    EXPECT_EQ(out("DIS"), "m");
}

TEST_F(BackupVolumeTest, ASwitchBackToAVolumeAlreadyReadIsInvalid)
{
    // Data1.001 -> 002 -> 002 again, and Data1.001 -> 002 -> 001: each would append for ever.
    for (const char* back : {"002", "001"}) {
        SCOPED_TRACE(back);
        ui.calls.clear();
        platform::deleteTree(dest());
        write(Bytes()
                  .header(4)
                  .member("C:\\a", May2008)
                  .tag()
                  .stored("a1")
                  .endData()
                  .volumeSwitch("002")
                  .str(),
              "Data1.001");
        write(Bytes().tag().stored("a2").endData().volumeSwitch(back).str(), "Data1.002");
        try {
            backup.Restore(tmp.file("Data1.001"), dest());
            ADD_FAILURE() << "no exception";
        } catch (const platform::Exception& e) {
            // The fixed text, and which volume was named again.
            EXPECT_EQ(e.message(), "Invalid archive type: volume " +
                                       tmp.file(std::string("Data1.") + back) + " named again");
        }
        // The data read before the repeated switch stays in the target, and 002 is asked for only
        // once.
        EXPECT_EQ(out("a"), "a1a2");
        EXPECT_EQ(ui.textsUtf8("diskPrompt").size(), 1u);
    }
}

TEST_F(BackupVolumeTest, ContinuationBeforeAnyMemberIsPassedOver)
{
    // The first volume has a header and at once a switch, so the continuation block in Data1.002
    // has no member to belong to and is read over.
    write(Bytes().header(1).volumeSwitch("002").str());
    write(Bytes().tag().stored("orphan").endData().storedMember("C:\\a", May2008, "a").end().str(),
          "Data1.002");
    Events events(backup);
    EXPECT_TRUE(backup.Restore(tmp.file("Data1.cab"), dest()));
    EXPECT_EQ(out("a"), "a");
    EXPECT_EQ(events.log.front(), "restore? " + dest() + "/a yes");
}

TEST_F(BackupVolumeTest, DamageInAContinuationLeavesAsAnExceptionAfterFinishingTheTarget)
{
    write(Bytes()
              .header(4)
              .member("C:\\a", May2008)
              .tag()
              .stored("a1")
              .endData()
              .volumeSwitch("002")
              .str());
    // Four bytes that are not a data tag begin the continuation.
    write(Bytes().raw("XXXX").str(), "Data1.002");
    Events events(backup);
    try {
        backup.Restore(tmp.file("Data1.cab"), dest());
        ADD_FAILURE() << "no exception";
    } catch (const platform::Exception& e) {
        EXPECT_EQ(e.message(), "Invalid archive type");
    }
    // Member a is closed with its first part before the exception leaves Restore.
    EXPECT_EQ(events.log.back(), "restored " + dest() + "/a");
    EXPECT_EQ(out("a"), "a1");
}

TEST_F(BackupVolumeTest, WriterVolumesRoundTrip)
{
    const std::string big = text(40000, 7);
    {
        // The inner block closes the writer before the restore begins. With 15000 as its third
        // argument, about 40000 bytes of data must spread over at least three volumes.
        archive::TBackupWriter writer(tmp.file("Data1.cab"), clNone, 15000);
        writer.writeHeader("t", int32_t(big.size() + 3));
        writer.beginMember("C:\\big.sql", May2008);
        writer.writeData(big.data(), big.size());
        writer.endMember();
        writer.beginMember("C:\\tail.sql", May2008);
        writer.writeData("end", 3);
        writer.finish();
        ASSERT_GE(writer.volumes().size(), 3u);
    }
    EXPECT_TRUE(backup.Restore(tmp.file("Data1.cab"), dest()));
    EXPECT_EQ(out("big.sql"), big);
    EXPECT_EQ(out("tail.sql"), "end");
}

TEST_F(BackupTest, ARunCannotBeStartedFromInsideARun)
{
    const std::string archive =
        write(Bytes().header(2).storedMember("C:\\a", May2008, "ab").end().str());
    std::string nested;
    // A Restore started from inside a handler throws "Restore is already running", and the outer
    // run goes on.
    backup.OnRestoreFile = [&](TBackupFile* sender, std::string&, int32_t, bool&) {
        try {
            sender->Restore(archive, dest());
        } catch (const platform::Exception& e) {
            nested = e.message();
        }
    };
    EXPECT_TRUE(backup.Restore(archive, dest()));
    EXPECT_EQ(nested, "Restore is already running");
    EXPECT_EQ(out("a"), "ab");
    backup.OnRestoreFile = nullptr;
    EXPECT_TRUE(backup.Restore(archive, dest())); // and the instance is usable afterwards
}

TEST(BackupFileProperties, InitialValuesAndSetters)
{
    TBackupFile b;
    EXPECT_EQ(b.Version(), "5.00");
    // The version stays "5.00" whatever SetVersion is given.
    b.SetVersion("9.99");
    EXPECT_EQ(b.Version(), "5.00");
    EXPECT_EQ(b.BackupMode(), bmAll);
    EXPECT_EQ(b.CompressionLevel, clFastest);
    EXPECT_EQ(b.RestoreMode, rmAll);
    EXPECT_FALSE(b.RestoreFullPath);
    EXPECT_FALSE(b.SetArchiveFlag);
    EXPECT_FALSE(b.SaveFileID);
    EXPECT_EQ(b.MaxSize, 0);

    // Switching to incremental sets SetArchiveFlag. Asking again for the current mode does
    // nothing, and going back to bmAll leaves the flag as it was.
    b.SetBackupMode(bmIncremental);
    EXPECT_TRUE(b.SetArchiveFlag);
    b.SetArchiveFlag = false;
    b.SetBackupMode(bmIncremental); // the current value: nothing happens
    EXPECT_FALSE(b.SetArchiveFlag);
    b.SetBackupMode(bmAll);
    EXPECT_FALSE(b.SetArchiveFlag);
}

TEST(BackupFileProperties, ErrorTexts)
{
    const char* texts[] = {"",
                           "Cannot read file",
                           "Overwriting file failed",
                           "Cannot read archive",
                           "Cannot write to archive",
                           "Invalid archive type",
                           "Compression error",
                           "Cannot create temporary file to save the file IDs",
                           ""};
    // Codes 1 to 7 have texts; 0, 8 and -1 give empty text.
    for (int code = 0; code <= 8; ++code)
        EXPECT_EQ(TBackupFile::errorText(code), texts[code]) << code;
    EXPECT_EQ(TBackupFile::errorText(-1), "");
}

TEST(ArchiveFormat, StoredFileNameRespectsDoubleByteCharacters)
{
    // In CP936 the second byte of some characters is 0x5C; it is no folder separator.
    const std::string name = std::string("C:\\dir\\") + "\x81\x5C" + ".sql";
    EXPECT_EQ(archive::storedFileName(name), std::string("\x81\x5C") + ".sql");
    // Only the extension of the last path part is replaced; the dot in the folder "a.b" is left
    // alone, and a name with no extension gets the suffix added.
    EXPECT_EQ(archive::volumeName("/a.b/Data1.cab", "002"), "/a.b/Data1.002");
    EXPECT_EQ(archive::volumeName("/a.b/Data1", "010"), "/a.b/Data1.010");
}
