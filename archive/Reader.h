// The one walk of the package archive format: the header, the next record (following volume
// switches), the chunks of a data block, and passing over the rest of a block. The restore
// (TBackupFile) and the scan (list, verify, the package rules) both read through it, so a damaged
// archive is judged once, with one message.
//
// Failures leave as exceptions: ArchiveError for the format's own damage (with the reader's
// error code), and the stream's own exceptions, which carry the system's reason, unchanged.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/Exception.h"
#include "platform/Stream.h"

namespace archive
{

// The reader's error codes (those of TBackupFile) and their fixed English texts.
enum ErrorCode : int32_t {
    errCannotReadFile = 1,
    errOverwriteFailed = 2,
    errCannotReadArchive = 3,
    errCannotWriteArchive = 4,
    errInvalidArchiveType = 5,
    errCompression = 6,
    errFileIdTempFile = 7,
};
// ANSI; empty for an unknown code.
std::string errorText(int32_t code);

// Damage of the archive itself. The message is the code's text, followed by ": " and what was
// wrong where the reader knows more than the fixed text says.
class ArchiveError : public platform::Exception
{
public:
    explicit ArchiveError(int32_t code, const std::string& detail = {});
    int32_t code() const { return m_code; }

private:
    int32_t m_code;
};

struct ArchiveHeader {
    std::string title;
    int32_t totalSize = 0;
    int32_t headerExtra = 0;
};

struct Record {
    enum Kind {
        Member,       // storedName and fileDate are set; its data block follows
        Continuation, // after a volume switch: the data block that goes on with the last member
        End,          // the end marker
        Stopped,      // the next volume was not given: nothing more is read
    };
    Kind kind = End;
    std::string storedName;
    int32_t fileDate = 0;
};

// What a data block yields, one chunk at a time.
struct Chunk {
    const unsigned char* data = nullptr;
    int64_t size = 0;        // the member's bytes (inflated, or as stored); 0 when passed over
    int64_t packedBytes = 0; // the chunk's length in the archive
    bool endOfData = false;  // the block's end marker: no bytes
    // A chunk the reader could not make the member's bytes of (a zlib stream that fails, or a
    // length beyond the format's limit): data holds what it produced, and the block ends here.
    bool compressionError = false;
};

class Reader
{
public:
    // Asked at every volume switch, before the next volume is opened: the disk's number as the
    // prompt shows it ("2" for 002) and as a number, and the file that would be read. False stops
    // the walk (Record::Stopped).
    using NeedVolume = std::function<bool(uint16_t diskId, const std::string& diskNumber,
                                          const std::string& volumePath)>;

    // A volume set on disk, first volume archivePath.
    Reader(std::string archivePath, NeedVolume needVolume);
    // A host's stream, read from its position; it has no further volumes (a switch record in it is
    // damage), and it is neither positioned first nor closed here.
    explicit Reader(platform::TStream& source);
    ~Reader();
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    // Opens the first volume and reads the header. Any failure is ArchiveError
    // errCannotReadArchive, with the system's reason where there is one.
    const ArchiveHeader& readHeader();
    // The next record. Negative name lengths are passed over. A block still open is passed over
    // first.
    Record nextHeader();
    // The next chunk of the current block, inflated into the reader's buffer. After a chunk with
    // endOfData or compressionError the block is done.
    Chunk readData();
    // The next chunk of the current block passed over: its length is read and the position moved.
    Chunk skipChunk();
    // Like skipChunk, but a compressed chunk is inflated to count its bytes (size); one that does
    // not inflate counts what it gave, and is no failure.
    Chunk measureChunk();
    // Every chunk left in the current block, passed over.
    void skipData();

    // The volume files opened so far, first to last (none for a stream).
    const std::vector<std::string>& volumes() const { return m_volumes; }
    // What is being read, for messages: the open volume's path, empty for a stream.
    const std::string& volumePath() const { return m_archivePath; }

private:
    enum class Block { None, BeforeTag, Chunks };
    enum class ChunkUse { Read, Skip, Measure };
    Chunk chunk(ChunkUse use);
    Record switchVolume(const std::string& name);
    void openVolume(const std::string& path);
    void readTag();
    void inflateChunk(int64_t n, Chunk& chunk) const;

    std::string m_archivePath;
    NeedVolume m_needVolume;
    std::unique_ptr<platform::TFileStream> m_volume;
    platform::TStream* m_source = nullptr;
    bool m_fromStream = false;
    std::vector<std::string> m_volumes;
    ArchiveHeader m_header;
    Block m_block = Block::None;
    // One input and one output buffer of a chunk each, for the whole walk.
    std::unique_ptr<unsigned char[]> m_in;
    std::unique_ptr<unsigned char[]> m_out;
};

} // namespace archive
