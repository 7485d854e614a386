// One upgrade per database: right after connecting, a run takes an exclusive application lock
// (sp_getapplock, owned by the session, not waited for) in master under a name that names this
// tool and the database. The lock goes with the session, so a run that crashes or loses its link
// never leaves it behind. A restore that must open a new session takes it again first.
#pragma once

#include <string>

enum class DatabaseLock {
    Granted, // this session holds it now
    Busy,    // another session holds it: another upgrade of this database is under way
    Failed,  // it could not be asked for (the server refused the call, the link is gone)
};

// The lock's resource name for a database: the tool's name and the database name with its ASCII
// letters in lower case, character by character in the ANSI code page (database names ignore case
// on the server; resource names are compared byte for byte).
std::string databaseLockResource(const std::string& databaseName);
// The batch that asks for the lock and selects sp_getapplock's return code.
std::string databaseLockStatement(const std::string& databaseName);
// Asks for the lock of DBName on DM's connection (through doServerWork). failure: the reason
// when Failed.
DatabaseLock takeDatabaseLock(std::string& failure);
// The batch that gives the lock back.
std::string databaseLockReleaseStatement(const std::string& databaseName);
// Gives DM's session's lock back (a dry run takes it only to see that no upgrade holds it).
// failure: the reason when the server refused.
bool releaseDatabaseLock(std::string& failure);
// Gives the lock back when DM's session holds it, so that a window left open after a run or a
// restore does not keep other upgrades of the database out. A session that no longer answers
// holds nothing; nothing is raised.
void releaseHeldDatabaseLock();

// Before a restore: DM's connection as it stands when its session is alive (a USE master
// answers), taking the lock again when the session let go of it after its run, else a new
// connection to master (the database may be offline or damaged) that takes the lock again. Raises
// the access layer's error when the new connection cannot be opened; false with the reason when the
// lock is not had again.
bool prepareRestoreConnection(std::string& failure);
