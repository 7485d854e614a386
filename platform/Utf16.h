// UTF-8 <-> UTF-16: the form Unicode text takes where it leaves the core's ANSI code page for a
// wide interface (ODBC's wide calls, version 5 registry exports, the TDS wire). Text that is not
// well formed (a byte that starts no UTF-8 sequence, an overlong or cut sequence, a surrogate
// without its partner) becomes U+FFFD, so that a fault shows instead of vanishing.
#pragma once

#include <string>
#include <string_view>

namespace platform
{

std::u16string utf8ToUtf16(std::string_view utf8);
std::string utf16ToUtf8(std::u16string_view utf16);

// The same with UTF-16 as little-endian bytes, as files and the wire carry it; an odd last byte
// is no unit and is ignored.
std::string utf8ToUtf16le(std::string_view utf8);
std::string utf16leToUtf8(std::string_view bytes);

} // namespace platform
