// Unpack benchmark: TBackupFile::Restore throughput on a package of SQL-like text packed at level
// fastest, as a ratio to the limit of the same run (the same chunks read and inflated in memory,
// nothing written), both as processor time, and the reader's peak memory for a 20 MB and a
// 200 MB package.
// Prints ratios; work files live in a folder under $TMPDIR that is removed at the end, also when
// a measurement fails (status 1). --short uses a 4 MB and a 40 MB package, to show that the
// benchmark still measures. Usage: unpack_bench [--short]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "archive/ArchiveScan.h"
#include "archive/Backup.h"
#include "archive/BackupWriter.h"
#include "platform/Files.h"
#include "platform/UiServices.h"

namespace
{

constexpr int64_t MB = 1024 * 1024;
constexpr int Members = 4;

// Deterministic SQL-like text: statements with varying numbers and names, GO lines between.
void writePackage(const std::string& path, int64_t totalBytes)
{
    archive::TBackupWriter writer(path, clFastest);
    writer.writeHeader("bench", static_cast<int32_t>(std::min<int64_t>(totalBytes, INT32_MAX)));
    uint32_t x = 12345;
    std::string line;
    for (int m = 0; m < Members; ++m) {
        writer.beginMember("C:\\upgrade\\script" + std::to_string(m) + ".sql",
                           platform::dateTimeToDos(2008, 5, 20, 10, 30, 0));
        int64_t left = totalBytes / Members;
        std::string block;
        while (left > 0) {
            block.clear();
            while (block.size() < 65536) {
                x = x * 1664525u + 1013904223u;
                const unsigned a = x >> 8;
                line = "INSERT INTO goods (id, code, name, qty, price) VALUES (" +
                       std::to_string(a % 1000003) + ", 'G" + std::to_string(a % 99991) +
                       "', N'item " + std::to_string(a % 7919) + "', " + std::to_string(a % 500) +
                       ", " + std::to_string(a % 10000) + "." + std::to_string(a % 100) + ")\r\n";
                if (a % 50 == 0)
                    line += "GO\r\n";
                block += line;
            }
            const auto n = static_cast<size_t>(std::min<int64_t>(left, int64_t(block.size())));
            writer.writeData(block.data(), n);
            left -= int64_t(n);
        }
        writer.endMember();
    }
    writer.finish();
}

// User and system time of this process so far: on a machine that others share, the time on the
// clock says more about them than about the unpacking.
double cpuSeconds()
{
    struct rusage usage {
    };
    getrusage(RUSAGE_SELF, &usage);
    auto toSeconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return toSeconds(usage.ru_utime) + toSeconds(usage.ru_stime);
}

// Restores in a fresh process and returns its peak resident memory in KiB.
long restorePeakKiB(const char* self, const std::string& archive, const std::string& dest)
{
    const pid_t pid = fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        execl(self, self, "--restore", archive.c_str(), dest.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    struct rusage usage {
    };
    if (wait4(pid, &status, 0, &usage) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    return usage.ru_maxrss;
}

class QuietUi : public platform::ConsoleUi
{
public:
    void processMessages() override {}
};

bool restore(const std::string& archive, const std::string& dest)
{
    TBackupFile backup;
    return backup.Restore(archive, dest);
}

} // namespace

int main(int argc, char** argv)
{
    QuietUi ui;
    platform::setUi(&ui);
    if (argc == 4 && std::string(argv[1]) == "--restore")
        return restore(argv[2], argv[3]) ? 0 : 1;
    int64_t smallBytes = 20 * MB, largeBytes = 200 * MB;
    if (argc == 2 && std::string(argv[1]) == "--short") {
        smallBytes = 4 * MB;
        largeBytes = 40 * MB;
    } else if (argc != 1) {
        std::fprintf(stderr, "usage: unpack_bench [--short]\n");
        return 2;
    }

    const char* base = std::getenv("TMPDIR");
    std::string work = std::string(base && *base == '/' ? base : "/tmp") + "/unpack_bench.XXXXXX";
    if (!mkdtemp(work.data())) {
        std::fprintf(stderr, "unpack_bench: cannot make a work folder under %s\n", work.c_str());
        return 1;
    }
    work += "/";
    const auto cannotMeasure = [&work](const char* what) {
        std::fprintf(stderr, "unpack_bench: cannot measure: %s\n", what);
        platform::deleteTree(work);
        return 1;
    };

    const std::string small = work + "small.cab";
    const std::string large = work + "large.cab";
    writePackage(small, smallBytes);
    writePackage(large, largeBytes);

    // Best of three each, alternating, so that the page cache and the clock treat both alike.
    double limit = 1e9, extract = 1e9;
    for (int round = 0; round < 3; ++round) {
        double t = cpuSeconds();
        const archive::ScanResult scan = archive::scanArchive(large);
        limit = std::min(limit, cpuSeconds() - t);
        if (!scan.sound())
            return cannotMeasure("the package does not scan as sound");

        platform::deleteTree(work + "out");
        t = cpuSeconds();
        if (!restore(large, work + "out"))
            return cannotMeasure("the package was not restored");
        extract = std::min(extract, cpuSeconds() - t);
    }
    platform::deleteTree(work + "out");

    const long smallPeak = restorePeakKiB(argv[0], small, work + "out-small");
    const long largePeak = restorePeakKiB(argv[0], large, work + "out-large");
    if (smallPeak <= 0 || largePeak <= 0)
        return cannotMeasure("a restore in a process of its own failed");
    platform::deleteTree(work);

    std::printf("unpack: %lld MB package, level fastest, %d members\n",
                static_cast<long long>(largeBytes / MB), Members);
    std::printf("extraction throughput / in-memory inflate limit: %.2f (aim >= 0.90; processor "
                "time %.3f s / %.3f s)\n",
                limit / extract, limit, extract);
    std::printf("peak memory %lld MB package / %lld MB package: %.2f (aim ~1.00, flat; %ld KiB vs "
                "%ld KiB)\n",
                static_cast<long long>(largeBytes / MB), static_cast<long long>(smallBytes / MB),
                double(largePeak) / double(smallPeak), largePeak, smallPeak);
    return 0;
}
