// A fresh folder under the system temporary folder, removed with everything in it at the end.
#pragma once

#include <string>

namespace testsupport
{

class TempFolder
{
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    // The folder, ending in the separator.
    const std::string& path() const { return m_path; }
    // path() + name
    std::string file(const std::string& name) const { return m_path + name; }
    // Writes bytes to path() + name (creating parent folders) and returns the full path.
    std::string write(const std::string& name, const std::string& bytes) const;
    std::string read(const std::string& name) const;

private:
    std::string m_path;
};

} // namespace testsupport
