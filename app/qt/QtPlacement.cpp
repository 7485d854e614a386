// Window placement on the screens, and controls at their designed places.
#include "app/qt/QtPlacement.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QWindow>

namespace
{

QMargins frameMarginsOf(const QWidget* window)
{
    // Until the window has a native handle its frame is unknown; zero margins then make the frame
    // the client size alone.
    if (const QWindow* handle = window->windowHandle())
        return handle->frameMargins();
    return QMargins();
}

QScreen* screenFor(const QWidget* window, QPoint point)
{
    // The screen under the point first, then the window's own screen, then the primary one; still
    // null when the application reports no screen.
    if (QScreen* screen = QGuiApplication::screenAt(point))
        return screen;
    if (QScreen* screen = window->screen())
        return screen;
    return QGuiApplication::primaryScreen();
}

// The frame moved as little as needed to lie within the area; the top-left corner wins where
// the frame is larger than the area.
QRect fitted(QRect frame, const QRect& area)
{
    // Right and bottom are fitted first, left and top last, so the top-left wins: area width 800
    // (right 799), frame 1000 wide at x 100 gives moveRight to left -200, then moveLeft to 0.
    if (frame.right() > area.right())
        frame.moveRight(area.right());
    if (frame.bottom() > area.bottom())
        frame.moveBottom(area.bottom());
    if (frame.left() < area.left())
        frame.moveLeft(area.left());
    if (frame.top() < area.top())
        frame.moveTop(area.top());
    return frame;
}

} // namespace

void placeOnScreen(QWidget* window, QPoint topLeft)
{
    const QScreen* screen = screenFor(window, topLeft);
    // The client size grown by the margins, since move places a top-level window's frame, not its
    // client area.
    const QRect frame(topLeft, window->size().grownBy(frameMarginsOf(window)));
    window->move(screen ? fitted(frame, screen->availableGeometry()).topLeft() : topLeft);
}

void placeCentred(QWidget* window, const QWidget* on)
{
    // Without `on` this centre only picks the screen; the window itself goes to the centre of that
    // screen's available area.
    const QPoint centre = on ? on->frameGeometry().center() : window->frameGeometry().center();
    const QScreen* screen = screenFor(on ? on : window, centre);
    if (!screen)
        return;
    const QRect area = screen->availableGeometry();
    QRect frame(QPoint(), window->size().grownBy(frameMarginsOf(window)));
    frame.moveCenter(on ? centre : area.center());
    window->move(fitted(frame, area).topLeft());
}

void shrinkToScreen(QWidget* window, const QWidget* on)
{
    const QWidget* reference = on ? on : window;
    const QScreen* screen = screenFor(reference, reference->frameGeometry().center());
    if (!screen)
        return;
    QMargins margins = frameMarginsOf(window);
    // A window not yet shown has no margins; borrowing those of `on` takes it to get the same
    // decoration.
    if (margins.isNull() && on)
        margins = frameMarginsOf(on);
    const QSize room = screen->availableGeometry().size().shrunkBy(margins);
    // Before its first showing a window takes the size its layout asks for.
    const QSize wanted =
        window->testAttribute(Qt::WA_Resized) ? window->size() : window->sizeHint();
    if (wanted.width() <= room.width() && wanted.height() <= room.height())
        return;
    // The minimum size hint wins over the room: room 800x600, wanted 1000x500, minimum 300x200
    // gives 800x500; a minimum larger than the room still leaves the window larger than the
    // screen.
    window->resize(wanted.boundedTo(room).expandedTo(window->minimumSizeHint()));
}

void placeAsDesigned(QWidget* control, const ControlDesign& design)
{
    control->setObjectName(QString::fromLatin1(design.name));
    control->setGeometry(design.left, design.top, design.width, design.height);
}

QWidget* mainWindowShown()
{
    // The first visible top-level widget with the object name TFrmMain gives itself.
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top->isVisible() && top->objectName() == QLatin1String("FrmMain"))
            return top;
    return nullptr;
}
