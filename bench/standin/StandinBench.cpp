// How many small batches per second the stand-in answers through unixODBC + FreeTDS, and how
// that compares with SQLite doing the same inserts directly, with the stand-in's settings.
// A batch that fails ends the run with status 1: the rate of failures is no rate of batches.
// --short measures for a fraction of the time, to show that the benchmark still measures.
// Usage: standin_bench [--short]
#include <sql.h>
#include <sqlext.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "tests/support/Standin.h"
#include "tests/support/TempFolder.h"

namespace
{

using Clock = std::chrono::steady_clock;
double Seconds = 2.0;
// The stand-in's insert rate through the driver / SQLite's own, at least.
constexpr double InsertAim = 0.5;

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
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) {
        sqlite3_close(db);
        return 0;
    }
    sqlite3_exec(db, "PRAGMA synchronous = OFF", nullptr, nullptr, nullptr);
    sqlite3_exec(db, "create table t (id int, name text)", nullptr, nullptr, nullptr);
    long n = 0;
    const auto t0 = Clock::now();
    double elapsed = 0;
    while (elapsed < Seconds) {
        const std::string sql = "insert into t values (" + std::to_string(n) + ", 'item')";
        if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
            std::fprintf(stderr, "sqlite insert failed: %s\n", sqlite3_errmsg(db));
            sqlite3_close(db);
            return 0;
        }
        ++n;
        elapsed = std::chrono::duration<double>(Clock::now() - t0).count();
    }
    sqlite3_close(db);
    return static_cast<double>(n) / elapsed;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && std::strcmp(argv[1], "--short") == 0) {
        Seconds = 0.3;
    } else if (argc != 1) {
        std::fprintf(stderr, "usage: standin_bench [--short]\n");
        return 2;
    }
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
    if (!ok(SQLExecDirect(st,
                          reinterpret_cast<SQLCHAR*>(
                              const_cast<char*>("create table t (id int, name nvarchar(50))")),
                          SQL_NTS))) {
        std::fprintf(stderr, "standin_bench: cannot create the table\n");
        return 1;
    }
    SQLFreeStmt(st, SQL_CLOSE);

    const double selects = perSecond(st, [](long) { return std::string("select 1"); });
    const double inserts = perSecond(st, [](long i) {
        return "insert into t (id, name) values (" + std::to_string(i) + ", N'item')";
    });
    testsupport::TempFolder folder;
    const double direct = sqliteInsertsPerSecond(folder.file("direct.sqlite"));

    if (selects <= 0 || inserts <= 0 || direct <= 0) {
        std::fprintf(stderr, "standin_bench: cannot measure (see above)\n");
        return 1;
    }
    std::printf("standin select batches/s: %.0f\n", selects);
    std::printf("standin insert batches/s: %.0f\n", inserts);
    std::printf("sqlite direct inserts/s:  %.0f\n", direct);
    std::printf("ratio standin/sqlite inserts: %.2f (aim >= %.2f)\n", inserts / direct, InsertAim);

    SQLFreeHandle(SQL_HANDLE_STMT, st);
    SQLDisconnect(dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    SQLFreeHandle(SQL_HANDLE_ENV, env);
    return 0;
}
