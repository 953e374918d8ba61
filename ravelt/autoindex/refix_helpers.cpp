/*
 * Small vector, cell and symmetry routines that work on plain arrays and keep no state between
 * calls, so results travel only through the reference arguments. A rotation axis and a beam become
 * an orthonormal frame, cells are turned into axis vectors or reciprocal cells and back, and a
 * rotation matrix is reduced to an axis and an angle. The component ordering in ORDER3 decides
 * which elements ROTAXANG divides by. Failure is reported through ier, a zero nop or a
 * non-positive volume, and outputs may then be partly written, so callers must test these before
 * using the results.
 */
#include "refix_helpers.hpp"

#include <cmath>
#include <ostream>
#include <utility>

#include "packed_solve.hpp"
#include "ravelt/geometry/matrix.hpp"

namespace rav::autoindex {

namespace {

// Shared by the cell conversions only; ROTPHI and ROTAXANG derive pi from atan instead.
constexpr double kDeg = 57.29578;  // degrees per radian of the cell conversions

inline float& at(M3& m, int i, int j) { return m[static_cast<size_t>(i + 3 * j)]; }  // 0-based
inline float at(const M3& m, int i, int j) { return m[static_cast<size_t>(i + 3 * j)]; }

}  // namespace

// MATMUL3 takes its destination first, the reverse of the argument order here.
void MATPROD(const M3& a, const M3& b, M3& c) { geometry::MATMUL3(c, a, b); }

void ROTVEC(const M3& r, float& x, float& y, float& z) {
  // The inputs are copied because x, y and z are overwritten one after another while the later
  // rows still need the old values.
  const float x0 = x, y0 = y, z0 = z;
  x = r[0] * x0 + r[3] * y0 + r[6] * z0;
  y = r[1] * x0 + r[4] * y0 + r[7] * z0;
  z = r[2] * x0 + r[5] * y0 + r[8] * z0;
}

void ROTPHI(float phi, M3& r) {
  const double p = phi * (4.0 * std::atan(1.0)) / 180.0;
  const float c = static_cast<float>(std::cos(p)), s = static_cast<float>(std::sin(p));
  // rows (c, 0, -s), (0, 1, 0), (s, 0, c)
  r = {c, 0, s, 0, 1, 0, -s, 0, c};
}

// Gram-Schmidt without early division: e c3 - d c2 is perpendicular to column 2, since its product
// with c2 is e d - d e = 0. For columns (0,2,0) and (0,1,1), e = 4 and d = 2 give (0,0,4), so the
// frame becomes the three unit axes.
void ORTHFRM(M3& f, int& ier) {
  ier = -1;
  const double c2[3] = {f[3], f[4], f[5]}, c3[3] = {f[6], f[7], f[8]};
  const double d = c2[0] * c3[0] + c2[1] * c3[1] + c2[2] * c3[2];
  const double e = c2[0] * c2[0] + c2[1] * c2[1] + c2[2] * c2[2];
  double n3[3];
  for (int i = 0; i < 3; ++i) n3[i] = e * c3[i] - d * c2[i];
  const double t = std::sqrt(n3[0] * n3[0] + n3[1] * n3[1] + n3[2] * n3[2]);
  // Stored before the length test, so after a failure column 3 holds this unnormalised vector
  // while columns 1 and 2 keep their input.
  for (int i = 0; i < 3; ++i) f[static_cast<size_t>(6 + i)] = static_cast<float>(n3[i]);
  // The tested length carries the factor e, the squared length of column 2. A zero column 2 gives
  // t = 0 and stops here, before the division by se; the negated test also stops NaN.
  if (!(t >= 1e-6)) return;
  const double se = std::sqrt(e);
  double b2[3], b3[3];
  for (int i = 0; i < 3; ++i) {
    b2[i] = c2[i] / se;
    b3[i] = n3[i] / t;
  }
  const double b1[3] = {b2[1] * b3[2] - b2[2] * b3[1], b2[2] * b3[0] - b2[0] * b3[2],
                        b2[0] * b3[1] - b2[1] * b3[0]};
  for (int i = 0; i < 3; ++i) {
    f[static_cast<size_t>(i)] = static_cast<float>(b1[i]);
    f[static_cast<size_t>(3 + i)] = static_cast<float>(b2[i]);
    f[static_cast<size_t>(6 + i)] = static_cast<float>(b3[i]);
  }
  ier = 0;
}

void AXFRAME(const V3& axis, const V3& beam, V3& bf, M3& f, int& ier) {
  // Column 1 is only a placeholder that ORTHFRM computes from the other two.
  f = {0, 0, 0, axis[0], axis[1], axis[2], beam[0], beam[1], beam[2]};
  ORTHFRM(f, ier);
  // This is the transposed frame times the beam. On success the first component is zero apart from
  // rounding, because the beam lies in the plane of columns 2 and 3.
  for (int k = 0; k < 3; ++k)
    bf[static_cast<size_t>(k)] = at(f, 0, k) * beam[0] + at(f, 1, k) * beam[1] + at(f, 2, k) * beam[2];
}

void RECIPCEL(const C6& cell, C6& rcell, float& vol) {
  double c[3], s[3];
  for (int i = 0; i < 3; ++i) {
    const double a = cell[static_cast<size_t>(3 + i)] / kDeg;
    c[i] = std::cos(a);
    s[i] = std::sin(a);
  }
  // q is the squared volume of a cell with these angles and unit edges. Angles that cannot form a
  // cell make it negative; it is then taken as 0, which gives a zero volume and the early return.
  const double q = 1 + 2 * c[0] * c[1] * c[2] - c[0] * c[0] - c[1] * c[1] - c[2] * c[2];
  const double v = double(cell[0]) * cell[1] * cell[2] * std::sqrt(q > 0 ? q : 0.0);
  vol = static_cast<float>(v);
  if (!(v > 0)) return;
  // Results are collected in a local array because the loop still reads cell, so the caller may
  // pass the same object for cell and rcell.
  C6 out{};
  for (int j = 0; j < 3; ++j) {
    // a and b are the other two axes in cyclic order. For 10 20 30 90 120 90 the volume is about
    // 5196, the first length is 20 x 30 / 5196 = 0.1155, and the second angle has cosine 0.5,
    // hence 60.
    const int a = (j + 1) % 3, b = (j + 2) % 3;
    out[static_cast<size_t>(j)] = static_cast<float>(double(cell[static_cast<size_t>(a)]) *
                                                     cell[static_cast<size_t>(b)] * s[j] / v);
    double x = (c[a] * c[b] - c[j]) / (s[a] * s[b]);
    // Rounding can push the cosine just past 1 in size, where acos would return NaN.
    x = x > 1 ? 1 : (x < -1 ? -1 : x);
    double ang = std::acos(x) * kDeg;
    const double whole = std::nearbyint(ang);
    if (std::fabs(ang - whole) <= 0.0009) ang = whole;
    out[static_cast<size_t>(3 + j)] = static_cast<float>(ang);
  }
  rcell = out;
}

// Works on rows, whereas CELLAXES writes the axes as columns, so its result must be transposed
// before it is passed here.
void AXESCELL(const M3& m, C6& cell, int& ier) {
  ier = -1;
  double len[3];
  for (int i = 0; i < 3; ++i) {
    double s = 0;
    for (int j = 0; j < 3; ++j) s += double(at(m, i, j)) * at(m, i, j);
    len[i] = std::sqrt(s);
    cell[static_cast<size_t>(i)] = static_cast<float>(len[i]);
  }
  // (rows 2, 1) gamma, (3, 1) beta, (3, 2) alpha
  const int pairs[3][3] = {{1, 0, 5}, {2, 0, 4}, {2, 1, 3}};
  // The angles are filled in the order gamma, beta, alpha, and a failing pair ends the loop, so
  // the remaining angles keep their earlier values.
  for (const auto& pr : pairs) {
    const double l = len[pr[0]] * len[pr[1]];
    if (!(l > 0)) return;
    double d = 0;
    for (int j = 0; j < 3; ++j) d += double(at(m, pr[0], j)) * at(m, pr[1], j);
    const double c = d / l;
    if (!(std::fabs(c) < 1)) return;
    cell[static_cast<size_t>(pr[2])] = static_cast<float>(std::acos(c) * kDeg);
  }
  ier = 0;
}

// The first axis lies in the plane of components 1 and 3, and x follows from requiring that the
// first two axes enclose gamma. The second axis gets its remaining length from y2, held at 0
// against rounding. The sine of beta must not be zero, as x is divided by it.
void CELLAXES(const C6& cell, M3& m) {
  const double ca = std::cos(cell[3] / kDeg), sa = std::sin(cell[3] / kDeg);
  const double cb = std::cos(cell[4] / kDeg), sb = std::sin(cell[4] / kDeg);
  const double cg = std::cos(cell[5] / kDeg);
  const double a = cell[0], b = cell[1], c = cell[2];
  const double x = b * (cg - ca * cb) / sb;
  const double y2 = b * b * sa * sa - x * x;
  m = {static_cast<float>(a * sb), 0.0f, static_cast<float>(a * cb),
       static_cast<float>(x), static_cast<float>(std::sqrt(y2 > 0 ? y2 : 0.0)),
       static_cast<float>(b * ca), 0.0f, 0.0f, static_cast<float>(c)};
}

void SYMSOLVD(std::span<double> r, std::span<double> a, int m, int nrhs, double eps, int& ier,
              std::span<double> aux) {
  ier = 0;
  if (m < 1) return;
  // Here ier is a pivot count to compare with m, not the 0 or -1 flag of the other routines.
  ier = packed_eliminate(r, a, m, nrhs, eps, PivotRule::drop_small, aux);
}

void ORDER3(int mode, const V3& v, std::array<int, 3>& ord) {
  // The comparison is strict, so equal sizes keep the lowest index. For v = (2,-3,1) the cyclic
  // order is 2, 3, 1; with mode 0 the last two are swapped to 2, 1, 3 because 2 exceeds 1.
  int i = 0;
  for (int k = 1; k < 3; ++k)
    if (std::fabs(v[static_cast<size_t>(k)]) > std::fabs(v[static_cast<size_t>(i)])) i = k;
  ord[0] = i + 1;
  ord[1] = ord[0] % 3 + 1;
  ord[2] = ord[1] % 3 + 1;
  if (mode != 1 && std::fabs(v[static_cast<size_t>(ord[1] - 1)]) <
                       std::fabs(v[static_cast<size_t>(ord[2] - 1)]))
    std::swap(ord[1], ord[2]);
}

// The difference of opposite off-diagonal elements equals 2 sin(angle) times the axis, which gives
// the axis directly unless the angle is near 0 or 180. There the off-diagonal elements themselves
// are used. The angle comes last, from the finished axis.
void ROTAXANG(const M3& r, V3& axis, float& angle, std::ostream* log) {
  constexpr float tol = 1e-4f;
  auto R = [&](int i, int j) { return at(r, i - 1, j - 1); };
  auto A = [&](int i) -> float& { return axis[static_cast<size_t>(i - 1)]; };
  const float T = R(1, 1) + R(2, 2) + R(3, 3);
  const V3 V{R(3, 2) - R(2, 3), R(1, 3) - R(3, 1), R(2, 1) - R(1, 2)};
  std::array<int, 3> o{};
  ORDER3(0, V, o);
  const double pi = 4.0 * std::atan(1.0);
  if (std::fabs(V[static_cast<size_t>(o[0] - 1)]) > tol) {
    const float vi = V[static_cast<size_t>(o[0] - 1)];
    const float r1 = V[static_cast<size_t>(o[1] - 1)] / vi, r2 = V[static_cast<size_t>(o[2] - 1)] / vi;
    // The largest component is taken as positive whatever the sign of V; the angle then comes out
    // negative if the axis points the wrong way, and the end of the routine turns both.
    A(o[0]) = 1.0f / std::sqrt(1 + r1 * r1 + r2 * r2);
    A(o[1]) = A(o[0]) * r1;
    A(o[2]) = A(o[0]) * r2;
  } else {
    // Near 180 degrees R(i,j) is twice the product of axis components i and j, so each entry of S
    // is twice the product of the two components other than its own.
    const V3 S{R(3, 2), R(1, 3), R(2, 1)};
    ORDER3(0, S, o);
    const int i = o[0], j = o[1], k = o[2];
    const float Si = S[static_cast<size_t>(i - 1)], Sj = S[static_cast<size_t>(j - 1)],
                Sk = S[static_cast<size_t>(k - 1)];
    if (std::fabs(Si) < tol) {
      // With no off-diagonal part left, the trace separates the identity (3) from a half turn
      // about a coordinate axis (-1). In the second case the diagonal element near +1 marks the
      // axis.
      if (T > 0) {
        angle = 0;
        axis = {0, 0, 1};
      } else {
        angle = 180;
        const V3 d{R(1, 1) + 1, R(2, 2) + 1, R(3, 3) + 1};
        std::array<int, 3> om{};
        ORDER3(0, d, om);
        axis = {0, 0, 0};
        A(om[0]) = 1;
      }
      return;
    }
    if (std::fabs(Sj) < tol) {
      // Only one product is non-zero, so component i vanishes. The other two follow from the
      // diagonal, 2 A(j)^2 - 1, and a negative product means they have opposite signs.
      A(i) = 0;
      A(j) = std::sqrt(std::fmax(0.0f, (1 + R(j, j)) / 2));
      A(k) = std::sqrt(std::fmax(0.0f, (1 + R(k, k)) / 2));
      if (Si < 0) A(j) = -A(j);
    } else {
      // r1 is the ratio of components i and j, r2 that of i and k; with unit length these fix all
      // three sizes.
      const float r1 = Sj / Si, r2 = Sk / Si;
      A(j) = 1.0f / std::sqrt(1 + r1 * r1 + (r1 / r2) * (r1 / r2));
      A(k) = 1.0f / std::sqrt(1 + r2 * r2 + (r2 / r1) * (r2 / r1));
      A(i) = std::sqrt(std::fmax(0.0f, 1 - A(j) * A(j) - A(k) * A(k)));
      // For a true half turn the product of the three entries is positive, so either all are
      // positive or exactly one is. In the latter case the component with that index has the
      // opposite sign to the other two.
      int npos = 0, which = 0;
      for (int m = 0; m < 3; ++m)
        if (S[static_cast<size_t>(m)] > 0) {
          ++npos;
          which = m;
        }
      if (npos == 1)
        axis[static_cast<size_t>(which)] = -axis[static_cast<size_t>(which)];
      else if (npos == 0 && log != nullptr)
        *log << " All P()s. are negative or zero\n";
    }
  }
  std::array<int, 3> pqr{};
  // Mode 1 keeps the order cyclic, which the sign of the sine depends on. Dividing by the largest
  // component of a unit axis keeps the divisor at 0.577 or more.
  ORDER3(1, axis, pqr);
  const int p = pqr[0], q = pqr[1], rr = pqr[2];
  const double sn = (R(rr, q) - R(q, rr)) / 2.0 / A(p);
  const double cs = (T - 1) / 2.0;
  angle = static_cast<float>(std::atan2(sn, cs) * 180.0 / pi);
  // A matrix from ROTPHI(30) gives sine -0.5 about (0,1,0), thus -30 degrees, and leaves as +30
  // about (0,-1,0).
  if (angle < 0) {
    angle = -angle;
    for (auto& c : axis) c = -c;
  }
}

namespace {

// The 32 operators, rows as written (converted to column order on output).
constexpr std::int8_t kOps[32][9] = {
    {1, 0, 0, 0, 1, 0, 0, 0, 1},    {-1, 0, 0, 0, -1, 0, 0, 0, 1},  {1, 0, 0, 0, -1, 0, 0, 0, -1},
    {-1, 0, 0, 0, 1, 0, 0, 0, -1},  {0, -1, 0, 1, 0, 0, 0, 0, 1},   {0, 1, 0, -1, 0, 0, 0, 0, 1},
    {0, -1, 0, -1, 0, 0, 0, 0, -1}, {0, 1, 0, 1, 0, 0, 0, 0, -1},   {0, 1, 0, 0, 0, 1, 1, 0, 0},
    {0, -1, 0, 0, 0, -1, 1, 0, 0},  {0, 0, 1, 1, 0, 0, 0, 1, 0},    {0, 0, -1, 1, 0, 0, 0, -1, 0},
    {0, 1, 0, 0, 0, -1, -1, 0, 0},  {0, -1, 0, 0, 0, 1, -1, 0, 0},  {0, 0, -1, -1, 0, 0, 0, 1, 0},
    {0, 0, 1, -1, 0, 0, 0, -1, 0},  {-1, 0, 0, 0, 0, -1, 0, -1, 0}, {0, 0, -1, 0, -1, 0, -1, 0, 0},
    {-1, 0, 0, 0, 0, 1, 0, 1, 0},   {0, 0, 1, 0, 1, 0, -1, 0, 0},   {1, 0, 0, 0, 0, 1, 0, -1, 0},
    {0, 0, 1, 0, -1, 0, 1, 0, 0},   {1, 0, 0, 0, 0, -1, 0, 1, 0},   {0, 0, -1, 0, 1, 0, 1, 0, 0},
    {0, 1, 0, -1, -1, 0, 0, 0, 1},  {-1, -1, 0, 1, 0, 0, 0, 0, 1},  {-1, -1, 0, 0, 1, 0, 0, 0, -1},
    {1, 0, 0, -1, -1, 0, 0, 0, -1}, {0, -1, 0, 1, 1, 0, 0, 0, 1},   {1, 1, 0, -1, 0, 0, 0, 0, 1},
    {1, 1, 0, 0, -1, 0, 0, 0, -1},  {-1, 0, 0, 1, 1, 0, 0, 0, -1},
};

// Entries of ops are 1-based row numbers of kOps, and only the first count of them are valid; the
// rest are zero and must not be looked up.
struct LaueClass {
  int count;
  std::int8_t ops[24];
};
// Indexed by cls in LAUEOPS, so the order of the rows matters; row 0 stands for no match.
constexpr LaueClass kClasses[15] = {
    {0, {}},
    {1, {1}},
    {2, {1, 4}},
    {4, {1, 4, 3, 2}},
    {12, {1, 4, 3, 2, 9, 10, 11, 12, 13, 14, 15, 16}},
    {24, {1, 4, 3, 2, 9, 10, 11, 12, 13, 14, 15, 16, 5, 6, 7, 8, 17, 18, 19, 20, 21, 22, 23, 24}},
    {2, {1, 2}},
    {4, {1, 2, 5, 6}},
    {8, {1, 2, 5, 6, 3, 4, 7, 8}},
    {3, {1, 25, 26}},
    {6, {1, 25, 26, 8, 27, 28}},
    {3, {1, 9, 11}},
    {6, {1, 9, 11, 7, 17, 18}},
    {6, {1, 25, 26, 2, 29, 30}},
    {12, {1, 25, 26, 2, 29, 30, 7, 31, 32, 8, 27, 28}},
};

}  // namespace

void LAUEOPS(const C6& cell, int nsg, int& nop, LaueOps& ops) {
  nop = 0;
  for (float v : cell)
    if (!(v > 0)) return;
  auto eq = [](float a, float b) { return std::fabs(a - b) < 0.001f; };
  const float a = cell[0], b = cell[1], c = cell[2], al = cell[3], be = cell[4], ga = cell[5];
  auto in = [&](int lo, int hi) { return nsg >= lo && nsg <= hi; };
  // Stays 0 when the cell does not fit the space group, for instance a cubic group with unequal
  // edges; nop is then 0 and ops is left untouched.
  int cls = 0;
  if (nsg == 1 || nsg == 2) cls = 1;
  if (in(3, 15) && eq(al, 90)) {
    // The twofold axis is the second one when gamma is 90 and the third when only beta is; with
    // all angles 90 the first choice wins.
    if (eq(ga, 90))
      cls = 2;
    else if (eq(be, 90))
      cls = 6;
  }
  if (eq(al, 90) && eq(be, 90) && eq(ga, 90)) {
    if (in(16, 74)) cls = 3;
    if (eq(a, b)) {
      if (in(89, 142)) cls = 8;
      if (in(75, 88)) cls = 7;
      if (eq(a, c)) {
        if (in(207, 230)) cls = 5;
        if (in(195, 206)) cls = 4;
      }
    }
  }
  if (eq(a, b) && eq(al, 90) && eq(be, 90) && eq(ga, 120)) {
    if (in(177, 194)) cls = 14;
    if (in(168, 176)) cls = 13;
    if (in(149, 167)) cls = 10;
    if (in(143, 148)) cls = 9;
  }
  // Tested last so that these groups use the rhombohedral operators when the cell has equal edges
  // and angles; on hexagonal axes they keep class 9 or 10 from above.
  if (eq(a, b) && eq(b, c) && eq(al, be) && eq(be, ga)) {
    if (nsg == 146 || nsg == 148) cls = 11;
    if (nsg == 155 || nsg == 160 || nsg == 161 || nsg == 166 || nsg == 167) cls = 12;
  }
  if (cls == 0) return;
  const LaueClass& lc = kClasses[cls];
  nop = lc.count;
  for (int n = 0; n < lc.count; ++n) {
    const std::int8_t* rows = kOps[lc.ops[n] - 1];
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) ops[static_cast<size_t>(9 * n + i + 3 * j)] = rows[3 * i + j];
  }
}

void CHKSETT(const C6& /*cell*/, const M3& /*amat*/, int latcode, char cent, int /*flag*/,
             int savcode, int& idxabort, std::ostream& out) {
  // Codes 4 to 8 leave idxabort as it was, even when they equal savcode.
  if (latcode >= 4 && latcode <= 8) return;
  if (latcode != savcode) return;
  idxabort = 0;
  if (cent == 'A' || cent == 'B' || cent == 'C')
    out << " This lattice type cannot be changed easily, so we\n use the standard setting\n";
}

}  // namespace rav::autoindex
