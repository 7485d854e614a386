// The ANSI code page: every text of the core is a byte string in it (CP936 by default, the
// Windows code page called GB2312; setting JXCSJ_CODEPAGE). Literals in the code are UTF-8 and
// pass through ansi() where they become such bytes; the file system, the terminal and Qt speak
// UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace platform
{

// iconv name of the ANSI code page ("CP936" unless JXCSJ_CODEPAGE names another).
const std::string& ansiCodePage();

// Raises platform::Exception when iconv does not know the configured code page: every text would
// otherwise convert to nothing.
void checkAnsiCodePage();

// True when the byte starts a two-byte character of the ANSI code page (GBK, Big5, Shift-JIS ...):
// its second byte may then look like "\" or a letter.
bool isAnsiLeadByte(unsigned char byte);

// True when every byte is below 0x80: such text is the same in the code page as in UTF-8, and the
// conversions hand it on unchanged.
bool isAscii(std::string_view text);

// UTF-8 -> ANSI. Characters the code page lacks become "?".
std::string ansi(std::string_view utf8);
// ANSI -> UTF-8. Bytes that are not valid in the code page become U+FFFD.
std::string utf8(std::string_view ansiText);

// ANSI -> UTF-16 (native byte order) in one pass, for texts handed on as UTF-16. Strict: false
// when a byte does not begin a valid character of the code page (a byte the code page does not
// use, a lead byte without its trail byte); failedAt then gets that byte's offset.
bool tryAnsiToUtf16(std::string_view ansiText, std::u16string& out, size_t& failedAt);

// Strict conversions for paths: false when a character cannot be converted.
bool tryAnsiToUtf8(std::string_view ansiText, std::string& out);
bool tryUtf8ToAnsi(std::string_view utf8Text, std::string& out);

} // namespace platform
