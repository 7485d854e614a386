// The access classes over ODBC. A batch is sent with SQLExecDirectW exactly as given (no
// SQLPrepare, no bound parameters, escape scanning off) and every result and message it produces
// is drained, so that an error after a first result still fails the batch. Errors carry the
// server's message texts without the driver's "[vendor][component]" prefixes.
#include "db/Ado.h"

#include "db/AdoDriver.h"
#include "platform/CodePage.h"
#include "platform/Utf16.h"

#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace db
{

using platform::ansi;
using platform::ansiCodePage;
using platform::isAnsiLeadByte;
using platform::tryAnsiToUtf16;
using platform::utf16ToUtf8;
using platform::utf8;
using platform::utf8ToUtf16;

struct TADOConnection::Impl {
    std::string connectionString;
    SQLHENV env = SQL_NULL_HENV;
    SQLHDBC dbc = SQL_NULL_HDBC;
    bool connected = false;
    // FreeTDS ignores SQL_ATTR_NOSCAN and rewrites "{...}" escapes outside quotes and comments.
    bool driverRewritesEscapes = false;
    // One statement handle serves every statement in turn (they run one at a time); it is
    // closed after each so that nothing of one batch is left for the next.
    SQLHSTMT spareStmt = SQL_NULL_HSTMT;
    int spareTimeout = -1;
    // The driver library's own calls, when it could be found among the loaded objects.
    void* driverLibrary = nullptr;
    StmtCalls driverCalls;
    // The statement in use, for a cancel from another thread; the handle is neither freed nor
    // handed back while a cancel holds the mutex.
    std::mutex runningMutex;
    SQLHSTMT running = SQL_NULL_HSTMT;

    void release()
    {
        if (spareStmt != SQL_NULL_HSTMT) {
            SQLFreeHandle(SQL_HANDLE_STMT, spareStmt);
            spareStmt = SQL_NULL_HSTMT;
        }
        if (dbc != SQL_NULL_HDBC) {
            if (connected)
                SQLDisconnect(dbc);
            SQLFreeHandle(SQL_HANDLE_DBC, dbc);
            dbc = SQL_NULL_HDBC;
        }
        if (env != SQL_NULL_HENV) {
            SQLFreeHandle(SQL_HANDLE_ENV, env);
            env = SQL_NULL_HENV;
        }
        if (driverLibrary) {
            releaseDriverLibrary(driverLibrary);
            driverLibrary = nullptr;
        }
        connected = false;
    }
};

namespace
{

constexpr const char* NotOpenText = "Operation is not allowed when the object is closed.";

struct DiagRecord {
    std::string state;
    SQLINTEGER native = 0;
    std::string text;
};

// Vendor and component tags that drivers and the driver manager put before a message.
bool isPrefixTag(const std::string& tag)
{
    static const char* const tags[] = {"FreeTDS",        "SQL Server", "unixODBC",
                                       "Driver Manager", "Microsoft",  "SQL Native Client"};
    for (const char* t : tags)
        if (tag == t)
            return true;
    return tag.rfind("ODBC ", 0) == 0 || tag.rfind("SQL Server Native Client", 0) == 0;
}

std::string stripPrefixes(std::string text)
{
    while (!text.empty() && text[0] == '[') {
        const size_t close = text.find(']');
        if (close == std::string::npos || !isPrefixTag(text.substr(1, close - 1)))
            break;
        text.erase(0, close + 1);
    }
    return text;
}

// Texts cross to the driver as UTF-16 through the wide calls: the narrow connection string is
// read as Latin-1, and once connected wide the driver no longer converts narrow texts by the
// client character set. So the code page conversion happens here, both ways.
using WideText = std::basic_string<SQLWCHAR>;

WideText wide(const std::string& ansiText)
{
    bool ascii = true;
    for (char c : ansiText)
        ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    if (ascii)
        return WideText(ansiText.begin(), ansiText.end());
    const std::u16string units = utf8ToUtf16(utf8(ansiText));
    return WideText(units.begin(), units.end());
}

std::string narrow(const SQLWCHAR* text, size_t length)
{
    return ansi(utf16ToUtf8(std::u16string(text, text + length)));
}

std::vector<DiagRecord> diagnostics(SQLSMALLINT type, SQLHANDLE handle, const StmtCalls& calls)
{
    std::vector<DiagRecord> records;
    for (SQLSMALLINT i = 1;; ++i) {
        SQLWCHAR state[8] = {};
        SQLINTEGER native = 0;
        SQLSMALLINT length = 0;
        std::vector<SQLWCHAR> text(1024);
        SQLRETURN rc = calls.diag(type, handle, i, state, &native, text.data(),
                                  static_cast<SQLSMALLINT>(text.size()), &length);
        if (rc == SQL_SUCCESS_WITH_INFO && length >= static_cast<SQLSMALLINT>(text.size())) {
            text.resize(static_cast<size_t>(length) + 1);
            rc = calls.diag(type, handle, i, state, &native, text.data(),
                            static_cast<SQLSMALLINT>(text.size()), &length);
        }
        if (!SQL_SUCCEEDED(rc))
            break;
        size_t n = 0;
        while (n < static_cast<size_t>(length > 0 ? length : 0) && n < text.size() && text[n])
            ++n;
        size_t stateLength = 0;
        while (stateLength < 5 && state[stateLength])
            ++stateLength;
        records.push_back(
            {narrow(state, stateLength), native, stripPrefixes(narrow(text.data(), n))});
    }
    return records;
}

bool isInfo(const DiagRecord& r)
{
    return r.state.rfind("01", 0) == 0;
}

// FreeTDS reports a lost link as 08S01, or as its own network error numbers.
// After a broken stream FreeTDS answers every later call with "HY000 Unknown error".
bool isLinkLost(const DiagRecord& r)
{
    return r.state.rfind("08", 0) == 0 || r.native == 20017 || r.native == 20004 ||
           r.native == 20006 || r.native == 20009 ||
           (r.state == "HY000" && r.native == 0 && r.text == "Unknown error");
}

// Gathers the error records of one call. Informational records are not errors, except when
// the call failed and nothing else explains it, and except a lost link: FreeTDS reports
// "Unexpected EOF" as 01000, even as a mere warning when the reply was cut after a first
// statement's DONE, and a reply that never reached its final DONE is a failed batch.
class ErrorList
{
public:
    ErrorList() = default;
    // Informational records go to onInfo (when it is set) as they are read.
    explicit ErrorList(const std::function<void(const std::string&)>& onInfo) : m_onInfo(&onInfo) {}

    // Returns true when the link to the server is gone and draining must stop.
    bool take(SQLRETURN rc, SQLSMALLINT type, SQLHANDLE handle, const StmtCalls& calls = {})
    {
        if (rc == SQL_SUCCESS || rc == SQL_NO_DATA)
            return false;
        const std::vector<DiagRecord> records = diagnostics(type, handle, calls);
        bool lost = false;
        bool anyError = false;
        for (const DiagRecord& r : records) {
            const bool linkLost = isLinkLost(r);
            lost = lost || linkLost;
            if (!isInfo(r) || linkLost) {
                add(r.text);
                anyError = true;
            } else if (m_onInfo != nullptr && *m_onInfo) {
                (*m_onInfo)(r.text);
            }
        }
        if (rc == SQL_ERROR && !anyError) {
            for (const DiagRecord& r : records)
                add(r.text);
            if (records.empty())
                add("Unknown error");
            // A failure without a server error: nothing more will come.
            lost = true;
        }
        return lost;
    }
    bool empty() const { return m_lines.empty(); }
    std::string text() const
    {
        std::string out;
        for (size_t i = 0; i < m_lines.size(); ++i) {
            if (i)
                out += "\r\n";
            out += m_lines[i];
        }
        return out;
    }

private:
    void add(const std::string& line)
    {
        // The driver repeats an unchanged "Unknown error" on every later call of a dead stream.
        if (!m_lines.empty() && m_lines.back() == line && line == "Unknown error")
            return;
        m_lines.push_back(line);
    }
    std::vector<std::string> m_lines;
    const std::function<void(const std::string&)>* m_onInfo = nullptr;
};

// One statement handle, freed on every way out.
class Statement
{
public:
    Statement(TADOConnection* connection, int timeoutSeconds)
    {
        if (!connection || !connection->Connected())
            throw EOleException(NotOpenText);
        m_connection = &connection->impl();
        const int timeout = timeoutSeconds > 0 ? timeoutSeconds : 0;
        if (m_connection->spareStmt != SQL_NULL_HSTMT) {
            std::swap(m_stmt, m_connection->spareStmt);
            m_timeout = m_connection->spareTimeout;
            if (m_timeout != timeout)
                setTimeout(timeout);
            setRunning(m_stmt);
            return;
        }
        SQLHDBC dbc = m_connection->dbc;
        if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &m_stmt))) {
            ErrorList errors;
            errors.take(SQL_ERROR, SQL_HANDLE_DBC, dbc);
            throw EOleException(errors.text());
        }
        // The text goes to the server as written: no escape processing by drivers that honour it.
        SQLSetStmtAttr(m_stmt, SQL_ATTR_NOSCAN, reinterpret_cast<SQLPOINTER>(SQL_NOSCAN_ON), 0);
        setTimeout(timeout);
        setRunning(m_stmt);
    }
    ~Statement() { release(); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    SQLHSTMT handle() const { return m_stmt; }
    // Closes the cursor, so that results still pending are cancelled and discarded; the
    // connection stays usable for the next statement, which gets the handle back.
    void release()
    {
        if (m_stmt == SQL_NULL_HSTMT)
            return;
        setRunning(SQL_NULL_HSTMT);
        if (SQL_SUCCEEDED(SQLFreeStmt(m_stmt, SQL_CLOSE)) &&
            m_connection->spareStmt == SQL_NULL_HSTMT && m_connection->connected) {
            m_connection->spareStmt = m_stmt;
            m_connection->spareTimeout = m_timeout;
        } else {
            SQLFreeHandle(SQL_HANDLE_STMT, m_stmt);
        }
        m_stmt = SQL_NULL_HSTMT;
    }

private:
    void setRunning(SQLHSTMT stmt)
    {
        std::lock_guard<std::mutex> lock(m_connection->runningMutex);
        m_connection->running = stmt;
    }
    void setTimeout(int timeout)
    {
        SQLSetStmtAttr(m_stmt, SQL_ATTR_QUERY_TIMEOUT,
                       reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(timeout)), 0);
        m_timeout = timeout;
    }
    TADOConnection::Impl* m_connection = nullptr;
    SQLHSTMT m_stmt = SQL_NULL_HSTMT;
    int m_timeout = 0;
};

const char* const MsgParameterMarker =
    "The batch was not sent: it holds a \"?\" outside quotes and comments, which the ODBC driver "
    "takes for a parameter marker.";
const char* const MsgEscapeSequence =
    "The batch was not sent: it holds an ODBC escape sequence (\"{\" outside quotes and "
    "comments) that the ODBC driver would rewrite.";

// A batch as the UTF-16 text the driver is handed, converted once. A byte that is not valid in
// the code page would arrive as another character (U+FFFD) and silently alter the stored data,
// so such a batch is refused before anything is sent: false, with the reason.
bool convertBatch(const std::string& text, std::u16string& sql, std::string& refusal)
{
    static_assert(sizeof(SQLWCHAR) == sizeof(char16_t));
    size_t at = 0;
    if (tryAnsiToUtf16(text, sql, at))
        return true;
    if (at == std::string::npos) {
        refusal = "The batch was not sent: it cannot be converted from the code page " +
                  ansiCodePage() + ".";
        return false;
    }
    size_t line = 1;
    for (size_t i = 0; i < at; ++i)
        line += text[i] == '\n' || (text[i] == '\r' && text[i + 1] != '\n');
    char byte[8];
    std::snprintf(byte, sizeof byte, "0x%02X", static_cast<unsigned char>(text[at]));
    refusal = "The batch was not sent: the byte " + std::string(byte) + " on line " +
              std::to_string(line) + " is not a valid character of the code page " +
              ansiCodePage() + ", and sending it would alter the text.";
    return false;
}

std::u16string batchText(const std::string& text)
{
    std::u16string sql;
    std::string refusal;
    if (!convertBatch(text, sql, refusal))
        throw EOleException(refusal);
    return sql;
}

SQLWCHAR* driverText(std::u16string& sql)
{
    return reinterpret_cast<SQLWCHAR*>(sql.data());
}

// With a driver that would rewrite escape sequences, a batch that it would change is refused
// rather than sent in another form: the driver's own translation (SQLNativeSql) must give the
// text back unchanged.
void refuseRewrittenText(TADOConnection::Impl& connection, const std::string& text,
                         std::u16string& sql)
{
    if (!connection.driverRewritesEscapes || text.find('{') == std::string::npos)
        return;
    const SQLWCHAR* original = driverText(sql);
    std::vector<SQLWCHAR> native(sql.size() + 1);
    SQLINTEGER nativeLength = 0;
    const SQLRETURN rc =
        SQLNativeSqlW(connection.dbc, driverText(sql), static_cast<SQLINTEGER>(sql.size()),
                      native.data(), static_cast<SQLINTEGER>(native.size()), &nativeLength);
    if (SQL_SUCCEEDED(rc) && nativeLength == static_cast<SQLINTEGER>(sql.size()) &&
        std::equal(original, original + sql.size(), native.begin()))
        return;
    throw EOleException(MsgEscapeSequence);
}

// Whether the character stands in the text's code, outside '...', "...", [...], "--" comments
// (to the line end) and "/* */" comments, scanned as FreeTDS scans for parameter markers and
// escape sequences. The text is walked by characters of the code page, as the driver sees it:
// the second byte of a two-byte character may be "[", "]", "{" or "}" (沒 is 9B 5D) and is no
// bracket.
bool holdsInCode(const std::string& text, char wanted)
{
    const size_t n = text.size();
    auto pair = [&](size_t i) {
        return isAnsiLeadByte(static_cast<unsigned char>(text[i])) && i + 1 < n;
    };
    for (size_t i = 0; i < n; ++i) {
        if (pair(i)) {
            ++i;
            continue;
        }
        const char c = text[i];
        if (c == wanted)
            return true;
        if (c == '\'' || c == '"' || c == '[') {
            const char close = c == '[' ? ']' : c;
            for (++i; i < n; ++i)
                if (pair(i))
                    ++i;
                else if (text[i] == close) {
                    if (i + 1 < n && text[i + 1] == close)
                        ++i;
                    else
                        break;
                }
        } else if (c == '-' && i + 1 < n && text[i + 1] == '-') {
            while (i < n && text[i] != '\n')
                ++i;
        } else if (c == '/' && i + 1 < n && text[i + 1] == '*') {
            i += 2;
            while (i < n && !(text[i] == '*' && i + 1 < n && text[i + 1] == '/'))
                ++i;
            ++i;
        }
    }
    return false;
}

bool holdsParameterMarker(const std::string& text)
{
    return holdsInCode(text, '?');
}

SQLRETURN execDirect(SQLHSTMT stmt, std::u16string& sql)
{
    return SQLExecDirectW(stmt, driverText(sql), static_cast<SQLINTEGER>(sql.size()));
}

// Reads rows of the current result until its end, keeping errors; true when the link is gone.
bool drainRows(SQLHSTMT stmt, ErrorList& errors, const StmtCalls& calls)
{
    SQLSMALLINT columns = 0;
    if (!SQL_SUCCEEDED(calls.numResultCols(stmt, &columns)) || columns == 0)
        return false;
    for (;;) {
        const SQLRETURN rc = calls.fetch(stmt);
        if (rc == SQL_NO_DATA)
            return false;
        if (errors.take(rc, SQL_HANDLE_STMT, stmt, calls))
            return true;
        if (rc == SQL_ERROR)
            return false;
    }
}

// Walks every result and message of the batch after the call that started it.
void drainAll(SQLHSTMT stmt, SQLRETURN rc, ErrorList& errors, const StmtCalls& calls = {})
{
    for (;;) {
        if (rc == SQL_NO_DATA || rc == SQL_INVALID_HANDLE)
            return;
        if (errors.take(rc, SQL_HANDLE_STMT, stmt, calls))
            return;
        if (rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO)
            if (drainRows(stmt, errors, calls))
                return;
        rc = calls.moreResults(stmt);
    }
}

// After SQLExecDirect failed: the rest of the batch through the driver's own calls, so that its
// later errors are reported and nothing is left for the close to cancel.
void drainAfterFailedExec(TADOConnection::Impl& connection, SQLHSTMT stmt, ErrorList& errors)
{
    // Where the driver manager passes the call on after a failure (Windows), it is enough.
    if (!connection.driverLibrary) {
        drainAll(stmt, SQLMoreResults(stmt), errors);
        return;
    }
    SQLHSTMT driverStmt = stmt;
    if (!SQL_SUCCEEDED(SQLGetInfo(connection.dbc, SQL_DRIVER_HSTMT, &driverStmt, sizeof driverStmt,
                                  nullptr)) ||
        driverStmt == SQL_NULL_HSTMT || driverStmt == stmt)
        return;
    const StmtCalls& calls = connection.driverCalls;
    drainAll(driverStmt, calls.moreResults(driverStmt), errors, calls);
}

// Reads a column of the current row as text in the ANSI code page; empty for NULL. Columns are
// read in increasing order, as the driver hands them over.
std::string readColumn(SQLHSTMT stmt, SQLUSMALLINT column, ErrorList& errors)
{
    WideText value;
    std::vector<SQLWCHAR> buffer(4096);
    for (;;) {
        SQLLEN indicator = 0;
        const SQLRETURN rc =
            SQLGetData(stmt, column, SQL_C_WCHAR, buffer.data(),
                       static_cast<SQLLEN>(buffer.size() * sizeof(SQLWCHAR)), &indicator);
        if (rc == SQL_NO_DATA)
            break;
        if (rc == SQL_ERROR) {
            errors.take(rc, SQL_HANDLE_STMT, stmt);
            return {};
        }
        if (indicator == SQL_NULL_DATA)
            return {};
        const size_t room = buffer.size() - 1; // the driver ends each piece with a NUL
        const bool more =
            rc == SQL_SUCCESS_WITH_INFO &&
            (indicator == SQL_NO_TOTAL || indicator > static_cast<SQLLEN>(room * sizeof(SQLWCHAR)));
        if (more) {
            value.append(buffer.data(), room);
            continue;
        }
        value.append(buffer.data(), static_cast<size_t>(indicator) / sizeof(SQLWCHAR));
        break;
    }
    return narrow(value.data(), value.size());
}

} // namespace

// --- TADOConnection ------------------------------------------------------------------------

TADOConnection::TADOConnection() : m_impl(std::make_unique<Impl>()) {}
TADOConnection::~TADOConnection()
{
    Close();
}

const std::string& TADOConnection::ConnectionString() const
{
    return m_impl->connectionString;
}
void TADOConnection::SetConnectionString(const std::string& text)
{
    m_impl->connectionString = text;
}
bool TADOConnection::Connected() const
{
    return m_impl->connected;
}

void TADOConnection::Close()
{
    m_impl->release();
}

void TADOConnection::Cancel()
{
    std::lock_guard<std::mutex> lock(m_impl->runningMutex);
    if (m_impl->running != SQL_NULL_HSTMT)
        SQLCancel(m_impl->running);
}

void TADOConnection::Open()
{
    Close();
    const std::string odbc = odbcConnectionString(m_impl->connectionString, DefaultDatabase);
    Impl& c = *m_impl;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &c.env)))
        throw EOleException("Cannot allocate an ODBC environment");
    SQLSetEnvAttr(c.env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, c.env, &c.dbc))) {
        c.release();
        throw EOleException("Cannot allocate an ODBC connection");
    }
    if (ConnectionTimeout > 0)
        SQLSetConnectAttr(c.dbc, SQL_ATTR_LOGIN_TIMEOUT,
                          reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(ConnectionTimeout)), 0);
    SQLSMALLINT outLength = 0;
    std::basic_string<SQLWCHAR> text = wide(odbc);
    const SQLRETURN rc =
        SQLDriverConnectW(c.dbc, nullptr, text.data(), static_cast<SQLSMALLINT>(text.size()),
                          nullptr, 0, &outLength, SQL_DRIVER_NOPROMPT);
    if (!SQL_SUCCEEDED(rc)) {
        ErrorList errors;
        errors.take(SQL_ERROR, SQL_HANDLE_DBC, c.dbc);
        const std::string text = errors.text();
        c.release();
        throw EOleException(text);
    }
    c.connected = true;
    SQLCHAR driverName[256] = {};
    SQLSMALLINT nameLength = 0;
    if (SQL_SUCCEEDED(
            SQLGetInfo(c.dbc, SQL_DRIVER_NAME, driverName, sizeof driverName, &nameLength))) {
        const std::string file = reinterpret_cast<char*>(driverName);
        c.driverRewritesEscapes = file.find("tdsodbc") != std::string::npos;
        c.driverLibrary = findDriverCalls(file, c.driverCalls);
    }
    if (AfterConnect)
        AfterConnect();
}

// --- TADOCommand ---------------------------------------------------------------------------

void TADOCommand::Execute()
{
    Statement stmt(Connection, CommandTimeout);
    std::u16string sql = batchText(CommandText);
    refuseRewrittenText(Connection->impl(), CommandText, sql);
    ErrorList errors(Connection->OnInfoMessage);
    const SQLRETURN rc = execDirect(stmt.handle(), sql);
    // The driver keeps what it needs of the text; it is not held while the replies are read.
    std::u16string().swap(sql);
    if (rc == SQL_ERROR) {
        if (!errors.take(rc, SQL_HANDLE_STMT, stmt.handle()))
            drainAfterFailedExec(Connection->impl(), stmt.handle(), errors);
        // FreeTDS refuses an unbound parameter marker before sending, without saying why; also
        // when it is reached through another driver manager (Wine's), which hides its name.
        if (errors.text() == "Unknown error" && holdsParameterMarker(CommandText))
            throw EOleException(MsgParameterMarker);
    } else {
        drainAll(stmt.handle(), rc, errors);
    }
    stmt.release();
    if (!errors.empty())
        throw EOleException(errors.text());
}

// --- TADODataSet ---------------------------------------------------------------------------

struct TADODataSet::Impl {
    bool active = false;
    std::vector<std::string> columns;
    std::vector<std::vector<std::string>> rows;
    size_t current = 0;

    void requireOpen() const
    {
        if (!active)
            throw EOleException(NotOpenText);
    }
};

TADODataSet::TADODataSet() : m_impl(std::make_unique<Impl>()) {}
TADODataSet::~TADODataSet() = default;

bool TADODataSet::Active() const
{
    return m_impl->active;
}

void TADODataSet::Close()
{
    m_impl->active = false;
    m_impl->columns.clear();
    m_impl->rows.clear();
    m_impl->current = 0;
}

void TADODataSet::Open()
{
    Close();
    Statement stmt(Connection, CommandTimeout);
    std::u16string sql = batchText(CommandText);
    refuseRewrittenText(Connection->impl(), CommandText, sql);
    ErrorList errors;
    SQLRETURN rc = execDirect(stmt.handle(), sql);
    std::vector<std::string> names;
    std::vector<std::vector<std::string>> rows;
    // Pass over results without columns (row counts, messages) to the first one with columns.
    for (;;) {
        if (rc == SQL_NO_DATA || rc == SQL_INVALID_HANDLE)
            break;
        if (errors.take(rc, SQL_HANDLE_STMT, stmt.handle()) || rc == SQL_ERROR)
            break;
        SQLSMALLINT columns = 0;
        if (SQL_SUCCEEDED(SQLNumResultCols(stmt.handle(), &columns)) && columns > 0) {
            for (SQLUSMALLINT c = 1; c <= static_cast<SQLUSMALLINT>(columns); ++c) {
                SQLWCHAR name[256] = {};
                SQLSMALLINT length = 0, type = 0, digits = 0, nullable = 0;
                SQLULEN size = 0;
                SQLDescribeColW(stmt.handle(), c, name, 255, &length, &type, &size, &digits,
                                &nullable);
                names.push_back(
                    narrow(name, static_cast<size_t>(std::clamp<SQLSMALLINT>(length, 0, 255))));
            }
            bool fetchFailed = false;
            for (;;) {
                const SQLRETURN fetched = SQLFetch(stmt.handle());
                if (fetched == SQL_NO_DATA)
                    break;
                if (fetched != SQL_SUCCESS && fetched != SQL_SUCCESS_WITH_INFO) {
                    errors.take(fetched, SQL_HANDLE_STMT, stmt.handle());
                    fetchFailed = true;
                    break;
                }
                errors.take(fetched, SQL_HANDLE_STMT, stmt.handle());
                std::vector<std::string> row;
                for (SQLUSMALLINT c = 1; c <= static_cast<SQLUSMALLINT>(columns); ++c)
                    row.push_back(readColumn(stmt.handle(), c, errors));
                rows.push_back(std::move(row));
            }
            // The rest of the batch, so that an error after the rows still fails it.
            if (!fetchFailed)
                drainAll(stmt.handle(), SQLMoreResults(stmt.handle()), errors);
            break;
        }
        rc = SQLMoreResults(stmt.handle());
    }
    stmt.release();
    if (!errors.empty())
        throw EOleException(errors.text());
    m_impl->columns = std::move(names);
    m_impl->rows = std::move(rows);
    m_impl->current = 0;
    m_impl->active = true;
}

std::string TADODataSet::firstFieldAsString()
{
    m_impl->requireOpen();
    const Impl& d = *m_impl;
    if (d.current >= d.rows.size() || d.rows[d.current].empty())
        return {};
    return d.rows[d.current][0];
}

bool TADODataSet::Eof() const
{
    m_impl->requireOpen();
    return m_impl->current >= m_impl->rows.size();
}

void TADODataSet::Next()
{
    m_impl->requireOpen();
    if (m_impl->current < m_impl->rows.size())
        ++m_impl->current;
}

std::string TADODataSet::FieldByName(const std::string& name) const
{
    m_impl->requireOpen();
    const Impl& d = *m_impl;
    auto lower = [](std::string s) {
        for (char& c : s)
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a');
        return s;
    };
    for (size_t c = 0; c < d.columns.size(); ++c)
        if (lower(d.columns[c]) == lower(name)) {
            if (d.current >= d.rows.size())
                throw EOleException("Either BOF or EOF is True, or the current record has been "
                                    "deleted. Requested operation requires a current record.");
            return d.rows[d.current][c];
        }
    throw EOleException("Item cannot be found in the collection corresponding to the requested "
                        "name or ordinal.");
}

// --- checks without a connection ------------------------------------------------------------

BatchCheck checkBatchWithoutConnection(const std::string& text)
{
    BatchCheck check;
    std::u16string sql;
    if (!convertBatch(text, sql, check.reason))
        check.verdict = BatchCheck::Refused;
    else if (holdsParameterMarker(text))
        check = {BatchCheck::Refused, MsgParameterMarker};
    else if (text.find('{') != std::string::npos && holdsInCode(text, '{'))
        check = {BatchCheck::DriverDecides, MsgEscapeSequence};
    return check;
}

} // namespace db
