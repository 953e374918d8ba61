// The menu area: a column of boxed items, optionally headed by a title and
// followed by one extra item, picked with button 1 while a wait routine
// waits on the object.
#include <algorithm>
#include <cstring>

#include "qmv.hpp"

namespace qmv {

namespace {

// Shows a column of boxed choices in an X window and records which one is clicked. qmv_menu_area
// builds the windows and takes the text storage, qmv_menu_area_setmenu copies in a list and works
// out font and geometry, and activate_cb turns picking on or off. While active, event_cb maps the
// pointer to an item through item_under, moves the highlight, and on a click stores the number and
// marks the object as completed. The getters then read that number back. These steps share one
// MenuData, which the view object holds and destroy_cb frees.
struct MenuItem {
  int box_x = 0, box_y = 0, text_x = 0, text_y = 0, length = 0;
  std::string text;
};

// State of one menu area. Coordinates are relative to the inner window, and item numbers start at
// 1, so 0 in selected or highlighted means none.
struct MenuData {
  Window inner = 0, message = 0;
  GC gc = nullptr;
  int width = 0, height = 0;
  int max_items = 0, item_width = 0;
  int title_allowed = 0, title_capacity = 0, extra_allowed = 0;
  // exposed turns 1 at the first Expose, and until then setmenu leaves the drawing to expose_cb.
  int active = 0, exposed = 0;
  // -1 means that no list has been set yet, which draw tells apart from an empty list (0) that may
  // still have a title or an extra item.
  int count = -1;
  // The right and bottom values are inclusive: three items of pitch 20 from items_top 40 give
  // items_bottom 99.
  int box_left = 0, box_right = 0, items_top = 0, items_bottom = 0, extra_top = 0, extra_bottom = 0;
  int box_width = 0, pitch = 0;
  int font_size = 2;
  int title_shown = 0, title_length = 0, title_x = 0, title_y = 0;
  std::string title;
  int extra_shown = 0, extra_number = 0;
  int selected = 0, highlighted = 0;
  std::vector<MenuItem> items;  // max_items (+1 with the extra item)
};

struct Fm {
  int w, h, asc, desc;
};
Fm fm(int size) {
  Fm f{};
  qmv_font_size(size, 2, f.w, f.h, f.asc, f.desc);
  return f;
}

// Gives the size inside the border. The extra item counts as two rows, which leaves room for the
// gap that sets it apart. With a 10 by 20 cell, 5 items of 12 characters, an extra item and a
// title of 16: width is max(164, 130) = 164 and height is 40 + 26 * 7 + 6 = 228.
void area_size(int max_items, int item_width, int font_size, int extra, int title_capacity, int& w, int& h) {
  Fm f = fm(std::clamp(font_size, 1, 5));
  int tw = title_capacity > 0 ? title_capacity * f.w + 4 : 0;
  int th = title_capacity > 0 ? 2 * f.h : 0;
  int iw = item_width * f.w + 10;
  int rows = max_items + (extra ? 2 : 0);
  int ih = (f.h + 6) * rows + 6;
  w = std::max(tw, iw);
  h = th + ih;
}

MenuData* data_at(int index) {
  ViewObject* o = qmv_object_at(index);
  return o ? static_cast<MenuData*>(o->data) : nullptr;
}

// Places each character at a multiple of the cell width, so normal and bold text fill the same
// columns. y is the top of the cell, and the ascent is added to reach the baseline. The foreground
// is left black, which highlight relies on after filling in cyan.
void draw_chars(MenuData& m, int x, int y, const std::string& s, int n, bool bold) {
  ::Display* dpy = display().display;
  Fm f = fm(m.font_size);
  XSetForeground(dpy, m.gc, display().std_pixels[QMV_BLACK]);
  XSetFont(dpy, m.gc, qmv_font(m.font_size, bold)->fid);
  for (int i = 0; i < n && i < static_cast<int>(s.size()); ++i)
    if (s[static_cast<size_t>(i)] != ' ') XDrawString(dpy, m.inner, m.gc, x + i * f.w, y + f.asc, &s[static_cast<size_t>(i)], 1);
}

// k must lie between 1 and the table size; callers rule out 0 first, because it would become a
// huge index.
MenuItem& item(MenuData& m, int k) { return m.items[static_cast<size_t>(k - 1)]; }

// Repaints one item without touching its border. k may be 0, so callers can pass the old or new
// highlight without testing it. Outside colour mode 2 the bold text alone marks the item.
void highlight(MenuData& m, int k, bool on) {
  if (k <= 0) return;
  auto& d = display();
  ::Display* dpy = d.display;
  MenuItem& it = item(m, k);
  // XClearArea takes a zero width or height as "to the window edge", so both are held at 1 or
  // more.
  XClearArea(dpy, m.inner, it.box_x + 2, it.box_y + 1, static_cast<unsigned>(std::max(1, m.box_width - 4)),
             static_cast<unsigned>(std::max(1, m.pitch - 2)), False);
  if (on && d.colour_mode == 2) {
    XSetForeground(dpy, m.gc, d.std_pixels[QMV_CYAN]);
    XFillRectangle(dpy, m.inner, m.gc, it.box_x + 2, it.box_y + 1, static_cast<unsigned>(std::max(1, m.box_width - 4)),
                   static_cast<unsigned>(std::max(1, m.pitch - 2)));
  }
  draw_chars(m, it.text_x, it.text_y, it.text, it.length, on);
}

void draw(MenuData& m) {
  ::Display* dpy = display().display;
  XClearWindow(dpy, m.inner);
  if (m.count < 0) return;
  XSetForeground(dpy, m.gc, display().std_pixels[QMV_BLACK]);
  if (m.title_shown) draw_chars(m, m.title_x, m.title_y, m.title, m.title_length, true);
  if (m.count > 0) {
    XSetForeground(dpy, m.gc, display().std_pixels[QMV_BLACK]);
    // This frame runs one pixel outside the item boxes, giving the column a double outline; the
    // extra item gets its own in the same way.
    XDrawRectangle(dpy, m.inner, m.gc, m.box_left, m.items_top - 1, static_cast<unsigned>(m.box_width - 1),
                   static_cast<unsigned>(m.count * m.pitch + 1));
    for (int k = 1; k <= m.count; ++k) {
      MenuItem& it = item(m, k);
      XSetForeground(dpy, m.gc, display().std_pixels[QMV_BLACK]);
      XDrawRectangle(dpy, m.inner, m.gc, it.box_x + 1, it.box_y, static_cast<unsigned>(m.box_width - 3),
                     static_cast<unsigned>(m.pitch - 1));
      draw_chars(m, it.text_x, it.text_y, it.text, it.length, k == m.highlighted);
    }
  }
  if (m.extra_shown) {
    MenuItem& it = item(m, m.extra_number);
    XSetForeground(dpy, m.gc, display().std_pixels[QMV_BLACK]);
    XDrawRectangle(dpy, m.inner, m.gc, it.box_x, it.box_y - 1, static_cast<unsigned>(m.box_width - 1),
                   static_cast<unsigned>(m.pitch + 1));
    XDrawRectangle(dpy, m.inner, m.gc, it.box_x + 1, it.box_y, static_cast<unsigned>(m.box_width - 3),
                   static_cast<unsigned>(m.pitch - 1));
    draw_chars(m, it.text_x, it.text_y, it.text, it.length, m.extra_number == m.highlighted);
  }
}

void expose_cb(Window, XEvent*, int, void* client, long) {
  auto* m = static_cast<MenuData*>(client);
  m->exposed = 1;
  draw(*m);
}

void message_cb(Window, XEvent*, int, void* client, long) {
  auto* m = static_cast<MenuData*>(client);
  if (m->active)
    qmv_draw_message(m->message, "Select item", 0);
  else
    qmv_clear_message(m->message);
}

// Returns the item number at a point, or 0. With items_top 40 and pitch 20, y 59 gives 1 and y 60
// gives 2. The inclusive items_bottom keeps the result from passing count, and testing count first
// avoids dividing by a pitch that is still 0 before a list is set.
int item_under(const MenuData& m, int x, int y) {
  if (m.count > 0 && x >= m.box_left && x <= m.box_right && y >= m.items_top && y <= m.items_bottom)
    return (y - m.items_top) / m.pitch + 1;
  // The extra item takes its whole band across the area.
  if (m.extra_shown && y >= m.extra_top && y <= m.extra_bottom) return m.extra_number;
  return 0;
}

// Nothing is tracked while the area is inactive. A click is looked up from its own coordinates,
// not taken from the current highlight.
void event_cb(Window w, XEvent* e, int index, void* client, long) {
  auto* m = static_cast<MenuData*>(client);
  if (!m->active) return;
  ViewObject* o = qmv_object_at(index);
  if (e->type == MotionNotify) {
    // The coordinates are read after this call, so item_under works with whatever event it leaves
    // in e.
    qmv_last_queued(w, MotionNotify, *e);
    int k = item_under(*m, e->xmotion.x, e->xmotion.y);
    if (k != m->highlighted) {
      highlight(*m, m->highlighted, false);
      m->highlighted = k;
      highlight(*m, k, true);
    }
  } else if (e->type == LeaveNotify) {
    highlight(*m, m->highlighted, false);
    m->highlighted = 0;
  } else if (e->type == ButtonPress && e->xbutton.button == 1) {
    int k = item_under(*m, e->xbutton.x, e->xbutton.y);
    if (k && o) {
      // selected is kept for the getters until the next setmenu, while completed_handle names the
      // object that has been answered.
      m->selected = k;
      registry().completed_handle = o->handle;
    }
  }
}

void activate_cb(int index, int active) {
  MenuData* m = data_at(index);
  if (!m) return;
  m->active = active;
  if (active) {
    qmv_draw_message(m->message, "Select item", 0);
  } else {
    qmv_clear_message(m->message);
    // The highlight has to go here, since event_cb ignores a later LeaveNotify once active is 0.
    // selected stays, so the pick can still be read.
    highlight(*m, m->highlighted, false);
    m->highlighted = 0;
  }
}

// gc is still null if creation stopped before the windows were complete.
void destroy_cb(void* data) {
  auto* m = static_cast<MenuData*>(data);
  if (m->gc) XFreeGC(display().display, m->gc);
  delete m;
}

// At most `capacity` characters of a caller text of `length` characters
// (length < 1: zero-terminated) into a field whose room was taken at creation.
void field_copy(std::string& field, const char* text, int length, int capacity) {
  field.assign(qmv_text_view(text, length, static_cast<size_t>(std::max(0, capacity))));
}

// Returns 0 and sets m, or returns the lookup status and leaves m unset, so callers must return at
// once on a nonzero result.
int menu_lookup(const char* routine, int handle, MenuData*& m) {
  ViewObject* o;
  if (int s = qmv_lookup(routine, handle, QMV_MENU_AREA, "qmv_menu_area", o)) return s;
  m = static_cast<MenuData*>(o->data);
  return 0;
}

// Checks both weights of the five sizes up front, because the drawing code uses the qmv_font
// result without a null test.
bool fonts_present() {
  for (int s = 1; s <= 5; ++s)
    if (!qmv_font(s, 0) || !qmv_font(s, 1)) return false;
  return true;
}

}  // namespace

void qmv_menu_area_getsize(int max_items, int item_width, int font_size, int extra, int title_capacity,
                           int& width, int& height) {
  if (!fonts_present()) {
    qmv_error("qmv_menu_area_getsize", "Required fonts not available");
    width = height = 0;
    return;
  }
  area_size(max_items, item_width, font_size, extra, title_capacity, width, height);
  // The same margins as in qmv_menu_area, so that the reported size matches the window that is
  // built. Without fonts both results are 0.
  width += 10;
  height += 34;
}

// Returns 0 on success, 1 for an unknown parent, 2 when the data block cannot be allocated, 32
// without fonts, or the result of qmv_mark_unbuilt when text storage fails.
int qmv_menu_area(int handle, int parent, int x, int y, int table, int max_items, int item_width, int font_size,
                  int extra, int title_capacity, int min_width, int min_height) {
  font_size = std::clamp(font_size, 1, 5);
  if (!fonts_present()) {
    qmv_error("qmv_menu_area", "Required fonts not available");
    return 32;
  }
  int w, h;
  area_size(max_items, item_width, font_size, extra, title_capacity, w, h);
  // The minimum sizes are those of the outer window, so the margins come off first: min_width 200
  // asks for at least 190 here.
  w = std::max(w, min_width - 10);
  h = std::max(h, min_height - 34);
  Window outer;
  if (parent < 1) {
    outer = qmv_top_window("qmv_menu_area", "qmv_menu", x, y, w + 10, h + 34);
  } else {
    int pi = qmv_view_index(parent);
    if (pi < 0) return 1;
    outer = qmv_child_window(qmv_object_at(pi)->window, x, y, w + 10, h + 34, table);
  }
  MenuData* m = nullptr;
  if (!qmv_allocated([&] { m = new MenuData; })) {
    // The window is not registered yet, so it has to be destroyed here.
    XDestroyWindow(display().display, outer);
    return 2;
  }
  // From here the view object holds m together with destroy_cb, so later failures must not delete
  // m themselves.
  qmv_new_view_object(handle, outer, parent, m, QMV_MENU_AREA, activate_cb, destroy_cb);
  m->width = w;
  m->height = h;
  m->max_items = std::max(0, max_items);
  m->item_width = std::max(0, item_width);
  m->title_allowed = title_capacity > 0;
  m->title_capacity = std::max(0, title_capacity);
  m->extra_allowed = extra ? 1 : 0;
  m->extra_number = m->extra_allowed ? m->max_items + 1 : 0;
  m->font_size = font_size;
  // The item table, every item's text field and the title, taken here so
  // that setting a list never allocates.
  int failed = 0;
  // Failures add up as bits: 8 for the table, 4 for the item texts, 16 for the title. The item
  // texts are tried only once the table exists, the title in either case, so 24 means table and
  // title.
  if (!qmv_allocated([&] {
        m->items.assign(static_cast<size_t>(m->max_items + (m->extra_allowed ? 1 : 0)), MenuItem{});
      })) {
    failed |= 8;
  } else if (!qmv_allocated([&] {
               for (MenuItem& it : m->items) it.text.reserve(static_cast<size_t>(m->item_width));
             })) {
    failed |= 4;
  }
  if (m->title_capacity > 0 &&
      !qmv_allocated([&] { m->title.reserve(static_cast<size_t>(m->title_capacity)); }))
    failed |= 16;
  if (failed) {
    // Swapping with an empty vector gives the memory back, which clear() need not do.
    std::vector<MenuItem>().swap(m->items);
    return qmv_mark_unbuilt(handle, failed);
  }
  m->message = qmv_message_box(outer, handle, w, message_cb);
  // 4 pixels are left at the sides and below, and 28 above for the message line. The extra 2 in
  // each size is the border, leaving w by h inside.
  m->inner = qmv_inner_window(outer, 4, 28, 1, w + 2, h + 2, table);
  qmv_add_window(handle, m->inner, expose_cb, event_cb);
  XSelectInput(display().display, m->inner,
               ButtonPressMask | ExposureMask | PointerMotionMask | LeaveWindowMask | StructureNotifyMask);
  auto& d = display();
  m->gc = XCreateGC(d.display, m->inner, 0, nullptr);
  XSetForeground(d.display, m->gc, d.std_pixels[QMV_BLACK]);
  XSetBackground(d.display, m->gc, d.std_pixels[QMV_WHITE]);
  XSetFont(d.display, m->gc, qmv_font(2, 0)->fid);
  return 0;
}

// Replaces the whole list and drops any earlier pick. Items come from the pointer array when
// item_length is below 1, otherwise from block as fixed-length fields: with length 10 the third
// starts at block + 20. A null or negative-length title or extra item is left out, and items
// beyond max_items are ignored.
int qmv_menu_area_setmenu(int handle, int n, const char* const* items, const char* block, int item_length,
                          const char* title, int title_length, const char* extra, int extra_length, int font_size) {
  MenuData* mp;
  if (int s = menu_lookup("qmv_menu_area_setmenu", handle, mp)) return s;
  MenuData& m = *mp;
  m.count = 0;
  m.title_shown = m.extra_shown = m.selected = m.highlighted = 0;
  if (m.title_allowed && title_length >= 0 && title) {
    m.title_shown = 1;
    field_copy(m.title, title, title_length, m.title_capacity);
    m.title_length = qmv_trimmed_length(m.title.c_str(), static_cast<int>(m.title.size()));
  }
  n = std::clamp(n, 0, m.max_items);
  m.count = n;
  for (int k = 1; k <= n; ++k) {
    MenuItem& it = item(m, k);
    if (item_length < 1) {
      field_copy(it.text, items[k - 1], 0, m.item_width);
      it.length = static_cast<int>(it.text.size());
    } else {
      field_copy(it.text, block + static_cast<long>(k - 1) * item_length, item_length,
                 m.item_width);
      // Fixed-length fields may end in blanks, which must not count when the text is centred.
      it.length = qmv_trimmed_length(it.text.c_str(), static_cast<int>(it.text.size()));
    }
  }
  if (m.extra_allowed && extra_length >= 0 && extra) {
    m.extra_shown = 1;
    // The extra item follows the items in use, not the table's end: after 3 items it is number 4,
    // even when 10 are allowed.
    m.extra_number = m.count + 1;
    MenuItem& it = item(m, m.extra_number);
    field_copy(it.text, extra, extra_length, m.item_width);
    it.length = qmv_trimmed_length(it.text.c_str(), static_cast<int>(it.text.size()));
  }
  int L = 0;
  for (int k = 1; k <= m.count + (m.extra_shown ? 1 : 0); ++k) L = std::max(L, item(m, k).length);
  int B = m.extra_shown ? m.count + 1 : m.count;
  // step 6: the largest font size that fits.
  int size = font_size == 0 ? 5 : std::clamp(font_size, 1, 5);
  // Height needed at font size k. With a line height of 20, a title and 4 items plus the extra
  // one: 40 + 6 + 26 * 5 + 20 = 196.
  auto need = [&](int k) {
    Fm f = fm(k);
    return (m.title_shown ? 2 * f.h : 0) + 6 + (f.h + 6) * B + (m.extra_shown ? f.h : 0);
  };
  // A given font_size is an upper limit and 0 starts from 5. Size 1 is accepted without a test, so
  // a size is found in every case.
  for (; size > 1; --size) {
    Fm f = fm(size);
    bool ok = (!m.title_shown || m.title_length * f.w + 4 <= m.width) && L * f.w + 10 <= m.width && need(size) <= m.height;
    if (ok) break;
  }
  m.font_size = size;
  Fm f = fm(size);
  int w = f.w, h = f.h;
  int T = m.title_shown ? 2 * h : 0;
  int N = (m.title_shown ? 2 * h : 0) + 6 + (h + 6) * B;
  int avail = m.height - T - 4;
  int pad = 0;
  // Spare height goes above and below each text, after a fifth of avail is kept for the gaps, and
  // never more than one line height. Height 300, no title, 5 boxes, line height 20: N = 136, avail
  // = 296, pad = (300 - 136 - 59) / 10 = 10.
  if (B > 0 && avail / 5 < m.height - N) pad = std::min(h, (m.height - N - avail / 5) / (2 * B));
  int rest = avail - (2 * pad + 6 + h) * B - 2;
  int g1, g2 = 0;
  if (!m.extra_shown) {
    // Continuing that example, rest is 296 - 46 * 5 - 2 = 64, so 27 pixels go above the column and
    // the larger share stays below.
    g1 = 3 * rest / 7;
  } else if (rest < 26) {
    g1 = g2 = rest / 3;
  } else {
    // The gaps above, between and below are shared roughly 3 : 6 : 4, so the extra item stands
    // clearly apart: rest 52 gives 12, 24 and 16.
    g1 = 3 * rest / 13;
    g2 = 6 * rest / 13;
  }
  // A quarter of the spare width on each side, up to four characters. Width 300 with 12 characters
  // of 10 pixels: min(42, 40) = 40, which makes box_width 206 and box_left 46.
  int margin = std::min((m.width - (L * w + 10)) / 4, 4 * w);
  if (m.title_shown) {
    m.title_x = std::max(0, (m.width - (m.title_length * w + 2)) / 2);
    m.title_y = 2 * h / 3 + 2;
  }
  m.box_width = L * w + 2 * margin + 6;
  m.pitch = h + 2 * pad + 6;
  m.box_left = std::max(0, (m.width - (m.box_width + 2)) / 2);
  m.box_right = m.box_left + m.box_width - 1;
  m.items_top = g1 + 2 + T;
  for (int k = 1; k <= m.count; ++k) {
    MenuItem& it = item(m, k);
    it.box_y = m.items_top + (k - 1) * m.pitch;
    it.text_y = it.box_y + pad + 3;
    it.box_x = m.box_left;
    it.text_x = (m.width - (it.length * w + 2)) / 2;
  }
  m.items_bottom = m.items_top + m.count * m.pitch - 1;
  if (m.extra_shown) {
    int yy = m.items_top + m.count * m.pitch + g2;
    m.extra_top = yy + 1;
    m.extra_bottom = yy + m.pitch - 1;
    MenuItem& it = item(m, m.extra_number);
    it.box_y = yy;
    it.text_y = yy + pad + 3;
    it.box_x = m.box_left;
    it.text_x = (m.width - (it.length * w + 2)) / 2;
  }
  if (m.exposed) draw(m);
  XFlush(display().display);
  return 0;
}

// Both outputs are zeroed before the lookup, so they are defined on failure too; item 0 means
// nothing has been picked.
int qmv_menu_area_getitem(int handle, int& item_out, int& extra_flag) {
  item_out = extra_flag = 0;
  MenuData* m;
  if (int s = menu_lookup("qmv_menu_area_getitem", handle, m)) return s;
  item_out = m->selected;
  extra_flag = (m->extra_shown && m->selected == m->extra_number) ? 1 : 0;
  return 0;
}

// Gives the middle of the picked box's right edge in root coordinates, or 0, 0 when nothing is
// picked.
int qmv_menu_area_getrootxy(int handle, int& x, int& y) {
  x = y = 0;
  MenuData* m;
  if (int s = menu_lookup("qmv_menu_area_getrootxy", handle, m)) return s;
  if (m->selected > 0)
    qmv_root_xy(m->inner, m->box_right, item(*m, m->selected).box_y + m->pitch / 2, x, y);
  return 0;
}

int qmv_menu_area_item_xy(int handle, int k, Window& window, int& x, int& y) {
  window = 0;
  x = y = 0;
  MenuData* m;
  if (int s = menu_lookup("qmv_menu_area_item_xy", handle, m)) return s;
  const int last = m->count + (m->extra_shown ? 1 : 0);
  // Before the first setmenu count is -1, so every k is refused.
  if (k < 1 || k > last) return 1;
  window = m->inner;
  x = m->box_left + m->box_width / 2;
  y = item(*m, k).box_y + m->pitch / 2;
  return 0;
}

}  // namespace qmv
