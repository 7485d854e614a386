// Files on Windows: bytes unchanged (no text mode anywhere), 64-bit sizes, the sharing each stream
// promises, file times in local time, and trees removed without following links.
#include <windows.h>

#include <gtest/gtest.h>

#include <optional>

#include "platform/CodePage.h"
#include "platform/Exception.h"
#include "platform/Files.h"
#include "platform/Stream.h"
#include "platform/win/Text.h"
#include "tests/support/TempFolder.h"

using namespace platform;
using testsupport::TempFolder;

namespace
{

// Turns a name in the ANSI code page into the wide form that the system's W calls take, going
// through UTF-8.
std::wstring wideOf(const std::string& ansiText)
{
    const std::string u = utf8(ansiText);
    // With a null buffer, MultiByteToWideChar returns the number of wide units needed; the second
    // call then fills exactly that many.
    const int n = MultiByteToWideChar(CP_UTF8, 0, u.data(), int(u.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, u.data(), int(u.size()), out.data(), n);
    return out;
}

} // namespace

TEST(FilesWin, BytesPassUnchangedThroughEveryWriterAndReader)
{
    TempFolder tmp;
    // The explicit length 20 keeps the NUL and the tail after it. The bytes mix bare LF, CR LF,
    // and 0x1A, which a text-mode reader would take as the end of the file.
    const std::string bytes("line\nnext\r\nend\x1A\0tail", 20);
    const std::string path = tmp.write("raw.bin", bytes);
    EXPECT_EQ(readFileBytes(path), bytes);
    {
        // Appending must add these bytes at the end exactly as given, without turning a line feed
        // into CR LF.
        AppendFile log(path);
        log.write("--x\r\n");
        log.close();
    }
    EXPECT_EQ(readFileBytes(path), bytes + "--x\r\n");
    TFileStream stream(path, FileMode::OpenRead);
    // The 20 written bytes plus the 5 appended.
    EXPECT_EQ(stream.Size(), static_cast<int64_t>(bytes.size() + 5));
    std::string back(bytes.size(), '\0');
    // Reads back only the first 20 bytes, leaving the appended tail unread.
    stream.ReadBuffer(back.data(), static_cast<int64_t>(back.size()));
    EXPECT_EQ(back, bytes);
}

TEST(FilesWin, StreamsSeekAndGrowPastFourGibibytes)
{
    TempFolder tmp;
    // Five GiB plus 7 is beyond what 32 bits can count, so a position held in 32 bits would wrap.
    const int64_t beyond = (int64_t(5) << 30) + 7;
    {
        TFileStream out(tmp.file("big.bin"), FileMode::Create);
        // Seeking past the end of a new file is allowed, and the write there grows the file to
        // that offset plus four bytes.
        EXPECT_EQ(out.Seek(beyond, SeekOrigin::Beginning), beyond);
        out.writeInt32(0x11223344);
        EXPECT_EQ(out.Size(), beyond + 4);
    }
    TFileStream in(tmp.file("big.bin"), FileMode::OpenRead);
    // Seeking 4 bytes back from the end lands on the integer just written and returns the absolute
    // position.
    EXPECT_EQ(in.Seek(-4, SeekOrigin::End), beyond);
    EXPECT_EQ(in.readInt32(), 0x11223344);
    EXPECT_EQ(in.Position(), beyond + 4);
}

TEST(FilesWin, ArchiveReadsLeaveOthersFreeScriptReadsKeepWritersOut)
{
    TempFolder tmp;
    const std::string path = tmp.write("shared.bin", "abc");
    const std::wstring wide = wideOf(path);
    {
        // The archive is opened with others free to read and write it.
        TFileStream archive(path, FileMode::OpenRead);
        // This second opening for writing succeeds only if the archive stream shares write access.
        HANDLE writer = CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, 0, nullptr);
        EXPECT_NE(writer, INVALID_HANDLE_VALUE);
        CloseHandle(writer);
    }
    // A script is read while others may read it, not write it: with a writer at work, the read
    // fails rather than taking half-written text.
    HANDLE writer = CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    // readFileBytes does not share write access, so its open fails while the writer holds the file
    // and works once the writer closes.
    EXPECT_THROW(readFileBytes(path), EInOutError);
    CloseHandle(writer);
    EXPECT_EQ(readFileBytes(path), "abc");
}

TEST(FilesWin, DosTimesRoundTripInLocalTimeAndImpossibleOnesAreRefused)
{
    TempFolder tmp;
    const std::string f = tmp.write("t.txt", "x");
    // Each packed time must come back unchanged. 23:59:58 on the leap day is the last even second,
    // since DOS times count seconds in steps of two.
    for (const int32_t packed :
         {dateTimeToDos(2008, 5, 20, 10, 30, 0), dateTimeToDos(2020, 2, 29, 23, 59, 58),
          dateTimeToDos(2024, 7, 1, 12, 0, 0)}) {
        ASSERT_TRUE(setFileDateDos(f, packed));
        EXPECT_EQ(fileAgeDos(f), packed);
    }
    {
        // A date set through an open stream must still hold after the stream closes, which is when
        // the check below reads it.
        TFileStream stream(f, FileMode::OpenWrite);
        EXPECT_TRUE(stream.setFileDate(dateTimeToDos(1999, 12, 31, 23, 59, 58)));
    }
    EXPECT_EQ(fileAgeDos(f), dateTimeToDos(1999, 12, 31, 23, 59, 58));
    const int32_t before = *fileAgeDos(f);
    // Zero, -1, 29 February of a common year and hour 24 are not real times. Each is refused and
    // leaves the file's time as it was.
    for (int32_t bad :
         {0, -1, dateTimeToDos(2021, 2, 29, 0, 0, 0), dateTimeToDos(2021, 1, 1, 24, 0, 0)}) {
        EXPECT_FALSE(setFileDateDos(f, bad)) << bad;
        EXPECT_EQ(fileAgeDos(f), before) << bad;
    }
    // A missing file has no time at all, rather than a zero one.
    EXPECT_FALSE(fileAgeDos(tmp.file("missing")).has_value());
}

TEST(FilesWin, ChineseNamesAreAnsiInTheCoreAndUnicodeOnDisk)
{
    TempFolder tmp;
    // The core holds the name in the ANSI code page; on disk it must be the Unicode name of the
    // same characters.
    const std::string name = ansi("升级脚本.sql");
    const std::string path = tmp.write(name, "x");
    EXPECT_TRUE(FileExists(path));
    EXPECT_NE(GetFileAttributesW((wideOf(tmp.path()) + L"升级脚本.sql").c_str()),
              INVALID_FILE_ATTRIBUTES);
    // Names ignore case on Windows: any case finds the file.
    EXPECT_TRUE(FileExists(fileInFolder(tmp.path(), "GOODS.sql")) ||
                (tmp.write("goods.SQL", "y"), FileExists(fileInFolder(tmp.path(), "GOODS.sql"))));
}

TEST(FilesWin, FailuresCarryTheSystemsReason)
{
    TempFolder tmp;
    try {
        readFileBytes(tmp.file("missing.sql"));
        FAIL();
    } catch (const EInOutError& e) {
        EXPECT_NE(e.message().find("missing.sql"), std::string::npos) << e.message();
        // The reason follows the file name.
        EXPECT_GT(e.message().size(), e.message().find("\". ") + 3) << e.message();
    }
    // The backslash puts the file in a folder "none" that does not exist, so creation fails with
    // the create error.
    EXPECT_THROW(TFileStream(tmp.file("none\\x.bin"), FileMode::Create), EFCreateError);
}

// A member of a package is created new: a file already there, under another case or under its
// short 8.3 name, stops the creation and keeps its bytes.
TEST(FilesWin, CreateNewNeverOpensAFileThereUnderAnyOfItsNames)
{
    TempFolder tmp;
    const std::string first = tmp.write("Goods.sql", "first");
    for (const char* name : {"Goods.sql", "GOODS.SQL"}) {
        SCOPED_TRACE(name);
        // CreateNew refuses the file under its own name and in another case, and the existing
        // bytes are left alone.
        EXPECT_THROW(TFileStream(tmp.file(name), FileMode::CreateNew), EFCreateError);
        EXPECT_EQ(tmp.read("Goods.sql"), "first");
    }
    {
        TFileStream fresh(tmp.file("other.sql"), FileMode::CreateNew);
    }
    EXPECT_TRUE(FileExists(tmp.file("other.sql")));

    const std::string longName = tmp.write("LongerScriptName.sql", "long");
    wchar_t shortPath[MAX_PATH] = {};
    // GetShortPathNameW returns the length without the terminator. Zero means it failed, and
    // MAX_PATH or more means the buffer was too small.
    const DWORD n = GetShortPathNameW(wideOf(longName).c_str(), shortPath, MAX_PATH);
    ASSERT_GT(n, 0u);
    ASSERT_LT(n, static_cast<DWORD>(MAX_PATH));
    const std::wstring shortWide(shortPath, n);
    // If the volume gives no 8.3 names, the short path equals the long one and the check below
    // would prove nothing.
    ASSERT_NE(shortWide, wideOf(longName)) << "the system gave the file no short name";
    const std::string shortName = win::ansiOfWide(shortWide);
    EXPECT_TRUE(sameFile(shortName, longName));
    EXPECT_THROW(TFileStream(shortName, FileMode::CreateNew), EFCreateError) << shortName;
    EXPECT_EQ(tmp.read("LongerScriptName.sql"), "long");
}

// The free space of the volume a folder lies on, whatever the spelling of the folder; nothing for
// a folder that is not there.
TEST(FilesWin, FreeDiskBytesOfAFoldersVolume)
{
    TempFolder tmp;
    ULARGE_INTEGER total{};
    // The volume's total size is the upper bound for any free figure reported for folders on it.
    ASSERT_TRUE(GetDiskFreeSpaceExW(wideOf(tmp.path()).c_str(), nullptr, &total, nullptr));
    const std::string chinese = tmp.file(ansi("升级目录"));
    ASSERT_TRUE(ForceDirectories(chinese));
    // The plain path, the same path with a trailing backslash, and a subfolder with a Chinese name
    // must each report a free figure above zero and within the total.
    for (const std::string& folder : {tmp.path(), tmp.path() + "\\", chinese}) {
        SCOPED_TRACE(utf8(folder));
        const std::optional<int64_t> free = freeDiskBytes(folder);
        ASSERT_TRUE(free.has_value());
        EXPECT_GT(*free, 0);
        EXPECT_LE(static_cast<uint64_t>(*free), total.QuadPart);
    }
    EXPECT_FALSE(freeDiskBytes(tmp.file("no\\such\\folder")).has_value());
}

TEST(FilesWin, WorkFolderMustBeARealFolder)
{
    TempFolder tmp;
    // A second call on the folder that now exists also gives Ready.
    EXPECT_EQ(makePrivateFolder(tmp.file("A927B1E8")), PrivateFolder::Ready);
    EXPECT_EQ(makePrivateFolder(tmp.file("A927B1E8")), PrivateFolder::Ready);
    tmp.write("file", "x");
    // A file in the folder's place is Unsafe; a missing parent gives Missing.
    EXPECT_EQ(makePrivateFolder(tmp.file("file")), PrivateFolder::Unsafe);
    EXPECT_EQ(makePrivateFolder(tmp.file("no\\such\\parent")), PrivateFolder::Missing);
}

TEST(FilesWin, DeleteTreeRemovesReadOnlyFilesAndNeverFollowsLinks)
{
    TempFolder tmp, outside;
    outside.write("keep\\precious.txt", "data");
    tmp.write("w\\sub\\a.sql", "a");
    const std::string readOnly = tmp.write("w\\ro.sql", "r");
    // The read-only attribute would stop a plain delete, yet deleteTree must remove this file.
    SetFileAttributesW(wideOf(readOnly).c_str(), FILE_ATTRIBUTE_READONLY);
    // The link inside the tree points at a folder outside it. Removing the tree must remove the
    // link and leave the folder it points to.
    const bool linked = CreateSymbolicLinkW(wideOf(tmp.file("w\\link")).c_str(),
                                            wideOf(outside.file("keep")).c_str(),
                                            SYMBOLIC_LINK_FLAG_DIRECTORY) != 0;
    // The path is given with a trailing backslash, and the removal still succeeds.
    EXPECT_TRUE(deleteTree(tmp.file("w\\")));
    EXPECT_FALSE(DirectoryExists(tmp.file("w")));
    EXPECT_EQ(outside.read("keep\\precious.txt"), "data");
    // A tree that was never there counts as removed.
    EXPECT_TRUE(deleteTree(tmp.file("never-there")));
    // The skip comes after the checks, so the tree was still removed and tested without the link.
    if (!linked)
        GTEST_SKIP() << "no directory symbolic link could be made here (Wine makes none without "
                        "the privilege); the tree was removed without one";
}
