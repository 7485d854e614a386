// The window program's user-interface services: real modal message boxes, the plain message
// dialog, the archive reader's error box and disk prompt, the message pump; and the
// application-level error report for errors that escape an event handler. With them, the window
// program's ground: its language and texts (QtLocale.h), window placement (QtPlacement.h), the
// thread and its loops (QtUiThread.h) and the status bar (QtStatusBar.h).
#pragma once

#include <QApplication>
#include <QIcon>

#include <string>

#include "app/core/HandlerGuard.h"
#include "app/core/WindowUiServices.h"
#include "app/qt/QtLocale.h"
#include "app/qt/QtPlacement.h"
#include "app/qt/QtStatusBar.h"
#include "app/qt/QtUiThread.h"
#include "platform/UiServices.h"

// The services the window program installs at start-up.
class QtUiServices : public WindowUiServices
{
public:
    void processMessages() override;

protected:
    // Boxes are modal to the whole application, over the window in front.
    int showBox(BoxPlace place, const std::string& text, const std::string& caption,
                int flags) override;
    void boxNotShown(const std::string& text) override;
};

// A line of the program's own on stderr, the program's name before it (UTF-8): what the window
// no longer shows once a stop from outside closes it.
void writeProgramLine(const std::string& utf8Text);

// The project's icon in every rendered size (a resource of this library).
QIcon applicationIcon();

// The application object: its notify() is the last guard for errors that leave an event
// handler without a guard of its own. It gives every window the application icon.
class TApplication : public QApplication
{
public:
    TApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};
