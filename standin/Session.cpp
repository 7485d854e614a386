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

#include "Dialect.h"
#include "Server.h"
#include "SqliteTranslation.h"
#include "platform/Utf16.h"

namespace standin
{

namespace
{

constexpr size_t MaxLoginBytes = size_t{64} * 1024;
constexpr size_t MaxBatchBytes = size_t{256} * 1024 * 1024;
constexpr uint16_t CmdSelect = 0xC1;
constexpr uint16_t CmdInsert = 0xC3;
constexpr uint16_t CmdDelete = 0xC4;
constexpr uint16_t CmdUpdate = 0xC5;

} // namespace

// The session keeps a private in-memory SQLite database, m_scratch, alongside the connection.
// checkSyntax prepares statements against it, so the up-front syntax check never touches a user
// database.
Session::Session(Server& server, int fd, uint16_t spid)
    : m_server(server), m_fd(fd), m_spid(spid), m_conn(fd, spid)
{
    sqlite3_open_v2(":memory:", &m_scratch, SQLITE_OPEN_READWRITE, nullptr);
}

// Teardown runs in this order: the activity record for the spid ends, then the handles map is
// cleared, then the app locks for the spid are released, and last the scratch database closes.
Session::~Session()
{
    m_server.activity().sessionEnds(m_spid);
    // Open work is rolled back as the handles close; then the session's locks go.
    m_handles.clear();
    m_server.appLocks().releaseAll(m_spid, false);
    sqlite3_close_v2(m_scratch);
}

// m_db is the session's current database. It is set by a successful login.
const std::string& Session::currentDatabase() const
{
    return m_db->name();
}

// Looks up a system variable by its bare name and returns its value as text; an unknown name gives
// an empty string. TRANCOUNT is 0 unless db has an open SQLite transaction, and it is then at
// least 1. For example, two BEGIN TRAN statements make it "2". A transaction opened directly in
// SQLite with m_tranCount still 0 shows "1".
std::string Session::sysVar(const std::string& name, sqlite3* db) const
{
    if (name == "ROWCOUNT")
        return std::to_string(m_rowCount);
    if (name == "ERROR")
        return std::to_string(m_lastError);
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
    if (name == "SUSER_SNAME") // the login of the session
        return m_user;
    return {};
}

// Cancellation is sticky. Once a server stop or an attention packet is seen, m_cancelled stays
// true until finishReply or the next request clears it. This lets every later check in the batch
// see it cheaply.
bool Session::cancelled()
{
    if (!m_cancelled && (m_server.stopping() || m_conn.attentionArrived()))
        m_cancelled = true;
    return m_cancelled;
}

// Handles the handshake first: an optional pre-login, then a Login7 that must succeed. After that
// it serves one request per loop pass. The loop ends on m_closing, server stop, a failed read, a
// broken connection or an unknown packet type.
void Session::run()
{
    // If the first message cannot be read, the session ends without sending anything.
    uint8_t type = 0;
    std::string payload;
    if (!m_conn.readMessage(type, payload, MaxLoginBytes))
        return;
    // Pre-login is optional. A client that opens with Login7 directly has its first message used
    // as the login.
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
        // RPC requests are refused with error 2812 and an error DONE. m_cancelled is cleared first
        // so that finishReply ends the reply normally, not as a cancel acknowledgement.
        case PktRpc:
            m_cancelled = false;
            sendError({2812, 62, 16, "The stand-in server does not run remote procedure calls."});
            done(DoneError);
            finishReply(false);
            break;
        default:
            std::cerr << "tdsstandin: closing a connection that sent packet type " << int(type)
                      << "\n";
            return;
        }
        // Checked after every request, so a failed write ends the session before the next read is
        // attempted.
        if (m_conn.broken())
            return;
    }
}

// Walks the client's option table five bytes per entry until the terminator. An entry cut short,
// or one pointing past the payload, rejects the connection. Only option 1 is read, as the client's
// encryption setting, and it defaults to 2 when absent.
bool Session::preLogin(const std::string& p)
{
    // Option table: (token, BE16 offset, BE16 length) ... 0xFF.
    int encryption = 2;
    // For example, entry bytes 01 00 0B 00 01 name option 1 at offset 11 with length 1, so
    // encryption becomes p[11].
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
    // The reply is fixed whatever the client sent: the same option table followed by the same
    // data, whose encryption byte is the not-supported value.
    std::string r;
    const uint8_t table[] = {0, 0, 26, 0, 6,  1, 0, 32, 0, 1,  2, 0, 33,
                             0, 1, 3,  0, 34, 0, 0, 4,  0, 34, 0, 1, 0xFF};
    r.append(reinterpret_cast<const char*>(table), sizeof table);
    const uint8_t data[] = {8, 0, 0x07, 0xF7, 0, 0, /*ENCRYPT_NOT_SUP*/ 2, 0, 0};
    r.append(reinterpret_cast<const char*>(data), sizeof data);
    // Replaces anything pending in the output with this reply. It is sent before the refusal
    // decision, so even a refused client gets the answer.
    m_conn.out() = r;
    m_conn.flushAll();
    if (encryption == 1 || encryption == 3) {
        // The client insists on TLS, which the stand-in does not offer; it will give up.
        std::cerr << "tdsstandin: refusing a client that requires encryption (not offered)\n";
        return false;
    }
    return !m_conn.broken();
}

// Needs at least 72 bytes, enough for every fixed field read here; the database field's descriptor
// ends at byte 72. Each field descriptor is a 16-bit offset and a 16-bit count of UTF-16 units, so
// the field spans 2*count bytes.
bool Session::login(const std::string& p)
{
    if (p.size() < 72)
        return false;
    uint32_t version = getU32(p, 4);
    // A field that runs past the payload yields an empty string rather than failing the login. An
    // empty database name later becomes master.
    auto field = [&p](size_t at, bool password) -> std::string {
        const size_t off = getU16(p, at);
        const size_t count = getU16(p, at + 2);
        if (off + 2 * count > p.size())
            return {};
        std::string raw = p.substr(off, 2 * count);
        // Undoes the password scrambling: XOR each byte with 0xA5, then swap its nibbles. For
        // example, 0xB3 gives x = 0x16, which becomes 0x61.
        if (password)
            for (char& ch : raw) {
                const auto x = static_cast<uint8_t>(static_cast<uint8_t>(ch) ^ 0xA5);
                ch = static_cast<char>(((x & 0x0F) << 4) | (x >> 4));
            }
        return platform::utf16leToUtf8(raw);
    };
    const std::string user = field(40, false);
    const std::string password = field(44, true);
    std::string database = field(68, false);
    // A packet size outside 512..32767 falls back to 4096. For example, 0 becomes 4096, while 8000
    // is kept.
    uint32_t packetSize = getU32(p, 8);
    if (packetSize < 512 || packetSize > 32767)
        packetSize = 4096;

    // The tokens are built in 7.1 form for the refusal, since the client's own version is not one
    // the token writer handles. Versions above 7.4 are treated as 7.4.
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
    // Writes each error, then one DONE with the error bit, and flushes. It returns false, so run()
    // ends the session.
    auto refuse = [&](const std::vector<SqlError>& errors) {
        for (const SqlError& e : errors)
            m_tokens.message(out, true, e.number, static_cast<uint8_t>(e.state),
                             static_cast<uint8_t>(e.cls), e.message, m_server.serverName(), 1);
        m_tokens.done(out, DoneError, 0, 0);
        m_conn.flushAll();
        return false;
    };
    // Every refusal ends with 18456, after any more specific error such as 4060 or 942.
    const SqlError loginFailed{18456, 1, 14, "Login failed for user '" + user + "'."};
    // On success checkLogin fills m_user with the canonical login name. That name later appears as
    // SUSER_SNAME and in the activity record.
    if (!m_server.checkLogin(user, password, m_user)) {
        std::cerr << "tdsstandin: login failed for user '" << user << "'\n";
        return refuse({loginFailed});
    }
    if (database.empty())
        database = "master";
    // A database marked dropped is treated the same as one that does not exist.
    m_db = m_server.catalog().find(database);
    if (!m_db || m_db->dropped)
        return refuse({{4060, 1, 11,
                        "Cannot open database \"" + database +
                            "\" requested by the login. The login failed."},
                       loginFailed});
    {
        // The offline check and the registration happen under one shared hold of the database's
        // use lock, so both see the same offline state.
        std::shared_lock<std::shared_mutex> lock(m_db->use);
        if (m_db->offline)
            return refuse(
                {{942, 4, 14,
                  "Database '" + m_db->name() + "' cannot be opened because it is offline."},
                 loginFailed});
        // Registering the socket lets endSessionsUsing find and end this session if the database
        // is later taken offline.
        m_server.sessionUses(m_fd, m_db);
    }
    // The login reply order is: database change with its 5701 info, collation, language change
    // with 5703, the login acknowledgement, the packet size change, then a final DONE.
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
    // The new packet size applies only after the login reply has been flushed, so that reply goes
    // out at the size in effect before it.
    m_conn.setPacketSize(packetSize);
    m_server.activity().sessionBegins(m_spid, m_user);
    return !m_conn.broken();
}

// ---- reply building ----

void Session::releaseHeldDone()
{
    // A statement's DONE is held back until more output follows. When anything else is written,
    // the held DONE goes out first with the more bit set. Only the last one, written by
    // finishReply, goes without it.
    if (!m_held)
        return;
    m_tokens.done(m_conn.out(), static_cast<uint16_t>(m_heldStatus | DoneMore), m_heldCmd,
                  m_heldCount);
    m_held = false;
    m_conn.flushFull();
}

// Releases the previous statement's held DONE, then holds this one. An error sent since the last
// DONE adds the error bit; m_failed is then cleared for the next statement. For example, sendError
// followed by done(0) holds a DONE with status DoneError.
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

// Class above 10 is sent as an error token, anything else as an info message. The held DONE is
// released first so the message follows the previous statement's DONE. Errors set m_failed and
// @@ERROR.
void Session::sendError(const SqlError& e)
{
    releaseHeldDone();
    const bool error = e.cls > 10;
    m_tokens.message(m_conn.out(), error, e.number, static_cast<uint8_t>(e.state),
                     static_cast<uint8_t>(e.cls), e.message, m_server.serverName(), 1);
    if (error) {
        m_failed = true;
        m_lastError = e.number;
        // A name that does not resolve ends the whole batch on SQL Server, not just the
        // statement (deferred name resolution fails like a compile error).
        if (e.number == 208 || e.number == 207 || e.number == 195)
            m_abortBatch = true;
    }
    m_conn.flushFull();
}

// Goes through sendError. A class of 10 or less never marks the statement as failed or changes
// @@ERROR.
void Session::sendInfo(int number, int state, int cls, const std::string& text)
{
    sendError({number, state, cls, text});
}

// Ends the current reply in one of four ways: cancelled by attention, cancelled by shutdown, cut
// short by the fault switch, or the normal final DONE.
void Session::finishReply(bool dropMidReply)
{
    std::string& out = m_conn.out();
    if (m_cancelled && !m_server.stopping()) {
        // The cut-short reply ends as a message of its own; the acknowledgement is the answer
        // to the attention, a second message. Clients that read message by message (tedious)
        // wait for that second one and would hang if it came inside the first.
        if (m_held)
            m_tokens.done(out, m_heldStatus, m_heldCmd, m_heldCount);
        else
            m_tokens.done(out, 0, 0, 0);
        m_held = false;
        m_conn.flushAll();
        m_tokens.done(out, DoneAttn, 0, 0);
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
    // The last DONE goes without the more bit. A batch that wrote nothing still gets one DONE with
    // status 0.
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
    // When m_tokens.wide() is true, the payload begins with headers whose first four bytes give
    // their total length, and the SQL text starts at that offset. For example, a value of 22 means
    // the text starts at byte 22. A value below 4 or past the end closes the connection.
    size_t start = 0;
    if (m_tokens.wide()) {
        if (payload.size() < 4)
            return void(m_closing = true);
        start = getU32(payload, 0);
        if (start < 4 || start > payload.size())
            return void(m_closing = true);
    }
    const std::string sql = platform::utf16leToUtf8(std::string_view(payload).substr(start));
    m_server.trace(sql);
    // m_batches counts this batch too. With --drop-after 3 the fourth batch is dropped; with 0 the
    // first is. A dropped batch gets no reply.
    ++m_batches;
    const Options& o = m_server.options();
    if (o.dropAfter >= 0 && m_batches > o.dropAfter) {
        std::cerr << "tdsstandin: dropping the connection at batch " << m_batches
                  << " (--drop-after)\n";
        ::shutdown(m_fd, SHUT_RDWR);
        m_closing = true;
        return;
    }
    // Per-batch state is reset here, including variables, which never survive from one batch to
    // the next.
    m_cancelled = false;
    m_failed = false;
    m_abortBatch = false;
    m_held = false;
    m_variables.clear();
    // Both delays come before the cancel check. waitfor polls cancelled, so an attention during
    // the wait cuts it short and the batch does not run.
    if (o.delayMs > 0)
        waitfor(o.delayMs);
    if (const long ms = m_server.patternDelay(sql); ms > 0)
        waitfor(ms);
    // Whether to drop mid-reply is decided before any statement runs, and carried out in
    // finishReply.
    const bool dropMid = m_server.dropMidReply(sql);
    if (!cancelled()) {
        // An injected failure replaces the whole batch with one error 50000 and one DONE.
        if (const FailPattern* f = m_server.injectedFailure(sql)) {
            sendError({50000, 1, 16, "Injected failure: the batch contains '" + f->text + "'."});
            done(0);
        } else {
            std::vector<Statement> statements;
            bool parsed = true;
            try {
                // A SqlError from parsing or the syntax check means no statement runs. The batch
                // answers with that one error and a DONE.
                statements = parseBatch(sql);
                if (!failsBeforeAnyChange(statements))
                    checkSyntax(statements);
            } catch (const SqlError& e) {
                sendError(e);
                done(0);
                parsed = false;
            }
            if (parsed)
                for (const Statement& s : statements) {
                    // Stops at a cancel, a broken connection, or an error that set m_abortBatch:
                    // an unresolved name, or a fatal RAISERROR.
                    if (cancelled() || m_conn.broken() || m_abortBatch)
                        break;
                    exec(s);
                }
        }
    }
    finishReply(dropMid);
    if (m_endAfterReply) {
        // A fatal error ends the connection once its reply is out, as SQL Server ends the
        // process; open work is rolled back with the session.
        ::shutdown(m_fd, SHUT_RDWR);
        m_closing = true;
    }
}

bool Session::failsBeforeAnyChange(const std::vector<Statement>& statements) const
{
    // SQL Server compiles the whole batch before any of it runs, which checkSyntax mirrors by
    // preparing every statement once beforehand. A batch of one table or data statement that
    // SQLite runs as one statement is prepared before it runs anyway, and a syntax error there
    // changes nothing (with IMPLICIT_TRANSACTIONS ON a transaction would open first); most
    // batches are such, and preparing them twice was a fifth of a small batch's time.
    if (statements.size() != 1 || m_implicitTransactions)
        return false;
    // Only a single Sql statement that is one SQLite statement skips the check. Text containing
    // "dm_exec" is always checked up front.
    const Statement& s = statements.front();
    return s.kind == Statement::Kind::Sql && s.sqlite.size() == 1 &&
           s.sqlite.front().find("dm_exec") == std::string::npos;
}

// Prepares each SQLite statement against the empty scratch database. Only messages isSyntaxMessage
// accepts throw; others, such as a missing table, are ignored because the scratch database has no
// tables. RAISERROR's first entry is a format string, not SQL, so checking starts at index 1.
// Nested bodies and else branches are checked recursively.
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
                sqlite3_finalize(st);
            }
        checkSyntax(s.body);
        checkSyntax(s.elseBody);
    }
}

// Each database gets one Handle per session, opened on first use and registered with the database
// through addHandle. If the open fails, nullptr is returned and the empty Handle stays in the map,
// so the next call tries again.
sqlite3* Session::handle(const std::shared_ptr<Database>& db)
{
    auto& h = m_handles[db];
    if (!h)
        h = std::make_shared<Handle>();
    if (h->db == nullptr) {
        sqlite3* c = nullptr;
        if (sqlite3_open_v2(db->path().c_str(), &c, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
            sqlite3_close_v2(c);
            return nullptr;
        }
        prepareConnection(c, this);
        h->db = c;
        db->addHandle(h);
    }
    return h->db;
}

// Works on a copy of m_db, so the lock is taken and released on the same database even if f
// changes m_db. The shared hold of db->use lasts for the whole call to f. It returns false after
// sending 911, 942 or 945; the caller then adds its own DONE.
bool Session::withCurrent(const std::function<void(sqlite3*)>& f)
{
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

// Returns the first column of the first row as text. No row gives an empty value and still counts
// as success. NULL also gives an empty value, with *isNull set when asked. Failures send the
// mapped SQLite error; if withCurrent refuses, its own error has already been sent.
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
        if (!ok)
            sendError(mapSqliteError(sqlite3_errmsg(h), sql, Statement::SqlKind::Other));
        sqlite3_finalize(st);
    });
    return ok;
}

// Dispatches one statement. Most branches end with exactly one done(). Block and If send no DONE
// of their own; their inner statements do. m_failed is cleared first, so a DONE reflects only this
// statement's errors.
void Session::exec(const Statement& s)
{
    if (cancelled() || m_abortBatch)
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
        return createDatabase(s);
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
    case K::Waitfor:
        waitfor(s.delayMs);
        return done(0);
    case K::Print:
        return print(s);
    case K::Raiserror:
        return raiserror(s);
    case K::If:
        return ifStatement(s);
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
    case K::SetImplicitTransactions:
        m_implicitTransactions = s.flag;
        return done(0);
    case K::BeginTran:
    case K::CommitTran:
    case K::RollbackTran:
        return transaction(s.kind);
    case K::Exec:
        if (appLockCall(s))
            return;
        return module(s);
    case K::CreateModule:
    case K::DropModule:
        return module(s);
    case K::Declare:
        // Declared variables start as empty optionals, which stand for NULL.
        for (const std::string& name : s.names)
            m_variables[name] = std::nullopt;
        return done(0);
    case K::Unsupported:
        sendError(s.error);
        return done(0);
    }
}

void Session::execSql(const Statement& s)
{
    // activityView answers statements it handles itself. Anything else runs in the current
    // database, and if that database cannot be used only a plain DONE follows the error.
    if (activityView(s))
        return;
    if (!withCurrent([&](sqlite3* h) { runSql(h, s); }))
        done(0);
}

void Session::runSql(sqlite3* h, const Statement& s)
{
    // With IMPLICIT_TRANSACTIONS ON a statement that reads or changes a table opens a transaction
    // that stays open until COMMIT or ROLLBACK; a SELECT without a table does not.
    if (m_implicitTransactions && sqlite3_get_autocommit(h) && h != m_scratch &&
        (s.sqlKind != Statement::SqlKind::Select ||
         std::any_of(s.sqlite.begin(), s.sqlite.end(), [](const std::string& sql) {
             // For example, "SELECT 1" opens no transaction, but "SELECT a FROM t" does.
             return upperAscii(sql).find(" FROM ") != std::string::npos;
         }))) {
        sqlite3_exec(h, "BEGIN", nullptr, nullptr, nullptr);
        m_tranCount = 1;
    }
    uint64_t count = 0;
    bool counted = false;
    bool resultSet = false;
    bool compiled = true;
    {
        // One T-SQL statement may translate to several SQLite statements. The row count comes from
        // the last one that ran, and any result set among them makes the command a SELECT.
        for (const std::string& sql : s.sqlite) {
            sqlite3_stmt* st = nullptr;
            int rc = sqlite3_prepare_v2(h, sql.c_str(), -1, &st, nullptr);
            // A prepare error stops the statement. compiled turns false only for syntax errors,
            // which makes the DONE's command 0.
            if (rc != SQLITE_OK) {
                const std::string message = sqlite3_errmsg(h);
                compiled = !isSyntaxMessage(message);
                sendError(mapSqliteError(message, sql, s.sqlKind));
                sqlite3_finalize(st);
                break;
            }
            // Text that holds no statement, such as only a comment, prepares to nullptr and is
            // skipped.
            if (st == nullptr)
                continue;
            const int ncol = sqlite3_column_count(st);
            // A statement without columns is stepped to its end. Its changed-row count is reported
            // only for INSERT, UPDATE and DELETE, so a CREATE TABLE gives no row count.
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
                // sendRows writes the result set and returns how many rows it sent.
                count = sendRows(st, rc);
                counted = true;
                resultSet = true;
            }
            // Once cancelled, no error is added for the interrupted step.
            if (rc != SQLITE_DONE && !cancelled())
                sendError(mapSqliteError(sqlite3_errmsg(h), sql, s.sqlKind));
            sqlite3_finalize(st);
            if (m_failed || m_cancelled)
                break;
        }
    }
    if (m_cancelled)
        return;
    // @@ROWCOUNT is 0 when nothing was counted. @@ERROR resets to 0 after a statement that did not
    // fail.
    m_rowCount = counted ? count : 0;
    if (!m_failed)
        m_lastError = 0;
    // For example, an INSERT gives CmdInsert, a SELECT returning rows gives CmdSelect, and a
    // syntax error gives 0.
    const uint16_t cmd = !compiled                                 ? 0
                         : resultSet                               ? CmdSelect
                         : s.sqlKind == Statement::SqlKind::Insert ? CmdInsert
                         : s.sqlKind == Statement::SqlKind::Delete ? CmdDelete
                         : s.sqlKind == Statement::SqlKind::Update ? CmdUpdate
                                                                   : 0;
    // NOCOUNT hides only the count bit, not the count itself. For example, an UPDATE of 3 rows
    // with NOCOUNT ON sends status 0 with count 3. A failed statement sends count 0.
    done(counted && !m_nocount && !m_failed ? DoneCount : 0, cmd, counted && !m_failed ? count : 0);
}

// ---- server-level statements ----

void Session::waitfor(long ms)
{
    // Sleeps in steps of at most 20 ms, so a cancel is noticed within about that long. For
    // example, a 50 ms wait sleeps 20, 20, then 10.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!cancelled()) {
        const auto left = until - std::chrono::steady_clock::now();
        if (left <= std::chrono::milliseconds(0))
            break;
        std::this_thread::sleep_for(
            std::min<std::chrono::steady_clock::duration>(left, std::chrono::milliseconds(20)));
    }
}

// Evaluates the expression through scalar and sends the text as info message 0, class 0. The DONE
// follows even when evaluation failed.
void Session::print(const Statement& s)
{
    std::string text;
    if (scalar(s.sqlite[0], text))
        sendInfo(0, 1, 0, text);
    done(0);
}

// Evaluates every argument expression first. Any failure ends the statement with a DONE and no
// RAISERROR message.
void Session::raiserror(const Statement& s)
{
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
    // Flags, width and precision are skipped, so "%5d" with argument 42 gives "42". A missing
    // argument gives "(null)". An unknown conversion such as %x, or a trailing lone %, leaves the
    // % in the text as is.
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
    // Severity is clamped to 0..25. A negative state becomes 1, and states above 255 become 255.
    const int severity = std::clamp(s.severity, 0, 25);
    const int state = s.state < 0 ? 1 : std::min(s.state, 255);
    // Severity above 18 is refused with 2754 unless s.flag is set. The user's own message is then
    // not sent.
    if (severity > 18 && !s.flag) {
        sendError({2754, 1, 16,
                   "Error severity levels greater than 18 can only be specified by members of "
                   "the sysadmin role, using the WITH LOG option."});
        return done(0);
    }
    if (severity >= 20) {
        // Fatal: the rest of the batch does not run and the connection ends after the reply.
        sendError({2745, 2, 16,
                   "Process ID " + std::to_string(m_spid) +
                       " has raised user error 50000, severity " + std::to_string(severity) +
                       ". SQL Server is terminating this process."});
        m_abortBatch = true;
        m_endAfterReply = true;
    }
    // The message's class is its severity, so severity 10 or less goes as an info message and sets
    // neither m_failed nor @@ERROR.
    sendError({50000, state, severity, text});
    done(0);
}

// The condition is a SQLite expression read back as text. Only "1" takes the body; "0", NULL or
// anything else takes the else branch. IF sends no DONE of its own.
void Session::ifStatement(const Statement& s)
{
    std::string v;
    if (!scalar(s.sqlite[0], v))
        return done(0);
    const auto& branch = v == "1" ? s.body : s.elseBody;
    for (const Statement& b : branch) {
        if (cancelled())
            return;
        exec(b);
    }
}

// Mirrors nested transactions with m_tranCount. BEGIN starts a SQLite transaction only when none
// is open, and counts up. COMMIT counts down and commits only at 0. ROLLBACK ends everything. For
// example, BEGIN, BEGIN, COMMIT leaves the count at 1 with the transaction still open. With
// nothing open, COMMIT and ROLLBACK send 3902 and 3903.
void Session::transaction(Statement::Kind kind)
{
    withCurrent([&](sqlite3* h) {
        const bool open = !sqlite3_get_autocommit(h);
        if (kind == Statement::Kind::BeginTran) {
            if (!open)
                sqlite3_exec(h, "BEGIN", nullptr, nullptr, nullptr);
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
            m_tranCount = 0;
            endTransactionLocks();
        } else if (--m_tranCount <= 0) {
            if (sqlite3_exec(h, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK)
                sendError(mapSqliteError(sqlite3_errmsg(h), "COMMIT", Statement::SqlKind::Other));
            m_tranCount = 0;
            endTransactionLocks();
        }
    });
    done(0);
}

void Session::transactionRequest(const std::string& payload)
{
    // ALL_HEADERS, then the request type: 5 begin, 7 commit, 8 rollback.
    m_cancelled = false;
    m_failed = false;
    m_held = false;
    // The request type follows the headers, whose length is the first four bytes. A payload too
    // short to hold the type closes the connection.
    size_t at = payload.size() >= 4 ? getU32(payload, 0) : payload.size();
    if (at + 2 > payload.size()) {
        m_closing = true;
        return;
    }
    const uint16_t request = getU16(payload, at);
    std::string& out = m_conn.out();
    static const std::string id("\x01\0\0\0\0\0\0\0", 8);
    // Writes an ENVCHANGE token of length 11: the type byte, then a length-prefixed new value and
    // a length-prefixed old value. Beginning sends the fixed 8-byte id as the new value with an
    // empty old value; ending does the reverse.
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
            m_tranCount = 1;
            envTran(8, true);
        } else if (request == 7 || request == 8) {
            if (open)
                sqlite3_exec(h, request == 7 ? "COMMIT" : "ROLLBACK", nullptr, nullptr, nullptr);
            m_tranCount = 0;
            endTransactionLocks();
            envTran(request == 7 ? 9 : 10, false);
            // When the byte at at+3 is 1, a new transaction begins right after the commit or
            // rollback, and a begin change is reported as well.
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
    // Request types other than 5, 7 and 8 get error 40000. Every request, handled or not, ends
    // with a DONE and a finished reply.
    if (!ok)
        sendError({40000, 1, 16, "The stand-in server does not support this transaction request."});
    done(0);
    finishReply(false);
}

} // namespace standin
