// A read-only view of one key of HKEY_LOCAL_MACHINE. Where the system has no registry it comes
// from a registry export file (REGEDIT4 in the ANSI code page, or version 5 in UTF-16LE with a
// byte order mark) at $JXCSJ_REGISTRY_FILE, default /etc/vorneljxcsj/registry.reg; where it has
// one (Windows) it is the real key, read only, unless $JXCSJ_REGISTRY_FILE names an export file.
// Text values ("name"="text", hex(1): and hex(2):) read as ANSI bytes up to their first NUL; a
// zero-length value of any type reads as empty; any other value is a read failure. Key and value
// names match case-insensitively.
#pragma once

#include <map>
#include <string>

#include "platform/Exception.h"

namespace platform
{

// A value could not be read as asked (its type is not a text), or the export file could not be
// read at all.
class ERegistryException : public Exception
{
public:
    using Exception::Exception;
};

class TRegistry
{
public:
    // The export file in use: $JXCSJ_REGISTRY_FILE when set and not empty, else the default
    // (empty where the system's registry is the default).
    static std::string filePath();
    static constexpr const char* DefaultFilePath = "/etc/vorneljxcsj/registry.reg";

    // Opens a key below HKEY_LOCAL_MACHINE for reading, e.g. "\SOFTWARE\vornel\ravadovar\MdsParam".
    // False when the file is missing or the key is not in it; from the system's registry, false
    // when the key cannot be opened for reading. A file that is there but cannot be read (a
    // folder, no access, empty, only zero bytes, not an export file) raises ERegistryException
    // naming the file and the reason.
    bool OpenKeyReadOnly(const std::string& key);
    // A text value of the open key; "" when the value is missing or empty, or no key is open.
    // Raises ERegistryException for a value of another type.
    std::string ReadString(const std::string& name) const;
    void CloseKey();
    bool keyOpen() const { return m_open; }

    struct Value {
        bool isText = false;
        std::string text; // ANSI, for text values
    };

private:
    bool openExportFile(const std::string& path, const std::string& key);
    // The key from where the system keeps it (the default export file, or the registry).
    bool openSystemKey(const std::string& key);
    void setValue(const std::string& name, const Value& value);

    bool m_open = false;
    std::map<std::string, Value> m_values; // by folded name
};

} // namespace platform
