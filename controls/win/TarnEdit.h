// TTarnEdit as a native control: a subclassed EDIT with its own Enabled flag (blocks focus, left
// clicks and typed characters without greying), a digits-only filter, two free text tags and the
// family's drag handle hooks. TTarnDragHand: the shared drag handle those hooks reach. Both
// objects belong to their window and go with it.
#pragma once

#include <functional>
#include <string>

#include <windows.h>

#include "controls/core/TarnEditBase.h"

// The message by which the drag handle tells a control that it has been moved.
inline constexpr UINT TarnAfterMoveMessage = 10896;

// The drag handle shared by the controls of one owner, a hidden child window found there by its
// name. No window of the system lets the user drag; the handle only keeps the control it is
// attached to and reports a finished move.
class TTarnDragHand
{
public:
    static constexpr const wchar_t* ClassName = L"TTarnDragHand";
    static constexpr const wchar_t* WindowName = L"TarnDragHandTool";

    // The owner's handle, created hidden on top of its children when the owner has none.
    static TTarnDragHand* forOwner(HWND owner);
    static TTarnDragHand* fromHandle(HWND window);

    HWND Handle() const { return m_handle; }
    void attach(HWND control) { m_control = control; }
    HWND attachedControl() const { return m_control; }
    // Sends the after-move message to the attached control.
    void reportMoved();

private:
    explicit TTarnDragHand(HWND owner);
    static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

    HWND m_handle = nullptr;
    HWND m_control = nullptr;
};

// The handle of the owner last set up; null once that handle is gone.
TTarnDragHand* sharedDragHand();

class TTarnEdit : public TTarnEditBase<TTarnEdit>
{
public:
    // Creates the EDIT as a child of owner at the given pixel rectangle, with the flat one-pixel
    // frame; extraStyle adds EDIT styles (ES_PASSWORD, ...).
    TTarnEdit(HWND owner, int id, const RECT& bounds, DWORD extraStyle = 0);

    static TTarnEdit* fromHandle(HWND window);
    HWND Handle() const { return m_handle; }

    void SetEnabled(bool enabled) { m_enabled = enabled; }

    // The box text as ANSI bytes, and back.
    std::string Text() const;
    void SetText(const std::string& ansiText);

private:
    static LRESULT CALLBACK SubclassProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                                         UINT_PTR id, DWORD_PTR data);
    LRESULT handle(UINT message, WPARAM wParam, LPARAM lParam, bool& done);
    LRESULT keyPress(WPARAM wParam, LPARAM lParam);

    HWND m_handle = nullptr;
    bool m_tracking = false;
};

// Draws the flat frame of the family's boxes (one pixel in the button shadow colour) over the
// window's one-pixel border. For WM_NCPAINT of controls created with WS_BORDER.
void paintFlatFrame(HWND window);
