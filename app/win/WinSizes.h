// Sizes and places at the screen's pixel density: every size and position is designed at 96
// pixels per inch and scaled to the screen's density; windows are kept on the screen.
#pragma once

#include <windows.h>
// The Windows headers define DeleteFile as a macro; from here on it is platform::DeleteFile.
#undef DeleteFile

#include <string>

namespace winui
{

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

} // namespace winui
