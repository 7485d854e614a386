// Byte streams over POSIX descriptors and memory.
#include "platform/Stream.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/CodePage.h"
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

void TStream::ReadBuffer(void* buffer, int64_t count)
{
    auto* at = static_cast<unsigned char*>(buffer);
    while (count > 0) {
        const int64_t got = Read(at, count);
        if (got <= 0) {
            // Say which file came up short: a truncated package is otherwise hard to tell from
            // any other failure.
            const std::string name = Name();
            throw EReadError(ansi("Stream read error") +
                             (name.empty() ? std::string()
                                           : ansi(": the file ") + name +
                                                 ansi(" ends before the data it announces")));
        }
        at += got;
        count -= got;
    }
}

void TStream::WriteBuffer(const void* buffer, int64_t count)
{
    const auto* at = static_cast<const unsigned char*>(buffer);
    while (count > 0) {
        const int64_t put = Write(at, count);
        if (put <= 0)
            throw EWriteError(ansi("Stream write error"));
        at += put;
        count -= put;
    }
}

int32_t TStream::ReadInt32()
{
    unsigned char b[4];
    ReadBuffer(b, 4);
    const uint32_t u =
        uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
    return static_cast<int32_t>(u);
}

void TStream::WriteInt32(int32_t value)
{
    const auto u = static_cast<uint32_t>(value);
    const unsigned char b[4] = {static_cast<unsigned char>(u), static_cast<unsigned char>(u >> 8),
                                static_cast<unsigned char>(u >> 16),
                                static_cast<unsigned char>(u >> 24)};
    WriteBuffer(b, 4);
}

int64_t TStream::Size()
{
    const int64_t here = Position();
    const int64_t end = Seek(0, SeekOrigin::End);
    Seek(here, SeekOrigin::Beginning);
    return end;
}

TFileStream::TFileStream(const std::string& path, FileMode mode) : m_path(path)
{
    const std::string sys = sysPath(path);
    int flags = O_CLOEXEC;
    switch (mode) {
    case FileMode::Create:
        flags |= O_RDWR | O_CREAT | O_TRUNC;
        break;
    case FileMode::OpenRead:
        flags |= O_RDONLY;
        break;
    case FileMode::OpenWrite:
        flags |= O_WRONLY;
        break;
    }
    do {
        m_fd = ::open(sys.c_str(), flags, 0666);
    } while (m_fd < 0 && errno == EINTR);
    if (m_fd < 0) {
        const int error = errno;
        if (mode == FileMode::Create)
            throw EFCreateError(ansi("Cannot create file \"") + path + "\". " + reason(error));
        throw EFOpenError(ansi("Cannot open file \"") + path + "\". " + reason(error));
    }
    // A folder opens read-only without complaint; it is no file to read or write.
    struct stat st {
    };
    if (::fstat(m_fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(m_fd);
        m_fd = -1;
        if (mode == FileMode::Create)
            throw EFCreateError(ansi("Cannot create file \"") + path + "\". " + reason(EISDIR));
        throw EFOpenError(ansi("Cannot open file \"") + path + "\". " + reason(EISDIR));
    }
}

TFileStream::~TFileStream()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

int64_t TFileStream::Read(void* buffer, int64_t count)
{
    if (count <= 0)
        return 0;
    ssize_t got;
    do {
        got = ::read(m_fd, buffer, static_cast<size_t>(count));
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
        put = ::write(m_fd, buffer, static_cast<size_t>(count));
    } while (put < 0 && errno == EINTR);
    if (put < 0)
        throw EWriteError(ansi("Stream write error: ") + reason(errno));
    return put;
}

int64_t TFileStream::Seek(int64_t offset, SeekOrigin origin)
{
    const int whence = origin == SeekOrigin::Beginning ? SEEK_SET
                       : origin == SeekOrigin::Current ? SEEK_CUR
                                                       : SEEK_END;
    const off_t at = ::lseek(m_fd, static_cast<off_t>(offset), whence);
    if (at < 0)
        throw EReadError(ansi("Stream seek error: ") + reason(errno));
    return at;
}

int64_t TMemoryStream::Read(void* buffer, int64_t count)
{
    const auto size = static_cast<int64_t>(m_data.size());
    if (count <= 0 || m_position >= size)
        return 0;
    const int64_t n = std::min(count, size - m_position);
    std::memcpy(buffer, m_data.data() + m_position, static_cast<size_t>(n));
    m_position += n;
    return n;
}

int64_t TMemoryStream::Write(const void* buffer, int64_t count)
{
    if (count <= 0)
        return 0;
    const auto end = static_cast<size_t>(m_position + count);
    if (end > m_data.size())
        m_data.resize(end);
    std::memcpy(m_data.data() + m_position, buffer, static_cast<size_t>(count));
    m_position += count;
    return count;
}

int64_t TMemoryStream::Seek(int64_t offset, SeekOrigin origin)
{
    const int64_t base = origin == SeekOrigin::Beginning ? 0
                         : origin == SeekOrigin::Current ? m_position
                                                         : static_cast<int64_t>(m_data.size());
    if (offset > std::numeric_limits<int64_t>::max() - base || base + offset < 0)
        throw EReadError(ansi("Stream seek error"));
    m_position = base + offset;
    return m_position;
}

} // namespace platform
