// libFuzzer target for the stand-in's reading of what a client sends: the input is the byte
// stream of one connection (packets of pre-login, login and the rest), served by a real session
// over a socket pair. The only login is one no input can know, so no batch ever runs (a batch
// could ask the server to wait for hours); the packet reader, the pre-login options and the
// login record are what is read. A session may end at any byte; it may not crash, hang or throw.
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "Server.h"
#include "Session.h"
#include "fuzz/support/ScratchFile.h"

namespace
{

standin::Server& server()
{
    static standin::Server* s = [] {
        standin::Options options;
        options.dataDir = fuzzing::scratchFolder("tds_fuzz");
        std::random_device random;
        options.logins.emplace_back("sa", std::to_string(random()) + std::to_string(random()));
        return new standin::Server(std::move(options));
    }();
    return *s;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
        std::abort();
    // The client's side: send the input, then read replies until the session closes.
    std::thread client([fd = fds[1], data, size] {
        size_t sent = 0;
        while (sent < size) {
            const ssize_t n = ::send(fd, data + sent, size - sent, MSG_NOSIGNAL);
            if (n <= 0)
                break;
            sent += static_cast<size_t>(n);
        }
        ::shutdown(fd, SHUT_WR);
    });
    std::thread drain([fd = fds[1]] {
        char buffer[4096];
        while (::recv(fd, buffer, sizeof buffer, 0) > 0) {
        }
    });
    {
        standin::Session session(server(), fds[0], 51);
        session.run();
    }
    ::shutdown(fds[0], SHUT_RDWR);
    client.join();
    drain.join();
    ::close(fds[0]);
    ::close(fds[1]);
    return 0;
}
