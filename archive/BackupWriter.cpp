// Writes package archives, chunk by chunk, volume by volume.
#include "archive/BackupWriter.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <zlib.h>

#include "archive/Format.h"
#include "platform/CodePage.h"

namespace archive
{

namespace
{

constexpr int32_t SwitchRecordBytes = 4 + int32_t(VolumeSwitchPrefix.size() + VolumeSuffixLength);
// What must stay free inside a data block to close it and switch volumes.
constexpr int64_t BlockReserve = 4 + SwitchRecordBytes;
// The cap follows from the three-digit suffix: the first volume keeps the archive's own name, and
// the later ones run from .002 to .999.
constexpr int MaxVolumes = 999;

// Maps the level to zlib's. clNone never reaches here from the constructor, because no deflate
// stream is made for it; both clNone and clDefault get zlib's default level.
int zlibLevel(TCompressionLevel level)
{
    switch (level) {
    case clFastest:
        return Z_BEST_SPEED;
    case clMax:
        return Z_BEST_COMPRESSION;
    case clDefault:
    case clNone:
        break;
    }
    return Z_DEFAULT_COMPRESSION;
}

} // namespace

// The pending buffer holds one chunk of input, and the packed buffer is sized by compressBound, so
// a single deflate call with Z_FINISH can finish any chunk. The first volume is created before the
// constructor returns.
TBackupWriter::TBackupWriter(std::string archiveName, TCompressionLevel level,
                             int64_t maxVolumeBytes)
    : m_archiveName(std::move(archiveName)), m_level(level), m_maxVolumeBytes(maxVolumeBytes),
      m_pending(std::make_unique<unsigned char[]>(MaxChunkBytes)),
      m_packed(std::make_unique<unsigned char[]>(compressBound(MaxChunkBytes)))
{
    // With clNone there is no stream, and flushChunk stores every chunk uncompressed.
    if (m_level != clNone) {
        m_deflate = std::make_unique<z_stream_s>();
        if (deflateInit(m_deflate.get(), zlibLevel(m_level)) != Z_OK) {
            m_deflate.reset();
            throw platform::Exception(platform::ansi("Compression error"));
        }
    }
    openVolume();
}

// deflateEnd runs only for a stream that deflateInit accepted, because a failed init is reset
// before the constructor throws.
TBackupWriter::~TBackupWriter()
{
    if (m_deflate)
        deflateEnd(m_deflate.get());
}

// Each later volume takes the suffix of its position: with one volume written, "pack.cab" gives
// "pack.002". Opening resets the byte count and marks the volume fresh, so nextVolume refuses to
// switch again until a member record or chunk lands in it.
void TBackupWriter::openVolume()
{
    std::string name = m_archiveName;
    if (!m_volumes.empty()) {
        if (m_volumes.size() >= MaxVolumes)
            throw platform::Exception(platform::ansi("Too many volumes"));
        char suffix[8];
        std::snprintf(suffix, sizeof suffix, "%03zu", m_volumes.size() + 1);
        name = volumeName(m_archiveName, suffix);
    }
    m_file = std::make_unique<platform::TFileStream>(name, platform::FileMode::Create);
    m_volumes.push_back(name);
    m_used = 0;
    m_fresh = true;
}

// Bytes still usable in this volume, after keeping back what a later switch needs: 16 for the
// switch record, or 20 inside a data block, where the zero that closes the block comes first. For
// example, with a limit of 100 and 60 used inside a block, 20 are left. An unlimited volume
// reports a huge figure that is never reached.
int64_t TBackupWriter::room() const
{
    if (m_maxVolumeBytes <= 0)
        return INT64_MAX / 2;
    return m_maxVolumeBytes - m_used - (m_inBlock ? BlockReserve : SwitchRecordBytes);
}

// Every write to the volume goes through put or putInt32, so m_used tracks the volume's length.
void TBackupWriter::put(const void* data, size_t size)
{
    m_file->WriteBuffer(data, static_cast<int64_t>(size));
    m_used += static_cast<int64_t>(size);
}

void TBackupWriter::putInt32(int32_t value)
{
    m_file->writeInt32(value);
    m_used += 4;
}

// Lays out the title's length and bytes, then TotalSize, then headerExtra. The offset is taken in
// the current volume, but finish patches the first volume, so this call belongs right after
// construction.
void TBackupWriter::writeHeader(const std::string& ansiTitle, int32_t totalSize,
                                int32_t headerExtra)
{
    // Texts in an archive are in the package's code page.
    std::string title;
    if (!platform::tryToPackage(ansiTitle, title))
        throw platform::Exception(platform::ansi("The title cannot be written in the code page ") +
                                  platform::packageCodePage());
    putInt32(static_cast<int32_t>(title.size()));
    put(title.data(), title.size());
    // The offset is remembered before the placeholder 0 is written, so finish can seek back to the
    // field.
    if (totalSize == CountedTotalSize)
        m_totalSizeOffset = m_used;
    putInt32(totalSize == CountedTotalSize ? 0 : totalSize);
    putInt32(headerExtra);
    // The header must leave room for a switch record. m_fresh is still set at this point, so this
    // volume could not switch anyway.
    if (room() < 0)
        throw platform::Exception(platform::ansi("Volume size too small for the archive header"));
}

// Ends the current volume with a switch record and opens the next volume. Inside a block, a zero
// length closes the block first, and the new volume reopens it under a fresh tag so chunks go on.
// Between members, the new volume gets a tag and an immediate zero, which makes an empty block.
// The switch is refused on a volume that has taken no record or chunk, and before the first
// member.
void TBackupWriter::nextVolume()
{
    if (m_fresh)
        throw platform::Exception(platform::ansi("Volume size too small"));
    if (!m_memberSeen)
        throw platform::Exception(platform::ansi("Volume size too small for the first member"));
    const bool wasInBlock = m_inBlock;
    if (m_inBlock)
        putInt32(0);
    char record[32];
    // The digits equal the suffix that openVolume computes next, so the record names the file that
    // is really created: with one volume, "NEXT:DISK002".
    std::snprintf(record, sizeof record, "%s%03zu", std::string(VolumeSwitchPrefix).c_str(),
                  m_volumes.size() + 1);
    // The length field counts the record's 12 name bytes.
    putInt32(SwitchRecordBytes - 4);
    put(record, SwitchRecordBytes - 4);
    openVolume();
    // A continuation volume opens with a data block of the last member, empty when the switch
    // fell between members.
    put(DataTag, TagBytes);
    m_inBlock = true;
    if (!wasInBlock) {
        putInt32(0);
        m_inBlock = false;
    }
}

// Writes the member record (name length, name, date) and opens the member's data block with the
// tag. The record needs recordBytes plus 4, because the larger in-block reserve applies once
// m_inBlock is set. For example, a 5-byte name needs 17 + 4 = 21 bytes of room. If that is not
// there, one switch is tried.
void TBackupWriter::beginMember(const std::string& ansiName, int32_t fileDate)
{
    std::string storedName;
    if (!platform::tryToPackage(ansiName, storedName))
        throw platform::Exception(platform::ansi("The stored name cannot be written in the code "
                                                 "page ") +
                                  platform::packageCodePage() + ": " + ansiName);
    // An empty name would write the same zero length that finish uses as the end marker, and the
    // length field holds only an int32.
    if (storedName.empty() || storedName.size() > INT32_MAX)
        throw platform::Exception(platform::ansi("Invalid stored name"));
    const auto recordBytes = static_cast<int64_t>(4 + storedName.size() + 4 + TagBytes);
    // The record, its date and the tag stay together; the block reserve must fit behind them.
    if (recordBytes + (BlockReserve - SwitchRecordBytes) > room())
        nextVolume();
    if (recordBytes + (BlockReserve - SwitchRecordBytes) > room())
        throw platform::Exception(platform::ansi("Volume size too small for ") + ansiName);
    putInt32(static_cast<int32_t>(storedName.size()));
    put(storedName.data(), storedName.size());
    putInt32(fileDate);
    put(DataTag, TagBytes);
    m_inBlock = true;
    m_memberSeen = true;
    m_fresh = false;
    m_pendingBytes = 0;
}

// m_dataBytes counts raw input, for CountedTotalSize. Input fills the pending chunk, and a full
// chunk is flushed. A flush cut short by the volume's room keeps the rest at the front, and the
// next pass tops it up. A partial last chunk waits for endMember.
void TBackupWriter::writeData(const void* data, size_t size)
{
    const auto* at = static_cast<const unsigned char*>(data);
    m_dataBytes += static_cast<int64_t>(size);
    while (size > 0) {
        const size_t n = std::min(size, MaxChunkBytes - m_pendingBytes);
        std::memcpy(m_pending.get() + m_pendingBytes, at, n);
        m_pendingBytes += n;
        at += n;
        size -= n;
        while (m_pendingBytes == size_t(MaxChunkBytes))
            flushChunk(m_pendingBytes);
    }
}

// Compresses the first inputBytes pending bytes; writes the chunk and returns true when it
// shrank and fits in avail bytes.
bool TBackupWriter::putCompressed(size_t inputBytes, int64_t avail)
{
    // The reset makes each chunk a separate zlib stream that depends on no earlier chunk.
    deflateReset(m_deflate.get());
    m_deflate->next_in = m_pending.get();
    m_deflate->avail_in = static_cast<uInt>(inputBytes);
    m_deflate->next_out = m_packed.get();
    m_deflate->avail_out = static_cast<uInt>(compressBound(MaxChunkBytes));
    if (deflate(m_deflate.get(), Z_FINISH) != Z_STREAM_END)
        throw platform::Exception(platform::ansi("Compression error"));
    const auto packed = static_cast<size_t>(m_deflate->total_out);
    // Nothing has been written yet when the result is not smaller or exceeds avail, so the caller
    // can still store or retry. A written chunk carries a positive length.
    if (packed >= inputBytes || static_cast<int64_t>(packed) > avail)
        return false;
    putInt32(static_cast<int32_t>(packed));
    put(m_packed.get(), packed);
    return true;
}

// Writes one chunk from the start of the pending bytes: compressed when that shrinks it, else
// stored; cut shorter when the volume has less room.
void TBackupWriter::flushChunk(size_t inputBytes)
{
    if (room() < 4 + 1)
        nextVolume();
    const int64_t avail = room() - 4;
    if (avail < 1)
        throw platform::Exception(platform::ansi("Volume size too small"));
    // What the room holds stored; a compressed chunk that does not fit whole is retried from that.
    const size_t fits =
        std::min<size_t>(inputBytes, static_cast<size_t>(std::min<int64_t>(avail, MaxChunkBytes)));
    size_t take = fits;
    if (m_deflate && putCompressed(inputBytes, avail)) {
        take = inputBytes;
    } else if (!(m_deflate && fits < inputBytes && putCompressed(fits, avail))) {
        putInt32(-static_cast<int32_t>(fits));
        put(m_pending.get(), fits);
    }
    m_fresh = false;
    // memmove, because the leftover bytes and their new place overlap.
    std::memmove(m_pending.get(), m_pending.get() + take, m_pendingBytes - take);
    m_pendingBytes -= take;
}

// Flushing may cross volumes; the zero length then closes the block wherever it ended.
void TBackupWriter::endMember()
{
    while (m_pendingBytes > 0)
        flushChunk(m_pendingBytes);
    putInt32(0);
    m_inBlock = false;
}

// Reading stops at the first read that returns zero or fewer bytes; the stack buffer holds one
// chunk.
void TBackupWriter::addMember(const std::string& storedName, int32_t fileDate,
                              platform::TStream& source)
{
    beginMember(storedName, fileDate);
    unsigned char buffer[MaxChunkBytes];
    for (;;) {
        const int64_t got = source.Read(buffer, sizeof buffer);
        if (got <= 0)
            break;
        writeData(buffer, static_cast<size_t>(got));
    }
    endMember();
}

// Closes an open member, then writes a zero where the next member's name length would stand, as
// the end marker. The last volume is closed before the first is reopened, which matters when they
// are the same file. The patched count covers every member written, capped at INT32_MAX.
void TBackupWriter::finish()
{
    if (m_inBlock)
        endMember();
    putInt32(0);
    m_file.reset();
    if (m_totalSizeOffset >= 0 && !m_volumes.empty()) {
        platform::TFileStream first(m_volumes.front(), platform::FileMode::OpenWrite);
        first.Seek(m_totalSizeOffset, platform::SeekOrigin::Beginning);
        first.writeInt32(static_cast<int32_t>(std::min<int64_t>(m_dataBytes, INT32_MAX)));
    }
}

} // namespace archive
