// The display connection, the fonts and colours every view object shares,
// the window helpers, and the PRIMARY-selection (paste buffer) helpers.
#include <X11/Xatom.h>
#include <X11/cursorfont.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "qmv.hpp"

namespace qmv {

namespace {

// Rows are indexed by size - 1 and columns by weight, 0 for normal and 1 for bold.
const char* const kFontDefaults[5][2] = {
    {"*adobe-courier-medium-r*--8*", "*adobe-courier-bold-r*--8*"},
    {"*adobe-courier-medium-r*--12*", "*adobe-courier-bold-r*--12*"},
    {"*adobe-courier-medium-r*--14*", "*adobe-courier-bold-r*--14*"},
    {"*adobe-courier-medium-r*--18*", "*adobe-courier-bold-r*--18*"},
    {"*adobe-courier-medium-r*--24*", "*adobe-courier-bold-r*--24*"}};

// The format may use up to three %s fields; unused arguments are ignored, and text beyond 199
// characters is cut.
void report(const char* fmt, const char* a = "", const char* b = "", const char* c = "") {
  char buf[200];
  std::snprintf(buf, sizeof buf, fmt, a, b, c);
  qmv_error("qmv_open_view", buf);
}

// The widest character's advance, which stands for every character only in a fixed-width font.
int font_width(XFontStruct* f) { return f->max_bounds.width; }
int font_height(XFontStruct* f) { return f->ascent + f->descent; }

}  // namespace

// Xlib's default handler ends the program on a protocol error. This one lets it carry on, for
// errors from any part of the process, and Xlib ignores the returned value.
int qmv_x_error_handler(::Display*, XErrorEvent*) { return 1; }

// Returns 0 on success and 1 when the caller's colour tables could not be provided; the view is
// open in both cases. A display that cannot be opened or a default font that cannot be loaded goes
// to qmv_fatal instead.
int qmv_open_view(int ntables, const int* colours, const int* planes) {
  auto& d = display();
  // A second call changes nothing, so tables asked for then are not allocated until the view has
  // been closed and opened again.
  if (d.opened) return 0;
  // step 3: the display named by the environment.
  d.display = XOpenDisplay(nullptr);
  if (!d.display) qmv_fatal("qmv_open_view", "Unable to open display");
  ::Display* dpy = d.display;
  d.screen = DefaultScreen(dpy);
  d.root = RootWindow(dpy, d.screen);
  // steps 4-5: fonts from resources font1..5 / boldFont1..5 of class "Qmv".
  for (int size = 1; size <= 5; ++size) {
    for (int bold = 0; bold < 2; ++bold) {
      char res[16], label[24];
      std::snprintf(res, sizeof res, bold ? "boldFont%d" : "font%d", size);
      std::snprintf(label, sizeof label, "Qmv*%s", res);
      const char* value = XGetDefault(dpy, "Qmv", res);
      const char* def = kFontDefaults[size - 1][bold];
      XFontStruct* f = nullptr;
      // A font named by the user's resources that fails to load is only reported, and the built-in
      // default is tried next. Failure of the default is fatal.
      if (value) {
        f = XLoadQueryFont(dpy, value);
        if (!f) report("Unable to load %s font,\n   name = %s,\n   default %s used", label, value, def);
      }
      if (!f) f = XLoadQueryFont(dpy, def);
      if (!f) {
        char buf[200];
        std::snprintf(buf, sizeof buf, "Unable to load %s font", def);
        qmv_fatal("qmv_open_view", buf);
      }
      d.fonts[static_cast<size_t>(size - 1)][static_cast<size_t>(bold)] = f;
    }
  }
  // step 6: sizes must not shrink.
  for (int size = 2; size <= 5; ++size)
    for (int bold = 0; bold < 2; ++bold) {
      // Each size is compared with the one below it in the same weight. Equal sizes pass; a
      // smaller width or height does not.
      XFontStruct* a = d.fonts[static_cast<size_t>(size - 2)][static_cast<size_t>(bold)];
      XFontStruct* b = d.fonts[static_cast<size_t>(size - 1)][static_cast<size_t>(bold)];
      if (font_width(b) < font_width(a) || font_height(b) < font_height(a))
        qmv_fatal("qmv_open_view", "Fonts sizes out of order");
    }
  // step 7: normal and bold of a size should match.
  for (int size = 1; size <= 5; ++size) {
    auto& p = d.fonts[static_cast<size_t>(size - 1)];
    // Differences of 1 pixel in width and 2 in height are tolerated. The first mismatch ends the
    // loop, so the message appears once at most.
    if (std::abs(font_width(p[0]) - font_width(p[1])) > 1 ||
        std::abs(font_height(p[0]) - font_height(p[1])) > 2) {
      report("Poor match between normal and bold font sizes");
      break;
    }
  }
  // step 8: the standard (size 2) font.
  {
    int w, h, a, de;
    // Kind 2 gives the larger of the normal and bold measures, so the limit holds for both
    // weights.
    qmv_font_size(2, 2, w, h, a, de);
    if (w > 7 || h > 13) {
      char buf[200];
      std::snprintf(buf, sizeof buf, "Standard small font of %dx%d is too large (max = 7x13)", w, h);
      qmv_error("qmv_open_view", buf);
    }
  }
  d.cursor = XCreateFontCursor(dpy, XC_left_ptr);
  // step 10: visual; an 8-bit PseudoColor visual with a private colormap
  // when the root visual is something else.
  XWindowAttributes ra;
  XGetWindowAttributes(dpy, d.root, &ra);
  d.depth = ra.depth;
  d.visual = ra.visual;
  d.colormap = DefaultColormap(dpy, d.screen);
  d.visual_class = d.visual->c_class;
  d.colormap_entries = d.visual->map_entries;
  // On a 24-bit TrueColor root, for example, this looks for an 8-bit PseudoColor visual, whose
  // cells can be rewritten. If the server offers none, the root's visual, depth and colormap stay
  // in use.
  if (d.visual_class != PseudoColor || d.depth != 8) {
    XVisualInfo tmpl{};
    tmpl.screen = d.screen;
    tmpl.depth = 8;
    tmpl.c_class = PseudoColor;
    int n = 0;
    XVisualInfo* vi =
        XGetVisualInfo(dpy, VisualScreenMask | VisualDepthMask | VisualClassMask, &tmpl, &n);
    if (vi && n > 0) {
      d.visual = vi[0].visual;
      d.visual_class = PseudoColor;
      d.depth = 8;
      d.colormap_entries = vi[0].colormap_size;
      // A colormap belongs to one visual, so the default one cannot serve windows created with
      // this visual.
      d.colormap = XCreateColormap(dpy, d.root, d.visual, AllocNone);
      d.private_colormap = 1;
      XSetErrorHandler(qmv_x_error_handler);
    }
    if (vi) XFree(vi);
  }
  // step 11
  if (d.depth > 1) {
    // Mode 0 is monochrome, 1 is grey and 2 is colour; qmv_draw_message uses green only in mode 2.
    d.colour_mode = (d.visual_class == StaticGray || d.visual_class == GrayScale) ? 1 : 2;
  } else {
    d.colour_mode = 0;
  }
  // step 12: table 0, the eight named colours first (before any copy of
  // the colormap: XCopyColormapAndFree before a colour lookup can hang).
  d.tables.assign(1, ColourTable{});
  // This reference is good only until d.tables grows. The push_back calls further down may move
  // the elements, so later code goes through d.tables[0].
  ColourTable& t0 = d.tables[0];
  t0.colormap = d.colormap;
  t0.ncolours = 8;
  t0.pixels.assign(8, 0);
  const char* names[8] = {"white", "black", "red", "yellow", "green", "cyan", "blue", "magenta"};
  for (int i = 0; i < 8; ++i) {
    XColor c{}, exact{};
    // Without colour, entries 2 to 7 reuse black's pixel. This relies on the loop having filled
    // entry 1 first.
    if (i >= 2 && d.colour_mode == 0) {
      t0.pixels[static_cast<size_t>(i)] = t0.pixels[1];
      continue;
    }
    if (XAllocNamedColor(dpy, d.colormap, names[i], &c, &exact))
      t0.pixels[static_cast<size_t>(i)] = c.pixel;
    else
      t0.pixels[static_cast<size_t>(i)] = i == 0 ? WhitePixel(dpy, d.screen) : BlackPixel(dpy, d.screen);
  }
  for (int i = 0; i < 8; ++i) d.std_pixels[static_cast<size_t>(i)] = t0.pixels[static_cast<size_t>(i)];
  // step 13: caller tables of read-write cells; beyond 19 tables result 1.
  int result = 0;
  if (ntables > 0) {
    // Table 0 takes one of the places, hence the - 1. Too large a request allocates nothing at
    // all.
    if (ntables > QMV_MAX_COLOUR_TABLES - 1) {
      result = 1;
    } else {
      bool copied = false;
      bool ok = true;
      // New tables are gathered here and moved to d.tables only when all have succeeded, so
      // callers find either the full set or table 0 alone.
      std::vector<ColourTable> made;
      for (int i = 1; i <= ntables && ok; ++i) {
        ColourTable t;
        t.colormap = d.colormap;
        t.ncolours = std::max(0, colours[i - 1]);
        t.pixels.assign(static_cast<size_t>(t.ncolours), 0);
        t.nplanes = std::max(0, planes ? planes[i - 1] : 0);
        t.planes.assign(static_cast<size_t>(t.nplanes), 0);
        // Captures by reference, so the second call uses the colormap that replaced the first.
        // Each request takes ncolours * 2^nplanes cells: 4 colours with 2 planes need 16.
        auto try_alloc = [&]() {
          return XAllocColorCells(dpy, d.colormap, False, t.nplanes ? t.planes.data() : nullptr,
                                  static_cast<unsigned>(t.nplanes), t.pixels.data(),
                                  static_cast<unsigned>(t.ncolours)) != 0;
        };
        // A table with no colours counts as not obtained, just like a refused allocation.
        bool got = t.ncolours > 0 && try_alloc();
        // The first failure moves to a fresh colormap, and this happens once at most.
        // XCopyColormapAndFree carries this client's cells over with their pixel values, so pixels
        // already stored stay valid, but every table holding the old colormap id must be given the
        // new one.
        if (!got && !copied) {
          copied = true;
          d.colormap = XCopyColormapAndFree(dpy, d.colormap);
          d.private_colormap = 1;
          XSetErrorHandler(qmv_x_error_handler);
          d.tables[0].colormap = d.colormap;
          for (auto& m : made) m.colormap = d.colormap;
          t.colormap = d.colormap;
          got = t.ncolours > 0 && try_alloc();
        }
        if (!got) {
          ok = false;
          result = 1;
        } else {
          made.push_back(std::move(t));
        }
      }
      if (ok) {
        for (auto& m : made) d.tables.push_back(std::move(m));
        d.tables_allocated = 1;
      }
    }
  }
  // step 14: hidden window and the shared GC.
  XSetWindowAttributes wa{};
  wa.colormap = d.colormap;
  wa.border_pixel = d.std_pixels[QMV_BLACK];
  wa.background_pixel = d.std_pixels[QMV_WHITE];
  // The GC is created on this window and not on the root because a GC can draw only on drawables
  // of its own depth, and d.depth may differ from the root's.
  d.hidden = XCreateWindow(dpy, d.root, 0, 0, 10, 10, 1, d.depth, InputOutput, d.visual,
                           CWColormap | CWBorderPixel | CWBackPixel, &wa);
  d.gc = XCreateGC(dpy, d.hidden, 0, nullptr);
  XSetForeground(dpy, d.gc, d.std_pixels[QMV_BLACK]);
  XSetBackground(dpy, d.gc, d.std_pixels[QMV_WHITE]);
  // Names the window property that receives pasted text: qmv_request_paste_buffer asks for
  // delivery there and qmv_read_paste_buffer collects it.
  d.paste_atom = XInternAtom(dpy, "qmv_paste_buffer", False);
  // step 16
  auto& r = registry();
  r.objects.clear();
  r.completed_handle = 0;
  r.slots.fill(nullptr);
  r.slot = QMV_STRING_SLOTS;
  auto& t = terminal();
  t.line.clear();
  t.fresh_line = 1;
  t.pump_on = 0;
  // Set last, once fonts, colours, GC and registry are ready, since other routines test this flag
  // before touching the connection.
  d.opened = 1;
  return result;
}

// Sizes outside 1 to 5 are clamped, so 0 gives size 1 and 9 gives size 5; any non-zero bold
// selects the bold font.
XFontStruct* qmv_font(int size, int bold) {
  size = std::clamp(size, 1, 5);
  return display().fonts[static_cast<size_t>(size - 1)][bold ? 1 : 0];
}

// Kind 0 measures the normal font, 1 the bold, 2 the larger and 3 the smaller of the two. Any
// other kind, or a font that is not loaded, leaves all four results 0.
void qmv_font_size(int size, int kind, int& width, int& height, int& ascent, int& descent) {
  width = height = ascent = descent = 0;
  XFontStruct* n = qmv_font(size, 0);
  XFontStruct* b = qmv_font(size, 1);
  if (!n || !b) return;
  XFontStruct* f = nullptr;
  switch (kind) {
    case 0: f = n; break;
    case 1: f = b; break;
    case 2:
    case 3: {
      bool larger = kind == 2;
      // Width and height are chosen separately and may come from different fonts: normal 7x13 with
      // bold 8x12 gives 8x13 for kind 2. Ascent and descent come from the font that supplied the
      // height, so they still add up to it.
      int wn = font_width(n), wb = font_width(b);
      width = larger ? std::max(wn, wb) : std::min(wn, wb);
      int hn = font_height(n), hb = font_height(b);
      XFontStruct* hf = larger ? (hb > hn ? b : n) : (hb < hn ? b : n);
      height = font_height(hf);
      ascent = hf->ascent;
      descent = hf->descent;
      return;
    }
    default: return;
  }
  width = font_width(f);
  height = font_height(f);
  ascent = f->ascent;
  descent = f->descent;
}

// A table number that is out of range falls back to table 0, and before any table exists to the
// display's colormap.
Colormap qmv_table_colormap(int table) {
  auto& d = display();
  if (table >= 1 && table < static_cast<int>(d.tables.size())) return d.tables[static_cast<size_t>(table)].colormap;
  return d.tables.empty() ? d.colormap : d.tables[0].colormap;
}

namespace {
// Width and height are the inside measures, without the border. They are raised to at least 1
// because X rejects a zero size and a negative one would turn huge in the unsigned cast.
Window make_window(Window parent, int x, int y, int w, int h, int border, Colormap cmap,
                   bool override_redirect = false) {
  auto& d = display();
  XSetWindowAttributes wa{};
  wa.background_pixel = d.std_pixels[QMV_WHITE];
  wa.border_pixel = d.std_pixels[QMV_BLACK];
  wa.colormap = cmap;
  wa.cursor = d.cursor;
  // Border pixel and colormap are always given: when the visual or depth differs from the
  // parent's, inheriting them makes XCreateWindow fail with BadMatch.
  unsigned long mask = CWBackPixel | CWBorderPixel | CWColormap | CWCursor;
  // Override-redirect keeps the window manager from placing or decorating the window; save-under
  // is only a hint to the server.
  if (override_redirect) {
    wa.override_redirect = True;
    wa.save_under = True;
    mask |= CWOverrideRedirect | CWSaveUnder;
  }
  return XCreateWindow(d.display, parent, x, y, static_cast<unsigned>(std::max(1, w)),
                       static_cast<unsigned>(std::max(1, h)), static_cast<unsigned>(border),
                       d.depth, InputOutput, d.visual, mask, &wa);
}
}  // namespace

Window qmv_top_window(const char* name, const char* icon, int x, int y, int width, int height) {
  auto& d = display();
  // A negative x or y means that the caller leaves the position open.
  bool placed = x >= 0 && y >= 0;
  if (!placed) x = y = 100;
  // The requested size includes the 1-pixel border on both sides, so a width of 300 gives 298
  // inside.
  Window w = make_window(d.root, x, y, width - 2, height - 2, 1, d.colormap);
  XSizeHints hints{};
  // USPosition tells the window manager that the position was asked for. Without it the manager
  // may choose, and 100,100 is just a starting value.
  hints.flags = PSize | PMinSize | (placed ? USPosition : 0);
  hints.x = x;
  hints.y = y;
  hints.width = width;
  hints.height = height;
  hints.min_width = std::min(width, 100);
  hints.min_height = std::min(height, 100);
  XSetStandardProperties(d.display, w, name, icon, None, nullptr, 0, &hints);
  XMapWindow(d.display, w);
  return w;
}

int qmv_view_title(int handle, const char* title, const char* icon) {
  const int index = qmv_view_index(handle);
  if (index < 0) return 1;
  auto& d = display();
  const Window w = qmv_object_at(index)->window;
  XStoreName(d.display, w, title);
  XSetIconName(d.display, w, icon);
  XSync(d.display, False);
  return 0;
}

// The size includes the border. No events are selected here, in contrast to qmv_inner_window.
Window qmv_child_window(Window parent, int x, int y, int width, int height, int table) {
  auto& d = display();
  Window w = make_window(parent, x, y, width - 2, height - 2, 1, qmv_table_colormap(table));
  XMapWindow(d.display, w);
  return w;
}

Window qmv_inner_window(Window parent, int x, int y, int border, int width, int height, int table) {
  auto& d = display();
  Window w = make_window(parent, x, y, width - 2 * border, height - 2 * border, border,
                         qmv_table_colormap(table));
  // Events are selected before mapping; in the other order the first Expose could be lost and the
  // window would stay undrawn.
  XSelectInput(d.display, w, ExposureMask | StructureNotifyMask);
  XMapWindow(d.display, w);
  return w;
}

// Creates a popup's undecorated top-level window (used by the popups and the
// progress bar).
Window qmv_popup_window(int x, int y, int width, int height, int border) {
  // Here the size excludes the border, and the window is left unmapped, so it stays invisible
  // until the caller maps it.
  auto& d = display();
  return make_window(d.root, x, y, width, height, border, d.colormap, true);
}

Window qmv_message_box(Window window, int handle, int width, ExposeCallback expose) {
  // The height of 20 includes the border, leaving rows 0 to 17 inside, which is the length of the
  // dividing line in message_frame.
  Window box = qmv_inner_window(window, 4, 4, 1, width, 20, 0);
  qmv_add_window(handle, box, expose, nullptr);
  return box;
}

namespace {
void message_frame(Window box) {
  auto& d = display();
  ::Display* dpy = d.display;
  XSetForeground(dpy, d.gc, d.std_pixels[QMV_BLACK]);
  // XClearWindow paints with the window's background, so the background has to be set first.
  XSetWindowBackground(dpy, box, d.std_pixels[QMV_WHITE]);
  XClearWindow(dpy, box);
  XSetLineAttributes(dpy, d.gc, 1, LineSolid, CapButt, JoinMiter);
  XDrawLine(dpy, box, d.gc, 18, 0, 18, 17);
  XDrawRectangle(dpy, box, d.gc, 2, 2, 13, 13);
}
}  // namespace

namespace {
constexpr int kMessageTextX = 21;  // the text begins right of the light and its line
}  // namespace

// Redraws the whole box, so it can be called again for new text or after an Expose without
// clearing first.
void qmv_draw_message(Window box, const char* text, int bold) {
  auto& d = display();
  ::Display* dpy = d.display;
  message_frame(box);
  XSetForeground(dpy, d.gc, d.colour_mode == 2 ? d.std_pixels[QMV_GREEN] : d.std_pixels[QMV_BLACK]);
  // The frame's outline runs along pixels 2 and 15, and this fill covers 3 to 14, just inside it.
  XFillRectangle(dpy, box, d.gc, 3, 3, 12, 12);
  XSetForeground(dpy, d.gc, d.std_pixels[QMV_BLACK]);
  XSetFont(dpy, d.gc, qmv_font(2, bold)->fid);
  XDrawString(dpy, box, d.gc, kMessageTextX, 13, text, static_cast<int>(std::strlen(text)));
}

// Measures both weights and keeps the wider, so the box fits the text either way: 70 pixels normal
// and 72 bold give 21 + 72 + 4 = 97.
int qmv_message_width(const char* text) {
  int width = 0;
  for (int bold = 0; bold < 2; ++bold)
    if (XFontStruct* f = qmv_font(2, bold))
      width = std::max(width, XTextWidth(f, text, static_cast<int>(std::strlen(text))));
  return kMessageTextX + width + 4;
}

// The bare frame is the cleared state: the old text is wiped and the light is left unfilled.
void qmv_clear_message(Window box) { message_frame(box); }

int qmv_view_object_raise(int handle) {
  int i = qmv_view_index(handle);
  if (i < 0) {
    qmv_error_no_handle("qmv_view_object_raise", handle);
    return 1;
  }
  XRaiseWindow(display().display, qmv_object_at(i)->window);
  return 0;
}

int qmv_view_object_lower(int handle) {
  int i = qmv_view_index(handle);
  if (i < 0) {
    qmv_error_no_handle("qmv_view_object_lower", handle);
    return 1;
  }
  XLowerWindow(display().display, qmv_object_at(i)->window);
  return 0;
}

int qmv_view_object_rootxy(int handle, int x, int y, int& root_x, int& root_y) {
  int i = qmv_view_index(handle);
  if (i < 0) {
    qmv_error_no_handle("qmv_view_object_rootxy", handle);
    return 1;
  }
  qmv_root_xy(qmv_object_at(i)->window, x, y, root_x, root_y);
  return 0;
}

// Climbs from the window towards the root, adding each window's offset in its parent. A point at x
// = 5 in a child at 4 inside a top-level window at 100 gives 109.
void qmv_root_xy(Window window, int x, int y, int& root_x, int& root_y) {
  auto& d = display();
  Window w = window;
  for (;;) {
    Window root, parent, *kids = nullptr;
    int wx, wy;
    unsigned ww, wh, bw, depth, n;
    // If a query fails, the climb ends and the sum reached so far is returned.
    if (!XGetGeometry(d.display, w, &root, &wx, &wy, &ww, &wh, &bw, &depth)) break;
    if (!XQueryTree(d.display, w, &root, &parent, &kids, &n)) break;
    // XQueryTree allocates the child list, which is not needed here but must be freed on each
    // turn.
    if (kids) XFree(kids);
    x += wx;
    y += wy;
    // A window manager may have put the top-level window inside its own frame, so the climb goes
    // on until the parent is the root.
    if (parent == root || parent == 0) break;
    w = parent;
  }
  root_x = x;
  root_y = y;
}

// --- paste buffer --------------------------------------------------------------

void qmv_own_paste_buffer(Window window) {
  XSetSelectionOwner(display().display, XA_PRIMARY, window, CurrentTime);
}

void qmv_release_paste_buffer() { XSetSelectionOwner(display().display, XA_PRIMARY, None, CurrentTime); }

// Answers a SelectionRequest: the text is stored in the requestor's property first, and the
// SelectionNotify then tells it to read there.
void qmv_send_paste_buffer(XEvent* request, const char* text, int length) {
  auto& r = request->xselectionrequest;
  XEvent e{};
  e.xselection.type = SelectionNotify;
  e.xselection.send_event = True;
  e.xselection.display = r.display;
  e.xselection.requestor = r.requestor;
  e.xselection.selection = r.selection;
  e.xselection.target = r.target;
  e.xselection.property = r.property;
  e.xselection.time = r.time;
  if (r.target == XA_STRING) {
    XChangeProperty(r.display, r.requestor, r.property, XA_STRING, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(text), length);
  } else {
    // A property of None tells the requestor that the conversion was refused; only plain STRING is
    // supplied.
    e.xselection.property = None;
  }
  XSendEvent(r.display, r.requestor, False, 0, &e);
}

// Only starts the transfer. The text is available once the SelectionNotify arrives for this window
// and is passed to qmv_read_paste_buffer. The trigger is read as a button event, whose time stamps
// the request.
void qmv_request_paste_buffer(XEvent* trigger, Window window) {
  auto& d = display();
  XConvertSelection(d.display, XA_PRIMARY, XA_STRING, d.paste_atom, window, trigger->xbutton.time);
}

// Returns 1 with the text, or 0 with an empty string when nothing usable was delivered.
int qmv_read_paste_buffer(XEvent* notify, Window window, std::string& text, int max_bytes) {
  text.clear();
  if (notify->xselection.property == None) return 0;
  auto& d = display();
  Atom type;
  int format;
  unsigned long n, after;
  unsigned char* data = nullptr;
  // The length is counted in 4-byte units, so a max_bytes of 1002 reads at most 1000 bytes. True
  // deletes the property after reading, though the server does so only when no bytes remain.
  if (XGetWindowProperty(d.display, window, d.paste_atom, 0, max_bytes / 4, True, AnyPropertyType,
                         &type, &format, &n, &after, &data) != Success)
    return 0;
  int ok = 0;
  if (type == XA_STRING && data) {
    text.assign(reinterpret_cast<char*>(data), n);
    ok = 1;
  }
  // Xlib allocates the data whatever its type, so it is also freed when the type was not STRING.
  if (data) XFree(data);
  return ok;
}

// Components run from 0 to 65535. The cell obtained is read-only and may be shared with other
// clients, so its colour must not be changed afterwards.
unsigned long qmv_shared_colour(unsigned short red, unsigned short green, unsigned short blue) {
  auto& d = display();
  XColor c{};
  c.red = red;
  c.green = green;
  c.blue = blue;
  c.flags = DoRed | DoGreen | DoBlue;
  if (XAllocColor(d.display, d.colormap, &c)) return c.pixel;
  // No cell left: the nearer of black and white by intensity.
  long intensity = (299L * red + 587L * green + 114L * blue) / 1000;
  // The weights add up to 1000, so intensity has the range of the components. Full green gives
  // 38469 and becomes white; full red gives 19594 and becomes black.
  return intensity >= 32768 ? d.std_pixels[QMV_WHITE] : d.std_pixels[QMV_BLACK];
}

}  // namespace qmv

namespace qmv {

void qmv_close_view() {
  auto& d = display();
  if (!d.opened) return;
  // Objects are deleted first, while the connection, fonts and GC still exist. Taking the front
  // one each time avoids stepping through a list that deletion is changing.
  auto& r = registry();
  while (!r.objects.empty()) qmv_delete_view_object(r.objects.front()->handle);
  for (auto& size : d.fonts)
    for (auto*& f : size)
      if (f) {
        XFreeFont(d.display, f);
        f = nullptr;
      }
  if (d.gc) XFreeGC(d.display, d.gc);
  if (d.hidden) XDestroyWindow(d.display, d.hidden);
  if (d.cursor) XFreeCursor(d.display, d.cursor);
  // A null handler brings back Xlib's default, undoing the handler that qmv_open_view may have
  // installed.
  XSetErrorHandler(nullptr);
  XCloseDisplay(d.display);
  // Resetting the whole state also clears the opened flag and the stale ids, so qmv_open_view can
  // be called again and a second close does nothing.
  d = DisplayState{};
  r.completed_handle = 0;
  r.slots.fill(nullptr);
  r.slot = QMV_STRING_SLOTS;
  terminal() = TerminalState{};
}

}  // namespace qmv
