// A scratch file for fuzz targets whose reader takes a path: each input is written over it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace fuzzing
{

// A new private folder below $TMPDIR (or /tmp); aborts when none can be made.
inline std::string scratchFolder(const char* name)
{
    const char* base = std::getenv("TMPDIR");
    std::string pattern =
        std::string(base && *base == '/' ? base : "/tmp") + "/" + name + ".XXXXXX";
    if (!mkdtemp(pattern.data()))
        std::abort();
    return pattern + "/";
}

// Replaces the file's content with the input; aborts when it cannot, since a run over a stale
// file would test nothing.
inline void writeInput(const std::string& path, const uint8_t* data, size_t size)
{
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f || std::fwrite(data, 1, size, f) != size || std::fclose(f) != 0)
        std::abort();
}

} // namespace fuzzing
