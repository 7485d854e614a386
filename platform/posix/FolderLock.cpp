// The folder lock on POSIX: flock on a lock file opened without following links.
#include "platform/FolderLock.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <vector>

#include "platform/Exception.h"
#include "platform/Files.h"
#include "platform/Paths.h"

namespace platform
{

void FolderLock::release()
{
    // A second call finds m_handle at -1 and does nothing; closing the descriptor drops the flock.
    if (m_handle >= 0)
        ::close(static_cast<int>(m_handle));
    m_handle = -1;
}

bool FolderLock::tryLock(const std::string& folder, const char* lockFileName)
{
    startLock(folder, lockFileName);
    const std::string path = folder + PathDelim + m_lockName;
    // O_NOFOLLOW refuses a link in the lock file's place.
    const int fd = ::open(sysPath(path).c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        m_reason = lastErrorText();
        return false;
    }
    // LOCK_NB makes flock return at once instead of waiting; EWOULDBLOCK means another descriptor
    // holds the lock.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        m_heldByAnother = errno == EWOULDBLOCK;
        m_reason = lastErrorText();
        ::close(fd);
        return false;
    }
    // The lock lasts as long as this descriptor stays open.
    m_handle = fd;
    return true;
}

bool FolderLock::emptyFolder()
{
    m_failedPath.clear();
    // Without a held lock nothing is deleted and the call reports success.
    if (m_handle < 0)
        return true;
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(sysPath(m_folder).c_str())) {
        while (const dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            // The lock file is kept so the lock stays held while the rest is removed.
            if (name != "." && name != ".." && name != m_lockName)
                names.push_back(name);
        }
        ::closedir(dir);
    }
    for (const std::string& name : names) {
        std::string path;
        try {
            path = m_folder + PathDelim + ansiPath(name);
        } catch (const Exception&) {
            // A name the code page cannot hold names no file of a package: it may stay.
            continue;
        }
        // The first failure stops the loop, leaving its reason and path for the caller.
        if (!deleteTree(path)) {
            m_reason = lastErrorText();
            m_failedPath = path;
            return false;
        }
    }
    return true;
}

} // namespace platform
