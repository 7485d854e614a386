// Profile (INI) files read with the rules the manifest relies on: key names of a section in the
// order of their lines, a key's value by name (the first line with that key), case-insensitive
// section and key names, blanks around names and values removed.
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

namespace platform
{

class TIniFile
{
public:
    // Opens the file by ANSI path; nothing is read yet and a missing file is no error.
    explicit TIniFile(std::string path);

    // Key names of the section in file order (empty when the file or section is missing).
    std::vector<std::string> ReadSection(const std::string& section) const;
    std::string ReadString(const std::string& section, const std::string& key,
                           const std::string& defaultValue) const;

private:
    struct Entry {
        std::string section, key, value;
    };
    void load() const;

    std::string m_path;
    mutable bool m_loaded = false;
    mutable std::vector<Entry> m_entries;
    // The first entry of each section and key (names folded to upper case), so that reading
    // every value of a long manifest takes time in proportion to its length.
    mutable std::unordered_map<std::string, size_t> m_index;
};

} // namespace platform
