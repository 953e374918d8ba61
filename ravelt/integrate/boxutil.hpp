// Small routines around the measurement box:
//   RASTCHK    checks a raster at set-up: prints its mask, counts its peak and
//              background pixels and raises BGFRAC (for the rest of the run)
//              until the background of the first plane spans at least half
//              the box's height and width;
//   PROFCORR   correlation of a box with a standard profile;
//   BGPKTEST   whether a box's background holds a stronger feature than its
//              peak (PROFILE DISCARD);
//   CENT9      the nine central pixels of a box;
//   PROFSLOPE  mean slope of a one-dimensional profile from its centre out;
//   FANAREA, QUADAREA  areas of the quadrilaterals of the variable profiles.
// Box layout and masks: see setmask.hpp (record p outer, position q fastest;
// mask 1 peak, -1 background, 0 excluded).
#pragma once

#include <array>
#include <string>
#include <vector>

#include "eval.hpp"

namespace rav::integrate {

// Prints the mask of raster `r` as a picture and fills `grid` (NY lines of
// NX characters from the top line, '-' background, '*' excluded, ' ' peak).
// Fewer than 3 peak pixels, or a BGFRAC that would have to exceed 1.0, end
// the run (env.fatal()); a box without background is a warning (counted in
// env.warnings).
void RASTCHK(KernelEnv& env, const int* mask, const geometry::Raster& r, std::vector<std::string>& grid);

// RASTCHK on the run's raster (the measurement box of the RASTER keyword),
// its warnings added to the run's count: the check of the precession
// set-up after each raster edit (geometry::PrecessionHooks).
void check_run_raster(rav::core::Program& p);

// Correlation of the box (nx by ny) with the profile (nxp by nyp) over the
// profile pixels whose mask is positive and that lie in the box (the box's
// central nxp by nyp part), each taken less its own minimum; 0 when
// degenerate.
float PROFCORR(const int* box, int nx, int ny, const int* prof, const int* pmask, int nxp, int nyp);

// Sets `flag` to 1 when the largest excess of a peak pixel over the plane
// a[9..11] is below `ratio` times the largest excess of a background pixel
// (less 1.5 standard deviations of the plane's constant); never clears it.
void BGPKTEST(const KernelEnv& env, const int* box, const geometry::Raster& r, const int* mask, const Aspot& a,
              float ratio, int& flag);

// The nine central pixels (1-based numbers), column by column.
std::array<int, 9> CENT9(KernelEnv& env, const geometry::Raster& r);

// Mean fall per pixel of values(-n..n) (values[i + n]) from the centre out,
// over the first n - m steps on both sides:
//   [sum over i = 1..n-m of (v(i-1) - v(i)) + (v(1-i) - v(-i))] / (2 (n - m));
// 0 when m >= n.
float PROFSLOPE(const float* values, int n, int m);

// Half the sum of the absolute cross products of the vectors from the point
// (x, y) to consecutive corners: the quadrilateral's area when the point lies
// inside it, more when it lies outside.
float FANAREA(float x, float y, const std::array<float, 4>& cx, const std::array<float, 4>& cy);
// The area of a convex quadrilateral: FANAREA about the mean of its corners.
float QUADAREA(const std::array<float, 4>& cx, const std::array<float, 4>& cy);

}  // namespace rav::integrate
