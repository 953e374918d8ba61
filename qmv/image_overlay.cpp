// Overlay lists of the image object: symbols (kept sorted by screen row with a
// 64-band index), vectors and texts; adding, deleting with repair of the
// area they covered, clearing; overlay offset and colours.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <numeric>

#include "image.hpp"

namespace qmv {

namespace {

// Each public routine first turns a handle into an ImageRecord, which holds all the state these
// lists share. Adding follows a fixed order: reserve memory, convert user coordinates to screen
// ones, pack the flags, place the item, store it, and draw it if its set is visible. Deleting
// collects the area the items covered, closes the gap in the list, then has the image and the
// remaining overlays redrawn there. Symbols carry the extra duty of keeping their sort order and
// band index in step. The X output is buffered, so changes show once a routine flushes.
const char* kType = "qmv_image";

// Sets r only when it returns 0. Callers pass a nonzero status straight on and must not touch r in
// that case.
int lookup(const char* routine, int handle, ImageRecord*& r) {
  ViewObject* o;
  if (int s = qmv_lookup(routine, handle, QMV_IMAGE, kType, o)) return s;
  r = static_cast<ImageRecord*>(o->data);
  return 0;
}

// Grows a list to hold `extra` more items in steps of 20 records.
template <typename T>
bool make_room(std::vector<T>& v, size_t extra) {
  // Callers reserve before they build or store anything, so a failed allocation leaves the list as
  // it was. With 20 items in a capacity of 20, one more gives 20 + 20 = 40; 25 more need 45, and
  // the shortage of 25 rounds up to 40, giving 60.
  size_t need = v.size() + extra;
  if (need <= v.capacity()) return true;
  size_t cap = v.capacity();
  size_t grow = ((need - cap) + 19) / 20 * 20;
  return qmv_allocated([&] { v.reserve(cap + grow); });
}

// The low four bits hold the colour, which is why readers mask with 0x0f; the set and the offset
// rule sit in separate bits. Items of set 2 are exempt from the overlay offset, and so is every
// new item while overlay_sets is 2.
std::uint8_t item_flags(const ImageRecord& r, int colour, int set) {
  std::uint8_t f = static_cast<std::uint8_t>(colour & 0x0f);
  if (set == 2) f |= QMV_SET2;
  if (set == 2 || r.overlay_sets == 2) f |= QMV_NO_OFFSET;
  return f;
}

// The results are narrowed to 16 bits. Deletion by position runs the same conversion before it
// compares, so stored and requested positions agree.
void to_screen(const ImageRecord& r, int x, int y, std::uint16_t& X, std::uint16_t& Y) {
  int a, b;
  qmv_user_to_screen(r.view_orientation, 1, r.oriented_width, r.oriented_height, x, y, a, b);
  X = static_cast<std::uint16_t>(a);
  Y = static_cast<std::uint16_t>(b);
}

// The offset is added only while drawing and is never stored in the item, so a later change of
// offset needs no pass over the list. Visibility is not tested here; callers do that first.
void draw_symbol_item(ImageRecord& r, const Symbol& s) {
  int dx, dy;
  qmv_item_offset(r, s.flags, dx, dy);
  qmv_image_draw_symbol(r, r.image_window, s.sx + dx, s.sy + dy, s.shape, s.flags & 0x0f);
}

// The end codes px1 to py2 go along unscaled together with the zoom, and the offset is applied to
// the end points alone.
void draw_vector_item(ImageRecord& r, const Vector& v) {
  int dx, dy;
  qmv_item_offset(r, v.flags, dx, dy);
  qmv_image_draw_vector(r, r.image_window, r.zoom, v.sx1 + dx, v.sy1 + dy, v.sx2 + dx, v.sy2 + dy, v.px1,
                        v.py1, v.px2, v.py2, v.flags & 0x0f);
}

void flush() { XFlush(display().display); }

// Repairs the screen area (x1..x2, y1..y2) after items were removed.
void repair(ImageRecord& r, int x1, int y1, int x2, int y2, bool texts_first) {
  // The order matters: the bare image goes down first, then the pick box, then the overlays on
  // top, and the magnifier comes last so that it picks up the finished picture.
  qmv_image_put_back(r, x1, y1, x2, y2);
  if (r.mag_follow == 0) qmv_image_draw_pick_box(r);
  if (!r.show_set1 && !r.show_set2) return;
  // Items that lie outside the area can still reach into it, so each search range is widened:
  // vectors by zoom + 1, symbols by 25, texts by one character height downwards because they
  // extend upwards from their own y. At zoom 4, a vector range of 100 to 120 becomes 95 to 125.
  int z = r.zoom + 1;
  if (texts_first) qmv_image_redraw_texts(r, y1, y2 + r.char_height);
  qmv_image_redraw_vectors(r, x1 - z, x2 + z, y1 - z, y2 + z, 0, 0, 0);
  if (!texts_first) qmv_image_redraw_texts(r, y1, y2 + r.char_height);
  qmv_image_redraw_symbols(r, x1 - 25, x2 + 25, y1 - 25, y2 + 25, 0, 0, 0);
  if (r.mag_x >= 0) qmv_image_magnify(r);
}

}  // namespace

int qmv_image_ovly_offset(int handle, int dx, int dy) {
  ImageRecord* r;
  if (int s = lookup("qmv_image_ovly_offset", handle, r)) return s;
  // Only stores the values. Nothing is redrawn, so items already on the screen stay where they are
  // until something repaints them.
  r->overlay_offset[0] = dx;
  r->overlay_offset[1] = dy;
  return 0;
}

int qmv_image_set_colour(int handle, int colour, int red, int blue, int green) {
  ImageRecord* r;
  if (int s = lookup("qmv_image_set_colour", handle, r)) return s;
  // Entry 7 can be set here although symbols, vectors and texts take no colour above 6.
  if (colour < 1 || colour > 7) return 0;  // no such entry: ignored
  auto& d = display();
  // X intensities are 16 bits wide. Clamping makes 70000 the full 65535, where a plain cast would
  // wrap it to 4464.
  auto cl = [](int v) { return static_cast<unsigned short>(std::clamp(v, 0, 65535)); };
  // The overlay colours live in cells 64 to 70 of the table (63 + colour), so a table with fewer
  // than 71 entries has no room for them and the shared colour path is taken.
  bool cells = d.tables_allocated && r->colour_table >= 1 && r->colour_table < static_cast<int>(d.tables.size()) &&
               d.tables[static_cast<size_t>(r->colour_table)].ncolours >= 71;
  // Storing into a writable cell recolours everything already drawn with that pixel value, so no
  // redraw follows. The other branch yields a possibly different pixel value, which existing
  // drawings do not use until the image is redrawn.
  if (cells) {
    ColourTable& t = d.tables[static_cast<size_t>(r->colour_table)];
    XColor c{};
    c.pixel = t.pixels[static_cast<size_t>(63 + colour)];
    c.red = cl(red);
    c.green = cl(green);
    c.blue = cl(blue);
    // XStoreColor changes just the components named in these flags.
    c.flags = DoRed | DoGreen | DoBlue;
    XStoreColor(d.display, t.colormap, &c);
    r->overlay_pixels[static_cast<size_t>(colour - 1)] = c.pixel;
  } else {
    r->overlay_pixels[static_cast<size_t>(colour - 1)] = qmv_shared_colour(cl(red), cl(green), cl(blue));
    qmv_image_redraw(*r, 1);
  }
  flush();
  return 0;
}

// --- symbols ------------------------------------------------------------------------------------------

int qmv_image_symbol(int handle, int x, int y, int shape, int colour, int set) {
  ImageRecord* r;
  // Out-of-range colours and sets fall back to 1 and are not reported as errors.
  if (colour < 1 || colour > 6) colour = 1;
  if (set != 2) set = 1;
  if (int s = lookup("qmv_image_symbol", handle, r)) return s;
  if (!make_room(r->symbols, 1)) return 4;
  Symbol s;
  to_screen(*r, x, y, s.x, s.y);
  s.shape = static_cast<std::uint8_t>(shape);
  s.flags = item_flags(*r, colour, set);
  // Must come before the band lookup and the drawing, since both read the placed position sx, sy.
  qmv_image_place_symbol(*r, s);
  // The order is by y, then x. upper_bound puts a duplicate behind its equals, so symbols at the
  // same point stay in the order they were added.
  auto at = std::upper_bound(r->symbols.begin(), r->symbols.end(), s, [](const Symbol& a, const Symbol& b) {
    return a.y != b.y ? a.y < b.y : a.x < b.x;
  });
  r->symbols.insert(at, s);
  int band = qmv_image_band(*r, s.sy);
  // Entry k is the list index where band k starts, so an insertion moves the start of the later
  // bands only. For a symbol in band 10, entries 11 to 63 go up by one; for band 63 none changes.
  for (int k = band + 1; k < 64; ++k) ++r->symbol_band_start[static_cast<size_t>(k)];
  // A symbol of a hidden set stays in the list and appears at a later redraw once its set is
  // shown.
  if (!qmv_item_visible(*r, s.flags)) return 0;
  draw_symbol_item(*r, s);
  if (r->mag_x >= 0) qmv_image_magnify(*r);
  flush();
  return 0;
}

int qmv_image_symbols(int handle, int n, const int* x, const int* y, const int* shape,
                      const int* colour, const int* set, int single) {
  ImageRecord* r;
  if (int s = lookup("qmv_image_symbols", handle, r)) return s;
  if (n <= 0) return 0;
  // Room for the whole batch is taken at once, so status 4 means that none of it was added.
  if (!make_room(r->symbols, static_cast<size_t>(n))) return 4;
  for (int i = 0; i < n; ++i) {
    // With single set, the first shape, colour and set serve all n symbols, and those arrays need
    // one element each; x and y always need n.
    int k = single ? 0 : i;
    int c = colour[k];
    if (c < 1 || c > 6) c = 1;
    int st = set[k] == 2 ? 2 : 1;
    Symbol s;
    to_screen(*r, x[i], y[i], s.x, s.y);
    s.shape = static_cast<std::uint8_t>(shape[k]);
    s.flags = item_flags(*r, c, st);
    qmv_image_place_symbol(*r, s);
    // Appending breaks the sort order for the moment, and the band index stays out of date until
    // the rebuild after the loop.
    r->symbols.push_back(s);
    if (qmv_item_visible(*r, s.flags)) draw_symbol_item(*r, s);
  }
  // One stable sort by (y, x) after all appends.
  std::stable_sort(r->symbols.begin(), r->symbols.end(), [](const Symbol& a, const Symbol& b) {
    // Packing y above x gives the same order as the comparison in qmv_image_symbol: y = 2, x = 5
    // becomes 2 * 65536 + 5 = 131077. The unsigned shift keeps rows from 32768 upwards positive.
    return (static_cast<unsigned>(a.y) << 16 | a.x) < (static_cast<unsigned>(b.y) << 16 | b.x);
  });
  // Has to follow the sort, because the band starts are positions in the sorted list.
  qmv_image_rebuild_bands(*r);
  if (r->show_set1 || r->show_set2) {
    if (r->mag_x >= 0) qmv_image_magnify(*r);
    flush();
  }
  return 0;
}

int qmv_image_clear_symbols(int handle) {
  ImageRecord* r;
  if (int s = lookup("qmv_image_clear_symbols", handle, r)) return s;
  // Swapping with an empty vector gives the memory back, which clear() would not do.
  std::vector<Symbol>().swap(r->symbols);
  // With no symbols left, every band starts at index 0.
  r->symbol_band_start.fill(0);
  qmv_image_redraw(*r, 1);
  flush();
  return 0;
}

int qmv_image_del_symbol(int handle, int x, int y, int shape, int colour, int set) {
  ImageRecord* r;
  if (int s = lookup("qmv_image_del_symbol", handle, r)) return s;
  if (r->symbols.empty()) return 4;
  std::uint16_t X, Y;
  to_screen(*r, x, y, X, Y);
  // A shape, colour or set of 0 or less matches anything. One symbol is removed per call; among
  // several matches at the same point it is the one added first.
  auto it = std::find_if(r->symbols.begin(), r->symbols.end(), [&](const Symbol& s) {
    if (s.x != X || s.y != Y) return false;
    if (shape > 0 && s.shape != shape) return false;
    if (colour > 0 && (s.flags & 0x0f) != colour) return false;
    int sset = (s.flags & QMV_SET2) ? 2 : 1;
    if (set > 0 && sset != set) return false;
    return true;
  });
  if (it == r->symbols.end()) {
    flush();
    return 4;
  }
  int oy = std::abs(r->overlay_offset[1]);
  // The area, and below it the band, are read before the erase, which invalidates the iterator.
  int x1 = it->sx - 25, x2 = it->sx + 25, y1 = it->sy - (oy + 25), y2 = it->sy + oy + 25;
  int band = qmv_image_band(*r, it->sy);
  // Mirror of the insertion: the later bands now start one place earlier.
  for (int k = band + 1; k < 64; ++k) --r->symbol_band_start[static_cast<size_t>(k)];
  r->symbols.erase(it);
  repair(*r, x1, y1, x2, y2, false);
  flush();
  return 0;
}

// --- vectors --------------------------------------------------------------------------------------------

namespace {
// Accepts -2 to 2 and turns anything else into 0, so 3 is dropped, not clamped to 2.
std::int16_t code_of(int v) { return static_cast<std::int16_t>((v < -2 || v > 2) ? 0 : v); }

// Turns end codes given along the user axes into screen directions. Views 1 to 4 only change
// signs, while 5 to 8 also exchange the axes: in view 6 the pair (1, 2) becomes (2, -1). An
// unknown view is handled like view 1.
void screen_codes(int view, int cx1, int cy1, int cx2, int cy2, Vector& v) {
  int a[4];
  switch (view) {
    default:
    case 1: a[0] = cx1; a[1] = cy1; a[2] = cx2; a[3] = cy2; break;
    case 2: a[0] = cx1; a[1] = -cy1; a[2] = cx2; a[3] = -cy2; break;
    case 3: a[0] = -cx1; a[1] = cy1; a[2] = -cx2; a[3] = cy2; break;
    case 4: a[0] = -cx1; a[1] = -cy1; a[2] = -cx2; a[3] = -cy2; break;
    case 5: a[0] = cy1; a[1] = cx1; a[2] = cy2; a[3] = cx2; break;
    case 6: a[0] = cy1; a[1] = -cx1; a[2] = cy2; a[3] = -cx2; break;
    case 7: a[0] = -cy1; a[1] = cx1; a[2] = -cy2; a[3] = cx2; break;
    case 8: a[0] = -cy1; a[1] = -cx1; a[2] = -cy2; a[3] = -cx2; break;
  }
  v.px1 = static_cast<std::int16_t>(a[0]);
  v.py1 = static_cast<std::int16_t>(a[1]);
  v.px2 = static_cast<std::int16_t>(a[2]);
  v.py2 = static_cast<std::int16_t>(a[3]);
}

// Builds and places the record, but the caller must add it to the list. The id is cut to 16 bits,
// as it is in qmv_image_del_vect, so 65537 and 1 name the same vectors.
Vector make_vector(ImageRecord& r, int id, int x1, int y1, int x2, int y2, int cx1, int cy1, int cx2,
                   int cy2, int colour, int set) {
  Vector v;
  to_screen(r, x1, y1, v.x1, v.y1);
  to_screen(r, x2, y2, v.x2, v.y2);
  v.id = static_cast<std::uint16_t>(id);
  screen_codes(r.view_orientation, code_of(cx1), code_of(cy1), code_of(cx2), code_of(cy2), v);
  v.flags = item_flags(r, colour, set);
  qmv_image_place_vector(r, v);
  return v;
}
}  // namespace

int qmv_image_vect(int handle, int id, int x1, int y1, int x2, int y2, int colour, int set, int refresh) {
  ImageRecord* r;
  if (colour < 1 || colour > 6) colour = 1;
  if (set != 2) set = 1;
  if (int s = lookup("qmv_image_vect", handle, r)) return s;
  if (!make_room(r->vectors, 1)) return 4;
  Vector v = make_vector(*r, id, x1, y1, x2, y2, 0, 0, 0, 0, colour, set);
  r->vectors.push_back(v);
  if (!qmv_item_visible(*r, v.flags)) return 0;
  draw_vector_item(*r, v);
  // Without refresh the drawing stays in the X output buffer and the magnifier is not updated, so
  // a series of calls can leave both to the last one.
  if (refresh) {
    if (r->mag_x >= 0) qmv_image_magnify(*r);
    flush();
  }
  return 0;
}

int qmv_image_vects_pos(int handle, int id, int n, const int* x1, const int* y1, const int* x2,
                        const int* y2, const int* cx1, const int* cy1, const int* cx2,
                        const int* cy2, int colour, int set, int refresh) {
  ImageRecord* r;
  if (colour < 1 || colour > 6) colour = 1;
  if (set != 2) set = 1;
  if (int s = lookup("qmv_image_vects", handle, r)) return s;
  if (n <= 0) return 0;
  if (!make_room(r->vectors, static_cast<size_t>(n))) return 4;
  for (int i = 0; i < n; ++i) {
    // The code arrays may each be null, which stands for 0 at that place.
    Vector v = make_vector(*r, id, x1[i], y1[i], x2[i], y2[i], cx1 ? cx1[i] : 0, cy1 ? cy1[i] : 0,
                           cx2 ? cx2[i] : 0, cy2 ? cy2[i] : 0, colour, set);
    r->vectors.push_back(v);
    if (qmv_item_visible(*r, v.flags)) draw_vector_item(*r, v);
  }
  // Here refresh governs the magnifier alone; the flush below always happens.
  if (refresh && r->mag_x >= 0) qmv_image_magnify(*r);
  flush();
  return 0;
}

int qmv_image_vects(int handle, int id, int n, const int* x1, const int* y1, const int* x2,
                    const int* y2, int colour, int set, int refresh) {
  return qmv_image_vects_pos(handle, id, n, x1, y1, x2, y2, nullptr, nullptr, nullptr, nullptr, colour,
                             set, refresh);
}

int qmv_image_boxes(int handle, int id, int n, const int* x1, const int* y1, const int* x2,
                    const int* y2, int edge, int colour, int set, int refresh) {
  if (edge != 2) edge = 1;
  if (colour < 1 || colour > 6) colour = 1;
  if (n <= 0) return 0;
  // Each box becomes four vectors, sent on in groups of 50 boxes. For n = 120, 119 / 50 + 1 = 3
  // groups of 50, 50 and 20 boxes, or 200, 200 and 80 vectors.
  int batches = (n - 1) / 50 + 1;
  for (int b = 0; b < batches; ++b) {
    int first = b * 50, count = std::min(50, n - first);
    std::vector<int> ax, ay, bx, by, c1, d1, c2, d2;
    for (int i = first; i < first + count; ++i) {
      // Sorting the corners lets callers give any two opposite ones, and the signs in the segment
      // table rely on it.
      int xmin = std::min(x1[i], x2[i]), xmax = std::max(x1[i], x2[i]);
      int ymin = std::min(y1[i], y2[i]), ymax = std::max(y1[i], y2[i]);
      int e = edge;
      // The segments run round the box, each starting where the last one ended. A code is -e on
      // the minimum side and +e on the maximum side, so it points away from the box, and two edges
      // carry the same code at their common corner and meet there.
      const int seg[4][8] = {{xmin, ymin, xmin, ymax, -e, -e, -e, e},
                             {xmin, ymax, xmax, ymax, -e, e, e, e},
                             {xmax, ymax, xmax, ymin, e, e, e, -e},
                             {xmax, ymin, xmin, ymin, e, -e, -e, -e}};
      for (const auto& s : seg) {
        ax.push_back(s[0]);
        ay.push_back(s[1]);
        bx.push_back(s[2]);
        by.push_back(s[3]);
        c1.push_back(s[4]);
        d1.push_back(s[5]);
        c2.push_back(s[6]);
        d2.push_back(s[7]);
      }
    }
    int st = qmv_image_vects_pos(handle, id, 4 * count, ax.data(), ay.data(), bx.data(), by.data(), c1.data(),
                                 d1.data(), c2.data(), d2.data(), colour, set, b == batches - 1 ? refresh : 0);
    // Groups already added stay in the list when a later one fails. They share the id, so
    // qmv_image_del_vect can remove them.
    if (st) return st;
  }
  return 0;
}

int qmv_image_clear_vects(int handle) {
  ImageRecord* r;
  if (int s = lookup("qmv_image_clear_vects", handle, r)) return s;
  // Vectors have no band index, so dropping the list is enough before the redraw.
  std::vector<Vector>().swap(r->vectors);
  qmv_image_redraw(*r, 1);
  flush();
  return 0;
}

int qmv_image_del_vect(int handle, int id) {
  ImageRecord* r;
  if (int s = lookup("qmv_image_del_vect", handle, r)) return s;
  if (r->vectors.empty()) return 4;
  // The bounds start inverted, so the first removed vector replaces all four.
  int x1 = 1 << 30, y1 = 1 << 30, x2 = -(1 << 30), y2 = -(1 << 30);
  size_t kept = 0;
  bool removed = false;
  for (size_t i = 0; i < r->vectors.size(); ++i) {
    Vector& v = r->vectors[i];
    if (v.id == static_cast<std::uint16_t>(id)) {
      removed = true;
      x1 = std::min({x1, v.sx1, v.sx2});
      x2 = std::max({x2, v.sx1, v.sx2});
      y1 = std::min({y1, v.sy1, v.sy2});
      y2 = std::max({y2, v.sy1, v.sy2});
    } else {
      // Compacts in place and keeps the drawing order. kept never exceeds i, so no vector is
      // overwritten before it has been examined.
      r->vectors[kept++] = v;
    }
  }
  if (!removed) return 4;
  r->vectors.resize(kept);
  // The offset may have moved the drawn vectors.
  if (r->offset_on) {
    // Widening by the absolute offset on both sides covers the shifted and the unshifted position:
    // an offset of -7 turns 100 to 150 into 93 to 157.
    x1 -= std::abs(r->overlay_offset[0]);
    x2 += std::abs(r->overlay_offset[0]);
    y1 -= std::abs(r->overlay_offset[1]);
    y2 += std::abs(r->overlay_offset[1]);
  }
  int z = r->zoom + 1;
  repair(*r, x1 - z, y1 - z, x2 + z, y2 + z, false);
  flush();
  return 0;
}

// --- texts -----------------------------------------------------------------------------------------------------

int qmv_image_text(int handle, int id, int x, int y, const char* text, int length, int colour,
                   int font, int bold, int set) {
  ImageRecord* r;
  if (set != 2) set = 1;
  font = std::clamp(font, 1, 5);
  if (bold != 1) bold = 0;
  // Unlike symbols and vectors, texts may have colour 0, which is also the fallback.
  if (colour < 0 || colour > 6) colour = 0;
  if (int s = lookup("qmv_image_text", handle, r)) return s;
  if (!make_room(r->texts, 1)) return 4;
  Text t;
  to_screen(*r, x, y, t.x, t.y);
  t.id = static_cast<std::uint16_t>(id);
  // A text that finds no memory for its copy is kept as an empty entry,
  // which draws as nothing.
  std::string_view s = qmv_text_view(text, length, SIZE_MAX);
  // Trailing blanks are dropped. The length is capped at INT_MAX because the helper takes an int.
  s = s.substr(0, static_cast<size_t>(qmv_trimmed_length(
                      s.data(), static_cast<int>(std::min<size_t>(s.size(), INT_MAX)))));
  if (!qmv_allocated([&] { t.text.assign(s); })) t.text.clear();
  t.font = static_cast<std::uint8_t>(font);
  t.bold = static_cast<std::uint8_t>(bold);
  t.flags = item_flags(*r, colour, set);
  qmv_image_place_text(*r, t);
  r->texts.push_back(t);
  if (!qmv_item_visible(*r, t.flags)) return 0;
  // Before the image has been exposed the text is only kept in the list.
  if (r->image_exposed) qmv_image_draw_text(*r, t);
  flush();
  return 0;
}

int qmv_image_del_text(int handle, int id) {
  ImageRecord* r;
  if (int s = lookup("qmv_image_del_text", handle, r)) return s;
  if (r->texts.empty()) return 4;
  // There is no right-hand bound: text widths are not gathered, so the repair below runs to the
  // right edge of the window.
  int x1 = 1 << 30, y1 = 1 << 30, y2 = -(1 << 30);
  size_t kept = 0;
  bool removed = false;
  for (size_t i = 0; i < r->texts.size(); ++i) {
    Text& t = r->texts[i];
    if (t.id == static_cast<std::uint16_t>(id)) {
      removed = true;
      x1 = std::min(x1, t.sx);
      // A text occupies the rows from char_height above its sy down to sy.
      y1 = std::min(y1, t.sy - r->char_height);
      y2 = std::max(y2, t.sy);
    } else {
      r->texts[kept++] = std::move(t);
    }
  }
  if (!removed) return 4;
  r->texts.resize(kept);
  if (r->offset_on) {
    x1 -= std::abs(r->overlay_offset[0]);
    y1 -= std::abs(r->overlay_offset[1]);
    y2 += std::abs(r->overlay_offset[1]);
  }
  // Texts are redrawn before vectors here, the reverse of the order used after deleting symbols or
  // vectors.
  repair(*r, x1, y1, r->disp_width - 1, y2 + 4, true);
  flush();
  return 0;
}

int qmv_image_clear_text(int handle) {
  ImageRecord* r;
  if (int s = lookup("qmv_image_clear_text", handle, r)) return s;
  // Frees the strings together with the list; the full redraw then removes the texts from the
  // screen.
  std::vector<Text>().swap(r->texts);
  qmv_image_redraw(*r, 1);
  flush();
  return 0;
}

}  // namespace qmv
