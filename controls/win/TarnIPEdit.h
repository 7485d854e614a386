// TTarnIPEdit as a native control: a subclassed EDIT over TTarnIPEditModel. Keys, clicks and the
// edit menu's commands go to the model; the EDIT only shows its text and its caret as a
// one-character selection. The object belongs to its window and goes with it.
#pragma once

#include <string>

#include <windows.h>

#include "controls/core/TarnIPEditModel.h"

class TTarnIPEdit
{
public:
    // Creates the EDIT as a child of owner at the given pixel rectangle, with the flat frame.
    TTarnIPEdit(HWND owner, int id, const RECT& bounds);
    TTarnIPEdit(const TTarnIPEdit&) = delete;
    TTarnIPEdit& operator=(const TTarnIPEdit&) = delete;

    static TTarnIPEdit* fromHandle(HWND window);
    HWND Handle() const { return m_handle; }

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

private:
    static LRESULT CALLBACK SubclassProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                                         UINT_PTR id, DWORD_PTR data);
    LRESULT handle(UINT message, WPARAM wParam, LPARAM lParam);
    void showModel();
    // The EDIT changed its text by itself (the edit menu, WM_SETTEXT from outside): the model
    // takes the text and the caret as they stand.
    void takeOutsideEdit();

    HWND m_handle = nullptr;
    TTarnIPEditModel m_model;
    bool m_showing = false;
};
