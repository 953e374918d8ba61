// Small builders shared by the data-side windows: a dialog shell with its
// bulletin board, and placed children of any widget class; every named
// child is listed with the menu entries so that the widget dump shows
// where it is.
#pragma once

#include <Xm/Xm.h>

#include <initializer_list>
#include <string>
#include <utility>

#include "windows/x_viewer.hpp"

namespace viewer {
// The numeric fields' modify-verify callback (windows/builders.cpp).
void LorpVerifyNumericCB(Widget w, XtPointer, XtPointer call);
}  // namespace viewer

namespace viewer::dwb {

using Extra = std::initializer_list<std::pair<const char*, XtArgVal>>;

// A bulletin board of w x h on a new dialog shell titled `title` at (px,
// py) of the screen, unmanaged.
Widget dialog(XState& x, const char* shell_name, const char* title, const char* board_name, int px,
              int py, int w, int h);
// A managed child of class `cls` at (px, py); `label` becomes its label
// string when given.
Widget make(XState& x, WidgetClass cls, Widget parent, const char* name, int px, int py,
            const char* label = nullptr, Extra extra = {});
// A push button with an activate callback and an id in its user data.
Widget button(XState& x, Widget parent, const char* name, const char* label, int px, int py,
              XtCallbackProc cb, long id = 0);
// A text field `width` pixels wide; Return calls `cb` when given.
Widget field(XState& x, Widget parent, const char* name, int px, int py, int width,
             XtCallbackProc cb = nullptr);
// A radio box and its toggles (arm callbacks, ids in their user data).
Widget radio_box(XState& x, Widget parent, const char* name, int px, int py, bool vertical = true);
Widget toggle(XState& x, Widget box, const char* name, const char* label, long id, bool set,
              XtCallbackProc arm);
// An etched frame (bulletin board) of w x h.
Widget frame(XState& x, Widget parent, const char* name, int px, int py, int w, int h);

// A toggle's new state reaches the widget dump.
void dump_after_change(Widget, XtPointer client, XtPointer);

// A text field that accepts numbers only.
Widget numeric(XState& x, Widget parent, const char* name, int px, int py, int width,
               XtCallbackProc cb = nullptr);

// Return in a text field: the keyboard focus moves to the next tab group.
void cr_activateCallback(Widget w, XtPointer, XtPointer);

long id_of(Widget w);
std::string text_of(Widget field);
void set_text(Widget field, const std::string& text);
bool is_set(Widget toggle);
void set_toggle(Widget toggle, bool on);  // without its callbacks

}  // namespace viewer::dwb
