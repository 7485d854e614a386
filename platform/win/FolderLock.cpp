// The folder lock on Windows: a byte-range lock on the lock file, which is opened as itself when a
// link stands in its place and then refused.
#include <windows.h>

#include "platform/FolderLock.h"

#include "platform/Exception.h"
#include "platform/Files.h"
#include "platform/Paths.h"
#include "platform/win/Text.h"

namespace platform
{

void FolderLock::release()
{
    if (m_handle != -1)
        CloseHandle(reinterpret_cast<HANDLE>(m_handle)); // the lock goes with the handle
    m_handle = -1;
}

bool FolderLock::tryLock(const std::string& folder, const char* lockFileName)
{
    startLock(folder, lockFileName);
    std::wstring path;
    if (!win::tryToWide(win::codePage(), folder + PathDelim + m_lockName, path)) {
        m_reason = win::errorText(ERROR_NO_UNICODE_TRANSLATION);
        return false;
    }
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        m_heldByAnother = error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION;
        m_reason = win::errorText(error);
        return false;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileInformationByHandle(h, &info) &&
        (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        m_reason = win::errorText(ERROR_CANT_ACCESS_FILE);
        CloseHandle(h);
        return false;
    }
    OVERLAPPED at{};
    if (!LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
        const DWORD error = GetLastError();
        m_heldByAnother = error == ERROR_LOCK_VIOLATION || error == ERROR_SHARING_VIOLATION;
        m_reason = win::errorText(error);
        CloseHandle(h);
        return false;
    }
    m_handle = reinterpret_cast<intptr_t>(h);
    return true;
}

bool FolderLock::emptyFolder()
{
    m_failedPath.clear();
    if (m_handle == -1)
        return true;
    std::wstring folder;
    if (!win::tryToWide(win::codePage(), m_folder, folder))
        return true;
    WIN32_FIND_DATAW entry;
    HANDLE find = FindFirstFileExW((folder + L"\\*").c_str(), FindExInfoBasic, &entry,
                                   FindExSearchNameMatch, nullptr, 0);
    if (find == INVALID_HANDLE_VALUE)
        return true;
    bool emptied = true;
    do {
        const std::wstring name = entry.cFileName;
        if (name == L"." || name == L"..")
            continue;
        std::string ansiName;
        // A name the code page cannot hold names no file of a package: it may stay.
        if (!win::tryFromWide(win::codePage(), name, ansiName) || ansiName == m_lockName)
            continue;
        // A file another program holds open stays: the caller names it and stops.
        const std::string path = m_folder + PathDelim + ansiName;
        if (!deleteTree(path)) {
            m_reason = lastErrorText();
            m_failedPath = path;
            emptied = false;
            break;
        }
    } while (FindNextFileW(find, &entry));
    FindClose(find);
    return emptied;
}

} // namespace platform
