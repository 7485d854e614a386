// An exclusive advisory lock on a folder, held through a lock file inside it for as long as the
// object lives, so that two runs of the program never share one work folder. No operating-system
// types in this header.
#pragma once

#include <cstdint>
#include <string>

namespace platform
{

class FolderLock
{
public:
    // The lock file's name inside the locked folder.
    static constexpr const char* LockFileName = "A927B1E8.lock";

    FolderLock() = default;
    ~FolderLock();
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

    // Takes the lock of the folder (ANSI path), without waiting: false when another holder has it
    // (or the lock file cannot be opened; reason() then says why). A lock held before is released.
    bool tryLock(const std::string& folder);
    void release();
    bool locked() const { return m_handle >= 0; }
    const std::string& reason() const { return m_reason; }

    // Removes everything in the locked folder but its lock file (links removed, never followed).
    void emptyFolder();

private:
    std::string m_folder;
    std::string m_reason;
    intptr_t m_handle = -1; // a POSIX descriptor or a Windows handle
};

} // namespace platform
