// Qt implementations of the user-interface services (the message boxes, the message pump) and
// the application-level error report.
#include "app/qt/QtUi.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QShowEvent>

#include <cstdio>
#include <memory>

#include "platform/CodePage.h"

namespace
{

using platform::IDABORT;
using platform::IDIGNORE;
using platform::IDRETRY;
using platform::MB_ABORTRETRYIGNORE;
using platform::MB_ICONMASK;
using platform::MB_RETRYCANCEL;
using platform::MB_TYPEMASK;
using platform::MB_YESNOCANCEL;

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
    {
        const BoxTakesInput takesInput;
        box.exec();
    }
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

void QtUiServices::boxNotShown(const std::string& text)
{
    writeProgramLine(platform::utf8(text));
}

void writeProgramLine(const std::string& utf8Text)
{
    std::fprintf(stderr, "vorneljxcsj: %s\n", utf8Text.c_str());
    std::fflush(stderr);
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
