// Diffraction geometry of the indexing: Ewald-sphere angles, detector
// positions and their inverse.
#include "diffraction_geometry.hpp"

#include <cmath>
#include <cstdio>

namespace kyp {
namespace {

// Converts between reciprocal-lattice vectors and detector positions. Going forward,
// xyz_2_ewald_phis finds the two rotation angles at which a vector meets the Ewald sphere,
// xyz_2_rs_single or xyz_2_rs_in_range picks one, and rs_2_detector projects the rotated vector
// and applies tilts, twist and swing. spots_2_xyz undoes those steps in the opposite order, so a
// change to one direction needs its counterpart in the other. The Ewald angles are in degrees
// inside this code, but callers pass and receive phi in radians.
constexpr float kPi = INDEX_PI;
constexpr float kDegToRad = INDEX_DEG_TO_RAD;

// Angle tests of the block: only angles above 0.001 degree in size apply.
bool applies(float degrees) { return std::fabs(degrees) > 0.001f; }

}  // namespace

// Rotating r about y by phi gives a z component of rxz * cos(phi + b), and the sphere is met where
// that equals -wavelength * r2 / 2. Hence phi is a - b or -a - b. For r = (0, 0, 1) and wavelength
// 1, c is -0.5, a is 120 and b is 0, giving 120 and 240 degrees. On EWALD_NEVER rxz and r2 are set
// but the angles are not.
int xyz_2_ewald_phis(const vector3* r, const float* wavelength, float* rxz, float* r2, float* phi_a,
                     float* phi_b) {
  // step 1
  *rxz = std::sqrt(r->x * r->x + r->z * r->z);
  *r2 = r->x * r->x + r->y * r->y + r->z * r->z;
  // step 2: a vector on the rotation axis never meets the sphere.
  if (*rxz == 0.0f) return EWALD_NEVER;
  const float c = -*wavelength * *r2 / (2.0f * *rxz);
  // The vector lies too close to the rotation axis to reach the sphere at any angle.
  if (std::fabs(c) > 1.0f) return EWALD_NEVER;
  // step 3
  const float a = std::atan2(std::sqrt(1.0f - c * c), c) * 180.0f / kPi;
  float b = std::atan2(r->x, r->z) * 180.0f / kPi;
  if (b < 0) b += 360.0f;
  // step 4
  auto wrap = [](float p) {
    // One turn is enough, as a lies in 0..180 and b in 0..360.
    if (p < 0) return p + 360.0f;
    if (p > 360.0f) return p - 360.0f;
    return p;
  };
  *phi_a = wrap(a - b);
  *phi_b = wrap(360.0f - a - b);
  return EWALD_OK;
}

// `phi` is in radians, while the offsets and two_theta of the geometry are in degrees.
void rs_2_detector(const vector3* r, const float* phi, const float* wavelength,
                   const index_geometry* g, float* lab, float* position) {
  const float lambda = *wavelength;
  const float cp = std::cos(*phi);
  const float sp = std::sin(*phi);
  // step 1
  const float rx = r->x * cp + r->z * sp;
  const float ry = r->y;
  const float rz = -r->x * sp + r->z * cp;
  lab[0] = lambda * rx;
  lab[1] = lambda * ry;
  lab[2] = lambda * rz;
  // step 2
  const float d = g->distance;
  // The z component, in units of 1/wavelength, of the diffracted beam: the direct beam (0, 0, 1)
  // plus lab. Dividing by it projects the beam onto the plane at distance d.
  const float w = 1.0f + lambda * rz;
  float x = d * lambda * rx / w;
  float y = d * lambda * ry / w;
  // step 3: first tilt
  if (applies(g->offset1)) {
    const float a = g->offset1 * kDegToRad;
    x = x / (std::cos(a) + std::sin(a) * x / d);
    // Uses the x just updated; spots_2_xyz inverts exactly this form, so the two lines must not be
    // swapped. The second tilt does the same with y first.
    y = y * (1.0f - std::sin(a) * x / d);
  }
  // step 4: second tilt
  if (applies(g->offset2)) {
    const float b = g->offset2 * kDegToRad;
    y = y / (std::cos(b) + std::sin(b) * y / d);
    x = x * (1.0f - std::sin(b) * y / d);
  }
  // step 5: twist
  if (applies(g->offset3)) {
    const float c = g->offset3 * kDegToRad;
    const float nx = x * std::cos(c) - y * std::sin(c);
    const float ny = x * std::sin(c) + y * std::cos(c);
    x = nx;
    y = ny;
  }
  // step 6: two-theta swing
  if (applies(g->two_theta)) {
    const float s = g->two_theta * kDegToRad;
    const float t = std::atan(x / d);
    const float gg = t - s;
    // Near 90 degrees the tangent grows without bound, so such a spot is put at zero offset, which
    // step 7 maps to the beam position.
    if (std::fabs(gg) > 1.5f) {
      x = 0;
      y = 0;
    } else {
      // Adding tan(s) keeps the direct beam fixed: x = 0 gives gg = -s, and the two tangents
      // cancel.
      x = d * (std::tan(gg) + std::tan(s));
      y = y * std::cos(t) / std::cos(gg);
    }
  }
  // step 7
  const float* m = g->lab_to_det;
  position[0] = (m[0] * x + m[1] * y) / g->pixel_size + g->beam_x;
  position[1] = (m[2] * x + m[3] * y) / (g->pixel_size * g->y_scale) + g->beam_y;
}

namespace {

// Ewald angles of r; when it never meets the sphere the position becomes
// (0, 0) and the flag 0, and the result is false.
bool ewald_or_clear(vector3 r, float wavelength, float* rxz, float* r2, float* phi_a, float* phi_b,
                    float* position, int* flag) {
  if (xyz_2_ewald_phis(&r, &wavelength, rxz, r2, phi_a, phi_b) != EWALD_NEVER) return true;
  position[0] = 0;
  position[1] = 0;
  *flag = 0;
  return false;
}

}  // namespace

// Takes whichever Ewald angle is nearer the middle of the range, even if it lies outside it. The
// flag is 1 for phi_a, -1 for phi_b (also on a tie) and 0 when the sphere is never met; in that
// last case phi and lab are left as they were.
int xyz_2_rs_single(vector3 r, index_geometry geometry, float wavelength, const float* phi_start,
                    const float* phi_end, float* position, float* phi, int* flag, float* lab) {
  float rxz = 0;
  float r2 = 0;
  float phi_a = 0;
  float phi_b = 0;
  // step 1
  if (!ewald_or_clear(r, wavelength, &rxz, &r2, &phi_a, &phi_b, position, flag)) return EWALD_NEVER;
  // step 2
  const float mid = (*phi_start + *phi_end) / 2.0f / kDegToRad;
  auto distance = [mid](float p) {
    const float d = std::fabs(mid - p);
    // Measures the short way round the circle: mid 350 and p 5 differ by 345, which counts as 15.
    return std::fmin(d, std::fabs(d - 360.0f));
  };
  // step 3
  float chosen = phi_b;
  *flag = -1;
  if (distance(phi_a) < distance(phi_b)) {
    chosen = phi_a;
    *flag = 1;
  }
  // step 4
  *phi = chosen * kDegToRad;
  rs_2_detector(&r, phi, &wavelength, &geometry, lab, position);
  return EWALD_OK;
}

// `phi` must hold a valid angle in radians on entry: if neither solution is in range, the position
// is still computed from it and the flag is not changed.
int xyz_2_rs_in_range(vector3 r, index_geometry geometry, float wavelength, const float* spread,
                      const float* phi_start, const float* phi_end, float* position, float* phi,
                      int* flag, float* lab) {
  float rxz = 0;
  float r2 = 0;
  float phi_a = 0;
  float phi_b = 0;
  // step 1
  if (!ewald_or_clear(r, wavelength, &rxz, &r2, &phi_a, &phi_b, position, flag)) return EWALD_NEVER;
  // step 2: angular width of the reflection
  const float w = 2.0f * std::atan(std::tan(*spread / 2.0f) / std::fabs(rxz / r2)) / kDegToRad;
  // step 3
  const float lo = *phi_start / kDegToRad - w;
  const float hi = *phi_end / kDegToRad + w;
  // Also tries p one turn away, so p = 5 is found in a range of 350 to 370.
  auto inside = [lo, hi](float p) {
    return (lo < p && p < hi) || (lo < p - 360.0f && p - 360.0f < hi) ||
           (lo < p + 360.0f && p + 360.0f < hi);
  };
  // step 4
  int result = EWALD_NOT_IN_RANGE;
  if (inside(phi_a)) {
    *phi = phi_a;
    *flag = 1;
    result = EWALD_OK;
  }
  // Tested second, so phi_b wins when both angles are in range.
  if (inside(phi_b)) {
    *phi = phi_b;
    *flag = -1;
    result = EWALD_OK;
  }
  // step 5: the caller's phi stays when neither was accepted
  if (result == EWALD_OK) *phi *= kDegToRad;
  rs_2_detector(&r, phi, &wavelength, &geometry, lab, position);
  return result;
}

void xyz_2_rs_list(const vector3* points, int last, index_geometry geometry, float wavelength,
                   float phi_start, float phi_end, index_spot* positions, float* phi, int* flag,
                   float* lab) {
  // `last` is an inclusive index, so n points need n - 1, and -1 does nothing.
  for (int i = 0; i <= last; ++i) {
    float pos[2] = {0, 0};
    xyz_2_rs_single(points[i], geometry, wavelength, &phi_start, &phi_end, pos, &phi[i], &flag[i],
                    lab + 3 * i);
    positions[i].x = pos[0];
    positions[i].y = pos[1];
  }
}

void xyz_2_position_list(const vector3* points, int last, index_geometry geometry, float wavelength,
                         float phi_start, float phi_end, index_spot* out) {
  for (int i = 0; i <= last; ++i) {
    float pos[2] = {0, 0};
    float phi = 0;
    int flag = 0;
    float lab[3];
    xyz_2_rs_single(points[i], geometry, wavelength, &phi_start, &phi_end, pos, &phi, &flag, lab);
    out[i].x = pos[0];
    out[i].y = pos[1];
  }
}

void spots_2_xyz(int count, index_geometry g, const index_spot* spots, vector3* out, int in_mm) {
  const float d = g.distance;
  const float lambda = g.wavelength;
  for (int i = 0; i < count; ++i) {
    // step 1
    float x = spots[i].x;
    float y = spots[i].y;
    // With in_mm nonzero the coordinates are taken as they stand, already relative to the beam and
    // in length units.
    if (in_mm == 0) {
      x = (spots[i].x - g.beam_x) * g.pixel_size;
      y = (spots[i].y - g.beam_y) * g.pixel_size * g.y_scale;
    }
    // step 2
    float f = g.det_to_lab[0] * x + g.det_to_lab[1] * y;
    float gg = g.det_to_lab[2] * x + g.det_to_lab[3] * y;
    // step 3: two-theta
    if (applies(g.two_theta)) {
      const float s = g.two_theta * kDegToRad;
      const float a2 = std::atan(f / d - std::tan(s));
      const float a3 = a2 + s;
      if (std::fabs(a3) > 1.5f) {
        f = 0;
        gg = 0;
      } else {
        f = d * std::tan(a3);
        gg = gg * std::cos(a2) / std::cos(a3);
      }
    }
    // step 4: twist
    if (applies(g.offset3)) {
      const float c = g.offset3 * kDegToRad;
      const float nf = f * std::cos(c) + gg * std::sin(c);
      const float ng = -f * std::sin(c) + gg * std::cos(c);
      f = nf;
      gg = ng;
    }
    // step 5: second tilt
    if (applies(g.offset2)) {
      const float b = g.offset2 * kDegToRad;
      // q is taken from gg before gg is overwritten, and serves both coordinates.
      const float q = 1.0f - std::sin(b) * gg / d;
      f = f / q;
      gg = gg * std::cos(b) / q;
    }
    // step 6: first tilt
    if (applies(g.offset1)) {
      const float a = g.offset1 * kDegToRad;
      const float q = 1.0f - std::sin(a) * f / d;
      f = f * std::cos(a) / q;
      gg = gg / q;
    }
    // step 7
    const float r = std::sqrt(f * f + gg * gg + d * d);
    // Unit vector towards the spot minus the direct beam, both divided by the wavelength. For
    // wavelength 1, d = 100 and f = 100, gg = 0 this is about (0.707, 0, -0.293).
    vector3 v{f / (lambda * r), gg / (lambda * r), d / (lambda * r) - 1.0f / lambda};
    // step 8
    matrix3 rot;
    // Turns back by the mean of the spot's phi range, taking the vector to its orientation at phi
    // 0.
    rotmatY_from_angle(-(spots[i].phi_start + spots[i].phi_end) / 2.0f, &rot);
    mat_vec_mul_3x3(rot, v, &out[i]);
  }
}

// Compares squared lengths with 1/d squared: d_max 20 and d_min 2 keep values strictly between
// 0.0025 and 0.25. `spots` is compacted in place to stay parallel with `out`, which works because
// kept never exceeds i; entries from the returned count onwards are leftovers.
int xyz_resolution_cut(int count, const vector3* points, index_spot* spots, float d_max,
                       float d_min, vector3* out) {
  const float lo = 1.0f / (d_max * d_max);
  const float hi = 1.0f / (d_min * d_min);
  float smallest = 100000.0f;
  float largest = 0.0f;
  int kept = 0;
  for (int i = 0; i < count; ++i) {
    const vector3& p = points[i];
    const float r2 = p.x * p.x + p.y * p.y + p.z * p.z;
    if (lo < r2 && r2 < hi) {
      out[kept] = p;
      spots[kept] = spots[i];
      ++kept;
      if (r2 < smallest) smallest = r2;
      if (r2 > largest) largest = r2;
    }
  }
  // The smallest squared length is the largest spacing, so that is printed first. With nothing
  // kept the starting values of both limits are used.
  std::printf("%d reciprocal lattice points between %5.1f and %5.1f Angstroem resolution\n", kept,
              1.0 / std::sqrt(smallest), 1.0 / std::sqrt(largest));
  return kept;
}

}  // namespace kyp
