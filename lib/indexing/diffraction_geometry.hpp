// The indexing's model of the rotation experiment: beam along +z, crystal
// turned about +y (r' = Ry(phi) r), a flat detector at distance D with
// optional tilts, twist, two-theta swing and an in-plane film rotation.
//
// Positions follow index_geometry (beam and spots in pixels, distance and
// pixel size in mm, the angles of the block in degrees); rotation angles of
// spots are radians. pi is atan2(0, -1) rounded to float.
#pragma once

#include "index_types.hpp"
#include "vector_math.hpp"

namespace kyp {

// Return codes of the Ewald-sphere routines.
inline constexpr int EWALD_OK = 0;
inline constexpr int EWALD_NOT_IN_RANGE = 1;
inline constexpr int EWALD_NEVER = 2;

// Rotation angles (degrees, 0 to 360) at which r meets the Ewald sphere;
// rxz = distance from the rotation axis, r2 = |r|^2. EWALD_NEVER when it
// never does (also for a vector on the rotation axis).
int xyz_2_ewald_phis(const vector3* r, const float* wavelength, float* rxz, float* r2, float* phi_a,
                     float* phi_b);

// Detector position (pixels) of r turned by phi (radians); lab = lambda r'.
void rs_2_detector(const vector3* r, const float* phi, const float* wavelength,
                   const index_geometry* geometry, float* lab, float* position);

// Prediction at the solution closer to the middle of the range: flag 1 for
// phi_a, -1 for phi_b; EWALD_NEVER (position 0, 0, flag 0, phi untouched).
int xyz_2_rs_single(vector3 r, index_geometry geometry, float wavelength, const float* phi_start,
                    const float* phi_end, float* position, float* phi, int* flag, float* lab);

// Prediction within the range widened by the reflection's angular width for
// the spread: EWALD_OK, EWALD_NOT_IN_RANGE (phi untouched) or EWALD_NEVER.
int xyz_2_rs_in_range(vector3 r, index_geometry geometry, float wavelength, const float* spread,
                      const float* phi_start, const float* phi_end, float* position, float* phi,
                      int* flag, float* lab);

// xyz_2_rs_single for points 0..last with a common range; lab is three
// floats per point.
void xyz_2_rs_list(const vector3* points, int last, index_geometry geometry, float wavelength,
                   float phi_start, float phi_end, index_spot* positions, float* phi, int* flag,
                   float* lab);
// The same, writing only x and y of each record.
void xyz_2_position_list(const vector3* points, int last, index_geometry geometry, float wavelength,
                         float phi_start, float phi_end, index_spot* out);

// Reciprocal-space vectors at rotation angle 0 of observed spots (pixels,
// or mm from the beam when in_mm is non-zero), turned back by the middle of
// each spot's rotation range.
void spots_2_xyz(int count, index_geometry geometry, const index_spot* spots, vector3* out,
                 int in_mm);

// Keeps the points with 1/d_max^2 < |r|^2 < 1/d_min^2, copying them to out
// and moving their spot records forward in place; prints the range kept and
// returns the number kept.
int xyz_resolution_cut(int count, const vector3* points, index_spot* spots, float d_max,
                       float d_min, vector3* out);

}  // namespace kyp
