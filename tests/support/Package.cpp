/*
 * Builds a test upgrade package. The chained setters only record choices. write then assembles the
 * members in order: the manifest unless it was turned off, then the scripts, then the extra
 * members. It packs them with the archive writer and returns the volume paths. The manifest is
 * either the text that was given, or a [JXCDB] section that numbers the listing (by default the
 * scripts' names), followed by the listedOnly names.
 */
#include "tests/support/Package.h"

#include <stdexcept>

#include "archive/BackupWriter.h"
#include "platform/CodePage.h"
#include "platform/Files.h"

namespace testsupport
{

Package& Package::listedOnly(std::vector<std::string> names)
{
    m_listedOnly = std::move(names);
    return *this;
}

Package& Package::listing(std::vector<std::string> names)
{
    m_listing = std::move(names);
    // The flag lets an empty listing still replace the scripts' names.
    m_ownListing = true;
    return *this;
}

Package& Package::manifestText(std::string text)
{
    m_manifestText = std::move(text);
    // The flag lets an empty text still stand as the whole manifest.
    m_ownManifestText = true;
    return *this;
}

Package& Package::withoutManifest()
{
    m_manifest = false;
    return *this;
}

Package& Package::member(std::string storedName, std::string bytes)
{
    m_members.emplace_back(std::move(storedName), std::move(bytes));
    return *this;
}

Package& Package::folder(std::string storedFolder)
{
    m_folder = std::move(storedFolder);
    return *this;
}

Package& Package::ansi()
{
    m_ansi = true;
    return *this;
}

Package& Package::level(TCompressionLevel level)
{
    m_level = level;
    return *this;
}

Package& Package::volumes(int64_t maxVolumeBytes)
{
    m_volumeBytes = maxVolumeBytes;
    return *this;
}

Package& Package::date(int32_t dosDate)
{
    m_date = dosDate;
    return *this;
}

Package& Package::totalSize(int32_t bytes)
{
    m_totalSize = bytes;
    return *this;
}

std::vector<std::string> Package::write(const std::string& path) const
{
    // Names are converted to ANSI only after ansi() was called; otherwise they pass through
    // unchanged.
    auto bytes = [&](const std::string& text) { return m_ansi ? platform::ansi(text) : text; };
    // Names are ANSI (the writer stores them in the package's code page); contents are stored as
    // they are, so they are turned into the package's code page here.
    auto contents = [&](const std::string& text) {
        std::string out = bytes(text);
        // With ansi(), a content that has no form in the package's code page throws, naming the
        // text, instead of being packed altered.
        if (m_ansi && !platform::tryToPackage(bytes(text), out))
            throw std::runtime_error("not in the package's code page: " + text);
        return out;
    };
    Files members; // stored name, bytes
    if (m_manifest) {
        std::string manifest = m_manifestText;
        if (!m_ownManifestText) {
            std::vector<std::string> listed = m_listing;
            if (!m_ownListing)
                for (const auto& script : m_scripts)
                    listed.push_back(script.first);
            listed.insert(listed.end(), m_listedOnly.begin(), m_listedOnly.end());
            manifest = "[JXCDB]\r\n";
            // Example: scripts a.sql and b.sql plus listedOnly c.sql give "1=a.sql", "2=b.sql" and
            // "3=c.sql", each ending in CRLF.
            for (size_t i = 0; i < listed.size(); ++i)
                manifest += std::to_string(i + 1) + "=" + listed[i] + "\r\n";
        }
        // The manifest is packed first, under the same folder prefix as the scripts.
        members.emplace_back(m_folder + "DOZUpdate.ini", contents(manifest));
    }
    for (const auto& [name, text] : m_scripts)
        members.emplace_back(bytes(m_folder + name), contents(text));
    for (const auto& [storedName, content] : m_members)
        members.emplace_back(storedName, content);

    // A zero date means none was set, so a fixed default is used and the written bytes do not
    // depend on when the test runs.
    const int32_t date = m_date != 0 ? m_date : platform::dateTimeToDos(2024, 1, 1, 0, 0, 0);
    archive::TBackupWriter writer(path, m_level, m_volumeBytes);
    // Unless told otherwise, the header counts the members' bytes, as a package must.
    writer.writeHeader("", m_totalSize);
    // Every member gets the same date, in the order assembled above.
    for (const auto& [storedName, content] : members) {
        writer.beginMember(storedName, date);
        writer.writeData(content.data(), content.size());
        writer.endMember();
    }
    writer.finish();
    return writer.volumes();
}

} // namespace testsupport
