/*
 * Checks a measurement box's raster and supplies small numerical tests on boxes, profiles and
 * quadrilaterals. The raster check draws the mask as text, counts peak and background, then walks
 * that picture to see whether the fraction BGFRAC of the background spreads over half the box each
 * way, raising BGFRAC until it does. Pixel arrays run with Y fastest, and offsets p, q are taken
 * from the centre, so box sides have to be odd.
 */
#include "boxutil.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "process.hpp"
#include "ravelt/core/errors.hpp"
#include "ravelt/core/program.hpp"
#include "ravelt/core/units.hpp"
#include "setmask.hpp"

namespace rav::integrate {

using core::strf;

namespace {

// The fraction of the box's lines (or columns) over which the first
// `need` background cells of the walk spread: from the line of the first to
// the line of the need-th, over n - 1. `line_of(k)` walks the cells in order
// and returns the line of cell k when it is background, -1 otherwise.
template <typename Cell>
float span_of(int ncells, int nlines, int need, Cell cell) {
  int first = -1, count = 0, last = -1;
  for (int k = 0; k < ncells && last < 0; ++k) {
    const int line = cell(k);
    if (line < 0) continue;
    if (first < 0) first = line;
    if (++count >= need) last = line;
  }
  if (first < 0 || last < 0 || nlines <= 1) return 0.0f;
  return static_cast<float>(last - first) / static_cast<float>(nlines - 1);
}

// BGFRAC raised by one step (above 0.9 to 1.0, else by 0.1); fatal when it is
// 1.0 already.
void raise_bgfrac(KernelEnv& env, float& bgfrac) {
  // Each call either raises the fraction or ends in the fatal stop, which is what bounds the loops
  // in RASTCHK. For example 0.5 becomes 0.6, and 0.95 becomes 1.0 rather than 1.05.
  if (bgfrac >= 1.0f) {
    env.u.msg(" **** FATAL ERROR ***");
    env.u.msg(" Cannot increase BGFRAC above 1.0. Change box parameters");
    env.fatal();
  }
  bgfrac = bgfrac > 0.9f ? 1.0f : bgfrac + 0.1f;
}

}  // namespace

void RASTCHK(KernelEnv& env, const int* mask, const geometry::Raster& r, std::vector<std::string>& grid) {
  core::Units& u = env.u;
  const int hx = r.NX / 2, hy = r.NY / 2;
  // step 1: the picture, one line per Y offset from the top
  grid.assign(static_cast<std::size_t>(r.NY), std::string(static_cast<std::size_t>(r.NX), ' '));
  for (int line = 0; line < r.NY; ++line) {
    const int q = hy - line;
    std::string text(10, ' ');
    for (int col = 0; col < r.NX; ++col) {
      const int v = mask[col * r.NY + (q + hy)];
      const char c = v < 0 ? '-' : v == 0 ? '*' : ' ';
      grid[static_cast<std::size_t>(line)][static_cast<std::size_t>(col)] = c;
      text += c;
      text += ' ';
    }
    u.msg(text);
  }
  // step 2: peak (with the border) and background by the raster's rule
  const int lim = hx + hy - std::abs(r.NC), px = hx - r.NRX, py = hy - r.NRY;
  int npk = 0, nbg = 0;
  for (int p = -hx; p <= hx; ++p)
    for (int q = -hy; q <= hy; ++q) {
      const int a = std::abs(p), b = std::abs(q), s = a + b;
      bool background = s > lim || a > px || b > py;
      // Corner cells are taken out of the background and so counted in npk: with NC = 0 those at
      // or beyond both px and py, with NC negative those past the diagonal limit.
      if (background && ((r.NC == 0 && a >= px && b >= py) || (r.NC < 0 && s > lim))) background = false;
      (background ? nbg : npk) += 1;
    }
  u.msg(strf(" For this BOX there are%5d Points in the PEAK", npk));
  u.msg(strf("                       %5d Points in the BACKGROUND", nbg));
  // step 3
  if (npk < 3) {
    u.msg(" ***** ERROR *****");
    u.msg(" With the RASTER parameters given there are two few pixels in the peak");
    u.msg(" Change the raster parameters (keyword RASTER) and rerun");
    env.fatal();
  }
  // step 4: without background there is nothing to span
  if (nbg == 0) {
    u.msg(" WARNING - There are no Points in the BACKGROUND!!");
    ++env.warnings;
    // Going on would be fatal: with no '-' in the grid every span is 0, and BGFRAC would climb to
    // its limit.
    return;
  }
  // A reference, so the increases below are written to env.set itself.
  float& bgfrac = env.set.background.BGFRAC;
  const int ncells = r.NX * r.NY;
  // Evaluated afresh on each pass, so it follows BGFRAC: 60 background pixels need 30 at 0.5 and
  // 36 at 0.6.
  auto need = [&] { return static_cast<int>(std::lround(static_cast<double>(nbg) * bgfrac)); };
  // step 5: the height, walking the lines from the top
  auto by_line = [&](int k) {
    const int line = k / r.NX, col = k % r.NX;
    return grid[static_cast<std::size_t>(line)][static_cast<std::size_t>(col)] == '-' ? line : -1;
  };
  for (float span = span_of(ncells, r.NY, need(), by_line); span < 0.5f;
       span = span_of(ncells, r.NY, need(), by_line)) {
    const float old = bgfrac;
    raise_bgfrac(env, bgfrac);
    for (const std::string& t :
         {std::string(" ****** WARNING ******"), std::string(" ****** WARNING ******"),
          strf(" With the current value of BGFRAC (%3.1f), the gradient in Y may not", double(old)),
          strf(" be well determined, as the points could span only%3.0f%% of the", 100.0 * span),
          strf(" height of the box. BGFRAC INCREASED TO %4.2f", double(bgfrac))})
      u.msg(t);
  }
  // step 6: the width, walking the columns from the left
  auto by_column = [&](int k) {
    // This walk starts from BGFRAC as the height loop left it. Raising it further can only move
    // the last needed cell onwards, so the height condition still holds afterwards.
    const int col = k / r.NY, line = k % r.NY;
    return grid[static_cast<std::size_t>(line)][static_cast<std::size_t>(col)] == '-' ? col : -1;
  };
  while (span_of(ncells, r.NX, need(), by_column) < 0.5f) raise_bgfrac(env, bgfrac);
}

void check_run_raster(core::Program& p) {
  auto& set = p.block<geometry::IntegrationSettings>();
  const geometry::Raster r = set.raster.box();
  // A raster without a size gives nothing to check.
  if (r.NX <= 0 || r.NY <= 0) return;
  KernelEnv env(p.units, set);
  program_env(env, p);
  std::vector<int> mask(static_cast<std::size_t>(r.npix()));
  SETMASK(p.units, mask.data(), r);
  std::vector<std::string> grid;
  RASTCHK(env, mask.data(), r, grid);
  // The warnings were counted in the local env and would be lost with it.
  p.block<IntegrationState>().warnings += env.warnings;
}

// Linear correlation of box and profile, centres aligned, over the profile's peak pixels that lie
// inside both. It does not change when either is scaled by a positive factor or shifted by a
// constant. No common pixel, or no variation in either, gives 0.
float PROFCORR(const int* box, int nx, int ny, const int* prof, const int* pmask, int nxp, int nyp) {
  const int nb = nx * ny, np = nxp * nyp;
  if (nb <= 0 || np <= 0) return 0.0f;
  // Taking off the minima leaves the correlation as it is but keeps the sums of products small.
  const int bmin = *std::min_element(box, box + nb), pmin = *std::min_element(prof, prof + np);
  double sb = 0, ss = 0, sbs = 0, sbb = 0, sss = 0;
  int n = 0;
  for (int p = -(nxp / 2); p <= nxp / 2; ++p) {
    if (std::abs(p) > nx / 2) continue;
    for (int q = -(nyp / 2); q <= nyp / 2; ++q) {
      if (std::abs(q) > ny / 2) continue;
      // Each array is indexed with its own sides: the centre is element 24 of a 7 by 7 profile but
      // 12 of a 5 by 5 box.
      const int kp = (p + nxp / 2) * nyp + (q + nyp / 2);
      if (pmask[kp] <= 0) continue;
      const double b = box[(p + nx / 2) * ny + (q + ny / 2)] - bmin, s = prof[kp] - pmin;
      sb += b;
      ss += s;
      sbs += b * s;
      sbb += b * b;
      sss += s * s;
      ++n;
    }
  }
  if (n == 0) return 0.0f;
  const double Sbb = sbb - sb * sb / n, Sss = sss - ss * ss / n;
  if (Sbb <= 0.0 || Sss <= 0.0) return 0.0f;
  return static_cast<float>((sbs - sb * ss / n) / (std::sqrt(Sss) * std::sqrt(Sbb)));
}

// Compares the highest background pixel with the highest peak pixel, both above the plane. `flag`
// is set to 1 or left alone, never cleared, so the caller must initialise it.
void BGPKTEST(const KernelEnv& env, const int* box, const geometry::Raster& r, const int* mask, const Aspot& a,
              float ratio, int& flag) {
  int dbg = 0, dpk = 0;
  const int hx = r.NX / 2, hy = r.NY / 2;
  int k = 0;
  for (int p = -hx; p <= hx; ++p)
    for (int q = -hy; q <= hy; ++q, ++k) {
      if (box[k] <= env.NULLPIX || mask[k] == 0) continue;
      const int plane = static_cast<int>(std::lround(a[9] * static_cast<float>(p) + a[10] * static_cast<float>(q) + a[11]));
      const int excess = box[k] - plane;
      if (mask[k] < 0)
        dbg = std::max(dbg, excess);
      else
        dpk = std::max(dpk, excess);
    }
  // The background maximum is lowered by 1.5 standard deviations at the centre's level. With an
  // excess of 50, GAIN 1, a[11] = 100 and READVAR 0 it becomes 35; at ratio 2 a peak excess below
  // 70 then sets the flag.
  dbg = static_cast<int>(std::lround(static_cast<double>(dbg) - 1.5 * std::sqrt(std::max(0.0f, env.GAIN * a[11]) + env.READVAR)));
  if (static_cast<float>(dpk) < static_cast<float>(dbg) * ratio) flag = 1;
}

std::array<int, 9> CENT9(KernelEnv& env, const geometry::Raster& r) {
  std::array<int, 9> c{};
  // Pixel numbers here count from 1. In a 5 by 5 box the centre is 13 and k starts at 7, giving 7
  // to 9, 12 to 14 and 17 to 19; NY - 3 skips to the next column.
  int k = (r.NX * r.NY + 1) / 2 - (r.NY + 1);
  for (int col = 0; col < 3; ++col, k += r.NY - 3)
    for (int i = 0; i < 3; ++i) c[static_cast<std::size_t>(3 * col + i)] = k++;
  if (env.u.debug(DEBUG_PIXL)) {
    env.u.msg(strf(" List of central peak pixel numbers with NXX=%4d NYY=%4d", r.NX, r.NY));
    std::string line;
    for (int v : c) line += strf("%6d", v);
    env.u.msg(line);
  }
  return c;
}

// Mean fall per step away from the centre, both sides together, leaving out the m outermost values
// at each end. With n = 3, m = 1, a centre of 100 and 20 at both -2 and 2, it is 160/4 = 40.
float PROFSLOPE(const float* values, int n, int m) {
  if (n - m <= 0) return 0.0f;
  auto v = [&](int i) { return values[i + n]; };
  float s = 0.0f;
  for (int i = 1; i <= n - m; ++i) s += (v(i - 1) - v(i)) + (v(1 - i) - v(-i));
  return s / static_cast<float>(2 * (n - m));
}

// Sums the triangles from (x, y) to each side, with corners given in order around the figure. For
// a convex figure this is its area when the point is inside and more when outside: for a unit
// square, 1 from the centre but 2 from (2, 0.5).
float FANAREA(float x, float y, const std::array<float, 4>& cx, const std::array<float, 4>& cy) {
  float s = 0.0f;
  for (std::size_t i = 0; i < 4; ++i) {
    const std::size_t j = (i + 1) % 4;
    s += std::fabs((cx[i] - x) * (cy[j] - y) - (cy[i] - y) * (cx[j] - x));
  }
  return 0.5f * s;
}

// The mean of the corners lies inside a convex figure, so the fan from there gives exactly its
// area.
float QUADAREA(const std::array<float, 4>& cx, const std::array<float, 4>& cy) {
  return FANAREA((cx[0] + cx[1] + cx[2] + cx[3]) / 4, (cy[0] + cy[1] + cy[2] + cy[3]) / 4, cx, cy);
}

}  // namespace rav::integrate
