// X event handlers of the image, magnifier and colour-bar drawing areas.
#pragma once

#include "windows/x_viewer.hpp"

namespace viewer {

// Registers the handlers on the drawing areas.
void register_handlers(XState& x);

// Maps and raises a shell (the control window for Shift + button 3).
void raise_shell(XState& x, Widget shell);
// Keys of the image and magnifier areas: p, P, s, S toggle the spot
// overlay, the arrows move the pointer by one screen pixel.
void i_keypress_func(Widget w, XtPointer client, XEvent* e, Boolean* cont);
// The magnifier's handlers in its pixels and values displays.
void register_magnifier_handlers(XState& x);

}  // namespace viewer
