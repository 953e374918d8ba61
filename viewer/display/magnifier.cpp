/*
 * Builds the magnifier's contents from the image around a centre pixel. set_region derives the
 * covered region from window size and magnification, the cutters of mapping copy it out, and
 * magnify_pixels enlarges the colours into mag_cdata. resize_magnifier has to run first, and the
 * magnification must be at least 1 because it is a divisor. The region left in ctx.mag is what
 * later readers, such as the histogram of the region, work on.
 */
#include "display/magnifier.hpp"

#include <algorithm>
#include <cstdio>
#include <new>

#include "display/mapping.hpp"

namespace viewer {

// Rounds up so the blocks fill the window, then makes the count odd so that one pixel is the
// middle: side 256 at magnification 8 gives 32, then 33.
int region_side(int window_side, int m) { return ((window_side + m - 1) / m) | 1; }

bool resize_magnifier(MagnifierState& mag, int width, int height) {
  if (width < 1 || height < 1) return false;
  try {
    mag.mag_cdata.resize(static_cast<std::size_t>(width) * height);
    mag.column_table.resize(static_cast<std::size_t>(width));
  } catch (const std::bad_alloc&) {
    return false;
  }
  // Stored after both resizes have gone through, so the sides never promise more than the buffers
  // hold.
  mag.window_width = width;
  mag.window_height = height;
  return true;
}

int value_at(const ViewerContext& ctx, int x, int y) {
  const int w = ctx.img.image_width, h = ctx.img.image_height;
  if (x < 0 || y < 0 || x >= w || y >= h) return 0;
  const std::size_t i = static_cast<std::size_t>(y) * w + x;
  // The image size and the data live in different structures, so the index is checked against the
  // vector as well.
  return i < ctx.mar.data.size() ? ctx.mar.data[i] : 0;
}

namespace {
// The region may begin below 0 or run past the image; the cutters fill that part. With px = 100
// and w = 25 it covers columns 88 to 112.
void set_region(MagnifierState& mag, int px, int py) {
  const int m = mag.magnification;
  const int w = region_side(mag.window_width, m), h = region_side(mag.window_height, m);
  mag.mag_xpos = px;
  mag.mag_ypos = py;
  mag.magnification_x = px - w / 2;
  mag.magnification_y = py - h / 2;
  mag.magnification_width = w;
  mag.magnification_height = h;
}
}  // namespace

// Uses the region already stored in ctx.mag, so that must be set before. Without a complete
// display buffer the whole region gets the outside colour.
void cut_region_colours(ViewerContext& ctx) {
  MagnifierState& mag = ctx.mag;
  const int w = mag.magnification_width, h = mag.magnification_height;
  mag.magnification_cdata.resize(static_cast<std::size_t>(w) * h);
  const std::size_t n = static_cast<std::size_t>(ctx.img.image_width) * ctx.img.image_height;
  const std::uint8_t outside = static_cast<std::uint8_t>(ctx.col.pixels[0]);
  if (ctx.mar.display.size() >= n && n > 0) {
    ccut(ctx.mar.display.data(), ctx.img.image_width, ctx.img.image_height,
         mag.magnification_cdata.data(), w, h, mag.magnification_x, mag.magnification_y, outside);
  } else {
    std::fill(mag.magnification_cdata.begin(), mag.magnification_cdata.end(), outside);
  }
}

void magnify_pixels(ViewerContext& ctx, int px, int py) {
  MagnifierState& mag = ctx.mag;
  set_region(mag, px, py);
  const int W = mag.window_width, H = mag.window_height, m = mag.magnification;
  const int w = mag.magnification_width, h = mag.magnification_height;
  if (mag.mag_cdata.size() < static_cast<std::size_t>(W) * H) return;
  cut_region_colours(ctx);
  // The enlarged region is at least as large as the window; ox and oy are what is cut off at the
  // left and top. For W = 256, m = 8, w = 33, ox is 4 and window column 128 falls in region column
  // 16, the middle one. mag_frame in mapping.cpp uses the same formula.
  const int ox = (m * w) / 2 - W / 2, oy = (m * h) / 2 - H / 2;
  mag.column_table.resize(static_cast<std::size_t>(W));
  for (int c = 0; c < W; ++c) mag.column_table[c] = std::min((c + ox) / m, w - 1);
  const int* cols = mag.column_table.data();
  std::uint8_t* out = mag.mag_cdata.data();
  const std::uint8_t* region = mag.magnification_cdata.data();
  // No region row is -1, so the first window row is always built and the copy from the row above
  // never reaches before the buffer.
  int last_row = -1;
  for (int r = 0; r < H; ++r) {
    const int rr = std::min((r + oy) / m, h - 1);
    std::uint8_t* dst = out + static_cast<std::size_t>(r) * W;
    if (rr == last_row) {
      std::copy(dst - W, dst, dst);  // the same region row as the row above
      continue;
    }
    last_row = rr;
    const std::uint8_t* src = region + static_cast<std::size_t>(rr) * w;
    for (int c = 0; c < W; ++c) dst[c] = src[cols[c]];
  }
}

void magnify_mesh(ViewerContext& ctx, int px, int py) {
  MagnifierState& mag = ctx.mag;
  set_region(mag, px, py);
  const int w = mag.magnification_width, h = mag.magnification_height;
  mag.magnification_idata.resize(static_cast<std::size_t>(w) * h);
  const std::size_t n = static_cast<std::size_t>(ctx.img.image_width) * ctx.img.image_height;
  if (ctx.mar.data.size() >= n && n > 0)
    icut(ctx.mar.data.data(), ctx.img.image_width, ctx.img.image_height,
         mag.magnification_idata.data(), w, h, mag.magnification_x, mag.magnification_y);
  else
    std::fill(mag.magnification_idata.begin(), mag.magnification_idata.end(), 0);
}

namespace {
int digits_of_max(const ViewerContext& ctx, int px, int py, int cols, int rows) {
  // Starting at 0 makes a region of negative values, or one without cells, count as one digit.
  int biggest = 0;
  for (int i = 0; i < rows; ++i)
    for (int j = 0; j < cols; ++j) {
      const int x = px - cols / 2 + j, y = py - rows / 2 + i;
      if (x >= 0 && y >= 0 && x < ctx.img.image_width && y < ctx.img.image_height)
        biggest = std::max(biggest, value_at(ctx, x, y));
    }
  char b[16];
  return std::snprintf(b, sizeof b, "%d", biggest);
}
}  // namespace

// Cell size and visible region depend on each other, so the digits are counted twice. With W = 240
// and font width 6, the first guess shows 10 columns; a maximum of 7 gives ndigits 2, cell 12 and
// 20 columns. If those reach a 1200, ndigits becomes 5, cell 30 and 8 columns remain.
void magnify_values(ViewerContext& ctx, int px, int py) {
  MagnifierState& mag = ctx.mag;
  mag.mag_xpos = px;
  mag.mag_ypos = py;
  const int W = mag.window_width, H = mag.window_height;
  const int fw = std::max(mag.magnify_font_width, 1), fh = mag.magnify_font_height;
  int cell = 4 * fw;
  mag.ndigits = digits_of_max(ctx, px, py, W / cell, H / cell) + 1;
  cell = mag.ndigits * fw;
  const int second = digits_of_max(ctx, px, py, W / cell, H / cell) + 1;
  // Can only widen the cells, which shrinks the region, so the widest number still fits without a
  // third count.
  if (second > mag.ndigits) mag.ndigits = second;
  cell = mag.ndigits * fw;
  const int cols = W / cell, rows = H / cell;
  mag.v_mag_width = cols;
  mag.v_mag_height = rows;
  // mmv_xy_to_xy undoes the font terms in these offsets; change both together.
  mag.offset_x = (W - cols * cell - fw) / 2;
  mag.offset_y = (H - rows * cell + fh + cell) / 2 - 1;
  mag.values_magnification = cell;
  mag.magnification_width = cols;
  mag.magnification_height = rows;
  mag.magnification_x = px - cols / 2;
  mag.magnification_y = py - rows / 2;
}

}  // namespace viewer
