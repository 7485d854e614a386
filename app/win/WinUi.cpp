// The user-interface services as the system's message boxes.
#include "app/win/WinUi.h"

#include <cstdio>

#include "platform/CodePage.h"
#include "platform/win/Text.h"

namespace winui
{

namespace
{

// A message box is centred on g_centreOn (the screen's work area when null) once it is
// activated.
HHOOK g_centreHook = nullptr;
HWND g_centreOn = nullptr;

LRESULT CALLBACK centreBoxHook(int code, WPARAM wParam, LPARAM lParam)
{
    if (code == HCBT_ACTIVATE) {
        HWND box = reinterpret_cast<HWND>(wParam);
        wchar_t className[16] = {};
        GetClassNameW(box, className, 16);
        if (std::wstring(className) == L"#32770") {
            RECT bounds;
            GetWindowRect(box, &bounds);
            const RECT centred =
                centredOn(g_centreOn, SIZE{bounds.right - bounds.left, bounds.bottom - bounds.top});
            SetWindowPos(box, nullptr, centred.left, centred.top, 0, 0,
                         SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
            HHOOK hook = g_centreHook;
            g_centreHook = nullptr;
            UnhookWindowsHookEx(hook);
            return 0;
        }
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

} // namespace

int showMessageBox(HWND owner, const std::wstring& text, const std::wstring& caption, UINT flags,
                   bool screenCentre)
{
    int result = platform::IDOK;
    invokeOnUiThread([&] {
        if (owner) {
            g_centreOn = screenCentre ? nullptr : owner;
            g_centreHook = SetWindowsHookExW(WH_CBT, centreBoxHook, nullptr, GetCurrentThreadId());
        } else {
            flags |= MB_TASKMODAL;
        }
        // The box takes the keyboard; afterwards the control that had it gets it back (the
        // password box after a failed connection), as a dialog's own boxes leave it.
        HWND focused = GetFocus();
        result = MessageBoxW(owner, text.c_str(), caption.c_str(), flags);
        if (g_centreHook) {
            UnhookWindowsHookEx(g_centreHook);
            g_centreHook = nullptr;
        }
        if (focused && IsWindow(focused) && IsWindowVisible(focused) && IsWindowEnabled(focused) &&
            (owner == nullptr || GetAncestor(focused, GA_ROOT) == GetAncestor(owner, GA_ROOT)))
            SetFocus(focused);
    });
    return result;
}

namespace
{

HWND ownerOnUiThread()
{
    HWND owner = nullptr;
    invokeOnUiThread([&] { owner = activeOwner(); });
    return owner;
}

} // namespace

int WinUiServices::showBox(BoxPlace place, const std::string& text, const std::string& caption,
                           int flags)
{
    // The window in front owns the box also when the work runs on the worker thread.
    return showMessageBox(ownerOnUiThread(), platform::win::wideOfAnsi(text),
                          platform::win::wideOfAnsi(caption), static_cast<UINT>(flags),
                          place == BoxPlace::ScreenCentre);
}

void WinUiServices::processMessages()
{
    // Off the window thread the window thread is pumping already.
    if (onUiThread())
        processPendingMessages();
}

void WinUiServices::boxNotShown(const std::string& text)
{
    writeProgramLine(platform::utf8(text));
}

void writeProgramLine(const std::string& utf8Text)
{
    std::fprintf(stderr, "vorneljxcsj: %s\n", utf8Text.c_str());
    std::fflush(stderr);
}

} // namespace winui
