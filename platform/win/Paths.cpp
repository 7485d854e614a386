// Program and temporary folders on Windows, and the UTF-8 forms of paths.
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

std::string sysPath(const std::string& ansiPathText)
{
    std::string out;
    if (!tryAnsiToUtf8(ansiPathText, out))
        throw EInOutError("Path cannot be represented in the file system: " + ansiPathText);
    return out;
}

std::string ansiPath(const std::string& sysPathText)
{
    std::string out;
    // A character replaced by "?" would name another file (app😀\Data1.cab as app?\Data1.cab).
    if (!tryUtf8ToAnsi(sysPathText, out))
        throw EInOutError(ansi("路径中有代码页 " + ansiCodePage() +
                               " 无法表示的字符（以 ? 显示），不能使用：" + sysPathText));
    return out;
}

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

// The temporary path exactly as the system reports it, with room for 255 characters.
std::string tempFolder()
{
    wchar_t buffer[MAX_PATH + 1] = {};
    const DWORD n = GetTempPathW(MAX_PATH + 1, buffer);
    std::wstring folder(buffer, n <= MAX_PATH ? n : 0);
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
