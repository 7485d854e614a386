// libFuzzer target for the registry export reader: the input is the export file, read for the
// connection dialog's key and values. The file may be refused whole (empty, no export header) and a
// value may be refused (ERegistryException); nothing else may escape, and a value read must not
// hold a NUL (texts end at their first one).
#include <cstdint>
#include <cstdlib>
#include <string>

#include "app/core/CoreConnection.h"
#include "fuzz/support/ScratchFile.h"
#include "platform/Registry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string path = [] {
        std::string p = fuzzing::scratchFolder("registry_fuzz") + "registry.reg";
        setenv("JXCSJ_REGISTRY_FILE", p.c_str(), 1);
        return p;
    }();
    fuzzing::writeInput(path, data, size);

    platform::TRegistry registry;
    try {
        if (!registry.OpenKeyReadOnly(DBConnectRegistryKey))
            return 0;
    } catch (const platform::ERegistryException&) {
        return 0;
    }
    for (const char* name : {"Login", "Password", "Database"}) {
        try {
            if (registry.ReadString(name).find('\0') != std::string::npos)
                std::abort();
        } catch (const platform::ERegistryException&) {
        }
    }
    return 0;
}
