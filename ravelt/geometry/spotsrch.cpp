#include "spotsrch.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>

#include "blocks.hpp"
#include "integration_settings.hpp"
#include "limits.hpp"
#include "ravelt/core/display_hooks.hpp"
#include "ravelt/core/errors.hpp"
#include "ravelt/core/program.hpp"
#include "ravelt/core/sort.hpp"
#include "ravelt/images/image_state.hpp"
#include "ravelt/images/scanner_settings.hpp"
#include "spot_search_settings.hpp"
#include "spotfile.hpp"

namespace rav::geometry {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int NOFF = 25;    // half-width of the background strip
constexpr int kStripPixels = 2 * NOFF + 1;
// the least excess of the strips' variance over their counting variance, as
// a share of it, that is taken for read-out noise
constexpr double kNoiseShare = 0.4;
constexpr int NFIRST = 17;  // lowest pixels of the first background estimate

inline int nint(double v) { return static_cast<int>(std::lround(v)); }

// The radii of the search of MODE (mm, signed).
void search_radii(const SpotSearchSettings& s, int MODE, float& rmin, float& rmax) {
  if (MODE >= 10) {
    rmin = s.SPOT_RMIN;
    rmax = s.SPOT_RMAX;
  } else {
    rmin = s.RMIN;
    rmax = s.RMAX;
  }
}

// Background, sd and threshold at radius r from the n strip pixels v.
// Returns the number of the lowest pixels above NULLPIX that made the first
// estimate (NFIRST, or fewer when the strip has fewer above NULLPIX).
// `extra` is a variance (counts squared) added to that of the counting
// statistics: the read-out noise measured by strip_noise, or 0.
int strip_background(SpotSearchState& st, int r, int* v, int n, int nullpix, int adcoffset,
                      float gain, float F, double extra) {
  auto sigma_of = [&](int b) {
    double d = b - adcoffset;
    if (d <= 0) d = 1.0;
    return std::max(1.0f, static_cast<float>(std::sqrt(gain * d + extra)));
  };
  // step 6b: first estimate from the lowest pixels above NULLPIX
  // (the NFIRST lowest values above NULLPIX, as after an ascending sort)
  int* above = std::partition(v, v + n, [nullpix](int x) { return x <= nullpix; });
  const long navail = (v + n) - above;
  const int cnt = static_cast<int>(std::min<long>(navail, NFIRST));
  if (cnt < navail) std::nth_element(above, above + cnt, v + n);
  long sum = 0;
  for (int k = 0; k < cnt; ++k) sum += above[k];
  int backg = cnt > 0 ? static_cast<int>(sum / cnt) : 1;
  float sig = sigma_of(backg);
  // step 6d: rejection passes, at most MAXREJPASS
  int prev = -1, nrej = 0;
  for (int pass = 0; pass < MAXREJPASS; ++pass) {
    nrej = 0;
    sum = 0;
    int nkept = 0;
    const double lim = backg + 1.5 * sig;
    for (int k = 0; k < n; ++k) {
      if (v[k] > lim || v[k] <= nullpix) {
        ++nrej;
      } else {
        sum += v[k];
        ++nkept;
      }
    }
    if (nkept > 0)
      backg = static_cast<int>(sum / nkept);
    else if (r > 1)
      backg = st.BACKG[r - 1];
    sig = sigma_of(backg);
    if (nrej == prev) break;
    prev = nrej;
  }
  st.BACKG[r] = backg;
  st.SIGMA[r] = sig;
  st.NREJ[r] = nrej;
  st.THRESH[r] = static_cast<float>(nint(double(sig) * F + backg));
  st.MEASURED[r] = 1;
  return cnt;
}

// The q-quantile of the m integers of v, each taken as spread evenly over the
// unit interval about it, so that the spread of a strip of a few counts is
// not stepped by the integers (a strip whose sd is 3.5 counts would read 3 or
// 4). v is reordered.
double smooth_quantile(int* v, int m, double q) {
  const double t = q * m;
  const int k = std::clamp(static_cast<int>(std::ceil(t)) - 1, 0, m - 1);
  std::nth_element(v, v + k, v + m);
  const int x = v[k];
  int below = 0, same = 0;
  for (int i = 0; i < m; ++i) {
    below += v[i] < x;
    same += v[i] == x;
  }
  return x - 0.5 + (t - below) / same;
}

// The pixel-to-pixel variance of a strip beyond its counting statistics:
// the spread of its lower half (median minus the 16th percentile, one sd of
// a normal distribution, untouched by spots above the background) squared,
// less GAIN times the median above ADCOFFSET, which `counting` receives.
// The background's slope along the strip (from the medians of its outer
// thirds) is taken off first, in whole counts: on a detector close to the
// crystal it spreads a strip's pixels as much as a little read-out noise.
// v is reordered.
double strip_noise(int* v, int n, int nullpix, int adcoffset, float gain, double& counting) {
  counting = 0;
  n = std::min(n, kStripPixels);
  std::array<int, kStripPixels> place{}, third{};
  int m = 0;
  for (int i = 0; i < n; ++i)
    if (v[i] > nullpix) {
      place[static_cast<size_t>(m)] = i;
      v[m++] = v[i];
    }
  if (m < 8) return 0;
  // the median and mean place of the pixels in the strip's left or right third
  const int w = n / 3;
  auto third_median = [&](bool right, double& median, double& centre) {
    int k = 0;
    double sum = 0;
    for (int j = 0; j < m; ++j) {
      const int at = place[static_cast<size_t>(j)];
      if (right ? at >= n - w : at < w) {
        third[static_cast<size_t>(k++)] = v[j];
        sum += at;
      }
    }
    if (k == 0) return false;
    centre = sum / k;
    std::nth_element(third.begin(), third.begin() + k / 2, third.begin() + k);
    median = third[static_cast<size_t>(k / 2)];
    return true;
  };
  double ml = 0, cl = 0, mr = 0, cr = 0;
  if (w >= 3 && third_median(false, ml, cl) && third_median(true, mr, cr) && cr > cl) {
    const double slope = (mr - ml) / (cr - cl), mid = 0.5 * (n - 1);
    for (int j = 0; j < m; ++j) {
      // in 64 bits: a strip of packed overloads may hold counts near the int limit
      const std::int64_t t = v[j] - std::llround(slope * (place[static_cast<size_t>(j)] - mid));
      v[j] = static_cast<int>(std::clamp<std::int64_t>(t, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
    }
  }
  const double med = smooth_quantile(v, m, 0.5);
  const double low = smooth_quantile(v, m, 0.1587);
  const double sd = med - low;
  counting = gain * std::max(1.0, med - adcoffset);
  return sd * sd - counting;
}

// Radii never measured take the threshold of the nearest measured radius.
void fill_unmeasured(SpotSearchState& st) {
  int last = 0;
  for (int r = 1; r <= NTHRESH; ++r) {
    if (st.MEASURED[r]) {
      if (last == 0)
        for (int q = 1; q < r; ++q) st.THRESH[q] = st.THRESH[r];
      else
        for (int q = last + 1; q < r; ++q)
          st.THRESH[q] = (q - last <= r - q) ? st.THRESH[last] : st.THRESH[r];
      last = r;
    }
  }
  if (last > 0)
    for (int q = last + 1; q <= NTHRESH; ++q) st.THRESH[q] = st.THRESH[last];
}

// Shared body of RADBGY (along_y) and RADBG.
int radial_background(rav::core::Program& p, int MODE, int print, float& SIGAVG, bool along_y) {
  auto& st = p.block<SpotSearchState>();
  auto& s = p.block<SpotSearchSettings>();
  const auto& d = p.block<DetPar>();
  const auto& sc = p.block<ScanPar>();
  auto& img = p.block<rav::images::ImageState>();
  auto& scn = p.block<rav::images::ScannerSettings>();
  rav::images::PEL& pel = img.pel;
  auto& u = p.units;
  const bool debug = u.debug(DEBUG_RADBG);
  const bool verbose = print != 0 || debug;
  const float pix = sc.PIXEL;
  const float F = s.THRESH;
  const int IXCEN = static_cast<int>(d.XCEN / 100.0f / pix);
  const int IYCEN = static_cast<int>(d.YCEN / 100.0f / pix);
  float rmin = 0, rmax = 0;
  search_radii(s, MODE, rmin, rmax);
  int IRMIN = static_cast<int>(rmin / pix);
  if (IRMIN == 0) IRMIN = 1;
  const int IRMAX = static_cast<int>(rmax / pix);
  const int step = IRMAX < 0 ? -1 : 1;
  // the strip's centre line and the tile gaps across it
  float& off_mm = along_y ? s.XOFFSET : s.YOFFSET;
  int ioff = static_cast<int>(off_mm / pix);
  const int cen_across = along_y ? IXCEN : IYCEN;
  const auto& gaps = scn.MODTABLE[along_y ? 0 : 1];
  {
    const int lo0 = cen_across + ioff - NOFF, hi0 = cen_across + ioff + NOFF;
    for (int i = 0; i + 1 < gaps.modules && i < rav::images::MAXMODGAPS; ++i) {
      const int g = gaps.start[static_cast<size_t>(i)], w = gaps.width[static_cast<size_t>(i)];
      if (lo0 - w / 2 - 1 <= g && g <= hi0 + w / 2 + 1) {
        ioff += 2 * w + 53;
        off_mm += (2 * w + 53) * pix;
        u.msgf("Background strip overlaps gap between detector tiles, so %s changed to %.2f",
               along_y ? "XOFFSET" : "YOFFSET", static_cast<double>(off_mm));
        if (p.run.DISPACTIVE) {
          p.display().VQZTXT("Background strip offset to avoid gap between tiles.", 1);
          p.display().DSPSTRIP(p.block<rav::core::Dialogs>());
        }
      }
    }
  }
  if (verbose) {
    if (along_y) {
      u.msg("Calculating radial background");
      u.msg("The background is radial along the Y (fast) direction");
    } else {
      u.msg("Calculating radial background..... ");
      u.msg("background is radial along the X (slow) direction");
    }
    u.msgf("The average of %d pixels, excluding outliers, is used", 2 * NOFF + 1);
    u.msgf("The scan is offset by %.2fmm from the image centre in %s", static_cast<double>(off_mm),
           along_y ? "X" : "Y");
  }
  if (debug)
    u.msgf(" Subroutine %s MODE=%3d IRMIN,IRMAX%6d%6d IXCEN,IYCEN%6d%6d NOFF,%s%4d%6d Threshold factor%8.2f",
           along_y ? "radbgy" : "radbg", MODE, IRMIN, IRMAX, IXCEN, IYCEN, along_y ? "IXOFF" : "IYOFF", NOFF, ioff,
           static_cast<double>(F));
  std::fill(st.THRESH.begin(), st.THRESH.end(), 0.0f);
  std::fill(st.MEASURED.begin(), st.MEASURED.end(), 0);
  const int nalong = along_y ? sc.IYLEN : sc.NREC;
  const int nacross = along_y ? sc.NREC : sc.IYLEN;
  const int cen_along = along_y ? IYCEN : IXCEN;
  const auto& keys = img.keys;
  const int nullpix = keys.NULLPIX;
  const int adc = img.set.ADCOFFSET;
  const float gain = scn.GAIN;
  if (st.strip.size() < 2 * NOFF + 1) st.strip.resize(2 * NOFF + 1);
  // the strip at q along the search direction, clipped to the image
  auto read_strip = [&](int q) {
    const int a1 = std::max(1, cen_across + ioff - NOFF);
    const int a2 = std::min(nacross, cen_across + ioff + NOFF);
    int n = 0;
    for (int a = a1; a <= a2; ++a) {
      const int rec = along_y ? a : q;
      const int px = along_y ? q : a;
      const int w = pel.IJBA[static_cast<size_t>(pel.record_base(rec) - 1 + (px - 1))];
      st.strip[static_cast<size_t>(n++)] = w >= 0 ? w : rav::images::UNPKPIX(pel, w);
    }
    return n;
  };
  // Read-out noise: where the strips' pixels spread by more than 1.4 times
  // the variance their counts give (medians over the radii), the excess is
  // added to every radius's variance, so that the threshold lies as many sds
  // above the background as it says. Counting statistics alone would put it
  // within about 2 sds of a noisy detector's background, and the noise pixels
  // it lets through join the spots into long streaks; a smaller excess, left
  // out, leaves the sigmas of weak reflections too small by up to a fifth.
  // Detectors without such noise give excesses within about 0.2 of the
  // counting variance (the lower half of a skewed distribution reads a
  // little narrow, and the background has structure), hence the margin.
  double extra = 0;
  {
    auto& ex = st.noise_excess;
    auto& co = st.noise_counting;
    ex.clear();
    co.clear();
    for (int q = cen_along + IRMIN; step > 0 ? q <= cen_along + IRMAX : q >= cen_along + IRMAX;
         q += step) {
      const int r = std::abs(q - cen_along);
      if (r > nalong || r > NTHRESH || q < 1 || q > nalong || r < 1) continue;
      const int n = read_strip(q);
      double c = 0;
      const double e = strip_noise(st.strip.data(), n, nullpix, adc, gain, c);
      if (c > 0) {
        ex.push_back(e);
        co.push_back(c);
      }
    }
    if (ex.size() >= 10) {
      auto median = [](std::vector<double>& x) {
        const auto mid = x.begin() + static_cast<long>(x.size() / 2);
        std::nth_element(x.begin(), mid, x.end());
        return *mid;
      };
      const double e = median(ex), c = median(co);
      st.noise_measured = true;
      const bool noisy = e > kNoiseShare * c;
      st.READVAR = noisy ? static_cast<float>(e) : 0.0f;
      if (noisy) {
        extra = e;
        if (verbose || !st.noise_noted) {
          u.msgf("The background pixels spread by%6.1f counts (sd), where counting statistics give%6.1f:",
                 std::sqrt(e + c), std::sqrt(c));
          u.msgf("a read-out noise of%6.1f counts is added to the background sd of the spot search",
                 std::sqrt(e));
          u.msg("and to the variance of every pixel the integration measures.");
        }
        st.noise_noted = true;
      }
    }
  }
  int rnear = 10000;
  for (int q = cen_along + IRMIN; step > 0 ? q <= cen_along + IRMAX : q >= cen_along + IRMAX;
       q += step) {
    const int r = std::abs(q - cen_along);
    rnear = std::min(rnear, r);
    if (r > nalong || r > NTHRESH) {
      u.msg("**** ERROR *****");
      u.msg("Trying to determine background outside the image, check beam centre");
      u.msg("reduce RMAX if necessary");
      return r;
    }
    if (q < 1 || q > nalong || r < 1) continue;
    if (debug && !along_y) u.msgf(" Reading record%6d", q);
    const int n = read_strip(q);
    if (n == 0) continue;
    const int nabove = strip_background(st, r, st.strip.data(), n, nullpix, adc, gain, F, extra);
    if (verbose && nabove < NFIRST) {
      u.msg("** WARNING **");
      u.msgf("Less than%3d pixels with values greater than%6d (keyword NULLPIX) at a radius of%7.2fmm", NFIRST,
             nullpix, static_cast<double>(r * pix));
    }
  }
  // step 7 (and radii never measured): the nearest measured threshold
  fill_unmeasured(st);
  // step 8: SIGAVG over groups of four radii
  double sum = 0;
  int ngroups = 0;
  for (int r = IRMIN; step > 0 ? r <= IRMAX : r >= IRMAX; r += 4 * step) {
    const int rr = std::abs(r);
    if (rr < 1 || rr + 3 > NTHRESH) continue;
    double sg = 0;
    for (int k = 0; k < 4; ++k) sg += st.SIGMA[static_cast<size_t>(rr + k)];
    sum += std::trunc(sg / 4.0);
    ++ngroups;
  }
  SIGAVG = ngroups > 0 ? static_cast<float>(sum / ngroups) : 1.0f;
  st.SIGAVG = SIGAVG;
  if (verbose) u.msg("Radial Background calculation complete");
  return 0;
}

}  // namespace

// The background direction: the last offset given, else by the detector angle.
bool background_along_y(rav::core::Program& p) {
  const auto& s = p.block<SpotSearchSettings>();
  if (s.XOFFSW || s.YOFFSW) return s.XOFFSW;
  const double w = std::remainder(p.block<FilmCon>().OMEGAF * 180.0 / kPi, 360.0);
  return !(std::abs(w) < 1.0 || std::abs(std::abs(w) - 180.0) < 1.0);
}

// The radii of the threshold and spot-size passes, when not given: from the
// scanner's inner radius to 0.15 of the image beyond it.
void threshold_radii(rav::core::Program& p) {
  auto& s = p.block<SpotSearchSettings>();
  const auto& sc = p.block<ScanPar>();
  if (s.SPOT_RMIN == 0.0f) {
    s.SPOT_RMIN = std::max(sc.RMIN / 100.0f, std::abs(s.RMIN));
    if (s.RMIN < 0) s.SPOT_RMIN = -std::abs(s.SPOT_RMIN);
  }
  if (s.SPOT_RMAX == 0.0f) {
    s.SPOT_RMAX = sc.NREC * 0.15f * sc.PIXEL + std::abs(s.SPOT_RMIN);
    if (s.RMAX < 0) s.SPOT_RMAX = -std::abs(s.SPOT_RMAX);
  }
}

void measure_read_noise(rav::core::Program& p) {
  threshold_radii(p);
  float sigavg = 0;
  if (background_along_y(p))
    RADBGY(p, 10, 0, sigavg);
  else
    RADBG(p, 10, 0, sigavg);
}

int RADBGY(rav::core::Program& p, int MODE, int print, float& SIGAVG) {
  return radial_background(p, MODE, print, SIGAVG, true);
}

int RADBG(rav::core::Program& p, int MODE, int print, float& SIGAVG) {
  return radial_background(p, MODE, print, SIGAVG, false);
}

void OVERLAPSP(SpotCandidates& c, int NSPOT, int MINDTX, int MINDTY, std::vector<float>& x,
               std::vector<float>& y, std::vector<std::int32_t>& index, int& NCLOSE, rav::core::Units* dbg) {
  // step 1
  NCLOSE = 0;
  if (dbg != nullptr) {
    dbg->msg(" *** SUBROUTINE OVERLAPSP ***");
    dbg->msgf(" NSPOT%6d  MINDTX,MINDTY%6d%6d", NSPOT, MINDTX, MINDTY);
  }
  const double a = double(MINDTX) * MINDTX / 4.0, b = double(MINDTY) * MINDTY / 4.0;
  if ((a == 0 && b == 0) || NSPOT <= 1) return;
  // step 2: positions times 100, sorted by X (own work arrays)
  for (int k = 0; k < NSPOT; ++k) {
    x[static_cast<size_t>(k)] = c.X[static_cast<size_t>(k + 1)] * 100.0f;
    y[static_cast<size_t>(k)] = c.Y[static_cast<size_t>(k + 1)] * 100.0f;
  }
  rav::core::SORTR4(NSPOT, std::span<const float>(x.data(), static_cast<size_t>(NSPOT)),
                    std::span<std::int32_t>(index.data(), static_cast<size_t>(NSPOT)));
  // step 3: sweep in X order
  int start = 0;
  for (int j = 1; j < NSPOT; ++j) {
    const int sj = index[static_cast<size_t>(j)] - 1;
    while (start < j && x[static_cast<size_t>(index[static_cast<size_t>(start)] - 1)] + MINDTX <=
                            x[static_cast<size_t>(sj)])
      ++start;
    for (int m = start; m < j; ++m) {
      const int sm = index[static_cast<size_t>(m)] - 1;
      const double dy = double(y[static_cast<size_t>(sj)]) - y[static_cast<size_t>(sm)];
      if (std::abs(dy) >= MINDTY) continue;
      const double dx = double(x[static_cast<size_t>(sj)]) - x[static_cast<size_t>(sm)];
      const double th = (dx == 0 && dy == 0) ? 0.0 : std::atan2(dy, dx);
      const double sn = std::sin(th), cs = std::cos(th);
      if (dx * dx + dy * dy >= 4 * a * b / (a * sn * sn + b * cs * cs)) continue;
      if (dbg != nullptr) dbg->msgf(" Overlap of records%6d%6d", m + 1, j + 1);
      // step 4: the weaker of an unequal pair, both of a like pair
      int& i1 = c.I[static_cast<size_t>(sm + 1)];
      int& i2 = c.I[static_cast<size_t>(sj + 1)];
      const long I1 = std::abs(i1), I2 = std::abs(i2);
      if (5 * I2 < I1) {
        i2 = -std::abs(i2);
      } else if (5 * I1 < I2) {
        i1 = -std::abs(i1);
      } else {
        i1 = -std::abs(i1);
        i2 = -std::abs(i2);
      }
    }
  }
  // step 5
  for (int k = 1; k <= NSPOT; ++k)
    if (c.I[static_cast<size_t>(k)] < 0) ++NCLOSE;
  if (dbg != nullptr)
    dbg->msgf(" From OVERLAP, number of spatially overlapped partials at start of oscillation%6d", NCLOSE);
}

void PICKSPOTS(rav::core::Program& p, int MODE, int print, float SIGAVG, int& window, int& status) {
  auto& st = p.block<SpotSearchState>();
  auto& s = p.block<SpotSearchSettings>();
  const auto& d = p.block<DetPar>();
  auto& sc = p.block<ScanPar>();
  auto& img = p.block<rav::images::ImageState>();
  auto& scn = p.block<rav::images::ScannerSettings>();
  auto& sl = p.block<SpotCom>();
  auto& u = p.units;
  auto& c = st.cand;
  // step 1
  status = 0;
  const int slot = std::clamp(sl.ISLOT, 1, MAXSPTIMG);
  const int nprev = slot == 1 ? 0 : sl.LAST[static_cast<size_t>(slot - 1)];
  const float xc = d.XCEN / 100.0f, yc = d.YCEN / 100.0f;
  float rmin = 0, rmax = 0;
  search_radii(s, MODE, rmin, rmax);
  rmin = std::abs(rmin);
  rmax = std::abs(rmax);
  const bool debug = u.debug(DEBUG_PICK);
  if (debug) {
    u.msg(" In PICKSPOTS");
    u.msgf(" MODE=%3d spot search centred on%8.2f%8.2f mm, inner, outer radii%8.2f%8.2f mm", MODE,
           static_cast<double>(xc), static_cast<double>(yc), static_cast<double>(rmin), static_cast<double>(rmax));
    u.msgf(" NPREV=%6d", nprev);
  }
  // step 2: the connected-pixel search
  SpotScanInput in;
  in.pel = &img.pel;
  in.thresh = st.THRESH.data();
  in.pixel = sc.PIXEL;
  in.nrec = sc.NREC;
  in.iylen = sc.IYLEN;
  in.gain = scn.GAIN;
  in.invertx = sc.INVERTX;
  in.excl = &sc.EXCLUDE;
  in.units = &u;
  in.debug = u.debug(DEBUG_FINDSP);
  int nspot = 0, ierr = 0;
  SPOTSCAN(in, xc, yc, rmin, rmax, s.SPLITX, s.SPLITY, s.MINPIX, nspot, print, ierr, st.scan, c);
  int ev = 0;
  p.display().qmvf_flush_events(ev);
  if (ierr == 1) {
    status = -3;
    return;
  }
  if (nspot == 0) {
    u.msg("** No spots found on image !!");
    status = -2;
    return;
  }
  // A plain search (MODE 0) keeps the few spots it found.
  if (nspot < s.NSEARCH && MODE >= 10) {
    status = -1;
    return;
  }
  const auto n = static_cast<size_t>(nspot);
  auto idx = std::span<std::int32_t>(st.index.data(), n);
  auto key = std::span<const float>(st.keyf.data(), n);
  // step 3: median extents (the spot at place max(1, trunc(0.6 n)))
  const int place = std::max(1, static_cast<int>(0.6 * nspot));
  for (size_t k = 0; k < n; ++k) st.keyf[k] = static_cast<float>(c.WX[k + 1]);
  rav::core::SORTR4(nspot, key, idx);
  const int medx = c.WX[static_cast<size_t>(idx[static_cast<size_t>(place - 1)])];
  for (size_t k = 0; k < n; ++k) st.keyf[k] = static_cast<float>(c.WY[k + 1]);
  rav::core::SORTR4(nspot, key, idx);
  const int medy = c.WY[static_cast<size_t>(idx[static_cast<size_t>(place - 1)])];
  st.MEDX = medx;
  st.MEDY = medy;
  if (print != 0 || debug) u.msgf("Median spot size is%4d x%4d pixels", medx, medy);
  // step 4: close pairs, then by intensity
  int nclose = 0;
  OVERLAPSP(c, nspot, sc.MINDTX, sc.MINDTY, st.ox, st.oy, st.index, nclose,
            u.debug(DEBUG_GENERATE) ? &u : nullptr);
  for (size_t k = 0; k < n; ++k) st.keyf[k] = static_cast<float>(c.I[k + 1]);
  rav::core::SORTR4(nspot, key, idx);
  // step 5: limits and bins
  const float wxmin = medx * s.MINX, wxmax = medx * s.MAXX;
  const float wymin = medy * s.MINY, wymax = medy * s.MAXY;
  float rspotmax = 0;
  for (size_t k = 1; k <= n; ++k)
    if (c.WX[k] >= wxmin && c.WX[k] <= wxmax && c.WY[k] >= wymin && c.WY[k] <= wymax)
      rspotmax = std::max(rspotmax, c.R[k]);
  const double binarea = double(rspotmax) * rspotmax / NBINR;
  const double binw = 2 * kPi / NBINT;
  int bins[NBINR][NBINT] = {};
  int nsmallx = 0, nsmally = 0, nbigx = 0, nbigy = 0, nstored = 0;
  double sumi = 0, sumb = 0;
  int nstat = 0;
  const float gain = scn.GAIN;
  if (debug)
    u.msgf(" WXMIN,WXMAX,WYMIN,WYMAX%8.1f%8.1f%8.1f%8.1f RSPOTMAX%8.2f bin area%10.3f bin width%8.4f",
           static_cast<double>(wxmin), static_cast<double>(wxmax), static_cast<double>(wymin),
           static_cast<double>(wymax), static_cast<double>(rspotmax), binarea, binw);
  // step 6: from the strongest down (DEBUG PICK lists the 501 strongest)
  for (int pos = nspot; pos >= 1; --pos) {
    const auto k = static_cast<size_t>(idx[static_cast<size_t>(pos - 1)]);
    const bool list = debug && nspot - pos < 501;
    const bool rejected = c.R[k] < s.RMIN || c.WX[k] < wxmin || c.WY[k] < wymin || c.WX[k] > wxmax || c.WY[k] > wymax;
    if (list)
      u.msgf("%9.2f%9.2f%8.2f%9d%6d%4d%4d%s", static_cast<double>(c.X[k] - xc), static_cast<double>(c.Y[k] - yc),
             static_cast<double>(c.R[k]), c.I[k], c.NPIX[k], c.WX[k], c.WY[k], rejected ? "  REJECTED" : "");
    if (c.R[k] < s.RMIN) continue;
    if (c.WX[k] < wxmin) {
      ++nsmallx;
      continue;
    }
    if (c.WY[k] < wymin) {
      ++nsmally;
      continue;
    }
    if (c.WX[k] > wxmax) {
      ++nbigx;
      continue;
    }
    if (c.WY[k] > wymax) {
      ++nbigy;
      continue;
    }
    if (std::abs(c.X[k] - xc) < s.XMIN || std::abs(c.Y[k] - yc) < s.YMIN) continue;
    if (MODE < 10) {
      const int br =
          binarea > 0 ? std::min(NBINR, static_cast<int>(c.R[k] * c.R[k] / binarea + 1)) : 1;
      const int bt = std::min(
          NBINT, static_cast<int>((std::atan2(c.Y[k] - yc, c.X[k] - xc) + kPi) / binw + 1));
      int& b = bins[std::max(br, 1) - 1][std::max(bt, 1) - 1];
      if (++b > st.NPERBIN) continue;
      if (nprev + nstored >= NSPOTS) {
        status = -4;
        continue;
      }
      if (c.I[k] >= 1) {
        ++nstored;
        const auto q = static_cast<size_t>(nprev + nstored);
        sl.X[q] = sc.INVERTX ? sc.NREC * sc.PIXEL - c.X[k] : c.X[k];
        sl.Y[q] = c.Y[k] / (d.YSCALE != 0.0f ? d.YSCALE : 1.0f);
        sl.I[q] = c.I[k];
        sl.SIGI[q] = std::max(1, c.SIG[k]);
      }
    } else {
      sumi += c.I[k];
      sumb += (double(c.SIG[k]) * c.SIG[k] - c.I[k] * double(gain)) / (c.NPIX[k] * double(gain));
      if (++nstat >= s.NSEARCH) break;
    }
  }
  if (MODE < 10) {
    // step 7: summary and the spot list
    if (print != 0) {
      u.msg("");
      u.msgf("  Total number of spots found:%8d", nspot);
      u.msgf("  Number rejected as too small on X:%8d", nsmallx);
      u.msgf("  Number rejected as too small on Y:%8d", nsmally);
      u.msgf("  Number rejected as too big on X:%8d", nbigx);
      u.msgf("  Number rejected as too big on Y:%8d", nbigy);
      u.msgf("  Number too close (SEPARATION keyword):%8d", nclose);
      u.msgf("  Number stored as OK:%8d", nstored);
      u.msg("");
      u.msg("");
      if (u.BRIEFOUT) {
        // the brief output: the same summary after the median spot size
        u.brief_line(core::strf("Median spot size is%4d x%4d pixels", medx, medy));
        u.brief_line("");
        u.brief_line(core::strf("  Total number of spots found:%8d", nspot));
        u.brief_line(core::strf("  Number rejected as too small on X:%8d", nsmallx));
        u.brief_line(core::strf("  Number rejected as too small on Y:%8d", nsmally));
        u.brief_line(core::strf("  Number rejected as too big on X:%8d", nbigx));
        u.brief_line(core::strf("  Number rejected as too big on Y:%8d", nbigy));
        u.brief_line(core::strf("  Number too close (SEPARATION keyword):%8d", nclose));
        u.brief_line(core::strf("  Number stored as OK:%8d", nstored));
        u.brief_line("");
        u.brief_line("");
      }
    }
    window = st.window_open ? 1 : window;
    if (p.run.DISPACTIVE) {
      // the display's spot-search window, opened once
      auto& dsp = p.display();
      if (window == 0) {
        dsp.VQZCIO(0, 56, 50, 200, 200);
        window = 1;
        st.window_open = true;
      }
      const auto& box = p.block<IntegrationSettings>().raster;
      for (const std::string& line :
           {core::strf("Threshold for spot finding set to%6.1f", static_cast<double>(s.THRESH)),
            core::strf("Total number of spots found:%6d", nspot),
            core::strf("Number rejected as too small on X:%6d", nsmallx),
            core::strf("Number rejected as too small on Y:%6d", nsmally),
            core::strf("Number rejected as too big on X:%6d", nbigx),
            core::strf("Number rejected as too big on Y:%6d", nbigy),
            core::strf("Number too close (SEPARATION keyword, now%5.2f%5.2f):%6d", box.SEPARATION[0] * 0.01,
                       box.SEPARATION[1] * 0.01, nclose),
            core::strf("Number stored as OK:%6d", nstored)})
        dsp.VQZTXT(line, 1);
    }
    spot_file_header(p, sl);
    const int stored = std::min(nstored, NSPOTS - nprev);
    sl.COUNT[static_cast<size_t>(slot)] = stored;
    sl.FIRST[static_cast<size_t>(slot)] = nprev + 1;
    sl.LAST[static_cast<size_t>(slot)] = std::min(nprev + stored, NSPOTS);
    sl.NSPT = sl.LAST[static_cast<size_t>(slot)];
    sl.NIMG = std::max(sl.NIMG, slot);
    if (print != 0 && !u.ONLINE) {
      u.msg("Number of spots found in each bin");
      for (auto& row : bins) {
        std::string line;
        char b[16];
        for (int v : row) {
          std::snprintf(b, sizeof b, "%6d", v);
          line += b;
        }
        u.msg(line);
      }
    }
    return;
  }
  if (MODE == 30) return;
  // step 8: a new threshold from the strongest spots
  const int m = nstat > 0 && medx * medy > 0
                    ? static_cast<int>(static_cast<long>(sumi) / (long(nstat) * medx * medy))
                    : 0;
  const double bbar = nstat > 0 ? sumb / nstat : 0.0;
  double E = (bbar - s.THRESH * SIGAVG) * (m * double(s.SCALE) / SIGAVG) * gain * 0.001;
  if (E < 0) E = 0;
  double T = E + 4.0;
  if (T < st.THRMIN) T = st.THRMIN;
  const double Fnew = std::min(T, double(s.THRESHMAX));
  s.THRESH = static_cast<float>(Fnew);
  if (T <= s.THRESHMAX) {
    u.msgf("Threshold set to%8.2f", Fnew);
  } else {
    u.msgf("Threshold calculated as%8.2f but reset to%8.2f", T, Fnew);
    u.msg("(This limit set by keywords FINDSPOTS THRESHMAX.)");
  }
}

void SPOTSRCH(rav::core::Program& p, int MODE, int image, int& print, int& window, int& IERR) {
  auto& st = p.block<SpotSearchState>();
  auto& s = p.block<SpotSearchSettings>();
  const auto& r = p.block<RotPar>();
  auto& sl = p.block<SpotCom>();
  auto& u = p.units;
  // step 1
  IERR = 0;
  if (sl.ISLOT == 0) sl.ISLOT = 1;
  sl.PHIIMG = 0.5f * (r.PHIBEG + r.PHIEND);
  const auto slot = static_cast<size_t>(std::clamp(sl.ISLOT, 1, MAXSPTIMG));
  sl.PHI[slot] = sl.PHIIMG;
  sl.NUMBER[slot] = image;
  // step 2: the radii of the threshold and spot-size passes
  if (MODE >= 10) {
    threshold_radii(p);
    u.msg(MODE == 30 ? "Finding spot size around direct beam position"
                     : "Determining best threshold for spot finding.");
    u.msg("Default parameters may be reset with SPOTS keyword.");
    u.msgf("Minimum radius%7.1fmm, maximum radius%7.1fmm, minimum number of spots%4d",
           static_cast<double>(s.SPOT_RMIN), static_cast<double>(s.SPOT_RMAX), s.NSEARCH);
    print = u.debug(DEBUG_PICK) ? 1 : 0;
  }
  const bool along_y = background_along_y(p);
  float T[3] = {0, 0, 0};
  int mode = MODE;
  for (int final_pass = 0; final_pass < 2; ++final_pass) {
    for (int pass = 0; pass < 3; ++pass) {
      if (print != 0)
        u.msgf("Finding spots on image %d (Midpoint of phi%8.2f degrees)", image,
               static_cast<double>(sl.PHIIMG));
      int ev = 0;
      p.display().qmvf_flush_events(ev);
      float sigavg = 0;
      const int off = along_y ? RADBGY(p, mode, print, sigavg) : RADBG(p, mode, print, sigavg);
      if (off > 0) {
        IERR = off;
        return;
      }
      int status = 0;
      PICKSPOTS(p, mode, print, sigavg, window, status);
      if (status == -3 || status == -2) {
        IERR = -2;
        return;
      }
      if (status == -4) IERR = -3;
      if (status == -1) {
        u.msg("*** ERROR ***");
        u.msg("Too few spots found to determine best threshold, use default value.");
        u.msg(
            "(Use SPOTS keyword to reset default parameters used  in determining threshold..see "
            "help library.");
        if (mode > 19) {
          IERR = -1;
          return;
        }
        break;  // MODE 10: the final search with the current threshold
      }
      T[pass] = s.THRESH;
      if (mode != 10 && mode != 20) return;
      if (pass == 2 || (pass == 1 && !((T[1] - T[0]) / T[0] > 0.5))) {
        st.THRESHDET = true;  // step 4
        break;
      }
    }
    if (mode == 20) return;
    if (final_pass == 0 && mode != 10) return;
    mode = 0;
    print = 1;
  }
}

}  // namespace rav::geometry
