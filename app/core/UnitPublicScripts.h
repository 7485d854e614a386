// The script reading rules of the upgrade runner, without a server or a window: lines ending at
// CR LF, a lone CR or a lone LF (a NUL ends the text), "GO" separator lines, the "%temp%"
// placeholder and the batch text (every line followed by CR LF). RunUpgradeScripts uses them;
// the benchmark and the tests call them directly.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

namespace scripts
{

// A script file's bytes, read whole (others may read it meanwhile). Throws platform::EInOutError
// with the system's reason when it cannot be read.
std::string readScriptFile(const std::string& path);

// The part of the file's bytes that is read as text: everything before the first NUL.
std::string_view scriptText(const std::string& bytes);

// A script as the runner sends it: text in the code page, or why it is not run at all.
struct ScriptText {
    // How the file was written: in the code page, or as Unicode marked by a byte-order mark.
    enum class Encoding { CodePage, Utf8, Utf16LE, Utf16BE } encoding = Encoding::CodePage;
    std::string text;    // ANSI text (platform/CodePage.h), the mark left out
    std::string refusal; // not empty: the script is not run, and this says why (code page text)
};
// Reads a script file's bytes as its author wrote them: a UTF-8 or UTF-16 (LE or BE) byte-order
// mark makes the rest Unicode text, converted to the code page; without a mark the bytes are
// text in the package's code page. A NUL (which would end the text where the driver reads it) or a
// character the code page cannot hold (which would be sent as another) refuses the script, naming
// the offset in the file.
ScriptText decodeScript(std::string bytes);

// Calls f(line) for every line of the text in order.
template <class F> void forEachLine(std::string_view text, F&& f)
{
    const char* p = text.data();
    const char* const end = p + text.size();
    // The next LF at or after p (end when there is none). It is looked for again only once p has
    // passed it, so that a text of lone CRs is not scanned to its end for every line.
    const char* lf = nullptr;
    while (p < end) {
        // Most lines end in CR LF or LF: look for the LF, then for an earlier CR.
        if (!lf || lf < p) {
            const void* found = std::memchr(p, '\n', static_cast<size_t>(end - p));
            lf = found ? static_cast<const char*>(found) : end;
        }
        const char* stop = lf;
        if (const void* cr = std::memchr(p, '\r', static_cast<size_t>(stop - p)))
            stop = static_cast<const char*>(cr);
        f(std::string_view(p, static_cast<size_t>(stop - p)));
        p = stop;
        if (p < end && *p == '\r')
            ++p;
        if (p < end && *p == '\n')
            ++p;
    }
}

size_t countLines(std::string_view text);

// True when the line, with bytes up to 0x20 removed from both ends and a-z raised, is "GO".
bool isSeparatorLine(std::string_view line);

// The placeholder that stands for the work folder in script lines.
inline constexpr const char* TempPlaceholder = "%temp%";

// Appends the line with every "%temp%" replaced by the replacement text, then CR LF.
void appendBatchLine(std::string& batch, std::string_view line, std::string_view replacement);

// Scripts whose name holds "view" (any case) get up to three attempts: a view may name a view of
// a later script.
bool isViewScript(const std::string& name);
// False for a manifest entry that is absolute, names a drive or climbs out with "..": such a
// name would read a file from outside the work folder.
bool staysInWorkFolder(const std::string& name);

// The progress step for a script of n lines: the whole number nearest to n / 10, a half going
// to the even neighbour; 0 when n is 10 or less (no progress dots).
size_t progressStep(size_t n);

// Cuts the text into batches: progress(j) is called for every line j before it is looked at,
// send(batchText) for every batch that holds at least one line, at separator lines and at the end.
// send gets the batch as a std::string& and may move the text out of it. afterLastLine() is called
// once every line has been read and before the last batch is sent: the caller may let go of the
// text there, so that a script of one large batch is not held twice while it is sent.
template <class Progress, class Send, class AfterLastLine>
void cutBatches(std::string_view text, std::string_view replacement, Progress&& progress,
                Send&& send, AfterLastLine&& afterLastLine)
{
    std::string batch;
    size_t j = 0;
    forEachLine(text, [&](std::string_view line) {
        progress(j++);
        if (isSeparatorLine(line)) {
            if (!batch.empty())
                send(batch);
            batch.clear();
        } else {
            appendBatchLine(batch, line, replacement);
        }
    });
    afterLastLine();
    if (!batch.empty())
        send(batch);
}

template <class Progress, class Send>
void cutBatches(std::string_view text, std::string_view replacement, Progress&& progress,
                Send&& send)
{
    cutBatches(text, replacement, std::forward<Progress>(progress), std::forward<Send>(send),
               [] {});
}

} // namespace scripts
