// Display geometry: resolution of a detector position, spacing between two
// spots, millimetres to pixels, rectangle statistics, circles on the image
// and the least-squares circle through clicked points.
//
// Laboratory frame: the beam travels along -z; with swing 0 the detector is
// normal to it at z = -D. A detector position (x, y) mm is the point
// x ex + y ey + n with ex, ey, n the columns of the detector matrix M of
// DSPROT (matrices column by column, as ravelt/geometry/matrix.hpp).
#pragma once

#include <array>
#include <vector>

#include "ravelt/core/program.hpp"
#include "ravelt/geometry/crystal.hpp"

namespace rav::display {

using geometry::Mat3;
using geometry::Vec3;

// Detector matrix and normal for distance D (mm) and swing angle (degrees).
void DSPROT(float D, float swing, Mat3& M, Vec3& n);
// The point where the ray along `dir` meets the detector plane of normal n
// at distance D, mapped by T; false (q unchanged) when the ray is parallel
// to the plane.
bool DSPPRJ(const Vec3& dir, float D, const Mat3& T, const Vec3& n, Vec3& q);
// 1 / |unit(M v) + w|; 1000 when that length is 0.
float DSPRES(const Mat3& M, const Vec3& v, const Vec3& w);
// Resolution (Angstrom) of pixel (X, Y); 1000 lambda at the direct beam.
float RESRAD(core::Program& p, int X, int Y, float D, float swing, float lambda);
// Spacing (Angstrom) of N orders between two spots given as (Y, X) pixel
// pairs; 0 for two spots of equal scattering vector.
float DSPCEL(core::Program& p, const std::array<float, 4>& points, int N, float D, float swing,
             float lambda);
// Detector millimetres (x, y) to pixels: outside = -1 when the position is
// off the image or on its last row or column, else 0. x and y are
// overwritten with the rotated position (0.01 mm).
void DSPMMP(core::Program& p, float& x, float& y, float& py, float& px, int& outside);
// Mean and r.m.s. of the pixels of the rectangle (X1, Y1)-(X2, Y2) of the
// current image; a single pixel, row or column gives its first pixel, rms 0, n 0.
void DSPSTA(core::Program& p, int X1, int Y1, int X2, int Y2, float& mean, float& rms, int& n);
// A circle of centre (Xc, Yc) and radius R (mm, scanner frame) in bundle 5.
void DSPCIR(core::Program& p, float Xc, float Yc, float R, int colour);
// The points of DSPCIR's polygon (N + 1 points, the last repeats the first);
// empty when nothing is drawn.
void dspcir_points(core::Program& p, float Xc, float Yc, float R, std::vector<int>& x,
                   std::vector<int>& y);

// Least-squares circle x^2 + a y^2 + b x + c y + e = 0 through the points
// (pairs of pixel X, Y; X below -998 marks a deleted point). Fewer than four
// active points: R = -1 and no report. Otherwise the report and the
// question of VQZCFR follow. Returns false for singular normal equations.
struct CircleFit {
  float x0 = 0, y0 = 0, R = -1, yfactor = 0, rms = 0;
};
bool fit_circle(core::Program& p, const std::vector<std::array<int, 2>>& points, float yscale,
                CircleFit& f);
void FITCIR(core::Program& p, const std::vector<std::array<int, 2>>& points,
            std::array<float, 2>& centre, float& R, float yscale);

}  // namespace rav::display
