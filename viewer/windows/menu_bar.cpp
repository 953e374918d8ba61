// The control window's menu bar: File, View, Edit and Help, Help at the
// right end. Entries whose window the viewer does not build yet are made
// insensitive; a builder of such a window finds its entry by name
// (`menu_entry`), adds its callback and makes it sensitive.
#include <Xm/CascadeB.h>
#include <Xm/PushB.h>
#include <Xm/RowColumn.h>
#include <Xm/Separator.h>

#include <cstdio>
#include <string>

#include "windows/arglist.hpp"
#include "windows/x_viewer.hpp"

namespace viewer {

namespace {

// The bar keeps this height because build_menu_bar also switches off its own resizing in both
// directions.
constexpr int kMenuBarHeight = 25;

// A menu and its shell (shared by sibling menus) write the dump when they
// have been mapped, so that the tests learn where the posted entries are.
void menu_shell_mapped(Widget, XtPointer client, XEvent* e, Boolean*) {
  // StructureNotifyMask also delivers unmap, configure and destroy events; only a map means that
  // entries have just come up, so the others are ignored.
  if (e->type == MapNotify) write_widget_dump(*static_cast<XState*>(client));
}

// Returns the menu unmanaged, to be filled with entries and then tied to its button by `cascade`.
// Its parent must be the bar or menu that will also hold that button.
Widget pulldown(XState& x, Widget parent, const char* name) {
  ArgList a = setupvisual(x);
  Widget m = XmCreatePulldownMenu(parent, const_cast<char*>(name), a.data(), a.size());
  // Sibling menus may register the same shell repeatedly. Xt merges registrations with equal
  // procedure and client data, so the handler still runs once per event.
  XtAddEventHandler(XtParent(m), StructureNotifyMask, False, menu_shell_mapped, &x);
  XtAddEventHandler(m, StructureNotifyMask, False, menu_shell_mapped, &x);
  return m;
}

Widget cascade(XState& x, Widget parent, const char* name, const char* text, Widget sub) {
  ArgList a = setupvisual(x);
  XmString s = XmStringCreateLocalized(const_cast<char*>(text));
  a.add(XmNlabelString, s);
  a.add(XmNsubMenuId, sub);
  Widget c = XmCreateCascadeButton(parent, const_cast<char*>(name), a.data(), a.size());
  // The button copied the label at its creation, so the string can be freed here.
  XmStringFree(s);
  XtManageChild(c);
  // Only the pointer to the name is kept, as `menu_geometry` prints it with %s. Names must
  // therefore outlive the list; string literals do.
  x.menu_items.emplace_back(name, c);
  return c;
}

// An entry; without a callback it stays insensitive.
Widget entry(XState& x, Widget menu, const char* name, const char* text, XtCallbackProc cb,
             long user_data = -1) {
  ArgList a = setupvisual(x);
  XmString s = XmStringCreateLocalized(const_cast<char*>(text));
  a.add(XmNlabelString, s);
  // Zero is a real value (the first help topic uses it), so a negative number stands for "no user
  // data".
  if (user_data >= 0) a.add(XmNuserData, user_data);
  Widget b = XmCreatePushButton(menu, const_cast<char*>(name), a.data(), a.size());
  XmStringFree(s);
  if (cb)
    XtAddCallback(b, XmNactivateCallback, cb, &x);
  else
    XtSetSensitive(b, False);
  XtManageChild(b);
  x.menu_items.emplace_back(name, b);
  return b;
}

}  // namespace

// Needs the control window to exist already. Each menu is created and filled first and then
// attached by `cascade`, since the button takes the finished menu as its submenu.
void build_menu_bar(XState& x, const MenuCallbacks& cb) {
  ArgList a = setupvisual(x);
  a.add(XmNx, 0);
  a.add(XmNy, 0);
  a.add(XmNwidth, 288);
  a.add(XmNheight, kMenuBarHeight);
  a.add(XmNmarginHeight, 0);
  a.add(XmNresizeWidth, False);
  a.add(XmNresizeHeight, False);
  Widget bar =
      XmCreateMenuBar(x.controlWindow, const_cast<char*>("control_menuBar"), a.data(), a.size());
  x.control_menuBar = bar;
  x.menu_items.emplace_back("control_menuBar", bar);

  Widget file = pulldown(x, bar, "pulldownMenu1");
  x.fileLoadButton = entry(x, file, "fileLoadButton", "Load...", cb.load);
  // With autoload on, the entry keeps its callback but cannot be chosen.
  if (x.ctx->opt.autoload) XtSetSensitive(x.fileLoadButton, False);
  entry(x, file, "fileSaveButton", "Save...", nullptr);
  XtManageChild(XmCreateSeparator(file, const_cast<char*>("separator"), nullptr, 0));
  entry(x, file, "pushButton14", "Exit...", nullptr, 2);
  cascade(x, bar, "cascadeButton", "File", file);

  Widget view = pulldown(x, bar, "pulldownMenu2");
  // Created under `view` rather than the bar, which makes it a submenu opening from the Histogram
  // entry.
  Widget hist = pulldown(x, view, "pulldownMenu3");
  entry(x, hist, "pushButton15", "Image", cb.image_histogram);
  entry(x, hist, "pushButton5", "Magnify", cb.magnify_histogram);
  cascade(x, view, "cascadeButton2", "Histogram", hist);
  entry(x, view, "pushButton27", "Image Header...", nullptr);
  entry(x, view, "pushButton30", "Predictions...", nullptr);
  entry(x, view, "pushButton32", "Statistics...", cb.statistics);
  cascade(x, bar, "cascadeButton1", "View", view);

  Widget edit = pulldown(x, bar, "pulldownMenu4");
  entry(x, edit, "pushButton13", "Settings...", cb.settings);
  entry(x, edit, "pushButton7", "Properties...", cb.properties);
  entry(x, edit, "pushButton6", "Background...", nullptr);
  cascade(x, bar, "cascadeButton3", "Edit", edit);

  // Statistics (6) stands above Background (5); each opens its own text.
  Widget help = pulldown(x, bar, "pulldownMenu");
  // The table's order is the order on screen, while `data` is the topic number stored as user
  // data, so rows can be moved without changing which number they carry.
  const struct {
    const char* name;
    const char* text;
    long data;
  } topics[] = {{"pushButton4", "Lorp", 0},       {"pushButton2", "Control", 1},
                {"pushButton23", "Image", 2},     {"pushButton24", "Magnify", 3},
                {"pushButton25", "Save", 4},      {"pushButton33", "Statistics", 6},
                {"pushButton26", "Background", 5}};
  for (const auto& t : topics) entry(x, help, t.name, t.text, nullptr, t.data);
  Widget help_cascade = cascade(x, bar, "controlhelpButton", "Help", help);
  XtVaSetValues(bar, XmNmenuHelpWidget, help_cascade, nullptr);
  // The bar is managed last, once its buttons exist, so its children are laid out together.
  XtManageChild(bar);
}

// Linear search that returns the first entry of that name, or null when there is none.
Widget menu_entry(const XState& x, const std::string& name) {
  for (const auto& [n, w] : x.menu_items)
    if (name == n) return w;
  return nullptr;
}

// Adds to the entry's callbacks rather than replacing them, so a second call for one name makes
// both run. An unknown name or a null callback returns false and changes nothing.
bool enable_menu_entry(XState& x, const std::string& name, XtCallbackProc cb) {
  Widget w = menu_entry(x, name);
  if (!w || !cb) return false;
  XtAddCallback(w, XmNactivateCallback, cb, &x);
  XtSetSensitive(w, True);
  return true;
}

std::string menu_geometry(const XState& x) {
  std::string out;
  for (const auto& [name, w] : x.menu_items) {
    if (!XtIsRealized(w)) continue;
    XWindowAttributes at;
    // IsViewable requires every ancestor to be mapped too, so entries of a menu that is not posted
    // are left out.
    if (!XGetWindowAttributes(x.display, XtWindow(w), &at) || at.map_state != IsViewable) continue;
    Window child;
    int rx = 0, ry = 0;
    // Translating the window's own corner (0, 0) gives its place on the root window, whatever
    // shells lie between.
    XTranslateCoordinates(x.display, XtWindow(w), DefaultRootWindow(x.display), 0, 0, &rx, &ry,
                          &child);
    char line[160];
    std::snprintf(line, sizeof line, "window %s %lu %d %d %d %d\n", name, XtWindow(w), rx, ry,
                  at.width, at.height);
    out += line;
  }
  return out;
}

}  // namespace viewer
