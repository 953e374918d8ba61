// Outlined text: each character is prepared once as three bitmaps (glyph,
// outline, mask) and drawn as two clipped fills, so labels stay readable
// on any part of the image and can be erased again with one tiled fill.
#include <X11/Xlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "display/overlay.hpp"
#include "windows/x_viewer.hpp"

namespace viewer {

namespace {

// A bitmap from a cell of 0/1 bytes (X bitmap rows: padded to bytes, the
// least significant bit leftmost).
Pixmap bitmap_of(Display* d, Window w, const std::vector<std::uint8_t>& cell, int cw, int ch) {
  // Rounds up to whole bytes: a cell 9 wide needs (9 + 7) / 8 = 2 bytes per row. Column 10 of a
  // wider cell lands in byte 1 as bit 2.
  const int row = (cw + 7) / 8;
  std::vector<char> bits(static_cast<std::size_t>(row) * ch, 0);
  for (int y = 0; y < ch; ++y)
    for (int x = 0; x < cw; ++x)
      if (cell[static_cast<std::size_t>(y) * cw + x])
        bits[static_cast<std::size_t>(y) * row + x / 8] |= static_cast<char>(1 << (x % 8));
  return XCreateBitmapFromData(d, w, bits.data(), static_cast<unsigned>(cw),
                               static_cast<unsigned>(ch));
}

// Zeroes each handle after freeing it, so a repeated call is harmless and a zero glyph means "not
// prepared". The sizes are left alone.
void free_entry(Display* d, GlyphEntry& g) {
  for (Pixmap* p : {&g.glyph, &g.outline, &g.mask})
    if (*p) {
      XFreePixmap(d, *p);
      *p = 0;
    }
}

// The ring over the Angstrom sign: a 3 x 3 dot inside a ring, 8 x 8.
void ring_entry(Display* d, Window w, GlyphEntry& g) {
  static constexpr unsigned char kGlyph[8] = {0x00, 0x00, 0x38, 0x38, 0x38, 0x00, 0x00, 0x00};
  static constexpr unsigned char kOutline[8] = {0x00, 0x38, 0x44, 0x44, 0x44, 0x38, 0x00, 0x00};
  char glyph[8], outline[8], mask[8];
  for (int i = 0; i < 8; ++i) {
    glyph[i] = static_cast<char>(kGlyph[i]);
    outline[i] = static_cast<char>(kOutline[i]);
    // The mask is the union of both shapes, so erasing through it removes everything that drawing
    // put down.
    mask[i] = static_cast<char>(kGlyph[i] | kOutline[i]);
  }
  g.glyph = XCreateBitmapFromData(d, w, glyph, 8, 8);
  g.outline = XCreateBitmapFromData(d, w, outline, 8, 8);
  g.mask = XCreateBitmapFromData(d, w, mask, 8, 8);
  // The ring has its own size, replacing the font cell size that Init_OutLinePixmap gave to every
  // entry.
  g.w = g.h = 8;
}

// Fills the cell at (px, py) through the clip mask `clip`.
void clipped_fill(Display* d, Drawable dr, GC gc, Pixmap clip, int px, int py, int w, int h) {
  XSetClipMask(d, gc, clip);
  // The clip origin must match the rectangle's corner, or the bitmap would be applied out of step
  // with the cell. The clip stays in the GC until TextOutline resets it.
  XSetClipOrigin(d, gc, px, py);
  XFillRectangle(d, dr, gc, px, py, static_cast<unsigned>(w), static_cast<unsigned>(h));
}

}  // namespace

// Prepares a set for one font and may be called again for another. Returns false, leaving the set
// untouched, when font, window or characters are absent. The cell width comes from the first
// character alone, so a wider one later in the list is cut at the cell's edge.
bool Init_OutLinePixmap(XState& x, Window window, const char* chars, GlyphSet& set,
                        XFontStruct* font) {
  if (!font || !window || !chars || !*chars) return false;
  Display* d = x.display;
  int dir, ascent, descent;
  XCharStruct first{}, all{};
  XTextExtents(font, chars, 1, &dir, &ascent, &descent, &first);
  XTextExtents(font, chars, static_cast<int>(std::strlen(chars)), &dir, &ascent, &descent, &all);
  // The two extra pixels leave room for the outline on either side. With width 8, lbearing -1 and
  // rbearing 7 this is max(9, 8) + 2 = 11, and the origin `ox` becomes 2, so the overhang starts
  // at column 1.
  const int cw = std::max(first.lbearing < 0 ? first.width - first.lbearing : first.width,
                          first.rbearing - first.lbearing) +
                 2;
  const int ox = first.lbearing < 0 ? 1 - first.lbearing : 1;
  // One spare row above and below for the outline: ascent 11 and descent 3 give 16 rows with the
  // baseline at 12.
  const int ch = ascent + descent + 2, base = ascent + 1;
  // Clears the whole set, so characters of the previous font do not survive and the duplicate test
  // below sees only this call's bitmaps.
  for (GlyphEntry& g : set.e) {
    free_entry(d, g);
    g.w = cw;
    g.h = ch;
  }
  set.font = font;
  XCharStruct a{};
  XTextExtents(font, "A", 1, &dir, &ascent, &descent, &a);
  // One advance, measured on "A", serves every character, so text is set at a fixed pitch.
  set.advance = std::max(static_cast<int>(a.width), a.rbearing - a.lbearing) + 1;
  Pixmap work = XCreatePixmap(d, window, static_cast<unsigned>(cw), static_cast<unsigned>(ch), 1);
  XGCValues gv{};
  gv.foreground = 1;
  gv.background = 0;
  gv.font = font->fid;
  GC gc = XCreateGC(d, work, GCForeground | GCBackground | GCFont, &gv);
  std::vector<std::uint8_t> cell(static_cast<std::size_t>(cw) * ch), outline, mask;
  for (const char* p = chars; *p; ++p) {
    const unsigned char code = static_cast<unsigned char>(*p);
    GlyphEntry& g = set.e[code];
    // A character repeated in the list is prepared only once.
    if (g.glyph) continue;
    // Wipes the previous character from the shared work pixmap.
    XSetForeground(d, gc, 0);
    XFillRectangle(d, work, gc, 0, 0, static_cast<unsigned>(cw), static_cast<unsigned>(ch));
    XSetForeground(d, gc, 1);
    XDrawString(d, work, gc, ox, base, p, 1);
    XImage* im = XGetImage(d, work, 0, 0, static_cast<unsigned>(cw), static_cast<unsigned>(ch),
                           AllPlanes, XYPixmap);
    // On failure the entry stays empty, and TextOutline draws nothing for it.
    if (!im) continue;
    for (int yy = 0; yy < ch; ++yy)
      for (int xx = 0; xx < cw; ++xx)
        cell[static_cast<std::size_t>(yy) * cw + xx] = XGetPixel(im, xx, yy) ? 1 : 0;
    XDestroyImage(im);
    outline_glyph(cell, cw, ch, outline, mask);
    g.glyph = bitmap_of(d, window, cell, cw, ch);
    g.outline = bitmap_of(d, window, outline, cw, ch);
    g.mask = bitmap_of(d, window, mask, cw, ch);
  }
  // Slot 126 is reserved for the ring, so a '~' in the list loses its own glyph here.
  free_entry(d, set.e[126]);
  ring_entry(d, window, set.e[126]);
  XFreeGC(d, gc);
  XFreePixmap(d, work);
  return true;
}

// (px, py) is the top left corner of the first cell, not the baseline. The result is the total
// advance, blanks included. With `draw` zero the fill is whatever the GC carries, so the caller
// sets up the tile beforehand.
int TextOutline(XState& x, Drawable dr, GC gc, int px, int py, const std::string& text,
                const GlyphSet& set, int draw) {
  if (text.empty() || !set.font) return 0;
  Display* d = x.display;
  const ColorState& col = x.ctx->col;
  const unsigned long outline_pixel = col.pixels[0], char_pixel = col.pixels[col.ncolors - 1];
  const int x0 = px;
  // (a character that was not prepared draws nothing; erasing restores
  // its whole cell)
  auto put = [&](const GlyphEntry& g, int cx, int cy) {
    if (draw) {
      if (!g.glyph) return;
      XSetForeground(d, gc, outline_pixel);
      clipped_fill(d, dr, gc, g.outline, cx, cy, g.w, g.h);
      XSetForeground(d, gc, char_pixel);
      clipped_fill(d, dr, gc, g.glyph, cx, cy, g.w, g.h);
    } else {
      // An unprepared entry has mask 0, which is None: no clipping, hence the whole cell.
      clipped_fill(d, dr, gc, g.mask, cx, cy, g.w, g.h);
    }
  };
  for (char c : text) {
    if (c == ' ') {
      px += set.advance;
      continue;
    }
    if (c == '^') {
      // Half a step without drawing; an advance of 9 moves 4 pixels.
      px += set.advance / 2;
      continue;
    }
    put(set.e[static_cast<unsigned char>(c)], px, py);
    // Every capital A gets the ring, in drawing and erasing alike, so it is read as the Angstrom
    // sign.
    if (c == 'A') put(set.e[126], px + 2, py - 5);
    px += set.advance;
  }
  // Without this, later drawing with the same GC would be clipped to the last character. The
  // foreground is left black, not as the caller had it.
  XSetClipMask(d, gc, None);
  XSetForeground(d, gc, col.blackpixel);
  return px - x0;
}

}  // namespace viewer
