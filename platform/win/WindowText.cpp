// The text of a window, apart from the conversions so that the tools, which have no window, do not
// import the window calls.
#include "platform/win/Text.h"

namespace platform::win
{

std::wstring windowText(HWND window)
{
    const int length = GetWindowTextLengthW(window);
    std::wstring text(static_cast<size_t>(length) + 1, L'\0');
    const int copied = GetWindowTextW(window, text.data(), length + 1);
    text.resize(static_cast<size_t>(copied > 0 ? copied : 0));
    return text;
}

} // namespace platform::win
