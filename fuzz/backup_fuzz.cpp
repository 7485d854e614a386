// libFuzzer target for the archive reader. The first byte picks the settings: the restore mode
// (byte % 5), the full-path mode (0x08) and the input's form (0x10: two volumes, Data1.cab of the
// length in the next two bytes, little-endian, and Data1.002 of the rest; otherwise the rest is
// read as ":STREAM"). What must hold besides "no crash":
// - nothing is written outside the destination folder, which lies deep in a scratch folder so that
//   a path climbing out with ".." lands where the walk after the restore sees it;
// - whatever was restored, packed again by the project's own writer and restored, comes back byte
//   for byte;
// - the scan (list, verify, the package rules) and a restore of every member give one verdict:
//   both sound, or both refused with the same message.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <ftw.h>
#include <iterator>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "archive/ArchiveScan.h"
#include "archive/Backup.h"
#include "archive/BackupWriter.h"
#include "fuzz/support/ScratchFile.h"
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

// Inputs cannot make files bigger than this; a few chunks of inflated data are plenty.
constexpr int32_t MaxBytesWritten = 1 << 20;
constexpr uint8_t FullPathBit = 0x08;
constexpr uint8_t TwoVolumesBit = 0x10;
// Folders between the scratch folder and the destination.
constexpr const char* DestinationChain[] = {"a", "b", "c", "d", "e", "f", "g", "h"};

struct Entry {
    std::string path; // below the walked folder
    bool folder = false;
    std::string bytes;
};

// The file's bytes by its name in the file system (the platform layer takes ANSI names).
std::string fileSystemBytes(const char* path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        std::abort();
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<Entry>* g_walk = nullptr;
size_t g_walkRoot = 0;

int collect(const char* path, const struct stat* st, int type, struct FTW*)
{
    if (std::strlen(path) <= g_walkRoot)
        return 0;
    Entry e;
    e.path = std::string(path).substr(g_walkRoot);
    e.folder = type == FTW_D || type == FTW_DP || type == FTW_DNR;
    if (!e.folder) {
        // Only regular files may appear; the reader makes nothing else.
        if (type != FTW_F || !S_ISREG(st->st_mode))
            std::abort();
        e.bytes = fileSystemBytes(path);
    }
    g_walk->push_back(std::move(e));
    return 0;
}

// Everything below the folder (which ends in '/'), in walk order, never following links.
std::vector<Entry> walk(const std::string& folder)
{
    std::vector<Entry> entries;
    g_walk = &entries;
    g_walkRoot = folder.size();
    if (nftw(folder.c_str(), collect, 16, FTW_PHYS) != 0)
        std::abort();
    g_walk = nullptr;
    std::sort(entries.begin(), entries.end(),
              [](const Entry& a, const Entry& b) { return a.path < b.path; });
    return entries;
}

void silence(TBackupFile& backup, int& diskCalls)
{
    backup.OnError = [](TBackupFile*, int32_t, const std::string&) {};
    // A volume that is there is taken; one asked for twice is not there: stop.
    backup.OnNeedDisk = [&diskCalls](TBackupFile*, uint16_t, bool& go) { go = diskCalls++ < 2; };
    backup.OnProgress = [](TBackupFile* sender, const std::string&, TPercentage percent, bool& go) {
        if (percent > 100)
            std::abort();
        if (sender->BytesDone() > MaxBytesWritten || sender->BytesDone() < 0)
            go = false;
    };
}

// The restored files packed again (in walk order, as members 0, 1, ...) and restored into an
// empty folder: each must come back as it was.
void checkRoundTrip(const std::vector<Entry>& restored, const std::string& work, uint8_t settings)
{
    std::vector<const Entry*> files;
    for (const Entry& e : restored)
        if (!e.folder)
            files.push_back(&e);
    if (files.empty())
        return;
    const std::string packed = work + "again.cab";
    const std::string dest = work + "again/";
    std::vector<std::string> volumes;
    {
        archive::TBackupWriter writer(packed, (settings & 0x20) != 0 ? clFastest : clNone,
                                      (settings & 0x40) != 0 ? 4096 : 0);
        writer.writeHeader("", 0);
        const int32_t date = platform::dateTimeToDos(2024, 1, 1, 0, 0, 0);
        for (size_t i = 0; i < files.size(); ++i) {
            writer.beginMember("C:\\again\\" + std::to_string(i), date);
            writer.writeData(files[i]->bytes.data(), files[i]->bytes.size());
            writer.endMember();
        }
        writer.finish();
        volumes = writer.volumes();
    }
    TBackupFile backup;
    int32_t errors = 0;
    backup.OnError = [&errors](TBackupFile*, int32_t, const std::string&) { ++errors; };
    // Every volume the writer made is there.
    backup.OnNeedDisk = [](TBackupFile*, uint16_t, bool& go) { go = true; };
    if (mkdir(dest.c_str(), 0700) != 0)
        std::abort();
    try {
        backup.Restore(packed, dest);
    } catch (const platform::Exception&) {
        std::abort();
    }
    if (errors != 0)
        std::abort();
    for (size_t i = 0; i < files.size(); ++i)
        if (platform::readFileBytes(dest + std::to_string(i)) != files[i]->bytes)
            std::abort();
    platform::deleteTree(dest);
    for (const std::string& volume : volumes)
        platform::DeleteFile(volume);
}

struct Verdict {
    bool decided = true; // false: the restore was stopped for its size, no verdict
    bool sound = false;
    std::string message; // the first problem; the restore stopped at a missing volume has none
    bool stoppedAtPrompt = false;
};

// A restore of every member, each written under a name of its own in the folder, so that nothing
// but the archive decides: no name of the archive's is a device, climbs out or lands on another.
Verdict restoreVerdict(const std::string& archiveName, platform::TStream* stream,
                       const std::string& folder, const std::string& volumeFolder)
{
    TBackupFile backup;
    backup.SetSourceStream(stream);
    int written = 0;
    backup.OnRestoreFile = [&](TBackupFile*, std::string& name, int32_t, bool& doRestore) {
        name = folder + std::to_string(written++);
        doRestore = true;
    };
    // A volume that is there is taken, one that is not ends the run.
    backup.OnNeedDisk = [&volumeFolder](TBackupFile*, uint16_t disk, bool& go) {
        char suffix[8];
        std::snprintf(suffix, sizeof suffix, "%03u", unsigned(disk));
        go = platform::FileExists(volumeFolder + "Data1." + suffix);
    };
    Verdict verdict;
    backup.OnProgress = [&verdict](TBackupFile* sender, const std::string&, TPercentage, bool& go) {
        if (sender->BytesDone() > MaxBytesWritten || sender->BytesDone() < 0) {
            verdict.decided = false;
            go = false;
        }
    };
    std::string reported;
    backup.OnError = [&reported](TBackupFile*, int32_t, const std::string& text) {
        reported = text;
    };
    try {
        verdict.sound = backup.Restore(archiveName, folder);
        if (!verdict.sound) {
            verdict.stoppedAtPrompt = backup.ErrorCode() == 0;
            verdict.message = backup.errorDetail().empty() ? reported : backup.errorDetail();
        }
    } catch (const platform::Exception& e) {
        verdict.message = e.message();
    }
    platform::deleteTree(folder);
    return verdict;
}

// The scan and the restore judge the input alike.
void checkOneVerdict(const std::string& archiveName, const std::string& bytes,
                     const std::string& folder, const std::string& volumeFolder)
{
    const bool fromStream = archiveName == TBackupFile::StreamArchiveName;
    platform::TMemoryStream forScan(bytes);
    platform::TMemoryStream forRestore(bytes);
    const archive::ScanResult scan =
        fromStream ? archive::scanArchive(forScan) : archive::scanArchive(archiveName);
    const Verdict restored =
        restoreVerdict(archiveName, fromStream ? &forRestore : nullptr, folder, volumeFolder);
    if (!restored.decided)
        return;
    if (restored.sound != scan.sound())
        std::abort();
    if (!restored.sound && !restored.stoppedAtPrompt && restored.message != scan.problems.front())
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static SilentUi ui;
    static const std::string scratch = [] {
        platform::setUi(&ui);
        return fuzzing::scratchFolder("backup_fuzz");
    }();
    static const std::string inputs = fuzzing::scratchFolder("backup_fuzz_input");
    static const std::string work = fuzzing::scratchFolder("backup_fuzz_again");
    static const std::string verdictFolder = fuzzing::scratchFolder("backup_fuzz_verdict");
    static const std::string dest = [] {
        std::string path = scratch;
        for (const char* part : DestinationChain) {
            path += std::string(part) + "/";
            if (mkdir(path.c_str(), 0700) != 0)
                std::abort();
        }
        return path + "out/";
    }();

    const uint8_t settings = size > 0 ? data[0] : 0;
    const char* body = reinterpret_cast<const char*>(data) + (size > 0 ? 1 : 0);
    size_t bodySize = size > 0 ? size - 1 : 0;

    TBackupFile backup;
    backup.RestoreMode = static_cast<TRestoreMode>(settings % 5);
    backup.RestoreFullPath = (settings & FullPathBit) != 0;
    int diskCalls = 0;
    silence(backup, diskCalls);
    std::unique_ptr<platform::TMemoryStream> stream;
    std::string archiveName = ":STREAM";
    if ((settings & TwoVolumesBit) != 0 && bodySize >= 2) {
        const size_t first =
            std::min<size_t>(bodySize - 2, uint8_t(body[0]) | (size_t(uint8_t(body[1])) << 8));
        archiveName = inputs + "Data1.cab";
        fuzzing::writeInput(archiveName, reinterpret_cast<const uint8_t*>(body + 2), first);
        fuzzing::writeInput(inputs + "Data1.002",
                            reinterpret_cast<const uint8_t*>(body + 2 + first),
                            bodySize - 2 - first);
    } else {
        stream = std::make_unique<platform::TMemoryStream>(std::string(body, bodySize));
        backup.SetSourceStream(stream.get());
    }
    try {
        backup.Restore(archiveName, dest);
    } catch (const platform::Exception&) {
    }

    // Only the destination chain and what lies in the destination.
    std::string chain;
    std::vector<std::string> allowed;
    for (const char* part : DestinationChain) {
        chain += std::string(chain.empty() ? "" : "/") + part;
        allowed.push_back(chain);
    }
    const std::string destBelowScratch = dest.substr(scratch.size());
    for (const Entry& e : walk(scratch)) {
        const bool inChain = std::find(allowed.begin(), allowed.end(), e.path) != allowed.end();
        const bool inDest = (e.path + "/").rfind(destBelowScratch, 0) == 0;
        if (!inChain && !inDest)
            std::abort();
    }
    if (platform::DirectoryExists(dest)) {
        checkRoundTrip(walk(dest), work, settings);
        platform::deleteTree(dest);
    }
    checkOneVerdict(archiveName, std::string(body, bodySize), verdictFolder, inputs);
    return 0;
}
