// Resolution circles on the image (VQZCIR with its frame CIRSETUP), one
// circle of given centre and radius (VQZDRC), point marks (VQZSYM), the
// instructions of circle fitting (VQZINS) and the fit report (VQZCFR).
// Circles are polygons of about 4 mm segments in bundle 3, colour 6; a
// circle that leaves the image is drawn as separate arcs.
#pragma once

#include <array>
#include <vector>

#include "dspgeom.hpp"
#include "ravelt/core/program.hpp"

namespace rav::display {

// Circle resolutions: n circles from d_min outwards, equally spaced in
// reciprocal length (n = 4, d_min = 2 gives 2.0, 2.667, 4.0 and 8.0).
std::vector<float> circle_resolutions(int n, float dmin, float lambda);

void CIRSETUP(float D, float swing, Vec3& beam, Mat3& frame, Mat3& inverse, Vec3& ref);

// Draws the n circles for distance D (mm), swing (degrees) and lambda;
// returns their resolutions. A circle under half a segment in radius is not
// drawn (its resolution is still returned).
std::vector<float> VQZCIR(core::Program& p, int n, float dmin, float D, float swing, float lambda);

// The polylines VQZCIR draws for one resolution: each a list of pixel
// points (X, Y); a polyline ends where the circle leaves the image.
std::vector<std::vector<std::array<int, 2>>> circle_arcs(core::Program& p, float st, float D,
                                                         float swing);

// One circle of centre (mm) and radius (mm), with its centre marked.
void VQZDRC(core::Program& p, const std::array<float, 2>& centre, float radius);

// Symbol 3 at pixel (X, Y) in `colour` when it lies inside the image.
void VQZSYM(core::Program& p, int X, int Y, int colour);

void VQZINS(core::Program& p);

// The fit report of `count` active points and the beam question; with
// fewer than four points only the clean-up (window closed, marks removed).
void VQZCFR(core::Program& p, int stored, int count, const std::array<float, 2>& centre,
            float radius, float yfactor, float rms);

}  // namespace rav::display
