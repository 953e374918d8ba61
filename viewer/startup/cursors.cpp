// The cursors of the drawing windows: a cross-hair over the image and the
// magnifier, and a clock face while the viewer is busy. 32 x 32 when the
// server's best cursor size allows it and -small_cursor is not given,
// 16 x 16 otherwise.
#include <X11/Xlib.h>

#include <cmath>
#include <vector>

#include "windows/x_viewer.hpp"

namespace viewer {

namespace {

// An X bitmap (rows padded to bytes, least significant bit leftmost) of
// n x n pixels lit where `on` holds.
template <class F>
std::vector<char> bitmap(int n, F on) {
  const int row = (n + 7) / 8;
  std::vector<char> bits(static_cast<std::size_t>(row) * n, 0);
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x)
      if (on(x, y)) bits[static_cast<std::size_t>(y) * row + x / 8] |= static_cast<char>(1 << (x % 8));
  return bits;
}

Cursor make_cursor(XState& x, Window w, const std::vector<char>& shape,
                   const std::vector<char>& mask, int n, int hx, int hy) {
  Display* d = x.display;
  Pixmap s = XCreateBitmapFromData(d, w, shape.data(), static_cast<unsigned>(n),
                                   static_cast<unsigned>(n));
  Pixmap m = XCreateBitmapFromData(d, w, mask.data(), static_cast<unsigned>(n),
                                   static_cast<unsigned>(n));
  XColor fg{}, bg{};
  fg.pixel = x.ctx->col.blackpixel;
  bg.pixel = x.ctx->col.whitepixel;
  bg.red = bg.green = bg.blue = 65535;
  fg.flags = bg.flags = DoRed | DoGreen | DoBlue;
  Cursor c = XCreatePixmapCursor(d, s, m, &fg, &bg, static_cast<unsigned>(hx),
                                 static_cast<unsigned>(hy));
  XFreePixmap(d, s);
  XFreePixmap(d, m);
  return c;
}

}  // namespace

void init_cursor(XState& x) {
  if (!x.image_dA_window) return;
  unsigned bw = 0, bh = 0;
  XQueryBestCursor(x.display, x.image_dA_window, 32, 32, &bw, &bh);
  const bool large = bw >= 32 && !x.ctx->opt.small_cursor;
  const int n = large ? 32 : 16, hx = large ? 15 : 7, hy = large ? 16 : 8;
  // cross-hair: one-pixel lines through the hot spot, a white rim around them
  const auto cross = bitmap(n, [&](int px, int py) { return px == hx || py == hy; });
  const auto cross_mask = bitmap(n, [&](int px, int py) {
    return std::abs(px - hx) <= 1 || std::abs(py - hy) <= 1;
  });
  // clock face: a ring with the hands at twelve and three, on a white disc
  const double c0 = hx + 0.5, c1 = hy - 0.5, r = n / 2.0 - 2;
  const auto clock = bitmap(n, [&](int px, int py) {
    const double dx = px + 0.5 - c0, dy = py + 0.5 - c1, rr = std::sqrt(dx * dx + dy * dy);
    const bool ring = rr <= r && rr > r - 1.5;
    const bool hands = (px == hx && py <= hy && py > hy - r * 0.7) ||
                       (py == hy && px >= hx && px < hx + r * 0.5);
    return ring || hands;
  });
  const auto clock_mask = bitmap(n, [&](int px, int py) {
    const double dx = px + 0.5 - c0, dy = py + 0.5 - c1;
    return std::sqrt(dx * dx + dy * dy) <= r + 1;
  });
  x.x_cursor = make_cursor(x, x.image_dA_window, cross, cross_mask, n, hx, hy);
  x.busy_cursor = make_cursor(x, x.image_dA_window, clock, clock_mask, n, hx, hy);
  XDefineCursor(x.display, x.image_dA_window, x.x_cursor);
  if (x.magnify_dA_window) XDefineCursor(x.display, x.magnify_dA_window, x.x_cursor);
}

}  // namespace viewer
