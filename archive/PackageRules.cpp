// The package rules: device names, one file under two names, TotalSize, the manifest's section.
#include "archive/PackageRules.h"

#include <cstdio>
#include <map>

#include "archive/Format.h"
#include "platform/CodePage.h"
#include "platform/Files.h"
#include "platform/IniFile.h"
#include "platform/Paths.h"
#include "platform/Utf16.h"

namespace archive
{

namespace
{

// For example, "readme.txt. " becomes "readme.txt"; a name made only of dots and spaces becomes
// empty.
std::string withoutTrailingDotsAndSpaces(std::string_view name)
{
    size_t end = name.size();
    // Neither byte is ever the second byte of a two-byte character (those start at 0x40).
    while (end > 0 && (name[end - 1] == '.' || name[end - 1] == ' '))
        --end;
    return std::string(name.substr(0, end));
}

// Folds a UTF-16 unit to upper case. Covered: ASCII, Latin-1 à–þ except ÷, Greek α–ω, Cyrillic а–я
// (all by 0x20), final sigma to Σ, Cyrillic ѐ–џ (by 0x50), full-width a–z. Other units, ÿ (0xFF)
// included, stay as they are, so names differing only there count as different. For example, é
// (0xE9) gives É (0xC9).
char16_t foldedLetter(char16_t c)
{
    if (c >= u'a' && c <= u'z')
        return static_cast<char16_t>(c - 0x20);
    if ((c >= 0x00E0 && c <= 0x00FE && c != 0x00F7) ||
        (c >= 0x03B1 && c <= 0x03C9 && c != 0x03C2) || (c >= 0x0430 && c <= 0x044F))
        return static_cast<char16_t>(c - 0x20);
    if (c == 0x03C2) // final sigma
        return 0x03A3;
    if (c >= 0x0450 && c <= 0x045F)
        return static_cast<char16_t>(c - 0x50);
    if (c >= 0xFF41 && c <= 0xFF5A) // full-width a-z
        return static_cast<char16_t>(c - 0x20);
    return c;
}

// Only ASCII letters change; the UTF-8 bytes of other characters are left alone.
std::string upperAscii(std::string text)
{
    for (char& c : text)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return text;
}

// The text is not escaped; a quote inside it stays as it is.
std::string quotedEntry(const std::string& ansiText)
{
    return "\"" + ansiText + "\"";
}

} // namespace

std::string entryFileName(std::string_view ansiEntry)
{
    return storedFileName(std::string(ansiEntry));
}

// For example, "nul .txt." loses its trailing dot, then ".txt", then the space, giving "NUL". COM
// and LPT need exactly one more character: 1–9, or a superscript ¹, ² or ³ compared in UTF-8. So
// "COM10" and "LPT0" are no devices.
bool isDeviceName(std::string_view ansiFileName)
{
    std::string name = withoutTrailingDotsAndSpaces(ansiFileName);
    // The device is named by what stands before the first dot, trailing spaces left out.
    name = name.substr(0, name.find('.'));
    while (!name.empty() && name.back() == ' ')
        name.pop_back();
    const std::string upper = upperAscii(platform::utf8(name));
    if (upper == "CON" || upper == "PRN" || upper == "AUX" || upper == "NUL")
        return true;
    if (upper.size() < 4 || (upper.compare(0, 3, "COM") != 0 && upper.compare(0, 3, "LPT") != 0))
        return false;
    const std::string digit = upper.substr(3);
    return (digit.size() == 1 && digit[0] >= '1' && digit[0] <= '9') || digit == "\u00B9" ||
           digit == "\u00B2" || digit == "\u00B3";
}

// Two names with the same key land on one file: "Readme.TXT." and "README.txt" both give
// "README.TXT". Folding runs per UTF-16 unit, after the ANSI text is turned into UTF-8 and then
// UTF-16.
std::string sameFileKey(std::string_view ansiFileName)
{
    std::u16string wide =
        platform::utf8ToUtf16(platform::utf8(withoutTrailingDotsAndSpaces(ansiFileName)));
    for (char16_t& c : wide)
        c = foldedLetter(c);
    return platform::utf16ToUtf8(wide);
}

// Counts every member except all FILE:LIST members.
int64_t restoredBytes(const ScanResult& scan)
{
    int64_t bytes = 0;
    for (const ScannedMember& m : scan.members)
        if (m.storedName != FileListName)
            bytes += m.size;
    return bytes;
}

// Returns empty when TotalSize fits. The figure may or may not include FILE:LIST, so both sums are
// tried. For example, with a header of 5000, members of 4800 and a FILE:LIST of 200, the second
// sum matches. Otherwise it returns an ANSI refusal naming the figures.
std::string totalSizeMismatch(int32_t totalSize, int64_t restored, int64_t fileListBytes)
{
    // The writer caps the figure at the largest the field holds.
    auto matches = [totalSize](int64_t bytes) {
        return bytes == totalSize || (totalSize == INT32_MAX && bytes >= INT32_MAX);
    };
    if (matches(restored) || (fileListBytes > 0 && matches(restored + fileListBytes)))
        return {};
    std::string text = "升级包已损坏（卷可能被调换，或来自另一个升级包）：头部记录的数据总量为 " +
                       std::to_string(totalSize) + " 字节，成员实际含 " + std::to_string(restored) +
                       " 字节";
    if (fileListBytes > 0)
        text += "（连同 FILE:LIST 为 " + std::to_string(restored + fileListBytes) + " 字节）";
    return platform::ansi(text);
}

// Parses the manifest bytes as an INI file. It reports, in this order, a second ManifestSection,
// keys repeated in that section, and each entry whose value's file name part is a device name. The
// result is empty when nothing is found.
std::vector<std::string> manifestProblems(const std::string& manifestBytes)
{
    std::vector<std::string> problems;
    const platform::TIniFile manifest = platform::TIniFile::fromBytes(manifestBytes);
    const std::string section(ManifestSection);
    const std::string manifestName(ManifestName);
    if (manifest.sectionCount(section) > 1)
        problems.push_back(platform::ansi("升级包已损坏：清单 " + manifestName + " 中有第二个 [" +
                                          section + "] 节"));
    for (const std::string& key : manifest.repeatedKeys(section))
        problems.push_back(
            platform::ansi("升级包已损坏：清单 " + manifestName + " 的 [" + section + "] 节中键 ") +
            quotedEntry(key) + platform::ansi(" 出现不止一次"));
    for (const std::string& key : manifest.ReadSection(section)) {
        const std::string value = manifest.ReadString(section, key, "");
        if (isDeviceName(entryFileName(value)))
            problems.push_back(
                platform::ansi("升级包被拒绝：清单 " + manifestName + " 的条目 ") +
                quotedEntry(key + "=" + value) +
                platform::ansi(" 是系统设备名（CON、PRN、AUX、NUL、COM1-9、LPT1-9）"));
    }
    return problems;
}

// True only for text with no byte-order mark that is well-formed UTF-8 and holds at least one
// character beyond ASCII; pure ASCII gives false.
bool looksLikeUtf8WithoutMark(std::string_view bytes)
{
    if (bytes.compare(0, 3, "\xEF\xBB\xBF") == 0 || bytes.compare(0, 2, "\xFF\xFE") == 0 ||
        bytes.compare(0, 2, "\xFE\xFF") == 0)
        return false;
    bool beyondAscii = false;
    size_t i = 0;
    while (i < bytes.size()) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        size_t n = 0;
        uint32_t cp = 0;
        // C0 and C1 are never accepted as start bytes, because they begin only overlong two-byte
        // forms; F5 and above are refused as well.
        if (c >= 0xC2 && c <= 0xDF) {
            n = 2;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            n = 3;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            n = 4;
            cp = c & 0x07;
        } else {
            return false;
        }
        if (i + n > bytes.size())
            return false;
        for (size_t k = 1; k < n; ++k) {
            const auto t = static_cast<unsigned char>(bytes[i + k]);
            if ((t & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (t & 0x3F);
        }
        // Overlong forms, surrogates and values beyond Unicode are no UTF-8.
        if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        beyondAscii = true;
        i += n;
    }
    return beyondAscii;
}

// Sums every FILE:LIST member, however many there are.
int64_t fileListBytes(const ScanResult& scan)
{
    int64_t bytes = 0;
    for (const ScannedMember& m : scan.members)
        if (m.storedName == FileListName)
            bytes += m.size;
    return bytes;
}

// Returns empty unless the path's file name part is a device name; otherwise returns an ANSI
// refusal naming the path.
std::string devicePathRefusal(const std::string& archivePath)
{
    if (!isDeviceName(platform::fileNamePart(archivePath)))
        return {};
    return platform::ansi("升级包的文件名是系统设备名，不能作为升级包打开：") + archivePath;
}

PackageInspection inspectPackage(const std::string& archivePath)
{
    PackageInspection inspection;
    inspection.scan = scanArchive(archivePath);
    inspection.findings = checkPackage(inspection.scan);
    return inspection;
}

// Each member other than FILE:LIST is checked. A device name refuses it and keeps it out of the
// map. Otherwise its file name's key is entered. A key already there refuses the pair, naming the
// first holder, so a third same-named member is also paired with the first. Folders do not
// separate names, because only the file name part is keyed.
PackageFindings checkPackage(const ScanResult& scan)
{
    PackageFindings findings;
    std::map<std::string, const ScannedMember*> landed;
    int64_t fileListBytes = 0;
    for (const ScannedMember& m : scan.members) {
        if (m.storedName == FileListName) {
            fileListBytes += m.size;
            continue;
        }
        const std::string name = entryFileName(m.storedName);
        if (isDeviceName(name)) {
            findings.refusals.push_back(
                platform::ansi("升级包被拒绝：成员 ") + quotedEntry(m.storedName) +
                platform::ansi(" 的文件名是系统设备名（CON、PRN、AUX、NUL、COM1-9、LPT1-9）"));
            continue;
        }
        // Every member lands in one folder under its file name.
        const auto [at, fresh] = landed.emplace(sameFileKey(name), &m);
        if (!fresh)
            findings.refusals.push_back(platform::ansi("升级包被拒绝：成员 ") +
                                        quotedEntry(at->second->storedName) +
                                        platform::ansi(" 与 ") + quotedEntry(m.storedName) +
                                        platform::ansi(" 解压后是同一个文件（文件名不分大小写，"
                                                       "末尾的点和空格不算）"));
    }
    // TotalSize is compared only when the scan reports itself sound.
    if (scan.sound()) {
        const std::string mismatch =
            totalSizeMismatch(scan.totalSize, restoredBytes(scan), fileListBytes);
        if (!mismatch.empty())
            findings.refusals.push_back(mismatch);
    }
    if (scan.manifestFound)
        for (std::string& problem : manifestProblems(scan.manifest))
            findings.refusals.push_back(std::move(problem));

    // Volumes of the package's name beyond (or beside) the chain: a stale volume of an older
    // package, or a set copied incompletely over an older one.
    if (!scan.volumes.empty()) {
        // Tries suffixes 002 to 999 built from the first volume's name, which is up to 998
        // existence checks. An existing file that was not read in the chain gives a warning, not a
        // refusal. For example, a chain of pack.cab and pack.002 with a leftover pack.003 is
        // warned about.
        for (int v = 2; v <= 999; ++v) {
            char suffix[8];
            std::snprintf(suffix, sizeof suffix, "%03d", v);
            const std::string name = volumeName(scan.volumes.front(), suffix);
            bool inChain = false;
            for (const std::string& read : scan.volumes)
                inChain = inChain || read == name;
            if (!inChain && platform::FileExists(name))
                findings.warnings.push_back(platform::ansi("警告：卷 ") + name +
                                            platform::ansi(" 不属于此升级包的卷链（卷链止于 ") +
                                            scan.volumes.back() + platform::ansi("），未被读取"));
        }
    }
    return findings;
}

} // namespace archive
