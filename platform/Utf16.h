// UTF-8 <-> UTF-16: the form Unicode text takes where it leaves the core's ANSI code page for a
// wide interface (ODBC's wide calls, version 5 registry exports, the TDS wire). Text that is not
// well formed (a byte that starts no UTF-8 sequence, an overlong or cut sequence, a surrogate
// without its partner) becomes U+FFFD, so that a fault shows instead of vanishing.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform
{

// How many bytes the UTF-8 sequence that this byte starts has by its form (1 to 4), or 0 for a
// byte that starts none (a continuation byte, 0xF8 and above); the bytes after it are not looked
// at.
size_t utf8SequenceLength(unsigned char lead);

std::u16string utf8ToUtf16(std::string_view utf8);
std::string utf16ToUtf8(std::u16string_view utf16);

// The same with UTF-16 as little-endian bytes, as files and the wire carry it; an odd last byte
// is no unit and is ignored.
std::string utf8ToUtf16le(std::string_view utf8);
std::string utf16leToUtf8(std::string_view bytes);

} // namespace platform
