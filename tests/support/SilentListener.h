// A loopback listener that accepts connections and never answers: the kernel completes the
// handshake from the backlog, so a client is connected and waits for a reply that never comes.
#pragma once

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
    int m_socket = -1;
    int m_port = 0;
};

} // namespace testsupport
