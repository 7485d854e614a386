// The parts of the file services that are the same on every system: packed DOS times, path
// pieces and folder chains.
#include "platform/Files.h"

#include <cstdio>

#include "platform/Paths.h"

namespace platform
{

bool ForceDirectories(const std::string& path)
{
    std::string p = path;
    while (p.size() > 1 && endsWithSeparator(p))
        p.pop_back();
    if (p.empty())
        return false;
    if (DirectoryExists(p))
        return true;
    std::string parent = folderPart(p);
    while (parent.size() > 1 && endsWithSeparator(parent))
        parent.pop_back();
    if (!parent.empty() && !endsWithSeparator(parent) && parent != p && !ForceDirectories(parent))
        return false;
    CreateDir(p);
    return DirectoryExists(p);
}

bool sameFile(const std::string& a, const std::string& b)
{
    const std::optional<FileIdentity> first = fileIdentity(a);
    const std::optional<FileIdentity> second = first ? fileIdentity(b) : std::nullopt;
    return first && second && *first == *second;
}

std::string ExtractFilePath(const std::string& path)
{
    // Walked by characters: the second byte of 運 (0x5C) would otherwise cut the name in two.
    return folderPart(path);
}

int32_t dateTimeToDos(int year, int month, int day, int hour, int minute, int second)
{
    uint32_t v = (static_cast<uint32_t>(year - 1980) << 25) | (static_cast<uint32_t>(month) << 21) |
                 (static_cast<uint32_t>(day) << 16) | (static_cast<uint32_t>(hour) << 11) |
                 (static_cast<uint32_t>(minute) << 5) | static_cast<uint32_t>(second / 2);
    return static_cast<int32_t>(v);
}

// A packed time with a field out of range (month 0, 30 February, hour 24 ...) names no moment; it
// is refused rather than rolled over into another date.
std::optional<LocalDateTime> dosToDateTime(int32_t dosTime)
{
    const auto v = static_cast<uint32_t>(dosTime);
    LocalDateTime t;
    t.year = static_cast<int>(v >> 25) + 1980;
    t.month = static_cast<int>((v >> 21) & 0x0F);
    t.day = static_cast<int>((v >> 16) & 0x1F);
    t.hour = static_cast<int>((v >> 11) & 0x1F);
    t.minute = static_cast<int>((v >> 5) & 0x3F);
    t.second = static_cast<int>(v & 0x1F) * 2;
    const bool leap = (t.year % 4 == 0 && t.year % 100 != 0) || t.year % 400 == 0;
    static const int monthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (t.month < 1 || t.month > 12 || t.day < 1 ||
        t.day > monthDays[t.month - 1] + (t.month == 2 && leap ? 1 : 0) || t.hour > 23 ||
        t.minute > 59 || t.second > 59)
        return std::nullopt;
    return t;
}

std::string FormatDateTime(const LocalDateTime& t)
{
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d:%02d", t.year % 10000,
                  t.month % 100, t.day % 100, t.hour % 100, t.minute % 100, t.second % 100);
    return buffer;
}

} // namespace platform
