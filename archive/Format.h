// The package archive format: layout constants and the name rules shared by the reader and the
// writer (stored names in Windows form, volume names, the data block tag).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace archive
{

// Largest chunk, compressed or stored, and largest inflated chunk.
constexpr int MaxChunkBytes = 16384;
// Every data block opens with "EC2" and a zero byte.
constexpr int TagBytes = 4;
constexpr char DataTag[TagBytes] = {'E', 'C', '2', '\0'};
// A record whose name begins so ends the volume; three digits name the next one.
constexpr std::string_view VolumeSwitchPrefix = "NEXT:DISK";
constexpr size_t VolumeSuffixLength = 3;
// The packing side's own member; never restored.
constexpr std::string_view FileListName = "FILE:LIST";

// The tag's characters before its first zero byte are exactly "EC2".
bool isDataTag(const char tag[TagBytes]);
// Three decimal digits.
bool isVolumeSuffix(const std::string& suffix);
// The archive name with its extension replaced by "." + suffix (appended when it has none).
std::string volumeName(const std::string& archiveName, const std::string& suffix);

// True when the byte starts a two-byte character in the ANSI code page, so that a following
// 0x5C is no backslash.
bool isLeadByte(unsigned char byte);
// The characters after the last "\", ":" or "/" of a stored name.
std::string storedFileName(const std::string& storedName);

// Where a member goes. DestDir empty: the stored path below the current folder ("./"), a bare
// stored name as it is. RestoreFullPath: DestDir + the stored name without its drive
// letter, colon and backslash, "\" turned into "/". Otherwise DestDir + the stored file name.
struct TargetPath {
    std::string path;
    // A ".." part would put the file outside the destination.
    bool escapes = false;
};
TargetPath targetPath(const std::string& storedName, const std::string& destDir,
                      bool restoreFullPath);

} // namespace archive
