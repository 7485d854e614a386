// Program entry of the window program: application object and title, the data module, the main
// window, the message loop. The command line is not read; the exit code is 0.
#include <QString>

#include "app/core/UnitDM.h"
#include "app/core/UnitPublic.h"
#include "app/qt/Main.h"
#include "app/qt/QtUi.h"
#include "platform/UiServices.h"

int main(int argc, char** argv)
{
    TApplication application(argc, argv);
    // The title names the application; window captions stay as each window sets them.
    QApplication::setApplicationName(QString::fromUtf8(ApplicationTitle));
    InstallToolkitTranslations(application);
    QtUiServices services;
    platform::setUi(&services);

    DM = new TDM();
    FrmMain = new TFrmMain();
    FrmMain->show();
    QApplication::exec();

    delete FrmMain;
    delete DM;
    DM = nullptr;
    platform::setUi(nullptr);
    return 0;
}
