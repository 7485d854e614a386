// The Windows window program's thread and its message loops: calls carried to the window
// thread, the wait while the server works, modal loops, and the program's main window.
#pragma once

#include <windows.h>
// The Windows headers define DeleteFile as a macro; from here on it is platform::DeleteFile.
#undef DeleteFile

#include <functional>

#include "app/core/HandlerGuard.h"

namespace winui
{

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

} // namespace winui
