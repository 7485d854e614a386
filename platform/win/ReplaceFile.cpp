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

// Creates the new file beside the target, named target + ".tmp" + process id + "-" + attempt: for
// "a.db" in process 42 the first try is "a.db.tmp42-0". It tries up to 100 names, opened with
// CREATE_NEW and no sharing; the caller reads GetLastError for the reason of a failure.
HANDLE createBeside(const std::wstring& wide, std::wstring& temp)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        temp = wide + L".tmp" + std::to_wstring(GetCurrentProcessId()) + L"-" +
               std::to_wstring(attempt);
        HANDLE h = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        // Only a name that is already taken moves on to the next attempt; any other failure, such
        // as a missing folder or denied access, ends the search at once.
        if (h != INVALID_HANDLE_VALUE || GetLastError() != ERROR_FILE_EXISTS)
            return h;
    }
    return INVALID_HANDLE_VALUE;
}

bool isFolder(const std::wstring& wide)
{
    const DWORD a = GetFileAttributesW(wide.c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// path: as the messages name it; wide: the file calls' form of it. utf8: the messages are in
// UTF-8 rather than the code page.
void replaceAt(const std::string& path, const std::wstring& wide, const std::string& bytes,
               bool utf8)
{
    auto fail = [&](const char* what, DWORD code) {
        const std::string reason =
            utf8 ? win::utf8OfWide(win::wideOfAnsi(win::errorText(code))) : win::errorText(code);
        throw EInOutError(std::string(what) + " \"" + path + "\". " + reason,
                          static_cast<int>(code));
    };
    // A folder at the path is refused as ERROR_DIRECTORY before any file is made beside it.
    if (isFolder(wide))
        fail("Cannot create file", ERROR_DIRECTORY);
    std::wstring temp;
    HANDLE h = createBeside(wide, temp);
    if (h == INVALID_HANDLE_VALUE)
        fail("Cannot create file", GetLastError());
    size_t done = 0;
    while (done < bytes.size()) {
        DWORD n = 0;
        // At most 1 MiB per call, so the count fits a DWORD: 3.5 MiB goes out in four writes.
        const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1u << 20));
        // A write that moves nothing counts as a failure, so the loop cannot spin. The temporary
        // file is closed and deleted, and the target keeps its old contents.
        if (!WriteFile(h, bytes.data() + done, chunk, &n, nullptr) || n == 0) {
            const DWORD code = GetLastError();
            CloseHandle(h);
            DeleteFileW(temp.c_str());
            fail("Cannot write file", code);
        }
        done += n;
    }
    // The contents must reach the disk before the rename makes them the target's.
    if (!FlushFileBuffers(h) || !CloseHandle(h)) {
        const DWORD code = GetLastError();
        DeleteFileW(temp.c_str());
        fail("Cannot write file", code);
    }
    // The rename swaps the whole file in one step, so readers see either the old contents or the
    // new. On failure the temporary file is removed and the target is left as it was.
    if (!MoveFileExW(temp.c_str(), wide.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        const DWORD code = GetLastError();
        DeleteFileW(temp.c_str());
        fail("Cannot create file", code);
    }
}

} // namespace

void replaceFileContents(const std::string& path, const std::string& bytes)
{
    replaceAt(path, win::widePath(path), bytes, false);
}

void replaceFileContentsUtf8(const std::string& utf8Path, const std::string& bytes)
{
    replaceAt(utf8Path, win::wideOfUtf8(utf8Path), bytes, true);
}

// Creates and at once deletes a file beside the path, without touching the target. Returns an
// empty string when that works, else the message. A path the code page cannot hold comes back as
// the exception's message.
std::string checkReplaceable(const std::string& path)
{
    try {
        const std::wstring wide = win::widePath(path);
        if (isFolder(wide))
            return "\"" + path + "\" is a folder";
        std::wstring temp;
        HANDLE h = createBeside(wide, temp);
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
