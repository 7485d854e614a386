/*
 * Creates a folder under the system temporary folder with a fresh random name, lets tests write
 * and read files by names relative to it, and deletes the whole tree when destroyed. The
 * constructor tries up to 100 random eight-character suffixes and keeps the first folder whose
 * creation succeeds.
 */
#include "tests/support/TempFolder.h"

#include <random>
#include <stdexcept>

#include "platform/Files.h"
#include "platform/Paths.h"

namespace testsupport
{

TempFolder::TempFolder()
{
    static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device random;
    const std::string base = platform::tempFolder() + "jxctest.";
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = base;
        for (int i = 0; i < 8; ++i)
            name += letters[random() % (sizeof letters - 1)];
        // Creating the folder is the test of its being new.
        if (platform::CreateDir(name)) {
            // The trailing delimiter lets write, read and file join a name by plain concatenation.
            m_path = name + platform::PathDelim;
            return;
        }
    }
    throw std::runtime_error("cannot create a temporary folder in " + base);
}

TempFolder::~TempFolder()
{
    platform::deleteTree(m_path);
}

std::string TempFolder::write(const std::string& name, const std::string& bytes) const
{
    std::string full = m_path + name;
    // A name such as "sub/a.txt" needs its parent folder made first.
    platform::ForceDirectories(platform::ExtractFilePath(full));
    platform::writeFileBytes(full, bytes);
    return full;
}

std::string TempFolder::read(const std::string& name) const
{
    return platform::readFileBytes(m_path + name);
}

} // namespace testsupport
