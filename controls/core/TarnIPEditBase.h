// TTarnIPEdit's published face over its model, the same for every native form of the control:
// the address, the masked edit's Text, the caret and the four section properties. A form shows
// the model again after each change through showModel().
#pragma once

#include <string>

#include "controls/core/TarnIPEditModel.h"

class TTarnIPEditBase
{
public:
    virtual ~TTarnIPEditBase() = default;

    std::string GetIPValue() { return m_model.GetIPValue(); } // refreshes the section properties
    void SetIPValue(const std::string& address)
    {
        m_model.SetIPValue(address);
        showModel();
    }
    // The masked edit's Text: the edit text without dots and trailing blanks.
    std::string Text() const { return m_model.Text(); }
    void SetText(const std::string& text)
    {
        m_model.SetText(text);
        showModel();
    }
    std::string EditText() const { return m_model.EditText(); }
    int SelStart() const { return m_model.SelStart(); }
    void SetSelStart(int position)
    {
        m_model.SetSelStart(position);
        showModel();
    }

    int IpSection1() const { return m_model.IpSection1; }
    int IPSection2() const { return m_model.IPSection2; }
    int IpSection3() const { return m_model.IpSection3; }
    int IPSection4() const { return m_model.IPSection4; }
    void SetIpSection1(int value) { m_model.IpSection1 = value; }
    void SetIPSection2(int value) { m_model.IPSection2 = value; }
    void SetIpSection3(int value) { m_model.IpSection3 = value; }
    void SetIPSection4(int value) { m_model.IPSection4 = value; }

    TTarnIPEditModel& model() { return m_model; }

    TTarnIPEditBase(const TTarnIPEditBase&) = delete;
    TTarnIPEditBase& operator=(const TTarnIPEditBase&) = delete;

protected:
    TTarnIPEditBase() = default;

    // Puts the model's edit text and caret into the native control.
    virtual void showModel() = 0;

    TTarnIPEditModel m_model;
};
