// The viewer's yes/no questions, both full-application modal, a question in
// a red frame over "Yes" and "No":
// - the exit dialog "Lorp Exit?": File > Exit... shows it with the pointer
//   in "Yes"; "No" hides it and changes nothing; "Yes" ends the viewer with
//   status 0; closing the image window through the window manager asks the
//   same;
// - the overwrite dialog "Lorp Overwrite?", asked before a file the viewer
//   writes replaces one that exists: "Yes" runs the write, "No" keeps the
//   file.
#include <Xm/BulletinB.h>
#include <Xm/DialogS.h>
#include <Xm/Label.h>
#include <Xm/PushB.h>

#include <algorithm>
#include <filesystem>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <utility>

#include "windows/arglist.hpp"
#include "windows/x_viewer.hpp"

namespace viewer {

namespace {

Widget g_exit_dialog = nullptr, g_yes = nullptr;
Widget g_overwrite_dialog = nullptr, g_overwrite_label = nullptr, g_overwrite_no = nullptr;
std::function<void()> g_overwrite_yes;  // the write waiting for the answer

constexpr const char* kLargeFont = "-*-lucida-medium-r-*-*-*-180-75-75-*-*-iso8859-1";

// The font named, through the toolkit's converter; a font that cannot be
// had leaves the widget's own.
void set_font(Widget w, const char* name) {
  XtVaSetValues(w, XtVaTypedArg, XmNfontList, XmRString, name, std::strlen(name) + 1, nullptr);
}

Widget question_button(XState& x, Widget parent, const char* name, const char* text, int px,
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

struct Question {
  Widget board, label, yes, no;
};

// A question dialog of `width` (its label 24 px narrower) at (8, 32), its
// Yes button at the left and No at the right.
Question build_question(XState& x, const char* shell_name, const char* board_name,
                        const char* title, const char* label_name, const char* text, int width,
                        const char* yes_name, const char* no_name, XtCallbackProc cb) {
  ArgList s = setupvisual(x);
  s.add(XmNtitle, title);
  s.add(XmNx, 8);
  s.add(XmNy, 32);
  s.add(XmNwidth, width);
  s.add(XmNheight, 135);
  s.add(XmNdeleteResponse, XmUNMAP);
  Widget shell = XmCreateDialogShell(x.app_shell, const_cast<char*>(shell_name), s.data(), s.size());
  ArgList b = setupvisual(x);
  b.add(XmNwidth, width);
  b.add(XmNheight, 135);
  b.add(XmNdialogStyle, XmDIALOG_FULL_APPLICATION_MODAL);
  b.add(XmNresizePolicy, XmRESIZE_NONE);
  b.add(XmNdefaultPosition, False);  // where it is put, not over the 1x1 application shell
  Question q{};
  q.board = XmCreateBulletinBoard(shell, const_cast<char*>(board_name), b.data(), b.size());
  ArgList l = setupvisual(x);
  XmString t = XmStringCreateLocalized(const_cast<char*>(text));
  l.add(XmNlabelString, t);
  l.add(XmNx, 10);
  l.add(XmNy, 10);
  l.add(XmNwidth, width - 24);
  l.add(XmNheight, 50);
  l.add(XmNrecomputeSize, False);
  // black on white in a red frame of two pixels
  l.add(XmNbackground, x.ctx->col.whitepixel);
  l.add(XmNborderWidth, 2);
  l.add(XmNborderColor, x.ctx->col.redpixel);
  q.label = XmCreateLabel(q.board, const_cast<char*>(label_name), l.data(), l.size());
  XmStringFree(t);
  set_font(q.label, kLargeFont);
  XtManageChild(q.label);
  q.yes = question_button(x, q.board, yes_name, "Yes", 10, 1, cb);
  set_font(q.yes, kLargeFont);
  q.no = question_button(x, q.board, no_name, "No", width - 69, 0, cb);
  return q;
}

// Shows a built question with the pointer in the middle of `pointer_in`.
void show_question(XState& x, Widget board, Widget pointer_in) {
  XtManageChild(board);
  XtPopup(XtParent(board), XtGrabNone);
  XSync(x.display, False);
  Dimension bw = 0, bh = 0;
  XtVaGetValues(pointer_in, XmNwidth, &bw, XmNheight, &bh, nullptr);
  if (XtIsRealized(pointer_in))
    XWarpPointer(x.display, None, XtWindow(pointer_in), 0, 0, 0, 0, bw / 2, bh / 2);
  XSync(x.display, False);
  write_widget_dump(x);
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

void overwrite_activateCallback(Widget w, XtPointer client, XtPointer) {
  XState& x = *static_cast<XState*>(client);
  XtPointer data = nullptr;
  XtVaGetValues(w, XmNuserData, &data, nullptr);
  XtUnmanageChild(g_overwrite_dialog);
  std::function<void()> write = std::move(g_overwrite_yes);
  g_overwrite_yes = nullptr;
  if (reinterpret_cast<long>(data) == 1 && write) write();
  write_widget_dump(x);
}

}  // namespace

Widget exit_dialog_widget() { return g_exit_dialog; }

void exit_dialog_request(XState& x) {
  if (!g_exit_dialog) return;
  show_question(x, g_exit_dialog, g_yes);
}

void build_exit_dialog(XState& x) {
  const Question q = build_question(x, "lorpExit", "exitDialog", "Lorp Exit?", "label18",
                                    "Really Exit?", 181, "exitYesButton", "exitNoButton",
                                    exit_activateCallback);
  g_exit_dialog = q.board;
  g_yes = q.yes;
  if (Widget entry = menu_entry(x, "pushButton14")) {
    XtAddCallback(entry, XmNactivateCallback, exit_activateCallback, &x);
    XtSetSensitive(entry, True);
  }
  const Question o = build_question(x, "lorpOverwrite", "overwriteDialog", "Lorp Overwrite?",
                                    "overwriteLabel", "", 181, "overwriteYesButton",
                                    "overwriteNoButton", overwrite_activateCallback);
  g_overwrite_dialog = o.board;
  g_overwrite_label = o.label;
  g_overwrite_no = o.no;
}

void confirm_overwrite(XState& x, const std::string& path, std::function<void()> write) {
  std::error_code ec;
  if (!g_overwrite_dialog || !std::filesystem::exists(path, ec)) {
    write();
    return;
  }
  // The file's own name (the folder is the one the viewer writes into),
  // the question widened to the text and the "No" button kept at its right.
  const auto slash = path.rfind('/');
  const std::string text =
      (slash == std::string::npos ? path : path.substr(slash + 1)) + " exists.\nOverwrite it?";
  XmString t = XmStringCreateLtoR(const_cast<char*>(text.c_str()),
                                  const_cast<char*>(XmFONTLIST_DEFAULT_TAG));
  XmFontList fonts = nullptr;
  XtVaGetValues(g_overwrite_label, XmNfontList, &fonts, nullptr);
  const int need = fonts ? XmStringWidth(fonts, t) + 16 : 157;
  const int lw = std::max(157, need), width = lw + 24;
  Widget shell = XtParent(g_overwrite_dialog);
  XtVaSetValues(shell, XmNwidth, width, nullptr);
  XtVaSetValues(g_overwrite_dialog, XmNwidth, width, nullptr);
  XtVaSetValues(g_overwrite_label, XmNlabelString, t, XmNwidth, lw, nullptr);
  XtVaSetValues(g_overwrite_no, XmNx, width - 69, nullptr);
  XmStringFree(t);
  g_overwrite_yes = std::move(write);
  // the pointer in "No": a careless click keeps the file
  show_question(x, g_overwrite_dialog, g_overwrite_no);
}

}  // namespace viewer
