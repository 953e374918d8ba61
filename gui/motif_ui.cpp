// The Motif window layer.
#include "motif_ui.hpp"

#include <X11/IntrinsicP.h>
#include <X11/Shell.h>
#include <X11/keysym.h>
#include <Xm/BulletinB.h>
#include <Xm/CascadeB.h>
#include <Xm/DialogS.h>
#include <Xm/Label.h>
#include <Xm/PushB.h>
#include <Xm/RepType.h>
#include <Xm/RowColumn.h>
#include <Xm/ScrolledW.h>
#include <Xm/Separator.h>
#include <Xm/Text.h>
#include <Xm/TextF.h>
#include <Xm/ToggleB.h>
#include <Xm/Xm.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "lib/common/output_file.hpp"

namespace kyg {

namespace {

// Indexes by the enumerator's value, so the names must stand in the order of Dlg, and a new
// enumerator needs its name here too; nothing checks the range.
const char* dlg_name(Dlg d) {
  static const char* const names[] = {"kyg", "uc", "mc", "ref", "vq", "kya", "scal", "lft"};
  return names[static_cast<int>(d)];
}

// XtVaTypedArg has the toolkit convert the string to the resource's own type, so a colour name
// becomes a pixel value. The size passed counts the closing NUL as well.
void set_string(Widget w, const char* resource, const char* value) {
  XtVaSetValues(w, XtVaTypedArg, resource, XmRString, value,
                static_cast<int>(std::strlen(value) + 1), nullptr);
}

// Fonts through a font list made here: the text widgets keep their font
// in a sub-part that the typed-argument converter cannot reach.
void set_font(Widget w, const char* font) {
  XmFontListEntry e = XmFontListEntryLoad(XtDisplay(w), const_cast<char*>(font), XmFONT_IS_FONT,
                                          const_cast<char*>(XmFONTLIST_DEFAULT_TAG));
  // A font that cannot be loaded leaves the widget with the font it already has.
  if (!e) return;
  XmFontList fl = XmFontListAppendEntry(nullptr, e);
  XtVaSetValues(w, XmNfontList, fl, nullptr);
  // The list holds its own copy of the entry and the widget its own copy of the list, so both are
  // released here on each call.
  XmFontListEntryFree(&e);
  XmFontListFree(fl);
}

// Newlines in the text become line breaks of the compound string, which is what lets
// set_fitted_label show several rows. The widget copies the string, so this one is freed at once.
void set_label_string(Widget w, const std::string& t) {
  XmString s =
      XmStringCreateLtoR(const_cast<char*>(t.c_str()), const_cast<char*>(XmFONTLIST_DEFAULT_TAG));
  XtVaSetValues(w, XmNlabelString, s, nullptr);
  XmStringFree(s);
}

// Reads back what the widget shows. The toolkit hands out a copy of the label string, so the
// string and the text unparsed from it are both freed here.
std::string label_of(Widget w) {
  XmString s = nullptr;
  XtVaGetValues(w, XmNlabelString, &s, nullptr);
  if (!s) return "";
  char* c = static_cast<char*>(
      XmStringUnparse(s, nullptr, XmCHARSET_TEXT, XmCHARSET_TEXT, nullptr, 0, XmOUTPUT_ALL));
  std::string out = c ? c : "";
  XtFree(c);
  XmStringFree(s);
  return out;
}

// True for the kinds built on the XmText widget. Kind::text_field is left out because it is
// another widget class with its own XmTextField calls; text() and put_text() test for it first.
bool is_text(Kind k) { return k == Kind::text || k == Kind::multi_text; }

// The toolkit calls plain C functions, so these five pass the event on to MotifUi::on_callback
// with a reason word. The client pointer is the Client made in build(), which must live as long as
// its widget.
extern "C" void kyg_callback_activate(Widget, XtPointer client, XtPointer call) {
  auto* c = static_cast<MotifUi::Client*>(client);
  c->ui->on_callback(*c, "activate", call);
}
extern "C" void kyg_callback_value_changed(Widget, XtPointer client, XtPointer call) {
  auto* c = static_cast<MotifUi::Client*>(client);
  c->ui->on_callback(*c, "valuechanged", call);
}
extern "C" void kyg_callback_arm(Widget, XtPointer client, XtPointer call) {
  auto* c = static_cast<MotifUi::Client*>(client);
  c->ui->on_callback(*c, "arm", call);
}
extern "C" void kyg_callback_disarm(Widget, XtPointer client, XtPointer call) {
  auto* c = static_cast<MotifUi::Client*>(client);
  c->ui->on_callback(*c, "disarm", call);
}
extern "C" void kyg_callback_modify(Widget, XtPointer client, XtPointer call) {
  auto* c = static_cast<MotifUi::Client*>(client);
  c->ui->on_callback(*c, "modify", call);
}
extern "C" void kyg_timeout(XtPointer data, XtIntervalId*) {
  auto* fn = static_cast<std::function<void()>*>(data);
  // Takes over the function that add_timeout allocated, before running it, so it is freed on every
  // way out. The timer fires once; a function that wants to repeat has to add a new one.
  std::unique_ptr<std::function<void()>> own(fn);
  (*own)();
}

extern "C" void kyg_key_handler(Widget, XtPointer client, XEvent* ev, Boolean*) {
  if (ev->type != KeyPress) return;
  // Index 0 is the key without modifiers, so Shift+F12 dumps the state as well.
  const KeySym k = XLookupKeysym(&ev->xkey, 0);
  // Read again on each key press, though the handler itself is installed only when the variable
  // was set while build() ran.
  const char* path = std::getenv("KYG_STATE_DUMP");
  if (k == XK_F12 && path && *path) static_cast<MotifUi*>(client)->dump_state(path);
}

// Moves a dialog shell (its frame included) wholly onto the screen when its
// place or its grown size would put part of it off the root window: each
// coordinate is pulled back only as far as needed, so a dialog that fits
// stays where it was placed, over the main window.
void keep_on_screen(Widget shell) {
  // Callers may pass the result of shell_of_board unchecked: null, or a widget that is no shell,
  // is ignored.
  if (!shell || !XtIsShell(shell)) return;
  Position x = 0, y = 0;
  Dimension w = 0, h = 0, bw = 0;
  XtVaGetValues(shell, XmNx, &x, XmNy, &y, XmNwidth, &w, XmNheight, &h, XmNborderWidth, &bw,
                nullptr);
  // an unmapped shell may not yet have taken its child's (grown) size
  WidgetList kids = nullptr;
  Cardinal nkids = 0;
  XtVaGetValues(shell, XmNchildren, &kids, XmNnumChildren, &nkids, nullptr);
  for (Cardinal i = 0; i < nkids; ++i) {
    Dimension kw = 0, kh = 0, kb = 0;
    XtVaGetValues(kids[i], XmNwidth, &kw, XmNheight, &kh, XmNborderWidth, &kb, nullptr);
    // The border counts on both sides: a child 400 wide with a border of 1 needs 402. The larger
    // of shell and child wins.
    w = std::max<Dimension>(w, static_cast<Dimension>(kw + 2 * kb));
    h = std::max<Dimension>(h, static_cast<Dimension>(kh + 2 * kb));
  }
  Screen* scr = XtScreen(shell);
  const int sw = WidthOfScreen(scr), sh = HeightOfScreen(scr);
  // With a room of 1280, a dialog 400 wide at 1100 is pulled back to 880, and one at -20 goes to
  // 0. One wider than the screen, say 1400, would come out at -120 and is held at 0, so its top
  // left corner stays in view.
  const auto pull = [](int at, int size, int room) {
    return std::max(0, std::min(at, room - size));
  };
  const int nx = pull(x, w + 2 * bw, sw), ny = pull(y, h + 2 * bw, sh);
  // Nothing is set when the place is already right, which spares the shell a needless geometry
  // request.
  if (nx != x || ny != y)
    XtVaSetValues(shell, XmNx, static_cast<Position>(nx), XmNy, static_cast<Position>(ny),
                  nullptr);
}

// The dialog shell a bulletin board of the table sits in, or null.
Widget shell_of_board(Widget w) {
  // Null also for a widget inside a board, whose parent is no shell; that is how set_managed tells
  // a whole dialog from a single widget.
  if (!w) return nullptr;
  Widget parent = XtParent(w);
  return parent && XtIsShell(parent) ? parent : nullptr;
}

}  // namespace

Widget start_toolkit(XtAppContext* app, int* argc, char** argv) {
  // The toolkit takes the options it knows out of argc and argv, so the caller should read its own
  // arguments after this. The class name is the one resource files must use.
  Widget top = XtVaAppInitialize(app, "BuilderProduct", nullptr, 0, argc, argv, nullptr, nullptr);
  XmRepTypeInstallTearOffModelConverter();
  // The top-level shell serves as the parent of the dialogs: one pixel in size and not mapped when
  // managed, so it can be realized without showing a window.
  XtVaSetValues(top, XmNwidth, 1, XmNheight, 1, XmNmappedWhenManaged, False, nullptr);
  return top;
}

// The same hidden parent shell as start_toolkit makes, for a display that is already open. The
// converter has to be installed here too, since start_toolkit may not have run.
Widget top_level_shell(Display* display) {
  XmRepTypeInstallTearOffModelConverter();
  return XtVaAppCreateShell("kyg_panel", "BuilderProduct", applicationShellWidgetClass, display,
                            XmNwidth, 1, XmNheight, 1, XmNmappedWhenManaged, False, nullptr);
}

MotifUi::MotifUi(XtAppContext app, Widget toplevel) : app_(app), top_(toplevel) {}
MotifUi::~MotifUi() = default;

// Keeps the text beside the widget, so that label_text returns exactly what was set without taking
// a compound string apart again.
void MotifUi::set_label_text(Widget w, const std::string& t) {
  set_label_string(w, t);
  labels_[w] = t;
}

// Prefers the kept text. For a fitted label that is the message before it was broken into rows; a
// widget whose label was not set through this class is asked directly.
std::string MotifUi::label_text(Widget w) const {
  auto it = labels_.find(w);
  return it != labels_.end() ? it->second : label_of(w);
}

const MotifUi::Entry* MotifUi::find(Dlg d, int id) const {
  auto it = widgets_.find({d, id});
  return it == widgets_.end() ? nullptr : &it->second;
}

Widget MotifUi::widget(Dlg d, int id) const {
  const Entry* e = find(d, id);
  return e ? e->w : nullptr;
}

// Makes the dialogs from the table, in table order. A parent, a scrolled window or a cascade must
// come before the rows that refer to it, because names are looked up among the rows already done.
// Nothing pops up yet: boards are made unmanaged, and those to be shown wait in to_show_ for
// show_initial().
void MotifUi::build(std::span<const ShellSpec> shells) {
  for (const ShellSpec& s : shells) {
    Arg a[8];
    int n = 0;
    XtSetArg(a[n], XmNtitle, s.title);
    ++n;
    XtSetArg(a[n], XmNx, s.x);
    ++n;
    XtSetArg(a[n], XmNy, s.y);
    ++n;
    XtSetArg(a[n], XmNwidth, s.w);
    ++n;
    XtSetArg(a[n], XmNheight, s.h);
    ++n;
    // Closing the dialog from the window manager's frame does nothing by itself, so it does not
    // vanish behind the program's back.
    XtSetArg(a[n], XmNdeleteResponse, XmDO_NOTHING);
    ++n;
    Widget shell = XmCreateDialogShell(top_, const_cast<char*>(s.shell_name), a, n);
    if (s.shell_id >= 0) widgets_[{s.dlg, s.shell_id}] = {shell, Kind::frame};
    // The board keeps the table's size and place: it does not resize around its children, does not
    // centre itself, and a button press inside it does not close the dialog.
    Widget board = XtVaCreateWidget(
        s.board_name, xmBulletinBoardWidgetClass, shell, XmNwidth, s.board_w, XmNheight, s.board_h,
        XmNautoUnmanage, False, XmNresizePolicy, XmRESIZE_NONE, XmNmarginWidth, 0, XmNmarginHeight,
        0, XmNdefaultPosition, False, XmNuserData,
        reinterpret_cast<XtPointer>(static_cast<intptr_t>(s.board_id)), nullptr);
    set_string(board, XmNbackground, s.board_bg);
    widgets_[{s.dlg, s.board_id}] = {board, Kind::frame};
    // These maps live for one shell, so widget names need to be unique within a dialog, not across
    // dialogs. With a repeated name, later rows find the last one made.
    std::map<std::string, Widget> by_name;
    std::map<std::string, Kind> kind_of;
    std::map<std::string, const WidgetSpec*> spec_of;
    std::map<std::string, bool> menu_has_sub;
    for (const WidgetSpec& w : s.widgets) {
      Widget parent = board;
      if (w.parent) {
        // A parent name not found among the rows so far falls back to the board.
        auto it = by_name.find(w.parent);
        if (it != by_name.end()) parent = it->second;
      }
      // Place and size go in at creation, so that the widgets' own
      // preferred sizes do not win.
      auto create = [&](WidgetClass cls,
                        std::initializer_list<std::pair<const char*, long>> extra) {
        // Room for the four place and size arguments plus the extras; the frame passes the most
        // extras, four, so eight of the twelve are used. Longer lists need a larger array.
        Arg args[12];
        Cardinal n = 0;
        // A place of 0,0 and a width or height of 0 mean "not given", and the widget or its parent
        // then decides. If one coordinate is set, the other goes in with it, even when it is 0.
        if (w.x || w.y) {
          XtSetArg(args[n], XmNx, w.x);
          ++n;
          XtSetArg(args[n], XmNy, w.y);
          ++n;
        }
        if (w.w) {
          XtSetArg(args[n], XmNwidth, w.w);
          ++n;
        }
        if (w.h) {
          XtSetArg(args[n], XmNheight, w.h);
          ++n;
        }
        for (const auto& [name, value] : extra) {
          XtSetArg(args[n], const_cast<char*>(name), value);
          ++n;
        }
        return XtCreateWidget(w.name, cls, parent, args, n);
      };
      Widget made = nullptr;
      const bool in_scrolled = w.parent && kind_of[w.parent] == Kind::scrolled;
      switch (w.kind) {
        case Kind::label:
          made = create(xmLabelWidgetClass, {{XmNalignment, XmALIGNMENT_BEGINNING}});
          set_label_text(made, w.label);
          break;
        case Kind::text_field:
          made = create(xmTextFieldWidgetClass, {});
          break;
        case Kind::text:
          made = create(xmTextWidgetClass, {{XmNeditMode, XmSINGLE_LINE_EDIT}});
          // Zero or less leaves the widget's own limit in force.
          if (w.max_length > 0) XtVaSetValues(made, XmNmaxLength, w.max_length, nullptr);
          break;
        case Kind::multi_text:
          if (in_scrolled) {
            // The place and size come from the scrolled window's row, kept in spec_of, since that
            // row made no widget of its own.
            const WidgetSpec* sw = spec_of[w.parent];
            Widget holder = parent;  // the scrolled window's own parent
            Arg ta[6];
            int tn = 0;
            XtSetArg(ta[tn], XmNeditMode, XmMULTI_LINE_EDIT);
            ++tn;
            // A scrolled text can be typed into only if its row asks for the modify callback, so
            // every edit by the user passes through on_callback.
            XtSetArg(ta[tn], XmNeditable, (w.cb & CB_MOD) ? True : False);
            ++tn;
            XtSetArg(ta[tn], XmNscrollHorizontal, False);
            ++tn;
            XtSetArg(ta[tn], XmNwordWrap, False);
            ++tn;
            made = XmCreateScrolledText(holder, const_cast<char*>(w.name), ta, tn);
            // XmCreateScrolledText returns the text; the scrolled window it made around it is the
            // text's parent. That window is registered under the id of its own row, so callers can
            // reach either one.
            Widget scr = XtParent(made);
            XtVaSetValues(scr, XmNx, sw->x, XmNy, sw->y, XmNwidth, sw->w, XmNheight, sw->h,
                          nullptr);
            if (sw->id >= 0) widgets_[{s.dlg, sw->id}] = {scr, Kind::scrolled};
            XtManageChild(scr);
          } else {
            made =
                create(xmTextWidgetClass, {{XmNeditMode, XmMULTI_LINE_EDIT}, {XmNeditable, False}});
          }
          break;
        case Kind::push:
          made = create(xmPushButtonWidgetClass, {});
          set_label_text(made, w.label);
          break;
        case Kind::toggle: {
          made = create(xmToggleButtonWidgetClass, {});
          set_label_text(made, w.label);
          if (w.h == 34) {
            // a lattice row: the rows lie two pixels apart, so that the
            // fifteen of them leave the dialog's CLOSE below the list
            XtVaSetValues(made, XmNindicatorOn, False, XmNshadowThickness, 0,
                          XmNhighlightThickness, 0, nullptr);
            XtVaSetValues(parent, XmNspacing, 2, nullptr);
          }
          // Toggles in a radio box are marked red and the others cyan, except that a row of height
          // 34 stays cyan even inside a radio box.
          const bool radio = w.parent && kind_of[w.parent] == Kind::radio_box;
          // The lattice rows show their choice in cyan, whether set or marked.
          set_string(made, XmNselectColor, radio && w.h != 34 ? "Red" : "cyan");
          break;
        }
        case Kind::radio_box: {
          Arg ra[2];
          int rn = 0;
          // A radio box has no caption, so its label column holds the orientation: "horizontal",
          // or anything else for vertical. The column must not be null.
          XtSetArg(ra[rn], XmNorientation,
                   std::strcmp(w.label, "horizontal") == 0 ? XmHORIZONTAL : XmVERTICAL);
          ++rn;
          made = XmCreateRadioBox(parent, const_cast<char*>(w.name), ra, rn);
          break;
        }
        case Kind::menu_bar:
          made = XmCreateMenuBar(parent, const_cast<char*>(w.name), nullptr, 0);
          break;
        case Kind::cascade:
          made = create(xmCascadeButtonWidgetClass, {});
          set_label_text(made, w.label);
          break;
        case Kind::pulldown: {
          made = XmCreatePulldownMenu(parent, const_cast<char*>(w.name), nullptr, 0);
          // Only the first pulldown under a parent is attached here, and to every cascade already
          // made there, so the cascades must come earlier in the table. Further pulldowns are
          // joined to their cascade by set_submenu(). The row must name its parent, as that name
          // is the key.
          if (!menu_has_sub[w.parent]) {
            // The menu bar's cascade takes its first pulldown.
            menu_has_sub[w.parent] = true;
            WidgetList kids = nullptr;
            Cardinal nk = 0;
            XtVaGetValues(parent, XmNchildren, &kids, XmNnumChildren, &nk, nullptr);
            for (Cardinal k = 0; k < nk; ++k)
              if (XtIsSubclass(kids[k], xmCascadeButtonWidgetClass))
                XtVaSetValues(kids[k], XmNsubMenuId, made, nullptr);
          }
          break;
        }
        case Kind::separator:
          // The longer side gives the direction: 2 wide and 100 high is vertical, while equal
          // sides count as horizontal.
          made = create(xmSeparatorWidgetClass,
                        {{XmNorientation, w.h > w.w ? XmVERTICAL : XmHORIZONTAL}});
          break;
        case Kind::scrolled:
          // Made with its text (XmCreateScrolledText); children find the
          // scrolled window's parent under its name.
          by_name[w.name] = parent;
          kind_of[w.name] = w.kind;
          spec_of[w.name] = &w;
          // Skips all the steps below, so colours, callbacks and the managed flag in a scrolled
          // window's row have no effect; its id is registered when the text is made.
          continue;
        case Kind::frame:
          made = create(xmBulletinBoardWidgetClass, {{XmNshadowType, XmSHADOW_ETCHED_IN},
                                                     {XmNshadowThickness, 2},
                                                     {XmNmarginWidth, 0},
                                                     {XmNmarginHeight, 0}});
          break;
      }
      if (!made) continue;
      by_name[w.name] = made;
      kind_of[w.name] = w.kind;
      spec_of[w.name] = &w;
      // These two come from Motif's convenience functions and not from create(), so the table's
      // place and size still have to be applied.
      if (w.kind == Kind::radio_box || w.kind == Kind::menu_bar) {
        if (w.x || w.y) XtVaSetValues(made, XmNx, w.x, XmNy, w.y, nullptr);
        if (w.w) XtVaSetValues(made, XmNwidth, w.w, nullptr);
        if (w.h) XtVaSetValues(made, XmNheight, w.h, nullptr);
      }
      const char* bg = w.bg;
      const char* font = w.font;
      // Fills in what the row leaves open; a colour or font given in the table wins over these
      // defaults by kind.
      switch (w.kind) {
        case Kind::label:
          bg = bg ? bg : s.board_bg;
          font = font ? font : FONT_BOLD;
          break;
        case Kind::text_field:
        case Kind::text:
          bg = bg ? bg : "Bisque2";
          font = font ? font : FONT_MEDIUM;
          break;
        case Kind::multi_text:
          bg = bg ? bg : "White Smoke";
          font = font ? font : FONT_FIXED;
          break;
        case Kind::push:
        case Kind::cascade:
          bg = bg ? bg : "Bisque3";
          font = font ? font : FONT_BOLD;
          break;
        case Kind::toggle: {
          const bool radio = w.parent && kind_of[w.parent] == Kind::radio_box && w.h != 34;
          bg = bg ? bg : (radio ? s.board_bg : "Bisque3");
          font = font ? font : FONT_BOLD;
          break;
        }
        case Kind::menu_bar:
        case Kind::pulldown:
          bg = bg ? bg : "Bisque3";
          break;
        default:
          bg = bg ? bg : s.board_bg;
          break;
      }
      if (bg) set_string(made, XmNbackground, bg);
      if (font && w.kind != Kind::menu_bar && w.kind != Kind::pulldown) {
        set_font(made, font);
        // A new font makes text widgets ask for their preferred size again.
        if (w.w) XtVaSetValues(made, XmNwidth, w.w, nullptr);
        if (w.h) XtVaSetValues(made, XmNheight, w.h, nullptr);
      }
      // Widgets with a negative id cannot be reached through find(), but they still join all_ and
      // appear in the state dump, with id 0 because their user data stays unset.
      if (w.id >= 0) {
        XtVaSetValues(made, XmNuserData, reinterpret_cast<XtPointer>(static_cast<intptr_t>(w.id)),
                      nullptr);
        widgets_[{s.dlg, w.id}] = {made, w.kind};
      }
      all_.push_back({s.dlg, made});
      // The Client lives on the heap and its address is what the callbacks keep, so moving the
      // owning pointer into clients_, or clients_ growing, does not disturb them.
      auto client = std::make_unique<Client>(Client{this, s.dlg, w.id, w.cb});
      XtPointer cd = client.get();
      if (w.cb & CB_ACT) XtAddCallback(made, XmNactivateCallback, kyg_callback_activate, cd);
      // Leaving the field is reported as "activate", just like pressing Return, so the handler may
      // be called twice for one entry and should bear that.
      if (w.cb & CB_FOCUS) XtAddCallback(made, XmNlosingFocusCallback, kyg_callback_activate, cd);
      if (w.cb & (CB_VC | CB_VC1))
        XtAddCallback(made, XmNvalueChangedCallback, kyg_callback_value_changed, cd);
      if (w.cb & CB_ARM) {
        XtAddCallback(made, XmNarmCallback, kyg_callback_arm, cd);
        XtAddCallback(made, XmNdisarmCallback, kyg_callback_disarm, cd);
      }
      if (w.cb & CB_MOD) {
        // The table editor refuses most changes to rewrite them itself:
        // no bell for each.
        XtVaSetValues(made, XmNverifyBell, False, nullptr);
        XtAddCallback(made, XmNmodifyVerifyCallback, kyg_callback_modify, cd);
      }
      // Without callback flags no callback was given the pointer, so the Client may be dropped at
      // the end of the loop body.
      if (w.cb) clients_.push_back(std::move(client));
      if (std::getenv("KYG_STATE_DUMP"))
        XtAddEventHandler(made, KeyPressMask, False, kyg_key_handler, this);
      // A pulldown stays unmanaged because managing it would post it; its cascade does that when
      // the user opens the menu.
      if (w.managed && w.kind != Kind::pulldown) XtManageChild(made);
    }
    if (std::getenv("KYG_STATE_DUMP"))
      XtAddEventHandler(board, KeyPressMask, False, kyg_key_handler, this);
    if (s.board_managed) to_show_.push_back(board);
  }
}

// Returns the board of the first dialog built, going by the order of the names given and not by
// the table's. Unknown names are passed over, and null means that none matched.
Widget MotifUi::build_named(std::initializer_list<const char*> shell_names) {
  Widget first = nullptr;
  for (const char* name : shell_names)
    for (const ShellSpec& s : panel_shells())
      if (std::strcmp(s.shell_name, name) == 0) {
        build(s);
        if (!first) first = widget(s.dlg, s.board_id);
      }
  return first;
}

void MotifUi::show_initial() {
  for (Widget b : to_show_) {
    // The place is corrected before the board is managed, because managing it is what pops the
    // dialog up.
    keep_on_screen(shell_of_board(b));
    XtManageChild(b);
  }
  // Emptied so that a later build and a second call do not bring back dialogs the user has since
  // closed.
  to_show_.clear();
}

void MotifUi::on_callback(const Client& c, const char* reason, XtPointer call) {
  if (std::strcmp(reason, "modify") == 0) {
    auto* v = static_cast<XmTextVerifyCallbackStruct*>(call);
    // The widget has set doit to True before the call, so returning here lets the change through
    // untouched.
    if (suppress_ > 0 || !handlers_.modify) return;  // the program's own changes pass
    TableChange ch;
    ch.start = v->startPos;
    ch.end = v->endPos;
    // A plain deletion carries no text, and ch.insert stays empty. The length is passed because
    // the block need not end in a NUL.
    if (v->text && v->text->ptr)
      ch.insert.assign(v->text->ptr, static_cast<size_t>(v->text->length));
    // The callback runs before the change is applied, so this is the text as it stood, and ch
    // describes what would be done to it.
    const std::string now = text(c.dlg, c.id);
    const TableEdit e = handlers_.modify(c.dlg, c.id, now, ch);
    if (e.accept) {
      // The handler may shift or widen the range to be replaced; the text put in stays as the user
      // typed it.
      v->startPos = e.start;
      v->endPos = e.end;
      v->doit = True;
      return;
    }
    v->doit = False;
    if (e.rewrite) {
      // The table is rewritten once the widget has finished with this change.
      const Dlg d = c.dlg;
      const int id = c.id;
      const std::string t = e.text;
      const long cursor = e.cursor;
      // The lambda holds its own copies, since e is gone by the time it runs, and it looks the
      // widget up again by id. The MotifUi object must still exist when the timer fires.
      add_timeout(0, [this, d, id, t, cursor] {
        put_text(d, id, t);
        if (Widget w = widget(d, id)) {
          ++suppress_;
          XmTextSetInsertionPosition(w, cursor < 0 ? 0 : cursor);
          --suppress_;
        }
      });
    }
    return;
  }
  if (std::strcmp(reason, "valuechanged") == 0) {
    // Setting a text from the program also raises value-changed, and without this test it would
    // come back to the handler as if the user had typed it.
    if (suppress_ > 0 || !handlers_.value_changed) return;
    handlers_.value_changed(c.dlg, c.id);
  } else if (std::strcmp(reason, "activate") == 0) {
    if (handlers_.activate) handlers_.activate(c.dlg, c.id);
  } else if (std::strcmp(reason, "arm") == 0) {
    if (handlers_.arm) handlers_.arm(c.dlg, c.id);
  } else if (std::strcmp(reason, "disarm") == 0) {
    if (handlers_.disarm) handlers_.disarm(c.dlg, c.id);
  }
}

// Works for every registered kind: for widgets that are no text it returns the label. An unknown
// id gives an empty string, the same as an empty field.
std::string MotifUi::text(Dlg d, int id) {
  const Entry* e = find(d, id);
  if (!e) return "";
  char* s = nullptr;
  if (e->kind == Kind::text_field)
    s = XmTextFieldGetString(e->w);
  else if (is_text(e->kind))
    s = XmTextGetString(e->w);
  else
    return label_text(e->w);
  std::string out = s ? s : "";
  XtFree(s);
  return out;
}

void MotifUi::put_text(Dlg d, int id, const std::string& t) {
  const Entry* e = find(d, id);
  if (!e) return;
  // A counter and not a flag, so that a call nested inside another suppressed stretch does not
  // switch the handlers back on too early.
  ++suppress_;
  if (e->kind == Kind::text_field)
    XmTextFieldSetString(e->w, const_cast<char*>(t.c_str()));
  else if (is_text(e->kind))
    XmTextSetString(e->w, const_cast<char*>(t.c_str()));
  else
    set_label_text(e->w, t);
  --suppress_;
}

void MotifUi::append_text(Dlg d, int id, const std::string& t, bool show_end) {
  const Entry* e = find(d, id);
  // Text fields and labels are ignored here; only the XmText kinds can be appended to.
  if (!e || !is_text(e->kind)) return;
  ++suppress_;
  XmTextPosition end = XmTextGetLastPosition(e->w);
  XmTextInsert(e->w, end, const_cast<char*>(t.c_str()));
  if (show_end) {
    // Asked for again, because the insertion has moved the end.
    end = XmTextGetLastPosition(e->w);
    XmTextSetInsertionPosition(e->w, end);
    XmTextShowPosition(e->w, end);
  }
  --suppress_;
}

void MotifUi::scroll_lines(Dlg d, int id, int lines) {
  // The kind is not checked, so the id must belong to an XmText widget. A positive count moves the
  // text up, a negative one down.
  if (Widget w = widget(d, id)) XmTextScroll(w, lines);
}

void MotifUi::set_label(Dlg d, int id, const std::string& t) {
  Widget w = widget(d, id);
  if (!w) return;
  const WidgetSpec* spec = find_widget(d, id);
  // Only a label with a fixed width and height in the table is wrapped and may grow; buttons, and
  // labels that size themselves, get the text as it is.
  if (spec && spec->kind == Kind::label && spec->w > 0 && spec->h > 0)
    set_fitted_label(*spec, w, t);
  else
    set_label_text(w, t);
}

void MotifUi::set_fitted_label(const WidgetSpec& spec, Widget w, const std::string& t) {
  // Otherwise the label would resize itself to the new text and undo the width that the breaking
  // below relies on.
  XtVaSetValues(w, XmNrecomputeSize, False, nullptr);
  XmFontList fonts = nullptr;
  Dimension mw = 0, ml = 0, mr = 0, mh = 0, mt = 0, mb = 0, shadow = 0, high = 0;
  XtVaGetValues(w, XmNfontList, &fonts, XmNmarginWidth, &mw, XmNmarginLeft, &ml, XmNmarginRight,
                &mr, XmNmarginHeight, &mh, XmNmarginTop, &mt, XmNmarginBottom, &mb,
                XmNshadowThickness, &shadow, XmNhighlightThickness, &high, nullptr);
  const int frame = 2 * (shadow + high);
  // The width left for letters. For a label 300 wide with a side margin of 2, no left or right
  // margin and a highlight of 2, frame is 4 and the room is 300 - 4 - 4 = 292.
  const int room = spec.w - 2 * mw - ml - mr - frame;
  if (!fonts || room <= 0) {
    set_label_text(w, t);
    return;
  }
  // Measures with the label's own font list, so the breaks fit what will be drawn.
  const auto width_of = [&](const std::string& line) {
    XmString x = XmStringCreateLocalized(const_cast<char*>(line.c_str()));
    const Dimension d = XmStringWidth(fonts, x);
    XmStringFree(x);
    return static_cast<int>(d);
  };
  // Greedy breaking at blanks; a word wider than the room alone is cut
  // where it no longer fits.
  std::string shown;
  // Newlines in the message are kept as breaks, and an empty line stays an empty row. Within a
  // line, runs of blanks shrink to one.
  std::istringstream lines(t);
  for (std::string line; std::getline(lines, line);) {
    std::string cur;
    std::istringstream words(line);
    for (std::string word; words >> word;) {
      const std::string joined = cur.empty() ? word : cur + " " + word;
      if (width_of(joined) <= room) {
        cur = joined;
        continue;
      }
      if (!cur.empty()) shown += cur + "\n";
      cur.clear();
      // If ten letters of equal width fit, a word of 26 gives rows of 10 and 10, and the last 6 go
      // on as the start of the next row. A single letter wider than the room is left whole; at
      // least one letter goes per round, so the loop ends.
      while (width_of(word) > room && word.size() > 1) {
        std::size_t n = word.size() - 1;
        while (n > 1 && width_of(word.substr(0, n)) > room) --n;
        shown += word.substr(0, n) + "\n";
        word.erase(0, n);
      }
      cur = word;
    }
    shown += cur + "\n";
  }
  // The last newline would otherwise count as one more empty row in the height.
  if (!shown.empty()) shown.pop_back();
  // Not set_label_text, which would keep the broken rows: labels_ must hold the message as given,
  // so that text() returns it unchanged.
  set_label_string(w, shown);
  labels_[w] = t;
  // The height the lines need, beyond the table's: the label, the widgets
  // of the board below it and the board itself grow (or shrink back).
  XmString x = XmStringCreateLtoR(const_cast<char*>(shown.c_str()),
                                  const_cast<char*>(XmFONTLIST_DEFAULT_TAG));
  const int need = XmStringHeight(fonts, x) + 2 * mh + mt + mb + frame;
  XmStringFree(x);
  const int extra = std::max(0, need - spec.h);
  // grown_ remembers how far the label already stands beyond its table height. With a table height
  // of 30, a need of 62 gives extra 32 and delta 32; a following message that needs 46 gives extra
  // 16 and delta -16, and a short one takes back the last 16.
  const int delta = extra - grown_[w];
  if (delta == 0) return;
  grown_[w] = extra;
  Position ly = 0;
  XtVaGetValues(w, XmNy, &ly, nullptr);
  // (the board grows before the widgets move down into the new room, and
  // shrinks after they have moved up: it lets no child stand outside it)
  Widget board = XtParent(w);
  Dimension bh = 0;
  XtVaGetValues(board, XmNheight, &bh, nullptr);
  const auto board_height = [&] {
    // Reckoned from the height read before any change. The floor of 1 is there because X does not
    // allow a window of height zero.
    const Dimension h = static_cast<Dimension>(std::max(1, bh + delta));
    // When the board sits directly in a dialog shell, the shell has to change with it, or the
    // window would keep its old height.
    if (XtIsShell(XtParent(board))) XtVaSetValues(XtParent(board), XmNheight, h, nullptr);
    XtVaSetValues(board, XmNheight, h, nullptr);
  };
  if (delta > 0) board_height();
  XtVaSetValues(w, XmNheight, static_cast<Dimension>(spec.h + extra), nullptr);
  WidgetList kids = nullptr;
  Cardinal count = 0;
  XtVaGetValues(board, XmNchildren, &kids, XmNnumChildren, &count, nullptr);
  for (Cardinal i = 0; i < count; ++i) {
    if (kids[i] == w) continue;
    Position ky = 0;
    XtVaGetValues(kids[i], XmNy, &ky, nullptr);
    Position kx = 0;
    XtVaGetValues(kids[i], XmNx, &kx, nullptr);
    // Only siblings that start at or below the label's table bottom move; those beside or above it
    // stay. Since they moved down with earlier growth, the same test finds them again when the
    // label shrinks.
    if (ky >= ly + spec.h) XtMoveWidget(kids[i], kx, static_cast<Position>(ky + delta));
  }
  if (delta < 0) board_height();
}

bool MotifUi::toggle(Dlg d, int id) {
  Widget w = widget(d, id);
  return w && XmToggleButtonGetState(w);
}

void MotifUi::set_toggle(Dlg d, int id, bool on) {
  // The last False keeps the value-changed callbacks from running, so suppress_ is not needed
  // here.
  if (Widget w = widget(d, id)) XmToggleButtonSetState(w, on ? True : False, False);
}

bool MotifUi::sensitive(Dlg d, int id) {
  Widget w = widget(d, id);
  // Also false when a parent is insensitive, even if the widget itself was switched on.
  return w && XtIsSensitive(w);
}

void MotifUi::set_sensitive(Dlg d, int id, bool on) {
  if (Widget w = widget(d, id)) XtSetSensitive(w, on ? True : False);
}

bool MotifUi::managed(Dlg d, int id) {
  Widget w = widget(d, id);
  return w && XtIsManaged(w);
}

void MotifUi::set_managed(Dlg d, int id, bool on) {
  Widget w = widget(d, id);
  if (!w) return;
  if (on) {
    // For a board, managing pops the dialog up, so its place is checked before and after. For a
    // widget inside a board the shell is null and both checks do nothing.
    Widget shell = shell_of_board(w);
    keep_on_screen(shell);
    XtManageChild(w);
    keep_on_screen(shell);  // (it may have grown while it was managed)
  } else
    XtUnmanageChild(w);
}

void MotifUi::set_background(Dlg d, int id, const char* colour) {
  if (Widget w = widget(d, id)) set_string(w, XmNbackground, colour);
}

void MotifUi::set_border(Dlg d, int id, const char* colour) {
  if (Widget w = widget(d, id)) set_string(w, XmNborderColor, colour);
}

void MotifUi::move(Dlg d, int id, int x, int y, int width) {
  if (Widget w = widget(d, id)) XtVaSetValues(w, XmNx, x, XmNy, y, XmNwidth, width, nullptr);
}

void MotifUi::set_submenu(Dlg d, int cascade_id, int pulldown_id) {
  Widget c = widget(d, cascade_id), m = widget(d, pulldown_id);
  // Replaces whatever pulldown build() gave the cascade. Nothing happens unless both ids are
  // known.
  if (c && m) XtVaSetValues(c, XmNsubMenuId, m, nullptr);
}

void MotifUi::focus(Dlg d, int id) {
  if (Widget w = widget(d, id)) XmProcessTraversal(w, XmTRAVERSE_CURRENT);
}

void MotifUi::focus_next(Dlg d, int id) {
  if (Widget w = widget(d, id)) XmProcessTraversal(w, XmTRAVERSE_NEXT_TAB_GROUP);
}

void MotifUi::raise(Dlg d, int id) {
  Widget w = widget(d, id);
  if (!w) return;
  Widget shell = XtParent(w);
  // a shown dialog whose message made it grow is pulled back onto the screen
  if (XtIsShell(shell)) keep_on_screen(shell);
  // An unrealized shell has no window yet, and mapping or raising it would be an X error.
  if (XtIsRealized(shell)) {
    XtMapWidget(shell);
    XRaiseWindow(XtDisplay(shell), XtWindow(shell));
  }
}

// Even with 0 ms the function runs later, from the event loop, and not inside this call;
// on_callback relies on that. The timer's id is not kept, so a timeout cannot be cancelled, and
// whatever fn refers to must last until it has run.
void MotifUi::add_timeout(int ms, std::function<void()> fn) {
  XtAppAddTimeOut(app_, static_cast<unsigned long>(ms), kyg_timeout,
                  new std::function<void()>(std::move(fn)));
}

// Does not return: the process ends here, and objects on the callers' stacks are not destroyed.
void MotifUi::quit(int status) {
  std::fflush(stdout);
  std::exit(status);
}

// Writes one line per widget of all_, in the order they were built; dialog boards and scrolled
// windows are not in that list. The text comes last because it may contain blanks, so a reader
// should take the rest of the line.
void MotifUi::dump_state(const std::string& path) {
  // Written whole (write_file_replacing), so that a reader never sees half.
  std::ostringstream out;
  for (auto& [dlg, w] : all_) {
    XtPointer ud = nullptr;
    Position x = 0, y = 0;
    Dimension wd = 0, ht = 0;
    XtVaGetValues(w, XmNuserData, &ud, XmNx, &x, XmNy, &y, XmNwidth, &wd, XmNheight, &ht, nullptr);
    const int id = static_cast<int>(reinterpret_cast<intptr_t>(ud));
    std::string t;
    // Stays -1 for anything but a toggle, which tells "not a toggle" from "off".
    int state = -1;
    if (XmIsTextField(w)) {
      char* s = XmTextFieldGetString(w);
      t = s ? s : "";
      XtFree(s);
    } else if (XmIsText(w)) {
      char* s = XmTextGetString(w);
      t = s ? s : "";
      XtFree(s);
    } else if (XmIsLabel(w)) {
      // Push buttons, cascades and toggles are label subclasses and come through here too. A
      // fitted label gives its message without the added breaks.
      t = label_text(w);
      if (XmIsToggleButton(w)) state = XmToggleButtonGetState(w) ? 1 : 0;
    }
    // Keeps each widget on one line of the dump; a '|' already in the text cannot be told apart
    // from a former newline.
    for (char& c : t)
      if (c == '\n') c = '|';
    // where the widget lies on the screen (menu entries included), for
    // pointer input from outside
    Position rx = -1, ry = -1;
    // Without a window there is no place on the screen, and root stays -1,-1.
    if (XtIsRealized(w)) XtTranslateCoords(w, 0, 0, &rx, &ry);
    out << dlg_name(dlg) << ' ' << id << ' ' << XtName(w) << " managed=" << (XtIsManaged(w) ? 1 : 0)
        << " sensitive=" << (XtIsSensitive(w) ? 1 : 0) << " set=" << state << " geometry=" << wd
        << 'x' << ht << '+' << x << '+' << y << " root=" << rx << ',' << ry << " text=" << t
        << '\n';
  }
  (void)kyp::write_file_replacing(path, out.str());
}

}  // namespace kyg
