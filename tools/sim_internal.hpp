// Small pieces shared by the simulator's sources: 3-vector and 3x3 matrix
// arithmetic, and the counter-based random numbers that make every draw
// depend only on the seed and on what is drawn (a reflection, an image),
// never on the order of the work.
#pragma once

#include <cmath>
#include <cstdint>

#include "simulate.hpp"

namespace kyp::sim {

inline double dot(const Vec3& a, const Vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
inline double norm(const Vec3& a) { return std::sqrt(dot(a, a)); }

inline Vec3 mat_vec(const Mat3& m, const Vec3& v) {
  return {dot(m[0], v), dot(m[1], v), dot(m[2], v)};
}

inline Mat3 mat_mul(const Mat3& a, const Mat3& b) {
  Mat3 c{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) c[i][j] = a[i][0] * b[0][j] + a[i][1] * b[1][j] + a[i][2] * b[2][j];
  return c;
}

inline Mat3 transpose(const Mat3& a) {
  Mat3 t{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) t[i][j] = a[j][i];
  return t;
}

inline double det(const Mat3& m) {
  return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
         m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
         m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
}

// Inverse by cofactors; the caller guarantees a non-singular matrix.
inline Mat3 inverse(const Mat3& m) {
  const double d = det(m);
  Mat3 r{};
  r[0][0] = (m[1][1] * m[2][2] - m[1][2] * m[2][1]) / d;
  r[0][1] = (m[0][2] * m[2][1] - m[0][1] * m[2][2]) / d;
  r[0][2] = (m[0][1] * m[1][2] - m[0][2] * m[1][1]) / d;
  r[1][0] = (m[1][2] * m[2][0] - m[1][0] * m[2][2]) / d;
  r[1][1] = (m[0][0] * m[2][2] - m[0][2] * m[2][0]) / d;
  r[1][2] = (m[0][2] * m[1][0] - m[0][0] * m[1][2]) / d;
  r[2][0] = (m[1][0] * m[2][1] - m[1][1] * m[2][0]) / d;
  r[2][1] = (m[0][1] * m[2][0] - m[0][0] * m[2][1]) / d;
  r[2][2] = (m[0][0] * m[1][1] - m[0][1] * m[1][0]) / d;
  return r;
}

// Right-handed rotations by t radians about x, y and z.
inline Mat3 rot_x(double t) {
  const double c = std::cos(t), s = std::sin(t);
  return Mat3{Vec3{1, 0, 0}, Vec3{0, c, -s}, Vec3{0, s, c}};
}
inline Mat3 rot_y(double t) {
  const double c = std::cos(t), s = std::sin(t);
  return Mat3{Vec3{c, 0, s}, Vec3{0, 1, 0}, Vec3{-s, 0, c}};
}
inline Mat3 rot_z(double t) {
  const double c = std::cos(t), s = std::sin(t);
  return Mat3{Vec3{c, -s, 0}, Vec3{s, c, 0}, Vec3{0, 0, 1}};
}

// SplitMix64 step: a good 64-bit mix, used both as a hash and as a generator.
inline std::uint64_t mix64(std::uint64_t x) {
  x += 0x9E3779B97F4A7C15ULL;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
  return x ^ (x >> 31);
}

// A small generator with a 64-bit state (SplitMix64 sequence).
class Rng {
 public:
  explicit Rng(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next() {
    const std::uint64_t z = mix64(state_);
    state_ += 0x9E3779B97F4A7C15ULL;
    return z;
  }
  // Uniform in (0, 1): never exactly 0, so logarithms stay finite.
  double uniform() { return (static_cast<double>(next() >> 11) + 0.5) * 0x1.0p-53; }
  double normal() {  // Box-Muller, one value per call
    const double u1 = uniform(), u2 = uniform();
    return std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * 3.14159265358979323846 * u2);
  }
  // Poisson deviate: multiplication of uniforms for small means, Hoermann's
  // transformed rejection (PTRS) above 10.
  long poisson(double mean);

 private:
  std::uint64_t state_;
};

// Seed for the draws that belong to one thing: the run's seed mixed with up to
// four integers naming it.
inline std::uint64_t stream_seed(std::uint64_t seed, std::int64_t a, std::int64_t b = 0,
                                 std::int64_t c = 0, std::int64_t d = 0) {
  std::uint64_t x = mix64(seed);
  x = mix64(x ^ static_cast<std::uint64_t>(a));
  x = mix64(x ^ static_cast<std::uint64_t>(b));
  x = mix64(x ^ static_cast<std::uint64_t>(c));
  return mix64(x ^ static_cast<std::uint64_t>(d));
}

// Intensity of a reflection (given by its asymmetric-unit indices, so that
// symmetry mates agree) from the Wilson distribution of the given mean:
// exponential for acentric reflections, mean times a squared standard normal
// for centric ones.
inline double wilson_draw(std::uint64_t seed, int h, int k, int l, bool centric, double mean) {
  Rng rng(stream_seed(seed, 1, h, k, l));
  if (centric) {
    const double z = rng.normal();
    return mean * z * z;
  }
  return -mean * std::log(rng.uniform());
}

}  // namespace kyp::sim
