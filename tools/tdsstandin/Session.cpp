// A client session: the login handshake, then every batch statement by statement, with replies
// in the token order SQL Server uses (results, messages, one DONE per statement).
#include "Session.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <iostream>
#include <mutex>
#include <shared_mutex>
#include <sqlite3.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "Server.h"

namespace standin
{

namespace
{

constexpr size_t MaxLoginBytes = 64 * 1024;
constexpr size_t MaxBatchBytes = 256 * 1024 * 1024;
// Current-command values for the DONE token that runSql sends: a result set reports CmdSelect,
// otherwise the statement's kind picks insert, delete or update, and any other statement reports
// 0.
constexpr uint16_t CmdSelect = 0xC1;
constexpr uint16_t CmdInsert = 0xC3;
constexpr uint16_t CmdDelete = 0xC4;
constexpr uint16_t CmdUpdate = 0xC5;
// Text and blob values longer than this many bytes go in the long form under wide TDS, or are cut
// to this length under TDS 7.1. The same number is the maximum length declared for short text and
// blob columns.
constexpr size_t MaxShortValue = 8000; // bytes of an NVARCHAR(4000) / VARBINARY(8000) value

// Case-insensitive equality, byte by byte through tolower, after the lengths match. It compares
// database names such as 'master' and the logical file names of a RESTORE.
bool sameName(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// rfind starting at position 0 can only match at position 0, so this tests for a prefix without
// searching the rest of the string.
bool startsWith(const std::string& s, const char* prefix)
{
    return s.rfind(prefix, 0) == 0;
}

// Strips one pair of matching double or single quotes first, then a leading "main." schema. So
// "'main.t'" gives "t", but "main.'t'" gives "'t'", because the quotes are looked at before the
// prefix.
std::string stripQuotes(std::string s)
{
    if (s.size() >= 2 && (s.front() == '"' || s.front() == '\'') && s.back() == s.front())
        s = s.substr(1, s.size() - 2);
    if (startsWith(s, "main."))
        s = s.substr(5);
    return s;
}

// SQLite's messages for SQL that could not be parsed at all. checkSyntax relies on this to keep
// real parse errors apart from other prepare failures on the empty scratch database, such as a
// missing table.
bool isSyntaxMessage(const std::string& m)
{
    return (startsWith(m, "near \"") && m.find("syntax error") != std::string::npos) ||
           m == "incomplete input" || startsWith(m, "unrecognized token");
}

// The last space-separated word, with trailing spaces skipped and quotes stripped; it is the
// fallback near-text for "incomplete input". For example, "SELECT * FROM  " trims to 13
// characters, the last space before them is at 8, and the result is "FROM".
std::string lastWord(const std::string& sql)
{
    size_t end = sql.size();
    while (end > 0 && sql[end - 1] == ' ')
        --end;
    size_t start = sql.rfind(' ', end == 0 ? 0 : end - 1);
    start = start == std::string::npos ? 0 : start + 1;
    return stripQuotes(sql.substr(start, end - start));
}

// Builds SQL Server's error 102 around the token SQLite complained of. That is the quoted text of
// a near-message, the token of an unrecognized-token message without its closing quote, or else
// the last word of the SQL.
SqlError syntaxError(const std::string& msg, const std::string& sql)
{
    std::string near;
    if (startsWith(msg, "near \"")) {
        // 6 is the length of 'near "', so the token runs from just after the opening quote up to
        // the quote before ": syntax error".
        near = msg.substr(6, msg.find("\": syntax error") - 6);
    } else if (startsWith(msg, "unrecognized token: \"")) {
        // 21 is the length of 'unrecognized token: "', the prefix tested just above.
        near = msg.substr(21);
        if (!near.empty() && near.back() == '"')
            near.pop_back();
    } else {
        near = lastWord(sql);
    }
    // As sendError reads them, the fields are number, state, class and text. Class 15 is above 10,
    // so sendError counts this as a failure and sets @@ERROR to 102.
    return {102, 1, 15, "Incorrect syntax near '" + stripQuotes(near) + "'."};
}

// SQLite's complaint in SQL Server's terms: the numbers clients know, SQLite's own text where
// SQL Server's would need facts SQLite does not give.
SqlError mapSqliteError(const std::string& m, const std::string& sql, Statement::SqlKind kind)
{
    // The object name SQLite reports after a given prefix, with quotes and a main. schema removed
    // by stripQuotes.
    auto after = [&m](const char* prefix) { return stripQuotes(m.substr(std::strlen(prefix))); };
    // Syntax is matched first, so a parse error whose near-token happens to start like a later
    // prefix is never taken for one of those errors.
    if (isSyntaxMessage(m))
        return syntaxError(m, sql);
    if (startsWith(m, "no such table: ")) {
        // A missing table in a DROP statement is SQL Server's 3701, class 11; anywhere else it is
        // 208. The statement kind comes from the parsed Statement passed in.
        if (kind == Statement::SqlKind::Drop)
            return {3701, 5, 11,
                    "Cannot drop the table '" + after("no such table: ") +
                        "', because it does not exist or you do not have permission."};
        return {208, 1, 16, "Invalid object name '" + after("no such table: ") + "'."};
    }
    if (startsWith(m, "no such view: "))
        return {3701, 5, 11,
                "Cannot drop the view '" + after("no such view: ") +
                    "', because it does not exist or you do not have permission."};
    if (startsWith(m, "no such index: "))
        return {3701, 7, 11,
                "Cannot drop the index '" + after("no such index: ") +
                    "', because it does not exist or you do not have permission."};
    if (startsWith(m, "no such column: "))
        return {207, 1, 16, "Invalid column name '" + after("no such column: ") + "'."};
    // SQLite's "table T has no column named C": the column name starts right after the
    // 21-character separator found at p.
    if (const size_t p = m.find(" has no column named ");
        startsWith(m, "table ") && p != std::string::npos)
        return {207, 1, 16, "Invalid column name '" + m.substr(p + 21) + "'."};
    // Each object kind shares one " already exists" position; only the prefix differs. For 'table
    // "T" already exists' the prefix is 6 bytes long and p is 9, so the name is the 3 bytes '"T"',
    // unquoted to T.
    for (const char* kindName : {"table ", "view ", "index ", "trigger "}) {
        const size_t p = m.find(" already exists");
        if (startsWith(m, kindName) && p != std::string::npos)
            return {2714, 6, 16,
                    "There is already an object named '" +
                        stripQuotes(m.substr(std::strlen(kindName), p - std::strlen(kindName))) +
                        "' in the database."};
    }
    // SQLite does not name the key value, so its whole message goes inside the parentheses where
    // SQL Server would give the duplicate key.
    if (startsWith(m, "UNIQUE constraint failed") || startsWith(m, "PRIMARY KEY constraint failed"))
        return {2627, 1, 14,
                "Violation of PRIMARY KEY or UNIQUE KEY constraint. Cannot insert duplicate key (" +
                    m + ")."};
    // 28 is the length of the prefix. SQLite gives "table.column", split at its first dot; without
    // a dot the whole text is the column and the table part is left empty.
    if (startsWith(m, "NOT NULL constraint failed: ")) {
        const std::string col = m.substr(28);
        const size_t dot = col.find('.');
        return {515, 2, 16,
                "Cannot insert the value NULL into column '" +
                    (dot == std::string::npos ? col : col.substr(dot + 1)) + "', table '" +
                    (dot == std::string::npos ? std::string() : col.substr(0, dot)) +
                    "'; column does not allow nulls. INSERT fails."};
    }
    // SQLite's message stands in for the constraint and column names that SQL Server's 547 text
    // would carry.
    if (startsWith(m, "FOREIGN KEY constraint failed") || startsWith(m, "CHECK constraint failed"))
        return {547, 0, 16, "The statement conflicted with a constraint (" + m + ")."};
    if (startsWith(m, "no such function: "))
        return {195, 10, 15,
                "'" + after("no such function: ") +
                    "' is not a recognized built-in function name."};
    // Either wording of SQLite's column-count mismatch ("N values were supplied", or "… values for
    // … columns") becomes SQL Server's 213.
    if (m.find(" values were supplied") != std::string::npos ||
        (m.find("values for") != std::string::npos && m.find("columns") != std::string::npos))
        return {213, 1, 16,
                "Column name or number of supplied values does not match table definition."};
    // A lock that is still busy when the busy handler gives up reaches the client as SQL Server's
    // lock timeout, 1222.
    if (startsWith(m, "database is locked") || startsWith(m, "database table is locked"))
        return {1222, 56, 16, "Lock request time out period exceeded."};
    // Anything not matched keeps SQLite's own text under the generic user error number 50000,
    // class 16.
    return {50000, 1, 16, m};
}

// ---- SQL functions that stand in for SQL Server's built-ins ----

std::string now(bool utc)
{
    // Formats the clock as yyyy-mm-dd hh:mm:ss.mmm. The milliseconds come from the same time point
    // as the seconds, so the two always agree.
    const auto t = std::chrono::system_clock::now();
    const std::time_t secs = std::chrono::system_clock::to_time_t(t);
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count() % 1000;
    std::tm tm{};
    // The reentrant POSIX forms fill the local tm, not a static one shared between callers.
    if (utc)
        gmtime_r(&secs, &tm);
    else
        localtime_r(&secs, &tm);
    char buf[96];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03d", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                  static_cast<int>(ms));
    return buf;
}

// Copies the value's text with its byte count, so embedded zero bytes survive. The text is fetched
// before the length, so the count is that of the UTF-8 form; a NULL value yields the empty string.
std::string textArg(sqlite3_value* v)
{
    const auto* t = sqlite3_value_text(v);
    return t ? std::string(reinterpret_cast<const char*>(t),
                           static_cast<size_t>(sqlite3_value_bytes(v)))
             : std::string();
}

// GETDATE and GETUTCDATE return text, not a date type. SQLITE_TRANSIENT makes SQLite copy it
// before the temporary string goes away.
void fnGetdate(sqlite3_context* c, int, sqlite3_value**)
{
    sqlite3_result_text(c, now(false).c_str(), -1, SQLITE_TRANSIENT);
}
void fnGetutcdate(sqlite3_context* c, int, sqlite3_value**)
{
    sqlite3_result_text(c, now(true).c_str(), -1, SQLITE_TRANSIENT);
}
// ISNULL(a, b) passes one argument through with its own type and value: b only when a is SQL NULL,
// otherwise a.
void fnIsnull(sqlite3_context* c, int, sqlite3_value** v)
{
    sqlite3_result_value(c, sqlite3_value_type(v[0]) == SQLITE_NULL ? v[1] : v[0]);
}
// LEN counts characters as SQL Server does. Trailing spaces are dropped, then each byte that is
// not a UTF-8 continuation byte counts once; "é " is C3 A9 after trimming and gives 1.
void fnLen(sqlite3_context* c, int, sqlite3_value** v)
{
    if (sqlite3_value_type(v[0]) == SQLITE_NULL)
        return sqlite3_result_null(c);
    std::string s = textArg(v[0]);
    while (!s.empty() && s.back() == ' ')
        s.pop_back();
    long n = 0;
    for (unsigned char ch : s)
        n += (ch & 0xC0) != 0x80;
    sqlite3_result_int64(c, n);
}
// NEWID: 16 bytes from SQLite's random source printed as uppercase hex in groups of 8-4-4-4-12.
void fnNewid(sqlite3_context* c, int, sqlite3_value**)
{
    unsigned char b[16];
    sqlite3_randomness(sizeof b, b);
    // 36 characters plus the terminator fit in 40.
    char out[40];
    std::snprintf(out, sizeof out,
                  "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", b[0],
                  b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13],
                  b[14], b[15]);
    sqlite3_result_text(c, out, -1, SQLITE_TRANSIENT);
}

// Stored procedures and functions are kept here, in each database, so that scripts can create,
// find and drop them (the stand-in does not run them).
const char* ModulesTable =
    "CREATE TABLE IF NOT EXISTS standin_modules (name TEXT NOT NULL PRIMARY KEY COLLATE NOCASE, "
    "type TEXT NOT NULL, definition TEXT NOT NULL)";

// Every object a script may look for: type (table, view, trigger, procedure, function) and name.
const char* ObjectsQuery =
    "SELECT type, name FROM main.sqlite_master WHERE type IN ('table','view','trigger') "
    "AND name NOT LIKE 'sqlite!_%' ESCAPE '!' AND name NOT LIKE 'standin!_%' ESCAPE '!' "
    "UNION ALL SELECT type, name FROM main.standin_modules";

// Type and name of the object with this name, if any.
bool findObject(sqlite3* db, const std::string& name, std::string& type, std::string& realName)
{
    // Looks the name up case-insensitively among the objects ObjectsQuery lists: user tables,
    // views and triggers, then the modules kept in standin_modules. The first row SQLite returns
    // wins, and a failed prepare counts as not found.
    sqlite3_stmt* st = nullptr;
    const std::string sql =
        std::string("SELECT type, name FROM (") + ObjectsQuery + ") WHERE name = ?1 COLLATE NOCASE";
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK)
        return false;
    // SQLITE_TRANSIENT makes SQLite keep its own copy of the name for the binding.
    sqlite3_bind_text(st, 1, name.c_str(), -1, SQLITE_TRANSIENT);
    const bool found = sqlite3_step(st) == SQLITE_ROW;
    if (found) {
        type = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
        realName = reinterpret_cast<const char*>(sqlite3_column_text(st, 1));
    }
    sqlite3_finalize(st);
    return found;
}

// OBJECT_ID hands its argument to objectName, then takes objectId of the catalog's own spelling of
// the name found. A NULL argument or an unknown name gives NULL, and the two-argument form ignores
// its second argument.
void fnObjectId(sqlite3_context* c, int, sqlite3_value** v)
{
    std::string type, realName;
    if (sqlite3_value_type(v[0]) == SQLITE_NULL ||
        !findObject(sqlite3_context_db_handle(c), objectName(textArg(v[0])), type, realName))
        return sqlite3_result_null(c);
    sqlite3_result_int(c, objectId(realName));
}

// OBJECTPROPERTY cannot go from an id back to a name. It walks every listed object and computes
// objectId of each until one equals the id. An unknown id, a NULL id or an unknown property gives
// NULL; IsTableFunction is 0 for any known object.
void fnObjectProperty(sqlite3_context* c, int, sqlite3_value** v)
{
    if (sqlite3_value_type(v[0]) == SQLITE_NULL)
        return sqlite3_result_null(c);
    const int id = sqlite3_value_int(v[0]);
    std::string prop = textArg(v[1]);
    // The property name is compared lower-cased, so 'IsUserTable' and 'isusertable' are the same
    // property.
    std::transform(prop.begin(), prop.end(), prop.begin(),
                   [](unsigned char ch) { return std::tolower(ch); });
    sqlite3_stmt* st = nullptr;
    std::string type;
    if (sqlite3_prepare_v2(sqlite3_context_db_handle(c), ObjectsQuery, -1, &st, nullptr) ==
        SQLITE_OK) {
        while (sqlite3_step(st) == SQLITE_ROW)
            if (objectId(reinterpret_cast<const char*>(sqlite3_column_text(st, 1))) == id) {
                type = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
                break;
            }
    }
    sqlite3_finalize(st);
    if (type.empty())
        return sqlite3_result_null(c);
    if (prop == "isview")
        return sqlite3_result_int(c, type == "view");
    if (prop == "isusertable" || prop == "istable")
        return sqlite3_result_int(c, type == "table");
    if (prop == "istrigger")
        return sqlite3_result_int(c, type == "trigger");
    if (prop == "isprocedure")
        return sqlite3_result_int(c, type == "procedure");
    if (prop == "isscalarfunction")
        return sqlite3_result_int(c, type == "function");
    if (prop == "istablefunction")
        return sqlite3_result_int(c, 0);
    sqlite3_result_null(c);
}

// The session arrives as user data from registerFunctions, so DB_NAME reports the session's
// current database even though it runs on one database's connection.
void fnDbName(sqlite3_context* c, int, sqlite3_value**)
{
    auto* s = static_cast<Session*>(sqlite3_user_data(c));
    sqlite3_result_text(c, s->currentDatabase().c_str(), -1, SQLITE_TRANSIENT);
}

// @@ROWCOUNT, @@ERROR, @@TRANCOUNT and @@SPID come back as integers, the rest as text. This
// connection goes to sysVar so that @@TRANCOUNT can see its transaction state.
void fnSysVar(sqlite3_context* c, int, sqlite3_value** v)
{
    auto* s = static_cast<Session*>(sqlite3_user_data(c));
    const std::string name = textArg(v[0]);
    const std::string value = s->sysVar(name, sqlite3_context_db_handle(c));
    if (name == "ROWCOUNT" || name == "ERROR" || name == "TRANCOUNT" || name == "SPID")
        sqlite3_result_int64(c, std::stoll(value));
    else
        sqlite3_result_text(c, value.c_str(), -1, SQLITE_TRANSIENT);
}

// SQLite calls this every 2000 virtual machine steps, as set in handle(). A nonzero return
// interrupts the statement, which is how a cancel or a server stop ends a long query.
int progress(void* p)
{
    return static_cast<Session*>(p)->cancelled() ? 1 : 0;
}

// count is the number of earlier calls for the same wait. At 5 ms a call, 60000 calls give about
// five minutes before SQLite reports the database locked, which mapSqliteError turns into 1222.
int busy(void* p, int count)
{
    // Wait for other sessions' writes as SQL Server waits for locks, but never past a cancel.
    if (static_cast<Session*>(p)->cancelled() || count > 60000)
        return 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return 1;
}

// Registers each built-in on one connection, with the session as user data; object_id is
// registered for both one and two arguments. Only isnull and len are marked deterministic, because
// the others depend on the clock, on chance or on the catalog.
void registerFunctions(sqlite3* db, Session* s)
{
    struct Fn {
        const char* name;
        int args;
        void (*f)(sqlite3_context*, int, sqlite3_value**);
        bool deterministic;
    };
    static const Fn fns[] = {
        {"getdate", 0, fnGetdate, false},    {"getutcdate", 0, fnGetutcdate, false},
        {"isnull", 2, fnIsnull, true},       {"len", 1, fnLen, true},
        {"newid", 0, fnNewid, false},        {"object_id", 1, fnObjectId, false},
        {"object_id", 2, fnObjectId, false}, {"objectproperty", 2, fnObjectProperty, false},
        {"db_name", 0, fnDbName, false},     {"standin_sysvar", 1, fnSysVar, false},
    };
    for (const Fn& f : fns)
        sqlite3_create_function_v2(db, f.name, f.args,
                                   SQLITE_UTF8 | (f.deterministic ? SQLITE_DETERMINISTIC : 0), s,
                                   f.f, nullptr, nullptr, nullptr);
}

// SQL Server's catalog views that upgrade scripts query, over SQLite's own catalog.
const char* CatalogViews =
    "CREATE TEMP VIEW IF NOT EXISTS sysobjects AS SELECT name, object_id(name) AS id, "
    "CASE type WHEN 'table' THEN 'U' WHEN 'view' THEN 'V' WHEN 'procedure' THEN 'P' "
    "WHEN 'function' THEN 'FN' ELSE 'TR' END AS xtype, "
    "CASE type WHEN 'table' THEN 'U' WHEN 'view' THEN 'V' WHEN 'procedure' THEN 'P' "
    "WHEN 'function' THEN 'FN' ELSE 'TR' END AS type, "
    "1 AS uid, 0 AS parent_obj FROM (SELECT type, name FROM main.sqlite_master "
    "WHERE type IN ('table','view','trigger') AND name NOT LIKE 'sqlite!_%' ESCAPE '!' "
    "AND name NOT LIKE 'standin!_%' ESCAPE '!' UNION ALL SELECT type, name FROM "
    "main.standin_modules);"
    "CREATE TEMP VIEW IF NOT EXISTS syscolumns AS SELECT object_id(m.name) AS id, p.name AS name, "
    "p.cid + 1 AS colid FROM main.sqlite_master AS m JOIN pragma_table_info(m.name) AS p "
    "WHERE m.type IN ('table','view') AND m.name NOT LIKE 'standin!_%' ESCAPE '!';";

// One buffered cell: type is SQLite's storage class, and only the matching member is filled, with
// s holding text or blob bytes. Text rendering in runSql later rewrites s as UTF-16LE.
struct Value {
    int type = SQLITE_NULL;
    int64_t i = 0;
    double d = 0;
    std::string s;
};

// The wire type of a result column. The order matters: numeric kinds are widened with std::max, so
// Int4 then Int8 then Float.
enum class ColKind { Int4, Int8, Float, Text, Blob };

// Empty for names that look like expressions: empty, starting with a digit, or holding an
// operator, quote or parenthesis. "count(*)" and "1" become unnamed, while "id" stays.
std::string columnName(const char* name)
{
    // Unnamed expressions have no name on SQL Server; SQLite names them by their text.
    const std::string n = name ? name : "";
    if (n.empty() || std::isdigit(static_cast<unsigned char>(n[0])) ||
        n.find_first_of("()'+-*/|=<>%") != std::string::npos)
        return "";
    return n;
}

} // namespace

// Each session has a private in-memory database of its own. It is used to check batch syntax and
// to run result sets, such as RESTORE FILELISTONLY's, that need no user database.
Session::Session(Server& server, int fd, uint16_t spid)
    : m_server(server), m_fd(fd), m_spid(spid), m_conn(fd, spid)
{
    sqlite3_open_v2(":memory:", &m_scratch, SQLITE_OPEN_READWRITE, nullptr);
}

// The per-database handles are dropped before the scratch connection is closed.
Session::~Session()
{
    m_handles.clear();
    sqlite3_close_v2(m_scratch);
}

// m_db is set by login before any batch can call this.
const std::string& Session::currentDatabase() const
{
    return m_db->name();
}

// Values of the @@ variables as text; fnSysVar converts the numeric ones. db is the connection
// asking, or null.
std::string Session::sysVar(const std::string& name, sqlite3* db) const
{
    if (name == "ROWCOUNT")
        return std::to_string(m_rowCount);
    if (name == "ERROR")
        return std::to_string(m_lastError);
    // 0 when the connection is in autocommit. Otherwise it is the session's count but at least 1,
    // because a transaction begun by plain SQL text has an open connection that m_tranCount never
    // counted.
    if (name == "TRANCOUNT")
        return std::to_string(
            db != nullptr && !sqlite3_get_autocommit(db) ? std::max(m_tranCount, 1) : 0);
    if (name == "SPID")
        return std::to_string(m_spid);
    if (name == "SERVERNAME")
        return m_server.serverName();
    if (name == "VERSION")
        return "Microsoft SQL Server 2000 - 8.00.2039 (tdsstandin, SQLite " +
               std::string(sqlite3_libversion()) + ")";
    if (name == "LANGUAGE")
        return "us_english";
    // Unknown names give empty text.
    return {};
}

// The flag latches: once a server stop or an attention has been seen, every later check in the
// same request agrees. It stays set until finishReply or the next request clears it.
bool Session::cancelled()
{
    if (!m_cancelled && (m_server.stopping() || m_conn.attentionArrived()))
        m_cancelled = true;
    return m_cancelled;
}

// The order is fixed: an optional pre-login, then Login7, then requests until the client closes,
// the server stops or the connection breaks. A handshake failure ends the session after whatever
// preLogin or login sent.
void Session::run()
{
    uint8_t type = 0;
    std::string payload;
    if (!m_conn.readMessage(type, payload, MaxLoginBytes))
        return;
    if (type == PktPreLogin) {
        if (!preLogin(payload) || !m_conn.readMessage(type, payload, MaxLoginBytes))
            return;
    }
    if (type != PktLogin7 || !login(payload))
        return;
    while (!m_closing && !m_server.stopping()) {
        if (!m_conn.readMessage(type, payload, MaxBatchBytes))
            return;
        switch (type) {
        case PktSqlBatch:
            batch(payload);
            break;
        case PktAttention:
            // The reply was complete when the cancel came: acknowledge it alone.
            m_tokens.done(m_conn.out(), DoneAttn, 0, 0);
            m_conn.flushAll();
            m_conn.clearAttention();
            break;
        case PktTransMgr:
            transactionRequest(payload);
            break;
        // Remote procedure calls get error 2812 and a finished reply, so the client sees a
        // complete error rather than a dropped connection.
        case PktRpc:
            m_cancelled = false;
            sendError({2812, 62, 16, "The stand-in server does not run remote procedure calls."});
            done(DoneError);
            finishReply(false);
            break;
        // Any other packet type ends the session, which closes the connection.
        default:
            std::cerr << "tdsstandin: closing a connection that sent packet type " << int(type)
                      << "\n";
            return;
        }
        // Checked after each request, so a write failure while answering ends the loop.
        if (m_conn.broken())
            return;
    }
}

// The client's options come as 5-byte entries up to the 0xFF terminator, and each offset and
// length must lie inside the payload. Only the encryption option is read; encryption stays 2, the
// value the reply marks not supported, when the client sends none.
bool Session::preLogin(const std::string& p)
{
    // Option table: (token, BE16 offset, BE16 length) ... 0xFF.
    int encryption = 2;
    for (size_t i = 0; i < p.size() && static_cast<uint8_t>(p[i]) != 0xFF; i += 5) {
        if (i + 5 > p.size())
            return false;
        const auto opt = static_cast<uint8_t>(p[i]);
        const size_t off = static_cast<uint8_t>(p[i + 1]) << 8 | static_cast<uint8_t>(p[i + 2]);
        const size_t len = static_cast<uint8_t>(p[i + 3]) << 8 | static_cast<uint8_t>(p[i + 4]);
        if (off + len > p.size())
            return false;
        if (opt == 1 && len >= 1)
            encryption = static_cast<uint8_t>(p[off]);
    }
    // The reply is fixed whatever the client asked, and it is sent before a client requiring
    // encryption is turned away, so that client sees the server's answer first.
    std::string r;
    const uint8_t table[] = {0, 0, 26, 0, 6,  1, 0, 32, 0, 1,  2, 0, 33,
                             0, 1, 3,  0, 34, 0, 0, 4,  0, 34, 0, 1, 0xFF};
    r.append(reinterpret_cast<const char*>(table), sizeof table);
    const uint8_t data[] = {8, 0, 0x07, 0xF7, 0, 0, /*ENCRYPT_NOT_SUP*/ 2, 0, 0};
    r.append(reinterpret_cast<const char*>(data), sizeof data);
    m_conn.out() = r;
    m_conn.flushAll();
    if (encryption == 1 || encryption == 3) {
        // The client insists on TLS, which the stand-in does not offer; it will give up.
        std::cerr << "tdsstandin: refusing a client that requires encryption (not offered)\n";
        return false;
    }
    return !m_conn.broken();
}

// Needs at least 72 bytes, because the last fixed entry read, the database at 68, spans bytes 68
// to 71.
bool Session::login(const std::string& p)
{
    if (p.size() < 72)
        return false;
    uint32_t version = getU32(p, 4);
    // Each variable field is an offset and count pair at a fixed place, the count in UTF-16 code
    // units, so the field spans 2 × count bytes. A pair pointing past the payload gives an empty
    // string.
    auto field = [&p](size_t at, bool password) -> std::string {
        const size_t off = getU16(p, at);
        const size_t count = getU16(p, at + 2);
        if (off + 2 * count > p.size())
            return {};
        std::string raw = p.substr(off, 2 * count);
        // Each password byte is XORed with 0xA5 and has its two nibbles swapped, which turns the
        // login's password bytes back into UTF-16LE before conversion.
        if (password)
            for (char& ch : raw) {
                const auto x = static_cast<uint8_t>(static_cast<uint8_t>(ch) ^ 0xA5);
                ch = static_cast<char>(((x & 0x0F) << 4) | (x >> 4));
            }
        return utf16leToUtf8(raw.data(), raw.size());
    };
    const std::string user = field(40, false);
    const std::string password = field(44, true);
    std::string database = field(68, false);
    // A requested packet size outside 512 to 32767 falls back to 4096. The size is announced in
    // the login reply and applied to the connection only after that reply has been flushed.
    uint32_t packetSize = getU32(p, 8);
    if (packetSize < 512 || packetSize > 32767)
        packetSize = 4096;

    // Versions below 7.1 are refused with tokens written in 7.1 form; versions above 7.4 are
    // served as 7.4.
    if (version < Tds71) {
        m_tokens.setVersion(Tds71);
        m_tokens.message(m_conn.out(), true, 18456, 1, 14,
                         "The stand-in server speaks TDS 7.1 to 7.4 only.", m_server.serverName(),
                         1);
        m_tokens.done(m_conn.out(), DoneError, 0, 0);
        m_conn.flushAll();
        return false;
    }
    if (version > Tds74)
        version = Tds74;
    m_tokens.setVersion(version);
    std::string& out = m_conn.out();
    // Sends each error in order, then one error DONE, and returns false so that run ends the
    // session. A database that cannot be opened sends its own error before the generic 18456.
    auto refuse = [&](std::vector<SqlError> errors) {
        for (const SqlError& e : errors)
            m_tokens.message(out, true, e.number, static_cast<uint8_t>(e.state),
                             static_cast<uint8_t>(e.cls), e.message, m_server.serverName(), 1);
        m_tokens.done(out, DoneError, 0, 0);
        m_conn.flushAll();
        return false;
    };
    const SqlError loginFailed{18456, 1, 14, "Login failed for user '" + user + "'."};
    if (!m_server.checkLogin(user, password, m_user)) {
        std::cerr << "tdsstandin: login failed for user '" << user << "'\n";
        return refuse({loginFailed});
    }
    // A login that names no database lands in master.
    if (database.empty())
        database = "master";
    m_db = m_server.catalog().find(database);
    if (!m_db || m_db->dropped)
        return refuse({{4060, 1, 11,
                        "Cannot open database \"" + database +
                            "\" requested by the login. The login failed."},
                       loginFailed});
    {
        // The shared lock keeps an ALTER or RESTORE holding the exclusive lock from changing
        // offline while it is checked.
        std::shared_lock<std::shared_mutex> lock(m_db->use);
        if (m_db->offline)
            return refuse(
                {{942, 4, 14,
                  "Database '" + m_db->name() + "' cannot be opened because it is offline."},
                 loginFailed});
    }
    // The login reply in order: database change and its message, collation, language change and
    // its message, the login acknowledgement, the packet size change, then the final DONE.
    m_tokens.envChange(out, 1, m_db->name(), "master");
    m_tokens.message(out, false, 5701, 2, 0, "Changed database context to '" + m_db->name() + "'.",
                     m_server.serverName(), 1);
    m_tokens.envCollation(out);
    m_tokens.envChange(out, 2, "us_english", "");
    m_tokens.message(out, false, 5703, 1, 0, "Changed language setting to us_english.",
                     m_server.serverName(), 1);
    m_tokens.loginAck(out, "Microsoft SQL Server");
    m_tokens.envChange(out, 4, std::to_string(packetSize), "4096");
    m_tokens.done(out, 0, 0, 0);
    m_conn.flushAll();
    m_conn.setPacketSize(packetSize);
    return !m_conn.broken();
}

// ---- reply building ----

void Session::releaseHeldDone()
{
    // At most one DONE is held at a time. Releasing it adds the more bit, because something else
    // follows in the same reply, and sends the full packets built so far.
    if (!m_held)
        return;
    m_tokens.done(m_conn.out(), static_cast<uint16_t>(m_heldStatus | DoneMore), m_heldCmd,
                  m_heldCount);
    m_held = false;
    m_conn.flushFull();
}

// A statement's DONE is held rather than written, so that finishReply can send the last one
// without the more bit. Any error since the last done sets the error bit, and m_failed is then
// cleared. With two statements where the second fails, the first DONE goes out with more when the
// second's error is sent, and the second is sent last with the error bit.
void Session::done(uint16_t status, uint16_t curCmd, uint64_t count)
{
    releaseHeldDone();
    if (m_failed)
        status |= DoneError;
    m_held = true;
    m_heldStatus = status;
    m_heldCmd = curCmd;
    m_heldCount = count;
    m_failed = false;
}

// The held DONE goes out first, so the message belongs to the statement now running. Only a class
// above 10 marks the statement failed and sets @@ERROR.
void Session::sendError(const SqlError& e)
{
    releaseHeldDone();
    const bool error = e.cls > 10;
    m_tokens.message(m_conn.out(), error, e.number, static_cast<uint8_t>(e.state),
                     static_cast<uint8_t>(e.cls), e.message, m_server.serverName(), 1);
    if (error) {
        m_failed = true;
        m_lastError = e.number;
    }
    m_conn.flushFull();
}

// Informational messages take the same path; a class of 10 or below never sets the failure flag.
void Session::sendInfo(int number, int state, int cls, const std::string& text)
{
    sendError({number, state, cls, text});
}

// Ends every reply with exactly one final DONE: the attention DONE after a cancel (discarding a
// held one), error 6005 while stopping, the fault switch, or else the held DONE or an empty one.
void Session::finishReply(bool dropMidReply)
{
    std::string& out = m_conn.out();
    // A cancel the client asked for, not a server stop: only the attention acknowledgement ends
    // the reply, and the attention is cleared for the next request.
    if (m_cancelled && !m_server.stopping()) {
        m_tokens.done(out, DoneAttn, 0, 0);
        m_held = false;
        m_conn.flushAll();
        m_conn.clearAttention();
        m_cancelled = false;
        return;
    }
    if (m_cancelled) {
        // Shutting down: end the reply truthfully as an error.
        releaseHeldDone();
        m_tokens.message(out, true, 6005, 2, 14, "SHUTDOWN is in progress.", m_server.serverName(),
                         1);
        m_tokens.done(out, DoneError, 0, 0);
        m_held = false;
        m_conn.flushAll();
        m_closing = true;
        return;
    }
    if (dropMidReply) {
        // Fault switch: everything but the final DONE, then the connection goes.
        m_held = false;
        m_conn.flushAll(false);
        ::shutdown(m_fd, SHUT_RDWR);
        m_closing = true;
        return;
    }
    // The last statement's DONE goes out without the more bit; a batch that held none still ends
    // with an empty DONE.
    if (m_held)
        m_tokens.done(out, m_heldStatus, m_heldCmd, m_heldCount);
    else
        m_tokens.done(out, 0, 0, 0);
    m_held = false;
    m_conn.flushAll();
}

// ---- batches ----

void Session::batch(const std::string& payload)
{
    // Under wide TDS the payload starts with a header block whose first four bytes give its
    // length, and the SQL starts after it. A length of 22 means the UTF-16 text begins at byte 22;
    // a length below 4 or past the payload closes the connection.
    size_t start = 0;
    if (m_tokens.wide()) {
        if (payload.size() < 4)
            return void(m_closing = true);
        start = getU32(payload, 0);
        if (start < 4 || start > payload.size())
            return void(m_closing = true);
    }
    const std::string sql = utf16leToUtf8(payload.data() + start, payload.size() - start);
    m_server.trace(sql);
    ++m_batches;
    const Options& o = m_server.options();
    // With --drop-after N, N batches run and the connection is dropped on batch N+1, before any
    // reply; a negative value turns it off.
    if (o.dropAfter >= 0 && m_batches > o.dropAfter) {
        std::cerr << "tdsstandin: dropping the connection at batch " << m_batches
                  << " (--drop-after)\n";
        ::shutdown(m_fd, SHUT_RDWR);
        m_closing = true;
        return;
    }
    // Per-reply state is reset here because each batch is answered by one reply.
    m_cancelled = false;
    m_failed = false;
    m_held = false;
    // The delay comes before anything runs and ends early on a cancel.
    if (o.delayMs > 0)
        waitfor(o.delayMs);
    // The drop is decided on the text before execution: the batch still runs in full, and only the
    // reply's end is lost.
    const bool dropMid = m_server.dropMidReply(sql);
    if (!cancelled()) {
        // An injected failure replaces the whole batch, so nothing runs and the reply is one error
        // and one DONE.
        if (const FailPattern* f = m_server.injectedFailure(sql)) {
            sendError({50000, 1, 16, "Injected failure: the batch contains '" + f->text + "'."});
            done(0);
        } else {
            std::vector<Statement> statements;
            bool parsed = true;
            try {
                // A parse or syntax error rejects the whole batch before any statement runs, and
                // the reply is that error and one DONE.
                statements = parseBatch(sql);
                checkSyntax(statements);
            } catch (const SqlError& e) {
                sendError(e);
                done(0);
                parsed = false;
            }
            if (parsed)
                for (const Statement& s : statements) {
                    // A cancel or a broken connection stops before the next statement; the
                    // statements already run keep their effects.
                    if (cancelled() || m_conn.broken())
                        break;
                    exec(s);
                }
        }
    }
    finishReply(dropMid);
}

// Each SQLite statement is prepared on the empty scratch database. A missing table or any other
// non-syntax failure is ignored there, and only syntax errors are thrown. RAISERROR's first
// element is its format text, so it is skipped; IF and block bodies are checked recursively.
void Session::checkSyntax(const std::vector<Statement>& statements)
{
    for (const Statement& s : statements) {
        const bool checked = s.kind == Statement::Kind::Sql || s.kind == Statement::Kind::If ||
                             s.kind == Statement::Kind::Print;
        if (checked || s.kind == Statement::Kind::Raiserror)
            for (size_t i = s.kind == Statement::Kind::Raiserror ? 1 : 0; i < s.sqlite.size();
                 ++i) {
                sqlite3_stmt* st = nullptr;
                if (sqlite3_prepare_v2(m_scratch, s.sqlite[i].c_str(), -1, &st, nullptr) !=
                    SQLITE_OK) {
                    const std::string m = sqlite3_errmsg(m_scratch);
                    if (isSyntaxMessage(m))
                        throw syntaxError(m, s.sqlite[i]);
                }
                // sqlite3_finalize accepts the null statement a failed prepare leaves.
                sqlite3_finalize(st);
            }
        checkSyntax(s.body);
        checkSyntax(s.elseBody);
    }
}

// One connection per database per session, kept in m_handles. It is opened on first use, or again
// when its Handle's connection is null, and is then registered with the database through
// addHandle.
sqlite3* Session::handle(const std::shared_ptr<Database>& db)
{
    auto& h = m_handles[db];
    if (!h)
        h = std::make_shared<Handle>();
    if (h->db == nullptr) {
        sqlite3* c = nullptr;
        // A failed open may still hand back a connection, which is closed here; the caller reports
        // error 945.
        if (sqlite3_open_v2(db->path().c_str(), &c, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
            sqlite3_close_v2(c);
            return nullptr;
        }
        // The busy and progress handlers get this session, so lock waits and long statements both
        // end on a cancel.
        sqlite3_busy_handler(c, busy, this);
        sqlite3_progress_handler(c, 2000, progress, this);
        registerFunctions(c, this);
        // No flush to disk per commit: the files must survive the process ending, which the
        // rollback journal ensures, not a power cut; without it every batch waits for the disk.
        sqlite3_exec(c, "PRAGMA synchronous = OFF", nullptr, nullptr, nullptr);
        // Run on every open: the modules table lives in the database file, but TEMP views last
        // only as long as the connection, so each new connection needs them again.
        sqlite3_exec(c, ModulesTable, nullptr, nullptr, nullptr);
        sqlite3_exec(c, CatalogViews, nullptr, nullptr, nullptr);
        h->db = c;
        db->addHandle(h);
    }
    return h->db;
}

// Holds the current database's shared lock for the whole of f, so DROP, ALTER, BACKUP and RESTORE,
// which take it exclusively, wait until the statement ends. A dropped, offline or unopenable
// database sends its error and returns false without calling f.
template <class F> bool Session::withCurrent(F f)
{
    // The copy keeps the same database locked and alive even if m_db changes while f runs.
    const auto db = m_db;
    std::shared_lock<std::shared_mutex> lock(db->use);
    if (db->dropped) {
        sendError({911, 1, 16,
                   "Database '" + db->name() +
                       "' does not exist. Make sure that the name is entered correctly."});
        return false;
    }
    if (db->offline) {
        sendError(
            {942, 4, 14, "Database '" + db->name() + "' cannot be opened because it is offline."});
        return false;
    }
    sqlite3* h = handle(db);
    if (h == nullptr) {
        sendError({945, 2, 14,
                   "Database '" + db->name() + "' cannot be opened due to inaccessible files."});
        return false;
    }
    f(h);
    return true;
}

// First column of the first row, as text. No row gives an empty value and still succeeds; NULL
// gives "" with isNull set. A prepare or step failure sends the mapped error and returns false,
// and so does an unusable database through withCurrent.
bool Session::scalar(const std::string& sql, std::string& value, bool* isNull)
{
    bool ok = false;
    withCurrent([&](sqlite3* h) {
        sqlite3_stmt* st = nullptr;
        int rc = sqlite3_prepare_v2(h, sql.c_str(), -1, &st, nullptr);
        if (rc == SQLITE_OK) {
            rc = sqlite3_step(st);
            if (rc == SQLITE_ROW) {
                const auto* t = sqlite3_column_text(st, 0);
                if (isNull)
                    *isNull = t == nullptr;
                value = t ? reinterpret_cast<const char*>(t) : "";
                ok = true;
            } else if (rc == SQLITE_DONE) {
                value.clear();
                ok = true;
            }
        }
        // Covers prepare errors and step results other than a row or done.
        if (!ok)
            sendError(mapSqliteError(sqlite3_errmsg(h), sql, Statement::SqlKind::Other));
        sqlite3_finalize(st);
    });
    return ok;
}

// A cancel skips the statement without any DONE; finishReply answers with the attention DONE.
// m_failed is cleared so that each DONE carries only its own statement's error.
void Session::exec(const Statement& s)
{
    if (cancelled())
        return;
    m_failed = false;
    using K = Statement::Kind;
    switch (s.kind) {
    case K::Sql:
        return execSql(s);
    case K::NoOp:
        return done(0);
    case K::Use:
        return use(s.name);
    case K::CreateDatabase:
        return createDatabase(s.name);
    case K::DropDatabase:
        return dropDatabase(s);
    case K::AlterDatabase:
        return alterDatabase(s);
    case K::Backup:
        return backup(s);
    case K::RestoreFileList:
        return restoreFileList(s, false);
    case K::RestoreVerify:
        return restoreFileList(s, true);
    case K::Restore:
        return restore(s);
    // WAITFOR ends early on a cancel, and its DONE is still held as usual.
    case K::Waitfor:
        waitfor(s.delayMs);
        return done(0);
    case K::Print:
        return print(s);
    case K::Raiserror:
        return raiserror(s);
    case K::If:
        return ifStatement(s);
    // A BEGIN…END block adds no DONE of its own; only its statements do.
    case K::Block:
        for (const Statement& b : s.body) {
            if (cancelled())
                return;
            exec(b);
        }
        return;
    case K::SetNocount:
        m_nocount = s.flag;
        return done(0);
    case K::BeginTran:
    case K::CommitTran:
    case K::RollbackTran:
        return transaction(s.kind);
    case K::CreateModule:
    case K::DropModule:
    case K::Exec:
        return module(s);
    case K::Unsupported:
        sendError(s.error);
        return done(0);
    }
}

// When the database cannot be used, withCurrent has already sent the error, and the statement
// still gets its DONE.
void Session::execSql(const Statement& s)
{
    if (!withCurrent([&](sqlite3* h) { runSql(h, s); }))
        done(0);
}

// One T-SQL statement may become several SQLite statements, run in order on h, stopping at the
// first error or cancel. The count and result-set flag of the last one run go into the DONE.
void Session::runSql(sqlite3* h, const Statement& s)
{
    uint64_t count = 0;
    bool counted = false;
    bool resultSet = false;
    {
        for (const std::string& sql : s.sqlite) {
            sqlite3_stmt* st = nullptr;
            int rc = sqlite3_prepare_v2(h, sql.c_str(), -1, &st, nullptr);
            if (rc != SQLITE_OK) {
                sendError(mapSqliteError(sqlite3_errmsg(h), sql, s.sqlKind));
                sqlite3_finalize(st);
                break;
            }
            // Text holding only spaces or a comment prepares to a null statement, which is
            // skipped.
            if (st == nullptr)
                continue;
            const int ncol = sqlite3_column_count(st);
            // Statements without columns are stepped to the end. Only INSERT, UPDATE and DELETE
            // report their changes as a row count.
            if (ncol == 0) {
                while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
                }
                if (rc == SQLITE_DONE) {
                    count = static_cast<uint64_t>(sqlite3_changes64(h));
                    counted = s.sqlKind == Statement::SqlKind::Insert ||
                              s.sqlKind == Statement::SqlKind::Update ||
                              s.sqlKind == Statement::SqlKind::Delete;
                }
            } else {
                // All rows are buffered before any metadata is sent, because a column's wire type
                // is known only once every value in it has been seen.
                std::vector<std::vector<Value>> rows;
                std::vector<ColKind> kinds(static_cast<size_t>(ncol), ColKind::Int4);
                std::vector<bool> seen(static_cast<size_t>(ncol), false);
                std::vector<bool> longValue(static_cast<size_t>(ncol), false);
                while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
                    std::vector<Value> row(static_cast<size_t>(ncol));
                    for (int c = 0; c < ncol; ++c) {
                        Value& v = row[static_cast<size_t>(c)];
                        v.type = sqlite3_column_type(st, c);
                        const auto ci = static_cast<size_t>(c);
                        ColKind want = ColKind::Int4;
                        switch (v.type) {
                        case SQLITE_INTEGER:
                            v.i = sqlite3_column_int64(st, c);
                            want = v.i >= INT32_MIN && v.i <= INT32_MAX ? ColKind::Int4
                                                                        : ColKind::Int8;
                            break;
                        case SQLITE_FLOAT:
                            v.d = sqlite3_column_double(st, c);
                            want = ColKind::Float;
                            break;
                        case SQLITE_TEXT:
                            v.s.assign(reinterpret_cast<const char*>(sqlite3_column_text(st, c)),
                                       static_cast<size_t>(sqlite3_column_bytes(st, c)));
                            want = ColKind::Text;
                            break;
                        case SQLITE_BLOB:
                            v.s.assign(static_cast<const char*>(sqlite3_column_blob(st, c)),
                                       static_cast<size_t>(sqlite3_column_bytes(st, c)));
                            want = ColKind::Blob;
                            break;
                        // A NULL value leaves the column's kind undecided.
                        default:
                            continue;
                        }
                        // The first non-NULL value sets the kind. Mixed numbers widen, so Int4
                        // with Float gives Float; any other mix, such as an integer and a text,
                        // turns the column into text.
                        if (!seen[ci]) {
                            kinds[ci] = want;
                            seen[ci] = true;
                        } else if (kinds[ci] != want) {
                            const bool numeric =
                                (kinds[ci] == ColKind::Int4 || kinds[ci] == ColKind::Int8 ||
                                 kinds[ci] == ColKind::Float) &&
                                (want == ColKind::Int4 || want == ColKind::Int8 ||
                                 want == ColKind::Float);
                            if (numeric)
                                kinds[ci] = std::max(kinds[ci], want);
                            else
                                kinds[ci] = ColKind::Text;
                        }
                    }
                    rows.push_back(std::move(row));
                    // Every 256 rows the buffering checks for a cancel and stops, keeping the rows
                    // read so far.
                    if (rows.size() % 256 == 0 && cancelled())
                        break;
                }
                // Columns with no value at all take their kind from the declared type.
                for (int c = 0; c < ncol; ++c) {
                    const auto ci = static_cast<size_t>(c);
                    if (seen[ci])
                        continue;
                    // Only a declared type containing INT gives Int4. Anything else gives text,
                    // including columns with no declared type at all, such as expressions.
                    std::string decl =
                        sqlite3_column_decltype(st, c) ? sqlite3_column_decltype(st, c) : "";
                    std::transform(decl.begin(), decl.end(), decl.begin(), ::toupper);
                    kinds[ci] =
                        decl.find("INT") != std::string::npos ? ColKind::Int4 : ColKind::Text;
                }
                // Render every value of a text column as text.
                for (auto& row : rows)
                    for (int c = 0; c < ncol; ++c) {
                        const auto ci = static_cast<size_t>(c);
                        Value& v = row[ci];
                        // In a text column, integers are printed in decimal and floats with 15
                        // significant digits, then every value is converted to UTF-16LE.
                        if (kinds[ci] == ColKind::Text && v.type != SQLITE_NULL) {
                            if (v.type == SQLITE_INTEGER)
                                v.s = std::to_string(v.i);
                            else if (v.type == SQLITE_FLOAT) {
                                char buf[32];
                                std::snprintf(buf, sizeof buf, "%.15g", v.d);
                                v.s = buf;
                            }
                            v.s = utf8ToUtf16le(v.s);
                            v.type = SQLITE_TEXT;
                        }
                        // The length is measured after conversion, in bytes: 4001 ASCII characters
                        // become 8002 bytes, over MaxShortValue.
                        if ((kinds[ci] == ColKind::Text || kinds[ci] == ColKind::Blob) &&
                            v.s.size() > MaxShortValue)
                            longValue[ci] = true;
                    }
                std::string& out = m_conn.out();
                // The previous statement's held DONE must come before this result's metadata.
                releaseHeldDone();
                const bool wide = m_tokens.wide();
                // Column metadata: the column count, then for each column a user type field (four
                // bytes under wide TDS, two under 7.1), the flags, the type with its length, and
                // the name.
                putU8(out, 0x81);
                putU16(out, static_cast<uint16_t>(ncol));
                std::vector<bool> plp(static_cast<size_t>(ncol), false);
                for (int c = 0; c < ncol; ++c) {
                    const auto ci = static_cast<size_t>(c);
                    if (wide)
                        putU32(out, 0);
                    else
                        putU16(out, 0);
                    putU16(out, 0x0001); // nullable
                    // The long form is used only under wide TDS; under 7.1 a long value is cut
                    // when it is written.
                    plp[ci] = longValue[ci] && wide;
                    switch (kinds[ci]) {
                    case ColKind::Int4:
                        putU8(out, 0x26), putU8(out, 4);
                        break;
                    case ColKind::Int8:
                        putU8(out, 0x26), putU8(out, 8);
                        break;
                    case ColKind::Float:
                        putU8(out, 0x6D), putU8(out, 8);
                        break;
                    case ColKind::Text:
                        putU8(out, 0xE7);
                        putU16(out, plp[ci] ? 0xFFFF : MaxShortValue);
                        // Text columns carry the collation bytes after their maximum length.
                        out.append(Collation, 5);
                        break;
                    case ColKind::Blob:
                        putU8(out, 0xA5);
                        putU16(out, plp[ci] ? 0xFFFF : MaxShortValue);
                        break;
                    }
                    // Expression columns get an empty name, as on SQL Server.
                    putBVarchar(out, columnName(sqlite3_column_name(st, c)));
                }
                size_t sent = 0;
                for (const auto& row : rows) {
                    // Each row is a row marker followed by every value with its length prefix. A
                    // zero length is a NULL number, and 0xFFFF is a NULL short text or blob.
                    putU8(out, 0xD1);
                    for (int c = 0; c < ncol; ++c) {
                        const auto ci = static_cast<size_t>(c);
                        const Value& v = row[ci];
                        const bool null = v.type == SQLITE_NULL;
                        switch (kinds[ci]) {
                        case ColKind::Int4:
                            putU8(out, null ? 0 : 4);
                            if (!null)
                                putU32(out, static_cast<uint32_t>(static_cast<int32_t>(v.i)));
                            break;
                        case ColKind::Int8:
                            putU8(out, null ? 0 : 8);
                            if (!null)
                                putU64(out, static_cast<uint64_t>(v.i));
                            break;
                        case ColKind::Float: {
                            putU8(out, null ? 0 : 8);
                            if (!null) {
                                // A Float column can hold integers from rows read before the kind
                                // widened; they are converted here.
                                const double d =
                                    v.type == SQLITE_INTEGER ? static_cast<double>(v.i) : v.d;
                                uint64_t bits = 0;
                                std::memcpy(&bits, &d, sizeof bits);
                                putU64(out, bits);
                            }
                            break;
                        }
                        case ColKind::Text:
                        case ColKind::Blob:
                            // Long form: the total length, one chunk with its length and bytes,
                            // then a zero terminator. NULL is an all-ones total, and an empty
                            // value is a zero total followed by just the terminator.
                            if (plp[ci]) {
                                if (null) {
                                    putU64(out, ~0ULL);
                                    break;
                                }
                                putU64(out, v.s.size());
                                if (!v.s.empty()) {
                                    putU32(out, static_cast<uint32_t>(v.s.size()));
                                    out += v.s;
                                }
                                putU32(out, 0);
                            } else if (null) {
                                putU16(out, 0xFFFF);
                            } else {
                                // TDS 7.1 has no long form here: such a value is cut.
                                size_t n = std::min(v.s.size(), MaxShortValue);
                                putU16(out, static_cast<uint16_t>(n));
                                out.append(v.s, 0, n);
                            }
                            break;
                        }
                    }
                    // Every 64 rows the full packets are sent; a cancel or a broken connection
                    // then stops sending rows.
                    if (++sent % 64 == 0) {
                        m_conn.flushFull();
                        if (cancelled() || m_conn.broken())
                            break;
                    }
                }
                // A result set's count is the number of rows buffered.
                count = rows.size();
                counted = true;
                resultSet = true;
            }
            // rc is the last step's result. Anything other than done is an error, unless a cancel
            // caused it, in which case finishReply answers instead.
            if (rc != SQLITE_DONE && !cancelled())
                sendError(mapSqliteError(sqlite3_errmsg(h), sql, s.sqlKind));
            sqlite3_finalize(st);
            if (m_failed || m_cancelled)
                break;
        }
    }
    // After a cancel there is no DONE, and @@ROWCOUNT and @@ERROR are left as they were.
    if (m_cancelled)
        return;
    // @@ROWCOUNT is 0 for statements that report no count, such as CREATE TABLE.
    m_rowCount = counted ? count : 0;
    if (!m_failed)
        m_lastError = 0;
    const uint16_t cmd = resultSet                                 ? CmdSelect
                         : s.sqlKind == Statement::SqlKind::Insert ? CmdInsert
                         : s.sqlKind == Statement::SqlKind::Delete ? CmdDelete
                         : s.sqlKind == Statement::SqlKind::Update ? CmdUpdate
                                                                   : 0;
    // The count bit is set only when there is a count, NOCOUNT is off and the statement did not
    // fail; a failed statement reports zero rows.
    done(counted && !m_nocount && !m_failed ? DoneCount : 0, cmd, counted && !m_failed ? count : 0);
}

// ---- server-level statements ----

void Session::use(const std::string& name)
{
    // m_db changes only after both checks, so a failed USE leaves the session in its database. The
    // environment change carries the new name and then the old.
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
    }
    // The held DONE goes first so that the environment change belongs to this statement.
    releaseHeldDone();
    m_tokens.envChange(m_conn.out(), 1, db->name(), m_db->name());
    m_db = db;
    sendInfo(5701, 1, 0, "Changed database context to '" + db->name() + "'.");
    done(0);
}

void Session::createDatabase(const std::string& name)
{
    bool exists = false;
    // The catalog reports a name already taken through exists and any other failure as text; both
    // leave the statement with one DONE.
    const std::string error = m_server.catalog().create(name, &exists);
    if (exists)
        sendError({1801, 3, 16,
                   "Database '" + name + "' already exists. Choose a different database name."});
    else if (!error.empty())
        sendError({1802, 4, 16, "CREATE DATABASE failed for '" + name + "': " + error + "."});
    done(0);
}

void Session::dropDatabase(const Statement& s)
{
    // Each name is handled on its own: a missing database, master, or the session's current
    // database is an error, and the rest are still dropped.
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
        if (db == m_db) {
            sendError(
                {3702, 4, 16,
                 "Cannot drop database \"" + db->name() + "\" because it is currently in use."});
            continue;
        }
        // The exclusive lock waits until no other session's statement is using the database; this
        // session's own handle is dropped before the catalog entry goes.
        std::unique_lock<std::shared_mutex> lock(db->use);
        m_handles.erase(db);
        m_server.catalog().remove(db);
    }
    done(0);
}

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
    // Only state changes act; other ALTER DATABASE options succeed with no effect.
    if (!s.stateChange)
        return done(0);
    // flag false takes the database offline, which master refuses; flag true brings it online.
    if (!s.flag && sameName(db->name(), "master")) {
        sendError({5058, 1, 16, "Option 'OFFLINE' cannot be set in database 'master'."});
        sendError({5069, 1, 16, "ALTER DATABASE statement failed."});
        return done(0);
    }
    std::unique_lock<std::shared_mutex> lock(db->use);
    if (!s.flag) {
        // WITH ROLLBACK IMMEDIATE: other sessions' open work on it is rolled back now.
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

std::string Session::resolvePath(const std::string& path) const
{
    // Relative device names land in the data folder, as SQL Server puts them in its backup folder.
    if (!path.empty() && path[0] == '/')
        return path;
    // Only a leading slash counts as absolute, so "sub/x.bak" also lands under the data folder.
    return m_server.catalog().dir() + "/" + path;
}

namespace
{

std::string rate(uint64_t bytes, double seconds)
{
    char buf[64];
    // Seconds are floored at 1 ms, so the rate never divides by zero; a MB here is 1048576 bytes.
    const double s = std::max(seconds, 0.001);
    std::snprintf(buf, sizeof buf, "%.3f seconds (%.3f MB/sec)", s,
                  static_cast<double>(bytes) / 1048576.0 / s);
    return buf;
}

uint64_t pages(uint64_t bytes)
{
    // Rounds bytes up to 8 KB pages: 8193 bytes give 2 pages, and 0 bytes give 0.
    return (bytes + 8191) / 8192;
}

} // namespace

void Session::backup(const Statement& s)
{
    // The elapsed time for the closing message includes the write of the backup file.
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
    // Without WITH INIT an existing file is refused, since each file holds one backup set.
    if (!s.init && ::access(path.c_str(), F_OK) == 0) {
        sendError(
            {3013, 2, 16,
             "The stand-in server keeps one backup set per file: use WITH INIT to overwrite '" +
                 s.path + "'."});
        return done(0);
    }
    std::string image;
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
        // The image is copied under the exclusive lock and written after the lock is released, so
        // other sessions wait only for the copy. With flags 0, sqlite3_serialize returns memory
        // the caller frees with sqlite3_free.
        unsigned char* data = h ? sqlite3_serialize(h, "main", &size, 0) : nullptr;
        if (data == nullptr) {
            sendError(
                {3202, 1, 16, "Write on '" + s.path + "' failed: the database could not be read."});
            sendError(abnormal);
            return done(0);
        }
        image.assign(reinterpret_cast<const char*>(data), static_cast<size_t>(size));
        sqlite3_free(data);
    }
    // Written outside the lock; a failure is reported as an unopenable backup device.
    const std::string error = writeBackup(path, db->name(), image);
    if (!error.empty()) {
        sendError(
            {3201, 1, 16,
             "Cannot open backup device '" + s.path + "'. Operating system error " + error + "."});
        sendError(abnormal);
        return done(0);
    }
    // STATS = N reports N, 2N and so on up to 100: STATS = 30 gives 30, 60 and 90.
    if (s.stats > 0)
        for (int p = s.stats; p <= 100; p += s.stats)
            sendInfo(3211, 1, 0, std::to_string(p) + " percent processed.");
    const uint64_t n = pages(image.size());
    sendInfo(4035, 1, 0,
             "Processed " + std::to_string(n) + " pages for database '" + db->name() + "', file '" +
                 db->name() + "_Data' on file 1.");
    sendInfo(4035, 1, 0,
             "Processed 1 pages for database '" + db->name() + "', file '" + db->name() +
                 "_Log' on file 1.");
    const double secs =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // n + 1 adds the one log page reported just above.
    sendInfo(3014, 1, 0,
             "BACKUP DATABASE successfully processed " + std::to_string(n + 1) + " pages in " +
                 rate(image.size(), secs) + ".");
    done(0);
}

void Session::restoreFileList(const Statement& s, bool verifyOnly)
{
    const SqlError abnormal{3013, 1, 16,
                            verifyOnly ? "VERIFY DATABASE is terminating abnormally."
                                       : "RESTORE FILELIST is terminating abnormally."};
    BackupInfo info;
    bool formatError = false;
    std::string image;
    // VERIFYONLY passes a buffer for the image and FILELISTONLY passes none. A format error and an
    // unreadable file give different SQL Server errors.
    const std::string error =
        readBackup(resolvePath(s.path), info, verifyOnly ? &image : nullptr, formatError);
    if (!error.empty()) {
        if (formatError)
            sendError(
                {3241, 0, 16,
                 "The media family on device '" + s.path +
                     "' is incorrectly formed. SQL Server cannot process this media family."});
        else
            sendError({3201, 2, 16,
                       "Cannot open backup device '" + s.path + "'. Operating system error " +
                           error + "."});
        sendError(abnormal);
        return done(0);
    }
    if (verifyOnly) {
        sendInfo(3262, 1, 0, "The backup set on file 1 is valid.");
        return done(0);
    }
    const std::string dir = m_server.catalog().dir();
    // LogicalName, PhysicalName, Type, FileGroupName, Size, MaxSize
    Statement rows;
    rows.kind = Statement::Kind::Sql;
    rows.sqlKind = Statement::SqlKind::Select;
    // Quotes a string as an SQL literal, doubling single quotes: O'Brien becomes 'O''Brien'.
    auto q = [](const std::string& t) {
        std::string r = "'";
        for (char c : t)
            r += c == '\'' ? std::string("''") : std::string(1, c);
        return r + "'";
    };
    // Two rows, the data file and the log file, named after the database recorded in the backup
    // and placed in the data folder.
    rows.sqlite.push_back(
        "SELECT " + q(info.database + "_Data") + " AS LogicalName, " +
        q(dir + "/" + info.database + ".sqlite") +
        " AS PhysicalName, 'D' AS Type, 'PRIMARY' AS FileGroupName, " +
        std::to_string(info.dataSize) + " AS Size, 35184372080640 AS MaxSize UNION ALL SELECT " +
        q(info.database + "_Log") + ", " + q(dir + "/" + info.database + "_log.ldf") +
        ", 'L', NULL, 524288, 2199023255552");
    // Evaluated on the scratch connection: the file list needs no database.
    runSql(m_scratch, rows);
}

void Session::restore(const Statement& s)
{
    // The checks run in order: the backup must be readable, every MOVE must name one of the
    // backup's own files, the target must not be this session's database, and the name must be
    // usable. Only then is the file replaced.
    const auto started = std::chrono::steady_clock::now();
    const SqlError abnormal{3013, 1, 16, "RESTORE DATABASE is terminating abnormally."};
    BackupInfo info;
    bool formatError = false;
    std::string image;
    const std::string error = readBackup(resolvePath(s.path), info, &image, formatError);
    if (!error.empty()) {
        if (formatError)
            sendError(
                {3241, 0, 16,
                 "The media family on device '" + s.path +
                     "' is incorrectly formed. SQL Server cannot process this media family."});
        else
            sendError({3201, 2, 16,
                       "Cannot open backup device '" + s.path + "'. Operating system error " +
                           error + "."});
        sendError(abnormal);
        return done(0);
    }
    // MOVE logical names are compared case-insensitively with the _Data and _Log names of the
    // database recorded in the backup, not with the target name.
    for (const auto& [logical, physical] : s.moves) {
        if (!sameName(logical, info.database + "_Data") &&
            !sameName(logical, info.database + "_Log")) {
            sendError({3234, 2, 16,
                       "Logical file '" + logical + "' is not part of database '" + s.name +
                           "'. Use RESTORE FILELISTONLY to list the logical file names."});
            sendError(abnormal);
            return done(0);
        }
    }
    // Restoring over the session's own current database is refused before any lock is taken.
    if (m_db && sameName(m_db->name(), s.name)) {
        sendError({3102, 2, 16,
                   "RESTORE cannot process database '" + s.name +
                       "' because it is in use by this session. It is recommended that the master "
                       "database be used when performing this operation."});
        sendError(abnormal);
        return done(0);
    }
    // Gives the catalog entry for the name, creating one if needed; null means the name cannot be
    // a database.
    auto db = m_server.catalog().entryFor(s.name);
    if (!db) {
        sendError({3013, 1, 16,
                   "RESTORE DATABASE is terminating abnormally: '" + s.name +
                       "' cannot be a database name."});
        return done(0);
    }
    std::string failure;
    {
        std::unique_lock<std::shared_mutex> lock(db->use);
        // Like ROLLBACK IMMEDIATE: other sessions' connections to the old data are closed.
        db->closeHandles();
        // The file is replaced under the exclusive lock, after other connections to the old data
        // have been closed.
        failure = replaceDatabaseFile(m_server.catalog().dir(), db->path(), image);
        if (failure.empty()) {
            // A successful restore also brings back a database that was offline or dropped.
            db->offline = false;
            db->dropped = false;
        }
    }
    if (!failure.empty()) {
        // When the replacement failed and no database file is left, the entry is removed from the
        // catalog.
        if (::access(db->path().c_str(), F_OK) != 0) {
            std::unique_lock<std::shared_mutex> lock(db->use);
            m_server.catalog().remove(db);
        }
        sendError({3203, 1, 16, "Read on '" + s.path + "' failed: " + failure + "."});
        sendError(abnormal);
        return done(0);
    }
    if (s.stats > 0)
        for (int p = s.stats; p <= 100; p += s.stats)
            sendInfo(3211, 1, 0, std::to_string(p) + " percent processed.");
    const uint64_t n = pages(image.size());
    sendInfo(4035, 1, 0,
             "Processed " + std::to_string(n) + " pages for database '" + db->name() + "', file '" +
                 info.database + "_Data' on file 1.");
    sendInfo(4035, 1, 0,
             "Processed 1 pages for database '" + db->name() + "', file '" + info.database +
                 "_Log' on file 1.");
    const double secs =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    sendInfo(3014, 1, 0,
             "RESTORE DATABASE successfully processed " + std::to_string(n + 1) + " pages in " +
                 rate(image.size(), secs) + ".");
    done(0);
}

void Session::waitfor(long ms)
{
    // Sleeps in slices of at most 20 ms and checks for a cancel before each, so a cancel ends the
    // wait within about 20 ms. Zero or negative ms returns at once.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!cancelled()) {
        const auto left = until - std::chrono::steady_clock::now();
        if (left <= std::chrono::milliseconds(0))
            break;
        std::this_thread::sleep_for(
            std::min<std::chrono::steady_clock::duration>(left, std::chrono::milliseconds(20)));
    }
}

void Session::print(const Statement& s)
{
    // The expression is evaluated as a scalar and sent as message 0, class 0; if evaluation fails
    // its error has been sent, and the DONE follows either way.
    std::string text;
    if (scalar(s.sqlite[0], text))
        sendInfo(0, 1, 0, text);
    done(0);
}

void Session::raiserror(const Statement& s)
{
    // sqlite[0] is the format text, and the rest are argument expressions evaluated in order; any
    // failure ends the statement after its error.
    std::vector<std::string> args;
    for (size_t i = 1; i < s.sqlite.size(); ++i) {
        std::string v;
        if (!scalar(s.sqlite[i], v))
            return done(0);
        args.push_back(v);
    }
    // printf-style substitution of %s, %d, %i and %u; "%%" is a percent sign.
    const std::string& f = s.sqlite[0];
    std::string text;
    size_t next = 0;
    for (size_t i = 0; i < f.size(); ++i) {
        if (f[i] != '%' || i + 1 >= f.size()) {
            text += f[i];
            continue;
        }
        size_t k = i + 1;
        if (f[k] == '%') {
            text += '%';
            i = k;
            continue;
        }
        // Flags, width and precision are skipped, not applied: "%5d" with 42 gives "42". A missing
        // argument prints "(null)". An unknown conversion such as "%x" is copied as written.
        while (k < f.size() &&
               (std::isdigit(static_cast<unsigned char>(f[k])) || f[k] == '-' || f[k] == '.'))
            ++k;
        if (k < f.size() && (f[k] == 's' || f[k] == 'd' || f[k] == 'i' || f[k] == 'u')) {
            text += next < args.size() ? args[next++] : "(null)";
            i = k;
        } else {
            text += f[i];
        }
    }
    // Severity is clamped to 0…25, and state to 1 when negative or 255 when larger. Severity 10 or
    // below is sent as a message that does not fail the statement.
    const int severity = std::clamp(s.severity, 0, 25);
    const int state = s.state < 0 ? 1 : std::min(s.state, 255);
    sendError({50000, state, severity, text});
    done(0);
}

void Session::ifStatement(const Statement& s)
{
    // The condition is evaluated as a scalar.
    std::string v;
    if (!scalar(s.sqlite[0], v))
        return done(0);
    // Only the text "1" takes the body; "0", NULL (empty text) or anything else takes the ELSE
    // part. IF adds no DONE of its own.
    const auto& branch = v == "1" ? s.body : s.elseBody;
    for (const Statement& b : branch) {
        if (cancelled())
            return;
        exec(b);
    }
}

void Session::transaction(Statement::Kind kind)
{
    // BEGIN TRAN nests: the first one begins a SQLite transaction and later ones only count.
    // COMMIT commits when the count reaches 0, and ROLLBACK undoes everything. BEGIN, BEGIN,
    // COMMIT leaves the count at 1 and the work uncommitted until a second COMMIT.
    withCurrent([&](sqlite3* h) {
        const bool open = !sqlite3_get_autocommit(h);
        if (kind == Statement::Kind::BeginTran) {
            if (!open)
                sqlite3_exec(h, "BEGIN", nullptr, nullptr, nullptr);
            // A transaction already open counts on from the current count, including one begun by
            // plain SQL that left m_tranCount at 0.
            m_tranCount = open ? m_tranCount + 1 : 1;
        } else if (!open) {
            m_tranCount = 0;
            if (kind == Statement::Kind::CommitTran)
                sendError(
                    {3902, 1, 16,
                     "The COMMIT TRANSACTION request has no corresponding BEGIN TRANSACTION."});
            else
                sendError(
                    {3903, 1, 16,
                     "The ROLLBACK TRANSACTION request has no corresponding BEGIN TRANSACTION."});
        } else if (kind == Statement::Kind::RollbackTran) {
            sqlite3_exec(h, "ROLLBACK", nullptr, nullptr, nullptr);
            // ROLLBACK ends the whole nest at once, whatever the count.
            m_tranCount = 0;
        } else if (--m_tranCount <= 0) {
            // The count is zeroed even when COMMIT fails; the failure is sent as a mapped SQLite
            // error.
            if (sqlite3_exec(h, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK)
                sendError(mapSqliteError(sqlite3_errmsg(h), "COMMIT", Statement::SqlKind::Other));
            m_tranCount = 0;
        }
    });
    done(0);
}

void Session::module(const Statement& s)
{
    // Procedures and functions are rows of standin_modules and are never run. EXEC only says
    // whether a procedure is kept; DROP deletes rows by name and type; CREATE and ALTER write one
    // row.
    withCurrent([&](sqlite3* h) {
        std::string type, realName;
        if (s.kind == Statement::Kind::Exec) {
            if (findObject(h, s.name, type, realName) && type == "procedure")
                sendError({40000, 1, 16,
                           "The stand-in server keeps procedure '" + realName +
                               "' but does not run procedures."});
            else
                sendError({2812, 62, 16, "Could not find stored procedure '" + s.name + "'."});
            return;
        }
        if (s.kind == Statement::Kind::DropModule) {
            for (const std::string& name : s.names) {
                sqlite3_stmt* st = nullptr;
                // The name column is declared COLLATE NOCASE, so the name matches
                // case-insensitively while the type must match exactly. Zero rows deleted is error
                // 3701.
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
        // With flag set the statement may replace an existing object of the same type and fails
        // with 208 when there is none. Without it, any object of that name, of any kind, is a 2714
        // conflict.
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
        // The primary key is case-insensitive, so the replace hits the existing row whatever its
        // case, and the stored name takes this statement's spelling.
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

void Session::transactionRequest(const std::string& payload)
{
    // ALL_HEADERS, then the request type: 5 begin, 7 commit, 8 rollback.
    m_cancelled = false;
    m_failed = false;
    m_held = false;
    // The request type follows the header block, whose length is in the first four bytes. A
    // payload under four bytes sets at to its size, so the next check closes the connection.
    size_t at = payload.size() >= 4 ? getU32(payload, 0) : payload.size();
    if (at + 2 > payload.size()) {
        m_closing = true;
        return;
    }
    const uint16_t request = getU16(payload, at);
    std::string& out = m_conn.out();
    // The fixed 8-byte transaction descriptor sent in every transaction environment change.
    static const std::string id("\x01\0\0\0\0\0\0\0", 8);
    // A begin carries the descriptor as the new value with an empty old one; a commit or rollback
    // carries an empty new value and the descriptor as the old one.
    auto envTran = [&](uint8_t type, bool began) {
        putU8(out, 0xE3);
        putU16(out, 11);
        putU8(out, type);
        if (began) {
            putU8(out, 8);
            out += id;
            putU8(out, 0);
        } else {
            putU8(out, 0);
            putU8(out, 8);
            out += id;
        }
    };
    bool ok = true;
    withCurrent([&](sqlite3* h) {
        const bool open = !sqlite3_get_autocommit(h);
        if (request == 5) {
            if (!open)
                sqlite3_exec(h, "BEGIN", nullptr, nullptr, nullptr);
            // A begin request always sets the count to 1, whatever was counted before.
            m_tranCount = 1;
            envTran(8, true);
        } else if (request == 7 || request == 8) {
            if (open)
                sqlite3_exec(h, request == 7 ? "COMMIT" : "ROLLBACK", nullptr, nullptr, nullptr);
            m_tranCount = 0;
            envTran(request == 7 ? 9 : 10, false);
            // A 1 in the byte three past the request type asks for a new transaction right after
            // the commit or rollback, with its own environment change.
            const bool beginAgain = at + 4 <= payload.size() && payload[at + 3] == 1;
            if (beginAgain) {
                sqlite3_exec(h, "BEGIN", nullptr, nullptr, nullptr);
                m_tranCount = 1;
                envTran(8, true);
            }
        } else {
            ok = false;
        }
    });
    // An unknown request type gets an error; every request, known or not, ends with one DONE and a
    // finished reply.
    if (!ok)
        sendError({40000, 1, 16, "The stand-in server does not support this transaction request."});
    done(0);
    finishReply(false);
}

} // namespace standin
