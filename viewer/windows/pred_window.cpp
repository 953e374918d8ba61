// The prediction and peak-search window "Lorp Predictions": Show
// Predictions, the three Find Peaks parameters with their arrows, the
// click mode of spot picking and the picked spot's position in millimetres
// or pixels; and the spot list drawn over the image and the magnifier.
#include <Xm/ArrowB.h>
#include <Xm/Label.h>
#include <Xm/Text.h>
#include <Xm/ToggleB.h>

#include <cstdio>
#include <cstdlib>

#include "display/draw.hpp"
#include "display/measure.hpp"
#include "formats/data_state.hpp"
#include "spots/peak_search.hpp"
#include "spots/pred_controls.hpp"
#include "spots/spot_loading.hpp"
#include "windows/data_widgets.hpp"
#include "windows/data_windows.hpp"

namespace viewer {

using namespace dwb;

// The single instance, created on first use, through which the builders and callbacks here share
// widgets and the overlay buffer.
DataWindows& data_windows() {
  static DataWindows w;
  return w;
}

namespace {

// Client data must be the XState pointer itself; the registrations in this file pass `&x`.
XState& state(XtPointer client) { return *static_cast<XState*>(client); }

// Maps an overlay colour number to the viewer's pixel. Numbers without a case, including the 3
// used for crosses, get the spot colour.
unsigned long overlay_pixel(const ColorState& c, int colour) {
  switch (colour) {
    case 0: return c.bgnd_pixel_f;
    case 1: return c.bgnd_pixel_p;
    case 4: return c.guard_pixel;
    default: return c.spot_pixel;  // overlaps and the spot colour
  }
}

// Draws the overlay's marks on `win` and puts the GC's line attributes and
// foreground back as they were.
void draw_overlay(XState& x, Drawable win, GC gc, const Overlay& o) {
  Display* d = x.display;
  const ColorState& col = x.ctx->col;
  XGCValues saved{};
  // This mask serves both the saving and the restoring. An attribute changed below but missing
  // here would leak into the caller's later drawing.
  const unsigned long mask = GCForeground | GCLineWidth | GCLineStyle | GCCapStyle | GCJoinStyle;
  XGetGCValues(d, gc, mask, &saved);
  XSetLineAttributes(d, gc, static_cast<unsigned>(o.line_width), LineSolid, CapProjecting,
                     JoinMiter);
  // No mark uses -1, so the first one sets the foreground; after that it is sent only when the
  // colour changes.
  int current = -1;
  auto colour = [&](int c) {
    if (c != current) XSetForeground(d, gc, overlay_pixel(col, c));
    current = c;
  };
  for (const OverlayRect& b : o.boxes) {
    colour(b.colour);
    XDrawRectangle(d, win, gc, b.x, b.y, static_cast<unsigned>(b.w), static_cast<unsigned>(b.h));
  }
  for (const OverlaySegment& s : o.segments) {
    colour(s.colour);
    XDrawLine(d, win, gc, s.x1, s.y1, s.x2, s.y2);
  }
  for (const OverlayRect& c : o.circles) {
    colour(c.colour);
    // X counts arc angles in 64ths of a degree, so 360 * 64 is the full circle.
    XDrawArc(d, win, gc, c.x, c.y, static_cast<unsigned>(c.w), static_cast<unsigned>(c.h), 0,
             360 * 64);
  }
  if (!o.crosses.empty()) {
    // Crosses are one pixel wide, whatever line width the boxes and circles use.
    XSetLineAttributes(d, gc, 1, LineSolid, CapProjecting, JoinMiter);
    colour(3);
    // The arms reach L pixels each way from the centre: size 7 gives L = 3 and a cross 7 pixels
    // across, and size 6 gives the same.
    const int L = o.cross_size / 2;
    for (const auto& [cx, cy] : o.crosses) {
      XDrawLine(d, win, gc, cx - L, cy, cx + L, cy);
      XDrawLine(d, win, gc, cx, cy - L, cx, cy + L);
    }
  }
  XChangeGC(d, gc, mask, &saved);
}

// The common gate of both drawing functions: predictions must be wanted, loaded, and have an image
// to lie on.
bool overlay_shown(XState& x) {
  const SpotState& s = data_state(*x.ctx).spots;
  return s.show_predictions && s.predictions_loaded && x.ctx->disp.image_up;
}

// Redraws the image from its last picture (the overlay follows when shown)
// and the magnifier at its place.
void redraw_all(XState& x) {
  if (!x.ctx->disp.image_up) return;
  display_image(*x.ctx, true);
  x.ctx->ui->redraw_magnifier();
}

// --- callbacks ----------------------------------------------------------------

void PredsCallback(Widget w, XtPointer client, XtPointer) {
  // Runs when the toggle is armed, before Motif flips it, so a toggle still set means that the
  // user is switching predictions off. toggle_predictions_key calls it with a null widget, and
  // then the window's own toggle is read.
  XState& x = state(client);
  DataWindows& dw = data_windows();
  SpotState& s = data_state(*x.ctx).spots;
  const bool was_set = is_set(w ? w : dw.showPredtoggleButton);
  // While this is set, sync_predictions_toggle leaves the button alone. Setting it during the
  // press would be undone when Motif flips it afterwards.
  dw.in_preds_callback = true;
  if (was_set) {
    s.show_predictions = 0;
    redraw_all(x);
  } else if (s.reflection.entries.empty()) {
    // There is nothing to draw yet. The flag is set all the same, so overlay_shown lets the
    // predictions through once they have been loaded.
    x.ctx->ui->raise_file_chooser();
    s.show_predictions = 1;
  } else {
    s.show_predictions = 1;
    redraw_all(x);
  }
  dw.in_preds_callback = false;
  x.ctx->ui->flush();
}

// Unmanaging keeps the widgets and their texts, so raise_window can bring the same window back.
void predWindowClose(Widget, XtPointer, XtPointer) { XtUnmanageChild(data_windows().predWindow); }

void show_predictions_cb(Widget, XtPointer client, XtPointer) {
  raise_window(state(client), data_windows().predWindow);
}

// The arrows start from the text in the field, so a number typed by hand is the one that gets
// stepped. The up arrow carries user data 0 and the down arrow 1, which makes the last argument
// true for up. The two callbacks below work the same way.
void MorePeaksCallback(Widget w, XtPointer client, XtPointer) {
  PeakSettings& st = data_state(*state(client).ctx).peak_settings;
  Widget f = data_windows().textField_kyp_nspots;
  set_text(f, std::to_string(more_peaks(st, field_int(text_of(f)), id_of(w) == 0)));
  state(client).ctx->ui->flush();
}

void MoreSigmaCallback(Widget w, XtPointer client, XtPointer) {
  PeakSettings& st = data_state(*state(client).ctx).peak_settings;
  Widget f = data_windows().textField_kyp_isigma;
  // Formatted by the same function as the start-up value, so the field's notation does not change
  // on the first step.
  set_text(f, field_float_text(more_sigma(st, field_double(text_of(f)), id_of(w) == 0)));
  state(client).ctx->ui->flush();
}

void MinSpacingCallback(Widget w, XtPointer client, XtPointer) {
  PeakSettings& st = data_state(*state(client).ctx).peak_settings;
  Widget f = data_windows().textField_kyp_minspacing;
  set_text(f, std::to_string(min_spacing(st, field_int(text_of(f)), id_of(w) == 0)));
  state(client).ctx->ui->flush();
}

// Takes the three parameters from the fields when the search is asked for, so typed values count
// even if no arrow was pressed. They are stored before the overwrite question and stay stored if
// the user declines.
void PeakSearchCallback(Widget, XtPointer client, XtPointer) {
  XState& x = state(client);
  DataWindows& dw = data_windows();
  PeakSettings& st = data_state(*x.ctx).peak_settings;
  st.max_spots = field_int(text_of(dw.textField_kyp_nspots));
  st.isigma = field_double(text_of(dw.textField_kyp_isigma));
  // Read as a real number and cut to an integer, so "2.7" becomes 2.
  st.min_spacing = static_cast<int>(field_double(text_of(dw.textField_kyp_minspacing)));
  // A peaks file of the image already there (an earlier search, edited by
  // hand, or another program's) is replaced only when the user says so.
  ViewerContext& ctx = *x.ctx;
  const std::string path = peaks_path(data_state(ctx).run_dir, ctx.img.image_filename);
  // The search is handed over as an action holding `x` by reference, so the state must live until
  // the question is answered. The order inside matters: search first, then redraw with its result,
  // then bring the toggle in line.
  confirm_overwrite(x, path, [&x] {
    lorp_peak_search(*x.ctx);
    redraw_all(x);
    sync_predictions_toggle(x);
    x.ctx->ui->flush();
  });
}

void spotaction_armCb(Widget w, XtPointer client, XtPointer) {
  static const char* const kMessage[] = {"Add Spots...\n", "Remove Spots...\n",
                                         "Print Spot Info...\n"};
  const long id = id_of(w);
  // Must come before the table is indexed with id - 1. A bad id leaves the mode as it was.
  if (id < 1 || id > 3) {
    std::fputs("spotaction_armCb: Bad data\n", stderr);
    std::fflush(stderr);
    return;
  }
  std::fputs(kMessage[id - 1], stderr);
  std::fflush(stderr);
  // pick_spot reads this mode at the next click: 1 adds, 2 removes, 3 reports.
  state(client).ctx->opt.hkl_spot_mode = static_cast<int>(id);
}

// Converts the position already shown when the unit changes, so the fields keep naming the same
// point.
void HKLUnitsCallback(Widget w, XtPointer client, XtPointer) {
  XState& x = state(client);
  DataWindows& dw = data_windows();
  int& mode = x.ctx->opt.hkl_pixel_mode;
  const long id = id_of(w);
  // A press on the unit already in force must stop here, or the numbers would be converted a
  // second time.
  if ((id == 1 && mode == 1) || (id == 0 && mode == 0) || id < 0 || id > 1) return;
  std::string sx = text_of(dw.hkl_x_textField), sy = text_of(dw.hkl_y_textField);
  if (id == 1)
    units_to_pixels(*x.ctx, sx, sy);
  else
    units_to_mm(*x.ctx, sx, sy);
  mode = static_cast<int>(id);
  set_text(dw.hkl_x_textField, sx);
  set_text(dw.hkl_y_textField, sy);
  x.ctx->ui->flush();
}

// Gives the fields an activate callback without an effect: Enter starts nothing, and the search
// parameters are read by PeakSearchCallback.
void nothing_activateCallback(Widget, XtPointer, XtPointer) {}

Widget caption(XState& x, Widget parent, const char* name, const char* text, int px, int py) {
  return make(x, xmLabelWidgetClass, parent, name, px, py, text);
}

// A parameter row: caption, field, up and down arrows.
Widget parameter_row(XState& x, Widget parent, int py, const char* cap, const char* cap_name,
                     const char* field_name, const char* up, const char* down, XtCallbackProc cb) {
  // The caption sits 6 pixels below the row's top to line up with the text inside the taller
  // field.
  caption(x, parent, cap_name, cap, 8, py + 6);
  Widget f = numeric(x, parent, field_name, 138, py, 60, nothing_activateCallback);
  // The field ends at 138 + 60 = 198, and the arrows take 204 to 226 and 228 to 250, which fits
  // the 268 wide frame. Both arrows share one callback and differ only in their user data.
  Widget a = make(x, xmArrowButtonWidgetClass, parent, up, 204, py + 2, nullptr,
                  {{XmNarrowDirection, XmARROW_UP}, {XmNwidth, 22}, {XmNheight, 26},
                   {XmNuserData, 0}});
  XtAddCallback(a, XmNactivateCallback, cb, &x);
  Widget b = make(x, xmArrowButtonWidgetClass, parent, down, 228, py + 2, nullptr,
                  {{XmNarrowDirection, XmARROW_DOWN}, {XmNwidth, 22}, {XmNheight, 26},
                   {XmNuserData, 1}});
  XtAddCallback(b, XmNactivateCallback, cb, &x);
  return f;
}

// Builds the window and enables its menu entry last, so the entry cannot be chosen before there is
// a window to raise. The widgets needed later are kept in DataWindows; the others are reached only
// through the widget tree.
void build_pred_window(XState& x) {
  DataWindows& dw = data_windows();
  Widget w = dialog(x, "lorpPred", "Lorp Predictions", "predWindow", 8, 380, 290, 480);
  dw.predWindow = w;
  caption(x, w, "label55", "Automatic Peak Search", 10, 8);
  Widget g1 = frame(x, w, "bulletinBoard10", 10, 28, 268, 150);
  dw.textField_kyp_nspots = parameter_row(x, g1, 4, "Max. # of Spots:", "label58",
                                          "textField_kyp_nspots", "arrowButton8", "arrowButton9",
                                          MorePeaksCallback);
  dw.textField_kyp_isigma = parameter_row(x, g1, 40, "Min. I/Sigma:", "label59",
                                          "textField_kyp_isigma", "arrowButton6", "arrowButton7",
                                          MoreSigmaCallback);
  dw.textField_kyp_minspacing = parameter_row(x, g1, 76, "Min. Spot Spacing:", "label60",
                                              "textField_kyp_minspacing", "arrowButton10",
                                              "arrowButton11", MinSpacingCallback);
  button(x, g1, "pushButton34", "Find Peaks", 90, 110, PeakSearchCallback);
  caption(x, w, "label56", "Manual Peak Picking", 10, 186);
  Widget g2 = frame(x, w, "bulletinBoard9", 10, 206, 268, 90);
  Widget spots = radio_box(x, g2, "savewindow_radioBox2", 4, 2);
  // The numbers 1, 3 and 2 are the modes that spotaction_armCb checks and pick_spot tests. They
  // follow the meaning, not the order on screen, so moving a button must not renumber it.
  toggle(x, spots, "toggle_savemagnify1", " Add Peaks", 1, false, spotaction_armCb);
  toggle(x, spots, "toggle_saveimage1", " Spot Info", 3, true, spotaction_armCb);
  toggle(x, spots, "toggle_saveline1", " Remove Peaks", 2, false, spotaction_armCb);
  caption(x, w, "label57", "Spot Info", 10, 304);
  Widget g3 = frame(x, w, "spotInfo_bulletinBoard", 10, 324, 268, 100);
  const char* hkl[][2] = {{"label41", "H:"}, {"label53", "K:"}, {"label54", "L:"}};
  const char* hkl_fields[] = {"h_textField", "k_textField", "l_textField"};
  // Three columns 88 pixels apart: the last field starts at 24 + 176 = 200 and ends at 256, inside
  // the frame. The fields are insensitive, so nothing can be typed into them.
  for (int i = 0; i < 3; ++i) {
    caption(x, g3, hkl[i][0], hkl[i][1], 4 + 88 * i, 8);
    Widget f = field(x, g3, hkl_fields[i], 24 + 88 * i, 2, 56, nothing_activateCallback);
    XtSetSensitive(f, False);
  }
  caption(x, g3, "label52", "X:", 4, 48);
  dw.hkl_x_textField = numeric(x, g3, "hkl_x_textField", 24, 42, 64, nothing_activateCallback);
  caption(x, g3, "label51", "Y:", 96, 48);
  dw.hkl_y_textField = numeric(x, g3, "hkl_y_textField", 116, 42, 64, nothing_activateCallback);
  Widget units = radio_box(x, g3, "hkl_radioBox1", 188, 36);
  // The ids are the values of hkl_pixel_mode: 0 for millimetres, 1 for pixels.
  toggle(x, units, "toggleButton27", "mm", 0, true, HKLUnitsCallback);
  toggle(x, units, "toggleButton28", "pixels", 1, false, HKLUnitsCallback);
  dw.showPredtoggleButton = make(x, xmToggleButtonWidgetClass, w, "showPredtoggleButton", 10, 438,
                                 "Show Predictions", {{XmNset, XmUNSET}});
  // PredsCallback has to stay on the arm callback, since it expects the state before the flip. The
  // dump hangs on the value change instead, when the new state is in place.
  XtAddCallback(dw.showPredtoggleButton, XmNarmCallback, PredsCallback, &x);
  XtAddCallback(dw.showPredtoggleButton, XmNvalueChangedCallback, dump_after_change, &x);
  button(x, w, "pushButton29", "Close", 220, 434, predWindowClose);
  // the start-up values of the parameter fields
  const PeakSettings& st = data_state(*x.ctx).peak_settings;
  set_text(dw.textField_kyp_nspots, std::to_string(st.max_spots));
  set_text(dw.textField_kyp_isigma, field_float_text(st.isigma));
  set_text(dw.textField_kyp_minspacing, std::to_string(st.min_spacing));
  enable_menu_entry(x, "pushButton30", show_predictions_cb);
}

}  // namespace

// Takes the window's content widget, whose parent must be its shell. Works for a closed window as
// well as for one that is open but covered, and ignores a null widget.
void raise_window(XState& x, Widget w) {
  if (!w) return;
  if (!XtIsManaged(w)) XtManageChild(w);
  Widget shell = XtParent(w);
  XtPopup(shell, XtGrabNone);
  if (XtIsRealized(shell)) {
    // XtPopup does not lift a shell that is already up, so it is raised explicitly. The sync makes
    // the server handle that before the dump is written.
    XMapRaised(x.display, XtWindow(shell));
    XSync(x.display, False);
  }
  write_widget_dump(x);
}

// The boxes go into the image's picture (its pixmap when there is one), so
// that the marks erased from it (readout, magnifier box, cut line) leave
// them; a single spot is drawn on the window as well, as the window is not
// refreshed from the picture then.
void display_predictions_image(XState& x, int index) {
  if (!overlay_shown(x) || !x.image_dA_window || !x.image_dA_gc) return;
  // One buffer shared with the magnifier's drawing; its contents matter only until the draw that
  // follows.
  Overlay& o = data_windows().overlay;
  image_overlay(*x.ctx, data_state(*x.ctx).spots, index, o);
  const Drawable target = image_target(x);
  draw_overlay(x, target, x.image_dA_gc, o);
  // Without a pixmap the target is the window itself, and the spot has already been drawn there.
  if (index >= 0 && target != x.image_dA_window) draw_overlay(x, x.image_dA_window, x.image_dA_gc, o);
  XFlush(x.display);
}

// Draws straight on the magnifier's window, with no picture behind it, so the marks have to be
// drawn again after the magnifier is repainted. The hook set in build_data_windows does this with
// index -1.
void display_predictions_magnify(XState& x, int index) {
  if (!overlay_shown(x) || !x.magnifier_shown || !x.magnify_dA_window ||
      x.ctx->mag.magnify_display != 3)
    return;
  Overlay& o = data_windows().overlay;
  magnifier_overlay(*x.ctx, data_state(*x.ctx).spots, index, o);
  draw_overlay(x, x.magnify_dA_window, x.magnify_dA_gc, o);
  XFlush(x.display);
}

// Brings the button in line with show_predictions after code other than the button has changed it.
void sync_predictions_toggle(XState& x) {
  DataWindows& dw = data_windows();
  if (dw.in_preds_callback) return;
  set_toggle(dw.showPredtoggleButton, data_state(*x.ctx).spots.show_predictions != 0);
}

// Handles a click according to the current mode. The position fields are updated before the hit
// test, so in modes 2 and 3 a click that finds no spot still replaces what they showed.
void pick_spot(XState& x, int px, int py) {
  ViewerContext& c = *x.ctx;
  DataWindows& dw = data_windows();
  std::string shown;
  const int mode = c.opt.hkl_spot_mode;
  const int hit = find_reflection(c, px, py, &shown);
  if (mode == 2 || mode == 3) {
    // The text is split at its first blank: "12.5 40.1" puts 12.5 in X and 40.1 in Y. Without a
    // blank both fields are emptied.
    const auto space = shown.find(' ');
    set_text(dw.hkl_x_textField, space == std::string::npos ? "" : shown.substr(0, space));
    set_text(dw.hkl_y_textField, space == std::string::npos ? "" : shown.substr(space + 1));
  }
  if (hit < 0) return;
  if (mode == 1) {
    // A new spot can simply be drawn over the picture. A removed one is already part of it, so
    // mode 2 below has to redraw the whole image.
    display_predictions_image(x, hit);
    c.ui->redraw_magnifier();
  } else if (mode == 2) {
    redraw_all(x);
  }
  c.ui->flush();
}

// The key does not press the button, so Motif flips nothing. The old state is read first,
// PredsCallback acts on it, and the button is then set to the opposite by hand.
void toggle_predictions_key(XState& x) {
  DataWindows& dw = data_windows();
  const bool was = is_set(dw.showPredtoggleButton);
  PredsCallback(nullptr, &x, nullptr);
  set_toggle(dw.showPredtoggleButton, !was);
}

void measure_point(XState& x, double px, double py) { add_point(*x.ctx, px, py); }

void build_data_windows(XState& x) {
  // The hooks let the rest of the viewer reach these functions through XState. The lambdas capture
  // nothing and get the state as an argument.
  x.hooks.pick_spot = [](XState& s, int px, int py) { pick_spot(s, px, py); };
  x.hooks.measure_point = [](XState& s, double px, double py) { measure_point(s, px, py); };
  x.hooks.toggle_predictions_key = [](XState& s) { toggle_predictions_key(s); };
  x.hooks.predictions_magnify = [](XState& s) { display_predictions_magnify(s, -1); };
  build_pred_window(x);
  build_info_and_help(x);
  build_save_window(x);
  build_background_window(x);
}

// Describes the windows as labelled text lines without changing them. The fields are read from the
// widgets, so the window must have been built before.
std::string data_windows_dump(const XState& x) {
  const DataWindows& dw = data_windows();
  const SpotState& s = data_state(*x.ctx).spots;
  std::string out;
  out += "pred_fields: " + text_of(dw.textField_kyp_nspots) + " " +
         text_of(dw.textField_kyp_isigma) + " " + text_of(dw.textField_kyp_minspacing) + "\n";
  // The bar keeps the two values apart when one of them is empty.
  out += "spot_info: " + text_of(dw.hkl_x_textField) + " | " + text_of(dw.hkl_y_textField) + "\n";
  out += "spot_modes: " + std::to_string(x.ctx->opt.hkl_spot_mode) + " " +
         std::to_string(x.ctx->opt.hkl_pixel_mode) + "\n";
  // Shown flag, loaded flag, number of reflections and button state, for example "predictions: 1 1
  // 250 1". The first and last can differ while the button is being pressed.
  out += "predictions: " + std::to_string(s.show_predictions) + " " +
         std::to_string(s.predictions_loaded) + " " + std::to_string(s.reflection.entries.size()) +
         " " + std::to_string(is_set(dw.showPredtoggleButton)) + "\n";
  out += "help_panes:";
  for (std::size_t i = 0; i < dw.help_panes.size(); ++i)
    if (dw.help_panes[i] && XtIsManaged(dw.help_panes[i])) {
      out += ' ';
      out += std::to_string(i);
    }
  out += "\n";
  if (dw.infotext) {
    // Motif returns an allocated copy, which is freed as soon as the text is in the string; a null
    // result counts as empty.
    char* t = XmTextGetString(dw.infotext);
    const std::string all = t ? t : "";
    XtFree(t);
    out += "header_top: ";
    out += std::to_string(XmTextGetTopCharacter(dw.infotext));
    out += ' ';
    // Adds only the first line. If there is no newline, find returns npos and the whole text is
    // taken.
    out.append(all, 0, all.find('\n'));
    out += '\n';
  }
  out += data_windows_dump_more(x);
  return out;
}

}  // namespace viewer
