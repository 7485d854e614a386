// TDS wire level of the stand-in: packets over a socket, reply tokens, UTF-16 text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace standin
{

// TDS versions as they appear in LOGIN7 (little-endian there, big-endian in LOGINACK).
constexpr uint32_t Tds71 = 0x71000001;
constexpr uint32_t Tds72 = 0x72090002;
constexpr uint32_t Tds73 = 0x730B0003;
constexpr uint32_t Tds74 = 0x74000004;

enum PacketType : uint8_t {
    PktSqlBatch = 0x01,
    PktRpc = 0x03,
    PktReply = 0x04,
    PktAttention = 0x06,
    PktTransMgr = 0x0E,
    PktLogin7 = 0x10,
    PktPreLogin = 0x12,
};

enum DoneStatus : uint16_t {
    DoneMore = 0x01,
    DoneError = 0x02,
    DoneInXact = 0x04,
    DoneCount = 0x10,
    DoneAttn = 0x20,
};

// Little-endian appenders for building tokens.
void putU8(std::string& b, uint8_t v);
void putU16(std::string& b, uint16_t v);
void putU32(std::string& b, uint32_t v);
void putU64(std::string& b, uint64_t v);
// 1-byte count of UTF-16 units, then the text (cut to 255 units).
void putBVarchar(std::string& b, std::string_view utf8);
uint16_t getU16(const std::string& b, size_t at);
uint32_t getU32(const std::string& b, size_t at);

// Reply tokens; the version decides the widths that differ between 7.1 and 7.2+.
class Tokens
{
public:
    explicit Tokens(uint32_t version) : m_version(version) {}
    void setVersion(uint32_t version) { m_version = version; }
    bool wide() const { return m_version >= Tds72; }

    void envChange(std::string& b, uint8_t type, std::string_view newValue,
                   std::string_view oldValue) const;
    void envCollation(std::string& b) const;
    // ERROR (class > 10) or INFO token.
    void message(std::string& b, bool error, int32_t number, uint8_t state, uint8_t cls,
                 std::string_view text, std::string_view server, int32_t line) const;
    void loginAck(std::string& b, std::string_view program) const;
    void done(std::string& b, uint16_t status, uint16_t curCmd, uint64_t count) const;

private:
    uint32_t m_version;
};

// The collation sent with NVARCHAR columns and at login (Latin1_General_CI_AS).
extern const char Collation[5];

// One client socket: reassembles incoming messages and cuts outgoing ones into packets.
class Connection
{
public:
    explicit Connection(int fd, uint16_t spid) : m_fd(fd), m_spid(spid) {}
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Reads one whole message (all packets up to EOM). False on end of stream, a broken
    // packet or a message larger than maxBytes.
    bool readMessage(uint8_t& type, std::string& payload, size_t maxBytes);

    // Reply bytes waiting to be sent; append complete tokens only.
    std::string& out() { return m_out; }
    // Sends every full packet of out(); keeps the rest.
    bool flushFull();
    // Sends all of out(), the last packet marked end-of-message (or not, for fault tests).
    bool flushAll(bool endOfMessage = true);
    void setPacketSize(size_t size) { m_packetSize = size; }

    // Non-blocking: true once an attention packet has arrived (it is consumed).
    bool attentionArrived();
    // After the attention has been acknowledged.
    void clearAttention() { m_attention = false; }
    bool broken() const { return m_broken; }

private:
    bool sendPacket(const char* data, size_t len, bool last);
    bool readFull(char* data, size_t len);

    int m_fd;
    uint16_t m_spid;
    uint8_t m_packetId = 1;
    size_t m_packetSize = 4096;
    std::string m_out;
    bool m_broken = false;
    bool m_attention = false;
};

} // namespace standin
