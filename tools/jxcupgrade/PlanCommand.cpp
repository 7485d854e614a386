// jxcupgrade --plan: what a run would send, touching no server and leaving no work folder.
#include <cstdio>

#include "app/core/UnitPublic.h"
#include "app/core/UpgradePlan.h"
#include "platform/CodePage.h"
#include "platform/Exception.h"
#include "platform/Paths.h"
#include "tools/jxcupgrade/Commands.h"

// Only when --package is given is PackageFile set, to that path made absolute. The plan is then
// printed on stdout and mapped to the exit status: a package that is not Ready gives
// PackageFailed, a plan that sends everything gives Complete, any other plan gives ScriptFailed.
RunExit printPlan(const Options& o)
{
    try {
        initFolders();
        if (!o.package.empty())
            PackageFile = platform::ansiPath(platform::absolutePath(o.package));
        const UpgradePlan plan = planUpgrade(packageFilePath());
        std::fputs(platform::utf8(formatUpgradePlan(plan)).c_str(), stdout);
        if (plan.package != UpgradePlan::Package::Ready)
            return RunExit::PackageFailed;
        return plan.sendsEverything() ? RunExit::Complete : RunExit::ScriptFailed;
    } catch (const platform::Exception& e) {
        std::fprintf(stderr, "jxcupgrade: %s\n", platform::utf8(e.message()).c_str());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "jxcupgrade: %s\n", platform::utf8(e.what()).c_str());
    }
    // Any exception, reading the package included, is reported on stderr and ends as
    // PackageFailed.
    return RunExit::PackageFailed;
}
