// Builds upgrade packages for tests with the project's own archive writer: the manifest
// DOZUpdate.ini listing the scripts in order, then the scripts, as a vendor packs them.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "archive/Backup.h"
#include "archive/BackupWriter.h"

namespace testsupport
{

class Package
{
public:
    using Files = std::vector<std::pair<std::string, std::string>>; // name, bytes

    // Scripts in manifest order; each is listed by its name under [JXCDB] and packed.
    explicit Package(Files scripts = {}) : m_scripts(std::move(scripts)) {}
    Package(std::initializer_list<std::pair<std::string, std::string>> scripts) : m_scripts(scripts)
    {
    }

    // Names the manifest lists after the scripts without the package holding them.
    Package& listedOnly(std::vector<std::string> names);
    // The manifest lists these instead of the scripts' names (in this order).
    Package& listing(std::vector<std::string> names);
    // The manifest's own bytes instead of the listing.
    Package& manifestText(std::string text);
    // No manifest member at all.
    Package& withoutManifest();
    // A member packed after the scripts under this stored name, as given, not listed.
    Package& member(std::string storedName, std::string bytes);
    // The folder the stored names begin with ("C:\pack\" by default; "" for bare names).
    Package& folder(std::string storedFolder);
    // Names and texts are UTF-8 here and become the ANSI code page in the package.
    Package& ansi();
    Package& level(TCompressionLevel level);
    // Volumes of at most this many bytes (0: one volume).
    Package& volumes(int64_t maxVolumeBytes);
    Package& date(int32_t dosDate);
    // The header's total size as given (a package whose total disagrees with its members).
    Package& totalSize(int32_t bytes);

    // Writes the package; returns its volumes, first to last.
    std::vector<std::string> write(const std::string& path) const;

private:
    Files m_scripts;
    std::vector<std::string> m_listedOnly;
    std::vector<std::string> m_listing;
    bool m_ownListing = false;
    std::string m_manifestText;
    bool m_ownManifestText = false;
    bool m_manifest = true;
    Files m_members;
    std::string m_folder = "C:\\pack\\";
    bool m_ansi = false;
    TCompressionLevel m_level = clFastest;
    int64_t m_volumeBytes = 0;
    int32_t m_date = 0;
    int32_t m_totalSize = archive::TBackupWriter::CountedTotalSize;
};

} // namespace testsupport
