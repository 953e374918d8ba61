/*
 * Divides the detector into rectangular areas, one per standard profile, and works out how large
 * the measurement box must be in each. PROFBINS places the dividing lines, numbers the areas and
 * marks as genuine those that can hold reflections. RMAXR needs that result: from each genuine
 * area's greatest distance to the direct beam it derives a box size, evens out jumps between
 * neighbours and shrinks the raster box when a limit is exceeded. Both work on the same
 * ProfileLayout, with positions in units of 10 microns and box sizes in pixels. Areas, lines, rows
 * and columns all count from 1.
 */
#include "profbins.hpp"

#include <algorithm>
#include <climits>
#include <cmath>

#include "ravelt/core/errors.hpp"
#include "ravelt/core/units.hpp"

namespace rav::integrate {

// Rebuilds the layout from the settings and the detector geometry. The resolution limit gives a
// radius around the direct beam, the lines are placed from that radius unless the user gave them,
// and each cell between the lines becomes an area. Areas keep the limits of the lines as first
// placed, although the outer lines are moved afterwards.
void PROFBINS(KernelEnv& env, ProfileLayout& lay, const DetectorView& d) {
  const geometry::ProfileSettings& ps = env.set.profile;
  auto& u = env.u;
  // step 1
  lay.XPMAX.fill(0);
  lay.YPMAX.fill(0);
  lay.genuine.fill(false);
  for (auto& l : lay.xlim) l = {0, 0};
  for (auto& l : lay.ylim) l = {0, 0};
  // Zero means that a cell has no area. RMAXR relies on this when it looks up areas by column and
  // row, so stale numbers must not survive a second call.
  for (auto& c : lay.boxnum) c.fill(0);
  lay.first_box.fill(0);
  lay.CIRCULAR = d.CIRCULAR;
  lay.PRSET = ps.PROFLAYOUT;
  lay.HIGHRES = ps.HIGHRES;
  lay.LOWRES = ps.LOWRES;
  // At least two lines are needed in each direction to enclose an area; with fewer, the automatic
  // layout is used.
  lay.lines_given = ps.PROFLINES && ps.NXLINE >= 2 && ps.NYLINE >= 2;
  // Pixels per 10 micron unit, PIXEL being in mm: a 0.1 mm pixel gives f = 0.1, so 2000 pixels
  // span 20000 units and the middle lies at 10000.
  const float f = 1.0f / (100.0f * d.PIXEL);
  const float xmid = static_cast<float>(d.NXPIX) / 2.0f / f;
  const float ymid = static_cast<float>(d.NYPIX) / 2.0f / f;
  lay.scale = f;
  // step 2
  if (!lay.PRSET) {
    // The finest spacing in Angstrom chooses the layout: wavelength 1.0 with DSTMAX 0.5 gives 2.0,
    // below 2.5, hence the high resolution one. A DSTMAX of zero yields 99 and so the low
    // resolution one.
    const float dmin = d.DSTMAX > 0 ? d.WAVE / d.DSTMAX : 99.0f;
    lay.LOWRES = dmin >= 2.5f;
    lay.HIGHRES = !lay.LOWRES;
  }
  // step 3
  lay.OFFDET = std::fabs(d.XCEN - xmid) > 1500.0f || std::fabs(d.YCEN - ymid) > 1500.0f;
  // step 4
  if (lay.OFFDET && d.CIRCULAR && !lay.lines_given) {
    // The automatic layouts for a circular detector are centred on the image, which does not suit
    // a beam far from the middle, so the run stops here unless lines were given.
    for (const char* t : {" *** ERROR ***", " If the supplied direct beam coordinates are more than",
                          " 15mm from the centre of the detector,then the detector is",
                          " treated as being offset and the bins for the standard profiles",
                          " must be set up explicitly using PROFILE XLINES,YLINES"}) {
      u.msg(t);
      u.brief_line(t);
    }
    env.fatal();
  }
  // step 5: radii
  const double thmax = std::asin(std::min(1.0, static_cast<double>(d.DSTMAX) / 2.0));
  // Radius at which the resolution limit meets the detector, by Bragg's law. With DSTMAX 0.5 the
  // sine of theta is 0.25, tan(2 theta) is 0.553, and a distance of 10000 units gives 5533, or
  // 55.3 mm.
  const double rres = std::tan(2.0 * thmax) * d.XTOFD;
  const double R = d.RMAX > 0 ? std::min(rres, static_cast<double>(d.RMAX)) : rres;
  const double hxp = (d.NXPIX / 2 - 4) * d.PIXEL * 100.0, hyp = (d.NYPIX / 2 - 4) * d.PIXEL * 100.0;
  // A circular detector ends at its half width, a rectangular one reaches out to its corners, so
  // the half diagonal counts there. Both half widths were first reduced by 4 pixels.
  const double rphys = d.CIRCULAR ? hxp : std::sqrt(hxp * hxp + hyp * hyp);
  double ax = R / std::sqrt(2.0), ay = ax;
  if (!d.CIRCULAR) {
    // Dividing by the square root of 2 gives the half side of the square inscribed in the circle.
    // On a rectangular detector each direction is first limited to its own half width, so ax and
    // ay can differ.
    ax = std::min((d.NXPIX / 2) * d.PIXEL * 100.0, R) / std::sqrt(2.0);
    ay = std::min((d.NYPIX / 2) * d.PIXEL * 100.0, R) / std::sqrt(2.0);
  }
  const double W = d.NXPIX / f, H = d.NYPIX / f;
  // step 6: the window of an offset detector
  const double sgn = d.XREV ? 1.0 : -1.0;
  // The resolution circle's bounding square around the shifted centre, clipped to the image. XREV
  // reverses the direction in which XOFF counts.
  const double wx0 = std::max(0.0, xmid + sgn * d.XOFF - R), wx1 = std::min(W, xmid + sgn * d.XOFF + R);
  const double wy0 = std::max(0.0, ymid + d.YOFF - R), wy1 = std::min(H, ymid + d.YOFF + R);
  // step 7, 8: the lines
  const double XC = xmid, YC = ymid;
  // Both helpers fill from element 1, as all users of the lines expect. The arrays have seven
  // elements, which leaves room for at most six lines.
  auto set_lines = [&](std::array<float, 7>& L, int& n, std::initializer_list<double> v) {
    n = 0;
    for (double x : v) L[static_cast<std::size_t>(++n)] = static_cast<float>(x);
  };
  auto equal_parts = [&](std::array<float, 7>& L, int& n, double a, double b, int parts) {
    // One line more than there are parts: five parts from 0 to 15000 give six lines, 3000 apart.
    n = parts + 1;
    for (int i = 0; i <= parts; ++i)
      L[static_cast<std::size_t>(i + 1)] = static_cast<float>(a + (b - a) * i / parts);
  };
  if (lay.lines_given) {
    // The settings count lines from 0 and the layout from 1. Anything beyond the sixth line is
    // dropped because the layout has no room for it.
    lay.NXLINES = std::min(ps.NXLINE, 6);
    lay.NYLINES = std::min(ps.NYLINE, 6);
    for (int i = 1; i <= lay.NXLINES; ++i) lay.XLINES[static_cast<std::size_t>(i)] = ps.XLINE[static_cast<std::size_t>(i - 1)];
    for (int i = 1; i <= lay.NYLINES; ++i) lay.YLINES[static_cast<std::size_t>(i)] = ps.YLINE[static_cast<std::size_t>(i - 1)];
  } else if (lay.HIGHRES && !d.CIRCULAR && lay.OFFDET) {
    equal_parts(lay.XLINES, lay.NXLINES, wx0, wx1, 5);
    equal_parts(lay.YLINES, lay.NYLINES, wy0, wy1, 5);
  } else if (lay.HIGHRES) {
    // Six lines each way make 25 areas. With the centre at 10000, R 8000 and a half width of
    // 10000, ax is 5657 and the lines fall at 2000, 4343, 7525, 12475, 15657 and 18000.
    set_lines(lay.XLINES, lay.NXLINES,
              {std::max(0.0, XC - R), XC - ax, XC - 0.4375 * ax, XC + 0.4375 * ax, XC + ax, std::min(W, XC + R)});
    set_lines(lay.YLINES, lay.NYLINES,
              {std::max(0.0, YC - R), YC - ay, YC - 0.4375 * ay, YC + 0.4375 * ay, YC + ay, std::min(H, YC + R)});
  } else if (!d.CIRCULAR && lay.OFFDET) {
    equal_parts(lay.XLINES, lay.NXLINES, wx0, wx1, 3);
    equal_parts(lay.YLINES, lay.NYLINES, wy0, wy1, 3);
  } else {
    const double dd = R * 0.3888889;
    // Four lines each way make 9 areas, the middle strip being wider than the outer ones: for a
    // centre at 10000 and R 8000 the lines are 2000, 6889, 13111 and 18000.
    set_lines(lay.XLINES, lay.NXLINES, {std::max(0.0, XC - R), XC - dd, XC + dd, std::min(W, XC + R)});
    set_lines(lay.YLINES, lay.NYLINES, {std::max(0.0, YC - R), YC - dd, YC + dd, std::min(H, YC + R)});
  }
  // step 9: number the areas
  lay.NPBOX = 0;
  // Numbers run down a column before moving to the next, so with five rows the third area of
  // column 2 is number 8. Once NPROFMAX is reached, the remaining cells keep number 0.
  for (int c = 1; c < lay.NXLINES; ++c)
    for (int r = 1; r < lay.NYLINES; ++r) {
      if (lay.NPBOX >= NPROFMAX) break;
      const int k = ++lay.NPBOX;
      if (r == 1) lay.first_box[static_cast<std::size_t>(c)] = k;
      const float x0 = lay.XLINES[static_cast<std::size_t>(c)], x1 = lay.XLINES[static_cast<std::size_t>(c + 1)];
      const float y0 = lay.YLINES[static_cast<std::size_t>(r)], y1 = lay.YLINES[static_cast<std::size_t>(r + 1)];
      // Distance from the direct beam, not from the image centre, to the farther side of the area.
      // RMAXR sizes the box from it, so the size suits the area's worst case.
      lay.XPMAX[static_cast<std::size_t>(k)] = std::max(std::fabs(x0 - d.XCEN), std::fabs(x1 - d.XCEN));
      lay.YPMAX[static_cast<std::size_t>(k)] = std::max(std::fabs(y0 - d.YCEN), std::fabs(y1 - d.YCEN));
      lay.boxnum[static_cast<std::size_t>(c)][static_cast<std::size_t>(r)] = k;
      lay.xlim[static_cast<std::size_t>(k)] = {static_cast<int>(x0), static_cast<int>(x1)};
      lay.ylim[static_cast<std::size_t>(k)] = {static_cast<int>(y0), static_cast<int>(y1)};
      // step 10: a corner strictly inside both circles
      bool g = false;
      for (float cx : {x0, x1})
        for (float cy : {y0, y1}) {
          const double dr = (cx - d.XCEN) * (cx - d.XCEN) + (cy - d.YCEN) * (cy - d.YCEN);
          const double dp = (cx - xmid) * (cx - xmid) + (cy - ymid) * (cy - ymid);
          // The two circles have different centres: the resolution limit is measured from the
          // direct beam and the physical edge from the middle of the image. The full resolution
          // radius is used here, not the one capped by RMAX.
          if (dr < rres * rres && dp < rphys * rphys) g = true;
        }
      lay.genuine[static_cast<std::size_t>(k)] = g;
    }
  // step 11
  if (lay.HIGHRES && d.CIRCULAR && lay.NPBOX == 25)
    for (int k : {1, 5, 21, 25}) lay.genuine[static_cast<std::size_t>(k)] = false;
  // A single area can enclose the whole circle without having a corner inside it, so the corner
  // test must not rule it out.
  if (lay.NPBOX == 1) lay.genuine[1] = true;
  // step 12
  if (!lay.lines_given) {
    // The outer strips are stretched to the image edges only after the areas were described. The
    // limits, distances and genuine flags therefore still refer to the narrower region around the
    // resolution circle.
    lay.XLINES[1] = 0.0f;
    lay.XLINES[static_cast<std::size_t>(lay.NXLINES)] = static_cast<float>(W);
    lay.YLINES[1] = 0.0f;
    lay.YLINES[static_cast<std::size_t>(lay.NYLINES)] = static_cast<float>(H);
  }
  // step 13
  if (u.debug(DEBUG_PRSE)) {
    u.msgf(" Thetamax (deg)%8.2f Radius of resln limit (mm)%8.2f Physical radial limit%8.2f",
           thmax * 180.0 / M_PI, rres / 100.0, rphys / 100.0);
    u.msgf(" HIGHRES %d LOWRES %d OFFDET %d PRSET %d CIRCULAR %d", lay.HIGHRES, lay.LOWRES,
           lay.OFFDET, lay.PRSET, d.CIRCULAR);
    u.msgf(" Centre of image (10mu units) XMID,YMID%10.1f%10.1f", xmid, ymid);
    u.msgf(" Direct beam coords (10 mu)  XCEN,YCEN%10.1f%10.1f", d.XCEN, d.YCEN);
    if (lay.OFFDET) {
      u.msgf(" X limits for offset detector (mm):%8.2f%8.2f", wx0 / 100.0, wx1 / 100.0);
      u.msgf(" Y limits for offset detector (mm):%8.2f%8.2f", wy0 / 100.0, wy1 / 100.0);
      u.msgf(" XOFF,YOFF%10.1f%10.1f", d.XOFF, d.YOFF);
    }
    for (int k = 1; k <= lay.NPBOX; ++k) {
      const auto kk = static_cast<std::size_t>(k);
      u.msgf(" Num%3d Genuine %d XPMAX,YPMAX%9.1f%9.1f Box X coords (10mu)%7d%7d Box Y coords (10mu)%7d%7d", k,
             lay.genuine[kk] ? 1 : 0, lay.XPMAX[kk], lay.YPMAX[kk], lay.xlim[kk][0], lay.xlim[kk][1], lay.ylim[kk][0],
             lay.ylim[kk][1]);
    }
    auto lines = [&](const char* axis, const std::array<float, 7>& L, int n) {
      std::string t = core::strf(" Number of %s-lines%3d Coords (10 mu units)", axis, n);
      for (int i = 1; i <= n; ++i) t += core::strf("%9.1f", L[static_cast<std::size_t>(i)]);
      u.msg(t);
    };
    lines("X", lay.XLINES, lay.NXLINES);
    lines("Y", lay.YLINES, lay.NYLINES);
  }
}

namespace {

// Makes a growth even so that a box with an odd side stays odd and keeps its centre pixel. Odd
// values go up: 3 gives 4 and -1 gives 0. Division truncates towards zero, so -3 and -4 both give
// -2.
int even(int g) { return 2 * ((g + 1) / 2); }

// A box growth in pixels as an integer, held within a million either way:
// far beyond any detector (the limits below then shrink or refuse the box),
// and never beyond what an int holds, whatever geometry produced it.
int growth(double g) {
  // Converting a double that an int cannot hold is undefined behaviour, hence the limits before
  // the cast. The first test is written as a negation because every comparison with NaN is false.
  constexpr double kLimit = 1.0e6;
  if (!(g > -kLimit)) return -static_cast<int>(kLimit);  // NaN too
  if (g > kLimit) return static_cast<int>(kLimit);
  return static_cast<int>(g);
}

}  // namespace

// Sizes the box of every genuine area from the raster box in env.set.raster and shrinks that
// raster in place, starting over, until all sizes fit. On return `status` is 0 when the raster was
// left alone, 1 when it was reduced and 2 when a limit is still exceeded and the rim concerned has
// nothing left to give. In the last case earlier reductions stay in force.
void RMAXR(KernelEnv& env, ProfileLayout& lay, const DetectorView& d, int rref, float thickness,
           int& status) {
  auto& bs = env.set.raster;
  auto& u = env.u;
  status = 0;
  bool reduced = false;
  const double f = 1.0 / (100.0 * d.PIXEL);
  // A scale that is zero or negative counts as 1, which keeps it from dividing the terms below by
  // zero.
  const double s = d.DSCALE > 0 ? d.DSCALE : 1.0;
  const double D = d.XTOFD;
  const bool debug = u.debug(DEBUG_RMAX);
  if (debug) u.msg(" **** DEBUG OUTPUT FROM RMAXR ****");
  for (;;) {
    // step 1
    const double q = 0.75 * rref;
    // The raster's peak size is taken to hold at q, three quarters of the reference radius. K is
    // the quadratic growth with radius and B the linear growth due to `thickness`.
    const double dpix = D * f;
    const double K = 0.5 / (dpix * dpix * s * s);
    const double B = thickness / (D * s);
    // step 2
    const int rx = std::max(bs.NRX, bs.NC - (bs.NYS / 2 - 1));
    const int ry = std::max(bs.NRY, bs.NC - (bs.NXS / 2 - 1));
    // What remains of the raster after the rims is the peak. With sides of 21, NRX 4 and NC 12,
    // the second candidate is 12 - 9 = 3, so the rim is 4 and the peak 13 pixels wide.
    const double px = bs.NXS - std::max(0, 2 * rx), py = bs.NYS - std::max(0, 2 * ry);
    // step 3
    const double uu = f * thickness * q / (D * s);
    const double v = q * q / (2.0 * D * D) + 1.0;
    // Runs the growth backwards from radius q to find the peak size at the centre. For D 10000, q
    // 6000, scale 1 and no thickness, v is 1.18 and a 13 pixel peak becomes 11.02.
    const double wx = (px - uu) / v, wy = (py - uu) / v;
    const double Ax = wx * K, Ay = wy * K, Cx = px - wx, Cy = py - wy;
    if (debug) {
      u.msgf(" Peak size of%6.1f%6.1f pixels at radius%8.1f mm becomes%6.1f%6.1f at centre of image", px, py,
             q / 100.0, wx, wy);
      u.msg(" Box number     XMAX      YMAX    NX   NY");
    }
    // step 4
    int kminx = 0, kminy = 0;
    for (int k = 1; k <= lay.NPBOX; ++k) {
      const auto kk = static_cast<std::size_t>(k);
      if (!lay.genuine[kk]) continue;
      const double xr = lay.XPMAX[kk] * f, yr = lay.YPMAX[kk] * f;
      // Peak size expected at the area's far side minus the raster's peak, added to the raster's
      // side. Continuing that example with 0.1 mm pixels and XPMAX 10000: 5.51 - 1.98 + 0.5 =
      // 4.03, cut to 4, so a side of 21 becomes 25. Close to the beam the growth can be negative.
      lay.NX[kk] = bs.NXS + even(growth(Ax * xr * xr + B * xr - Cx + 0.5));
      lay.NY[kk] = bs.NYS + even(growth(Ay * yr * yr + B * yr - Cy + 0.5));
      if (debug) u.msgf(" %6d     %9.1f %9.1f%6d%5d", k, xr, yr, lay.NX[kk], lay.NY[kk]);
      if (kminx == 0 || lay.NX[kk] < lay.NX[static_cast<std::size_t>(kminx)]) kminx = k;
      if (kminy == 0 || lay.NY[kk] < lay.NY[static_cast<std::size_t>(kminy)]) kminy = k;
    }
    // Smoothing needs a smallest area to start from. The maxima are not updated on this path.
    if (kminx == 0) return;  // no genuine area
    const int ncol = lay.NXLINES - 1, nrow = lay.NYLINES - 1;
    // steps 5 and 6: smoothing along the columns (NX) and along the rows (NY)
    auto area_at = [&](bool along_x, int line, int i) {
      const int c = along_x ? line : i, r = along_x ? i : line;
      return static_cast<std::size_t>(lay.boxnum[static_cast<std::size_t>(c)][static_cast<std::size_t>(r)]);
    };
    // In one column (row) the first genuine area is held within 2 of the
    // reference, and the later ones with it; its size becomes the reference.
    auto smooth = [&](bool along_x, int line, int& ref) {
      auto& size = along_x ? lay.NX : lay.NY;
      const int n = along_x ? nrow : ncol;
      for (int i = 1; i <= n; ++i) {
        const auto k = area_at(along_x, line, i);
        if (k == 0 || !lay.genuine[k]) continue;
        // Only the first genuine area of the line is tested. If it is within the allowance, the
        // later ones keep their sizes even when they are larger.
        if (size[k] > ref + 2) {
          for (int i2 = i; i2 <= n; ++i2) {
            const auto k2 = area_at(along_x, line, i2);
            if (k2 != 0 && lay.genuine[k2]) size[k2] = ref + 2;
          }
        }
        ref = size[k];
        return;
      }
    };
    // Widths are evened out from column to column and heights from row to row, outwards from the
    // line holding the smallest box. Each direction starts again from that smallest size, so
    // widths of 21, 27, 27 become 21, 23, 25. The starting line itself is not changed.
    for (bool along_x : {true, false}) {
      const int start = along_x ? lay.column(kminx) : lay.row(kminy);
      const int nlines = along_x ? ncol : nrow;
      const int least = along_x ? lay.NX[static_cast<std::size_t>(kminx)] : lay.NY[static_cast<std::size_t>(kminy)];
      int ref = least;
      for (int l = start + 1; l <= nlines; ++l) smooth(along_x, l, ref);
      ref = least;
      for (int l = start - 1; l >= 1; --l) smooth(along_x, l, ref);
    }
    // step 7
    lay.maxNX = lay.maxNY = lay.maxNXNY = 0;
    for (int k = 1; k <= lay.NPBOX; ++k) {
      const auto kk = static_cast<std::size_t>(k);
      if (!lay.genuine[kk]) continue;
      lay.maxNX = std::max(lay.maxNX, lay.NX[kk]);
      lay.maxNY = std::max(lay.maxNY, lay.NY[kk]);
      // Two sides of up to a million pixels would overflow an int when multiplied, so the product
      // is formed in 64 bits and clamped before it is stored.
      const long long area = static_cast<long long>(lay.NX[kk]) * lay.NY[kk];
      lay.maxNXNY = std::max(lay.maxNXNY, static_cast<int>(std::min<long long>(area, INT_MAX)));
    }
    // step 8: the limits
    const bool big = lay.maxNXNY > MAXBOX;
    const bool wide = lay.maxNX > MAXDIM || lay.maxNY > MAXDIM;
    // Every size above depends on the raster, so after a reduction the whole calculation is
    // repeated, and the loop ends here once both limits are met.
    if (!big && !wide) break;
    // shrink each side allowed to shrink (X and Y when too many pixels, the
    // oversized sides when a side is too long) whose rim is above 1
    const bool shrink_x = bs.NRX > 1 && (big || lay.maxNX > MAXDIM);
    const bool shrink_y = bs.NRY > 1 && (big || lay.maxNY > MAXDIM);
    // Too many pixels allow both sides to shrink, an overlong side only itself. A rim is never
    // taken below 1, which guarantees that the loop ends.
    if (!shrink_x && !shrink_y) {
      if (!big) {
        u.msgf(" EXPANDED BOX DIMENSION LARGER THAN%4d PIXELS ", MAXDIM);
        u.msgf(" Actual size is%4d in X and %4d in Y", lay.maxNX, lay.maxNY);
        u.msg(" Reduce the box dimensions or change parameter MAXDIM and recompile program");
      } else {
        u.msgf(" Expanded measurement box is%6d pixels which is bigger than maximum allowed (%5d)",
               lay.maxNXNY, MAXBOX);
        if (env.set.profile.FIXBOX) {
          u.msg(" Reduce the overall size of measurement box (keyword RASTER) or change");
          u.msg("  parameter MAXBOX and recompile program");
        } else {
          u.msg(" Either reduce the overall size of measurement box (keyword RASTER) or change the");
          u.msg("  ratio of the number of background pixels");
          u.msg(" to the number of peak pixels (keywords PROFILE RATIO x, default value is 2)");
          u.msg(" used in the optimisation of the overall size of the measurement box");
          u.msg(" or decrease the effectivespot size by increasing the tolerance");
          u.msg(" (Keywords PROFILE TOLERANCE x) or change parameter MAXBOX and recompile program");
        }
      }
      status = 2;
      return;
    }
    reduced = true;
    status = 1;
    if (shrink_x) {
      // Two pixels off the side and one off the rim on each edge leave NXS - 2 * NRX unchanged: 21
      // with rim 4 and 19 with rim 3 both hold 13. The loss falls on the background.
      bs.NXS -= 2;
      bs.NRX -= 1;
    }
    if (shrink_y) {
      bs.NYS -= 2;
      bs.NRY -= 1;
    }
    // MAXR is the pixel count of the raster box and has to follow each change of its sides.
    bs.MAXR = bs.NXS * bs.NYS;
  }
  // step 9
  if (reduced) {
    u.log_line(" ***** WARNING *****");
    u.log_line(
        core::strf(" Overall dimensions of measurement box reduced to%4d%4d to avoid box becoming",
                   bs.NXS, bs.NYS));
    u.log_line(core::strf(" too large (maximum number of pixels is%5d)", MAXBOX));
    u.log_line(" If this makes the number of background pixels unacceptably small, change the parameter");
    u.log_line(" MAXBOX with a global edit and recompile the program.");
  }
  if (debug) {
    u.msg(" Final box sizes");
    for (int k = 1; k <= lay.NPBOX; ++k)
      u.msgf(" Box%3d Valid %d Modified Size%4d%4d", k, lay.genuine[static_cast<std::size_t>(k)] ? 1 : 0,
             lay.NX[static_cast<std::size_t>(k)], lay.NY[static_cast<std::size_t>(k)]);
  }
}

}  // namespace rav::integrate
