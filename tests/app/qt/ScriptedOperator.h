// A scripted operator for widget tests: watches for modal windows (message boxes, the connection
// dialog, the save dialog, the error log window) and answers each with the next queued action,
// as a person would, while the code under test waits in the window's own modal loop.
#pragma once

#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <deque>
#include <functional>
#include <vector>

namespace widgettest
{

class ScriptedOperator : public QObject
{
public:
    using Action = std::function<void(QWidget* modal)>;

    // What the operator saw of one modal window.
    struct Seen {
        QString className; // "QMessageBox", "TFrmDBConnect", "QFileDialog", ...
        QString title;
        QString text; // a message box's text
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        QStringList buttons; // a message box's button captions, in order
        QString defaultButton;
        QString statusText; // what statusSource gave at that moment
        QString ownerRoot;  // object name of the window its owners lead to; empty: it has none
    };

    ScriptedOperator();
    ~ScriptedOperator() override;

    ScriptedOperator& then(Action action);
    // True when every queued action has run.
    bool done() const { return m_actions.empty(); }
    // Modal windows that came without a queued action (each was closed to keep the test going).
    int unexpected() const { return m_unexpected; }

    std::vector<Seen> seen;
    // A window that comes back on top after another one (the save dialog after its question)
    // gets the next action again.
    bool answerWindowsComingBack = false;
    // Read whenever a modal window appears (the main window's status text, for instance).
    std::function<QString()> statusSource;
    // The message-box texts seen, in order.
    QStringList texts() const;

    // --- actions
    static Action press(QMessageBox::StandardButton button);
    static Action pressOk() { return press(QMessageBox::Ok); }
    // The connection dialog: fills the named boxes (empty values leave a box as it is) and
    // presses OK.
    static Action connectTo(const QString& server, const QString& user, const QString& password,
                            const QString& database);
    static Action pressNamed(const QString& buttonName);
    // The save dialog: chooses the file name and confirms.
    static Action saveAs(const QString& path);
    static Action cancel(); // rejects a dialog (also the save dialog)
    static Action closeWindow();
    // Runs a check on the modal window, then the next action on the same window.
    static Action inspect(std::function<void(QWidget*)> check, Action next);

private:
    void poll();
    // Closes a modal window that stays up after its action, so that a test fails rather than hangs.
    void closeIfStuck(QWidget* modal);

    QPointer<QWidget> m_lastModal;
    QPointer<QWidget> m_lastHandled;
    int m_ticksOnLastModal = 0;

    QTimer m_timer;
    std::deque<Action> m_actions;
    int m_unexpected = 0;
};

} // namespace widgettest
