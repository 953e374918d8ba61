// Records shared by the suite's autoindexing: spots, the geometry block,
// target lengths and trial direct-lattice vectors.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace kyp {

// pi rounded to float, as the indexing's angles use it, and one degree in
// radians from it.
inline constexpr float INDEX_PI = 3.14159265358979323846f;
inline constexpr float INDEX_DEG_TO_RAD = INDEX_PI / 180.0f;

// One observed spot: detector position in pixels and the rotation range
// over which it was recorded, radians.
struct index_spot {
  float x = 0;
  float y = 0;
  float phi_start = 0;
  float phi_end = 0;
};
static_assert(sizeof(index_spot) == 16);

// The 20-value geometry block of the indexing. Beam and spot positions are
// pixels, distance and pixel size mm, the angles of the block degrees.
struct index_geometry {
  float wavelength = -1;               // 0: Angstrom
  float distance = -1;                 // 1: crystal to detector, mm
  float beam_x = 0;                    // 2: pixels
  float beam_y = 0;                    // 3: pixels
  float pixel_size = -1;               // 4: mm
  float y_scale = 0;                   // 5: pixel size along y over that along x
  float film_rotation = 0;             // 6: degrees (enters through the two matrices)
  float offset1 = 0;                   // 7: tilt about the detector's y axis, degrees
  float offset2 = 0;                   // 8: tilt about the detector's x axis, degrees
  float offset3 = 0;                   // 9: twist in the detector plane, degrees
  float det_to_lab[4] = {1, 0, 0, 1};  // 10-13: row by row
  float lab_to_det[4] = {1, 0, 0, 1};  // 14-17: row by row, the inverse
  float two_theta = 0;                 // 18: detector swing, degrees
  std::int32_t geometry_code = 0;      // 19: 1 cylindrical, 0 flat
};
static_assert(sizeof(index_geometry) == 80);

// A target length of the vector search: d = 1/L in reciprocal Angstrom, the
// best fit found so far for it, the fit-map cell that carries its boost
// (row -1 for none) and whether the last direction just won it.
struct target_vector {
  float d = 0;
  float best_fit = 0;
  std::int32_t row = -1;
  std::int32_t column = 0;
  std::int32_t flag = 0;
};
static_assert(sizeof(target_vector) == 20);

// A trial direct-lattice vector (Angstrom, laboratory frame), the square
// root of the spectral power found along it and its length.
struct t_vector {
  float x = 0;
  float y = 0;
  float z = 0;
  float n = 0;
  float length = 0;
};
static_assert(sizeof(t_vector) == 20);

// Bad input of the indexing programs (control input, peaks file, image):
// the message names the file or keyword at fault.
class IndexInputError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace kyp
