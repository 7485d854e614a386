// Program and temporary folders, and absolute paths, on Windows.
#include <windows.h>

#include "platform/Paths.h"

#include <vector>

#include "platform/CodePage.h"
#include "platform/Exception.h"
#include "platform/win/Text.h"

namespace platform
{

namespace
{

// A folder as the core's ANSI text. A folder whose name the code page cannot hold is taken in
// its short (8.3) form, which names the same folder in plain ASCII where the volume keeps one;
// without it the folder cannot be used (a "?" in its place would name another).
std::string ansiFolder(const std::wstring& folder)
{
    std::string out;
    if (win::tryFromWide(win::codePage(), folder, out))
        return out;
    std::vector<wchar_t> shortName(32768);
    const DWORD n =
        GetShortPathNameW(folder.c_str(), shortName.data(), static_cast<DWORD>(shortName.size()));
    if (n > 0 && n < shortName.size() &&
        win::tryFromWide(win::codePage(), std::wstring(shortName.data(), n), out))
        return out;
    return ansiPath(win::fromWide(CP_UTF8, folder));
}

} // namespace

// Everything up to and including the last "\" or ":" of the program's path, ending in "\".
std::string programFolder()
{
    std::vector<wchar_t> buffer(32768);
    const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    std::wstring path(buffer.data(), n < buffer.size() ? n : 0);
    const size_t cut = path.find_last_of(L"\\:");
    std::wstring folder = cut == std::wstring::npos ? std::wstring() : path.substr(0, cut + 1);
    if (folder.empty() || folder.back() != L'\\')
        folder += L'\\';
    return ansiFolder(folder);
}

// The temporary path as the system reports it (TMP, TEMP, USERPROFILE, the Windows folder). A
// path the buffer cannot hold is refused rather than cut to nothing, which would make the work
// folder a relative path; one too long for a folder to be made in it is tried in its short form.
// A path with "'" is taken in its short form where that has none, and refused where it has, since
// a "'" breaks the scripts' %temp% texts (every front end then stops before anything is done).
std::string tempFolder()
{
    std::vector<wchar_t> buffer(32768);
    const DWORD n = GetTempPathW(static_cast<DWORD>(buffer.size()), buffer.data());
    if (n == 0 || n >= buffer.size())
        throw EInOutError(ansi("无法取得临时文件夹（环境变量 TMP、TEMP）：") +
                          win::errorText(n == 0 ? GetLastError() : ERROR_FILENAME_EXCED_RANGE));
    std::wstring folder(buffer.data(), n);
    // The work folder and a file name of the package must still fit in the path limit of the
    // folder calls.
    constexpr size_t Room = sizeof("A927B1E8\\") - 1 + 12;
    const bool tooLong = folder.size() + Room > MAX_PATH;
    if (tooLong || folder.find(L'\'') != std::wstring::npos) {
        std::vector<wchar_t> shortName(32768);
        const DWORD m = GetShortPathNameW(folder.c_str(), shortName.data(),
                                          static_cast<DWORD>(shortName.size()));
        if (m > 0 && m < shortName.size()) {
            std::wstring alias(shortName.data(), m);
            if (alias.size() + Room <= MAX_PATH &&
                (alias.find(L'\'') == std::wstring::npos || tooLong))
                folder = alias;
        }
    }
    if (folder.find(L'\'') != std::wstring::npos)
        throw EInOutError(ansi("临时文件夹的路径中有单引号 '，且没有不含单引号的短路径，脚本中的 "
                               "%temp% 会被改错；请把环境变量 TMP 和 TEMP 改为不含单引号的路径：") +
                          ansiFolder(folder));
    if (folder.size() + Room > MAX_PATH)
        throw EInOutError(ansi("临时文件夹的路径太长（" + std::to_string(folder.size()) +
                               " 个字符），工作目录无法建在其中；请把环境变量 TMP 和 TEMP "
                               "改为较短的路径：") +
                          ansiFolder(folder));
    return ansiFolder(folder);
}

std::string absolutePath(const std::string& utf8Path)
{
    const bool absolute = (utf8Path.size() >= 3 && utf8Path[1] == ':' &&
                           (utf8Path[2] == '\\' || utf8Path[2] == '/')) ||
                          (utf8Path.size() >= 2 && (utf8Path[0] == '\\' || utf8Path[0] == '/') &&
                           (utf8Path[1] == '\\' || utf8Path[1] == '/'));
    if (absolute || utf8Path.empty())
        return utf8Path;
    std::wstring wide;
    if (!win::tryToWide(CP_UTF8, utf8Path, wide))
        return utf8Path;
    // A path from the root of the current drive ("\x") or relative to a drive's own current
    // folder ("D:x") is completed the same way.
    std::vector<wchar_t> full(32768);
    const DWORD n =
        GetFullPathNameW(wide.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    std::string out;
    if (n == 0 || n >= full.size() || !win::tryFromWide(CP_UTF8, std::wstring(full.data(), n), out))
        return utf8Path;
    return out;
}

} // namespace platform
