/*
 * Sets up the viewer's colours and paints its X windows: the image, the magnifier, the line window
 * and the colour bar, from the state in XState and its ViewerContext. Colours come first, because
 * the drawing code uses the pixel values stored by init_constant_colors and the ramp cells of
 * init_colormap. Where a pixmap exists, pictures go into it and it serves as the window's
 * background, while boxes, beam crosses and cut lines go on the window itself, so clearing or a
 * tiled fill removes them; without one, the image's marks are erased point by point from the kept
 * picture. Graphics contexts are shared between these routines, so one that changes a foreground
 * or fill style has to put it back. Coordinates of -1000 ask for a redraw at the remembered place.
 * Many paths end in write_widget_dump, which does nothing unless a dump path is set.
 */
#include "windows/x_viewer.hpp"

#include <X11/IntrinsicP.h>

#include <Xm/DrawingA.h>
#include <Xm/Label.h>
#include <Xm/PushB.h>
#include <Xm/RowColumn.h>
#include <Xm/Scale.h>
#include <Xm/Text.h>
#include <Xm/TextF.h>
#include <Xm/ToggleB.h>
#include <Xm/List.h>
#include <Xm/Xm.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <utility>
#include <vector>

#include "display/colors.hpp"
#include "display/draw.hpp"
#include "display/axis_scale.hpp"
#include "display/histogram.hpp"
#include "display/loading.hpp"
#include "display/magnifier.hpp"
#include "display/mapping.hpp"
#include "display/mesh.hpp"
#include "display/overlay.hpp"
#include "display/profile.hpp"
#include "display/readout.hpp"
#include "formats/numeric.hpp"
#include "startup/beam_file.hpp"
#include "windows/data_windows.hpp"
#include "lib/common/output_file.hpp"

namespace viewer {

// --- visual and colours ------------------------------------------------------

bool getvisual(XState& x) {
  Display* d = x.display;
  const int s = DefaultScreen(d);
  x.mydepth = 8;
  x.defaultvisual = DefaultVisual(d, s);
  x.defaultcolormap = DefaultColormap(d, s);
  XVisualInfo tmpl{};
  tmpl.screen = s;
  tmpl.depth = 8;
  tmpl.c_class = PseudoColor;
  int n = 0;
  XVisualInfo* vi =
      XGetVisualInfo(d, VisualScreenMask | VisualDepthMask | VisualClassMask, &tmpl, &n);
  if (!vi || n == 0) {
    if (vi) XFree(vi);
    return false;
  }
  x.myvisual = vi[0].visual;
  // The first match is the fallback, and the default visual replaces it wherever it stands in the
  // list. Entry 0 needs no test, since it is already chosen.
  for (int i = n - 1; i >= 1; --i)
    if (vi[i].visual == x.defaultvisual) x.myvisual = vi[i].visual;
  XFree(vi);
  // The default colormap can be used only with the default visual; a window of another visual
  // needs a colormap made for that visual, or the server refuses it.
  if (x.myvisual == x.defaultvisual)
    x.mycolormap = x.defaultcolormap;
  else
    x.mycolormap = XCreateColormap(d, RootWindow(d, s), x.myvisual, AllocNone);
  return true;
}

namespace {

// Takes n writable cells, not necessarily adjacent ones, so pixel values have to be looked up in
// the returned array and not counted up from the first. XAllocColorCells gives either the whole
// number or nothing.
bool alloc_cells(XState& x, unsigned long* out, int n) {
  return XAllocColorCells(x.display, x.mycolormap, False, nullptr, 0, out, n) != 0;
}

// Channels are 16-bit, from 0 to 65535, and a larger value would be cut by the casts. The pixel
// must come from alloc_cells, as a shared read-only cell cannot be stored into.
void store_cell(XState& x, unsigned long pixel, unsigned r, unsigned g, unsigned b) {
  XColor c{};
  c.pixel = pixel;
  c.red = static_cast<unsigned short>(r);
  c.green = static_cast<unsigned short>(g);
  c.blue = static_cast<unsigned short>(b);
  c.flags = DoRed | DoGreen | DoBlue;
  XStoreColor(x.display, x.mycolormap, &c);
}

// Moves the viewer to an empty colormap of its own. Cells taken from the earlier map are not
// carried over, so they have to be allocated again afterwards.
void private_colormap(XState& x) {
  x.ctx->opt.use_colormap = 1;
  x.mycolormap =
      XCreateColormap(x.display, RootWindow(x.display, x.screen_number), x.myvisual, AllocNone);
}

// Allocates the nine cells for the constant colours and the spot marks, then stores their colours.
// False means too few cells are free; ColorState is written only after both allocations have
// worked.
bool init_lorp_colors(XState& x) {
  unsigned long probe[13];
  // Asking for 13 although nine are kept makes sure that at least four more cells were free at
  // that moment for the ramp, which is allocated later. The probe is given back at once.
  if (!alloc_cells(x, probe, 13)) return false;
  XFreeColors(x.display, x.mycolormap, probe, 13, 0);
  unsigned long cp[5], sp[4];
  if (!alloc_cells(x, cp, 5)) return false;
  if (!alloc_cells(x, sp, 4)) return false;
  ColorState& c = x.ctx->col;
  c.blackpixel = cp[0];
  c.whitepixel = cp[1];
  c.redpixel = cp[2];
  c.greenpixel = cp[3];
  c.ovf_pixel = cp[4];
  c.spot_pixel = sp[0];
  c.guard_pixel = sp[1];
  c.bgnd_pixel_f = sp[2];
  c.bgnd_pixel_p = sp[3];
  store_cell(x, sp[0], 65535, 0, 0);
  store_cell(x, sp[1], 0, 65535, 0);
  store_cell(x, sp[2], 0, 0, 65535);
  store_cell(x, sp[3], 65535, 52428, 0);
  store_cell(x, cp[0], 0, 0, 0);
  store_cell(x, cp[1], 65535, 65535, 65535);
  store_cell(x, cp[2], 65535, 0, 0);
  store_cell(x, cp[3], 0, 65535, 0);
  store_cell(x, cp[4], 65535, 65535, 0);
  return true;
}

// Allocates the five cells of the windows' own colours. On failure nothing has been taken or
// stored, so the caller can try again on another colormap.
bool init_bx_colors(XState& x) {
  unsigned long bp[5];
  if (!alloc_cells(x, bp, 5)) return false;
  ColorState& c = x.ctx->col;
  c.peachpuffpixel = bp[0];
  c.papayawhippixel = bp[1];
  c.gray40pixel = bp[2];
  c.gray65pixel = bp[3];
  c.bluepixel = bp[4];
  store_cell(x, bp[0], 65535, 56026, 47545);
  store_cell(x, bp[1], 65281, 61423, 54741);
  store_cell(x, bp[2], 26214, 26214, 26214);
  store_cell(x, bp[3], 42662, 42662, 42662);
  store_cell(x, bp[4], 29298, 40863, 65535);
  return true;
}

// True once the viewer has a visual or colormap of its own. init_constant_colors then has nothing
// left to fall back to, and a failed allocation is final.
bool not_default(const XState& x) {
  return x.myvisual != x.defaultvisual || x.mycolormap != x.defaultcolormap;
}

}  // namespace

// Gets the fixed colours, on the default colormap if there is room and on a private one if not. It
// must run before init_colormap, which may take the cells that are left.
bool init_constant_colors(XState& x) {
  // A visual other than the default already got its own colormap in getvisual, so the option for a
  // private map needs action only on the default visual.
  if (x.ctx->opt.use_colormap == 1 && x.myvisual == x.defaultvisual) private_colormap(x);
  // The number is the five window colours plus the 13 cells that init_lorp_colors probes for, so
  // passing here means both steps should find room.
  unsigned long probe[18];
  if (!alloc_cells(x, probe, 18)) {
    std::fprintf(stderr, "Couldn't Allocate %d colors. Creating New colormap.\n", 18);
    private_colormap(x);
  } else {
    XFreeColors(x.display, x.mycolormap, probe, 18, 0);
  }
  // The windows' five colours are cells of the viewer on every colormap,
  // taken before the ramp: on the default colormap the ramp ("Max") would
  // otherwise take every free cell and leave the windows' colour names
  // unresolved. The probe above already counts them.
  const bool bx = init_bx_colors(x);
  if (!bx && not_default(x)) {
    std::fprintf(stderr, "Error: can not allocate %d BX colors\n", 5);
    return false;
  }
  if (!bx || !init_lorp_colors(x)) {
    std::fprintf(stderr, "Can not allocate %d colors - Trying unique colormap.\n", 9);
    // On a private map there is no second attempt. On the default map the allocation can still
    // fail after the probe, because other clients share it and may take cells in between.
    if (not_default(x)) return false;
    // If the five window cells were obtained but the other nine were not, the five go back to the
    // shared default map before the viewer leaves it. This has to happen while mycolormap still
    // names that map.
    if (bx) {
      const ColorState& c = x.ctx->col;
      unsigned long cells[5] = {c.peachpuffpixel, c.papayawhippixel, c.gray40pixel,
                                c.gray65pixel, c.bluepixel};
      XFreeColors(x.display, x.mycolormap, cells, 5, 0);
    }
    private_colormap(x);
    if (!init_bx_colors(x)) {
      std::fprintf(stderr, "Error: can not allocate %d BX colors\n", 5);
      return false;
    }
    if (!init_lorp_colors(x)) {
      std::fprintf(stderr, "Error: Can not allocate %d colors\n", 5);
      return false;
    }
  }
  return true;
}

// Allocates the ramp's cells and returns how many were obtained, or 0 when not even the search's
// minimum could be had. A request of 0 means as many as the search finds; a request above
// MAX_NCOLORS is cut to it.
int init_colormap(XState& x, int requested) {
  ColorState& c = x.ctx->col;
  const bool report = requested == 0 || requested > MAX_NCOLORS;
  if (requested > MAX_NCOLORS) requested = MAX_NCOLORS;
  int got = 0;
  // The wanted number is tried in one go first; the search runs only when that fails or when no
  // number was given.
  if (requested != 0 && alloc_cells(x, c.pixels.data(), requested)) {
    got = requested;
  } else {
    // Bisection on the number of free cells: lo is the last count that worked, hi one that failed
    // or the upper limit. With hi at 100 and 50 cells free the trials are 32, 66, 49, 58, 54, 52,
    // 51 and 50, and lo ends at 50.
    int hi = requested == 0 ? MAX_NCOLORS : requested, lo = 2;
    int trial = hi > 32 ? 32 : hi;
    for (;;) {
      if (alloc_cells(x, c.pixels.data(), trial)) {
        // A trial that works is freed at once, so that the next and larger one can count the same
        // cells again.
        XFreeColors(x.display, x.mycolormap, c.pixels.data(), trial, 0);
        lo = trial;
      } else {
        hi = trial;
      }
      const int next = (hi + lo + 1) / 2;
      // The middle is rounded up, so when hi and lo are neighbours it equals hi and the search
      // ends; without this test it would try the same number for ever.
      if (next == hi || next == lo) break;
      trial = next;
    }
    // The cells are taken for good only here. If no trial worked, lo is still 2, and even that may
    // fail.
    if (!alloc_cells(x, c.pixels.data(), lo)) {
      std::fprintf(stderr, "Error: could not allocate %d colors\n", lo);
      return 0;
    }
    got = lo;
  }
  if (report) std::fprintf(stderr, "%d Colors.\n", got);
  return got;
}

// Sends the ramp's colours to the server in one request. The local array has MAX_NCOLORS entries,
// so ncolors must not be larger, and colour i goes to the cell pixels[i].
void store_colors(XState& x) {
  ColorState& c = x.ctx->col;
  XColor cells[MAX_NCOLORS];
  for (int i = 0; i < c.ncolors; ++i) {
    cells[i].pixel = c.pixels[i];
    cells[i].red = c.colors[i].red;
    cells[i].green = c.colors[i].green;
    cells[i].blue = c.colors[i].blue;
    cells[i].flags = DoRed | DoGreen | DoBlue;
  }
  XStoreColors(x.display, x.mycolormap, cells, c.ncolors);
  XFlush(x.display);
}

// --- the Ui ------------------------------------------------------------------

namespace {

// Formats into a buffer of 512 bytes; a longer result is cut at 511 characters. Strings of unknown
// length are therefore better appended to the output directly, as the dump does with its field
// texts.
std::string fmt(const char* f, auto... args) {
  char b[512];
  std::snprintf(b, sizeof b, f, args...);
  return b;
}

// A widget that was not built is passed over, so the show functions need no checks of their own.
// The insertion point goes to the end, where typing continues the text.
void set_field(Widget w, const std::string& s) {
  if (!w) return;
  XmTextFieldSetString(w, const_cast<char*>(s.c_str()));
  XmTextFieldSetInsertionPosition(w, static_cast<XmTextPosition>(s.size()));
}

// XmTextFieldGetString returns an allocated copy, which is freed with XtFree after it has been
// copied into the string. A missing widget reads as empty text.
std::string field_text(Widget w) {
  if (!w) return "";
  char* s = XmTextFieldGetString(w);
  std::string r = s ? s : "";
  XtFree(s);
  return r;
}

}  // namespace

void XUi::append_message(const std::string& m) {
  // The log grows even when there is no text window, and the widget dump writes it out in full.
  x_.message_log += m + "\n";
  if (x_.textwindow) {
    XmTextPosition end = XmTextGetLastPosition(x_.textwindow);
    const std::string line = m + "\n";
    XmTextInsert(x_.textwindow, end, const_cast<char*>(line.c_str()));
    XmTextShowPosition(x_.textwindow, XmTextGetLastPosition(x_.textwindow));
  }
  // A full round trip and not just a flush: the server has handled the message before a long
  // operation goes on.
  if (x_.display) XSync(x_.display, False);
}

// Shows or ends the busy state. The final flush is needed because the work that follows may not
// return to the event loop for a while, and the cursor would otherwise change too late.
void XUi::busy(bool on) {
  set_field(x_.lorpworking_text, on ? "Working..." : "");
  if (!x_.display) return;
  // the clock over the drawing windows and the control window while busy
  if (x_.busy_cursor) {
    const Cursor drawing = on ? x_.busy_cursor : x_.x_cursor;
    for (Window w : {x_.image_dA_window, x_.magnify_dA_window})
      if (w) XDefineCursor(x_.display, w, drawing);
    if (x_.controlShell && XtIsRealized(x_.controlShell))
      XDefineCursor(x_.display, XtWindow(x_.controlShell), on ? x_.busy_cursor : None);
    // the other windows while they are shown; off, they take their
    // parent's cursor again
    const DataWindows& dw = data_windows();
    auto shell_of = [](Widget board) { return board ? XtParent(board) : nullptr; };
    for (Widget sh : {x_.lineShell, shell_of(dw.predWindow), x_.fcShell, x_.propertyShell,
                      x_.settingShell, shell_of(dw.saveWindow), shell_of(dw.backgroundWindow)}) {
      if (!sh || !XtIsRealized(sh)) continue;
      XWindowAttributes at;
      // Switching on skips windows that are not on view. Switching off does not test this, so a
      // window that was hidden while the viewer was busy still loses the clock cursor.
      if (on && (!XGetWindowAttributes(x_.display, XtWindow(sh), &at) ||
                 at.map_state != IsViewable))
        continue;
      XDefineCursor(x_.display, XtWindow(sh), on ? x_.busy_cursor : None);
    }
  }
  XFlush(x_.display);
}

void XUi::raise_file_chooser() {
  if (!x_.fcShell) return;
  // The list is filled before the window pops up, so that it opens with the present contents of
  // the directory.
  list_files(x_);
  XtPopup(x_.fcShell, XtGrabNone);
  if (XtIsRealized(x_.fcShell)) XRaiseWindow(x_.display, XtWindow(x_.fcShell));
  write_widget_dump(x_);
}

void XUi::set_title(const std::string& t) {
  if (x_.topLevelShell) XtVaSetValues(x_.topLevelShell, XmNtitle, t.c_str(), nullptr);
}

void XUi::show_limits(int begin, int end) {
  set_field(x_.cmin_textField, std::to_string(begin));
  set_field(x_.cmax_textField, std::to_string(end));
}

void XUi::show_experiment() {
  const ImageState& im = x_.ctx->img;
  set_field(x_.pixelsize_textField, fmt("%1.4f", im.pixelsize));
  set_field(x_.wavelength_textField, fmt("%1.4f", im.wavelength));
  const double dist = im.distance;
  // Fewer decimals for longer distances keep the text short: 150 shows as 150.00, 12345.67 as
  // 12345.7 and 123456.7 as 123457.
  set_field(x_.distance_textField, fmt(dist > 99999  ? "%1.0f"
                                       : dist > 9999 ? "%1.1f"
                                                     : "%1.2f",
                                       dist));
  // Mode 0 shows the beam in millimetres with two decimals; any other mode shows it in whole
  // pixels, so the field then holds less than the stored position.
  if (x_.ctx->opt.beam_center_mode == 0) {
    set_field(x_.beam_x_textField, fmt("%1.2f", im.beam_x_mm));
    set_field(x_.beam_y_textField, fmt("%1.2f", im.beam_y_mm));
  } else {
    set_field(x_.beam_x_textField, fmt("%d", irint(im.beam_x_pixels)));
    set_field(x_.beam_y_textField, fmt("%d", irint(im.beam_y_pixels)));
  }
}

// These three read what stands in the fields now, applied or not. Text without a leading number,
// an empty field or a missing widget gives 0, which the caller has to expect.
double XUi::field_pixelsize() { return std::atof(field_text(x_.pixelsize_textField).c_str()); }
double XUi::field_wavelength() { return std::atof(field_text(x_.wavelength_textField).c_str()); }
double XUi::field_distance() { return std::atof(field_text(x_.distance_textField).c_str()); }

// Makes the context for marks: lines one pixel wide in dashes of five, with the gaps drawn in the
// background colour. Such a line stays visible on dark and on light parts of the picture.
GC init_gc_image(Display* d, Window w, unsigned long black, unsigned long white) {
  XGCValues gv{};
  gv.foreground = black;
  gv.background = white;
  gv.line_width = 1;
  gv.line_style = LineDoubleDash;
  gv.cap_style = CapProjecting;
  gv.join_style = JoinMiter;
  GC gc = XCreateGC(d, w,
                    GCForeground | GCBackground | GCLineWidth | GCLineStyle | GCCapStyle |
                        GCJoinStyle,
                    &gv);
  static const char dashes[] = {5, 5};
  XSetDashes(d, gc, 0, dashes, 2);
  return gc;
}

// Switches between the dashed style of init_gc_image and solid lines. The dash pattern itself is
// not touched, so going back to dashes needs no second XSetDashes.
void set_mark_lines(Display* d, GC gc, bool dashed) {
  XSetLineAttributes(d, gc, 1, dashed ? LineDoubleDash : LineSolid, CapProjecting, JoinMiter);
}

namespace {
// Appends the digital line from (x1, y1) to (x2, y2) to a point list.
void append_line(std::vector<XPoint>& out, int x1, int y1, int x2, int y2) {
  std::vector<Point16> pts;
  digline(x1, y1, x2, y2, pts);
  for (const Point16& q : pts) out.push_back({q.x, q.y});
}

// Draws the points in dashes of 5, the first dash in colour2, the next in
// colour1, alternating; the foreground is black afterwards.
void Draw_Dashed_Points(XState& x, Drawable dr, GC gc, const std::vector<XPoint>& pts,
                        unsigned long colour1, unsigned long colour2) {
  Display* d = x.display;
  // Twelve points make three requests: 0 to 4 in colour2, 5 to 9 in colour1, and 10 and 11 in
  // colour2 again. The pattern follows the order of the list, so it runs on from one appended line
  // to the next.
  for (std::size_t i = 0; i < pts.size(); i += 5) {
    XSetForeground(d, gc, (i / 5) % 2 ? colour1 : colour2);
    XDrawPoints(d, dr, gc, const_cast<XPoint*>(pts.data() + i),
                static_cast<int>(std::min<std::size_t>(5, pts.size() - i)), CoordModeOrigin);
  }
  XSetForeground(d, gc, x.ctx->col.blackpixel);
}

// Erases a mark drawn point by point on the image window: every point gets
// the colour the shown picture has there (the first ramp cell outside it),
// one request per colour; the list is emptied and the foreground kept.
void erase_points(XState& x, std::vector<XPoint>& pts) {
  const ViewerContext& c = *x.ctx;
  const DisplayState& d = c.disp;
  Display* dpy = x.display;
  XGCValues saved{};
  // The foreground is asked back from the context because callers come here with different colours
  // set, and the loop below changes it.
  XGetGCValues(dpy, x.image_dA_gc, GCForeground, &saved);
  const auto outside = static_cast<std::uint8_t>(c.col.pixels[0]);
  for (const XPoint& q : pts) {
    // Window positions become positions in the shown picture. With the picture at (10, 10) and 200
    // pixels wide, the point (15, 12) is column 5 of row 2 and reads byte 405.
    const int ix = q.x - d.image_xpos, iy = q.y - d.image_ypos;
    const bool in = d.drawn_buffer && ix >= 0 && iy >= 0 && ix < d.drawn_w && iy < d.drawn_h;
    const std::uint8_t v =
        in ? d.drawn_buffer[static_cast<std::size_t>(iy) * static_cast<std::size_t>(d.drawn_w) +
                            static_cast<std::size_t>(ix)]
           : outside;
    // Sorting by colour first means one request for each colour that occurs, instead of one for
    // each point.
    x.erase_buckets[v].push_back(q);
  }
  for (std::size_t v = 0; v < x.erase_buckets.size(); ++v) {
    std::vector<XPoint>& b = x.erase_buckets[v];
    if (b.empty()) continue;
    // The bucket's index is the pixel value itself, which works because the picture stores
    // colormap cells as single bytes.
    XSetForeground(dpy, x.image_dA_gc, v);
    if (b.size() == 1)
      XDrawPoint(dpy, x.image_dA_window, x.image_dA_gc, b[0].x, b[0].y);
    else
      XDrawPoints(dpy, x.image_dA_window, x.image_dA_gc, b.data(), static_cast<int>(b.size()),
                  CoordModeOrigin);
    // Only the contents go; the buckets belong to XState and are filled again at the next erase,
    // so they must be empty when this returns.
    b.clear();
  }
  XSetForeground(dpy, x.image_dA_gc, saved.foreground);
  pts.clear();
}

// The beam cross on the image: arms of irint(25 |scale|) points (odd)
// through (cx, cy), in dashes of 5 (red first, then white) at scale 1,
// solid red otherwise; its points are kept for the erasing.
int image_cross(XState& x, int cx, int cy, Drawable target = 0) {
  const ViewerContext& c = *x.ctx;
  const float s = std::abs(c.disp.scale_factor);
  // Setting the lowest bit makes the length odd, so the arms reach equally far on both sides. At
  // scale 2, 50 becomes 51 and half is 25, giving 25 points on each side of the centre.
  const int arm = irint(s * 25) | 1, half = arm / 2;
  std::vector<XPoint> kept;  // a picture's cross leaves the window's list alone
  std::vector<XPoint>& xp = target ? kept : x.cross_points;
  if (!target) target = x.image_dA_window;
  xp.clear();
  append_line(xp, cx - half, cy, cx + half, cy);
  append_line(xp, cx, cy - half, cx, cy + half);
  Display* d = x.display;
  if (s == 1.0f) {
    Draw_Dashed_Points(x, target, x.image_dA_gc, xp, c.col.whitepixel, c.col.redpixel);
  } else {
    XSetForeground(d, x.image_dA_gc, c.col.redpixel);
    XDrawPoints(d, target, x.image_dA_gc, xp.data(), static_cast<int>(xp.size()),
                CoordModeOrigin);
    XSetForeground(d, x.image_dA_gc, c.col.blackpixel);
  }
  return arm;
}
}  // namespace

namespace {
// Set by the error handler and read after an XSync. X reports a failed XCreatePixmap later,
// through the handler and not through the returned id, so a flag is the way to learn of it.
bool g_pixmap_refused = false;
int BadImagePixmap(Display*, XErrorEvent*) {
  g_pixmap_refused = true;
  return 1;
}
}  // namespace

// Makes sure there is a pixmap of the image area's size and hooks it up as window background and
// as tile. False means that drawing goes straight to the window.
bool CreateImagePixmap(XState& x) {
  ViewerContext& c = *x.ctx;
  DisplayState& d = c.disp;
  if (c.opt.nopixmap || !x.image_dA_window || d.window_width < 1 || d.window_height < 1) {
    d.use_i_pixmap = 0;
    return false;
  }
  // The pixmap is the image area's size (the window less the border).
  const int aw = d.area_width(), ah = d.area_height();
  // An unchanged size keeps the pixmap, which spares the server an allocation for each redraw.
  if (x.image_dA_pixmap && x.image_pm_w == aw && x.image_pm_h == ah) return true;
  Display* dpy = x.display;
  if (x.image_dA_pixmap) XFreePixmap(dpy, x.image_dA_pixmap);
  x.image_dA_pixmap = 0;
  // Errors of earlier requests are delivered to the normal handler before it is replaced;
  // otherwise one of them could be taken for a refused pixmap.
  XSync(dpy, False);
  g_pixmap_refused = false;
  auto* old = XSetErrorHandler(BadImagePixmap);
  const Pixmap pm =
      XCreatePixmap(dpy, x.image_dA_window, static_cast<unsigned>(aw), static_cast<unsigned>(ah),
                    static_cast<unsigned>(x.mydepth));
  // The second round trip waits for the answer to the creation while the special handler is still
  // in place. Only after it does the flag say anything.
  XSync(dpy, False);
  XSetErrorHandler(old);
  if (g_pixmap_refused) {
    d.use_i_pixmap = 0;
    return false;
  }
  x.image_dA_pixmap = pm;
  x.image_pm_w = aw;
  x.image_pm_h = ah;
  XSetWindowAttributes a{};
  a.background_pixmap = pm;
  a.backing_store = NotUseful;
  // As the window's background, the pixmap lets the server repaint exposed parts by itself, and
  // XClearWindow or XClearArea brings back the picture without the marks drawn over it.
  XChangeWindowAttributes(dpy, x.image_dA_window, CWBackPixmap | CWBackingStore, &a);
  // As tile of the context it lets a fill in FillTiled style put back picture pixels under a line
  // or a box, which is how drawbox and draw_cut_line erase.
  XSetTile(dpy, x.image_dA_gc, pm);
  d.use_i_pixmap = 1;
  return true;
}

// Both the flag and the pixmap are tested, since the flag can be off while a pixmap still exists.
// image_picture sets the two for a time to send the rings to its own pixmap.
Drawable image_target(const XState& x) {
  return x.ctx->disp.use_i_pixmap && x.image_dA_pixmap ? x.image_dA_pixmap : x.image_dA_window;
}

// Draws the rings and their labels into the present target. draw_image calls this before it clears
// the window, so with a pixmap the rings belong to the background and outlast the erasing of
// marks.
void draw_rings(XState& x) {
  ViewerContext& c = *x.ctx;
  if (!c.disp.image_up || !x.image_dA_window) return;
  const Drawable target = image_target(x);
  // the -rfont font and its glyph set when one was given, else the labels'
  const GlyphSet& set = x.ringpixmap.font ? x.ringpixmap : x.olpixmap;
  XFontStruct* f = x.ringpixmap.font ? x.ringpixmap.font : x.mag_text_xfs;
  // The label's cell size goes into ring_geometry, which returns the label places; without a font,
  // 8 by 12 pixels are assumed.
  const int w = f ? XTextWidth(f, "0", 1) + 2 : 8, h = f ? f->ascent + f->descent : 12;
  Display* d = x.display;
  for (const Ring& g : ring_geometry(c, w, h)) {
    XSetForeground(d, x.image_dA_gc, c.col.greenpixel);
    // X counts angles in 64ths of a degree, so 360 * 64 is the full circle. The arc is given by
    // the corner and the sides of its enclosing square.
    XDrawArc(d, target, x.image_dA_gc, g.cx - g.r, g.cy - g.r, 2 * g.r, 2 * g.r, 0, 360 * 64);
    if (set.font)
      TextOutline(x, target, x.image_dA_gc, g.label_x, g.label_y, g.label, set, 1);
    else {
      std::string plain = g.label;  // "^A": a blank and A
      std::replace(plain.begin(), plain.end(), '^', ' ');
      if (f) XSetFont(d, x.image_dA_gc, f->fid);
      // XDrawString takes the baseline, while label_y is used as the top edge, so the ascent is
      // added, or 10 where no font is known.
      XDrawString(d, target, x.image_dA_gc, g.label_x, g.label_y + (f ? f->ascent : 10),
                  plain.c_str(), static_cast<int>(plain.size()));
    }
  }
  XSetForeground(d, x.image_dA_gc, c.col.blackpixel);
}

// Draws the beam cross on the image, when redraw_image is 1, and on the magnifier in displays 2
// and 3. The image's cross goes on the window and not into the pixmap, so the background stays
// free of it.
void draw_beam_center(XState& x, int redraw_image) {
  ViewerContext& c = *x.ctx;
  if (!c.disp.image_up) return;
  store_beam_position(c, c.img.beam_x_pixels, c.img.beam_y_pixels);
  int wx, wy;
  i_xy_to_xy(c, irint(c.img.beam_x_pixels), irint(c.img.beam_y_pixels), &wx, &wy);
  if (redraw_image == 1 && x.image_dA_window && x.image_ximage) {
    // erase the old cross from the kept picture, then draw the new one
    const int half = x.last_cross_arm / 2, arm = x.last_cross_arm;
    // The value -1000 means that no cross is on the window, as after a new picture. With a pixmap
    // the arms are cleared to the background: an arm of 25 at x = 100 has half 12 and clears 88 to
    // 112.
    if (x.last_cross_x != -1000 && image_target(x) != x.image_dA_window) {
      // the two arms' areas come back from the background
      XClearArea(x.display, x.image_dA_window, x.last_cross_x - half, x.last_cross_y, arm, 1,
                 False);
      XClearArea(x.display, x.image_dA_window, x.last_cross_x, x.last_cross_y - half, 1, arm,
                 False);
    } else if (x.last_cross_x != -1000) {
      // Without a pixmap there is no background to bring back, so the points kept by image_cross
      // are painted over from the picture buffer.
      erase_points(x, x.cross_points);
    }
    // The arm's length is kept with its place, because the scale may have changed by the time this
    // cross is erased.
    x.last_cross_arm = image_cross(x, wx, wy);
    x.last_cross_x = wx;
    x.last_cross_y = wy;
  }
  if (x.magnifier_shown && (c.mag.magnify_display == 3 || c.mag.magnify_display == 2)) {
    double mx, my;
    if (c.mag.magnify_display == 3)
      mm_xy_to_xy(c, c.img.beam_x_pixels + 0.5, c.img.beam_y_pixels + 0.5, &mx, &my);
    else
      mmv_xy_to_xy(c, c.img.beam_x_pixels, c.img.beam_y_pixels, &mx, &my);
    // arms of 25 blocks (or value cells), as thick as one
    const MagnifierState& m = c.mag;
    const int thick =
        m.magnify_display == 2 ? m.magnify_font_width * m.ndigits : m.magnification;
    XSetForeground(x.display, x.magnify_dA_gc, c.col.redpixel);
    for (const Segment& g : xcross_segments(irint(mx) - 1, irint(my) - 1, 25 * m.magnification,
                                            thick))
      XDrawLine(x.display, x.magnify_dA_window, x.magnify_dA_gc, g.x1, g.y1, g.x2, g.y2);
    XSetForeground(x.display, x.magnify_dA_gc, c.col.blackpixel);
  }
  XFlush(x.display);
}

// Draws the shown picture with rings, predictions and beam cross into a pixmap of its own and
// reads it back, one byte per pixel. The magnifier's box and the cut line are left out. An empty
// result means nothing could be read, though w and h are set even then.
std::vector<std::uint8_t> image_picture(XState& x, int& w, int& h) {
  ViewerContext& c = *x.ctx;
  DisplayState& d = c.disp;
  w = d.drawn_w;
  h = d.drawn_h;
  std::vector<std::uint8_t> out;
  if (!d.image_up || !x.image_dA_window || !x.image_ximage || w < 1 || h < 1) return out;
  Display* dpy = x.display;
  XSync(dpy, False);
  g_pixmap_refused = false;
  auto* old = XSetErrorHandler(BadImagePixmap);
  const Pixmap pm = XCreatePixmap(dpy, x.image_dA_window, static_cast<unsigned>(w),
                                  static_cast<unsigned>(h), static_cast<unsigned>(x.mydepth));
  XSync(dpy, False);
  XSetErrorHandler(old);
  // Returning here is harmless to the window's state, because nothing in it has been redirected
  // yet.
  if (g_pixmap_refused) return out;
  XPutImage(dpy, pm, x.image_dA_gc, x.image_ximage, 0, 0, 0, 0, static_cast<unsigned>(w),
            static_cast<unsigned>(h));
  // The marks' places follow from the image's place in its drawable: the
  // picture starts at (0, 0) here. The window's state is put back after.
  const int keep_x = d.image_xpos, keep_y = d.image_ypos, keep_use = d.use_i_pixmap;
  const Pixmap keep_pm = x.image_dA_pixmap;
  // From here until the values are put back, the drawing helpers take this pixmap for the image
  // window's own. There must be no return in between, or the viewer would go on drawing into a
  // freed pixmap.
  d.image_xpos = 0;
  d.image_ypos = 0;
  d.use_i_pixmap = 1;
  x.image_dA_pixmap = pm;
  if (d.show_rings) draw_rings(x);
  display_predictions_image(x, -1);
  int bx, by;
  i_xy_to_xy(c, irint(c.img.beam_x_pixels), irint(c.img.beam_y_pixels), &bx, &by);
  // Passing a target makes image_cross use a list of its own, so the points kept for erasing the
  // cross on the screen are left alone.
  image_cross(x, bx, by, pm);
  d.image_xpos = keep_x;
  d.image_ypos = keep_y;
  d.use_i_pixmap = keep_use;
  x.image_dA_pixmap = keep_pm;
  XImage* im = XGetImage(dpy, pm, 0, 0, static_cast<unsigned>(w), static_cast<unsigned>(h),
                         AllPlanes, ZPixmap);
  XFreePixmap(dpy, pm);
  if (!im) return out;
  out.resize(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
  for (int y = 0; y < h; ++y) {
    std::uint8_t* row = out.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(w);
    if (im->bits_per_pixel == 8) {
      // Rows of an XImage may be padded, so the source steps by bytes_per_line and the copy by w;
      // copying the whole block at once could shift the rows.
      std::memcpy(row, im->data + static_cast<std::size_t>(y) * im->bytes_per_line,
                  static_cast<std::size_t>(w));
    } else {
      for (int k = 0; k < w; ++k) row[k] = static_cast<std::uint8_t>(XGetPixel(im, k, y));
    }
  }
  XDestroyImage(im);
  return out;
}

// Shows the prepared buffer. The order matters: picture, frame, rings and predictions go to the
// target first, then the window is cleared to show them, and only then do the box and the beam
// cross go on the window.
void XUi::draw_image() {
  ViewerContext& c = *x_.ctx;
  DisplayState& d = c.disp;
  if (!x_.image_dA_window || !d.have_ximage || !d.drawn_buffer) return;
  Display* dpy = x_.display;
  if (x_.image_ximage) {
    // XDestroyImage also frees the data it points to, so the pointer is cleared first; otherwise
    // the display state's buffer would be freed here.
    x_.image_ximage->data = nullptr;  // the buffer belongs to the record
    XDestroyImage(x_.image_ximage);
    x_.image_ximage = nullptr;
  }
  // The image only wraps the buffer and copies nothing, so drawn_buffer has to stay valid as long
  // as this XImage is used, for instance by image_picture. A row is exactly drawn_w bytes.
  x_.image_ximage = XCreateImage(dpy, x_.myvisual, 8, ZPixmap, 0,
                                 reinterpret_cast<char*>(const_cast<std::uint8_t*>(d.drawn_buffer)),
                                 d.drawn_w, d.drawn_h, 8, d.drawn_w);
  if (!x_.image_ximage) return;
  x_.image_ximage->byte_order = MSBFirst;
  x_.image_ximage->bitmap_bit_order = MSBFirst;
  // the area stands where the display put it (a new image ends a pan)
  if (x_.area_x != d.pixmap_xpos || x_.area_y != d.pixmap_ypos) {
    x_.area_x = d.pixmap_xpos;
    x_.area_y = d.pixmap_ypos;
    XtMoveWidget(x_.image_drawingArea, static_cast<Position>(d.pixmap_xpos),
                 static_cast<Position>(d.pixmap_ypos));
  }
  // Into the pixmap when there is one (the window then shows it as its
  // background), else onto the window.
  const bool pixmap = CreateImagePixmap(x_);
  const Drawable target = image_target(x_);
  XSetForeground(dpy, x_.image_dA_gc, c.col.pixels[0]);
  // The whole area is filled with the first ramp cell, the same colour erase_points takes for
  // points outside the picture, so erased marks leave no trace there.
  XFillRectangle(dpy, target, x_.image_dA_gc, 0, 0, d.area_width(), d.area_height());
  XSetForeground(dpy, x_.image_dA_gc, c.col.blackpixel);
  XPutImage(dpy, target, x_.image_dA_gc, x_.image_ximage, 0, 0, d.image_xpos, d.image_ypos,
            d.drawn_w, d.drawn_h);
  // Has to be reset before draw_beam_center below; with the old place still set, it would erase a
  // cross that is no longer there and cut into the new picture's marks.
  x_.last_cross_x = -1000;  // the picture covers the old cross
  if (d.show_border & 2) {
    set_mark_lines(dpy, x_.image_dA_gc, false);  // the frame is solid
    XSetForeground(dpy, x_.image_dA_gc, c.col.pixels[c.col.ncolors - 1]);
    XDrawRectangle(dpy, target, x_.image_dA_gc, d.image_xpos - 1, d.image_ypos - 1, d.drawn_w + 1,
                   d.drawn_h + 1);
    XSetForeground(dpy, x_.image_dA_gc, c.col.blackpixel);
    set_mark_lines(dpy, x_.image_dA_gc, true);
  }
  if (d.show_rings) draw_rings(x_);
  display_predictions_image(x_, -1);  // into the picture, under the marks below
  if (pixmap) XClearWindow(dpy, x_.image_dA_window);
  // Same reason as for the cross: a box still marked as drawn would be erased by the next drawbox
  // call at its old place.
  x_.box_drawn = false;  // the new picture took the box away
  if (x_.magnifier_shown)
    drawbox(x_, c.mag.centre_x, c.mag.centre_y, c.mag.box_dx, c.mag.box_dy, 1);
  draw_beam_center(x_, 1);
  sync_predictions_toggle(x_);
  XFlush(dpy);
}

void XUi::clear_image() {
  if (!x_.image_dA_window) return;
  ViewerContext& c = *x_.ctx;
  XSetForeground(x_.display, x_.image_dA_gc, c.col.pixels[0]);
  XFillRectangle(x_.display, image_target(x_), x_.image_dA_gc, 0, 0, c.disp.area_width(),
                 c.disp.area_height());
  if (image_target(x_) != x_.image_dA_window) XClearWindow(x_.display, x_.image_dA_window);
  XSetForeground(x_.display, x_.image_dA_gc, c.col.blackpixel);
  XFlush(x_.display);
}

void XUi::draw_colorscale() {
  if (!x_.color_dA_drawable) return;
  ViewerContext& c = *x_.ctx;
  const int n = c.col.ncolors;
  // Strips are made one pixel higher than the rounded height so that rounding leaves no gaps. With
  // 32 colours a step is 5.625: strips start at 0, 6, 11 and 17 and are 7 high, each covering the
  // start of the next.
  const int h = irint(180.0 / n);
  for (int i = 0; i < n; ++i) {
    // Counted from the far end, so the last ramp colour is at the top of the bar and the first at
    // the bottom.
    XSetForeground(x_.display, x_.image_dA_gc, c.col.pixels[n - 1 - i]);
    XFillRectangle(x_.display, x_.color_dA_drawable, x_.image_dA_gc, 0, irint(i * 180.0 / n), 80,
                   h > 0 ? h + 1 : 2);
  }
  // the intensities of the display limits over the bar, in green
  if (!x_.scale_font_tried) {
    x_.scale_font_tried = true;
    x_.scale_xfs = init_fonts(x_.display, "*courier-bold-r-*-14-*");
  }
  if (XFontStruct* f = x_.scale_xfs) {
    XSetForeground(x_.display, x_.image_dA_gc, c.col.greenpixel);
    draw_axis(x_, x_.color_dA_drawable, x_.image_dA_gc,
              vscale_color(80, 180, c.col.hist_begin, c.col.hist_end, false, f->ascent,
                           [f](const std::string& t) {
                             return XTextWidth(f, t.c_str(), static_cast<int>(t.size()));
                           }),
              f);
    // The image's context is borrowed for the bar, so the font set by draw_axis is replaced by the
    // value font again.
    if (x_.mag_xfs) XSetFont(x_.display, x_.image_dA_gc, x_.mag_xfs->fid);
  }
  XSetForeground(x_.display, x_.image_dA_gc, c.col.blackpixel);
}

void XUi::image_border(int width) {
  ViewerContext& c = *x_.ctx;
  DisplayState& d = c.disp;
  if (!x_.image_drawingArea || width == d.border) return;
  // The new width has to be stored before the area's size is asked for, as that size is the window
  // less the border.
  d.border = width;
  // The border is drawn by the server round the area, in the window's
  // corner: the area shrinks by it on each side so the whole fits.
  XtVaSetValues(x_.image_drawingArea, XmNborderWidth, width, XmNborderColor, c.col.blackpixel,
                XmNwidth, d.area_width(), XmNheight, d.area_height(), nullptr);
  if (d.image_up) display_image(c, false);
}

// The coordinates -1000 stand for the place last shown, so new colours or limits reach the
// magnifier without moving it.
void XUi::redraw_magnifier() {
  if (x_.magnifier_shown) draw_magnify(x_, -1000, -1000);
}

// Status 2 is a line profile, which a new image histogram must not replace while the user is
// looking at it.
void XUi::line_window_histogram() {
  if (x_.line_shown && x_.ctx->hist.linewindowstatus != 2) show_image_histogram(x_);
}

// Ends an operation for the user and for the tests: the drawing is sent out, and the dump then
// describes the finished state.
void XUi::flush() {
  if (x_.display) XFlush(x_.display);
  write_widget_dump(x_);
}

// --- the magnifier -------------------------------------------------------------

namespace {

// Where the magnifier's pictures go: its pixmap, or the window itself
// when there is none.
Drawable mag_target(const XState& x) {
  return x.magnify_dA_drawable ? x.magnify_dA_drawable : x.magnify_dA_window;
}

// The new picture shows: the window is cleared to its background pixmap.
void show_mag_picture(XState& x) {
  // Needed only with a pixmap; without one the picture is already on the window, and clearing
  // would wipe it.
  if (x.magnify_dA_drawable) XClearWindow(x.display, x.magnify_dA_window);
}

void put_magnifier_picture(XState& x) {
  MagnifierState& m = x.ctx->mag;
  const int W = m.window_width, H = m.window_height;
  if (!x.magnify_dA_window || W < 1 || H < 1) return;
  // The wrapper is made again when the window's size changes or when the byte vector has moved in
  // memory. Otherwise the XImage would point at the old storage.
  if (!x.magnify_ximage || x.magnify_ximage->width != W || x.magnify_ximage->height != H ||
      x.magnify_ximage->data != reinterpret_cast<char*>(m.mag_cdata.data())) {
    if (x.magnify_ximage) {
      // The bytes belong to the vector in MagnifierState, so XDestroyImage must not get to free
      // them.
      x.magnify_ximage->data = nullptr;
      XDestroyImage(x.magnify_ximage);
    }
    x.magnify_ximage = XCreateImage(x.display, x.myvisual, 8, ZPixmap, 0,
                                    reinterpret_cast<char*>(m.mag_cdata.data()), W, H, 8, 0);
    if (!x.magnify_ximage) return;
    x.magnify_ximage->byte_order = MSBFirst;
    x.magnify_ximage->bitmap_bit_order = MSBFirst;
  }
  XPutImage(x.display, mag_target(x), x.magnify_dA_gc, x.magnify_ximage, 0, 0, 0, 0, W, H);
}

// Draws the region as numbers in a grid, centred on the magnifier's position: with a width of 5
// and mag_xpos 100, the columns run from 98 to 102.
void draw_values(XState& x) {
  ViewerContext& c = *x.ctx;
  MagnifierState& m = c.mag;
  Display* d = x.display;
  XSetForeground(d, x.magnify_dA_gc, c.col.whitepixel);
  XFillRectangle(d, mag_target(x), x.magnify_dA_gc, 0, 0, m.window_width, m.window_height);
  XSetForeground(d, x.magnify_dA_gc, c.col.blackpixel);
  // the value font (the numbers over pixel blocks leave the label font set)
  if (x.mag_xfs) XSetFont(d, x.magnify_dA_gc, x.mag_xfs->fid);
  const int cell = m.values_magnification;
  for (int i = 0; i < m.v_mag_height; ++i)
    for (int j = 0; j < m.v_mag_width; ++j) {
      const int v =
          value_at(c, m.mag_xpos - m.v_mag_width / 2 + j, m.mag_ypos - m.v_mag_height / 2 + i);
      // Padding on the left to ndigits lines up the last digits of a column in a font of fixed
      // width.
      const std::string s = fmt("%*d", m.ndigits, v);
      // Values at or above the upper display limit stand out in bold if that font was loaded. The
      // plain font is set again after such a number, so the next cell starts from it.
      const bool bold = v >= c.col.hist_end && x.mag_xfs_bold;
      if (bold) XSetFont(d, x.magnify_dA_gc, x.mag_xfs_bold->fid);
      XDrawString(d, mag_target(x), x.magnify_dA_gc, m.offset_x + j * cell, m.offset_y + i * cell,
                  s.c_str(), static_cast<int>(s.size()));
      if (bold && x.mag_xfs) XSetFont(d, x.magnify_dA_gc, x.mag_xfs->fid);
    }
}

// The OpenGL mesh of lorp_gl -use_gl into the magnifier's picture: the
// region in its display colours, seen through the arcball; false when it
// cannot be drawn (the X mesh then stands in).
bool draw_gl_mesh(XState& x) {
  ViewerContext& c = *x.ctx;
  MagnifierState& m = c.mag;
  MeshState& mesh = mesh_state(c);
  const int nx = m.magnification_width, ny = m.magnification_height;
  const int W = m.window_width, H = m.window_height;
  // A mesh needs two points in each direction, and the finished picture is copied into mag_cdata,
  // which must have room for the window.
  if (nx < 2 || ny < 2 || m.mag_cdata.size() < static_cast<std::size_t>(W) * H) return false;
  follow_height(mesh, H);
  cut_region_colours(c);
  // The input holds plain pointers into the viewer's vectors. They are taken after
  // cut_region_colours, so they refer to the region's colours as that call left them, and they
  // serve only for the call below.
  GlMeshInput in;
  in.data = m.magnification_idata.data();
  in.colours = m.magnification_cdata.data();
  in.nx = nx;
  in.ny = ny;
  in.W = W;
  in.H = H;
  in.view = mesh.viewmat;
  in.delta_x = mesh.mesh_delta_x;
  in.delta_y = mesh.mesh_delta_y;
  in.delta_scale = mesh.mesh_delta_scale;
  in.delta_zscale = mesh.mesh_delta_zscale;
  in.imax = c.disp.image_imax;
  in.lines = c.opt.gl_lines != 0;
  in.ramp = c.col.pixels.data();
  in.ncolors = c.col.ncolors;
  std::string why;
  // On failure the reason is shown to the user and false sends draw_mesh on to its X version, so
  // the magnifier does not stay empty.
  if (!x.gl_mesh(in, x.gl_picture, why)) {
    text(c, "OpenGL mesh: " + why + "; the X mesh is drawn\n");
    return false;
  }
  std::copy(x.gl_picture.begin(), x.gl_picture.end(), m.mag_cdata.begin());
  put_magnifier_picture(x);
  return true;
}

// The X mesh: white row and column polylines on black.
void draw_mesh(XState& x) {
  ViewerContext& c = *x.ctx;
  MagnifierState& m = c.mag;
  MeshState& mesh = mesh_state(c);
  Display* d = x.display;
  if (x.gl_mesh && c.opt.use_gl && draw_gl_mesh(x)) return;
  XSetForeground(d, x.magnify_dA_gc, c.col.blackpixel);
  XFillRectangle(d, mag_target(x), x.magnify_dA_gc, 0, 0, m.window_width, m.window_height);
  const int nx = m.magnification_width, ny = m.magnification_height;
  // If no mesh can be made, the magnifier stays black, since the background has already been
  // painted.
  if (!make_mesh(mesh, m.magnification_idata.data(), nx, ny, m.window_width, m.window_height,
                 m.magnification))
    return;
  convert_to_xdrawlines(mesh, nx, ny);
  XGCValues gv{};
  gv.line_width = 0;
  XChangeGC(d, x.magnify_dA_gc, GCLineWidth, &gv);
  XSetForeground(d, x.magnify_dA_gc, c.col.whitepixel);
  std::vector<XPoint>& pts = x.mesh_points;
  // The list has x and y in turn, so half its length is the number of points. XPoint is filled one
  // by one because XDrawLines needs its own type.
  pts.resize(mesh.mesh_lines.size() / 2);
  for (std::size_t i = 0; i < pts.size(); ++i) {
    pts[i].x = mesh.mesh_lines[2 * i];
    pts[i].y = mesh.mesh_lines[2 * i + 1];
  }
  for (int j = 0; j < ny; ++j)
    XDrawLines(d, mag_target(x), x.magnify_dA_gc, pts.data() + j * nx, nx, CoordModeOrigin);
  // Points come in two blocks: the rows, ny lines of nx points, then the columns, nx lines of ny
  // points. For nx 3 and ny 2 the rows start at 0 and 3, and the columns at 6, 8 and 10.
  const std::size_t cols = static_cast<std::size_t>(nx) * ny;
  for (int i = 0; i < nx; ++i)
    XDrawLines(d, mag_target(x), x.magnify_dA_gc, pts.data() + cols + i * ny, ny, CoordModeOrigin);
  XSetForeground(d, x.magnify_dA_gc, c.col.blackpixel);
}

}  // namespace

// Writes the pixel values over the blocks of the pixel display, from 32 times upward. It draws
// into the magnifier's target, so with a pixmap the caller has to call show_mag_picture before the
// numbers appear.
void draw_mag_values(XState& x) {
  ViewerContext& c = *x.ctx;
  MagnifierState& mg = c.mag;
  x.mag_numbers_drawn = 0;
  const int m = mg.magnification;
  if (m < 32 || mg.magnify_display != 3 || !x.magnify_dA_window) return;
  const int W = mg.window_width, H = mg.window_height;
  const int b = region_side(W, m), cnum = region_side(H, m);
  // The blocks usually overhang the window, and this is the part cut off at the left and the top.
  // Seven blocks of 64 in a window of 400 give 224 - 200 = 24, so the first block starts 24 pixels
  // outside.
  const int ox = (m * b) / 2 - W / 2, oy = (m * cnum) / 2 - H / 2;
  const int x0 = mg.mag_xpos - b / 2, y0 = mg.mag_ypos - cnum / 2;
  int biggest = -10000;
  // The largest value sets the digits for the whole region, so one font serves every block and the
  // numbers do not change size from block to block.
  for (int i = 0; i < cnum; ++i)
    for (int j = 0; j < b; ++j) biggest = std::max(biggest, value_at(c, x0 + j, y0 + i));
  const int L = static_cast<int>(std::to_string(biggest).size());
  // the largest font whose cells fit the block: large, medium (only above
  // 32x), small, very small
  auto cell_w = [](XFontStruct* f, int extra) { return XTextWidth(f, "0", 1) + extra; };
  XFontStruct* f = nullptr;
  for (int k = 3; k >= 0 && !f; --k) {
    XFontStruct* cand = x.dmv_fonts[k];
    if (!cand) continue;
    if (k >= 2 && m <= 32) continue;
    // Four digits in a block of 32 allow characters of up to 7 pixels, as 4 * 7 + 1 = 29 is below
    // 32, while 8 would give 33. The smallest font is taken even when it does not fit.
    if (k == 0 || L * static_cast<double>(cell_w(cand, k >= 2 ? 2 : 0)) + 1 < m) f = cand;
  }
  if (!f) f = x.mag_xfs;
  if (!f) return;
  Display* d = x.display;
  // the medium and large numbers are outlined, the smaller ones plain
  const GlyphSet* outlined = f == x.dmv_fonts[3]   ? &x.dmv_pixmap_large
                             : f == x.dmv_fonts[2] ? &x.dmv_pixmap_medium
                                                   : nullptr;
  // A font without its outline glyphs is still usable and is then drawn plain.
  if (outlined && !outlined->font) outlined = nullptr;
  XSetFont(d, x.magnify_dA_gc, f->fid);
  XSetForeground(
      d, x.magnify_dA_gc,
      (c.col.colorflag != 0 && c.col.colorflag != 2) ? c.col.redpixel : c.col.blackpixel);
  // Outlined characters take two pixels more for their rim, the same allowance as in the choice of
  // font, so the centring agrees with the fit.
  const int cw = cell_w(f, outlined ? 2 : 0), ch = f->ascent + f->descent;
  for (int i = 0; i < cnum; ++i)
    for (int j = 0; j < b; ++j) {
      const std::string t = std::to_string(value_at(c, x0 + j, y0 + i));
      const int left = j * m - ox, top = i * m - oy;
      const int n = static_cast<int>(t.size());
      if (outlined) {
        // Here the place is the top left corner of the text; the plain branch below gives
        // XDrawString a baseline. Outlined numbers that would start outside the window are left
        // out.
        const int tx = left + (m - n * cw) / 2, ty = top + (m - ch) / 2;
        if (tx < 0 || ty < 0) continue;
        TextOutline(x, mag_target(x), x.magnify_dA_gc, tx, ty, t, *outlined, 1);
      } else {
        XDrawString(d, mag_target(x), x.magnify_dA_gc, left + (m - n * cw) / 2,
                    top + (m + ch - 2) / 2, t.c_str(), n);
      }
      ++x.mag_numbers_drawn;
    }
  // back to black and to the label font
  XSetForeground(d, x.magnify_dA_gc, c.col.blackpixel);
  if (XFontStruct* label = x.mag_text_xfs ? x.mag_text_xfs : x.mag_xfs)
    XSetFont(d, x.magnify_dA_gc, label->fid);
}

namespace {
void magnify_timer_func(XtPointer client, XtIntervalId*) {
  XState& x = *static_cast<XState*>(client);
  // An Xt timeout fires once and its id is then no longer valid. Clearing it first keeps
  // stop_magnify_timer from removing a timer that is gone.
  x.magnify_timer_id = 0;
  const MagnifierState& m = x.ctx->mag;
  // Magnification and display are tested again, since both may have changed in the second since
  // the timer was started.
  if (m.magnification >= 32 && m.magnify_display == 3) {
    draw_mag_values(x);
    show_mag_picture(x);
    // Showing the picture clears the window and takes the magnifier's cross with it, so the cross
    // is drawn again last.
    draw_beam_center(x, 1);
  }
  XFlush(x.display);
  write_widget_dump(x);
}
}  // namespace

// Puts off the numbers for one second, so that they need not be drawn during quick movement. Only
// one id is kept, so a running timer has to be stopped before another is started.
void start_magnify_timer(XState& x) {
  const MagnifierState& m = x.ctx->mag;
  if (m.magnification >= 32 && m.magnify_display == 3)
    x.magnify_timer_id = XtAppAddTimeOut(x.app, 1000, magnify_timer_func, &x);
}

void stop_magnify_timer(XState& x) {
  if (x.magnify_timer_id) XtRemoveTimeOut(x.magnify_timer_id);
  x.magnify_timer_id = 0;
}

// Draws the magnifier for an image window position, or does what special coordinates ask: -4000
// marks the start of a pan, -3000 moves by dx and dy from that start, and -1000 redraws at the
// present centre.
void draw_magnify(XState& x, int wx, int wy, int numbers_now, int dx, int dy) {
  ViewerContext& c = *x.ctx;
  MagnifierState& m = c.mag;
  if (!x.magnify_dA_window || !x.magnify_dA_gc) return;
  if (wx == -4000 && wy == -4000) {
    m.pan_x = m.centre_x;
    m.pan_y = m.centre_y;
    return;
  }
  if (!c.disp.image_up) return;
  const double s = std::abs(c.disp.scale_factor);
  if (wx == -3000 && wy == -3000) {
    // The offset counts from the start of the pan and not from the last step, so rounding does not
    // add up. With pan_x 200, a scale of 0.5 and dx 6, the centre goes to 203.
    const int nx = m.pan_x + irint(s * dx), ny = m.pan_y + irint(s * dy);
    if (nx == m.centre_x && ny == m.centre_y) {
      // A movement too small to change the centre skips the whole redraw, and at most the box is
      // put back.
      if (!x.box_drawn) drawbox(x, m.centre_x, m.centre_y, m.box_dx, m.box_dy, 1);
      return;
    }
    m.centre_x = nx;
    m.centre_y = ny;
  } else if (wx != -1000 || wy != -1000) {
    m.centre_x = wx;
    m.centre_y = wy;
    m.pan_x = wx;
    m.pan_y = wy;
  }
  // The old box goes before the new one is placed; drawbox takes its place and size from what it
  // kept, so the zeros are not used.
  drawbox(x, 0, 0, 0, 0, 0);
  int px, py;
  xy_to_xy(c, m.centre_x, m.centre_y, &px, &py);
  // the box of the region on the image: the display's region in image
  // pixels (odd in the pixels and mesh displays), at least 8 window pixels
  auto place_box = [&] {
    const int W = m.window_width, H = m.window_height, mg = m.magnification;
    int bw, bh;
    if (m.magnify_display == 2) {
      const int cell = std::max(m.magnify_font_width * m.ndigits, 1);
      bw = W / cell;
      bh = H / cell;
    } else {
      bw = region_side(W, mg);
      bh = region_side(H, mg);
    }
    // At scale 2 a region of 11 pixels gets a box of 22. At scale 0.5 it would be about 6, and the
    // lower limit makes it 8, so that the box can still be seen.
    m.box_dx = std::max(irint(s * bw), 8);
    m.box_dy = std::max(irint(s * bh), 8);
    drawbox(x, m.centre_x, m.centre_y, m.box_dx, m.box_dy, 1);
  };
  switch (m.magnify_display) {
    case 2:
      magnify_values(c, px, py);
      place_box();
      draw_values(x);
      show_mag_picture(x);
      // With 0 as second argument only the magnifier's cross is drawn and the image's is left as
      // it is. It follows show_mag_picture because it goes on the window, which that call clears.
      draw_beam_center(x, 0);
      break;
    case 4:
      magnify_mesh(c, px, py);
      place_box();
      draw_mesh(x);
      show_mag_picture(x);
      break;
    default:
      magnify_pixels(c, px, py);
      place_box();
      put_magnifier_picture(x);
      x.mag_numbers_drawn = 0;
      if (numbers_now) draw_mag_values(x);
      show_mag_picture(x);
      if (x.hooks.predictions_magnify) x.hooks.predictions_magnify(x);
      draw_beam_center(x, 0);
      break;
  }
  // The histogram comes after the switch because the region it describes has only then been cut
  // out.
  magnification_histogram(x);
  XFlush(x.display);
  write_widget_dump(x);
}

namespace {
// A cut line drawn black on a window (in the GC's line style), or erased by
// a tiled fill from the window's background pixmap; without a pixmap the
// next picture takes it.
void draw_cut_line(XState& x, Window w, GC gc, bool has_pixmap, int x1, int y1, int x2, int y2,
                   int width, int draw) {
  Display* d = x.display;
  if (draw)
    XSetForeground(d, gc, x.ctx->col.blackpixel);
  else if (has_pixmap)
    XSetFillStyle(d, gc, FillTiled);
  else
    return;
  for (const Segment& g : xline_segments(x1, y1, x2, y2, width))
    XDrawLine(d, w, gc, g.x1, g.y1, g.x2, g.y2);
  // Resetting the fill style matters for later drawing: with FillTiled left on, lines and fills
  // would show the background picture instead of their colour.
  XSetFillStyle(d, gc, FillSolid);
}
}  // namespace

// Draws the magnifier's box centred on (cx, cy), or erases the one drawn last when draw is 0.
// Drawing does not remove an earlier box, so callers erase first.
void drawbox(XState& x, int cx, int cy, int w, int h, int draw) {
  if (!x.image_dA_window || !x.image_dA_gc) return;
  const bool tiles = image_target(x) != x.image_dA_window;
  Display* d = x.display;
  if (!draw) {
    if (!x.box_drawn) return;
    if (tiles) {
      // The tile is the image's pixmap, so following the same outline again puts the picture's
      // pixels back and touches nothing inside the box.
      XSetFillStyle(d, x.image_dA_gc, FillTiled);
      XDrawRectangle(d, x.image_dA_window, x.image_dA_gc, x.box_x - x.box_w / 2,
                     x.box_y - x.box_h / 2, static_cast<unsigned>(x.box_w),
                     static_cast<unsigned>(x.box_h));
      XSetFillStyle(d, x.image_dA_gc, FillSolid);
    } else {
      erase_points(x, x.box_points);
    }
    x.box_drawn = false;
    return;
  }
  const ColorState& col = x.ctx->col;
  if (tiles) {
    XSetForeground(d, x.image_dA_gc, col.redpixel);
    XDrawRectangle(d, x.image_dA_window, x.image_dA_gc, cx - w / 2, cy - h / 2,
                   static_cast<unsigned>(w), static_cast<unsigned>(h));
    XSetForeground(d, x.image_dA_gc, col.blackpixel);
  } else {
    // the four sides clockwise from the top-left corner, in dashes
    const int hw = w / 2, hh = h / 2;
    // The points are kept because erase_points needs exactly those that were painted. Each corner
    // is in the list twice, which does no harm to the erasing.
    std::vector<XPoint>& p = x.box_points;
    p.clear();
    append_line(p, cx - hw, cy - hh, cx + hw, cy - hh);
    append_line(p, cx + hw, cy - hh, cx + hw, cy + hh);
    append_line(p, cx + hw, cy + hh, cx - hw, cy + hh);
    append_line(p, cx - hw, cy + hh, cx - hw, cy - hh);
    Draw_Dashed_Points(x, x.image_dA_window, x.image_dA_gc, p, col.whitepixel, col.redpixel);
  }
  // Place and size are remembered for the erase call, which gets no useful coordinates of its own.
  x.box_drawn = true;
  x.box_x = cx;
  x.box_y = cy;
  x.box_w = w;
  x.box_h = h;
}

// Draws or erases the cut line on the image. Coordinates of -1000 mean the line already kept,
// carried over to a new scale if that has changed.
void drawline_image(XState& x, int x1, int y1, int x2, int y2, int width, int draw) {
  ViewerContext& c = *x.ctx;
  const DisplayState& d = c.disp;
  ImageLine& L = x.image_line;
  if (!x.image_dA_window || !x.image_dA_gc) return;
  if (x1 == -1000 && y1 == -1000) {
    if (L.scale == 0) return;  // no line yet
    if (L.scale != d.scale_factor) {
      // Distances from the picture's corner grow with the ratio of the scales. Going from scale 1
      // to 2 with the corner moving from 10 to 0, an end at 60 becomes 2 * (60 - 10) + 0 = 100.
      const double f = std::abs(d.scale_factor / L.scale);
      auto carry = [&](int& v, int old_pos, int pos) { v = irint(f * (v - old_pos)) + pos; };
      carry(L.x1, L.image_xpos, d.image_xpos);
      carry(L.x2, L.image_xpos, d.image_xpos);
      carry(L.y1, L.image_ypos, d.image_ypos);
      carry(L.y2, L.image_ypos, d.image_ypos);
    }
  } else {
    L.x1 = x1;
    L.y1 = y1;
    L.x2 = x2;
    L.y2 = y2;
  }
  // The scale and corner are kept with the line, since its ends are window positions and mean
  // nothing without them. A scale of 0 marks that there is no line yet.
  L.scale = d.scale_factor;
  L.image_xpos = d.image_xpos;
  L.image_ypos = d.image_ypos;
  // An erase call keeps the width the line was drawn with, so the same outline is covered whatever
  // width it passes.
  if (draw) L.width = width;
  if (image_target(x) != x.image_dA_window) {
    draw_cut_line(x, x.image_dA_window, x.image_dA_gc, true, L.x1, L.y1, L.x2, L.y2, L.width,
                  draw);
  } else if (draw) {
    // the line (or its band's outline) point by point, in dashes
    std::vector<XPoint>& p = x.line_points;
    p.clear();
    for (const Segment& g : xline_segments(L.x1, L.y1, L.x2, L.y2, L.width))
      append_line(p, g.x1, g.y1, g.x2, g.y2);
    Draw_Dashed_Points(x, x.image_dA_window, x.image_dA_gc, p, c.col.whitepixel,
                       c.col.blackpixel);
  } else {
    erase_points(x, x.line_points);
  }
}

// Gives the magnifier a pixmap of its window's present size, to be called again after a resize. It
// serves as background and as tile, as for the image, and starts out white because a new pixmap's
// contents are undefined.
void make_magnifier_pixmap(XState& x) {
  const MagnifierState& m = x.ctx->mag;
  if (!x.magnify_dA_window || !x.magnify_dA_gc || m.window_width < 1 || m.window_height < 1) return;
  if (x.magnify_dA_pixmap) XFreePixmap(x.display, x.magnify_dA_pixmap);
  x.magnify_dA_pixmap =
      XCreatePixmap(x.display, x.magnify_dA_window, static_cast<unsigned>(m.window_width),
                    static_cast<unsigned>(m.window_height), static_cast<unsigned>(x.mydepth));
  XSetForeground(x.display, x.magnify_dA_gc, x.ctx->col.whitepixel);
  XFillRectangle(x.display, x.magnify_dA_pixmap, x.magnify_dA_gc, 0, 0, m.window_width,
                 m.window_height);
  XSetForeground(x.display, x.magnify_dA_gc, x.ctx->col.blackpixel);
  XSetWindowAttributes a{};
  a.background_pixmap = x.magnify_dA_pixmap;
  a.backing_store = NotUseful;
  XChangeWindowAttributes(x.display, x.magnify_dA_window, CWBackPixmap | CWBackingStore, &a);
  XSetTile(x.display, x.magnify_dA_gc, x.magnify_dA_pixmap);
  x.magnify_dA_drawable = x.magnify_dA_pixmap;
}

// Draws or erases the cut line in the magnifier. The ends are kept both in window positions and in
// image pixels, so the line can follow when the region, the magnification or the window's size
// changes. The value display has no such line.
void drawline_magnify(XState& x, int x1, int y1, int x2, int y2, int width, int draw) {
  ViewerContext& c = *x.ctx;
  const MagnifierState& m = c.mag;
  MagnifierLine& L = x.mag_line;
  if (m.magnify_display == 2 || !x.magnify_dA_window || !x.magnify_dA_gc) return;
  if (x1 == -1000 && y1 == -1000) {
    if (L.x1 == -1000 && L.x2 == -1000) return;  // no line yet
    auto shift = [&L](int sx, int sy) {
      L.x1 += sx;
      L.x2 += sx;
      L.y1 += sy;
      L.y2 += sy;
    };
    // carried over to what changed since it was drawn
    if (L.mag_xpos != -1000 && (L.mag_xpos != m.mag_xpos || L.mag_ypos != m.mag_ypos))
      shift((L.mag_xpos - m.mag_xpos) * m.magnification,
            (L.mag_ypos - m.mag_ypos) * m.magnification);
    // After a change of magnification the window positions are of no use, so both ends are worked
    // out again from the image pixels kept at the last call.
    if (L.magnification != -1000 && L.magnification != m.magnification) {
      double wx, wy;
      mm_xy_to_xy(c, L.px1, L.py1, &wx, &wy);
      L.x1 = irint(wx);
      L.y1 = irint(wy);
      mm_xy_to_xy(c, L.px2, L.py2, &wx, &wy);
      L.x2 = irint(wx);
      L.y2 = irint(wy);
    }
    if (L.width_w != -1000 && (L.width_w != m.window_width || L.height_w != m.window_height))
      shift(-irint((L.width_w - m.window_width) / 2.0),
            -irint((L.height_w - m.window_height) / 2.0));
  } else {
    L.x1 = x1;
    L.y1 = y1;
    L.x2 = x2;
    L.y2 = y2;
  }
  L.mag_xpos = m.mag_xpos;
  L.mag_ypos = m.mag_ypos;
  L.width_w = m.window_width;
  L.height_w = m.window_height;
  L.magnification = m.magnification;
  // The image pixels are taken after the ends are settled and the present region is recorded,
  // ready for the next change of magnification.
  m_xy_to_xy(c, L.x1, L.y1, &L.px1, &L.py1);
  m_xy_to_xy(c, L.x2, L.y2, &L.px2, &L.py2);
  if (draw) L.width = width;
  draw_cut_line(x, x.magnify_dA_window, x.magnify_dA_gc, x.magnify_dA_drawable != 0, L.x1, L.y1,
                L.x2, L.y2, L.width, draw);
}

// --- line profile ---------------------------------------------------------------

namespace {
// Clears the line window to white and gives its size.
void clear_line_window(XState& x, Dimension& W, Dimension& H) {
  XtVaGetValues(x.line_drawingArea, XmNwidth, &W, XmNheight, &H, nullptr);
  XSetForeground(x.display, x.line_dA_gc, x.ctx->col.whitepixel);
  XFillRectangle(x.display, x.line_dA_drawable, x.line_dA_gc, 0, 0, W, H);
}

// The pixel width of a text in the line window's font.
TextWidth line_text_width(const XState& x) {
  XFontStruct* f = x.line_xfs;
  return [f](const std::string& t) {
    return f ? XTextWidth(f, t.c_str(), static_cast<int>(t.size())) : 6 * static_cast<int>(t.size());
  };
}
}  // namespace

// Draws the ticks and labels of a scale worked out elsewhere. The font set here stays in the
// context, which draw_colorscale has to undo for the image's one.
void draw_axis(XState& x, Drawable w, GC gc, const AxisScale& a, XFontStruct* font) {
  if (!font) font = x.line_xfs;
  if (!font) return;  // no labels without their font
  XSetFont(x.display, gc, font->fid);
  for (const AxisTick& t : a.ticks) XDrawLine(x.display, w, gc, t.x1, t.y1, t.x2, t.y2);
  for (const AxisLabel& l : a.labels)
    XDrawString(x.display, w, gc, l.x, l.y, l.text.c_str(), static_cast<int>(l.text.size()));
}

void draw_curve(XState& x, Drawable w, GC gc, const PlotCurve& curve) {
  std::vector<XPoint> xp;
  const auto put = [&](const std::vector<PlotPoint>& pts) {
    xp.resize(pts.size());
    for (std::size_t i = 0; i < pts.size(); ++i) {
      // XPoint holds 16-bit numbers, so larger positions are held at 32767; a plain cast would
      // wrap them round to the other side of the window.
      xp[i].x = static_cast<short>(std::min(pts[i].x, 32767));
      xp[i].y = static_cast<short>(std::min(pts[i].y, 32767));
    }
  };
  for (const auto& piece : curve.polylines) {
    put(piece);
    // XDrawLines with a single point would draw nothing to speak of, so such a piece is drawn as a
    // point.
    if (xp.size() == 1)
      XDrawPoint(x.display, w, gc, xp[0].x, xp[0].y);
    else
      XDrawLines(x.display, w, gc, xp.data(), static_cast<int>(xp.size()), CoordModeOrigin);
  }
  // XDrawPoints takes at most what one request holds: in pieces
  for (std::size_t i = 0; i < curve.points.size(); i += 4000) {
    put(std::vector<PlotPoint>(curve.points.begin() + static_cast<std::ptrdiff_t>(i),
                               curve.points.begin() + static_cast<std::ptrdiff_t>(
                                                          std::min(i + 4000, curve.points.size()))));
    XDrawPoints(x.display, w, gc, xp.data(), static_cast<int>(xp.size()), CoordModeOrigin);
  }
}


// Computes the profile along a line and plots it in the line window, which pops up if needed. When
// the line cannot be computed the window stays as it was, and a reason is shown if there is one.
void draw_line(XState& x, int x1, int y1, int x2, int y2) {
  ViewerContext& c = *x.ctx;
  LineStruct& line = x.line;
  std::string why;
  if (!compute_line(c, x1, y1, x2, y2, c.opt.linewidth, c.opt.linesample, c.opt.lineinterp, line,
                    &why)) {
    if (!why.empty()) text(c, why);
    return;
  }
  // Raises the status to 2, the sign for a profile: the save window then writes the profile, and a
  // new image does not replace it by its histogram. A higher status is kept.
  if (c.hist.linewindowstatus < 2) c.hist.linewindowstatus = 2;
  if (!x.lineShell) return;
  XtPopup(x.lineShell, XtGrabNone);
  Display* d = x.display;
  const Window w = x.line_dA_drawable;
  Dimension W = 400, H = 150;
  clear_line_window(x, W, H);
  float lo = 100000, hi = -100000;
  for (float v : line.values) {
    lo = std::min(lo, v);
    hi = std::max(hi, v);
  }
  if (hi == 0) hi = 1;
  const int ascent = x.line_xfs ? x.line_xfs->ascent : 10;
  // counts up the left (their widest label is the margin), micrometres
  // along the line across the top
  const AxisScale vs = vscale(W, H, lo, hi, false, ascent, line_text_width(x));
  const int x0 = vs.last_width;
  XSetForeground(d, x.line_dA_gc, c.col.blackpixel);
  draw_axis(x, w, x.line_dA_gc, vs);
  draw_axis(x, w, x.line_dA_gc,
            hscale(W, H, x0, line.length * c.img.pixelsize * 1000, ascent, line_text_width(x)));
  const int bottom = H - ascent - 2;
  // The samples span the width between the margin and the right edge. With a single sample the
  // divisor is 1 and not 0.
  const double s = static_cast<double>(W - x0 - 2) / std::max(line.n - 1, 1);
  // A flat profile has no range to divide by; t is then 0 and the curve lies on the bottom line.
  const double t = hi > lo ? (bottom - 2) / (hi - lo) : 0;
  // Margin, scales and limits are kept so that a plotted position can be turned back into a sample
  // and its value; the dump reports them too.
  x.line_x0 = x0;
  x.line_bottom = bottom;
  x.line_s = s;
  x.line_lo = lo;
  x.line_hi = hi;
  std::vector<PlotPoint> pts(line.values.size());
  for (std::size_t i = 0; i < pts.size(); ++i) {
    pts[i].x = irint(i * s) + x0 + 1;
    // Window rows count downward, so the value is subtracted. In a window of 150 with ascent 10,
    // bottom is 138; for values from 0 to 68, t is 2, so 68 lands on row 1 and 0 on row 137.
    pts[i].y = bottom - irint((line.values[i] - lo) * t) - 1;
  }
  x.hist_cursor.cx = -1;  // the clearing took the cross and its readout
  x.hist_cursor.text_w = 0;
  draw_curve(x, w, x.line_dA_gc, plot_curve(pts, c.hist.plotmode, x0, static_cast<float>(s)));
  const LineTexts texts = line_texts(c, line, W, x0);
  x.line_length_text = texts.length;
  x.line_lattice_text = texts.lattice;
  if (x.line_xfs) {
    XSetFont(d, x.line_dA_gc, x.line_xfs->fid);
    const int tw =
        XTextWidth(x.line_xfs, texts.length.c_str(), static_cast<int>(texts.length.size()));
    XDrawString(d, w, x.line_dA_gc, W - tw - 25, 25, texts.length.c_str(),
                static_cast<int>(texts.length.size()));
    if (!texts.lattice.empty())
      XDrawString(d, w, x.line_dA_gc, W - tw - 25, 43, texts.lattice.c_str(),
                  static_cast<int>(texts.lattice.size()));
  }
  XFlush(d);
  write_widget_dump(x);
}

// --- histogram ----------------------------------------------------------------

void raise_line_window(XState& x) {
  if (!x.lineShell) return;
  XtPopup(x.lineShell, XtGrabNone);
  if (XtIsRealized(x.lineShell)) XRaiseWindow(x.display, XtWindow(x.lineShell));
  x.line_shown = true;
}

void show_image_histogram(XState& x) {
  ViewerContext& c = *x.ctx;
  raise_line_window(x);
  if (!c.disp.image_up || !x.lineShell) return;
  // Marks the window as holding the image's histogram. This takes the place of a profile's status,
  // so the save window writes counts from now on.
  c.hist.linewindowstatus = 0;
  c.hist.showing_magnifier = false;
  // Twice the upper limit leaves room to see what lies above it, up to 65536 bins: a limit of 500
  // gives 1000 bins, and one of 40000 is cut from 80000.
  plot_line_histogram(x, std::min(2 * c.col.hist_end, 65536));
}

void plot_line_histogram(XState& x, int nbins) {
  ViewerContext& c = *x.ctx;
  XtPopup(x.lineShell, XtGrabNone);
  x.line_shown = true;
  Dimension W = 400, H = 150;
  XtVaGetValues(x.line_drawingArea, XmNwidth, &W, XmNheight, &H, nullptr);
  const int* h = c.hist.hist_data().data();
  // The plot is worked out twice: the first pass, without a margin, finds the highest count, whose
  // label sets the margin for the second.
  HistogramPlot p = histogram_plot(h, nbins, c.col.hist_begin, c.col.hist_end, W, H, 0,
                                   x.line_xfs ? x.line_xfs->ascent : 10);
  // the left margin is the width of the count scale's widest label
  const int x0 = vscale(W, H, 0, p.vmax, false, x.line_xfs ? x.line_xfs->ascent : 10,
                        line_text_width(x))
                     .last_width;
  x.hist_plot = histogram_plot(h, nbins, c.col.hist_begin, c.col.hist_end, W, H, x0,
                               x.line_xfs ? x.line_xfs->ascent : 10);
  draw_histogram(x);
}

namespace {
// Loads `name` (the default value font when null); a failure is reported
// with the caller's code, one for the default font and one for a name.
XFontStruct* load_reported_font(Display* d, const char* name, const char* default_code,
                                const char* named_code) {
  XFontStruct* f = XLoadQueryFont(d, name ? name : "*courier-medium-r-*-10-*");
  if (!f) {
    std::fprintf(stderr, "%s Erorr Can not open font %s\n", name ? named_code : default_code,
                 name ? name : "*courier-medium-r-*-10-*");
    std::fflush(stderr);
  }
  return f;
}
}  // namespace

XFontStruct* init_magnify_font(Display* d, const char* name) {
  return load_reported_font(d, name, "A3", "A4");
}

XFontStruct* init_fonts(Display* d, const char* name) { return load_reported_font(d, name, "A1", "A2"); }

// Paints the histogram kept in hist_plot, so a redraw needs no new layout. The counts themselves
// are read afresh from the histogram's data.
void draw_histogram(XState& x) {
  ViewerContext& c = *x.ctx;
  HistogramPlot& p = x.hist_plot;
  if (!x.line_dA_drawable || !x.line_dA_gc || p.nbins < 2) return;
  // more than 5000 bins are always drawn as a line
  p.style = p.nbins > 5000 ? kPlotLines : c.hist.plotmode;
  Display* d = x.display;
  const Window w = x.line_dA_drawable;
  Dimension W = 400, H = 150;
  clear_line_window(x, W, H);
  const int* h = c.hist.hist_data().data();
  const int ascent = x.line_xfs ? x.line_xfs->ascent : 10;
  XSetForeground(d, x.line_dA_gc, c.col.blackpixel);
  draw_axis(x, w, x.line_dA_gc, vscale(W, H, 0, p.vmax, false, ascent, line_text_width(x)));
  draw_axis(x, w, x.line_dA_gc, hscale(W, H, p.x_origin, p.nbins - 1, ascent, line_text_width(x)));
  const float ys = static_cast<float>(p.bottom - 2) / p.vmax;
  // Turns a bin into a window column. The curve and the limit markers both use it, so a marker
  // stands exactly on its bin.
  auto bx = [&](int i) { return irint(i * p.x_scale) + p.x_origin + 1; };
  std::vector<PlotPoint> pts(static_cast<std::size_t>(p.nbins));
  for (int i = 0; i < p.nbins; ++i)
    pts[static_cast<std::size_t>(i)] = {bx(i), p.bottom - irint(std::max(h[i], 0) * ys) - 1};
  draw_curve(x, w, x.line_dA_gc,
             plot_curve(pts, p.style, p.x_origin, p.x_scale, p.style == kPlotSteps ? 4090 : 4096));
  // dashed markers at the limits
  for (int bin : {c.col.hist_begin, c.col.hist_end}) {
    const int mx = bx(bin);
    // Dashes go up from the axis, 8 rows on and 8 off: with bottom at 138 they cover 137 to 129,
    // then 121 to 113. The last one is held at row 0.
    for (int k = 0; k < p.bottom; k += 16)
      XDrawLine(d, w, x.line_dA_gc, mx, p.bottom - 1 - k, mx, std::max(p.bottom - 9 - k, 0));
  }
  XFlush(d);
  write_widget_dump(x);
}

// Brings the display in line with new limits: the image is mapped again before it is displayed,
// and the colour bar, magnifier and limit fields follow. It does nothing without an image.
void apply_limits(XState& x) {
  ViewerContext& c = *x.ctx;
  if (!c.disp.image_up) return;
  c.ui->busy(true);
  map_image(c);
  display_image(c);
  c.ui->draw_colorscale();
  draw_magnify(x, -1000, -1000);
  c.ui->show_limits(c.col.hist_begin, c.col.hist_end);
  c.ui->busy(false);
  c.ui->flush();
}

// --- widget dump -------------------------------------------------------------

// The control window's toggle of scale 1, for the tests' pointer input,
// under either name its builder may give it.
namespace {
Widget scale_one_toggle(const XState& x) {
  if (!x.controlWindow) return nullptr;
  for (const char* n : {"*scale_radioBox.pushButton", "*scaleBox.1"})
    if (Widget w = XtNameToWidget(x.controlWindow, n)) return w;
  return nullptr;
}
}  // namespace

namespace {
Widget palette_toggle(const XState& x, const char* name) {
  // The palette toggles share a parent, so the others are found by name next to the heat toggle,
  // the one that is kept.
  return x.heat_toggle ? XtNameToWidget(XtParent(x.heat_toggle), name) : nullptr;
}
}  // namespace

// Writes the viewer's state as text for the tests. Without a dump path it returns at once, so the
// drawing routines can call it freely. The file is replaced as a whole, so a reader does not meet
// a half-written dump.
void write_widget_dump(XState& x) {
  if (x.dump_path.empty() || !x.ctx) return;
  // The server has carried out every drawing before the dump says it is done
  // (the tests read the windows back through their own connection).
  if (x.display) XSync(x.display, False);
  ViewerContext& c = *x.ctx;
  std::string out;
  out += "cmin: " + field_text(x.cmin_textField) + "\n";
  out += "cmax: " + field_text(x.cmax_textField) + "\n";
  out += "busy: " + field_text(x.lorpworking_text) + "\n";
  out += fmt("scale_factor: %.4f\n", c.disp.scale_factor);
  out += fmt("colours: %d %d %.3f %d\n", c.col.ncolors, c.col.colorflag, c.col.alpha,
             c.col.invert_colors);
  out += fmt("image: %d x %d\n", c.img.image_width, c.img.image_height);
  out += fmt("image_pos: %d %d %d %d\n", c.disp.image_xpos, c.disp.image_ypos, c.disp.drawn_w,
             c.disp.drawn_h);
  out += fmt("pan: %d %d\n", c.disp.pixmap_xpos, c.disp.pixmap_ypos);
  out += fmt("beam_pixels: %.2f %.2f\n", c.img.beam_x_pixels, c.img.beam_y_pixels);
  out += fmt("readout: %d %d %d %.3f %.3f %.4f\n", c.readout.x, c.readout.y, c.readout.value,
             c.readout.mm_x, c.readout.mm_y, c.readout.resolution);
  out += fmt("image_readout: %d %d |", x.readout_x[0], x.readout_y[0]);
  // Trailing blanks are cut off. For a line of blanks only, the search returns npos, and adding 1
  // wraps it to 0, which gives an empty text.
  for (const std::string& l : x.readout_text) out += l.substr(0, l.find_last_not_of(' ') + 1) + "|";
  out += "\n";
  out += fmt("magnifier: %d %d %d %d %d\n", c.mag.mag_xpos, c.mag.mag_ypos, c.mag.magnification,
             c.mag.magnify_display, c.mag.ndigits);
  out += fmt("mag_numbers: %d\n", x.mag_numbers_drawn);
  out += fmt("mag_choice_sensitive: %d\n",
             x.mag32_toggle && XtIsSensitive(XtParent(x.mag32_toggle)) ? 1 : 0);
  // The mesh state may not exist yet, and the matrix is reported only once it does.
  if (c.mesh) {
    const auto& v = c.mesh->viewmat;
    out += fmt("viewmat: %.4f %.4f %.4f %.4f %.4f %.4f %.4f %.4f %.4f\n", v[0], v[1], v[2], v[3],
               v[4], v[5], v[6], v[7], v[8]);
  }
  out += fmt("values_cell: %d %d %d\n", c.mag.values_magnification, c.mag.v_mag_width,
             c.mag.v_mag_height);
  out += fmt("properties: %d %d %d %d %d %d\n", c.opt.linewidth, c.opt.linesample, c.opt.lineinterp,
             c.hist.plotmode, c.col.show_ovf, c.col.ovf_value);
  out += "fields: " + field_text(x.lw_textField) + " " + field_text(x.ovf_textField) + " " +
         field_text(x.beam_x_textField) + " " + field_text(x.beam_y_textField) + "\n";
  out += fmt("beam_mode: %d\n", c.opt.beam_center_mode);
  out += fmt("experiment: %.3f %.4f %.4f\n", c.img.distance, c.img.wavelength, c.img.pixelsize);
  out += "wavelength_field: " + field_text(x.wavelength_textField) + "\n";
  // Where the controls and drawing areas are, for the tests' pointer input.
  const std::pair<const char*, Widget> named[] = {{"image_drawingArea", x.image_drawingArea},
                                                  {"magnify_drawingArea", x.magnify_drawingArea},
                                                  {"color_drawingArea", x.color_drawingArea},
                                                  {"invertToggle", x.invert_toggle},
                                                  {"cmin_textField", x.cmin_textField},
                                                  {"cmax_textField", x.cmax_textField},
                                                  {"fcfile_textField", x.fcfile_textField},
                                                  {"fc_list", x.fc_list},
                                                  {"line_drawingArea", x.line_drawingArea},
                                                  {"contrast_slider", x.contrast_slider},
                                                  {"heatToggle", x.heat_toggle},
                                                  {"grayToggle", palette_toggle(x, "toggleButton6")},
                                                  {"rainbowToggle",
                                                   palette_toggle(x, "toggleButton26")},
                                                  {"beam_x_textField", x.beam_x_textField},
                                                  {"distance_textField", x.distance_textField},
                                                  {"ringsOn", x.rings_on_toggle},
                                                  {"scale1", scale_one_toggle(x)},
                                                  {"valuesToggle", x.values_toggle},
                                                  {"sample4", x.sample4_toggle},
                                                  {"plotDots", x.plotmode_toggles[0]},
                                                  {"plotLine", x.plotmode_toggles[1]},
                                                  {"plotPixel", x.plotmode_toggles[2]},
                                                  {"mag32", x.mag32_toggle},
                                                  {"mag64", x.mag64_toggle},
                                                  {"meshToggle", x.mesh_toggle},
                                                  {"lwUp", x.lw_up},
                                                  {"lwDown", x.lw_down},
                                                  {"lw_textField", x.lw_textField},
                                                  {"showOvf", x.showovf_toggle},
                                                  {"ncolors32", x.ncolors32_toggle},
                                                  {"beamUp", x.beam_up},
                                                  {"beamDown", x.beam_down},
                                                  {"beamLeft", x.beam_left},
                                                  {"beamRight", x.beam_right},
                                                  {"beamMm", x.beam_mm_toggle},
                                                  {"beamPixels", x.beam_pixels_toggle}};
  for (const auto& [name, w] : named) {
    // An unrealized widget has no window to ask about, so it gets no line; a reader must expect
    // names to be missing.
    if (!w || !XtIsRealized(w)) continue;
    Window child;
    int rx = 0, ry = 0;
    // Positions are given relative to the root window, because pointer input is aimed at places on
    // the screen and not inside a widget.
    XTranslateCoordinates(x.display, XtWindow(w), DefaultRootWindow(x.display), 0, 0, &rx, &ry,
                          &child);
    Dimension ww = 0, hh = 0;
    XtVaGetValues(w, XmNwidth, &ww, XmNheight, &hh, nullptr);
    out += fmt("window %s %lu %d %d %d %d\n", name, XtWindow(w), rx, ry, ww, hh);
  }
  out += menu_geometry(x);
  // the chooser's first list entries, "window fc_item_K" by position K
  if (x.fc_list && XtIsRealized(x.fc_list)) {
    Window child;
    int rx = 0, ry = 0;
    XTranslateCoordinates(x.display, XtWindow(x.fc_list), DefaultRootWindow(x.display), 0, 0, &rx,
                          &ry, &child);
    for (int k = 1; k <= std::min<int>(static_cast<int>(x.fc_items.size()), 12); ++k) {
      Position ix = 0, iy = 0;
      Dimension iw = 0, ih = 0;
      // List positions start at 1. The call gives false for an entry that is scrolled out of view,
      // which is then left out, and the bounds are relative to the list's window, hence rx + ix.
      if (XmListPosToBounds(x.fc_list, k, &ix, &iy, &iw, &ih))
        out += fmt("window fc_item_%d %lu %d %d %d %d\n", k, XtWindow(x.fc_list), rx + ix, ry + iy,
                   iw, ih);
    }
  }
  out += fmt("line: %d %d %d %d %d\n", x.line.n, x.line.x1, x.line.y1, x.line.x2, x.line.y2);
  out += fmt("line_plot: %d %d %.6f %.3f %.3f\n", x.line_x0, x.line_bottom, x.line_s, x.line_lo,
             x.line_hi);
  out += "line_length: " + x.line_length_text + "\n";
  out += "line_lattice: " + x.line_lattice_text + "\n";
  out += fmt("hist_cursor: %d %d %d %d |%s|\n", x.hist_cursor.set, x.hist_cursor.bin,
             x.hist_cursor.cx, x.hist_cursor.cy, x.hist_cursor.text);
  out += fmt("hist_plot: %d %d %.6f %d %d\n", x.hist_plot.nbins, x.hist_plot.x_origin,
             x.hist_plot.x_scale, c.hist.linewindowstatus, x.hist_plot.vmax);
  out += "stats: " + field_text(x.cmass_x_pixels) + " " + field_text(x.cmass_y_pixels) + " " +
         field_text(x.stat_avg) + " " + field_text(x.stat_sdev) + "\n";
  out += "chooser:";
  for (const auto& it : x.fc_items) out += " " + it;
  out += "\n";
  out += "chooser_fields: |" + field_text(x.fcdir_textField) + "|" + field_text(x.fcfile_textField) +
         "|\n";
  {
    // the first row of the list, for the tests' clicks
    Position rx = 0, ry = 0;
    Dimension rw = 0, rh = 0;
    if (x.fc_list && XmListPosToBounds(x.fc_list, 1, &rx, &ry, &rw, &rh))
      out += fmt("chooser_row: %d %d\n", ry, rh);
  }
  out += fmt("ls_mode: %d\n", c.opt.ls_mode);
  out += data_windows_dump(x);
  // The messages come last because they have no fixed length: everything after this heading is
  // log.
  out += "messages:\n" + x.message_log;
  write_layout_dump(x);  // current when the dump shows the state it belongs to
  (void)kyp::write_file_replacing(x.dump_path, out);
}

}  // namespace viewer
