// TTarnIPEdit as a native control: a subclassed EDIT over TTarnIPEditModel. Keys, clicks and the
// edit menu's commands go to the model; the EDIT only shows its text and its caret as a
// one-character selection. The object belongs to its window and goes with it.
#pragma once

#include <string>

#include <windows.h>

#include "controls/core/TarnIPEditBase.h"

class TTarnIPEdit : public TTarnIPEditBase
{
public:
    // Creates the EDIT as a child of owner at the given pixel rectangle, with the flat frame.
    TTarnIPEdit(HWND owner, int id, const RECT& bounds);

    static TTarnIPEdit* fromHandle(HWND window);
    HWND Handle() const { return m_handle; }

private:
    static LRESULT CALLBACK SubclassProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                                         UINT_PTR id, DWORD_PTR data);
    LRESULT handle(UINT message, WPARAM wParam, LPARAM lParam);
    void showModel() override;
    // The EDIT changed its text by itself (the edit menu, WM_SETTEXT from outside): the model
    // takes the text and the caret as they stand.
    void takeOutsideEdit();

    HWND m_handle = nullptr;
    bool m_showing = false;
};
