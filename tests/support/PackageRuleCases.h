// The packages that break a rule of the package, one case each, with what the refusal names. The
// rules themselves, a run (the window's unpacking and jxcupgrade), the preview and jxcpack verify
// refuse them alike, so each of their suites runs every case of this one table.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport
{

struct PackageRuleCase {
    const char* what;
    // Stored names (ASCII, so the same in every code page) and bytes, in package order; the
    // manifest, when there is one, lists a.sql, which creates the table goods.
    std::vector<std::pair<std::string, std::string>> members;
    int32_t totalSize;              // the header's TotalSize; CountedTotalSize for the members' own
    std::vector<std::string> named; // UTF-8 pieces every refusal of the case holds
};

const std::vector<PackageRuleCase>& packageRuleCases();

// Writes the case's package at the path (the writer's own names, as given).
void writePackageRuleCase(const PackageRuleCase& c, const std::string& path);

} // namespace testsupport
