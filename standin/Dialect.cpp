// SQLite speaking as SQL Server: error numbers, built-in functions, catalog views.
#include "Dialect.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>
#include <sqlite3.h>
#include <thread>
#include <vector>

#include "Session.h"

namespace standin
{

namespace
{

// Testing with rfind from position 0 only looks for the prefix at index 0, so a long string is
// never scanned past its start.
bool startsWith(const std::string& s, const char* prefix)
{
    return s.rfind(prefix, 0) == 0;
}

// Removes one pair of matching single or double quotes only when they enclose the whole string and
// it has at least two characters, then one leading "main." schema prefix. For example, "main.t" in
// double quotes becomes main.t and then t; a lone quote character is left alone.
std::string stripQuotes(std::string s)
{
    if (s.size() >= 2 && (s.front() == '"' || s.front() == '\'') && s.back() == s.front())
        s = s.substr(1, s.size() - 2);
    if (startsWith(s, "main."))
        s = s.substr(5);
    return s;
}

// Returns the last space-separated word of sql, with trailing spaces ignored and the word passed
// through stripQuotes. For example, with "SELECT * FROM  ", end stops at 13, the space at index 8
// is found, and the result is "FROM". Only the space character separates words; tabs and newlines
// do not.
std::string lastWord(const std::string& sql)
{
    size_t end = sql.size();
    while (end > 0 && sql[end - 1] == ' ')
        --end;
    // The search starts at the word's last character, so a trailing space already skipped is not
    // found again.
    size_t start = sql.rfind(' ', end == 0 ? 0 : end - 1);
    // When no space is found, the word runs from the start of the text.
    start = start == std::string::npos ? 0 : start + 1;
    return stripQuotes(sql.substr(start, end - start));
}

} // namespace

// The lengths are compared first, so std::equal never reads past b. The cast to unsigned char
// keeps bytes above 127 valid for tolower, and such bytes then compare exactly.
bool sameName(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// Matches the three shapes SQLite's parser uses: a "near" message that also contains "syntax
// error", the exact text "incomplete input", and a message starting with "unrecognized token".
bool isSyntaxMessage(const std::string& sqliteMessage)
{
    return (startsWith(sqliteMessage, "near \"") &&
            sqliteMessage.find("syntax error") != std::string::npos) ||
           sqliteMessage == "incomplete input" || startsWith(sqliteMessage, "unrecognized token");
}

// The quoted token is taken from SQLite's message when the message names one. Otherwise the last
// word of the batch is used.
SqlError syntaxError(const std::string& sqliteMessage, const std::string& sql)
{
    std::string near;
    if (startsWith(sqliteMessage, "near \"")) {
        // Takes the text between the 6-character prefix and the closing quote. For example, `near
        // "FORM": syntax error` gives FORM. If that exact suffix is absent, find yields npos, the
        // count becomes huge, and substr runs to the end of the message.
        near = sqliteMessage.substr(6, sqliteMessage.find("\": syntax error") - 6);
    } else if (startsWith(sqliteMessage, "unrecognized token: \"")) {
        // Skips the 21-character prefix `unrecognized token: "` and then drops one closing quote
        // if there is one.
        near = sqliteMessage.substr(21);
        if (!near.empty() && near.back() == '"')
            near.pop_back();
    } else {
        // "incomplete input" names no token, so the batch's last word stands in. For example,
        // "SELECT * FROM" gives FROM.
        near = lastWord(sql);
    }
    // Error 102. The token is unquoted again, so a quoted identifier is reported without its
    // quotes.
    return {102, 1, 15, "Incorrect syntax near '" + stripQuotes(near) + "'."};
}

// Tests SQLite's message against known shapes in a fixed order and returns the first match. Syntax
// messages are tested first; anything unmatched falls through to 50000 carrying SQLite's own text.
// kind only matters for a missing table.
SqlError mapSqliteError(const std::string& sqliteMessage, const std::string& sql,
                        Statement::SqlKind kind)
{
    // Gives the rest of the message after prefix, unquoted and without "main.", for use as the
    // object name in SQL Server's wording.
    auto after = [&sqliteMessage](const char* prefix) {
        return stripQuotes(sqliteMessage.substr(std::strlen(prefix)));
    };
    if (isSyntaxMessage(sqliteMessage))
        return syntaxError(sqliteMessage, sql);
    if (startsWith(sqliteMessage, "no such table: ")) {
        // When the statement is a DROP, a missing table is reported as 3701. Any other statement
        // referencing a missing table gets 208.
        if (kind == Statement::SqlKind::Drop)
            return {3701, 5, 11,
                    "Cannot drop the table '" + after("no such table: ") +
                        "', because it does not exist or you do not have permission."};
        return {208, 1, 16, "Invalid object name '" + after("no such table: ") + "'."};
    }
    // A missing view or index maps to 3701 whatever kind is, each with its own wording.
    if (startsWith(sqliteMessage, "no such view: "))
        return {3701, 5, 11,
                "Cannot drop the view '" + after("no such view: ") +
                    "', because it does not exist or you do not have permission."};
    if (startsWith(sqliteMessage, "no such index: "))
        return {3701, 7, 11,
                "Cannot drop the index '" + after("no such index: ") +
                    "', because it does not exist or you do not have permission."};
    if (startsWith(sqliteMessage, "no such column: "))
        return {207, 1, 16, "Invalid column name '" + after("no such column: ") + "'."};
    // Handles messages such as "table T has no column named C". The 21 skipped characters are the
    // length of " has no column named ". The column is taken as written, without stripQuotes.
    if (const size_t p = sqliteMessage.find(" has no column named ");
        startsWith(sqliteMessage, "table ") && p != std::string::npos)
        return {207, 1, 16, "Invalid column name '" + sqliteMessage.substr(p + 21) + "'."};
    // The same " already exists" search runs for each of the four kind words. The object name is
    // the text between the kind word and that suffix. For example, "index ix_a already exists"
    // gives ix_a and error 2714.
    for (const char* kindName : {"table ", "view ", "index ", "trigger "}) {
        const size_t p = sqliteMessage.find(" already exists");
        if (startsWith(sqliteMessage, kindName) && p != std::string::npos)
            return {2714, 6, 16,
                    "There is already an object named '" +
                        stripQuotes(sqliteMessage.substr(std::strlen(kindName),
                                                         p - std::strlen(kindName))) +
                        "' in the database."};
    }
    // SQLite names the columns but not the key value, so its whole message is placed inside the
    // parentheses of error 2627.
    if (startsWith(sqliteMessage, "UNIQUE constraint failed") ||
        startsWith(sqliteMessage, "PRIMARY KEY constraint failed"))
        return {2627, 1, 14,
                "Violation of PRIMARY KEY or UNIQUE KEY constraint. Cannot insert duplicate key (" +
                    sqliteMessage + ")."};
    // The 28 skipped characters are "NOT NULL constraint failed: ". The rest, such as "t.c", is
    // split at its first dot into table t and column c. With no dot, the whole text is the column
    // and the table name is empty.
    if (startsWith(sqliteMessage, "NOT NULL constraint failed: ")) {
        const std::string col = sqliteMessage.substr(28);
        const size_t dot = col.find('.');
        return {515, 2, 16,
                "Cannot insert the value NULL into column '" +
                    (dot == std::string::npos ? col : col.substr(dot + 1)) + "', table '" +
                    (dot == std::string::npos ? std::string() : col.substr(0, dot)) +
                    "'; column does not allow nulls. INSERT fails."};
    }
    // Foreign key and CHECK failures both become 547, with SQLite's text kept, because SQLite does
    // not give the constraint details SQL Server's wording would need.
    if (startsWith(sqliteMessage, "FOREIGN KEY constraint failed") ||
        startsWith(sqliteMessage, "CHECK constraint failed"))
        return {547, 0, 16, "The statement conflicted with a constraint (" + sqliteMessage + ")."};
    if (startsWith(sqliteMessage, "no such function: "))
        return {195, 10, 15,
                "'" + after("no such function: ") +
                    "' is not a recognized built-in function name."};
    // Catches SQLite's value-count mismatch messages by loose substrings: " values were supplied",
    // or "values for" together with "columns". All of them become 213.
    if (sqliteMessage.find(" values were supplied") != std::string::npos ||
        (sqliteMessage.find("values for") != std::string::npos &&
         sqliteMessage.find("columns") != std::string::npos))
        return {213, 1, 16,
                "Column name or number of supplied values does not match table definition."};
    // Reached when the busy handler below gives up waiting. A lock wait that ends this way is
    // reported as SQL Server's lock timeout, 1222.
    if (startsWith(sqliteMessage, "database is locked") ||
        startsWith(sqliteMessage, "database table is locked"))
        return {1222, 56, 16, "Lock request time out period exceeded."};
    return {50000, 1, 16, sqliteMessage};
}

namespace
{

// ---- SQL functions that stand in for SQL Server's built-ins ----

std::string now(bool utc)
{
    // One clock reading feeds both the seconds and the milliseconds, so the fraction belongs to
    // the same instant as the whole seconds.
    const auto t = std::chrono::system_clock::now();
    const std::time_t secs = std::chrono::system_clock::to_time_t(t);
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count() % 1000;
    // The reentrant gmtime_r and localtime_r are used because these functions run on many session
    // threads at once.
    std::tm tm{};
    if (utc)
        gmtime_r(&secs, &tm);
    else
        localtime_r(&secs, &tm);
    char buf[96];
    // Produces "yyyy-mm-dd hh:mm:ss.mmm". tm_year counts from 1900 and tm_mon from 0, hence the
    // +1900 and +1.
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03d", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                  static_cast<int>(ms));
    return buf;
}

std::string textArg(sqlite3_value* v)
{
    // The text is fetched before the byte count, so the length matches the converted text when the
    // value is a number. A SQL NULL gives an empty string, and embedded NUL bytes are kept.
    const auto* t = sqlite3_value_text(v);
    return t ? std::string(reinterpret_cast<const char*>(t),
                           static_cast<size_t>(sqlite3_value_bytes(v)))
             : std::string();
}

void fnGetdate(sqlite3_context* c, int, sqlite3_value**)
{
    // SQLITE_TRANSIENT makes SQLite copy the text, because the temporary string returned by now()
    // dies at the end of this statement.
    sqlite3_result_text(c, now(false).c_str(), -1, SQLITE_TRANSIENT);
}
void fnGetutcdate(sqlite3_context* c, int, sqlite3_value**)
{
    sqlite3_result_text(c, now(true).c_str(), -1, SQLITE_TRANSIENT);
}
void fnIsnull(sqlite3_context* c, int, sqlite3_value** v)
{
    // The second argument is returned only when the first is SQL NULL. The chosen value keeps its
    // own type.
    sqlite3_result_value(c, sqlite3_value_type(v[0]) == SQLITE_NULL ? v[1] : v[0]);
}
void fnLen(sqlite3_context* c, int, sqlite3_value** v)
{
    // LEN of NULL is NULL. Otherwise trailing spaces are dropped first, as SQL Server's LEN
    // ignores them.
    if (sqlite3_value_type(v[0]) == SQLITE_NULL)
        return sqlite3_result_null(c);
    std::string s = textArg(v[0]);
    while (!s.empty() && s.back() == ' ')
        s.pop_back();
    long n = 0;
    // Counts characters by counting every byte that is not a UTF-8 continuation byte (10xxxxxx).
    // For example, "héllo  " loses its two spaces, and its 6 bytes include one continuation byte,
    // giving 5.
    for (unsigned char ch : s)
        n += (ch & 0xC0) != 0x80;
    sqlite3_result_int64(c, n);
}
// Character positions count UTF-8 characters, as SQL Server counts characters.
std::vector<size_t> charStarts(const std::string& s)
{
    // Records the byte offset of each character's first byte, so the vector's size is the
    // character count. For example, "aéb" gives {0, 1, 3}.
    std::vector<size_t> starts;
    for (size_t i = 0; i < s.size(); ++i)
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80)
            starts.push_back(i);
    return starts;
}

void fnLeftRight(sqlite3_context* c, sqlite3_value** v, bool left)
{
    if (sqlite3_value_type(v[0]) == SQLITE_NULL || sqlite3_value_type(v[1]) == SQLITE_NULL)
        return sqlite3_result_null(c);
    const std::string s = textArg(v[0]);
    const auto starts = charStarts(s);
    // A negative count is clamped to 0.
    const auto n = static_cast<size_t>(std::max<sqlite3_int64>(0, sqlite3_value_int64(v[1])));
    // A count of at least the character count returns the whole string unchanged.
    if (n >= starts.size())
        return sqlite3_result_text(c, s.c_str(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
    // LEFT cuts before the first byte of character n. RIGHT starts at character size-n. For
    // example, with "aéb" and n = 2, LEFT gives bytes [0, 3) "aé" and RIGHT starts at offset 1,
    // giving "éb".
    const std::string part = left ? s.substr(0, starts[n]) : s.substr(starts[starts.size() - n]);
    sqlite3_result_text(c, part.c_str(), static_cast<int>(part.size()), SQLITE_TRANSIENT);
}
void fnLeft(sqlite3_context* c, int, sqlite3_value** v)
{
    fnLeftRight(c, v, true);
}
void fnRight(sqlite3_context* c, int, sqlite3_value** v)
{
    fnLeftRight(c, v, false);
}

// Arguments follow SQL Server's order: needle, haystack, and an optional 1-based start. The start
// is clamped to at least 1. An empty needle, or a start past the last character, gives 0.
void fnCharindex(sqlite3_context* c, int n, sqlite3_value** v)
{
    if (sqlite3_value_type(v[0]) == SQLITE_NULL || sqlite3_value_type(v[1]) == SQLITE_NULL)
        return sqlite3_result_null(c);
    const std::string needle = textArg(v[0]);
    const std::string hay = textArg(v[1]);
    const auto starts = charStarts(hay);
    const sqlite3_int64 from = n == 3 ? std::max<sqlite3_int64>(1, sqlite3_value_int64(v[2])) : 1;
    if (needle.empty() || static_cast<size_t>(from) > starts.size())
        return sqlite3_result_int(c, 0);
    // The byte search begins at the first byte of the start character, so earlier matches are
    // skipped.
    const size_t at = hay.find(needle, starts[static_cast<size_t>(from - 1)]);
    if (at == std::string::npos)
        return sqlite3_result_int(c, 0);
    // The byte offset of the match is turned back into a character position by binary search in
    // starts. For example, needle "b" in "aéb" is found at byte 3, which is index 2, so the result
    // is 3.
    const auto pos = std::lower_bound(starts.begin(), starts.end(), at) - starts.begin();
    sqlite3_result_int64(c, pos + 1);
}

void fnReplicate(sqlite3_context* c, int, sqlite3_value** v)
{
    if (sqlite3_value_type(v[0]) == SQLITE_NULL || sqlite3_value_type(v[1]) == SQLITE_NULL)
        return sqlite3_result_null(c);
    const std::string s = textArg(v[0]);
    const sqlite3_int64 n = sqlite3_value_int64(v[1]);
    // The product is taken in double so a huge count cannot overflow the size test. A negative
    // count, or a result over 32000 bytes, gives NULL.
    if (n < 0 || static_cast<double>(s.size()) * static_cast<double>(n) > 8000.0 * 4)
        return sqlite3_result_null(c);
    std::string out;
    for (sqlite3_int64 i = 0; i < n; ++i)
        out += s;
    sqlite3_result_text(c, out.c_str(), static_cast<int>(out.size()), SQLITE_TRANSIENT);
}

void fnSpace(sqlite3_context* c, int, sqlite3_value** v)
{
    const sqlite3_int64 n = sqlite3_value_int64(v[0]);
    // NULL, negative counts and counts above 8000 all give NULL.
    if (sqlite3_value_type(v[0]) == SQLITE_NULL || n < 0 || n > 8000)
        return sqlite3_result_null(c);
    sqlite3_result_text(c, std::string(static_cast<size_t>(n), ' ').c_str(), static_cast<int>(n),
                        SQLITE_TRANSIENT);
}

// YEAR, MONTH, DAY of a date kept as text "yyyy-mm-dd ...".
void fnDatePart(sqlite3_context* c, sqlite3_value** v, size_t at, size_t len)
{
    const std::string s = textArg(v[0]);
    // The date part is a fixed slice of the text. NULL, or text too short to hold the slice, gives
    // NULL. atoi reads the slice's leading digits.
    if (sqlite3_value_type(v[0]) == SQLITE_NULL || s.size() < at + len)
        return sqlite3_result_null(c);
    sqlite3_result_int(c, std::atoi(s.substr(at, len).c_str()));
}
void fnYear(sqlite3_context* c, int, sqlite3_value** v)
{
    fnDatePart(c, v, 0, 4);
}
void fnMonth(sqlite3_context* c, int, sqlite3_value** v)
{
    fnDatePart(c, v, 5, 2);
}
void fnDay(sqlite3_context* c, int, sqlite3_value** v)
{
    fnDatePart(c, v, 8, 2);
}

void fnDbo(sqlite3_context* c, int, sqlite3_value**)
{
    // The literal has static storage, so SQLITE_STATIC lets SQLite use it without copying.
    sqlite3_result_text(c, "dbo", -1, SQLITE_STATIC);
}

void fnNewid(sqlite3_context* c, int, sqlite3_value**)
{
    // Sixteen bytes from SQLite's random generator are printed as uppercase hex in 8-4-4-4-12
    // groups: 36 characters plus the terminator, which fits in the 40-byte buffer.
    unsigned char b[16];
    sqlite3_randomness(sizeof b, b);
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
    "UNION ALL SELECT type, name FROM main.standin_modules "
    "UNION ALL SELECT type, name FROM temp.sqlite_master WHERE name LIKE '#%'";

} // namespace

// Type and name of the object with this name, if any.
bool findObject(sqlite3* db, const std::string& name, std::string& type, std::string& realName)
{
    // Wraps ObjectsQuery and matches the name without regard to case. The first row returned wins.
    // A failed prepare is reported the same as "not found".
    sqlite3_stmt* st = nullptr;
    const std::string sql =
        std::string("SELECT type, name FROM (") + ObjectsQuery + ") WHERE name = ?1 COLLATE NOCASE";
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK)
        return false;
    sqlite3_bind_text(st, 1, name.c_str(), -1, SQLITE_TRANSIENT);
    const bool found = sqlite3_step(st) == SQLITE_ROW;
    if (found) {
        // The column texts are copied into the strings before sqlite3_finalize, which frees them.
        type = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
        realName = reinterpret_cast<const char*>(sqlite3_column_text(st, 1));
    }
    sqlite3_finalize(st);
    return found;
}

namespace
{

void fnObjectId(sqlite3_context* c, int, sqlite3_value** v)
{
    std::string type, realName;
    // objectId is given the stored name found here, not the spelling from the script, so
    // differently cased spellings of one object reach it with the same text.
    if (sqlite3_value_type(v[0]) == SQLITE_NULL ||
        !findObject(sqlite3_context_db_handle(c), objectName(textArg(v[0])), type, realName))
        return sqlite3_result_null(c);
    sqlite3_result_int(c, objectId(realName));
}

// No reverse lookup from id to name exists, so every object from ObjectsQuery is scanned and
// objectId of each name is compared with the id. The first match gives the type. The property name
// is lowercased, so it matches in any case.
void fnObjectProperty(sqlite3_context* c, int, sqlite3_value** v)
{
    if (sqlite3_value_type(v[0]) == SQLITE_NULL)
        return sqlite3_result_null(c);
    const int id = sqlite3_value_int(v[0]);
    std::string prop = textArg(v[1]);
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
    // sqlite3_finalize on a null statement does nothing, so this is harmless when the prepare
    // failed.
    sqlite3_finalize(st);
    // An id that matches no object gives NULL, as does an unrecognised property name below.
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
    // No table-valued functions are kept, so this property is always 0 for a known object.
    if (prop == "istablefunction")
        return sqlite3_result_int(c, 0);
    sqlite3_result_null(c);
}

void fnDbName(sqlite3_context* c, int, sqlite3_value**)
{
    // The Session pointer is the user data given to every function in registerFunctions.
    auto* s = static_cast<Session*>(sqlite3_user_data(c));
    sqlite3_result_text(c, s->currentDatabase().c_str(), -1, SQLITE_TRANSIENT);
}

void fnSuserSname(sqlite3_context* c, int, sqlite3_value**)
{
    auto* s = static_cast<Session*>(sqlite3_user_data(c));
    // SUSER_SNAME is read without a database handle.
    sqlite3_result_text(c, s->sysVar("SUSER_SNAME", nullptr).c_str(), -1, SQLITE_TRANSIENT);
}

void fnSysVar(sqlite3_context* c, int, sqlite3_value** v)
{
    auto* s = static_cast<Session*>(sqlite3_user_data(c));
    const std::string name = textArg(v[0]);
    const std::string value = s->sysVar(name, sqlite3_context_db_handle(c));
    // These four variables are returned as integers, so comparisons with numbers behave
    // numerically. Every other variable is returned as text.
    if (name == "ROWCOUNT" || name == "ERROR" || name == "TRANCOUNT" || name == "SPID")
        sqlite3_result_int64(c, std::stoll(value));
    else
        sqlite3_result_text(c, value.c_str(), -1, SQLITE_TRANSIENT);
}

// A variable of the running batch: its number, or NULL.
void fnVar(sqlite3_context* c, int, sqlite3_value** v)
{
    const auto* s = static_cast<Session*>(sqlite3_user_data(c));
    if (const auto value = s->variable(textArg(v[0])))
        sqlite3_result_int64(c, *value);
    else
        sqlite3_result_null(c);
}

int progress(void* p)
{
    // A nonzero return makes SQLite abort the running statement. prepareConnection has SQLite call
    // this every 2000 virtual machine instructions, so a cancel stops even a long query.
    return static_cast<Session*>(p)->cancelled() ? 1 : 0;
}

int busy(void* p, int count)
{
    // Wait for other sessions' writes as SQL Server waits for locks, but never past a cancel.
    if (static_cast<Session*>(p)->cancelled() || count > 60000)
        return 0;
    // Returning 0 ends the wait, and the statement fails with "database is locked", which
    // mapSqliteError reports as 1222. The wait gives up once count passes 60000; at 5 ms per
    // attempt that is at least about 300 seconds.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return 1;
}

void registerFunctions(sqlite3* db, Session* s)
{
    // Each entry gives a name, an argument count, the C function and whether SQLite may treat the
    // result as deterministic for the same inputs.
    struct Fn {
        const char* name;
        int args;
        void (*f)(sqlite3_context*, int, sqlite3_value**);
        bool deterministic;
    };
    // SQLite picks an overload by argument count, so object_id and charindex each appear twice.
    // Functions that read the clock, the random generator or the catalog are not marked
    // deterministic.
    static const Fn fns[] = {
        {"getdate", 0, fnGetdate, false},
        {"getutcdate", 0, fnGetutcdate, false},
        {"isnull", 2, fnIsnull, true},
        {"len", 1, fnLen, true},
        {"newid", 0, fnNewid, false},
        {"object_id", 1, fnObjectId, false},
        {"object_id", 2, fnObjectId, false},
        {"objectproperty", 2, fnObjectProperty, false},
        {"db_name", 0, fnDbName, false},
        {"suser_sname", 0, fnSuserSname, false},
        {"standin_sysvar", 1, fnSysVar, false},
        {"left", 2, fnLeft, true},
        {"right", 2, fnRight, true},
        {"charindex", 2, fnCharindex, true},
        {"charindex", 3, fnCharindex, true},
        {"replicate", 2, fnReplicate, true},
        {"space", 1, fnSpace, true},
        {"year", 1, fnYear, true},
        {"month", 1, fnMonth, true},
        {"day", 1, fnDay, true},
        {"user_name", 0, fnDbo, true},
    };
    // Every function receives the session as its user data. Return codes from registration are not
    // checked.
    for (const Fn& f : fns)
        sqlite3_create_function_v2(db, f.name, f.args,
                                   SQLITE_UTF8 | (f.deterministic ? SQLITE_DETERMINISTIC : 0), s,
                                   f.f, nullptr, nullptr, nullptr);
    sqlite3_create_function_v2(db, "standin_var", 1, SQLITE_UTF8, s, fnVar, nullptr, nullptr,
                               nullptr);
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

} // namespace

// The busy and progress handlers are installed before any statement runs, so setup statements also
// wait for locks and honour a cancel.
void prepareConnection(sqlite3* db, Session* session)
{
    sqlite3_busy_handler(db, busy, session);
    sqlite3_progress_handler(db, 2000, progress, session);
    registerFunctions(db, session);
    // No flush to disk per commit: the files must survive the process ending, which the
    // rollback journal ensures, not a power cut; without it every batch waits for the disk.
    sqlite3_exec(db, "PRAGMA synchronous = OFF", nullptr, nullptr, nullptr);
    // ObjectsQuery reads main.standin_modules, so without this table findObject's prepare would
    // fail and every lookup would report "not found". IF NOT EXISTS makes the statement harmless
    // on a database that already has the table.
    sqlite3_exec(db, ModulesTable, nullptr, nullptr, nullptr);
    // The views are TEMP, so they live in this connection's temporary schema and are gone when it
    // closes. Each new connection creates them again.
    sqlite3_exec(db, CatalogViews, nullptr, nullptr, nullptr);
}

} // namespace standin
