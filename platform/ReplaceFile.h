// Writing a whole file so that only the named path changes: the bytes go into a new file beside
// it, which then takes the name's place. A symbolic link at the name is replaced itself, never the
// file it points to, and a reader never sees half a file.
#pragma once

#include <string>

namespace platform
{

// Throws EInOutError naming the file and the system's reason, with the system's number for it
// (systemError); nothing is left behind then. Once it returns, the new contents and the name's
// change are on the disk.
void replaceFileContents(const std::string& path, const std::string& bytes);
// The same for a path in UTF-8, which may hold characters the code page lacks (the stand-in's
// paths come from its clients' batches); the message is in UTF-8 too.
void replaceFileContentsUtf8(const std::string& utf8Path, const std::string& bytes);

// Whether replaceFileContents could write at the path now (its folder takes a new file, the
// path is not a folder or a device): empty when so, else the reason (ANSI).
std::string checkReplaceable(const std::string& path);

} // namespace platform
