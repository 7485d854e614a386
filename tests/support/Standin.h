// Starts the SQL Server stand-in (tdsstandin) on a free loopback port with its own data folder,
// for tests that talk to it through the real ODBC driver; stops it at the end.
#pragma once

#include <gtest/gtest.h>
#include <string>
#include <sys/types.h>
#include <vector>

#include "tests/support/TempFolder.h"

namespace testsupport
{

class StandinServer
{
public:
    static constexpr const char* User = "sa";
    static constexpr const char* Password = "Secret1";

    // Starts "tdsstandin --data DIR --port 0 --login sa:Secret1" plus extraArgs and waits for its
    // "listening on" line. Throws std::runtime_error when it does not come up.
    explicit StandinServer(const std::vector<std::string>& extraArgs = {});
    ~StandinServer(); // SIGTERM, then waits

    int port() const { return m_port; }
    const std::string& dataDir() const { return m_data.path(); }
    pid_t pid() const { return m_pid; }
    // Sends SIGTERM and waits; returns the exit status as waitpid reports it (WEXITSTATUS form
    // when it exited, 128 + signal when killed). Idempotent.
    int stop();

    // The OLE DB connection string the connection dialog builds, for this server.
    std::string oledbConnectionString(const std::string& database,
                                      const std::string& password = Password,
                                      const std::string& user = User) const;
    // A plain ODBC connection string for the FreeTDS driver.
    std::string odbcConnectionString(const std::string& database,
                                     const std::string& password = Password,
                                     const std::string& user = User) const;

    // The first column of the first row of sql in the database ("" when there is none), on a
    // connection of the test's own, closed again: a restore leaves the product's connection in
    // master, and the lock of the product's session is not the test's.
    std::string queryValue(const std::string& database, const std::string& sql) const;
    // Runs sql in the database on a connection of the test's own, closed again.
    void execute(const std::string& database, const std::string& sql) const;

    // Path of the tdsstandin program.
    static std::string program();
    // Whether program() can be run. A server test asserts it: the stand-in is built with the
    // tests, so a missing one (a wrong path, a stray JXCSJ_TDSSTANDIN) is a broken build, never a
    // reason to skip.
    static ::testing::AssertionResult programBuilt();

private:
    TempFolder m_data;
    pid_t m_pid = -1;
    int m_port = 0;
    int m_status = 0;
};

} // namespace testsupport
