// How many small batches per second the stand-in answers through unixODBC + FreeTDS, and how
// that compares with SQLite doing the same inserts directly, with the stand-in's settings.
#include <sql.h>
#include <sqlext.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "tests/support/Standin.h"
#include "tests/support/TempFolder.h"

namespace
{

using Clock = std::chrono::steady_clock;
constexpr double Seconds = 2.0;

bool ok(SQLRETURN rc)
{
    return SQL_SUCCEEDED(rc) || rc == SQL_NO_DATA;
}

// Runs make(i) as one batch after another for about Seconds; returns batches per second.
template <class Make> double perSecond(SQLHSTMT st, Make make)
{
    long n = 0;
    const auto t0 = Clock::now();
    double elapsed = 0;
    while (elapsed < Seconds) {
        const std::string sql = make(n);
        if (!ok(SQLExecDirect(st, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.c_str())),
                              SQL_NTS))) {
            std::fprintf(stderr, "batch failed: %s\n", sql.c_str());
            return 0;
        }
        for (SQLRETURN more = SQLMoreResults(st); more != SQL_NO_DATA && more != SQL_ERROR;
             more = SQLMoreResults(st)) {
        }
        SQLFreeStmt(st, SQL_CLOSE);
        ++n;
        elapsed = std::chrono::duration<double>(Clock::now() - t0).count();
    }
    return static_cast<double>(n) / elapsed;
}

double sqliteInsertsPerSecond(const std::string& path)
{
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    sqlite3_exec(db, "PRAGMA synchronous = OFF", nullptr, nullptr, nullptr);
    sqlite3_exec(db, "create table t (id int, name text)", nullptr, nullptr, nullptr);
    long n = 0;
    const auto t0 = Clock::now();
    double elapsed = 0;
    while (elapsed < Seconds) {
        const std::string sql = "insert into t values (" + std::to_string(n) + ", 'item')";
        sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
        ++n;
        elapsed = std::chrono::duration<double>(Clock::now() - t0).count();
    }
    sqlite3_close(db);
    return static_cast<double>(n) / elapsed;
}

} // namespace

int main()
{
    testsupport::StandinServer server({"--database", "bench"});
    SQLHENV env;
    SQLHDBC dbc;
    SQLHSTMT st;
    SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
    const std::string cs = server.odbcConnectionString("bench");
    if (!SQL_SUCCEEDED(SQLDriverConnect(dbc, nullptr,
                                        reinterpret_cast<SQLCHAR*>(const_cast<char*>(cs.c_str())),
                                        SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT))) {
        std::fprintf(stderr, "cannot connect to the stand-in\n");
        return 1;
    }
    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st);
    SQLExecDirect(
        st,
        reinterpret_cast<SQLCHAR*>(const_cast<char*>("create table t (id int, name nvarchar(50))")),
        SQL_NTS);
    SQLFreeStmt(st, SQL_CLOSE);

    const double selects = perSecond(st, [](long) { return std::string("select 1"); });
    const double inserts = perSecond(st, [](long i) {
        return "insert into t (id, name) values (" + std::to_string(i) + ", N'item')";
    });
    testsupport::TempFolder folder;
    const double direct = sqliteInsertsPerSecond(folder.file("direct.sqlite"));

    std::printf("standin select batches/s: %.0f\n", selects);
    std::printf("standin insert batches/s: %.0f\n", inserts);
    std::printf("sqlite direct inserts/s:  %.0f\n", direct);
    std::printf("ratio standin/sqlite inserts: %.2f\n", direct > 0 ? inserts / direct : 0.0);

    SQLFreeHandle(SQL_HANDLE_STMT, st);
    SQLDisconnect(dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    SQLFreeHandle(SQL_HANDLE_ENV, env);
    return 0;
}
