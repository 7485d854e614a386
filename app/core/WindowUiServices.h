// The boxes of a window program: the user-interface services of the Qt window and the native
// window alike, in terms of the one box each toolkit shows.
#pragma once

#include <string>

#include "platform/UiServices.h"

// The user-interface services of a window program, in terms of the one box its toolkit shows.
// Once a stop was asked for, no box is shown: the program is about to end and nobody would answer
// it. What it would have said goes to boxNotShown, and it takes the answer that changes nothing.
class WindowUiServices : public platform::UiServices
{
public:
    int messageBox(const std::string& text, const std::string& caption, int flags) final;
    // The plain message dialog: no icon, one OK button, the application title as caption,
    // centred on the screen.
    void messageDialog(const std::string& text) final;
    // The application title as caption, the stop icon, one OK button.
    void errorBox(const std::string& text) final;
    // The application title as caption, the information icon, OK and Cancel.
    bool diskPrompt(const std::string& text, const std::string& nextVolume) final;

protected:
    // Where a box stands. Every box belongs to the window in front of the program (the modal one,
    // else the active one, else the main window), which takes no input while the box is up: a
    // box of no window could go behind it at a click, and the program would look hung.
    enum class BoxPlace {
        OverItsWindow, // centred on the window it is shown for
        ScreenCentre,  // centred on the screen, as the toolkit's plain message dialog stands
    };
    // A modal box standing there (ANSI texts; the buttons, icon and default button as the
    // Windows flags give them, Escape and the close box as platform::dismissedAnswer says);
    // returns the code of the pressed button.
    virtual int showBox(BoxPlace place, const std::string& text, const std::string& caption,
                        int flags) = 0;
    // A box not shown after a stop: its text (ANSI) goes where it outlasts the window, the
    // program's standard error.
    virtual void boxNotShown(const std::string& text) = 0;

private:
    bool notShownAfterStop(const std::string& text);
};
