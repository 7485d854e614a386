// libFuzzer target for the stand-in's reading of what a client sends: the input is the byte
// stream of one connection (packets of pre-login, login and the rest), served by a real session
// over a socket pair. The only login is one no input can know, so no batch ever runs (a batch
// could ask the server to wait for hours); the packet reader, the pre-login options and the
// login record are what is read. A session may end at any byte; it may not crash, hang or throw,
// and no reply it sends may hold a login acknowledgement.
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "Server.h"
#include "Session.h"
#include "Wire.h"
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

// The reply messages among the bytes a client received: packets of type 4, joined up to the one
// marked as the end of its message.
std::vector<std::string> replyMessages(const std::string& bytes)
{
    constexpr size_t HeaderBytes = 8;
    std::vector<std::string> messages;
    std::string message;
    size_t p = 0;
    while (p + HeaderBytes <= bytes.size()) {
        const auto type = static_cast<uint8_t>(bytes[p]);
        const auto status = static_cast<uint8_t>(bytes[p + 1]);
        const size_t length = (size_t(uint8_t(bytes[p + 2])) << 8) | uint8_t(bytes[p + 3]);
        if (length < HeaderBytes || p + length > bytes.size())
            break;
        message.append(bytes, p + HeaderBytes, length - HeaderBytes);
        if ((status & 0x01) != 0) {
            if (type == 4)
                messages.push_back(message);
            message.clear();
        }
        p += length;
    }
    return messages;
}

// Whether a reply read as a token stream has a login acknowledgement (token 0xAD) at a token's
// place. The tokens a login's reply holds carry their length, except DONE, whose size depends on
// the TDS version: both are tried. A pre-login reply starts with option 0, which ends the walk.
bool holdsLoginAck(const std::string& m)
{
    for (const size_t doneBytes : {8u, 12u}) {
        size_t p = 0;
        while (p < m.size()) {
            const auto token = static_cast<uint8_t>(m[p]);
            if (token == 0xAD)
                return true;
            if (token == 0xAA || token == 0xAB || token == 0xE3) {
                if (p + 3 > m.size())
                    break;
                p += 3 + (uint8_t(m[p + 1]) | (size_t(uint8_t(m[p + 2])) << 8));
            } else if (token == 0xFD || token == 0xFE || token == 0xFF) {
                p += 1 + doneBytes;
            } else {
                break;
            }
        }
    }
    return false;
}

// The check above must see the acknowledgement the stand-in sends on a good login, and none in
// its refusal, or it would pass every input.
void checkTheCheck()
{
    for (const uint32_t version : {standin::Tds71, standin::Tds74}) {
        standin::Tokens tokens(version);
        std::string good, refused;
        tokens.envChange(good, 1, "shop", "master");
        tokens.message(good, false, 5701, 2, 0, "Changed database context to 'shop'.", "standin",
                       1);
        tokens.envCollation(good);
        tokens.loginAck(good, "Microsoft SQL Server");
        tokens.done(good, 0, 0, 0);
        tokens.message(refused, true, 18456, 1, 14, "Login failed for user 'sa'.", "standin", 1);
        tokens.done(refused, 2, 0, 0);
        for (const std::string* body : {&good, &refused}) {
            std::string packet = {4, 1, 0, 0, 0, 0, 1, 0};
            packet += *body;
            packet[2] = static_cast<char>(packet.size() >> 8);
            packet[3] = static_cast<char>(packet.size() & 0xFF);
            const std::vector<std::string> messages = replyMessages(packet);
            if (messages.size() != 1 || holdsLoginAck(messages[0]) != (body == &good))
                std::abort();
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool checked = (checkTheCheck(), true);
    (void)checked;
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
    std::string received;
    std::thread drain([fd = fds[1], &received] {
        char buffer[4096];
        ssize_t n = 0;
        while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0)
            received.append(buffer, static_cast<size_t>(n));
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
    // Nobody knows the login's password: no input may be let in.
    for (const std::string& reply : replyMessages(received))
        if (holdsLoginAck(reply))
            std::abort();
    return 0;
}
