/*
 * Samples intensities along a line drawn on the image and estimates the regular spacing of the
 * peaks on it. compute_line fills a LineStruct through one of three interpolators; line_texts
 * hands those values to find_spacing and turns the result into the length and lattice texts.
 * find_spacing takes candidates from the profile, refines them on the image with peak_max, and
 * compares pair distances in two passes. Those distances depend on angles stored in each Peak, so
 * catos has to run again whenever peaks move.
 */
#include "display/profile.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

#include "display/mapping.hpp"
#include "display/spline.hpp"
#include "display/statistics.hpp"
#include "formats/numeric.hpp"

namespace viewer {

namespace {
// No range check here: callers test the coordinates first.
float pixel(const std::int32_t* d, int w, int x, int y) {
  return static_cast<float>(d[static_cast<std::size_t>(y) * w + x]);
}
}  // namespace

float no_interp_int(double x, double y, int width, int height, const std::int32_t* data) {
  const int i = irint(x), j = irint(y);
  // The range is tested on the rounded indices, not on x and y themselves.
  if (i < 0 || j < 0 || i >= width || j >= height) return 0;
  return pixel(data, width, i, j);
}

float interp_int(double x, double y, int width, int height, const std::int32_t* data) {
  const int i = static_cast<int>(x), j = static_cast<int>(y);
  // The sign is tested on x and y because the cast truncates -0.5 to 0, which would pass as
  // inside.
  if (x < 0 || y < 0 || i >= width || j >= height) return 0;
  const double fx = x - i, fy = y - j;
  // The last column and row have no further neighbour, so only the other axis is interpolated
  // there, and the corner pixel is returned as it is.
  const bool last_col = i + 1 >= width, last_row = j + 1 >= height;
  if (last_col && last_row) return pixel(data, width, i, j);
  if (last_col)
    return static_cast<float>((1 - fy) * pixel(data, width, i, j) +
                              fy * pixel(data, width, i, j + 1));
  if (last_row)
    return static_cast<float>((1 - fx) * pixel(data, width, i, j) +
                              fx * pixel(data, width, i + 1, j));
  // The four weights add up to 1: fx = 0.25 and fy = 0.5 give 0.375, 0.125, 0.375 and 0.125.
  return static_cast<float>((1 - fx) * (1 - fy) * pixel(data, width, i, j) +
                            fx * (1 - fy) * pixel(data, width, i + 1, j) +
                            (1 - fx) * fy * pixel(data, width, i, j + 1) +
                            fx * fy * pixel(data, width, i + 1, j + 1));
}

// Two-step spline over the 7 x 7 pixels around the position: each row is evaluated at the x
// offset, then the seven results are splined along y. icut supplies 0 outside the image, so values
// near the border are pulled towards 0.
float sp_interp_int(double x, double y, int width, int height, const std::int32_t* data) {
  // Stricter than interp_int: a position past the centre of the last pixel already gives 0.
  if (x < 0 || y < 0 || x > width - 1 || y > height - 1) return 0;
  const int cx = irint(x), cy = irint(y);
  std::array<std::int32_t, 49> block;
  icut(data, width, height, block.data(), 7, 7, cx - 3, cy - 3);
  float knots[7], vals[7], col[7], b[7], c[7], d[7];
  for (int k = 0; k < 7; ++k) knots[k] = static_cast<float>(k - 3);
  for (int r = 0; r < 7; ++r) {
    for (int k = 0; k < 7; ++k) vals[k] = static_cast<float>(block[r * 7 + k]);
    spline<float>(7, knots, vals, b, c, d);
    col[r] = seval<float>(7, static_cast<float>(x - cx), knots, vals, b, c, d);
  }
  spline<float>(7, knots, col, b, c, d);
  return seval<float>(7, static_cast<float>(y - cy), knots, col, b, c, d);
}

bool compute_line(const ViewerContext& ctx, int x1, int y1, int x2, int y2, int width, int sample,
                  int interp, LineStruct& line, std::string* refusal) {
  const float L = std::hypot(static_cast<float>(x1 - x2), static_cast<float>(y1 - y2));
  // Only the too-long case fills `refusal`; the other rejections just return false, some with a
  // message on standard error.
  if (L < 3) return false;
  if (sample < 1) {
    std::fprintf(stderr, "Error sample = %d\n", sample);
    return false;
  }
  if (width < 1) {
    std::fprintf(stderr, "Error linewidth = %d\n", width);
    return false;
  }
  const long base = static_cast<long>(L + 1);
  // Each pixel step is split into `sample` parts: a length of 10 gives 11 values at sample 1 and
  // 41 at sample 4.
  const long n = sample == 1 ? base : (base - 1) * sample + 1;
  if (n > MAX_LINE_VALUES) {
    char b[160];
    std::snprintf(b, sizeof b, "Line too long: %ld values (MAX_LINE_VALUES = %d).", n,
                  MAX_LINE_VALUES);
    if (refusal) *refusal = b;
    return false;
  }
  const int W = ctx.img.image_width, H = ctx.img.image_height;
  const std::int32_t* data = ctx.mar.data.data();
  // The last check before `line` is written, so a failed call leaves the caller's profile as it
  // was.
  if (ctx.mar.data.size() < static_cast<std::size_t>(W) * H || W < 1 || H < 1) return false;
  // An unknown mode is reported but still computed, with the bilinear interp_int.
  auto f = interp == 0 ? no_interp_int : interp == 2 ? sp_interp_int : interp_int;
  if (interp < 0 || interp > 2) std::fprintf(stderr, "Line: Bad lineinterp: lineinterp\n");
  line.n = static_cast<int>(n);
  line.x1 = x1;
  line.y1 = y1;
  line.x2 = x2;
  line.y2 = y2;
  line.width = width;
  line.sample = sample;
  line.length = L;
  line.values.assign(static_cast<std::size_t>(n), 0.0f);
  // L is at least 3, so n is at least 4 and the divisor cannot be 0; the last value falls on (x2,
  // y2).
  const float dx = static_cast<float>(x2 - x1) / (n - 1),
              dy = static_cast<float>(y2 - y1) / (n - 1);
  const float h = (width - 1) / 2.0f;
  // (ca, sa) is the unit normal of the line, along which the band is averaged.
  const float a = std::atan2(static_cast<float>(x1 - x2), static_cast<float>(y2 - y1));
  const float ca = std::cos(a), sa = std::sin(a);
  for (long i = 0; i < n; ++i) {
    const double px = x1 + i * dx, py = y1 + i * dy;
    if (width == 1) {
      line.values[i] = f(px, py, W, H, data);
      continue;
    }
    double sum = 0;
    int count = 0;
    // The small slack lets the accumulated steps still reach +h. Width 3 at sample 2 averages the
    // offsets -1, -0.5, 0, 0.5 and 1.
    for (double o = -h; o <= h + 1e-9; o += 1.0 / sample) {
      const float of = static_cast<float>(o);
      double sx = px, sy = py;
      if (y1 == y2)
        sy += of;
      else if (x1 == x2)
        sx += of;
      else {
        sx += of * ca;
        sy += of * sa;
      }
      // Positions outside the image add 0 but still count, so a band that hangs over the edge gets
      // a lower mean.
      sum += f(sx, sy, W, H, data);
      ++count;
    }
    line.values[i] = static_cast<float>(count ? sum / count : 0);
  }
  return true;
}

// Finds the maximum of a spline surface through the 9 x 9 pixels around (i, j), scanned in
// quarter-pixel steps from -4 to 4 on both axes. The row splines do not depend on the scan
// position and are set up once; only the column spline is rebuilt for each u.
void peak_max(const std::int32_t* data, int width, int height, int i, int j, float* x, float* y,
              float* value) {
  std::array<std::int32_t, 81> block;
  icut(data, width, height, block.data(), 9, 9, i - 4, j - 4);
  float knots[9], b[9][9], c[9][9], d[9][9], rows[9][9];
  for (int k = 0; k < 9; ++k) knots[k] = static_cast<float>(k - 4);
  for (int r = 0; r < 9; ++r) {
    for (int k = 0; k < 9; ++k) rows[r][k] = static_cast<float>(block[r * 9 + k]);
    spline<float>(9, knots, rows[r], b[r], c[r], d[r]);
  }
  float best = -10000, sx = 0, sy = 0;
  int count = 0;
  for (int ix = 0; ix <= 32; ++ix) {
    const float u = -4 + 0.25f * ix;
    float col[9], cb[9], cc[9], cd[9];
    for (int r = 0; r < 9; ++r) col[r] = seval<float>(9, u, knots, rows[r], b[r], c[r], d[r]);
    spline<float>(9, knots, col, cb, cc, cd);
    for (int iy = 0; iy <= 32; ++iy) {
      const float v = -4 + 0.25f * iy;
      const float val = seval<float>(9, v, knots, col, cb, cc, cd);
      if (val > best) {
        best = val;
        sx = u;
        sy = v;
        count = 1;
      } else if (val == best && count > 0) {
        // Equal maxima are summed and averaged at the end, so a flat top yields its middle: ties
        // at u = 0.25 and 0.5 give 0.375.
        sx += u;
        sy += v;
        ++count;
      }
    }
  }
  // Nothing rose above the starting -10000: the pixel itself is the answer, or 0 outside the
  // image.
  if (count == 0) {
    *x = static_cast<float>(i);
    *y = static_cast<float>(j);
    *value = (i >= 0 && j >= 0 && i < width && j < height) ? pixel(data, width, i, j) : 0;
    return;
  }
  *x = i + sx / count;
  *y = j + sy / count;
  *value = best;
}

namespace {

// phi and two_theta are set by catos and hold only until x or y changes. `used` marks a peak that
// belongs to a pair accepted in the first pass.
struct Peak {
  float x = 0, y = 0;
  double phi = 0, two_theta = 0;
  int index = 0;
  float sigma = 0, intensity = 0;
  int used = 0;
};

// Direction of each peak from the beam position. The radius is in pixels, so the detector distance
// is divided by the pixel size to match.
void catos(const ViewerContext& ctx, std::vector<Peak>& peaks) {
  for (Peak& p : peaks) {
    const double dx = p.x - ctx.img.beam_x_pixels, dy = p.y - ctx.img.beam_y_pixels;
    p.phi = std::atan2(dy, dx);
    const float r = std::sqrt(static_cast<float>(dx * dx + dy * dy));
    p.two_theta = ctx.img.pixelsize > 0 ? std::atan2(r, ctx.img.distance / ctx.img.pixelsize) : 0;
  }
}

// Arc length between two peaks on a sphere of radius R, the detector distance in pixels, so the
// result is in pixels too. With R = 1000, rays 0.05 rad apart are 50 pixels apart. Without a pixel
// size R is 0 and so is the result.
float peak_distance(const ViewerContext& ctx, const Peak& a, const Peak& b) {
  const float R =
      ctx.img.pixelsize > 0 ? static_cast<float>(ctx.img.distance / ctx.img.pixelsize) : 0.0f;
  auto ray = [&](const Peak& p, float v[3]) {
    v[0] = R * static_cast<float>(std::sin(p.two_theta) * std::cos(p.phi));
    v[1] = R * static_cast<float>(std::sin(p.two_theta) * std::sin(p.phi));
    v[2] = R * static_cast<float>(std::cos(p.two_theta));
  };
  float u[3], v[3];
  ray(a, u);
  ray(b, v);
  const float la = std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]);
  const float lb = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  if (la == 0 || lb == 0) return 0;
  const float dx = u[0] - v[0], dy = u[1] - v[1], dz = u[2] - v[2];
  const float c2 = dx * dx + dy * dy + dz * dz;
  // Rounding can push the cosine just past 1 for nearly equal rays; the clamp keeps acos from
  // returning nan.
  const float cosang = std::clamp((la * la + lb * lb - c2) / (2 * la * lb), -1.0f, 1.0f);
  return R * std::acos(cosang);
}

float straight(const Peak& a, const Peak& b) { return std::hypot(a.x - b.x, a.y - b.y); }

// The larger of the two estimates counts, so a peak passes if either finds it significant.
float sigma_at(const ViewerContext& ctx, int x, int y) {
  const int W = ctx.img.image_width, H = ctx.img.image_height;
  const std::int32_t* d = ctx.mar.data.data();
  return std::max(isigma3(d, W, H, x, y, 0), isigma2(ctx, d, W, H, x, y));
}

// Least-squares line of y on x. The vectors must not be empty, as n is a divisor; when all x are
// equal, sxy is 0 as well and the slope comes out as 0.
void lsq(const std::vector<double>& x, const std::vector<double>& y, double* slope,
         double* intercept) {
  const double n = static_cast<double>(x.size());
  double sx = 0, sy = 0;
  for (std::size_t i = 0; i < x.size(); ++i) {
    sx += x[i];
    sy += y[i];
  }
  const double mx = sx / n, my = sy / n;
  double sxx = 0, sxy = 0;
  for (std::size_t i = 0; i < x.size(); ++i) {
    sxx += (x[i] - mx) * (x[i] - mx);
    sxy += (x[i] - mx) * (y[i] - my);
  }
  *slope = sxy / (sxx != 0 ? sxx : 1e-7);
  *intercept = my - *slope * mx;
}

}  // namespace

double find_spacing(const ViewerContext& ctx, const std::vector<float>& values, int n, int sample,
                    int x1, int y1, int x2, int y2, double* mean_distance) {
  *mean_distance = 0;
  std::vector<float> v;
  // Undoes the oversampling, leaving about one value per pixel: 41 values at sample 4 become 11.
  for (int i = 0; i < n; i += sample) v.push_back(values[i]);
  const int m = static_cast<int>(v.size());
  if (m > MAX_SPACING_VALUES || m < 2) return 0;
  const int W = ctx.img.image_width, H = ctx.img.image_height;
  std::vector<Peak> peaks;
  // step 2: candidates
  for (int i = 3; i <= m - 4; ++i) {
    if (v[i] < 5) continue;
    bool top = true;
    // Equal neighbours are allowed, so a flat top still counts as a peak.
    for (int k = i - 3; k <= i + 3 && top; ++k) top = v[i] >= v[k];
    if (!top) continue;
    Peak p;
    // Maps the profile index back to a whole image pixel between the two ends of the line.
    p.x = static_cast<float>(static_cast<int>(x1 + i * static_cast<double>(x2 - x1) / (m - 1)));
    p.y = static_cast<float>(static_cast<int>(y1 + i * static_cast<double>(y2 - y1) / (m - 1)));
    p.index = i;
    p.sigma = sigma_at(ctx, static_cast<int>(p.x), static_cast<int>(p.y));
    p.intensity =
        static_cast<float>(ctx.mar.data[static_cast<std::size_t>(p.y) * W + static_cast<int>(p.x)]);
    if (p.sigma >= 1) peaks.push_back(p);
    // Together with the loop's own step this moves on by 4, past the neighbours just compared,
    // even when the peak was dropped for a sigma below 1.
    i += 3;
    if (static_cast<int>(peaks.size()) == MAX_SPACING_PEAKS) {
      std::fprintf(stderr, "Too Many Peaks... (%d)\n", MAX_SPACING_PEAKS);
      break;
    }
  }
  // step 3: close pairs
  for (bool again = true; again;) {
    again = false;
    for (std::size_t k = 1; k < peaks.size(); ++k)
      if (straight(peaks[k], peaks[k - 1]) < 7) {
        // The weaker of the two goes, and the earlier one on a tie. Erasing shifts the indices, so
        // the scan starts over until no neighbours are closer than 7 pixels.
        peaks.erase(peaks.begin() + (peaks[k].intensity < peaks[k - 1].intensity ? k : k - 1));
        again = true;
        break;
      }
  }
  // step 4: refine
  for (Peak& p : peaks) {
    float x, y, val;
    peak_max(ctx.mar.data.data(), W, H, static_cast<int>(p.x), static_cast<int>(p.y), &x, &y, &val);
    p.x = x;
    p.y = y;
    p.intensity = val;
    // Sigma is taken again at the refined position; it ranks the peaks in step 7 but no longer
    // removes them.
    p.sigma = sigma_at(ctx, static_cast<int>(x), static_cast<int>(y));
  }
  if (peaks.size() < 2) return 0;
  // The refinement moved the peaks, and peak_distance reads only the angles, so these must be set
  // first.
  catos(ctx, peaks);
  if (peaks.size() == 2) {
    *mean_distance = straight(peaks[0], peaks[1]);
    return peak_distance(ctx, peaks[0], peaks[1]);
  }
  // step 6: distance histogram
  std::array<int, 201> bins{};
  const std::size_t np = peaks.size();
  for (std::size_t k = 0; k < np; ++k)
    for (std::size_t l = k + 1; l < np; ++l) {
      const float d = peak_distance(ctx, peaks[k], peaks[l]);
      // Rounding can carry a distance just under 200 into bin 200, which is why there are 201
      // bins.
      if (d < 200) ++bins[static_cast<int>(d + 0.5f)];
    }
  double g = 0;
  // A window of seven bins must hold at least two distances to win, and the lowest such centre is
  // kept on ties. Distances 40, 41 and 80 give g = 38, the first window that covers both 40 and
  // 41.
  int best = 1;
  for (int c = 3; c <= 196; ++c) {
    int s = 0;
    for (int k = c - 3; k <= c + 3; ++k) s += bins[k];
    if (s > best) {
      best = s;
      g = c;
    }
  }
  // step 7
  if (g == 0) {
    // No two distances agreed, so the smallest one is taken, among the peaks with sigma above 2 if
    // there are at least two of them, else among all.
    std::vector<Peak> sorted = peaks;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const Peak& a, const Peak& b) { return a.sigma > b.sigma; });
    std::size_t lead = 0;
    while (lead < sorted.size() && sorted[lead].sigma > 2) ++lead;
    if (lead < 2) lead = sorted.size();
    g = 10000;
    for (std::size_t k = 0; k < lead; ++k)
      for (std::size_t l = k + 1; l < lead; ++l)
        g = std::min<double>(g, peak_distance(ctx, sorted[k], sorted[l]));
    if (g == 10000) return 0;
  }
  // step 8: first pass
  double q = std::max(0.15 * g, 4.0);
  std::vector<double> recorded;
  double sum_d = 0, sum_s = 0;
  for (std::size_t k = 0; k < np; ++k)
    for (std::size_t l = k + 1; l < np; ++l) {
      const double d = peak_distance(ctx, peaks[k], peaks[l]);
      // The tolerance is 15 percent of g but at least 4 pixels: 5.7 for g = 38, and 4 for g = 20.
      if (std::fabs(d - g) <= q) {
        recorded.push_back(d);
        peaks[k].used = peaks[l].used = 1;
        sum_d += d;
        sum_s += straight(peaks[k], peaks[l]);
      }
    }
  double g2 = g;
  if (!recorded.empty()) {
    double mean = 0;
    for (double d : recorded) mean += d;
    mean /= recorded.size();
    double var = 0;
    for (double d : recorded) var += (d - mean) * (d - mean);
    const double sd = recorded.size() > 1 ? std::sqrt(var / (recorded.size() - 1)) : 0;
    g2 = mean;
    // A single recorded distance has sd 0, so q becomes 0 and the second pass accepts only an
    // exact match with g2.
    if (q > 2 * sd) q = 2 * sd;
  }
  // step 9: the used peaks onto their fitted line
  std::vector<double> ux, uy;
  for (const Peak& p : peaks)
    if (p.used) {
      ux.push_back(p.x);
      uy.push_back(p.y);
    }
  if (ux.size() >= 2) {
    double a, b;
    lsq(ux, uy, &a, &b);
    for (Peak& p : peaks) {
      // Foot of the perpendicular on y = a x + b, for all peaks and not just the used ones. For a
      // = 1 and b = 0, (2, 0) moves to (1, 1).
      const double xf = (p.x + a * (p.y - b)) / (1 + a * a);
      p.x = static_cast<float>(xf);
      p.y = static_cast<float>(a * xf + b);
    }
    // The positions changed, so the angles must follow before the second pass measures distances.
    catos(ctx, peaks);
  }
  // step 10: fallbacks
  const std::size_t nr = recorded.size();
  // These come from the distances before the projection and serve when the second pass finds no
  // pair. With one recorded pair the sum is already its value.
  const double fall_d = nr >= 2 ? sum_d / nr : sum_d, fall_s = nr >= 2 ? sum_s / nr : sum_s;
  // step 11: second pass
  double s2 = 0, t2 = 0;
  std::size_t c2 = 0;
  for (std::size_t k = 0; k < np; ++k)
    for (std::size_t l = k + 1; l < np; ++l) {
      const double d = peak_distance(ctx, peaks[k], peaks[l]);
      if (std::fabs(d - g2) <= q) {
        s2 += d;
        t2 += straight(peaks[k], peaks[l]);
        ++c2;
      }
    }
  const double res = c2 >= 2 ? s2 / c2 : s2;
  // A zero result means no pair was within q of g2, and the first-pass values are returned
  // instead.
  if (res != 0) {
    *mean_distance = c2 >= 2 ? t2 / c2 : t2;
    return res;
  }
  *mean_distance = fall_s;
  return fall_d;
}

LineTexts line_texts(const ViewerContext& ctx, const LineStruct& line, int window_width,
                     int plot_x0) {
  LineTexts t;
  char b[96];
  std::snprintf(b, sizeof b, "Length: %1.1f mm", line.length * ctx.img.pixelsize);
  t.length = b;
  double E = 0;
  const double S =
      find_spacing(ctx, line.values, line.n, line.sample, line.x1, line.y1, line.x2, line.y2, &E);
  t.spacing = S;
  t.mean_distance = E;
  // Window pixels per profile value. A 602 pixel window with plot_x0 100 and 101 values gives 5,
  // so a mean distance of 20 at sample 1 spans w = 100.
  const double s = line.n > 1 ? static_cast<double>(window_width - plot_x0 - 2) / (line.n - 1) : 0;
  const int w = irint(E * s * line.sample);
  // The lattice text needs peaks at least 9 window pixels apart, a spacing up to 400, a line no
  // longer than the image width / 2.5 and a known distance; otherwise only the length is given.
  if (w < 9 || S > 400 || line.length > ctx.img.image_width / 2.5 || ctx.img.distance <= 0)
    return t;
  // Spacing over distance, both in millimetres, is the angle between neighbouring peaks. 10 pixels
  // of 0.1 mm at 100 mm make 0.01 rad, and a wavelength of 1 then gives 100.0 A.
  const float sn = std::sin(static_cast<float>(S * ctx.img.pixelsize / ctx.img.distance));
  if (sn == 0) return t;
  std::snprintf(b, sizeof b, " Length: %1.1f mm", line.length * ctx.img.pixelsize);
  t.length = b;
  std::snprintf(b, sizeof b, "Lattice: %1.1f A", ctx.img.wavelength / sn);
  t.lattice = b;
  return t;
}

}  // namespace viewer
