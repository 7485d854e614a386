// The packing side of the package archive: writes the header, members cut into chunks of at most
// 16384 bytes (zlib when that shrinks them, else stored), and splits into volumes on request.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "archive/Backup.h"
#include "platform/Stream.h"

struct z_stream_s;

namespace archive
{

class TBackupWriter
{
public:
    // maxVolumeBytes 0: one volume. Otherwise no volume grows larger than that; the volumes after
    // the first are named like the archive with the extensions .002, .003 ...
    TBackupWriter(std::string archiveName, TCompressionLevel level, int64_t maxVolumeBytes = 0);
    ~TBackupWriter();
    TBackupWriter(const TBackupWriter&) = delete;
    TBackupWriter& operator=(const TBackupWriter&) = delete;

    // totalSize CountedTotalSize: the header gets the bytes of data written (all members, capped
    // at the largest value the field holds), filled in by finish().
    static constexpr int32_t CountedTotalSize = -1;
    // The title and the stored names are ANSI texts, written in the package's code page; one
    // that code page cannot hold is refused (platform/CodePage.h).
    void writeHeader(const std::string& ansiTitle, int32_t totalSize, int32_t headerExtra = 0);
    void beginMember(const std::string& ansiName, int32_t fileDate);
    void writeData(const void* data, size_t size);
    void endMember();
    // A whole member from a stream, read to its end.
    void addMember(const std::string& storedName, int32_t fileDate, platform::TStream& source);
    // Writes the end marker and closes the last volume.
    void finish();

    // Every volume written so far, first to last.
    const std::vector<std::string>& volumes() const { return m_volumes; }

private:
    void openVolume();
    void put(const void* data, size_t size);
    void putInt32(int32_t value);
    void flushChunk(size_t inputBytes);
    bool putCompressed(size_t inputBytes, int64_t avail);
    void nextVolume();
    int64_t room() const;

    std::string m_archiveName;
    TCompressionLevel m_level;
    int64_t m_maxVolumeBytes;
    std::unique_ptr<platform::TFileStream> m_file;
    std::vector<std::string> m_volumes;
    int64_t m_used = 0;
    int64_t m_dataBytes = 0;
    int64_t m_totalSizeOffset = -1; // where finish() fills in the counted TotalSize
    bool m_inBlock = false;
    bool m_memberSeen = false;
    bool m_fresh = true;
    std::unique_ptr<unsigned char[]> m_pending;
    size_t m_pendingBytes = 0;
    std::unique_ptr<unsigned char[]> m_packed;
    std::unique_ptr<z_stream_s> m_deflate;
};

} // namespace archive
