// The folder lock on Windows: a byte-range lock on the lock file, held while the lock object lives.
#include <windows.h>

#include <gtest/gtest.h>

#include <optional>

#include "platform/Files.h"
#include "platform/FolderLock.h"
#include "tests/support/TempFolder.h"

using namespace platform;

TEST(FolderLockWin, ASecondLockOnTheFolderIsRefusedUntilTheFirstIsReleased)
{
    testsupport::TempFolder tmp;
    const std::string folder = tmp.path().substr(0, tmp.path().size() - 1);
    std::optional<FolderLock> second(std::in_place);
    {
        FolderLock first;
        ASSERT_TRUE(first.tryLock(folder)) << first.reason();
        EXPECT_TRUE(first.locked());
        EXPECT_FALSE(second->tryLock(folder));
        EXPECT_FALSE(second->locked());
        EXPECT_FALSE(second->reason().empty());
        first.release();
        EXPECT_TRUE(second->tryLock(folder)) << second->reason();
        EXPECT_FALSE(first.tryLock(folder));
    }
    FolderLock third;
    EXPECT_FALSE(third.tryLock(folder));
    // Released with the object that held it (its handle closed).
    second.reset();
    EXPECT_TRUE(third.tryLock(folder)) << third.reason();
}

TEST(FolderLockWin, EmptyingTheLockedFolderKeepsOnlyTheLockFile)
{
    testsupport::TempFolder tmp;
    const std::string folder = tmp.path().substr(0, tmp.path().size() - 1);
    tmp.write("a.sql", "x");
    tmp.write("sub\\b.sql", "y");
    FolderLock lock;
    ASSERT_TRUE(lock.tryLock(folder)) << lock.reason();
    lock.emptyFolder();
    EXPECT_FALSE(FileExists(tmp.file("a.sql")));
    EXPECT_FALSE(DirectoryExists(tmp.file("sub")));
    EXPECT_TRUE(FileExists(tmp.file(FolderLock::LockFileName)));
    // The lock is still held after the emptying.
    FolderLock other;
    EXPECT_FALSE(other.tryLock(folder));
}
