// Walks a package archive without writing anything: lists its members and checks every chunk a
// restore would write, following volumes. Used by jxcpack list/verify, the package rules and the
// unpack benchmark.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform
{
class TStream;
}

namespace archive
{

struct ScannedMember {
    std::string storedName;
    int32_t fileDate = 0;
    int64_t size = 0;        // bytes after inflating
    int64_t packedBytes = 0; // chunk bytes as stored
    int64_t chunks = 0;
};

struct ScanResult {
    std::vector<std::string> volumes;
    std::string title;
    int32_t totalSize = 0;
    int32_t headerExtra = 0;
    std::vector<ScannedMember> members;
    // The data of the last member whose file name is the manifest's (any case), as it would be
    // restored; manifestFound tells whether there was one.
    bool manifestFound = false;
    std::string manifest;
    // What was wrong, in ANSI text, as the restore says it (the reader's message, or the
    // stream's with the system's reason); empty when every record, tag and chunk is sound and the
    // end marker was reached. The walk ends at the first damage, as a restore does.
    std::vector<std::string> problems;
    bool sound() const { return problems.empty(); }
};

// Reads archivePath and every volume it names, inflating every compressed chunk in memory. A
// volume that is not there is the problem "missing volume <path>".
ScanResult scanArchive(const std::string& archivePath);
// The archive in a host's stream, from its position; it has no further volumes.
ScanResult scanArchive(platform::TStream& source);

} // namespace archive
