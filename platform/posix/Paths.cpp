// Program and temporary folders, and absolute paths, on POSIX systems.
#include "platform/Paths.h"

#include <climits>
#include <cstdlib>
#include <unistd.h>

namespace platform
{

std::string programFolder()
{
    char buffer[PATH_MAX + 1];
    // readlink does not terminate the text, so n gives its length; on failure the path falls back
    // to "./".
    ssize_t n = readlink("/proc/self/exe", buffer, PATH_MAX);
    std::string path = n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string("./");
    // Example: "/usr/bin/tool" gives "/usr/bin/".
    std::string folder = path.substr(0, path.rfind('/') + 1);
    if (folder.empty() || folder.back() != '/')
        folder += '/';
    return ansiPath(folder);
}

std::string tempFolder()
{
    const char* env = std::getenv("TMPDIR");
    // TMPDIR is used only when it is an absolute path.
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
    // Joined without normalising; for example "data/x" under "/srv" gives "/srv/data/x".
    return std::string(cwd) + "/" + utf8Path;
}

} // namespace platform
