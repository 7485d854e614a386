// Writing a whole file so that only the named path changes: the bytes go into a new file beside
// it, which then takes the name's place. A symbolic link at the name is replaced itself, never the
// file it points to, and a reader never sees half a file.
#pragma once

#include <string>

namespace platform
{

// Throws EInOutError naming the file and the system's reason; nothing is left behind then.
void replaceFileContents(const std::string& path, const std::string& bytes);

// Whether replaceFileContents could write at the path now (its folder takes a new file, the
// path is not a folder or a device): empty when so, else the reason (ANSI).
std::string checkReplaceable(const std::string& path);

} // namespace platform
