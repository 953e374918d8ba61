/*
 * Builds a colour palette and lets the colour bar bend it. init_colors computes the ramp into
 * col.colors and saves a copy in c_red, c_green and c_blue. color_bar_drag resamples those saved
 * tables through color_indices, so it needs init_colors to have run first. It writes the bent
 * positions to the caller's array, and color_bar_commit copies them into color_indices, which is
 * how successive drags add up.
 */
#include "display/colors.hpp"

#include <algorithm>
#include <cmath>

#include "display/spline.hpp"

namespace viewer {

namespace {

// A three-knot spline in single precision.
struct Curve {
  float x[3], y[3], b[3], c[3], d[3];
  // Solves the coefficients once; the knots must be given in ascending x.
  Curve(float x0, float y0, float x1, float y1, float x2, float y2)
      : x{x0, x1, x2}, y{y0, y1, y2}, b{}, c{}, d{} {
    spline<float>(3, x, y, b, c, d);
  }
  float operator()(float u) const { return seval<float>(3, u, x, y, b, c, d); }
};

// Rounds to the nearest 16-bit level, 0.5 giving 32768. The clamp is needed because a cubic
// through the knots may overshoot 0..1.
int channel(double v) {
  const int r = static_cast<int>(v * 65535 + 0.5);
  return std::clamp(r, 0, 65535);
}

// Position of cell i on 0..1; a single-cell ramp gives 0 instead of dividing by zero.
double ramp_x(int i, int n) { return n > 1 ? static_cast<double>(i) / (n - 1) : 0.0; }

}  // namespace

int scurve_red2(int i, int n) {
  static const Curve red(0.3f, 0, 0.75f, 0.9f, 1.0f, 1.0f);
  const double x = ramp_x(i, n);
  if (x <= 0.3) return 0;
  return channel(red(static_cast<float>(x)));
}

int scurve_green2(int i, int n) {
  static const Curve green(0, 0, 0.5f, 1.0f, 1.0f, 0);
  const double x = ramp_x(i, n);
  if (x <= 0 || x >= 1) return 0;
  return channel(green(static_cast<float>(x)));
}

int scurve_blue2(int i, int n) {
  // The two splines share the knot (0.15, 1.0), so blue has no jump where the code changes from
  // one to the other.
  static const Curve low(0, 0, 0.05f, 0.8f, 0.15f, 1.0f);
  static const Curve high(0.15f, 1.0f, 0.4f, 0.95f, 0.8f, 0);
  const double x = ramp_x(i, n);
  if (x <= 0 || x >= 0.8) return 0;
  return channel(x <= 0.15 ? low(static_cast<float>(x)) : high(static_cast<float>(x)));
}

namespace {
// Below 1, b stretches: with b = 0.5 and g = 1 a level of 0.25 becomes 0.5, and everything from
// 0.5 up is full. From 1 up, b compresses towards white: with b = 2 black rises to 0.5 and white
// stays full.
std::uint16_t contrast(std::uint16_t c16, double b, double g) {
  const double f = c16 / 65535.0;
  if (b < 1) {
    if (f < b) return static_cast<std::uint16_t>(std::pow(f / b, g) * 65535 + 0.5);
    return 65535;
  }
  return static_cast<std::uint16_t>((std::pow(f, g) + b - 1) * 65535 / b + 0.5);
}
}  // namespace

void init_colors(ColorState& col) {
  const int n = std::clamp(col.ncolors, 1, MAX_NCOLORS);
  const double a = col.alpha, g = col.igamma;
  auto& cs = col.colors;
  if (col.colorflag == 1) {
    for (int i = 0; i < n; ++i) {
      // Gray runs from white at cell 0 to black. With g = 1, alpha 0.5 reaches black halfway along
      // (x = 0.25 gives 0.5), while alpha 2 flattens the ramp (x = 0.5 gives 0.75).
      const double x = ramp_x(i, n);
      double v;
      if (a < 1)
        v = x < a ? std::pow(1 - x / a, g) : 0.0;
      else
        v = (std::pow(1 - x, g) + a - 1) / a;
      const auto c = static_cast<std::uint16_t>(std::clamp(v, 0.0, 1.0) * 65535 + 0.5);
      cs[i].red = cs[i].green = cs[i].blue = c;
    }
    // An alpha above 1 would leave the last cell at (a - 1) / a, so it is set to black explicitly.
    cs[n - 1].red = cs[n - 1].green = cs[n - 1].blue = 0;
  } else {
    if (col.colorflag == 0) {
      // Heat: black, red, yellow, white. A ramp of fewer than three cells
      // divides by at least 1.
      const int t = std::max(n / 3, 1), u = 2 * n / 3;
      // Red, green and blue rise one after another, each over t cells. For n = 9, t = 3 and u = 6:
      // red is full at cell 3, green at cell 6, and blue reaches 43690 at cell 8.
      for (int i = 0; i < n; ++i) {
        const long r = i <= t ? static_cast<long>(i) * 65535 / t : 65535;
        const long gr = i < t ? 0 : (i < u ? static_cast<long>(i - t) * 65535 / t : 65535);
        const long bl = i < u ? 0 : static_cast<long>(i - u) * 65535 / t;
        cs[i].red = static_cast<std::uint16_t>(std::min(r, 65535L));
        cs[i].green = static_cast<std::uint16_t>(std::min(gr, 65535L));
        cs[i].blue = static_cast<std::uint16_t>(std::min(bl, 65535L));
      }
    } else {
      for (int i = 0; i < n; ++i) {
        cs[i].red = static_cast<std::uint16_t>(scurve_red2(i, n));
        cs[i].green = static_cast<std::uint16_t>(scurve_green2(i, n));
        cs[i].blue = static_cast<std::uint16_t>(scurve_blue2(i, n));
      }
    }
    // For these palettes alpha 1.3 with gamma 1 is neutral, since b is then 1.
    const double b = a / 1.3;
    for (int i = 0; i < n; ++i) {
      cs[i].red = contrast(cs[i].red, b, g);
      cs[i].green = contrast(cs[i].green, b, g);
      cs[i].blue = contrast(cs[i].blue, b, g);
    }
    // Contrast with b above 1 lifts zero channels, so both end cells are set again afterwards.
    cs[0].red = cs[0].green = cs[0].blue = 0;
    if (col.colorflag == 0) {
      cs[n - 1].red = cs[n - 1].green = cs[n - 1].blue = 65535;
    } else {
      cs[n - 1].red = 65535;
      cs[n - 1].green = cs[n - 1].blue = 0;
    }
  }
  // Pixels are assigned before the inversion, which swaps only the intensities: each cell keeps
  // its own pixel.
  for (int i = 0; i < n; ++i) cs[i].pixel = col.pixels[i];
  if (col.invert_colors == 1) {
    for (int i = 0; i < n / 2; ++i) {
      std::swap(cs[i].red, cs[n - 1 - i].red);
      std::swap(cs[i].green, cs[n - 1 - i].green);
      std::swap(cs[i].blue, cs[n - 1 - i].blue);
    }
  }
  // Saved after the inversion, so a drag resamples the palette as it is shown.
  for (int i = 0; i < n; ++i) {
    col.c_red[i] = cs[i].red;
    col.c_green[i] = cs[i].green;
    col.c_blue[i] = cs[i].blue;
  }
}

// With a = 100, b = 50, n = 256, c = 50 gives 25 and c = 200 gives about 182.3. The second branch
// needs a below n - 1; the drag's c stops at n - 2, so it gets there only with such an a.
double stretch(double a, double b, double c, int n) {
  if (c <= a) return a != 0 ? c * b / a : 0.0;
  const double e = n - 1;
  return e - (e - c) * (e - b) / (e - a);
}

// Positions outside the table take the end entries, which also keeps k + 1 inside it. Position
// 2.25 gives a quarter of entry 3 and three quarters of entry 2.
double interp_index(const double* table, double x, int n) {
  if (x >= n - 1) return table[n - 1];
  if (x <= 0) return table[0];
  const int k = static_cast<int>(x);
  const double r = x - k;
  return table[k + 1] * r + (1 - r) * table[k];
}

void color_bar_drag(ColorState& col, int anchor_y, int y, int bar_height,
                    std::array<double, MAX_NCOLORS>& stretch_indices) {
  const int N = col.ncolors;
  // At least one inner cell is needed, and two rows for the division by bar_height - 1.
  if (N < 3 || bar_height < 2) return;
  const double top = N - 1, k = (N - 1.0) / (bar_height - 1);
  // For 256 cells on 256 rows, a press at row 155 is position 100 and a pointer at row 205 is
  // position 50, so cell 50 then takes the colour of position 100. The lower bound 1 keeps stretch
  // from dividing by zero.
  const double p = std::clamp(top - k * y, 1.0, top), a = std::clamp(top - k * anchor_y, 1.0, top);
  for (int i = 1; i <= N - 2; ++i) {
    const double pos = stretch(p, a, i, N);
    // Going through color_indices applies the bends already committed before this one.
    const double idx = interp_index(col.color_indices.data(), pos, N);
    stretch_indices[i] = idx;
    col.colors[i].red =
        static_cast<std::uint16_t>(std::lround(interp_index(col.c_red.data(), idx, N)));
    col.colors[i].green =
        static_cast<std::uint16_t>(std::lround(interp_index(col.c_green.data(), idx, N)));
    col.colors[i].blue =
        static_cast<std::uint16_t>(std::lround(interp_index(col.c_blue.data(), idx, N)));
  }
}

void color_bar_commit(ColorState& col, const std::array<double, MAX_NCOLORS>& stretch_indices) {
  const int N = col.ncolors;
  for (int i = 0; i < N; ++i) col.color_indices[i] = stretch_indices[i];
  // The drag writes only entries 1 to N - 2, so the end entries copied above do not come from it.
  col.color_indices[0] = 0;
  col.color_indices[N - 1] = N - 1;
}

}  // namespace viewer
