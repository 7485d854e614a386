// The Windows window program's ground: the window thread and its message loops (modal loops,
// the wait while the server works), sizes at the screen's pixel density, the user-interface
// services as Windows message boxes, the application-level error report, and the owner-drawn
// status bar the script runner writes to.
#pragma once

#include <exception>
#include <functional>
#include <string>
#include <vector>

#include <windows.h>

// The Windows headers define DeleteFile, MB_* and ID* as macros; from here on they are the core's
// names (platform::DeleteFile, platform::MB_ICONWARNING, platform::IDYES ...).
#undef DeleteFile
#include "app/core/HandlerGuard.h"
#include "app/core/StatusPanels.h"
#include "app/core/WindowUiServices.h"
#include "platform/UiServices.h"

namespace winui
{

// --- sizes ----------------------------------------------------------------------------------
// Every size and position is designed at 96 pixels per inch and scaled to the screen's density.
inline constexpr UINT DesignDpi = 96;
UINT windowDpi(HWND window); // the screen's density when window is null
int scaled(int designPixels, UINT dpi);
RECT scaledRect(int left, int top, int width, int height, UINT dpi);
// A font with the given character height (not cell height) in design pixels.
HFONT createFont(const wchar_t* face, int characterHeight, bool bold, BYTE charset, UINT dpi);
// The window size for a client area of the given size (pixels) with these styles.
SIZE windowSizeFor(int clientWidth, int clientHeight, DWORD style, DWORD exStyle, UINT dpi);
// The rectangle moved (not resized, unless larger than the area) fully into the work area of the
// monitor it is mostly on.
RECT keepOnScreen(RECT bounds);
// A window of this size centred on another window (the screen's work area when null), kept on
// the screen.
RECT centredOn(HWND centre, SIZE size);
// The size of a text drawn with the font.
SIZE textExtent(HFONT font, const std::wstring& text);

// --- the window thread ----------------------------------------------------------------------
// Records the calling thread as the window thread. Call once, before any window is made.
void initialiseUiThread();
bool onUiThread();
// Runs call on the window thread and waits for it; an exception leaving it comes back here.
void invokeOnUiThread(const std::function<void()>& call);
// Runs work on another thread while the window thread goes on painting, running timers and
// answering calls from the work, but takes no keyboard or mouse input and refuses to close any
// window. An exception leaving the work is raised again here.
void runOffThread(const std::function<void()>& work);
// True while runOffThread waits.
bool busy();
// The pointer is the wait cursor over every window of the program (the forms answer
// WM_SETCURSOR with it) until it is set back.
void setWaitCursor(bool waiting);
bool waitCursorShown();
// While runOffThread waits, the control still takes the mouse and the keys, and the window its
// system keys (Alt+F4, the accelerators): the main window and its 退出, which ask whether to stop.
// Boxes shown meanwhile run loops of their own. Null: nothing takes input.
void takeInputDuringServerWork(HWND window, HWND control);

// Windows whose dialog keys (Tab, the accelerators of their captions) the loops handle.
void addDialogKeys(HWND window);
void removeDialogKeys(HWND window);
// Dispatches one message as the program's loops do.
void dispatch(MSG& message);
// Shows window modally: every other window of the program is disabled until ended turns true,
// and enabled again afterwards. A WM_QUIT ends the loop and is posted again.
void runModal(HWND window, const bool& ended);
// Handles every message pending now.
void processPendingMessages();
// The window a box or dialog belongs over: the program's active window, else its main window.
HWND activeOwner();
void setMainWindow(HWND window);
HWND mainWindow();

// Runs an event handler; an error leaving it is reported and goes no further, so that
// exceptions never cross the message loop.
using ::runGuarded;

// --- user-interface services ------------------------------------------------------------------
// Boxes are the system's message boxes, centred on the window they belong to and modal to the
// program; calls from another thread are carried out on the window thread.
class WinUiServices : public WindowUiServices
{
public:
    void processMessages() override;

protected:
    int showBox(BoxKind kind, const std::string& text, const std::string& caption,
                int flags) override;
};

// A message box over owner (centred on it), with the flags as the system takes them. With no
// owner the box is modal to every window of the program and centred on the screen.
int showMessageBox(HWND owner, const std::wstring& text, const std::wstring& caption, UINT flags);

// --- status bar -------------------------------------------------------------------------------
using TStatusPanelItem = StatusPanelItem<std::wstring>;

// The common controls' status bar with owner-drawn panels. The last panel stretches to the right
// edge. Drawing hands each panel to OnDrawPanel with a device context that already carries the
// bar's font and the font colour, and a solid button-face brush; without a handler the text is
// drawn plainly.
class TStatusBar
{
public:
    using DrawPanelEvent = std::function<void(TStatusBar* statusBar, const TStatusPanelItem& panel,
                                              HDC canvas, HBRUSH brush, const RECT& rect)>;

    TStatusBar(HWND parent, int id);
    HWND Handle() const { return m_handle; }

    TStatusPanelItem& addPanel();
    int panelCount() const { return m_panels.panelCount(); }
    TStatusPanelItem& panel(int index) { return m_panels.panel(index); }
    const TStatusPanelItem& panel(int index) const { return m_panels.panel(index); }
    // Hands the panels' texts and widths to the control and redraws it (later, when the window
    // paints).
    void update();
    // Redraws at once.
    void repaint();

    COLORREF fontColor() const { return m_fontColor; }
    void setFontColor(COLORREF color);
    void setFont(HFONT font);

    // For the parent's WM_DRAWITEM of this control.
    void drawItem(const DRAWITEMSTRUCT& item);

    DrawPanelEvent OnDrawPanel;

private:
    HWND m_handle = nullptr;
    HFONT m_font = nullptr;
    StatusPanels<std::wstring> m_panels;
    COLORREF m_fontColor;
};

} // namespace winui
