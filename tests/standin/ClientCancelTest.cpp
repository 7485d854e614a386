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
#include <unistd.h>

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
    const Command node = shell("node -p \"process.versions.node.split('.')[0]\"");
    if (node.status != 0)
        GTEST_SKIP() << "node is not installed";
    // tedious's current dependencies (the Azure libraries) ask for node 20 or later.
    if (std::atoi(node.output.c_str()) < 20)
        GTEST_SKIP() << "node " << node.output << " is older than the 20 that tedious needs";
    // tedious is fetched once with npm and kept under the build folder; it is installed into a
    // fresh folder first so that a broken download never counts as installed.
    const std::string dir = TEDIOUS_DIR;
    if (!exists(dir + "/node_modules/tedious/package.json")) {
        const std::string staging = dir + ".part" + std::to_string(::getpid());
        const Command install =
            shell("rm -rf " + quoted(staging) + " && mkdir -p " + quoted(staging) +
                  " && npm install --prefix " + quoted(staging) +
                  " --no-audit --no-fund --no-save --cache " + quoted(staging + "/.npm-cache") +
                  " tedious@" TEDIOUS_VERSION);
        if (install.status != 0 || !exists(staging + "/node_modules/tedious/package.json")) {
            shell("rm -rf " + quoted(staging));
            GTEST_SKIP() << "npm could not install tedious (registry unreachable?):\n"
                         << install.output;
        }
        shell("rm -rf " + quoted(dir) + " && mv " + quoted(staging) + " " + quoted(dir));
    }
    StandinServer server({"--database", "shop"});
    const Command r = shell("node " + quoted(ScriptDir + "/cancel_tedious.js") + " " + quoted(dir) +
                            " " + std::to_string(server.port()) + " " + StandinServer::User + " " +
                            StandinServer::Password);
    EXPECT_EQ(r.status, 0) << r.output;
}
