// The database access classes the system needs, over ODBC: one connection opened from an OLE DB
// connection string, a command that runs one batch, a data set that reads the first column of
// the first row. Every text is ANSI code page bytes. Failures raise EOleException carrying the
// server's message text (all error records of the batch, one per line, without driver prefixes).
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/Exception.h"

namespace db
{

class EOleException : public platform::Exception
{
public:
    using platform::Exception::Exception;
};

// The ODBC connection string for an OLE DB connection string of the SQLOLEDB provider: the
// driver $JXCSJ_ODBC_DRIVER (default "FreeTDS"), server and port from Data Source (host,
// host,port, host\instance; port 1433 when none is named), Database, UID, PWD, WSID and
// ClientCharset set to the ANSI code page, every value brace-quoted. A database given takes the
// place of the text's Initial Catalog. Raises EOleException when the text cannot be read or
// names another provider.
std::string odbcConnectionString(const std::string& oledbConnectionString,
                                 const std::string& database = {});

// What the access layer would do with a batch, judged without a connection (a preview):
// Refused when it would not be sent (a byte the code page does not hold, a "?" that the FreeTDS
// driver takes for a parameter marker); DriverDecides when it holds an ODBC escape sequence that
// the driver may rewrite, which only the connected driver can tell (such a batch is refused
// then); Sent otherwise. reason is the message the refusal carries.
struct BatchCheck {
    enum Verdict { Sent, Refused, DriverDecides } verdict = Sent;
    std::string reason;
};
BatchCheck checkBatchWithoutConnection(const std::string& text);

class TADOConnection
{
public:
    TADOConnection();
    ~TADOConnection();
    TADOConnection(const TADOConnection&) = delete;
    TADOConnection& operator=(const TADOConnection&) = delete;

    // Each informational message of the server (class 10 or less, such as BACKUP's "10 percent
    // processed.") that arrives while a command of this connection runs, in order, as the driver
    // hands it over, on the thread that runs the command. ANSI, without driver prefixes.
    std::function<void(const std::string& message)> OnInfoMessage;
    // Runs once the connection has opened, on the thread that opened it, before Open returns.
    // What it throws leaves Open, the connection staying open.
    std::function<void()> AfterConnect;

    bool LoginPrompt = false; // never honoured: opening never prompts
    int CommandTimeout = 0;   // seconds, 0 = no limit
    // Seconds that opening (connect and login) may take, 0 = no limit: a server that accepts and
    // never answers must not hold the program for ever.
    int ConnectionTimeout = 15;
    // Not empty: the database Open connects to in place of the connection string's Initial
    // Catalog (the restore reconnects to master, whatever state its database is in).
    std::string DefaultDatabase;

    // Before opening, reading back gives exactly the text last set.
    const std::string& ConnectionString() const;
    void SetConnectionString(const std::string& text);

    void Open();  // raises EOleException; never prompts
    void Close(); // harmless when closed
    bool Connected() const;
    // Asks the server to cancel the statement of this connection in flight, from any thread;
    // the call running it then ends with an error. Nothing happens when none runs.
    void Cancel();

    struct Impl;
    Impl& impl() { return *m_impl; }

private:
    std::unique_ptr<Impl> m_impl;
};

class TADOCommand
{
public:
    TADOConnection* Connection = nullptr;
    int CommandTimeout = 0;
    bool ParamCheck = false;
    std::string CommandText;

    // Sends CommandText unchanged as one batch, drains every result and message; raises
    // EOleException when the server (or the driver) reported any error.
    void Execute();
};

class TADODataSet
{
public:
    TADODataSet();
    ~TADODataSet();
    TADODataSet(const TADODataSet&) = delete;
    TADODataSet& operator=(const TADODataSet&) = delete;
    TADOConnection* Connection = nullptr;
    int CommandTimeout = 0;
    std::string CommandText;

    // Runs CommandText, reads every row of its first result that has columns, drains the rest
    // (an error anywhere in the batch raises), and stands on the first row.
    void Open();
    void Close(); // harmless when closed
    bool Active() const;
    // The first column of the current row as text; empty when there is no row or it is NULL.
    // Raises EOleException when the data set is not open.
    std::string firstFieldAsString();
    // Past the last row (or no row at all). Raises EOleException when the data set is not open.
    bool Eof() const;
    // On to the next row.
    void Next();
    // The column of that name (ASCII case ignored) in the current row as text, empty for NULL.
    // Raises EOleException when the data set is not open, is past its last row, or the result
    // has no such column.
    std::string FieldByName(const std::string& name) const;

    struct Impl;

private:
    std::unique_ptr<Impl> m_impl;
};

// Held by the data module; no operation of the system uses it.
class TADOQuery : public TADODataSet
{
};

} // namespace db
