// TBackupWriter: what it writes is read back by TBackupFile; chunks and volumes keep their limits.
#include "archive/BackupWriter.h"

#include <gtest/gtest.h>

#include <cstring>

#include "archive/Format.h"
#include "platform/Files.h"
#include "tests/archive/ArchiveBytes.h"
#include "tests/support/FakeUi.h"
#include "tests/support/TempFolder.h"

using archive::TBackupWriter;
using archivetest::Bytes;
using testsupport::FakeUi;
using testsupport::TempFolder;

namespace
{

const int32_t Date = platform::dateTimeToDos(2020, 2, 29, 23, 59, 58);

std::string sqlText(size_t size)
{
    std::string s;
    for (int i = 0; s.size() < size; ++i)
        s += "UPDATE stock SET qty = qty + " + std::to_string(i % 97) +
             " WHERE id = " + std::to_string(i) + "\r\nGO\r\n";
    s.resize(size);
    return s;
}

std::string noise(size_t size)
{
    std::string s(size, '\0');
    uint32_t x = 2463534242u;
    for (char& c : s) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x);
    }
    return s;
}

// The chunk lengths of a single-volume archive's data blocks, in order (0 ends a block).
std::vector<int32_t> chunkLengths(const std::string& a)
{
    std::vector<int32_t> out;
    size_t at = 0;
    auto i32 = [&] {
        int32_t v;
        std::memcpy(&v, a.data() + at, 4);
        at += 4;
        return v;
    };
    // The length is read before `at` is updated (C++17 sequences the right operand first), so `at`
    // ends at 4 plus the title length. This skips the length word and the title bytes.
    at += 4 + static_cast<size_t>(i32()) - 4; // title
    // Skips the eight header bytes after the title. In the worked example these are the 3 given to
    // writeHeader and a zero word.
    at += 8;
    // A zero name length ends the member list.
    for (int32_t len; (len = i32()) != 0;) {
        // Skips the name, then the date word and the tag word, so `at` lands on the member's first
        // chunk length.
        at += static_cast<size_t>(len) + 4 + 4; // name, date, tag
        for (int32_t c; (c = i32()) != 0;) {
            out.push_back(c);
            // A negative length marks a stored chunk whose payload is -c bytes. A positive one is
            // a compressed payload of c bytes.
            at += static_cast<size_t>(c < 0 ? -c : c);
        }
        // A 0 is pushed after each member's chunks, so tests can count entries per member. Two
        // chunks per member give three entries.
        out.push_back(0);
    }
    return out;
}

} // namespace

TEST(BackupWriter, RoundTripForEveryLevel)
{
    FakeUi ui;
    TempFolder tmp;
    // The members cover an empty file, one byte, and text of exactly 16384 bytes, the chunk size
    // seen in ChunksThatDoNotShrinkAreStored. They also cover larger text spanning several chunks,
    // and incompressible noise.
    const std::string members[] = {"", "x", sqlText(16384), sqlText(100000), noise(40000)};
    for (TCompressionLevel level : {clFastest, clNone, clDefault, clMax}) {
        SCOPED_TRACE(level);
        const std::string name = tmp.file("a" + std::to_string(level) + ".cab");
        {
            TBackupWriter writer(name, level);
            writer.writeHeader("Title", 156385);
            for (size_t i = 0; i < std::size(members); ++i) {
                platform::TMemoryStream source(members[i]);
                writer.addMember("C:\\pkg\\m" + std::to_string(i) + ".sql", Date, source);
            }
            writer.finish();
            // With no volume size given, the whole archive stays in the one named file.
            EXPECT_EQ(writer.volumes(), std::vector<std::string>{name});
        }
        const std::string bytes = platform::readFileBytes(name);
        for (int32_t c : chunkLengths(bytes)) {
            EXPECT_LE(c, archive::MaxChunkBytes);
            EXPECT_GE(c, -archive::MaxChunkBytes);
            // clNone must store every chunk, so no chunk length may be positive.
            if (level == clNone) {
                EXPECT_LE(c, 0);
            }
        }
        TBackupFile backup;
        // Clears the output left by the previous level, so stale files cannot satisfy the checks.
        platform::deleteTree(tmp.file("out"));
        ASSERT_TRUE(backup.Restore(name, tmp.file("out")));
        for (size_t i = 0; i < std::size(members); ++i) {
            EXPECT_EQ(tmp.read("out/m" + std::to_string(i) + ".sql"), members[i]) << i;
            // The DOS date given to addMember must come back as the restored file's age.
            EXPECT_EQ(platform::fileAgeDos(tmp.file("out/m" + std::to_string(i) + ".sql")), Date);
        }
    }
}

TEST(BackupWriter, ChunksThatDoNotShrinkAreStored)
{
    TempFolder tmp;
    const std::string name = tmp.file("a.cab");
    {
        TBackupWriter writer(name, clMax);
        writer.writeHeader("", 0);
        platform::TMemoryStream random(noise(20000));
        writer.addMember("C:\\r", Date, random);
        platform::TMemoryStream textual(sqlText(20000));
        writer.addMember("C:\\t", Date, textual);
        writer.finish();
    }
    const std::vector<int32_t> lengths = chunkLengths(platform::readFileBytes(name));
    // Each 20000-byte member needs two chunks (16384 + 3616) plus its terminating 0, giving six
    // entries.
    ASSERT_EQ(lengths.size(), 6u);
    // Noise does not shrink under clMax, so both of its chunks are stored with negative lengths.
    EXPECT_EQ(lengths[0], -16384);
    EXPECT_EQ(lengths[1], -(20000 - 16384));
    // The text member compresses, so its two chunks have positive lengths.
    EXPECT_GT(lengths[3], 0);
    EXPECT_GT(lengths[4], 0);
}

TEST(BackupWriter, VolumesStayWithinTheirSize)
{
    FakeUi ui;
    const std::string data[] = {sqlText(70000), noise(50000), "tiny"};
    // Every size here is below the total data, so splitting is always required. At 200 bytes even
    // a single chunk cannot fit in one volume.
    for (int64_t volumeBytes : {200, 1000, 16500, 40000}) {
        for (TCompressionLevel level : {clFastest, clNone}) {
            SCOPED_TRACE(std::to_string(volumeBytes) + "/" + std::to_string(level));
            TempFolder tmp;
            std::vector<std::string> volumes;
            {
                TBackupWriter writer(tmp.file("Data1.cab"), level, volumeBytes);
                writer.writeHeader("", 120004);
                for (size_t i = 0; i < std::size(data); ++i) {
                    platform::TMemoryStream source(data[i]);
                    writer.addMember("C:\\m" + std::to_string(i), Date, source);
                }
                writer.finish();
                volumes = writer.volumes();
            }
            ASSERT_GE(volumes.size(), 2u);
            for (size_t v = 0; v < volumes.size(); ++v) {
                char suffix[32];
                // Volume v+1 is named with a three-digit suffix; for example, v = 1 gives
                // "Data1.002". Only the first volume keeps the .cab name.
                std::snprintf(suffix, sizeof suffix, ".%03zu", v + 1);
                EXPECT_EQ(volumes[v],
                          v == 0 ? tmp.file("Data1.cab") : tmp.file(std::string("Data1") + suffix));
                // No volume file may exceed the requested size.
                EXPECT_LE(int64_t(platform::readFileBytes(volumes[v]).size()), volumeBytes);
            }
            TBackupFile backup;
            // Restore is given only the first volume and must find the rest by name.
            ASSERT_TRUE(backup.Restore(tmp.file("Data1.cab"), tmp.file("out")));
            for (size_t i = 0; i < std::size(data); ++i)
                EXPECT_EQ(tmp.read("out/m" + std::to_string(i)), data[i]);
        }
    }
}

TEST(BackupWriter, VolumeTooSmallIsRefused)
{
    TempFolder tmp;
    // 40 bytes cannot hold the header plus this member's name record.
    TBackupWriter writer(tmp.file("a.cab"), clNone, 40);
    writer.writeHeader("", 0);
    // beginMember must throw rather than write a member record the volume cannot contain.
    EXPECT_THROW(writer.beginMember("C:\\a-rather-long-name.sql", Date), platform::Exception);
}

TEST(BackupWriter, WritesTheWorkedExampleByteForByte)
{
    TempFolder tmp;
    {
        TBackupWriter writer(tmp.file("a.cab"), clFastest);
        writer.writeHeader("", 3);
        writer.beginMember("C:\\a.sql", platform::dateTimeToDos(2008, 5, 20, 10, 30, 0));
        writer.writeData("abc", 3); // "abc" does not shrink: a stored chunk
        writer.finish();
    }
    // The explicit length of 47 is needed because the literal holds NUL bytes. It sums 12 header
    // bytes, 12 for the name length and name, 8 for date and tag, 7 for the chunk length and
    // "abc", and 8 for the two terminating zeros.
    const std::string expected("\x00\x00\x00\x00"
                               "\x03\x00\x00\x00"
                               "\x00\x00\x00\x00"
                               "\x08\x00\x00\x00"
                               "C:\\a.sql"
                               "\xC0\x53\xB4\x38"
                               "EC2\x00"
                               "\xFD\xFF\xFF\xFF"
                               "abc"
                               "\x00\x00\x00\x00"
                               "\x00\x00\x00\x00",
                               47);
    EXPECT_EQ(platform::readFileBytes(tmp.file("a.cab")), expected);
}
