// The window program's user-interface services: real modal message boxes, the plain message
// dialog, the archive reader's error box and disk prompt, the message pump; the status bar with
// its owner-drawn panels and the status panel the script runner writes to; and the
// application-level error report for errors that escape an event handler.
#pragma once

#include <QApplication>
#include <QColor>
#include <QIcon>
#include <QString>
#include <QWidget>

#include <exception>
#include <functional>
#include <string>
#include <vector>

#include "app/core/HandlerGuard.h"
#include "app/core/StatusPanels.h"
#include "app/core/WindowUiServices.h"
#include "platform/UiServices.h"

class QPainter;

// The toolkit's locale name for an ANSI code page as iconv names it ("zh_CN" for CP936, GBK,
// GB2312 and GB18030); empty for a code page whose language the toolkit need not be told.
QString localeOfCodePage(const std::string& codePage);

// Loads the toolkit's own translations (the save dialog, the standard parts of message boxes)
// for the language of the ANSI code page and makes that locale the default. Returns the locale
// name whose translations were loaded, empty when none were.
QString installToolkitTranslations(QCoreApplication& application);

// Window placement on any screen at any scale. Positions are in the toolkit's logical units; a
// window that would not fit is moved fully onto the available area of its screen (where the
// screen is too small, its top-left corner stays on it).
//
// Moves a top-level window's frame to topLeft, or as near as fits.
void placeOnScreen(QWidget* window, QPoint topLeft);
// Centres a top-level window on another window's frame (on the available area of the screen when
// `on` is null), as far as the screen allows.
void placeCentred(QWidget* window, const QWidget* on);
// Shrinks a resizable top-level window that is about to be shown, as far as its minimum size
// allows, so that its frame fits the available area of the screen of `on` (else its own); until
// the window has a frame of its own it is taken to get one like `on`'s. A window that fits keeps
// its size.
void shrinkToScreen(QWidget* window, const QWidget* on);
// Gives a control its design name as object name and its designed place within its parent.
void placeAsDesigned(QWidget* control, const ControlDesign& design);
// The program's main window (object name "FrmMain") when it is shown, else null.
QWidget* mainWindowShown();

// Runs server work (opening the connection, a statement) on a worker thread while this thread
// waits in an event loop that paints and runs timers but takes no user input: mouse buttons,
// keys, shortcuts and wheel turns are dropped and close requests refused until the work has
// ended. Returns once the work has ended and rethrows here whatever it threw. The work must not
// touch widgets; it may post to them.
void runServerWorkPainting(const std::function<void()>& work);
// While server work runs, the window still takes its close requests and the control (a child of
// it) the mouse, its keys and its accelerator: the main window and its 退出, which ask whether to
// stop. A box shown meanwhile takes input as always.
void takeInputDuringServerWork(QWidget* window, QWidget* control);
// True on the thread of the toolkit's event loop.
bool onUiThread();

// ANSI code page bytes <-> the toolkit's text.
QString qstr(const std::string& ansiText);
std::string ansiText(const QString& text);

// The services the window program installs at start-up.
class QtUiServices : public WindowUiServices
{
public:
    void processMessages() override;

protected:
    // Boxes are modal to the whole application, over the window in front.
    int showBox(BoxKind kind, const std::string& text, const std::string& caption,
                int flags) override;
};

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

using TStatusPanelItem = StatusPanelItem<QString>;

// A status bar with owner-drawn panels. The last panel stretches to the right edge. Painting
// hands each panel to OnDrawPanel with a painter that already carries the bar's font, the
// font colour and a solid button-face brush; without a handler the text is drawn plainly.
class TStatusBar : public QWidget
{
    Q_OBJECT
public:
    using DrawPanelEvent = std::function<void(TStatusBar* statusBar, const TStatusPanelItem& panel,
                                              QPainter& canvas, const QRect& rect)>;

    explicit TStatusBar(QWidget* parent = nullptr);

    TStatusPanelItem& addPanel();
    int panelCount() const { return m_panels.panelCount(); }
    TStatusPanelItem& panel(int index) { return m_panels.panel(index); }
    const TStatusPanelItem& panel(int index) const { return m_panels.panel(index); }
    // The rectangle handed to OnDrawPanel for the panel at this position.
    QRect panelRect(int index) const;

    QColor fontColor() const { return m_fontColor; }
    void setFontColor(const QColor& color);

    DrawPanelEvent OnDrawPanel;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    StatusPanels<QString> m_panels;
    QColor m_fontColor;
};
