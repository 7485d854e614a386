// The stand-in's databases: one SQLite file each in the data folder, their online state, and
// the backup files that BACKUP DATABASE writes and RESTORE reads.
#pragma once

#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

struct sqlite3;

namespace standin
{

// One session's SQLite connection to one database. The catalog may close it (db = nullptr)
// while it holds the database exclusively; the session reopens it on next use.
struct Handle {
    sqlite3* db = nullptr;
    ~Handle();
};

class Database
{
public:
    Database(std::string name, std::string path) : m_name(std::move(name)), m_path(std::move(path))
    {
    }
    const std::string& name() const { return m_name; }
    const std::string& path() const { return m_path; }

    // Held shared while a statement uses the database, exclusively to back it up, restore it,
    // or change its state. The fields below are read under either, written under exclusive.
    std::shared_mutex use;
    bool offline = false;
    bool dropped = false;

    void addHandle(const std::shared_ptr<Handle>& h);
    // Closes every session's connection (open work is rolled back). Needs `use` exclusively.
    void closeHandles();

private:
    std::string m_name;
    std::string m_path;
    std::mutex m_handlesMutex;
    std::vector<std::weak_ptr<Handle>> m_handles;
};

// The logical names of a database's data and log file, as RESTORE FILELISTONLY lists them and
// RESTORE ... WITH MOVE names them, and their physical names (full paths) as FILELISTONLY lists
// them and MOVE sets them. They live in the database (table standin_files), so that a backup and
// a restore carry them; a database without that table has SQL Server's default names, the
// database name and that name followed by "_log", and the default physical names of the data
// folder.
struct LogicalFiles {
    std::string data;
    std::string log;
    std::string dataPath; // empty: not recorded, the default of the data folder applies
    std::string logPath;
    static LogicalFiles defaults(const std::string& database)
    {
        return {database, database + "_log", {}, {}};
    }
    // Fills the physical names not recorded with the defaults of a database of the data folder
    // dir: its SQLite file, and a log file beside it.
    void fillPhysicalDefaults(const std::string& dir, const std::string& database);
};
// The names recorded in the database open at h, or the defaults for `database` (physical names
// empty when not recorded).
LogicalFiles readLogicalFiles(sqlite3* h, const std::string& database);
// Records the names in the database file at path; keepLogicalNames keeps logical names already
// there. Physical names given always replace the recorded ones. Empty on success, else SQLite's
// reason.
std::string recordLogicalFiles(const std::string& path, const LogicalFiles& files,
                               bool keepLogicalNames);
// A logical name SQL Server would take: 1 to 128 characters, no control characters.
bool validLogicalName(const std::string& name);

struct BackupInfo {
    std::string database;
    uint64_t dataSize = 0;
    LogicalFiles files; // from the header; the defaults for the database when it names none
};

class Catalog
{
public:
    // Opens the data folder, creating it and master when absent. Throws std::runtime_error.
    explicit Catalog(std::string dir);

    const std::string& dir() const { return m_dir; }
    // Case-insensitive, as SQL Server's default collation compares names.
    std::shared_ptr<Database> find(const std::string& name) const;
    // Empty error: created. Otherwise the reason (already exists, bad name, file error). Files
    // without a name get the default logical names.
    std::string create(const std::string& name, bool* exists = nullptr,
                       const LogicalFiles& files = {});
    // The entry for a database about to be restored, made when absent. Null for a bad name.
    std::shared_ptr<Database> entryFor(const std::string& name);
    // Removes the database and its file; the caller holds `use` exclusively.
    void remove(const std::shared_ptr<Database>& db);

    static bool validName(const std::string& name);

private:
    std::string m_dir;
    mutable std::mutex m_mutex;
    std::vector<std::shared_ptr<Database>> m_databases;
};

// Backup files: a short text header naming the database and the image size, a checksum of
// everything else in the file, then the SQLite image.
// writeBackup replaces the file at path atomically. It returns an empty text on success, else the
// operating system's reason ("2(No such file or directory)").
std::string writeBackup(const std::string& path, const std::string& database,
                        const LogicalFiles& files, const std::string& image);
enum class BackupFault {
    None,
    Unreadable, // cannot be opened or read; reason holds the operating system's reason
    NotABackup, // opened, but no backup of ours
    Truncated,  // ends before its header or image does
    Damaged,    // checksum, size or header do not match
};
// image null: the header alone is read and checked. Otherwise the whole file, against its
// checksum.
BackupFault readBackup(const std::string& path, BackupInfo& info, std::string* image,
                       std::string& reason);
// Empty when the image is a sound database, else the reason.
std::string checkDatabaseImage(const std::string& image);
// Puts image in place of the database file, atomically; empty on success, else the reason.
std::string replaceDatabaseFile(const std::string& path, const std::string& image);

} // namespace standin
