// TTarnIPEdit: the one-line IPv4 address entry, a thin Qt widget over TTarnIPEditModel that shows
// the caret as a one-character selection.
#pragma once

#include <QLineEdit>

#include <string>

#include "controls/core/TarnIPEditModel.h"

class TTarnIPEdit : public QLineEdit
{
    Q_OBJECT

public:
    explicit TTarnIPEdit(QWidget* owner = nullptr);

    std::string GetIPValue(); // refreshes the section properties
    void SetIPValue(const std::string& address);
    // The masked edit's Text: the edit text without dots and trailing blanks.
    std::string Text() const { return m_model.Text(); }
    void SetText(const std::string& text);
    std::string EditText() const { return m_model.EditText(); }
    int SelStart() const { return m_model.SelStart(); }
    void SetSelStart(int position);

    int IpSection1() const { return m_model.IpSection1; }
    int IPSection2() const { return m_model.IPSection2; }
    int IpSection3() const { return m_model.IpSection3; }
    int IPSection4() const { return m_model.IPSection4; }
    void SetIpSection1(int value) { m_model.IpSection1 = value; }
    void SetIPSection2(int value) { m_model.IPSection2 = value; }
    void SetIpSection3(int value) { m_model.IpSection3 = value; }
    void SetIPSection4(int value) { m_model.IPSection4 = value; }

    TTarnIPEditModel& model() { return m_model; }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;

private:
    void showModel();
    void takeOutsideEdit(const QString& text);

    TTarnIPEditModel m_model;
    bool m_showing = false;
};
