// The local host functions the connection dialog fills its boxes with.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <unistd.h>

#include "app/core/UnitPublic.h"
#include "platform/Host.h"

namespace
{

TEST(LocalHost, ComputerNameIsTheHostName)
{
    char name[256] = {};
    // gethostname gets one byte less than the buffer, so the zero-filled last byte always ends the
    // string, even when the name is cut.
    ASSERT_EQ(gethostname(name, sizeof name - 1), 0);
    EXPECT_EQ(GetLocalComputerName(), std::string(name));
}

TEST(LocalHost, AddressIsDottedIPv4)
{
    const std::string address = GetLocalIP();
    in_addr parsed{};
    EXPECT_EQ(inet_pton(AF_INET, address.c_str(), &parsed), 1) << address;
    const std::string resolved = platform::firstIPv4Address(platform::hostName());
    // When the host name resolves to no IPv4 address, GetLocalIP is expected to fall back to the
    // loopback address.
    EXPECT_EQ(address, resolved.empty() ? "127.0.0.1" : resolved);
}

TEST(LocalHost, LookupGivesFirstIPv4OrNothing)
{
    EXPECT_EQ(platform::firstIPv4Address("127.0.0.1"), "127.0.0.1");
    EXPECT_EQ(platform::firstIPv4Address(""), "");
    EXPECT_EQ(platform::firstIPv4Address("no-such-host.invalid"), "");
    // "::1" is an IPv6 literal, so the IPv4-only lookup gives nothing for it.
    EXPECT_EQ(platform::firstIPv4Address("::1"), "");
}

} // namespace
