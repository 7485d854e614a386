// The parts of the byte streams that are the same on every system: exact reads and writes,
// little-endian integers, and the memory stream.
#include "platform/Stream.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "platform/CodePage.h"

namespace platform
{

// Loops because Read may return fewer bytes than asked. A read of 0 or less before count is met
// means the stream ended early.
void TStream::ReadBuffer(void* buffer, int64_t count)
{
    auto* at = static_cast<unsigned char*>(buffer);
    while (count > 0) {
        const int64_t got = Read(at, count);
        if (got <= 0) {
            // Say which file came up short: a truncated package is otherwise hard to tell from
            // any other failure.
            const std::string streamName = name();
            // The file name is added only for a named stream; a memory stream's name is empty, so
            // its message is the bare text.
            throw EReadError(ansi("Stream read error") +
                             (streamName.empty() ? std::string()
                                                 : ansi(": the file ") + streamName +
                                                       ansi(" ends before the data it announces")));
        }
        at += got;
        count -= got;
    }
}

void TStream::WriteBuffer(const void* buffer, int64_t count)
{
    const auto* at = static_cast<const unsigned char*>(buffer);
    // A write that makes no progress throws instead of looping forever.
    while (count > 0) {
        const int64_t put = Write(at, count);
        if (put <= 0)
            throw EWriteError(ansi("Stream write error"));
        at += put;
        count -= put;
    }
}

// Bytes come least significant first: 01 00 00 80 gives 0x80000001, which reads as -2147483647.
int32_t TStream::readInt32()
{
    unsigned char b[4];
    ReadBuffer(b, 4);
    const uint32_t u =
        uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
    return static_cast<int32_t>(u);
}

void TStream::writeInt32(int32_t value)
{
    // The inverse of readInt32. It shifts the unsigned value, so the shifts are defined for
    // negative numbers too.
    const auto u = static_cast<uint32_t>(value);
    const unsigned char b[4] = {static_cast<unsigned char>(u), static_cast<unsigned char>(u >> 8),
                                static_cast<unsigned char>(u >> 16),
                                static_cast<unsigned char>(u >> 24)};
    WriteBuffer(b, 4);
}

// Seeks to the end for the size and then back, so the position is unchanged; the value returned is
// the end offset.
int64_t TStream::Size()
{
    const int64_t here = Position();
    const int64_t end = Seek(0, SeekOrigin::End);
    Seek(here, SeekOrigin::Beginning);
    return end;
}

int64_t TMemoryStream::Read(void* buffer, int64_t count)
{
    const auto size = static_cast<int64_t>(m_data.size());
    // Seek allows a position past the end, and reading there returns 0, as reading at the end
    // does.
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
    // Writing past the end first grows the string; the gap between the old end and the position is
    // filled with zero bytes.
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
    // The overflow test comes before the addition, so the sum is never computed when it would
    // overflow. A result below 0 throws EReadError, even on a stream used for writing.
    if (offset > std::numeric_limits<int64_t>::max() - base || base + offset < 0)
        throw EReadError(ansi("Stream seek error"));
    m_position = base + offset;
    return m_position;
}

} // namespace platform
