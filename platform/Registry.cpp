// The registry key reader: one key out of a registry export file, or out of the system's
// registry where there is one.
#include "platform/Registry.h"

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>
#include <vector>

#include "platform/CodePage.h"
#include "platform/Utf16.h"

namespace platform
{

namespace
{

constexpr const char* RootName = "HKEY_LOCAL_MACHINE";
constexpr const char* HeaderVersion4 = "REGEDIT4";
constexpr const char* HeaderVersion5 = "Windows Registry Editor Version 5.00";
// An export of one application's settings is small; anything larger is not what we look for.
constexpr std::streamoff MaxFileBytes = std::streamoff{16} * 1024 * 1024;

enum class Encoding { Ansi, Utf8 };

// Length of the character starting at text[i] (2 for a lead byte of the ANSI code page, when the
// text is ANSI).
size_t charLength(const std::string& text, size_t i, bool doubleByte)
{
    if (doubleByte && isAnsiLeadByte(static_cast<unsigned char>(text[i])) && i + 1 < text.size())
        return 2;
    return 1;
}

// Case folding of ASCII letters, leaving the bytes of double-byte characters alone.
std::string fold(const std::string& ansiText)
{
    std::string out;
    out.reserve(ansiText.size());
    for (size_t i = 0; i < ansiText.size();) {
        const size_t n = charLength(ansiText, i, true);
        if (n == 1)
            out += char(std::tolower(static_cast<unsigned char>(ansiText[i])));
        else
            out.append(ansiText, i, n);
        i += n;
    }
    return out;
}

// The UTF-16LE units of data before its first NUL unit.
std::string_view beforeNulUnit(std::string_view data)
{
    for (size_t i = 0; i + 1 < data.size(); i += 2)
        if (data[i] == 0 && data[i + 1] == 0)
            return data.substr(0, i);
    return data;
}

std::string trim(const std::string& s)
{
    size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r'))
        ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r'))
        --e;
    return s.substr(b, e - b);
}

bool startsWithNoCase(const std::string& s, size_t at, const std::string& prefix)
{
    if (s.size() - at < prefix.size())
        return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(s[at + i])) !=
            std::tolower(static_cast<unsigned char>(prefix[i])))
            return false;
    return true;
}

// Reads a quoted text starting at s[i] == '"' with the export escapes \" and \\; i ends after the
// closing quote. False when the closing quote is missing.
bool readQuoted(const std::string& s, size_t& i, bool doubleByte, std::string& out)
{
    out.clear();
    ++i;
    while (i < s.size()) {
        const size_t n = charLength(s, i, doubleByte);
        if (n == 2) {
            out.append(s, i, 2);
            i += 2;
            continue;
        }
        const char c = s[i];
        if (c == '"') {
            ++i;
            return true;
        }
        if (c == '\\' && i + 1 < s.size() && (s[i + 1] == '"' || s[i + 1] == '\\')) {
            out += s[i + 1];
            i += 2;
            continue;
        }
        out += c;
        ++i;
    }
    return false;
}

// "hex(n):" data "12,ab,..." to bytes; false on a malformed list.
bool readHexBytes(const std::string& s, std::string& out)
{
    out.clear();
    std::string digits;
    for (char c : s) {
        if (c == ' ' || c == '\t' || c == '\\')
            continue;
        if (c == ',') {
            if (digits.empty())
                return false;
            out += char(std::stoi(digits, nullptr, 16));
            digits.clear();
        } else if (std::isxdigit(static_cast<unsigned char>(c)) && digits.size() < 2) {
            digits += c;
        } else {
            return false;
        }
    }
    if (!digits.empty())
        out += char(std::stoi(digits, nullptr, 16));
    return true;
}

// Physical lines joined into logical ones: long hex lists continue after a trailing "\".
std::vector<std::string> logicalLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::string current;
    bool continuing = false;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = trim(text.substr(start, end - start));
        start = end + 1;
        current = continuing ? current + line : line;
        continuing = !current.empty() && current.back() == '\\';
        if (continuing)
            current.pop_back();
        else
            lines.push_back(current);
    }
    if (continuing)
        lines.push_back(current);
    return lines;
}

// The operator is told why a registry file that is there gave no defaults: without it the
// dialog only says later that the database box is empty.
[[noreturn]] void unreadable(const std::string& path, const std::string& reasonUtf8)
{
    // The setting's path is UTF-8 where the file system's names are, and ANSI already where the
    // environment is (Windows): a text that is no UTF-8 is shown as it is.
    std::string shownPath;
    if (!tryUtf8ToAnsi(path, shownPath))
        shownPath = path;
    throw ERegistryException(ansi("无法读取注册表文件 ") + shownPath + ansi("：") +
                             ansi(reasonUtf8) + ansi("；数据库连接的默认值未能读入"));
}

// The file's bytes; false when there is no file (the key is then simply absent). Raises
// ERegistryException naming the file and the reason when it is there but cannot be read.
bool readFile(const std::string& path, std::string& bytes)
{
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(path, error);
    if (status.type() == std::filesystem::file_type::not_found)
        return false;
    if (status.type() == std::filesystem::file_type::directory)
        unreadable(path, "这是一个目录，不是文件");
    errno = 0;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        const int reason = errno != 0 ? errno : EIO;
        unreadable(path, std::generic_category().message(reason));
    }
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    if (size < 0)
        unreadable(path, "无法取得文件大小");
    if (size > MaxFileBytes)
        unreadable(path, "文件超过 16 MB，不是注册表导出文件");
    in.seekg(0);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad())
        unreadable(path, std::generic_category().message(errno != 0 ? errno : EIO));
    if (bytes.empty())
        unreadable(path, "文件为空");
    if (bytes.find_first_not_of('\0') == std::string::npos)
        unreadable(path, "文件只含零字节");
    return true;
}

} // namespace

bool TRegistry::OpenKeyReadOnly(const std::string& key)
{
    CloseKey();
    const char* fromEnvironment = std::getenv("JXCSJ_REGISTRY_FILE");
    if (fromEnvironment && *fromEnvironment)
        return openExportFile(fromEnvironment, key);
    return openSystemKey(key);
}

bool TRegistry::openExportFile(const std::string& path, const std::string& key)
{
    std::string bytes;
    if (!readFile(path, bytes))
        return false;

    // Version 5 exports are UTF-16LE with a byte order mark; they are parsed as UTF-8 and their
    // texts converted to the ANSI code page. REGEDIT4 exports are ANSI bytes already.
    Encoding encoding = Encoding::Ansi;
    std::string text;
    if (bytes.size() >= 2 && bytes[0] == '\xFF' && bytes[1] == '\xFE') {
        text = utf16leToUtf8(std::string_view(bytes).substr(2));
        encoding = Encoding::Utf8;
    } else if (bytes.size() >= 3 && bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) {
        text = bytes.substr(3);
        encoding = Encoding::Utf8;
    } else {
        text = bytes;
    }
    std::vector<std::string> lines = logicalLines(text);
    size_t first = 0;
    while (first < lines.size() && lines[first].empty())
        ++first;
    if (first < lines.size() && lines[first] == HeaderVersion5)
        encoding = (encoding == Encoding::Ansi) ? Encoding::Utf8 : encoding;
    else if (first == lines.size() || lines[first] != HeaderVersion4)
        unreadable(path, std::string("不是注册表导出文件（第一行应为 ") + HeaderVersion4 + " 或 " +
                             HeaderVersion5 + "）");

    // An ANSI export is in the machine's code page, the package's.
    if (encoding == Encoding::Ansi && !packageTextIsAnsi())
        lines = logicalLines(fromPackage(text));
    const bool doubleByte = encoding == Encoding::Ansi;
    auto toAnsi = [&](const std::string& s) { return encoding == Encoding::Utf8 ? ansi(s) : s; };

    std::string wanted = key;
    while (!wanted.empty() && wanted.front() == '\\')
        wanted.erase(0, 1);
    while (!wanted.empty() && wanted.back() == '\\')
        wanted.pop_back();
    const std::string wantedFolded = fold(std::string(RootName) + "\\" + wanted);

    bool inKey = false;
    for (size_t l = first + 1; l < lines.size(); ++l) {
        const std::string& line = lines[l];
        if (line.empty() || line[0] == ';')
            continue;
        if (line[0] == '[') {
            const size_t close = line.rfind(']');
            std::string path =
                close == std::string::npos ? line.substr(1) : line.substr(1, close - 1);
            while (!path.empty() && path.back() == '\\')
                path.pop_back();
            inKey = fold(toAnsi(path)) == wantedFolded;
            m_open = m_open || inKey;
            continue;
        }
        if (!inKey)
            continue;

        std::string name;
        size_t i = 0;
        if (line[0] == '@') {
            i = 1;
        } else if (line[0] != '"' || !readQuoted(line, i, doubleByte, name)) {
            continue;
        }
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
            ++i;
        if (i >= line.size() || line[i] != '=')
            continue;
        ++i;
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
            ++i;

        const std::string folded = fold(toAnsi(name));
        Value value;
        if (i < line.size() && line[i] == '"') {
            std::string data;
            readQuoted(line, i, doubleByte, data);
            value.isText = true;
            value.text = toAnsi(data.substr(0, data.find('\0')));
        } else if (line.compare(i, std::string::npos, "-") == 0) {
            m_values.erase(folded);
            continue;
        } else if (startsWithNoCase(line, i, "hex(1):") || startsWithNoCase(line, i, "hex(2):")) {
            std::string data;
            if (readHexBytes(line.substr(i + 7), data)) {
                value.isText = true;
                if (encoding == Encoding::Utf8) {
                    value.text = ansi(utf16leToUtf8(beforeNulUnit(data)));
                } else {
                    value.text = fromPackage(data.substr(0, data.find('\0')));
                }
            }
        } else if (const size_t colon = line.find(':', i);
                   startsWithNoCase(line, i, "hex") && colon != std::string::npos) {
            // A zero-length value of any type reads as an empty text, as the registry class has it.
            std::string data;
            value.isText = readHexBytes(line.substr(colon + 1), data) && data.empty();
        }
        // Every other type (dword:, hex:, hex(7):, ...) is kept as a value that is not a text.
        m_values[folded] = value;
    }
    if (!m_open)
        m_values.clear();
    return m_open;
}

void TRegistry::setValue(const std::string& name, const Value& value)
{
    m_values[fold(name)] = value;
}

std::string TRegistry::ReadString(const std::string& name) const
{
    if (!m_open)
        return {};
    const auto found = m_values.find(fold(name));
    if (found == m_values.end())
        return {};
    if (!found->second.isText)
        throw ERegistryException("Invalid data type for '" + name + "'");
    return found->second.text;
}

void TRegistry::CloseKey()
{
    m_open = false;
    m_values.clear();
}

} // namespace platform
