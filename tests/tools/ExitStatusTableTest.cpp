// jxcupgrade's exit statuses are documented in two places beside the core's table: README's
// table and --help's list. Both must name every status of the table, with the table's words in
// --help, and no status the table does not have.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>

#include "app/core/RunExit.h"
#include "platform/Files.h"
#include "tests/support/TempFolder.h"
#include "tests/support/ToolUnderTest.h"

namespace
{

// White space folded, so that a wrapped line reads as one.
std::string folded(const std::string& text)
{
    std::istringstream words(text);
    std::string word, out;
    while (words >> word)
        out += (out.empty() ? "" : " ") + word;
    return out;
}

// The rows "| N | meaning |" of the table headed "| status | meaning |".
std::map<int, std::string> readmeStatuses(const std::string& readme)
{
    std::map<int, std::string> rows;
    const size_t table = readme.find("| status | meaning |");
    if (table == std::string::npos)
        return rows;
    std::istringstream lines(readme.substr(table));
    std::string line;
    std::getline(lines, line);
    std::getline(lines, line);
    while (std::getline(lines, line) && line.rfind("| ", 0) == 0) {
        const size_t bar = line.find(" | ", 2);
        rows[std::stoi(line.substr(2, bar - 2))] = line.substr(bar + 3);
    }
    return rows;
}

// The entries of the "Exit status:" list at the end of --help: a status, then its text, which
// may go on over indented lines.
std::map<int, std::string> helpStatuses(const std::string& help)
{
    std::map<int, std::string> rows;
    const size_t list = help.find("\nExit status:\n");
    if (list == std::string::npos)
        return rows;
    std::istringstream lines(help.substr(list + 14));
    std::string line;
    int status = -1;
    while (std::getline(lines, line)) {
        const size_t text = line.find_first_not_of(' ');
        if (text == std::string::npos)
            continue;
        if (text == 2) {
            const size_t end = line.find(' ', 2);
            status = std::stoi(line.substr(2, end - 2));
            rows[status] = line.substr(end);
        } else {
            rows[status] += " " + line;
        }
    }
    for (auto& [number, text] : rows)
        text = folded(text);
    return rows;
}

} // namespace

TEST(ExitStatusTable, ReadmeAndHelpNameEveryStatusOfTheTable)
{
    const std::map<int, std::string> readme =
        readmeStatuses(platform::readFileBytes(std::string(JXCSJ_SOURCE_DIR) + "/README.md"));
    testsupport::TempFolder tmp;
    const std::string command =
        testsupport::toolCommand(testsupport::toolPath(JXCUPGRADE_PATH, "JXCSJ_TEST_JXCUPGRADE")) +
        " --help >'" + tmp.file("help.txt") + "' 2>'" + tmp.file("stderr.txt") + "'";
    ASSERT_EQ(testsupport::runToolCommand(command, tmp.file("stderr.txt")), 0);
    const std::map<int, std::string> help =
        helpStatuses(platform::readFileBytes(tmp.file("help.txt")));

    ASSERT_EQ(readme.size(), runExits().size()) << "README's exit-status table";
    ASSERT_EQ(help.size(), runExits().size()) << "--help's exit-status list";
    for (const RunExitRow& row : runExits()) {
        const int status = exitCode(row.exit);
        SCOPED_TRACE(status);
        EXPECT_EQ(readme.count(status), 1u) << "README's table lacks the status";
        ASSERT_EQ(help.count(status), 1u) << "--help's list lacks the status";
        EXPECT_EQ(help.at(status), folded(row.help));
        EXPECT_NE(std::string(row.meaning), "");
    }
}
