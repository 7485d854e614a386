// The upgrade script runner: each script of ScriptList is read from the work folder, cut into
// batches at "GO" lines and sent through RunSQL; scripts whose name holds "view" get up to three
// attempts, since a view may depend on another view that a later script creates.
#include "app/core/UnitPublicScripts.h"

#include "app/core/RunRecord.h"
#include "app/core/ServerWork.h"
#include "app/core/UnitPublic.h"

#include <cstdio>
#include <mutex>

#include "platform/CodePage.h"
#include "platform/Exception.h"
#include "platform/Files.h"
#include "platform/FinalStop.h"
#include "platform/Paths.h"
#include "platform/UiServices.h"
#include "platform/Utf16.h"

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

namespace
{

std::string offsetText(size_t offset)
{
    char hex[24];
    std::snprintf(hex, sizeof hex, "0x%zX", offset);
    return std::to_string(offset) + " (" + hex + ")";
}

// UTF-16 code units of the given byte order to UTF-8; false at an odd length or a lone surrogate,
// with the offending byte offset (counted in the file, after the mark's two bytes).
bool utf16ToUtf8Text(std::string_view bytes, bool bigEndian, std::string& out, size_t& failedAt)
{
    std::u16string units;
    units.reserve(bytes.size() / 2);
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        const auto a = static_cast<unsigned char>(bytes[i]);
        const auto b = static_cast<unsigned char>(bytes[i + 1]);
        units.push_back(static_cast<char16_t>(bigEndian ? (a << 8) | b : (b << 8) | a));
    }
    for (size_t i = 0; i < units.size(); ++i) {
        const char16_t u = units[i];
        const bool high = u >= 0xD800 && u <= 0xDBFF;
        const bool low = u >= 0xDC00 && u <= 0xDFFF;
        if (low ||
            (high && (i + 1 >= units.size() || units[i + 1] < 0xDC00 || units[i + 1] > 0xDFFF))) {
            failedAt = 2 + 2 * i;
            return false;
        }
        if (high)
            ++i;
    }
    if (bytes.size() % 2 != 0) {
        failedAt = 2 + bytes.size() - 1;
        return false;
    }
    out = platform::utf16ToUtf8(units);
    return true;
}

// The byte offset in the UTF-8 text of the first character the code page cannot hold (or of
// the first byte that is no UTF-8 at all).
size_t firstUnconvertible(std::string_view utf8Text)
{
    size_t i = 0;
    while (i < utf8Text.size()) {
        const auto c = static_cast<unsigned char>(utf8Text[i]);
        const size_t n = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        std::string one;
        if (i + n > utf8Text.size() || !platform::tryUtf8ToAnsi(utf8Text.substr(i, n), one))
            return i;
        i += n;
    }
    return utf8Text.size();
}

} // namespace

ScriptText decodeScript(std::string bytes)
{
    ScriptText script;
    size_t markBytes = 0;
    std::string utf8;
    if (bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) {
        script.encoding = ScriptText::Encoding::Utf8;
        markBytes = 3;
        utf8 = bytes.substr(3);
    } else if (bytes.compare(0, 2, "\xFF\xFE") == 0 || bytes.compare(0, 2, "\xFE\xFF") == 0) {
        const bool bigEndian = bytes[0] == '\xFE';
        script.encoding = bigEndian ? ScriptText::Encoding::Utf16BE : ScriptText::Encoding::Utf16LE;
        markBytes = 2;
        size_t failedAt = 0;
        if (!utf16ToUtf8Text(std::string_view(bytes).substr(2), bigEndian, utf8, failedAt)) {
            script.refusal =
                platform::ansi("脚本以 UTF-16 字节顺序标记开头，但第 " + offsetText(failedAt) +
                               " 字节处不是有效的 UTF-16 文本，未执行");
            return script;
        }
        // A NUL code unit: found in the UTF-8 form below, its offset counted back in units.
        const size_t nul = utf8.find('\0');
        if (nul != std::string::npos) {
            const std::u16string before =
                platform::utf8ToUtf16(std::string_view(utf8).substr(0, nul));
            script.refusal =
                platform::ansi("脚本在第 " + offsetText(2 + 2 * before.size()) +
                               " 字节处含有 NUL 字符，其后的文本不会送到服务器，未执行");
            return script;
        }
    } else {
        // Code page text, kept as read (no copy).
        const size_t nul = bytes.find('\0');
        if (nul != std::string::npos) {
            script.refusal =
                platform::ansi("脚本在第 " + offsetText(nul) +
                               " 字节处含有 NUL 字节，其后的文本不会送到服务器，未执行");
            return script;
        }
        if (platform::packageTextIsAnsi()) {
            script.text = std::move(bytes);
            return script;
        }
        // The program holds its texts in another code page than the package's: the script is
        // converted whole, and a byte the package's code page does not define refuses it (sent,
        // it would arrive as another character).
        size_t failedAt = 0;
        if (!platform::tryFromPackage(bytes, script.text, failedAt))
            script.refusal = platform::ansi("脚本第 " + offsetText(failedAt) +
                                            " 字节处不是代码页 " + platform::packageCodePage() +
                                            " 的有效字符，发送时会变成别的字符，未执行");
        return script;
    }
    std::string().swap(bytes);
    if (script.encoding == ScriptText::Encoding::Utf8) {
        const size_t nul = utf8.find('\0');
        if (nul != std::string::npos) {
            script.refusal =
                platform::ansi("脚本在第 " + offsetText(markBytes + nul) +
                               " 字节处含有 NUL 字符，其后的文本不会送到服务器，未执行");
            return script;
        }
    }
    if (!platform::tryUtf8ToAnsi(utf8, script.text)) {
        script.text.clear();
        const size_t at = firstUnconvertible(utf8);
        // For UTF-16 the offset is counted back in code units of the file.
        const size_t offset =
            script.encoding == ScriptText::Encoding::Utf8
                ? markBytes + at
                : markBytes +
                      2 * platform::utf8ToUtf16(std::string_view(utf8).substr(0, at)).size();
        script.refusal = platform::ansi(
            "脚本第 " + offsetText(offset) + " 字节处的字符" +
            (script.encoding == ScriptText::Encoding::Utf8 ? std::string("（或无效的 UTF-8 字节）")
                                                           : std::string()) +
            "无法用代码页 " + platform::ansiCodePage() + " 表示，发送时会变成别的字符，未执行");
    }
    return script;
}

size_t countLines(std::string_view text)
{
    // The lines forEachLine gives, counted by their ends: every LF, and every CR that no LF
    // follows; the last line counts whether it has an end or not. One pass over the bytes in
    // blocks of a fixed length, which the compiler turns into vector instructions: walking
    // line by line took half as long as cutting the script.
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    if (n == 0)
        return 0;
    constexpr size_t Block = 240; // ends per block fit in a byte
    auto ends = [p](size_t i) {
        return static_cast<unsigned char>((p[i] == '\n') | ((p[i] == '\r') & (p[i + 1] != '\n')));
    };
    size_t count = 0, i = 0;
    for (; i + Block < n; i += Block) {
        unsigned char inBlock = 0;
        for (size_t k = 0; k < Block; ++k)
            inBlock = static_cast<unsigned char>(inBlock + ends(i + k));
        count += inBlock;
    }
    for (; i + 1 < n; ++i)
        count += ends(i);
    return count + 1;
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
    // Parts are cut by characters: the second byte of a two-byte character may be 0x5C.
    size_t start = 0;
    for (size_t i = 0; i <= name.size(); ++i) {
        if (i < name.size() && platform::isAnsiLeadByte(static_cast<unsigned char>(name[i])) &&
            i + 1 < name.size()) {
            ++i;
            continue;
        }
        if (i == name.size() || name[i] == '/' || name[i] == '\\') {
            if (name.compare(start, i - start, "..") == 0)
                return false;
            start = i + 1;
        }
    }
    return true;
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

// The stop's entry of the error log, shared with the thread of a final stop's handler, which
// writes it itself when a batch is still in flight as the process is about to end: the script
// that runs, and whether the entry is written already (it is written once).
struct StopEntry {
    std::mutex mutex;
    std::string script;
    bool written = false;
};
StopEntry stopEntry;

// The end of the stop's entry when the process ends in a moment and no restore can run: the log
// is all the operator will have.
std::string finalStopText()
{
    return platform::ansi("程序随系统结束（控制台窗口关闭、注销或关机），未还原数据库："
                          "数据库可能只升级了一部分，请用备份文件 ") +
           BackupPath + platform::ansi(" 还原数据库");
}

// Clears the late recorder when the script run ends, however it ends.
struct LateStopRecording {
    LateStopRecording()
    {
        {
            std::lock_guard<std::mutex> lock(stopEntry.mutex);
            stopEntry.script.clear();
            stopEntry.written = false;
        }
        platform::setLateStopRecorder([] {
            std::lock_guard<std::mutex> lock(stopEntry.mutex);
            if (stopEntry.written || stopEntry.script.empty())
                return;
            try {
                WriteErrorLog(stopEntry.script,
                              platform::ansi("升级被中断：收到停止请求时一个批次正在执行，"
                                             "其结果未知；此后的批次和脚本文件均未执行。") +
                                  finalStopText(),
                              platform::Now());
                stopEntry.written = true;
            } catch (...) {
                // Nothing more can be done in the moment left.
            }
        });
    }
    ~LateStopRecording() { platform::setLateStopRecorder({}); }
    LateStopRecording(const LateStopRecording&) = delete;
    LateStopRecording& operator=(const LateStopRecording&) = delete;
};

// A stop asked for from outside ends the run after the batch in flight. The script it came in
// counts as failed, and the log says why the rest of it never ran.
void noteStop(RunContext& run, const std::string& sourceName)
{
    run.stopped = true;
    runrecord::stopped();
    {
        std::lock_guard<std::mutex> lock(stopEntry.mutex);
        if (!stopEntry.written) {
            std::string text =
                platform::ansi("升级被中断：收到停止请求，此后的批次和脚本文件均未执行");
            if (platform::stopIsFinal())
                text += platform::ansi("。") + finalStopText();
            WriteErrorLog(sourceName, text, platform::Now());
            stopEntry.written = true;
        }
    }
    platform::stopRecorded();
    run.statusBar.setText(platform::ansi("脚本文件：") + sourceName +
                          platform::ansi("  升级被中断"));
    run.statusBar.repaint();
}

// A script that is not run at all: written to the error log under its name, with the reason,
// so that the log the run names exists and says why.
void noteNotRun(RunContext& run, const std::string& sourceName, const std::string& reason,
                const char* utf8Status, ScriptRecord::State state = ScriptRecord::State::Refused)
{
    runrecord::scriptSkipped(state, reason);
    WriteErrorLog(sourceName, reason, platform::Now());
    run.statusBar.setText(platform::ansi("脚本文件：") + sourceName + platform::ansi(utf8Status));
}

enum class ScriptRun { Succeeded, Failed, NotRun };

// Runs every batch of one script file: Succeeded when the server accepted all of them, NotRun
// when its text is refused (logged here, nothing sent). A file that cannot be read raises
// platform::EInOutError, which ends the script stage.
ScriptRun RunScriptFile(RunContext& run, const std::string& path, bool show)
{
    int failures = 0;
    bool sent = false;
    runrecord::attemptStarted();
    const std::string& sourceName = (*ScriptList)[run.currentIndex];
    scripts::ScriptText script = scripts::decodeScript(scripts::readScriptFile(path));
    if (!script.refusal.empty()) {
        noteNotRun(run, sourceName, script.refusal, "  未执行");
        return ScriptRun::NotRun;
    }
    std::string& bytes = script.text;
    const std::string_view text = bytes;
    const size_t step = scripts::progressStep(scripts::countLines(text));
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
            if (runStopRequested()) {
                noteStop(run, sourceName);
                return;
            }
            // Moved, not copied: a large batch is held once on its way to the driver.
            sent = true;
            runrecord::batchSent();
            if (!RunSQL(std::move(batch), sourceName, show))
                ++failures;
        },
        // The last batch holds the rest of the text already: the file's bytes go before it is
        // sent (text points into them and is not used after this).
        [&bytes] { std::string().swap(bytes); });
    // A transaction the script left open would be undone when the session ends: the script's
    // work is rolled back now and the script fails, instead of a success that later vanishes.
    if (sent && !closeScriptTransaction(sourceName, failures > 0 || run.stopped))
        ++failures;
    return failures == 0 && !run.stopped ? ScriptRun::Succeeded : ScriptRun::Failed;
}

} // namespace

bool RunUpgradeScripts(platform::StatusPanel& statusBar)
{
    RunContext run{statusBar};
    const LateStopRecording lateStopRecording;
    const size_t count = ScriptList ? ScriptList->size() : 0;
    for (run.currentIndex = 0; run.currentIndex < count && !run.stopped; ++run.currentIndex) {
        const std::string name = (*ScriptList)[run.currentIndex];
        {
            std::lock_guard<std::mutex> lock(stopEntry.mutex);
            stopEntry.script = name;
        }
        runrecord::scriptStarted(name);
        if (runStopRequested()) {
            runrecord::scriptSkipped(ScriptRecord::State::NotRun,
                                     platform::ansi("收到停止请求，未执行"));
            noteStop(run, name);
            ++FailCount;
            break;
        }
        runrecord::scriptReached(name);
        statusBar.setText(platform::ansi("正在升级脚本文件：") + name);
        statusBar.repaint();
        if (!scripts::staysInWorkFolder(name)) {
            noteNotRun(run, name, platform::ansi("脚本文件名指向工作目录以外，未执行：") + name,
                       "  不在工作目录内，未执行");
            ++FailCount;
            continue;
        }
        const std::string path = platform::fileInFolder(WorkDir(), name);
        if (!platform::FileExists(path)) {
            noteNotRun(run, name,
                       platform::ansi("脚本文件丢失：升级包中没有此文件，未执行：") + name,
                       "  丢失", ScriptRecord::State::Missing);
            ++FailCount;
            continue;
        }
        try {
            if (scripts::isViewScript(name)) {
                // A view may name a view of a later script: two quiet attempts, then one that
                // shows. A script that is not run at all is not tried again.
                ScriptRun result = RunScriptFile(run, path, false);
                for (int attempt = 2; attempt <= 3 && result == ScriptRun::Failed; ++attempt)
                    result = RunScriptFile(run, path, attempt == 3);
                if (result != ScriptRun::Succeeded) {
                    runrecord::scriptFailed();
                    ++FailCount;
                }
            } else if (RunScriptFile(run, path, true) != ScriptRun::Succeeded) {
                runrecord::scriptFailed();
                ++FailCount;
            }
        } catch (...) {
            // A script that could not be read, memory that ran out, any other error: the run
            // ends here as a failed run, with the error logged under the script's name (a log
            // that cannot be written either lets the error go on to the sequence).
            const std::string message = currentExceptionMessage();
            runrecord::scriptFailed();
            ++FailCount;
            WriteErrorLog(name, platform::ansi("执行出错，升级终止：") + message, platform::Now());
            statusBar.setText(platform::ansi("脚本文件：") + name +
                              platform::ansi("  执行出错，升级终止"));
            statusBar.repaint();
            break;
        }
    }
    return FailCount == 0;
}
