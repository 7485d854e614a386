// The real registry on Windows, read only. The installed application is a 32-bit program, so each
// value is looked for in the 32-bit view first and in the 64-bit view second.
#include <windows.h>

#include "platform/Registry.h"

#include <cstdlib>
#include <map>
#include <vector>

#include "platform/win/Text.h"

namespace platform
{

std::string TRegistry::filePath()
{
    const char* fromEnvironment = std::getenv("JXCSJ_REGISTRY_FILE");
    return fromEnvironment && *fromEnvironment ? std::string(fromEnvironment) : std::string();
}

namespace
{

// Every value of one view's key, names and texts as ANSI; false when the view has no such key.
bool readView(const std::wstring& path, REGSAM view, std::map<std::string, TRegistry::Value>& into)
{
    HKEY handle = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ | view, &handle) !=
        ERROR_SUCCESS)
        return false;
    DWORD count = 0, longestName = 0, longestData = 0;
    RegQueryInfoKeyW(handle, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &count,
                     &longestName, &longestData, nullptr, nullptr);
    std::vector<wchar_t> name(longestName + 2);
    std::vector<BYTE> data(longestData + 2);
    for (DWORD i = 0; i < count; ++i) {
        DWORD nameLength = static_cast<DWORD>(name.size());
        DWORD dataLength = static_cast<DWORD>(data.size());
        DWORD type = 0;
        if (RegEnumValueW(handle, i, name.data(), &nameLength, nullptr, &type, data.data(),
                          &dataLength) != ERROR_SUCCESS)
            continue;
        TRegistry::Value value;
        if (dataLength == 0) {
            // A zero-length value of any type reads as an empty text, as the registry class has it.
            value.isText = true;
        } else if (type == REG_SZ || type == REG_EXPAND_SZ) {
            std::wstring text(reinterpret_cast<const wchar_t*>(data.data()),
                              dataLength / sizeof(wchar_t));
            text = text.substr(0, text.find(L'\0'));
            value.isText = true;
            value.text = win::fromWide(win::codePage(), text);
        }
        into.emplace(win::fromWide(win::codePage(), std::wstring(name.data(), nameLength)), value);
    }
    RegCloseKey(handle);
    return true;
}

} // namespace

bool TRegistry::openSystemKey(const std::string& key)
{
    std::string path = key;
    while (!path.empty() && path.front() == '\\')
        path.erase(0, 1);
    while (!path.empty() && path.back() == '\\')
        path.pop_back();
    std::wstring widePath;
    if (!win::tryToWide(win::codePage(), path, widePath))
        return false;
    // Each value from the 32-bit view, else from the 64-bit one: a key that exists but is empty in
    // the 32-bit view must not hide the values kept in the 64-bit view.
    std::map<std::string, Value> from32, from64;
    const bool have32 = readView(widePath, KEY_WOW64_32KEY, from32);
    const bool have64 = readView(widePath, KEY_WOW64_64KEY, from64);
    if (!have32 && !have64)
        return false;
    for (const auto& [name, value] : from64)
        setValue(name, value);
    for (const auto& [name, value] : from32)
        setValue(name, value);
    m_open = true;
    return true;
}

} // namespace platform
