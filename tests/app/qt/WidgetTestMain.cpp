// Entry of the widget tests: the application object of the window program (with its
// application-level error report and the toolkit's translations) on the offscreen platform, the
// Qt services installed.
#include <QString>
#include <QtGlobal>

#include <gtest/gtest.h>

#include "app/qt/QtUi.h"
#include "platform/UiServices.h"

namespace
{

// The offscreen platform notes every dialog it cannot size from hints, and Qt a missing runtime
// folder it does not need here; neither says anything about the test.
void quietHandler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (message.contains(QLatin1String("propagateSizeHints")) ||
        message.contains(QLatin1String("XDG_RUNTIME_DIR")))
        return;
    qt_message_output(type, context, message);
}

} // namespace

int main(int argc, char** argv)
{
    qInstallMessageHandler(quietHandler);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    TApplication application(argc, argv);
    // The toolkit's own texts in the language of the code page, as the program has them.
    installToolkitTranslations(application);
    QtUiServices services;
    platform::setUi(&services);
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    platform::setUi(nullptr);
    return result;
}
