// An exclusive advisory lock on a folder, held through a lock file inside it for as long as the
// object lives, so that two runs of the program never share one work folder or one error log.
// No operating-system types in this header.
#pragma once

#include <cstdint>
#include <string>

namespace platform
{

class FolderLock
{
public:
    // The lock file's name inside the locked folder, unless another is given.
    static constexpr const char* LockFileName = "A927B1E8.lock";

    FolderLock() = default;
    ~FolderLock();
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

    // Takes the lock of the folder (ANSI path) through the lock file of that name in it, without
    // waiting: false when another holder has it (heldByAnother()) or the lock file cannot be
    // opened; reason() then says why. A lock held before is released.
    bool tryLock(const std::string& folder, const char* lockFileName = LockFileName);
    void release();
    bool locked() const { return m_handle >= 0; }
    bool heldByAnother() const { return m_heldByAnother; }
    const std::string& reason() const { return m_reason; }

    // Removes everything in the locked folder but its lock file (links removed, never followed).
    // False when something could not be removed: failedPath() names the first such entry and
    // reason() says why. A name the code page cannot hold is left alone (no package names it).
    bool emptyFolder();
    const std::string& failedPath() const { return m_failedPath; }

private:
    // Releases a lock held before and forgets its outcome: the start of every tryLock.
    void startLock(const std::string& folder, const char* lockFileName);

    std::string m_folder;
    std::string m_lockName;
    std::string m_reason;
    std::string m_failedPath;
    bool m_heldByAnother = false;
    intptr_t m_handle = -1; // a POSIX descriptor or a Windows handle
};

} // namespace platform
