// Without a system registry, the key comes from the default export file.
#include <cstdlib>

#include "platform/Registry.h"

namespace platform
{

std::string TRegistry::FilePath()
{
    const char* fromEnvironment = std::getenv("JXCSJ_REGISTRY_FILE");
    return fromEnvironment && *fromEnvironment ? std::string(fromEnvironment)
                                               : std::string(DefaultFilePath);
}

bool TRegistry::OpenSystemKey(const std::string& key)
{
    return OpenExportFile(DefaultFilePath, key);
}

} // namespace platform
