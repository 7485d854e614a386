// Reads every record and chunk of an archive through the archive reader, in memory, a chunk at
// a time.
#include "archive/ArchiveScan.h"

#include "archive/Format.h"
#include "archive/PackageRules.h"
#include "archive/Reader.h"
#include "platform/CodePage.h"
#include "platform/Files.h"
#include "platform/Stream.h"

namespace archive
{

namespace
{

// Reads what a restore of every member writes, and passes over what it passes over, so that the
// scan finds exactly the damage a restore finds: FILE:LIST is only measured (its bytes count for
// TotalSize), a continuation before any member is passed over.
class Scanner
{
public:
    explicit Scanner(ScanResult& result) : m_result(result) {}

    void run(Reader& reader)
    {
        const ArchiveHeader& header = reader.readHeader();
        m_result.title = header.title;
        m_result.totalSize = header.totalSize;
        m_result.headerExtra = header.headerExtra;
        for (;;) {
            const Record record = reader.nextHeader();
            if (record.kind == Record::End || record.kind == Record::Stopped)
                return;
            if (record.kind == Record::Member)
                addMember(record);
            if (m_result.members.empty())
                reader.skipData();
            else if (!readBlock(reader, m_result.members.back()))
                return;
        }
    }

private:
    void addMember(const Record& record)
    {
        ScannedMember member;
        member.storedName = record.storedName;
        member.fileDate = record.fileDate;
        m_result.members.push_back(member);
        m_keep = record.storedName != FileListName &&
                 sameFileKey(entryFileName(record.storedName)) == m_manifestKey;
        if (m_keep) {
            m_result.manifestFound = true;
            m_result.manifest.clear();
        }
    }

    // False when the block is damaged.
    bool readBlock(Reader& reader, ScannedMember& member)
    {
        const bool measureOnly = member.storedName == FileListName;
        for (;;) {
            const Chunk chunk = measureOnly ? reader.measureChunk() : reader.readData();
            if (chunk.endOfData)
                return true;
            ++member.chunks;
            member.packedBytes += chunk.packedBytes;
            member.size += chunk.size;
            if (m_keep)
                m_result.manifest.append(reinterpret_cast<const char*>(chunk.data),
                                         static_cast<size_t>(chunk.size));
            if (chunk.compressionError) {
                m_result.problems.push_back(errorText(errCompression));
                return false;
            }
        }
    }

    ScanResult& m_result;
    const std::string m_manifestKey = sameFileKey(ManifestName);
    bool m_keep = false; // the member being read is the manifest
};

void scan(Reader& reader, ScanResult& result)
{
    try {
        Scanner(result).run(reader);
    } catch (const platform::Exception& e) {
        result.problems.push_back(e.message());
    }
    result.volumes = reader.volumes();
}

} // namespace

ScanResult scanArchive(const std::string& archivePath)
{
    ScanResult result;
    // A volume that is not there ends the walk; nobody is asked for it.
    Reader reader(archivePath, [&result](uint16_t, const std::string&, const std::string& path) {
        if (platform::FileExists(path))
            return true;
        result.problems.push_back(platform::ansi("missing volume ") + path);
        return false;
    });
    scan(reader, result);
    return result;
}

ScanResult scanArchive(platform::TStream& source)
{
    ScanResult result;
    Reader reader(source);
    scan(reader, result);
    return result;
}

} // namespace archive
