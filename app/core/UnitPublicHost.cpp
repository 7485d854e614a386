// The local host's computer name and address, as the connection dialog fills them in.
#include "app/core/UnitPublic.h"

#include "platform/Host.h"

namespace
{
constexpr const char* LoopbackAddress = "127.0.0.1";
}

std::string GetLocalIP()
{
    // A name that resolves to no IPv4 address still leaves a usable local address.
    const std::string address = platform::firstIPv4Address(platform::hostName());
    return address.empty() ? std::string(LoopbackAddress) : address;
}

std::string GetLocalComputerName()
{
    return platform::hostName();
}
