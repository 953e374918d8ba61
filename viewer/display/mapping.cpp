/*
 * Turns intensities into display colours and converts positions between window, image, magnifier
 * and millimetres. map_params gathers limits and colours from the context, and data_to_pixel
 * applies them to each pixel through map_value or a table filled by it. z_filter2 averages the
 * intensities down before mapping them, while czoom and ccut work on colours already mapped. The
 * coordinate functions come in opposite pairs that must be changed together.
 */
#include "display/mapping.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "formats/numeric.hpp"
#include "utils/beam_convert.hpp"

namespace viewer {

namespace {
// Ramp cells per intensity unit: 128 colours over 0 to 254 give 0.5. An empty range returns 1,
// which avoids dividing by zero.
float ramp_step(const MapParams& p) {
  if (p.maximum <= p.minimum) return 1.0f;
  return static_cast<float>(static_cast<double>(p.ncolors - 1) / (p.maximum - p.minimum));
}
}  // namespace

// The overflow test comes first, so a marked pixel keeps its colour even above the upper limit.
// Between the limits the cell is rounded: with minimum 0 and step 0.5, v = 101 gives 50.5 and so
// cell 51.
std::uint8_t map_value(const MapParams& p, float s, std::int64_t v) {
  if (p.mark_overflow && v > p.ovf_value) return static_cast<std::uint8_t>(p.ovf_pixel);
  if (v <= p.minimum) return static_cast<std::uint8_t>(p.pixels[0]);
  if (v >= p.maximum) return static_cast<std::uint8_t>(p.pixels[p.ncolors - 1]);
  const float prod = static_cast<float>(v - p.minimum) * s;
  int idx = static_cast<int>(static_cast<double>(prod) + 0.5);
  idx = std::clamp(idx, 0, p.ncolors - 1);
  return static_cast<std::uint8_t>(p.pixels[idx]);
}

void data_to_pixel(const std::int32_t* data, std::uint8_t* out, int width, int height,
                   const MapParams& p, MapTable& table) {
  if (width < 1 || height < 1 || p.ncolors < 1 || !p.pixels) return;
  const std::size_t n = static_cast<std::size_t>(width) * height;
  // Whichever strategy runs, the colour comes from map_value; the tables just save repeating the
  // arithmetic for each pixel.
  const float s = ramp_step(p);
  std::uint8_t* lut = table.lut.data();
  if (p.image_imin >= 0 && p.image_imax < 65536) {
    // Strategy 1: every value present has a table entry.
    for (int v = p.image_imin; v <= p.image_imax; ++v) lut[v] = map_value(p, s, v);
    // image_imin and image_imax must be the extremes of this very data, since only entries between
    // them were filled in this call. The cast keeps the index below 65536.
    for (std::size_t i = 0; i < n; ++i) out[i] = lut[static_cast<std::uint16_t>(data[i])];
  } else if (p.minimum >= -1 && p.maximum <= 65536) {
    // Strategy 2: the table covers the values strictly between the limits.
    for (int v = std::max(p.minimum + 1, 0); v < p.maximum && v < 65536; ++v)
      lut[v] = map_value(p, s, v);
    // Values on or beyond a limit, and marked overflows, skip the table. The strategy's condition
    // keeps looked-up values within 0 to 65535.
    for (std::size_t i = 0; i < n; ++i) {
      const std::int32_t v = data[i];
      out[i] = (v > p.minimum && v < p.maximum && !(p.mark_overflow && v > p.ovf_value))
                   ? lut[v]
                   : map_value(p, s, v);
    }
  } else {
    for (std::size_t i = 0; i < n; ++i) out[i] = map_value(p, s, data[i]);
  }
}

MapParams map_params(const ViewerContext& ctx) {
  MapParams p;
  p.minimum = ctx.col.hist_begin;
  p.maximum = ctx.col.hist_end;
  // Points into ctx.col, so the result must not be used after that array changes or goes away.
  p.pixels = ctx.col.pixels.data();
  p.ncolors = ctx.col.ncolors;
  // Marking is switched off when the highest intensity lies below the overflow value, as no pixel
  // could qualify.
  p.mark_overflow = ctx.col.show_ovf == 1 && ctx.col.ovf_value <= ctx.disp.image_imax;
  p.ovf_value = ctx.col.ovf_value;
  p.ovf_pixel = ctx.col.ovf_pixel;
  p.image_imin = ctx.disp.image_imin;
  p.image_imax = ctx.disp.image_imax;
  return p;
}

// Each output pixel is the mean of a k x k box around its source position. `out` must hold the
// rounded width times height, computed from f as passed in.
void z_filter2(const std::int32_t* data, int width, int height, std::uint8_t* out, float f,
               const MapParams& p, MapTable& table, ReduceScratch& work) {
  std::vector<std::int32_t>& scratch = work.reduced;
  std::vector<int>& column_table = work.columns;
  const int wo = irint(width * static_cast<double>(f));
  const int ho = irint(height * static_cast<double>(f));
  if (wo < 1 || ho < 1) return;
  scratch.resize(static_cast<std::size_t>(wo) * ho);
  // Bounds the box at about 100 pixels a side; the output size is already fixed above.
  if (f < 0.01f) f = 0.01f;
  // Made odd so the box has a middle pixel: f = 0.25 gives 4, then 5, with half = 2.
  const int k = static_cast<int>(1.0f / f) | 1;
  const int half = k / 2;
  // Column range of each output column's box, clipped to the image.
  column_table.resize(static_cast<std::size_t>(wo) * 2);
  for (int xo = 0; xo < wo; ++xo) {
    const int c0 = static_cast<int>(xo / f - half + 0.5f);
    column_table[2 * xo] = std::max(c0, 0);
    // The end is taken from the unclipped start, so a box at the edge shrinks and does not shift:
    // for f = 0.25, column 0 has c0 = -1 and covers 0 to 3, column 3 covers 10 to 14.
    column_table[2 * xo + 1] = std::min(c0 + k, width);
  }
  // Per output row: the sums and zero counts of each image column over the
  // box's rows (contiguous passes that vectorise), then the box of each
  // output column from those.
  std::vector<std::int64_t>& col_sum = work.col_sum;
  // The sums are 64-bit because adding a few large 32-bit intensities would already overflow 32
  // bits.
  std::vector<std::int32_t>& col_zero = work.col_zero;
  col_sum.resize(static_cast<std::size_t>(width));
  col_zero.resize(static_cast<std::size_t>(width));
  for (int yo = 0; yo < ho; ++yo) {
    const int r0 = static_cast<int>(yo / f - half + 0.5f);
    const int ra = std::max(r0, 0), rb = std::min(r0 + k, height);
    std::int32_t* orow = scratch.data() + static_cast<std::size_t>(yo) * wo;
    std::fill(col_sum.begin(), col_sum.end(), 0);
    std::fill(col_zero.begin(), col_zero.end(), 0);
    std::int64_t* cs = col_sum.data();
    std::int32_t* cz = col_zero.data();
    for (int r = ra; r < rb; ++r) {
      const std::int32_t* row = data + static_cast<std::size_t>(r) * width;
      for (int c = 0; c < width; ++c) {
        cs[c] += row[c];
        cz[c] += (row[c] == 0);
      }
    }
    const int rows = rb - ra;
    for (int xo = 0; xo < wo; ++xo) {
      const int ca = column_table[2 * xo], cb = column_table[2 * xo + 1];
      std::int64_t sum = 0;
      int zeros = 0;
      for (int c = ca; c < cb; ++c) {
        sum += cs[c];
        zeros += cz[c];
      }
      const int count = rows * (cb - ca);
      // A single zero pixel makes the whole box 0, so empty areas are not blended into their
      // surroundings. Other means lie between the extremes of the data, so the limits in p fit the
      // reduced image too.
      orow[xo] = (zeros > 0 || count <= 0) ? 0 : static_cast<std::int32_t>(sum / count);
    }
  }
  data_to_pixel(scratch.data(), out, wo, ho, p, table);
}

// Takes the nearest source pixel without averaging: at f = 0.5, output column 3 reads source
// column 6. `out` must hold wo * ho bytes; on -1 it is untouched.
int czoom(const std::uint8_t* in, int width, int height, std::uint8_t* out, float f,
          std::vector<int>& column_table) {
  const int wo = irint(width * static_cast<double>(f));
  const int ho = irint(height * static_cast<double>(f));
  if (f <= 0 || f > 1) {
    std::fprintf(stderr, "Error: scale = %f\n", f);
    return -1;
  }
  if (wo > MAX_ZOOM_SIDE || ho > MAX_ZOOM_SIDE) {
    std::fprintf(stderr, "Warning: zoomed image too large: %d x %d, max = %d x %d\n", wo, ho,
                 MAX_ZOOM_SIDE, MAX_ZOOM_SIDE);
    return -1;
  }
  column_table.resize(static_cast<std::size_t>(std::max(wo, 0)));
  for (int j = 0; j < wo; ++j)
    column_table[j] = std::min(static_cast<int>(j / f + 0.5f), width - 1);
  for (int i = 0; i < ho; ++i) {
    const int r = std::min(static_cast<int>(i / f + 0.5f), height - 1);
    const std::uint8_t* src = in + static_cast<std::size_t>(r) * width;
    std::uint8_t* dst = out + static_cast<std::size_t>(i) * wo;
    for (int j = 0; j < wo; ++j) dst[j] = src[column_table[j]];
  }
  return 0;
}

namespace {
template <typename T>
void cut(const T* data, int width, int height, T* out, int cw, int ch, int x, int y, T outside) {
  if (cw < 1 || ch < 1) return;
  // A region wholly inside the image is copied row by row; just one that crosses an edge pays for
  // the test of each pixel.
  if (x >= 0 && y >= 0 && x + cw <= width && y + ch <= height) {
    for (int r = 0; r < ch; ++r)
      std::memcpy(out + static_cast<std::size_t>(r) * cw,
                  data + static_cast<std::size_t>(y + r) * width + x, sizeof(T) * cw);
    return;
  }
  for (int r = 0; r < ch; ++r) {
    const int sr = y + r;
    for (int c = 0; c < cw; ++c) {
      const int sc = x + c;
      out[static_cast<std::size_t>(r) * cw + c] =
          (sr >= 0 && sr < height && sc >= 0 && sc < width)
              ? data[static_cast<std::size_t>(sr) * width + sc]
              : outside;
    }
  }
}
}  // namespace

void icut(const std::int32_t* data, int width, int height, std::int32_t* out, int cw, int ch, int x,
          int y) {
  cut<std::int32_t>(data, width, height, out, cw, ch, x, y, 0);
}

void ccut(const std::uint8_t* data, int width, int height, std::uint8_t* out, int cw, int ch, int x,
          int y, std::uint8_t outside) {
  cut<std::uint8_t>(data, width, height, out, cw, ch, x, y, outside);
}

void xy_to_xy(const ViewerContext& ctx, int wx, int wy, int* px, int* py) {
  // The sign of the scale factor is dropped, and it must not be 0. At scale 0.5 with the image at
  // 10, window x 110 is image x 200.
  const double s = std::abs(ctx.disp.scale_factor);
  *px = irint((wx - ctx.disp.image_xpos) / s);
  *py = irint((wy - ctx.disp.image_ypos) / s);
}

void i_xy_to_xy(const ViewerContext& ctx, int px, int py, int* wx, int* wy) {
  const double s = std::abs(ctx.disp.scale_factor);
  *wx = irint(s * px) + ctx.disp.image_xpos;
  *wy = irint(s * py) + ctx.disp.image_ypos;
}

namespace {
struct MagFrame {
  int M, nx, ny, cx, cy;
};
// Repeats region_side and the cut-off of magnify_pixels, so that positions match the picture
// drawn; a change in one needs the same change in the other.
MagFrame mag_frame(const MagnifierState& m) {
  MagFrame f;
  f.M = m.magnification;
  f.nx = ((f.M + m.window_width - 1) / f.M) | 1;
  f.ny = ((f.M + m.window_height - 1) / f.M) | 1;
  f.cx = (f.M * f.nx) / 2 - m.window_width / 2;
  f.cy = (f.M * f.ny) / 2 - m.window_height / 2;
  return f;
}
}  // namespace

// The result keeps its fraction. For window width 256, magnification 8 and centre 100, wx = 128
// gives 100.5, the middle of that pixel's block.
void m_xy_to_xy(const ViewerContext& ctx, double wx, double wy, double* px, double* py) {
  const MagFrame f = mag_frame(ctx.mag);
  *px = ctx.mag.mag_xpos - f.nx / 2 + (wx + f.cx) / f.M;
  *py = ctx.mag.mag_ypos - f.ny / 2 + (wy + f.cy) / f.M;
}

// A whole pixel number gives the left or top edge of its block: in the same case 100 gives 124.
void mm_xy_to_xy(const ViewerContext& ctx, double px, double py, double* wx, double* wy) {
  const MagFrame f = mag_frame(ctx.mag);
  *wx = (px - (ctx.mag.mag_xpos - f.nx / 2)) * f.M - f.cx;
  *wy = (py - (ctx.mag.mag_ypos - f.ny / 2)) * f.M - f.cy;
}

// Gives the centre of the pixel's cell in the values grid. The font terms cancel those that
// magnify_values built into offset_x and offset_y, which must have been set before.
void mmv_xy_to_xy(const ViewerContext& ctx, double px, double py, double* wx, double* wy) {
  const MagnifierState& m = ctx.mag;
  const double c = static_cast<double>(m.magnify_font_width) * m.ndigits;
  *wx = m.offset_x + (m.v_mag_width / 2 + px - m.mag_xpos) * c +
        (0.5 + m.ndigits * 0.5) * m.magnify_font_width;
  *wy = m.offset_y + (m.v_mag_height / 2 + py - m.mag_ypos) * c - 0.5 * m.magnify_font_height;
}

namespace {
// fuji10bit wins when marpck is set too. Both conversions below ask here, so they use the same
// axes.
kyp::utils::ViewerLayout layout(const ViewerContext& ctx) {
  if (ctx.img.fuji10bit) return kyp::utils::ViewerLayout::fuji;
  if (ctx.img.marpck) return kyp::utils::ViewerLayout::transposed;
  return kyp::utils::ViewerLayout::general;
}
}  // namespace

void pixel_to_mm(const ViewerContext& ctx, double px, double py, double* mm_x, double* mm_y) {
  kyp::utils::pixel_to_mm(layout(ctx), px, py, ctx.img.pixelsize, ctx.img.image_height, mm_x, mm_y);
}

// Divides by the pixel size in effect, so load_image_file settles that before it converts a beam
// centre.
void mm_to_pixel(const ViewerContext& ctx, double mm_x, double mm_y, double* px, double* py) {
  kyp::utils::mm_to_pixel(layout(ctx), mm_x, mm_y, ctx.img.pixelsize, ctx.img.image_width,
                          ctx.img.image_height, px, py);
}

}  // namespace viewer
