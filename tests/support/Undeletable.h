// A file that nobody, root included, can remove or change while the object lives: the file's
// immutable attribute, which only a privileged user may set and which needs a file system that
// keeps it. For tests of what a program does with a file it cannot remove.
#pragma once

#include <fcntl.h>
#include <linux/fs.h>
#include <string>
#include <sys/ioctl.h>
#include <unistd.h>

namespace testsupport
{

class Undeletable
{
public:
    explicit Undeletable(std::string path) : m_path(std::move(path)) { m_set = setImmutable(true); }
    ~Undeletable()
    {
        if (m_set)
            setImmutable(false);
    }
    Undeletable(const Undeletable&) = delete;
    Undeletable& operator=(const Undeletable&) = delete;

    // False when the attribute could not be set (no privilege, or a file system without it).
    bool holds() const { return m_set; }

private:
    bool setImmutable(bool on) const
    {
        const int fd = ::open(m_path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0)
            return false;
        int flags = 0;
        bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        if (done) {
            flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
            done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        }
        ::close(fd);
        return done;
    }

    std::string m_path;
    bool m_set = false;
};

} // namespace testsupport
