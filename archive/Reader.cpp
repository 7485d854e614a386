// The archive format read once: header, records, volume switches, data blocks and chunks.
#include "archive/Reader.h"

#include <algorithm>
#include <zlib.h>

#include "archive/Format.h"
#include "platform/CodePage.h"

namespace archive
{

namespace
{

// Reads count bytes; false when the data end first. A failing device throws with its reason.
bool readFully(platform::TStream& source, void* buffer, int64_t count)
{
    auto* at = static_cast<unsigned char*>(buffer);
    while (count > 0) {
        const int64_t got = source.Read(at, count);
        if (got <= 0)
            return false;
        at += got;
        count -= got;
    }
    return true;
}

bool readInt32(platform::TStream& source, int32_t& value)
{
    unsigned char b[4];
    if (!readFully(source, b, 4))
        return false;
    value = static_cast<int32_t>(uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 |
                                 uint32_t(b[3]) << 24);
    return true;
}

// Closes the inflater on every way out of a chunk.
struct InflateGuard {
    z_stream* stream;
    ~InflateGuard() { inflateEnd(stream); }
};

} // namespace

std::string errorText(int32_t code)
{
    // By code, from errCannotReadFile on.
    static constexpr const char* texts[] = {
        "Cannot read file",
        "Overwriting file failed",
        "Cannot read archive",
        "Cannot write to archive",
        "Invalid archive type",
        "Compression error",
        "Cannot create temporary file to save the file IDs",
    };
    constexpr int32_t count = sizeof texts / sizeof texts[0];
    if (code < errCannotReadFile || code >= errCannotReadFile + count)
        return {};
    return platform::ansi(texts[code - errCannotReadFile]);
}

ArchiveError::ArchiveError(int32_t code, const std::string& detail)
    : platform::Exception(detail.empty() ? errorText(code) : errorText(code) + ": " + detail),
      m_code(code)
{
}

Reader::Reader(std::string archivePath, NeedVolume needVolume)
    : m_archivePath(std::move(archivePath)), m_needVolume(std::move(needVolume)),
      m_in(std::make_unique<unsigned char[]>(MaxChunkBytes)),
      m_out(std::make_unique<unsigned char[]>(MaxChunkBytes))
{
}

Reader::Reader(platform::TStream& source)
    : m_source(&source), m_fromStream(true), m_in(std::make_unique<unsigned char[]>(MaxChunkBytes)),
      m_out(std::make_unique<unsigned char[]>(MaxChunkBytes))
{
}

Reader::~Reader() = default;

void Reader::openVolume(const std::string& path)
{
    m_archivePath = path;
    m_volumes.push_back(path);
    m_volume = std::make_unique<platform::TFileStream>(path, platform::FileMode::OpenRead);
    m_source = m_volume.get();
}

const ArchiveHeader& Reader::readHeader()
{
    bool whole = false;
    try {
        if (!m_fromStream)
            openVolume(m_archivePath);
        int32_t titleLength = 0;
        whole = readInt32(*m_source, titleLength);
        // Piece by piece: a bogus length costs no more memory than the data really there.
        for (int64_t left = std::max(titleLength, 0); whole && left > 0;) {
            const int64_t n = std::min<int64_t>(left, MaxChunkBytes);
            whole = readFully(*m_source, m_in.get(), n);
            m_header.title.append(reinterpret_cast<const char*>(m_in.get()),
                                  static_cast<size_t>(n));
            left -= n;
        }
        if (!platform::packageTextIsAnsi())
            m_header.title = platform::fromPackage(m_header.title);
        whole = whole && readInt32(*m_source, m_header.totalSize) &&
                readInt32(*m_source, m_header.headerExtra);
    } catch (const platform::Exception& e) {
        // No access, a failing disk: the system's reason stays with the fixed text.
        throw ArchiveError(errCannotReadArchive, e.message());
    }
    if (!whole)
        throw ArchiveError(errCannotReadArchive);
    return m_header;
}

Record Reader::nextHeader()
{
    // After a stop at a volume switch there is nothing left to read.
    if (!m_source) {
        Record stopped;
        stopped.kind = Record::Stopped;
        return stopped;
    }
    if (m_block != Block::None)
        skipData();
    for (;;) {
        const int32_t nameLength = m_source->readInt32();
        if (nameLength == 0)
            return {};
        if (nameLength < 0)
            continue;
        Record record;
        record.kind = Record::Member;
        for (int64_t left = nameLength; left > 0;) {
            const int64_t n = std::min<int64_t>(left, MaxChunkBytes);
            m_source->ReadBuffer(m_in.get(), n);
            record.storedName.append(reinterpret_cast<const char*>(m_in.get()),
                                     static_cast<size_t>(n));
            left -= n;
        }
        if (record.storedName.compare(0, VolumeSwitchPrefix.size(), VolumeSwitchPrefix) == 0)
            return switchVolume(record.storedName);
        if (!platform::packageTextIsAnsi())
            record.storedName = platform::fromPackage(record.storedName);
        record.fileDate = m_source->readInt32();
        m_block = Block::BeforeTag;
        return record;
    }
}

Record Reader::switchVolume(const std::string& name)
{
    // A host's stream has no volumes to go on with.
    if (m_fromStream)
        throw ArchiveError(errInvalidArchiveType);
    m_volume.reset();
    m_source = nullptr;
    const std::string suffix = name.substr(VolumeSwitchPrefix.size(), VolumeSuffixLength);
    if (!isVolumeSuffix(suffix))
        throw ArchiveError(errInvalidArchiveType);
    std::string diskNumber = suffix;
    while (!diskNumber.empty() && diskNumber.front() == '0')
        diskNumber.erase(0, 1);
    const auto diskId = static_cast<uint16_t>(diskNumber.empty() ? 0 : std::stoi(diskNumber));
    const std::string next = volumeName(m_archivePath, suffix);
    // A set whose switch records lead back to a volume already read would go round for ever,
    // appending the same data again and again.
    if (std::find(m_volumes.begin(), m_volumes.end(), next) != m_volumes.end())
        throw ArchiveError(errInvalidArchiveType, "volume " + next + " named again");
    Record record;
    if (!m_needVolume(diskId, diskNumber, next)) {
        record.kind = Record::Stopped;
        return record;
    }
    openVolume(next);
    m_block = Block::BeforeTag;
    record.kind = Record::Continuation;
    return record;
}

void Reader::readTag()
{
    char tag[TagBytes];
    m_source->ReadBuffer(tag, TagBytes);
    if (!isDataTag(tag))
        throw ArchiveError(errInvalidArchiveType);
    m_block = Block::Chunks;
}

Chunk Reader::readData()
{
    return chunk(ChunkUse::Read);
}

Chunk Reader::skipChunk()
{
    return chunk(ChunkUse::Skip);
}

Chunk Reader::measureChunk()
{
    return chunk(ChunkUse::Measure);
}

void Reader::skipData()
{
    while (m_block != Block::None)
        chunk(ChunkUse::Skip);
}

Chunk Reader::chunk(ChunkUse use)
{
    Chunk result;
    if (m_block == Block::None) {
        result.endOfData = true;
        return result;
    }
    if (m_block == Block::BeforeTag)
        readTag();
    const int32_t length = m_source->readInt32();
    if (length == 0) {
        m_block = Block::None;
        result.endOfData = true;
        return result;
    }
    const int64_t n = length > 0 ? int64_t(length) : -int64_t(length);
    result.packedBytes = n;
    if (use == ChunkUse::Skip || n > MaxChunkBytes) {
        // Outside the format when read: no buffer takes it. Stepped over, so the stream stays
        // in step.
        m_source->Seek(n, platform::SeekOrigin::Current);
        result.compressionError = use == ChunkUse::Read && n > MaxChunkBytes;
        return result;
    }
    m_source->ReadBuffer(m_in.get(), n);
    if (length < 0) {
        result.data = m_in.get();
        result.size = n;
        return result;
    }
    inflateChunk(n, result);
    // Counting is all a measured chunk is read for; its content is not judged.
    if (use == ChunkUse::Measure)
        result.compressionError = false;
    return result;
}

void Reader::inflateChunk(int64_t n, Chunk& chunk) const
{
    z_stream z{};
    if (inflateInit(&z) != Z_OK) {
        chunk.compressionError = true;
        return;
    }
    InflateGuard guard{&z};
    z.next_in = m_in.get();
    z.avail_in = static_cast<uInt>(n);
    z.next_out = m_out.get();
    z.avail_out = MaxChunkBytes;
    // A chunk is one whole zlib stream; one that does not end within one call (cut short, or
    // more than a buffer of output) is as broken as a bad one.
    chunk.compressionError = inflate(&z, Z_NO_FLUSH) != Z_STREAM_END;
    chunk.data = m_out.get();
    chunk.size = static_cast<int64_t>(z.total_out);
}

} // namespace archive
