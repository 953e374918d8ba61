// The viewer windows' common look: "Papaya Whip" backgrounds with black
// text, "Peach Puff" push buttons, white text fields and lists, the shadow
// colours of each kind of widget, the blue select colour of toggles and the
// two lucida fonts. They are resource defaults of the widget classes, put
// into the screen's resource database before the windows are built, so
// that every widget takes them at its creation and a builder that gives a
// resource itself (the drawing areas' white) keeps its own value.
//
// The colour names are turned into pixels by the viewer's own converter:
// the named colours the windows use are the viewer's cells (whichever
// colormap it runs on), any other name goes to the toolkit's converter.
#include <X11/IntrinsicP.h>
#include <X11/Xresource.h>
#include <Xm/Label.h>
#include <Xm/TextF.h>
#include <Xm/Xm.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "windows/x_viewer.hpp"
#include "lib/common/output_file.hpp"

namespace viewer {

namespace {

constexpr const char* kBold = "-*-lucida-bold-r-*-*-*-120-75-75-*-*-iso8859-1";
constexpr const char* kMedium = "-*-lucida-medium-r-*-*-*-120-75-75-*-*-iso8859-1";

// Resource specifications and their values. An entry naming a widget
// class takes precedence over the loose "*resource" entries for widgets of
// that class.
struct Entry {
  const char* spec;
  const char* value;
};
constexpr Entry kLook[] = {
    {"*background", "Papaya Whip"},
    {"*foreground", "Black"},
    {"*topShadowColor", "White"},
    {"*bottomShadowColor", "Gray65"},
    {"*fontList", kBold},
    {"*XmPushButton.background", "Peach Puff"},
    {"*XmPushButton.bottomShadowColor", "Gray40"},
    {"*XmToggleButton.bottomShadowColor", "Gray40"},
    {"*XmToggleButton.selectColor", "#729fff"},
    // the contrast slider
    {"*XmScale*background", "Peach Puff"},
    {"*XmScale*bottomShadowColor", "Gray40"},
    {"*XmArrowButton.topShadowColor", "Gray65"},
    {"*XmArrowButton.bottomShadowColor", "Black"},
    {"*XmTextField.background", "White"},
    {"*XmTextField.topShadowColor", "Gray65"},
    {"*XmTextField.bottomShadowColor", "Black"},
    {"*XmTextField.fontList", kMedium},
    {"*XmText.background", "White"},
    {"*XmText.topShadowColor", "Gray65"},
    {"*XmText.bottomShadowColor", "Black"},
    {"*XmText.fontList", kMedium},
    {"*XmList.background", "White"},
    {"*XmList.fontList", kMedium},
    // the help texts: black on white
    {"*lorp_helpDialog*XmLabel.background", "White"},
    {"*lorp_helpDialog*XmLabel.topShadowColor", "Peach Puff"},
    {"*lorp_helpDialog*XmLabel.bottomShadowColor", "Gray40"},
};

// The colours the viewer holds cells for, by the names the windows use.
struct NamedCell {
  const char* name;
  unsigned long ColorState::*pixel;
};
constexpr NamedCell kCells[] = {
    {"Black", &ColorState::blackpixel},          {"White", &ColorState::whitepixel},
    {"#ff3232", &ColorState::redpixel},          {"Peach Puff", &ColorState::peachpuffpixel},
    {"Papaya Whip", &ColorState::papayawhippixel}, {"Gray40", &ColorState::gray40pixel},
    {"Gray65", &ColorState::gray65pixel},        {"#729fff", &ColorState::bluepixel},
};

// String to Pixel. The arguments are the screen and colormap the
// toolkit's own converter needs, then the viewer's X state. Any other name
// (the toolkit's own defaults among them) goes to the toolkit's converter,
// without a message.
Boolean my_CONVERT(Display* d, XrmValuePtr args, Cardinal* num_args, XrmValuePtr from,
                   XrmValuePtr to, XtPointer* data) {
  if (*num_args == 3 && from->addr != nullptr) {
    const auto& x = *reinterpret_cast<const XState*>(args[2].addr);
    const char* name = static_cast<const char*>(from->addr);
    for (const NamedCell& c : kCells) {
      if (std::strcmp(name, c.name) != 0) continue;
      static Pixel result;
      result = x.ctx->col.*c.pixel;
      if (to->addr == nullptr) {
        to->addr = reinterpret_cast<XPointer>(&result);
      } else {
        if (to->size < sizeof(Pixel)) {
          to->size = sizeof(Pixel);
          return False;
        }
        std::memcpy(to->addr, &result, sizeof(Pixel));
      }
      to->size = sizeof(Pixel);
      return True;
    }
  }
  Cardinal two = 2;
  return XtCvtStringToPixel(d, args, &two, from, to, data);
}

}  // namespace

XtWidgetGeometry size_needed(Widget w) {
  XtWidgetGeometry pref{};
  XtQueryGeometry(w, nullptr, &pref);
  if (!XmIsLabel(w)) return pref;
  // a label of a fixed size answers with that size: its text's extent
  // in its font with its margins, shadow and highlight
  XmString label = nullptr;
  XmFontList fonts = nullptr;
  Dimension highlight = 0, shadow = 0, mw = 0, mh = 0, ml = 0, mr = 0, mt = 0, mb = 0;
  XtVaGetValues(w, XmNlabelString, &label, XmNfontList, &fonts, XmNhighlightThickness, &highlight,
                XmNshadowThickness, &shadow, XmNmarginWidth, &mw, XmNmarginHeight, &mh,
                XmNmarginLeft, &ml, XmNmarginRight, &mr, XmNmarginTop, &mt, XmNmarginBottom, &mb,
                nullptr);
  if (label && fonts) {
    Dimension tw = 0, th = 0;
    XmStringExtent(fonts, label, &tw, &th);
    const int edge = highlight + shadow;
    pref.width = std::max<int>(pref.width, tw + 2 * (edge + mw) + ml + mr);
    pref.height = std::max<int>(pref.height, th + 2 * (edge + mh) + mt + mb);
  }
  if (label) XmStringFree(label);
  return pref;
}

namespace {

// The width a text field needs to show all of its text with the cursor
// after it: the text in the field's font, its margins, shadow and
// highlight.
int field_width_needed(Widget w) {
  XmFontList fonts = nullptr;
  Dimension shadow = 0, highlight = 0, margin = 0;
  XtVaGetValues(w, XmNfontList, &fonts, XmNshadowThickness, &shadow, XmNhighlightThickness,
                &highlight, XmNmarginWidth, &margin, nullptr);
  char* text = XmTextFieldGetString(w);
  int width = 0;
  if (fonts && text && *text) {
    XmString s = XmStringCreateLocalized(text);
    width = XmStringWidth(fonts, s);
    XmStringFree(s);
  }
  XtFree(text);
  return width + 2 * (shadow + highlight + margin) + 1;
}

// One line per managed widget below `w`: its path of names from the shell,
// its class, its window (0 before it is realised), place and size in its
// parent, the size it asks for (a text field: the width its text needs)
// and the frame it draws inside its edges.
void layout_lines(Widget w, const std::string& path, std::string& out) {
  if (w == nullptr || w->core.being_destroyed) return;
  const std::string here = path.empty() ? XtName(w) : path + "/" + XtName(w);
  if (!XtIsShell(w) && XtIsManaged(w)) {
    XtWidgetGeometry pref = size_needed(w);
    if (XmIsTextField(w)) pref.width = field_width_needed(w);
    Dimension inset = 0;  // the frame a manager draws inside its edges
    if (XmIsManager(w)) XtVaGetValues(w, XmNshadowThickness, &inset, nullptr);
    char line[512];
    std::snprintf(line, sizeof line, "%s %s %lu %d %d %d %d %d %d %d\n", here.c_str(),
                  XtClass(w)->core_class.class_name, XtIsWidget(w) ? XtWindow(w) : 0UL,
                  w->core.x, w->core.y, w->core.width, w->core.height, pref.width, pref.height,
                  inset);
    out += line;
  } else if (!XtIsShell(w)) {
    return;  // nothing below an unmanaged widget is shown
  }
  if (XtIsComposite(w)) {
    const CompositeWidget cw = reinterpret_cast<CompositeWidget>(w);
    for (Cardinal i = 0; i < cw->composite.num_children; ++i)
      layout_lines(cw->composite.children[i], here, out);
  }
  for (Cardinal i = 0; i < w->core.num_popups; ++i) layout_lines(w->core.popup_list[i], here, out);
}

}  // namespace

void write_layout_dump(XState& x) {
  if (!x.app_shell || x.dump_path.empty()) return;
  std::string out;
  for (Cardinal i = 0; i < x.app_shell->core.num_popups; ++i)
    layout_lines(x.app_shell->core.popup_list[i], "", out);
  if (out == x.layout_written) return;
  x.layout_written = out;
  (void)kyp::write_file_replacing(x.dump_path + ".layout", out);
}

void install_look(XState& x) {
  XtConvertArgRec args[] = {
      {XtWidgetBaseOffset, reinterpret_cast<XtPointer>(XtOffsetOf(WidgetRec, core.screen)),
       sizeof(Screen*)},
      {XtWidgetBaseOffset, reinterpret_cast<XtPointer>(XtOffsetOf(WidgetRec, core.colormap)),
       sizeof(Colormap)},
      {XtAddress, reinterpret_cast<XtPointer>(&x), sizeof(XState*)},
  };
  XtAppSetTypeConverter(x.app, XtRString, XtRPixel, my_CONVERT, args, XtNumber(args), XtCacheNone,
                        nullptr);
  XrmDatabase db = XtScreenDatabase(XtScreen(x.app_shell));
  for (const Entry& e : kLook) XrmPutStringResource(&db, e.spec, e.value);
}

}  // namespace viewer
