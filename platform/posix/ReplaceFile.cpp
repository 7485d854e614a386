// Whole-file replacement on POSIX: a new file made with O_EXCL beside the target, then rename,
// then the folder flushed.
#include "platform/ReplaceFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/CodePage.h"
#include "platform/Exception.h"
#include "platform/Files.h"
#include "platform/Paths.h"

namespace platform
{

namespace
{

// A new file beside fsPath (the file system's form of the path), created exclusively so that
// nothing already there is opened; its name in temp.
int createBeside(const std::string& fsPath, std::string& temp)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        temp = fsPath + ".tmp" + std::to_string(::getpid()) + "-" + std::to_string(attempt);
        const int fd =
            ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

bool isFolder(const std::string& fsPath)
{
    struct stat st {
    };
    return ::lstat(fsPath.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The folder's entry for the new name reaches the disk: without it a power cut could bring the
// old contents back after the call said they were replaced.
void syncFolderOf(const std::string& fsPath)
{
    const size_t slash = fsPath.rfind('/');
    const std::string folder =
        slash == std::string::npos ? "." : (slash == 0 ? "/" : fsPath.substr(0, slash));
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// path: as the messages name it; fsPath: the file system's form of it. utf8: the messages' reason
// stays in UTF-8 rather than the code page.
void replaceAt(const std::string& path, const std::string& fsPath, const std::string& bytes,
               bool utf8)
{
    auto fail = [&](const char* what, int err) {
        const std::string reason =
            utf8 ? std::string(std::strerror(err)) : ansi(std::strerror(err));
        throw EInOutError(std::string(what) + " \"" + path + "\". " + reason, err);
    };
    if (isFolder(fsPath))
        fail("Cannot create file", EISDIR);
    std::string temp;
    const int fd = createBeside(fsPath, temp);
    if (fd < 0)
        fail("Cannot create file", errno);
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            const int err = n < 0 ? errno : EIO;
            ::close(fd);
            ::unlink(temp.c_str());
            fail("Cannot write file", err);
        }
        done += static_cast<size_t>(n);
    }
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        const int err = errno;
        ::unlink(temp.c_str());
        fail("Cannot write file", err);
    }
    if (::rename(temp.c_str(), fsPath.c_str()) != 0) {
        const int err = errno;
        ::unlink(temp.c_str());
        fail("Cannot create file", err);
    }
    syncFolderOf(fsPath);
}

} // namespace

void replaceFileContents(const std::string& path, const std::string& bytes)
{
    replaceAt(path, sysPath(path), bytes, false);
}

void replaceFileContentsUtf8(const std::string& utf8Path, const std::string& bytes)
{
    replaceAt(utf8Path, utf8Path, bytes, true);
}

std::string checkReplaceable(const std::string& path)
{
    if (isFolder(sysPath(path)))
        return "\"" + path + "\" is a folder";
    // A device, a pipe or a socket would be replaced by a plain file (a run as root could put one
    // in /dev/null's place); a link is replaced itself, never what it points to.
    struct stat st {
    };
    if (::lstat(sysPath(path).c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode))
        return "\"" + path + "\" is a device, not a file";
    std::string temp;
    const int fd = createBeside(sysPath(path), temp);
    if (fd < 0)
        return "Cannot create file \"" + path + "\". " + lastErrorText();
    ::close(fd);
    ::unlink(temp.c_str());
    return {};
}

} // namespace platform
