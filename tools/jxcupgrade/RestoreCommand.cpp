// jxcupgrade --restore-interrupted: restores the database from the backup of the run that left it
// part way. No package is unpacked; the journal names the backup. It runs as a run does on the
// console (stop requests, the report).
#include "app/core/UnitPublic.h"
#include "app/core/UpgradeSequence.h"
#include "platform/Paths.h"
#include "tools/jxcupgrade/Commands.h"
#include "tools/jxcupgrade/ConsoleFrontEnd.h"

namespace
{

RunExit restoreFromJournal(const Options& o, ConsoleRunParts& run)
{
    UpgradeSequence::prepare();
    run.frontEnd.takeConnectionValues();
    if (!o.package.empty())
        PackageFile = platform::ansiPath(platform::absolutePath(o.package));
    switch (const UpgradeOutcome outcome = run.sequence.restoreInterrupted()) {
    case UpgradeOutcome::Restored:
        run.meaning = "the database was restored from the backup of the run that left it part way";
        run.outcome = "failed-restored";
        return RunExit::Complete;
    case UpgradeOutcome::Upgraded:
        run.meaning = "the journal says no run left the database part way; nothing was done";
        run.outcome = "nothing-done";
        return RunExit::Complete;
    case UpgradeOutcome::RestoreFailed:
        run.meaning = "the backup of the run that left the database part way is missing or "
                      "unreadable, or the restore failed: the database was not restored";
        return RunExit::NotRestored;
    default:
        return runExit(outcome);
    }
}

} // namespace

RunExit restoreInterrupted(const Options& o)
{
    return runOnConsole(o, [&o](ConsoleRunParts& run) { return restoreFromJournal(o, run); });
}
