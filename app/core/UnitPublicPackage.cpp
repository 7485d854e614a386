// Unpacking the upgrade package into the work folder and reading the manifest.
#include "app/core/UnitPublic.h"

#include <algorithm>
#include <optional>

#include "archive/Backup.h"
#include "archive/PackageRules.h"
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

namespace
{

std::string joinedLines(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines)
        text += (text.empty() ? "" : "\n") + line;
    return text;
}

} // namespace

void discardUnpackedFiles()
{
    if (workFolderLock().locked())
        workFolderLock().emptyFolder();
}

void discardWorkFolder()
{
    platform::FolderLock& lock = workFolderLock();
    if (lock.locked()) {
        lock.emptyFolder();
        return;
    }
    // A folder left by an earlier start: emptied when it is a real folder of ours that no other
    // run holds, and given up again at once.
    const std::string workDir = WorkDir();
    if (!platform::DirectoryExists(workDir) ||
        platform::makePrivateFolder(workDir) != platform::PrivateFolder::Ready ||
        !lock.tryLock(workDir))
        return;
    lock.emptyFolder();
    lock.release();
}

bool unpackPackage(TBackupFile& backupFile, const std::string& package)
{
    // Never opened, not even to see whether it is there: on Windows it would be a device.
    if (const std::string refusal = archive::devicePathRefusal(package); !refusal.empty())
        throw EPackageRefused(refusal);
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
    try {
        // The package's rules hold before anything is written: a device is never opened, no
        // member overwrites another, and the data are the ones the header counts.
        const archive::PackageInspection inspection = archive::inspectPackage(package);
        if (inspection.findings.refused())
            throw EPackageRefused(joinedLines(inspection.findings.refusals));
        const int64_t needed =
            std::max<int64_t>(inspection.scan.totalSize, archive::restoredBytes(inspection.scan));
        const std::optional<int64_t> free = platform::freeDiskBytes(workDir);
        if (free && *free < needed)
            throw EPackageRefused(platform::ansi("工作目录所在磁盘空间不足，未解压升级包：需要 " +
                                                 std::to_string(needed) + " 字节，可用 " +
                                                 std::to_string(*free) + " 字节：") +
                                  workDir);

        backupFile.RestoreMode = rmAll;
        backupFile.RestoreFullPath = false;
        // The work folder was emptied: a member that finds a file there lands on one an earlier
        // member wrote under another spelling of its name.
        backupFile.setCreateNew(true);
        const bool whole = backupFile.Restore(package, workDir);
        if (whole) {
            // The volumes may have changed since they were checked.
            const std::string mismatch = archive::totalSizeMismatch(
                backupFile.TotalSize(), static_cast<uint32_t>(backupFile.BytesDone()),
                archive::fileListBytes(inspection.scan));
            if (!mismatch.empty())
                throw EPackageRefused(mismatch);
        }
    } catch (...) {
        // A failed unpack leaves nothing behind: no half package, no full disk.
        lock.emptyFolder();
        throw;
    }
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
