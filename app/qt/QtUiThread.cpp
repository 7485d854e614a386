// Server work on a worker thread, and the input the window takes meanwhile.
#include "app/qt/QtUiThread.h"

#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>
#include <QPointer>
#include <QThread>
#include <QWindow>

#include <exception>
#include <thread>

namespace
{

// The main window and its control that still take input while server work runs.
QPointer<QWidget> g_workWindow;
QPointer<QWidget> g_workControl;
// Boxes shown while server work runs (the question a stop asks first): they take input.
int g_boxesDuringWork = 0;

// The main window's top-level window of the window system, or the window itself.
bool isWorkWindow(const QObject* watched)
{
    return g_workWindow &&
           (watched == g_workWindow.data() ||
            (g_workWindow->windowHandle() != nullptr && watched == g_workWindow->windowHandle()));
}

bool inWorkWindow(const QObject* watched)
{
    if (isWorkWindow(watched))
        return true;
    const auto* widget = qobject_cast<const QWidget*>(watched);
    return widget != nullptr && g_workWindow && g_workWindow->isAncestorOf(widget);
}

// While server work runs: input that would start something is dropped, a close request is
// refused. Painting, timers and posted calls go on. The main window's close requests and its
// control that asks whether to stop (退出) still take input, and so does a box shown meanwhile.
class TUserInputBlock : public QObject
{
public:
    TUserInputBlock() { QCoreApplication::instance()->installEventFilter(this); }
    ~TUserInputBlock() override { QCoreApplication::instance()->removeEventFilter(this); }
    TUserInputBlock(const TUserInputBlock&) = delete;
    TUserInputBlock& operator=(const TUserInputBlock&) = delete;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (g_boxesDuringWork > 0)
            return false;
        switch (event->type()) {
        case QEvent::Close:
            if (isWorkWindow(watched))
                return false;
            // Ignored closes stay open.
            event->setAccepted(false);
            return true;
        case QEvent::ShortcutOverride:
            // The main window's accelerators go on to the shortcut, which only 退出 takes;
            // elsewhere an accepted override keeps shortcuts from firing.
            if (inWorkWindow(watched))
                return false;
            event->setAccepted(true);
            return true;
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::Shortcut:
            // Through the main window's own window to the control under the pointer or with the
            // focus, where only 退出 takes it.
            if (g_workControl && (watched == g_workControl.data() ||
                                  (isWorkWindow(watched) && watched != g_workWindow.data())))
                return false;
            return true;
        case QEvent::NonClientAreaMouseButtonPress:
        case QEvent::NonClientAreaMouseButtonRelease:
        case QEvent::NonClientAreaMouseButtonDblClick:
        case QEvent::Wheel:
        case QEvent::ContextMenu:
        case QEvent::InputMethod:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
        case QEvent::TouchCancel:
        case QEvent::TabletPress:
        case QEvent::TabletRelease:
        case QEvent::Drop:
            return true;
        default:
            return false;
        }
    }
};

} // namespace

bool onUiThread()
{
    const QCoreApplication* application = QCoreApplication::instance();
    return application == nullptr || QThread::currentThread() == application->thread();
}

void takeInputDuringServerWork(QWidget* window, QWidget* control)
{
    g_workWindow = window;
    g_workControl = control;
}

void runServerWorkPainting(const std::function<void()>& work)
{
    if (!onUiThread() || QCoreApplication::instance() == nullptr) {
        work();
        return;
    }
    TUserInputBlock block;
    QEventLoop loop;
    std::exception_ptr failure;
    std::thread worker([&work, &failure, &loop] {
        try {
            work();
        } catch (...) {
            failure = std::current_exception();
        }
        // Posted after everything the work posted, so those calls run first.
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    loop.exec();
    worker.join();
    if (failure)
        std::rethrow_exception(failure);
}

BoxTakesInput::BoxTakesInput()
{
    ++g_boxesDuringWork;
}

BoxTakesInput::~BoxTakesInput()
{
    --g_boxesDuringWork;
}
