// Builds package archive bytes field by field, so that tests can make exactly the damage they need.
#pragma once

#include <cstdint>
#include <string>
#include <zlib.h>

#include "platform/Stream.h"

namespace archivetest
{

// Appends fields to one string with no check of their order, so a test can build valid or
// malformed layouts. Each method returns *this so that a whole archive reads as one chain ending
// in str().
class Bytes
{
public:
    // Writes the four bytes lowest first, whatever the host's byte order; -1 becomes FF FF FF FF.
    Bytes& i32(int32_t v)
    {
        const auto u = static_cast<uint32_t>(v);
        for (int shift = 0; shift < 32; shift += 8)
            m_s += static_cast<char>((u >> shift) & 0xFF);
        return *this;
    }
    Bytes& raw(const std::string& bytes)
    {
        m_s += bytes;
        return *this;
    }
    // Title length, title, total size, extra value, in that order; with an empty title this is 12
    // bytes.
    Bytes& header(int32_t totalSize, const std::string& title = "", int32_t extra = 0)
    {
        return i32(static_cast<int32_t>(title.size())).raw(title).i32(totalSize).i32(extra);
    }
    Bytes& member(const std::string& name, int32_t date)
    {
        return i32(static_cast<int32_t>(name.size())).raw(name).i32(date);
    }
    // All four bytes, including the zero.
    Bytes& tag() { return raw(std::string("EC2\0", 4)); }
    Bytes& stored(const std::string& data)
    {
        // A stored chunk carries its length negated: "abc" is preceded by -3. Compressed chunks go
        // through chunk() with a positive length.
        return i32(-static_cast<int32_t>(data.size())).raw(data);
    }
    Bytes& compressed(const std::string& data) { return chunk(zlibStream(data)); }
    Bytes& chunk(const std::string& zstream)
    {
        return i32(static_cast<int32_t>(zstream.size())).raw(zstream);
    }
    // A zero length ends a member's data.
    Bytes& endData() { return i32(0); }
    // A whole member with one stored chunk (none for empty data).
    Bytes& storedMember(const std::string& name, int32_t date, const std::string& data)
    {
        member(name, date).tag();
        // stored("") would write a zero length and so end the data itself; empty data therefore
        // writes no chunk at all.
        if (!data.empty())
            stored(data);
        return endData();
    }
    Bytes& volumeSwitch(const std::string& suffix)
    {
        // The length counts the nine characters of "NEXT:DISK" plus the suffix: "002" gives 12.
        return i32(static_cast<int32_t>(9 + suffix.size())).raw("NEXT:DISK" + suffix);
    }
    Bytes& end() { return i32(0); }
    const std::string& str() const { return m_s; }

    static std::string zlibStream(const std::string& data, int level = Z_BEST_SPEED)
    {
        // compressBound gives the largest possible output. compress2 writes the real size back
        // into size, and the string is then cut to it.
        uLongf size = compressBound(static_cast<uLong>(data.size()));
        std::string out(size, '\0');
        compress2(reinterpret_cast<Bytef*>(out.data()), &size,
                  reinterpret_cast<const Bytef*>(data.data()), static_cast<uLong>(data.size()),
                  level);
        out.resize(size);
        return out;
    }

private:
    std::string m_s;
};

// A stream that hands out at most `piece` bytes per read, to find boundary faults.
class PieceStream : public platform::TStream
{
public:
    PieceStream(std::string bytes, int64_t piece) : m_inner(std::move(bytes)), m_piece(piece) {}
    // Caps every read at m_piece bytes; with a piece of 1, each four-byte field arrives one byte
    // per read.
    int64_t Read(void* buffer, int64_t count) override
    {
        return m_inner.Read(buffer, std::min(count, m_piece));
    }
    int64_t Write(const void* buffer, int64_t count) override
    {
        return m_inner.Write(buffer, count);
    }
    int64_t Seek(int64_t offset, platform::SeekOrigin origin) override
    {
        return m_inner.Seek(offset, origin);
    }

private:
    platform::TMemoryStream m_inner;
    int64_t m_piece;
};

} // namespace archivetest
