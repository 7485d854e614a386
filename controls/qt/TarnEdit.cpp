// TTarnEdit and the shared drag handle.
#include "controls/qt/TarnEdit.h"

#include <QCoreApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMouseEvent>

#include "platform/CodePage.h"

namespace
{

TTarnDragHand* g_sharedDragHand = nullptr;

} // namespace

TTarnDragHand::TTarnDragHand(QWidget* owner) : QWidget(owner)
{
    setObjectName(QString::fromLatin1(ObjectName));
    hide();
    raise();
    connect(this, &QObject::destroyed, [this] {
        if (g_sharedDragHand == this)
            g_sharedDragHand = nullptr;
    });
}

void TTarnDragHand::reportMoved()
{
    if (m_control) {
        QEvent moved(TarnAfterMoveEvent);
        QCoreApplication::sendEvent(m_control, &moved);
    }
}

TTarnDragHand* sharedDragHand()
{
    return g_sharedDragHand;
}

TTarnEdit::TTarnEdit(QWidget* owner) : QLineEdit(owner)
{
    if (owner) {
        auto* handle = owner->findChild<TTarnDragHand*>(
            QString::fromLatin1(TTarnDragHand::ObjectName), Qt::FindDirectChildrenOnly);
        g_sharedDragHand = handle ? handle : new TTarnDragHand(owner);
    }
    m_enabled = true;
}

void TTarnEdit::SetEnabled(bool enabled)
{
    // A click on a blocked edit must not take the focus either: the native edit would have
    // taken it in the very click that is blocked.
    if (enabled != m_enabled) {
        if (enabled)
            setFocusPolicy(m_focusPolicy);
        else {
            m_focusPolicy = focusPolicy();
            setFocusPolicy(Qt::FocusPolicy(m_focusPolicy & ~Qt::ClickFocus));
        }
    }
    m_enabled = enabled;
}

std::string TTarnEdit::Text() const
{
    return platform::ansi(text().toUtf8().toStdString());
}

void TTarnEdit::SetText(const std::string& ansiText)
{
    setText(QString::fromUtf8(platform::utf8(ansiText)));
}

bool TTarnEdit::event(QEvent* event)
{
    if (event->type() == TarnAfterMoveEvent) {
        if (OnAfterMove)
            OnAfterMove(this);
        return true;
    }
    return QLineEdit::event(event);
}

void TTarnEdit::enterEvent(QEnterEvent* event)
{
    if (CanDrag && g_sharedDragHand)
        g_sharedDragHand->attach(this);
    QLineEdit::enterEvent(event);
}

void TTarnEdit::focusInEvent(QFocusEvent* event)
{
    if (m_enabled)
        QLineEdit::focusInEvent(event);
    else
        event->accept();
}

void TTarnEdit::mousePressEvent(QMouseEvent* event)
{
    if (m_enabled || event->button() != Qt::LeftButton)
        QLineEdit::mousePressEvent(event);
    else
        event->accept();
}

void TTarnEdit::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (m_enabled || event->button() != Qt::LeftButton)
        QLineEdit::mouseDoubleClickEvent(event);
    else
        event->accept();
}

void TTarnEdit::mouseMoveEvent(QMouseEvent* event)
{
    // The press that would start a drag selection was blocked; the moves after it are too.
    if (m_enabled || !(event->buttons() & Qt::LeftButton))
        QLineEdit::mouseMoveEvent(event);
    else
        event->accept();
}

void TTarnEdit::keyPressEvent(QKeyEvent* event)
{
    // Only keys that type a character pass the key-press step; Delete, the arrows and the like
    // act whatever the flags say.
    const QString text = event->text();
    const bool control = event->modifiers() & Qt::ControlModifier;
    const bool typesCharacter =
        event->key() == Qt::Key_Backspace || event->key() == Qt::Key_Return ||
        event->key() == Qt::Key_Enter || event->key() == Qt::Key_Escape ||
        (control && event->key() >= Qt::Key_A && event->key() <= Qt::Key_Z) ||
        (!text.isEmpty() && text[0].unicode() != 0x7F && event->key() != Qt::Key_Delete &&
         event->key() != Qt::Key_Tab && event->key() != Qt::Key_Backtab);
    if (!typesCharacter) {
        QLineEdit::keyPressEvent(event);
        return;
    }

    char key;
    switch (event->key()) {
    case Qt::Key_Backspace:
        key = KeyBackspace;
        break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        key = '\r';
        break;
    case Qt::Key_Escape:
        key = '\x1B';
        break;
    default:
        if (control && event->key() >= Qt::Key_A && event->key() <= Qt::Key_Z)
            key = char(event->key() - Qt::Key_A + 1);
        else if (text.size() == 1 && text[0].unicode() < 0x80)
            key = char(text[0].unicode());
        else
            key = '\x7F'; // a character beyond ASCII: typed as it is unless a filter drops it
        break;
    }
    const char original = key;
    key = keyPressStep(key);
    if (key == 0) {
        event->accept();
        return;
    }
    if (key == original) {
        QLineEdit::keyPressEvent(event);
        return;
    }
    // The handler put another character in its place.
    if (key == KeyBackspace)
        backspace();
    else if (uint8_t(key) >= 0x20 && key != '\x7F')
        insert(QString(QChar(key)));
    event->accept();
}

void TTarnEdit::inputMethodEvent(QInputMethodEvent* event)
{
    // Characters composed by an input method are typed characters too; none of them is a digit.
    if (!m_enabled || (OnlyNumber && !event->commitString().isEmpty())) {
        event->accept();
        return;
    }
    QLineEdit::inputMethodEvent(event);
}
