// Byte streams for the archive code: an abstract TStream, a file stream over the system's file
// handle and a growable memory stream. Reads and writes are unbuffered; callers move whole chunks.
#pragma once

#include <cstdint>
#include <string>

#include "platform/Exception.h"

namespace platform
{

// A stream read came up short ("Stream read error") or a write failed ("Stream write error"; for a
// file, "cannot write <file>: <the system's reason>", such as a full disk).
class EReadError : public EInOutError
{
public:
    using EInOutError::EInOutError;
};
class EWriteError : public EInOutError
{
public:
    using EInOutError::EInOutError;
};
// A file could not be created or opened; the message names the file and the system's reason.
class EFCreateError : public EInOutError
{
public:
    using EInOutError::EInOutError;
};
class EFOpenError : public EInOutError
{
public:
    using EInOutError::EInOutError;
};

enum class SeekOrigin { Beginning, Current, End };

class TStream
{
public:
    virtual ~TStream() = default;
    // Reads up to count bytes; returns how many were read (0 at the end). Throws EReadError when
    // the underlying device fails.
    virtual int64_t Read(void* buffer, int64_t count) = 0;
    // Writes up to count bytes; returns how many were written.
    virtual int64_t Write(const void* buffer, int64_t count) = 0;
    // Moves the position; returns the new position. Positions past the end are allowed.
    virtual int64_t Seek(int64_t offset, SeekOrigin origin) = 0;

    // Reads exactly count bytes (looping over short reads) or throws EReadError.
    void ReadBuffer(void* buffer, int64_t count);
    // Writes exactly count bytes or throws EWriteError.
    void WriteBuffer(const void* buffer, int64_t count);
    // Little-endian signed 32-bit integer.
    int32_t readInt32();
    void writeInt32(int32_t value);

    // What the stream reads from, for messages ("" when it has no name).
    virtual std::string name() const { return {}; }

    int64_t Position() { return Seek(0, SeekOrigin::Current); }
    void SetPosition(int64_t position) { Seek(position, SeekOrigin::Beginning); }
    int64_t Size();
};

// File open modes, as the archive code needs them.
enum class FileMode {
    Create,    // create or truncate, read and write
    OpenRead,  // read only; other processes stay free to read and write
    OpenWrite, // write only, existing file, not truncated
    CreateNew, // create, read and write; fails when anything stands at the path already
};

class TFileStream : public TStream
{
public:
    // path is an ANSI path (converted with sysPath). Throws EFCreateError / EFOpenError.
    TFileStream(const std::string& path, FileMode mode);
    ~TFileStream() override;
    TFileStream(const TFileStream&) = delete;
    TFileStream& operator=(const TFileStream&) = delete;

    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void* buffer, int64_t count) override;
    int64_t Seek(int64_t offset, SeekOrigin origin) override;

    // The operating-system handle (a POSIX descriptor or a Windows handle).
    intptr_t Handle() const { return m_handle; }
    // Sets the file's last-write (and access) time from packed local DOS time.
    bool setFileDate(int32_t dosTime);
    const std::string& FileName() const { return m_path; }
    std::string name() const override { return m_path; }

private:
    std::string m_path;
    intptr_t m_handle = -1;
};

class TMemoryStream : public TStream
{
public:
    TMemoryStream() = default;
    explicit TMemoryStream(std::string bytes) : m_data(std::move(bytes)) {}

    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void* buffer, int64_t count) override;
    int64_t Seek(int64_t offset, SeekOrigin origin) override;

    const std::string& Bytes() const { return m_data; }
    void Clear()
    {
        m_data.clear();
        m_position = 0;
    }

private:
    std::string m_data;
    int64_t m_position = 0;
};

} // namespace platform
