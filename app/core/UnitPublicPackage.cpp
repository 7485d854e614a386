// Unpacking the upgrade package into the work folder and reading the manifest.
#include "app/core/UnitPublic.h"
#include "archive/Backup.h"
#include "platform/CodePage.h"
#include "platform/Exception.h"
#include "platform/FolderLock.h"
#include "platform/IniFile.h"
#include "platform/Paths.h"

// The work folder's name in the shared temporary folder is predictable, so whatever stands there
// must be a real folder of ours, private to us, before anything is unpacked into it.
void ensurePrivateFolder(const std::string& folder)
{
    switch (platform::makePrivateFolder(folder)) {
    case platform::PrivateFolder::Ready:
        return;
    case platform::PrivateFolder::Missing:
        throw platform::Exception(platform::ansi("无法创建工作目录 ") + folder + " (" +
                                  platform::lastErrorText() + ")");
    case platform::PrivateFolder::Unsafe:
        break;
    }
    throw platform::Exception(platform::ansi("工作目录不安全，未解压任何文件：") + folder);
}

namespace
{

platform::FolderLock& workFolderLock()
{
    static platform::FolderLock lock;
    return lock;
}

} // namespace

void DeleteFolder(const std::string& folder)
{
    platform::deleteTree(folder);
}

void releaseWorkFolder(bool removeFolder)
{
    platform::FolderLock& lock = workFolderLock();
    if (!lock.locked())
        return;
    if (removeFolder)
        DeleteFolder(WorkDir());
    lock.release();
}

bool UnpackUpgradeFiles(TBackupFile& backupFile)
{
    return unpackPackage(backupFile, packageFilePath());
}

bool unpackPackage(TBackupFile& backupFile, const std::string& package)
{
    if (!platform::FileExists(package))
        return false;
    const std::string workDir = WorkDir();
    // Two runs on one temporary folder would empty and refill each other's work folder and run
    // each other's scripts: the folder is locked before it is emptied, for the rest of the run.
    // A link or file left in the folder's place goes (a folder is never removed this way).
    platform::DeleteFile(workDir);
    ensurePrivateFolder(workDir);
    platform::FolderLock& lock = workFolderLock();
    if (!lock.tryLock(workDir)) {
        const std::string message =
            platform::ansi("另一个升级程序正在使用工作目录，本次未解压升级包：") + workDir + " (" +
            lock.reason() + ")";
        if (lock.heldByAnother())
            throw EUpgradeBusy(message);
        throw platform::Exception(message);
    }
    // A leftover of an earlier package that stays (another program holds it open) could be read
    // as part of this one: the start ends instead.
    if (!lock.emptyFolder()) {
        const std::string message = platform::ansi("工作目录中的文件无法删除，本次未解压升级包：") +
                                    lock.failedPath() + " (" + lock.reason() + ")";
        lock.release();
        throw EUpgradeBusy(message);
    }
    backupFile.RestoreMode = rmAll;
    backupFile.RestoreFullPath = false;
    backupFile.Restore(package, workDir);
    return true;
}

std::vector<std::string> readScriptList(const std::string& manifestPath)
{
    platform::TIniFile manifest(manifestPath);
    std::vector<std::string> names = manifest.ReadSection("JXCDB");
    for (std::string& entry : names)
        entry = manifest.ReadString("JXCDB", entry, "");
    return names;
}

bool LoadScriptList()
{
    if (!ScriptList)
        ScriptList = std::make_unique<std::vector<std::string>>();
    *ScriptList = readScriptList(platform::fileInFolder(WorkDir(), ManifestName));
    return true;
}
