/*
 * Turns unit-cell parameters into matrices and back, and keeps both within the symmetry of a
 * crystal system. Direct cells are tested or forced into shape by a switch on the system number,
 * while the refinement path works on the reciprocal cell through the constraint codes held in the
 * crystal block. That path writes the constrained cell, B and A back into the block, so a call
 * changes state that later calls start from. Angles are stored in degrees and converted to radians
 * where they are used.
 */
#include "cell.hpp"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdio>

#include "matrix.hpp"
#include "ravelt/core/errors.hpp"
#include "ravelt/core/units.hpp"

namespace rav::geometry {

using rav::core::strf;

// A 0 keeps the stored value rather than setting it to zero. A positive code names an earlier free
// entry, so one forward pass can resolve it: row 8 leaves two free parameters, the first length
// and the first angle.
const std::array<std::array<int, 6>, 9> kLatticeConstraints = {{
    {0, 0, 0, 0, 0, 0},
    {-1, -1, -1, -1, -1, -1},
    {-1, -1, -1, 0, -1, 0},
    {-1, -1, -1, 0, 0, 0},
    {-1, 1, -1, 0, 0, 0},
    {-1, 1, -1, 0, 0, 0},
    {-1, 1, -1, 0, 0, 0},
    {-1, 1, 1, 0, 0, 0},
    {-1, 1, 1, -1, 4, 4},
}};

namespace {
constexpr float kDtor = 0.017453292f;  // 4 atan(1) / 180
constexpr float kAngTol = 0.002f;
constexpr float kLenTol = 0.01f;
bool differs(float x, float y, float tol) { return std::fabs(x - y) > tol; }
}  // namespace

// err is only ever raised, so the caller must clear it before the call. An unknown system number
// counts as a failure.
void CHKCELL(int isys, const Cell& c, int& err) {
  const float a = c[0], b = c[1], cc = c[2], al = c[3], be = c[4], ga = c[5];
  auto ang = [&](float x, float want) { return differs(x, want, kAngTol); };
  auto len = [&](float x, float y) { return differs(x, y, kLenTol); };
  bool bad = false;
  switch (isys) {
    case 1:
      break;
    case 2:
      bad = ang(al, 90) || ang(ga, 90);
      break;
    case 3:
      bad = ang(al, 90) || ang(be, 90) || ang(ga, 90);
      break;
    case 4:
      bad = ang(al, 90) || ang(be, 90) || ang(ga, 90) || len(a, b);
      break;
    case 5:
    case 6:
      bad = ang(al, 90) || ang(be, 90) || ang(ga, 120) || len(a, b);
      break;
    case 7:
      // All three pairs are compared because the tolerance does not carry over: 50.000, 50.008 and
      // 50.016 agree in neighbouring pairs, yet the outer two differ by 0.016.
      bad = ang(al, 90) || ang(be, 90) || ang(ga, 90) || len(a, b) || len(b, cc) || len(a, cc);
      break;
    case 8:
      bad = len(a, b) || len(b, cc) || len(a, cc) || len(al, be) || len(al, ga) || len(be, ga);
      break;
    default:
      bad = true;
  }
  if (bad) err = 1;
}

// The first length, and for system 8 the first angle, overwrite the ones tied to them. An unknown
// system gives a warning and leaves the cell as it was.
void LATCON(rav::core::Units& u, int isys, Cell& c) {
  switch (isys) {
    case 1:
      break;
    case 2:
      c[3] = c[5] = 90.0f;
      break;
    case 3:
      c[3] = c[4] = c[5] = 90.0f;
      break;
    case 4:
      c[3] = c[4] = c[5] = 90.0f;
      c[1] = c[0];
      break;
    case 5:
    case 6:
      c[3] = c[4] = 90.0f;
      // Takes the nearer of the two settings: 85 becomes 60, and the tie at 90 goes to 120.
      c[5] = std::fabs(c[5] - 120.0f) > std::fabs(c[5] - 60.0f) ? 60.0f : 120.0f;
      c[1] = c[0];
      break;
    case 7:
      c[3] = c[4] = c[5] = 90.0f;
      c[1] = c[2] = c[0];
      break;
    case 8:
      c[1] = c[2] = c[0];
      c[4] = c[5] = c[3];
      break;
    default:
      u.msg("");
      u.msg("");
      u.msg(" **** WARNING ****");
      u.msg(strf(" Cannot check cell parameters for unknown crystal class%5d", isys));
  }
}

// Uses the half-sum s of the angles. With three right angles s is 135 degrees, the product of
// sines is 0.25, and the result is a b c.
float CELLVOL(const Cell& c) {
  const double al = c[3] * kDtor, be = c[4] * kDtor, ga = c[5] * kDtor;
  const double s = (al + be + ga) / 2.0;
  const double v = 2.0 * c[0] * c[1] * c[2] *
                   std::sqrt(std::sin(s) * std::sin(s - al) * std::sin(s - be) * std::sin(s - ga));
  return static_cast<float>(v);
}

// Needs the reciprocal and direct cells of the same crystal, since the third column mixes c* and
// beta* with the direct alpha and c.
void BMATCELL(Mat3& b, const Cell& rc, const Cell& c, float wavelength) {
  const float bs = rc[1], cs = rc[2];
  const float alr = c[3] * kDtor;
  const float bes = rc[4] * kDtor, gas = rc[5] * kDtor;
  CLEAR(b);
  el(b, 1, 1) = rc[0];
  el(b, 1, 2) = bs * std::cos(gas);
  el(b, 1, 3) = cs * std::cos(bes);
  el(b, 2, 2) = bs * std::sin(gas);
  el(b, 2, 3) = -cs * std::sin(bes) * std::cos(alr);
  el(b, 3, 3) = wavelength / c[2];
}

void METCELL(Cell& c, const Mat3& g) {
  const float a = std::sqrt(el(g, 1, 1)), b = std::sqrt(el(g, 2, 2)), cc = std::sqrt(el(g, 3, 3));
  // Rounding can push a cosine just past 1, where acos would return NaN, hence the clamp.
  auto angle = [](float cosv) { return std::acos(std::clamp(cosv, -1.0f, 1.0f)) / kDtor; };
  c = {a,
       b,
       cc,
       angle(el(g, 2, 3) / (b * cc)),
       angle(el(g, 1, 3) / (a * cc)),
       angle(el(g, 1, 2) / (a * b))};
}

namespace {
void write_umat(rav::core::Units& u, const Mat3& m) {
  u.msg(" The matrix U defining the standard setting is:");
  for (int i = 1; i <= 3; ++i) {
    u.msg("");
    u.msg(strf("%20s%9.5f%9.5f%9.5f", "", el(m, i, 1), el(m, i, 2), el(m, i, 3)));
  }
}
}  // namespace

void CHKUMAT(rav::core::Units& u, const Mat3& umat) {
  Mat3 inv{};
  float det = 0.0f;
  MINV3(inv, umat, det);                 // step 1
  // A reflection also has its transpose as inverse, so only this test, on a determinant of -1,
  // rejects it.
  if (std::fabs(det - 1.0f) > 0.001f) {  // step 2
    u.msg("");
    u.msg(
        strf(" ** ERROR ** The determinant of U is %9.5f"
             " A value of 1.0 would correspond to a simple rotation.",
             det));
    u.msg("");
    write_umat(u, umat);
    u.flush();
    throw rav::core::ProgramStop{rav::core::EXIT_FAILURE_STOP};
  }
  Mat3 t{};
  TRANS3(t, umat);  // step 3
  // A determinant of 1 is not enough: diag(2, 0.5, 1) has it, but differs from its inverse by 1.5.
  for (size_t k = 0; k < 9; ++k)
    if (std::fabs(t[k] - inv[k]) > 0.001f) {
      u.msg("");
      u.msg(" ** ERROR ** The matrix Umat is not a simple rotation matrix");
      u.msg("");
      write_umat(u, umat);
      u.flush();
      throw rav::core::ProgramStop{rav::core::EXIT_FAILURE_STOP};
    }
}

// A positive dswitch loads new values, a negative one gives derivatives at the stored cell, and 0
// forms the matrices alone.
int MATSET(rav::core::Units& u, Crystal& x, std::span<const float> free, int dswitch, int iprint,
           MatDerivs& dA) {
  // step 1
  Mat3& B = x.BMAT;
  CLEAR(B);
  for (Mat3& d : dA) CLEAR(d);
  // step 2: the constraints on the reciprocal cell
  // the caller passes a value for every free parameter
  assert(dswitch <= 0 ||
         static_cast<size_t>(std::count(x.LCON.begin(), x.LCON.end(), -1)) <= free.size());
  int nfree = 0;
  // With codes -1, 1, -1, 0, 0, 0 and free values 0.01 and 0.02, a* and b* become 0.01 and c*
  // 0.02. The tied entry reads a value already updated in this pass.
  for (int k = 0; k < 6; ++k) {
    const int code = x.LCON[static_cast<size_t>(k)];
    if (code == -1) {
      if (dswitch > 0 && static_cast<size_t>(nfree) < free.size())
        x.RCELL[static_cast<size_t>(k)] = free[static_cast<size_t>(nfree)];
      ++nfree;
    } else if (code > 0 && dswitch > 0) {
      x.RCELL[static_cast<size_t>(k)] = x.RCELL[static_cast<size_t>(code - 1)];
    }
  }
  // step 3
  const float as = x.RCELL[0], bs = x.RCELL[1], cs = x.RCELL[2];
  const float al = x.RCELL[3] * kDtor, be = x.RCELL[4] * kDtor, ga = x.RCELL[5] * kDtor;
  const float ca = std::cos(al), cb = std::cos(be), cg = std::cos(ga);
  const float sa = std::sin(al), sb = std::sin(be), sg = std::sin(ga);
  const float X = (ca - cb * cg) / sg;
  // Squared volume of a cell with unit edges: 1 for three right angles, negative when the angles
  // cannot close a cell.
  const float fac = 1.0f + 2.0f * ca * cb * cg - ca * ca - cb * cb - cg * cg;
  if (fac < 0.0f) u.stdout_line(strf(" FAC FROM MATSET = %20.10f", fac));
  const float rf = std::sqrt(fac);
  const float Y = rf / sg;
  // step 4
  el(B, 1, 1) = as;
  el(B, 1, 2) = bs * cg;
  el(B, 1, 3) = cs * cb;
  el(B, 2, 2) = bs * sg;
  el(B, 2, 3) = cs * X;
  el(B, 3, 3) = cs * Y;
  // U does not depend on the cell, so the derivatives of A below are simply U times those of B.
  MATMUL3(x.AMAT, x.UMAT, B);
  if (dswitch != 0) {
    // step 5: dB/dp of the six reciprocal parameters
    std::array<Mat3, 6> dB{};
    el(dB[0], 1, 1) = 1.0f;
    el(dB[1], 1, 2) = cg;
    el(dB[1], 2, 2) = sg;
    el(dB[2], 1, 3) = cb;
    el(dB[2], 2, 3) = X;
    el(dB[2], 3, 3) = Y;
    // The angle derivatives divide by sg and rf, so they need a cell that is not flat.
    el(dB[3], 2, 3) = -cs * sa / sg;
    el(dB[3], 3, 3) = cs * sa * X / rf;
    el(dB[4], 1, 3) = -cs * sb;
    el(dB[4], 2, 3) = cs * sb * cg / sg;
    el(dB[4], 3, 3) = cs * sb * (cb - ca * cg) / (rf * sg);
    el(dB[5], 1, 2) = -bs * sg;
    el(dB[5], 2, 2) = bs * cg;
    el(dB[5], 2, 3) = cs * (cb - X * cg / sg);
    el(dB[5], 3, 3) = cs * ((cg - ca * cb) / rf - Y * cg / sg);
    std::array<Mat3, 6> d{};
    for (size_t k = 0; k < 6; ++k) MATMUL3(d[k], x.UMAT, dB[k]);
    // a parameter tied to parameter n adds its derivative to n's
    for (size_t k = 0; k < 6; ++k) {
      const int code = x.LCON[k];
      if (code > 0)
        for (size_t e = 0; e < 9; ++e) d[static_cast<size_t>(code - 1)][e] += d[k][e];
    }
    // the free parameters' derivatives first, in order
    int n = 0;
    // Packs the results into the same order as the values in free, after the tied terms have been
    // summed: codes -1, 1, 1, -1, 4, 4 put d[0] in slot 0 and d[3] in slot 1.
    for (size_t k = 0; k < 6; ++k)
      if (x.LCON[k] == -1) dA[static_cast<size_t>(n++)] = d[k];
  }
  // step 6
  if (iprint >= 2) {
    auto rows = [&](const Mat3& m) {
      for (int i = 1; i <= 3; ++i)
        u.msg(strf("%11s%10.5f%10.5f%10.5f", "", el(m, i, 1), el(m, i, 2), el(m, i, 3)));
    };
    u.msg(" MATSET: AMAT");
    rows(x.AMAT);
    u.msg(" DUBDCC");
    // With dswitch 0 these rows print as zeros, because step 1 cleared them.
    for (int k = 0; k < nfree; ++k) rows(dA[static_cast<size_t>(k)]);
  }
  return nfree;
}

}  // namespace rav::geometry
