// The stand-in's wire helpers: the token layouts that differ between TDS 7.1 and 7.2+.
#include <gtest/gtest.h>

#include "Wire.h"

using namespace standin;

namespace
{

TEST(StandinWire, DoneAndMessageTokensFollowTheVersion)
{
    std::string old, wide;
    Tokens(Tds71).done(old, DoneCount, 0xC1, 3);
    Tokens(Tds74).done(wide, DoneCount, 0xC1, 3);
    EXPECT_EQ(old.size(), 1u + 2 + 2 + 4);
    EXPECT_EQ(wide.size(), 1u + 2 + 2 + 8);

    std::string msg;
    Tokens(Tds74).message(msg, true, 208, 1, 16, "x", "srv", 1);
    ASSERT_GE(msg.size(), 3u);
    EXPECT_EQ(static_cast<uint8_t>(msg[0]), 0xAA);
    EXPECT_EQ(getU16(msg, 1), msg.size() - 3);
    EXPECT_EQ(getU32(msg, 3), 208u);

    // A message too long for the token's 16-bit length is cut, never overflows it.
    std::string big;
    Tokens(Tds74).message(big, false, 0, 1, 0, std::string(100000, 'a'), "srv", 1);
    EXPECT_EQ(getU16(big, 1), big.size() - 3);

    std::string ack;
    Tokens(Tds73).loginAck(ack, "Microsoft SQL Server");
    EXPECT_EQ(getU16(ack, 1), 10u + 2 * 20);
    EXPECT_EQ(static_cast<uint8_t>(ack[4]), 0x73);
}

} // namespace
