// Qt implementations of the user-interface services (the message boxes, the message pump) and
// the application-level error report.
#include "app/qt/QtUi.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QShowEvent>

#include <cstdio>
#include <vector>

#include "platform/CodePage.h"

namespace
{

using platform::MB_ICONMASK;

// The toolkit's button for each answer, with the caption the operators' systems show.
struct BoxButton {
    int answer;
    QMessageBox::StandardButton button;
    const char* caption;
};
constexpr BoxButton BoxButtons[] = {
    {platform::IDOK, QMessageBox::Ok, "确定"},
    {platform::IDCANCEL, QMessageBox::Cancel, "取消"},
    {platform::IDABORT, QMessageBox::Abort, "中止(&A)"},
    {platform::IDRETRY, QMessageBox::Retry, "重试(&R)"},
    {platform::IDIGNORE, QMessageBox::Ignore, "忽略(&I)"},
    {platform::IDYES, QMessageBox::Yes, "是(&Y)"},
    {platform::IDNO, QMessageBox::No, "否(&N)"},
};

const BoxButton& boxButton(int answer)
{
    for (const BoxButton& known : BoxButtons)
        if (known.answer == answer)
            return known;
    return BoxButtons[0];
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

// A message box that stands centred on the main window while that is shown, or on the screen,
// wherever the window system or the toolkit would put it.
class TMessageBox : public QMessageBox
{
public:
    TMessageBox(QWidget* owner, bool screenCentre)
        : QMessageBox(owner), m_screenCentre(screenCentre)
    {
    }

protected:
    void showEvent(QShowEvent* event) override
    {
        QMessageBox::showEvent(event);
        if (event->spontaneous())
            return;
        if (m_screenCentre)
            placeCentred(this, nullptr);
        else if (QWidget* main = mainWindowShown(); main != nullptr && main != this)
            placeCentred(this, main);
    }

private:
    bool m_screenCentre;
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

int QtUiServices::showBox(BoxPlace place, const std::string& text, const std::string& caption,
                          int flags)
{
    TMessageBox box(boxOwner(), place == BoxPlace::ScreenCentre);
    prepare(box, qstr(caption), text, iconOf(flags));
    // The first button is the default one, as the system box makes it, or the second one for
    // MB_DEFBUTTON2; Escape and the close box give the answer the core gives a dismissed box.
    const std::vector<int> answers = platform::boxAnswers(flags);
    const size_t defaultAt = (flags & platform::MB_DEFBUTTON2) != 0 && answers.size() > 1 ? 1 : 0;
    const int dismissed = platform::dismissedAnswer(flags);
    for (size_t at = 0; at < answers.size(); ++at) {
        const BoxButton& known = boxButton(answers[at]);
        QPushButton* added = box.addButton(known.button);
        added->setText(QString::fromUtf8(known.caption));
        if (at == defaultAt)
            box.setDefaultButton(added);
        if (known.answer == dismissed)
            box.setEscapeButton(added);
    }
    {
        const BoxTakesInput takesInput;
        box.exec();
    }
    const QMessageBox::StandardButton clicked = box.standardButton(box.clickedButton());
    for (const BoxButton& known : BoxButtons)
        if (known.button == clicked)
            return known.answer;
    return dismissed;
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
