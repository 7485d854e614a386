// The report of one run as a JSON document (UTF-8): what jxcupgrade --report writes, what the
// Ansible role reads, and what docs/report.schema.json describes. Keep the three in step.
#pragma once

#include <string>

#include "app/core/RunExit.h"

struct RunRecord;

struct ReportEnd {
    int exitStatus = 0;
    std::string meaning; // UTF-8
    // applied, already-applied, failed-restored, failed-not-restored, refused, nothing-done
    std::string outcome;
    std::string errorLog; // ANSI path of the error log when one exists, else empty
    std::string toolName, toolVersion;
};

std::string runReportJson(const RunRecord& record, const ReportEnd& end);

// A text as a JSON string literal (UTF-8 in; control characters escaped).
std::string jsonString(const std::string& utf8Text);

// The backslash escape of a tab, a line break, a carriage return or a backslash (\t, \n, \r,
// \\), the same in the report and in --history's rows; null for any other character.
const char* backslashEscape(char c);
