// The boxes of a window program.
#include "app/core/WindowUiServices.h"

#include "app/core/UnitPublic.h"
#include "platform/CodePage.h"
#include "platform/StopRequest.h"

// Every box goes through this gate: it returns true only once a stop was asked for, and by then
// the text has already gone to boxNotShown instead of a box.
bool WindowUiServices::notShownAfterStop(const std::string& text)
{
    if (!platform::stopRequested())
        return false;
    boxNotShown(text);
    return true;
}

int WindowUiServices::messageBox(const std::string& text, const std::string& caption, int flags)
{
    // After a stop the caller gets platform::dismissedAnswer for these flags, the answer a box
    // closed with Escape or the close box would give.
    if (notShownAfterStop(text))
        return platform::dismissedAnswer(flags);
    return showBox(BoxPlace::OverItsWindow, text, caption, flags);
}

void WindowUiServices::messageDialog(const std::string& text)
{
    if (!notShownAfterStop(text))
        showBox(BoxPlace::ScreenCentre, text, platform::ansi(ApplicationTitle), platform::MB_OK);
}

void WindowUiServices::errorBox(const std::string& text)
{
    if (!notShownAfterStop(text))
        showBox(BoxPlace::OverItsWindow, text, platform::ansi(ApplicationTitle),
                platform::MB_OK | platform::MB_ICONSTOP);
}

bool WindowUiServices::diskPrompt(const std::string& text, const std::string& /*nextVolume*/)
{
    // The && short-circuits, so after a stop showBox is never called and the prompt answers false,
    // the same as any button other than OK.
    return !notShownAfterStop(text) &&
           showBox(BoxPlace::OverItsWindow, text, platform::ansi(ApplicationTitle),
                   platform::MB_OKCANCEL | platform::MB_ICONINFORMATION) == platform::IDOK;
}
