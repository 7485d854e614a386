// jxcupgrade --check: a dry run against the server. Reads the package as a run would, connects,
// takes the database's lock and gives it back, reads the journal, and says on stdout what a run
// would do. Nothing is changed on the server and no work folder is left.
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "app/core/DatabaseLock.h"
#include "app/core/UnitDM.h"
#include "app/core/UnitPublic.h"
#include "app/core/UpgradeJournal.h"
#include "app/core/UpgradePlan.h"
#include "platform/CodePage.h"
#include "platform/Exception.h"
#include "platform/Paths.h"
#include "tools/jxcupgrade/Commands.h"
#include "tools/jxcupgrade/ConsoleFrontEnd.h"
#include "tools/jxcupgrade/TimeLimit.h"

namespace
{

// One verdict only: the time limit's, or the check's own.
std::mutex verdictMutex;
bool verdictSaid = false;

// The verdict on stdout, one line (ANSI in, UTF-8 out): scripts read it, people too.
RunExit say(RunExit exit, const std::string& ansiText)
{
    std::lock_guard<std::mutex> lock(verdictMutex);
    if (!verdictSaid)
        std::printf("%s\n", platform::utf8(ansiText).c_str());
    std::fflush(stdout);
    verdictSaid = true;
    return exit;
}

// A dry run changes nothing: when its time runs out it ends at once, whatever is in flight (the
// server gives the lock back with the session).
void endAtTimeLimit(unsigned seconds)
{
    std::lock_guard<std::mutex> lock(verdictMutex);
    if (verdictSaid)
        return;
    std::fprintf(stderr, "%s\n", timeLimitLine(seconds).c_str());
    std::printf("timed out: the dry run did not end within %u s; nothing was changed (exit "
                "status 6)\n",
                seconds);
    std::fflush(nullptr);
    std::_Exit(exitCode(RunExit::Stopped));
}

// What the journal says of this package on the connected database, the lock held: the same
// judgement a run makes before its backup.
RunExit judge(const Options& o, const std::string& identity, size_t scripts)
{
    const std::string where = "database " + DBName;
    const JournalState state = judgeJournal(identity);
    if (state.kind == JournalState::Kind::Unreadable)
        return say(RunExit::PartWay, "journal unreadable: the journal of " + where +
                                         " cannot be read (" + state.reason +
                                         "); a run would do nothing (exit status 10)");
    if (state.kind == JournalState::Kind::PartWay && !o.again) {
        const JournalEntry& run = state.latest;
        return say(RunExit::PartWay,
                   "part way: run " + run.runId + " (started " + run.startedAt + " on " +
                       run.computer + ", package " + run.packageFile + ", outcome " + run.outcome +
                       ", last script " +
                       (run.lastScript.empty() ? std::string("none") : run.lastScript) + ") left " +
                       where + " part way; its backup is " +
                       (run.backupFile.empty() ? std::string("unknown") : run.backupFile) +
                       "; a run would do nothing (exit status 10; --restore-interrupted restores "
                       "that backup)");
    }
    if (!state.completedAt.empty() && !o.again)
        return say(RunExit::AlreadyApplied,
                   "already applied: the package " + identity + " completed on " + where + " at " +
                       state.completedAt + "; a run would do nothing (exit status 7)");
    return say(RunExit::Complete, "would upgrade: a run would back up " + where + " and run " +
                                      std::to_string(scripts) + " script" +
                                      (scripts == 1 ? "" : "s") + " of the package " + identity +
                                      (state.kind == JournalState::Kind::PartWay
                                           ? " over the part way run " + state.latest.runId
                                           : "") +
                                      (state.completedAt.empty()
                                           ? ""
                                           : " again (it completed at " + state.completedAt + ")"));
}

} // namespace

RunExit checkRun(const Options& o)
{
    ConsoleStatus status;
    UpgradeConsole console(status, false);
    platform::setUi(&console);
    TDM dataModule;
    DM = &dataModule;
    ConsoleFrontEnd frontEnd(status, o);
    TimeLimit limit(o.timeLimitSeconds,
                    [seconds = o.timeLimitSeconds] { endAtTimeLimit(seconds); });

    // The package first, as a run reads it: one that a run would refuse needs no server.
    std::string identity;
    size_t scripts = 0;
    try {
        initFolders();
        if (!o.package.empty())
            PackageFile = platform::ansiPath(platform::absolutePath(o.package));
        const UpgradePlan plan = planUpgrade(packageFilePath());
        if (plan.package != UpgradePlan::Package::Ready)
            return say(RunExit::PackageFailed,
                       "refused: the package " + packageFilePath() +
                           " cannot be used (jxcupgrade --plan says why); nothing was sent");
        scripts = plan.scripts.size();
        identity = packageIdentity(packageFilePath());
    } catch (const platform::Exception& e) {
        return say(RunExit::PackageFailed,
                   "refused: the package " + packageFilePath() + " cannot be read: " + e.message());
    } catch (const std::exception& e) {
        return say(RunExit::PackageFailed,
                   std::string("refused: the package cannot be read: ") + platform::ansi(e.what()));
    }

    try {
        frontEnd.takeConnectionValues();
        if (!frontEnd.askConnection())
            return say(RunExit::ConnectFailed, "cannot connect: the connection to the database "
                                               "failed (stderr says why); nothing was done");
        std::string failure;
        switch (takeDatabaseLock(failure)) {
        case DatabaseLock::Busy:
            return say(RunExit::Busy, "busy: another upgrade holds database " + DBName +
                                          "; a run now would do nothing (exit status 8)");
        case DatabaseLock::Failed:
            return say(RunExit::ConnectFailed,
                       "cannot connect: the database's lock could not be asked for: " + failure);
        case DatabaseLock::Granted:
            break;
        }
        const RunExit verdict = judge(o, identity, scripts);
        // The session's end gives the lock back too; a refusal here changes no verdict.
        if (!releaseDatabaseLock(failure))
            frontEnd.printLine("jxcupgrade: the database's lock was not given back at once: " +
                               failure);
        return verdict;
    } catch (const platform::Exception& e) {
        frontEnd.printLine("jxcupgrade: " + e.message());
    } catch (const std::exception& e) {
        frontEnd.printLine(std::string("jxcupgrade: ") + e.what());
    }
    return say(
        RunExit::ConnectFailed,
        "cannot connect: the database could not be read (stderr says why); nothing was done");
}
