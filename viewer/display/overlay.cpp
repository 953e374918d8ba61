/*
 * Computes the pixel shapes of lines, bands and outlined characters from plain numbers and
 * buffers, without drawing anything. The functions do not call one another and share no state;
 * results go back as return values or into the caller's vectors. digline appends to its vector,
 * whereas outline_glyph overwrites both of its own.
 */
#include "display/overlay.hpp"

#include <cmath>
#include <cstdlib>

namespace viewer {

namespace {
int sign(int v) { return (v > 0) - (v < 0); }
}  // namespace

int digline(int x1, int y1, int x2, int y2, std::vector<Point16>& out) {
  const std::size_t start = out.size();
  const int ax = 2 * std::abs(x2 - x1), ay = 2 * std::abs(y2 - y1);
  const int sx = sign(x2 - x1), sy = sign(y2 - y1);
  int x = x1, y = y1;
  auto put = [&] { out.push_back({static_cast<std::int16_t>(x), static_cast<std::int16_t>(y)}); };
  // The longer axis moves one pixel per step and d decides when the other follows. From (0,0) to
  // (4,2) the points are (0,0), (1,1), (2,1), (3,2), (4,2).
  if (ax > ay) {
    int d = ay - ax / 2;
    for (;;) {
      put();
      if (x == x2) break;
      if (d >= 0) {
        y += sy;
        d -= ax;
      }
      x += sx;
      d += ay;
    }
  } else {
    // Equal ends also come here and give a single point, since y == y2 holds after the first put.
    int d = ax - ay / 2;
    for (;;) {
      put();
      if (y == y2) break;
      if (d >= 0) {
        x += sx;
        d -= ay;
      }
      y += sy;
      d += ax;
    }
  }
  return static_cast<int>(out.size() - start);
}

std::vector<Segment> xline_segments(int x1, int y1, int x2, int y2, int width) {
  if (width <= 2) return {{x1, y1, x2, y2}};
  float c, s;
  if (x1 == x2) {
    c = 1;
    s = 0;
  } else if (y1 == y2) {
    c = 0;
    s = 1;
  } else {
    // This angle makes (c, s) the unit normal of the line, so the offsets below move the ends
    // sideways.
    const float t = std::atan2(static_cast<float>(x1 - x2), static_cast<float>(y2 - y1));
    c = std::cos(t);
    s = std::sin(t);
  }
  // For width 5 half is 2, so a horizontal line at y = 10 gets its sides at 8 and 12.
  const float half = static_cast<float>(width - 1) * 0.5f;
  auto r = [](float v) { return static_cast<int>(v + 0.5f); };
  const Segment a{r(x1 - half * c), r(y1 - half * s), r(x2 - half * c), r(y2 - half * s)};
  const Segment b{r(x1 + half * c), r(y1 + half * s), r(x2 + half * c), r(y2 + half * s)};
  return {a, b, {a.x1, a.y1, b.x1, b.y1}, {a.x2, a.y2, b.x2, b.y2}};
}

int outline_offset(const std::string& text, std::size_t index, int advance) {
  int x = 0;
  // An index past the end stops at the text's full width. In "a^b" with advance 8, index 2 starts
  // at 12.
  for (std::size_t i = 0; i < index && i < text.size(); ++i)
    x += text[i] == '^' ? advance / 2 : advance;
  return x;
}

std::size_t first_difference(const std::string& a, const std::string& b) {
  std::size_t i = 0;
  while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
  return i;
}

void outline_glyph(const std::vector<std::uint8_t>& glyph, int w, int h,
                   std::vector<std::uint8_t>& outline, std::vector<std::uint8_t>& mask) {
  outline.assign(static_cast<std::size_t>(w) * h, 0);
  mask.assign(static_cast<std::size_t>(w) * h, 0);
  const bool diagonal = w >= 20;
  auto lit = [&](int x, int y) {
    // A straight neighbour beyond the edge resolves to the pixel itself, so the border alone never
    // produces an outline.
    x = x < 0 ? 0 : x >= w ? w - 1 : x;
    y = y < 0 ? 0 : y >= h ? h - 1 : y;
    return glyph[static_cast<std::size_t>(y) * w + x] != 0;
  };
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const std::size_t i = static_cast<std::size_t>(y) * w + x;
      bool near = lit(x - 1, y) || lit(x + 1, y) || lit(x, y - 1) || lit(x, y + 1);
      if (diagonal)
        near = near || lit(x - 1, y - 1) || lit(x + 1, y - 1) || lit(x - 1, y + 1) ||
               lit(x + 1, y + 1);
      const bool on = glyph[i] != 0;
      outline[i] = !on && near;
      mask[i] = on || near;
    }
}

}  // namespace viewer
