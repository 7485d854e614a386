// SHA-256 as FIPS 180-4 defines it, for the package identity that the journal and the report
// record (a hash over every volume's bytes in order).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform
{

class Sha256
{
public:
    Sha256();
    void update(const void* data, size_t size);
    void update(std::string_view bytes) { update(bytes.data(), bytes.size()); }
    // The digest; the object is spent afterwards.
    std::array<uint8_t, 32> finish();
    // The digest as 64 lower-case hexadecimal digits.
    std::string finishHex();

private:
    void block(const uint8_t* p);

    std::array<uint32_t, 8> m_h;
    std::array<uint8_t, 64> m_buffer{};
    size_t m_buffered = 0;
    uint64_t m_length = 0; // bytes so far
};

// The SHA-256 of the files' bytes, one after the other, in hex. Throws EInOutError when a file
// cannot be read.
std::string sha256OfFiles(const std::vector<std::string>& paths);

} // namespace platform
