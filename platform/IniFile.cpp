// Profile file reader. The manifest's script order is the order of the key lines, so entries are
// kept as a list; nothing is cut at a length limit, so a long manifest loses no script.
#include "platform/IniFile.h"

#include "platform/CodePage.h"
#include "platform/Files.h"
#include "platform/Utf16.h"

namespace platform
{

namespace
{

std::string trimmed(const std::string& s)
{
    size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t'))
        ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t'))
        --e;
    return s.substr(b, e - b);
}

bool sameName(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z')
            x = static_cast<char>(x - 32);
        if (y >= 'a' && y <= 'z')
            y = static_cast<char>(y - 32);
        if (x != y)
            return false;
    }
    return true;
}

std::string indexKey(const std::string& section, const std::string& key)
{
    std::string folded = section + '\0' + key;
    for (char& c : folded)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 32);
    return folded;
}

} // namespace

TIniFile::TIniFile(std::string path) : m_path(std::move(path)) {}

TIniFile TIniFile::fromBytes(std::string bytes)
{
    TIniFile file{std::string()};
    file.m_inMemory = true;
    file.m_bytes = std::move(bytes);
    return file;
}

void TIniFile::load() const
{
    if (m_loaded)
        return;
    m_loaded = true;
    if (!m_inMemory && !FileExists(m_path))
        return;
    std::string bytes = m_inMemory ? m_bytes : readFileBytes(m_path);
    // A manifest saved by an editor that marks its encoding: UTF-8 or UTF-16LE with a byte order
    // mark is read as the text it holds, in the code page; unmarked, it is in the package's.
    if (bytes.compare(0, 3, "\xEF\xBB\xBF") == 0)
        bytes = ansi(std::string_view(bytes).substr(3));
    else if (bytes.compare(0, 2, "\xFF\xFE") == 0)
        bytes = ansi(utf16leToUtf8(std::string_view(bytes).substr(2)));
    else if (!packageTextIsAnsi())
        bytes = fromPackage(bytes);
    std::string section;
    bool haveSection = false;
    std::vector<std::string> seenSections;
    bool skipSection = false;
    size_t pos = 0;
    while (pos < bytes.size()) {
        size_t end = bytes.find_first_of("\r\n", pos);
        if (end == std::string::npos)
            end = bytes.size();
        std::string line = trimmed(bytes.substr(pos, end - pos));
        pos = end;
        if (pos < bytes.size()) {
            bool cr = bytes[pos] == '\r';
            ++pos;
            if (cr && pos < bytes.size() && bytes[pos] == '\n')
                ++pos;
        }
        if (line.empty() || line[0] == ';')
            continue;
        if (line[0] == '[') {
            size_t close = line.find(']');
            section =
                trimmed(line.substr(1, close == std::string::npos ? std::string::npos : close - 1));
            haveSection = true;
            m_sections.push_back(section);
            // Only the first section of a name counts, as with the profile services.
            skipSection = false;
            for (const std::string& seen : seenSections)
                if (sameName(seen, section))
                    skipSection = true;
            if (!skipSection)
                seenSections.push_back(section);
            continue;
        }
        if (!haveSection || skipSection)
            continue;
        // A line without "=" is no key for the profile services: not listed, no value.
        size_t eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        Entry entry;
        entry.section = section;
        entry.key = trimmed(line.substr(0, eq));
        std::string value = trimmed(line.substr(eq + 1));
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
            value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        entry.value = value;
        if (!entry.key.empty()) {
            m_index.emplace(indexKey(entry.section, entry.key), m_entries.size());
            m_entries.push_back(std::move(entry));
        }
    }
}

std::vector<std::string> TIniFile::ReadSection(const std::string& section) const
{
    load();
    std::vector<std::string> keys;
    for (const Entry& e : m_entries)
        if (sameName(e.section, section))
            keys.push_back(e.key);
    return keys;
}

size_t TIniFile::sectionCount(const std::string& section) const
{
    load();
    size_t n = 0;
    for (const std::string& name : m_sections)
        n += sameName(name, section) ? 1 : 0;
    return n;
}

std::vector<std::string> TIniFile::repeatedKeys(const std::string& section) const
{
    load();
    std::unordered_map<std::string, size_t> lines;
    for (const Entry& e : m_entries)
        if (sameName(e.section, section))
            ++lines[indexKey(e.section, e.key)];
    std::vector<std::string> repeated;
    for (size_t i = 0; i < m_entries.size(); ++i) {
        const Entry& e = m_entries[i];
        if (!sameName(e.section, section))
            continue;
        const std::string folded = indexKey(e.section, e.key);
        // Named once, at the key's first line.
        if (lines[folded] > 1 && m_index.at(folded) == i)
            repeated.push_back(e.key);
    }
    return repeated;
}

std::string TIniFile::ReadString(const std::string& section, const std::string& key,
                                 const std::string& defaultValue) const
{
    load();
    const auto found = m_index.find(indexKey(section, key));
    return found == m_index.end() ? defaultValue : m_entries[found->second].value;
}

} // namespace platform
