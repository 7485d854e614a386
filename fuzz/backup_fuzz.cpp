// libFuzzer target for the archive reader: the input is read as ":STREAM" into a scratch folder.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "archive/Backup.h"
#include "platform/Files.h"
#include "platform/Stream.h"
#include "platform/UiServices.h"

namespace
{

// Nothing may block or print: every box is answered at once.
class SilentUi : public platform::UiServices
{
public:
    int messageBox(const std::string&, const std::string&, int) override
    {
        return platform::IDCANCEL;
    }
    void messageDialog(const std::string&) override {}
    void errorBox(const std::string&) override {}
    bool diskPrompt(const std::string&, const std::string&) override { return false; }
    void processMessages() override {}
};

std::string scratchFolder()
{
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base == '/' ? base : "/tmp") + "/backup_fuzz.XXXXXX";
    if (!mkdtemp(pattern.data()))
        std::abort();
    return pattern + "/";
}

// Inputs cannot make files bigger than this; a few chunks of inflated data are plenty.
constexpr int32_t MaxBytesWritten = 1 << 20;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static SilentUi ui;
    static const std::string scratch = [] {
        platform::setUi(&ui);
        return scratchFolder();
    }();
    const std::string dest = scratch + "out";

    TBackupFile backup;
    // The first byte picks the settings, the rest is the archive.
    const uint8_t settings = size > 0 ? data[0] : 0;
    backup.RestoreMode = static_cast<TRestoreMode>(settings % 5);
    backup.RestoreFullPath = (settings & 0x08) != 0;
    backup.OnError = [](TBackupFile*, int32_t, const std::string&) {};
    backup.OnNeedDisk = [](TBackupFile*, uint16_t, bool& go) { go = false; };
    backup.OnProgress = [](TBackupFile* sender, const std::string&, TPercentage percent, bool& go) {
        if (percent > 100)
            std::abort();
        if (sender->BytesDone() > MaxBytesWritten || sender->BytesDone() < 0)
            go = false;
    };
    platform::TMemoryStream stream(std::string(
        reinterpret_cast<const char*>(data) + (size > 0 ? 1 : 0), size > 0 ? size - 1 : 0));
    backup.SetSourceStream(&stream);
    try {
        backup.Restore(":STREAM", dest);
    } catch (const platform::Exception&) {
    }
    platform::deleteTree(dest);
    return 0;
}
