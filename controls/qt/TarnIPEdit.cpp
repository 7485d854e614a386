// TTarnIPEdit: keys and clicks go to the model; the widget only shows its text and caret.
#include "controls/qt/TarnIPEdit.h"

#include <QApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMouseEvent>

#include "platform/CodePage.h"

namespace
{

// A character as the key-press step sees it; anything beyond ASCII is refused by the filter.
char typedCharacter(QChar character)
{
    return character.unicode() < 0x80 ? char(character.unicode()) : '\x7F';
}

// The character a key press types, as the edit's key-press step sees it (0 when none). Ctrl with
// a letter gives its control character, as Ctrl+V gives 22.
char typedCharacter(const QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Backspace:
        return TTarnIPEditModel::KeyBackspace;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return TTarnIPEditModel::KeyEnter;
    default:
        break;
    }
    if ((event->modifiers() & Qt::ControlModifier) && event->key() >= Qt::Key_A &&
        event->key() <= Qt::Key_Z)
        return char(event->key() - Qt::Key_A + 1);
    const QString text = event->text();
    if (text.isEmpty())
        return 0;
    return text.size() == 1 ? typedCharacter(text[0]) : '\x7F';
}

} // namespace

TTarnIPEdit::TTarnIPEdit(QWidget* owner) : QLineEdit(owner)
{
    m_model.OnBeep = [] { QApplication::beep(); };
    // Edits that bypass the keys (the context menu's paste, cut and delete) change the edit text
    // as they stand; the model takes them over.
    connect(this, &QLineEdit::textChanged, this, &TTarnIPEdit::takeOutsideEdit);
    setMaxLength(TTarnIPEditModel::TextLength);
    showModel();
}

void TTarnIPEdit::showModel()
{
    m_showing = true;
    // The edit text is ANSI bytes; pasted characters beyond ASCII show as themselves.
    const QString text = QString::fromUtf8(platform::utf8(m_model.EditText()));
    if (QLineEdit::text() != text)
        setText(text);
    const int caret = m_model.SelStart();
    if (caret < text.size())
        setSelection(caret, 1);
    else
        setCursorPosition(int(text.size()));
    m_showing = false;
}

void TTarnIPEdit::takeOutsideEdit(const QString& text)
{
    if (m_showing)
        return;
    m_model.SetEditText(platform::ansi(text.toUtf8().toStdString()));
    m_model.SetSelStart(cursorPosition());
}

void TTarnIPEdit::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Delete:
        m_model.keyDelete();
        break;
    case Qt::Key_Left:
        m_model.keyLeft();
        break;
    case Qt::Key_Right:
        m_model.keyRight();
        break;
    case Qt::Key_Home:
        m_model.keyHome();
        break;
    case Qt::Key_End:
        m_model.keyEnd();
        break;
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
    case Qt::Key_Escape:
        event->ignore(); // focus moves and dialog keys belong to the window
        return;
    default:
        if (const char key = typedCharacter(event))
            m_model.KeyPress(key);
        break;
    }
    event->accept();
    showModel();
}

void TTarnIPEdit::mousePressEvent(QMouseEvent* event)
{
    QLineEdit::mousePressEvent(event);
    m_model.SetSelStart(cursorPositionAt(event->position().toPoint()));
    showModel();
}

void TTarnIPEdit::mouseReleaseEvent(QMouseEvent* event)
{
    QLineEdit::mouseReleaseEvent(event);
    showModel();
}

void TTarnIPEdit::focusInEvent(QFocusEvent* event)
{
    QLineEdit::focusInEvent(event);
    showModel();
}

void TTarnIPEdit::inputMethodEvent(QInputMethodEvent* event)
{
    // Text an input method commits is typed text: each character passes the key handling, so that
    // it cannot bring letters or wide digits into the address. Text still being composed is not
    // shown.
    for (const QChar character : event->commitString())
        m_model.KeyPress(typedCharacter(character));
    event->accept();
    showModel();
}
