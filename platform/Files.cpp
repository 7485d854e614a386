// Files and folders by ANSI path, on POSIX.
#include "platform/Files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/CodePage.h"
#include "platform/Exception.h"
#include "platform/Paths.h"

namespace platform
{

namespace
{

bool statPath(const std::string& path, struct stat& st)
{
    std::string sys;
    if (!tryAnsiToUtf8(path, sys))
        return false;
    return ::stat(sys.c_str(), &st) == 0;
}

std::string withoutTrailingSlashes(std::string path)
{
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

// Empties the folder open at dirFd (and closes it). Every step goes through the folder's
// descriptor and no link is ever opened, so an entry swapped for a link while the tree is being
// removed cannot lead the removal anywhere else.
void removeContents(int dirFd)
{
    std::vector<std::string> names;
    if (const int listFd = ::dup(dirFd); listFd >= 0) {
        if (DIR* dir = ::fdopendir(listFd)) {
            while (const dirent* entry = ::readdir(dir)) {
                const std::string name = entry->d_name;
                if (name != "." && name != "..")
                    names.push_back(name);
            }
            ::closedir(dir);
        } else {
            ::close(listFd);
        }
    }
    for (const std::string& name : names) {
        if (::unlinkat(dirFd, name.c_str(), 0) == 0)
            continue;
        const int sub =
            ::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (sub < 0)
            continue;
        removeContents(sub);
        ::unlinkat(dirFd, name.c_str(), AT_REMOVEDIR);
    }
    ::close(dirFd);
}

} // namespace

std::string lastErrorText()
{
    return ansi(std::strerror(errno));
}

bool FileExists(const std::string& path)
{
    struct stat st;
    return statPath(path, st) && !S_ISDIR(st.st_mode);
}

bool DirectoryExists(const std::string& path)
{
    struct stat st;
    return statPath(path, st) && S_ISDIR(st.st_mode);
}

bool CreateDir(const std::string& path, unsigned mode)
{
    std::string sys;
    if (!tryAnsiToUtf8(path, sys))
        return false;
    return ::mkdir(withoutTrailingSlashes(sys).c_str(), mode) == 0;
}

bool ForceDirectories(const std::string& path)
{
    std::string p = withoutTrailingSlashes(path);
    if (p.empty())
        return false;
    if (DirectoryExists(p))
        return true;
    size_t slash = p.rfind('/');
    if (slash != std::string::npos && slash > 0 && !ForceDirectories(p.substr(0, slash)))
        return false;
    CreateDir(p);
    return DirectoryExists(p);
}

bool DeleteFile(const std::string& path)
{
    std::string sys;
    if (!tryAnsiToUtf8(path, sys))
        return false;
    return ::unlink(sys.c_str()) == 0;
}

bool DeleteTree(const std::string& path)
{
    std::string sys;
    if (!tryAnsiToUtf8(path, sys))
        return false;
    sys = withoutTrailingSlashes(sys);
    struct stat st;
    if (::lstat(sys.c_str(), &st) != 0)
        return errno == ENOENT;
    if (!S_ISDIR(st.st_mode))
        return ::unlink(sys.c_str()) == 0;
    const int fd = ::open(sys.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    removeContents(fd);
    ::rmdir(sys.c_str());
    return ::lstat(sys.c_str(), &st) != 0;
}

std::string FileInFolder(const std::string& folder, const std::string& name)
{
    std::string base = folder;
    if (base.empty() || base.back() != '/')
        base += '/';
    std::string exact = base + name;
    if (FileExists(exact) || name.find('/') != std::string::npos)
        return exact;
    std::string sysFolder, sysName;
    if (!tryAnsiToUtf8(base, sysFolder) || !tryAnsiToUtf8(name, sysName))
        return exact;
    DIR* dir = ::opendir(sysFolder.c_str());
    if (!dir)
        return exact;
    std::string found;
    while (struct dirent* entry = ::readdir(dir)) {
        if (::strcasecmp(entry->d_name, sysName.c_str()) == 0 &&
            FileExists(base + ansiPath(entry->d_name))) {
            found = base + ansiPath(entry->d_name);
            break;
        }
    }
    ::closedir(dir);
    return found.empty() ? exact : found;
}

std::string ExtractFilePath(const std::string& path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

int32_t DateTimeToDos(int year, int month, int day, int hour, int minute, int second)
{
    uint32_t v = (static_cast<uint32_t>(year - 1980) << 25) | (static_cast<uint32_t>(month) << 21) |
                 (static_cast<uint32_t>(day) << 16) | (static_cast<uint32_t>(hour) << 11) |
                 (static_cast<uint32_t>(minute) << 5) | static_cast<uint32_t>(second / 2);
    return static_cast<int32_t>(v);
}

namespace
{

// A packed time with a field out of range (month 0, 30 February, hour 24 ...) names no moment; it
// is refused rather than rolled over into another date.
bool dosToTime(int32_t dosTime, time_t& out)
{
    uint32_t v = static_cast<uint32_t>(dosTime);
    struct tm tm {
    };
    tm.tm_year = static_cast<int>(v >> 25) + 80;
    tm.tm_mon = static_cast<int>((v >> 21) & 0x0F) - 1;
    tm.tm_mday = static_cast<int>((v >> 16) & 0x1F);
    tm.tm_hour = static_cast<int>((v >> 11) & 0x1F);
    tm.tm_min = static_cast<int>((v >> 5) & 0x3F);
    tm.tm_sec = static_cast<int>(v & 0x1F) * 2;
    tm.tm_isdst = -1;
    const int year = tm.tm_year + 1900;
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    static const int monthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (tm.tm_mon < 0 || tm.tm_mon > 11 || tm.tm_mday < 1 ||
        tm.tm_mday > monthDays[tm.tm_mon] + (tm.tm_mon == 1 && leap ? 1 : 0) || tm.tm_hour > 23 ||
        tm.tm_min > 59 || tm.tm_sec > 59)
        return false;
    out = ::mktime(&tm);
    return out != static_cast<time_t>(-1);
}

} // namespace

std::optional<int32_t> FileAgeDos(const std::string& path)
{
    struct stat st;
    if (!statPath(path, st))
        return std::nullopt;
    struct tm tm {
    };
    time_t t = st.st_mtime;
    if (!::localtime_r(&t, &tm))
        return std::nullopt;
    if (tm.tm_year + 1900 < 1980 || tm.tm_year + 1900 > 2107)
        return -1; // outside what the packed form can hold
    return DateTimeToDos(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                         tm.tm_sec);
}

bool SetFileDateDos(const std::string& path, int32_t dosTime)
{
    time_t t;
    std::string sys;
    if (!dosToTime(dosTime, t) || !tryAnsiToUtf8(path, sys))
        return false;
    struct timespec times[2] = {{t, 0}, {t, 0}};
    return ::utimensat(AT_FDCWD, sys.c_str(), times, 0) == 0;
}

bool SetFileDateDos(int fd, int32_t dosTime)
{
    time_t t;
    if (!dosToTime(dosTime, t))
        return false;
    struct timespec times[2] = {{t, 0}, {t, 0}};
    return ::futimens(fd, times) == 0;
}

std::string ReadFileBytes(const std::string& path)
{
    std::string sys = sysPath(path);
    int fd = ::open(sys.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw EInOutError("Cannot open file \"" + path + "\". " + lastErrorText());
    std::string bytes;
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            std::string reason = lastErrorText();
            ::close(fd);
            throw EInOutError("Cannot read file \"" + path + "\". " + reason);
        }
        if (n == 0)
            break;
        bytes.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    return bytes;
}

void WriteFileBytes(const std::string& path, const std::string& bytes)
{
    std::string sys = sysPath(path);
    int fd = ::open(sys.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
        throw EInOutError("Cannot create file \"" + path + "\". " + lastErrorText());
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            std::string reason = lastErrorText();
            ::close(fd);
            throw EInOutError("Cannot write file \"" + path + "\". " + reason);
        }
        done += static_cast<size_t>(n);
    }
    if (::close(fd) != 0)
        throw EInOutError("Cannot write file \"" + path + "\". " + lastErrorText());
}

LocalDateTime Now()
{
    time_t t = ::time(nullptr);
    struct tm tm {
    };
    ::localtime_r(&t, &tm);
    return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

std::string FormatDateTime(const LocalDateTime& t)
{
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d:%02d", t.year % 10000,
                  t.month % 100, t.day % 100, t.hour % 100, t.minute % 100, t.second % 100);
    return buffer;
}

} // namespace platform
