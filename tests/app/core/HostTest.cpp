// The local host functions the connection dialog fills its boxes with.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <ifaddrs.h>
#include <net/if.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "app/core/UnitPublic.h"
#include "platform/Host.h"

namespace
{

TEST(LocalHost, ComputerNameIsTheHostName)
{
    char name[256] = {};
    ASSERT_EQ(gethostname(name, sizeof name - 1), 0);
    EXPECT_EQ(GetLocalComputerName(), std::string(name));
}

// The IPv4 networks of this host's interfaces, as the kernel reports them.
struct Network {
    std::string interface;
    uint32_t address = 0; // host order
    uint32_t mask = 0;
    bool loopback = false;
};

std::vector<Network> interfaceNetworks()
{
    std::vector<Network> networks;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return networks;
    for (ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
        if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET ||
            i->ifa_netmask == nullptr)
            continue;
        Network n;
        n.interface = i->ifa_name;
        n.address = ntohl(reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr);
        n.mask = ntohl(reinterpret_cast<const sockaddr_in*>(i->ifa_netmask)->sin_addr.s_addr);
        n.loopback = (i->ifa_flags & IFF_LOOPBACK) != 0;
        networks.push_back(n);
    }
    freeifaddrs(list);
    return networks;
}

// The first IPv4 address the system's name service gives for the name, through getent.
std::string getentFirstIPv4(const std::string& name)
{
    std::string out;
    if (FILE* p = popen(("getent ahostsv4 '" + name + "' 2>/dev/null").c_str(), "r")) {
        char line[512];
        if (fgets(line, sizeof line, p) != nullptr)
            out = line;
        pclose(p);
    }
    return out.substr(0, out.find_first_of(" \t\n"));
}

TEST(LocalHost, AddressIsOneThisHostHoldsAndTheNameServiceGives)
{
    const std::string address = GetLocalIP();
    in_addr parsed{};
    ASSERT_EQ(inet_pton(AF_INET, address.c_str(), &parsed), 1) << address;
    const uint32_t ip = ntohl(parsed.s_addr);

    // An interface has it, or it lies in a loopback interface's network (Debian names the host
    // 127.0.1.1, which answers on lo's 127.0.0.0/8 without being listed).
    const std::vector<Network> networks = interfaceNetworks();
    ASSERT_FALSE(networks.empty()) << "the kernel reports no IPv4 interface";
    bool held = false;
    for (const Network& n : networks)
        held = held || n.address == ip || (n.loopback && (ip & n.mask) == (n.address & n.mask));
    EXPECT_TRUE(held) << address << " belongs to none of this host's interfaces";

    // The host name's first IPv4 address by the name service's own tool; none gives loopback.
    ASSERT_EQ(system("command -v getent >/dev/null"), 0) << "getent is missing";
    const std::string fromGetent = getentFirstIPv4(GetLocalComputerName());
    EXPECT_EQ(address, fromGetent.empty() ? "127.0.0.1" : fromGetent);
}

TEST(LocalHost, LookupGivesFirstIPv4OrNothing)
{
    EXPECT_EQ(platform::firstIPv4Address("127.0.0.1"), "127.0.0.1");
    EXPECT_EQ(platform::firstIPv4Address(""), "");
    EXPECT_EQ(platform::firstIPv4Address("no-such-host.invalid"), "");
    EXPECT_EQ(platform::firstIPv4Address("::1"), "");
}

} // namespace
