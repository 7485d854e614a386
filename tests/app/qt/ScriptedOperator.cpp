/*
 * Watches for modal windows and answers each one with the next queued action. A 15 ms timer polls
 * the active modal widget. A window seen for the first time is marked with a dynamic property and
 * recorded in seen, and the front action from then() runs on it from a zero-delay timer. A window
 * that comes with no queued action is counted as unexpected and dismissed. A marked window that
 * stays on top is counted tick by tick and closed once it has stayed too long. Actions must be
 * queued before the code under test opens its window, because they are consumed strictly in order,
 * one per window that appears.
 */
#include "tests/app/qt/ScriptedOperator.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>

namespace widgettest
{

namespace
{
// Set on a modal window once it has been answered, so that later polls that see the same window do
// not answer it a second time.
const char* const HandledProperty = "scriptedOperatorHandled";
}

ScriptedOperator::ScriptedOperator()
{
    // 15 ms per tick; closeIfStuck counts these ticks, so 400 of them come to about six seconds.
    m_timer.setInterval(15);
    // The timer fires from whichever event loop is running, including the nested modal loop of a
    // dialog under test, which is how polling goes on while exec() blocks the test.
    QObject::connect(&m_timer, &QTimer::timeout, this, [this] { poll(); });
    m_timer.start();
}

ScriptedOperator::~ScriptedOperator()
{
    m_timer.stop();
}

ScriptedOperator& ScriptedOperator::then(Action action)
{
    m_actions.push_back(std::move(action));
    return *this;
}

QStringList ScriptedOperator::texts() const
{
    // Only entries whose class is QMessageBox contribute, so the "stuck:" entries and dialogs
    // leave no text here.
    QStringList out;
    for (const Seen& s : seen)
        if (s.className == QLatin1String("QMessageBox"))
            out << s.text;
    return out;
}

void ScriptedOperator::poll()
{
    QWidget* modal = QApplication::activeModalWidget();
    // Nothing is done for a missing or not yet visible window; it is picked up on a later tick.
    if (modal == nullptr || !modal->isVisible())
        return;
    // For example, the save dialog is answered, then a question box over it is answered, then the
    // save dialog is active again: it differs from the question box, the last one handled, so it
    // counts as having come back and takes the next action.
    const bool cameBack = answerWindowsComingBack && m_lastHandled != modal;
    if (modal->property(HandledProperty).toBool() && !cameBack) {
        closeIfStuck(modal);
        return;
    }
    // The window is marked before its action runs, because the action is deferred and the next
    // tick, 15 ms later, must not answer it again.
    modal->setProperty(HandledProperty, true);
    m_lastHandled = modal;

    Seen s;
    s.className = QString::fromLatin1(modal->metaObject()->className());
    s.title = modal->windowTitle();
    if (auto* box = qobject_cast<QMessageBox*>(modal)) {
        s.text = box->text();
        s.icon = box->icon();
        for (QAbstractButton* b : box->buttons())
            s.buttons << b->text();
        if (box->defaultButton() != nullptr)
            s.defaultButton = box->defaultButton()->text();
    }
    if (statusSource)
        s.statusText = statusSource();
    // The loop climbs to the topmost owner, so ownerRoot ends as the object name of that owner's
    // window and stays empty when the modal window has no parent.
    for (QWidget* owner = modal->parentWidget(); owner != nullptr; owner = owner->parentWidget())
        s.ownerRoot = owner->window()->objectName();
    seen.push_back(s);

    if (m_actions.empty()) {
        ++m_unexpected;
        // Guarded by QPointer and by modal as the timer's context, so a window destroyed before
        // the timer fires is left alone.
        QPointer<QWidget> target(modal);
        QTimer::singleShot(0, modal, [target] {
            if (auto* box = qobject_cast<QMessageBox*>(target.data()))
                box->buttons().first()->click();
            else if (auto* dialog = qobject_cast<QDialog*>(target.data()))
                dialog->reject();
            else if (target)
                target->close();
        });
        return;
    }
    // Actions are taken in the order they were queued with then(), and each one is used only once.
    Action action = std::move(m_actions.front());
    m_actions.pop_front();
    // Run from a timer of its own: an action that opens a further modal window must not
    // block this operator's polling.
    QPointer<QWidget> target(modal);
    QTimer::singleShot(0, modal, [target, action] {
        if (target)
            action(target.data());
    });
}

// A change to a different window only starts a fresh count; the first tick on it is not counted.
void ScriptedOperator::closeIfStuck(QWidget* modal)
{
    constexpr int StuckTicks = 400; // about six seconds
    if (modal != m_lastModal) {
        m_lastModal = modal;
        m_ticksOnLastModal = 0;
        return;
    }
    if (++m_ticksOnLastModal < StuckTicks)
        return;
    // The count restarts, so a window that refuses to close is tried again, and counted again,
    // after another 400 ticks.
    m_ticksOnLastModal = 0;
    ++m_unexpected;
    Seen s;
    s.className = QStringLiteral("stuck:") + QString::fromLatin1(modal->metaObject()->className());
    seen.push_back(s);
    if (auto* dialog = qobject_cast<QDialog*>(modal))
        dialog->reject();
    else
        modal->close();
}

ScriptedOperator::Action ScriptedOperator::press(QMessageBox::StandardButton button)
{
    // Closes the window when it is not a message box or has no such button, so the test goes on
    // either way.
    return [button](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        if (box != nullptr && box->button(button) != nullptr)
            box->button(button)->click();
        else
            modal->close();
    };
}

ScriptedOperator::Action ScriptedOperator::connectTo(const QString& server, const QString& user,
                                                     const QString& password,
                                                     const QString& database)
{
    return [=](QWidget* modal) {
        // Only a null QString leaves a box untouched. An empty but non-null string clears it. The
        // value goes through the "text" property, so the named widget need not be a QLineEdit.
        auto set = [modal](const char* name, const QString& value) {
            if (value.isNull())
                return;
            if (QWidget* box = modal->findChild<QWidget*>(QString::fromLatin1(name)))
                box->setProperty("text", value);
        };
        set("EdtComputer", server);
        set("EdtUser", user);
        set("EdtPass", password);
        set("EdtDBName", database);
        // Without a BtnOK the dialog stays open, and closeIfStuck dismisses it later.
        if (auto* ok = modal->findChild<QAbstractButton*>(QStringLiteral("BtnOK")))
            ok->click();
    };
}

ScriptedOperator::Action ScriptedOperator::pressNamed(const QString& buttonName)
{
    return [buttonName](QWidget* modal) {
        if (auto* b = modal->findChild<QAbstractButton*>(buttonName))
            b->click();
    };
}

ScriptedOperator::Action ScriptedOperator::saveAs(const QString& path)
{
    return [path](QWidget* modal) {
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        if (dialog == nullptr) {
            modal->close();
            return;
        }
        // As a person does it: type the name into the name box and press Save.
        auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        auto* buttons = dialog->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
        // When the named widgets are missing, the file is chosen and the dialog accepted directly.
        if (edit == nullptr || buttons == nullptr ||
            buttons->button(QDialogButtonBox::Save) == nullptr) {
            dialog->selectFile(path);
            static_cast<QDialog*>(dialog)->accept();
            return;
        }
        edit->setText(path);
        buttons->button(QDialogButtonBox::Save)->click();
    };
}

ScriptedOperator::Action ScriptedOperator::cancel()
{
    return [](QWidget* modal) {
        if (auto* dialog = qobject_cast<QDialog*>(modal))
            dialog->reject();
        else
            modal->close();
    };
}

ScriptedOperator::Action ScriptedOperator::closeWindow()
{
    return [](QWidget* modal) { modal->close(); };
}

ScriptedOperator::Action ScriptedOperator::inspect(std::function<void(QWidget*)> check, Action next)
{
    // A failing ASSERT inside check returns only from check, so next still runs on the window and
    // the modal loop still ends.
    return [check, next](QWidget* modal) {
        check(modal);
        next(modal);
    };
}

} // namespace widgettest
