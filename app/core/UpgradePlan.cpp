// The upgrade preview: the package unpacked into a folder of its own, its manifest and scripts read
// and cut into batches by the runner's own rules, and every batch judged by the access layer's own
// checks, all without a connection.
#include "app/core/UpgradePlan.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <optional>
#include <random>

#include "app/core/UnitPublic.h"
#include "app/core/UnitPublicScripts.h"
#include "archive/Backup.h"
#include "archive/PackageRules.h"
#include "db/Ado.h"
#include "platform/CodePage.h"
#include "platform/Exception.h"
#include "platform/Files.h"
#include "platform/Paths.h"

namespace
{

// A new private folder below TempDir for the unpacked package, removed with the object.
class ScratchFolder
{
public:
    // Tries up to eight random names, each the work folder's name, "-plan-" and two 32-bit random
    // values as 16 hex digits, and keeps the first that CreateDir makes with mode 0700. The
    // constructor throws only when all eight attempts fail. The folder it does make is still
    // checked by ensurePrivateFolder before any file is unpacked into it.
    ScratchFolder()
    {
        std::random_device random;
        for (int attempt = 0; attempt < 8 && m_path.empty(); ++attempt) {
            char name[40];
            std::snprintf(name, sizeof name, "%s-plan-%08x%08x", WorkDirName, random(), random());
            const std::string path = TempDir + name;
            if (platform::CreateDir(path, 0700))
                m_path = path;
        }
        if (m_path.empty())
            throw platform::Exception(platform::ansi("无法创建预览目录：") + TempDir);
        // Made just now by us; still refuse anything but a private folder of ours.
        ensurePrivateFolder(m_path);
    }
    // Deleting the whole tree here means the unpacked package disappears on every return from
    // planUpgrade once the folder exists, including the early ones. Copying is deleted so that no
    // two objects ever delete the same folder.
    ~ScratchFolder() { platform::deleteTree(m_path); }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};

// Counts each occurrence of the placeholder on every line that is not a separator line. The search
// resumes just past each match, so occurrences never overlap: a line holding the placeholder twice
// adds 2.
size_t countPlaceholders(std::string_view text)
{
    const std::string_view placeholder = scripts::TempPlaceholder;
    size_t n = 0;
    scripts::forEachLine(text, [&](std::string_view line) {
        if (scripts::isSeparatorLine(line))
            return;
        for (size_t at = line.find(placeholder); at != std::string_view::npos;
             at = line.find(placeholder, at + placeholder.size()))
            ++n;
    });
    return n;
}

// firstLine is the batch up to its first CR LF, or the whole batch when it has none. A check
// verdict other than Refused or DriverDecides leaves the planned verdict at its initial value.
PlannedBatch planBatch(const std::string& batch)
{
    PlannedBatch planned;
    planned.firstLine = batch.substr(0, batch.find("\r\n"));
    const db::BatchCheck check = db::checkBatchWithoutConnection(batch);
    planned.reason = check.reason;
    if (check.verdict == db::BatchCheck::Refused)
        planned.verdict = PlannedBatch::Verdict::Refused;
    else if (check.verdict == db::BatchCheck::DriverDecides)
        planned.verdict = PlannedBatch::Verdict::DriverDecides;
    return planned;
}

// Strips every byte up to 0x20 (space and control characters) from both ends. A line made only of
// such bytes gives an empty string.
std::string trimmedLine(std::string_view line)
{
    size_t b = 0, e = line.size();
    while (b < e && static_cast<unsigned char>(line[b]) <= 0x20)
        ++b;
    while (e > b && static_cast<unsigned char>(line[e - 1]) <= 0x20)
        --e;
    return std::string(line.substr(b, e - b));
}

// "GO 5", "GO;", "GO -- next": a line an author meant as a separator, which the runner sends as
// part of the batch (only "GO" alone on its line separates).
bool looksLikeSeparator(std::string_view line)
{
    // Plain "GO" has only two characters and is rejected here, because it is a real separator. The
    // third character decides the rest: "GO 5" and "go;" are flagged, while "GOTO" and "GO_x" are
    // not, since T and _ continue a word.
    const std::string t = trimmedLine(line);
    if (t.size() <= 2 || (t[0] != 'G' && t[0] != 'g') || (t[1] != 'O' && t[1] != 'o'))
        return false;
    const auto next = static_cast<unsigned char>(t[2]);
    return !(std::isalnum(next) || next == '_' || next == '@' || next == '#' || next == '$' ||
             next >= 0x80);
}

// Whether the text holds the word (ASCII letters, any case) outside a longer word; walked by
// characters of the code page.
bool holdsWord(std::string_view text, std::string_view word)
{
    // A lead byte and its trail byte are skipped as a pair, so a trail byte is never taken as the
    // start of a word. The comparison upper-cases the text but not the word, so callers pass the
    // word in upper case. Returning false once the remaining text is shorter than the word is
    // exact, because no later start can fit either.
    auto wordChar = [](unsigned char c) { return std::isalnum(c) || c == '_' || c >= 0x80; };
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (platform::isAnsiLeadByte(c) && i + 1 < text.size()) {
            ++i;
            continue;
        }
        if (i > 0 && wordChar(static_cast<unsigned char>(text[i - 1])))
            continue;
        if (i + word.size() > text.size())
            return false;
        bool same = true;
        for (size_t k = 0; k < word.size() && same; ++k)
            same = std::toupper(static_cast<unsigned char>(text[i + k])) == word[k];
        if (same && (i + word.size() == text.size() ||
                     !wordChar(static_cast<unsigned char>(text[i + word.size()]))))
            return true;
    }
    return false;
}

void addScriptWarnings(PlannedScript& script, std::string_view text, const std::string& rawStart,
                       const std::string& replacement)
{
    // Warnings are added in this order: each separator-like line with its 1-based line number, at
    // most one view warning, then the UTF-8 warning, then the quote warning.
    size_t lineNumber = 0;
    scripts::forEachLine(text, [&](std::string_view line) {
        ++lineNumber;
        if (looksLikeSeparator(line))
            script.warnings.push_back("line " + std::to_string(lineNumber) + " \"" +
                                      trimmedLine(line) +
                                      "\" looks like a separator but is sent as part of the batch "
                                      "(only GO alone on its line separates)");
    });
    // Only view scripts are resent on failure, so only for them does data-changing SQL risk
    // running up to three times. The break keeps this to one warning, naming the first word found.
    if (script.viewRetry) {
        for (const char* word : {"INSERT", "UPDATE", "DELETE"})
            if (holdsWord(text, word)) {
                script.warnings.push_back(
                    "view script holding " + std::string(word) +
                    ": when a batch fails, every batch of it is sent again, up to three times");
                break;
            }
    }
    if (!rawStart.empty())
        script.warnings.push_back(rawStart);
    // A quote in the replacement matters only when the script actually holds the placeholder.
    if (script.tempReplacements > 0 && replacement.find('\'') != std::string::npos)
        script.warnings.push_back(std::string(scripts::TempPlaceholder) +
                                  " becomes a path holding \"'\" (" + replacement +
                                  "), which ends a quoted SQL text early; set TEMP (TMPDIR) to a "
                                  "folder without it");
}

// As the runner finds, reads and cuts the script; the file read is the one in folder.
PlannedScript planScript(const std::string& folder, const std::string& name,
                         const std::string& replacement)
{
    // Each check mirrors the order the runner uses: a name leading outside the work folder, a
    // missing file, a read or decode failure, a decoder refusal. The first one that applies sets
    // the state and ends the planning, leaving batches empty. Otherwise the state keeps its
    // initial value.
    PlannedScript script;
    script.name = name;
    script.viewRetry = scripts::isViewScript(name);
    if (!scripts::staysInWorkFolder(name)) {
        script.state = PlannedScript::State::OutsideWorkFolder;
        return script;
    }
    const std::string path = platform::fileInFolder(folder, name);
    if (!platform::FileExists(path)) {
        script.state = PlannedScript::State::Missing;
        return script;
    }
    scripts::ScriptText decoded;
    std::string utf8Warning;
    try {
        std::string bytes = scripts::readScriptFile(path);
        // The UTF-8 guess looks at the raw bytes, so it must run before they are moved into
        // decodeScript.
        if (archive::looksLikeUtf8WithoutMark(bytes))
            utf8Warning = "no byte-order mark, but the text is valid UTF-8 beyond ASCII: probably "
                          "saved as UTF-8, while it is read in the code page " +
                          platform::packageCodePage() + " (save it with a UTF-8 byte-order mark)";
        decoded = scripts::decodeScript(std::move(bytes));
    } catch (const platform::Exception& e) {
        script.state = PlannedScript::State::Unreadable;
        script.unreadableReason = e.message();
        return script;
    }
    if (!decoded.refusal.empty()) {
        script.state = PlannedScript::State::Refused;
        script.unreadableReason = decoded.refusal;
        return script;
    }
    const std::string_view text = decoded.text;
    script.tempReplacements = countPlaceholders(text);
    addScriptWarnings(script, text, utf8Warning, replacement);
    // The script is cut with the same replacement the run uses. The first callback is ignored, and
    // every batch is judged as it is produced.
    scripts::cutBatches(
        text, replacement, [](size_t) {},
        [&](const std::string& batch) { script.batches.push_back(planBatch(batch)); });
    return script;
}

// The access layer's refusal without its "not sent" opening, which a preview has not done.
std::string why(const std::string& reason)
{
    // Strips the prefix only when the reason starts with it exactly; any other reason is returned
    // unchanged.
    static const std::string opening = "The batch was not sent: ";
    return reason.compare(0, opening.size(), opening) == 0 ? reason.substr(opening.size()) : reason;
}

} // namespace

// True only when the package is Ready, every script was Found and every batch of every script is
// Sent. A single Refused or DriverDecides batch makes the whole plan false.
bool UpgradePlan::sendsEverything() const
{
    if (package != Package::Ready)
        return false;
    for (const PlannedScript& script : scripts) {
        if (script.state != PlannedScript::State::Found)
            return false;
        for (const PlannedBatch& batch : script.batches)
            if (batch.verdict != PlannedBatch::Verdict::Sent)
                return false;
    }
    return true;
}

UpgradePlan planUpgrade(const std::string& packagePath)
{
    UpgradePlan plan;
    plan.packagePath = packagePath;
    // The text that each placeholder becomes, ending with the path delimiter.
    plan.tempReplacement = WorkDir() + platform::PathDelim;
    // The package's rules, as a run checks them before it writes anything.
    if (const std::string refusal = archive::devicePathRefusal(packagePath); !refusal.empty()) {
        plan.package = UpgradePlan::Package::Refused;
        plan.refusals.push_back(refusal);
        return plan;
    }
    if (!platform::FileExists(packagePath)) {
        plan.package = UpgradePlan::Package::Missing;
        return plan;
    }
    const archive::PackageInspection inspection = archive::inspectPackage(packagePath);
    plan.warnings = inspection.findings.warnings;
    if (inspection.findings.refused()) {
        plan.package = UpgradePlan::Package::Refused;
        plan.refusals = inspection.findings.refusals;
        return plan;
    }
    // Space is demanded for the larger of the scanned total and the bytes a restore writes. When
    // the free space cannot be read, the check is skipped rather than refusing.
    const int64_t needed =
        std::max<int64_t>(inspection.scan.totalSize, archive::restoredBytes(inspection.scan));
    if (const std::optional<int64_t> free = platform::freeDiskBytes(TempDir);
        free && *free < needed) {
        plan.package = UpgradePlan::Package::Refused;
        plan.refusals.push_back(platform::ansi("工作目录所在磁盘空间不足，不能解压升级包：需要 " +
                                               std::to_string(needed) + " 字节，可用 " +
                                               std::to_string(*free) + " 字节：") +
                                TempDir);
        return plan;
    }
    // The scratch folder is made only after every check that needs no unpacking has passed.
    ScratchFolder folder;
    TBackupFile backupFile;
    backupFile.RestoreMode = rmAll;
    backupFile.RestoreFullPath = false;
    backupFile.setCreateNew(true);
    const bool whole = backupFile.Restore(packagePath, folder.path());
    // The unpack counts as incomplete on a nonzero error code, on a cleared continue flag, or when
    // Restore reports that not everything was restored.
    if (backupFile.ErrorCode() != 0 || !backupFile.ContinueFlag() || !whole) {
        plan.package = UpgradePlan::Package::Incomplete;
        return plan;
    }
    const std::string mismatch = archive::totalSizeMismatch(
        backupFile.TotalSize(), static_cast<uint32_t>(backupFile.BytesDone()),
        archive::fileListBytes(inspection.scan));
    if (!mismatch.empty()) {
        plan.package = UpgradePlan::Package::Refused;
        plan.refusals.push_back(mismatch);
        return plan;
    }
    const std::string manifest = platform::fileInFolder(folder.path(), ManifestName);
    if (!platform::FileExists(manifest)) {
        plan.package = UpgradePlan::Package::NoManifest;
        return plan;
    }
    // Every manifest name is planned, even after an earlier one failed, so the preview lists all
    // of them.
    for (const std::string& name : readScriptList(manifest))
        plan.scripts.push_back(planScript(folder.path(), name, plan.tempReplacement));
    if (plan.scripts.empty())
        plan.package = UpgradePlan::Package::NoScripts;
    return plan;
}

// Package warnings are always printed first. Any state but Ready prints its refusals or a closing
// message and returns before the scripts are listed.
std::string formatUpgradePlan(const UpgradePlan& plan)
{
    std::string out = "package " + plan.packagePath + "\n";
    for (const std::string& warning : plan.warnings)
        out += warning + "\n";
    switch (plan.package) {
    case UpgradePlan::Package::Refused:
        for (const std::string& refusal : plan.refusals)
            out += refusal + "\n";
        return out + platform::ansi("升级包被拒绝，升级终止") + "\n";
    case UpgradePlan::Package::Missing:
        return out + platform::ansi("升级包不存在") + "\n";
    case UpgradePlan::Package::Incomplete:
        return out + platform::ansi("升级包无法完整解压，升级终止") + "\n";
    case UpgradePlan::Package::NoManifest:
        return out + platform::ansi("升级包中没有清单文件，升级终止") + "\n";
    case UpgradePlan::Package::NoScripts:
        return out + platform::ansi("升级包的清单中没有升级脚本，不能进行升级！") + "\n";
    case UpgradePlan::Package::Ready:
        break;
    }
    out += std::string(scripts::TempPlaceholder) + " becomes " + plan.tempReplacement + "\n";
    // missing counts all four states other than Found. For two scripts, one Missing and one with 3
    // batches of which one is Refused, the totals read 2, 3, 1, 1, 0, followed by NOT everything.
    size_t batches = 0, missing = 0, refused = 0, undecided = 0;
    for (size_t i = 0; i < plan.scripts.size(); ++i) {
        const PlannedScript& script = plan.scripts[i];
        out += std::to_string(i + 1) + ". " + script.name + ": ";
        switch (script.state) {
        case PlannedScript::State::Missing:
            out += "MISSING from the package\n";
            ++missing;
            continue;
        case PlannedScript::State::OutsideWorkFolder:
            out += "REFUSED, the name leads outside the work folder\n";
            ++missing;
            continue;
        case PlannedScript::State::Unreadable:
            out += "CANNOT BE READ: " + script.unreadableReason + "\n";
            ++missing;
            continue;
        case PlannedScript::State::Refused:
            out += "NOT RUN: " + script.unreadableReason + "\n";
            ++missing;
            continue;
        case PlannedScript::State::Found:
            break;
        }
        // "batch" is used only for exactly one; zero batches reads "0 batches".
        out += std::to_string(script.batches.size()) +
               (script.batches.size() == 1 ? " batch" : " batches");
        if (script.tempReplacements > 0)
            out += ", " + std::string(scripts::TempPlaceholder) + " replaced " +
                   std::to_string(script.tempReplacements) + " times";
        if (script.viewRetry)
            out += ", view script: up to three attempts";
        out += "\n";
        for (const std::string& warning : script.warnings)
            out += "   WARNING: " + warning + "\n";
        for (size_t b = 0; b < script.batches.size(); ++b) {
            const PlannedBatch& batch = script.batches[b];
            // Batches are numbered from 1 within their script. A batch that would be sent gets
            // only this line, with no verdict line below it.
            out += "   " + std::to_string(b + 1) + "  " + batch.firstLine + "\n";
            if (batch.verdict == PlannedBatch::Verdict::Refused) {
                out += "      REFUSED, " + why(batch.reason) + "\n";
                ++refused;
            } else if (batch.verdict == PlannedBatch::Verdict::DriverDecides) {
                out += "      MAY BE REFUSED (the ODBC driver decides when connected), " +
                       why(batch.reason) + "\n";
                ++undecided;
            }
        }
        batches += script.batches.size();
    }
    out += "scripts: " + std::to_string(plan.scripts.size()) +
           ", batches: " + std::to_string(batches) +
           ", scripts missing or unreadable: " + std::to_string(missing) +
           ", batches refused: " + std::to_string(refused) +
           ", batches the driver decides on: " + std::to_string(undecided) + "\n";
    out +=
        plan.sendsEverything() ? "every batch would be sent\n" : "NOT everything would be sent\n";
    return out;
}
