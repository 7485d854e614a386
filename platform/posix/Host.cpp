// Host name and IPv4 lookup over POSIX.
#include "platform/Host.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <unistd.h>

#include <array>

namespace platform
{

std::string hostName()
{
    std::array<char, 256> buffer{};
    // One byte is kept back and set to NUL below, since a truncated name need not be terminated.
    if (gethostname(buffer.data(), buffer.size() - 1) != 0)
        return {};
    buffer.back() = '\0';
    return std::string(buffer.data());
}

std::string firstIPv4Address(const std::string& name)
{
    if (name.empty())
        return {};
    addrinfo hints{};
    hints.ai_family = AF_INET;
    // Fixing the socket type keeps getaddrinfo from returning one entry per type for the same
    // address.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0 || found == nullptr)
        return {};
    std::string result;
    // The loop stops at the first address that converts to text; an empty result means none did.
    for (const addrinfo* entry = found; entry && result.empty(); entry = entry->ai_next) {
        if (entry->ai_family != AF_INET || entry->ai_addr == nullptr)
            continue;
        const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ai_addr);
        std::array<char, INET_ADDRSTRLEN> text{};
        if (inet_ntop(AF_INET, &address->sin_addr, text.data(), text.size()))
            result = text.data();
    }
    freeaddrinfo(found);
    return result;
}

} // namespace platform
