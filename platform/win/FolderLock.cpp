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

FolderLock::~FolderLock()
{
    release();
}

void FolderLock::release()
{
    if (m_handle != -1)
        CloseHandle(reinterpret_cast<HANDLE>(m_handle)); // the lock goes with the handle
    m_handle = -1;
}

bool FolderLock::tryLock(const std::string& folder)
{
    release();
    m_folder = folder;
    m_reason.clear();
    std::wstring path;
    if (!win::tryToWide(win::codePage(), folder + PathDelim + LockFileName, path)) {
        m_reason = win::errorText(ERROR_NO_UNICODE_TRANSLATION);
        return false;
    }
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        m_reason = win::errorText(GetLastError());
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
        m_reason = win::errorText(GetLastError());
        CloseHandle(h);
        return false;
    }
    m_handle = reinterpret_cast<intptr_t>(h);
    return true;
}

void FolderLock::emptyFolder()
{
    if (m_handle == -1)
        return;
    std::wstring folder;
    if (!win::tryToWide(win::codePage(), m_folder, folder))
        return;
    WIN32_FIND_DATAW entry;
    HANDLE find = FindFirstFileExW((folder + L"\\*").c_str(), FindExInfoBasic, &entry,
                                   FindExSearchNameMatch, nullptr, 0);
    if (find == INVALID_HANDLE_VALUE)
        return;
    do {
        const std::wstring name = entry.cFileName;
        if (name == L"." || name == L"..")
            continue;
        std::string ansiName;
        // A name the code page cannot hold names no file of a package: it may stay.
        if (!win::tryFromWide(win::codePage(), name, ansiName) || ansiName == LockFileName)
            continue;
        deleteTree(m_folder + PathDelim + ansiName);
    } while (FindNextFileW(find, &entry));
    FindClose(find);
}

} // namespace platform
