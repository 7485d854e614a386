// Computer name and IPv4 lookup on Windows (Winsock, started once).
#include <winsock2.h>
#include <ws2tcpip.h>

#include <windows.h>

#include "platform/Host.h"

#include "platform/win/Text.h"

namespace platform
{

namespace
{

bool startWinsock()
{
    // The lambda runs once per process as a static initializer; a failed start is remembered and
    // every later lookup returns empty without retrying.
    static const bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return started;
}

} // namespace

std::string hostName()
{
    wchar_t buffer[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
    // The size goes in as the buffer's capacity and comes back as the name's length without the
    // terminating null.
    if (!GetComputerNameW(buffer, &size))
        return {};
    return win::fromWide(win::codePage(), std::wstring(buffer, size));
}

std::string firstIPv4Address(const std::string& name)
{
    if (name.empty() || !startWinsock())
        return {};
    ADDRINFOW hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    ADDRINFOW* found = nullptr;
    const std::wstring wideName = win::toWide(win::codePage(), name);
    // On failure nothing was allocated, so this return needs no FreeAddrInfoW.
    if (GetAddrInfoW(wideName.c_str(), nullptr, &hints, &found) != 0 || found == nullptr)
        return {};
    std::string result;
    // Stops at the first IPv4 entry; entries of another family or without an address are passed
    // over.
    for (const ADDRINFOW* entry = found; entry && result.empty(); entry = entry->ai_next) {
        if (entry->ai_family != AF_INET || entry->ai_addr == nullptr)
            continue;
        const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ai_addr);
        const auto* b = reinterpret_cast<const unsigned char*>(&address->sin_addr);
        result = std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) +
                 "." + std::to_string(b[3]);
    }
    FreeAddrInfoW(found);
    return result;
}

} // namespace platform
