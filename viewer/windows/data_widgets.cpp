/*
 * Builds Motif dialogs and their children and reads or writes the children's values. The child
 * builders all go through make, which places the widget and records it in the XState's menu_items;
 * dialog records neither its shell nor its board. Callbacks that need the state receive the
 * XState's address as client data, so that object must outlive the widgets. Ids travel in
 * XmNuserData: button and toggle store them, and id_of reads them back.
 */
#include "windows/data_widgets.hpp"

#include <Xm/BulletinB.h>
#include <Xm/DialogS.h>
#include <Xm/PushB.h>
#include <Xm/RowColumn.h>
#include <Xm/TextF.h>
#include <Xm/ToggleB.h>

#include "windows/arglist.hpp"

namespace viewer::dwb {

void dump_after_change(Widget, XtPointer client, XtPointer) {
  write_widget_dump(*static_cast<XState*>(client));
}

Widget dialog(XState& x, const char* shell_name, const char* title, const char* board_name, int px,
              int py, int w, int h) {
  ArgList s = setupvisual(x);
  s.add(XmNtitle, title);
  s.add(XmNx, px);
  s.add(XmNy, py);
  s.add(XmNwidth, w);
  s.add(XmNheight, h);
  // Closing from the window manager only unmaps the shell, so the widgets and pointers to them
  // stay valid for the next showing.
  s.add(XmNdeleteResponse, XmUNMAP);
  Widget shell = XmCreateDialogShell(x.app_shell, const_cast<char*>(shell_name), s.data(), s.size());
  ArgList b = setupvisual(x);
  b.add(XmNwidth, w);
  b.add(XmNheight, h);
  b.add(XmNresizePolicy, XmRESIZE_NONE);
  // Otherwise pressing any button on the board would unmanage it and close the dialog.
  b.add(XmNautoUnmanage, False);
  b.add(XmNnoResize, True);
  // With default positioning the board would centre itself over its parent and ignore px and py.
  b.add(XmNdefaultPosition, False);
  b.add(XmNx, px);
  b.add(XmNy, py);
  return XmCreateBulletinBoard(shell, const_cast<char*>(board_name), b.data(), b.size());
}

Widget make(XState& x, WidgetClass cls, Widget parent, const char* name, int px, int py,
            const char* label, Extra extra) {
  ArgList a = setupvisual(x);
  a.add(XmNx, px);
  a.add(XmNy, py);
  XmString s = label ? XmStringCreateLocalized(const_cast<char*>(label)) : nullptr;
  if (s) a.add(XmNlabelString, s);
  for (const auto& [n, v] : extra) a.add(n, v);
  Widget w = XtCreateManagedWidget(name, cls, parent, a.data(), a.size());
  // The label widget keeps its own copy of the compound string, so this one is freed once the
  // widget exists.
  if (s) XmStringFree(s);
  x.menu_items.emplace_back(name, w);
  return w;
}

Widget button(XState& x, Widget parent, const char* name, const char* label, int px, int py,
              XtCallbackProc cb, long id) {
  Widget b = make(x, xmPushButtonWidgetClass, parent, name, px, py, label,
                  {{XmNuserData, static_cast<XtArgVal>(id)}});
  XtAddCallback(b, XmNactivateCallback, cb, &x);
  return b;
}

Widget field(XState& x, Widget parent, const char* name, int px, int py, int width,
             XtCallbackProc cb) {
  Widget f = make(x, xmTextFieldWidgetClass, parent, name, px, py, nullptr,
                  {{XmNwidth, static_cast<XtArgVal>(width)}});
  if (cb) XtAddCallback(f, XmNactivateCallback, cb, &x);
  return f;
}

Widget numeric(XState& x, Widget parent, const char* name, int px, int py, int width,
               XtCallbackProc cb) {
  Widget f = field(x, parent, name, px, py, width, cb);
  // Motif runs this check before an edit is applied, and also for text set by program, so set_text
  // on such a field passes through it too.
  XtAddCallback(f, XmNmodifyVerifyCallback, LorpVerifyNumericCB, nullptr);
  return f;
}

Widget radio_box(XState& x, Widget parent, const char* name, int px, int py, bool vertical) {
  return make(x, xmRowColumnWidgetClass, parent, name, px, py, nullptr,
              {{XmNradioBehavior, True},
               {XmNradioAlwaysOne, True},
               {XmNisHomogeneous, True},
               {XmNentryClass, reinterpret_cast<XtArgVal>(xmToggleButtonWidgetClass)},
               {XmNorientation, vertical ? XmVERTICAL : XmHORIZONTAL},
               {XmNspacing, 0}});
}

// The 0, 0 position is a placeholder, since the row-column box lays out its own children. The arm
// callback runs on press and the dump on the later value change, so the dump sees what arm stored.
Widget toggle(XState& x, Widget box, const char* name, const char* label, long id, bool set,
              XtCallbackProc arm) {
  Widget t = make(x, xmToggleButtonWidgetClass, box, name, 0, 0, label,
                  {{XmNuserData, static_cast<XtArgVal>(id)}, {XmNset, set ? XmSET : XmUNSET}});
  if (arm) XtAddCallback(t, XmNarmCallback, arm, &x);
  XtAddCallback(t, XmNvalueChangedCallback, dump_after_change, &x);
  return t;
}

Widget frame(XState& x, Widget parent, const char* name, int px, int py, int w, int h) {
  return make(x, xmBulletinBoardWidgetClass, parent, name, px, py, nullptr,
              {{XmNwidth, static_cast<XtArgVal>(w)},
               {XmNheight, static_cast<XtArgVal>(h)},
               {XmNshadowType, XmSHADOW_ETCHED_IN},
               {XmNshadowThickness, 2},
               {XmNmarginWidth, 4},
               {XmNmarginHeight, 4},
               {XmNresizePolicy, XmRESIZE_NONE}});
}

void cr_activateCallback(Widget w, XtPointer, XtPointer) {
  XmProcessTraversal(w, XmTRAVERSE_NEXT_TAB_GROUP);
}

// Returns 0 for a null widget as well as for an id of 0, which is button's default.
long id_of(Widget w) {
  XtPointer p = nullptr;
  if (w) XtVaGetValues(w, XmNuserData, &p, nullptr);
  return reinterpret_cast<long>(p);
}

std::string text_of(Widget f) {
  if (!f) return "";
  char* s = XmTextFieldGetString(f);
  std::string r = s ? s : "";
  // XmTextFieldGetString hands over an allocated copy that the caller must free; XtFree accepts
  // null.
  XtFree(s);
  return r;
}

void set_text(Widget f, const std::string& text) {
  if (f) XmTextFieldSetString(f, const_cast<char*>(text.c_str()));
}

bool is_set(Widget t) { return t && XmToggleButtonGetState(t); }

void set_toggle(Widget t, bool on) {
  // False suppresses the value-changed callback, so setting a toggle this way does not trigger
  // dump_after_change.
  if (t) XmToggleButtonSetState(t, on, False);
}

}  // namespace viewer::dwb
