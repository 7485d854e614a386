// The access classes: the OLE DB connection string translation without a server, then the
// connection, command and data set through unixODBC + FreeTDS against the stand-in.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

#include "platform/Ado.h"
#include "platform/CodePage.h"
#include "tests/db/DbFixture.h"

namespace {

using platform::EOleException;
using platform::OdbcConnectionString;

// Sets an environment variable for one scope.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : m_name(name)
    {
        if (const char* old = std::getenv(name))
            m_old = old;
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~ScopedEnv()
    {
        if (m_old)
            setenv(m_name, m_old->c_str(), 1);
        else
            unsetenv(m_name);
    }

private:
    const char* m_name;
    std::optional<std::string> m_old;
};

TEST(OdbcConnectionString, TranslatesTheDialogsOleDbText)
{
    ScopedEnv driver("JXCSJ_ODBC_DRIVER", nullptr);
    ScopedEnv codePage("JXCSJ_CODEPAGE", nullptr);
    const std::string dialog =
        "Provider=SQLOLEDB.1;Password=Secret1;Persist Security Info=True;User ID=sa;"
        "Initial Catalog=shop;Data Source=127.0.0.1,14333;Use Procedure for Prepare=1;"
        "Auto Translate=True;Packet Size=4096;Workstation ID=TARN;Use Encryption for Data=False;"
        "Tag with column collation when possible=False";
    EXPECT_EQ(OdbcConnectionString(dialog),
              "Driver={FreeTDS};Server={127.0.0.1};Port={14333};Database={shop};UID={sa};"
              "PWD={Secret1};WSID={TARN};ClientCharset={" + platform::ansiCodePage() + "}");
}

TEST(OdbcConnectionString, ServerFormsAndQuotedValues)
{
    ScopedEnv driver("JXCSJ_ODBC_DRIVER", nullptr);
    const std::string tail = ";ClientCharset={" + platform::ansiCodePage() + "}";
    const struct {
        std::string oledb;
        std::string odbc; // without the ClientCharset tail
    } cases[] = {
        {"Provider=SQLOLEDB.1;Data Source=srv", "Driver={FreeTDS};Server={srv};Port={1433}"},
        {"Provider=SQLOLEDB;Data Source=srv\\INST", "Driver={FreeTDS};Server={srv\\INST};Port={1433}"},
        {"provider=sqloledb.1;data source= srv , 2000 ", "Driver={FreeTDS};Server={srv};Port={2000}"},
        {"Provider=SQLOLEDB.1;Data Source=srv\\INST,1500", "Driver={FreeTDS};Server={srv\\INST};Port={1500}"},
        {"Provider=SQLOLEDB.1", "Driver={FreeTDS};Server={localhost};Port={1433}"},
        {"Provider=SQLOLEDB.1;Data Source=(local)", "Driver={FreeTDS};Server={localhost};Port={1433}"},
        // Quoted values: ';' and quotes inside, the quote doubled.
        {"Provider=SQLOLEDB.1;Data Source=h;Password=\"a;b\"\"c\"",
         "Driver={FreeTDS};Server={h};Port={1433};PWD={a;b\"c}"},
        {"Provider=SQLOLEDB.1;Data Source=h;Password='it''s' ;User ID=  sa  ",
         "Driver={FreeTDS};Server={h};Port={1433};UID={sa};PWD={it's}"},
        // Braces cannot end the ODBC value early, nor can a value add an attribute.
        {"Provider=SQLOLEDB.1;Data Source=h;Password=x}y;Initial Catalog=\"db};Driver={evil\"",
         "Driver={FreeTDS};Server={h};Port={1433};Database={db}};Driver={evil};PWD={x}}y}"},
        // Keys the translation does not know are dropped; a repeated key: the last one wins.
        {"Provider=SQLOLEDB.1;Data Source=h;Driver={evil};DSN=x;User ID=a;user id=b",
         "Driver={FreeTDS};Server={h};Port={1433};UID={b}"},
        // "==" in a keyword is a literal "=".
        {"Provider=SQLOLEDB.1;Data Source=h;A==B=1", "Driver={FreeTDS};Server={h};Port={1433}"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(OdbcConnectionString(c.oledb), c.odbc + tail) << c.oledb;
}

TEST(OdbcConnectionString, DriverComesFromTheSetting)
{
    ScopedEnv driver("JXCSJ_ODBC_DRIVER", "ODBC Driver 18 for SQL Server");
    EXPECT_EQ(OdbcConnectionString("Provider=SQLOLEDB.1;Data Source=h").rfind(
                  "Driver={ODBC Driver 18 for SQL Server};", 0),
              0u);
}

TEST(OdbcConnectionString, RejectsWhatItCannotRead)
{
    const char* cases[] = {
        "Data Source=h",                                   // no provider
        "Provider=MSDASQL;Data Source=h",                  // another provider
        "Provider=SQLOLEDB.x;Data Source=h",               //
        "Provider=SQLOLEDB.1;Data Source=h,port",          // port not a number
        "Provider=SQLOLEDB.1;Data Source=h,70000",         //
        "Provider=SQLOLEDB.1;Data Source=h,",              //
        "Provider=SQLOLEDB.1;Password='open",              // quote not closed
        "Provider=SQLOLEDB.1;Password='a'b",               // text after the closing quote
        "Provider=SQLOLEDB.1;Password",                    // no value
    };
    for (const char* c : cases)
        EXPECT_THROW(OdbcConnectionString(c), EOleException) << c;
}

TEST(AdoClosed, CommandAndDataSetRaiseWithoutAConnection)
{
    platform::TADOConnection connection;
    EXPECT_FALSE(connection.Connected());
    connection.Close(); // harmless
    connection.SetConnectionString("Provider=SQLOLEDB.1;x=1");
    EXPECT_EQ(connection.ConnectionString(), "Provider=SQLOLEDB.1;x=1");
    platform::TADOCommand command;
    command.Connection = &connection;
    command.CommandText = "select 1";
    EXPECT_THROW(command.Execute(), EOleException);
    platform::TADODataSet dataSet;
    dataSet.Connection = &connection;
    dataSet.CommandText = "select 1";
    EXPECT_THROW(dataSet.Open(), EOleException);
    EXPECT_FALSE(dataSet.Active());
    EXPECT_THROW(dataSet.FirstFieldAsString(), EOleException);
}

} // namespace
