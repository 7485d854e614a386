// Two code pages. The package's (JXCSJ_CODEPAGE, CP936 by default, the Windows code page called
// GB2312): scripts, the manifest, member names and stored passwords are bytes in it. The program's
// own texts: every text of the core is a byte string in it ("ANSI" below). It is the package's
// code page whenever that holds every character of Simplified Chinese (CP936, GBK, GB18030,
// UTF-8), so by default nothing is converted at all; a code page that cannot hold the program's
// own texts (Big5 lacks 连, 数, 库, 脚) would turn them into "?", so the texts are then held as
// UTF-8 and what comes from the package is converted from its code page where it is read.
// Literals in the code are UTF-8 and pass through ansi() where they become such bytes; the file
// system, the terminal and Qt speak UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace platform
{

// iconv name of the code page the program's texts are held in: packageCodePage() or "UTF-8".
const std::string& ansiCodePage();

// iconv name of the package's code page ("CP936" unless JXCSJ_CODEPAGE names another).
const std::string& packageCodePage();

// True when the package's bytes are the program's texts as they are (the two code pages are one).
bool packageTextIsAnsi();

// Raises platform::Exception when iconv does not know the configured code page: every text would
// otherwise convert to nothing.
void checkAnsiCodePage();

// Package bytes -> ANSI. Bytes that are not valid in the package's code page become U+FFFD (or
// "?" where the ANSI code page lacks it). Unchanged when packageTextIsAnsi().
std::string fromPackage(std::string_view packageBytes);
// Strict form: false when a byte does not begin a valid character of the package's code page;
// failedAt then gets that byte's offset. Unchanged (and true) when packageTextIsAnsi(): the
// bytes are then checked where they are sent.
bool tryFromPackage(std::string_view packageBytes, std::string& out, size_t& failedAt);
// ANSI -> package bytes, strict: false when the package's code page lacks a character.
bool tryToPackage(std::string_view ansiText, std::string& out);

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
