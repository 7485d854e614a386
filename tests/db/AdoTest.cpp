// The access classes: the OLE DB connection string translation without a server, then the
// connection, command and data set through unixODBC + FreeTDS against the stand-in.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <sql.h>
#include <sqlext.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/core/CoreConnection.h"
#include "db/Ado.h"
#include "platform/CodePage.h"
#include "tests/support/DbFixture.h"

namespace
{

std::mutex sentMutex;
std::vector<unsigned long> sentTimeouts;

// The query time-outs (seconds) of the batches sent since the last call, in order.
std::vector<unsigned long> takeSentTimeouts()
{
    std::lock_guard<std::mutex> lock(sentMutex);
    return std::exchange(sentTimeouts, {});
}

} // namespace

// Every batch the access classes send passes here on its way to the driver manager, unchanged:
// the statement's query time-out is read from the driver as it stands when the batch goes.
extern "C" SQLRETURN SQL_API SQLExecDirectW(SQLHSTMT statement, SQLWCHAR* text, SQLINTEGER length)
{
    using Real = SQLRETURN(SQL_API*)(SQLHSTMT, SQLWCHAR*, SQLINTEGER);
    static const auto real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "SQLExecDirectW"));
    SQLULEN timeout = 0;
    if (SQL_SUCCEEDED(SQLGetStmtAttr(statement, SQL_ATTR_QUERY_TIMEOUT, &timeout, 0, nullptr))) {
        std::lock_guard<std::mutex> lock(sentMutex);
        sentTimeouts.push_back(static_cast<unsigned long>(timeout));
    }
    return real(statement, text, length);
}

namespace
{

using db::EOleException;
using db::odbcConnectionString;
using platform::ansi;

// Sets an environment variable for one scope.
class ScopedEnv
{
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
    EXPECT_EQ(odbcConnectionString(dialog),
              "Driver={FreeTDS};Server={127.0.0.1};Port={14333};Database={shop};UID={sa};"
              "PWD={Secret1};WSID={TARN};ClientCharset=" +
                  platform::ansiCodePage() + ";TDS_Version=7.4");
}

TEST(OdbcConnectionString, ServerFormsAndQuotedValues)
{
    ScopedEnv driver("JXCSJ_ODBC_DRIVER", nullptr);
    const std::string tail = ";ClientCharset=" + platform::ansiCodePage() + ";TDS_Version=7.4";
    const struct {
        std::string oledb;
        std::string odbc; // without the ClientCharset and TDS_Version tail
    } cases[] = {
        {"Provider=SQLOLEDB.1;Data Source=srv", "Driver={FreeTDS};Server={srv};Port={1433}"},
        {"Provider=SQLOLEDB;Data Source=srv\\INST",
         "Driver={FreeTDS};Server={srv\\INST};Port={1433}"},
        {"provider=sqloledb.1;data source= srv , 2000 ",
         "Driver={FreeTDS};Server={srv};Port={2000}"},
        {"Provider=SQLOLEDB.1;Data Source=srv\\INST,1500",
         "Driver={FreeTDS};Server={srv\\INST};Port={1500}"},
        {"Provider=SQLOLEDB.1", "Driver={FreeTDS};Server={localhost};Port={1433}"},
        {"Provider=SQLOLEDB.1;Data Source=(local)",
         "Driver={FreeTDS};Server={localhost};Port={1433}"},
        // Quoted values: ';' and quotes inside, the quote doubled.
        {"Provider=SQLOLEDB.1;Data Source=h;Password=\"a;b\"\"c\"",
         "Driver={FreeTDS};Server={h};Port={1433};PWD={a;b\"c}"},
        {"Provider=SQLOLEDB.1;Data Source=h;Password='it''s' ;User ID=  sa  ",
         "Driver={FreeTDS};Server={h};Port={1433};UID={sa};PWD={it's}"},
        // FreeTDS reads a braced value up to a "}" that a ";" or the end follows.
        {"Provider=SQLOLEDB.1;Data Source=h;Password=x}y;Initial Catalog=\"db}}\"",
         "Driver={FreeTDS};Server={h};Port={1433};Database={db}}};PWD={x}y}"},
        // Keys the translation does not know are dropped; a repeated key: the last one wins.
        {"Provider=SQLOLEDB.1;Data Source=h;Driver={evil};DSN=x;User ID=a;user id=b",
         "Driver={FreeTDS};Server={h};Port={1433};UID={b}"},
        // "==" in a keyword is a literal "=".
        {"Provider=SQLOLEDB.1;Data Source=h;A==B=1", "Driver={FreeTDS};Server={h};Port={1433}"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(odbcConnectionString(c.oledb), c.odbc + tail) << c.oledb;
}

TEST(OdbcConnectionString, DriverComesFromTheSettingWithItsQuotingRule)
{
    ScopedEnv driver("JXCSJ_ODBC_DRIVER", "ODBC Driver 18 for SQL Server");
    // Other drivers follow the ODBC rule: a "}" inside a braced value is doubled.
    EXPECT_EQ(odbcConnectionString("Provider=SQLOLEDB.1;Data Source=h;Password=\"a};Driver={b\""),
              "Driver={ODBC Driver 18 for SQL Server};Server={h};Port={1433};PWD={a}};Driver={b}"
              ";ClientCharset=" +
                  platform::ansiCodePage());
}

TEST(OdbcConnectionString, RejectsWhatItCannotRead)
{
    const char* cases[] = {
        "Data Source=h",                           // no provider
        "Provider=MSDASQL;Data Source=h",          // another provider
        "Provider=SQLOLEDB.x;Data Source=h",       //
        "Provider=SQLOLEDB.1;Data Source=h,port",  // port not a number
        "Provider=SQLOLEDB.1;Data Source=h,70000", //
        "Provider=SQLOLEDB.1;Data Source=h,",      //
        "Provider=SQLOLEDB.1;Password='open",      // quote not closed
        "Provider=SQLOLEDB.1;Password='a'b",       // text after the closing quote
        "Provider=SQLOLEDB.1;Password",            // no value
        // FreeTDS could not tell where such a value ends: it would add an attribute.
        "Provider=SQLOLEDB.1;Data Source=h;Password=\"x};Server={evil\"",
    };
    for (const char* c : cases)
        EXPECT_THROW(odbcConnectionString(c), EOleException) << c;
}

TEST(AdoClosed, CommandAndDataSetRaiseWithoutAConnection)
{
    db::TADOConnection connection;
    EXPECT_FALSE(connection.Connected());
    connection.Close(); // harmless
    connection.SetConnectionString("Provider=SQLOLEDB.1;x=1");
    EXPECT_EQ(connection.ConnectionString(), "Provider=SQLOLEDB.1;x=1");
    db::TADOCommand command;
    command.Connection = &connection;
    command.CommandText = "select 1";
    EXPECT_THROW(command.Execute(), EOleException);
    db::TADODataSet dataSet;
    dataSet.Connection = &connection;
    dataSet.CommandText = "select 1";
    EXPECT_THROW(dataSet.Open(), EOleException);
    EXPECT_FALSE(dataSet.Active());
    EXPECT_THROW(dataSet.firstFieldAsString(), EOleException);
}

// --- through the driver to the stand-in ----------------------------------------------------

class Ado : public dbtest::DbFixture
{
protected:
    void exec(const std::string& sql)
    {
        DM->ADOCommand.CommandText = sql;
        DM->ADOCommand.Execute();
    }
    // The message of the error the batch raises ("" when it raises none).
    std::string failure(const std::string& sql)
    {
        try {
            exec(sql);
        } catch (const EOleException& e) {
            return e.message();
        }
        return "";
    }
    std::string firstField(const std::string& sql)
    {
        db::TADODataSet& ds = DM->ADODataSet;
        ds.Close();
        ds.CommandText = sql;
        ds.Open();
        const std::string first = ds.firstFieldAsString();
        EXPECT_EQ(ds.firstFieldAsString(), first) << "second read differs";
        ds.Close();
        return first;
    }
};

TEST_F(Ado, WrongPasswordRaisesAndNeverPrompts)
{
    start();
    db::TADOConnection connection;
    connection.SetConnectionString(server->oledbConnectionString("shop", "wrong"));
    try {
        connection.Open();
        FAIL() << "opened with a wrong password";
    } catch (const EOleException& e) {
        EXPECT_NE(e.message().find("Login failed"), std::string::npos) << e.message();
    }
    EXPECT_FALSE(connection.Connected());
    EXPECT_TRUE(ui->calls.empty());
}

// Names and passwords outside ASCII arrive as the characters they are.
// A server that accepts the connection and never answers: opening gives up after the connection
// time-out (15 s unless set) and fails as any failed connection does.
TEST(AdoConnect, SilentServerFailsAfterTheConnectionTimeOut)
{
    EXPECT_EQ(db::TADOConnection().ConnectionTimeout, 15);
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    // The kernel completes the handshake from the backlog: connected, and nothing ever answers.
    db::TADOConnection connection;
    connection.ConnectionTimeout = 2;
    connection.SetConnectionString("Provider=SQLOLEDB.1;User ID=sa;Password=x;"
                                   "Initial Catalog=shop;Data Source=127.0.0.1," +
                                   std::to_string(ntohs(address.sin_port)));
    EXPECT_THROW(connection.Open(), EOleException);
    EXPECT_FALSE(connection.Connected());
    ::close(listener);
}

TEST_F(Ado, ChineseDatabaseUserAndPasswordConnect)
{
    start({"--login", "管理员:密码；}a", "--database", "商店"});
    db::TADOConnection connection;
    connection.SetConnectionString(server->oledbConnectionString(
        platform::ansi("商店"), "\"" + platform::ansi("密码；}a") + "\"",
        platform::ansi("管理员")));
    connection.Open();
    EXPECT_TRUE(connection.Connected());
    db::TADODataSet ds;
    ds.Connection = &connection;
    ds.CommandText = "select db_name()";
    ds.Open();
    EXPECT_EQ(ds.firstFieldAsString(), platform::ansi("商店"));
}

// The dialog quotes texts that would change the string's structure; the translation reads them
// back and the login arrives with exactly the typed password. A leading "=" would otherwise be
// read as the "==" of a keyword.
TEST_F(Ado, DialogQuotedTextsReachTheServerIntact)
{
    const std::string passwords[] = {"a;b\"c'd}e=f", "=x"};
    start({"--login", "odd:" + passwords[0], "--login", "eq:" + passwords[1]});
    for (const auto& [user, password] :
         {std::pair{"odd", passwords[0]}, std::pair{"eq", passwords[1]}}) {
        db::TADOConnection connection;
        connection.SetConnectionString(buildConnectionString(
            password, user, "shop", "127.0.0.1," + std::to_string(server->port())));
        connection.Open();
        EXPECT_TRUE(connection.Connected()) << user;
    }
}

TEST_F(Ado, ErrorTextIsTheServersMessageWithoutDriverPrefixes)
{
    start();
    EXPECT_EQ(failure("select * from nowhere"), "Invalid object name 'nowhere'.");
    // The connection serves the next statement.
    EXPECT_EQ(failure("select 1"), "");
}

TEST_F(Ado, EveryResultIsDrainedSoLateErrorsFailTheBatch)
{
    start();
    const struct {
        std::string sql;
        std::string message;
    } cases[] = {
        {"select 1\r\nraiserror('late', 16, 1)\r\n", "late"},
        {"select 1\r\nselect 2\r\nraiserror('first', 16, 1)\r\nselect 3\r\n"
         "raiserror('second', 16, 1)\r\n",
         "first\r\nsecond"},
        {"raiserror('at once', 16, 1)\r\nselect 1\r\n", "at once"},
        // An error before any result: the rest of the batch is still read, later errors too.
        {"raiserror('one', 16, 1)\r\nselect 1\r\nraiserror('two', 16, 1)\r\n"
         "raiserror('three', 16, 1)\r\nselect 2\r\n",
         "one\r\ntwo\r\nthree"},
        {"create table t (a int)\r\ninsert into t values (1)\r\nselect a from t\r\n"
         "select * from missing_after_rows\r\n",
         "Invalid object name 'missing_after_rows'."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(failure(c.sql), c.message) << c.sql;
        EXPECT_EQ(failure("select 1"), "") << "after: " << c.sql;
    }
}

// The statements after a failed one run to their end: reading the batch never cancels it.
TEST_F(Ado, StatementsAfterAnEarlyErrorStillRun)
{
    start();
    exec("create table late (a int)");
    EXPECT_EQ(failure("raiserror('early', 16, 1)\r\nwaitfor delay '00:00:01'\r\n"
                      "insert into late values (1)\r\n"),
              "early");
    EXPECT_EQ(firstField("select count(*) from late"), "1");
}

TEST_F(Ado, MessagesAndRowsAreNotErrors)
{
    start();
    EXPECT_EQ(failure("print 'hello'\r\nraiserror('note', 10, 1)\r\nselect 1 union select 2\r\n"
                      "create table n (a int)\r\ninsert into n values (1)\r\n"),
              "");
}

// The server's informational messages reach the connection's handler in order, without driver
// prefixes, while the command runs; errors do not. The stand-in reports a backup's progress as it
// works (each step taking 50 ms); FreeTDS hands a statement's messages over when the statement
// ends, other drivers as each arrives.
TEST_F(Ado, InformationalMessagesReachTheHandlerInOrder)
{
    start({"--stats-ms", "50"});
    std::vector<std::string> messages;
    DM->ADOSqlServer.OnInfoMessage = [&](const std::string& message) {
        messages.push_back(message);
    };
    exec("print 'one'\r\nraiserror('two', 10, 1)\r\nselect 1");
    EXPECT_EQ(messages, (std::vector<std::string>{"one", "two"}));
    EXPECT_NE(failure("raiserror('three', 16, 1)"), "");
    EXPECT_EQ(messages.size(), 2u);

    messages.clear();
    exec("BACKUP DATABASE shop TO  DISK ='" + tempDir.file("progress.dat") +
         "' WITH INIT ,  NOUNLOAD , NOSKIP ,  STATS = 10,  NOFORMAT ;Select 'ok'");
    std::vector<std::string> percents;
    for (const std::string& m : messages)
        if (m.find("percent processed.") != std::string::npos)
            percents.push_back(m);
    std::vector<std::string> expected;
    for (int p = 10; p <= 100; p += 10)
        expected.push_back(std::to_string(p) + " percent processed.");
    EXPECT_EQ(percents, expected);
    DM->ADOSqlServer.OnInfoMessage = nullptr;
}

// Whatever a script holds reaches the server byte for byte: no parameter markers, no escapes.
TEST_F(Ado, BatchTextReachesTheServerUnchanged)
{
    start();
    const std::string texts[] = {
        "select '12:30:00' as [at:time] -- at 12:30:00\r\n",
        "select 'who?' /* why? */ -- how?\r\n",
        "select '$(var) {fn now()} {d ''2024-01-01''}' -- $(x) {call p} {\r\n",
        "/* { ? } */ select 1 as \"a?{\"\r\n",
        "select 1\r\n\r\n  \t\r\n",
    };
    for (const std::string& sql : texts) {
        exec(sql);
        EXPECT_EQ(newBatches(), std::vector<std::string>{sql});
    }
}

// FreeTDS would rewrite "{...}" in code and cannot send a bare "?" without parameters: such a
// batch fails with a message and is never sent in another form.
TEST_F(Ado, BatchTheDriverWouldChangeIsNotSentAtAll)
{
    start();
    const std::string refused[] = {
        "select {d '2024-01-01'}\r\n",
        "select { fn curdate() }\r\n",
        "{call sp_who}",
        "select 1 where 1 = ?\r\n",
    };
    for (const std::string& sql : refused) {
        const std::string message = failure(sql);
        EXPECT_EQ(message.rfind("The batch was not sent: it holds ", 0), 0u) << sql << message;
        EXPECT_EQ(newBatches(), std::vector<std::string>{}) << sql;
    }
    // What the driver leaves alone goes as written.
    failure("select {fn curdate()}\r\n");
    EXPECT_EQ(newBatches(), std::vector<std::string>{"select {fn curdate()}\r\n"});
}

// A byte the code page does not hold would reach the server as U+FFFD and alter the data: the
// batch is refused, naming the byte and its line, and nothing is sent.
TEST_F(Ado, BatchWithBytesInvalidInTheCodePageIsNotSent)
{
    start();
    const struct {
        std::string sql;
        std::string where;
    } cases[] = {
        {"insert into t values ('\xFF\xFE')", "the byte 0xFF on line 1 "},
        {"select 1\r\nselect '" + ansi("中") + "\x81'\r\n", "the byte 0x81 on line 2 "},
        {"select 1\rselect 2\nselect 3\r\nselect 'x\x81", "the byte 0x81 on line 4 "},
    };
    for (const auto& c : cases) {
        const std::string message = failure(c.sql);
        EXPECT_EQ(message.rfind("The batch was not sent: " + c.where, 0), 0u) << message;
        EXPECT_NE(message.find("code page " + platform::ansiCodePage()), std::string::npos)
            << message;
        EXPECT_EQ(newBatches(), std::vector<std::string>{}) << c.sql;
        db::TADODataSet& ds = DM->ADODataSet;
        ds.CommandText = c.sql;
        EXPECT_THROW(ds.Open(), EOleException);
        EXPECT_EQ(newBatches(), std::vector<std::string>{}) << c.sql;
    }
    // Every byte of the code page, and the double-byte characters, still go through.
    EXPECT_EQ(firstField(ansi("select '中文€'")), ansi("中文€"));
}

TEST_F(Ado, ChineseTextTravelsInTheCodePage)
{
    start();
    const std::string sql = platform::ansi("select '中文：进销存' as 名称");
    EXPECT_EQ(firstField(sql), platform::ansi("中文：进销存"));
    EXPECT_EQ(newBatches(), std::vector<std::string>{"select '中文：进销存' as 名称"});
    exec(
        platform::ansi("create table 商品 (名称 varchar(20))\r\ninsert into 商品 values ('茶叶')"));
    EXPECT_EQ(firstField(platform::ansi("select 名称 from 商品")), platform::ansi("茶叶"));
    const std::string message = failure(platform::ansi("select * from 无此表"));
    EXPECT_NE(message.find(platform::ansi("无此表")), std::string::npos) << platform::utf8(message);
}

TEST_F(Ado, DataSetReadsTheFirstColumnOfTheFirstRow)
{
    start();
    exec("create table g (id int, name varchar(10))\r\n"
         "insert into g values (42, 'first')\r\ninsert into g values (43, 'second')\r\n");
    const std::pair<std::string, std::string> cases[] = {
        {"select name, id from g order by id", "first"},
        {"select id from g order by id desc", "43"},
        {"select name from g where id = 0", ""},                             // no row
        {"select null", ""},                                                 // NULL
        {"select '" + std::string(5000, 'x') + "'", std::string(5000, 'x')}, // longer than a piece
    };
    for (const auto& [sql, value] : cases)
        EXPECT_EQ(firstField(sql), value) << sql.substr(0, 60);
    db::TADODataSet& ds = DM->ADODataSet;
    ds.CommandText = "select * from nowhere";
    EXPECT_THROW(ds.Open(), EOleException);
    EXPECT_FALSE(ds.Active());
    EXPECT_EQ(firstField("select 7"), "7");
}

// Every row of the first result is read, each column by its name; an error after the rows
// still fails the open.
TEST_F(Ado, DataSetWalksEveryRowAndFindsColumnsByName)
{
    start();
    exec("create table g (id int, name varchar(10))\r\n"
         "insert into g values (1, 'a')\r\ninsert into g values (2, null)\r\n");
    db::TADODataSet& ds = DM->ADODataSet;
    ds.CommandText = "select id as Id, name from g order by id";
    ds.Open();
    std::vector<std::string> seen;
    for (; !ds.Eof(); ds.Next())
        seen.push_back(ds.FieldByName("ID") + "=" + ds.FieldByName("Name"));
    EXPECT_EQ(seen, (std::vector<std::string>{"1=a", "2="}));
    EXPECT_THROW(ds.FieldByName("id"), EOleException); // past the last row
    ds.Close();
    ds.Open();
    EXPECT_THROW(ds.FieldByName("nothing"), EOleException);
    ds.Close();
    EXPECT_THROW(ds.Eof(), EOleException);

    ds.CommandText = "select id from g\r\nselect * from nowhere";
    EXPECT_THROW(ds.Open(), EOleException);
    EXPECT_FALSE(ds.Active());
}

// The restore's new session opens master in place of the connection string's database.
TEST(OdbcConnectionString, DatabaseGivenTakesThePlaceOfTheInitialCatalog)
{
    ScopedEnv driver("JXCSJ_ODBC_DRIVER", nullptr);
    const std::string dialog = "Provider=SQLOLEDB.1;Password=p;User ID=sa;Initial Catalog=shop;"
                               "Data Source=h,1";
    EXPECT_NE(odbcConnectionString(dialog, "master").find(";Database={master};"),
              std::string::npos);
    EXPECT_EQ(odbcConnectionString(dialog, "master").find("shop"), std::string::npos);
}

// Statements have no time-out: every batch reaches the driver with its query time-out at 0,
// also on a statement handle that a data set with a time-out of its own used before, and a batch
// that runs for seconds ends as it would.
TEST_F(Ado, LongStatementHasNoTimeOut)
{
    start();
    takeSentTimeouts(); // the connection's own reading of its session
    db::TADODataSet timed;
    timed.Connection = &DM->ADOSqlServer;
    timed.CommandTimeout = 5;
    timed.CommandText = "select 1";
    timed.Open();
    timed.Close();
    EXPECT_EQ(takeSentTimeouts(), std::vector<unsigned long>{5}) << "the spy saw no batch";

    const auto t0 = std::chrono::steady_clock::now();
    exec("waitfor delay '00:00:03'\r\nselect 1");
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));
    EXPECT_EQ(firstField("select 2"), "2");
    EXPECT_EQ(takeSentTimeouts(), (std::vector<unsigned long>{0, 0}));
}

TEST_F(Ado, LostLinkRaisesInsteadOfHanging)
{
    // Batch 1 is the connection's own reading of its session id.
    start({"--drop-after", "2"});
    exec("select 1");
    EXPECT_NE(failure("select 1 union select 2"), "");
    EXPECT_NE(failure("select 3"), "");
}

// The link goes after the rows, before the end of the reply: the driver then answers every
// further read with an error, and draining must stop rather than loop.
TEST_F(Ado, LinkLostInTheMiddleOfAReplyStopsTheDrain)
{
    // The cut after rows, and after a first error, when the rest is read through the driver.
    const struct {
        std::string sql;
        std::string firstLine;
    } cases[] = {
        {"select 'CUT_HERE' union select 'b'", ""},
        {"raiserror('first', 16, 1)\r\nselect 'CUT_HERE'\r\nselect 2\r\n", "first"},
    };
    for (const auto& c : cases) {
        start({"--drop-mid-reply", "CUT_HERE"});
        const std::string message = failure(c.sql);
        EXPECT_NE(message, "") << c.sql;
        EXPECT_EQ(message.substr(0, c.firstLine.size()), c.firstLine) << message;
        EXPECT_NE(failure("select 1"), "");
        db::TADODataSet& ds = DM->ADODataSet;
        ds.CommandText = "select 2";
        EXPECT_THROW(ds.Open(), EOleException);
        TearDown();
    }
}

} // namespace
