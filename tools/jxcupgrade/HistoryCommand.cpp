// jxcupgrade --history: connects as a run would and prints the database's journal, newest first.
#include <cstdio>

#include "app/core/UnitDM.h"
#include "app/core/UnitPublic.h"
#include "app/core/UpgradeJournal.h"
#include "platform/CodePage.h"
#include "platform/Exception.h"
#include "tools/jxcupgrade/Commands.h"
#include "tools/jxcupgrade/ConsoleFrontEnd.h"

namespace
{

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
                "computer\tlogin\ttool_version\n");
    for (const JournalEntry& e : entries)
        std::printf("%s\n", platform::utf8(e.runId + "\t" + e.startedAt + "\t" + e.endedAt + "\t" +
                                           e.outcome + "\t" + e.failedScripts + "\t" + e.identity +
                                           "\t" + e.packageFile + "\t" + e.computer + "\t" +
                                           e.login + "\t" + e.toolVersion)
                                .c_str());
    return RunExit::Complete;
}

} // namespace

RunExit printHistory(const Options& o)
{
    ConsoleStatus status;
    UpgradeConsole console(status, false);
    platform::setUi(&console);
    TDM dataModule;
    DM = &dataModule;
    ConsoleFrontEnd frontEnd(status, o);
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
