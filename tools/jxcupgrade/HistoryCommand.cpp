// jxcupgrade --history: connects as a run would and prints the database's journal, newest first.
#include <cstdio>
#include <string>

#include "app/core/RunReport.h"
#include "app/core/UnitPublic.h"
#include "app/core/UpgradeJournal.h"
#include "platform/CodePage.h"
#include "platform/Exception.h"
#include "tools/jxcupgrade/Commands.h"
#include "tools/jxcupgrade/ConsoleFrontEnd.h"

namespace
{

// One value of a row: a tab, a line break or a backslash inside it is written escaped (\t, \n,
// \r, \\), so that each run stays one line and each value one column. Characters of the code
// page pass whole (the second byte of 運 is 5C, no backslash).
std::string historyField(const std::string& value)
{
    std::string out;
    for (size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        if (platform::isAnsiLeadByte(static_cast<unsigned char>(c)) && i + 1 < value.size()) {
            out += value.substr(i, 2);
            ++i;
            continue;
        }
        if (const char* escaped = backslashEscape(c))
            out += escaped;
        else
            out += c;
    }
    return out;
}

RunExit printJournal()
{
    bool tableExists = false;
    const std::vector<JournalEntry> entries = readJournalHistory(tableExists);
    if (!tableExists) {
        std::printf("%s\n", platform::utf8(platform::ansi("本数据库没有升级记录（没有表 ") +
                                           JournalTable + platform::ansi("）"))
                                .c_str());
        return RunExit::Complete;
    }
    std::printf("run\tstarted\tended\toutcome\tfailed_scripts\tpackage_sha256\tpackage_file\t"
                "computer\tlogin\ttool_version\tbackup_file\tlast_script\n");
    for (const JournalEntry& e : entries) {
        std::string row;
        for (const std::string* value : {&e.runId, &e.startedAt, &e.endedAt, &e.outcome,
                                         &e.failedScripts, &e.identity, &e.packageFile, &e.computer,
                                         &e.login, &e.toolVersion, &e.backupFile, &e.lastScript}) {
            // Appended piece by piece: GCC 12 at -O3 warns falsely on a literal + a temporary.
            if (!row.empty())
                row += '\t';
            row += historyField(*value);
        }
        std::printf("%s\n", platform::utf8(row).c_str());
    }
    return RunExit::Complete;
}

} // namespace

RunExit printHistory(const Options& o)
{
    ConsoleSession session(o);
    ConsoleFrontEnd& frontEnd = session.frontEnd;
    try {
        initFolders();
        frontEnd.takeConnectionValues();
        if (!frontEnd.askConnection())
            return RunExit::ConnectFailed;
        return printJournal();
    } catch (const platform::Exception& e) {
        frontEnd.printLine("jxcupgrade: " + e.message());
    } catch (const std::exception& e) {
        frontEnd.printLine(std::string("jxcupgrade: ") + e.what());
    }
    return RunExit::ConnectFailed;
}
