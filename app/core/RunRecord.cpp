// The run record and the calls through which the runner fills it.
#include "app/core/RunRecord.h"

#include <chrono>
#include <cstdio>
#include <utility>

namespace
{

// Points at a record the caller owns, set by setCurrentRunRecord. Null makes every runrecord call
// a no-op.
RunRecord* g_record = nullptr;
ScriptRecord* g_current = nullptr; // the script being run, inside g_record
std::function<void(const std::string&)> g_scriptReached;

} // namespace

// scriptSkipped sets failed as well, so missing and refused scripts are counted along with scripts
// whose batches failed.
int RunRecord::failedScripts() const
{
    int n = 0;
    for (const ScriptRecord& s : scripts)
        if (s.failed)
            ++n;
    return n;
}

// Only an entry still NotRun matches, so a name listed twice gets its second entry the second time
// it starts. An unlisted name is appended. push_back may move the elements, so a pointer into
// scripts is only valid if it is taken after this call.
ScriptRecord& RunRecord::script(const std::string& name)
{
    for (ScriptRecord& s : scripts)
        if (s.name == name && s.state == ScriptRecord::State::NotRun)
            return s;
    scripts.push_back({});
    scripts.back().name = name;
    return scripts.back();
}

RunRecord* currentRunRecord()
{
    return g_record;
}

RunRecord* setCurrentRunRecord(RunRecord* record)
{
    RunRecord* previous = g_record;
    g_record = record;
    // Cleared so that no pointer into the previous record's scripts outlives the switch. The
    // previous record is returned so the caller can put it back.
    g_current = nullptr;
    return previous;
}

namespace runrecord
{

void scriptStarted(const std::string& name)
{
    if (g_record == nullptr)
        return;
    g_current = &g_record->script(name);
    g_current->state = ScriptRecord::State::Ran;
}

// The name is recorded even when no hook is installed, and the hook runs even when no record is
// set.
void scriptReached(const std::string& name)
{
    if (g_record != nullptr)
        g_record->lastScript = name;
    if (g_scriptReached)
        g_scriptReached(name);
}

std::function<void(const std::string&)>
setScriptReachedHook(std::function<void(const std::string&)> hook)
{
    // After the swap, hook holds the one installed before, which is returned. Passing an empty
    // function removes the hook.
    std::swap(hook, g_scriptReached);
    return hook;
}

void scriptSkipped(ScriptRecord::State state, const std::string& reason)
{
    if (g_current == nullptr)
        return;
    g_current->state = state;
    g_current->reason = reason;
    g_current->failed = true;
}

void scriptFailed()
{
    if (g_current != nullptr)
        g_current->failed = true;
}

void attemptStarted()
{
    if (g_current != nullptr)
        ++g_current->attempts;
}

void batchSent()
{
    if (g_current != nullptr)
        ++g_current->batchesSent;
}

// With no current script, the message goes to backupError and replaces any earlier one.
void batchFailed(const std::string& batchText, const std::string& message)
{
    if (g_record == nullptr)
        return;
    if (g_current == nullptr) {
        g_record->backupError = message;
        return;
    }
    ++g_current->batchesFailed;
    // Keeps the text up to the first CR or LF; npos keeps it whole. For example, "ALTER TABLE
    // t\r\nADD c INT" keeps "ALTER TABLE t".
    const size_t end = batchText.find_first_of("\r\n");
    g_current->failures.push_back({batchText.substr(0, end), message});
}

void stopped()
{
    if (g_record != nullptr)
        g_record->stopped = true;
}

void errorLogFailed(const std::string& reason)
{
    // Only the first reason is kept; later failures leave it as it is.
    if (g_record != nullptr && g_record->errorLogFailure.empty())
        g_record->errorLogFailure = reason;
}

void scriptsEnded()
{
    g_current = nullptr;
}

} // namespace runrecord

std::string utcTimestampNow()
{
    using namespace std::chrono;
    // The time is floored to whole seconds, then to the day. The time of day is the difference
    // between the two, so the fields never need rounding.
    const auto now = floor<seconds>(system_clock::now());
    const auto day = floor<days>(now);
    const year_month_day date{day};
    const hh_mm_ss time{now - day};
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", int(date.year()),
                  unsigned(date.month()), unsigned(date.day()), int(time.hours().count()),
                  int(time.minutes().count()), int(time.seconds().count()));
    return text;
}
