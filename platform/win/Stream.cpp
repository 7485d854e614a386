// The file stream over a Windows file handle: binary, 64-bit positions, and the sharing each mode
// promises to other processes.
#include <windows.h>

#include "platform/Stream.h"

#include "platform/CodePage.h"
#include "platform/win/Text.h"

namespace platform
{

namespace
{

HANDLE handleOf(intptr_t h)
{
    return reinterpret_cast<HANDLE>(h);
}

std::string reason(DWORD error)
{
    return win::errorText(error);
}

// Reads and writes move at most this much per call (the calls take 32-bit counts).
constexpr int64_t MaxTransfer = 1 << 30;

} // namespace

TFileStream::TFileStream(const std::string& path, FileMode mode) : m_path(path)
{
    const std::wstring wide = win::widePath(path);
    DWORD access = 0, share = 0, disposition = 0;
    switch (mode) {
    case FileMode::Create:
        access = GENERIC_READ | GENERIC_WRITE;
        share = FILE_SHARE_READ;
        disposition = CREATE_ALWAYS;
        break;
    case FileMode::OpenRead:
        // Other processes stay free to read and write the file.
        access = GENERIC_READ;
        share = FILE_SHARE_READ | FILE_SHARE_WRITE;
        disposition = OPEN_EXISTING;
        break;
    case FileMode::OpenWrite:
        access = GENERIC_WRITE;
        share = FILE_SHARE_READ;
        disposition = OPEN_EXISTING;
        break;
    case FileMode::CreateNew:
        // Fails on a file of the same name in another case, or under its short (8.3) name.
        access = GENERIC_READ | GENERIC_WRITE;
        share = FILE_SHARE_READ;
        disposition = CREATE_NEW;
        break;
    }
    HANDLE h = CreateFileW(wide.c_str(), access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (mode == FileMode::Create || mode == FileMode::CreateNew)
            throw EFCreateError(ansi("Cannot create file \"") + path + "\". " + reason(error));
        throw EFOpenError(ansi("Cannot open file \"") + path + "\". " + reason(error));
    }
    m_handle = reinterpret_cast<intptr_t>(h);
}

TFileStream::~TFileStream()
{
    if (m_handle != -1)
        CloseHandle(handleOf(m_handle));
}

int64_t TFileStream::Read(void* buffer, int64_t count)
{
    if (count <= 0)
        return 0;
    DWORD got = 0;
    const auto n = static_cast<DWORD>(count < MaxTransfer ? count : MaxTransfer);
    if (!ReadFile(handleOf(m_handle), buffer, n, &got, nullptr)) {
        const DWORD error = GetLastError();
        if (error == ERROR_HANDLE_EOF || error == ERROR_BROKEN_PIPE)
            return 0;
        throw EReadError(ansi("Stream read error: ") + reason(error));
    }
    return got;
}

int64_t TFileStream::Write(const void* buffer, int64_t count)
{
    if (count <= 0)
        return 0;
    DWORD put = 0;
    const auto n = static_cast<DWORD>(count < MaxTransfer ? count : MaxTransfer);
    if (!WriteFile(handleOf(m_handle), buffer, n, &put, nullptr)) {
        // Taken first: building the message may change the last error.
        const DWORD error = GetLastError();
        throw EWriteError(ansi("cannot write ") + m_path + ": " + reason(error));
    }
    return put;
}

int64_t TFileStream::Seek(int64_t offset, SeekOrigin origin)
{
    const DWORD method = origin == SeekOrigin::Beginning ? FILE_BEGIN
                         : origin == SeekOrigin::Current ? FILE_CURRENT
                                                         : FILE_END;
    LARGE_INTEGER distance, at;
    distance.QuadPart = offset;
    if (!SetFilePointerEx(handleOf(m_handle), distance, &at, method))
        throw EReadError(ansi("Stream seek error: ") + reason(GetLastError()));
    return at.QuadPart;
}

bool TFileStream::setFileDate(int32_t dosTime)
{
    return win::setHandleTime(handleOf(m_handle), dosTime);
}

} // namespace platform
