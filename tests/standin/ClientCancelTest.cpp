// Cancelling through TDS clients other than FreeTDS: python-tds and node's tedious each cut a
// long batch short with an attention and go on using the connection. The client scripts live in
// clients/; this test starts the stand-in and runs them against it.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>

#include "tests/support/Standin.h"

using testsupport::StandinServer;

namespace
{

struct Command {
    int status = -1;
    std::string output;
};

std::string quoted(const std::string& s)
{
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

Command shell(const std::string& command)
{
    Command r;
    FILE* p = ::popen((command + " 2>&1").c_str(), "r");
    if (p == nullptr)
        return r;
    std::array<char, 4096> buf{};
    size_t n = 0;
    while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0)
        r.output.append(buf.data(), n);
    const int status = ::pclose(p);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128;
    return r;
}

bool exists(const std::string& path)
{
    struct stat st {
    };
    return ::stat(path.c_str(), &st) == 0;
}

const std::string ScriptDir = CLIENT_SCRIPT_DIR;

// Where scripts/setup.sh installed the clients: JXCSJ_TDS_CLIENTS, else the cache folder named
// after the lock file (scripts/lib.sh, jxc_tds_clients_dir).
std::string tdsClientsDir()
{
    if (const char* dir = std::getenv("JXCSJ_TDS_CLIENTS"); dir != nullptr && *dir != '\0')
        return dir;
    std::string cache;
    if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg != nullptr && *xdg != '\0')
        cache = xdg;
    else if (const char* home = std::getenv("HOME"); home != nullptr)
        cache = std::string(home) + "/.cache";
    return cache + "/vorneljxcsj/tds-clients-" TDS_CLIENTS_KEY;
}

} // namespace

TEST(ClientCancel, PythonTdsCutsLongBatchesShortAndKeepsTheConnection)
{
    const Command probe = shell(quoted(SYSTEM_PYTHON3) + " -c 'import pytds'");
    ASSERT_EQ(probe.status, 0) << "python3-tds is missing (scripts/setup.sh installs it): "
                               << probe.output;
    StandinServer server({"--database", "shop"});
    const Command r = shell(quoted(SYSTEM_PYTHON3) + " " + quoted(ScriptDir + "/cancel_pytds.py") +
                            " " + std::to_string(server.port()) + " " + StandinServer::User + " " +
                            StandinServer::Password);
    EXPECT_EQ(r.status, 0) << r.output;
}

TEST(ClientCancel, TediousCutsLongBatchesShortAndKeepsTheConnection)
{
    const Command node = shell("node --version");
    ASSERT_EQ(node.status, 0) << "node is missing (scripts/setup.sh installs it): " << node.output;
    const std::string dir = tdsClientsDir();
    ASSERT_TRUE(exists(dir + "/node_modules/tedious/package.json"))
        << "tedious is not installed in " << dir << " (scripts/setup.sh installs it)";
    StandinServer server({"--database", "shop"});
    const Command r = shell("node " + quoted(ScriptDir + "/cancel_tedious.js") + " " + quoted(dir) +
                            " " + std::to_string(server.port()) + " " + StandinServer::User + " " +
                            StandinServer::Password);
    EXPECT_EQ(r.status, 0) << r.output;
}
