// Benchmarks of the script runner, printed as ratios measured in the same run:
//  1. cutting a large script (default 200 MB) into batches, no server, against a plain line scan
//     (std::getline over the file), as processor time, and the cut's peak memory against the
//     script's size; once with CR LF line ends and once with lone CRs;
//  2. a script of many small batches (default 20,000) run by RunUpgradeScripts and by FreeTDS's
//     own clients fisql and bsqldb against the same stand-in; the ratio is taken to the faster of
//     them. The stand-in's trace shows that every client sent every batch of the script; the
//     statements a client sends of its own (the runner's check for a transaction left open) are
//     counted apart and listed;
//  3. reading the script list from a manifest of many keys (default 80,000), time per key
//     against a manifest of a tenth of the keys;
//  4. one large batch (default 41 MB) sent by RunUpgradeScripts to the stand-in: its peak memory
//     against the batch's size, and the copies of the text the runner holds on the way to the
//     driver, beyond what the access layer and the driver need to send the same text from memory.
// A measurement that cannot be made (a client that fails, a batch not sent) ends the run with a
// message and status 1, the stand-in stopped. --short runs every part on small sizes, to show
// that the benchmark still measures (the release stage of scripts/test.sh runs it so).
// Usage: runner_bench [--short] [--cut-mb N] [--batches N] [--manifest-keys N] [--batch-mb N]
//                     [--no-cut] [--no-server]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "app/core/UnitDM.h"
#include "app/core/UnitPublic.h"
#include "app/core/UnitPublicScripts.h"
#include "platform/Files.h"
#include "platform/Paths.h"
#include "platform/UiServices.h"
#include "tests/support/Standin.h"
#include "tests/support/TempFolder.h"

namespace
{

constexpr double CutTimeAim = 2.5;   // cut time / line scan time, at most
constexpr double CutMemoryAim = 1.2; // peak memory / script size, at most
constexpr double ServerAim = 1.2;    // the faster peer's time / the runner's time, at least
constexpr double ManifestAim =
    3.0; // time per manifest key at 10 n keys / at n keys (quadratic: 10)
// Copies of a large batch's text on its way to the driver: the code page text once and the
// UTF-16 text the driver is handed once.
constexpr double BatchCopiesAim = 2.0;

using Clock = std::chrono::steady_clock;

// What the benchmark exists to measure cannot be measured: main says so and fails.
struct CannotMeasure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

double seconds(Clock::time_point since)
{
    return std::chrono::duration<double>(Clock::now() - since).count();
}

// User and system time of this process so far.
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

// Resident memory now, in bytes.
long currentRss()
{
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    return resident * sysconf(_SC_PAGESIZE);
}

// Writes a script of about mb megabytes: statements of a few lines with "%temp%" now and then,
// a "GO" line after every fourth line, every line ended by eol.
size_t writeBigScript(const std::string& path, size_t mb, const std::string& eol)
{
    std::ofstream out(path, std::ios::binary);
    const size_t target = mb * 1024 * 1024;
    size_t written = 0;
    std::string chunk;
    for (size_t i = 0; written < target; ++i) {
        chunk.clear();
        chunk += "insert into goods (id, name, note) values (" + std::to_string(i) + ", 'item " +
                 std::to_string(i) + "', 'backup to %temp%goods.dat')" + eol;
        chunk += "update goods set name = name where id = " + std::to_string(i) + eol;
        chunk += "  -- comment line with GO inside: GO;" + eol;
        chunk += "select count(*) from goods" + eol;
        chunk += ((i % 7 == 0) ? "\tgo " : "GO") + eol;
        out << chunk;
        written += chunk.size();
    }
    return written;
}

struct Measure {
    double seconds = 0;
    double cpuSeconds = 0; // user and system time of the measurement
    long peakBytes = 0;    // growth of the peak resident memory over the start
    size_t lines = 0;
    size_t checksum = 0;
};

// Runs one measurement in a child process, so that peak memory belongs to it alone; prepare runs
// in the child before the measurement starts.
template <class F, class P> Measure inChild(F&& work, P&& prepare)
{
    int fds[2];
    if (pipe(fds) != 0)
        throw CannotMeasure("no pipe for a measurement");
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        try {
            prepare();
            Measure m;
            const long startRss = currentRss();
            const double cpu0 = cpuSeconds();
            const auto t0 = Clock::now();
            work(m);
            m.seconds = seconds(t0);
            m.cpuSeconds = cpuSeconds() - cpu0;
            struct rusage usage {
            };
            getrusage(RUSAGE_SELF, &usage);
            m.peakBytes = usage.ru_maxrss * 1024L - startRss;
            if (write(fds[1], &m, sizeof m) != static_cast<ssize_t>(sizeof m))
                _exit(3);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "measurement: %s\n", e.what());
            _exit(3);
        }
        _exit(0);
    }
    close(fds[1]);
    Measure m;
    const bool got = read(fds[0], &m, sizeof m) == static_cast<ssize_t>(sizeof m);
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!got || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw CannotMeasure("a measurement's process failed");
    return m;
}

template <class F> Measure inChild(F&& work)
{
    return inChild(std::forward<F>(work), [] {});
}

// eolName names the line end in the printed lines; the line scan splits at its last byte.
void benchCut(size_t mb, const std::string& eol, const char* eolName)
{
    testsupport::TempFolder folder;
    const std::string path = folder.file("big.sql");
    const size_t size = writeBigScript(path, mb, eol);
    const std::string replacement = "/tmp/A927B1E8/";

    auto lineScan = [&](Measure& m) {
        std::ifstream in(path, std::ios::binary);
        std::string line;
        while (std::getline(in, line, eol.back())) {
            ++m.lines;
            m.checksum += line.size();
        }
    };
    auto cut = [&](Measure& m) {
        const std::string bytes = scripts::readScriptFile(path);
        const std::string_view text = scripts::scriptText(bytes);
        m.lines = scripts::countLines(text);
        const size_t step = scripts::progressStep(m.lines);
        size_t dots = 0;
        scripts::cutBatches(
            text, replacement, [&](size_t j) { dots += (step && j % step == 0); },
            [&](const std::string& batch) { m.checksum += batch.size(); });
        m.checksum += dots;
    };
    // Warm the page cache once, then take the better of three runs of each, taking turns. The
    // ratio is taken of the processor time (user and system) each spent: on a machine that
    // others share, the time on the clock says more about them than about the cut.
    inChild(lineScan);
    Measure scan, run;
    for (int round = 0; round < 3; ++round) {
        const Measure s = inChild(lineScan), r = inChild(cut);
        if (round == 0 || s.cpuSeconds < scan.cpuSeconds)
            scan = s;
        if (round == 0 || r.cpuSeconds < run.cpuSeconds)
            run = r;
    }

    const double mbSize = static_cast<double>(size) / (1024.0 * 1024.0);
    const double timeRatio = run.cpuSeconds / scan.cpuSeconds;
    const double memRatio = static_cast<double>(run.peakBytes) / static_cast<double>(size);
    std::printf("cut %s: script %.1f MB, %zu lines; line scan %.3f s (%.3f s on the clock), runner "
                "cut %.3f s (%.3f s)\n",
                eolName, mbSize, run.lines, scan.cpuSeconds, scan.seconds, run.cpuSeconds,
                run.seconds);
    std::printf("cut %s: processor time ratio to the line scan %.2f (aim <= %.1f)\n", eolName,
                timeRatio, CutTimeAim);
    std::printf("cut %s: peak memory %.1f MB, ratio to the script %.2f (aim <= %.1f)\n", eolName,
                static_cast<double>(run.peakBytes) / (1024.0 * 1024.0), memRatio, CutMemoryAim);
}

class QuietPanel : public platform::StatusPanel
{
public:
    std::string text() const override { return m_text; }
    void setText(const std::string& t) override { m_text = t; }
    void repaint() override {}

private:
    std::string m_text;
};

// Runs a FreeTDS client on the script; returns seconds, or a negative value when it failed.
double runPeer(const std::string& peer, const std::string& conf, const std::string& script,
               const std::string& out)
{
    const std::string command = "FREETDSCONF='" + conf + "' " + peer +
                                " -S standin -U sa -P Secret1 -D shop -i '" + script + "' -o '" +
                                out + "' >/dev/null 2>&1";
    const auto t0 = Clock::now();
    const int rc = std::system(command.c_str());
    const double s = seconds(t0);
    return rc == 0 ? s : -1.0;
}

bool onPath(const std::string& program)
{
    return std::system(("command -v " + program + " >/dev/null 2>&1").c_str()) == 0;
}

// The stand-in's trace ("batch <bytes>\n<text>\n" per batch), read on from where it was last
// read: the script's batches ("select <n>", however the client ends its lines) counted, the
// client's other statements counted by their first line.
class TraceReader
{
public:
    explicit TraceReader(std::string path) : m_path(std::move(path)) {}

    struct Batches {
        size_t script = 0;
        std::map<std::string, size_t> own;
    };

    Batches readOn()
    {
        Batches b;
        std::ifstream in(m_path, std::ios::binary);
        in.seekg(static_cast<std::streamoff>(m_offset));
        std::string header, text;
        while (std::getline(in, header)) {
            if (header.rfind("batch ", 0) != 0)
                throw CannotMeasure("the stand-in's trace is not as expected: " + header);
            text.assign(std::strtoul(header.c_str() + 6, nullptr, 10), '\0');
            if (!in.read(text.data(), static_cast<std::streamsize>(text.size())) ||
                in.get() != '\n')
                throw CannotMeasure("the stand-in's trace ends inside a batch");
            m_offset += header.size() + 1 + text.size() + 1;
            if (isScriptBatch(text))
                ++b.script;
            else
                ++b.own[firstLine(text)];
        }
        return b;
    }

private:
    // "select <n>", with any line ends and blanks around it (fisql sends "\nselect <n>\n").
    static bool isScriptBatch(const std::string& text)
    {
        const size_t begin = text.find_first_not_of(" \t\r\n");
        const size_t end = text.find_last_not_of(" \t\r\n");
        if (begin == std::string::npos || text.compare(begin, 7, "select ") != 0 || end < begin + 7)
            return false;
        return std::all_of(text.begin() + static_cast<std::ptrdiff_t>(begin + 7),
                           text.begin() + static_cast<std::ptrdiff_t>(end + 1),
                           [](char c) { return c >= '0' && c <= '9'; });
    }
    static std::string firstLine(const std::string& text)
    {
        const size_t begin = std::min(text.find_first_not_of(" \t\r\n"), text.size());
        std::string line = text.substr(begin, text.find_first_of("\r\n", begin) - begin);
        if (line.size() > 70)
            line = line.substr(0, 67) + "...";
        return line;
    }

    std::string m_path;
    size_t m_offset = 0;
};

void benchServer(size_t batches)
{
    if (::access(testsupport::StandinServer::program().c_str(), X_OK) != 0)
        throw CannotMeasure("tdsstandin is not built");
    const std::vector<std::string> peers = {"fisql", "bsqldb"};
    for (const std::string& p : peers)
        if (!onPath(p))
            throw CannotMeasure(p + " is not installed (scripts/setup.sh installs freetds-bin)");
    testsupport::TempFolder app, temp, work;
    AppDir = app.path();
    TempDir = temp.path();
    std::string script;
    for (size_t i = 0; i < batches; ++i)
        script += "select " + std::to_string(i) + "\r\nGO\r\n";
    const std::string scriptPath = temp.write(std::string(WorkDirName) + "/bench.sql", script);

    // The trace lets the run check that every client really sent every batch.
    const std::string trace = work.file("trace");
    testsupport::StandinServer server({"--database", "shop", "--trace", trace});
    const std::string conf = work.write(
        "freetds.conf", "[standin]\n\thost = 127.0.0.1\n\tport = " + std::to_string(server.port()) +
                            "\n\ttds version = 7.4\n");
    TraceReader traced(trace);
    TDM dm;
    DM = &dm;
    dm.ADOSqlServer.SetConnectionString(server.oledbConnectionString("shop"));
    dm.ADOSqlServer.Open();
    ScriptList = std::make_unique<std::vector<std::string>>(1, "bench.sql");
    QuietPanel panel;
    traced.readOn(); // what opening the connection sent

    // Best of three rounds for each client, taking turns (the machine is shared).
    double best = -1;
    std::vector<double> bestPeer(peers.size(), -1);
    std::map<std::string, size_t> runnerOwn;
    auto check = [&](const std::string& who) {
        TraceReader::Batches b = traced.readOn();
        if (b.script != batches)
            throw CannotMeasure(who + " sent " + std::to_string(b.script) + " of the script's " +
                                std::to_string(batches) + " batches");
        return b.own;
    };
    for (int round = 0; round < 3; ++round) {
        FailCount = 0;
        const auto t0 = Clock::now();
        const bool ok = RunUpgradeScripts(panel);
        const double s = seconds(t0);
        if (!ok)
            throw CannotMeasure("the runner reported " + std::to_string(FailCount) +
                                " failed scripts");
        runnerOwn = check("the runner");
        best = best < 0 ? s : std::min(best, s);
        for (size_t i = 0; i < peers.size(); ++i) {
            const double p = runPeer(peers[i], conf, scriptPath, work.file("peer.out"));
            if (p < 0)
                throw CannotMeasure(peers[i] + " failed on the script");
            check(peers[i]);
            bestPeer[i] = bestPeer[i] < 0 ? p : std::min(bestPeer[i], p);
        }
    }
    dm.ADOSqlServer.Close();
    DM = nullptr;
    ScriptList.reset();
    double fastest = bestPeer[0];
    std::string fastestName = peers[0];
    std::printf("server: %zu script batches; runner %.3f s", batches, best);
    for (size_t i = 0; i < peers.size(); ++i) {
        std::printf(", %s %.3f s", peers[i].c_str(), bestPeer[i]);
        if (bestPeer[i] < fastest) {
            fastest = bestPeer[i];
            fastestName = peers[i];
        }
    }
    std::printf("\n");
    size_t own = 0;
    for (const auto& [text, count] : runnerOwn)
        own += count;
    std::printf("server: the runner's own statements beside the script's batches: %zu\n", own);
    for (const auto& [text, count] : runnerOwn)
        std::printf("server:   %zu x %s\n", count, text.c_str());
    std::printf("server: the runner is %.2f x as fast as the faster peer (%s) (aim >= %.1f)\n",
                fastest / best, fastestName.c_str(), ServerAim);
}

// A script of one batch of about mb megabytes: comment lines with "%temp%" now and then, and one
// statement at the end, so that the stand-in has little to do beyond receiving it.
size_t writeOneBatchScript(const std::string& path, size_t mb)
{
    std::ofstream out(path, std::ios::binary);
    const size_t target = mb * 1024 * 1024;
    size_t written = 0;
    std::string line;
    for (size_t i = 0; written < target; ++i) {
        line = "-- row " + std::to_string(i) + " of the goods list, kept in " +
               (i % 5 == 0 ? "%temp%goods.dat" : "the shop's own table") + "\r\n";
        out << line;
        written += line.size();
    }
    const std::string last = "select 1\r\n";
    out << last;
    return written + last.size();
}

void benchOneBatch(size_t mb)
{
    if (::access(testsupport::StandinServer::program().c_str(), X_OK) != 0)
        throw CannotMeasure("tdsstandin is not built");
    testsupport::TempFolder app, temp;
    AppDir = app.path();
    TempDir = temp.path();
    const std::string path = temp.file(std::string(WorkDirName) + "/one.sql");
    platform::ForceDirectories(temp.file(WorkDirName));
    const size_t size = writeOneBatchScript(path, mb);
    testsupport::StandinServer server({"--database", "shop"});

    auto connect = [&](TDM& dm) {
        DM = &dm;
        dm.ADOSqlServer.SetConnectionString(server.oledbConnectionString("shop"));
        dm.ADOSqlServer.Open();
    };
    // The runner from the script file to the driver.
    Measure runner = inChild(
        [&](Measure& m) {
            TDM dm;
            connect(dm);
            ScriptList = std::make_unique<std::vector<std::string>>(1, "one.sql");
            QuietPanel panel;
            FailCount = 0;
            m.lines = RunUpgradeScripts(panel) ? 1 : 0;
        },
        [] {});
    // The same batch text handed to the access layer from memory: what sending it costs without
    // the runner (the UTF-16 text and the driver's own copies). The text exists before the
    // measurement starts.
    std::string batch;
    Measure bare = inChild(
        [&](Measure& m) {
            TDM dm;
            connect(dm);
            DM->ADOCommand.CommandText = std::move(batch);
            DM->ADOCommand.Execute();
            m.lines = 1;
        },
        [&] {
            const std::string bytes = scripts::readScriptFile(path);
            scripts::cutBatches(
                scripts::scriptText(bytes), temp.file(WorkDirName) + platform::PathDelim,
                [](size_t) {}, [&](const std::string& b) { batch = b; });
        });
    if (runner.lines != 1 || bare.lines != 1)
        throw CannotMeasure("the large batch was not accepted");
    const double mbSize = static_cast<double>(size) / (1024.0 * 1024.0);
    const auto inMb = [](long bytes) { return static_cast<double>(bytes) / (1024.0 * 1024.0); };
    const double copies =
        static_cast<double>(runner.peakBytes - bare.peakBytes) / static_cast<double>(size) + 1.0;
    std::printf("one batch: %.1f MB; runner peak %.1f MB (%.2f x the batch); the access layer "
                "sending it from memory %.1f MB (%.2f x)\n",
                mbSize, inMb(runner.peakBytes),
                static_cast<double>(runner.peakBytes) / static_cast<double>(size),
                inMb(bare.peakBytes),
                static_cast<double>(bare.peakBytes) / static_cast<double>(size));
    std::printf("one batch: copies of the text on its way to the driver %.2f (aim <= about %.1f)\n",
                copies, BatchCopiesAim);
    DM = nullptr;
    ScriptList.reset();
}

// LoadScriptList on manifests of n and 10 n keys: the time per key should not grow with n.
void benchManifest(size_t keys)
{
    testsupport::TempFolder temp;
    TempDir = temp.path();
    auto load = [&](size_t n) {
        std::string manifest = "[Other]\r\nx=y\r\n[JXCDB]\r\n";
        for (size_t i = 0; i < n; ++i)
            manifest += std::to_string(i) + "=script" + std::to_string(i) + ".sql\r\n";
        temp.write(std::string(WorkDirName) + "/DOZUpdate.ini", manifest);
        double best = -1;
        for (int round = 0; round < 3; ++round) {
            ScriptList.reset();
            const auto t0 = Clock::now();
            LoadScriptList();
            const double s = seconds(t0);
            if (ScriptList->size() != n ||
                ScriptList->back() != "script" + std::to_string(n - 1) + ".sql")
                throw CannotMeasure("a manifest of " + std::to_string(n) + " keys was read wrong");
            best = best < 0 ? s : std::min(best, s);
        }
        return best;
    };
    const size_t small = std::max<size_t>(keys / 10, 1);
    const double smallSeconds = load(small), largeSeconds = load(keys);
    const double ratio =
        (largeSeconds / static_cast<double>(keys)) / (smallSeconds / static_cast<double>(small));
    std::printf("manifest: %zu keys %.3f s, %zu keys %.3f s\n", small, smallSeconds, keys,
                largeSeconds);
    std::printf("manifest: time per key ratio %.2f (aim <= %.1f)\n", ratio, ManifestAim);
    ScriptList.reset();
}

} // namespace

int main(int argc, char** argv)
{
    size_t mb = 200, batches = 20000, keys = 80000, batchMb = 41;
    bool cut = true, server = true;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--short") {
            mb = 8;
            batches = 2000;
            keys = 8000;
            batchMb = 4;
        } else if (a == "--cut-mb" && i + 1 < argc) {
            mb = std::strtoul(argv[++i], nullptr, 10);
        } else if (a == "--batches" && i + 1 < argc) {
            batches = std::strtoul(argv[++i], nullptr, 10);
        } else if (a == "--manifest-keys" && i + 1 < argc) {
            keys = std::strtoul(argv[++i], nullptr, 10);
        } else if (a == "--batch-mb" && i + 1 < argc) {
            batchMb = std::strtoul(argv[++i], nullptr, 10);
        } else if (a == "--no-cut") {
            cut = false;
        } else if (a == "--no-server") {
            server = false;
        } else {
            std::fprintf(stderr, "usage: runner_bench [--short] [--cut-mb N] [--batches N] "
                                 "[--manifest-keys N] [--batch-mb N] [--no-cut] [--no-server]\n");
            return 2;
        }
    }
    // Everything that started a process or made a folder is undone on the way out here.
    try {
        if (cut) {
            benchCut(mb, "\r\n", "CR LF");
            benchCut(mb, "\r", "CR");
        }
        benchManifest(keys);
        if (server) {
            benchServer(batches);
            benchOneBatch(batchMb);
        }
    } catch (const std::exception& e) {
        std::fflush(stdout);
        std::fprintf(stderr, "runner_bench: cannot measure: %s\n", e.what());
        return 1;
    }
    return 0;
}
