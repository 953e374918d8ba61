/*
 * Keeps the crystal's orientation matrix, rotation, cells and metric tensor consistent with one
 * another, and converts cells and missetting angles. ORISET works on the shared Crystal block: it
 * either splits a given A into a cell and U, or rebuilds A from U and one of the two cells.
 * RECCELL supplies the other cell, and rebuild_from_u then derives B, A and the metric in that
 * order. The angle conversions work in double precision on their arguments alone.
 */
#include "oriset.hpp"

#include <algorithm>
#include <cmath>

#include "blocks.hpp"
#include "cell.hpp"
#include "crystal.hpp"
#include "matrix.hpp"
#include "ravelt/core/errors.hpp"
#include "ravelt/core/program.hpp"
#include "ravelt/core/stoprun.hpp"

namespace rav::geometry {

using rav::core::strf;

namespace {

constexpr double kDtor = 0.017453292519943295;

// Element (i, j) is the dot product of columns i and j of A. A rotation in front of A cancels out,
// which is why a cell can be read from the result without knowing U.
void gram(Mat3& g, const Mat3& a) {
  Mat3 t{};
  TRANS3(t, a);
  MATMUL3(g, t, a);
}

// A = U B, GMAT = A^T A from the cells stored in x.
void rebuild_from_u(Crystal& x, float wave) {
  // Both cells must be up to date before this call, since B is made from the pair.
  BMATCELL(x.BMAT, x.RCELL, x.CELL, wave);
  MATMUL3(x.AMAT, x.UMAT, x.BMAT);
  gram(x.GMAT, x.AMAT);
}

}  // namespace

void RECCELL(Cell& rcell, const Cell& cell, float wavelength) {
  const double a = cell[0], b = cell[1], c = cell[2];
  const double al = cell[3] * kDtor, be = cell[4] * kDtor, ga = cell[5] * kDtor;
  // step 1
  const double s = (al + be + ga) / 2.0;
  // Cell volume from the half sum of the angles; the three angles must be able to close a cell, or
  // the root has a negative argument. For 50, 60, 80 with right angles the root is 0.5 and v =
  // 240000, so at wavelength 1 the first reciprocal length is 60 * 80 / 240000 = 0.02.
  const double v = 2.0 * a * b * c *
                   std::sqrt(std::sin(s) * std::sin(s - al) * std::sin(s - be) * std::sin(s - ga));
  const double k = wavelength / v;
  // step 2
  const double sa = std::sin(al), sb = std::sin(be), sg = std::sin(ga);
  const double ca = std::cos(al), cb = std::cos(be), cg = std::cos(ga);
  Cell r{};
  r[0] = static_cast<float>(b * c * sa * k);
  r[1] = static_cast<float>(a * c * sb * k);
  r[2] = static_cast<float>(a * b * sg * k);
  // step 3
  auto ang = [](double cosv) {
    // Rounding can push the cosine just past 1, where acos would give NaN.
    return static_cast<float>(std::acos(std::clamp(cosv, -1.0, 1.0)) / kDtor);
  };
  r[3] = ang((cb * cg - ca) / (sb * sg));
  r[4] = ang((ca * cg - cb) / (sa * sg));
  r[5] = ang((ca * cb - cg) / (sa * sb));
  rcell = r;
}

void ORTHMAT(Mat3& m, const Cell& cell, float scale) {
  const double s = scale;
  const double a = cell[0], b = cell[1], c = cell[2];
  const double al = cell[3] * kDtor, be = cell[4] * kDtor, ga = cell[5] * kDtor;
  CLEAR(m);
  el(m, 1, 1) = static_cast<float>(a * std::sin(be) * s);
  el(m, 3, 1) = static_cast<float>(a * std::cos(be) * s);
  // X component of b, fixed by the angle between a and b once b's Z component is b cos(al). What
  // remains of b's length goes into Y, with a floor of 0 against rounding.
  const double x2 = b * (std::cos(ga) - std::cos(al) * std::cos(be)) / std::sin(be) * s;
  const double bs = b * s * std::sin(al);
  el(m, 1, 2) = static_cast<float>(x2);
  el(m, 2, 2) = static_cast<float>(std::sqrt(std::max(0.0, bs * bs - x2 * x2)));
  el(m, 3, 2) = static_cast<float>(b * std::cos(al) * s);
  el(m, 3, 3) = static_cast<float>(c * s);
}

// Conjugates the missetting rotation by a turn of phi about Z, so phi = 0 returns the input. For
// psi = (0, 1, 0) and phi = 90 the result is (1, 0, 0): the tilt about Y becomes one about X.
void PSITOPHI(const Vec3& psi, Vec3& out, float phi) {
  const double c1 = std::cos(psi[0] * kDtor), s1 = std::sin(psi[0] * kDtor);
  const double c2 = std::cos(psi[1] * kDtor), s2 = std::sin(psi[1] * kDtor);
  const double c3 = std::cos(psi[2] * kDtor), s3 = std::sin(psi[2] * kDtor);
  const double c = std::cos(phi * kDtor), s = std::sin(phi * kDtor);
  const double t1 = std::atan2(s2 * s + c2 * s1 * c, c2 * c1);
  // Dividing by cos(t1) recovers the cosine of the new second angle with its sign positive, so t2
  // stays within 90 degrees of zero.
  const double t2 = std::atan2(s2 * c - c2 * s1 * s, c2 * c1 / std::cos(t1));
  const double u = c3 * c2 * c + (c3 * s2 * s1 - s3 * c1) * s;
  const double w = s3 * c2 * c + (c3 * c1 + s3 * s2 * s1) * s;
  const double t3 = std::atan2(c * w - s * u, c * u + s * w);
  out = {static_cast<float>(t1 / kDtor), static_cast<float>(t2 / kDtor),
         static_cast<float>(t3 / kDtor)};
}

void MISINCPHI(const Vec3& inc, Vec3& out, float phi) {
  const double c1 = std::cos(inc[0] * kDtor), s1 = std::sin(inc[0] * kDtor);
  const double c2 = std::cos(inc[1] * kDtor), s2 = std::sin(inc[1] * kDtor);
  const double c3 = std::cos(inc[2] * kDtor), s3 = std::sin(inc[2] * kDtor);
  const double c = std::cos(phi * kDtor), s = std::sin(phi * kDtor);
  const double t1 = std::atan2(c * c2 * s1 - s * s2, c1 * c2);
  const double t2 = std::atan2(c * s2 + s * c2 * s1, c1 * c2 / std::cos(t1));
  const double u = c2 * (c * c3 - s * s3), w = c2 * (c * s3 + s * c3);
  const double k = std::cos(t2) * c + std::sin(t1) * std::sin(t2) * s;
  // The third angle is the turn from (k, cos(t1) sin(phi)) to (u, w), taken from their cross and
  // dot products; t1 and t2 must be known first.
  const double t3 = std::atan2(k * w - u * std::cos(t1) * s, std::cos(t1) * s * w + k * u);
  out = {static_cast<float>(t1 / kDtor), static_cast<float>(t2 / kDtor),
         static_cast<float>(t3 / kDtor)};
}

void ORISET(rav::core::Program& p, int agiven, int ugiven, int mode, int option) {
  auto& u = p.units;
  Crystal& x = p.block<Crystal>();
  const float wave = p.block<RotPar>().WAVELENGTH;
  // The two digits act independently: 0 constrains and checks, 1 only checks, 10 only constrains,
  // 11 does neither.
  const bool constrain = option % 10 == 0;
  const bool wavecheck = option < 10;

  if (agiven != 0) {
    // step 1
    if (ugiven == 1) u.msg(" U matrix in input ignored as orientation matrix also given.");
    // step 1.1
    Cell rcell{}, cell{};
    gram(x.GMAT, x.AMAT);
    METCELL(rcell, x.GMAT);
    if (constrain && mode == 0) LATCON(u, x.ISYS, rcell);
    // step 1.2
    Mat3 ginv{};
    float det = 0.0f;
    MINV3(ginv, x.GMAT, det);
    if (det == 0.0f) {
      u.msg("");
      u.msg("");
      u.msg(" !!! Zero reciprocal cell volume from orientation matrix !!!");
      u.msg("");
      u.msg("");
      rav::core::STOPRUN(p);
    }
    METCELL(cell, ginv);
    // The reciprocal lengths carry a factor of the wavelength, so inverting the metric leaves the
    // real ones divided by it. Angles have no scale and are left alone.
    for (int i = 0; i < 3; ++i) cell[static_cast<size_t>(i)] *= wave;
    if (constrain && mode == 0) LATCON(u, x.ISYS, cell);
    // step 1.3
    Mat3 b{}, binv{};
    BMATCELL(b, rcell, cell, wave);
    MINV3(binv, b, det);
    // From A = U B. A itself is not rebuilt on the normal mode 0 path, so it stays as given.
    MATMUL3(x.UMAT, x.AMAT, binv);
    CHKUMAT(u, x.UMAT);
    if (mode == 0) {
      // step 1.4
      const float aread = x.CELLREAD[0];
      if (aread > 0.0f && wavecheck && std::fabs(aread - cell[0]) / aread > 0.001f) {
        // Only the first length is compared, but all three are scaled, keeping their ratios. With
        // 51 read and 50 derived, the deviation 1 / 51 exceeds 0.001 and the factor is 1.02.
        const float factor = aread / cell[0];
        for (int i = 0; i < 3; ++i) cell[static_cast<size_t>(i)] *= factor;
        for (int i = 0; i < 3; ++i) u.msg(" ***** WARNING *****");
        u.msg(" All cell parameters determined from the A matrix have been scaled up");
        u.msg(strf(" by%8.5f. This is because the cell does not agree with that given in the",
                   factor));
        u.msg(" matrix file. This will happen if a different wavelength was used in");
        u.msg(" determining the orientation matrix (read with the MATRIX keyword) than the");
        u.msg(" current wavelength.");
        // Clearing the read cell stops a later call from scaling again.
        x.CELLREAD = {0.0f, 0.0f, 0.0f};
        RECCELL(rcell, cell, wave);
        x.CELL = cell;
        x.RCELL = rcell;
        rebuild_from_u(x, wave);
        return;
      }
      x.CELL = cell;
      x.RCELL = rcell;
      x.BMAT = b;
      return;
    }
    // step 1.5
    if (constrain) LATCON(u, x.ISYS, x.CELL);
    // Here only U is taken from the given A; the stored real cell replaces the one derived above,
    // and A is rebuilt from it.
    x.CELLREAD = {0.0f, 0.0f, 0.0f};
    RECCELL(x.RCELL, x.CELL, wave);
    if (constrain) LATCON(u, x.ISYS, x.RCELL);
    rebuild_from_u(x, wave);
    return;
  }
  // step 2
  if (mode == 0 || ugiven == 0) {
    u.msg("");
    u.msg("");
    u.msg(" ***** FATAL ERROR *****");
    u.msg(" Either the orientation matrix A (MATRIX keyword) or both the cell ");
    u.msg(" parameters and the U matrix (UMATRIX keyword) must be  specified");
    rav::core::STOPRUN(p);
  }
  CHKUMAT(u, x.UMAT);
  if (mode == 1) {
    RECCELL(x.RCELL, x.CELL, wave);
    if (constrain) LATCON(u, x.ISYS, x.RCELL);
  } else {
    RECCELL(x.CELL, x.RCELL, wave);
    if (constrain) LATCON(u, x.ISYS, x.CELL);
  }
  rebuild_from_u(x, wave);
}

}  // namespace rav::geometry
