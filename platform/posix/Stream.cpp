// The file stream over a POSIX descriptor.
#include "platform/Stream.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/CodePage.h"
#include "platform/Files.h"
#include "platform/Paths.h"

namespace platform
{

namespace
{

std::string reason(int error)
{
    return ansi(std::strerror(error));
}

} // namespace

TFileStream::TFileStream(const std::string& path, FileMode mode) : m_path(path)
{
    const std::string sys = sysPath(path);
    int flags = O_CLOEXEC;
    switch (mode) {
    // Create empties an existing file; OpenWrite neither creates nor truncates.
    case FileMode::Create:
        flags |= O_RDWR | O_CREAT | O_TRUNC;
        break;
    case FileMode::OpenRead:
        flags |= O_RDONLY;
        break;
    case FileMode::OpenWrite:
        flags |= O_WRONLY;
        break;
    case FileMode::CreateNew:
        // Never through a link, never onto a file already there.
        flags |= O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW;
        break;
    }
    int fd;
    do {
        // 0666 is narrowed by the umask and matters only when the file is created.
        fd = ::open(sys.c_str(), flags, 0666);
    } while (fd < 0 && errno == EINTR);
    m_handle = fd;
    if (fd < 0) {
        const int error = errno;
        // The creating modes throw EFCreateError, the others EFOpenError, each with the text for
        // errno.
        if (mode == FileMode::Create || mode == FileMode::CreateNew)
            throw EFCreateError(ansi("Cannot create file \"") + path + "\". " + reason(error));
        throw EFOpenError(ansi("Cannot open file \"") + path + "\". " + reason(error));
    }
    // A folder opens read-only without complaint; it is no file to read or write.
    struct stat st {
    };
    // The descriptor is closed here because a constructor that throws gets no destructor run.
    if (::fstat(static_cast<int>(m_handle), &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(static_cast<int>(m_handle));
        m_handle = -1;
        if (mode == FileMode::Create || mode == FileMode::CreateNew)
            throw EFCreateError(ansi("Cannot create file \"") + path + "\". " + reason(EISDIR));
        throw EFOpenError(ansi("Cannot open file \"") + path + "\". " + reason(EISDIR));
    }
}

TFileStream::~TFileStream()
{
    if (m_handle >= 0)
        ::close(static_cast<int>(m_handle));
}

int64_t TFileStream::Read(void* buffer, int64_t count)
{
    // A count of 0 or less reads nothing, so the cast below never sees a negative count.
    if (count <= 0)
        return 0;
    ssize_t got;
    do {
        // One read call: fewer bytes than asked may come back, and 0 means end of file.
        got = ::read(static_cast<int>(m_handle), buffer, static_cast<size_t>(count));
    } while (got < 0 && errno == EINTR);
    if (got < 0)
        throw EReadError(ansi("Stream read error: ") + reason(errno));
    return got;
}

int64_t TFileStream::Write(const void* buffer, int64_t count)
{
    if (count <= 0)
        return 0;
    ssize_t put;
    do {
        // One write call; the number actually written is returned and may be less than count.
        put = ::write(static_cast<int>(m_handle), buffer, static_cast<size_t>(count));
    } while (put < 0 && errno == EINTR);
    if (put < 0) {
        // Taken first: building the message may change errno.
        const int error = errno;
        throw EWriteError(ansi("cannot write ") + m_path + ": " + reason(error));
    }
    return put;
}

int64_t TFileStream::Seek(int64_t offset, SeekOrigin origin)
{
    // Any origin other than Beginning and Current is taken as the end.
    const int whence = origin == SeekOrigin::Beginning ? SEEK_SET
                       : origin == SeekOrigin::Current ? SEEK_CUR
                                                       : SEEK_END;
    const off_t at = ::lseek(static_cast<int>(m_handle), static_cast<off_t>(offset), whence);
    // A seek failure is reported as EReadError too; on success the result is the new offset from
    // the start.
    if (at < 0)
        throw EReadError(ansi("Stream seek error: ") + reason(errno));
    return at;
}

bool TFileStream::setFileDate(int32_t dosTime)
{
    time_t t;
    if (!dosToTime(dosTime, t))
        return false;
    struct timespec times[2] = {{t, 0}, {t, 0}};
    // Sets both access and modification times through the open descriptor, so the path is not
    // looked up again.
    return ::futimens(static_cast<int>(m_handle), times) == 0;
}

} // namespace platform
