// A loopback listener that accepts connections and never answers: the kernel completes the
// handshake from the backlog, so a client is connected and waits for a reply that never comes.
// SilentListener.cpp is the POSIX half, SilentListenerWin.cpp the Windows one.
#pragma once

#include <cstdint>

namespace testsupport
{

class SilentListener
{
public:
    // Listens on a free loopback port; throws std::runtime_error when it cannot.
    SilentListener();
    ~SilentListener();
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;

    int port() const { return m_port; }

private:
    std::intptr_t m_socket = -1; // a descriptor, or a Windows socket
    int m_port = 0;
};

} // namespace testsupport
