#include "tests/support/TempFolder.h"

#include <cstdlib>
#include <stdexcept>

#include "platform/Files.h"

namespace testsupport
{

TempFolder::TempFolder()
{
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base == '/' ? base : "/tmp") + "/jxctest.XXXXXX";
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    m_path = pattern + "/";
}

TempFolder::~TempFolder()
{
    platform::DeleteTree(m_path);
}

std::string TempFolder::write(const std::string& name, const std::string& bytes) const
{
    std::string full = m_path + name;
    platform::ForceDirectories(platform::ExtractFilePath(full));
    platform::WriteFileBytes(full, bytes);
    return full;
}

std::string TempFolder::read(const std::string& name) const
{
    return platform::ReadFileBytes(m_path + name);
}

} // namespace testsupport
