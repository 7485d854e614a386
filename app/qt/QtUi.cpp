// Qt implementations of the user-interface services, the owner-drawn status bar and the
// application-level error report.
#include "app/qt/QtUi.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QEventLoop>
#include <QGuiApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QMessageBox>
#include <QPaintEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QThread>
#include <QToolTip>
#include <QTranslator>
#include <QWindow>
#include <qdrawutil.h>

#include <cctype>
#include <cstdio>
#include <exception>
#include <memory>
#include <thread>

#include "app/core/UnitPublic.h"
#include "platform/CodePage.h"

QString localeOfCodePage(const std::string& codePage)
{
    std::string name;
    for (const char c : codePage)
        if (c != '-' && c != '_')
            name += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const struct {
        const char* codePage;
        const char* locale;
    } table[] = {
        {"CP936", "zh_CN"},  {"MS936", "zh_CN"},     {"WINDOWS936", "zh_CN"}, {"GBK", "zh_CN"},
        {"GB2312", "zh_CN"}, {"GB18030", "zh_CN"},   {"EUCCN", "zh_CN"},      {"CP950", "zh_TW"},
        {"BIG5", "zh_TW"},   {"BIG5HKSCS", "zh_TW"}, {"CP932", "ja"},         {"SHIFTJIS", "ja"},
        {"SJIS", "ja"},      {"EUCJP", "ja"},        {"CP949", "ko"},         {"UHC", "ko"},
        {"EUCKR", "ko"},
    };
    for (const auto& row : table)
        if (name == row.codePage)
            return QString::fromLatin1(row.locale);
    return QString();
}

QString installToolkitTranslations(QCoreApplication& application)
{
    QString locale = localeOfCodePage(platform::packageCodePage());
    if (locale.isEmpty())
        return QString();
    // Dates and sizes in the save dialog follow the same language as its captions.
    QLocale::setDefault(QLocale(locale));
    auto* translator = new QTranslator(&application);
    if (!translator->load(QStringLiteral("qt_") + locale,
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete translator;
        return QString();
    }
    QCoreApplication::installTranslator(translator);
    return locale;
}

namespace
{

QMargins frameMarginsOf(const QWidget* window)
{
    if (const QWindow* handle = window->windowHandle())
        return handle->frameMargins();
    return QMargins();
}

QScreen* screenFor(const QWidget* window, QPoint point)
{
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
    const QRect frame(topLeft, window->size().grownBy(frameMarginsOf(window)));
    window->move(screen ? fitted(frame, screen->availableGeometry()).topLeft() : topLeft);
}

void placeCentred(QWidget* window, const QWidget* on)
{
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
    if (margins.isNull() && on)
        margins = frameMarginsOf(on);
    const QSize room = screen->availableGeometry().size().shrunkBy(margins);
    // Before its first showing a window takes the size its layout asks for.
    const QSize wanted =
        window->testAttribute(Qt::WA_Resized) ? window->size() : window->sizeHint();
    if (wanted.width() <= room.width() && wanted.height() <= room.height())
        return;
    window->resize(wanted.boundedTo(room).expandedTo(window->minimumSizeHint()));
}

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

void placeAsDesigned(QWidget* control, const ControlDesign& design)
{
    control->setObjectName(QString::fromLatin1(design.name));
    control->setGeometry(design.left, design.top, design.width, design.height);
}

QWidget* mainWindowShown()
{
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top->isVisible() && top->objectName() == QLatin1String("FrmMain"))
            return top;
    return nullptr;
}

QString qstr(const std::string& ansiText)
{
    return QString::fromStdString(platform::utf8(ansiText));
}

std::string ansiText(const QString& text)
{
    return platform::ansi(text.toStdString());
}

namespace
{

// Windows message-box codes beyond those the core names.
enum : int {
    MB_ABORTRETRYIGNORE = 0x02,
    MB_YESNOCANCEL = 0x03,
    MB_RETRYCANCEL = 0x05,
    MB_TYPEMASK = 0x0F,
    MB_ICONMASK = 0xF0,
    IDABORT = 3,
    IDRETRY = 4,
    IDIGNORE = 5,
};

// The box's buttons carry the captions the operators' systems show; the first one added is the
// default button, as the system box makes it.
void addButton(QMessageBox& box, QMessageBox::StandardButton button, const char* caption)
{
    QPushButton* added = box.addButton(button);
    added->setText(QString::fromUtf8(caption));
    if (box.defaultButton() == nullptr)
        box.setDefaultButton(added);
}

// The second button of a box of these flags, which MB_DEFBUTTON2 makes the default.
QMessageBox::StandardButton secondButton(int flags)
{
    switch (flags & MB_TYPEMASK) {
    case platform::MB_OKCANCEL:
    case MB_RETRYCANCEL:
        return QMessageBox::Cancel;
    case MB_ABORTRETRYIGNORE:
        return QMessageBox::Retry;
    case MB_YESNOCANCEL:
    case platform::MB_YESNO:
        return QMessageBox::No;
    default:
        return QMessageBox::NoButton;
    }
}

QMessageBox::Icon iconOf(int flags)
{
    switch (flags & MB_ICONMASK) {
    case platform::MB_ICONSTOP:
        return QMessageBox::Critical;
    case platform::MB_ICONQUESTION:
        return QMessageBox::Question;
    case platform::MB_ICONWARNING:
        return QMessageBox::Warning;
    case platform::MB_ICONINFORMATION:
        return QMessageBox::Information;
    default:
        return QMessageBox::NoIcon;
    }
}

// A message box that stands centred on the main window while that is shown, wherever the
// window system would put it.
class TMessageBox : public QMessageBox
{
public:
    using QMessageBox::QMessageBox;

protected:
    void showEvent(QShowEvent* event) override
    {
        QMessageBox::showEvent(event);
        if (event->spontaneous())
            return;
        if (QWidget* main = mainWindowShown(); main != nullptr && main != this)
            placeCentred(this, main);
    }
};

// The window a box belongs to: the modal window in front, else the active one, else the main
// window, so that the box stays above whatever the person is looking at.
QWidget* boxOwner()
{
    if (QWidget* modal = QApplication::activeModalWidget())
        return modal;
    if (QWidget* active = QApplication::activeWindow())
        return active;
    return mainWindowShown();
}

// Message text is shown as written: server messages may hold "<" and must not become markup.
void prepare(QMessageBox& box, const QString& caption, const std::string& ansiMessage,
             QMessageBox::Icon icon)
{
    box.setWindowTitle(caption);
    box.setTextFormat(Qt::PlainText);
    box.setText(qstr(ansiMessage));
    box.setIcon(icon);
    box.setWindowModality(Qt::ApplicationModal);
}

} // namespace

int QtUiServices::showBox(BoxKind kind, const std::string& text, const std::string& caption,
                          int flags)
{
    // The plain message dialog has no owner: it is centred on the screen.
    const std::unique_ptr<QMessageBox> shown = kind == BoxKind::Plain
                                                   ? std::make_unique<QMessageBox>()
                                                   : std::make_unique<TMessageBox>(boxOwner());
    QMessageBox& box = *shown;
    prepare(box, qstr(caption), text, iconOf(flags));
    switch (flags & MB_TYPEMASK) {
    case platform::MB_OKCANCEL:
        addButton(box, QMessageBox::Ok, "确定");
        addButton(box, QMessageBox::Cancel, "取消");
        break;
    case MB_ABORTRETRYIGNORE:
        addButton(box, QMessageBox::Abort, "中止(&A)");
        addButton(box, QMessageBox::Retry, "重试(&R)");
        addButton(box, QMessageBox::Ignore, "忽略(&I)");
        break;
    case MB_YESNOCANCEL:
        addButton(box, QMessageBox::Yes, "是(&Y)");
        addButton(box, QMessageBox::No, "否(&N)");
        addButton(box, QMessageBox::Cancel, "取消");
        break;
    case platform::MB_YESNO:
        addButton(box, QMessageBox::Yes, "是(&Y)");
        addButton(box, QMessageBox::No, "否(&N)");
        break;
    case MB_RETRYCANCEL:
        addButton(box, QMessageBox::Retry, "重试(&R)");
        addButton(box, QMessageBox::Cancel, "取消");
        break;
    default:
        addButton(box, QMessageBox::Ok, "确定");
        break;
    }
    if ((flags & platform::MB_DEFBUTTON2) != 0 && secondButton(flags) != QMessageBox::NoButton)
        box.setDefaultButton(secondButton(flags));
    ++g_boxesDuringWork;
    box.exec();
    --g_boxesDuringWork;
    switch (box.standardButton(box.clickedButton())) {
    case QMessageBox::Ok:
        return platform::IDOK;
    case QMessageBox::Abort:
        return IDABORT;
    case QMessageBox::Retry:
        return IDRETRY;
    case QMessageBox::Ignore:
        return IDIGNORE;
    case QMessageBox::Yes:
        return platform::IDYES;
    case QMessageBox::No:
        return platform::IDNO;
    default:
        return platform::IDCANCEL;
    }
}

void QtUiServices::processMessages()
{
    QCoreApplication::processEvents();
}

QIcon applicationIcon()
{
    QIcon icon;
    for (const int size : {16, 24, 32, 48, 64, 128, 256})
        icon.addFile(QStringLiteral(":/icons/hicolor/%1x%1/apps/vorneljxcsj.png").arg(size),
                     QSize(size, size));
    return icon;
}

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv)
{
    // Every window without an icon of its own shows the application's, not the toolkit's.
    setWindowIcon(applicationIcon());
}

bool TApplication::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        reportHandlerError();
        return false;
    }
}

// --- status bar ---------------------------------------------------------------------------------

namespace
{
constexpr int PanelGap = MainForm::StatusPanelGap;
constexpr int PanelTopGap = MainForm::StatusPanelTopGap;
} // namespace

TStatusBar::TStatusBar(QWidget* parent)
    : QWidget(parent), m_fontColor(palette().color(QPalette::WindowText))
{
    // Status bars take the system's tooltip font.
    setFont(QToolTip::font());
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Button);
}

TStatusPanelItem& TStatusBar::addPanel()
{
    TStatusPanelItem& added = m_panels.addPanel();
    update();
    return added;
}

QRect TStatusBar::panelRect(int index) const
{
    const auto [left, right] = m_panels.panelEdges(index, width(), PanelGap);
    // Inside the panel's one-pixel lowered bevel.
    return QRect(QPoint(left + 1, PanelTopGap + 1), QPoint(right - 2, height() - 2));
}

void TStatusBar::setFontColor(const QColor& color)
{
    m_fontColor = color;
    update();
}

void TStatusBar::paintEvent(QPaintEvent* /*event*/)
{
    QPainter painter(this);
    for (int i = 0; i < panelCount(); ++i) {
        const QRect rect = panelRect(i);
        qDrawShadePanel(&painter, rect.adjusted(-1, -1, 1, 1), palette(), true, 1);
        painter.save();
        painter.setFont(font());
        painter.setPen(m_fontColor);
        painter.setBrush(palette().button());
        if (OnDrawPanel) {
            OnDrawPanel(this, panel(i), painter, rect);
        } else {
            painter.fillRect(rect, painter.brush());
            painter.setClipRect(rect);
            painter.drawText(rect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                             panel(i).Text);
        }
        painter.restore();
    }
}
