// Program and temporary folders, and the translation of the core's ANSI paths to the file system.
#pragma once

#include <string>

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
