// Single-precision vector, cell and orientation-matrix operations of the
// lattice search and lattice adoption.
#include "lattice_math.hpp"

#include <cmath>
#include <cstdio>
#include <utility>

namespace kyp::lattice_math {

namespace {

// pi as the printed degrees have always been formed: atan2(0, -1) in float.
const double kPi = static_cast<float>(std::atan2(0.0, -1.0));
// kPi is pi rounded to single precision, slightly above the double value, so the last digits can
// differ from a conversion with the full constant.
double deg(double rad) { return rad * 180.0 / kPi; }

Vec scaled(const Vec& v, float s) { return {v[0] * s, v[1] * s, v[2] * s}; }
// The vector must not have zero length, since its reciprocal is the scale factor.
Vec normalised(const Vec& v) { return scaled(v, 1.0f / length(v)); }

// Rounding can put the cosine of nearly parallel vectors just above 1, and angle_of_cos would then
// take the root of a negative number.
double clamp_cos(double c) { return c > 1.0 ? 1.0 : (c < -1.0 ? -1.0 : c); }
// Gives an angle in 0..pi, so -0.5 yields 120 degrees. The argument must lie within -1..1.
double angle_of_cos(double c) { return std::atan2(std::sqrt(1.0 - c * c), c); }

// Element (row i, column j) of a basis read as a matrix of columns.
float el(const Basis& m, int i, int j) { return m[static_cast<size_t>(j)][static_cast<size_t>(i)]; }

// Builds the reciprocal axes in a standard Cartesian setting, the first along x and the second in
// the xy plane, so the matrix of columns is upper triangular. rad is the squared volume of a cell
// with these angles and unit edges.
Basis b_from_reccell(const Cell& r) {
  const double ca = std::cos(r[3]), cb = std::cos(r[4]), cg = std::cos(r[5]), sg = std::sin(r[5]);
  const double rad = 1.0 - ca * ca - cb * cb - cg * cg + 2.0 * ca * cb * cg;
  const double f = rad == 0.0 ? 0.0 : std::sqrt(rad);
  Basis b{};
  b[0] = {static_cast<float>(r[0]), 0.0f, 0.0f};
  b[1] = {static_cast<float>(r[1] * cg), static_cast<float>(r[1] * sg), 0.0f};
  b[2] = {static_cast<float>(r[2] * cb), static_cast<float>(r[2] * (ca - cb * cg) / sg),
          static_cast<float>(r[2] * f / sg)};
  return b;
}

// Inverse through the adjugate in double precision; false when singular.
bool invert(const double in[3][3], double out[3][3]) {
  const double d = in[0][0] * (in[1][1] * in[2][2] - in[1][2] * in[2][1]) -
                   in[0][1] * (in[1][0] * in[2][2] - in[1][2] * in[2][0]) +
                   in[0][2] * (in[1][0] * in[2][1] - in[1][1] * in[2][0]);
  // On failure out is left unwritten, so callers must test the result before using it.
  if (d == 0.0 || !std::isfinite(d)) return false;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      // The cyclic indices supply the cofactor signs, and building i1 from j and j1 from i
      // supplies the transpose. For i = 0, j = 1 the numerator is in[2][1] * in[0][2] - in[2][2] *
      // in[0][1], already with its minus sign.
      const int i1 = (j + 1) % 3, i2 = (j + 2) % 3, j1 = (i + 1) % 3, j2 = (i + 2) % 3;
      out[i][j] = (in[i1][j1] * in[i2][j2] - in[i1][j2] * in[i2][j1]) / d;
    }
  return true;
}

}  // namespace

float dot(const Vec& a, const Vec& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

Vec cross(const Vec& a, const Vec& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

float length(const Vec& v) { return std::sqrt(dot(v, v)); }

float volume(const Vec& a, const Vec& b, const Vec& c) { return std::fabs(dot(a, cross(b, c))); }

// The volume is unsigned, so for a left-handed triple each result points the opposite way and a .
// a* is -1 instead of 1. The three vectors must not be coplanar, or v is zero.
Basis om_from_vectors(const Vec& a, const Vec& b, const Vec& c) {
  const float v = volume(a, b, c);
  return {scaled(cross(b, c), 1.0f / v), scaled(cross(c, a), 1.0f / v),
          scaled(cross(a, b), 1.0f / v)};
}

// Each angle belongs to the two other axes: the fourth entry lies between columns 1 and 2, the
// fifth between 0 and 2, the sixth between 0 and 1.
Cell reccell_from_om(const Basis& om) {
  const double la = length(om[0]), lb = length(om[1]), lc = length(om[2]);
  return {la, lb, lc, angle_of_cos(clamp_cos(dot(om[1], om[2]) / (lb * lc))),
          angle_of_cos(clamp_cos(dot(om[0], om[2]) / (la * lc))),
          angle_of_cos(clamp_cos(dot(om[0], om[1]) / (la * lb)))};
}

// f is the volume of the cell with unit edges, so the angles must describe a real, non-flat cell.
// With three right angles f is 1, and lengths 0.1, 0.05, 0.02 become 10, 20, 50.
Cell dircell_from_reccell(const Cell& r) {
  const double ca = std::cos(r[3]), cb = std::cos(r[4]), cg = std::cos(r[5]);
  const double sa = std::sin(r[3]), sb = std::sin(r[4]), sg = std::sin(r[5]);
  const double f = std::sqrt(1.0 - ca * ca - cb * cb - cg * cg + 2.0 * ca * cb * cg);
  return {sa / (f * r[0]), sb / (f * r[1]), sg / (f * r[2]),
          angle_of_cos((cb * cg - ca) / (sg * sb)), angle_of_cos((ca * cg - cb) / (sg * sa)),
          angle_of_cos((ca * cb - cg) / (sb * sa))};
}

bool reduce_one_vector(const Vec& a, const Vec& b, Vec& c) {
  // step 1: split c into its part normal to the plane of a and b and the rest
  const Vec n = normalised(cross(a, b));
  // h is the height of c above the plane of a and b. Adding multiples of a and b cannot change it,
  // so hn is set aside and put back unaltered.
  const float h = dot(c, n);
  const Vec hn = scaled(n, h);
  const Vec p = {c[0] - hn[0], c[1] - hn[1], c[2] - hn[2]};
  // steps 2-3: coordinates of the in-plane part on the basis (a, b)
  const Vec u = normalised(cross(n, b));
  const Vec v = normalised(cross(n, a));
  // u lies in the plane at right angles to b, so the b part of p drops out and the quotient is the
  // coefficient of a; v does the same for b. a and b must not be parallel.
  const float s = dot(p, u) / dot(a, u);
  const float t = dot(p, v) / dot(b, v);
  // step 4: fractional parts in (-0.5, 0.5]
  auto frac = [](float x) {
    // fmod keeps the sign, so both ends need folding: 1.75 gives 0.75 and then -0.25, while -0.5
    // becomes 0.5.
    float f = std::fmod(x, 1.0f);
    if (f > 0.5f) f -= 1.0f;
    if (f <= -0.5f) f += 1.0f;
    return f;
  };
  const float fs = frac(s), ft = frac(t);
  // step 5
  if (std::fabs(s - fs) > 1.0e-6f || std::fabs(t - ft) > 1.0e-6f) {
    // Only whole multiples of a and b are dropped, so the three vectors still span the same
    // lattice.
    for (int i = 0; i < 3; ++i) c[static_cast<size_t>(i)] = ft * b[static_cast<size_t>(i)] + fs * a[static_cast<size_t>(i)] + hn[static_cast<size_t>(i)];
    return true;
  }
  // c is left exactly as it was, so a pass over an already reduced cell adds no rounding and lets
  // reduce_cell stop.
  return false;
}

void reduce_cell(Basis& v) {
  // Shortening one vector can make another reducible again, so the three steps repeat until a
  // whole pass changes nothing.
  for (;;) {
    bool changed = reduce_one_vector(v[0], v[1], v[2]);
    // The call stands before "|| changed" so that it runs even when an earlier step has changed
    // something.
    changed = reduce_one_vector(v[2], v[0], v[1]) || changed;
    changed = reduce_one_vector(v[1], v[2], v[0]) || changed;
    if (!changed) break;
  }
  // longest first; equal lengths keep their order
  for (int pass = 0; pass < 2; ++pass)
    for (int i = 0; i < 2; ++i)
      if (length(v[static_cast<size_t>(i)]) < length(v[static_cast<size_t>(i + 1)]))
        std::swap(v[static_cast<size_t>(i)], v[static_cast<size_t>(i + 1)]);
}

void resort_cell_vectors(Basis& v, const double* keys) {
  // Keys are compared in single precision, so keys that differ only beyond it count as equal and
  // keep their order. The copy also leaves the caller's keys unsorted.
  float k[3] = {static_cast<float>(keys[0]), static_cast<float>(keys[1]),
                static_cast<float>(keys[2])};
  for (int pass = 0; pass < 2; ++pass)
    for (int i = 0; i < 2; ++i)
      if (k[i + 1] < k[i]) {
        // Key and vector move together. The first pass brings the largest key to the end and the
        // second orders the other two: 3, 2, 1 becomes 2, 1, 3 and then 1, 2, 3.
        std::swap(k[i], k[i + 1]);
        std::swap(v[static_cast<size_t>(i)], v[static_cast<size_t>(i + 1)]);
      }
}

Basis mat_mul(const Basis& a, const Basis& b) {
  Basis out{};
  for (int j = 0; j < 3; ++j)
    for (int i = 0; i < 3; ++i) {
      float s = 0.0f;
      for (int k = 0; k < 3; ++k) s += el(a, i, k) * el(b, k, j);
      out[static_cast<size_t>(j)][static_cast<size_t>(i)] = s;
    }
  return out;
}

void print_3x3(const Basis& m) {
  for (int i = 0; i < 3; ++i)
    std::printf(" % 10.6f % 10.6f % 10.6f\n", static_cast<double>(el(m, i, 0)),
                static_cast<double>(el(m, i, 1)), static_cast<double>(el(m, i, 2)));
}

void print_cell(const Cell& c) {
  // read_bravais_file skips ten characters and reads six numbers from a line of this form, so the
  // label length and field order must stay in step with it.
  std::printf("unit cell %7.2f  %7.2f  %7.2f %6.2f %6.2f %6.2f\n", c[0], c[1], c[2], deg(c[3]),
              deg(c[4]), deg(c[5]));
}

// The orientation matrix is a rotation times the standard setting of its cell, so multiplying by
// the inverse of that setting leaves the rotation u, from which the angles are read. rec must
// therefore be the reciprocal cell of this same om.
std::array<double, 3> setangles_from_reccell(const Cell& rec, const Basis& om) {
  const Basis b = b_from_reccell(rec);
  double bm[3][3], binv[3][3];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) bm[i][j] = el(b, i, j);
  // A singular cell is reported as three NANs, not as an error.
  if (!invert(bm, binv)) return {NAN, NAN, NAN};
  double u[3][3];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      double s = 0.0;
      for (int k = 0; k < 3; ++k) s += static_cast<double>(el(om, i, k)) * binv[k][j];
      u[i][j] = static_cast<float>(s);
    }
  const double u31 = u[2][0];
  const double y = -std::atan2(u31, std::sqrt(1.0 - u31 * u31));
  double x, z;
  if (u31 > -1.0) {
    x = -std::atan2(u[2][1], u[2][2]);
    z = -std::atan2(u[1][0], u[0][0]);
  } else {
    // For a rotation with u31 = -1 the other elements of the first column and third row are zero,
    // so the atan2 calls above would have nothing to work on. The angles come from u[1][1] and
    // u[0][1] instead.
    const double acos22 = std::atan2(std::sqrt(1.0 - u[1][1] * u[1][1]), u[1][1]);
    const double asin12 = std::atan2(u[0][1], std::sqrt(1.0 - u[0][1] * u[0][1]));
    x = -(acos22 + asin12) / 2.0;
    z = -(acos22 - asin12) / 2.0;
  }
  return {x, y, z};
}

void print_cell_from_om(const Basis& om) {
  const Cell rec = reccell_from_om(om);
  print_cell(dircell_from_reccell(rec));
  const auto a = setangles_from_reccell(rec, om);
  // read_bravais_file matches these words literally when it reads the angles back.
  std::printf("crystal rotx %f roty %f rotz %f\n", deg(a[0]), deg(a[1]), deg(a[2]));
}

void cell_from_om(const RowMatrix& om, float* rec, float* dir) {
  auto col = [&](int j) { return Vec{om[static_cast<size_t>(j)], om[static_cast<size_t>(3 + j)], om[static_cast<size_t>(6 + j)]}; };
  auto angle = [](const Vec& a, const Vec& b) {
    const double c = static_cast<double>(dot(a, b)) / (static_cast<double>(length(a)) * length(b));
    return static_cast<float>(std::atan2(std::sqrt(1.0 - c * c), c));
  };
  const Vec as = col(0), bs = col(1), cs = col(2);
  rec[0] = length(as);
  rec[1] = length(bs);
  rec[2] = length(cs);
  rec[3] = angle(bs, cs);
  rec[4] = angle(as, cs);
  rec[5] = angle(as, bs);
  // The volume keeps its sign here, unlike in om_from_vectors, so a . a* stays 1 for a left-handed
  // matrix too.
  const float v = dot(as, cross(bs, cs));
  const Vec a = scaled(cross(bs, cs), 1.0f / v), b = scaled(cross(cs, as), 1.0f / v),
            c = scaled(cross(as, bs), 1.0f / v);
  dir[0] = length(a);
  dir[1] = length(b);
  dir[2] = length(c);
  dir[3] = angle(b, c);
  dir[4] = angle(a, c);
  dir[5] = angle(a, b);
}

// The source is copied before anything is written, so src and dst may be the same matrix. dst is
// unchanged when the result is false.
bool do_inverse(const RowMatrix& src, RowMatrix& dst) {
  double in[3][3], out[3][3];
  for (int i = 0; i < 9; ++i) in[i / 3][i % 3] = src[static_cast<size_t>(i)];
  if (!invert(in, out)) return false;
  for (int i = 0; i < 9; ++i) dst[static_cast<size_t>(i)] = static_cast<float>(out[i / 3][i % 3]);
  return true;
}

// The whole cell is computed in double before dst is written, so converting in place works.
void do_invertcell(const float* src, float* dst) {
  const Cell c = dircell_from_reccell({src[0], src[1], src[2], src[3], src[4], src[5]});
  for (int i = 0; i < 6; ++i) dst[i] = static_cast<float>(c[static_cast<size_t>(i)]);
}

// Element (1, 2) of the product lands at index 5, the sum of a[3 + k] * b[3 * k + 2] over k.
RowMatrix row_mul(const RowMatrix& a, const RowMatrix& b) {
  RowMatrix c{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      float s = 0.0f;
      for (int k = 0; k < 3; ++k) s += a[static_cast<size_t>(3 * i + k)] * b[static_cast<size_t>(3 * k + j)];
      c[static_cast<size_t>(3 * i + j)] = s;
    }
  return c;
}

void print_3x3mat(const RowMatrix& m) {
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) std::printf("%f ", static_cast<double>(m[static_cast<size_t>(3 * i + j)]));
    std::printf("\n");
  }
}

void print_6vec(const float* cell) {
  for (int i = 0; i < 3; ++i) std::printf("%f ", static_cast<double>(cell[i]));
  std::printf("\n");
  // Uses pi in full double precision, so the sixth decimal can differ from an angle converted by
  // deg.
  for (int i = 3; i < 6; ++i)
    std::printf("%f ", static_cast<double>(cell[i]) * 180.0 / 3.141592653589793);
  std::printf("\n");
}

}  // namespace kyp::lattice_math
