// Window placement on any screen at any scale. Positions are in the toolkit's logical units; a
// window that would not fit is moved fully onto the available area of its screen (where the
// screen is too small, its top-left corner stays on it).
#pragma once

#include <QPoint>
#include <QWidget>

#include "app/core/FormDesign.h"

// Moves a top-level window's frame to topLeft, or as near as fits.
void placeOnScreen(QWidget* window, QPoint topLeft);
// Centres a top-level window on another window's frame (on the available area of the screen when
// `on` is null), as far as the screen allows.
void placeCentred(QWidget* window, const QWidget* on);
// Shrinks a resizable top-level window that is about to be shown, as far as its minimum size
// allows, so that its frame fits the available area of the screen of `on` (else its own); until
// the window has a frame of its own it is taken to get one like `on`'s. A window that fits keeps
// its size.
void shrinkToScreen(QWidget* window, const QWidget* on);
// Gives a control its design name as object name and its designed place within its parent.
void placeAsDesigned(QWidget* control, const ControlDesign& design);
// The program's main window (object name "FrmMain") when it is shown, else null.
QWidget* mainWindowShown();
