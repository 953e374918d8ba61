// The window builders (image, control, magnifier, line) with the callbacks
// of their controls.
#include <X11/Shell.h>
#include <Xm/ArrowB.h>
#include <Xm/BulletinB.h>
#include <Xm/DrawingA.h>
#include <Xm/Label.h>
#include <Xm/List.h>
#include <Xm/PushB.h>
#include <Xm/RowColumn.h>
#include <Xm/Scale.h>
#include <Xm/Text.h>
#include <Xm/TextF.h>
#include <Xm/ToggleB.h>
#include <Xm/Xm.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "display/colors.hpp"
#include "display/draw.hpp"
#include "display/loading.hpp"
#include "display/mapping.hpp"
#include "display/statistics.hpp"
#include "formats/numeric.hpp"
#include "spots/spot_loading.hpp"
#include "startup/file_chooser.hpp"
#include "windows/arglist.hpp"
#include "windows/data_windows.hpp"
#include "windows/x_viewer.hpp"

namespace viewer {

// Builds the viewer's Motif windows and wires their controls to the shared XState, whose address
// the control callbacks get as client data. Small helpers create the shells, boards, fields and
// radio boxes; a toggle or arrow carries its meaning as a number in XmNuserData, which its
// callback reads back, checks or maps, stores in the ViewerContext and follows with a redraw.
// build_windows must run first, since it fills the widget pointers that the callbacks, list_files,
// init_filechooser, show_stats and init_win_pos use. Settings typed into text fields stay in the
// widgets until a callback reads them, so field text and stored values can differ for a while.
ArgList setupvisual(const XState& x) {
  ArgList a;
  // X refuses a window whose visual or depth does not fit the rest of its attributes, so depth,
  // visual and colormap go together. The list is added to each widget built here, because a child
  // left with the defaults could clash with a shell on another visual.
  if (x.myvisual != x.defaultvisual) {
    a.add(XmNdepth, x.mydepth);
    a.add(XmNvisual, x.myvisual);
    a.add(XmNcolormap, x.mycolormap);
  } else if (x.ctx->opt.use_colormap == 1) {
    // On the default visual the depth and visual already match, so the colormap and a foreground
    // from it are enough. With neither condition met the list stays empty and the toolkit defaults
    // hold.
    a.add(XmNcolormap, x.mycolormap);
    a.add(XmNforeground, x.ctx->col.blackpixel);
  }
  return a;
}

namespace {

// An X logical font description: the 120 is the size in tenths of a point, so 12 point, at 75 by
// 75 dots per inch. build_windows has Motif convert this string to a font list.
constexpr const char* kBoldFont = "-*-lucida-bold-r-*-*-*-120-75-75-*-*-iso8859-1";

// Creates the shell without showing it; XtPopup does that later. XmDO_NOTHING means that a close
// request from the window manager does not by itself destroy or hide the shell, so the widget
// pointers kept in XState are not left dangling by it.
Widget shell(XState& x, const char* name, const char* title, int px, int py, int w, int h) {
  ArgList a = setupvisual(x);
  a.add(XmNtitle, title);
  a.add(XmNx, px);
  a.add(XmNy, py);
  a.add(XmNwidth, w);
  a.add(XmNheight, h);
  a.add(XmNdeleteResponse, XmDO_NOTHING);
  return XtCreatePopupShell(name, topLevelShellWidgetClass, x.app_shell, a.data(), a.size());
}

// Returns the board unmanaged, unlike drawing_area and group_box. The caller adds the children
// first and manages the board afterwards, so the layout is settled once. XmRESIZE_NONE keeps w x h
// whatever the children ask for, which the fixed coordinates rely on.
Widget board(XState& x, Widget parent, const char* name, int w, int h) {
  ArgList a = setupvisual(x);
  a.add(XmNwidth, w);
  a.add(XmNheight, h);
  a.add(XmNmarginWidth, 0);
  a.add(XmNmarginHeight, 0);
  a.add(XmNshadowThickness, 0);
  a.add(XmNresizePolicy, XmRESIZE_NONE);
  return XmCreateBulletinBoard(parent, const_cast<char*>(name), a.data(), a.size());
}

// The white background comes from the viewer's own colour state and not from the toolkit default,
// since the window may use a colormap of its own in which the default pixel would show another
// colour.
Widget drawing_area(XState& x, Widget parent, const char* name, int px, int py, int w, int h) {
  ArgList a = setupvisual(x);
  a.add(XmNx, px);
  a.add(XmNy, py);
  a.add(XmNwidth, w);
  a.add(XmNheight, h);
  a.add(XmNmarginWidth, 0);
  a.add(XmNmarginHeight, 0);
  a.add(XmNbackground, x.ctx->col.whitepixel);
  a.add(XmNresizePolicy, XmRESIZE_NONE);
  Widget w2 = XmCreateDrawingArea(parent, const_cast<char*>(name), a.data(), a.size());
  XtManageChild(w2);
  return w2;
}

// The position is set before the widget is managed, so that it does not appear first at the
// parent's origin and then jump.
Widget place(Widget w, int px, int py) {
  XtVaSetValues(w, XmNx, px, XmNy, py, nullptr);
  XtManageChild(w);
  return w;
}

// A widget of a fixed size whose text needs more room grows to the size it
// asks for, on the side away from its alignment (a centred text on both),
// so that its text is never cut.
void fit_text(Widget w) {
  // Worked case: a centred label at x 23, 57 wide and needing 65, gives grow_w 8 and shift 4, so
  // it ends at x 19 with width 65. Right-aligned it would move the full 8 to x 15 and keep its
  // right edge; left-aligned it would stay at x 23.
  const XtWidgetGeometry pref = size_needed(w);
  Dimension width = 0, height = 0;
  Position px = 0, py = 0;
  unsigned char alignment = XmALIGNMENT_BEGINNING;
  XtVaGetValues(w, XmNwidth, &width, XmNheight, &height, XmNx, &px, XmNy, &py, XmNalignment,
                &alignment, nullptr);
  // A widget that is large enough in both directions is left untouched, so this can be called
  // again without further growth.
  if (pref.width <= width && pref.height <= height) return;
  // The Dimension values are promoted to int, so a widget larger than needed in one direction
  // gives a negative difference there; the max turns that into no growth instead of a shrink.
  const int grow_w = std::max(0, pref.width - width), grow_h = std::max(0, pref.height - height);
  const int shift = alignment == XmALIGNMENT_END      ? grow_w
                    : alignment == XmALIGNMENT_CENTER ? grow_w / 2
                                                      : 0;
  // Extra height is split above and below whatever the alignment: 20 high and needing 24 moves y
  // up by 2, so the text stays on its line beside neighbouring fields.
  XtVaSetValues(w, XmNx, px - shift, XmNy, py - grow_h / 2, XmNwidth, width + grow_w, XmNheight,
                height + grow_h, nullptr);
}

// A label; with a width, a caption right-aligned in a box that wide.
Widget label(XState& x, Widget parent, const char* name, const char* text, int px, int py,
             int width = 0) {
  // Without a width the label takes the size of its text. With one, recomputeSize is turned off so
  // that the label keeps the box and its right edge lines up with the other captions of the
  // column; fit_text then widens it to the left if the text does not fit.
  ArgList a = setupvisual(x);
  XmString s = XmStringCreateLocalized(const_cast<char*>(text));
  a.add(XmNlabelString, s);
  if (width > 0) {
    a.add(XmNwidth, width);
    a.add(XmNalignment, XmALIGNMENT_END);
    a.add(XmNrecomputeSize, False);
  }
  Widget w = XmCreateLabel(parent, const_cast<char*>(name), a.data(), a.size());
  // The widget keeps its own copy of the compound string, so this one is freed as soon as the
  // widget exists. The same pattern recurs wherever a label string is made.
  XmStringFree(s);
  place(w, px, py);
  fit_text(w);
  return w;
}

// A label of w x h at (px, py) with its text centred.
Widget centred_label(XState& x, Widget parent, const char* name, const char* text, int px, int py,
                     int w, int h) {
  // label() fits the widget at its natural size, which says nothing about w x h. The box is
  // therefore imposed afterwards and fitted a second time, growing to both sides because the
  // alignment is centred by then.
  Widget l = label(x, parent, name, text, px, py);
  XtVaSetValues(l, XmNrecomputeSize, False, XmNalignment, XmALIGNMENT_CENTER, XmNwidth, w,
                XmNheight, h, nullptr);
  fit_text(l);
  return l;
}

// The callback gets the address of x, not a copy, so the XState has to outlive the button. The
// other helpers that take a callback rely on the same.
Widget push_button(XState& x, Widget parent, const char* name, const char* text, int px, int py,
                   XtCallbackProc cb) {
  ArgList a = setupvisual(x);
  XmString s = XmStringCreateLocalized(const_cast<char*>(text));
  a.add(XmNlabelString, s);
  Widget b = XmCreatePushButton(parent, const_cast<char*>(name), a.data(), a.size());
  XmStringFree(s);
  XtAddCallback(b, XmNactivateCallback, cb, &x);
  return place(b, px, py);
}

// One toggle of a radio box: widget name, label, user data.
struct Choice {
  // The name is also the key by which the window builders find a toggle again with XtNameToWidget,
  // so the two spellings must agree. With managed false the toggle is created and can be looked
  // up, but it takes no room in the box and the user cannot press it.
  const char* name;
  const char* label;
  long data;
  bool managed = true;
};

// A radio box of the given toggles, `set` (an index) on; each toggle's arm
// callback reads its user data.
Widget choice_box(XState& x, Widget parent, const char* name, int px, int py,
                  const std::vector<Choice>& toggles, int set, XtCallbackProc cb,
                  bool horizontal = true) {
  // `set` counts positions in the list and is unrelated to the user data: for the colours box, 2
  // selects "64", whose data is 64. Creating a toggle as set does not run its callback, so the
  // starting choice has to agree with the value already stored in the context.
  ArgList a = setupvisual(x);
  a.add(XmNorientation, horizontal ? XmHORIZONTAL : XmVERTICAL);
  a.add(XmNspacing, 0);
  a.add(XmNmarginWidth, 0);
  a.add(XmNmarginHeight, 0);
  Widget box = XmCreateRadioBox(parent, const_cast<char*>(name), a.data(), a.size());
  int i = 0;
  for (const Choice& c : toggles) {
    ArgList b = setupvisual(x);
    XmString s = XmStringCreateLocalized(const_cast<char*>(c.label));
    b.add(XmNlabelString, s);
    b.add(XmNset, i == set ? XmSET : XmUNSET);
    // The number itself travels in the pointer-sized resource and no memory is pointed to, so
    // nothing has to be freed. user_data() makes the reverse cast.
    b.add(XmNuserData, static_cast<XtPointer>(reinterpret_cast<void*>(c.data)));
    b.add(XmNhighlightThickness, 0);
    Widget t = XmCreateToggleButton(box, const_cast<char*>(c.name), b.data(), b.size());
    XmStringFree(s);
    // The arm callback runs for the toggle being pressed. A value-changed callback would run also
    // for the toggle that the radio box switches off, and each change would then be handled twice.
    // Pressing the toggle that is already on arms it too, so callbacks must tolerate a repeated
    // choice.
    XtAddCallback(t, XmNarmCallback, cb, &x);
    // The counter below advances also for an unmanaged toggle, so hiding an entry does not shift
    // the index that `set` refers to.
    if (c.managed) XtManageChild(t);
    ++i;
  }
  return place(box, px, py);
}

// A framed group box of w x h at (px, py) and the board inside it.
Widget group_box(XState& x, Widget parent, const char* name, int px, int py, int w, int h) {
  // The group is managed at once, while still empty; the callers then add controls at coordinates
  // relative to this group and not to the window. XmRESIZE_NONE keeps the empty group from
  // collapsing and later children from stretching it.
  ArgList a = setupvisual(x);
  a.add(XmNx, px);
  a.add(XmNy, py);
  a.add(XmNwidth, w);
  a.add(XmNheight, h);
  a.add(XmNshadowType, XmSHADOW_ETCHED_IN);
  a.add(XmNshadowThickness, 2);
  a.add(XmNresizePolicy, XmRESIZE_NONE);
  a.add(XmNmarginWidth, 0);
  a.add(XmNmarginHeight, 0);
  Widget b = XmCreateBulletinBoard(parent, const_cast<char*>(name), a.data(), a.size());
  XtManageChild(b);
  return b;
}

// A radio box of the control window: w x h at its place with a border of
// one pixel, no margins but `margin_height` above and below.
void framed_group(Widget box, int w, int h, Pixel border, int margin_height) {
  // A row-column widget normally sizes itself to its toggles. Both resize resources are turned off
  // so that the frame keeps the given w x h and stays aligned with its neighbours in the control
  // window.
  XtVaSetValues(box, XmNwidth, w, XmNheight, h, XmNresizeWidth, False, XmNresizeHeight, False,
                XmNborderWidth, 1, XmNborderColor, border, XmNmarginHeight, margin_height, nullptr);
}

// A display-limit field of the control window: 62 x 22, white, a shadow of
// one pixel.
Widget limit_field(XState& x, Widget parent, const char* name, int px, int py) {
  ArgList a = setupvisual(x);
  a.add(XmNwidth, 62);
  a.add(XmNheight, 22);
  a.add(XmNshadowThickness, 1);
  a.add(XmNhighlightThickness, 1);
  a.add(XmNmarginHeight, 2);
  Widget f = XmCreateTextField(parent, const_cast<char*>(name), a.data(), a.size());
  return place(f, px, py);
}

// A check toggle whose arm callback reads the state before the press.
Widget check_toggle(XState& x, Widget parent, const char* name, const char* text, bool set, int px,
                    int py, XtCallbackProc cb) {
  // XmN_OF_MANY gives the square check mark of an independent toggle. Since the arm callback sees
  // the old state, its handler has to store the opposite of XmToggleButtonGetState.
  ArgList a = setupvisual(x);
  XmString s = XmStringCreateLocalized(const_cast<char*>(text));
  a.add(XmNlabelString, s);
  a.add(XmNset, set ? XmSET : XmUNSET);
  a.add(XmNindicatorType, XmN_OF_MANY);
  Widget t = XmCreateToggleButton(parent, const_cast<char*>(name), a.data(), a.size());
  XmStringFree(s);
  XtAddCallback(t, XmNarmCallback, cb, &x);
  return place(t, px, py);
}

// An arrow has no state of its own; `data` tells the handler which way to step. The shape and the
// number are given separately, so a caller must keep them in agreement with the handler: for the
// beam, right and up are 0, left and down are 1.
Widget arrow(XState& x, Widget parent, const char* name, unsigned char direction, long data, int px,
             int py, XtCallbackProc cb) {
  ArgList a = setupvisual(x);
  a.add(XmNarrowDirection, direction);
  a.add(XmNwidth, 22);
  a.add(XmNheight, 22);
  a.add(XmNuserData, static_cast<XtPointer>(reinterpret_cast<void*>(data)));
  Widget w = XmCreateArrowButton(parent, const_cast<char*>(name), a.data(), a.size());
  XtAddCallback(w, XmNactivateCallback, cb, &x);
  return place(w, px, py);
}

}  // namespace

// Typed input of the numeric fields: digits, a sign at the start, one
// decimal point; anything else is refused (also used by the data windows).
void LorpVerifyNumericCB(Widget w, XtPointer, XtPointer call) {
  // Runs before the change is made, so the field still holds the old text. The new text is judged
  // against what will remain once the replaced stretch is gone. Strings set by the program pass
  // through here too, so they have to fit the same rules.
  auto* cb = static_cast<XmTextVerifyCallbackStruct*>(call);
  // A deletion brings no text and is let through. A field can therefore become empty, and atoi or
  // atof then read it as 0.
  if (!cb->text || !cb->text->ptr || cb->text->length == 0) return;
  char* now = XmTextFieldGetString(w);
  std::string text = now ? now : "";
  XtFree(now);
  const auto start = static_cast<std::size_t>(std::max<XmTextPosition>(cb->startPos, 0));
  const auto end = static_cast<std::size_t>(std::max<XmTextPosition>(cb->endPos, 0));
  // The selection about to be replaced is taken out first. In "12.5" with the "." selected (2 to
  // 3) this leaves "125", so typing a new "." is accepted, while it would count as a second point
  // if the old text were searched. The test on start is needed because string::erase throws when
  // it begins past the end.
  if (start <= text.size()) text.erase(start, std::min(end, text.size()) - start);
  bool point = text.find('.') != std::string::npos;
  for (int i = 0; i < cb->text->length; ++i) {
    const char c = cb->text->ptr[i];
    // The position is the one in the field, not in the inserted piece: a "-" typed at position 0
    // passes, and the same sign at position 3 is refused.
    const std::size_t at = start + static_cast<std::size_t>(i);
    const bool ok =
        (c >= '0' && c <= '9') || ((c == '-' || c == '+') && at == 0) || (c == '.' && !point);
    if (c == '.') point = true;
    if (!ok) {
      // One bad character turns down the whole insertion. Pasting "1.2.3" stops at its second
      // point and leaves the field as it was.
      cb->doit = False;
      return;
    }
  }
}

namespace {

// `activate` runs on Return and may be null, as it is for the fields of the statistics window; the
// input check is attached either way. Typing alone stores nothing in the context.
Widget numeric_field(XState& x, Widget parent, const char* name, int px, int py, int w,
                     XtCallbackProc activate) {
  ArgList a = setupvisual(x);
  a.add(XmNwidth, w);
  a.add(XmNmarginHeight, 2);
  // narrow margins: the numbers fill the fields' given widths
  a.add(XmNmarginWidth, 1);
  a.add(XmNhighlightThickness, 0);
  Widget f = XmCreateTextField(parent, const_cast<char*>(name), a.data(), a.size());
  if (activate) XtAddCallback(f, XmNactivateCallback, activate, &x);
  XtAddCallback(f, XmNmodifyVerifyCallback, LorpVerifyNumericCB, nullptr);
  return place(f, px, py);
}

Widget caption(XState& x, Widget parent, const char* name, const char* text, int px, int py,
               int w) {
  return label(x, parent, name, text, px, py, w);
}

// A widget that was given no user data yields 0, which is a valid choice for most handlers here,
// so a new toggle or arrow must be given its number explicitly.
long user_data(Widget w) {
  XtPointer p = nullptr;
  XtVaGetValues(w, XmNuserData, &p, nullptr);
  return reinterpret_cast<long>(p);
}

// The cast is unchecked. It holds for callbacks registered with &x; LorpVerifyNumericCB is
// registered with a null pointer and must not use it.
XState& state(XtPointer client) { return *static_cast<XState*>(client); }

// Remaps and redraws the image after a change of limits or colour count.
void remap_and_redraw(XState& x) {
  // map_image comes before display_image, so that what is drawn reflects the new limits or
  // colours; the colour scale and the magnifier follow. Without an image on screen the call does
  // nothing, and the changed settings simply stay stored.
  ViewerContext& c = *x.ctx;
  if (!c.disp.image_up) return;
  map_image(c);
  display_image(c);
  c.ui->draw_colorscale();
  c.ui->redraw_magnifier();
}

// The table is computed in the colour state first and then stored in the display, so the order
// matters. The image is not mapped again here, which keeps it light enough to run for each step of
// a contrast drag.
void recolor(XState& x) {
  init_colors(x.ctx->col);
  store_colors(x);
  x.ctx->ui->flush();
}

// --- callbacks -----------------------------------------------------------------

void ScaleCallback(Widget w, XtPointer client, XtPointer) {
  // The user data picks the scale: 0 is full size, 1 half, 2 a quarter and 3 the negative entry
  // behind the "Auto" toggle. Code that needs a plain factor takes the absolute value, as
  // set_linewidth does. A number outside 0 to 3 leaves the scale as it was.
  XState& x = state(client);
  ViewerContext& c = *x.ctx;
  static constexpr float kScales[] = {1.0f, 0.5f, 0.25f, -1.0f};
  const long u = user_data(w);
  c.ui->busy(true);
  if (u < 0 || u > 3) {
    std::fprintf(stderr, "Bad user data...\n");
    std::fflush(stderr);
  } else {
    c.disp.scale_factor = kScales[u];
    if (c.disp.image_up) display_image(c);
  }
  c.ui->busy(false);
  c.ui->flush();
}

// Changes the palette without mapping the image again. After bad user data the old colorflag
// stays, but the ramp is still reset and stored again.
void ColormapCallback(Widget w, XtPointer client, XtPointer) {
  XState& x = state(client);
  ColorState& col = x.ctx->col;
  const long u = user_data(w);  // 0 Heat, 1 Gray, 2 Rainbow
  if (u < 0 || u > 2) {
    std::fprintf(stderr, "Got Bad user data.\n");
    std::fflush(stderr);
  } else {
    col.colorflag = static_cast<int>(u);
    // the window around the picture takes the ramp's first colour
    if (x.imageWindow) XtVaSetValues(x.imageWindow, XmNbackground, col.pixels[0], nullptr);
    // overflow: blue on Heat, yellow on Gray, green on Rainbow
    XColor o{};
    // The overflow colour keeps its own cell and only the cell's contents change, so overflowed
    // pixels already drawn take the new colour without a redraw. For Gray, red and green are full
    // and blue is 0, which gives yellow.
    o.pixel = col.ovf_pixel;
    o.flags = DoRed | DoGreen | DoBlue;
    o.red = u == 1 ? 65535 : 0;
    o.green = u == 0 ? 0 : 65535;
    o.blue = u == 0 ? 65535 : 0;
    XStoreColor(x.display, x.mycolormap, &o);
  }
  // Changing the background resource does not repaint by itself what is already visible, so the
  // window is cleared. It must be realized first, since before that it has no X window to clear.
  if (x.imageWindow && XtIsRealized(x.imageWindow))
    XClearWindow(x.display, XtWindow(x.imageWindow));
  // a new palette starts from the plain ramp (a colour-bar drag is undone)
  for (int i = 0; i < MAX_NCOLORS; ++i) col.color_indices[i] = i;
  // This has to come after colorflag and the index ramp are set, as the table is built from the
  // colour state; the colour bar is drawn last.
  recolor(x);
  x.ctx->ui->draw_colorscale();
}

// Registered for arming, so the toggle still shows the state before the press and the new flag is
// its opposite. The index ramp is put back to the identity as well, which undoes any shift made on
// the colour bar.
void InvertCallback(Widget w, XtPointer client, XtPointer) {
  XState& x = state(client);
  ColorState& col = x.ctx->col;
  col.invert_colors = XmToggleButtonGetState(w) ? 0 : 1;
  for (int i = 0; i < MAX_NCOLORS; ++i) col.color_indices[i] = i;
  recolor(x);
}

// Turns the slider value into an exponential curve in two pieces, so that equal steps multiply the
// result by equal factors. Value 100 gives 0.5, 50 gives 0.5 x 2.6 = 1.3, and 0 gives 1.3 x
// 5.3846154 = 7.0. Both pieces give 1.3 at the middle, so the contrast does not jump there; a
// change to one constant needs the matching change in the other.
double contrast_alpha(int v) {
  const double c = 100 - v;
  if (c <= 50) return 0.5 * std::exp(c * std::log(2.6) / 50);
  return 1.3 * std::exp((c - 50) * std::log(5.3846154) / 50);
}

// Serves both the drag and the value-changed callback of the slider, so the contrast follows the
// pointer and also settles after a jump that is no drag.
void contrast_dragCallback(Widget, XtPointer client, XtPointer call) {
  XState& x = state(client);
  const auto* cb = static_cast<XmScaleCallbackStruct*>(call);
  x.ctx->col.alpha = static_cast<float>(contrast_alpha(cb->value));
  recolor(x);
}

// Resolution Rings: 0 Off, 1 On.
void RingsCallback(Widget w, XtPointer client, XtPointer) {
  XState& x = state(client);
  ViewerContext& c = *x.ctx;
  c.disp.show_rings = user_data(w) == 1 ? 1 : 0;
  if (c.disp.image_up) display_image(c);
  c.ui->flush();
}

// The choice is stored as user data plus 2: Values 2, Pixels 3 and 3-D 4. The parent of
// mag32_toggle is the whole magnification box, so one call greys out all five sizes for the values
// display and enables them again for the other two.
void MagnifyCallback(Widget w, XtPointer client, XtPointer) {
  XState& x = state(client);
  const long u = user_data(w);  // 0 Values, 1 Pixels, 2 3-D
  if (u < 0 || u > 2) {
    std::fprintf(stderr, "Bad user data.\n");
    return;
  }
  x.ctx->mag.magnify_display = static_cast<int>(u) + 2;
  // marks on the values and pixels displays are dashed, the mesh solid
  if (x.magnify_dA_gc) set_mark_lines(x.display, x.magnify_dA_gc, u != 2);
  // the values display has its own cell size: no magnification to choose
  if (x.mag32_toggle) XtSetSensitive(XtParent(x.mag32_toggle), u != 0);
  draw_magnify(x, -1000, -1000);
}

// The user data is an index: 0 gives 4, 1 gives 8, up to 4 for 64. Any other number keeps the
// present magnification, and the magnifier is redrawn in both cases.
void MagnificationCallback(Widget w, XtPointer client, XtPointer) {
  XState& x = state(client);
  static constexpr int kMag[] = {4, 8, 16, 32, 64};
  const long u = user_data(w);
  if (u >= 0 && u <= 4)
    x.ctx->mag.magnification = kMag[u];
  else
    std::fprintf(stderr, "Got Bad user data...\n");
  draw_magnify(x, -1000, -1000);
}

// Return in either limit field takes both, so a number typed in the other one is not lost. The
// limits are stored even with no image shown; the mapping, redraw and histogram marks wait for
// one.
void limits_activateCallback(Widget, XtPointer client, XtPointer) {
  XState& x = state(client);
  ColorState& col = x.ctx->col;
  // Motif returns a newly allocated string that the caller must release with XtFree. An empty
  // field gives 0, and atoi stops at the first character that is no digit, so "12a" reads as 12.
  auto read = [](Widget f) {
    char* s = XmTextFieldGetString(f);
    const int v = s ? std::atoi(s) : 0;
    XtFree(s);
    return v;
  };
  col.hist_begin = read(x.cmin_textField);
  col.hist_end = read(x.cmax_textField);
  ViewerContext& c = *x.ctx;
  if (c.disp.image_up) {
    c.ui->busy(true);
    remap_and_redraw(x);
    // a histogram in the line window moves its range marks
    c.ui->line_window_histogram();
    c.ui->busy(false);
  }
  c.ui->flush();
}

// Copies the text into a std::string and frees Motif's buffer here, so callers have nothing to
// release. A null result becomes the empty string.
std::string field_string(Widget w) {
  char* s = XmTextFieldGetString(w);
  std::string r = s ? s : "";
  XtFree(s);
  return r;
}

void fclist_activateCallback(Widget, XtPointer client, XtPointer) { list_files(state(client)); }

// Return in the file field, the Load button and a double click in the list all come here. The name
// is sorted by its ending first; what remains is tried as an image and then as a spot or
// prediction file.
void fcapply_activateCalback(Widget, XtPointer client, XtPointer) {
  XState& x = state(client);
  ViewerContext& c = *x.ctx;
  std::string name = chooser_path(field_string(x.fcdir_textField), field_string(x.fcfile_textField));
  if (name.empty()) return;
  // Drops one trailing listing marker. The size test keeps a name consisting of a single "*" from
  // becoming empty.
  if (name.size() > 1 && (name.back() == '*' || name.back() == '@')) name.pop_back();
  // The kind of file by the ending of the whole path (a ".x" inside a
  // directory name is no Denzo file).
  const auto ends = [&name](const char* tail) {
    const std::size_t n = std::strlen(tail);
    return name.size() >= n && name.compare(name.size() - n, n, tail) == 0;
  };
  // These endings skip the existence check and the ".Z" attempt below and go straight to their
  // loader. The size comparison in `ends` keeps compare from being given a start before the
  // beginning of a short name.
  if (ends(".param") || ends(".x") || ends(".xx") || ends(".lrp")) {
    std::fprintf(stderr,
                 ends(".param") ? "Reading Parameter File: %s\n"
                 : ends(".lrp") ? "Reading Lrp \".lrp\" File: %s\n"
                                : "Reading Denzo \".x\" File: %s\n",
                 name.c_str());
    std::fflush(stderr);
    if (ends(".param"))
      denzo_load_param(c, name);
    else
      load_prediction_file(c, name);
    c.ui->draw_image();
    return;
  }
  // If "a.img" is missing, "a.img.Z" is tried, so a compressed image can be asked for by its plain
  // name. The message names what the user asked for, without the added ending.
  std::string file = name;
  if (!isfile(file)) file += ".Z";
  if (!isfile(file)) {
    text(c, "No such file: " + name + "\n");
    return;
  }
  // An image, else a spot list or prediction file (a peaks file, a
  // generate file) over the image shown.
  if (load_image_file(c, file) == -1) {
    // A result of -1 is taken to mean that the file is not of that kind, so the second loader gets
    // its turn only after the image loader has declined. When that one succeeds the image is drawn
    // again so that the spots appear on it.
    if (load_prediction_file(c, file) == -1)
      text(c, "Unknown file type: " + file);
    else
      c.ui->draw_image();
  }
  c.ui->flush();
}

void fcclose_activateCallback(Widget, XtPointer client, XtPointer) {
  XtPopdown(state(client).fcShell);
}

// A click on a list entry: a directory (also a link to one, listed with
// its "@") is entered, a file named without its listing marker.
void bs_Callback(Widget, XtPointer client, XtPointer call) {
  // Browse selection fires on a single click, so a directory is entered at once while a file is
  // merely copied to the file field; loading needs Return, Load or a double click.
  XState& x = state(client);
  const auto* cb = static_cast<XmListCallbackStruct*>(call);
  char* item = nullptr;
  // The text is extracted into an allocated string, which is released with XtFree once its name
  // has been copied. On failure nothing was extracted and the fields stay as they are.
  if (!XmStringGetLtoR(cb->item, const_cast<char*>(XmFONTLIST_DEFAULT_TAG), &item)) {
    std::fprintf(stderr, "No such item: %d\n", cb->item_position);
    return;
  }
  const std::string name = without_marker(item);
  XtFree(item);
  const std::string path = chooser_path(field_string(x.fcdir_textField), name);
  if (isdir(path)) {
    // a directory, or a link to one: entered, named by its absolute path
    // ("../" climbs one level), the file field emptied
    char* real = ::realpath(path.c_str(), nullptr);
    const std::string next = real ? real : path;
    std::free(real);
    XmTextFieldSetString(x.fcdir_textField, const_cast<char*>(next.c_str()));
    XmTextFieldSetInsertionPosition(x.fcdir_textField, static_cast<XmTextPosition>(next.size()));
    // The old file name belongs to the directory just left, so it is removed before the listing.
    // list_files reads the directory from its field, which is why the field had to be updated
    // before the call below.
    XmTextFieldSetString(x.fcfile_textField, const_cast<char*>(""));
    list_files(x);
  } else {
    XmTextFieldSetString(x.fcfile_textField, const_cast<char*>(name.c_str()));
    XmTextFieldSetInsertionPosition(x.fcfile_textField, static_cast<XmTextPosition>(name.size()));
  }
  x.ctx->ui->flush();
}

// A double click on an entry: a file loads (a directory was already entered
// by the click's browse selection).
void default_Callback(Widget w, XtPointer client, XtPointer call) {
  // A double click arrives after the selection callback of its first click, so the fields already
  // show the result of that click. The directory test prevents an entered directory from being
  // handed to the loaders.
  XState& x = state(client);
  if (isdir(chooser_path(field_string(x.fcdir_textField), field_string(x.fcfile_textField))))
    return;
  fcapply_activateCalback(w, client, call);
}

// The list's pop-up menu: 0 newest first, 1 by name.
void fc_sortCallback(Widget w, XtPointer client, XtPointer) {
  // The number is stored directly as the listing mode, so it must match the order in which
  // build_file_chooser numbers its two menu entries. Anything but 0 or 1 is ignored without a
  // message.
  XState& x = state(client);
  const long u = user_data(w);
  if (u != 0 && u != 1) return;
  x.ctx->opt.ls_mode = static_cast<int>(u);
  list_files(x);
  x.ctx->ui->flush();
}

// Sees each button press on the list and acts only on button 3. The menu is positioned from the
// event before it is managed, because managing a pop-up menu is what posts it.
void fc_popup_handler(Widget, XtPointer client, XEvent* e, Boolean*) {
  XState& x = state(client);
  if (e->type != ButtonPress || e->xbutton.button != Button3 || !x.fc_popup) return;
  XmMenuPosition(x.fc_popup, &e->xbutton);
  XtManageChild(x.fc_popup);
}

// --- settings window -------------------------------------------------------------

double field_real(Widget w) { return std::atof(field_string(w).c_str()); }

// Return in this field, or in the two that follow, stores that one value and redraws nothing.
// Leaving the settings window with an image shown stores the fields together.
void distance_activateCallback(Widget w, XtPointer client, XtPointer) {
  state(client).ctx->img.distance = field_real(w);
}
void pixelsize_activateCallback(Widget w, XtPointer client, XtPointer) {
  state(client).ctx->img.pixelsize = static_cast<float>(field_real(w));
}
void wavelength_activateCallback(Widget w, XtPointer client, XtPointer) {
  state(client).ctx->img.wavelength = field_real(w);
}

// The two beam fields in the unit in force (mm in mm mode, pixels
// otherwise) become the beam, in both units.
void take_beam_fields(XState& x) {
  // One unit is read from the fields and the other derived from it, so the pair in img stays
  // consistent. Both coordinates are always converted together, because one output coordinate can
  // depend on both inputs. In pixel mode atoi drops a fraction: "512.7" is taken as 512.
  ViewerContext& c = *x.ctx;
  ImageState& im = c.img;
  if (c.opt.beam_center_mode == 0) {
    im.beam_x_mm = field_real(x.beam_x_textField);
    im.beam_y_mm = field_real(x.beam_y_textField);
    mm_to_pixel(c, im.beam_x_mm, im.beam_y_mm, &im.beam_x_pixels, &im.beam_y_pixels);
  } else {
    im.beam_x_pixels = std::atoi(field_string(x.beam_x_textField).c_str());
    im.beam_y_pixels = std::atoi(field_string(x.beam_y_textField).c_str());
    pixel_to_mm(c, im.beam_x_pixels, im.beam_y_pixels, &im.beam_x_mm, &im.beam_y_mm);
  }
}

// Enter in a beam field: the beam moves there, and its cross and the
// beam-centre file follow.
void beam_activateCallback(Widget, XtPointer client, XtPointer) {
  XState& x = state(client);
  take_beam_fields(x);
  draw_beam_center(x, 1);
  x.ctx->ui->flush();
}

// The pointer leaves the settings window: with an image shown, all five
// fields are taken over as Enter in each would (a value typed without
// Return is not lost), and the cross and the beam-centre file follow when
// the beam moved.
void s_leave_win_func(Widget, XtPointer client, XEvent* e, Boolean*) {
  XState& x = state(client);
  ViewerContext& c = *x.ctx;
  // (moving into a field of the window is no leaving)
  if (!c.disp.image_up || e->xcrossing.detail == NotifyInferior) return;
  // Reading all the fields without asking which of them changed is simple and harmless for those
  // still showing the stored value. A field left empty is read as 0.
  c.img.wavelength = field_real(x.wavelength_textField);
  c.img.distance = field_real(x.distance_textField);
  c.img.pixelsize = static_cast<float>(field_real(x.pixelsize_textField));
  take_beam_fields(x);
  // Compared in pixels, the unit in which both modes meet. Without this test the cross would be
  // redrawn each time the pointer passed out of the window.
  if (c.img.beam_x_pixels != c.last_beam_x || c.img.beam_y_pixels != c.last_beam_y) {
    draw_beam_center(x, 1);
    c.ui->flush();
  }
}

// Arm callback: on (the toggle is about to be set) the current values stay
// for the next images; off restores the command-line flags.
void FixSettingsCallback(Widget w, XtPointer client, XtPointer) {
  XState& x = state(client);
  ImageState& im = x.ctx->img;
  // The flags are saved at the first press only. Suppose distance_set was 0: switching on makes it
  // 1 and switching off brings back the saved 0. Saving again at a later press could store the
  // forced 1 as if it had come from the command line.
  if (!x.fix_flags_saved) {
    x.saved_set_flags[0] = im.distance_set;
    x.saved_set_flags[1] = im.wavelength_set;
    x.saved_set_flags[2] = im.pixelsize_set;
    x.saved_set_flags[3] = im.beam_center_set;
    x.fix_flags_saved = true;
  }
  // An unset toggle here means that it is about to be switched on, because the arm callback runs
  // before the state changes.
  if (!XmToggleButtonGetState(w)) {
    im.fix_settings = 1;
    im.distance_set = im.wavelength_set = im.pixelsize_set = im.beam_center_set = 1;
    im.argv_beam_x = im.argv_beam_y = -1000;
  } else {
    im.fix_settings = 0;
    im.distance_set = x.saved_set_flags[0];
    im.wavelength_set = x.saved_set_flags[1];
    im.pixelsize_set = x.saved_set_flags[2];
    im.beam_center_set = x.saved_set_flags[3];
  }
}

// One arrow step of the beam, always one pixel: along x (axis 0) or y
// (axis 1), from the value in that axis's field (typed without Return it
// still counts). In pixel mode that field shows the new pixel; in mm mode
// both fields show the new place in millimetres (one millimetre coordinate
// can depend on the other pixel). The other settings fields are left as
// they are; the cross and the beam-centre file follow.
void move_beam(XState& x, int axis, int step) {
  // Pixel mode steps the typed number directly: "512" with step 1 gives 513. In mm mode the value
  // goes from millimetres to pixels, is stepped there and is converted back, so one press is one
  // pixel in either unit.
  ViewerContext& c = *x.ctx;
  ImageState& im = c.img;
  Widget f = axis == 0 ? x.beam_x_textField : x.beam_y_textField;
  char b[32];
  if (c.opt.beam_center_mode == 1) {
    // A reference into the image state, so the assignment below moves the beam itself and the
    // conversion that follows already sees the new value.
    double& p = axis == 0 ? im.beam_x_pixels : im.beam_y_pixels;
    p = std::atoi(field_string(f).c_str()) + step;
    pixel_to_mm(c, im.beam_x_pixels, im.beam_y_pixels, &im.beam_x_mm, &im.beam_y_mm);
    std::snprintf(b, sizeof b, "%d", irint(p));
    XmTextFieldSetString(f, b);
  } else {
    (axis == 0 ? im.beam_x_mm : im.beam_y_mm) = field_real(f);
    // The conversion has to come before the step is added, since the step counts pixels and not
    // millimetres. The second conversion then makes the stored millimetres agree with the whole
    // step, and both fields show them rounded to two decimals.
    mm_to_pixel(c, im.beam_x_mm, im.beam_y_mm, &im.beam_x_pixels, &im.beam_y_pixels);
    (axis == 0 ? im.beam_x_pixels : im.beam_y_pixels) += step;
    pixel_to_mm(c, im.beam_x_pixels, im.beam_y_pixels, &im.beam_x_mm, &im.beam_y_mm);
    std::snprintf(b, sizeof b, "%1.2f", im.beam_x_mm);
    XmTextFieldSetString(x.beam_x_textField, b);
    std::snprintf(b, sizeof b, "%1.2f", im.beam_y_mm);
    XmTextFieldSetString(x.beam_y_textField, b);
  }
  draw_beam_center(x, 1);
  c.ui->flush();
}

// Right (user data 0) and left (1) arrows; another value only redraws the cross.
void Beam_X_Arrow_Cb(Widget w, XtPointer client, XtPointer) {
  const long u = user_data(w);
  move_beam(state(client), 0, u == 0 ? 1 : u == 1 ? -1 : 0);
}

// Up (user data 0) moves the beam a row up, down (1) a row down.
void Beam_Y_Arrow_Cb(Widget w, XtPointer client, XtPointer) {
  // Rows are numbered downwards, so moving up lowers y by 1; this is the opposite sign pattern to
  // the x arrows, where 0 adds 1.
  const long u = user_data(w);
  move_beam(state(client), 1, u == 0 ? -1 : u == 1 ? 1 : 0);
}

// "mm" (0) or "pixels" (1): the two beam fields are converted to the
// chosen unit; choosing the unit in force does nothing.
void BeamCenterUnitsCallback(Widget w, XtPointer client, XtPointer) {
  // Converts the text in the fields, not the stored beam, so a value typed without Return is
  // carried over into the new unit. The stored beam itself is not changed here.
  XState& x = state(client);
  ViewerContext& c = *x.ctx;
  const int mode = user_data(w) == 1 ? 1 : 0;
  // Pressing the toggle that is already on arms it again. Without this return a field holding
  // pixels would be converted once more as if it held millimetres.
  if (mode == c.opt.beam_center_mode) return;
  const double fx = field_real(x.beam_x_textField), fy = field_real(x.beam_y_textField);
  char bx[32], by[32];
  if (mode == 1) {
    double px, py;
    // The results are rounded to whole pixels, because that is how the pixel mode reads its fields
    // back.
    mm_to_pixel(c, fx, fy, &px, &py);
    std::snprintf(bx, sizeof bx, "%d", irint(px));
    std::snprintf(by, sizeof by, "%d", irint(py));
  } else {
    double mx, my;
    pixel_to_mm(c, static_cast<int>(fx), static_cast<int>(fy), &mx, &my);
    std::snprintf(bx, sizeof bx, "%1.2f", mx);
    std::snprintf(by, sizeof by, "%1.2f", my);
  }
  XmTextFieldSetString(x.beam_x_textField, bx);
  XmTextFieldSetString(x.beam_y_textField, by);
  // The mode is switched together with the new texts: every later reader, such as
  // take_beam_fields, trusts it to tell the unit of what stands in the fields.
  c.opt.beam_center_mode = mode;
  c.ui->flush();
}

// Popping down hides the window and keeps its widgets, so the field contents and pointers remain
// usable until it is shown again.
void settingWindowClose(Widget, XtPointer client, XtPointer) {
  XtPopdown(state(client).settingShell);
}

// The experiment values are brought up through the UI before the window appears. XtGrabNone leaves
// the other windows usable while it is open.
void show_settings_cb(Widget, XtPointer client, XtPointer) {
  XState& x = state(client);
  x.ctx->ui->show_experiment();
  XtPopup(x.settingShell, XtGrabNone);
  write_widget_dump(x);
}

// File > Load...: the chooser, listed afresh.
void file_load_activateCallback(Widget, XtPointer client, XtPointer) {
  state(client).ctx->ui->raise_file_chooser();
}

// View > Histogram > Magnify.
void show_mhistogram_cb(Widget, XtPointer client, XtPointer) {
  show_magnifier_histogram(state(client));
}

// View > Histogram > Image.
void show_ihistogram_cb(Widget, XtPointer client, XtPointer) {
  show_image_histogram(state(client));
}

// Return in the directory or pattern field lists again, and Return in the file field loads, the
// same as the buttons beside them. The fields start empty; init_filechooser fills them and makes
// the first listing.
void build_file_chooser(XState& x) {
  x.fcShell = shell(x, "lorpLoad", "Lorp Load", 152, 189, 452, 270);
  Widget fc = board(x, x.fcShell, "fc_dialog", 452, 270);
  // The width is set after creation and recomputeSize switched off, so the heading keeps its
  // column; fit_text then extends it to the right only if the text needs more.
  auto heading = [&](const char* name, const char* text, int py, int w) {
    Widget l = label(x, fc, name, text, 10, py);
    XtVaSetValues(l, XmNrecomputeSize, False, XmNalignment, XmALIGNMENT_BEGINNING, XmNwidth, w,
                  nullptr);
    fit_text(l);
  };
  auto field = [&](const char* name, int py, int w, XtCallbackProc cb) {
    ArgList a = setupvisual(x);
    a.add(XmNwidth, w);
    Widget f = XmCreateTextField(fc, const_cast<char*>(name), a.data(), a.size());
    XtAddCallback(f, XmNactivateCallback, cb, &x);
    return place(f, 10, py);
  };
  auto button = [&](const char* name, const char* text, int px, int py, int w, int h,
                    XtCallbackProc cb) {
    Widget b = push_button(x, fc, name, text, px, py, cb);
    XtVaSetValues(b, XmNwidth, w, XmNheight, h, nullptr);
    fit_text(b);
  };
  heading("label3", "Directory:", 15, 72);
  x.fcdir_textField = field("fcdir_textField", 40, 235, fclist_activateCallback);
  heading("label1", "Pattern:", 75, 72);
  x.fcpat_textField = field("fcpat_textField", 100, 170, fclist_activateCallback);
  button("pushButton12", "List", 195, 95, 51, 32, fclist_activateCallback);
  heading("label2", "File:", 135, 38);
  x.fcfile_textField = field("fcfile_textField", 160, 170, fcapply_activateCalback);
  button("pushButton9", "Load", 195, 155, 51, 32, fcapply_activateCalback);
  button("pushButton8", "Close", 10, 216, 55, 34, fcclose_activateCallback);
  ArgList a = setupvisual(x);
  // Browse selection keeps a single entry selected. The static scroll bar policy shows the bars
  // even for a short list, so the visible list area does not change size between directories.
  a.add(XmNselectionPolicy, XmBROWSE_SELECT);
  a.add(XmNscrollBarDisplayPolicy, XmSTATIC);
  x.fc_list = XmCreateScrolledList(fc, const_cast<char*>("fc_list"), a.data(), a.size());
  XtAddCallback(x.fc_list, XmNbrowseSelectionCallback, bs_Callback, &x);
  XtAddCallback(x.fc_list, XmNdefaultActionCallback, default_Callback, &x);
  XtManageChild(x.fc_list);
  {
    // button 3 on the list: the order of the listing
    ArgList pa = setupvisual(x);
    pa.add(XmNpopupEnabled, XmPOPUP_DISABLED);  // posted by the handler below only
    x.fc_popup = XmCreatePopupMenu(x.fc_list, const_cast<char*>("fc_popup"), pa.data(), pa.size());
    const std::pair<const char*, const char*> entries[] = {{"pushButton10", "Sort by Time"},
                                                           {"pushButton11", "Sort Alphabetically"}};
    // The entries are numbered in the order of the array: 0 sorts by time and 1 by name.
    // fc_sortCallback depends on this, so swapping the two lines would swap their effect.
    long id = 0;
    for (const auto& [wname, text] : entries) {
      ArgList ba = setupvisual(x);
      XmString s = XmStringCreateLocalized(const_cast<char*>(text));
      ba.add(XmNlabelString, s);
      ba.add(XmNuserData, reinterpret_cast<XtPointer>(id++));
      Widget b = XmCreatePushButton(x.fc_popup, const_cast<char*>(wname), ba.data(), ba.size());
      XmStringFree(s);
      XtAddCallback(b, XmNactivateCallback, fc_sortCallback, &x);
      XtManageChild(b);
    }
    // The menu's own posting is disabled above, so without this handler button 3 would do nothing
    // on the list.
    XtAddEventHandler(x.fc_list, ButtonPressMask, False, fc_popup_handler, &x);
  }
  // XmCreateScrolledList returns the list, while its parent is the scrolled window that holds the
  // bars. Place and size belong to that parent; set on the list itself they would not move the
  // whole.
  XtVaSetValues(XtParent(x.fc_list), XmNx, 251, XmNy, 15, XmNwidth, 188, XmNheight, 242, nullptr);
  XtManageChild(fc);
}

// Replots the profile after a change of its settings.
void replot_line(XState& x) {
  // A status of 2 is a line on the image and 3 one in the magnifier; below 2 no profile is up. The
  // remembered end points are used again, so the user need not draw the line anew.
  if (x.ctx->hist.linewindowstatus >= 2 && x.line.n > 0)
    draw_line(x, x.line.x1, x.line.y1, x.line.x2, x.line.y2);
}

// The user data of a choice with `count` values, or -1 after "error: bad
// <what> value: %d" for any other.
long choice(Widget w, long count, const char* what) {
  // With a count of 3 the values 0, 1 and 2 pass. The valid range excludes negative numbers, so
  // callers can test for u < 0 alone.
  const long u = user_data(w);
  if (u >= 0 && u < count) return u;
  std::fprintf(stderr, "error: bad %s value: %ld\n", what, u);
  return -1;
}

// Here the user data is the number of samples itself and not an index, so the range check of
// choice() does not fit and the four values are tested one by one.
void LineSampleCallback(Widget w, XtPointer client, XtPointer) {
  const long u = user_data(w);  // samples per pixel step
  if (u != 1 && u != 2 && u != 4 && u != 8) {
    std::fprintf(stderr, "error: bad line sample value: %ld\n", u);
    return;
  }
  state(client).ctx->opt.linesample = static_cast<int>(u);
  replot_line(state(client));
}

void LineInterpCallback(Widget w, XtPointer client, XtPointer) {
  const long u = choice(w, 3, "line interp");  // 0 none, 1 linear, 2 spline
  if (u < 0) return;
  state(client).ctx->opt.lineinterp = static_cast<int>(u);
  replot_line(state(client));
}

void PlotmodeCallback(Widget w, XtPointer client, XtPointer) {
  // The order of the toggles differs from the stored codes: Dots (0) becomes 1, Line (1) becomes 0
  // and Pixel (2) stays 2. Below a line status of 2 the window holds no profile, so the histogram
  // is redrawn in the new mode.
  static constexpr int kMode[] = {1, 0, 2};  // Dots, Line, Pixel
  const long u = choice(w, 3, "plotmode");
  if (u < 0) return;
  XState& x = state(client);
  x.ctx->hist.plotmode = kMode[u];
  if (x.ctx->hist.linewindowstatus >= 2)
    replot_line(x);
  else
    draw_histogram(x);
}

// A new thickness: the magnifier's cut line is drawn again at the new
// width and the profile replotted.
void set_linewidth(XState& x, int width) {
  ViewerContext& c = *x.ctx;
  const int old_width = c.opt.linewidth;
  // The old width has to be worked out before the option is overwritten, since the line on screen
  // is still that wide. At magnification 8, thickness 3 covers 24 screen pixels; thickness 1 stays
  // a single-pixel line and is not widened to 8.
  const int old_band = old_width == 1 ? 1 : old_width * c.mag.magnification;
  // Zero, negative and unreadable input ends up as 1. The field is rewritten from the stored
  // value, so it shows the thickness really in force.
  c.opt.linewidth = std::max(width, 1);
  const std::string shown = std::to_string(c.opt.linewidth);
  XmTextFieldSetString(x.lw_textField, const_cast<char*>(shown.c_str()));
  XmTextFieldSetInsertionPosition(x.lw_textField, static_cast<XmTextPosition>(shown.size()));
  if (c.hist.linewindowstatus == 3) {
    const int band = c.opt.linewidth == 1 ? 1 : c.opt.linewidth * c.mag.magnification;
    // The first call gets the old width with a 0, the second the new width with a 1. The old band
    // must be dealt with at its own width, or its outer strips would be left behind when the line
    // gets thinner.
    drawline_magnify(x, -1000, -1000, -1000, -1000, old_band, 0);
    drawline_magnify(x, -1000, -1000, -1000, -1000, band, 1);
  } else if (c.hist.linewindowstatus == 2) {
    // The automatic scale is stored as a negative factor, so its magnitude is taken. At scale 0.5
    // a thickness of 4 becomes 2 screen pixels.
    const float s = std::abs(c.disp.scale_factor);
    drawline_image(x, -1000, -1000, -1000, -1000, irint(s * old_width), 0);
    drawline_image(x, -1000, -1000, -1000, -1000, irint(s * c.opt.linewidth), 1);
  }
  replot_line(x);
  c.ui->flush();
}

void lw_activateCallback(Widget w, XtPointer client, XtPointer) {
  set_linewidth(state(client), std::atoi(field_string(w).c_str()));
}

// Thickness arrows: user data 0 up, 1 down (never below 1).
void lw_Arrow_Cb(Widget w, XtPointer client, XtPointer) {
  // The step starts from the text in the field, so a number typed without Return counts. Any user
  // data but 0 steps down, and set_linewidth stops the result at 1.
  XState& x = state(client);
  const int now = std::atoi(field_string(x.lw_textField).c_str());
  set_linewidth(x, user_data(w) == 0 ? now + 1 : now - 1);
}

// Recolours and redraws after an overflow change, under the busy state.
void overflow_redraw(XState& x) {
  // The image test stands before the busy state, so that nothing flickers when there is nothing to
  // redraw.
  ViewerContext& c = *x.ctx;
  if (!c.disp.image_up) return;
  c.ui->busy(true);
  remap_and_redraw(x);
  c.ui->busy(false);
  c.ui->flush();
}

// Arm callback: the state read is the one before the press.
void ShowOvfCallback(Widget w, XtPointer client, XtPointer) {
  XState& x = state(client);
  ColorState& col = x.ctx->col;
  col.show_ovf = XmToggleButtonGetState(w) ? 0 : 1;
  // The threshold is read again at each press, so a number typed without Return takes effect
  // together with the toggle.
  col.ovf_value = std::atoi(field_string(x.ovf_textField).c_str());
  overflow_redraw(x);
}

void ovf_activateCallback(Widget w, XtPointer client, XtPointer) {
  XState& x = state(client);
  x.ctx->col.ovf_value = std::atoi(field_string(w).c_str());
  // With the overflow display off, the new threshold is stored but no pixel depends on it, so the
  // costly remapping is skipped.
  if (x.ctx->col.show_ovf) overflow_redraw(x);
}

// Number of Colors: 16, 32, 64 or, with 0, as many as the display gives.
void NcolorsCallback(Widget w, XtPointer client, XtPointer) {
  XState& x = state(client);
  ViewerContext& c = *x.ctx;
  const long u = user_data(w);
  // Choosing the present count must not go on to free and claim the same cells again. "Max" has
  // data 0, while the stored count is the number of colours obtained, so it does ask the display
  // anew.
  if (u == c.col.ncolors) return;
  c.ui->busy(true);
  // The old cells are given back first, so that the new request can use them in a nearly full
  // colormap. From here until init_colormap succeeds, the entries in pixels are no longer ours.
  XFreeColors(x.display, x.mycolormap, c.col.pixels.data(), c.col.ncolors, 0);
  // A result of 0 or less means that the request failed; the previous count is then claimed again.
  // What is stored is the number of colours obtained, which can differ from the number asked for.
  const int got = init_colormap(x, static_cast<int>(u));
  if (got > 0)
    c.col.ncolors = got;
  else
    c.col.ncolors = init_colormap(x, c.col.ncolors);  // back to what there was
  for (int i = 0; i < MAX_NCOLORS; ++i) c.col.color_indices[i] = i;
  init_colors(c.col);
  // The new cells are filled before the image is remapped. Remapping is required here, unlike
  // after a palette change, because the pixel values themselves may have changed.
  store_colors(x);
  remap_and_redraw(x);
  c.ui->busy(false);
  c.ui->flush();
}

void show_properties_cb(Widget, XtPointer client, XtPointer) {
  XState& x = state(client);
  XtPopup(x.propertyShell, XtGrabNone);
  write_widget_dump(x);
}

void propertyWindowClose(Widget, XtPointer client, XtPointer) {
  XtPopdown(state(client).propertyShell);
}

void show_statistics_cb(Widget, XtPointer client, XtPointer) {
  XtPopup(state(client).statShell, XtGrabNone);
}

void statWindowClose(Widget, XtPointer client, XtPointer) { XtPopdown(state(client).statShell); }

}  // namespace

// Called before the control window is built. The toggles and texts preset here run no callbacks
// that store values, so they must agree with the starting values of the options they stand for.
void build_property_window(XState& x) {
  x.propertyShell = shell(x, "lorpProperty", "Lorp Properties", 560, 300, 376, 424);
  Widget b = board(x, x.propertyShell, "propertyWindow", 376, 424);
  Widget close = push_button(x, b, "pushButton22", "Close", 160, 375, propertyWindowClose);
  XtVaSetValues(close, XmNwidth, 55, XmNheight, 34, nullptr);
  label(x, b, "label21", "Image", 160, 212);
  label(x, b, "label19", "Line", 165, 8);
  // the line profile: thickness, interpolation, over-sampling, plot mode
  Widget line = group_box(x, b, "bulletinBoard1", 10, 25, 355, 164);
  // "Spline" is created unmanaged and so is not offered, though LineInterpCallback accepts its
  // value 2. The box starts at position 0, "None".
  choice_box(x, line, "interp_radioBox", 141, 44,
             {{"toggleButton1", "None", 0},
              {"toggleButton24", "Linear", 1},
              {"toggleButton25", "Spline", 2, false}},
             0, LineInterpCallback);
  caption(x, line, "label30", "Interpolation:", 6, 48, 130);
  caption(x, line, "label7", "Plot Mode:", 6, 124, 130);
  Widget plotmode = choice_box(x, line, "plotmode_radioBox", 141, 120,
                               {{"toggleButton17", "Dots", 0},
                                {"toggleButton18", "Line", 1},
                                {"toggleButton21", "Pixel", 2}},
                               2, PlotmodeCallback);
  // The toggles are kept in XState so that other code can reach them. The lookup goes by widget
  // name and gives null for a name that does not match, so renaming an entry above means renaming
  // it here.
  x.plotmode_toggles = {XtNameToWidget(plotmode, "toggleButton17"),
                        XtNameToWidget(plotmode, "toggleButton18"),
                        XtNameToWidget(plotmode, "toggleButton21")};
  Widget sample = choice_box(x, line, "sampling_radioBox", 141, 82,
                             {{"toggleButton13", "1 ", 1},
                              {"toggleButton14", "2 ", 2},
                              {"toggleButton15", "4 ", 4},
                              {"toggleButton16", "8 ", 8}},
                             0, LineSampleCallback);
  x.sample4_toggle = XtNameToWidget(sample, "toggleButton15");
  caption(x, line, "label6", "Over Sampling:", 6, 86, 130);
  x.lw_down = arrow(x, line, "arrowButton1", XmARROW_DOWN, 1, 201, 10, lw_Arrow_Cb);
  x.lw_up = arrow(x, line, "arrowButton", XmARROW_UP, 0, 176, 10, lw_Arrow_Cb);
  // Return in this field and the two arrows end in the same set_linewidth, which also rewrites
  // this text.
  x.lw_textField = numeric_field(x, line, "lw_textField", 141, 8, 29, lw_activateCallback);
  XmTextFieldSetString(x.lw_textField, const_cast<char*>("1"));
  caption(x, line, "label4", "Thickness:", 6, 12, 130);
  // the image: overflow colouring, rings, number of colours
  Widget image = group_box(x, b, "bulletinBoard2", 10, 229, 355, 137);
  x.ovf_textField =
      numeric_field(x, image, "ovf_textField", 141 + 130, 10, 63, ovf_activateCallback);
  XmTextFieldSetString(x.ovf_textField, const_cast<char*>("65535"));
  x.showovf_toggle = check_toggle(x, image, "showovftoggleButton", "Show Pixels >", true, 141, 12,
                                  ShowOvfCallback);
  caption(x, image, "label5", "Number of Colors:", 6, 96, 130);
  // The user data is the count itself, with 0 for "Max". The preset 2 is a position and marks
  // "64".
  Widget ncolors = choice_box(x, image, "ncolors_radioBox", 141, 92,
                              {{"toggleButton8", "16", 16},
                               {"toggleButton9", "32", 32},
                               {"toggleButton10", "64", 64},
                               {"toggleButton12", "Max", 0}},
                              2, NcolorsCallback);
  x.ncolors32_toggle = XtNameToWidget(ncolors, "toggleButton9");
  caption(x, image, "label20", "Resolution Rings:", 6, 56, 130);
  // The preset 1 is again a position and marks "Off", the second entry, whose user data is 0.
  Widget rings = choice_box(x, image, "rings_radioBox", 141, 52,
                            {{"toggleButton22", "On  ", 1}, {"toggleButton23", "Off", 0}}, 1,
                            RingsCallback);
  x.rings_on_toggle = XtNameToWidget(rings, "toggleButton22");
  XtManageChild(b);
}

// The two box-size fields are input; the rest are read-only outputs that show_stats fills. Setting
// the text from the program works on a field that the user cannot edit.
void build_stat_window(XState& x) {
  x.statShell = shell(x, "lorpStat", "Lorp Statistics", 781, 339, 323, 226);
  Widget b = board(x, x.statShell, "statWindow", 323, 226);
  // a grid: captions 120 wide from x 10, fields at x 135 and 200, units at
  // x 260; one row each at y 30, 80, 115, 160 and 190
  auto field = [&](const char* name, int px, int py, int w, bool editable) {
    // No activate callback is given, so Return does nothing here: a new box size is used the next
    // time show_stats runs.
    Widget f = numeric_field(x, b, name, px, py, w, nullptr);
    XtVaSetValues(f, XmNeditable, editable, XmNcursorPositionVisible, editable, nullptr);
    return f;
  };
  caption(x, b, "label44", "Box Size:", 10, 30, 120);
  x.cmass_box_x = field("cmass_box_x", 135, 30, 38, true);
  label(x, b, "label43", "X", 180, 30);
  x.cmass_box_y = field("cmass_box_y", 200, 30, 38, true);
  label(x, b, "label45", "Pixels", 260, 30);
  caption(x, b, "label40", "Center of Mass:", 10, 80, 120);
  x.cmass_x_pixels = field("cmass_x_pixels", 135, 80, 58, false);
  x.cmass_y_pixels = field("cmass_y_pixels", 200, 80, 58, false);
  label(x, b, "label48", "Pixels", 260, 80);
  x.cmass_x_mm = field("cmass_x_mm", 135, 115, 58, false);
  x.cmass_y_mm = field("cmass_y_mm", 200, 115, 58, false);
  label(x, b, "label49", "mm", 260, 115);
  caption(x, b, "label42", "Average:", 10, 160, 120);
  x.stat_avg = field("stat_avg", 135, 160, 58, false);
  caption(x, b, "label46", "Std. Deviation:", 10, 190, 120);
  x.stat_sdev = field("stat_sdev", 135, 190, 58, false);
  XmTextFieldSetString(x.cmass_box_x, const_cast<char*>("11"));
  XmTextFieldSetString(x.cmass_box_y, const_cast<char*>("11"));
  Widget close = push_button(x, b, "pushButton31", "Close", 253, 178, statWindowClose);
  XtVaSetValues(close, XmNwidth, 55, XmNheight, 34, nullptr);
  XtManageChild(b);
}

void show_stats(XState& x, int px, int py) {
  ViewerContext& c = *x.ctx;
  const int W = c.img.image_width, H = c.img.image_height;
  // The pixel buffer must hold all W x H values before its address is passed on. The product is
  // formed as size_t, so that a large image does not overflow int in the comparison.
  if (!c.disp.image_up || c.mar.data.size() < static_cast<std::size_t>(W) * H) return;
  BoxFields box;
  box.cmass_box_x = std::atoi(field_string(x.cmass_box_x).c_str());
  box.cmass_box_y = std::atoi(field_string(x.cmass_box_y).c_str());
  double cx, cy, mx, my, mean, dev;
  // The centre of mass is found in pixels and only then converted to millimetres. The mean and
  // deviation are taken around the given point px, py and not around the centre just found.
  cmass(c, box, c.mar.data.data(), W, H, px, py, &cx, &cy, 0, 0);
  pixel_to_mm(c, cx, cy, &mx, &my);
  lorp_stats(c, box, c.mar.data.data(), px, py, &mean, &dev);
  auto put = [](Widget w, double v) {
    char b[32];
    // Decimals are given up as numbers grow, so that they fit the 58-pixel fields: 123.456 shows
    // as 123.46, 12345.67 as 12345.7 and 123456.7 as 123457.
    std::snprintf(b, sizeof b, v > 99999 ? "%1.0f" : v > 9999 ? "%1.1f" : "%1.2f", v);
    XmTextFieldSetString(w, b);
  };
  put(x.cmass_x_pixels, cx);
  put(x.cmass_y_pixels, cy);
  put(x.cmass_x_mm, mx);
  put(x.cmass_y_mm, my);
  put(x.stat_avg, mean);
  put(x.stat_sdev, dev);
}

void build_settings_window(XState& x) {
  x.settingShell = shell(x, "lorpSetting", "Lorp Settings", 583, 260, 323, 315);
  Widget b = board(x, x.settingShell, "settingWindow", 323, 315);
  // The handler sits on the board that fills the window, so it sees the pointer leave as a whole.
  // It also sees moves into a child, which s_leave_win_func filters out.
  XtAddEventHandler(b, LeaveWindowMask, False, s_leave_win_func, &x);
  x.fixsettingstoggleButton = check_toggle(x, b, "fixsettingstoggleButton", "Fix Settings", false,
                                           15, 265, FixSettingsCallback);
  Widget close = push_button(x, b, "pushButton19", "Close", 250, 260, settingWindowClose);
  XtVaSetValues(close, XmNwidth, 55, XmNheight, 34, nullptr);
  label(x, b, "label14", "( mm )", 200, 14);
  label(x, b, "label15", "( mm )", 200, 49);
  label(x, b, "label16", "( A )", 200, 84);
  x.pixelsize_textField =
      numeric_field(x, b, "pixelsize_textField", 140, 45, 50, pixelsize_activateCallback);
  caption(x, b, "label8", "Pixel Size:", 5, 49, 130);
  label(x, b, "label13", "Beam Center", 120, 112);
  Widget beam = group_box(x, b, "bulletinBoard", 20, 130, 280, 108);
  // Starts on "mm", so the option beam_center_mode has to start at 0 as well: the first press of
  // "pixels" converts only if the mode differs. The toggles are stacked, as the last argument is
  // false.
  Widget units = choice_box(x, beam, "magnify_radioBox2", 200, 20,
                            {{"toggleButton11", "mm", 0}, {"toggleButton19", "pixels", 1}}, 0,
                            BeamCenterUnitsCallback, false);
  x.beam_mm_toggle = XtNameToWidget(units, "toggleButton11");
  x.beam_pixels_toggle = XtNameToWidget(units, "toggleButton19");
  x.beam_x_textField =
      numeric_field(x, beam, "beam_x_textField", 40, 18, 60, beam_activateCallback);
  x.beam_y_textField =
      numeric_field(x, beam, "beam_y_textField", 40, 60, 60, beam_activateCallback);
  // The user data follow the handlers: in Beam_Y_Arrow_Cb 0 is up and 1 down, in Beam_X_Arrow_Cb 0
  // is right and 1 left.
  x.beam_down = arrow(x, beam, "arrowButton4", XmARROW_DOWN, 1, 135, 64, Beam_Y_Arrow_Cb);
  x.beam_right = arrow(x, beam, "arrowButton3", XmARROW_RIGHT, 0, 157, 40, Beam_X_Arrow_Cb);
  x.beam_up = arrow(x, beam, "arrowButton5", XmARROW_UP, 0, 135, 16, Beam_Y_Arrow_Cb);
  x.beam_left = arrow(x, beam, "arrowButton2", XmARROW_LEFT, 1, 113, 40, Beam_X_Arrow_Cb);
  caption(x, beam, "label12", "Y:", 5, 64, 30);
  caption(x, beam, "label10", "X:", 5, 22, 30);
  x.wavelength_textField =
      numeric_field(x, b, "wavelength_textField", 140, 80, 50, wavelength_activateCallback);
  caption(x, b, "label9", "Wavelength:", 5, 84, 130);
  x.distance_textField =
      numeric_field(x, b, "distance_textField", 140, 10, 50, distance_activateCallback);
  caption(x, b, "label11", "Distance:", 5, 14, 130);
  XtManageChild(b);
}

// Reads directory and pattern from their fields, so callers update the fields first. Returns the
// number of entries, or 0 when the chooser has not been built.
int list_files(XState& x) {
  if (!x.fc_list) return 0;
  const auto items = list_directory(field_string(x.fcdir_textField),
                                    field_string(x.fcpat_textField), x.ctx->opt.ls_mode);
  // The new entries are fetched before the old ones are removed, so the list is empty only for the
  // short refill.
  XmListDeleteAllItems(x.fc_list);
  for (const auto& it : items) {
    XmString s = XmStringCreateLocalized(const_cast<char*>(it.c_str()));
    // Position 0 appends at the end, so the widget keeps the order of the vector, and fc_items
    // below matches it entry by entry. The list copies the string, which may be freed at once.
    XmListAddItemUnselected(x.fc_list, s, 0);
    XmStringFree(s);
  }
  x.fc_items = items;
  return static_cast<int>(items.size());
}

void init_filechooser(XState& x) {
  ViewerContext& c = *x.ctx;
  const char* env = std::getenv("LORP_PATTERN");
  // The pattern from the environment is cut to its first 31 characters; without the variable
  // "*.img" is used.
  std::string pattern = env ? std::string(env).substr(0, 31) : "*.img";
  std::string dir;
  if (!c.img.image_filename.empty()) {
    if (c.img.image_filename.find(pattern) == std::string::npos) pattern = "*";
    dir = mydirname(c.img.image_filename);
  } else {
    char cwd[4096];
    // getcwd returns null on failure, for example when the path is longer than the buffer, and the
    // directory is then left empty.
    dir = ::getcwd(cwd, sizeof cwd) ? cwd : "";
  }
  XmTextFieldSetString(x.fcpat_textField, const_cast<char*>(pattern.c_str()));
  XmTextFieldSetString(x.fcdir_textField, const_cast<char*>(dir.c_str()));
  // Comes last, because the listing is made from the two fields just filled.
  list_files(x);
}

// The auxiliary windows are built first, but merely created: at the end only the image and control
// shells are popped up. The widgets take pixels and colormap from x, so the colours must be set up
// before this call.
void build_windows(XState& x) {
  build_file_chooser(x);
  build_settings_window(x);
  build_stat_window(x);
  build_property_window(x);
  ViewerContext& c = *x.ctx;
  // magnifier window
  x.magnifyShell = shell(x, "lorpMagnify", "Lorp Magnify", 8, 32, 325, 325);
  x.magnifyWindow = board(x, x.magnifyShell, "magnifyWindow", 325, 325);
  x.magnify_drawingArea = drawing_area(x, x.magnifyWindow, "magnify_drawingArea", 0, 0, 325, 325);
  // The boards are managed after their drawing areas exist, so each window is laid out once with
  // its contents in place.
  XtManageChild(x.magnifyWindow);

  // control window, laid out on its board at fixed places
  x.controlShell = shell(x, "lorpControl", "Lorp Control", 366, 32, 289, 509);
  x.controlWindow = board(x, x.controlShell, "controlWindow", 289, 509);
  Widget cw = x.controlWindow;
  // Each group's caption sits on its upper edge. Xt stacks the children of
  // a board in their order, the first on top: the captions are made before
  // their groups so that they lie over the frames.
  centred_label(x, cw, "scale_label1", "Colormap", 192, 160, 65, 20);
  {
    // the Invert toggle in a one-pixel black frame
    ArgList f = setupvisual(x);
    // A small board serves as the frame, since its size stays at 81 x 22 while the toggle inside
    // takes the size of its text. The toggle's place (0, 3) is relative to it.
    f.add(XmNx, 183);
    f.add(XmNy, 252);
    f.add(XmNwidth, 81);
    f.add(XmNheight, 22);
    f.add(XmNborderWidth, 1);
    f.add(XmNborderColor, x.ctx->col.blackpixel);
    f.add(XmNmarginWidth, 0);
    f.add(XmNmarginHeight, 0);
    f.add(XmNshadowThickness, 0);
    f.add(XmNresizePolicy, XmRESIZE_NONE);
    Widget frame = XmCreateBulletinBoard(cw, const_cast<char*>("bulletinBoard8"), f.data(), f.size());
    XtManageChild(frame);
    ArgList a = setupvisual(x);
    XmString s = XmStringCreateLocalized(const_cast<char*>("Invert"));
    a.add(XmNlabelString, s);
    a.add(XmNindicatorType, XmONE_OF_MANY);
    a.add(XmNhighlightThickness, 0);
    a.add(XmNmarginHeight, 0);
    Widget inv = XmCreateToggleButton(frame, const_cast<char*>("toggle_invert"), a.data(), a.size());
    XmStringFree(s);
    XtAddCallback(inv, XmNarmCallback, InvertCallback, &x);
    x.invert_toggle = place(inv, 0, 3);
  }
  {
    // the busy field: bold text on the window's background, no shadow
    ArgList a = setupvisual(x);
    a.add(XmNwidth, 164);
    a.add(XmNheight, 21);
    a.add(XmNeditable, False);
    a.add(XmNcursorPositionVisible, False);
    a.add(XmNshadowThickness, 0);
    a.add(XmNhighlightThickness, 0);
    a.add(XmNmarginHeight, 2);
    a.add(XmNbackground, x.ctx->col.papayawhippixel);
    x.lorpworking_text =
        XmCreateTextField(cw, const_cast<char*>("lorpworking_text"), a.data(), a.size());
    // XtVaTypedArg has Xt convert the font name to a font list. The length has to include the
    // terminating zero, hence the + 1.
    XtVaSetValues(x.lorpworking_text, XtVaTypedArg, XmNfontList, XmRString, kBoldFont,
                  std::strlen(kBoldFont) + 1, nullptr);
    // The size is stated again after the font, so that the field ends at 164 x 21 whatever room
    // the new font asked for.
    XtVaSetValues(x.lorpworking_text, XmNwidth, 164, XmNheight, 21, nullptr);
    place(x.lorpworking_text, 10, 487);
  }
  {
    ArgList a = setupvisual(x);
    a.add(XmNeditMode, XmMULTI_LINE_EDIT);
    a.add(XmNeditable, False);
    a.add(XmNcursorPositionVisible, False);
    a.add(XmNscrollHorizontal, False);
    a.add(XmNwordWrap, True);
    a.add(XmNwidth, 282);
    a.add(XmNheight, 156);
    x.textwindow = XmCreateScrolledText(cw, const_cast<char*>("textwindow"), a.data(), a.size());
    XtManageChild(x.textwindow);
    // The created widget is the text itself; the scrolled window around it is its parent, and that
    // is what must be placed on the board.
    XtVaSetValues(XtParent(x.textwindow), XmNx, 3, XmNy, 331, XmNwidth, 282, XmNheight, 156,
                  nullptr);
  }
  x.cmin_textField = limit_field(x, cw, "cmin_textField", 105, 197);
  // The toggles stand in another order than the colour codes, so the preset has to be translated:
  // colorflag 1 (Gray) is position 0, 0 (Heat) is position 1 and any other value is position 2.
  Widget colormap_box = choice_box(x, cw, "magnify_radioBox1", 183, 171,
                                   {{"toggleButton6", "Gray", 1},
                                    {"toggleButton7", "Heat", 0},
                                    {"toggleButton26", "Rainbow", 2}},
                                   c.col.colorflag == 1 ? 0 : c.col.colorflag == 0 ? 1 : 2,
                                   ColormapCallback, false);
  framed_group(colormap_box, 81, 80, x.ctx->col.blackpixel, 10);
  x.heat_toggle = XtNameToWidget(colormap_box, "toggleButton7");
  x.cmax_textField = limit_field(x, cw, "cmax_textField", 105, 37);
  // Both fields share one callback, which reads the pair; it can run only when both pointers are
  // set, as they are by now.
  XtAddCallback(x.cmin_textField, XmNactivateCallback, limits_activateCallback, &x);
  XtAddCallback(x.cmax_textField, XmNactivateCallback, limits_activateCallback, &x);
  x.color_drawingArea = drawing_area(x, cw, "color_drawingArea", 15, 37, 80, 180);
  XtVaSetValues(x.color_drawingArea, XmNborderWidth, 1, XmNborderColor, x.ctx->col.blackpixel,
                nullptr);
  {
    // vertical, the largest value at the top, no value shown
    ArgList a = setupvisual(x);
    // The range 0 to 100 is the one contrast_alpha expects. The starting value 95 stands for 0.5 x
    // 2.6^0.1, about 0.55, but creating the slider does not run the callback that would store it.
    a.add(XmNorientation, XmVERTICAL);
    a.add(XmNminimum, 0);
    a.add(XmNmaximum, 100);
    a.add(XmNvalue, 95);
    a.add(XmNshowValue, False);
    a.add(XmNwidth, 15);
    a.add(XmNheight, 124);
    a.add(XmNscaleWidth, 15);
    a.add(XmNscaleHeight, 124);
    a.add(XmNhighlightThickness, 0);
    x.contrast_slider =
        XmCreateScale(cw, const_cast<char*>("contrast_slider"), a.data(), a.size());
    XtAddCallback(x.contrast_slider, XmNdragCallback, contrast_dragCallback, &x);
    XtAddCallback(x.contrast_slider, XmNvalueChangedCallback, contrast_dragCallback, &x);
    place(x.contrast_slider, 125, 66);
  }
  // The preset 1 is " 8", whose user data 1 is also its index in the table of
  // MagnificationCallback.
  Widget mag_box = choice_box(x, cw, "magnification_radioBox", 88, 300,
                              {{"toggleButton2", " 4", 0},
                               {"toggleButton3", " 8", 1},
                               {"toggleButton4", "16", 2},
                               {"toggleButton5", "32", 3},
                               {"toggleButton20", "64", 4}},
                              1, MagnificationCallback);
  // Restricts the box to toggle buttons, so that it can be treated as a uniform row of choices.
  XtVaSetValues(mag_box, XmNisHomogeneous, True, XmNentryClass, xmToggleButtonWidgetClass,
                nullptr);
  WidgetList mags = nullptr;
  Cardinal nmags = 0;
  // The child list belongs to the box and is only borrowed here, so it must not be freed. The
  // margins are removed so that five toggles fit in a frame 176 wide and 19 high.
  XtVaGetValues(mag_box, XmNchildren, &mags, XmNnumChildren, &nmags, nullptr);
  for (Cardinal i = 0; i < nmags; ++i)
    XtVaSetValues(mags[i], XmNmarginWidth, 0, XmNmarginHeight, 0, nullptr);
  framed_group(mag_box, 176, 19, x.ctx->col.blackpixel, 0);
  x.mag32_toggle = XtNameToWidget(mag_box, "toggleButton5");
  x.mag64_toggle = XtNameToWidget(mag_box, "toggleButton20");
  centred_label(x, cw, "label", "Magnify", 23, 229, 57, 20);
  Widget magnify_box = choice_box(x, cw, "magnify_radioBox", 15, 240,
                                  {{"toggle_values", "Values", 0},
                                   {"toggle_pixels", "Pixels", 1},
                                   {"toggle_pixels1", "3-D", 2}},
                                  1, MagnifyCallback, false);
  framed_group(magnify_box, 72, 79, x.ctx->col.blackpixel, 10);
  x.values_toggle = XtNameToWidget(magnify_box, "toggle_values");
  x.mesh_toggle = XtNameToWidget(magnify_box, "toggle_pixels1");
  // The menu bar gets its handlers through this structure, because the callbacks are private to
  // this unit by the unnamed namespace.
  MenuCallbacks menu;
  menu.load = file_load_activateCallback;
  menu.image_histogram = show_ihistogram_cb;
  menu.magnify_histogram = show_mhistogram_cb;
  menu.statistics = show_statistics_cb;
  menu.settings = show_settings_cb;
  menu.properties = show_properties_cb;
  build_menu_bar(x, menu);
  centred_label(x, cw, "scale_label", "Scale", 205, 57, 39, 20);
  // Starts at position 2, "Auto". The user data do not follow the order on screen: "50%" has 1 and
  // "100%" has 0, as the table in ScaleCallback requires.
  Widget scale_box = choice_box(x, cw, "scale_radioBox", 183, 68,
                                {{"pushButton1", "50%", 1},
                                 {"pushButton", "100%", 0},
                                 {"pushButton3", "Auto", 3}},
                                2, ScaleCallback, false);
  framed_group(scale_box, 81, 81, x.ctx->col.blackpixel, 10);
  // The exit dialog and the data windows are made here so that their boards exist when
  // init_win_pos moves them.
  build_exit_dialog(x);
  build_data_windows(x);
  XtManageChild(x.controlWindow);

  // line window
  x.lineShell = shell(x, "lorpLine", "Lorp Line", 8, 32, 401, 151);
  x.lineWindow = board(x, x.lineShell, "lineWindow", 401, 151);
  // The drawing area is one pixel smaller than its board in both directions, 400 x 150 in 401 x
  // 151.
  x.line_drawingArea = drawing_area(x, x.lineWindow, "line_drawingArea", 0, 0, 400, 150);
  XtManageChild(x.lineWindow);

  // image window
  x.topLevelShell = shell(x, "topLevelShell", "Lorp", 672, 32, 600, 600);
  x.imageWindow = board(x, x.topLevelShell, "imageWindow", 600, 600);
  x.image_drawingArea = drawing_area(x, x.imageWindow, "image_drawingArea", 0, 0, 600, 600);
  // the image window gone (its shell destroyed): the viewer has ended
  XtAddCallback(
      x.image_drawingArea, XmNdestroyCallback, [](Widget, XtPointer, XtPointer) { std::exit(0); },
      nullptr);
  XtManageChild(x.imageWindow);
  // Popping up comes last, when the contents are complete. The remaining shells stay hidden until
  // a menu entry or other code shows them.
  XtPopup(x.topLevelShell, XtGrabNone);
  XtPopup(x.controlShell, XtGrabNone);
}

// Requires the shells from build_windows. Most x values count back from the right edge of the
// screen: with a width of 1920 the 600-wide image window starts at 1312 and ends 8 pixels short of
// the edge, and the control window starts at 1006 and ends at 1295, just left of it. The magnifier
// stays at the left edge.
void init_win_pos(XState& x) {
  const int W = WidthOfScreen(XtScreen(x.topLevelShell));
  XtVaSetValues(x.topLevelShell, XmNx, W - 608, XmNy, 32, nullptr);
  XtVaSetValues(x.controlShell, XmNx, W - 914, XmNy, 32, nullptr);
  XtVaSetValues(x.lineShell, XmNx, W - 409, XmNy, 673, nullptr);
  XtVaSetValues(x.magnifyShell, XmNx, 24, XmNy, 32, nullptr);
  XtVaSetValues(x.settingShell, XmNx, W - 740, XmNy, 260, nullptr);
  XtVaSetValues(x.propertyShell, XmNx, W - 720, XmNy, 300, nullptr);
  XtVaSetValues(x.statShell, XmNx, W - 850, XmNy, 472, nullptr);
  if (x.fcShell) XtVaSetValues(x.fcShell, XmNx, W - 826, XmNy, 320, nullptr);
  // The dialogs of the data windows: a dialog shell goes where its board is
  // put, so both are moved.
  const DataWindows& dw = data_windows();
  const struct {
    Widget board;
    int x, y;
  } dialogs[] = {{dw.lorp_helpDialog, W - 639, 289},   {dw.saveWindow, W - 806, 360},
                 {dw.backgroundWindow, W - 700, 340}, {exit_dialog_widget(), W - 780, 360},
                 {dw.predWindow, W - 786, 265}};
  for (const auto& d : dialogs) {
    // A dialog that was not created has a null board, and asking for its parent would fail, so it
    // is passed over.
    if (!d.board) continue;
    XtVaSetValues(XtParent(d.board), XmNx, d.x, XmNy, d.y, nullptr);
    XtVaSetValues(d.board, XmNx, d.x, XmNy, d.y, nullptr);
  }
}

}  // namespace viewer
