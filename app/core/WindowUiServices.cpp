// The boxes of a window program.
#include "app/core/WindowUiServices.h"

#include <cstdio>

#include "app/core/UnitPublic.h"
#include "platform/CodePage.h"
#include "platform/StopRequest.h"

namespace
{

bool notShownAfterStop(const std::string& ansiText)
{
    if (!platform::stopRequested())
        return false;
    std::fprintf(stderr, "vorneljxcsj: %s\n", platform::utf8(ansiText).c_str());
    std::fflush(stderr);
    return true;
}

} // namespace

int WindowUiServices::messageBox(const std::string& text, const std::string& caption, int flags)
{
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
    return !notShownAfterStop(text) &&
           showBox(BoxPlace::OverItsWindow, text, platform::ansi(ApplicationTitle),
                   platform::MB_OKCANCEL | platform::MB_ICONINFORMATION) == platform::IDOK;
}
