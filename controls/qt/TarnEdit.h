// TTarnEdit: a one-line edit with its own Enabled flag (blocks focus, left clicks and typed
// characters without greying), a digits-only filter, two free text tags and the family's drag
// handle hooks. TTarnDragHand: the shared drag handle those hooks reach.
#pragma once

#include <QEvent>
#include <QLineEdit>
#include <QWidget>

#include <string>

#include "controls/core/TarnEditBase.h"

// The message by which the drag handle tells a control that it has been moved.
inline constexpr int TarnAfterMoveMessage = 10896;
inline const QEvent::Type TarnAfterMoveEvent = QEvent::Type(TarnAfterMoveMessage);

// The drag handle shared by the controls of one owner, found there by its object name. No window
// of the system lets the user drag; the handle only keeps the control it is attached to and
// reports a finished move.
class TTarnDragHand : public QWidget
{
    Q_OBJECT

public:
    static constexpr const char* ObjectName = "TarnDragHandTool";
    explicit TTarnDragHand(QWidget* owner);

    void attach(QWidget* control) { m_control = control; }
    QWidget* attachedControl() const { return m_control; }
    // Sends the after-move message to the attached control.
    void reportMoved();

private:
    QWidget* m_control = nullptr;
};

// The handle of the owner last set up.
TTarnDragHand* sharedDragHand();

class TTarnEdit : public QLineEdit, public TTarnEditBase<TTarnEdit>
{
    Q_OBJECT

public:
    explicit TTarnEdit(QWidget* owner = nullptr);

    void SetEnabled(bool enabled);

    // The box text as ANSI bytes, and back.
    std::string Text() const;
    void SetText(const std::string& ansiText);

protected:
    bool event(QEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;

private:
    Qt::FocusPolicy m_focusPolicy = Qt::StrongFocus;
};
