// libFuzzer target for the script cutter: the input is a script file's bytes. Every line is
// offered to progress once, in order; every batch sent holds at least one line, each ending in
// CR LF, and no "GO" line.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/core/UnitPublicScripts.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const std::string_view text = scripts::scriptText(bytes);
    if (text.find('\0') != std::string_view::npos)
        std::abort();

    size_t expectedLine = 0;
    size_t batchBytes = 0;
    scripts::cutBatches(
        text, "C:\\Temp",
        [&](size_t j) {
            if (j != expectedLine++)
                std::abort();
        },
        [&](const std::string& batch) {
            if (batch.size() < 2 || batch.compare(batch.size() - 2, 2, "\r\n") != 0)
                std::abort();
            batchBytes += batch.size();
            scripts::forEachLine(batch, [](std::string_view line) {
                if (scripts::isSeparatorLine(line))
                    std::abort();
            });
        });
    if (expectedLine != scripts::countLines(text))
        std::abort();
    // Each line gains at most CR LF and the replacement for "%temp%" (6 bytes for 7).
    if (batchBytes > text.size() + 2 * expectedLine + text.size() / 6 + 1)
        std::abort();
    return 0;
}
