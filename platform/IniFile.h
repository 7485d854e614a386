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
    // The same rules over a text already in memory (a member of a package not yet unpacked).
    static TIniFile fromBytes(std::string bytes);

    // Key names of the section in file order (empty when the file or section is missing).
    std::vector<std::string> ReadSection(const std::string& section) const;
    std::string ReadString(const std::string& section, const std::string& key,
                           const std::string& defaultValue) const;

    // How many sections of that name (without case) the file holds; only the first counts.
    size_t sectionCount(const std::string& section) const;
    // The keys of the section's first occurrence that stand on more than one line (compared
    // without case, as ReadString finds them), each once, as first written.
    std::vector<std::string> repeatedKeys(const std::string& section) const;

private:
    struct Entry {
        std::string section, key, value;
    };
    void load() const;

    std::string m_path;
    bool m_inMemory = false;
    std::string m_bytes;
    mutable bool m_loaded = false;
    mutable std::vector<std::string> m_sections; // every section line's name, in file order
    mutable std::vector<Entry> m_entries;
    // The first entry of each section and key (names folded to upper case), so that reading
    // every value of a long manifest takes time in proportion to its length.
    mutable std::unordered_map<std::string, size_t> m_index;
};

} // namespace platform
