// The image view object on the display: creation and layout, redraw, the
// magnifier, the colour schemes, pointer interaction, zoom and the panel.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "image.hpp"

namespace qmv {

// Looks a view up by its public handle and checks the type before the cast, so a handle of another
// kind of view gives null instead of a misread record.
ImageRecord* qmv_image_record_of(int handle) {
  int i = qmv_view_index(handle);
  ViewObject* o = qmv_object_at(i);
  return (o && o->type == QMV_IMAGE) ? static_cast<ImageRecord*>(o->data) : nullptr;
}

namespace {

// The callbacks' counterpart of the handle lookup: it takes a registry index and does not check
// the type. It must therefore be used with indices of image views, as the callbacks registered in
// qmv_image receive them.
ImageRecord* record_at(int index) {
  ViewObject* o = qmv_object_at(index);
  return o ? static_cast<ImageRecord*>(o->data) : nullptr;
}

// The destroy hook given to qmv_new_view_object. From registration on, the record is freed through
// this function and not by a plain delete, because it also holds X resources and a temporary file.
void image_destroy(void* data) {
  auto* r = static_cast<ImageRecord*>(data);
  ::Display* dpy = display().display;
  // XDestroyImage frees the data pointer along with the structure. The pointer is cleared first
  // because the memory belongs to a container in the record and would otherwise be freed a second
  // time.
  if (r->image_ximage) {
    r->image_ximage->data = nullptr;  // the buffer is the record's
    XDestroyImage(r->image_ximage);
  }
  // Both magnifier images point into the one mag_data buffer, so the same clearing is needed for
  // the two of them.
  for (XImage* m : r->mag_ximages)
    if (m) {
      m->data = nullptr;
      XDestroyImage(m);
    }
  // An open PostScript temporary is closed before its file is removed, so nothing is left on disk
  // when the view goes away in the middle of a print.
  if (r->ps_file) {
    std::fclose(r->ps_file);
    std::remove(r->ps_temp.c_str());
  }
  // Cursor, GC and pixmaps live in the X server and can be released only over an open connection.
  // The XImages above are client memory, so they are destroyed even without a display.
  if (dpy) {
    if (r->cursor) XFreeCursor(dpy, r->cursor);
    if (r->gc) XFreeGC(dpy, r->gc);
    for (Pixmap p : r->band_save)
      if (p) XFreePixmap(dpy, p);
  }
  delete r;
}

// Stores the flag before drawing, since strip_expose reads the same flag later to decide whether
// the prompt or an empty strip is restored. The flag also decides whether a click in the image or
// the magnifier counts as a pick.
void image_activate(int index, int active) {
  ImageRecord* r = record_at(index);
  if (!r) return;
  r->active = active;
  if (active)
    qmv_draw_message(r->message_strip, r->prompt, 0);
  else
    qmv_clear_message(r->message_strip);
}

void strip_expose(Window, XEvent*, int, void* client, long) {
  auto* r = static_cast<ImageRecord*>(client);
  if (r->active)
    qmv_draw_message(r->message_strip, r->prompt, 0);
  else
    qmv_clear_message(r->message_strip);
}

// The flag has to be set before the redraw, because qmv_image_redraw and the drawing routines
// return at once while it is 0. The magnifier is left out (0) as it has its own expose handler.
void image_expose(Window, XEvent*, int, void* client, long) {
  auto* r = static_cast<ImageRecord*>(client);
  r->image_exposed = 1;
  qmv_image_redraw(*r, 0);
}

// A negative mag_x means that the pointer has not yet given the magnifier a position; the window
// then just stays cleared.
void mag_expose(Window, XEvent*, int, void* client, long) {
  auto* r = static_cast<ImageRecord*>(client);
  r->mag_exposed = 1;
  XClearWindow(display().display, r->magnifier_window);
  if (r->mag_x >= 0) qmv_image_magnify(*r);
}

void panel_expose(Window w, XEvent*, int, void*, long) {
  XSetWindowBackground(display().display, w, display().std_pixels[QMV_WHITE]);
  XClearWindow(display().display, w);
}

// Declared ahead because qmv_image registers these handlers before their definitions. The later
// unnamed namespace blocks belong to the same namespace, so the definitions match these
// declarations.
void image_event(Window w, XEvent* e, int index, void* client, long);
void mag_event(Window w, XEvent* e, int index, void* client, long);
void contrast_cb(int index, int value, int maximum);
void threshold_cb(int index, int value, int maximum);
void bg_cb(int index, int item);
void zoom_cb(int index, int value);

// Builds a cross-hair cursor with an open centre. The mask covers the full arms while the source
// has just the dashes, so the arms alternate between black and white and stay visible on dark and
// bright images alike.
Cursor make_cursor(bool large) {
  auto& d = display();
  // The sizes are odd so that the hot spot falls on the middle pixel: 7 of 0..14, or 21 of 0..42.
  int n = large ? 43 : 15, hot = large ? 21 : 7, dash = large ? 4 : 2;
  // Bitmap rows are padded to whole bytes: 15 pixels take 2 bytes, 43 take 6.
  int bpl = (n + 7) / 8;
  std::vector<char> mask(static_cast<size_t>(bpl * n), 0), src(static_cast<size_t>(bpl * n), 0);
  // In the bitmap data format that XCreateBitmapFromData reads, the leftmost pixel is the lowest
  // bit of a byte, hence the shift by x % 8.
  auto set = [&](std::vector<char>& b, int x, int y) { b[static_cast<size_t>(y * bpl + x / 8)] |= static_cast<char>(1 << (x % 8)); };
  for (int i = 0; i < n; ++i) {
    if (std::abs(i - hot) <= 1) continue;  // the open centre
    // Dashes are counted from the outer tip of each arm, which keeps the cross symmetric. For the
    // small cursor, distances 0 and 1 are black, 2 and 3 white, 4 and 5 black; pixels 6 to 8 are
    // left open.
    int from_end = i < hot ? i : n - 1 - i;
    bool on = (from_end / dash) % 2 == 0;
    set(mask, i, hot);
    set(mask, hot, i);
    if (on) {
      set(src, i, hot);
      set(src, hot, i);
    }
  }
  Pixmap ps = XCreateBitmapFromData(d.display, d.root, src.data(), static_cast<unsigned>(n), static_cast<unsigned>(n));
  Pixmap pm = XCreateBitmapFromData(d.display, d.root, mask.data(), static_cast<unsigned>(n), static_cast<unsigned>(n));
  XColor fg{}, bg{};
  fg.red = fg.green = fg.blue = 0;
  bg.red = bg.green = bg.blue = 65535;
  Cursor c = XCreatePixmapCursor(d.display, ps, pm, &fg, &bg, static_cast<unsigned>(hot), static_cast<unsigned>(hot));
  // The cursor does not depend on the two bitmaps once it has been created, so they can be freed
  // here.
  XFreePixmap(d.display, ps);
  XFreePixmap(d.display, pm);
  return c;
}

}  // namespace

// Does nothing until the panel has its label, so it may be called while the view is still being
// built.
void qmv_image_readout(ImageRecord& r, const char* text, int bold) {
  if (r.readout_label) qmv_panel_label_set(r.readout_label, text, 0, bold);
}

// Builds the view in a fixed order: trial layout, outer window, registration, real layout, inner
// windows, panel, buffers, first rendering. A failure before registration deletes the record here;
// a later one goes through qmv_mark_unbuilt, since the view object then owns the record. The codes
// are 32 for the layout buffers, 1 for an unknown parent, 2 for no record, 4 for the images or
// their buffers, and 0 for success.
int qmv_image(int handle, int parent, int x, int y, int colour_table, const void* pixels,
              int pixel_type, int extent1, int extent2, int row_pitch, int section_x,
              int section_y, int section_width, int section_height, int binning,
              int scan_orientation, int view_orientation, int value_min, int value_max,
              int disp_min, int disp_max, int min_width, int min_height, int bg_allowed,
              int overlay_sets, int grey_step, int display_on) {
  auto& d = display();
  ::Display* dpy = d.display;
  // The arguments are gathered once so that qmv_image_setup can run twice on identical input,
  // first on the scratch record and then on the real one.
  ImageArgs a;
  a.handle = handle;
  a.parent = parent;
  a.colour_table = colour_table;
  a.pixels = pixels;
  a.pixel_type = pixel_type;
  a.extent1 = extent1;
  a.extent2 = extent2;
  a.row_pitch = row_pitch;
  a.section_x = section_x;
  a.section_y = section_y;
  a.section_width = section_width;
  a.section_height = section_height;
  a.binning = binning;
  a.scan_orientation = scan_orientation;
  a.view_orientation = view_orientation;
  a.value_min = value_min;
  a.value_max = value_max;
  a.disp_min = disp_min;
  a.disp_max = disp_max;
  a.min_width = min_width;
  a.min_height = min_height;
  a.bg_allowed = bg_allowed;
  a.overlay_sets = overlay_sets;
  a.grey_step = grey_step;
  a.display_on = display_on;
  // With nothrow a failed allocation gives null, which is tested after the outer window exists.
  // The earlier exits may still delete r, as deleting null has no effect.
  auto* r = new (std::nothrow) ImageRecord;
  // step 3: layout (computed on a scratch record before any window exists).
  ImageRecord probe;
  if (!qmv_allocated([&] { qmv_image_setup(probe, a); })) {
    // No window is made when the row buffers cannot be had.
    delete r;
    return 32;
  }
  // The width must hold the magnifier and the panel even for a small image: a 500 pixel wide image
  // gives 512, so 533 wins. The extra 106 rows leave room for the strip, panel and margins above
  // and below the image.
  int W = std::max({533, probe.disp_width + 12, min_width});
  int H = std::max(probe.disp_height + 106, min_height);
  // step 4
  Window outer;
  if (parent <= 0) {
    outer = qmv_top_window("qmv_image", "qmv_film", x, y, W, H);
  } else {
    int pi = qmv_view_index(parent);
    if (pi < 0) {
      delete r;
      return 1;
    }
    outer = qmv_child_window(qmv_object_at(pi)->window, x, y, W, H, colour_table);
  }
  // step 5
  if (!r) {
    // The window has not been registered yet, so destroying the view object could not remove it;
    // it is destroyed directly.
    XDestroyWindow(dpy, outer);  // no record to own it
    return 2;
  }
  // From here on the view object holds r and image_destroy releases it. The error exits below must
  // not delete r themselves.
  qmv_new_view_object(handle, outer, parent, r, QMV_IMAGE, image_activate, image_destroy);
  // Fonts of the read-out and printed values.
  int cw, ch, asc, desc;
  qmv_font_size(2, 2, cw, ch, asc, desc);
  r->char_width = cw;
  r->char_height = ch;
  if (!qmv_allocated([&] { qmv_image_setup(*r, a); })) {
    return qmv_mark_unbuilt(handle, 32);
  }
  r->top_window = outer;
  r->colour_table = colour_table;
  r->mag_factor = d.colour_mode == 0 ? 3 : 4;
  r->dither_mono = d.colour_mode == 0;
  r->mono_black = d.std_pixels[QMV_BLACK];
  r->mono_white = d.std_pixels[QMV_WHITE];
  // step 8
  r->message_strip = qmv_message_box(outer, handle, W - 10, strip_expose);
  // step 9: level pixels.
  if (d.colour_mode >= 1) {
    // With colours the levels start as scheme 1. The one-bit case fills them directly with the
    // same rule: levels below the threshold are white, the rest black.
    qmv_image_apply_scheme(*r, 1);
  } else {
    for (int i = 0; i < 64; ++i)
      r->level_pixels[static_cast<size_t>(i)] = i < r->threshold ? d.std_pixels[QMV_WHITE] : d.std_pixels[QMV_BLACK];
    // level_generation counts changes of level_pixels. Code that rewrites those pixels has to
    // raise it too, as qmv_image_apply_scheme does.
    ++r->level_generation;
  }
  // step 10: overlay pixels.
  static const unsigned short kOverlay[7][3] = {{65535, 0, 0},     {65535, 65535, 0}, {0, 65535, 0},
                                                {0, 65535, 65535}, {0, 0, 65535},     {65535, 0, 65535},
                                                {10000, 50000, 65535}};
  // Private overlay colours need 71 cells in the caller's table: 64 for the image levels and 7
  // behind them. A smaller table can still carry the levels, but the overlays then use shared
  // colours.
  bool cells = d.tables_allocated && colour_table >= 1 && colour_table < static_cast<int>(d.tables.size()) &&
               d.tables[static_cast<size_t>(colour_table)].ncolours >= 71;
  // Three cases: black when colour_mode is not 2, cells 64 to 70 of the caller's table when it is
  // large enough, and shared colours otherwise.
  for (int i = 0; i < 7; ++i) {
    if (d.colour_mode != 2) {
      r->overlay_pixels[static_cast<size_t>(i)] = d.std_pixels[QMV_BLACK];
    } else if (cells) {
      ColourTable& t = d.tables[static_cast<size_t>(colour_table)];
      XColor c{};
      c.pixel = t.pixels[static_cast<size_t>(64 + i)];
      c.red = kOverlay[i][0];
      c.green = kOverlay[i][1];
      c.blue = kOverlay[i][2];
      c.flags = DoRed | DoGreen | DoBlue;
      // Storing changes the colour behind an existing pixel number, so that number can be kept in
      // overlay_pixels as it is.
      XStoreColor(dpy, t.colormap, &c);
      r->overlay_pixels[static_cast<size_t>(i)] = c.pixel;
    } else {
      r->overlay_pixels[static_cast<size_t>(i)] = qmv_shared_colour(kOverlay[i][0], kOverlay[i][1], kOverlay[i][2]);
    }
  }
  // The pick box takes the seventh overlay colour, so it must be set after the loop has filled
  // overlay_pixels.
  r->pick_box_pixel = r->overlay_pixels[6];
  // step 11: the image window.
  int ix = (W - r->disp_width - 4) / 2, iy = 94 + (H - r->disp_height - 98) / 2;
  r->image_window = qmv_inner_window(outer, ix, iy, 1, r->disp_width + 2, r->disp_height + 2, colour_table);
  qmv_add_window(handle, r->image_window, image_expose, image_event);
  // XSelectInput replaces the event mask this client had on the window, so exposure and structure
  // events are named again here along with the pointer events.
  long ev = ButtonPressMask | ButtonReleaseMask | PointerMotionMask | LeaveWindowMask | ExposureMask |
            StructureNotifyMask;
  XSelectInput(dpy, r->image_window, ev);
  // step 12: cursor.
  const char* cres = XGetDefault(dpy, "qmv_image", "cursor");
  // The resource is judged by its first letter alone: a value starting with a small l gives the
  // large cursor, another value or no resource the small one.
  r->cursor = make_cursor(cres && (cres[0] == 'l'));
  XDefineCursor(dpy, r->image_window, r->cursor);
  // step 13: magnifier and panel.
  r->magnifier_window = qmv_inner_window(outer, 4, 28, 1, 66, 66, colour_table);
  qmv_add_window(handle, r->magnifier_window, mag_expose, mag_event);
  XSelectInput(dpy, r->magnifier_window, ev);
  XDefineCursor(dpy, r->magnifier_window, r->cursor);
  // Centres a 517 pixel wide group of magnifier and panel, with the panel 134 pixels into it. At W
  // = 533 the panel starts at 142 and its 387 pixels end at 529, inside the window.
  r->panel_window = qmv_inner_window(outer, (W - 517) / 2 + 134, 28, 1, 387, 68, colour_table);
  qmv_add_window(handle, r->panel_window, panel_expose, nullptr);
  // step 14: panel items.
  Window pw = r->panel_window;
  // The start value is the inverse of contrast_cb: a grey_step of 512 puts the slider at 32 of 64,
  // and 32 of 64 gives 32 * 1023 / 64 + 1 = 512 again. Just one of the two sliders is made,
  // depending on colour_mode.
  if (d.colour_mode >= 1)
    r->contrast_slider = qmv_panel_slider(handle, pw, 220, 24, "Contrast", 2, 64, 64 * r->grey_step / 1024, 0, 0, 0, contrast_cb);
  else
    r->threshold_slider = qmv_panel_slider(handle, pw, 220, 24, "Thresh", 2, 64, 32, 0, 0, 0, threshold_cb);
  // (room for four-digit coordinates behind axis names of four letters:
  // "line=1030, col=1030")
  r->readout_label = qmv_panel_label(handle, pw, 230, 4, "Cursor Position", 21, 2, 0, 0, 0, 0);
  static const char* const kColours[7] = {"Black on white", "White on black", "Yellow if >Max", "Colour 1",
                                          "Colour 2",       "User defined",   "Random colour"};
  // The item number is passed on as the scheme number, so the order of the names must match the
  // cases of qmv_image_apply_scheme. Without mode 2 the list stops after the two grey schemes.
  r->colour_choice = qmv_panel_choice(handle, pw, 4, 44, "Colour ", d.colour_mode == 2 ? 7 : 2, kColours, 1, 2,
                                      0, 0, 0, qmv_image_colour_scheme);
  static const char* const kMag[10] = {"x2", "x3", "x4", "x5", "x6", "x7", "x8", "x3G", "x6G", "x9G"};
  r->mag_choice = qmv_panel_choice(handle, pw, 200, 44, "Mag", d.colour_mode == 0 ? 10 : 7, kMag,
                                   d.colour_mode == 0 ? 1 : 3, 2, 0, 0, 0, qmv_image_mag_choice);
  static const char* const kOv1[3] = {"on", "off", "offset"};
  static const char* const kOv2[4] = {"on", "off", "ov1 on", "ov2 on"};
  // The third item differs between the two menus: "offset" for one set, "ov1 on" for two.
  // qmv_image_overlay_choice decides by overlay_sets as well, so the two places must change
  // together.
  r->overlay_choice = qmv_panel_choice(handle, pw, 4, 24, "Overlay", r->overlay_sets == 2 ? 4 : 3,
                                       r->overlay_sets == 2 ? kOv2 : kOv1, 1, 2, 0, 0, 0, qmv_image_overlay_choice);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%ld", static_cast<long>(r->disp_min));
  r->min_field = qmv_panel_value(handle, pw, 4, 4, "Min", buf, 8, 2, 0, 0, 0, qmv_image_min_field);
  std::snprintf(buf, sizeof buf, "%ld", static_cast<long>(r->disp_max));
  r->max_field = qmv_panel_value(handle, pw, 122, 4, "Max", buf, 8, 2, 0, 0, 0, qmv_image_max_field);
  // Without permission for a background the item is not made and bg_choice stays as it was
  // initialised.
  if (r->bg_allowed) {
    static const char* const kBg[3] = {"inc.", "sub.", "only"};
    r->bg_choice = qmv_panel_choice(handle, pw, 150, 24, "Bg", 3, kBg, 1, 2, 0, 0, 0, bg_cb);
  }
  r->ps_button = qmv_panel_button(handle, pw, 294, 44, "PS", 2, 2, 1, 0, 0, 0, 1, 0, qmv_image_ps_button);
  r->zoom_button = qmv_panel_button(handle, pw, 330, 44, "Zoom", 4, 2, 1, 0, 0, 0, 1, 0, zoom_cb);
  // step 15
  r->gc = XCreateGC(dpy, r->image_window, 0, nullptr);
  // With graphics exposures on, a copy made with this GC would send GraphicsExpose or NoExpose
  // events, which the handlers here have no use for.
  XSetGraphicsExposures(dpy, r->gc, False);
  XSetBackground(dpy, r->gc, d.std_pixels[QMV_WHITE]);
  XSetForeground(dpy, r->gc, d.std_pixels[QMV_BLACK]);
  // step 16: band pixmaps and the client images. The buffer is sized from
  // the XImage's own bytes per line (at depth 24 a pixel takes 4 bytes).
  for (int i = 0; i < 2; ++i) {
    // Entries 0 and 1 are one pixel high rows, entries 2 and 3 one pixel wide columns: the shapes
    // of the four edges of a rectangle, so that the screen under a band can be kept.
    r->band_save[static_cast<size_t>(i)] = XCreatePixmap(dpy, r->image_window, static_cast<unsigned>(r->disp_width), 1, static_cast<unsigned>(d.depth));
    r->band_save[static_cast<size_t>(2 + i)] = XCreatePixmap(dpy, r->image_window, 1, static_cast<unsigned>(r->disp_height), static_cast<unsigned>(d.depth));
  }
  // Created without data and with 0 bytes per line, so that Xlib works out the line length. The
  // buffer can be sized only after that, and its address is filled in below.
  r->image_ximage = XCreateImage(dpy, d.visual, static_cast<unsigned>(d.depth), ZPixmap, 0, nullptr,
                                 static_cast<unsigned>(r->disp_width), static_cast<unsigned>(r->disp_height), 8, 0);
  if (!r->image_ximage) {
    return qmv_mark_unbuilt(handle, 4);
  }
  if (!qmv_allocated([&] {
        qmv_image_buffers(*r, r->image_ximage->bits_per_pixel, r->image_ximage->bytes_per_line);
      })) {
    return qmv_mark_unbuilt(handle, 4);
  }
  r->image_ximage->data = reinterpret_cast<char*>(r->ximage_data.data());
  bool native_lsb = true;
  {
    // Finds the host's byte order by looking at the first byte of a 16-bit 1: it is 1 on a
    // little-endian machine and 0 on a big-endian one.
    const std::uint16_t probe16 = 1;
    native_lsb = *reinterpret_cast<const std::uint8_t*>(&probe16) == 1;
  }
  int bpp = r->image_ximage->bits_per_pixel;
  // Pixels can be written straight into the buffer when one pixel is a whole integer in the host's
  // byte order. One byte has no order, so 8 bits qualify in either case; 16 and 32 bits need
  // matching orders, and packed 24-bit or one-bit images do not qualify.
  r->direct_write = (bpp == 8 || ((bpp == 16 || bpp == 32) &&
                                  (r->image_ximage->byte_order == LSBFirst) == native_lsb)) ? 1 : 0;
  // Magnifier images share one buffer sized for the larger one.
  for (int i = 0; i < 2; ++i) {
    int n = r->mag_sizes[static_cast<size_t>(i)];
    r->mag_ximages[static_cast<size_t>(i)] = XCreateImage(dpy, d.visual, static_cast<unsigned>(d.depth), ZPixmap, 0, nullptr,
                                                          static_cast<unsigned>(n), static_cast<unsigned>(n), 8, 0);
  }
  if (!r->mag_ximages[0] || !r->mag_ximages[1]) {
    return qmv_mark_unbuilt(handle, 4);
  }
  if (!qmv_allocated([&] {
        // Sized from the line length of the second image times 128 rows. This holds as long as
        // mag_sizes[1] is the larger size and not above 128.
        r->mag_data.assign(static_cast<size_t>(r->mag_ximages[1]->bytes_per_line) * 128, 0);
      })) {
    return qmv_mark_unbuilt(handle, 4);
  }
  // As both images write to the same memory, a change of size leaves the contents in the old
  // layout; mag_event therefore redraws the magnifier after switching.
  for (XImage* m : r->mag_ximages) m->data = reinterpret_cast<char*>(r->mag_data.data());
  r->mag_ximage = r->mag_ximages[0];
  // step 18
  qmv_image_render(*r);
  return 0;
}

// --- colour schemes ----------------------------------------------------------------------------

namespace {
using RampColours = std::array<std::array<unsigned short, 3>, 64>;

// The 64 colours of a ramp (kind 0 grey, 1 grey with a yellow top, 2 colour)
// by level, in direction 1 (colour i on level i) or 2 (on level 63 - i);
// false for a step outside 1..1024 or another direction.
bool ramp_colours(int kind, int step, int direction, RampColours& c) {
  // The checks come before anything is written, so the caller's colours are untouched when the
  // result is false.
  if (step < 1 || step > 1024 || (direction != 1 && direction != 2)) return false;
  RampColours ramp{};
  if (kind == 2) {
    qmv_colour_ramp(step, ramp);
  } else {
    for (int i = 0; i < 64; ++i) {
      unsigned short g, g2, g3;
      qmv_grey_ramp(step, i, g, g2, g3);
      ramp[static_cast<size_t>(i)] = {g, g2, g3};
    }
  }
  // Direction 2 mirrors the ramp: colour 0 goes to level 63 and colour 63 to level 0.
  for (int i = 0; i < 64; ++i) c[static_cast<size_t>(direction == 1 ? i : 63 - i)] = ramp[static_cast<size_t>(i)];
  // Set after the mirroring, so the yellow marks level 63 in both directions, the level of the
  // highest values, and not the end of the ramp.
  if (kind == 1) c[63] = {65535, 65535, 0};
  return true;
}

// Stores colours into cells 0..63 of a caller colour table: 1, or 0 (nothing
// stored) without such a table of 64 cells or more.
int store_cells(int table, const RampColours& c) {
  // The index and table checks guard the 64 stores below. Index 0 is accepted here, while the
  // image view itself asks for tables from 1 up.
  auto& d = display();
  if (table < 0 || table > static_cast<int>(d.tables.size()) - 1 || !d.tables_allocated) return 0;
  ColourTable& t = d.tables[static_cast<size_t>(table)];
  if (t.ncolours < 64) return 0;
  for (int i = 0; i < 64; ++i) {
    XColor xc{};
    xc.pixel = t.pixels[static_cast<size_t>(i)];
    xc.red = c[static_cast<size_t>(i)][0];
    xc.green = c[static_cast<size_t>(i)][1];
    xc.blue = c[static_cast<size_t>(i)][2];
    xc.flags = DoRed | DoGreen | DoBlue;
    // The cells have to be writable by this client. What is already on the screen in these pixel
    // numbers changes colour without being redrawn.
    XStoreColor(d.display, t.colormap, &xc);
  }
  return 1;
}

// Unlike the cells, shared colours give new pixel numbers, so an image rendered with the old
// numbers has to be rendered again. The caller's array must have room for 64 entries.
void store_shared(unsigned long* pixels, const RampColours& c) {
  for (int i = 0; i < 64; ++i)
    pixels[i] = qmv_shared_colour(c[static_cast<size_t>(i)][0], c[static_cast<size_t>(i)][1], c[static_cast<size_t>(i)][2]);
}

// Returns 0 both for a step or direction outside the ramp's range and for an unsuitable table; in
// either case no cell is changed.
int ramp_cells(int kind, int table, int step, int direction) {
  RampColours c{};
  return ramp_colours(kind, step, direction, c) ? store_cells(table, c) : 0;
}

int ramp_shared(int kind, unsigned long* pixels, int step, int direction) {
  RampColours c{};
  if (!ramp_colours(kind, step, direction, c)) return 0;
  store_shared(pixels, c);
  return 1;
}
}  // namespace

// The public ramp functions differ in the kind alone: 0 grey, 1 grey with a yellow top, 2 colour.
// They return 1 when the colours were set and 0 when nothing was changed.
int qmv_ramp_grey_cells(int table, int step, int direction) { return ramp_cells(0, table, step, direction); }
int qmv_ramp_yellow_cells(int table, int step, int direction) { return ramp_cells(1, table, step, direction); }
int qmv_ramp_colour_cells(int table, int step, int direction) { return ramp_cells(2, table, step, direction); }
int qmv_ramp_grey_shared(unsigned long* pixels, int step, int direction) {
  return ramp_shared(0, pixels, step, direction);
}
int qmv_ramp_yellow_shared(unsigned long* pixels, int step, int direction) {
  return ramp_shared(1, pixels, step, direction);
}
int qmv_ramp_colour_shared(unsigned long* pixels, int step, int direction) {
  return ramp_shared(2, pixels, step, direction);
}

// Sets level_pixels, and the table's cells where there are any, but draws nothing. Rendering and
// redrawing are left to the caller, normally qmv_image_colour_scheme.
void qmv_image_apply_scheme(ImageRecord& r, int scheme) {
  auto& d = display();
  r.colour_scheme = scheme;
  if (d.colour_mode == 0) {
    for (int i = 0; i < 64; ++i) {
      // With threshold 32, levels 0 to 31 are white and 32 to 63 black under scheme 1, and the
      // reverse under scheme 2. Other schemes leave the pixels as they are.
      bool low = i < r.threshold;
      if (scheme == 1)
        r.level_pixels[static_cast<size_t>(i)] = low ? d.std_pixels[QMV_WHITE] : d.std_pixels[QMV_BLACK];
      else if (scheme == 2)
        r.level_pixels[static_cast<size_t>(i)] = low ? d.std_pixels[QMV_BLACK] : d.std_pixels[QMV_WHITE];
    }
    ++r.level_generation;
    return;
  }
  // 64 cells are enough here, because this function does not touch the overlay colours.
  bool cells = d.tables_allocated && r.colour_table >= 1 && r.colour_table < static_cast<int>(d.tables.size()) &&
               d.tables[static_cast<size_t>(r.colour_table)].ncolours >= 64;
  RampColours c{};
  switch (scheme) {
    case 1:
    case 2:
    case 3:
    case 4:
    case 5: {
      // The ramps: into the table's cells (the image changes colour at once)
      // or as shared colours.
      const int kind = scheme <= 2 ? 0 : scheme == 3 ? 1 : 2, direction = (scheme == 2 || scheme == 5) ? 2 : 1;
      if (cells) {
        // If the ramp is refused, for instance for a grey_step outside 1..1024, the former level
        // pixels stay in use.
        if (ramp_cells(kind, r.colour_table, r.grey_step, direction)) {
          const ColourTable& t = d.tables[static_cast<size_t>(r.colour_table)];
          std::copy(t.pixels.begin(), t.pixels.begin() + 64, r.level_pixels.begin());
        }
      } else {
        ramp_shared(kind, r.level_pixels.data(), r.grey_step, direction);
      }
      ++r.level_generation;
      return;
    }
    case 6:
      for (int i = 0; i < 64; ++i)
        c[static_cast<size_t>(i)] = {r.user_red[static_cast<size_t>(i)], r.user_green[static_cast<size_t>(i)],
                                     r.user_blue[static_cast<size_t>(i)]};
      break;
    case 7:
      for (int i = 0; i < 64; ++i) {
        // The cast keeps the low 16 bits of the doubled number, the range of an X colour
        // component. The colours are drawn anew on each call, so moving the contrast slider under
        // scheme 7 also changes them.
        unsigned short rr = static_cast<unsigned short>(2 * qmv_random());
        unsigned short gg = static_cast<unsigned short>(2 * qmv_random());
        unsigned short bb = static_cast<unsigned short>(2 * qmv_random());
        c[static_cast<size_t>(i)] = {rr, gg, bb};
      }
      break;
    default:
      return;
  }
  if (cells) {
    store_cells(r.colour_table, c);
    const ColourTable& t = d.tables[static_cast<size_t>(r.colour_table)];
    std::copy(t.pixels.begin(), t.pixels.begin() + 64, r.level_pixels.begin());
  } else {
    store_shared(r.level_pixels.data(), c);
  }
  ++r.level_generation;
}

// Callback of the colour menu, also used by both sliders to apply the current scheme again with a
// new grey_step or threshold.
void qmv_image_colour_scheme(int index, int scheme) {
  ImageRecord* r = record_at(index);
  if (!r) return;
  auto& d = display();
  qmv_image_apply_scheme(*r, scheme);
  bool cells = d.tables_allocated && r->colour_table >= 1;
  // Without table cells the new colours mean new pixel numbers, which are fixed in the client
  // image, so it is rendered and redrawn. With cells the server recolours the screen by itself.
  if (!cells || (d.colour_mode == 0 && !r->defer_redraw)) {
    qmv_image_render(*r);
    qmv_image_redraw(*r, 1);
  } else if (r->show_values && r->digits_zoom <= r->zoom && !r->defer_redraw) {
    // The printed pixel values were drawn black or white to suit the old background. After a
    // recolouring through the cells that choice may be unreadable, so the picture is drawn again
    // without rendering.
    qmv_image_redraw(*r, 0);
  }
  XFlush(d.display);
}

// --- redraw -------------------------------------------------------------------------------------

bool qmv_item_visible(const ImageRecord& r, std::uint8_t flags) {
  return (flags & QMV_SET2) ? r.show_set2 != 0 : r.show_set1 != 0;
}

void qmv_item_offset(const ImageRecord& r, std::uint8_t flags, int& dx, int& dy) {
  // The offset is applied at drawing time and not stored in the items, so switching it on or off
  // needs a redraw but no new placement.
  if (r.offset_on == 1 && !(flags & QMV_NO_OFFSET)) {
    dx = r.overlay_offset[0];
    dy = r.overlay_offset[1];
  } else {
    dx = dy = 0;
  }
}

// The shape code packs form and size: (shape - 1) / 10 is the form (0 upright cross, 1 diagonal
// cross, 2 square) and the remainder the half size in pixels. Shape 14 gives 13, a diagonal cross
// reaching 3 pixels from its centre; shape 24 gives a square 6 pixels wide.
void qmv_image_draw_symbol(ImageRecord& r, Drawable dr, int x, int y, int shape, int colour) {
  if (!r.image_exposed) return;
  ::Display* dpy = display().display;
  // Colours are numbered from 1, the array from 0. Clamping puts colour 0 on the first overlay
  // colour and codes above 7 on the last.
  XSetForeground(dpy, r.gc, r.overlay_pixels[static_cast<size_t>(std::clamp(colour, 1, 7) - 1)]);
  // Items beyond +-10000 are not drawn (X coordinates are 16-bit).
  if (x < -10000 || x > 10000 || y < -10000 || y > 10000) return;
  int s = (shape - 1) % 10, f = (shape - 1) / 10;
  // A remainder of 0 is a single point whatever the form, as with shapes 1, 11 and 21.
  if (s == 0) {
    XDrawPoint(dpy, dr, r.gc, x, y);
    return;
  }
  if (s < 0) s = -s;  // code 0: s = -1 with truncating remainder, drawn as code 2
  if (f == 0) {
    XDrawLine(dpy, dr, r.gc, x - s, y, x + s, y);
    XDrawLine(dpy, dr, r.gc, x, y - s, x, y + s);
  } else if (f == 1) {
    XDrawLine(dpy, dr, r.gc, x - s, y - s, x + s, y + s);
    XDrawLine(dpy, dr, r.gc, x + s, y - s, x - s, y + s);
  } else if (f == 2) {
    XDrawRectangle(dpy, dr, r.gc, x - s, y - s, static_cast<unsigned>(2 * s), static_cast<unsigned>(2 * s));
  }
}

namespace {
// Moves a vector end from the first screen pixel v of an image pixel, z screen pixels wide, to a
// chosen place in it. For v = 40 and z = 4: code 0 gives the middle 42, 1 the last pixel 43, 2 the
// start of the next one 44, -1 the start 40 and -2 the pixel before it, 39. Unknown codes mean the
// middle.
int apply_code(int v, int code, int z) {
  switch (code) {
    case 0: return v + z / 2;
    case 1: return v + z - 1;
    case 2: return v + z;
    case -1: return v;
    case -2: return v - 1;
    default: return v + z / 2;
  }
}

// Moves the first end along the line until it lies within +-10000, so that the slope survives the
// 16-bit limit of X coordinates. From (20000, 100) towards (0, 0) it stops at (10000, 50).
void clip_end(long& x1, long& y1, long x2, long y2) {
  auto lerp = [](long a1, long b1, long a2, long b2, long lim) {
    // b at a == lim on the line through (a1, b1), (a2, b2)
    double v = static_cast<double>(b2) + static_cast<double>(b1 - b2) * static_cast<double>(lim - a2) / static_cast<double>(a1 - a2);
    return static_cast<long>(std::lround(v));
  };
  // The tests for x1 != x2 and y1 != y2 keep lerp from dividing by zero on upright or level lines;
  // such ends are cut by the clamps at the end.
  if (x1 > 10000 && x1 != x2) { y1 = lerp(x1, y1, x2, y2, 10000); x1 = 10000; }
  if (x1 < -10000 && x1 != x2) { y1 = lerp(x1, y1, x2, y2, -10000); x1 = -10000; }
  if (y1 > 10000 && y1 != y2) { x1 = lerp(y1, x1, y2, x2, 10000); y1 = 10000; }
  if (y1 < -10000 && y1 != y2) { x1 = lerp(y1, x1, y2, x2, -10000); y1 = -10000; }
  x1 = std::clamp(x1, -10000L, 10000L);
  y1 = std::clamp(y1, -10000L, 10000L);
}
}  // namespace

void qmv_image_draw_vector(ImageRecord& r, Drawable dr, int z, int x1, int y1, int x2, int y2,
                           int px1, int py1, int px2, int py2, int colour) {
  if (!r.image_exposed) return;
  ::Display* dpy = display().display;
  XSetForeground(dpy, r.gc, r.overlay_pixels[static_cast<size_t>(std::clamp(colour, 1, 7) - 1)]);
  long a1 = apply_code(x1, px1, z), b1 = apply_code(y1, py1, z);
  long a2 = apply_code(x2, px2, z), b2 = apply_code(y2, py2, z);
  // Drops a line whose two ends lie beyond the same side. One that merely passes a corner still
  // goes to the server, which clips it to the window.
  if ((a1 < 0 && a2 < 0) || (a1 > r.disp_width && a2 > r.disp_width) || (b1 < 0 && b2 < 0) ||
      (b1 > r.disp_height && b2 > r.disp_height))
    return;
  // Each call treats its last two arguments as the fixed end. The second call therefore works with
  // the first end already clipped, which still lies on the line up to rounding.
  clip_end(a1, b1, a2, b2);
  clip_end(a2, b2, a1, b1);
  XDrawLine(dpy, dr, r.gc, static_cast<int>(a1), static_cast<int>(b1), static_cast<int>(a2), static_cast<int>(b2));
}

// Draws in the image window and does not test image_exposed itself; qmv_image_redraw and
// qmv_image_redraw_texts check it beforehand.
void qmv_image_draw_text(ImageRecord& r, const Text& t) {
  if (t.text.empty()) return;
  auto& d = display();
  int dx, dy;
  qmv_item_offset(r, t.flags, dx, dy);
  int x = t.sx + dx, y = t.sy + dy;
  if (x < -10000 || x > 10000 || y < -10000 || y > 10000) return;
  int colour = t.flags & 0x0f;
  // Colour 0 is black for texts, unlike symbols and vectors, where 0 is clamped to the first
  // overlay colour.
  XSetForeground(d.display, r.gc, colour == 0 ? d.std_pixels[QMV_BLACK] : r.overlay_pixels[static_cast<size_t>(colour - 1)]);
  XSetFont(d.display, r.gc, qmv_font(t.font, t.bold)->fid);
  XDrawString(d.display, r.image_window, r.gc, x, y, t.text.c_str(), static_cast<int>(t.text.size()));
}

// Repaints from the client image, so a change of range, zoom or colours needs qmv_image_render
// first. The image covers the whole picture and wipes what was drawn on it, which is why overlays,
// pixel values and pick box follow it, with the magnifier last.
void qmv_image_redraw(ImageRecord& r, int with_magnifier) {
  if (!r.image_exposed || !r.display_on) return;
  auto& d = display();
  ::Display* dpy = d.display;
  XPutImage(dpy, r.image_window, r.gc, r.image_ximage, 0, 0, 0, 0, static_cast<unsigned>(r.disp_width),
            static_cast<unsigned>(r.disp_height));
  if (r.show_set1 || r.show_set2) {
    for (const Symbol& s : r.symbols) {
      if (!qmv_item_visible(r, s.flags)) continue;
      int dx, dy;
      qmv_item_offset(r, s.flags, dx, dy);
      qmv_image_draw_symbol(r, r.image_window, s.sx + dx, s.sy + dy, s.shape, s.flags & 0x0f);
    }
    for (const Vector& v : r.vectors) {
      if (!qmv_item_visible(r, v.flags)) continue;
      int dx, dy;
      qmv_item_offset(r, v.flags, dx, dy);
      qmv_image_draw_vector(r, r.image_window, r.zoom, v.sx1 + dx, v.sy1 + dy, v.sx2 + dx, v.sy2 + dy,
                            v.px1, v.py1, v.px2, v.py2, v.flags & 0x0f);
    }
    for (const Text& t : r.texts)
      if (qmv_item_visible(r, t.flags)) qmv_image_draw_text(r, t);
  }
  // Pixel values at large zoom.
  if (r.show_values == 1 && r.digits_zoom <= r.zoom && r.colour_scheme < 4) {
    int nx = static_cast<int>(std::lround(static_cast<double>(r.disp_width) / r.zoom));
    int ny = static_cast<int>(std::lround(static_cast<double>(r.disp_height) / r.zoom));
    XSetFont(dpy, r.gc, qmv_font(2, 0)->fid);
    for (int j = 0; j < ny; ++j)
      for (int i = 0; i < nx; ++i) {
        int a, b;
        // The numbers come from the array and not from the screen: the grid position is turned
        // into user coordinates, and qmv_image_read_value leaves the value in r.last_value.
        qmv_screen_to_user(r.view_orientation, 1, r.oriented_width, r.oriented_height, r.origin_x + i, r.origin_y + j, a, b);
        qmv_image_read_value(r, a, b, 0);
        char buf[24];
        int n = std::snprintf(buf, sizeof buf, "%d", static_cast<int>(r.last_value));
        // Centres the number in its magnified pixel. With zoom 40, i = 2, 6 pixel wide characters
        // and 3 digits, x is 80 + 20 - 9 = 91.
        int x = static_cast<int>(std::lround(i * r.zoom + r.zoom / 2 - r.char_width * n / 2.0));
        int y = j * r.zoom + r.zoom / 2;
        if (d.colour_mode == 0) {
          XSetForeground(dpy, r.gc, d.std_pixels[QMV_BLACK]);
          XSetBackground(dpy, r.gc, d.std_pixels[QMV_WHITE]);
          // XDrawImageString also fills the background, which keeps the digits legible on a black
          // and white pattern.
          XDrawImageString(dpy, r.image_window, r.gc, x, y, buf, n);
        } else {
          // The colour is sampled at the middle of the magnified pixel. The clamps matter for a
          // last column or row that is cut by the window's edge, since XGetPixel must stay inside
          // the image.
          int cx = std::min(r.disp_width - 1, i * r.zoom + r.zoom / 2);
          int cy = std::min(r.disp_height - 1, y);
          XColor c{};
          c.pixel = XGetPixel(r.image_ximage, cx, cy);
          // Asks the server for the present colour of the pixel, as a table cell may have changed
          // since rendering. This is a round trip for each printed value.
          XQueryColor(dpy, d.colormap, &c);
          XSetForeground(dpy, r.gc, c.red > 40000 ? d.std_pixels[QMV_BLACK] : d.std_pixels[QMV_WHITE]);
          for (int k = 0; k < n; ++k) XDrawString(dpy, r.image_window, r.gc, x + k * r.char_width, y, buf + k, 1);
        }
      }
    XSetBackground(dpy, r.gc, d.std_pixels[QMV_WHITE]);
  }
  // A frozen magnifier has its field marked by the pick box, which the new image has just covered.
  if (r.mag_follow == 0) qmv_image_draw_pick_box(r);
  if (with_magnifier && r.mag_x >= 0) qmv_image_magnify(r);
  XFlush(dpy);
}

// Restores a rectangle, both corners included, from the client image. Overlays in it are wiped as
// well, so a caller that wants them back has to draw them again.
void qmv_image_put_back(ImageRecord& r, int x1, int y1, int x2, int y2) {
  x1 = std::max(x1, 0);
  y1 = std::max(y1, 0);
  x2 = std::min(x2, r.disp_width - 1);
  y2 = std::min(y2, r.disp_height - 1);
  if (x2 < x1 || y2 < y1 || !r.image_exposed || !r.display_on) return;
  XPutImage(display().display, r.image_window, r.gc, r.image_ximage, x1, y1, x1, y1,
            static_cast<unsigned>(x2 - x1 + 1), static_cast<unsigned>(y2 - y1 + 1));
}

// Draws the symbols whose centres lie in a rectangle, into the image (target 0) or the magnifier.
// It relies on r.symbols being ordered by sy: the scan starts at the band of y1 and ends at the
// first symbol below y2. After symbols are placed anew the bands must therefore be rebuilt.
void qmv_image_redraw_symbols(ImageRecord& r, int x1, int x2, int y1, int y2, int target, int cx, int cy) {
  if (r.symbols.empty()) return;
  int start = r.symbol_band_start[static_cast<size_t>(qmv_image_band(r, y1))];
  double f = static_cast<double>(r.binning) / r.zoom;
  for (size_t i = static_cast<size_t>(start); i < r.symbols.size(); ++i) {
    const Symbol& s = r.symbols[i];
    if (!qmv_item_visible(r, s.flags)) continue;
    int dx, dy;
    qmv_item_offset(r, s.flags, dx, dy);
    int x = s.sx + dx, y = s.sy + dy;
    if (x < x1 || x > x2 || y < y1) continue;
    if (y > y2) break;
    if (target == 0) {
      qmv_image_draw_symbol(r, r.image_window, x, y, s.shape, s.flags & 0x0f);
    } else {
      int mx = static_cast<int>(r.mag_factor * ((x - (r.mag_x * f + r.origin_x)) + 0.5) / f + cx);
      int my = static_cast<int>(r.mag_factor * ((y - (r.mag_y * f + r.origin_y)) + 0.5) / f + cy);
      qmv_image_draw_symbol(r, r.magnifier_window, mx, my, s.shape, s.flags & 0x0f);
    }
  }
}

// Goes through the whole list, as the vectors have no band index. The test in y takes the first
// end as the upper one, so vectors have to be stored with sy1 <= sy2; in x the order of the ends
// does not matter.
void qmv_image_redraw_vectors(ImageRecord& r, int x1, int x2, int y1, int y2, int target, int cx, int cy) {
  double f = static_cast<double>(r.binning) / r.zoom;
  for (const Vector& v : r.vectors) {
    if (!qmv_item_visible(r, v.flags)) continue;
    int dx, dy;
    qmv_item_offset(r, v.flags, dx, dy);
    int ax = v.sx1 + dx, ay = v.sy1 + dy, bx = v.sx2 + dx, by = v.sy2 + dy;
    if (ay > y2 || by < y1 || std::max(ax, bx) < x1 || std::min(ax, bx) > x2) continue;
    if (target == 0) {
      qmv_image_draw_vector(r, r.image_window, r.zoom, ax, ay, bx, by, v.px1, v.py1, v.px2, v.py2, v.flags & 0x0f);
    } else {
      auto mapx = [&](int X) { return static_cast<int>(r.mag_factor * (X - (r.mag_x * f + r.origin_x)) / f + cx); };
      auto mapy = [&](int Y) { return static_cast<int>(r.mag_factor * (Y - (r.mag_y * f + r.origin_y)) / f + cy); };
      qmv_image_draw_vector(r, r.magnifier_window, static_cast<int>(r.mag_factor / f), mapx(ax), mapy(ay), mapx(bx),
                            mapy(by), v.px1, v.py1, v.px2, v.py2, v.flags & 0x0f);
    }
  }
}

void qmv_image_redraw_texts(ImageRecord& r, int y1, int y2) {
  if (!r.image_exposed) return;
  for (const Text& t : r.texts) {
    if (!qmv_item_visible(r, t.flags)) continue;
    int dx, dy;
    qmv_item_offset(r, t.flags, dx, dy);
    // Texts are chosen by their baseline alone and drawn in full, so the caller should widen
    // y1..y2 by the height of the characters it wants to catch.
    if (t.sy + dy >= y1 && t.sy + dy <= y2) qmv_image_draw_text(r, t);
  }
}

// --- magnifier (screen copy; the frozen, binned case resamples the array) -----------------------

void qmv_image_magnify(ImageRecord& r) {
  if (!r.mag_exposed) return;
  auto& d = display();
  ::Display* dpy = d.display;
  const int size = r.mag_size, mf = r.mag_factor;
  // n is the number of magnified pixels on either side of the central one and m0 the first screen
  // pixel of the central one. For size 64 and factor 4, n = 8 and m0 = 30, so the outermost pixels
  // are partly cut off.
  const int n = (size + mf - 1) / (2 * mf);
  const int m0 = (size - 1) / 2 - (mf - 1) / 2;
  XImage* mi = r.mag_ximage;
  const int t = r.binning;
  // Resampling helps just where binning has merged raw pixels. It reads the array many times,
  // hence the message while it runs, and is asked for by freezing the magnifier.
  const bool raw = r.mag_from_raw && t > 1 && r.zoom == 1;
  if (raw) qmv_image_readout(r, " W O R K I N G ", 1);
  // Raw resampling: the raw pixels of screen pixel u (0 .. mf - 1) of a
  // magnified pixel, along one axis.
  auto axis = [&](int u, int& first, int& count) {
    double g = static_cast<double>(t) / mf;
    // With more raw pixels than screen pixels, each screen pixel averages a block of t / mf raw
    // pixels, shifted by one where that fits its true span better. For t = 8 and mf = 3 the blocks
    // are 0-1, 3-4 and 6-7. The limit t - n keeps a block inside its binned pixel.
    if (t > mf) {
      int n = t / mf;
      int s = static_cast<int>(u * g), e = static_cast<int>((u + 1) * g);
      if (e - s > n || (s + 1) - u * g < (u + 1) * g - e) ++s;
      first = std::min(s, t - n);
      // With fewer raw than screen pixels, raw pixels are repeated: for t = 2 and mf = 4, screen
      // pixels 0 and 1 show the first, 2 and 3 the second.
      count = n;
    } else if (t < mf) {
      first = static_cast<int>(u * g);
      count = 1;
    } else {
      first = u;
      count = 1;
    }
  };
  // The raw value of screen pixel (u, v) of the magnified pixel of image
  // pixel (sx, sy): the mean of its block of raw pixels.
  auto raw_value = [&](int sx, int sy, int u, int v, bool clamp) {
    int fx, cx, fy, cy;
    axis(u, fx, cx);
    axis(v, fy, cy);
    long long sum = 0;
    for (int j = 0; j < cy; ++j)
      for (int i = 0; i < cx; ++i) {
        int X = sx * t + fx + i + r.origin_x, Y = sy * t + fy + j + r.origin_y;
        int p, q;
        qmv_screen_to_store(r.orientation, 1, r.oriented_width, r.oriented_height, X, Y, p, q);
        // The store coordinates count from 1 and qmv_image_store_value takes them from 0. The sum
        // is a long long so that a block of large values cannot overflow an int.
        sum += qmv_image_store_value(r, p - 1, q - 1, clamp);
      }
    return sum / (static_cast<long long>(cx) * cy);
  };
  // One-bit screens show the magnifier as dithered grey when asked: each
  // 3 x 3 cell group of a magnified pixel takes the grey pattern of its
  // value (the factor is then a multiple of 3).
  const bool dither = d.colour_mode == 0 && r.mag_dither && mf % 3 == 0;
  const unsigned long black = d.std_pixels[QMV_BLACK], white = d.std_pixels[QMV_WHITE];
  std::array<long long, 9> group{};  // 3 x 3 group means of one magnified pixel (raw, dithered)
  for (int dy = -n; dy <= n; ++dy)
    for (int dx = -n; dx <= n; ++dx) {
      int sx = r.mag_x + dx, sy = r.mag_y + dy;
      bool inside = sx >= 0 && sy >= 0 && sx < r.disp_width && sy < r.disp_height;
      long long shown = 0;  // the dithered screen copy: the array's value under the pixel
      if (dither && !raw && inside) {
        int X, Y, p, q;
        qmv_image_screen_oriented(r, sx, sy, X, Y);
        qmv_screen_to_store(r.orientation, 1, r.oriented_width, r.oriented_height, X, Y, p, q);
        shown = qmv_image_store_value(r, p - 1, q - 1, true);
      }
      if (dither && raw) {
        // Group means of the raw values; 0 outside the image area.
        for (int gv = 0; gv < mf; gv += 3)
          for (int gu = 0; gu < mf; gu += 3) {
            long long sum = 0;
            for (int v = gv; v < gv + 3; ++v)
              for (int u = gu; u < gu + 3; ++u) sum += inside ? raw_value(sx, sy, u, v, true) : 0;
            // The index counts groups row by row: at factor 6 the group starting at gu = 0, gv = 3
            // is entry 3. The means are worked out once per magnified pixel, before its screen
            // pixels are set.
            group[static_cast<size_t>(gv / 3 * 3 + gu / 3)] = sum / 9;
          }
      }
      for (int v = 0; v < mf; ++v)
        for (int u = 0; u < mf; ++u) {
          int px = m0 + dx * mf + u, py = m0 + dy * mf + v;
          // Magnified pixels at the rim extend past the image, and XPutPixel does not check its
          // coordinates.
          if (px < 0 || py < 0 || px >= size || py >= size) continue;
          // Outside the picture the magnifier stays white, except with dithering, where such
          // places count as value 0 and take its pattern.
          unsigned long pixel = white;
          if (dither) {
            long long val = raw ? group[static_cast<size_t>(v / 3 * 3 + u / 3)] : shown;
            pixel = qmv_dither_black(qmv_dither_level(val, r.disp_min, r.disp_max), u, v) ? black : white;
          } else if (inside && raw) {
            long long val = raw_value(sx, sy, u, v, false);
            pixel = r.level_pixels[static_cast<size_t>(qmv_level(val, r.disp_min, r.disp_max))];
          } else if (inside) {
            pixel = XGetPixel(r.image_ximage, sx, sy);
          }
          XPutPixel(mi, px, py, pixel);
        }
    }
  if (raw) qmv_image_readout(r, " ", 0);
  XPutImage(dpy, r.magnifier_window, r.gc, mi, 0, 0, 0, 0, static_cast<unsigned>(size), static_cast<unsigned>(size));
  if (r.show_set1 || r.show_set2) {
    // An overlay offset moves items vertically, so the search range grows by its size. The further
    // margins catch items that are centred outside the field but reach into it.
    int oy = std::abs(r.overlay_offset[1]);
    qmv_image_redraw_symbols(r, r.mag_x - n - 25, r.mag_x + n + 25, r.mag_y - n - (oy + 25), r.mag_y + n + oy + 25, 1, m0, m0);
    qmv_image_redraw_vectors(r, r.mag_x - n - r.zoom - 1, r.mag_x + n + r.zoom + 1, r.mag_y - n - oy - r.zoom - 1,
                             r.mag_y + n + oy + r.zoom + 1, 1, m0, m0);
  }
}

// --- pointer interaction --------------------------------------------------------------------------

namespace {

// Turns a window position into user coordinates in r.cursor_pixel, and does so even when the label
// is not to be written. With zoom 4 and origin 1, x = 10 falls on column 3; with binning 4 it is
// 40 + 2 + 1 = 43, the middle of the binned pixel.
void track(ImageRecord& r, int x, int y, int show) {
  int X, Y;
  if (r.binning == 1) {
    X = x / r.zoom + r.origin_x;
    Y = y / r.zoom + r.origin_y;
  } else {
    X = x * r.binning + r.binning / 2 + r.origin_x;
    Y = y * r.binning + r.binning / 2 + r.origin_y;
  }
  qmv_screen_to_user(r.view_orientation, 1, r.oriented_width, r.oriented_height, X, Y, r.cursor_pixel[0], r.cursor_pixel[1]);
  if (show) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s=%d, %s=%d", r.axis_name1, r.cursor_pixel[0], r.axis_name2, r.cursor_pixel[1]);
    qmv_image_readout(r, buf, 0);
  }
}

// The magnifier's version of track. It returns 0 on success and 1 when the magnifier has no
// position or the point is outside the picture; cursor_pixel then keeps its former value.
int mag_track(ImageRecord& r, int x, int y, int show) {
  if (r.mag_x < 0) return 1;
  double f = static_cast<double>(r.binning) / r.zoom;
  int mf = r.mag_factor;
  int m0 = (r.mag_size - 1) / 2 - (mf - 1) / 2;
  auto axis = [&](int pos, int centre, int extent, int& out) {
    int dd = pos - m0, k, s;
    if (dd >= 0) {
      k = dd / mf;
      s = dd % mf + 1;
    } else {
      // Division in C++ rounds towards zero, so positions left of the central pixel need their own
      // formula. With mf = 4, dd = -1 gives k = -1 and s = 4, dd = -4 gives k = -1 and s = 1, and
      // dd = -5 gives k = -2 and s = 4.
      k = (dd + 1) / mf - 1;
      s = mf + (dd + 1) % mf;
    }
    // The place s within the magnified pixel selects a raw pixel of a binned one: with f = 8 and
    // mf = 4, s = 3 adds 4 raw pixels.
    out = static_cast<int>((centre + k) * f + (f / mf) * (s - 1));
    return !(out + 1 < 1 || out + 1 > extent * f);
  };
  int X, Y;
  if (!axis(x, r.mag_x, r.disp_width, X) || !axis(y, r.mag_y, r.disp_height, Y)) return 1;
  qmv_screen_to_user(r.view_orientation, 1, r.oriented_width, r.oriented_height, X + r.origin_x, Y + r.origin_y,
                     r.cursor_pixel[0], r.cursor_pixel[1]);
  if (show) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s=%d, %s=%d", r.axis_name1, r.cursor_pixel[0], r.axis_name2, r.cursor_pixel[1]);
    qmv_image_readout(r, buf, 0);
  }
  return 0;
}

// Needed after a change of origin, zoom or binning, because the items hold screen positions. The
// bands come last, as they index the symbols by the new positions.
void replace_all(ImageRecord& r) {
  for (Symbol& s : r.symbols) qmv_image_place_symbol(r, s);
  for (Vector& v : r.vectors) qmv_image_place_vector(r, v);
  for (Text& t : r.texts) qmv_image_place_text(r, t);
  qmv_image_rebuild_bands(r);
}

// Zooms to the rectangle in band_rect. The middle must be converted with the old origin, binning
// and zoom before qmv_zoom_steps replaces them, and the prompt and band must leave the screen
// before the picture changes.
void zoom_to_band(ImageRecord& r, int index) {
  ViewObject* o = qmv_object_at(index);
  if (r.zoom_prompt && o) {
    qmv_remove_libwin(o->handle, r.zoom_prompt->window);
    r.zoom_prompt = nullptr;
  }
  qmv_image_erase_band(r);
  int x1 = r.band_rect[0], y1 = r.band_rect[1], x2 = r.band_rect[2], y2 = r.band_rect[3];
  int cx = (x1 + x2) / 2, cy = (y1 + y2) / 2;
  int px, py;
  if (r.binning == 1) {
    px = cx / r.zoom + r.origin_x;
    py = cy / r.zoom + r.origin_y;
  } else {
    px = cx * r.binning + r.binning / 2 + r.origin_x;
    py = cy * r.binning + r.binning / 2 + r.origin_y;
  }
  // The smaller of the two ratios is taken so that the whole rectangle fits: 100 x 50 pixels in a
  // 400 x 300 view gives min(4, 6) = 4. The lower limit of 1 avoids a division by zero.
  float s = std::min(static_cast<float>(r.disp_width) / static_cast<float>(std::max(1, std::abs(x1 - x2))),
                     static_cast<float>(r.disp_height) / static_cast<float>(std::max(1, std::abs(y1 - y2))));
  r.zoom_rect_ok = 0;
  qmv_zoom_steps(s, display().colour_mode == 0, r.binning, r.zoom);
  double f = static_cast<double>(r.binning) / r.zoom;
  // Puts the chosen middle at the middle of the view. With px = 500, a 400 pixel wide view and f =
  // 0.25, the origin is 500 - 200 * 0.25 = 450.
  r.origin_x = static_cast<int>(std::lround(px - (r.disp_width / 2) * f));
  r.origin_y = static_cast<int>(std::lround(py - (r.disp_height / 2) * f));
  if (r.disp_width * f + r.origin_x > r.oriented_width) r.origin_x = static_cast<int>(r.oriented_width - r.disp_width * f);
  if (r.disp_height * f + r.origin_y > r.oriented_height) r.origin_y = static_cast<int>(r.oriented_height - r.disp_height * f);
  // Comes after the correction at the far edge, so the origin is at least 1 even when the view
  // covers more than the image.
  r.origin_x = std::max(r.origin_x, 1);
  r.origin_y = std::max(r.origin_y, 1);
  r.zoomed = 1;
  qmv_image_readout(r, " W O R K I N G ", 1);
  qmv_image_erase_pick_box(r);
  // The frozen magnifier position belongs to the old geometry, so the magnifier follows the
  // pointer again.
  r.mag_follow = 1;
  qmv_image_render(r);
  replace_all(r);
  qmv_image_redraw(r, 1);
  qmv_image_readout(r, " ", 0);
  r.zoom_select = 0;
  qmv_panel_button_set(r.zoom_button, "Zoom", 0, 0, 1);
}

void image_event(Window w, XEvent* e, int index, void* client, long) {
  auto* rp = static_cast<ImageRecord*>(client);
  ImageRecord& r = *rp;
  ViewObject* o = qmv_object_at(index);
  switch (e->type) {
    case MotionNotify: {
      // Skips to the latest waiting motion event, so that a slow magnifier or band does not trail
      // behind the pointer.
      qmv_last_queued(w, MotionNotify, *e);
      // The window is slightly larger than the picture, and during a drag positions outside the
      // window arrive as well. Clamping keeps them valid as picture positions.
      int x = std::clamp(e->xmotion.x, 0, r.disp_width - 1);
      int y = std::clamp(e->xmotion.y, 0, r.disp_height - 1);
      track(r, x, y, r.readout_live);
      // While button 3 is held readout_live is 0, and the label shows pixel values instead of
      // coordinates.
      if (!r.readout_live) qmv_image_read_value(r, r.cursor_pixel[0], r.cursor_pixel[1], 1);
      if (r.band_active) {
        qmv_image_erase_band(r);
        qmv_image_draw_band(r, x, y);
      }
      if (r.mag_follow == 1) {
        r.mag_x = x;
        r.mag_y = y;
        // A moving magnifier uses the quick copy of the screen; the resampling waits until it is
        // frozen.
        r.mag_from_raw = 0;
        qmv_image_magnify(r);
      }
      break;
    }
    case ButtonPress: {
      int x = std::clamp(e->xbutton.x, 0, r.disp_width - 1);
      int y = std::clamp(e->xbutton.y, 0, r.disp_height - 1);
      if (e->xbutton.button == 1) {
        track(r, x, y, 1);
        r.rect_start[0] = r.cursor_pixel[0];
        r.rect_start[1] = r.cursor_pixel[1];
        r.band_active = 1;
        r.band_origin[0] = x;
        r.band_origin[1] = y;
        qmv_image_draw_band(r, x, y);
      } else if (e->xbutton.button == 2) {
        // Button 2 during a drag cancels the band. Otherwise it freezes the magnifier, marks its
        // field and redraws it with raw sampling, or lets it follow the pointer again.
        if (r.band_active) {
          qmv_image_erase_band(r);
          r.band_active = 0;
        } else if (r.mag_follow) {
          r.mag_follow = 0;
          qmv_image_draw_pick_box(r);
          r.mag_from_raw = 1;
          qmv_image_magnify(r);
        } else {
          r.mag_follow = 1;
          qmv_image_erase_pick_box(r);
        }
      } else if (e->xbutton.button == 3) {
        track(r, x, y, 0);
        qmv_image_read_value(r, r.cursor_pixel[0], r.cursor_pixel[1], 1);
        r.readout_live = 0;
      }
      break;
    }
    case ButtonRelease: {
      int x = std::clamp(e->xbutton.x, 0, r.disp_width - 1);
      int y = std::clamp(e->xbutton.y, 0, r.disp_height - 1);
      // Testing band_active means that releasing button 1 after a cancelled band neither picks nor
      // zooms.
      if (e->xbutton.button == 1 && r.band_active) {
        track(r, x, y, 1);
        r.rect_end[0] = r.cursor_pixel[0];
        r.rect_end[1] = r.cursor_pixel[1];
        r.band_active = 0;
        if (!r.zoom_select) {
          qmv_image_erase_band(r);
          // A pick is reported just while the view is active, by storing both corners and then
          // naming this view in completed_handle. A click without a drag gives two equal corners.
          if (r.active == 1 && o) {
            r.picked_pixel[0] = r.rect_start[0];
            r.picked_pixel[1] = r.rect_start[1];
            r.picked_rect_end[0] = r.rect_end[0];
            r.picked_rect_end[1] = r.rect_end[1];
            registry().completed_handle = o->handle;
          }
        } else if (r.band_rect[2] - r.band_rect[0] < 10 || r.band_rect[3] - r.band_rect[1] < 10) {
          qmv_image_erase_band(r);
          r.zoom_rect_ok = 0;
        } else {
          r.zoom_rect_ok = 1;
          zoom_to_band(r, index);
        }
      } else if (e->xbutton.button == 3) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%s=%d, %s=%d", r.axis_name1, r.cursor_pixel[0], r.axis_name2, r.cursor_pixel[1]);
        qmv_image_readout(r, buf, 0);
        r.readout_live = 1;
      }
      break;
    }
    case LeaveNotify:
      // -1 marks that the pointer is on no pixel.
      r.cursor_pixel[0] = r.cursor_pixel[1] = -1;
      qmv_image_readout(r, "Cursor position", 0);
      break;
    default:
      break;
  }
}

// Handles the pointer in the magnifier: button 1 picks the pixel under it, button 2 switches the
// magnifier's size, and button 3 shows values while held.
void mag_event(Window w, XEvent* e, int index, void* client, long) {
  auto* rp = static_cast<ImageRecord*>(client);
  ImageRecord& r = *rp;
  ViewObject* o = qmv_object_at(index);
  auto& d = display();
  switch (e->type) {
    case ButtonPress:
      if (e->xbutton.button == 1) {
        if (mag_track(r, e->xbutton.x, e->xbutton.y, 1) == 0 && r.active == 1 && o) {
          r.picked_pixel[0] = r.cursor_pixel[0];
          r.picked_pixel[1] = r.cursor_pixel[1];
          registry().completed_handle = o->handle;
        }
      } else if (e->xbutton.button == 2) {
        // The box is erased before the size changes and drawn again afterwards, so that each step
        // works with the size that belongs to it.
        if (!r.mag_follow) qmv_image_erase_pick_box(r);
        // 3 - index swaps 1 and 2. Size and image must change together, because qmv_image_magnify
        // writes mag_size rows and columns into mag_ximage.
        r.mag_size_index = 3 - r.mag_size_index;
        r.mag_size = r.mag_sizes[static_cast<size_t>(r.mag_size_index - 1)];
        r.mag_ximage = r.mag_ximages[static_cast<size_t>(r.mag_size_index - 1)];
        XResizeWindow(d.display, r.magnifier_window, static_cast<unsigned>(r.mag_size), static_cast<unsigned>(r.mag_size));
        if (!r.mag_follow) qmv_image_draw_pick_box(r);
        if (r.mag_x >= 0) qmv_image_magnify(r);
      } else if (e->xbutton.button == 3) {
        if (mag_track(r, e->xbutton.x, e->xbutton.y, 0) == 0) {
          qmv_image_read_value(r, r.cursor_pixel[0], r.cursor_pixel[1], 1);
          r.readout_live = 0;
        }
      }
      break;
    case ButtonRelease:
      if (e->xbutton.button == 3) {
        r.readout_live = 1;
        char buf[64];
        std::snprintf(buf, sizeof buf, "%s=%d, %s=%d", r.axis_name1, r.cursor_pixel[0], r.axis_name2, r.cursor_pixel[1]);
        qmv_image_readout(r, buf, 0);
      }
      break;
    case MotionNotify:
      qmv_last_queued(w, MotionNotify, *e);
      if (mag_track(r, e->xmotion.x, e->xmotion.y, r.readout_live) == 0 && !r.readout_live)
        qmv_image_read_value(r, r.cursor_pixel[0], r.cursor_pixel[1], 1);
      break;
    case LeaveNotify:
      r.cursor_pixel[0] = r.cursor_pixel[1] = -1;
      qmv_image_readout(r, "Cursor position", 0);
      break;
    default:
      break;
  }
}

void contrast_cb(int index, int value, int maximum) {
  ImageRecord* r = record_at(index);
  if (!r) return;
  // Maps the slider to 1..1024, the range ramp_colours accepts: 0 gives 1 and the maximum gives
  // 1024.
  r->grey_step = value * 1023 / std::max(1, maximum) + 1;
  qmv_image_colour_scheme(index, r->colour_scheme);
}

void threshold_cb(int index, int value, int maximum) {
  ImageRecord* r = record_at(index);
  if (!r) return;
  // Maps the slider to 0..63. At 0 no level counts as low; at the maximum level 63 is still above
  // the threshold.
  r->threshold = value * 63 / std::max(1, maximum);
  qmv_image_colour_scheme(index, r->colour_scheme);
}

void bg_cb(int index, int item) {
  ImageRecord* r = record_at(index);
  if (!r) return;
  // Menu items count from 1 and modes from 0, so "inc." is mode 0, "sub." 1 and "only" 2.
  int mode = item - 1;
  if (mode == r->bg_mode) return;
  // Modes 1 and 2 need a background. Without one the user is told, and the menu is set back to its
  // first item so that it agrees with bg_mode.
  if (mode > 0 && !r->bg_defined) {
    int rx, ry;
    qmv_root_xy(r->top_window, 240, 30, rx, ry);
    qmv_popup_query(rx, ry, "**No background defined**", 0, "", -1, "Continue", 0, "", -1, 2, 0);
    qmv_panel_choice_set(r->bg_choice, 1);
    r->bg_mode = 0;
    return;
  }
  r->bg_mode = mode;
  qmv_image_render(*r);
  qmv_image_redraw(*r, 1);
}

void zoom_cb(int index, int) {
  ImageRecord* r = record_at(index);
  ViewObject* o = qmv_object_at(index);
  if (!r || !o) return;
  // The button has two roles. Outside selection it starts one and turns into "Full"; during
  // selection it cancels and, if the view is zoomed, returns to the home view. From a zoomed view,
  // going back therefore takes two presses.
  if (!r->zoom_select) {
    qmv_panel_button_set(r->zoom_button, "Full", 0, 0, 1);
    r->zoom_prompt = qmv_panel_label(o->handle, r->image_window, 10, 10, ">>> Select Zoom Area <<<", 25, 2, 0, 0, 0, 0);
    r->zoom_select = 1;
    return;
  }
  if (r->zoom_prompt) {
    qmv_remove_libwin(o->handle, r->zoom_prompt->window);
    r->zoom_prompt = nullptr;
  }
  qmv_panel_button_set(r->zoom_button, "Zoom", 0, 0, 1);
  r->zoom_select = 0;
  if (r->zoomed) {
    r->zoomed = 0;
    // The home values are the origin and binning of the unzoomed view. They must be back in place
    // before rendering, and the overlays are placed anew before the redraw.
    r->origin_x = r->home_origin_x;
    r->origin_y = r->home_origin_y;
    r->binning = r->home_binning;
    r->zoom = 1;
    qmv_image_readout(*r, " W O R K I N G ", 1);
    qmv_image_erase_pick_box(*r);
    r->mag_follow = 1;
    qmv_image_render(*r);
    replace_all(*r);
    qmv_image_redraw(*r, 1);
    qmv_image_readout(*r, " ", 0);
  }
}

}  // namespace

namespace {
// A decimal integer at the start of a field; false when the text does not
// start with one (the value is then kept).
bool leading_integer(const char* text, long& v) {
  while (*text == ' ') ++text;
  // strtol sets end to text when it finds no number. Text behind the number is ignored, so "12abc"
  // gives 12, and a number too large for a long comes back as the limit value.
  char* end = nullptr;
  long x = std::strtol(text, &end, 10);
  if (end == text) return false;
  v = x;
  return true;
}
}  // namespace

// Accepts a new upper display limit, capped at value_max and kept above disp_min so that the range
// is not empty: with a minimum of 100, typing 50 gives 101. The field is rewritten with the value
// in force, which also restores it after unreadable input.
void qmv_image_max_field(int index, const char* text, int, int) {
  ImageRecord* r = record_at(index);
  if (!r) return;
  long v;
  if (leading_integer(text, v)) {
    if (v > r->value_max) v = static_cast<long>(r->value_max);
    r->disp_max = v > r->disp_min ? static_cast<int>(v) : r->disp_min + 1;
  }
  char buf[32];
  std::snprintf(buf, sizeof buf, "%ld", static_cast<long>(r->disp_max));
  qmv_panel_value_set(r->max_field, buf, 0);
  // With defer_redraw set just the value changes, and the caller has to render and redraw later.
  if (!r->defer_redraw) {
    qmv_image_render(*r);
    qmv_image_redraw(*r, 1);
  }
}

// The mirror of the maximum field: negative input becomes 0, and a value at or above disp_max
// becomes disp_max - 1. With a maximum of 200, typing 500 gives 199.
void qmv_image_min_field(int index, const char* text, int, int) {
  ImageRecord* r = record_at(index);
  if (!r) return;
  long v;
  if (leading_integer(text, v)) {
    if (v < 0) v = 0;
    r->disp_min = v < r->disp_max ? static_cast<int>(v) : r->disp_max - 1;
  }
  char buf[32];
  std::snprintf(buf, sizeof buf, "%ld", static_cast<long>(r->disp_min));
  qmv_panel_value_set(r->min_field, buf, 0);
  if (!r->defer_redraw) {
    qmv_image_render(*r);
    qmv_image_redraw(*r, 1);
  }
}

void qmv_image_mag_choice(int index, int n) {
  ImageRecord* r = record_at(index);
  if (!r) return;
  if (display().colour_mode >= 1) {
    // Item 1 is "x2", hence n + 1. On one-bit screens items 8 to 10 are the grey ones with factors
    // 3, 6 and 9, multiples of 3 as the dithering in qmv_image_magnify requires.
    r->mag_factor = n + 1;
  } else if (n <= 7) {
    r->mag_dither = 0;
    r->mag_factor = n + 1;
  } else {
    r->mag_dither = 1;
    r->mag_factor = 3 * (n - 7);
  }
  if (r->mag_x >= 0) {
    qmv_image_magnify(*r);
    qmv_image_erase_pick_box(*r);
    if (!r->mag_follow) qmv_image_draw_pick_box(*r);
  }
}

// Turns the menu item into the show and offset flags. Choosing the current item again does
// nothing, and an unknown item leaves the mode unchanged.
void qmv_image_overlay_choice(int index, int n) {
  ImageRecord* r = record_at(index);
  if (!r || n == r->overlay_mode) return;
  switch (n) {
    case 1: r->show_set1 = r->show_set2 = 1; r->offset_on = 0; break;
    case 2: r->show_set1 = r->show_set2 = 0; r->offset_on = 0; break;
    case 3:
      // Item 3 has two meanings: with one overlay set it shows the items with the offset, with two
      // sets it shows the first set alone.
      if (r->overlay_sets == 1) {
        r->show_set1 = r->show_set2 = 1;
        r->offset_on = 1;
      } else {
        r->show_set1 = 1;
        r->show_set2 = 0;
        r->offset_on = 0;
      }
      break;
    case 4: r->show_set1 = 0; r->show_set2 = 1; r->offset_on = 0; break;
    default: return;
  }
  r->overlay_mode = n;
  // The flags are read while drawing, so a redraw is enough and the image need not be rendered
  // again.
  qmv_image_redraw(*r, 1);
}

}  // namespace qmv
