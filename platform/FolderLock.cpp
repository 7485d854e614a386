// What the folder lock does the same on every system.
#include "platform/FolderLock.h"

namespace platform
{

FolderLock::~FolderLock()
{
    release();
}

void FolderLock::startLock(const std::string& folder, const char* lockFileName)
{
    release();
    m_folder = folder;
    m_lockName = lockFileName;
    m_reason.clear();
    m_heldByAnother = false;
}

} // namespace platform
