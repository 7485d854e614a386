// SHA-256 (FIPS 180-4, section 6.2).
#include "platform/Sha256.h"

#include <algorithm>
#include <cstring>

#include "platform/Stream.h"

namespace platform
{

namespace
{

constexpr std::array<uint32_t, 64> K = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// Rotates right by n bits. Every call here passes n from 2 to 25, so neither shift reaches 32,
// which would be undefined for a 32-bit value.
constexpr uint32_t rotr(uint32_t x, int n)
{
    return (x >> n) | (x << (32 - n));
}

} // namespace

// m_h starts at the standard's initial hash value; the buffer, the buffered count and the length
// start empty from their member initialisers.
Sha256::Sha256()
    : m_h{0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
          0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19}
{
}

// Compresses one 64-byte block at p into m_h. update calls it with exactly 64 bytes, taken either
// from m_buffer or straight from the caller's data.
void Sha256::block(const uint8_t* p)
{
    std::array<uint32_t, 64> w{};
    // The first 16 schedule words are the block's bytes read big-endian, so the bytes 61 62 63 64
    // become 0x61626364.
    for (size_t t = 0; t < 16; ++t) {
        const uint8_t* word = p + 4 * t;
        w[t] = uint32_t(word[0]) << 24 | uint32_t(word[1]) << 16 | uint32_t(word[2]) << 8 |
               uint32_t(word[3]);
    }
    // Each later word mixes four earlier ones; the unsigned additions wrap modulo 2^32 as the
    // standard requires.
    for (int t = 16; t < 64; ++t) {
        const uint32_t s0 = rotr(w[t - 15], 7) ^ rotr(w[t - 15], 18) ^ (w[t - 15] >> 3);
        const uint32_t s1 = rotr(w[t - 2], 17) ^ rotr(w[t - 2], 19) ^ (w[t - 2] >> 10);
        w[t] = w[t - 16] + s0 + w[t - 7] + s1;
    }
    uint32_t a = m_h[0], b = m_h[1], c = m_h[2], d = m_h[3], e = m_h[4], f = m_h[5], g = m_h[6],
             h = m_h[7];
    for (int t = 0; t < 64; ++t) {
        const uint32_t t1 =
            h + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + K[t] + w[t];
        const uint32_t t2 =
            (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
        h = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    // The working variables are added back into the state rather than replacing it, so every
    // earlier block carries into the next.
    m_h[0] += a;
    m_h[1] += b;
    m_h[2] += c;
    m_h[3] += d;
    m_h[4] += e;
    m_h[5] += f;
    m_h[6] += g;
    m_h[7] += h;
}

void Sha256::update(const void* data, size_t size)
{
    const auto* p = static_cast<const uint8_t*>(data);
    // m_length counts every byte passed in, including the padding that finish feeds through here.
    m_length += size;
    // A partial block left by an earlier call is topped up first. If the new data still does not
    // fill it, the call ends with those bytes kept in the buffer.
    if (m_buffered > 0) {
        const size_t take = std::min(size, m_buffer.size() - m_buffered);
        std::memcpy(m_buffer.data() + m_buffered, p, take);
        m_buffered += take;
        p += take;
        size -= take;
        if (m_buffered < m_buffer.size())
            return;
        block(m_buffer.data());
        m_buffered = 0;
    }
    // Whole blocks are hashed straight from the caller's memory without a copy. Only the tail
    // under 64 bytes is buffered, and m_buffered is set even when that tail is empty.
    for (; size >= 64; p += 64, size -= 64)
        block(p);
    if (size > 0)
        std::memcpy(m_buffer.data(), p, size);
    m_buffered = size;
}

std::array<uint8_t, 32> Sha256::finish()
{
    // The bit length is taken before padding, because the padding's own update calls raise
    // m_length.
    const uint64_t bits = m_length * 8;
    const uint8_t one = 0x80;
    update(&one, 1);
    const uint8_t zero = 0;
    // Zeros go in until 56 bytes are buffered, leaving room for the 8-byte length. For "abc" that
    // is 52 zeros in one block. After 60 bytes, the 0x80 makes 61, so the zeros run to 64, that
    // block is hashed, and 56 more zeros start a second block.
    while (m_buffered != 56)
        update(&zero, 1);
    std::array<uint8_t, 8> length{};
    for (int i = 0; i < 8; ++i)
        length[i] = static_cast<uint8_t>(bits >> (56 - 8 * i));
    // The length goes in big-endian and completes the last block, so m_buffered is 0 afterwards.
    update(length.data(), length.size());
    std::array<uint8_t, 32> digest{};
    // Each state word becomes four digest bytes, high byte first.
    for (int i = 0; i < 8; ++i)
        for (int j = 0; j < 4; ++j)
            digest[4 * i + j] = static_cast<uint8_t>(m_h[i] >> (24 - 8 * j));
    return digest;
}

std::string Sha256::finishHex()
{
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    // Each byte gives two digits, high nibble first: 0x3a gives "3a".
    for (uint8_t b : finish()) {
        hex += digits[b >> 4];
        hex += digits[b & 0x0f];
    }
    return hex;
}

std::string sha256OfFiles(const std::vector<std::string>& paths)
{
    Sha256 hash;
    // Every file is read in 64 KiB pieces into one hash, so the result is the hash of the
    // concatenated bytes and file boundaries leave no trace.
    std::vector<char> chunk(1 << 16);
    for (const std::string& path : paths) {
        TFileStream file(path, FileMode::OpenRead);
        for (;;) {
            const int64_t n = file.Read(chunk.data(), static_cast<int64_t>(chunk.size()));
            // A read of 0 ends the file. The stream closes when file leaves scope, before the next
            // path is opened.
            if (n <= 0)
                break;
            hash.update(chunk.data(), static_cast<size_t>(n));
        }
    }
    return hash.finishHex();
}

} // namespace platform
