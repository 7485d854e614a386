// The database lock of an upgrade run, and the restore's connection.
#include "app/core/DatabaseLock.h"

#include "app/core/ServerWork.h"
#include "app/core/UnitDM.h"
#include "app/core/UnitPublic.h"
#include "db/Ado.h"
#include "platform/CodePage.h"
#include "platform/Quote.h"

namespace
{

// sp_getapplock's return codes.
constexpr const char* GrantedAtOnce = "0";
constexpr const char* GrantedAfterWait = "1";
constexpr const char* TimedOut = "-1";

} // namespace

std::string databaseLockResource(const std::string& databaseName)
{
    std::string name = databaseName;
    for (char& c : name)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return "vorneljxcsj upgrade of database " + name;
}

std::string databaseLockStatement(const std::string& databaseName)
{
    // In master, so that the lock does not stand in the way of taking the database offline for
    // a restore, and does not depend on the database's state.
    return "DECLARE @result int\r\n"
           "EXEC @result = master.dbo.sp_getapplock @Resource = N" +
           platform::quoted(databaseLockResource(databaseName), '\'') +
           ", @LockMode = 'Exclusive', @LockOwner = 'Session', @LockTimeout = 0\r\n"
           "SELECT @result";
}

std::string databaseLockReleaseStatement(const std::string& databaseName)
{
    return "EXEC master.dbo.sp_releaseapplock @Resource = N" +
           platform::quoted(databaseLockResource(databaseName), '\'') + ", @LockOwner = 'Session'";
}

bool releaseDatabaseLock(std::string& failure)
{
    db::TADOCommand release;
    release.Connection = &DM->ADOSqlServer;
    release.CommandText = databaseLockReleaseStatement(DBName);
    try {
        doServerWork([&release] { release.Execute(); });
    } catch (const db::EOleException& e) {
        failure = e.message();
        return false;
    }
    return true;
}

DatabaseLock takeDatabaseLock(std::string& failure)
{
    std::string code;
    try {
        code = queryValue(databaseLockStatement(DBName));
    } catch (const db::EOleException& e) {
        failure = e.message();
        return DatabaseLock::Failed;
    }
    if (code == GrantedAtOnce || code == GrantedAfterWait)
        return DatabaseLock::Granted;
    if (code == TimedOut)
        return DatabaseLock::Busy;
    failure = "sp_getapplock returned " + (code.empty() ? std::string("NULL") : code);
    return DatabaseLock::Failed;
}

bool prepareRestoreConnection(std::string& failure)
{
    db::TADOConnection& connection = DM->ADOSqlServer;
    if (connection.Connected()) {
        try {
            db::TADOCommand probe;
            probe.Connection = &connection;
            probe.CommandText = "USE master";
            doServerWork([&probe] { probe.Execute(); });
            // The session that took the lock is still there and holds it.
            return true;
        } catch (const db::EOleException&) {
            // The session is gone or unusable: a new one follows.
        }
    }
    // The restore switches to master itself; opening the database named in the connection
    // string would fail for a database a script left offline or damaged.
    struct Master {
        db::TADOConnection& c;
        ~Master() { c.DefaultDatabase.clear(); }
    } master{connection};
    connection.DefaultDatabase = "master";
    doServerWork([&connection] { connection.Open(); });
    switch (takeDatabaseLock(failure)) {
    case DatabaseLock::Granted:
        return true;
    case DatabaseLock::Busy:
        failure = platform::ansi("另一个升级正在使用该数据库，未进行还原");
        return false;
    case DatabaseLock::Failed:
        failure = platform::ansi("重新连接后无法锁定数据库：") + failure;
        break;
    }
    return false;
}
