// Without a system registry, the key comes from the default export file.
#include <cstdlib>

#include "platform/Registry.h"

namespace platform
{

std::string TRegistry::filePath()
{
    const char* fromEnvironment = std::getenv("JXCSJ_REGISTRY_FILE");
    return fromEnvironment && *fromEnvironment ? std::string(fromEnvironment)
                                               : std::string(DefaultFilePath);
}

bool TRegistry::openSystemKey(const std::string& key)
{
    return openExportFile(DefaultFilePath, key);
}

} // namespace platform
