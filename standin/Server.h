// The stand-in server: options, listening sockets, logins, fault switches and the sessions.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "Activity.h"
#include "AppLocks.h"
#include "Catalog.h"

namespace standin
{

struct FailPattern {
    std::string text;
    long limit = -1; // fail only the first `limit` batches that contain text; -1: always
    std::atomic<long> seen{0};
};

struct Options {
    std::string dataDir;
    int port = 1433;
    std::vector<std::string> addresses{"127.0.0.1"};
    std::vector<std::pair<std::string, std::string>> logins;
    std::vector<std::string> databases;
    std::string traceFile;
    std::vector<std::unique_ptr<FailPattern>> failPatterns;
    long delayMs = 0;
    std::vector<std::pair<std::string, long>> delayPatterns; // a batch containing text waits ms
    long statsMs = 0;
    bool noDmViews = false; // as SQL Server 2000: no sys.dm_* views
    long dropAfter = -1;
    std::vector<std::string> dropMidReply;
    std::string fileListWithout; // "D" or "L": RESTORE FILELISTONLY leaves out that file's row
    bool fileListPhysicalNull = false; // RESTORE FILELISTONLY gives no physical names
};

// Parses the command line; false with a message for bad usage. help: --help was asked.
bool parseOptions(int argc, char** argv, Options& options, std::string& error, bool& help);
const char* usageText();

class Server
{
public:
    explicit Server(Options options); // throws std::runtime_error (data folder, trace file)
    ~Server();

    // Binds every address; returns the port. Throws std::runtime_error.
    int listen();
    // Accepts until stop() is called; then ends every session and returns.
    void run();
    // Async-signal-safe.
    void stop();

    const Options& options() const { return m_options; }
    Catalog& catalog() { return m_catalog; }
    Activity& activity() { return m_activity; }
    AppLocks& appLocks() { return m_appLocks; }
    const std::string& serverName() const { return m_serverName; }
    bool stopping() const { return m_stopping.load(); }

    // The canonical login name when user and password match a --login.
    bool checkLogin(const std::string& user, const std::string& password,
                    std::string& canonical) const;
    void trace(const std::string& batchUtf8);
    // The pattern that makes this batch fail, or null.
    const FailPattern* injectedFailure(const std::string& batchUtf8);
    // The milliseconds a batch waits before it runs (--delay-pattern); 0 for none.
    long patternDelay(const std::string& batchUtf8) const;
    bool dropMidReply(const std::string& batchUtf8) const;

    // Records the database a session (by its socket) now uses.
    void sessionUses(int fd, const std::shared_ptr<Database>& db);
    // Ends every session but exceptFd whose database is db, as a database taken offline WITH
    // ROLLBACK IMMEDIATE ends its users: their sockets are shut, so their next request finds
    // the connection gone. Returns how many were ended.
    int endSessionsUsing(const std::shared_ptr<Database>& db, int exceptFd);

private:
    void serve(int fd);

    Options m_options;
    Catalog m_catalog;
    Activity m_activity;
    AppLocks m_appLocks;
    std::string m_serverName;
    std::vector<int> m_listeners;
    int m_wakePipe[2] = {-1, -1};
    std::atomic<bool> m_stopping{false};
    std::mutex m_traceMutex;
    std::FILE* m_trace = nullptr;
    std::mutex m_sessionsMutex;
    std::condition_variable m_sessionsDone;
    std::set<int> m_sessionFds;
    std::map<int, std::shared_ptr<Database>> m_sessionDatabases;
    int m_sessions = 0;
    std::atomic<int> m_nextSpid{51};
};

} // namespace standin
