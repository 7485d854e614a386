/*
 * Runs tdsstandin as a child process for the tests. The constructor forks, sends the child's
 * standard output into a pipe and execs the program with a fresh data folder, port 0 and the sa
 * login. The parent reads the first output line to learn the port, which both connection-string
 * builders then embed. stop, which the destructor also calls, sends SIGTERM and reaps the child
 * once, keeping its status. queryValue and execute each open and close a fresh connection built
 * from the OLE DB string.
 */
#include "tests/support/Standin.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "db/Ado.h"

namespace testsupport
{

std::string StandinServer::program()
{
    // The environment variable overrides the build-time path. execv does not search PATH, so the
    // bare fallback name is taken relative to the working directory.
    if (const char* env = std::getenv("JXCSJ_TDSSTANDIN"))
        return env;
#ifdef TDSSTANDIN_PATH
    return TDSSTANDIN_PATH;
#else
    return "tdsstandin";
#endif
}

::testing::AssertionResult StandinServer::programBuilt()
{
    const std::string path = program();
    // X_OK checks that this process can execute the file, not merely that it exists.
    if (::access(path.c_str(), X_OK) == 0)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "the stand-in " << path << " cannot be run"
           << (std::getenv("JXCSJ_TDSSTANDIN") != nullptr ? " (named by JXCSJ_TDSSTANDIN)"
                                                          : " (build the tdsstandin target)");
}

StandinServer::StandinServer(const std::vector<std::string>& extraArgs)
{
    std::vector<std::string> args = {program(),
                                     "--data",
                                     m_data.path(),
                                     "--port",
                                     "0",
                                     "--login",
                                     std::string(User) + ":" + Password};
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());

    int out[2];
    if (pipe(out) != 0)
        throw std::runtime_error("pipe failed");
    // The parent's pid is taken before the fork so that the child can tell whether its parent is
    // still the starter.
    const pid_t starter = getpid();
    m_pid = fork();
    if (m_pid < 0)
        throw std::runtime_error("fork failed");
    if (m_pid == 0) {
        // A starter that dies without stopping it (a test that crashed, a benchmark that gave
        // up) must not leave the server running, holding the caller's output open for ever.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        // If the starter died between fork and prctl, the death signal would never arrive. The
        // child then has another parent and exits instead of running on.
        if (getppid() != starter)
            _exit(127);
        // Only standard output goes into the pipe. The child closes both original ends so that,
        // once the server exits, the parent's read end sees end of file.
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
        close(out[1]);
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        // This is reached only when execv fails. _exit leaves without running the forked copy's
        // exit handlers, and 127 is the status the parent later reaps.
        _exit(127);
    }
    // The parent closes its write end, so a child that dies before printing gives end of file
    // instead of a read that blocks for ever.
    close(out[1]);
    // Read the first line: "listening on 127.0.0.1:PORT".
    std::string line;
    char c;
    // Reading byte by byte stops at the first newline or at end of file. A server that never
    // printed leaves an empty line, which fails the prefix check.
    while (read(out[0], &c, 1) == 1 && c != '\n')
        line += c;
    close(out[0]);
    const std::string prefix = "listening on 127.0.0.1:";
    if (line.rfind(prefix, 0) != 0) {
        // A throwing constructor runs no destructor, so stop is called here to kill and reap the
        // child first.
        stop();
        throw std::runtime_error("tdsstandin did not start: '" + line + "'");
    }
    m_port = std::atoi(line.c_str() + prefix.size());
}

StandinServer::~StandinServer()
{
    stop();
}

int StandinServer::stop()
{
    // After a child is reaped, m_pid becomes -1, so later calls only return the saved status.
    if (m_pid > 0) {
        kill(m_pid, SIGTERM);
        int status = 0;
        waitpid(m_pid, &status, 0);
        // Example: an exit with 0 gives 0, and a death by SIGTERM (15) gives 128 + 15 = 143.
        m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        m_pid = -1;
    }
    return m_status;
}

std::string StandinServer::oledbConnectionString(const std::string& database,
                                                 const std::string& password,
                                                 const std::string& user) const
{
    // The fields are inserted verbatim, so a value that contains ';' would split the string.
    return "Provider=SQLOLEDB.1;Password=" + password +
           ";Persist Security Info=True;User ID=" + user + ";Initial Catalog=" + database +
           ";Data Source=127.0.0.1," + std::to_string(m_port) +
           ";Use Procedure for Prepare=1;Auto Translate=True;Packet Size=4096;"
           "Workstation ID=TARN;Use Encryption for Data=False;"
           "Tag with column collation when possible=False";
}

std::string StandinServer::odbcConnectionString(const std::string& database,
                                                const std::string& password,
                                                const std::string& user) const
{
    const char* driver = std::getenv("JXCSJ_ODBC_DRIVER");
    // Values are wrapped in braces, the ODBC form for values that may hold separators. The driver
    // name can be replaced through JXCSJ_ODBC_DRIVER.
    return std::string("Driver={") + (driver ? driver : "FreeTDS") +
           "};Server=127.0.0.1;Port=" + std::to_string(m_port) + ";Database={" + database +
           "};UID={" + user + "};PWD={" + password + "};ClientCharset=CP936;TDS_Version=7.4";
}

std::string StandinServer::queryValue(const std::string& database, const std::string& sql) const
{
    db::TADOConnection connection;
    connection.SetConnectionString(oledbConnectionString(database));
    connection.Open();
    db::TADODataSet data;
    data.Connection = &connection;
    data.CommandText = sql;
    data.Open();
    // The value is copied out before the data set and the connection are closed.
    const std::string value = data.firstFieldAsString();
    data.Close();
    connection.Close();
    return value;
}

void StandinServer::execute(const std::string& database, const std::string& sql) const
{
    db::TADOConnection connection;
    connection.SetConnectionString(oledbConnectionString(database));
    connection.Open();
    db::TADOCommand command;
    command.Connection = &connection;
    command.CommandText = sql;
    // Execute runs the statement and reads no rows, and the connection is closed right after it,
    // so nothing stays open between calls.
    command.Execute();
    connection.Close();
}

} // namespace testsupport
