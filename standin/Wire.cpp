// TDS packets and tokens as the FreeTDS driver and SQL Server exchange them.
#include "Wire.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/Utf16.h"

namespace standin
{

const char Collation[5] = {0x09, 0x04, static_cast<char>(0xD0), 0x00, 0x34};

namespace
{

// Every packet starts with 8 header bytes: type, status, a big-endian length that counts the
// header, the spid, a packet id and one more byte, which is always sent as zero here.
constexpr size_t HeaderSize = 8;
// Status bit marking the last packet of a message.
constexpr uint8_t StatusEom = 0x01;

// UTF-16 units of a UTF-8 text, cut to at most maxUnits.
std::string utf16Cut(std::string_view utf8, size_t maxUnits, size_t& units)
{
    // The whole text is converted, then cut. For a 300-unit text and maxUnits 255, w is cut to 510
    // bytes; units reports the count actually kept.
    std::string w = platform::utf8ToUtf16le(utf8);
    if (w.size() / 2 > maxUnits) {
        size_t keep = maxUnits;
        // Do not split a surrogate pair.
        const auto unit = static_cast<uint16_t>(static_cast<uint8_t>(w[2 * keep - 2]) |
                                                static_cast<uint8_t>(w[2 * keep - 1]) << 8);
        // A high surrogate in the last kept unit would lose its low half to the cut, so it is
        // dropped too and 254 units remain.
        if (unit >= 0xD800 && unit < 0xDC00)
            --keep;
        w.resize(2 * keep);
    }
    units = w.size() / 2;
    return w;
}

} // namespace

// Appenders write little-endian: putU16(b, 0x1234) appends 0x34 then 0x12, and the wider ones are
// built from two halves, low first.
void putU8(std::string& b, uint8_t v)
{
    b += static_cast<char>(v);
}
void putU16(std::string& b, uint16_t v)
{
    b += static_cast<char>(v & 0xFF);
    b += static_cast<char>(v >> 8);
}
void putU32(std::string& b, uint32_t v)
{
    putU16(b, static_cast<uint16_t>(v & 0xFFFF));
    putU16(b, static_cast<uint16_t>(v >> 16));
}
void putU64(std::string& b, uint64_t v)
{
    putU32(b, static_cast<uint32_t>(v & 0xFFFFFFFF));
    putU32(b, static_cast<uint32_t>(v >> 32));
}
void putBVarchar(std::string& b, std::string_view utf8)
{
    // The count byte is in UTF-16 units, not bytes, and the cut at 255 keeps it within one byte.
    size_t units = 0;
    const std::string w = utf16Cut(utf8, 255, units);
    putU8(b, static_cast<uint8_t>(units));
    b += w;
}
uint16_t getU16(const std::string& b, size_t at)
{
    // Reads a little-endian value; the caller must make sure at + 1 is inside b, since no bounds
    // are checked.
    return static_cast<uint16_t>(static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1])
                                                                   << 8);
}
uint32_t getU32(const std::string& b, size_t at)
{
    return static_cast<uint32_t>(getU16(b, at)) | static_cast<uint32_t>(getU16(b, at + 2)) << 16;
}

void Tokens::envChange(std::string& b, uint8_t type, std::string_view newValue,
                       std::string_view oldValue) const
{
    // The body is built first so that its size can precede it as the token's 16-bit length: a type
    // byte, then the new value and the old value, each with a unit count.
    std::string body;
    putU8(body, type);
    putBVarchar(body, newValue);
    putBVarchar(body, oldValue);
    putU8(b, 0xE3);
    putU16(b, static_cast<uint16_t>(body.size()));
    b += body;
}

void Tokens::envCollation(std::string& b) const
{
    putU8(b, 0xE3);
    // The length is 8: type byte 7, a length byte of 5, the five Collation bytes, and a zero
    // length for an empty old value.
    putU16(b, 8);
    putU8(b, 7);
    putU8(b, 5);
    b.append(Collation, 5);
    putU8(b, 0);
}

void Tokens::message(std::string& b, bool error, int32_t number, uint8_t state, uint8_t cls,
                     std::string_view text, std::string_view server, int32_t line) const
{
    std::string body;
    putU32(body, static_cast<uint32_t>(number));
    putU8(body, state);
    putU8(body, cls);
    size_t units = 0;
    // The token length is 16 bits: keep the message well inside it.
    const std::string w = utf16Cut(text, 30000, units);
    // The count is in units: 30000 units are 60000 bytes, which together with a server name of at
    // most 511 bytes and the fixed fields stays below 65535.
    putU16(body, static_cast<uint16_t>(units));
    body += w;
    putBVarchar(body, server);
    putBVarchar(body, "");
    // The line number is 4 bytes from TDS 7.2 on and 2 bytes for 7.1.
    if (wide())
        putU32(body, static_cast<uint32_t>(line));
    else
        putU16(body, static_cast<uint16_t>(line));
    putU8(b, error ? 0xAA : 0xAB);
    putU16(b, static_cast<uint16_t>(body.size()));
    b += body;
}

void Tokens::loginAck(std::string& b, std::string_view program) const
{
    size_t units = 0;
    const std::string name = utf16Cut(program, 100, units);
    putU8(b, 0xAD);
    // Ten fixed bytes (interface, four version bytes, the name's length byte and four
    // server-version bytes) plus two per name unit, with the name cut to 100 units.
    putU16(b, static_cast<uint16_t>(10 + 2 * units));
    putU8(b, 1); // interface: SQL
    // The version is written big-endian here: Tds74 goes out as 74 00 00 04.
    putU8(b, static_cast<uint8_t>(m_version >> 24));
    putU8(b, static_cast<uint8_t>(m_version >> 16));
    putU8(b, static_cast<uint8_t>(m_version >> 8));
    putU8(b, static_cast<uint8_t>(m_version));
    putU8(b, static_cast<uint8_t>(units));
    b += name;
    // Server version 8.0.2039 (SQL Server 2000 SP4), which the product was written for.
    putU8(b, 8);
    putU8(b, 0);
    putU8(b, 0x07);
    putU8(b, 0xF7);
}

void Tokens::done(std::string& b, uint16_t status, uint16_t curCmd, uint64_t count) const
{
    putU8(b, 0xFD);
    putU16(b, status);
    putU16(b, curCmd);
    // The row count is 8 bytes from 7.2 on; for 7.1 only its low 32 bits are sent.
    if (wide())
        putU64(b, count);
    else
        putU32(b, static_cast<uint32_t>(count));
}

bool Connection::readFull(char* data, size_t len)
{
    // Loops until len bytes have arrived, retrying on EINTR. It returns false on a closed stream
    // (0) or an error, leaving whatever partial data was read.
    size_t got = 0;
    while (got < len) {
        const ssize_t n = ::recv(m_fd, data + got, len - got, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        got += static_cast<size_t>(n);
    }
    return true;
}

bool Connection::readMessage(uint8_t& type, std::string& payload, size_t maxBytes)
{
    payload.clear();
    // Each packet's body is appended to payload. Every packet after the first must have the first
    // one's type, and maxBytes is checked before each body is read, so payload never grows past
    // it.
    for (bool first = true;; first = false) {
        char header[HeaderSize];
        if (m_broken || !readFull(header, HeaderSize))
            return false;
        const auto length = static_cast<size_t>(static_cast<uint8_t>(header[2]) << 8 |
                                                static_cast<uint8_t>(header[3]));
        // The length counts the header, so 8 means an empty body and anything smaller cannot be a
        // packet.
        if (length < HeaderSize)
            return false;
        const auto packetType = static_cast<uint8_t>(header[0]);
        if (first)
            type = packetType;
        else if (packetType != type)
            return false;
        const size_t body = length - HeaderSize;
        if (payload.size() + body > maxBytes)
            return false;
        const size_t at = payload.size();
        payload.resize(at + body);
        if (body > 0 && !readFull(payload.data() + at, body))
            return false;
        if (static_cast<uint8_t>(header[1]) & StatusEom)
            return true;
        // An attention message ends after its first packet even without the EOM bit.
        if (type == PktAttention)
            return true;
    }
}

bool Connection::sendPacket(const char* data, size_t len, bool last)
{
    if (m_broken)
        return false;
    std::string packet;
    packet.reserve(HeaderSize + len);
    const size_t total = HeaderSize + len;
    // The length and spid go out big-endian, unlike the token fields. The id is a uint8_t, so it
    // wraps from 255 to 0; a 4088-byte body gives a total of 4096, sent as 0x10 0x00.
    putU8(packet, PktReply);
    putU8(packet, last ? StatusEom : 0);
    putU8(packet, static_cast<uint8_t>(total >> 8));
    putU8(packet, static_cast<uint8_t>(total & 0xFF));
    putU8(packet, static_cast<uint8_t>(m_spid >> 8));
    putU8(packet, static_cast<uint8_t>(m_spid & 0xFF));
    putU8(packet, m_packetId++);
    putU8(packet, 0);
    packet.append(data, len);
    size_t sent = 0;
    while (sent < packet.size()) {
        // MSG_NOSIGNAL turns a closed peer into an error instead of SIGPIPE. Any failure marks the
        // connection broken, and every later send returns false without writing.
        const ssize_t n = ::send(m_fd, packet.data() + sent, packet.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            m_broken = true;
            return false;
        }
        sent += static_cast<size_t>(n);
    }
    return true;
}

bool Connection::flushFull()
{
    // The packet size must exceed the 8-byte header, since body is the room each packet has for
    // data.
    const size_t body = m_packetSize - HeaderSize;
    size_t at = 0;
    // Keep at least one byte back so that the message can still end with an EOM packet.
    while (m_out.size() - at > body) {
        if (!sendPacket(m_out.data() + at, body, false))
            break;
        at += body;
    }
    m_out.erase(0, at);
    return !m_broken;
}

bool Connection::flushAll(bool endOfMessage)
{
    // After flushFull the rest fits one packet. It is sent even when empty, giving an 8-byte
    // end-of-message packet, and out() is cleared whether or not the send worked.
    flushFull();
    const bool ok = sendPacket(m_out.data(), m_out.size(), endOfMessage);
    m_out.clear();
    return ok;
}

bool Connection::attentionArrived()
{
    // The flag stays set until clearAttention, so later calls answer without touching the socket.
    if (m_attention)
        return true;
    pollfd p{m_fd, POLLIN, 0};
    // poll with a zero timeout never waits; with nothing to read, there is no attention yet.
    if (m_broken || ::poll(&p, 1, 0) <= 0)
        return false;
    if (p.revents & (POLLHUP | POLLERR)) {
        // The client went away: treat it as a cancel so that the work stops.
        m_attention = true;
        return true;
    }
    char header[HeaderSize];
    // Peeking leaves the bytes in the socket; 0 means the peer closed the connection, which counts
    // as a cancel.
    const ssize_t n = ::recv(m_fd, header, HeaderSize, MSG_PEEK | MSG_DONTWAIT);
    if (n == 0) {
        m_attention = true;
        return true;
    }
    // Only a complete header of an attention packet is consumed. Other data, or a partial header,
    // is left for readMessage or a later call.
    if (n == static_cast<ssize_t>(HeaderSize) && static_cast<uint8_t>(header[0]) == PktAttention) {
        const size_t length = static_cast<size_t>(static_cast<uint8_t>(header[2]) << 8 |
                                                  static_cast<uint8_t>(header[3]));
        // Reads at least the header bytes even when the header claims a shorter length, so the
        // peeked header is always consumed.
        std::string discard(std::max(length, HeaderSize), '\0');
        readFull(discard.data(), discard.size());
        m_attention = true;
    }
    return m_attention;
}

} // namespace standin
