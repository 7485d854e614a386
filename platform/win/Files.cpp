// Files and folders by ANSI path on Windows, through the wide calls.
#include <windows.h>

#include "platform/Files.h"

#include <vector>

#include "platform/CodePage.h"
#include "platform/Exception.h"
#include "platform/Paths.h"
#include "platform/win/Text.h"

// <windows.h> maps DeleteFile to DeleteFileW; ours is platform::DeleteFile.
#undef DeleteFile

namespace platform
{

namespace
{

// The error of the last failed call of these services, kept for lastErrorText.
thread_local DWORD t_lastError = 0;

// Keeps GetLastError for lastErrorText and the lastErrorWas checks; it must run straight after the
// failing call, before another call overwrites the error.
DWORD failed()
{
    t_lastError = GetLastError();
    return t_lastError;
}

// A path the code page cannot map records ERROR_NO_UNICODE_TRANSLATION, so callers report it like
// any other failed call.
bool tryWidePath(const std::string& path, std::wstring& out)
{
    if (win::tryToWide(win::codePage(), path, out))
        return true;
    t_lastError = ERROR_NO_UNICODE_TRANSLATION;
    return false;
}

// Strips trailing "\" and "/" but keeps a lone root and a drive root: "C:\a\\" becomes "C:\a",
// while "C:\" stays, since "C:" alone names the drive's current folder.
std::wstring withoutTrailingSeparators(std::wstring path)
{
    while (path.size() > 1 && (path.back() == L'\\' || path.back() == L'/') &&
           !(path.size() == 3 && path[1] == L':'))
        path.pop_back();
    return path;
}

// An untranslatable path and a missing one both give INVALID_FILE_ATTRIBUTES; the reason is left
// in t_lastError.
DWORD attributes(const std::string& path)
{
    std::wstring wide;
    if (!tryWidePath(path, wide))
        return INVALID_FILE_ATTRIBUTES;
    const DWORD a = GetFileAttributesW(withoutTrailingSeparators(wide).c_str());
    if (a == INVALID_FILE_ATTRIBUTES)
        failed();
    return a;
}

// A read-only file or folder is removed as any other, as the shell's delete does.
bool removeFile(const std::wstring& path, DWORD attrs)
{
    // DeleteFileW refuses a read-only file, so the flag is cleared first; only the delete's result
    // is returned.
    if (attrs & FILE_ATTRIBUTE_READONLY)
        SetFileAttributesW(path.c_str(), attrs & ~DWORD(FILE_ATTRIBUTE_READONLY));
    return DeleteFileW(path.c_str()) != 0;
}

// Empties the folder. A reparse point (junction, symbolic link) is removed itself, never entered,
// so that nothing outside the tree is touched.
void removeContents(const std::wstring& folder)
{
    // Failures inside are not recorded: a failing entry is passed over and the walk goes on, and
    // deleteTree then judges by whether the top folder is gone.
    WIN32_FIND_DATAW entry;
    HANDLE find = FindFirstFileExW((folder + L"\\*").c_str(), FindExInfoBasic, &entry,
                                   FindExSearchNameMatch, nullptr, 0);
    if (find == INVALID_HANDLE_VALUE)
        return;
    do {
        const std::wstring name = entry.cFileName;
        // The search lists "." and "..", and entering them would recurse without end or climb out
        // of the tree.
        if (name == L"." || name == L"..")
            continue;
        const std::wstring path = folder + L"\\" + name;
        const DWORD a = entry.dwFileAttributes;
        if (a & FILE_ATTRIBUTE_DIRECTORY) {
            // A junction or directory link carries both the directory and the reparse flag;
            // RemoveDirectoryW then removes the link only, not its target.
            if (!(a & FILE_ATTRIBUTE_REPARSE_POINT))
                removeContents(path);
            if (a & FILE_ATTRIBUTE_READONLY)
                SetFileAttributesW(path.c_str(), a & ~DWORD(FILE_ATTRIBUTE_READONLY));
            RemoveDirectoryW(path.c_str());
        } else {
            removeFile(path, a);
        }
    } while (FindNextFileW(find, &entry));
    FindClose(find);
}

// Local time (with the daylight-saving rule of that date) to the file system's UTC.
bool localToFileTime(const LocalDateTime& t, FILETIME& out)
{
    SYSTEMTIME local{};
    local.wYear = static_cast<WORD>(t.year);
    local.wMonth = static_cast<WORD>(t.month);
    local.wDay = static_cast<WORD>(t.day);
    local.wHour = static_cast<WORD>(t.hour);
    local.wMinute = static_cast<WORD>(t.minute);
    local.wSecond = static_cast<WORD>(t.second);
    SYSTEMTIME utc{};
    // The null zone means the machine's current time-zone settings; fields that form no valid
    // date, such as month 13, make the conversion fail.
    return TzSpecificLocalTimeToSystemTime(nullptr, &local, &utc) &&
           SystemTimeToFileTime(&utc, &out);
}

// Only a failed open is recorded here; the path's conversion is left to win::widePath.
HANDLE openForRead(const std::string& path, DWORD share)
{
    const std::wstring wide = win::widePath(path);
    HANDLE h = CreateFileW(wide.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        failed();
    return h;
}

} // namespace

std::string lastErrorText()
{
    return win::errorText(t_lastError);
}

bool lastErrorWasMissing()
{
    // A missing file in an existing folder gives the first code, a missing folder on the way the
    // second.
    return t_lastError == ERROR_FILE_NOT_FOUND || t_lastError == ERROR_PATH_NOT_FOUND;
}

bool lastErrorWasHeldByAnother()
{
    // A sharing violation comes from another handle's share mode, a lock violation from a locked
    // byte range such as the folder lock's.
    return t_lastError == ERROR_SHARING_VIOLATION || t_lastError == ERROR_LOCK_VIOLATION;
}

bool FileExists(const std::string& path)
{
    const DWORD a = attributes(path);
    // A folder is not a file here and a file is not a folder below; an unreadable or
    // untranslatable path is neither.
    return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

bool DirectoryExists(const std::string& path)
{
    const DWORD a = attributes(path);
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

// The mode is ignored; the folder gets default security. An existing folder fails with its error
// recorded.
bool CreateDir(const std::string& path, unsigned /*mode*/)
{
    std::wstring wide;
    if (!tryWidePath(path, wide))
        return false;
    if (CreateDirectoryW(withoutTrailingSeparators(wide).c_str(), nullptr))
        return true;
    failed();
    return false;
}

// The user's temporary folder is the user's own; a junction or symbolic link standing where the
// work folder belongs, or a file, is refused.
PrivateFolder makePrivateFolder(const std::string& path)
{
    std::wstring wide;
    if (!tryWidePath(path, wide))
        return PrivateFolder::Missing;
    wide = withoutTrailingSeparators(wide);
    // The result is ignored, as an existing folder is fine; what stands at the path is judged by
    // the attributes read next.
    CreateDirectoryW(wide.c_str(), nullptr);
    const DWORD a = GetFileAttributesW(wide.c_str());
    if (a == INVALID_FILE_ATTRIBUTES) {
        failed();
        return PrivateFolder::Missing;
    }
    // A file at the path, or a folder that is a junction or link that could lead elsewhere, is
    // reported as Unsafe.
    if ((a & FILE_ATTRIBUTE_REPARSE_POINT) || !(a & FILE_ATTRIBUTE_DIRECTORY))
        return PrivateFolder::Unsafe;
    return PrivateFolder::Ready;
}

bool DeleteFile(const std::string& path)
{
    std::wstring wide;
    if (!tryWidePath(path, wide))
        return false;
    // Unlike deleteTree, the path is used as given and a read-only file is not cleared first.
    if (DeleteFileW(wide.c_str()))
        return true;
    failed();
    return false;
}

bool deleteTree(const std::string& path)
{
    std::wstring wide;
    if (!tryWidePath(path, wide))
        return false;
    wide = withoutTrailingSeparators(wide);
    const DWORD a = GetFileAttributesW(wide.c_str());
    if (a == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = failed();
        // A path already gone counts as deleted, so deleting twice succeeds.
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
    }
    if (!(a & FILE_ATTRIBUTE_DIRECTORY))
        return removeFile(wide, a);
    if (!(a & FILE_ATTRIBUTE_REPARSE_POINT))
        removeContents(wide);
    if (a & FILE_ATTRIBUTE_READONLY)
        SetFileAttributesW(wide.c_str(), a & ~DWORD(FILE_ATTRIBUTE_READONLY));
    RemoveDirectoryW(wide.c_str());
    // Success is whether the path is gone afterwards; the remove calls' own results are not
    // checked.
    return GetFileAttributesW(wide.c_str()) == INVALID_FILE_ATTRIBUTES;
}

// The volume serial number and the 64-bit file index together name one file, so two different
// paths to the same file can be compared.
std::optional<FileIdentity> fileIdentity(const std::string& path)
{
    std::wstring wide;
    if (!tryWidePath(path, wide))
        return std::nullopt;
    // No access asked for: a file another program holds open is still identified. Folders open
    // only with backup semantics.
    HANDLE h = CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        failed();
        return std::nullopt;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    const bool ok = GetFileInformationByHandle(h, &info) != 0;
    if (!ok)
        failed();
    CloseHandle(h);
    if (!ok)
        return std::nullopt;
    // The index comes as two 32-bit halves: high 0x1 and low 0x2 give 0x100000002.
    return FileIdentity{info.dwVolumeSerialNumber,
                        (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

std::optional<int64_t> freeDiskBytes(const std::string& folder)
{
    std::wstring wide;
    if (!tryWidePath(folder, wide))
        return std::nullopt;
    ULARGE_INTEGER available{};
    // Only the bytes available to the calling user are asked for, which quotas can make fewer than
    // the volume's free space.
    if (!GetDiskFreeSpaceExW(withoutTrailingSeparators(wide).c_str(), &available, nullptr,
                             nullptr)) {
        failed();
        return std::nullopt;
    }
    return static_cast<int64_t>(available.QuadPart);
}

// File names on Windows ignore case already: the exact path finds a name of any case.
std::string fileInFolder(const std::string& folder, const std::string& name)
{
    std::string base = folder;
    if (!endsWithSeparator(base))
        base += PathDelim;
    return base + name;
}

std::optional<int32_t> fileAgeDos(const std::string& path)
{
    std::wstring wide;
    if (!tryWidePath(path, wide))
        return std::nullopt;
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(wide.c_str(), GetFileExInfoStandard, &data)) {
        failed();
        return std::nullopt;
    }
    // The last-write time is kept in UTC and is packed as the local time of that moment.
    SYSTEMTIME utc{}, local{};
    if (!FileTimeToSystemTime(&data.ftLastWriteTime, &utc) ||
        !SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local))
        return std::nullopt;
    // The packed year is seven bits counted from 1980, so 1980 to 2107; returning -1 rather than
    // nullopt keeps an unpackable date apart from an unreadable file.
    if (local.wYear < 1980 || local.wYear > 2107)
        return -1; // outside what the packed form can hold
    return dateTimeToDos(local.wYear, local.wMonth, local.wDay, local.wHour, local.wMinute,
                         local.wSecond);
}

bool setFileDateDos(const std::string& path, int32_t dosTime)
{
    const std::optional<LocalDateTime> local = dosToDateTime(dosTime);
    FILETIME time;
    std::wstring wide;
    // Only a failed open or SetFileTime records an error; a bad packed time or conversion returns
    // false with t_lastError unchanged.
    if (!local || !localToFileTime(*local, time) || !tryWidePath(path, wide))
        return false;
    HANDLE h = CreateFileW(wide.c_str(), FILE_WRITE_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        failed();
        return false;
    }
    // The creation time is left alone; the last access and last write times both get the given
    // time.
    const bool ok = SetFileTime(h, nullptr, &time, &time) != 0;
    if (!ok)
        failed();
    CloseHandle(h);
    return ok;
}

namespace win
{
// Used by the file stream as well.
bool setHandleTime(void* handle, int32_t dosTime)
{
    const std::optional<LocalDateTime> local = dosToDateTime(dosTime);
    FILETIME time;
    if (!local || !localToFileTime(*local, time))
        return false;
    return SetFileTime(static_cast<HANDLE>(handle), nullptr, &time, &time) != 0;
}
} // namespace win

// A script or manifest is read whole while others may read it but not write it.
std::string readFileBytes(const std::string& path)
{
    // Other readers are allowed, but a writer's open fails, and this open fails while a writer
    // already holds the file.
    HANDLE h = openForRead(path, FILE_SHARE_READ);
    if (h == INVALID_HANDLE_VALUE)
        throw EInOutError("Cannot open file \"" + path + "\". " + lastErrorText());
    std::string bytes;
    // The size only reserves room; reading goes on until ReadFile returns zero bytes, so the file
    // is read to its actual end.
    LARGE_INTEGER size{};
    if (GetFileSizeEx(h, &size) && size.QuadPart > 0)
        bytes.reserve(static_cast<size_t>(size.QuadPart));
    std::vector<char> buffer(65536);
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(h, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr)) {
            failed();
            // The reason is taken before CloseHandle, which could change the last error.
            const std::string reason = lastErrorText();
            CloseHandle(h);
            throw EInOutError("Cannot read file \"" + path + "\". " + reason);
        }
        if (got == 0)
            break;
        bytes.append(buffer.data(), got);
    }
    CloseHandle(h);
    return bytes;
}

void writeFileBytes(const std::string& path, const std::string& bytes)
{
    const std::wstring wide = win::widePath(path);
    // CREATE_ALWAYS empties an existing file or creates a new one; others may only read it while
    // it is written.
    HANDLE h = CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        failed();
        throw EInOutError("Cannot create file \"" + path + "\". " + lastErrorText());
    }
    size_t done = 0;
    while (done < bytes.size()) {
        // WriteFile's count is a 32-bit DWORD, so at most 1 GiB goes per call: a 3 GiB string
        // takes three calls.
        const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1u << 30));
        DWORD put = 0;
        // A write of zero bytes is treated as failure, since the loop would otherwise never
        // advance.
        if (!WriteFile(h, bytes.data() + done, chunk, &put, nullptr) || put == 0) {
            failed();
            const std::string reason = lastErrorText();
            CloseHandle(h);
            throw EInOutError("Cannot write file \"" + path + "\". " + reason);
        }
        done += put;
    }
    // A failed close is reported as a failed write rather than ignored.
    if (!CloseHandle(h)) {
        failed();
        throw EInOutError("Cannot write file \"" + path + "\". " + lastErrorText());
    }
}

// OPEN_ALWAYS creates a missing file; FILE_APPEND_DATA without write access makes every write land
// at the end, and shared reading and writing let other appenders open it at once.
AppendFile::AppendFile(const std::string& path) : m_path(path), m_handle(-1)
{
    const std::wstring wide = win::widePath(path);
    // A symbolic link at the file's place is opened as itself and refused, never followed.
    HANDLE h = CreateFileW(wide.c_str(), FILE_APPEND_DATA | FILE_READ_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        failed();
        throw EInOutError("Cannot open file \"" + path + "\". " + lastErrorText());
    }
    BY_HANDLE_FILE_INFORMATION info{};
    // Only a confirmed reparse point is refused; if the information cannot be read the handle is
    // kept.
    if (GetFileInformationByHandle(h, &info) &&
        (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        CloseHandle(h);
        // The error is set by hand, as no system call failed here.
        t_lastError = ERROR_CANT_ACCESS_FILE;
        throw EInOutError("Cannot open file \"" + path + "\". " + lastErrorText());
    }
    m_handle = reinterpret_cast<intptr_t>(h);
}

AppendFile::~AppendFile()
{
    // The handle is -1 after close(); an error of this close is not reported.
    if (m_handle != -1)
        CloseHandle(reinterpret_cast<HANDLE>(m_handle));
}

void AppendFile::write(const std::string& bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1u << 30));
        DWORD put = 0;
        if (!WriteFile(reinterpret_cast<HANDLE>(m_handle), bytes.data() + done, chunk, &put,
                       nullptr) ||
            put == 0) {
            failed();
            throw EInOutError("Cannot write file \"" + m_path + "\". " + lastErrorText());
        }
        done += put;
    }
}

void AppendFile::close()
{
    const intptr_t handle = m_handle;
    // Cleared before closing, so even when the close fails and throws, the destructor or a second
    // close does not close the handle again.
    m_handle = -1;
    if (handle != -1 && !CloseHandle(reinterpret_cast<HANDLE>(handle))) {
        failed();
        throw EInOutError("Cannot close file \"" + m_path + "\". " + lastErrorText());
    }
}

LocalDateTime Now()
{
    SYSTEMTIME t;
    GetLocalTime(&t);
    // The local clock's fields are copied as they are, without any UTC conversion.
    return {t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond};
}

} // namespace platform
