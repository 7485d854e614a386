// The real registry on Windows, read only. The installed application is a 32-bit program, so its
// key is looked for in the 32-bit view first and in the 64-bit view second.
#include <windows.h>

#include "platform/Registry.h"

#include <cstdlib>
#include <vector>

#include "platform/win/Text.h"

namespace platform
{

std::string TRegistry::filePath()
{
    const char* fromEnvironment = std::getenv("JXCSJ_REGISTRY_FILE");
    return fromEnvironment && *fromEnvironment ? std::string(fromEnvironment) : std::string();
}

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
    HKEY handle = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, widePath.c_str(), 0, KEY_READ | KEY_WOW64_32KEY,
                      &handle) != ERROR_SUCCESS &&
        RegOpenKeyExW(HKEY_LOCAL_MACHINE, widePath.c_str(), 0, KEY_READ | KEY_WOW64_64KEY,
                      &handle) != ERROR_SUCCESS)
        return false;

    // Every value of the key is read at once; names and texts become ANSI.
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
        Value value;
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
        setValue(win::fromWide(win::codePage(), std::wstring(name.data(), nameLength)), value);
    }
    RegCloseKey(handle);
    m_open = true;
    return true;
}

} // namespace platform
