// The stand-in server through the real client stack (unixODBC + FreeTDS), plus FreeTDS's tsql
// as a second client: logins, batches, messages, backup and restore, states, fault switches.
#include <gtest/gtest.h>

#include <sql.h>
#include <sqlext.h>
#include <sqlite3.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "tests/support/Standin.h"
#include "tests/support/TempFolder.h"

using testsupport::StandinServer;

namespace
{

// One diagnostic record: the five-character SQLSTATE, the server's error number, and the message
// text with the driver's bracketed prefixes removed.
struct Diag {
    std::string state;
    // The server's error number; print output arrives with 0 here, and RAISERROR messages with
    // 50000.
    long native = 0;
    std::string text;
};

using Row = std::vector<std::optional<std::string>>;

struct Result {
    SQLRETURN rc = SQL_SUCCESS;         // of SQLExecDirect
    std::vector<std::vector<Row>> sets; // result sets in order
    std::vector<std::string> columns;   // names of the first set's columns
    std::vector<SQLLEN> counts;         // row counts of results without columns
    std::vector<Diag> diags;            // every record of the whole batch
    // Set when any result of the batch, or any fetch, ends in SQL_ERROR, so rc can be a success
    // while a later statement of the same batch failed.
    bool anyError = false;

    // Looks through every record of the batch, not only the first, since a failing statement may
    // come after results and messages.
    bool hasNative(long n) const
    {
        for (const Diag& d : diags)
            if (d.native == n)
                return true;
        return false;
    }
    // One line per record, such as "42S02 208 Invalid object name 'nosuch'.", appended to
    // assertion messages so that a failure shows what the server said.
    std::string texts() const
    {
        std::string all;
        for (const Diag& d : diags)
            all += d.state + " " + std::to_string(d.native) + " " + d.text + "\n";
        return all;
    }
};

// Reads records 1, 2, ... until SQLGetDiagRec stops succeeding, which happens after the last one.
// The state buffer holds five characters plus a terminator, and a longer message text is cut at
// 4096 bytes.
std::vector<Diag> diagnostics(SQLSMALLINT type, SQLHANDLE h)
{
    std::vector<Diag> out;
    for (SQLSMALLINT i = 1;; ++i) {
        SQLCHAR state[6] = {};
        SQLINTEGER native = 0;
        SQLCHAR text[4096] = {};
        SQLSMALLINT len = 0;
        if (!SQL_SUCCEEDED(SQLGetDiagRec(type, h, i, state, &native, text, sizeof text, &len)))
            break;
        std::string t = reinterpret_cast<char*>(text);
        // Keep the server's words: drop the "[FreeTDS][SQL Server]" prefixes.
        const size_t end = t.rfind(']');
        // Prefixes are removed only when the text starts with '['; everything after the last ']'
        // is kept, so "[FreeTDS][SQL Server]Invalid object name 'nosuch'." becomes "Invalid object
        // name 'nosuch'.".
        if (end != std::string::npos && t[0] == '[')
            t = t.substr(end + 1);
        out.push_back({reinterpret_cast<char*>(state), native, t});
    }
    return out;
}

// A single ODBC connection with one statement handle that every batch reuses. Copying is deleted
// because the destructor frees the handles, and two copies would free them twice.
class Client
{
public:
    Client()
    {
        // The environment is allocated and given ODBC 3 behaviour before the connection handle,
        // since ODBC requires the version attribute to be set before a connection is allocated on
        // it. The return codes are not checked.
        SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &m_env);
        SQLSetEnvAttr(m_env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
        SQLAllocHandle(SQL_HANDLE_DBC, m_env, &m_dbc);
    }
    // Handles are released in reverse order of creation: the statement, then the connection, then
    // the environment.
    ~Client()
    {
        if (m_stmt)
            SQLFreeHandle(SQL_HANDLE_STMT, m_stmt);
        if (m_connected)
            SQLDisconnect(m_dbc);
        SQLFreeHandle(SQL_HANDLE_DBC, m_dbc);
        SQLFreeHandle(SQL_HANDLE_ENV, m_env);
    }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // The connection string is used as given, with no prompt. Its diagnostics are kept whether or
    // not the login succeeds, and a statement handle exists only after a successful connect.
    bool connect(const std::string& cs)
    {
        SQLCHAR out[1024];
        SQLSMALLINT outLen = 0;
        const SQLRETURN rc = SQLDriverConnect(
            m_dbc, nullptr, reinterpret_cast<SQLCHAR*>(const_cast<char*>(cs.c_str())), SQL_NTS, out,
            sizeof out, &outLen, SQL_DRIVER_NOPROMPT);
        // Records are read straight after SQLDriverConnect, before any other call on the handle
        // can replace them.
        connectDiags = diagnostics(SQL_HANDLE_DBC, m_dbc);
        m_connected = SQL_SUCCEEDED(rc);
        if (m_connected)
            SQLAllocHandle(SQL_HANDLE_STMT, m_dbc, &m_stmt);
        return m_connected;
    }

    // The timeout is in seconds, and 0 means none; exec picks it up on the next SQLExecDirect.
    void setTimeout(SQLULEN seconds)
    {
        SQLSetStmtAttr(m_stmt, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(seconds), 0);
    }

    // Runs a batch and drains every result, collecting rows, counts and messages.
    Result exec(const std::string& sql)
    {
        // Drains a batch result by result. Each pass reads the current result's diagnostics, then
        // stores either its rows or its row count, then asks SQLMoreResults for the next. For
        // "select 'first'; duplicate insert; select 'last'", the passes are set 1, an error
        // (errorsInRow 1), set 2 (back to 0), and then SQL_NO_DATA.
        Result r;
        SQLRETURN rc =
            SQLExecDirect(m_stmt, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.c_str())),
                          static_cast<SQLINTEGER>(sql.size()));
        r.rc = rc;
        // Two errors in a row end the loop even without SQL_NO_DATA: on a lost connection,
        // SQLExecDirect and the following SQLMoreResults both fail, so this ends after two passes.
        // A single error between results lets the rest of the batch be read.
        for (int errorsInRow = 0; rc != SQL_NO_DATA && errorsInRow < 2;) {
            // Diagnostics are collected first because the next ODBC call on the statement clears
            // them.
            auto d = diagnostics(SQL_HANDLE_STMT, m_stmt);
            r.diags.insert(r.diags.end(), d.begin(), d.end());
            if (rc == SQL_ERROR) {
                r.anyError = true;
                ++errorsInRow;
            } else {
                errorsInRow = 0;
                SQLSMALLINT cols = 0;
                // A result with no columns is a statement's row count, not a row set.
                SQLNumResultCols(m_stmt, &cols);
                if (cols > 0) {
                    // Column names are taken only for the first row set, so later sets with other
                    // columns leave them unchanged.
                    if (r.sets.empty())
                        for (SQLUSMALLINT c = 1; c <= cols; ++c) {
                            SQLCHAR name[256] = {};
                            SQLSMALLINT nameLen = 0, type = 0, digits = 0, nullable = 0;
                            SQLULEN size = 0;
                            // A column name longer than 255 bytes is cut off, and an unnamed
                            // column, such as count(*), gives an empty name.
                            SQLDescribeCol(m_stmt, c, name, sizeof name, &nameLen, &type, &size,
                                           &digits, &nullable);
                            r.columns.emplace_back(reinterpret_cast<char*>(name));
                        }
                    // fetchAll may add records and set anyError itself when a fetch fails partway
                    // through the set.
                    r.sets.push_back(fetchAll(cols, r));
                } else {
                    // -1 stays when the driver reports no count, so every result without columns
                    // still adds one entry.
                    SQLLEN count = -1;
                    SQLRowCount(m_stmt, &count);
                    r.counts.push_back(count);
                }
            }
            rc = SQLMoreResults(m_stmt);
        }
        // SQL_CLOSE closes the cursor and discards any results not yet read, leaving the statement
        // handle ready for the next batch.
        SQLFreeStmt(m_stmt, SQL_CLOSE);
        return r;
    }

    // The records of the most recent connect attempt, which the login tests search after a refused
    // login.
    std::vector<Diag> connectDiags;
    // The raw connection handle, for connection attributes and for SQLEndTran.
    SQLHDBC dbc() const { return m_dbc; }

    // Reads the first value of the first row and closes the statement with the rest unread,
    // as a data set that is opened, read once and closed does.
    std::string firstValueThenClose(const std::string& sql)
    {
        std::string v = "<none>";
        // SQL_NTS lets the driver find the length from the terminator.
        if (SQL_SUCCEEDED(SQLExecDirect(
                m_stmt, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.c_str())), SQL_NTS)) &&
            SQL_SUCCEEDED(SQLFetch(m_stmt))) {
            char buf[256] = {};
            SQLLEN ind = 0;
            // Only the first 255 bytes of the value are read; the rest of the row and every later
            // row stay unread.
            if (SQL_SUCCEEDED(SQLGetData(m_stmt, 1, SQL_C_CHAR, buf, sizeof buf, &ind)))
                v = ind == SQL_NULL_DATA ? "<null>" : buf;
        }
        // The cursor is closed with rows still pending, which is the state the test with unread
        // rows depends on.
        SQLFreeStmt(m_stmt, SQL_CLOSE);
        return v;
    }

private:
    // Fetches rows until SQL_NO_DATA, reading each column with SQLGetData in chunks. A failed
    // fetch stores its records, sets anyError and ends the set with the rows read so far.
    std::vector<Row> fetchAll(SQLSMALLINT cols, Result& r)
    {
        std::vector<Row> rows;
        for (;;) {
            const SQLRETURN f = SQLFetch(m_stmt);
            if (f == SQL_NO_DATA)
                break;
            if (f == SQL_ERROR) {
                r.anyError = true;
                auto d = diagnostics(SQL_HANDLE_STMT, m_stmt);
                r.diags.insert(r.diags.end(), d.begin(), d.end());
                break;
            }
            Row row;
            for (SQLUSMALLINT c = 1; c <= static_cast<SQLUSMALLINT>(cols); ++c) {
                std::string value;
                bool null = false;
                for (;;) {
                    char buf[65536];
                    SQLLEN ind = 0;
                    const SQLRETURN g = SQLGetData(m_stmt, c, SQL_C_CHAR, buf, sizeof buf, &ind);
                    // A chunk that does not succeed ends the column with what has been gathered;
                    // SQL_NO_DATA comes once the whole value has been read.
                    if (g == SQL_NO_DATA || !SQL_SUCCEEDED(g))
                        break;
                    if (ind == SQL_NULL_DATA) {
                        null = true;
                        break;
                    }
                    // While more data remain, ind is the remaining total or SQL_NO_TOTAL, and the
                    // buffer holds 65535 bytes plus a terminator. A 1048576-byte value therefore
                    // arrives as 16 chunks of 65535 bytes and then 16 bytes with ind 16.
                    const size_t got = ind == SQL_NO_TOTAL || ind >= static_cast<SQLLEN>(sizeof buf)
                                           ? sizeof buf - 1
                                           : static_cast<size_t>(ind);
                    value.append(buf, got);
                    // SQL_SUCCESS marks the last chunk; SQL_SUCCESS_WITH_INFO means the data were
                    // cut at the buffer and more remain.
                    if (g == SQL_SUCCESS)
                        break;
                }
                // An SQL NULL becomes an empty optional, so it stays distinct from an empty
                // string.
                row.push_back(null ? std::nullopt : std::optional<std::string>(value));
            }
            rows.push_back(std::move(row));
        }
        return rows;
    }

    SQLHENV m_env = SQL_NULL_HANDLE;
    SQLHDBC m_dbc = SQL_NULL_HANDLE;
    SQLHSTMT m_stmt = SQL_NULL_HANDLE;
    // Decides whether the destructor disconnects; it is true only after a successful connect.
    bool m_connected = false;
};

std::string value(const Result& r, size_t set = 0, size_t row = 0, size_t col = 0)
{
    if (set >= r.sets.size() || row >= r.sets[set].size() || col >= r.sets[set][row].size())
        return "<none>";
    return r.sets[set][row][col].value_or("<null>");
}

// Reads the whole file as bytes. A file that does not exist yet reads as empty, so awaitBatch just
// keeps waiting.
std::string readFile(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// Each test starts with a server holding the database shop. A test that needs other options drops
// that server and starts a new one through start.
class StandinTest : public ::testing::Test
{
protected:
    std::unique_ptr<StandinServer> server;
    void start(const std::vector<std::string>& extra = {})
    {
        std::vector<std::string> args = {"--database", "shop"};
        // The extra options come after the fixed ones, so a test adds switches without losing the
        // database.
        args.insert(args.end(), extra.begin(), extra.end());
        server = std::make_unique<StandinServer>(args);
    }
    void SetUp() override { start(); }

    // Restarts the server with a trace file, whose batches awaitBatch watches.
    void startTraced()
    {
        // The running server is dropped first, so the traced one is the only one the test talks
        // to.
        server.reset();
        start({"--trace", traceFile});
    }
    // Waits until a batch holding the text has reached the server (its trace), at most 10 s.
    bool awaitBatch(const std::string& text) const
    {
        // The whole trace file is read again every 10 ms until the text appears or 10 s have
        // passed.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (readFile(traceFile).find(text) == std::string::npos) {
            if (std::chrono::steady_clock::now() > until)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }
    // traceFolder is declared before traceFile, and members are initialized in declaration order,
    // so the folder exists when traceFile's name is taken from it.
    testsupport::TempFolder traceFolder;
    const std::string traceFile = traceFolder.file("trace.txt");
    std::unique_ptr<Client> connect(const std::string& db = "shop")
    {
        auto c = std::make_unique<Client>();
        // EXPECT rather than ASSERT: a failed login is reported with the number of records, and
        // the client is still returned to the test.
        EXPECT_TRUE(c->connect(server->odbcConnectionString(db))) << c->connectDiags.size();
        return c;
    }
};

TEST_F(StandinTest, LoginChecksNamePasswordAndDatabase)
{
    struct Case {
        const char* user;
        const char* password;
        const char* database;
        long native; // 0: succeeds
        const char* text;
    };
    // native 0 marks a login that must succeed. The user name is matched without regard to case
    // ("SA"), a wrong password and an unknown user both give 18456, and an unknown database gives
    // 4060.
    const Case cases[] = {
        {"sa", StandinServer::Password, "shop", 0, ""},
        {"SA", StandinServer::Password, "master", 0, ""},
        {"sa", "secret1", "shop", 18456, "Login failed for user 'sa'."},
        {"bob", StandinServer::Password, "shop", 18456, "Login failed for user 'bob'."},
        {"sa", StandinServer::Password, "nosuch", 4060,
         "Cannot open database \"nosuch\" requested by the login. The login failed."},
    };
    for (const Case& c : cases) {
        Client client;
        const bool ok =
            client.connect(server->odbcConnectionString(c.database, c.password, c.user));
        EXPECT_EQ(ok, c.native == 0) << c.user << "/" << c.database;
        if (c.native != 0) {
            bool found = false;
            for (const Diag& d : client.connectDiags)
                found = found || (d.native == c.native && d.text == c.text);
            EXPECT_TRUE(found) << c.user << "/" << c.database;
        }
    }
}

TEST_F(StandinTest, EveryTdsVersionGetsRowsCountsAndTypes)
{
    for (const char* version : {"7.1", "7.2", "7.3", "7.4"}) {
        std::string cs = server->odbcConnectionString("shop");
        // The connection string must contain "TDS_Version=7.4", the 15 characters replaced here;
        // without it, find returns npos and replace throws.
        cs.replace(cs.find("TDS_Version=7.4"), 15, std::string("TDS_Version=") + version);
        Client c;
        ASSERT_TRUE(c.connect(cs)) << version;
        // version[2] is the minor digit, so "7.1" gives table t1 and each pass of the loop uses
        // its own table in the one database.
        const std::string table = std::string("t") + version[2];
        Result r =
            c.exec("create table " + table +
                   " (id int, name nvarchar(20), big bigint, f float, price decimal(12, 2))\n"
                   "insert into " +
                   table +
                   " values (1, N'one', 5000000000, 1.5, 88)\n"
                   "insert into " +
                   table +
                   " values (2, NULL, NULL, NULL, NULL)\n"
                   "select id, name, big, f, price from " +
                   table + " order by id");
        EXPECT_EQ(r.rc, SQL_SUCCESS) << version << r.texts();
        ASSERT_EQ(r.sets.size(), 1u) << version;
        EXPECT_EQ(r.columns, (std::vector<std::string>{"id", "name", "big", "f", "price"}));
        ASSERT_EQ(r.sets[0].size(), 2u);
        // The bigint exceeds 32 bits, and decimal(12, 2) prints 88 with its two places, as
        // "88.00".
        EXPECT_EQ(r.sets[0][0], (Row{"1", "one", "5000000000", "1.5", "88.00"})) << version;
        EXPECT_EQ(r.sets[0][1], (Row{"2", std::nullopt, std::nullopt, std::nullopt, std::nullopt}))
            << version;
    }
}

TEST_F(StandinTest, DecimalAndMoneyColumnsKeepTheirScale)
{
    auto c = connect();
    Result r =
        c->exec("CREATE TABLE [dbo].[Goods] ([Price] [decimal] (12, 2) NULL, [Cost] [money] NULL, "
                "[Qty] numeric(5) NULL, [Rate] decimal(4, 2) NULL)\n"
                "insert into Goods values (59.5, 1.5, 7, 1.25)\n"
                "insert into Goods values (-0.05, 0, -3, 123.5)\n"
                "select Price, Cost, Qty, Rate from Goods");
    ASSERT_EQ(r.sets.size(), 1u) << r.texts();
    // 123.5 does not fit decimal(4, 2): the column falls back to plain numbers.
    EXPECT_EQ(r.sets[0], (std::vector<Row>{{"59.50", "1.5000", "7", "1.25"},
                                           {"-0.05", "0.0000", "-3", "123.5"}}));
}

TEST_F(StandinTest, BatchOfSeveralStatementsGivesEachCount)
{
    auto c = connect();
    Result r = c->exec(
        "CREATE TABLE [dbo].[goods] ([id] [int] IDENTITY (1, 1) NOT NULL, [name] [nvarchar] (50) "
        "NULL) ON [PRIMARY]\n"
        "insert into dbo.goods (name) values (N'a')\n"
        "insert into dbo.goods (name) values (N'b');insert into dbo.goods (name) values (N'c')\n"
        "update goods set name = 'x' where id > 1\n"
        "select count(*) from goods");
    EXPECT_EQ(r.rc, SQL_SUCCESS) << r.texts();
    // Three inserts of one row each, then the update of the two rows with id above 1 (2 and 3);
    // the CREATE TABLE adds no count. The two inserts joined by ';' on one line still count
    // separately.
    EXPECT_EQ(r.counts, (std::vector<SQLLEN>{1, 1, 1, 2}));
    EXPECT_EQ(value(r), "3");
    // count(*) has no name, so its column comes back as an empty string.
    EXPECT_EQ(r.columns, std::vector<std::string>{""});

    Result ids = c->exec("select id, name from goods order by id");
    ASSERT_EQ(ids.sets.size(), 1u);
    EXPECT_EQ(ids.sets[0], (std::vector<Row>{{"1", "a"}, {"2", "x"}, {"3", "x"}}));
}

TEST_F(StandinTest, ErrorAfterAFirstResultSetFailsTheBatch)
{
    auto c = connect();
    c->exec("create table k (id int primary key)\ninsert into k values (1)");
    // A failing statement ends only itself; the batch goes on.
    Result r = c->exec("select 'first'; insert into k values (1); select 'last'");
    // The first set arrived before the duplicate key failed.
    EXPECT_EQ(value(r), "first");
    EXPECT_TRUE(r.anyError);
    ASSERT_TRUE(r.hasNative(2627)) << r.texts();
    for (const Diag& d : r.diags)
        if (d.native == 2627) {
            EXPECT_EQ(d.state, "23000");
        }
    // Two sets show that the select after the failed insert still ran.
    ASSERT_EQ(r.sets.size(), 2u) << r.texts();
    EXPECT_EQ(value(r, 1), "last");

    // A name that does not resolve ends the whole batch, as on SQL Server.
    Result missing = c->exec("select 'first'; select * from nosuch; insert into k values (2)");
    EXPECT_EQ(value(missing), "first");
    ASSERT_TRUE(missing.hasNative(208)) << missing.texts();
    for (const Diag& d : missing.diags)
        if (d.native == 208) {
            EXPECT_EQ(d.state, "42S02");
            EXPECT_EQ(d.text, "Invalid object name 'nosuch'.");
        }
    // The one row from set-up is still the only one, so the insert after the unresolved name never
    // ran.
    EXPECT_EQ(value(c->exec("select count(*) from k")), "1");
}

TEST_F(StandinTest, SyntaxErrorRunsNothingOfTheBatch)
{
    auto c = connect();
    c->exec("create table t (a int)");
    Result r = c->exec("insert into t values (1)\nselec 2");
    // The whole batch fails at once: the misspelled second line stops the first line from running,
    // as the count of 0 below shows.
    EXPECT_EQ(r.rc, SQL_ERROR);
    ASSERT_TRUE(r.hasNative(102)) << r.texts();
    EXPECT_EQ(r.diags[0].text, "Incorrect syntax near 'selec'.");
    EXPECT_EQ(value(c->exec("select count(*) from t")), "0");
}

TEST_F(StandinTest, InformationalMessagesArriveWithTheirNumbers)
{
    auto c = connect();
    // PRINT joins its texts into one message; RAISERROR at severity 10 is informational and fills
    // %s and %d from its arguments, giving "note x 7".
    Result r = c->exec("print N'hello ' + 'there'\nraiserror('note %s %d', 10, 3, 'x', 7)");
    EXPECT_EQ(r.rc, SQL_SUCCESS_WITH_INFO) << r.texts();
    ASSERT_GE(r.diags.size(), 2u);
    EXPECT_EQ(r.diags[0].text, "hello there");
    EXPECT_EQ(r.diags[0].native, 0);
    EXPECT_EQ(r.diags[0].state, "01000");
    EXPECT_EQ(r.diags[1].text, "note x 7");
    EXPECT_EQ(r.diags[1].native, 50000);

    // Severity 16 makes the same kind of message an error, so rc becomes SQL_ERROR, with the
    // number still 50000.
    Result e = c->exec("raiserror(N'stop here', 16, 1)");
    EXPECT_EQ(e.rc, SQL_ERROR);
    ASSERT_FALSE(e.diags.empty());
    EXPECT_EQ(e.diags[0].text, "stop here");
    EXPECT_EQ(e.diags[0].native, 50000);
}

TEST_F(StandinTest, MegabyteBatchArrivesWhole)
{
    auto c = connect();
    // Every 997th character is replaced by a letter so that a lost, repeated or reordered chunk
    // changes the value. For example, position 997 gets 'a' + 997 % 26 = 'j'.
    std::string big(1 << 20, 'x');
    for (size_t i = 0; i < big.size(); i += 997)
        big[i] = static_cast<char>('a' + i % 26);
    Result r = c->exec("create table big (v nvarchar(max))\ninsert into big values (N'" + big +
                       "')\n"
                       "select len(v) from big");
    EXPECT_EQ(r.rc, SQL_SUCCESS) << r.texts();
    // len() counts all 1048576 characters, so none were lost on the way in.
    EXPECT_EQ(value(r), std::to_string(big.size()));
    // And back again as one long value.
    Result back = c->exec("select v from big");
    const std::string got = value(back);
    EXPECT_EQ(got.size(), big.size());
    // EXPECT_TRUE rather than EXPECT_EQ, so a failure does not print two megabyte values.
    EXPECT_TRUE(got == big) << "the long value came back changed";
}

TEST_F(StandinTest, ChineseTextFromACp936ClientComesBackByteIdentical)
{
    server.reset();
    testsupport::TempFolder traceDir;
    const std::string trace = traceDir.file("trace.txt");
    start({"--trace", trace});
    auto c = connect();
    // The value is sent as CP936 bytes and must come back as exactly these bytes.
    const std::string gbk = "\xD6\xD0\xCE\xC4\xC9\xCC\xC6\xB7"; // 中文商品 in CP936
    Result r = c->exec("create table n (v nvarchar(20))\ninsert into n values (N'" + gbk +
                       "')\nselect v from n");
    EXPECT_EQ(r.rc, SQL_SUCCESS) << r.texts();
    EXPECT_EQ(value(r), gbk);
    // The server saw, and stored, the characters themselves.
    const std::string utf8 = "\xE4\xB8\xAD\xE6\x96\x87\xE5\x95\x86\xE5\x93\x81";
    // The trace must hold the batch in the encoding the server decoded it to, as given by the
    // bytes above.
    EXPECT_NE(readFile(trace).find("insert into n values (N'" + utf8 + "')"), std::string::npos);
    const std::string sent =
        "create table n (v nvarchar(20))\ninsert into n values (N'" + utf8 + "')\nselect v from n";
    // Each traced batch is written as "batch", its length in bytes, a newline, the text and a
    // newline; the length is that of the decoded text.
    EXPECT_NE(readFile(trace).find("batch " + std::to_string(sent.size()) + "\n" + sent + "\n"),
              std::string::npos);
}

// The one %s is the backup file. STATS = 10 asks for a progress message at every ten percent, and
// the trailing select makes the batch return a row as well.
const char* const BackupBatch =
    "BACKUP DATABASE [shop] TO  DISK ='%s' WITH INIT ,  NOUNLOAD , NOSKIP ,  "
    "STATS = 10,  NOFORMAT ;Select 'ok'";
// The three %s are the backup file, the logical name of the data file and that of the log file, in
// that order. The batch switches its connection to master and ends by setting the database online
// again.
const char* const RestoreBatch = "Use Master;ALTER DATABASE [shop] SET OFFLINE WITH ROLLBACK "
                                 "IMMEDIATE;Restore Database [shop] From disk ='%s' "
                                 "With Move '%s' to 'shop_Data.mdf',Move '%s' to "
                                 "'shop_Log.ldf';ALTER DATABASE [shop] SET ONLINE "
                                 "WITH ROLLBACK IMMEDIATE;";

// Fills a pattern with up to three texts. Arguments beyond the pattern's %s are ignored, and a
// result longer than 2047 bytes is cut off by snprintf.
std::string format(const char* pattern, const std::string& a, const std::string& b = {},
                   const std::string& c = {})
{
    char buf[2048];
    std::snprintf(buf, sizeof buf, pattern, a.c_str(), b.c_str(), c.c_str());
    return buf;
}

TEST_F(StandinTest, BackupThenChangeThenRestoreGivesTheOldDataBack)
{
    testsupport::TempFolder dir;
    const std::string path = dir.file("it's.dat");
    // The file on disk is "it's.dat"; this doubled-quote spelling is the one that fits inside the
    // SQL string literal.
    const std::string quoted = dir.file("it''s.dat");
    auto c = connect();
    c->exec(
        "create table stock (item nvarchar(20), qty int)\ninsert into stock values ('bolt', 5)");

    Result b = c->exec(format(BackupBatch, quoted));
    EXPECT_EQ(b.rc, SQL_SUCCESS_WITH_INFO) << b.texts();
    EXPECT_EQ(value(b), "ok");
    // Ten progress messages (10 to 100 percent), and further records up to the final success
    // message.
    ASSERT_GE(b.diags.size(), 12u) << b.texts();
    EXPECT_EQ(b.diags[0].text, "10 percent processed.");
    EXPECT_EQ(b.diags[9].text, "100 percent processed.");
    EXPECT_EQ(b.diags.back().text.rfind("BACKUP DATABASE successfully processed ", 0), 0u)
        << b.texts();
    EXPECT_EQ(b.diags.back().native, 3014);
    // The file exists under its unquoted name, so the doubled quote was read as one quote.
    EXPECT_EQ(access(path.c_str(), F_OK), 0);

    c->exec("update stock set qty = 0\ninsert into stock values ('nut', 9)");

    Result list = c->exec("Restore FileListonly From Disk = '" + quoted + "'");
    ASSERT_EQ(list.sets.size(), 1u) << list.texts();
    EXPECT_EQ(list.columns,
              (std::vector<std::string>{"LogicalName", "PhysicalName", "Type", "FileGroupName",
                                        "Size", "MaxSize", "FileId"}));
    // One row for the data file (Type D) and one for the log (Type L).
    ASSERT_EQ(list.sets[0].size(), 2u);
    // A database made without a file list has SQL Server's default logical names.
    EXPECT_EQ(value(list, 0, 0, 0), "shop");
    EXPECT_EQ(value(list, 0, 0, 2), "D");
    EXPECT_EQ(value(list, 0, 1, 0), "shop_log");
    EXPECT_EQ(value(list, 0, 1, 2), "L");

    // The logical names shop and shop_log are the ones the file list above reports.
    Result r = c->exec(format(RestoreBatch, quoted, "shop", "shop_log"));
    EXPECT_NE(r.rc, SQL_ERROR) << r.texts();
    EXPECT_FALSE(r.anyError) << r.texts();

    // The restore batch left this connection in master, so it switches back before reading.
    Result data = c->exec("use shop\nselect item, qty from stock");
    ASSERT_EQ(data.sets.size(), 1u) << data.texts();
    // The quantity is back to 5 and the 'nut' row added after the backup is gone.
    EXPECT_EQ(data.sets[0], (std::vector<Row>{{"bolt", "5"}}));
}

TEST_F(StandinTest, RestoreWithAWrongLogicalNameFailsAndLeavesTheData)
{
    testsupport::TempFolder dir;
    const std::string path = dir.file("b.dat");
    auto c = connect();
    c->exec("create table stock (qty int)\ninsert into stock values (1)");
    c->exec(format(BackupBatch, path));
    c->exec("update stock set qty = 2");

    // shop_Data and shop_Log do not match the shop and shop_log this database was made with, so
    // the restore must refuse with 3234 and then 3013.
    Result r = c->exec(format(RestoreBatch, path, "shop_Data", "shop_Log"));
    EXPECT_TRUE(r.anyError);
    ASSERT_TRUE(r.hasNative(3234)) << r.texts();
    ASSERT_TRUE(r.hasNative(3013)) << r.texts();
    for (const Diag& d : r.diags) {
        if (d.native == 3234) {
            EXPECT_EQ(
                d.text,
                "Logical file 'shop_Data' is not part of database 'shop'. Use RESTORE FILELISTONLY "
                "to list the logical file names.");
        }
        if (d.native == 3013) {
            EXPECT_EQ(d.text, "RESTORE DATABASE is terminating abnormally.");
        }
    }
    // The SET ONLINE after the failed restore still ran, and the data are as they were.
    auto fresh = connect();
    EXPECT_EQ(value(fresh->exec("select qty from stock")), "2");
}

TEST_F(StandinTest, DamagedOrForeignBackupFilesAreRefusedAndLeaveTheData)
{
    testsupport::TempFolder dir;
    const std::string path = dir.file("b.dat");
    auto c = connect();
    c->exec("create table stock (qty int)\ninsert into stock values (1)");
    c->exec(format(BackupBatch, path));
    c->exec("update stock set qty = 2");

    std::string bytes = readFile(path);
    // One byte 100 from the end is flipped so that the checksum no longer matches (3189); half of
    // the file is reported as truncated (3203), and a text file is not a backup (3241).
    bytes[bytes.size() - 100] ^= 0x55;
    const struct {
        std::string file;
        long native;
    } rows[] = {
        {dir.write("damaged.dat", bytes), 3189},
        {dir.write("truncated.dat", bytes.substr(0, bytes.size() / 2)), 3203},
        {dir.write("foreign.dat", "not a backup at all"), 3241},
    };
    for (const auto& row : rows) {
        Result r = c->exec(format(RestoreBatch, row.file, "shop", "shop"));
        EXPECT_TRUE(r.hasNative(row.native)) << row.file << "\n" << r.texts();
        EXPECT_TRUE(r.hasNative(3013)) << row.file;
        // A fresh connection for each check, since the restore batch left c in master.
        auto fresh = connect();
        EXPECT_EQ(value(fresh->exec("select qty from stock")), "2") << row.file;
    }
    // FILELISTONLY refuses the foreign file with the same number as a restore does.
    Result list = c->exec("Restore FileListonly From Disk = '" + rows[2].file + "'");
    EXPECT_TRUE(list.hasNative(3241)) << list.texts();
}

// VERIFYONLY reads the whole file against the checksum written with the backup: any damaged or
// missing byte, in the header or the data, fails with the reason and 3013.
TEST_F(StandinTest, VerifyOnlyAcceptsASoundBackupAndNamesWhatIsWrongWithAnyOther)
{
    testsupport::TempFolder dir;
    const std::string path = dir.file("b.dat");
    auto c = connect();
    c->exec("create table stock (qty int)\ninsert into stock values (1)");
    ASSERT_FALSE(c->exec(format(BackupBatch, path)).anyError);
    const std::string sound = readFile(path);

    Result ok = c->exec("RESTORE VERIFYONLY FROM DISK = '" + path + "'");
    EXPECT_EQ(ok.rc, SQL_SUCCESS_WITH_INFO) << ok.texts();
    EXPECT_FALSE(ok.anyError);
    ASSERT_EQ(ok.diags.size(), 1u) << ok.texts();
    EXPECT_EQ(ok.diags[0].native, 3262);
    EXPECT_EQ(ok.diags[0].text, "The backup set on file 1 is valid.");

    // Copies the sound backup with the lowest bit of one byte flipped.
    auto flipped = [&](size_t at) {
        std::string b = sound;
        b[at] = static_cast<char>(b[at] ^ 0x01);
        return b;
    };
    // "database shop" is 13 characters long, so offset 12 is its last character, a byte of the
    // header.
    const size_t nameAt = sound.find("database shop") + 12;
    const struct {
        const char* name;
        std::string bytes;
        long native;
        const char* says;
    } rows[] = {
        {"data byte changed", flipped(sound.size() - 100), 3189, "Damage to the backup set"},
        {"last byte changed", flipped(sound.size() - 1), 3189, "Damage to the backup set"},
        {"header byte changed", flipped(nameAt), 3189, "Damage to the backup set"},
        {"byte added", sound + "x", 3189, "Damage to the backup set"},
        {"cut in the data", sound.substr(0, sound.size() - 1), 3203, "truncated"},
        {"cut in the header", sound.substr(0, 30), 3203, "truncated"},
        {"empty", "", 3203, "truncated"},
        {"not a backup", "PK\x03\x04 something else", 3241, "incorrectly formed"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Every row rewrites the same v.dat, and the message must name that path.
        const std::string file = dir.write("v.dat", row.bytes);
        Result r = c->exec("RESTORE VERIFYONLY FROM DISK = '" + file + "'");
        EXPECT_EQ(r.rc, SQL_ERROR) << r.texts();
        // Exactly two records: the reason first and then 3013, with no progress or success
        // messages in between.
        ASSERT_EQ(r.diags.size(), 2u) << r.texts();
        EXPECT_EQ(r.diags[0].native, row.native) << r.texts();
        EXPECT_NE(r.diags[0].text.find(row.says), std::string::npos) << r.texts();
        EXPECT_NE(r.diags[0].text.find(file), std::string::npos) << r.texts();
        EXPECT_EQ(r.diags[1].native, 3013);
        EXPECT_EQ(r.diags[1].text, "VERIFY DATABASE is terminating abnormally.");
    }
    // A missing file is a device that cannot be opened (3201), not a damaged backup.
    Result missing = c->exec("RESTORE VERIFYONLY FROM DISK = '" + dir.file("none.dat") + "'");
    EXPECT_TRUE(missing.hasNative(3201)) << missing.texts();
    EXPECT_TRUE(missing.hasNative(3013)) << missing.texts();
}

TEST_F(StandinTest, BackupToADeviceThatCannotBeOpenedFailsAndTheBatchGoesOn)
{
    auto c = connect();
    c->exec("create table marks (m int)");
    Result r = c->exec(
        "BACKUP DATABASE [shop] TO  DISK ='/nonexistent/dir/b.dat' WITH INIT ,  STATS = 10 ;"
        "insert into marks values (1)");
    // rc is SQL_ERROR because the first result of the batch is the failed backup.
    EXPECT_EQ(r.rc, SQL_ERROR);
    ASSERT_GE(r.diags.size(), 2u);
    EXPECT_EQ(r.diags[0].native, 3201);
    EXPECT_EQ(r.diags[0].text, "Cannot open backup device '/nonexistent/dir/b.dat'. Operating "
                               "system error 2(No such file or directory).");
    EXPECT_EQ(r.diags[1].native, 3013);
    EXPECT_EQ(r.diags[1].text, "BACKUP DATABASE is terminating abnormally.");
    // The insert after the failed backup still ran, so that failure ends only its own statement.
    EXPECT_EQ(value(c->exec("select count(*) from marks")), "1");

    Result list = c->exec("Restore FileListonly From Disk = '/nonexistent/b.dat'");
    EXPECT_EQ(list.rc, SQL_ERROR);
    // FILELISTONLY on a missing file gives the same 3201.
    EXPECT_TRUE(list.hasNative(3201)) << list.texts();
}

TEST_F(StandinTest, OfflineDatabaseRefusesUseUntilOnline)
{
    // admin works from master, so its own session does not hold shop.
    auto admin = connect("master");
    auto user = connect("shop");
    user->exec("create table t (a int)");
    // Without ROLLBACK IMMEDIATE the other session stays, and finds the database offline.
    Result off = admin->exec("ALTER DATABASE [shop] SET OFFLINE");
    EXPECT_FALSE(off.anyError) << off.texts();

    Result use = admin->exec("use shop");
    // USE fails with 942 while the database is offline.
    EXPECT_TRUE(use.hasNative(942)) << use.texts();
    EXPECT_EQ(use.diags[0].text, "Database 'shop' cannot be opened because it is offline.");
    // The shop session stays connected but gets 942 on its next statement, and a new login to shop
    // is refused.
    EXPECT_TRUE(user->exec("select * from t").hasNative(942));
    Client late;
    EXPECT_FALSE(late.connect(server->odbcConnectionString("shop")));

    admin->exec("ALTER DATABASE shop SET ONLINE");
    EXPECT_FALSE(user->exec("insert into t values (1)").anyError);
    // A database that does not exist gives 911, which is distinct from offline.
    Result missing = admin->exec("use nosuch");
    EXPECT_TRUE(missing.hasNative(911)) << missing.texts();
}

TEST_F(StandinTest, OfflineWithRollbackImmediateEndsTheOtherSessionsOfThatDatabase)
{
    auto admin = connect("shop");
    auto idle = connect("shop");
    auto inTransaction = connect("shop");
    auto elsewhere = connect("master");
    EXPECT_FALSE(idle->exec("create table t (a int)").anyError);
    EXPECT_FALSE(inTransaction->exec("begin transaction\ninsert into t values (1)").anyError);

    Result off =
        admin->exec("use master\nALTER DATABASE [shop] SET OFFLINE WITH ROLLBACK IMMEDIATE");
    EXPECT_FALSE(off.anyError) << off.texts();

    // Their next request finds the connection gone, as after a link failure.
    for (Client* ended : {idle.get(), inTransaction.get()}) {
        // The first request finds the connection gone, after which the driver marks it dead, and
        // the second fails with SQLSTATE 08S01, a communication link failure.
        EXPECT_EQ(ended->exec("select 1").rc, SQL_ERROR);
        SQLUINTEGER dead = SQL_CD_FALSE;
        SQLGetConnectAttr(ended->dbc(), SQL_ATTR_CONNECTION_DEAD, &dead, 0, nullptr);
        EXPECT_EQ(dead, static_cast<SQLUINTEGER>(SQL_CD_TRUE));
        Result again = ended->exec("select 1");
        EXPECT_EQ(again.rc, SQL_ERROR);
        bool lost = false;
        for (const Diag& d : again.diags)
            lost = lost || d.state == "08S01";
        EXPECT_TRUE(lost) << again.texts();
    }
    // Sessions in another database, and the one that took it offline, carry on.
    EXPECT_EQ(value(elsewhere->exec("select 'still here'")), "still here");
    EXPECT_FALSE(admin->exec("ALTER DATABASE [shop] SET ONLINE").anyError);
    // The ended session's open transaction was rolled back.
    EXPECT_EQ(value(admin->exec("use shop\nselect count(*) from t")), "0");
}

TEST_F(StandinTest, DatabasesAreCreatedAndUsedByName)
{
    auto c = connect("master");
    EXPECT_FALSE(c->exec("CREATE DATABASE [stock2]").anyError);
    Result again = c->exec("create database stock2");
    // The second create, in another case, collides with the first (1801), so database names are
    // compared without regard to case.
    EXPECT_TRUE(again.hasNative(1801)) << again.texts();
    Result use = c->exec("USE [Stock2]\nselect db_name()");
    EXPECT_EQ(use.rc, SQL_SUCCESS_WITH_INFO);
    // [Stock2] opens the database, and the message reports the name as it was created, 'stock2'.
    EXPECT_EQ(use.diags[0].text, "Changed database context to 'stock2'.");
    EXPECT_EQ(value(use), "stock2");
    // Each database is kept in its own SQLite file in the data folder, named after the database.
    EXPECT_EQ(access((server->dataDir() + "stock2.sqlite").c_str(), F_OK), 0);
}

TEST_F(StandinTest, UpgradeScriptFormsRun)
{
    auto c = connect();
    const char* const batches[] = {
        "CREATE TABLE [dbo].[T_Goods] ([GoodsID] [int] IDENTITY (1, 1) NOT NULL ,[Name] [nvarchar] "
        "(50) "
        "COLLATE Chinese_PRC_CI_AS NULL ,[Made] [datetime] NULL ) ON [PRIMARY]",
        "ALTER TABLE [dbo].[T_Goods] WITH NOCHECK ADD CONSTRAINT [PK_T_Goods] PRIMARY KEY  "
        "CLUSTERED ([GoodsID])  ON [PRIMARY]",
        "ALTER TABLE [dbo].[T_Goods] ADD CONSTRAINT [DF_T_Goods_Made] DEFAULT (getdate()) FOR "
        "[Made]",
        "ALTER TABLE [dbo].[T_Goods] ADD [Price] [money] NULL",
        "INSERT INTO [dbo].[T_Goods] ([Name], [Made], [Price]) VALUES (N'bolt', GETDATE(), 1.5)",
        "if exists (select * from dbo.sysobjects where id = object_id(N'[dbo].[v_goods]') and "
        "OBJECTPROPERTY(id, N'IsView') = 1)\ndrop view [dbo].[v_goods]",
        "CREATE VIEW dbo.v_goods\nAS\nSELECT GoodsID, Name, Price FROM dbo.T_Goods",
        "if exists (select * from dbo.sysobjects where id = object_id(N'[dbo].[v_goods]') and "
        "OBJECTPROPERTY(id, N'IsView') = 1)\ndrop view [dbo].[v_goods]",
        "IF OBJECT_ID('T_Old') IS NOT NULL DROP TABLE T_Old",
        "SET QUOTED_IDENTIFIER ON\nSET ANSI_NULLS ON",
        "if not exists (select * from syscolumns where id = object_id('T_Goods') and name = "
        "'Memo')\n"
        "ALTER TABLE T_Goods ADD Memo nvarchar(200) NULL",
        "UPDATE T_Goods SET Memo = N'm' WHERE GoodsID = 1",
    };
    // Each statement runs as a batch of its own and must finish without an error.
    for (const char* b : batches) {
        Result r = c->exec(b);
        EXPECT_FALSE(r.anyError) << b << "\n" << r.texts();
    }
    Result r = c->exec("select Name, Price, Memo, len(Made) from T_Goods");
    ASSERT_EQ(r.sets.size(), 1u) << r.texts();
    // money shows four places, and len(Made) is 23, the length of a datetime printed as text such
    // as "2024-03-05 10:00:00.000" (10 + 1 + 8 + 4).
    EXPECT_EQ(r.sets[0], (std::vector<Row>{{"bolt", "1.5000", "m", "23"}}));
    // The view made by the script is dropped again by its second existence check, so no entry
    // remains in sysobjects.
    EXPECT_EQ(value(c->exec("select count(*) from sysobjects where name = 'v_goods'")), "0");
    // A second IDENTITY row numbers itself.
    c->exec("insert into T_Goods (Name) values ('nut')");
    EXPECT_EQ(value(c->exec("select max(GoodsID) from T_Goods")), "2");
}

TEST_F(StandinTest, AttentionIsAcknowledgedAndTheConnectionStaysUsable)
{
    auto c = connect();
    // With a timeout of 1 s against a 20 s WAITFOR, the driver gives up and cancels, and SQLSTATE
    // HYT00 marks the expired timeout.
    c->setTimeout(1);
    const auto t0 = std::chrono::steady_clock::now();
    Result r = c->exec("WAITFOR DELAY '00:00:20'");
    EXPECT_EQ(r.rc, SQL_ERROR);
    bool timeout = false;
    for (const Diag& d : r.diags)
        timeout = timeout || d.state == "HYT00";
    EXPECT_TRUE(timeout) << r.texts();
    // Well under the 20 s delay, so the server stopped waiting when it was cancelled.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
    // 0 turns the timeout off again before the connection is checked.
    c->setTimeout(0);
    EXPECT_EQ(value(c->exec("select 'still here'")), "still here");
}

TEST_F(StandinTest, ClientsAreServedAtTheSameTime)
{
    startTraced();
    auto slow = connect();
    auto quick = connect();
    // The slow batch runs on its own thread so that the quick one can be sent while the slow one
    // is still at the server.
    std::thread waiter([&] { slow->exec("WAITFOR DELAY '00:00:02'"); });
    const bool slowBatchArrived = awaitBatch("WAITFOR DELAY '00:00:02'");
    // The thread is joined before FAIL returns, since destroying a std::thread that can still be
    // joined calls std::terminate.
    if (!slowBatchArrived) {
        waiter.join();
        FAIL() << "the slow batch never reached the server";
    }
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(value(quick->exec("select 1")), "1");
    // Less than the 2 s of the delay, so the quick batch did not wait behind the slow one.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(1500));
    waiter.join();
}

TEST_F(StandinTest, FailPatternFailsMatchingBatchesAlwaysOrTheFirstTimes)
{
    server.reset();
    // "boom:2" fails the first two batches containing "boom"; "never", with no count, fails every
    // batch that contains it.
    start({"--fail-pattern", "boom:2", "--fail-pattern", "never"});
    auto c = connect();
    c->exec("create table t (a int)");
    for (int i = 0; i < 3; ++i) {
        Result r = c->exec("insert into t values (1) -- boom");
        // Passes 0 and 1 fail and pass 2 runs, leaving one row.
        EXPECT_EQ(r.anyError, i < 2) << i;
        if (i < 2) {
            ASSERT_FALSE(r.diags.empty());
            EXPECT_EQ(r.diags[0].native, 50000);
        }
    }
    EXPECT_TRUE(c->exec("select 'never'").anyError);
    // "never again" also contains "never", so the pattern matches text anywhere in the batch.
    EXPECT_TRUE(c->exec("select 'never again'").anyError);
    // Failed batches ran nothing.
    EXPECT_EQ(value(c->exec("select count(*) from t")), "1");
}

TEST_F(StandinTest, DelaySlowsEveryBatch)
{
    server.reset();
    start({"--delay-ms", "300"});
    auto c = connect();
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(value(c->exec("select 1")), "1");
    // The delay is added to every batch, so even a trivial select takes at least 300 ms.
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(300));
}

TEST_F(StandinTest, DropAfterClosesTheConnectionAtTheNextBatch)
{
    server.reset();
    // Two batches are answered, and the connection is closed when the third one arrives.
    start({"--drop-after", "2"});
    auto c = connect();
    EXPECT_FALSE(c->exec("select 1").anyError);
    EXPECT_FALSE(c->exec("select 2").anyError);
    Result third = c->exec("select 3");
    EXPECT_EQ(third.rc, SQL_ERROR);
    // The third batch gets no rows at all, only the error.
    EXPECT_TRUE(third.sets.empty());
    // A new connection counts afresh.
    auto again = connect();
    EXPECT_EQ(value(again->exec("select 4")), "4");
}

TEST_F(StandinTest, DropMidReplyLosesTheConnectionAfterTheRows)
{
    server.reset();
    start({"--drop-mid-reply", "cut here"});
    auto c = connect();
    Result r = c->exec("select 'row' -- cut here");
    // The row arrives first, then the connection is lost before the reply is complete, so one
    // result holds both the value and an error.
    EXPECT_EQ(value(r), "row");
    EXPECT_TRUE(r.anyError) << r.texts();
    // The connection stays lost for the next batch.
    EXPECT_EQ(c->exec("select 1").rc, SQL_ERROR);
}

TEST_F(StandinTest, SigtermEndsCleanlyWithConsistentFiles)
{
    startTraced();
    auto c = connect();
    c->exec("create table kept (a int)\ninsert into kept values (7)");
    auto idle = connect();
    std::thread waiter([&] { idle->exec("WAITFOR DELAY '00:00:30'"); });
    // The stop comes while the server works on the long batch.
    EXPECT_TRUE(awaitBatch("WAITFOR DELAY '00:00:30'"))
        << "the long batch never reached the server";
    const auto t0 = std::chrono::steady_clock::now();
    // stop() must give 0 within 10 s even though a 30 s batch is still running.
    EXPECT_EQ(server->stop(), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
    // The waiting client's batch returns once the server is gone, so the thread can be joined.
    waiter.join();

    sqlite3* db = nullptr;
    // The data file is opened read-only by SQLite itself, outside the server, to check what was
    // stored.
    ASSERT_EQ(sqlite3_open_v2((server->dataDir() + "shop.sqlite").c_str(), &db,
                              SQLITE_OPEN_READONLY, nullptr),
              SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "select a from kept", -1, &st, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(st, 0), 7);
    sqlite3_finalize(st);
    sqlite3_close(db);
    // access returns -1 when the file is missing; no SQLite rollback journal may be left beside
    // the database.
    EXPECT_EQ(access((server->dataDir() + "shop.sqlite-journal").c_str(), F_OK), -1);
}

TEST_F(StandinTest, EncryptionDemandedByTheClientIsRefused)
{
    Client c;
    // The server answers the demand for encryption by refusing the connection.
    EXPECT_FALSE(c.connect(server->odbcConnectionString("shop") + ";Encryption=require"));
}

TEST(StandinOptions, OnlyLoopbackAddressesAndALoginAreAccepted)
{
    testsupport::TempFolder data;
    auto run = [&](const std::string& args) {
        const std::string cmd = StandinServer::program() + " --data " + data.path() + " --port 0 " +
                                args + " >/dev/null 2>&1 </dev/null";
        // Each run uses a fresh port (0) and discards its output, and only the exit status is
        // checked: 2 for a usage error and 0 for --help.
        return WEXITSTATUS(std::system(cmd.c_str()));
    };
    EXPECT_EQ(run("--login-file " + data.path() + "missing.txt"), 2);
    EXPECT_EQ(run("--login-file " + data.write("bad.txt", "no colon here\n")), 2);
    EXPECT_EQ(run("--login sa:x --address 10.0.0.1"), 2);
    // "localhost" is refused as well: the address must be given in numeric loopback form.
    EXPECT_EQ(run("--login sa:x --address localhost"), 2);
    // Without any login or login file, the server refuses to start.
    EXPECT_EQ(run(""), 2);
    EXPECT_EQ(run("--help"), 0);
}

TEST(StandinAddresses, FurtherLoopbackAddressesAnswerToo)
{
    StandinServer server({"--address", "127.0.0.2"});
    std::string cs = server.odbcConnectionString("master");
    cs.replace(cs.find("Server=127.0.0.1"), 16, "Server=127.0.0.2");
    Client c;
    ASSERT_TRUE(c.connect(cs));
    EXPECT_EQ(value(c.exec("select 'two'")), "two");
    // A fresh data folder holds master and nothing else.
    Result dbs = c.exec("create database x");
    EXPECT_FALSE(dbs.anyError);
    std::string files;
    if (FILE* p = popen(("ls " + server.dataDir()).c_str(), "r")) {
        char buf[256];
        while (fgets(buf, sizeof buf, p))
            files += buf;
        pclose(p);
    }
    // ls lists the names in sorted order, one per line; with no --database option, only master and
    // the database made here exist.
    EXPECT_EQ(files, "master.sqlite\nx.sqlite\n");
}

TEST(StandinLoginFile, LoginsComeFromAFile)
{
    testsupport::TempFolder dir;
    // A comment line, CRLF line ends and a blank line are allowed. The name ends at the first
    // colon, so the password "Pa:ss w0rd" keeps its colon and its space.
    const std::string file = dir.write("logins.txt", "# test logins\r\nop:Pa:ss w0rd\r\n\r\n");
    StandinServer server({"--login-file", file});
    Client c;
    EXPECT_TRUE(c.connect(server.odbcConnectionString("master", "Pa:ss w0rd", "op")));
    Client fixtureLogin;
    // The fixture's own login still works alongside the logins from the file.
    EXPECT_TRUE(fixtureLogin.connect(server.odbcConnectionString("master")));
}

TEST(StandinTsql, FreeTdsCommandLineClientTalksToIt)
{
    StandinServer server({"--database", "shop"});
    testsupport::TempFolder dir;
    const std::string script =
        dir.write("in.sql", "create table t (id int, name nvarchar(10))\n"
                            "insert into t values (41, N'tsql')\n"
                            "select id + 1, name from t\ngo\nprint 'printed'\ngo\nexit\n");
    // tsql reads the script from stdin, sending each part ended by "go" as a batch.
    const std::string cmd = "TDSVER=7.3 tsql -H 127.0.0.1 -p " + std::to_string(server.port()) +
                            " -U " + StandinServer::User + " -P " + StandinServer::Password +
                            " -D shop < " + script + " 2>&1";
    std::string output;
    if (FILE* p = popen(cmd.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0)
            output.append(buf, n);
        pclose(p);
    }
    // tsql prints columns separated by tabs, and id + 1 of 41 is 42.
    EXPECT_NE(output.find("42\ttsql"), std::string::npos) << output;
    EXPECT_NE(output.find("printed"), std::string::npos) << output;
}

} // namespace

namespace
{

TEST_F(StandinTest, FailuresCarrySqlServerNumbersAndTexts)
{
    auto c = connect();
    c->exec("create table t (id int primary key, name nvarchar(10) not null)\ninsert into t values "
            "(1, 'a')");
    struct Case {
        const char* batch;
        long native;
        const char* text; // empty: only the number is checked
    };
    const Case cases[] = {
        {"select * from nosuch", 208, "Invalid object name 'nosuch'."},
        {"select nosuch from t", 207, "Invalid column name 'nosuch'."},
        {"create table t (a int)", 2714, "There is already an object named 't' in the database."},
        {"insert into t values (1, 'b')", 2627, ""},
        {"insert into t (id) values (2)", 515,
         "Cannot insert the value NULL into column 'name', table 't'; column does not allow nulls. "
         "INSERT fails."},
        {"drop table nosuch", 3701,
         "Cannot drop the table 'nosuch', because it does not exist or you do not have "
         "permission."},
        {"select nofunc(1)", 195, "'nofunc' is not a recognized built-in function name."},
        {"use nosuch", 911,
         "Database 'nosuch' does not exist. Make sure that the name is entered correctly."},
        {"exec sp_nothing", 2812, "Could not find stored procedure 'sp_nothing'."},
        {"insert into t values (1)", 213,
         "Column name or number of supplied values does not match table definition."},
        {"select 1 from", 102, "Incorrect syntax near 'from'."},
        {"commit", 3902, "The COMMIT TRANSACTION request has no corresponding BEGIN TRANSACTION."},
        {"WAITFOR DELAY '25:00'", 148,
         "Incorrect time syntax in time string '25:00' used with WAITFOR."},
    };
    // Each statement runs alone and must fail, and the first record carries the expected number
    // (and text, when one is given).
    for (const Case& k : cases) {
        Result r = c->exec(k.batch);
        EXPECT_EQ(r.rc, SQL_ERROR) << k.batch;
        ASSERT_FALSE(r.diags.empty()) << k.batch;
        EXPECT_EQ(r.diags[0].native, k.native) << k.batch << "\n" << r.texts();
        if (*k.text) {
            EXPECT_EQ(r.diags[0].text, k.text) << k.batch;
        }
    }
    // The connection is still good after all of them.
    EXPECT_EQ(value(c->exec("select count(*) from t")), "1");
}

TEST_F(StandinTest, DriverTransactionsCommitAndRollBack)
{
    auto c = connect();
    c->exec("create table t (a int)");
    SQLHDBC dbc = c->dbc();
    // With autocommit off, each insert stays in a transaction until SQLEndTran ends it.
    ASSERT_TRUE(SQL_SUCCEEDED(SQLSetConnectAttr(
        dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0)));
    c->exec("insert into t values (1)");
    EXPECT_TRUE(SQL_SUCCEEDED(SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_ROLLBACK)));
    c->exec("insert into t values (2)");
    EXPECT_TRUE(SQL_SUCCEEDED(SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_COMMIT)));
    SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0);
    auto other = connect();
    // The rolled-back 1 is gone and the committed 2 is kept, as seen from another session.
    EXPECT_EQ(value(other->exec("select sum(a) from t")), "2");

    Result tsql = c->exec(
        "begin tran\ninsert into t values (10)\nrollback tran\nselect @@trancount, sum(a) from t");
    // The T-SQL rollback leaves no transaction open and the sum unchanged at 2.
    EXPECT_EQ(value(tsql, 0, 0, 0), "0");
    EXPECT_EQ(value(tsql, 0, 0, 1), "2");
}

TEST_F(StandinTest, ProceduresAreKeptFoundAndDroppedButNotRun)
{
    auto c = connect();
    const std::string exists =
        "if exists (select * from dbo.sysobjects where id = object_id(N'[dbo].[p_stock]') "
        "and OBJECTPROPERTY(id, N'IsProcedure') = 1)\n";
    EXPECT_FALSE(c->exec(exists + "drop procedure [dbo].[p_stock]").anyError);
    // The body refers to a table that does not exist, and the procedure is still stored, since it
    // is never run.
    Result created =
        c->exec("CREATE PROCEDURE dbo.p_stock @id int AS\nselect * from stock where id = @id");
    EXPECT_FALSE(created.anyError) << created.texts();
    EXPECT_EQ(value(c->exec("select xtype from sysobjects where name = 'p_stock'")), "P");
    EXPECT_TRUE(c->exec("create proc p_stock as select 1").hasNative(2714));
    Result run = c->exec("exec p_stock 1");
    // Running a stored procedure is refused with 40000.
    EXPECT_TRUE(run.hasNative(40000)) << run.texts();
    EXPECT_TRUE(c->exec("exec p_missing").hasNative(2812));
    EXPECT_FALSE(c->exec(exists + "drop procedure [dbo].[p_stock]").anyError);
    EXPECT_EQ(value(c->exec("select count(*) from sysobjects where name = 'p_stock'")), "0");
    // Once the procedure is dropped, dropping it again gives 3701.
    EXPECT_TRUE(c->exec("drop procedure p_stock").hasNative(3701));
}

// Sends bytes on a fresh connection and reads until the server closes it or goes quiet.
void sendRaw(int port, const std::string& bytes)
{
    // A new TCP connection to the loopback address for each input; if connect fails, the socket is
    // only closed.
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, "127.0.0.1", &sa.sin_addr);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0) {
        // MSG_NOSIGNAL keeps a peer that has already closed from raising SIGPIPE in the test
        // process.
        [[maybe_unused]] ssize_t n = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        // Closing the sending side lets the server see the end of the input.
        shutdown(fd, SHUT_WR);
        timeval tv{2, 0};
        // Each recv waits at most 2 s, so a server that keeps the connection open without
        // answering does not hold the test.
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        char buf[4096];
        while (recv(fd, buf, sizeof buf, 0) > 0) {
        }
    }
    close(fd);
}

// Builds a packet with an 8-byte header: type, status 1, the length in two big-endian bytes, then
// 0, 0, a packet number of 1 and 0. The length counts the header, so "short" gives 13 (0x00 0x0D);
// a non-zero declared length replaces it, as 4 does to claim less than the header.
std::string packet(uint8_t type, const std::string& payload, size_t declared = 0)
{
    const size_t len = declared ? declared : payload.size() + 8;
    std::string p = {static_cast<char>(type),
                     1,
                     static_cast<char>(len >> 8),
                     static_cast<char>(len & 0xFF),
                     0,
                     0,
                     1,
                     0};
    return p + payload;
}

TEST_F(StandinTest, MalformedPacketsNeverTakeTheServerDown)
{
    std::string login(100, '\0');
    login[4] = 0x04, login[7] = 0x74;                      // TDS 7.4
    login[40] = static_cast<char>(0xF0), login[42] = 0x7F; // user name far beyond the packet
    const std::string cases[] = {
        "GET / HTTP/1.0\r\n\r\n",
        packet(0x12, "", 4),                                      // length shorter than the header
        packet(0x12, std::string("\x01\x00\xF0\x00\x10\xFF", 6)), // option beyond the payload
        packet(0x12, std::string(5000, '\x01')),
        packet(0x10, "short"),
        packet(0x10, login),
        packet(0x01, "select 1 before any login"),
        std::string("\x12\x00\x00\x10", 4), // a header cut short
    };
    // Each malformed input goes on its own connection, one after another.
    for (const std::string& bytes : cases)
        sendRaw(server->port(), bytes);
    auto c = connect();
    // The server still accepts a real login and answers after all of them.
    EXPECT_EQ(value(c->exec("select 'alive'")), "alive");
}

TEST_F(StandinTest, BuiltInFunctionsAnswerAsSqlServerDoes)
{
    auto c = connect();
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"left('abcdef', 2)", "ab"},
        {"right('abcdef', 3)", "def"},
        {"left(N'\xD6\xD0\xCE\xC4', 1)", "\xD6\xD0"}, // characters, not bytes
        {"charindex('cd', 'abcdef')", "3"},
        {"charindex('x', 'abc')", "0"},
        {"charindex('b', 'abcb', 3)", "4"},
        {"replicate('ab', 3)", "ababab"},
        {"'a' + 'b' + N'c'", "abc"},
        {"len('ab  ')", "2"},
        {"isnull(NULL, 5)", "5"},
        {"year('2024-03-05 10:00:00')", "2024"},
        {"month('2024-03-05 10:00:00')", "3"},
        {"day('2024-03-05 10:00:00')", "5"},
        {"substring('abcdef', 2, 3)", "bcd"},
        {"object_id('nosuch')", std::nullopt},
        {"len(convert_me)", std::nullopt},
    };
    // Every expression is selected from this one-row table, so each gives exactly one row, and
    // len() of its NULL column gives NULL.
    c->exec("create table v (convert_me nvarchar(5))\ninsert into v values (NULL)");
    for (const auto& [expr, expected] : cases) {
        Result r = c->exec("select " + expr + " from v");
        ASSERT_EQ(r.sets.size(), 1u) << expr << "\n" << r.texts();
        ASSERT_EQ(r.sets[0].size(), 1u) << expr;
        // Compared as optionals: std::nullopt expects SQL NULL, as object_id gives for an unknown
        // name.
        EXPECT_EQ(r.sets[0][0][0], expected) << expr;
    }
}

TEST_F(StandinTest, TablesAreRenamedAndCopied)
{
    auto c = connect();
    const char* const batches[] = {
        "create table T_Old (id int, name nvarchar(20))\ninsert into T_Old values (1, 'a')",
        "EXEC sp_rename 'T_Old', 'T_New'",
        "exec sp_rename N'[T_New].[name]', N'title', 'COLUMN'",
        "select * into T_Copy from dbo.T_New where id = 1",
        "update T_Copy set title = title + '-copy'",
    };
    for (const char* b : batches) {
        Result r = c->exec(b);
        EXPECT_FALSE(r.anyError) << b << "\n" << r.texts();
    }
    EXPECT_EQ(value(c->exec("select title from T_Copy")), "a-copy");
    EXPECT_TRUE(c->exec("select * from T_Old").hasNative(208));

    // #tables belong to their session.
    EXPECT_FALSE(c->exec("select * into #work from T_Copy").anyError);
    EXPECT_EQ(value(c->exec("select count(*) from #work")), "1");
    auto other = connect();
    // The temporary table is visible only to the session that made it, so the other session gets
    // 208.
    EXPECT_TRUE(other->exec("select * from #work").hasNative(208));
    EXPECT_FALSE(c->exec("IF OBJECT_ID('tempdb..#work') IS NOT NULL DROP TABLE #work").anyError);
    EXPECT_TRUE(c->exec("select * from #work").hasNative(208));
}

TEST_F(StandinTest, ClosingWithRowsUnreadLeavesTheConnectionUsable)
{
    auto c = connect();
    c->exec("create table many (n int, pad nvarchar(100))");
    std::string batch;
    // 3000 rows with 100 characters of padding each, enough that most of the reply is still unread
    // when the statement is closed.
    for (int i = 0; i < 3000; ++i)
        batch += "insert into many values (" + std::to_string(i) + ", replicate('x', 100))\n";
    c->exec(batch);
    for (int round = 0; round < 3; ++round) {
        // Three rounds, so that each close with rows unread is followed by a normal batch on the
        // same connection.
        EXPECT_EQ(c->firstValueThenClose("select n, pad from many order by n"), "0") << round;
        EXPECT_EQ(value(c->exec("select count(*) from many")), "3000") << round;
    }
}

TEST_F(StandinTest, RestoringAnotherDatabasesBackupNeedsReplace)
{
    testsupport::TempFolder dir;
    const std::string path = dir.file("other.dat");
    auto c = connect("master");
    c->exec("create database other");
    c->exec("use other\ncreate table o (a int)\ninsert into o values (42)");
    c->exec("use master\nBACKUP DATABASE other TO DISK = '" + path + "' WITH INIT");
    c->exec("use shop\ncreate table s (a int)\nuse master");

    Result refused = c->exec("RESTORE DATABASE shop FROM DISK = '" + path + "'");
    // A backup of another database is refused over shop with 3154, and shop keeps its table.
    EXPECT_TRUE(refused.hasNative(3154)) << refused.texts();
    EXPECT_FALSE(c->exec("use shop\nselect * from s").anyError);

    c->exec("use master");
    // REPLACE allows the overwrite, and MOVE takes the backup's logical data name 'other'.
    Result replaced = c->exec("RESTORE DATABASE shop FROM DISK = '" + path +
                              "' WITH REPLACE, MOVE 'other' TO 'shop.mdf'");
    EXPECT_FALSE(replaced.anyError) << replaced.texts();
    EXPECT_EQ(value(c->exec("use shop\nselect a from o")), "42");
    // A database that does not exist yet is simply made from the backup.
    c->exec("use master");
    // A database that does not exist needs no REPLACE.
    EXPECT_FALSE(c->exec("RESTORE DATABASE fresh FROM DISK = '" + path + "'").anyError);
    EXPECT_EQ(value(c->exec("use fresh\nselect a from o")), "42");
}

// --- logical file names, transactions across batches, application locks, fatal errors ------

// Each naming a database can have, as FILELISTONLY lists it and as a restore must move it.
TEST_F(StandinTest, LogicalFileNamesAreSqlServersAndTravelWithTheBackup)
{
    struct Case {
        const char* create;
        const char* database;
        const char* data;
        const char* log;
    };
    // Data and log names are given as they should come out. Without names, a database has "<name>"
    // and "<name>_log"; named files keep their names, and naming only the log still leaves the
    // data file with the default name.
    const Case cases[] = {
        {"create database plain", "plain", "plain", "plain_log"},
        {"create database jxc_2024_a_b", "jxc_2024_a_b", "jxc_2024_a_b", "jxc_2024_a_b_log"},
        {"CREATE DATABASE named ON PRIMARY (NAME = named_Data, FILENAME = 'C:\\d\\named.mdf', "
         "SIZE = 10MB) LOG ON (NAME = N'named_Log', FILENAME = 'C:\\d\\named_log.ldf')",
         "named", "named_Data", "named_Log"},
        {"create database halfnamed log on (name = [only log], filename = 'x.ldf')", "halfnamed",
         "halfnamed", "only log"},
    };
    testsupport::TempFolder dir;
    auto c = connect("master");
    for (const Case& k : cases) {
        SCOPED_TRACE(k.create);
        const std::string path = dir.file(std::string(k.database) + ".dat");
        ASSERT_FALSE(c->exec(k.create).anyError);
        c->exec(std::string("use ") + k.database +
                "\ncreate table t (a int)\n"
                "insert into t values (1)\nuse master");
        ASSERT_FALSE(
            c->exec(std::string("BACKUP DATABASE ") + k.database + " TO DISK = '" + path + "'")
                .anyError);
        Result list = c->exec("RESTORE FILELISTONLY FROM DISK = '" + path + "'");
        ASSERT_EQ(list.sets.size(), 1u) << list.texts();
        ASSERT_EQ(list.sets[0].size(), 2u);
        EXPECT_EQ(value(list, 0, 0, 0), k.data);
        EXPECT_EQ(value(list, 0, 0, 2), "D");
        EXPECT_EQ(value(list, 0, 1, 0), k.log);
        EXPECT_EQ(value(list, 0, 1, 2), "L");

        c->exec(std::string("use ") + k.database + "\ninsert into t values (2)\nuse master");
        // The names as the backup holds them restore; a name of another naming does not.
        const std::string restore = std::string("RESTORE DATABASE ") + k.database +
                                    " FROM DISK = '" + path + "' WITH MOVE '";
        Result wrong =
            c->exec(restore + k.database + "_Data' TO 'a.mdf', MOVE '" + k.log + "' TO 'b.ldf'");
        // The "wrong" restore uses "<name>_Data". For "named" that is its real name, so no failure
        // is expected; for "plain", "plain_Data" is not "plain", so 3234 and 3013 must follow.
        if (std::string(k.data) != std::string(k.database) + "_Data") {
            EXPECT_TRUE(wrong.hasNative(3234)) << wrong.texts();
            EXPECT_TRUE(wrong.hasNative(3013)) << wrong.texts();
        }
        Result right = c->exec(restore + k.data + "' TO 'a.mdf', MOVE '" + k.log + "' TO 'b.ldf'");
        EXPECT_FALSE(right.anyError) << right.texts();
        // The row added after the backup is gone, so the right restore took effect.
        EXPECT_EQ(value(c->exec(std::string("use ") + k.database + "\nselect count(*) from t")),
                  "1");
        c->exec("use master");
    }
    // A copy restored under another name keeps the backup's logical names, as SQL Server's does.
    const std::string named = dir.file("named.dat");
    const std::string copy = dir.file("copy.dat");
    ASSERT_FALSE(c->exec("RESTORE DATABASE namedcopy FROM DISK = '" + named + "'").anyError);
    c->exec("BACKUP DATABASE namedcopy TO DISK = '" + copy + "'");
    Result list = c->exec("RESTORE FILELISTONLY FROM DISK = '" + copy + "'");
    EXPECT_EQ(value(list, 0, 0, 0), "named_Data");
    EXPECT_EQ(value(list, 0, 1, 0), "named_Log");
}

TEST_F(StandinTest, LogicalFileNamesAreCheckedWhenADatabaseIsCreated)
{
    auto c = connect("master");
    Result same = c->exec("create database twice on (name = a, filename = 'a.mdf') "
                          "log on (name = A, filename = 'a.ldf')");
    // a and A collide (1828): logical names are compared without regard to case, and the database
    // is not made.
    EXPECT_TRUE(same.hasNative(1828)) << same.texts();
    EXPECT_TRUE(c->exec("use twice").anyError);
}

// A transaction lives across the batches of its session, and a session that ends with one open
// takes its work with it.
TEST_F(StandinTest, OpenTransactionSpansBatchesAndIsRolledBackWhenTheSessionEnds)
{
    auto c = connect();
    c->exec("create table t (a int)");
    // BEGIN TRANSACTION in one batch and no commit: the transaction stays open into the next
    // batches.
    EXPECT_FALSE(c->exec("begin transaction\ninsert into t values (1)").anyError);
    EXPECT_EQ(value(c->exec("select @@TRANCOUNT")), "1");
    EXPECT_FALSE(c->exec("insert into t values (2)").anyError);
    EXPECT_EQ(value(c->exec("select count(*) from t")), "2");
    c.reset(); // the client goes without committing
    auto d = connect();
    // The other session sees the table once the ended one has let go of it.
    EXPECT_EQ(value(d->exec("begin tran\nselect count(*) from t\ncommit")), "0");
    // The new session starts with no transaction of its own.
    EXPECT_EQ(value(d->exec("select @@TRANCOUNT")), "0");
}

TEST_F(StandinTest, ImplicitTransactionsOpenOnTheFirstTableStatementAndStayOpen)
{
    auto c = connect();
    c->exec("create table t (a int)");
    // From here on, the first statement that touches a table opens a transaction, which then stays
    // open until COMMIT.
    c->exec("SET IMPLICIT_TRANSACTIONS ON");
    EXPECT_EQ(value(c->exec("select @@TRANCOUNT")), "0"); // no table: no transaction
    c->exec("insert into t values (1)");
    EXPECT_EQ(value(c->exec("select @@TRANCOUNT")), "1");
    c->exec("commit");
    EXPECT_EQ(value(c->exec("select @@TRANCOUNT")), "0");
    c->exec("insert into t values (2)");
    c.reset(); // gone with its transaction open
    auto d = connect();
    // The uncommitted second insert went with the session, and only the committed row remains.
    EXPECT_EQ(value(d->exec("select count(*) from t")), "1");
    EXPECT_EQ(value(d->exec("select @@TRANCOUNT")), "0"); // another session is not implicit
}

// The lock statement of an upgrade run, with the return code selected.
std::string getAppLock(const std::string& resource, const std::string& mode = "Exclusive",
                       const std::string& owner = "Session", long timeout = 0)
{
    // Builds a batch that runs sp_getapplock and selects its return code: 0 for a grant, -1 for a
    // timeout and -999 for a bad parameter. The timeout is in milliseconds, and 0 means no
    // waiting.
    return "DECLARE @result int\nEXEC @result = master.dbo.sp_getapplock @Resource = N'" +
           resource + "', @LockMode = '" + mode + "', @LockOwner = '" + owner +
           "', @LockTimeout = " + std::to_string(timeout) + "\nSELECT @result";
}

TEST_F(StandinTest, ApplicationLocksAnswerWithSqlServersReturnCodes)
{
    auto a = connect();
    auto b = connect();
    EXPECT_EQ(value(a->exec(getAppLock("upgrade shop"))), "0");
    // The same session may take it again; another may not, not even shared, and not after a
    // short wait.
    EXPECT_EQ(value(a->exec(getAppLock("upgrade shop"))), "0");
    // Another session is refused, even for a shared lock and even after waiting 50 ms.
    EXPECT_EQ(value(b->exec(getAppLock("upgrade shop"))), "-1");
    EXPECT_EQ(value(b->exec(getAppLock("upgrade shop", "Shared", "Session", 50))), "-1");
    // Resource names compare byte for byte; another name is another lock.
    EXPECT_EQ(value(b->exec(getAppLock("Upgrade shop"))), "0");
    // Shared locks go together.
    EXPECT_EQ(value(a->exec(getAppLock("report", "Shared"))), "0");
    // Two shared locks on the same resource are both granted.
    EXPECT_EQ(value(b->exec(getAppLock("report", "Shared"))), "0");

    // Two grants, two releases.
    const std::string release = "DECLARE @r int\nEXEC @r = master.dbo.sp_releaseapplock "
                                "@Resource = N'upgrade shop', @LockOwner = 'Session'\nSELECT @r";
    EXPECT_EQ(value(a->exec(release)), "0");
    // After one of the two releases, a still holds the lock.
    EXPECT_EQ(value(b->exec(getAppLock("upgrade shop"))), "-1");
    EXPECT_EQ(value(a->exec(release)), "0");
    EXPECT_EQ(value(b->exec(getAppLock("upgrade shop"))), "0");
    // Releasing what the session does not hold fails.
    Result notHeld = a->exec(release);
    // Once both grants are released, a further release fails with 1223.
    EXPECT_TRUE(notHeld.hasNative(1223)) << notHeld.texts();

    // Bad calls: an unknown mode, a transaction's lock without a transaction.
    EXPECT_EQ(value(a->exec(getAppLock("x", "Everything"))), "-999");
    // A lock owned by a transaction needs an open transaction, so without one the call gives -999.
    EXPECT_EQ(value(a->exec(getAppLock("x", "Exclusive", "Transaction"))), "-999");
    // A transaction's lock goes with its transaction.
    EXPECT_EQ(value(a->exec("begin tran\n" + getAppLock("t", "Exclusive", "Transaction"))), "0");
    EXPECT_EQ(value(b->exec(getAppLock("t"))), "-1");
    a->exec("commit");
    // The commit releases the transaction's lock, so b is now granted it.
    EXPECT_EQ(value(b->exec(getAppLock("t"))), "0");
}

TEST_F(StandinTest, ApplicationLocksAreHeldPerDatabaseAndGoWithTheirSession)
{
    auto a = connect();
    auto b = connect();
    // The unqualified procedure runs in the current database, shop.
    const std::string inShop = "DECLARE @r int\nEXEC @r = sp_getapplock 'lock', 'Exclusive', "
                               "'Session', 0\nSELECT @r";
    EXPECT_EQ(value(a->exec(inShop)), "0");
    // The same name in master (where the three-part name runs it) is another resource.
    EXPECT_EQ(value(b->exec(getAppLock("lock"))), "0");
    // b holds 'lock' in master and is still refused in shop, which a holds.
    EXPECT_EQ(value(b->exec(inShop)), "-1");

    a.reset(); // the session ends without releasing; the lock goes with it
    // Up to 30 s of waiting, and any code of 0 or more counts as granted, since the lock is freed
    // when a's session ends.
    EXPECT_EQ(value(b->exec("DECLARE @r int\nEXEC @r = sp_getapplock 'lock', 'Exclusive', "
                            "'Session', 30000\nSELECT CASE WHEN @r >= 0 THEN 'granted' END")),
              "granted");
}

TEST_F(StandinTest, BatchVariablesAreDeclaredOnceAndReadAsNullUntilSet)
{
    auto c = connect();
    EXPECT_EQ(value(c->exec("DECLARE @a int, @b nvarchar(20)\nSELECT @a")), "<null>");
    // Variables last only for their batch, so @a is undeclared in the next one (137).
    Result undeclared = c->exec("SELECT @a");
    EXPECT_TRUE(undeclared.hasNative(137)) << undeclared.texts();
    Result twice = c->exec("DECLARE @a int\nDECLARE @A int\nSELECT 1");
    // @a and @A are the same name (134), and the batch is refused before anything runs, so no set
    // is returned.
    EXPECT_TRUE(twice.hasNative(134)) << twice.texts();
    EXPECT_TRUE(twice.sets.empty());
    Result result = c->exec("EXEC @nope = sp_getapplock 'x', 'Shared'");
    EXPECT_TRUE(result.hasNative(137)) << result.texts();
}

// RAISERROR of severity 20 or more WITH LOG ends the connection after the error, as SQL Server
// ends the process; without WITH LOG such a severity is refused.
TEST_F(StandinTest, FatalRaiserrorEndsTheConnectionAndItsTransaction)
{
    auto c = connect();
    c->exec("create table t (a int)");
    // Severity 20 without WITH LOG is refused with 2754, and the connection stays.
    Result refused = c->exec("RAISERROR('stop', 20, 1)");
    EXPECT_TRUE(refused.hasNative(2754)) << refused.texts();
    EXPECT_EQ(value(c->exec("select 'still here'")), "still here");

    Result fatal = c->exec("begin tran\ninsert into t values (1)\n"
                           "RAISERROR('stop here', 20, 1) WITH LOG\ninsert into t values (2)");
    EXPECT_TRUE(fatal.anyError);
    // With WITH LOG, 2745 comes along with the user's message, and the insert after it never runs.
    EXPECT_TRUE(fatal.hasNative(2745)) << fatal.texts();
    bool sawMessage = false;
    for (const Diag& d : fatal.diags)
        sawMessage = sawMessage || (d.native == 50000 && d.text == "stop here");
    EXPECT_TRUE(sawMessage) << fatal.texts();
    // The connection is gone: nothing runs on it any more.
    for (int i = 0; i < 2; ++i) {
        // Two attempts: the connection stays unusable, not only for the first request after the
        // error.
        Result next = c->exec("select 1");
        EXPECT_EQ(next.rc, SQL_ERROR) << next.texts();
        EXPECT_TRUE(next.sets.empty());
    }

    auto d = connect();
    // The insert made in the ended connection's open transaction was rolled back.
    EXPECT_EQ(value(d->exec("begin tran\nselect count(*) from t\ncommit")), "0");
    // Severity 19 WITH LOG is an error like another: the connection stays.
    EXPECT_TRUE(d->exec("RAISERROR('bad', 19, 1) WITH LOG").hasNative(50000));
    EXPECT_EQ(value(d->exec("select 2")), "2");
}

} // namespace
