// Sizes at the screen's density, fonts, text extents, and windows kept on the screen.
#include "app/win/WinSizes.h"

#include <algorithm>

namespace winui
{

namespace
{

// The export is looked up at run time instead of being linked, so a missing function gives null
// rather than failing to load.
template <class F> F user32Function(const char* name)
{
    return reinterpret_cast<F>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), name)));
}

} // namespace

UINT windowDpi(HWND window)
{
    using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
    // The static local means the lookup happens once per process.
    static const auto getDpiForWindow = user32Function<GetDpiForWindowFn>("GetDpiForWindow");
    if (window && getDpiForWindow) {
        // A zero result, such as for an invalid window, falls through to the screen's density.
        if (const UINT dpi = getDpiForWindow(window))
            return dpi;
    }
    HDC screen = GetDC(nullptr);
    const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
    // A non-positive device reading falls back to the design density of 96.
    return dpi > 0 ? static_cast<UINT>(dpi) : DesignDpi;
}

int scaled(int designPixels, UINT dpi)
{
    // MulDiv rounds rather than truncates: scaled(10, 120) = 12.5, which becomes 13.
    return MulDiv(designPixels, static_cast<int>(dpi), static_cast<int>(DesignDpi));
}

RECT scaledRect(int left, int top, int width, int height, UINT dpi)
{
    const int l = scaled(left, dpi);
    const int t = scaled(top, dpi);
    // The right and bottom edges come from the scaled width and height, so a size does not change
    // with position: left 10, width 10 at 120 dpi gives 13..26, not 13..scaled(20) = 25.
    return RECT{l, t, l + scaled(width, dpi), t + scaled(height, dpi)};
}

HFONT createFont(const wchar_t* face, int characterHeight, bool bold, BYTE charset, UINT dpi)
{
    LOGFONTW font = {};
    // A negative height asks for the character height, without internal leading.
    font.lfHeight = -scaled(characterHeight, dpi);
    font.lfWeight = bold ? FW_BOLD : FW_NORMAL;
    font.lfCharSet = charset;
    font.lfOutPrecision = OUT_DEFAULT_PRECIS;
    font.lfClipPrecision = CLIP_DEFAULT_PRECIS;
    font.lfQuality = DEFAULT_QUALITY;
    font.lfPitchAndFamily = DEFAULT_PITCH | FF_DONTCARE;
    // lstrcpynW truncates a longer face name to LF_FACESIZE - 1 characters plus the terminating
    // NUL.
    lstrcpynW(font.lfFaceName, face, LF_FACESIZE);
    return CreateFontIndirectW(&font);
}

SIZE windowSizeFor(int clientWidth, int clientHeight, DWORD style, DWORD exStyle, UINT dpi)
{
    using AdjustForDpiFn = BOOL(WINAPI*)(LPRECT, DWORD, BOOL, DWORD, UINT);
    static const auto adjustForDpi = user32Function<AdjustForDpiFn>("AdjustWindowRectExForDpi");
    RECT bounds{0, 0, clientWidth, clientHeight};
    // The call falls back to the system-metric version when the per-density function is absent or
    // fails; FALSE means no menu bar.
    if (!adjustForDpi || !adjustForDpi(&bounds, style, FALSE, exStyle, dpi))
        AdjustWindowRectEx(&bounds, style, FALSE, exStyle);
    return SIZE{bounds.right - bounds.left, bounds.bottom - bounds.top};
}

RECT keepOnScreen(RECT bounds)
{
    MONITORINFO monitor = {};
    monitor.cbSize = sizeof monitor;
    GetMonitorInfoW(MonitorFromRect(&bounds, MONITOR_DEFAULTTONEAREST), &monitor);
    const RECT area = monitor.rcWork;
    // Shrinking to the work area first keeps std::clamp's lower bound at or below its upper one:
    // with area 0..1000, a 200-wide window at 900 gets left clamp(900, 0, 800) = 800.
    const LONG width = std::min(bounds.right - bounds.left, area.right - area.left);
    const LONG height = std::min(bounds.bottom - bounds.top, area.bottom - area.top);
    const LONG left = std::clamp(bounds.left, area.left, area.right - width);
    const LONG top = std::clamp(bounds.top, area.top, area.bottom - height);
    return RECT{left, top, left + width, top + height};
}

RECT centredOn(HWND centre, SIZE size)
{
    RECT around;
    // A null, hidden or minimised window falls back to the work area of the monitor
    // MonitorFromWindow picks, which is the primary one when it finds none.
    if (centre && IsWindowVisible(centre) && !IsIconic(centre)) {
        GetWindowRect(centre, &around);
    } else {
        MONITORINFO monitor = {};
        monitor.cbSize = sizeof monitor;
        GetMonitorInfoW(MonitorFromWindow(centre, MONITOR_DEFAULTTOPRIMARY), &monitor);
        around = monitor.rcWork;
    }
    // An oversized window gives a negative offset here, and keepOnScreen then pulls it back
    // inside.
    const LONG left = around.left + (around.right - around.left - size.cx) / 2;
    const LONG top = around.top + (around.bottom - around.top - size.cy) / 2;
    return keepOnScreen(RECT{left, top, left + size.cx, top + size.cy});
}

SIZE textExtent(HFONT font, const std::wstring& text)
{
    HDC dc = GetDC(nullptr);
    HGDIOBJ old = SelectObject(dc, font);
    SIZE size = {};
    GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
    TEXTMETRICW metrics = {};
    GetTextMetricsW(dc, &metrics);
    // Taking tmHeight as a minimum lets an empty string still measure a full line's height.
    size.cy = std::max<LONG>(size.cy, metrics.tmHeight);
    SelectObject(dc, old);
    ReleaseDC(nullptr, dc);
    return size;
}

} // namespace winui
