// The upgrade script runner: each script of ScriptList is read from the work folder, cut into
// batches at "GO" lines and sent through RunSQL; scripts whose name holds "view" get up to three
// attempts, since a view may depend on another view that a later script creates.
#include "app/core/UnitPublicScripts.h"

#include "app/core/RunRecord.h"
#include "app/core/UnitPublic.h"
#include "platform/CodePage.h"
#include "platform/Exception.h"
#include "platform/Files.h"
#include "platform/Paths.h"
#include "platform/StopRequest.h"
#include "platform/UiServices.h"

namespace scripts
{

std::string readScriptFile(const std::string& path)
{
    return platform::readFileBytes(path);
}

std::string_view scriptText(const std::string& bytes)
{
    const size_t nul = bytes.find('\0');
    return std::string_view(bytes.data(), nul == std::string::npos ? bytes.size() : nul);
}

size_t countLines(std::string_view text)
{
    size_t n = 0;
    forEachLine(text, [&n](std::string_view) { ++n; });
    return n;
}

bool isSeparatorLine(std::string_view line)
{
    size_t b = 0, e = line.size();
    while (b < e && static_cast<unsigned char>(line[b]) <= 0x20)
        ++b;
    while (e > b && static_cast<unsigned char>(line[e - 1]) <= 0x20)
        --e;
    return e - b == 2 && (line[b] == 'G' || line[b] == 'g') &&
           (line[b + 1] == 'O' || line[b + 1] == 'o');
}

void appendBatchLine(std::string& batch, std::string_view line, std::string_view replacement)
{
    const std::string_view placeholder = TempPlaceholder;
    size_t from = 0;
    for (;;) {
        const size_t at = line.find(placeholder, from);
        if (at == std::string_view::npos)
            break;
        batch.append(line.substr(from, at - from));
        batch.append(replacement);
        from = at + placeholder.size();
    }
    batch.append(line.substr(from));
    batch.append("\r\n");
}

bool isViewScript(const std::string& name)
{
    std::string upper = name;
    for (char& c : upper)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return upper.find("VIEW") != std::string::npos;
}

// A manifest entry names a file of the package, which lies in the work folder: a name that is
// absolute, carries a drive, or climbs out with ".." (in either separator) would read a file
// from elsewhere, send it to the server and copy it into the error log.
bool staysInWorkFolder(const std::string& name)
{
    if (!name.empty() && (name[0] == '/' || name[0] == '\\'))
        return false;
    if (name.size() >= 2 && name[1] == ':' &&
        ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z')))
        return false;
    size_t start = 0;
    for (;;) {
        const size_t end = name.find_first_of("/\\", start);
        if (name.compare(start, end == std::string::npos ? std::string::npos : end - start, "..") ==
            0)
            return false;
        if (end == std::string::npos)
            return true;
        start = end + 1;
    }
}

size_t progressStep(size_t n)
{
    if (n <= 10)
        return 0;
    const size_t q = n / 10, r = n % 10;
    if (r > 5 || (r == 5 && q % 2 == 1))
        return q + 1;
    return q;
}

} // namespace scripts

namespace
{

// The run context of one RunUpgradeScripts call, shared with RunScriptFile.
struct RunContext {
    platform::StatusPanel& statusBar;
    size_t currentIndex = 0;
    bool stopped = false; // a stop was asked for: no further batch is sent
};

// A stop asked for from outside ends the run after the batch in flight. The script it came in
// counts as failed, and the log says why the rest of it never ran.
void noteStop(RunContext& run, const std::string& sourceName)
{
    run.stopped = true;
    runrecord::stopped();
    WriteErrorLog(sourceName,
                  platform::ansi("升级被中断：收到停止请求，此后的批次和脚本文件均未执行"),
                  platform::Now());
    run.statusBar.setText(platform::ansi("脚本文件：") + sourceName +
                          platform::ansi("  升级被中断"));
    run.statusBar.repaint();
}

// Runs every batch of one script file; true when the server accepted all of them.
bool RunScriptFile(RunContext& run, const std::string& path, bool show)
{
    int failures = 0;
    runrecord::attemptStarted();
    std::string bytes = scripts::readScriptFile(path);
    const std::string_view text = scripts::scriptText(bytes);
    const size_t step = scripts::progressStep(scripts::countLines(text));
    const std::string& sourceName = (*ScriptList)[run.currentIndex];
    const std::string replacement = WorkDir() + platform::PathDelim;

    scripts::cutBatches(
        text, replacement,
        [&](size_t j) {
            if (step != 0 && j % step == 0) {
                run.statusBar.setText(run.statusBar.text() + "...");
                run.statusBar.repaint();
            }
        },
        [&](std::string& batch) {
            if (run.stopped)
                return;
            if (platform::stopRequested()) {
                noteStop(run, sourceName);
                return;
            }
            runrecord::batchSent();
            // Moved, not copied: a large batch is held once on its way to the driver.
            if (!RunSQL(std::move(batch), sourceName, show))
                ++failures;
        },
        // The last batch holds the rest of the text already: the file's bytes go before it is
        // sent (text points into them and is not used after this).
        [&bytes] { std::string().swap(bytes); });
    return failures == 0 && !run.stopped;
}

} // namespace

bool RunUpgradeScripts(platform::StatusPanel& statusBar)
{
    RunContext run{statusBar};
    const size_t count = ScriptList ? ScriptList->size() : 0;
    for (run.currentIndex = 0; run.currentIndex < count && !run.stopped; ++run.currentIndex) {
        const std::string name = (*ScriptList)[run.currentIndex];
        if (platform::stopRequested()) {
            runrecord::scriptStarted(name);
            runrecord::scriptSkipped(ScriptRecord::State::NotRun,
                                     platform::ansi("收到停止请求，未执行"));
            noteStop(run, name);
            ++FailCount;
            break;
        }
        runrecord::scriptStarted(name);
        statusBar.setText(platform::ansi("正在升级脚本文件：") + name);
        statusBar.repaint();
        if (!scripts::staysInWorkFolder(name)) {
            statusBar.setText(platform::ansi("脚本文件：") + name +
                              platform::ansi("  不在工作目录内，未执行"));
            runrecord::scriptSkipped(ScriptRecord::State::Refused,
                                     platform::ansi("不在工作目录内，未执行"));
            ++FailCount;
            continue;
        }
        const std::string path = platform::fileInFolder(WorkDir(), name);
        if (!platform::FileExists(path)) {
            statusBar.setText(platform::ansi("脚本文件：") + name + platform::ansi("  丢失"));
            runrecord::scriptSkipped(ScriptRecord::State::Missing, platform::ansi("丢失"));
            ++FailCount;
            continue;
        }
        if (scripts::isViewScript(name)) {
            // A view may name a view of a later script: two quiet attempts, then one that shows.
            if (!RunScriptFile(run, path, false) && !RunScriptFile(run, path, false) &&
                !RunScriptFile(run, path, true)) {
                runrecord::scriptFailed();
                ++FailCount;
            }
        } else if (!RunScriptFile(run, path, true)) {
            runrecord::scriptFailed();
            ++FailCount;
        }
    }
    return FailCount == 0;
}
