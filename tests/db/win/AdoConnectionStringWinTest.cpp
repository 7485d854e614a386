// The connection string on Windows: the driver "SQL Server" by default, the port with the server
// name as the SQL Server drivers take it, and no FreeTDS keywords.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>

#include "db/Ado.h"

using db::odbcConnectionString;

TEST(AdoConnectionStringWin, SqlServerDriverWithThePortInTheServerName)
{
    _putenv_s("JXCSJ_ODBC_DRIVER", "");
    const struct {
        const char* oledb;
        const char* odbc;
    } cases[] = {
        {"Provider=SQLOLEDB.1;Password=Secret1;User ID=sa;Initial Catalog=shop;"
         "Data Source=127.0.0.1,14333;Workstation ID=TARN",
         "Driver={SQL Server};Server={127.0.0.1,14333};Database={shop};UID={sa};PWD={Secret1};"
         "WSID={TARN}"},
        {"Provider=SQLOLEDB.1;Data Source=srv", "Driver={SQL Server};Server={srv,1433}"},
        {"Provider=SQLOLEDB.1", "Driver={SQL Server};Server={localhost,1433}"},
        // A named instance without a port: the driver looks its port up.
        {"Provider=SQLOLEDB;Data Source=srv\\INST", "Driver={SQL Server};Server={srv\\INST}"},
        {"Provider=SQLOLEDB.1;Data Source=srv\\INST,1500",
         "Driver={SQL Server};Server={srv\\INST,1500}"},
        // The ODBC rule for braces: a "}" inside is doubled.
        {"Provider=SQLOLEDB.1;Data Source=h;Password=\"a};Driver={b\"",
         "Driver={SQL Server};Server={h,1433};PWD={a}};Driver={b}"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(odbcConnectionString(c.oledb), c.odbc) << c.oledb;

    _putenv_s("JXCSJ_ODBC_DRIVER", "ODBC Driver 18 for SQL Server");
    EXPECT_EQ(odbcConnectionString("Provider=SQLOLEDB.1;Data Source=h"),
              "Driver={ODBC Driver 18 for SQL Server};Server={h,1433}");
    _putenv_s("JXCSJ_ODBC_DRIVER", "");
}
