// Program entry of the window program: application object and title, the data module, the main
// window, the message loop. One optional argument names the package; the exit code is 0. A
// termination signal or a hangup stops a run in order and then closes the window.
#include <QApplication>
#include <QString>
#include <QStringList>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/core/UnitDM.h"
#include "app/core/UnitPublic.h"
#include "app/qt/Main.h"
#include "app/qt/QtUi.h"
#include "platform/CodePage.h"
#include "platform/Exception.h"
#include "platform/Paths.h"
#include "platform/StopRequest.h"
#include "platform/UiServices.h"
#include "platform/Version.h"

namespace
{

enum ExitCode { Done = 0, Usage = 64 };

const char* const UsageText =
    "usage: vorneljxcsj [PACKAGE]\n"
    "       vorneljxcsj --help | --version\n"
    "\n"
    "Opens the upgrade window. It unpacks the upgrade package and reads its script list; the\n"
    "button \"升级\" then connects to the SQL Server database, backs it up into a file chosen on\n"
    "the server, runs the package's scripts batch by batch, logs every failing batch, and offers\n"
    "to restore the backup when a script failed.\n"
    "\n"
    "  PACKAGE    the upgrade package (default: Data1.cab beside this program). The error log\n"
    "             UpdateError.Txt is written in the folder of the package.\n"
    "  --help     print this help and exit\n"
    "  --version  print the version and exit\n"
    "\n"
    "The toolkit's own options (-platform, -style, ...) are accepted as well. Settings are read\n"
    "from the environment: JXCSJ_CODEPAGE, JXCSJ_REGISTRY_FILE, JXCSJ_PASSWORD_KEY,\n"
    "JXCSJ_ODBC_DRIVER and TMPDIR (see the README).\n";

// Help and version need no display, so they are answered before the toolkit starts.
bool answeredWithoutWindow(int argc, char** argv, int& status)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(UsageText, stdout);
            status = Done;
            return true;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("vorneljxcsj %s\n", platform::versionText());
            status = Done;
            return true;
        }
    }
    return false;
}

} // namespace

int main(int argc, char** argv)
{
    int status = Done;
    if (answeredWithoutWindow(argc, argv, status))
        return status;

    TApplication application(argc, argv);
    std::string error;
    // The arguments the toolkit left, after the program name.
    std::vector<std::string> arguments;
    for (const QString& argument : QApplication::arguments().mid(1))
        arguments.push_back(argument.toStdString());
    if (!takePackageArgument(arguments, error)) {
        std::fprintf(stderr, "vorneljxcsj: %s\n\n%s", error.c_str(), UsageText);
        return Usage;
    }
    // The title names the application; window captions stay as each window sets them.
    QApplication::setApplicationName(QString::fromUtf8(ApplicationTitle));
    installToolkitTranslations(application);
    QtUiServices services;
    platform::setUi(&services);

    DM = new TDM();
    FrmMain = new TFrmMain();
    catchStopsFor(FrmMain);
    FrmMain->show();
    // The start runs inside the first showing: a stop that came meanwhile (a notice of the start
    // up) has closed the window already, before there was a loop for the closing to end.
    if (FrmMain->isVisible())
        QApplication::exec();
    platform::endStopListener();

    delete FrmMain;
    delete DM;
    DM = nullptr;
    platform::setUi(nullptr);
    return 0;
}
