// The exit dialog "Lorp Exit?": File > Exit... shows it with the pointer in
// "Yes"; "No" hides it and changes nothing; "Yes" ends the viewer with
// status 0; closing the image window through the window manager asks the
// same. Full-application modal.
#include <Xm/BulletinB.h>
#include <Xm/DialogS.h>
#include <Xm/Label.h>
#include <Xm/PushB.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "windows/arglist.hpp"
#include "windows/x_viewer.hpp"

namespace viewer {

namespace {

Widget g_exit_dialog = nullptr, g_yes = nullptr;

constexpr const char* kLargeFont = "-*-lucida-medium-r-*-*-*-180-75-75-*-*-iso8859-1";

// The font named, through the toolkit's converter; a font that cannot be
// had leaves the widget's own.
void set_font(Widget w, const char* name) {
  XtVaSetValues(w, XtVaTypedArg, XmNfontList, XmRString, name, std::strlen(name) + 1, nullptr);
}

Widget exit_button(XState& x, Widget parent, const char* name, const char* text, int px,
                   long data, XtCallbackProc cb) {
  ArgList a = setupvisual(x);
  XmString s = XmStringCreateLocalized(const_cast<char*>(text));
  a.add(XmNlabelString, s);
  a.add(XmNx, px);
  a.add(XmNy, 80);
  a.add(XmNwidth, 59);
  a.add(XmNheight, 37);
  a.add(XmNrecomputeSize, False);
  a.add(XmNuserData, data);
  Widget b = XmCreatePushButton(parent, const_cast<char*>(name), a.data(), a.size());
  XmStringFree(s);
  XtAddCallback(b, XmNactivateCallback, cb, &x);
  XtManageChild(b);
  // Listed with the menu entries, so that the widget dump shows where it is.
  x.menu_items.emplace_back(name, b);
  return b;
}

void exit_activateCallback(Widget w, XtPointer client, XtPointer) {
  XState& x = *static_cast<XState*>(client);
  XtPointer data = nullptr;
  XtVaGetValues(w, XmNuserData, &data, nullptr);
  switch (reinterpret_cast<long>(data)) {
    case 0:
      XtUnmanageChild(g_exit_dialog);
      break;
    case 1:
      std::fflush(nullptr);
      std::exit(0);
    case 2:
      exit_dialog_request(x);
      break;
    default:
      break;
  }
}

}  // namespace

void exit_dialog_request(XState& x) {
  if (!g_exit_dialog) return;
  XtManageChild(g_exit_dialog);
  XtPopup(XtParent(g_exit_dialog), XtGrabNone);
  XSync(x.display, False);
  Dimension bw = 0, bh = 0;
  XtVaGetValues(g_yes, XmNwidth, &bw, XmNheight, &bh, nullptr);
  if (XtIsRealized(g_yes))
    XWarpPointer(x.display, None, XtWindow(g_yes), 0, 0, 0, 0, bw / 2, bh / 2);
  XSync(x.display, False);
  write_widget_dump(x);
}

void build_exit_dialog(XState& x) {
  ArgList s = setupvisual(x);
  s.add(XmNtitle, "Lorp Exit?");
  s.add(XmNx, 8);
  s.add(XmNy, 32);
  s.add(XmNwidth, 181);
  s.add(XmNheight, 135);
  s.add(XmNdeleteResponse, XmUNMAP);
  Widget shell = XmCreateDialogShell(x.app_shell, const_cast<char*>("lorpExit"), s.data(), s.size());
  ArgList b = setupvisual(x);
  b.add(XmNwidth, 181);
  b.add(XmNheight, 135);
  b.add(XmNdialogStyle, XmDIALOG_FULL_APPLICATION_MODAL);
  b.add(XmNresizePolicy, XmRESIZE_NONE);
  g_exit_dialog = XmCreateBulletinBoard(shell, const_cast<char*>("exitDialog"), b.data(), b.size());
  ArgList l = setupvisual(x);
  XmString t = XmStringCreateLocalized(const_cast<char*>("Really Exit?"));
  l.add(XmNlabelString, t);
  l.add(XmNx, 10);
  l.add(XmNy, 10);
  l.add(XmNwidth, 157);
  l.add(XmNheight, 50);
  l.add(XmNrecomputeSize, False);
  // black on white in a red frame of two pixels
  l.add(XmNbackground, x.ctx->col.whitepixel);
  l.add(XmNborderWidth, 2);
  l.add(XmNborderColor, x.ctx->col.redpixel);
  Widget question = XmCreateLabel(g_exit_dialog, const_cast<char*>("label18"), l.data(), l.size());
  XmStringFree(t);
  set_font(question, kLargeFont);
  XtManageChild(question);
  g_yes = exit_button(x, g_exit_dialog, "exitYesButton", "Yes", 10, 1, exit_activateCallback);
  set_font(g_yes, kLargeFont);
  exit_button(x, g_exit_dialog, "exitNoButton", "No", 112, 0, exit_activateCallback);
  if (Widget entry = menu_entry(x, "pushButton14")) {
    XtAddCallback(entry, XmNactivateCallback, exit_activateCallback, &x);
    XtSetSensitive(entry, True);
  }
}

}  // namespace viewer
