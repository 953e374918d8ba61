/*
 * Indexes observed spots by predicting where nearby lattice points should appear and comparing
 * position and spindle angle. SPOTIDX builds the orientation matrix and the spindle frame once,
 * then takes each spot back to spindle angle zero to get fractional indices. The lattice points
 * round those indices go through PREDPOS, which turns a point onto the Ewald sphere, and the
 * misfits decide whether the spot is indexed, ambiguous or left without indices.
 */
#include "spotidx.hpp"

#include <cmath>

#include "refix_small.hpp"

namespace rav::autoindex {

namespace {

inline double dot3(const float* a, const float* b) {
  return double(a[0]) * b[0] + double(a[1]) * b[1] + double(a[2]) * b[2];
}

}  // namespace

void PREDPOS(const M3& f, float p, float q, const V3& s0, const V3& s0f, const V3& r, V3& rf,
             V3& rlab, V3& rrot, V3& diff, float& cospsi, float& sinpsi, float& r2, float& rho2,
             int& ier) {
  // Preset for the early returns. After the second one rf, r2 and rho2 are already filled, while
  // the rotated vectors and the angle are not.
  ier = -1;
  if (s0f[2] == 0) return;
  const double x1 = dot3(&f[0], r.data()), x2 = dot3(&f[3], r.data()), x3 = dot3(&f[6], r.data());
  rf = {static_cast<float>(x1), static_cast<float>(x2), static_cast<float>(x3)};
  const double rr = x1 * x1 + x2 * x2 + x3 * x3;
  const double rho = rr - x2 * x2;
  r2 = static_cast<float>(rr);
  rho2 = static_cast<float>(rho);
  // On the sphere |s0 + r| equals |s0|, so r.s0 must be -|r|^2 / 2; the turn keeps x2, which fixes
  // x3p. With s0f = (0, 0, 1) and r = (1, 0, 0), x3p is -0.5, x1p 0.866, and the angle 30 degrees.
  const double x3p = -(rr / 2 + x2 * s0f[1]) / s0f[2];
  const double x1sq = rho - x3p * x3p;
  // Also catches a point on the spindle, where rho is 0, before the divisions by rho.
  if (!(x1sq > 0)) return;
  double x1p = std::sqrt(x1sq);
  // Of the two crossings, takes the one on the side where the observed angle would put the point.
  if (x1 * p + x3 * q < 0) x1p = -x1p;
  cospsi = static_cast<float>((x1p * x1 + x3p * x3) / rho);
  sinpsi = static_cast<float>((x1p * x3 - x3p * x1) / rho);
  rrot = {static_cast<float>(x1p), static_cast<float>(x2), static_cast<float>(x3p)};
  for (int i = 0; i < 3; ++i) {
    const size_t s = static_cast<size_t>(i);
    const double v = x1p * f[s] + x2 * f[3 + s] + x3p * f[6 + s];
    rlab[s] = static_cast<float>(v);
    diff[s] = static_cast<float>(s0[s] + v);
  }
  ier = 0;
}

void SPOTIDX(int icen, float qx, float orgx, float orgy, float dist, const M3& ed, const V3& axis,
             const V3& s0, const C6& rcell, const M3& u, int maxspot, int start, int nspot,
             std::span<const std::int16_t> x, std::span<const std::int16_t> y,
             std::span<const std::int16_t> phi, std::span<std::int16_t> ih,
             std::span<std::int16_t> ik, std::span<std::int16_t> il, int& nacc, int& nambig,
             int& nnone, float& rmsphi, float& rmspos) {
  // step 1
  if (maxspot < 1 || start < 0 || nspot < 1) {
    nacc = 0;
    return;
  }
  if (!(qx > 0)) {
    nacc = -1;
    return;
  }
  if (dist == 0) {
    nacc = -2;
    return;
  }
  M3 B{}, A{}, Ai{};
  CELLAXES(rcell, B);
  MATPROD(u, B, A);
  float det = 0;
  INVDET3(A, Ai, det);
  // A left-handed matrix is refused along with a singular one.
  if (!(det > 0)) {
    nacc = -3;
    return;
  }
  M3 F{};
  V3 s0f{};
  int ier = 0;
  AXFRAME(axis, s0, s0f, F, ier);
  const double s0len2 = dot3(s0.data(), s0.data());
  if (ier != 0 || !(s0len2 > 0)) {
    nacc = -4;
    return;
  }
  const double s0len = std::sqrt(s0len2);
  // step 2
  const double sp = rmspos > 0 ? rmspos : 3.0;
  const double sa = rmsphi > 0 ? rmsphi : 0.1;
  const double wpos = 1.0 / ((sp * qx) * (sp * qx));
  const double wang = (57.29578 / sa) * (57.29578 / sa);
  nacc = nambig = nnone = 0;
  double sumpos = 0, sumang = 0;
  rmspos = rmsphi = 0;
  // unit spindle axis for the back rotation
  const double alen = std::sqrt(dot3(axis.data(), axis.data()));
  const double ua[3] = {axis[0] / alen, axis[1] / alen, axis[2] / alen};
  int lastphi = 0;
  double cphi = 1, sphi = 0;
  bool first = true;
  for (int i = 0; i < nspot; ++i) {
    // The records form a ring: start 8 with maxspot 10 visits 8, 9, 0, 1.
    const size_t j = static_cast<size_t>((start + i) % maxspot);
    // a
    const double xo = (x[j] / 10.0 - orgx) * qx, yo = (y[j] / 10.0 - orgy) * qx;
    if (first || phi[j] != lastphi) {
      const double ph = phi[j] / 5729.578125;
      cphi = std::cos(ph);
      sphi = std::sin(ph);
      lastphi = phi[j];
      first = false;
    }
    // b
    double P[3], S[3];
    for (int c = 0; c < 3; ++c)
      P[c] = xo * ed[static_cast<size_t>(c)] + yo * ed[static_cast<size_t>(3 + c)] +
             dist * ed[static_cast<size_t>(6 + c)];
    const double plen = std::sqrt(P[0] * P[0] + P[1] * P[1] + P[2] * P[2]);
    for (int c = 0; c < 3; ++c) S[c] = P[c] * s0len / plen - s0[static_cast<size_t>(c)];
    // c: back to spindle angle 0
    const double us = ua[0] * S[0] + ua[1] * S[1] + ua[2] * S[2];
    const double uxs[3] = {ua[1] * S[2] - ua[2] * S[1], ua[2] * S[0] - ua[0] * S[2],
                           ua[0] * S[1] - ua[1] * S[0]};
    double xv[3];
    for (int c = 0; c < 3; ++c) xv[c] = S[c] * cphi + ua[c] * us * (1 - cphi) - uxs[c] * sphi;
    // d
    double fr[3];
    int n0[3], n1[3];
    for (int c = 0; c < 3; ++c) {
      fr[c] = Ai[static_cast<size_t>(c)] * xv[0] + Ai[static_cast<size_t>(c + 3)] * xv[1] +
              Ai[static_cast<size_t>(c + 6)] * xv[2];
      // The two integers that enclose the index, nearest first: 2.3 gives 2 and 3, 1.8 gives 2 and
      // 1.
      n0[c] = static_cast<int>(std::lround(fr[c]));
      n1[c] = fr[c] < n0[c] ? n0[c] - 1 : n0[c] + 1;
    }
    // e
    double best = 1e6, bpos = 0, bang = 0;
    int count = 0, bh = 0, bk = 0, bl = 0;
    for (int a = 0; a < 2; ++a)
      for (int b = 0; b < 2; ++b)
        for (int c = 0; c < 2; ++c) {
          const int h = a ? n1[0] : n0[0], k = b ? n1[1] : n0[1], l = c ? n1[2] : n0[2];
          if (CENCHK(icen, h, k, l) != 0) continue;
          V3 r{static_cast<float>(A[0] * h + A[3] * k + A[6] * l),
               static_cast<float>(A[1] * h + A[4] * k + A[7] * l),
               static_cast<float>(A[2] * h + A[5] * k + A[8] * l)};
          V3 rf{}, rlab{}, rrot{}, D{};
          float cp = 0, sn = 0, r2 = 0, rho2 = 0;
          int e = 0;
          PREDPOS(F, static_cast<float>(cphi), static_cast<float>(sphi), s0, s0f, r, rf, rlab,
                  rrot, D, cp, sn, r2, rho2, e);
          // This also drops the candidate 0 0 0, which has no length, so those indices can mark an
          // unindexed spot.
          if (e != 0) continue;
          const double d1 = dot3(&ed[0], D.data()), d2 = dot3(&ed[3], D.data()),
                       d3 = dot3(&ed[6], D.data());
          if (d3 == 0) continue;
          const double xp = dist * d1 / d3, yp = dist * d2 / d3;
          const double pos = ((xp - xo) * (xp - xo) + (yp - yo) * (yp - yo)) * wpos;
          if (pos > 5) continue;
          // The squared chord between the two angles needs no wrapping: 179.9 and -179.9 differ by
          // 0.2 degrees. The factor rho2 / r2 lowers the weight of points near the spindle.
          const double ang =
              ((cphi - cp) * (cphi - cp) + (sphi - sn) * (sphi - sn)) * wang * rho2 / r2;
          if (ang > 5) continue;
          // Counts improvements, not matches. Scores of 1.2 then 3.0 give one and the spot is
          // indexed; 3.0 then 1.2 give two and it is ambiguous.
          if (pos + ang < best) {
            best = pos + ang;
            ++count;
            bh = h;
            bk = k;
            bl = l;
            bpos = pos;
            bang = ang;
          }
        }
    // f
    if (count == 1) {
      ++nacc;
      sumpos += bpos;
      sumang += bang;
      ih[j] = static_cast<std::int16_t>(bh);
      ik[j] = static_cast<std::int16_t>(bk);
      il[j] = static_cast<std::int16_t>(bl);
    } else {
      if (count == 0)
        ++nnone;
      else
        ++nambig;
      ih[j] = ik[j] = il[j] = 0;
    }
  }
  // step 4
  if (nacc >= 1) {
    // Dividing by the weights turns the mean scores back into pixels and degrees. With no spot
    // indexed both stay 0, which a further call would read as a request for the defaults.
    rmspos = static_cast<float>(std::sqrt(sumpos / (wpos * nacc)) / qx);
    rmsphi = static_cast<float>(std::sqrt(sumang / (wang * nacc)) * 57.29578);
  }
}

}  // namespace rav::autoindex
