// Whole-file replacement on POSIX: a new file made with O_EXCL beside the target, then rename.
#include "platform/ReplaceFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/Exception.h"
#include "platform/Files.h"
#include "platform/Paths.h"

namespace platform
{

namespace
{

// A new file beside path, created exclusively so that nothing already there is opened; its
// name in temp.
int createBeside(const std::string& path, std::string& temp)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        temp = path + ".tmp" + std::to_string(::getpid()) + "-" + std::to_string(attempt);
        const int fd = ::open(sysPath(temp).c_str(),
                              O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

bool isFolder(const std::string& path)
{
    struct stat st {
    };
    return ::lstat(sysPath(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace

void replaceFileContents(const std::string& path, const std::string& bytes)
{
    if (isFolder(path))
        throw EInOutError("Cannot create file \"" + path + "\". " + std::strerror(EISDIR));
    std::string temp;
    const int fd = createBeside(path, temp);
    if (fd < 0)
        throw EInOutError("Cannot create file \"" + path + "\". " + lastErrorText());
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            const std::string reason = lastErrorText();
            ::close(fd);
            ::unlink(sysPath(temp).c_str());
            throw EInOutError("Cannot write file \"" + path + "\". " + reason);
        }
        done += static_cast<size_t>(n);
    }
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        const std::string reason = lastErrorText();
        ::unlink(sysPath(temp).c_str());
        throw EInOutError("Cannot write file \"" + path + "\". " + reason);
    }
    if (::rename(sysPath(temp).c_str(), sysPath(path).c_str()) != 0) {
        const std::string reason = lastErrorText();
        ::unlink(sysPath(temp).c_str());
        throw EInOutError("Cannot create file \"" + path + "\". " + reason);
    }
}

std::string checkReplaceable(const std::string& path)
{
    if (isFolder(path))
        return "\"" + path + "\" is a folder";
    // A device, a pipe or a socket would be replaced by a plain file (a run as root could put one
    // in /dev/null's place); a link is replaced itself, never what it points to.
    struct stat st {
    };
    if (::lstat(sysPath(path).c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode))
        return "\"" + path + "\" is a device, not a file";
    std::string temp;
    const int fd = createBeside(path, temp);
    if (fd < 0)
        return "Cannot create file \"" + path + "\". " + lastErrorText();
    ::close(fd);
    ::unlink(sysPath(temp).c_str());
    return {};
}

} // namespace platform
