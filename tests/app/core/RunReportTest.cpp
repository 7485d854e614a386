// The report's JSON texts and its outcome word, without a server: every text a server or a
// package may bring must stay one valid JSON string, and the outcome must tell a restored
// failure from one that was not restored.
#include <gtest/gtest.h>

#include <string>

#include "app/core/RunRecord.h"
#include "app/core/RunReport.h"

TEST(RunReport, TextsBecomeValidJsonStrings)
{
    const struct {
        std::string in;
        std::string out;
    } rows[] = {
        {"", "\"\""},
        {"plain", "\"plain\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"C:\\pack\\a.sql", "\"C:\\\\pack\\\\a.sql\""},
        {"line\r\nnext\ttab", "\"line\\r\\nnext\\ttab\""},
        {std::string("nul\0bell\x07", 9), "\"nul\\u0000bell\\u0007\""},
        {"\x1f\x7f", "\"\\u001f\x7f\""},
        {"中文", "\"中文\""},
    };
    for (const auto& row : rows)
        EXPECT_EQ(jsonString(row.in), row.out) << row.in;
}

TEST(RunReport, OutcomeTellsWhatBecameOfTheDatabase)
{
    RunRecord ran;
    ran.scripts.push_back({});
    ran.scripts.back().batchesSent = 1;
    RunRecord restored = ran;
    restored.restoreDone = true;
    const RunRecord untouched;
    const struct {
        int status;
        const RunRecord& record;
        const char* outcome;
    } rows[] = {
        {0, ran, "applied"},
        {7, untouched, "already-applied"},
        {1, restored, "failed-restored"},
        {1, ran, "failed-not-restored"},
        {5, ran, "failed-not-restored"},
        {4, untouched, "refused"},
        {64, untouched, "refused"},
        {2, untouched, "nothing-done"},
        {3, untouched, "nothing-done"},
        // Stopped before any batch was sent: nothing changed.
        {1, untouched, "nothing-done"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(reportOutcome(row.status, row.record), row.outcome) << row.status;
}
