// Database files, backup files and atomic replacement of a restored database.
#include "Catalog.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <zlib.h>

#include "platform/Exception.h"
#include "platform/ReplaceFile.h"

namespace standin
{

namespace
{

// A file in the data folder counts as a database only when its name ends in this suffix.
constexpr const char* Extension = ".sqlite";
// Every backup begins with this line; readBackup compares it byte for byte.
constexpr const char* Magic = "TDSSTANDIN-BACKUP 1\n";
// A header-only read stops near this many bytes, and a header whose blank line comes later than
// this is rejected.
constexpr size_t MaxHeader = 4096;

// The lengths must match first, then each byte is compared through tolower. Only single-byte
// letters fold.
bool sameName(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// As on the sessions' connections (prepareConnection): the files must survive the process ending,
// which the rollback journal ensures, not a power cut. Without it every stand-in started waited
// for some thirty flushes to the disk while it made master and its databases.
constexpr const char* SyncOff = "PRAGMA synchronous = OFF";

// This gives the error number followed by the system's text in parentheses.
std::string osError(int err)
{
    return std::to_string(err) + "(" + std::strerror(err) + ")";
}

// Writes bytes to a new file beside path and renames it over path; empty on success, else the
// operating system's reason.
std::string replaceFile(const std::string& path, const std::string& bytes)
{
    // Only EInOutError is turned into a reason; any other exception passes to the caller.
    try {
        platform::replaceFileContentsUtf8(path, bytes);
        return {};
    } catch (const platform::EInOutError& e) {
        return osError(e.systemError());
    }
}

} // namespace

// closeHandles may already have closed the connection and set db to null, so it is not closed
// twice.
Handle::~Handle()
{
    if (db != nullptr)
        sqlite3_close_v2(db);
}

// Handles of sessions that have gone are dropped first, so the list does not grow with every
// session that ever used the database.
void Database::addHandle(const std::shared_ptr<Handle>& h)
{
    std::lock_guard<std::mutex> lock(m_handlesMutex);
    m_handles.erase(std::remove_if(m_handles.begin(), m_handles.end(),
                                   [](const std::weak_ptr<Handle>& w) { return w.expired(); }),
                    m_handles.end());
    m_handles.push_back(h);
}

// Each live handle has its db set to null after closing, so its owner sees it must reopen and its
// destructor skips the close. The list is emptied, so a reopened handle must be added again.
void Database::closeHandles()
{
    std::lock_guard<std::mutex> lock(m_handlesMutex);
    for (const auto& w : m_handles)
        if (auto h = w.lock(); h && h->db != nullptr) {
            sqlite3_close_v2(h->db);
            h->db = nullptr;
        }
    m_handles.clear();
}

// The name becomes a file name, so this rejects an empty name, more than 128 bytes, a leading dot
// or space, control bytes, DEL, and characters not allowed in file names.
bool Catalog::validName(const std::string& name)
{
    if (name.empty() || name.size() > 128 || name[0] == '.' || name[0] == ' ')
        return false;
    return std::none_of(name.begin(), name.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u < 0x20 || c == '/' || c == '\\' || c == ':' || c == '*' || c == '?' || c == '"' ||
               c == '<' || c == '>' || c == '|' || u == 0x7F;
    });
}

Catalog::Catalog(std::string dir) : m_dir(std::move(dir))
{
    // Trailing slashes are cut, keeping a lone "/", so that joining m_dir + "/" + file gives one
    // separator.
    while (m_dir.size() > 1 && m_dir.back() == '/')
        m_dir.pop_back();
    ::mkdir(m_dir.c_str(), 0755);
    DIR* d = ::opendir(m_dir.c_str());
    if (d == nullptr)
        throw std::runtime_error("cannot open the data folder " + m_dir + ": " +
                                 std::strerror(errno));
    while (dirent* e = ::readdir(d)) {
        const std::string file = e->d_name;
        const size_t ext = std::strlen(Extension);
        // For example, "Sales.sqlite" gives "Sales". A file named just ".sqlite" is skipped
        // because it is no longer than the suffix.
        if (file.size() > ext && file.compare(file.size() - ext, ext, Extension) == 0) {
            const std::string name = file.substr(0, file.size() - ext);
            // When two files differ only in case, only the first one readdir returns is kept,
            // since find ignores case.
            if (validName(name) && !find(name))
                m_databases.push_back(std::make_shared<Database>(name, m_dir + "/" + file));
        }
    }
    ::closedir(d);
    // Master is made only when the scan found no file for it.
    if (!find("master")) {
        const std::string error = create("master");
        if (!error.empty())
            throw std::runtime_error("cannot create master in " + m_dir + ": " + error);
    }
}

std::shared_ptr<Database> Catalog::find(const std::string& name) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const auto& db : m_databases)
        if (sameName(db->name(), name))
            return db;
    return nullptr;
}

std::string Catalog::create(const std::string& name, bool* exists, const LogicalFiles& files)
{
    if (exists)
        *exists = false;
    if (!validName(name))
        return "invalid database name";
    // The lock is held from the name check until the append, so a second create of the same name
    // sees the first one.
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const auto& db : m_databases)
        if (sameName(db->name(), name)) {
            if (exists)
                *exists = true;
            return "exists";
        }
    const std::string path = m_dir + "/" + name + Extension;
    sqlite3* db = nullptr;
    // sqlite3_errmsg and sqlite3_close_v2 are called on this handle whatever rc turns out to be.
    int rc =
        sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    // Write the header so that the file is a database even before the first table.
    if (rc == SQLITE_OK)
        rc = sqlite3_exec(db, SyncOff, nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK)
        rc = sqlite3_exec(db, "PRAGMA user_version = 1", nullptr, nullptr, nullptr);
    std::string error = rc == SQLITE_OK ? std::string() : sqlite3_errmsg(db);
    sqlite3_close_v2(db);
    // Given names override the defaults, and paths are filled from the data folder. For example,
    // "Sales" with log "SalesLog" gives data "Sales", log "SalesLog", dataPath dir/Sales.sqlite
    // and logPath dir/Sales_log.ldf.
    if (error.empty()) {
        LogicalFiles named = LogicalFiles::defaults(name);
        if (!files.data.empty())
            named.data = files.data;
        if (!files.log.empty())
            named.log = files.log;
        named.fillPhysicalDefaults(m_dir, name);
        error = recordLogicalFiles(path, named, false);
    }
    // On any failure the file is deleted, so the constructor's scan of the folder never picks up a
    // half-made database.
    if (!error.empty()) {
        ::unlink(path.c_str());
        return error;
    }
    m_databases.push_back(std::make_shared<Database>(name, path));
    return {};
}

// The lookup and the append take m_mutex separately.
std::shared_ptr<Database> Catalog::entryFor(const std::string& name)
{
    if (auto db = find(name))
        return db;
    if (!validName(name))
        return nullptr;
    std::lock_guard<std::mutex> lock(m_mutex);
    auto db = std::make_shared<Database>(name, m_dir + "/" + name + Extension);
    // Not usable until its file exists; restore creates it.
    db->offline = true;
    m_databases.push_back(db);
    return db;
}

// Connections are closed before the file and its journal are unlinked. The dropped flag lets those
// still holding this Database see that it has gone.
void Catalog::remove(const std::shared_ptr<Database>& db)
{
    db->closeHandles();
    db->dropped = true;
    ::unlink(db->path().c_str());
    ::unlink((db->path() + "-journal").c_str());
    std::lock_guard<std::mutex> lock(m_mutex);
    m_databases.erase(std::remove(m_databases.begin(), m_databases.end(), db), m_databases.end());
}

namespace
{

// The checksum covers the whole file but its own line: the header lines before it and the image.
uLong backupChecksum(const std::string& headBeforeCrc, const std::string& image)
{
    // The CRC is chained: first the header text, then the image, in the order the file holds them.
    uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(headBeforeCrc.data()),
                      static_cast<uInt>(headBeforeCrc.size()));
    // In pieces: zlib takes at most 4 GB at a time.
    constexpr size_t Piece = size_t(1) << 30;
    // Pieces are 1 GiB, within zlib's uInt length. For example, a 2.5 GiB image goes in pieces of
    // 1, 1 and 0.5 GiB.
    for (size_t at = 0; at < image.size(); at += Piece) {
        const size_t n = std::min(Piece, image.size() - at);
        crc = crc32(crc, reinterpret_cast<const Bytef*>(image.data() + at), static_cast<uInt>(n));
    }
    return crc;
}

} // namespace

// The size line comes before the crc line, so the checksum covers it. The blank line after the crc
// line ends the header.
std::string writeBackup(const std::string& path, const std::string& database,
                        const LogicalFiles& files, const std::string& image)
{
    std::string bytes = Magic;
    bytes += "database " + database + "\n";
    bytes += "datafile " + files.data + "\n";
    bytes += "logfile " + files.log + "\n";
    if (!files.dataPath.empty())
        bytes += "datapath " + files.dataPath + "\n";
    if (!files.logPath.empty())
        bytes += "logpath " + files.logPath + "\n";
    bytes += "data " + std::to_string(image.size()) + "\n";
    // The checksum is taken over the header built so far, without its own line. readBackup repeats
    // this with the bytes before the crc line.
    bytes += "crc " + std::to_string(backupChecksum(bytes, image)) + "\n\n";
    bytes += image;
    return replaceFile(path, bytes);
}

BackupFault readBackup(const std::string& path, BackupInfo& info, std::string* image,
                       std::string& reason)
{
    reason.clear();
    // A path that cannot be opened gives Unreadable with the system's reason.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        reason = osError(errno);
        return BackupFault::Unreadable;
    }
    struct stat st {
    };
    // A directory or any other non-regular file is reported as EISDIR.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        reason = osError(EISDIR);
        return BackupFault::Unreadable;
    }
    std::string bytes;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        // A read interrupted by a signal is simply retried.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            reason = osError(errno);
            ::close(fd);
            return BackupFault::Unreadable;
        }
        if (n == 0)
            break;
        bytes.append(buf, static_cast<size_t>(n));
        // A header-only read stops once MaxHeader bytes are in. One read may bring in up to 64
        // KiB, so bytes can exceed MaxHeader.
        if (image == nullptr && bytes.size() >= MaxHeader)
            break;
    }
    ::close(fd);
    const size_t magicSize = std::strlen(Magic);
    // A file that stops inside the magic text (or is empty) was cut short.
    if (bytes.size() < magicSize)
        return std::string(Magic, bytes.size()) == bytes ? BackupFault::Truncated
                                                         : BackupFault::NotABackup;
    // Enough bytes but the wrong first line means the file is not one of ours.
    if (bytes.compare(0, magicSize, Magic) != 0)
        return BackupFault::NotABackup;
    // The header ends at the first blank line.
    const size_t end = bytes.find("\n\n");
    // No blank line in a file shorter than MaxHeader means it was cut inside the header.
    if (end == std::string::npos && bytes.size() < MaxHeader)
        return BackupFault::Truncated;
    // A blank line placed beyond MaxHeader, or none in at least MaxHeader bytes, is not our
    // format.
    if (end == std::string::npos || end > MaxHeader)
        return BackupFault::NotABackup;
    std::string crcText;
    info.files = {};
    // When there is no crc line, a full read fails below because crcText stays empty.
    size_t crcLine = end + 1;
    size_t line = magicSize;
    // Each line runs up to its newline; the last one ends at `end`. Unknown lines are skipped, and
    // a repeated key keeps its last value.
    while (line < end) {
        const size_t nl = bytes.find('\n', line);
        const std::string l = bytes.substr(line, nl - line);
        // Every prefix ends in a space, so "datafile x" or "datapath x" never matches "data ".
        if (l.rfind("database ", 0) == 0) {
            info.database = l.substr(9);
        } else if (l.rfind("datafile ", 0) == 0) {
            info.files.data = l.substr(9);
        } else if (l.rfind("logfile ", 0) == 0) {
            info.files.log = l.substr(8);
        } else if (l.rfind("datapath ", 0) == 0) {
            info.files.dataPath = l.substr(9);
        } else if (l.rfind("logpath ", 0) == 0) {
            info.files.logPath = l.substr(8);
        } else if (l.rfind("data ", 0) == 0) {
            // A size that is not a number reads as 0.
            info.dataSize = std::strtoull(l.c_str() + 5, nullptr, 10);
        } else if (l.rfind("crc ", 0) == 0) {
            crcText = l.substr(4);
            // The checksum covers every byte before the start of this line.
            crcLine = line;
        }
        line = nl + 1;
    }
    // The named database must also pass validName, because restore turns it into a file name.
    if (info.database.empty() || !Catalog::validName(info.database))
        return BackupFault::Damaged;
    const LogicalFiles defaults = LogicalFiles::defaults(info.database);
    if (info.files.data.empty())
        info.files.data = defaults.data;
    if (info.files.log.empty())
        info.files.log = defaults.log;
    if (image != nullptr) {
        // The image starts after the two newlines that end the header.
        const size_t start = end + 2;
        // For example, "data 100" with 60 image bytes is Truncated, and with 120 bytes it is
        // Damaged.
        if (bytes.size() - start < info.dataSize)
            return BackupFault::Truncated;
        if (bytes.size() - start > info.dataSize || crcText.empty())
            return BackupFault::Damaged;
        *image = bytes.substr(start);
        if (std::to_string(backupChecksum(bytes.substr(0, crcLine), *image)) != crcText)
            return BackupFault::Damaged;
    }
    return BackupFault::None;
}

// The limit counts bytes: 128 times 4.
bool validLogicalName(const std::string& name)
{
    return !name.empty() && name.size() <= size_t{128} * 4 &&
           std::none_of(name.begin(), name.end(),
                        [](char c) { return static_cast<unsigned char>(c) < 0x20; });
}

// For example, dir "/data" and database "Sales" give "/data/Sales.sqlite" and
// "/data/Sales_log.ldf".
void LogicalFiles::fillPhysicalDefaults(const std::string& dir, const std::string& database)
{
    if (dataPath.empty())
        dataPath = dir + "/" + database + Extension;
    if (logPath.empty())
        logPath = dir + "/" + database + "_log.ldf";
}

// If neither query prepares, for instance because there is no standin_files table, the defaults
// are returned as they are.
LogicalFiles readLogicalFiles(sqlite3* h, const std::string& database)
{
    LogicalFiles files = LogicalFiles::defaults(database);
    sqlite3_stmt* st = nullptr;
    // A database of an earlier stand-in has no physical names recorded.
    if (h != nullptr &&
        (sqlite3_prepare_v2(h, "SELECT type, name, physical FROM main.standin_files", -1, &st,
                            nullptr) == SQLITE_OK ||
         sqlite3_prepare_v2(h, "SELECT type, name, NULL FROM main.standin_files", -1, &st,
                            nullptr) == SQLITE_OK)) {
        // Rows of any type other than "D" or "L", and rows with an invalid name, leave the
        // defaults in place. A null physical value keeps the path empty.
        while (sqlite3_step(st) == SQLITE_ROW) {
            const auto* type = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
            const auto* name = reinterpret_cast<const char*>(sqlite3_column_text(st, 1));
            const auto* physical = reinterpret_cast<const char*>(sqlite3_column_text(st, 2));
            if (type == nullptr || name == nullptr || !validLogicalName(name))
                continue;
            const bool data = std::string(type) == "D";
            if (!data && std::string(type) != "L")
                continue;
            (data ? files.data : files.log) = name;
            if (physical != nullptr)
                (data ? files.dataPath : files.logPath) = physical;
        }
    }
    // sqlite3_finalize accepts the null statement left when neither query prepared.
    sqlite3_finalize(st);
    return files;
}

std::string recordLogicalFiles(const std::string& path, const LogicalFiles& files,
                               bool keepLogicalNames)
{
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
    // type is the primary key. OR IGNORE keeps an existing row; OR REPLACE swaps the whole row, so
    // a physical name is cleared unless a path is given below.
    const char* insert = keepLogicalNames ? "INSERT OR IGNORE" : "INSERT OR REPLACE";
    if (rc == SQLITE_OK)
        rc = sqlite3_exec(db, SyncOff, nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK)
        rc = sqlite3_exec(db,
                          "CREATE TABLE IF NOT EXISTS standin_files (type TEXT NOT NULL PRIMARY "
                          "KEY, name TEXT NOT NULL, physical TEXT)",
                          nullptr, nullptr, nullptr);
    // The table of an earlier stand-in lacks the physical names; the column is added, and one
    // that is there already makes this fail harmlessly.
    if (rc == SQLITE_OK)
        sqlite3_exec(db, "ALTER TABLE standin_files ADD COLUMN physical TEXT", nullptr, nullptr,
                     nullptr);
    const std::pair<const char*, const std::string*> names[] = {{"D", &files.data},
                                                                {"L", &files.log}};
    const std::pair<const char*, const std::string*> paths[] = {{"D", &files.dataPath},
                                                                {"L", &files.logPath}};
    // run stores its outcome in rc, and every later step runs only while rc is SQLITE_OK, so the
    // first failure stops the rest. The type is bound static because it is a literal; the value is
    // copied.
    auto run = [&](const std::string& sql, const char* type, const std::string& value) {
        sqlite3_stmt* st = nullptr;
        rc = sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr);
        if (rc == SQLITE_OK) {
            sqlite3_bind_text(st, 1, type, -1, SQLITE_STATIC);
            sqlite3_bind_text(st, 2, value.c_str(), -1, SQLITE_TRANSIENT);
            rc = sqlite3_step(st) == SQLITE_DONE ? SQLITE_OK : SQLITE_ERROR;
        }
        sqlite3_finalize(st);
    };
    for (const auto& [type, name] : names)
        if (rc == SQLITE_OK)
            run(std::string(insert) + " INTO standin_files (type, name) VALUES (?1, ?2)", type,
                *name);
    for (const auto& [type, physical] : paths)
        if (rc == SQLITE_OK && !physical->empty())
            run("UPDATE standin_files SET physical = ?2 WHERE type = ?1", type, *physical);
    std::string error = rc == SQLITE_OK ? std::string() : std::string(sqlite3_errmsg(db));
    sqlite3_close_v2(db);
    return error;
}

// The image is loaded read-only into a private in-memory connection, so checking it touches no
// file.
std::string checkDatabaseImage(const std::string& image)
{
    sqlite3* check = nullptr;
    if (sqlite3_open_v2(":memory:", &check, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        sqlite3_close_v2(check);
        return "cannot check the backup";
    }
    // The copy must come from sqlite3_malloc64 because FREEONCLOSE hands it to SQLite to free.
    auto* copy = static_cast<unsigned char*>(sqlite3_malloc64(image.size()));
    if (copy == nullptr) {
        sqlite3_close_v2(check);
        return "out of memory";
    }
    // A database image, not a text: it has no terminator to copy.
    std::memcpy(copy, image.data(), image.size()); // NOLINT(bugprone-not-null-terminated-result)
    int rc = sqlite3_deserialize(check, "main", copy, static_cast<sqlite3_int64>(image.size()),
                                 static_cast<sqlite3_int64>(image.size()),
                                 SQLITE_DESERIALIZE_FREEONCLOSE | SQLITE_DESERIALIZE_READONLY);
    std::string verdict;
    if (rc == SQLITE_OK) {
        sqlite3_stmt* st = nullptr;
        rc = sqlite3_prepare_v2(check, "PRAGMA quick_check", -1, &st, nullptr);
        // Only the first row is read, and a sound database gives the single row "ok".
        if (rc == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
            verdict = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
        sqlite3_finalize(st);
    }
    sqlite3_close_v2(check);
    // A failed deserialize, a failed prepare or no row all give the damage text.
    return verdict == "ok" ? std::string() : std::string("the backup holds a damaged database");
}

// The journal is unlinked only after the image passes the check. A journal of the old file would
// otherwise be taken by SQLite as belonging to the new one.
std::string replaceDatabaseFile(const std::string& path, const std::string& image)
{
    // Check the image before it replaces anything.
    if (std::string damage = checkDatabaseImage(image); !damage.empty())
        return damage;
    ::unlink((path + "-journal").c_str());
    return replaceFile(path, image);
}

} // namespace standin
