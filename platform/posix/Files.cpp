// Files and folders by ANSI path, on POSIX.
#include "platform/Files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <vector>

#include "platform/CodePage.h"
#include "platform/Exception.h"
#include "platform/Paths.h"

namespace platform
{

namespace
{

// False both when the path has no UTF-8 form and when stat fails; stat follows links, so a link
// reports on what it points to.
bool statPath(const std::string& path, struct stat& st)
{
    std::string sys;
    if (!tryAnsiToUtf8(path, sys))
        return false;
    return ::stat(sys.c_str(), &st) == 0;
}

// A lone "/" is kept so the root stays a path; for example "a/b//" becomes "a/b".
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
    // All names are gathered before anything is removed, so removing entries does not disturb the
    // listing.
    std::vector<std::string> names;
    // fdopendir takes the descriptor over and closedir closes it, so it gets a duplicate and dirFd
    // stays open for the unlinkat and openat calls below.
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
        // Removes any entry that is not a folder, a link included as itself; for a folder this
        // fails and the entry is handled as a folder below.
        if (::unlinkat(dirFd, name.c_str(), 0) == 0)
            continue;
        const int sub =
            ::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // An entry that vanished, is a link or cannot be opened is left in place; nothing here
        // reports it, and deleteTree finds out by checking the path afterwards.
        if (sub < 0)
            continue;
        // The recursive call closes sub, so each level closes the descriptor it was given.
        removeContents(sub);
        ::unlinkat(dirFd, name.c_str(), AT_REMOVEDIR);
    }
    ::close(dirFd);
}

} // namespace

std::string lastErrorText()
{
    // Reads errno, so it has to be called before any other call that may change it.
    return ansi(std::strerror(errno));
}

bool lastErrorWasMissing()
{
    // ENOTDIR covers a path whose leading part names a file rather than a folder.
    return errno == ENOENT || errno == ENOTDIR;
}

bool lastErrorWasHeldByAnother()
{
    // ETXTBSY is reported for a program file that is running.
    return errno == EBUSY || errno == ETXTBSY;
}

bool FileExists(const std::string& path)
{
    struct stat st;
    // Anything that is not a folder counts, devices and pipes included.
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
    // An existing path makes mkdir fail, so false also covers a folder already there.
    return ::mkdir(withoutTrailingSlashes(sys).c_str(), mode) == 0;
}

PrivateFolder makePrivateFolder(const std::string& path)
{
    std::string sys;
    if (!tryAnsiToUtf8(path, sys))
        return PrivateFolder::Missing;
    sys = withoutTrailingSlashes(sys);
    ::mkdir(sys.c_str(), 0700);
    struct stat st;
    if (::lstat(sys.c_str(), &st) != 0)
        return PrivateFolder::Missing;
    // lstat does not follow links, so a link standing in the folder's place is refused rather than
    // used, as is a folder owned by another user.
    if (S_ISLNK(st.st_mode) || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        return PrivateFolder::Unsafe;
    // Example: mode 0755 gives 0755 & 0077 = 0055, nonzero, so the folder is set to 0700 and loses
    // group and other access.
    if ((st.st_mode & 0077) != 0)
        ::chmod(sys.c_str(), 0700);
    return PrivateFolder::Ready;
}

bool DeleteFile(const std::string& path)
{
    std::string sys;
    if (!tryAnsiToUtf8(path, sys))
        return false;
    return ::unlink(sys.c_str()) == 0;
}

bool deleteTree(const std::string& path)
{
    std::string sys;
    if (!tryAnsiToUtf8(path, sys))
        return false;
    sys = withoutTrailingSlashes(sys);
    struct stat st;
    // A path already missing counts as removed.
    if (::lstat(sys.c_str(), &st) != 0)
        return errno == ENOENT;
    // Since lstat does not follow links, a link to a folder is unlinked itself here and the folder
    // it points to stays.
    if (!S_ISDIR(st.st_mode))
        return ::unlink(sys.c_str()) == 0;
    const int fd = ::open(sys.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    removeContents(fd);
    ::rmdir(sys.c_str());
    return ::lstat(sys.c_str(), &st) != 0;
}

std::optional<FileIdentity> fileIdentity(const std::string& path)
{
    std::string sys;
    struct stat st {
    };
    if (!tryAnsiToUtf8(path, sys) || ::stat(sys.c_str(), &st) != 0)
        return std::nullopt;
    // Device and inode together tell whether two paths name the same file; stat follows links, so
    // a link and its target give the same identity.
    return FileIdentity{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

std::optional<int64_t> freeDiskBytes(const std::string& folder)
{
    std::string sys;
    struct statvfs vfs {
    };
    if (!tryAnsiToUtf8(folder, sys) || ::statvfs(sys.c_str(), &vfs) != 0)
        return std::nullopt;
    // f_bavail counts blocks free to unprivileged users, in units of f_frsize; for example 1000
    // blocks of 4096 bytes give 4096000.
    return static_cast<int64_t>(vfs.f_bavail) * static_cast<int64_t>(vfs.f_frsize);
}

std::string fileInFolder(const std::string& folder, const std::string& name)
{
    std::string base = folder;
    if (!endsWithSeparator(base))
        base += '/';
    std::string exact = base + name;
    // The exact name wins when it exists; a name holding '/' is not searched for, because the
    // listing below covers one level only.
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
        // The first entry in listing order that matches ignoring ASCII case and is not a folder is
        // taken; for example asking for "README.TXT" where only "readme.txt" exists returns base
        // plus that entry's name through ansiPath.
        if (::strcasecmp(entry->d_name, sysName.c_str()) == 0 &&
            FileExists(base + ansiPath(entry->d_name))) {
            found = base + ansiPath(entry->d_name);
            break;
        }
    }
    ::closedir(dir);
    // With no match the exact path is returned anyway, so the caller's own open reports the
    // missing file.
    return found.empty() ? exact : found;
}

bool dosToTime(int32_t dosTime, time_t& out)
{
    const std::optional<LocalDateTime> local = dosToDateTime(dosTime);
    if (!local)
        return false;
    struct tm tm {
    };
    // struct tm counts years from 1900 and months from 0; for example 1980-01-01 gives tm_year 80
    // and tm_mon 0.
    tm.tm_year = local->year - 1900;
    tm.tm_mon = local->month - 1;
    tm.tm_mday = local->day;
    tm.tm_hour = local->hour;
    tm.tm_min = local->minute;
    tm.tm_sec = local->second;
    // -1 lets mktime decide from the local zone whether daylight saving applies.
    tm.tm_isdst = -1;
    out = ::mktime(&tm);
    // mktime reports failure as -1.
    return out != static_cast<time_t>(-1);
}

std::optional<int32_t> fileAgeDos(const std::string& path)
{
    struct stat st;
    if (!statPath(path, st))
        return std::nullopt;
    struct tm tm {
    };
    // The modification time, broken down in local time below.
    time_t t = st.st_mtime;
    if (!::localtime_r(&t, &tm))
        return std::nullopt;
    if (tm.tm_year + 1900 < 1980 || tm.tm_year + 1900 > 2107)
        return -1; // outside what the packed form can hold
    return dateTimeToDos(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                         tm.tm_sec);
}

bool setFileDateDos(const std::string& path, int32_t dosTime)
{
    time_t t;
    std::string sys;
    if (!dosToTime(dosTime, t) || !tryAnsiToUtf8(path, sys))
        return false;
    // Access and modification times are both set to t; flag 0 makes utimensat follow a link to its
    // target.
    struct timespec times[2] = {{t, 0}, {t, 0}};
    return ::utimensat(AT_FDCWD, sys.c_str(), times, 0) == 0;
}

std::string readFileBytes(const std::string& path)
{
    const std::string sys = sysPath(path);
    int fd;
    do {
        fd = ::open(sys.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        throw EInOutError("Cannot open file \"" + path + "\". " + lastErrorText());
    std::string bytes;
    struct stat st {
    };
    // Read straight into a buffer of the file's size; a file that grows meanwhile goes on below.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
        bytes.resize(static_cast<size_t>(st.st_size));
    // Bytes read so far; it ends as the final size.
    size_t done = 0;
    char more[65536];
    for (;;) {
        // Past the expected size, read through a small buffer so that the end of the file
        // costs no reallocation of the whole text.
        const bool inPlace = done < bytes.size();
        // Example: a file of 100000 bytes at fstat time is read in place until done is 100000,
        // then a read into more returns 0 and the loop ends; had it grown by 10 bytes, those land
        // in more and are appended.
        char* target = inPlace ? bytes.data() + done : more;
        const size_t room = inPlace ? bytes.size() - done : sizeof more;
        const ssize_t n = ::read(fd, target, room);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            const std::string reason = lastErrorText();
            ::close(fd);
            throw EInOutError("Cannot read file \"" + path + "\". " + reason);
        }
        if (n == 0)
            break;
        if (!inPlace)
            bytes.append(more, static_cast<size_t>(n));
        done += static_cast<size_t>(n);
    }
    // Trims the buffer when the file shrank after fstat.
    bytes.resize(done);
    ::close(fd);
    return bytes;
}

void writeFileBytes(const std::string& path, const std::string& bytes)
{
    std::string sys = sysPath(path);
    // O_TRUNC empties an existing file; 0666 is narrowed by the process umask.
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
    // close can report a write error that surfaced late, so its result is checked.
    if (::close(fd) != 0)
        throw EInOutError("Cannot write file \"" + path + "\". " + lastErrorText());
}

AppendFile::AppendFile(const std::string& path) : m_path(path), m_handle(-1)
{
    int fd;
    do {
        // O_APPEND puts every write at the current end, O_NOFOLLOW refuses a link as the last part
        // of the path, and 0600 applies only when the file is created.
        fd = ::open(sysPath(path).c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC,
                    0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        throw EInOutError("Cannot open file \"" + path + "\". " + lastErrorText());
    m_handle = fd;
}

AppendFile::~AppendFile()
{
    if (m_handle >= 0)
        ::close(static_cast<int>(m_handle));
}

void AppendFile::write(const std::string& bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n =
            ::write(static_cast<int>(m_handle), bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        // A write of 0 bytes is taken as failure so the loop cannot spin without progress.
        if (n <= 0)
            throw EInOutError("Cannot write file \"" + m_path + "\". " + lastErrorText());
        done += static_cast<size_t>(n);
    }
}

void AppendFile::close()
{
    const int fd = static_cast<int>(m_handle);
    // The handle is cleared before closing, so the destructor or a later close does not close it
    // again even when this throws.
    m_handle = -1;
    if (fd >= 0 && ::close(fd) != 0)
        throw EInOutError("Cannot close file \"" + m_path + "\". " + lastErrorText());
}

LocalDateTime Now()
{
    time_t t = ::time(nullptr);
    struct tm tm {
    };
    ::localtime_r(&t, &tm);
    // localtime_r gives years from 1900 and months from 0, hence the +1900 and +1.
    return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

} // namespace platform
