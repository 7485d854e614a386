// The rules a package keeps to be unpacked at all, the same on every system: no member or manifest
// entry names a device, no two members land on one file, the header's TotalSize matches the data
// the members hold, and the manifest's script section is whole and unambiguous.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "archive/ArchiveScan.h"

namespace archive
{

// The manifest member and its section of scripts.
inline constexpr std::string_view ManifestName = "DOZUpdate.ini";
inline constexpr std::string_view ManifestSection = "JXCDB";

// True when Windows takes the file name (ANSI) for a device: CON, PRN, AUX, NUL, COM1-COM9,
// LPT1-LPT9 and the forms with a superscript digit, in any case, with any extension and with
// trailing dots or spaces ("nul.sql", "Com1.txt. ", "LPT¹").
bool isDeviceName(std::string_view ansiFileName);

// The form in which two file names (ANSI) name one file on a system whose names ignore case and
// trailing dots and spaces: those removed, letters folded to one case (ASCII, Latin-1, Greek,
// Cyrillic and the full-width forms, the letters the code page can hold). UTF-8.
std::string sameFileKey(std::string_view ansiFileName);

// The file-name part of a manifest entry or stored name, cut at "\", "/" and ":" by characters.
std::string entryFileName(std::string_view ansiEntry);

struct PackageFindings {
    // Each refuses the package; ANSI, naming the entry.
    std::vector<std::string> refusals;
    // Worth a look, but no reason to refuse; ANSI.
    std::vector<std::string> warnings;
    bool refused() const { return !refusals.empty(); }
};

// The rules over a scanned package: device names and members that land on one file (always);
// TotalSize against the members' data, with or without FILE:LIST (when every record was sound);
// the manifest's section (when the package holds one); volume files of the package's name the
// chain never reached (a warning).
PackageFindings checkPackage(const ScanResult& scan);

// A text without a byte-order mark that is valid UTF-8 and holds characters beyond ASCII: most
// likely saved as UTF-8, while the tool reads it in the code page.
bool looksLikeUtf8WithoutMark(std::string_view bytes);

// A package file read and its rules checked, before anything is written.
struct PackageInspection {
    ScanResult scan;
    PackageFindings findings;
};
PackageInspection inspectPackage(const std::string& archivePath);

// The refusal (ANSI) of a package path whose file name is a device, which must never be opened;
// empty for any other path.
std::string devicePathRefusal(const std::string& archivePath);

// The bytes of FILE:LIST in the scan.
int64_t fileListBytes(const ScanResult& scan);

// The manifest's own rules: one [JXCDB] section, no key of it on two lines (without case), no
// entry naming a device. ANSI texts, empty when it keeps them.
std::vector<std::string> manifestProblems(const std::string& manifestBytes);

// The bytes a restore writes when it takes every member: the data of all but FILE:LIST.
int64_t restoredBytes(const ScanResult& scan);

// "the header says N bytes, the members hold M" (ANSI) when TotalSize matches neither the
// restored bytes nor those plus FILE:LIST's; empty when it matches.
std::string totalSizeMismatch(int32_t totalSize, int64_t restored, int64_t fileListBytes);

} // namespace archive
