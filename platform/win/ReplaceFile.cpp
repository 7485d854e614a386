// Whole-file replacement on Windows: a new file made with CREATE_NEW beside the target, then
// MoveFileExW with MOVEFILE_REPLACE_EXISTING.
#include <windows.h>

#include "platform/ReplaceFile.h"

#include <algorithm>

#include "platform/Exception.h"
#include "platform/win/Text.h"

namespace platform
{

namespace
{

HANDLE createBeside(const std::string& path, std::wstring& temp)
{
    const std::wstring wide = win::widePath(path);
    for (int attempt = 0; attempt < 100; ++attempt) {
        temp = wide + L".tmp" + std::to_wstring(GetCurrentProcessId()) + L"-" +
               std::to_wstring(attempt);
        HANDLE h = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h != INVALID_HANDLE_VALUE || GetLastError() != ERROR_FILE_EXISTS)
            return h;
    }
    return INVALID_HANDLE_VALUE;
}

bool isFolder(const std::string& path)
{
    const DWORD a = GetFileAttributesW(win::widePath(path).c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

[[noreturn]] void fail(const char* what, const std::string& path, DWORD code)
{
    throw EInOutError(std::string(what) + " \"" + path + "\". " + win::errorText(code));
}

} // namespace

void replaceFileContents(const std::string& path, const std::string& bytes)
{
    if (isFolder(path))
        fail("Cannot create file", path, ERROR_DIRECTORY);
    std::wstring temp;
    HANDLE h = createBeside(path, temp);
    if (h == INVALID_HANDLE_VALUE)
        fail("Cannot create file", path, GetLastError());
    size_t done = 0;
    while (done < bytes.size()) {
        DWORD n = 0;
        const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1u << 20));
        if (!WriteFile(h, bytes.data() + done, chunk, &n, nullptr) || n == 0) {
            const DWORD code = GetLastError();
            CloseHandle(h);
            DeleteFileW(temp.c_str());
            fail("Cannot write file", path, code);
        }
        done += n;
    }
    if (!FlushFileBuffers(h) || !CloseHandle(h)) {
        const DWORD code = GetLastError();
        DeleteFileW(temp.c_str());
        fail("Cannot write file", path, code);
    }
    if (!MoveFileExW(temp.c_str(), win::widePath(path).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        const DWORD code = GetLastError();
        DeleteFileW(temp.c_str());
        fail("Cannot create file", path, code);
    }
}

std::string checkReplaceable(const std::string& path)
{
    try {
        if (isFolder(path))
            return "\"" + path + "\" is a folder";
        std::wstring temp;
        HANDLE h = createBeside(path, temp);
        if (h == INVALID_HANDLE_VALUE)
            return "Cannot create file \"" + path + "\". " + win::errorText(GetLastError());
        CloseHandle(h);
        DeleteFileW(temp.c_str());
        return {};
    } catch (const Exception& e) {
        return e.message();
    }
}

} // namespace platform
