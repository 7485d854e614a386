// The run report in JSON. Texts of the record are ANSI and become UTF-8 here; bytes the code page
// does not hold become U+FFFD rather than invalid JSON.
#include "app/core/RunReport.h"

#include <cstdio>

#include "app/core/RunRecord.h"
#include "platform/CodePage.h"

namespace
{

std::string str(const std::string& ansiText)
{
    return jsonString(platform::utf8(ansiText));
}

// null for an empty text.
std::string strOrNull(const std::string& ansiText)
{
    // Record texts are ANSI, so they go through str, which converts them to UTF-8 before escaping.
    return ansiText.empty() ? "null" : str(ansiText);
}

const char* boolean(bool value)
{
    return value ? "true" : "false";
}

// NotRun, and any value that no case names, gives "not-run".
const char* stateName(ScriptRecord::State state)
{
    switch (state) {
    case ScriptRecord::State::Ran:
        return "ran";
    case ScriptRecord::State::Missing:
        return "missing";
    case ScriptRecord::State::Refused:
        return "refused";
    case ScriptRecord::State::NotRun:
        break;
    }
    return "not-run";
}

} // namespace

std::string jsonString(const std::string& utf8Text)
{
    std::string out = "\"";
    for (const char ch : utf8Text) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (c < 0x20) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
                out += escaped;
            } else {
                out += ch;
            }
        }
    }
    return out + "\"";
}

// Keys are written in a fixed order. Record texts are ANSI and pass through str or strOrNull.
// ReportEnd's texts are already UTF-8 and go straight to jsonString, except errorLog, which is
// ANSI.
std::string runReportJson(const RunRecord& r, const ReportEnd& end)
{
    std::string j = "{\n";
    j += "  \"report_version\": 1,\n";
    j += "  \"tool\": {\"name\": " + jsonString(end.toolName) +
         ", \"version\": " + jsonString(end.toolVersion) + "},\n";
    j += "  \"package\": {\n    \"path\": " + strOrNull(r.packagePath) +
         ",\n    \"identity\": " + strOrNull(r.packageIdentity) + ",\n    \"scripts\": [";
    for (size_t i = 0; i < r.scripts.size(); ++i)
        j += (i ? ", " : "") + str(r.scripts[i].name);
    j += "]\n  },\n";
    j += "  \"server\": " + strOrNull(r.server) + ",\n";
    j += "  \"database\": " + strOrNull(r.database) + ",\n";
    j += "  \"backup\": {\"file\": " + strOrNull(r.backupFile) +
         ", \"done\": " + boolean(r.backupDone) + ", \"error\": " + strOrNull(r.backupError) +
         "},\n";
    // The timestamps are always strings, never null: an empty time becomes "".
    j += "  \"started\": " + jsonString(r.startedUtc) + ",\n";
    j += "  \"ended\": " + jsonString(r.endedUtc) + ",\n";
    j += "  \"exit\": {\"status\": " + std::to_string(end.exitStatus) +
         ", \"meaning\": " + jsonString(end.meaning) + "},\n";
    j += "  \"outcome\": " + jsonString(end.outcome) + ",\n";
    j += "  \"stopped\": " + std::string(boolean(r.stopped)) + ",\n";
    j += "  \"already_applied_at\": " + strOrNull(r.alreadyAppliedAt) + ",\n";
    j += "  \"failed_scripts\": " + std::to_string(r.failedScripts()) + ",\n";
    j += "  \"scripts\": [";
    for (size_t i = 0; i < r.scripts.size(); ++i) {
        const ScriptRecord& s = r.scripts[i];
        j += std::string(i ? "," : "") + "\n    {\"name\": " + str(s.name) +
             ", \"state\": " + jsonString(stateName(s.state)) +
             ", \"reason\": " + strOrNull(s.reason) +
             ", \"attempts\": " + std::to_string(s.attempts) +
             ", \"batches_sent\": " + std::to_string(s.batchesSent) +
             ", \"batches_failed\": " + std::to_string(s.batchesFailed) +
             ", \"failed\": " + boolean(s.failed) + ", \"failures\": [";
        for (size_t k = 0; k < s.failures.size(); ++k)
            j += std::string(k ? ", " : "") +
                 "{\"batch_first_line\": " + str(s.failures[k].firstLine) +
                 ", \"message\": " + str(s.failures[k].message) + "}";
        j += "]}";
    }
    // No scripts gives "[]" on one line; otherwise the closing bracket goes on its own line.
    j += r.scripts.empty() ? "],\n" : "\n  ],\n";
    j += "  \"restore\": {\"asked\": " + std::string(boolean(r.restoreAsked)) +
         ", \"done\": " + boolean(r.restoreDone) + ", \"failed\": " + boolean(r.restoreFailed) +
         ", \"cut_short\": " + boolean(r.restoreCutShort) + "},\n";
    j += "  \"journal\": {\"written\": " + std::string(boolean(r.journalWritten)) +
         ", \"note\": " + strOrNull(r.journalNote) +
         ", \"outcome\": " + strOrNull(r.journalWritten ? r.journalOutcome : std::string()) +
         ", \"part_way_run\": " + strOrNull(r.partWayRunId) +
         ", \"part_way_backup\": " + strOrNull(r.partWayBackup) +
         ", \"unreadable\": " + strOrNull(r.journalUnreadable) + "},\n";
    // The last member has no trailing comma, so the document stays valid JSON.
    j += "  \"error_log\": " + strOrNull(end.errorLog) + "\n";
    j += "}\n";
    return j;
}
