/*
 * Listens on loopback with port 0, so the kernel picks a free port, which getsockname then reads
 * back. The socket is never accepted from, so clients connect but receive nothing.
 */
#include "tests/support/SilentListener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace testsupport
{

SilentListener::SilentListener()
{
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    if (listener < 0)
        throw std::runtime_error("socket failed");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // One condition covers bind, listen and getsockname. Any failure closes the socket before
    // throwing, and m_socket is set only once all three succeed.
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, 4) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(listener);
        throw std::runtime_error("cannot listen on a loopback port");
    }
    m_socket = listener;
    m_port = ntohs(address.sin_port);
}

SilentListener::~SilentListener()
{
    ::close(static_cast<int>(m_socket));
}

} // namespace testsupport
