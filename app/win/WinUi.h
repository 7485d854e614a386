// The Windows window program's user-interface services as the system's message boxes. With them,
// the program's ground: sizes at the screen's pixel density (WinSizes.h), the window thread and
// its message loops (WinUiThread.h) and the owner-drawn status bar (WinStatusBar.h).
#pragma once

#include <string>

#include <windows.h>

// The Windows headers define DeleteFile, MB_* and ID* as macros; from here on they are the core's
// names (platform::DeleteFile, platform::MB_ICONWARNING, platform::IDYES ...).
#undef DeleteFile
#include "app/core/WindowUiServices.h"
#include "app/win/WinSizes.h"
#include "app/win/WinStatusBar.h"
#include "app/win/WinUiThread.h"
#include "platform/UiServices.h"

namespace winui
{

// Boxes are the system's message boxes, centred on the window they belong to and modal to the
// program; calls from another thread are carried out on the window thread.
class WinUiServices : public WindowUiServices
{
public:
    void processMessages() override;

protected:
    int showBox(BoxPlace place, const std::string& text, const std::string& caption,
                int flags) override;
    void boxNotShown(const std::string& text) override;
};

// A line of the program's own on stderr, the program's name before it (UTF-8): what the window
// no longer shows once a stop from outside closes it.
void writeProgramLine(const std::string& utf8Text);

// A message box over owner, centred on it (on the screen for screenCentre), with the flags as the
// system takes them. With no owner the box is modal to every window of the program and centred on
// the screen.
int showMessageBox(HWND owner, const std::wstring& text, const std::wstring& caption, UINT flags,
                   bool screenCentre = false);

} // namespace winui
