// Program and temporary folders, and the translation of the core's ANSI paths to the file system.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform
{

// Folder of the running program (/proc/self/exe; on Windows the module's file name), ANSI, always
// ending in exactly one separator.
std::string programFolder();
// $TMPDIR when set and absolute, else "/tmp/"; on Windows the system's temporary path as it
// reports it. ANSI, ending in the separator.
std::string tempFolder();

// The path separator of program-made paths.
#ifdef _WIN32
constexpr char PathDelim = '\\';
#else
constexpr char PathDelim = '/';
#endif

// True for a character that separates folders in a path of this system: "/" here; "/" and "\" on
// Windows, which accepts both.
bool isPathSeparator(char c);
// Where the file name of an ANSI path starts: just after its last separator (on Windows also after
// a drive's ":"), or 0. The path is walked character by character in the code page, so that the
// second byte of a two-byte character (0x5C in 運, 0x2F never in GBK) is no separator.
size_t fileNameStart(std::string_view ansiPathText);
// The path's last part (after fileNameStart) and everything before it, separator included.
std::string fileNamePart(std::string_view ansiPathText);
std::string folderPart(std::string_view ansiPathText);
// True when the path's last character is a separator (a last byte 0x5C that ends a two-byte
// character is none).
bool endsWithSeparator(std::string_view ansiPathText);

// ANSI path -> the file system's byte form (UTF-8). Throws EInOutError when a character
// cannot be represented.
std::string sysPath(const std::string& ansiPath);
// File system bytes (UTF-8) -> ANSI path. Throws EInOutError naming the path when a character
// cannot be represented in the code page: no character of a path is ever substituted.
std::string ansiPath(const std::string& sysPathText);

// A path of the tools' arguments (UTF-8) made absolute against the current folder (and, on
// Windows, the current drive); unchanged when it is absolute already or the folder is unknown.
std::string absolutePath(const std::string& utf8Path);

} // namespace platform
