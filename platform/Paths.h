// Program and temporary folders, and the translation of the core's ANSI paths to the file system.
#pragma once

#include <string>

namespace platform
{

// Folder of the running program (from /proc/self/exe), ANSI, always ending in exactly one "/".
std::string programFolder();
// $TMPDIR when set and absolute, else "/tmp/"; ANSI, always ending in "/".
std::string tempFolder();

// The path separator of program-made paths ("/" here; the Windows build uses "\").
constexpr char PathDelim = '/';

// ANSI path -> the file system's byte form (UTF-8). Throws EInOutError when a character
// cannot be represented.
std::string sysPath(const std::string& ansiPath);
// File system bytes (UTF-8) -> ANSI path. Throws EInOutError naming the path when a character
// cannot be represented in the code page: no character of a path is ever substituted.
std::string ansiPath(const std::string& sysPathText);

} // namespace platform
