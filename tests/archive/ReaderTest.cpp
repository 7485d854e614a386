// The one reader of the archive format: the scan (list, verify, package rules) and the restore read
// through it, so every damaged archive gets one verdict and one message from both.
#include "archive/Reader.h"

#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "archive/ArchiveScan.h"
#include "archive/Backup.h"
#include "archive/Format.h"
#include "platform/Files.h"
#include "tests/archive/ArchiveBytes.h"
#include "tests/support/FakeUi.h"
#include "tests/support/TempFolder.h"

using archivetest::Bytes;
using testsupport::FakeUi;
using testsupport::TempFolder;

namespace
{

const int32_t Date = platform::dateTimeToDos(2010, 3, 4, 5, 6, 8);

struct Verdict {
    bool sound = false;
    std::string message; // the first problem; empty when sound
};

Verdict scanVerdict(const archive::ScanResult& scan)
{
    return {scan.sound(), scan.sound() ? std::string() : scan.problems.front()};
}

// The restore's verdict as its caller meets it: the exception that leaves Restore, or the
// recorded failure's reason (the detail where there is one, else the code's text). A run that
// stopped at the disk prompt has no message of its own.
Verdict restoreVerdict(TBackupFile& backup, const std::string& archiveName, const std::string& dest)
{
    std::string reported;
    backup.OnError = [&reported](TBackupFile*, int32_t, const std::string& text) {
        reported = text;
    };
    try {
        if (backup.Restore(archiveName, dest))
            return {true, {}};
    } catch (const platform::Exception& e) {
        return {false, e.message()};
    }
    return {false, backup.errorDetail().empty() ? reported : backup.errorDetail()};
}

std::string cutShort(const std::string& file)
{
    return "Stream read error: the file " + file + " ends before the data it announces";
}

} // namespace

// Every damage the format can have, in the first volume or a continuation: the scan and a
// restore of every member agree on the verdict and say the same.
TEST(ArchiveReader, ScanAndRestoreGiveOneVerdictOnEveryDamagedArchive)
{
    std::string badAdler = Bytes::zlibStream("hello world");
    badAdler.back() ^= 0x55;
    const std::string big(archive::MaxChunkBytes + 1, 'x');
    const auto member = [](const std::string& chunks) {
        return Bytes().header(3).member("C:\\a.sql", Date).tag().raw(chunks).endData();
    };
    const auto firstVolume = [](const std::string& suffix) {
        return Bytes()
            .header(4)
            .member("C:\\a.sql", Date)
            .tag()
            .stored("a1")
            .endData()
            .volumeSwitch(suffix)
            .str();
    };
    struct Case {
        const char* name;
        std::string first;          // Data1.cab
        std::string second;         // Data1.002, when there is one
        std::string message;        // "" when sound; "$" stands for the first volume's path
        bool stopsAtPrompt = false; // the restore asks for the volume and is told no
    } cases[] = {
        {"sound",
         Bytes()
             .header(6)
             .storedMember("C:\\a", Date, "abc")
             .member("C:\\b", Date)
             .tag()
             .compressed("def")
             .endData()
             .end()
             .str(),
         "", ""},
        {"negative title length reads as no title", Bytes().i32(-4).i32(0).i32(0).end().str(), "",
         ""},
        {"header cut short", Bytes().i32(0).i32(3).str(), "", "Cannot read archive"},
        {"title longer than the file", Bytes().i32(1000).raw("T").str(), "", "Cannot read archive"},
        {"name longer than the file", Bytes().header(0).i32(50).raw("C:\\").str(), "",
         cutShort("$")},
        {"no end marker", Bytes().header(1).storedMember("C:\\a", Date, "a").str(), "",
         cutShort("$")},
        {"no date", Bytes().header(1).i32(4).raw("C:\\a").str(), "", cutShort("$")},
        {"wrong tag", Bytes().header(1).member("C:\\a", Date).raw("EC3").i32(0).end().str(), "",
         "Invalid archive type"},
        {"data end inside a chunk",
         Bytes().header(3).member("C:\\a", Date).tag().stored("ab").i32(-5).raw("cd").str(), "",
         cutShort("$")},
        {"bad Adler-32", member(Bytes().chunk(badAdler).str()).end().str(), "",
         "Compression error"},
        {"not zlib", member(Bytes().chunk("garbage!").str()).end().str(), "", "Compression error"},
        {"stored chunk over the limit", member(Bytes().stored(big).str()).end().str(), "",
         "Compression error"},
        {"inflates beyond one buffer", member(Bytes().compressed(big).str()).end().str(), "",
         "Compression error"},
        {"FILE:LIST is only counted, never judged",
         Bytes()
             .header(1)
             .member("FILE:LIST", Date)
             .tag()
             .chunk(badAdler)
             .stored(big)
             .endData()
             .storedMember("C:\\a", Date, "a")
             .end()
             .str(),
         "", ""},
        {"switch without digits",
         Bytes().header(1).storedMember("C:\\a", Date, "a").volumeSwitch("0a2").str(), "",
         "Invalid archive type"},
        {"continuation", firstVolume("002"), Bytes().tag().stored("a2").endData().end().str(), ""},
        {"continuation before any member", Bytes().header(1).volumeSwitch("002").str(),
         Bytes().tag().chunk("garbage!").endData().storedMember("C:\\a", Date, "a").end().str(),
         ""},
        {"wrong tag in the continuation", firstVolume("002"), "XXXX", "Invalid archive type"},
        {"bad chunk in the continuation", firstVolume("002"),
         Bytes().tag().chunk(badAdler).endData().end().str(), "Compression error"},
        {"continuation cut short", firstVolume("002"), Bytes().tag().stored("a2").str(),
         cutShort("%")},
        {"volume named again", firstVolume("002"),
         Bytes().tag().stored("a2").endData().volumeSwitch("002").str(),
         "Invalid archive type: volume % named again"},
        {"missing volume", firstVolume("003"), "", "missing volume ^", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeUi ui;
        TempFolder tmp;
        const std::string first = tmp.write("Data1.cab", c.first);
        if (!c.second.empty())
            tmp.write("Data1.002", c.second);
        std::string message = c.message;
        for (const auto& [mark, path] : {std::pair<std::string, std::string>{"$", first},
                                         {"%", tmp.file("Data1.002")},
                                         {"^", tmp.file("Data1.003")}})
            if (const size_t at = message.find(mark); at != std::string::npos)
                message.replace(at, 1, path);

        const Verdict scan = scanVerdict(archive::scanArchive(first));
        EXPECT_EQ(scan.sound, message.empty());
        EXPECT_EQ(scan.message, message);

        TBackupFile backup;
        const Verdict restored = restoreVerdict(backup, first, tmp.file("out"));
        EXPECT_EQ(restored.sound, scan.sound);
        EXPECT_EQ(restored.message, c.stopsAtPrompt ? "" : scan.message);

        // The first volume alone from a host's stream, fed in small pieces: the same again, but a
        // switch record is damage there, and a short stream has no name.
        if (!c.second.empty() || c.stopsAtPrompt)
            continue;
        for (int64_t piece : {1, 3, 7}) {
            SCOPED_TRACE(piece);
            archivetest::PieceStream forScan(c.first, piece);
            archivetest::PieceStream forRestore(c.first, piece);
            const Verdict streamScan = scanVerdict(archive::scanArchive(forScan));
            TBackupFile streamed;
            streamed.SetSourceStream(&forRestore);
            platform::deleteTree(tmp.file("out"));
            const Verdict streamRestore = restoreVerdict(streamed, ":STREAM", tmp.file("out"));
            EXPECT_EQ(streamScan.sound, scan.sound);
            EXPECT_EQ(streamRestore.sound, streamScan.sound);
            EXPECT_EQ(streamRestore.message, streamScan.message);
        }
    }
}

// The reason of the system stays with the fixed text: an archive that cannot be opened or read
// says why. /proc/self/mem is there to open, but its first page gives an input/output error.
TEST(ArchiveReader, AnArchiveThatCannotBeReadKeepsTheSystemsReason)
{
    FakeUi ui;
    TempFolder tmp;
    const std::string failing = "/proc/self/mem";
    const std::string ioError =
        "Cannot read archive: Stream read error: " + std::string(strerror(EIO));
    EXPECT_EQ(scanVerdict(archive::scanArchive(failing)).message, ioError);
    TBackupFile backup;
    EXPECT_EQ(restoreVerdict(backup, failing, tmp.file("out")).message, ioError);

    if (geteuid() == 0)
        return; // root opens any file
    const std::string path =
        tmp.write("Data1.cab", Bytes().header(1).storedMember("C:\\a", Date, "a").end().str());
    ASSERT_EQ(chmod(path.c_str(), 0), 0);
    const std::string noAccess =
        "Cannot read archive: Cannot open file \"" + path + "\". " + strerror(EACCES);
    EXPECT_EQ(scanVerdict(archive::scanArchive(path)).message, noAccess);
    EXPECT_EQ(restoreVerdict(backup, path, tmp.file("out")).message, noAccess);
}

// The walk itself, as a caller of the reader sees it: records in order, volumes followed, chunks
// read or passed over, a block left half read passed over by the next record.
TEST(ArchiveReader, WalksRecordsVolumesAndChunks)
{
    TempFolder tmp;
    tmp.write("Data1.cab", Bytes()
                               .header(9, "title", 5)
                               .i32(-3)
                               .member("C:\\a", Date)
                               .tag()
                               .stored("ab")
                               .compressed("cde")
                               .stored("fg")
                               .endData()
                               .member("C:\\b", Date + 2)
                               .tag()
                               .stored("h")
                               .endData()
                               .volumeSwitch("002")
                               .str());
    tmp.write("Data1.002", Bytes().tag().stored("i").endData().end().str());
    std::vector<std::string> asked;
    archive::Reader reader(tmp.file("Data1.cab"),
                           [&](uint16_t id, const std::string& number, const std::string& path) {
                               asked.push_back(std::to_string(id) + " " + number + " " + path);
                               return true;
                           });
    const archive::ArchiveHeader& header = reader.readHeader();
    EXPECT_EQ(header.title, "title");
    EXPECT_EQ(header.totalSize, 9);
    EXPECT_EQ(header.headerExtra, 5);

    archive::Record record = reader.nextHeader();
    ASSERT_EQ(record.kind, archive::Record::Member);
    EXPECT_EQ(record.storedName, "C:\\a");
    EXPECT_EQ(record.fileDate, Date);
    archive::Chunk chunk = reader.readData();
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(chunk.data), size_t(chunk.size)), "ab");
    chunk = reader.readData();
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(chunk.data), size_t(chunk.size)), "cde");
    EXPECT_FALSE(chunk.compressionError);
    EXPECT_EQ(chunk.packedBytes, int64_t(Bytes::zlibStream("cde").size()));
    chunk = reader.skipChunk();
    EXPECT_EQ(chunk.size, 0);
    EXPECT_EQ(chunk.packedBytes, 2);
    EXPECT_FALSE(chunk.endOfData);

    // The end of data of "a" is passed over on the way.
    record = reader.nextHeader();
    ASSERT_EQ(record.kind, archive::Record::Member);
    EXPECT_EQ(record.storedName, "C:\\b");
    reader.readData();
    EXPECT_TRUE(reader.readData().endOfData);
    record = reader.nextHeader();
    ASSERT_EQ(record.kind, archive::Record::Continuation);
    EXPECT_EQ(asked, std::vector<std::string>{"2 2 " + tmp.file("Data1.002")});
    chunk = reader.readData();
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(chunk.data), size_t(chunk.size)), "i");
    EXPECT_EQ(reader.nextHeader().kind, archive::Record::End);
    EXPECT_EQ(reader.volumes(),
              (std::vector<std::string>{tmp.file("Data1.cab"), tmp.file("Data1.002")}));
}

TEST(ArchiveReader, AVolumeNotGivenStopsTheWalk)
{
    TempFolder tmp;
    tmp.write("Data1.cab", Bytes().header(0).volumeSwitch("002").str());
    tmp.write("Data1.002", Bytes().tag().endData().end().str());
    archive::Reader reader(tmp.file("Data1.cab"),
                           [](uint16_t, const std::string&, const std::string&) { return false; });
    reader.readHeader();
    EXPECT_EQ(reader.nextHeader().kind, archive::Record::Stopped);
    EXPECT_EQ(reader.nextHeader().kind, archive::Record::Stopped);
    EXPECT_EQ(reader.volumes(), std::vector<std::string>{tmp.file("Data1.cab")});
}
