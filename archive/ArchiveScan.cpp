// Reads every record and chunk of an archive, in memory, a chunk at a time.
#include "archive/ArchiveScan.h"

#include <algorithm>
#include <memory>
#include <zlib.h>

#include "archive/Format.h"
#include "archive/PackageRules.h"
#include "platform/CodePage.h"
#include "platform/Files.h"
#include "platform/Stream.h"

namespace archive
{

namespace
{

class Scanner
{
public:
    explicit Scanner(ScanResult& result)
        : m_result(result), m_in(std::make_unique<unsigned char[]>(MaxChunkBytes)),
          m_out(std::make_unique<unsigned char[]>(MaxChunkBytes))
    {
    }

    void run(const std::string& archivePath)
    {
        std::string name = archivePath;
        m_result.volumes.push_back(name);
        auto volume = std::make_unique<platform::TFileStream>(name, platform::FileMode::OpenRead);
        const int32_t titleLength = volume->readInt32();
        if (titleLength < 0 || titleLength > volume->Size())
            return problem("bad title length");
        m_result.title.resize(static_cast<size_t>(titleLength));
        volume->ReadBuffer(m_result.title.data(), titleLength);
        m_result.totalSize = volume->readInt32();
        m_result.headerExtra = volume->readInt32();

        for (;;) {
            const int32_t nameLength = volume->readInt32();
            if (nameLength == 0)
                return;
            if (nameLength < 0)
                continue;
            if (nameLength > volume->Size())
                return problem("bad name length");
            std::string storedName(static_cast<size_t>(nameLength), '\0');
            volume->ReadBuffer(storedName.data(), nameLength);
            if (storedName.compare(0, VolumeSwitchPrefix.size(), VolumeSwitchPrefix) == 0) {
                const std::string suffix =
                    storedName.substr(VolumeSwitchPrefix.size(), VolumeSuffixLength);
                if (!isVolumeSuffix(suffix))
                    return problem("bad volume switch record " + platform::utf8(storedName));
                name = volumeName(name, suffix);
                // A set that leads back to a volume already read would be walked for ever.
                if (std::find(m_result.volumes.begin(), m_result.volumes.end(), name) !=
                    m_result.volumes.end())
                    return problem("volume " + platform::utf8(name) + " named again");
                m_result.volumes.push_back(name);
                if (!platform::FileExists(name))
                    return problem("missing volume " + platform::utf8(name));
                volume =
                    std::make_unique<platform::TFileStream>(name, platform::FileMode::OpenRead);
                if (m_result.members.empty())
                    return problem("continuation volume before any member");
                if (!block(*volume, m_result.members.back()))
                    return;
                continue;
            }
            ScannedMember member;
            member.storedName = storedName;
            member.fileDate = volume->readInt32();
            m_result.members.push_back(member);
            m_keep = storedName != FileListName &&
                     sameFileKey(entryFileName(storedName)) == m_manifestKey;
            if (m_keep) {
                m_result.manifestFound = true;
                m_result.manifest.clear();
            }
            if (!block(*volume, m_result.members.back()))
                return;
        }
    }

private:
    void problem(const std::string& what) { m_result.problems.push_back(platform::ansi(what)); }

    bool block(platform::TStream& source, ScannedMember& member)
    {
        char tag[TagBytes];
        source.ReadBuffer(tag, TagBytes);
        if (!isDataTag(tag)) {
            problem("Invalid archive type");
            return false;
        }
        for (;;) {
            const int32_t length = source.readInt32();
            if (length == 0)
                return true;
            const int64_t n = length > 0 ? int64_t(length) : -int64_t(length);
            if (n > MaxChunkBytes) {
                problem("chunk of " + std::to_string(n) + " bytes in " +
                        platform::utf8(member.storedName));
                return false;
            }
            source.ReadBuffer(m_in.get(), n);
            ++member.chunks;
            member.packedBytes += n;
            if (length < 0) {
                member.size += n;
                if (m_keep)
                    m_result.manifest.append(reinterpret_cast<const char*>(m_in.get()),
                                             static_cast<size_t>(n));
                continue;
            }
            z_stream z{};
            if (inflateInit(&z) != Z_OK) {
                problem("Compression error");
                return false;
            }
            z.next_in = m_in.get();
            z.avail_in = static_cast<uInt>(n);
            z.next_out = m_out.get();
            z.avail_out = MaxChunkBytes;
            const int rc = inflate(&z, Z_NO_FLUSH);
            member.size += static_cast<int64_t>(z.total_out);
            if (m_keep)
                m_result.manifest.append(reinterpret_cast<const char*>(m_out.get()),
                                         static_cast<size_t>(z.total_out));
            const bool ended = rc == Z_STREAM_END && z.avail_in == 0;
            inflateEnd(&z);
            if (!ended)
                problem("Compression error in " + platform::utf8(member.storedName) + " chunk " +
                        std::to_string(member.chunks));
        }
    }

    ScanResult& m_result;
    const std::string m_manifestKey = sameFileKey(ManifestName);
    bool m_keep = false; // the member being read is the manifest
    std::unique_ptr<unsigned char[]> m_in;
    std::unique_ptr<unsigned char[]> m_out;
};

} // namespace

ScanResult scanArchive(const std::string& archivePath)
{
    ScanResult result;
    try {
        Scanner(result).run(archivePath);
    } catch (const platform::Exception& e) {
        result.problems.push_back(e.message());
    }
    return result;
}

} // namespace archive
