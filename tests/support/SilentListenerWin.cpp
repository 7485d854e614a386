// Before windows.h, which would bring the older socket header.
#include <winsock2.h>

#include "tests/support/SilentListener.h"

#include <stdexcept>

namespace testsupport
{

// Winsock must be started before any socket call. Each successful WSAStartup is matched by one
// WSACleanup, either on the failure path below or in the destructor.
SilentListener::SilentListener()
{
    WSADATA winsock;
    if (WSAStartup(MAKEWORD(2, 2), &winsock) != 0)
        throw std::runtime_error("no sockets");
    const SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof address;
    // An invalid socket short-circuits the chain, so bind never gets it. Port 0 lets the system
    // choose, as in the POSIX half.
    if (listener == INVALID_SOCKET ||
        bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener, 4) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        // The socket is closed only when it was created, and Winsock is released in every failure
        // case, so a throw leaves neither open.
        if (listener != INVALID_SOCKET)
            closesocket(listener);
        WSACleanup();
        throw std::runtime_error("cannot listen on a loopback port");
    }
    m_socket = static_cast<std::intptr_t>(listener);
    m_port = ntohs(address.sin_port);
}

SilentListener::~SilentListener()
{
    // The socket is closed before Winsock is released, the reverse of the order they were acquired
    // in.
    closesocket(static_cast<SOCKET>(m_socket));
    WSACleanup();
}

} // namespace testsupport
