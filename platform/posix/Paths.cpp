// Program and temporary folders; ANSI paths to the file system's UTF-8 and back.
#include "platform/Paths.h"

#include <climits>
#include <cstdlib>
#include <unistd.h>

#include "platform/CodePage.h"
#include "platform/Exception.h"

namespace platform
{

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
    // A character replaced by "?" would name another file (app😀/Data1.cab as app?/Data1.cab).
    if (!tryUtf8ToAnsi(sysPathText, out))
        throw EInOutError(ansi("路径中有代码页 " + ansiCodePage() +
                               " 无法表示的字符（以 ? 显示），不能使用：" + sysPathText));
    return out;
}

std::string programFolder()
{
    char buffer[PATH_MAX + 1];
    ssize_t n = readlink("/proc/self/exe", buffer, PATH_MAX);
    std::string path = n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string("./");
    std::string folder = path.substr(0, path.rfind('/') + 1);
    if (folder.empty() || folder.back() != '/')
        folder += '/';
    return ansiPath(folder);
}

std::string tempFolder()
{
    const char* env = std::getenv("TMPDIR");
    std::string folder = (env && env[0] == '/') ? std::string(env) : std::string("/tmp");
    if (folder.back() != '/')
        folder += '/';
    return ansiPath(folder);
}

std::string absolutePath(const std::string& utf8Path)
{
    if (!utf8Path.empty() && utf8Path[0] == '/')
        return utf8Path;
    char cwd[PATH_MAX];
    if (!::getcwd(cwd, sizeof cwd))
        return utf8Path;
    return std::string(cwd) + "/" + utf8Path;
}

} // namespace platform
