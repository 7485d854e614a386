// libFuzzer target for the profile (INI) reader that reads the package's script list: the input
// is the manifest file. The list of a section's keys and the lookup of each key must agree.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/support/ScratchFile.h"
#include "platform/IniFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string path = fuzzing::scratchFolder("profile_fuzz") + "DOZUpdate.ini";
    fuzzing::writeInput(path, data, size);

    const platform::TIniFile manifest(path);
    // A value the file cannot hold (its lines end at line breaks): a key listed by ReadSection
    // must be found by ReadString.
    const std::string absent = "\n";
    for (const char* section : {"JXCDB", "jxcdb"}) {
        for (const std::string& key : manifest.ReadSection(section))
            if (manifest.ReadString(section, key, absent) == absent)
                std::abort();
    }
    return 0;
}
