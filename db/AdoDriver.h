// The statement calls that drain a batch, and where they come from. Normally the driver
// manager's; after SQLExecDirect has failed, unixODBC answers SQLMoreResults with SQL_NO_DATA
// without asking the driver, so there the rest of the batch (its later errors among it) is read
// through the driver's own entry points with the driver's statement handle (SQL_DRIVER_HSTMT), as
// ODBC allows for driver calls. Inside the access layer only.
#pragma once

#ifdef _WIN32
#include <windows.h> // the Windows ODBC headers build on it
#endif
#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <string>

namespace db
{

struct StmtCalls {
    SQLRETURN (*moreResults)(SQLHSTMT) = &SQLMoreResults;
    SQLRETURN (*fetch)(SQLHSTMT) = &SQLFetch;
    SQLRETURN (*numResultCols)(SQLHSTMT, SQLSMALLINT*) = &SQLNumResultCols;
    SQLRETURN(*diag)
    (SQLSMALLINT, SQLHANDLE, SQLSMALLINT, SQLWCHAR*, SQLINTEGER*, SQLWCHAR*, SQLSMALLINT,
     SQLSMALLINT*) = &SQLGetDiagRecW;
};

// How this system's ODBC drivers are named and addressed: the driver taken when
// $JXCSJ_ODBC_DRIVER is not set, and whether the port goes with the server name ("host,port", as
// the SQL Server drivers of Windows take it, with no FreeTDS keywords) rather than as a keyword of
// its own beside the client character set (FreeTDS).
struct OdbcConventions {
    const char* defaultDriver;
    bool portInServer;
};
OdbcConventions odbcConventions();

// Finds the driver library (by its file name, as SQL_DRIVER_NAME gives it) among the loaded
// objects and fills `calls` with its own entry points. Returns the library for
// releaseDriverLibrary, or nullptr where the driver manager's own calls are to be used.
void* findDriverCalls(const std::string& driverFile, StmtCalls& calls);
void releaseDriverLibrary(void* library);

} // namespace db
