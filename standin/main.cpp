// tdsstandin: a SQL Server stand-in for tests, benchmarks and the demo (see --help).
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <stdexcept>

#include "Server.h"
#include "platform/Version.h"

namespace
{

standin::Server* g_server = nullptr;

void onSignal(int)
{
    if (g_server)
        g_server->stop();
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("tdsstandin %s\n", platform::versionText());
        return 0;
    }
    standin::Options options;
    std::string error;
    bool help = false;
    if (!standin::parseOptions(argc, argv, options, error, help)) {
        std::cerr << "tdsstandin: " << error << "\n\n" << standin::usageText();
        return 2;
    }
    if (help) {
        std::cout << standin::usageText();
        return 0;
    }
    // Whoever started us may close its end of the stdout pipe; sockets send with MSG_NOSIGNAL.
    std::signal(SIGPIPE, SIG_IGN);
    try {
        standin::Server server(std::move(options));
        const int port = server.listen();
        g_server = &server;
        struct sigaction sa {
        };
        sa.sa_handler = onSignal;
        sigemptyset(&sa.sa_mask);
        sigaction(SIGTERM, &sa, nullptr);
        sigaction(SIGINT, &sa, nullptr);
        std::printf("listening on 127.0.0.1:%d\n", port);
        std::fflush(stdout);
        server.run();
        g_server = nullptr;
    } catch (const std::exception& e) {
        std::cerr << "tdsstandin: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
