// The guard around the event handlers of both windows and their dialogs: no exception crosses an
// event loop, and a form shown modally is destroyed when its showing ends.
#pragma once

// Shows the message of the exception being handled in the error box (the application title as
// caption, the stop icon, one OK button). Call from a catch block.
void reportHandlerError();

// Runs an event handler; an error leaving it is reported and goes no further, so that exceptions
// never cross an event loop.
template <class Handler> void runGuarded(Handler&& handler)
{
    try {
        handler();
    } catch (...) {
        reportHandlerError();
    }
}

// A form that lives only while it is shown: made when absent, shown modally, and destroyed with
// its reference cleared when the showing ends, also when an error leaves it. Returns what
// result(form) gives once the showing has ended.
template <class Form, class Make, class Result>
auto showModalForm(Form*& form, Make&& make, Result&& result)
{
    struct Release {
        Form*& form;
        ~Release()
        {
            delete form;
            form = nullptr;
        }
    } release{form};
    if (form == nullptr)
        form = make();
    form->ShowModal();
    return result(*form);
}
