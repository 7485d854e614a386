// The server-level statements of a session: USE, CREATE/DROP/ALTER DATABASE, BACKUP, RESTORE,
// and the stored procedures and functions the stand-in keeps but does not run.
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <shared_mutex>
#include <sqlite3.h>
#include <unistd.h>

#include "Activity.h"
#include "Dialect.h"
#include "Server.h"
#include "Session.h"
#include "platform/Quote.h"

namespace standin
{

void Session::use(const std::string& name)
{
    auto db = m_server.catalog().find(name);
    if (!db || db->dropped) {
        sendError({911, 1, 16,
                   "Database '" + name +
                       "' does not exist. Make sure that the name is entered correctly."});
        return done(0);
    }
    {
        std::shared_lock<std::shared_mutex> lock(db->use);
        if (db->offline) {
            sendError({942, 4, 14,
                       "Database '" + db->name() + "' cannot be opened because it is offline."});
            return done(0);
        }
        m_server.sessionUses(m_fd, db);
    }
    releaseHeldDone();
    m_tokens.envChange(m_conn.out(), 1, db->name(), m_db->name());
    m_db = db;
    sendInfo(5701, 1, 0, "Changed database context to '" + db->name() + "'.");
    done(0);
}

// Keeps the first data and first log logical name given, so files D:a, D:b, L:a_log give data "a"
// and log "a_log"; any invalid name in the list ends the statement before the catalog is touched.
void Session::createDatabase(const Statement& s)
{
    const std::string& name = s.name;
    LogicalFiles files;
    for (const auto& [type, logical] : s.files) {
        // Only a file typed "L" counts as log; every other type string goes to the data slot.
        std::string& slot = type == "L" ? files.log : files.data;
        if (!validLogicalName(logical)) {
            sendError(
                {1802, 4, 16,
                 "CREATE DATABASE failed for '" + name + "': the logical file name is not valid."});
            return done(0);
        }
        // The first file of each list is the one the restore moves.
        if (slot.empty())
            slot = logical;
    }
    // The clash check runs only when a data name was given, so a statement naming only a log file
    // skips it.
    if (!files.data.empty() && sameName(files.data, files.log)) {
        sendError({1828, 1, 16,
                   "The logical file name \"" + files.log +
                       "\" is already in use. Choose a "
                       "different name."});
        return done(0);
    }
    bool exists = false;
    // The catalog reports a duplicate through exists rather than through the error text, so a
    // duplicate gets 1801 and any other failure gets 1802.
    const std::string error = m_server.catalog().create(name, &exists, files);
    if (exists)
        sendError({1801, 3, 16,
                   "Database '" + name + "' already exists. Choose a different database name."});
    else if (!error.empty())
        sendError({1802, 4, 16, "CREATE DATABASE failed for '" + name + "': " + error + "."});
    // A single DONE ends the statement on success and on both failures alike.
    done(0);
}

// Each listed name is handled on its own: an error for one name is sent and the loop moves on, and
// one DONE closes the whole statement.
void Session::dropDatabase(const Statement& s)
{
    for (const std::string& name : s.names) {
        auto db = m_server.catalog().find(name);
        if (!db) {
            sendError({3701, 1, 11,
                       "Cannot drop the database '" + name +
                           "', because it does not exist or you do not have permission."});
            continue;
        }
        if (sameName(db->name(), "master")) {
            sendError({3708, 1, 16,
                       "Cannot drop the database 'master' because it is a system database."});
            continue;
        }
        // Only this session's own current database is refused here; other sessions using it are
        // waited out by the exclusive lock below.
        if (db == m_db) {
            sendError(
                {3702, 4, 16,
                 "Cannot drop database \"" + db->name() + "\" because it is currently in use."});
            continue;
        }
        // Taking the lock exclusively waits until no session holds it shared, as USE does, so none
        // is part-way through using the file when it is removed.
        std::unique_lock<std::shared_mutex> lock(db->use);
        // This session's cached handle for the database is dropped before the catalog entry goes.
        m_handles.erase(db);
        m_server.catalog().remove(db);
    }
    done(0);
}

// A false flag takes the database OFFLINE and a true flag brings it ONLINE; a statement that
// changes no state is accepted with only a DONE.
void Session::alterDatabase(const Statement& s)
{
    auto db = m_server.catalog().find(s.name);
    if (!db || db->dropped) {
        sendError({5011, 5, 14,
                   "User does not have permission to alter database '" + s.name +
                       "', the database does not exist, or the database is not in a state that "
                       "allows access checks."});
        sendError({5069, 1, 16, "ALTER DATABASE statement failed."});
        return done(0);
    }
    if (!s.stateChange)
        return done(0);
    if (!s.flag && sameName(db->name(), "master")) {
        sendError({5058, 1, 16, "Option 'OFFLINE' cannot be set in database 'master'."});
        sendError({5069, 1, 16, "ALTER DATABASE statement failed."});
        return done(0);
    }
    // WITH ROLLBACK IMMEDIATE ends the other sessions using the database: first so that their
    // running statements stop and let go of it, then again for any that came in meanwhile.
    const bool endUsers = !s.flag && s.rollbackImmediate;
    if (endUsers)
        m_server.endSessionsUsing(db, m_fd);
    // The exclusive lock keeps USE and BACKUP from seeing the database between the state checks
    // and the change of offline.
    std::unique_lock<std::shared_mutex> lock(db->use);
    if (endUsers)
        m_server.endSessionsUsing(db, m_fd);
    if (!s.flag) {
        // Open work on it in other sessions is rolled back now.
        db->closeHandles();
        db->offline = true;
    } else if (::access(db->path().c_str(), F_OK) == 0) {
        db->offline = false;
    } else {
        sendError({5120, 101, 16, "Unable to open the physical file \"" + db->path() + "\"."});
        sendError({5069, 1, 16, "ALTER DATABASE statement failed."});
    }
    done(0);
}

// Resolves a BACKUP or RESTORE device name to a local path. For example "Z:\bak\x.bak" gives
// "/bak/x.bak", "/tmp/x.bak" is kept, and "x.bak" gives the catalog folder plus "/x.bak".
std::string Session::resolvePath(const std::string& path) const
{
    // A Windows program under Wine names a file of this machine on its drive Z:, the root folder.
    if (path.size() >= 3 && (path[0] == 'Z' || path[0] == 'z') && path[1] == ':' &&
        (path[2] == '\\' || path[2] == '/')) {
        // Dropping the two-character drive prefix keeps the leading separator, which becomes the
        // root once backslashes are turned into slashes.
        std::string local = path.substr(2);
        for (char& c : local)
            if (c == '\\')
                c = '/';
        return local;
    }
    // Relative device names land in the data folder, as SQL Server puts them in its backup folder.
    if (!path.empty() && path[0] == '/')
        return path;
    return m_server.catalog().dir() + "/" + path;
}

// Unlike resolvePath, only drive Z: is translated here; any other drive letter, an absolute path
// or an empty name passes through unchanged.
std::string Session::moveTarget(const std::string& path) const
{
    const bool drive =
        path.size() >= 2 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':';
    if (drive && (path[0] == 'Z' || path[0] == 'z'))
        return resolvePath(path);
    if (drive || path.empty() || path[0] == '/' || path[0] == '\\')
        return path;
    // SQL Server takes a file name without a folder from the folder its process runs in, not
    // from its data folder: the restored database's files end up there.
    std::string cwd(4096, '\0');
    // If the working folder cannot be read, the bare name is returned as given.
    if (::getcwd(cwd.data(), cwd.size()) == nullptr)
        return path;
    cwd.resize(std::strlen(cwd.c_str()));
    // A process running in the root folder gives "/db.mdf" rather than "//db.mdf"; in /srv it
    // gives "/srv/db.mdf".
    return (cwd == "/" ? std::string() : cwd) + "/" + path;
}

namespace
{

// Formats an elapsed time and a throughput in MB of 1048576 bytes. For example, 2097152 bytes in
// 0.5 s gives "0.500 seconds (4.000 MB/sec)".
std::string rate(uint64_t bytes, double seconds)
{
    char buf[64];
    // Clamping to 1 ms keeps a very fast copy from dividing by zero.
    const double s = std::max(seconds, 0.001);
    std::snprintf(buf, sizeof buf, "%.3f seconds (%.3f MB/sec)", s,
                  static_cast<double>(bytes) / 1048576.0 / s);
    return buf;
}

// Rounds up to whole 8192-byte pages: 0 bytes gives 0, 8192 gives 1, and 8193 gives 2.
uint64_t pages(uint64_t bytes)
{
    return (bytes + 8191) / 8192;
}

} // namespace

// The request is registered with the activity tracker for as long as this call runs, so the
// progress written by reportProgress belongs to it.
void Session::backup(const Statement& s)
{
    const RequestInFlight request(m_server.activity(), m_spid, "BACKUP DATABASE");
    const auto started = std::chrono::steady_clock::now();
    const SqlError abnormal{3013, 1, 16, "BACKUP DATABASE is terminating abnormally."};
    auto db = m_server.catalog().find(s.name);
    if (!db || db->dropped) {
        sendError({911, 1, 16,
                   "Database '" + s.name +
                       "' does not exist. Make sure that the name is entered correctly."});
        sendError(abnormal);
        return done(0);
    }
    const std::string path = resolvePath(s.path);
    // Without WITH INIT an existing file is refused, because a file holds only one backup set.
    if (!s.init && ::access(path.c_str(), F_OK) == 0) {
        sendError(
            {3013, 2, 16,
             "The stand-in server keeps one backup set per file: use WITH INIT to overwrite '" +
                 s.path + "'."});
        return done(0);
    }
    std::string image;
    LogicalFiles files;
    {
        // Exclusive: the copy is one consistent state of the database.
        std::unique_lock<std::shared_mutex> lock(db->use);
        if (db->offline) {
            sendError({942, 4, 14,
                       "Database '" + db->name() + "' cannot be opened because it is offline."});
            sendError(abnormal);
            return done(0);
        }
        sqlite3* h = handle(db);
        sqlite3_int64 size = 0;
        // sqlite3_serialize with no flags returns a fresh sqlite3_malloc copy of the main schema,
        // which is freed right after it is copied into image.
        unsigned char* data = h ? sqlite3_serialize(h, "main", &size, 0) : nullptr;
        if (data == nullptr) {
            sendError(
                {3202, 1, 16, "Write on '" + s.path + "' failed: the database could not be read."});
            sendError(abnormal);
            return done(0);
        }
        image.assign(reinterpret_cast<const char*>(data), static_cast<size_t>(size));
        sqlite3_free(data);
        files = readLogicalFiles(h, db->name());
        files.fillPhysicalDefaults(m_server.catalog().dir(), db->name());
    }
    // The file is written after the lock is released, so other sessions wait only for the
    // in-memory copy and not for the disk write.
    const std::string error = writeBackup(path, db->name(), files, image);
    if (!error.empty()) {
        sendError(
            {3201, 1, 16,
             "Cannot open backup device '" + s.path + "'. Operating system error " + error + "."});
        sendError(abnormal);
        return done(0);
    }
    // A cancel during the progress steps ends the statement with a bare DONE: the backup file is
    // already written, but no success messages are sent.
    if (!reportProgress(s.stats))
        return done(0);
    // The reported total is the data pages plus one log page, so a 16384-byte image reports 2 data
    // pages, 1 log page, and 3 pages in all.
    const uint64_t n = pages(image.size());
    sendInfo(4035, 1, 0,
             "Processed " + std::to_string(n) + " pages for database '" + db->name() + "', file '" +
                 files.data + "' on file 1.");
    sendInfo(4035, 1, 0,
             "Processed 1 pages for database '" + db->name() + "', file '" + files.log +
                 "' on file 1.");
    const double secs =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    sendInfo(3014, 1, 0,
             "BACKUP DATABASE successfully processed " + std::to_string(n + 1) + " pages in " +
                 rate(image.size(), secs) + ".");
    done(0);
}

// Reads a backup file; when it cannot, sends SQL Server's errors for the device and then
// `abnormal`, and gives false.
bool Session::readBackupOrReport(const std::string& path, BackupInfo& info, std::string* image,
                                 const SqlError& abnormal)
{
    // Every fault other than None sends its own device error followed by abnormal; the caller only
    // has to send the DONE.
    std::string reason;
    switch (readBackup(resolvePath(path), info, image, reason)) {
    case BackupFault::None:
        return true;
    case BackupFault::Unreadable:
        sendError(
            {3201, 2, 16,
             "Cannot open backup device '" + path + "'. Operating system error " + reason + "."});
        break;
    case BackupFault::NotABackup:
        sendError({3241, 0, 16,
                   "The media family on device '" + path +
                       "' is incorrectly formed. SQL Server cannot process this media family."});
        break;
    case BackupFault::Truncated:
        sendError({3203, 1, 16,
                   "Read on '" + path +
                       "' failed: 38(Reached the end of the file.) The backup file is "
                       "truncated."});
        break;
    case BackupFault::Damaged:
        sendError({3189, 1, 16,
                   "Damage to the backup set was detected: the contents of '" + path +
                       "' do not match the checksum written with the backup."});
        break;
    }
    sendError(abnormal);
    return false;
}

// VERIFYONLY needs the whole database image to check it, while FILELISTONLY reads the backup with
// no image buffer.
void Session::restoreFileList(const Statement& s, bool verifyOnly)
{
    const SqlError abnormal{3013, 1, 16,
                            verifyOnly ? "VERIFY DATABASE is terminating abnormally."
                                       : "RESTORE FILELIST is terminating abnormally."};
    BackupInfo info;
    std::string image;
    if (!readBackupOrReport(s.path, info, verifyOnly ? &image : nullptr, abnormal))
        return done(0);
    if (verifyOnly) {
        // Valid means a restore would take it: the database inside is checked as restore does.
        const RequestInFlight request(m_server.activity(), m_spid, "RESTORE VERIFYONLY");
        if (!reportProgress(s.stats))
            return done(0);
        // A backup whose file checks out can still hold a database that restore would reject; that
        // case is reported as 3189 too.
        if (const std::string damage = checkDatabaseImage(image); !damage.empty()) {
            sendError({3189, 1, 16,
                       "Damage to the backup set was detected: '" + s.path + "': " + damage + "."});
            sendError(abnormal);
            return done(0);
        }
        sendInfo(3262, 1, 0, "The backup set on file 1 is valid.");
        return done(0);
    }
    const std::string dir = m_server.catalog().dir();
    // SQL Server's columns in its order (SQL Server 2000 has the first six), one row per file.
    Statement rows;
    rows.kind = Statement::Kind::Sql;
    rows.sqlKind = Statement::SqlKind::Select;
    auto q = [](const std::string& t) { return platform::quoted(t, '\''); };
    // Rows whose Type equals this option are filtered out by the WHERE clause, and
    // fileListPhysicalNull replaces both physical names with NULL.
    const std::string without = m_server.options().fileListWithout;
    // The physical names the database had when it was backed up (a backup of an earlier
    // stand-in: the defaults of this data folder).
    info.files.fillPhysicalDefaults(dir, info.database);
    auto physical = [&](const std::string& path) {
        return m_server.options().fileListPhysicalNull ? std::string("NULL") : q(path);
    };
    // Every text value passes through platform::quoted, so a quote inside a logical or physical
    // name cannot end the SQL literal early.
    rows.sqlite.push_back("SELECT * FROM (SELECT " + q(info.files.data) + " AS LogicalName, " +
                          physical(info.files.dataPath) + " AS PhysicalName, 'D' AS Type, " +
                          "'PRIMARY' AS FileGroupName, " + std::to_string(info.dataSize) +
                          " AS Size, 35184372080640 AS MaxSize, 1 AS FileId " +
                          "UNION ALL SELECT " + q(info.files.log) + ", " +
                          physical(info.files.logPath) +
                          ", 'L', NULL, 524288, 2199023255552, 2) WHERE Type <> " + q(without));
    // Evaluated on the scratch connection: the file list needs no database.
    runSql(m_scratch, rows);
}

// Steps run in order: read the backup, apply MOVEs, refuse the current database, refuse
// overwriting another database without REPLACE, and only then replace the file.
void Session::restore(const Statement& s)
{
    const RequestInFlight request(m_server.activity(), m_spid, "RESTORE DATABASE");
    const auto started = std::chrono::steady_clock::now();
    const SqlError abnormal{3013, 1, 16, "RESTORE DATABASE is terminating abnormally."};
    BackupInfo info;
    std::string image;
    if (!readBackupOrReport(s.path, info, &image, abnormal))
        return done(0);
    // Without a MOVE a file goes back where it was when the backup was taken.
    LogicalFiles files = info.files;
    files.fillPhysicalDefaults(m_server.catalog().dir(), info.database);
    // A MOVE naming neither logical file fails the whole restore before anything on disk changes;
    // a name matching the data file is applied to the data path.
    for (const auto& [logical, physical] : s.moves) {
        if (!sameName(logical, info.files.data) && !sameName(logical, info.files.log)) {
            sendError({3234, 2, 16,
                       "Logical file '" + logical + "' is not part of database '" + s.name +
                           "'. Use RESTORE FILELISTONLY to list the logical file names."});
            sendError(abnormal);
            return done(0);
        }
        (sameName(logical, info.files.data) ? files.dataPath : files.logPath) =
            moveTarget(physical);
    }
    // The current database of this session is refused, because its own handles would be closed
    // beneath it.
    if (m_db && sameName(m_db->name(), s.name)) {
        sendError({3102, 2, 16,
                   "RESTORE cannot process database '" + s.name +
                       "' because it is in use by this session. It is recommended that the master "
                       "database be used when performing this operation."});
        sendError(abnormal);
        return done(0);
    }
    // Over another database only WITH REPLACE, so that a wrong backup file cannot overwrite it.
    if (auto existing = m_server.catalog().find(s.name);
        existing && !s.replace && !sameName(info.database, existing->name()) &&
        ::access(existing->path().c_str(), F_OK) == 0) {
        sendError({3154, 1, 16,
                   "The backup set holds a backup of a database other than the existing '" +
                       existing->name() + "' database."});
        sendError(abnormal);
        return done(0);
    }
    // entryFor returns null for a name that cannot become a database, and the statement then stops
    // with 3013 alone.
    auto db = m_server.catalog().entryFor(s.name);
    if (!db) {
        sendError({3013, 1, 16,
                   "RESTORE DATABASE is terminating abnormally: '" + s.name +
                       "' cannot be a database name."});
        return done(0);
    }
    std::string failure;
    {
        // Under the exclusive lock, other sessions' handles are closed before the file is
        // replaced, and the database is marked online and undropped only if both writes succeed.
        std::unique_lock<std::shared_mutex> lock(db->use);
        // Like ROLLBACK IMMEDIATE: other sessions' connections to the old data are closed.
        db->closeHandles();
        failure = replaceDatabaseFile(db->path(), image);
        // The restored database keeps the backup's logical names (an older image lacks them)
        // and takes the physical names the restore moved its files to.
        if (failure.empty())
            failure = recordLogicalFiles(db->path(), files, true);
        if (failure.empty()) {
            db->offline = false;
            db->dropped = false;
        }
    }
    if (!failure.empty()) {
        // If the failed replace left no file behind, the entry is removed so the catalog does not
        // list a database without a file.
        if (::access(db->path().c_str(), F_OK) != 0) {
            std::unique_lock<std::shared_mutex> lock(db->use);
            m_server.catalog().remove(db);
        }
        sendError({3203, 1, 16, "Read on '" + s.path + "' failed: " + failure + "."});
        sendError(abnormal);
        return done(0);
    }
    // The data is already restored when the progress steps run, so a cancel here leaves the new
    // database in place and only skips the messages.
    if (!reportProgress(s.stats))
        return done(0);
    const uint64_t n = pages(image.size());
    // The messages name the logical files recorded in the backup, while the MOVE targets change
    // only the physical paths.
    sendInfo(4035, 1, 0,
             "Processed " + std::to_string(n) + " pages for database '" + db->name() + "', file '" +
                 info.files.data + "' on file 1.");
    sendInfo(4035, 1, 0,
             "Processed 1 pages for database '" + db->name() + "', file '" + info.files.log +
                 "' on file 1.");
    const double secs =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    sendInfo(3014, 1, 0,
             "RESTORE DATABASE successfully processed " + std::to_string(n + 1) + " pages in " +
                 rate(image.size(), secs) + ".");
    done(0);
}

// Procedures and functions are stored as text in standin_modules of the current database and never
// run. withCurrent sends its own error when the database cannot be used, and the single DONE at
// the end is sent either way.
void Session::module(const Statement& s)
{
    withCurrent([&](sqlite3* h) {
        std::string type, realName;
        if (s.kind == Statement::Kind::Exec) {
            // A procedure the database holds gets 40000; a missing name, or an object of another
            // type, gets 2812.
            if (findObject(h, s.name, type, realName) && type == "procedure")
                sendError({40000, 1, 16,
                           "The stand-in server keeps procedure '" + realName +
                               "' but does not run procedures."});
            else
                sendError({2812, 62, 16, "Could not find stored procedure '" + s.name + "'."});
            return;
        }
        if (s.kind == Statement::Kind::DropModule) {
            // Each name is deleted only when its stored type matches the statement's object type;
            // a delete that removes no row reports 3701 for that name and the loop goes on.
            for (const std::string& name : s.names) {
                sqlite3_stmt* st = nullptr;
                sqlite3_prepare_v2(h,
                                   "DELETE FROM main.standin_modules WHERE name = ?1 AND type = ?2",
                                   -1, &st, nullptr);
                sqlite3_bind_text(st, 1, name.c_str(), -1, SQLITE_TRANSIENT);
                sqlite3_bind_text(st, 2, s.objectType.c_str(), -1, SQLITE_TRANSIENT);
                const int rc = sqlite3_step(st);
                sqlite3_finalize(st);
                if (rc != SQLITE_DONE)
                    sendError(
                        mapSqliteError(sqlite3_errmsg(h), "DELETE", Statement::SqlKind::Other));
                else if (sqlite3_changes(h) == 0)
                    sendError({3701, 11, 11,
                               "Cannot drop the " + s.objectType + " '" + name +
                                   "', because it does not exist or you do not have permission."});
            }
            return;
        }
        const bool exists = findObject(h, s.name, type, realName);
        // A flagged statement alters an existing module of the same type; an unflagged one
        // creates, and fails on any existing object of that name.
        if (exists && !(s.flag && type == s.objectType)) {
            sendError({2714, 3, 16,
                       "There is already an object named '" + realName + "' in the database."});
            return;
        }
        if (!exists && s.flag) {
            sendError({208, 6, 16, "Invalid object name '" + s.name + "'."});
            return;
        }
        sqlite3_stmt* st = nullptr;
        // INSERT OR REPLACE serves both create and alter, replacing the stored definition when the
        // module already exists.
        sqlite3_prepare_v2(h, "INSERT OR REPLACE INTO main.standin_modules VALUES (?1, ?2, ?3)", -1,
                           &st, nullptr);
        sqlite3_bind_text(st, 1, s.name.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 2, s.objectType.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 3, s.definition.c_str(), -1, SQLITE_TRANSIENT);
        if (sqlite3_step(st) != SQLITE_DONE)
            sendError(mapSqliteError(sqlite3_errmsg(h), "INSERT", Statement::SqlKind::Other));
        sqlite3_finalize(st);
    });
    done(0);
}

} // namespace standin
