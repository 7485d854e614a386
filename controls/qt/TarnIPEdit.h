// TTarnIPEdit: the one-line IPv4 address entry, a thin Qt widget over TTarnIPEditModel that shows
// the caret as a one-character selection.
#pragma once

#include <QLineEdit>

#include <string>

#include "controls/core/TarnIPEditBase.h"

class TTarnIPEdit : public QLineEdit, public TTarnIPEditBase
{
    Q_OBJECT

public:
    explicit TTarnIPEdit(QWidget* owner = nullptr);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;

private:
    void showModel() override;
    void takeOutsideEdit(const QString& text);

    bool m_showing = false;
};
