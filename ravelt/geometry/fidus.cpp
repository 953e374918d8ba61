// FIDUS: fiducial marks, film centre and rotation, the direct beam and the
// camera constants (see fidus.hpp).
#include "fidus.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

#include "blocks.hpp"
#include "limits.hpp"
#include "ravelt/core/errors.hpp"
#include "ravelt/core/program.hpp"
#include "ravelt/core/run_derived.hpp"
#include "ravelt/core/stoprun.hpp"
#include "ravelt/core/units.hpp"
#include "ravelt/images/image_state.hpp"
#include "ravelt/images/pel.hpp"

namespace rav::geometry {

using rav::core::strf;

// Each stripe offers at most one run, and the runs of consecutive stripes add up into one set of
// weighted sums until a stripe offers none. The candidate is then judged by finish: if it passes,
// the search ends, otherwise the sums are cleared and the scan carries on through the same box.
MarkSearch find_mark(const images::PEL& pel, const MarkBox& box, int threshold, double Q) {
  MarkSearch out;
  // Both limits scale with the pixel size: PIXEL 0.05 gives Q = 2, so a run may be up to 150
  // pixels wide and a mark needs at least 8 points.
  const int maxwidth = static_cast<int>(300.0 / Q);
  const double minpoints = 32.0 / (Q * Q);
  double n = 0, sum = 0, sumsq = 0;
  // the mark being followed
  bool begun = false, on_first = false;
  int npoints = 0;
  double sod = 0, sxod = 0, syod = 0;
  int prev_lo = 0, prev_hi = 0;
  const int nx = box.X2 - box.X1 + 1, ny = box.Y2 - box.Y1 + 1;
  // The record base and y both count from 1, hence the two subtractions for the zero-based array.
  auto value = [&](long base, int y) {
    return images::UNPKPIX(pel, pel.IJBA[static_cast<std::size_t>(base - 1 + y - 1)]);
  };
  // the mark ends: accepted, or forgotten so that the search goes on
  auto finish = [&]() -> bool {
    // A mark that began on the first stripe scanned may be cut by the edge of the box, which would
    // shift its centroid. The test on sod keeps a zero sum out of the division below.
    if (npoints >= minpoints && !on_first && sod > 0) {
      out.mark = MarkFound{sxod / sod, syod / sod, npoints};
      return true;
    }
    begun = false;
    npoints = 0;
    sod = sxod = syod = 0;
    return false;
  };
  for (int k = 0; k < nx; ++k) {
    const int x = box.XUP ? box.X1 + k : box.X2 - k;
    const long base = pel.record_base(x);
    bool counted = false;
    int lo = 0, hi = 0;
    int first = 0, last = 0;
    bool inrun = false;
    // a run of pixels at or above the threshold, in scan order
    auto consider = [&]() {
      // The first run that qualifies takes the stripe; later ones are ignored, even wider ones.
      if (counted) return;
      const int a = std::min(first, last), b = std::max(first, last);
      const int w = b - a + 1;
      if (w <= 1 || w > maxwidth) return;
      // One shared pixel is enough to overlap: after a run 40 to 48, a run 48 to 55 continues the
      // mark and a run 49 to 55 does not.
      if (begun && (b < prev_lo || a > prev_hi)) return;  // not the previous stripe's mark
      counted = true;
      lo = a;
      hi = b;
    };
    for (int j = 0; j < ny; ++j) {
      const int y = box.YUP ? box.Y1 + j : box.Y2 - j;
      const int v = value(base, y);
      n += 1;
      sum += v;
      sumsq += static_cast<double>(v) * v;
      if (v >= threshold) {
        if (!inrun) first = y;
        last = y;
        inrun = true;
      } else if (inrun) {
        consider();
        inrun = false;
      }
    }
    // A run that reaches the edge of the box has met no pixel below the threshold to close it.
    if (inrun) consider();
    if (counted) {
      if (!begun) {
        begun = true;
        on_first = k == 0;
      }
      for (int y = lo; y <= hi; ++y) {
        const double v = value(base, y);
        ++npoints;
        sod += v;
        sxod += x * v;
        syod += y * v;
      }
      prev_lo = lo;
      prev_hi = hi;
    } else if (begun && finish()) {
      // Only an accepted mark stops the scan, so MEAN and SIGMA cover the whole box whenever no
      // mark is found.
      break;
    }
  }
  // A mark that runs into the last stripe has not been judged yet.
  if (!out.mark && begun) finish();
  if (n > 0) {
    out.MEAN = sum / n;
    const double var = sumsq / n - out.MEAN * out.MEAN;
    // Rounding can make the variance of a nearly uniform box slightly negative, which the square
    // root must not see.
    out.SIGMA = var > 0 ? std::sqrt(var) : 0.0;
  }
  return out;
}

namespace {

// One mark with the retry at mean + 5 sigma; `what` names it in the
// messages ("DIRECT BEAM" or "FIDUCIAL" with its number).
std::optional<MarkFound> search_with_retry(core::Units& u, const images::PEL& pel,
                                           const MarkBox& box, int thresh, double Q, bool beam,
                                           int fid) {
  MarkSearch r = find_mark(pel, box, thresh, Q);
  if (r.mark) return r.mark;
  // With MEAN 20 and SIGMA 4, T is 40: a first threshold of 60 leads to a second search at 40,
  // while one of 35 ends the search here.
  const int T = static_cast<int>(r.MEAN + 5.0 * r.SIGMA);
  if (T >= thresh) {
    u.msg(beam ? strf(" ** DIRECT BEAM NOT FOUND Even though threshold of %6d", thresh)
               : strf(" ** FIDUCIAL%2d NOT FOUND even though threshold of %6d", fid, thresh));
    u.msg(strf(" is less than 5 sigma above the mean od in search BOX (MEAN=%8.1f SIGMA=%8.1f)",
               r.MEAN, r.SIGMA));
    return std::nullopt;
  }
  u.msg(beam ? strf(" DIRECT BEAM NOT FOUND, Repeat search with threshold at %6d", T)
             : strf(" ** FIDUCIAL%2d NOT FOUND, Repeat search with threshold at %6d", fid, T));
  r = find_mark(pel, box, T, Q);
  if (!r.mark)
    u.msg(std::string(beam ? " DIRECT BEAM" : " FIDUCIAL") +
          " NOT FOUND with threshold at 5 sigma above meanod");
  return r.mark;
}

// Adding 0.5 before the cast rounds a non-negative position to the nearest pixel: 1234 with P =
// 0.2 gives 246.8 and so pixel 247.
int to_pixel(double pos, double P) { return static_cast<int>(pos * P + 0.5); }

}  // namespace

// The order matters: the fiducials fix the film centre, and the beam box is placed relative to
// that centre. Every early return leaves CCX and CCY as they were, but XCENF, YCENF and OMEGAF
// have been reset by then.
void FIDUS(rav::core::Program& p, int& NFOUND, int& ITHRESH, bool print_table) {
  core::Units& u = p.units;
  FilmCon& f = p.block<FilmCon>();
  const ScanPar& sc = p.block<ScanPar>();
  const core::RunDerived& rd = p.block<core::RunDerived>();
  const images::PEL& pel = p.block<images::ImageState>().pel;
  const double P = 0.01 / sc.PIXEL, Q = 40.0 * sc.PIXEL;
  const bool debug = u.debug(DEBUG_FIDUS);
  NFOUND = 0;
  // set-up
  if (f.NFID == 0) f.NFID = 1;
  const int nfid = std::min(f.NFID, MAXFID);
  const int half = static_cast<int>(rd.FIDHALF * P + 0.5);
  // the film centre starts in the middle of the scanned area (records of
  // 16-bit pixels: the record length in pixels is IYLEN)
  f.XCENF = static_cast<float>(1.25 * Q * pel.NREC);
  // The factor 1.25 Q equals 50 PIXEL, half a pixel in 10-micrometre units: 2000 pixels of 0.05 mm
  // give 5000, the middle of 100 mm.
  f.YCENF = static_cast<float>(1.25 * Q * pel.IYLEN);
  f.OMEGAF = 0.0f;
  std::array<int, MAXFID + 1> X{}, Y{}, DX{}, DY{}, NP{};
  std::array<bool, MAXFID + 1> found{};
  for (int i = 1; i <= nfid; ++i) {
    // FIDPOS holds the three x values first, then the three y values.
    const int nx = rd.FIDPOS[static_cast<std::size_t>(i - 1)],
              ny = rd.FIDPOS[static_cast<std::size_t>(3 + i - 1)];
    const int cx = to_pixel(nx + f.XCENF, P), cy = to_pixel(ny + f.YCENF, P);
    MarkBox box{cx - half, cx + half, cy - half, cy + half, nx < 0, ny < 0};
    // find_mark indexes the image straight from the box limits, so the box has to be checked
    // before the search.
    if (box.X1 < 1 || box.X2 > pel.NREC || box.Y1 < 1 || box.Y2 > pel.IYLEN) {
      ++u.NREJECT;
      u.msg(" Fiducial boxes extend outside scanned film area. PIXEL Coords are");
      u.msg(strf(" %8d%8d%8d%8d", box.X1, box.X2, box.Y1, box.Y2));
      core::STOPRUN(p);
    }
    if (debug)
      u.msgf(" FIDUS: fiducial%2d box stripes%6d to%6d pixels%6d to%6d", i, box.X1, box.X2, box.Y1,
             box.Y2);
    // A lowered threshold stays inside this call, so the next fiducial starts again from ITHRESH.
    const auto m = search_with_retry(u, pel, box, ITHRESH, Q, false, i);
    if (!m) continue;
    const auto k = static_cast<std::size_t>(i);
    found[k] = true;
    // Dividing by P turns pixels back into 10-micrometre units: pixel 247 at P = 0.2 becomes 1235.
    X[k] = static_cast<int>(std::lround(m->X / P));
    Y[k] = static_cast<int>(std::lround(m->Y / P));
    DX[k] = static_cast<int>((m->X - cx) / P);
    DY[k] = static_cast<int>((m->Y - cy) / P);
    NP[k] = m->NPOINTS;
    ++NFOUND;
  }
  if (print_table) {
    u.msg("    FIDUS NO.  X       Y       DX      DY   NO. POINTS");
    for (int i = 1; i <= nfid; ++i) {
      const auto k = static_cast<std::size_t>(i);
      if (found[k]) u.msgf(" %8d%8d%8d%8d%8d%8d", i, X[k], Y[k], DX[k], DY[k], NP[k]);
    }
  }
  // A single missing fiducial ends the work here, with the centre still in the middle of the scan
  // and no beam search made.
  if (NFOUND != f.NFID) return;
  // the film centre from fiducials 1 and 3, its rotation from 2 and 3
  if (nfid == MAXFID) {
    // Halves round up: X values of 1001 and 2000 give a centre of 1501.
    f.XCENF = static_cast<float>(std::floor((X[1] + X[3]) / 2.0 + 0.5));
    f.YCENF = static_cast<float>(std::floor((Y[1] + Y[3]) / 2.0 + 0.5));
    // OMEGAF is in radians, and zero when marks 2 and 3 share the same Y with mark 3 at the larger
    // X.
    f.OMEGAF = static_cast<float>(std::atan2(Y[3] - Y[2], X[3] - X[2]));
  }
  if (rd.FIDBEAMHALF == 0) return;
  // the direct beam about the camera constants, its box clipped to the image
  const int bh = static_cast<int>(rd.FIDBEAMHALF * P + 0.5);
  const int bx = to_pixel(f.CCX[0] + f.XCENF, P), by = to_pixel(f.CCY[0] + f.YCENF, P);
  MarkBox box{std::max(1, bx - bh),
              std::min(pel.NREC, bx + bh),
              std::max(1, by - bh),
              std::min(pel.IYLEN, by + bh),
              true,
              true};
  // Clipping turns the limits round when the box misses the image: with NREC 2000, bx 2100 and bh
  // 50, X1 is 2050 and X2 is 2000.
  if (box.X1 > box.X2 || box.Y1 > box.Y2) {
    u.msg(" ** The direct beam search box lies wholly outside the image: PIXEL Coords are");
    u.msg(strf(" %8d%8d%8d%8d", bx - bh, bx + bh, by - bh, by + bh));
    u.msg(
        " ** The camera constants are not changed (check FIDUCIAL BEAM and the camera constants)");
    return;
  }
  const auto m = search_with_retry(u, pel, box, ITHRESH, Q, true, 0);
  if (!m) return;
  const int xb = static_cast<int>(m->X / P), yb = static_cast<int>(m->Y / P);
  f.CCX[0] = static_cast<int>(xb - f.XCENF);
  f.CCY[0] = static_cast<int>(yb - f.YCENF);
  double xmm = xb * 0.01;
  // Only the printed position is mirrored; CCX was set above from the stripe as scanned.
  if (sc.INVERTX) xmm = pel.NREC * double(sc.PIXEL) - xmm;
  u.msg(strf(" Direct beam position located by search: %8.1f%8.1f", xmm, yb * 0.01));
  u.msg(strf(" Camera constants CCX:%8.2f CCY=%8.2f", f.CCX[0] * 0.01, f.CCY[0] * 0.01));
}

}  // namespace rav::geometry
