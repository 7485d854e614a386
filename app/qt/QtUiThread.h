// The window program's thread and its loops: server work on a worker thread while the window
// thread paints but takes no input.
#pragma once

#include <QWidget>

#include <functional>

// Runs server work (opening the connection, a statement) on a worker thread while this thread
// waits in an event loop that paints and runs timers but takes no user input: mouse buttons,
// keys, shortcuts and wheel turns are dropped and close requests refused until the work has
// ended. Returns once the work has ended and rethrows here whatever it threw. The work must not
// touch widgets; it may post to them.
void runServerWorkPainting(const std::function<void()>& work);
// While server work runs, the window still takes its close requests and the control (a child of
// it) the mouse, its keys and its accelerator: the main window and its 退出, which ask whether to
// stop. A box shown meanwhile takes input as always.
void takeInputDuringServerWork(QWidget* window, QWidget* control);
// True on the thread of the toolkit's event loop.
bool onUiThread();

// Held while a box is shown: the box takes input also while server work runs (the question a
// stop asks first).
class BoxTakesInput
{
public:
    BoxTakesInput();
    ~BoxTakesInput();
    BoxTakesInput(const BoxTakesInput&) = delete;
    BoxTakesInput& operator=(const BoxTakesInput&) = delete;
};
