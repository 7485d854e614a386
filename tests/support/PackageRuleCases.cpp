/*
 * Holds the one table of rule-breaking packages and writes any case of it. Each case already
 * spells out its members with full stored names, including its manifest. writePackageRuleCase
 * therefore switches off the builder's own manifest and folder prefix, packs the members exactly
 * as listed and sets the case's header total.
 */
#include "tests/support/PackageRuleCases.h"

#include "archive/BackupWriter.h"
#include "tests/support/Package.h"

namespace testsupport
{

namespace
{

// Most cases use the writer's own count of the members' bytes, so only the TotalSize case has a
// header that disagrees with its members.
const int32_t Counted = archive::TBackupWriter::CountedTotalSize;
// A valid manifest that lists a.sql. Cases append lines to it so that each breaks one manifest
// rule.
const std::string Manifest = "[JXCDB]\r\n1=a.sql\r\n";
const std::string Table = "CREATE TABLE goods (id INT)\r\n";

} // namespace

const std::vector<PackageRuleCase>& packageRuleCases()
{
    // The local static is built on the first call, and every suite then shares this same vector.
    // Each case's last list holds the pieces a refusal must contain, such as the offending stored
    // name or manifest line.
    static const std::vector<PackageRuleCase> cases = {
        {"a member named as a device",
         {{"C:\\DOZUpdate.ini", Manifest}, {"C:\\a.sql", Table}, {"C:\\pack\\nul.sql", ""}},
         Counted,
         {"C:\\pack\\nul.sql", "设备名"}},
        {"a device with an extension and a trailing dot",
         {{"C:\\DOZUpdate.ini", Manifest}, {"C:\\a.sql", Table}, {"C:\\Com1.txt.", "x"}},
         Counted,
         {"C:\\Com1.txt."}},
        {"one file under two names, in another case",
         {{"C:\\DOZUpdate.ini", Manifest},
          {"C:\\a.sql", Table},
          {"C:\\q\\A.SQL", "DROP TABLE goods"}},
         Counted,
         {"C:\\a.sql", "C:\\q\\A.SQL"}},
        {"one file under two names, with trailing dots and spaces",
         {{"C:\\DOZUpdate.ini", Manifest},
          {"C:\\a.sql", Table},
          {"C:\\x\\A.Sql. ", "DROP TABLE goods"}},
         Counted,
         {"C:\\x\\A.Sql. "}},
        {"TotalSize of another package",
         {{"C:\\DOZUpdate.ini", Manifest}, {"C:\\a.sql", Table}},
         3,
         {"总量为 3 字节"}},
        {"a key twice",
         {{"C:\\DOZUpdate.ini", Manifest + "2=b.sql\r\n1=a.sql\r\n"}, {"C:\\a.sql", Table}},
         Counted,
         {"\"1\""}},
        {"a key twice in another case",
         {{"C:\\DOZUpdate.ini", "[JXCDB]\r\nfirst=a.sql\r\nFIRST=a.sql\r\n"}, {"C:\\a.sql", Table}},
         Counted,
         {"\"first\""}},
        {"a second section",
         {{"C:\\DOZUpdate.ini", Manifest + "[other]\r\nx=y\r\n[Jxcdb]\r\n2=a.sql\r\n"},
          {"C:\\a.sql", Table}},
         Counted,
         {"[JXCDB]"}},
        {"a manifest entry naming a device",
         {{"C:\\DOZUpdate.ini", Manifest + "2=sub\\lpt1.sql\r\n"}, {"C:\\a.sql", Table}},
         Counted,
         {"2=sub\\lpt1.sql"}},
    };
    return cases;
}

void writePackageRuleCase(const PackageRuleCase& c, const std::string& path)
{
    // Without these two calls the builder would add its own manifest under "C:\pack\", next to the
    // one the case already lists.
    Package package;
    package.withoutManifest().folder("").totalSize(c.totalSize);
    for (const auto& [name, data] : c.members)
        package.member(name, data);
    package.write(path);
}

} // namespace testsupport
