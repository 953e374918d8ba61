/*
 * Refines an orientation matrix and the direct beam from indexed spots, using the model S = S0 + R
 * A h. PREREF makes three passes: it sums moments over the spots, solves for A with S0 eliminated,
 * picks a common index offset, and then rejects outlying spots. Indices 0 0 0 mark a spot as
 * unused, so what one pass rejects the next one ignores. AXROT supplies the spindle rotations and
 * SOLVSYM the linear solution.
 */
#include "preref.hpp"

#include <array>
#include <cmath>

#include "packed_solve.hpp"
#include "refix_small.hpp"

namespace rav::autoindex {

void SOLVSYM(std::span<double> r, std::span<double> a, int m, int nrhs, double eps, int& ier,
             std::span<double> aux) {
  ier = packed_eliminate(r, a, m, nrhs, eps, PivotRule::fail_on_zero, aux);
}

// Any non-zero axis length will do, since it is normalised here, but cosv and sinv must belong to
// one angle for r to be a rotation. About (0, 0, 1) with cosine 0 and sine 1, the first column is
// (0, 1, 0). On ier -1, r is untouched.
void AXROT(const V3& axis, float cosv, float sinv, M3& r, int& ier) {
  const double len = std::sqrt(double(axis[0]) * axis[0] + double(axis[1]) * axis[1] +
                               double(axis[2]) * axis[2]);
  if (!(len > 0)) {
    ier = -1;
    return;
  }
  const double u[3] = {axis[0] / len, axis[1] / len, axis[2] / len};
  const double c = cosv, s = sinv;
  // column j: c e_j + (1 - c) u_j u + s u x e_j
  r = {static_cast<float>(c + (1 - c) * u[0] * u[0]),
       static_cast<float>((1 - c) * u[0] * u[1] + s * u[2]),
       static_cast<float>((1 - c) * u[0] * u[2] - s * u[1]),
       static_cast<float>((1 - c) * u[1] * u[0] - s * u[2]),
       static_cast<float>(c + (1 - c) * u[1] * u[1]),
       static_cast<float>((1 - c) * u[1] * u[2] + s * u[0]),
       static_cast<float>((1 - c) * u[2] * u[0] + s * u[1]),
       static_cast<float>((1 - c) * u[2] * u[1] - s * u[0]),
       static_cast<float>(c + (1 - c) * u[2] * u[2])};
  ier = 0;
}

namespace {

using D3 = std::array<double, 3>;
using D33 = std::array<double, 9>;  // column by column

inline double& e(D33& m, int i, int j) { return m[static_cast<size_t>(i + 3 * j)]; }
inline double e(const D33& m, int i, int j) { return m[static_cast<size_t>(i + 3 * j)]; }

// The rotation by the angle of (c, s) about the spindle axis (AXROT),
// widened to double for the sums; false for an axis of zero length.
bool rotation(const V3& axis, double c, double s, D33& r) {
  M3 f{};
  int ier = 0;
  AXROT(axis, static_cast<float>(c), static_cast<float>(s), f, ier);
  if (ier != 0) return false;
  for (size_t k = 0; k < 9; ++k) r[k] = f[k];
  return true;
}

// Sums over the used spots that do not depend on A or the index offset. They let all 125 offsets
// be judged without going through the spots again. E0 is the sum of (R^T S) h^T and C0 the sum of
// h h^T.
struct Moments {
  int n = 0;
  D3 sumS{}, sumh{}, sumRtS{};
  D33 sumR{}, E0{}, C0{};
  std::array<D33, 3> W{};  // sum R h_m
};

}  // namespace

void PREREF(float qx, float orgx, float orgy, float dist, const M3& ed, float wave, const V3& axis,
            int nspot, std::span<const std::int16_t> x, std::span<const std::int16_t> y,
            std::span<const std::int16_t> phi, std::span<std::int16_t> ih,
            std::span<std::int16_t> ik, std::span<std::int16_t> il, std::span<float> res,
            V3& rmean, V3& rsig, V3& s0, M3& a, int& nacc) {
  // step 1 (the spindle axis is checked where a spot's rotation is formed)
  if (!(qx > 0) || dist == 0 || !(wave > 0)) {
    nacc = -1;
    return;
  }
  // The same minimum of 25 spots is applied again in each pass, after unused ones have been left
  // out.
  if (nspot <= 24) {
    nacc = 0;
    return;
  }
  M3 dm{};
  DETMAT(qx, dist, ed, dm);
  const double lam = wave;
  auto idx = [&](int s) { return std::array<int, 3>{ih[static_cast<size_t>(s)], ik[static_cast<size_t>(s)], il[static_cast<size_t>(s)]}; };
  auto spot_S = [&](int s, D3& S, double& plam) {
    // x and y are in tenths of the unit of orgx and orgy: 12345 stands for 1234.5.
    const double px = x[static_cast<size_t>(s)] / 10.0 - orgx, py = y[static_cast<size_t>(s)] / 10.0 - orgy;
    D3 P{};
    for (int c = 0; c < 3; ++c)
      P[static_cast<size_t>(c)] = dm[static_cast<size_t>(c)] * px + dm[static_cast<size_t>(3 + c)] * py + dm[static_cast<size_t>(6 + c)];
    const double pl = std::sqrt(P[0] * P[0] + P[1] * P[1] + P[2] * P[2]);
    // S gets the length 1 / wave along the direction to the spot. When plam is not positive S is
    // left unset, so callers must test plam first.
    plam = pl * lam;
    if (plam > 0)
      for (int c = 0; c < 3; ++c) S[static_cast<size_t>(c)] = P[static_cast<size_t>(c)] / plam;
  };
  D3 s0best{};
  D33 A{};
  for (int pass = 0; pass < 3; ++pass) {
    // a: moments
    Moments mo;
    nacc = 0;
    for (int s = 0; s < nspot; ++s) {
      const auto h = idx(s);
      if (h[0] == 0 && h[1] == 0 && h[2] == 0) continue;
      // phi is in hundredths of a degree: 9000 becomes 1.5708 radians.
      const double ph = phi[static_cast<size_t>(s)] / 5729.578125;
      D33 R{};
      if (!rotation(axis, std::cos(ph), std::sin(ph), R)) {
        nacc = -1;
        return;
      }
      D3 S{};
      double plam = 0;
      spot_S(s, S, plam);
      if (!(plam > 0)) {
        ih[static_cast<size_t>(s)] = ik[static_cast<size_t>(s)] = il[static_cast<size_t>(s)] = 0;
        continue;
      }
      ++mo.n;
      D3 RtS{};
      // Rows and columns of R are exchanged here, which turns S back by the spindle angle.
      for (int i = 0; i < 3; ++i)
        RtS[static_cast<size_t>(i)] = e(R, 0, i) * S[0] + e(R, 1, i) * S[1] + e(R, 2, i) * S[2];
      for (int i = 0; i < 3; ++i) {
        mo.sumS[static_cast<size_t>(i)] += S[static_cast<size_t>(i)];
        mo.sumh[static_cast<size_t>(i)] += h[static_cast<size_t>(i)];
        mo.sumRtS[static_cast<size_t>(i)] += RtS[static_cast<size_t>(i)];
      }
      for (int k = 0; k < 9; ++k) mo.sumR[static_cast<size_t>(k)] += R[static_cast<size_t>(k)];
      for (int i = 0; i < 3; ++i)
        for (int m = 0; m < 3; ++m) {
          e(mo.E0, i, m) += RtS[static_cast<size_t>(i)] * h[static_cast<size_t>(m)];
          e(mo.C0, i, m) += double(h[static_cast<size_t>(i)]) * h[static_cast<size_t>(m)];
        }
      for (int m = 0; m < 3; ++m)
        for (int k = 0; k < 9; ++k) mo.W[static_cast<size_t>(m)][static_cast<size_t>(k)] += R[static_cast<size_t>(k)] * h[static_cast<size_t>(m)];
    }
    // b
    if (mo.n < 25) {
      nacc = 0;
      return;
    }
    const double N = mo.n;
    // c: normal equations for A(i, m), p = i + 3 m
    std::array<double, 45> mat{};
    std::array<double, 9> rhs{}, scale{};
    std::array<double, 8> aux{};
    for (int p = 0; p < 9; ++p) {
      const int i = p % 3, m = p / 3;
      // Setting S0 to the mean of S - R A h removes it from the unknowns and leaves nine
      // equations, multiplied through by N. Index p = 5, for example, is the element A(2, 1).
      double r = N * e(mo.E0, i, m);
      for (int j = 0; j < 3; ++j) r -= mo.sumS[static_cast<size_t>(j)] * e(mo.W[static_cast<size_t>(m)], j, i);
      rhs[static_cast<size_t>(p)] = r;
      for (int q = p; q < 9; ++q) {
        const int k = q % 3, n = q / 3;
        // The first term couples only elements in the same row of A; the W products come from
        // eliminating S0 and couple the rest.
        double v = i == k ? N * e(mo.C0, m, n) : 0.0;
        for (int j = 0; j < 3; ++j) v -= e(mo.W[static_cast<size_t>(m)], j, i) * e(mo.W[static_cast<size_t>(n)], j, k);
        mat[static_cast<size_t>(p + q * (q + 1) / 2)] = v;
      }
    }
    // d: unit diagonal
    for (int p = 0; p < 9; ++p) {
      // A diagonal that is not positive means the spots do not determine that element, and its
      // square root could not be used for scaling.
      const double d = mat[static_cast<size_t>(p + p * (p + 1) / 2)];
      if (!(d > 0)) {
        nacc = -2;
        return;
      }
      scale[static_cast<size_t>(p)] = 1.0 / std::sqrt(d);
    }
    for (int q = 0; q < 9; ++q)
      for (int p = 0; p <= q; ++p) mat[static_cast<size_t>(p + q * (q + 1) / 2)] *= scale[static_cast<size_t>(p)] * scale[static_cast<size_t>(q)];
    for (int p = 0; p < 9; ++p) rhs[static_cast<size_t>(p)] *= scale[static_cast<size_t>(p)];
    int ier = 0;
    // With the diagonal scaled to 1, the tolerance 5e-7 does not depend on cell size or spot
    // count. A zero pivot is reported as -2, a merely small one as -3.
    SOLVSYM(rhs, mat, 9, 1, 5e-7, ier, aux);
    if (ier == -1) {
      nacc = -2;
      return;
    }
    if (ier != 0) {
      nacc = -3;
      return;
    }
    // The solution belongs to the scaled unknowns, so the scale is applied once more to obtain A.
    for (int p = 0; p < 9; ++p) A[static_cast<size_t>(p)] = rhs[static_cast<size_t>(p)] * scale[static_cast<size_t>(p)];
    // e: origin of the indices
    D33 G{};
    // G = A^T A, which gives the summed squares of A h from the index moments alone.
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j)
        for (int k = 0; k < 3; ++k) e(G, i, j) += e(A, k, i) * e(A, k, j);
    D3 sumRAh{};  // sum R A h = sum_m W_m A(:, m)
    for (int m = 0; m < 3; ++m)
      for (int j = 0; j < 3; ++j)
        for (int k = 0; k < 3; ++k) sumRAh[static_cast<size_t>(j)] += e(mo.W[static_cast<size_t>(m)], j, k) * e(A, k, m);
    D33 RA{};  // (sum R) A
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j)
        for (int k = 0; k < 3; ++k) e(RA, i, j) += e(mo.sumR, i, k) * e(A, k, j);
    double bestc = 0;
    std::array<int, 3> bo{};
    bool have = false;
    // Tries the possibility that all indices are off by one common offset of up to 2 in each
    // direction. A itself stays fixed; only S0 and the misfit change with the offset.
    for (int o1 = -2; o1 <= 2; ++o1)
      for (int o2 = -2; o2 <= 2; ++o2)
        for (int o3 = -2; o3 <= 2; ++o3) {
          const double o[3] = {double(o1), double(o2), double(o3)};
          D3 v{};
          // v is the sum of S - R A (h - o), that is N times the fitted beam. Only its direction
          // is kept, as the length is set to 1 / wave below.
          for (int j = 0; j < 3; ++j)
            v[static_cast<size_t>(j)] = mo.sumS[static_cast<size_t>(j)] - sumRAh[static_cast<size_t>(j)] + e(RA, j, 0) * o[0] + e(RA, j, 1) * o[1] + e(RA, j, 2) * o[2];
          const double vl = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
          if (!(vl * lam > 0)) {
            nacc = -2;
            return;
          }
          D3 s0o{};
          for (int j = 0; j < 3; ++j) s0o[static_cast<size_t>(j)] = v[static_cast<size_t>(j)] / (vl * lam);
          double gc = 0, ae = 0;
          for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) {
              // Moments of the shifted indices h - o, obtained by expanding the products instead
              // of summing over spots again.
              const double c = e(mo.C0, i, j) - mo.sumh[static_cast<size_t>(i)] * o[j] - o[i] * mo.sumh[static_cast<size_t>(j)] + N * o[i] * o[j];
              const double ee = e(mo.E0, i, j) - mo.sumRtS[static_cast<size_t>(i)] * o[j];
              gc += e(G, i, j) * c;
              ae += e(A, i, j) * ee;
            }
          // Mean square of S - S0 - R A (h - o). The terms |S|^2 and |S0|^2 are both 1 / wave^2,
          // which gives the N / lam^2 part.
          const double q = (2 / N) * ((N - vl * lam) / (lam * lam) + 0.5 * gc - ae);
          double d2 = 0;
          for (int j = 0; j < 3; ++j) {
            const double d = s0[static_cast<size_t>(j)] - s0o[static_cast<size_t>(j)];
            d2 += d * d;
          }
          // Distance from the s0 passed in is added to the misfit, so a beam near the expected one
          // is preferred. On a tie the first offset stays.
          const double crit = q + d2;
          if (!have || crit < bestc) {
            have = true;
            bestc = crit;
            bo = {o1, o2, o3};
            s0best = s0o;
          }
        }
    // f
    M3 Af{};
    for (int k = 0; k < 9; ++k) Af[static_cast<size_t>(k)] = static_cast<float>(A[static_cast<size_t>(k)]);
    const double det = e(A, 0, 0) * (e(A, 1, 1) * e(A, 2, 2) - e(A, 2, 1) * e(A, 1, 2)) -
                       e(A, 0, 1) * (e(A, 1, 0) * e(A, 2, 2) - e(A, 2, 0) * e(A, 1, 2)) +
                       e(A, 0, 2) * (e(A, 1, 0) * e(A, 2, 1) - e(A, 2, 0) * e(A, 1, 1));
    // A left-handed or singular matrix ends the run, which also keeps the division by det below
    // defined.
    if (!(det > 0)) {
      nacc = -2;
      return;
    }
    // inverse of A in double (adjugate / det)
    D33 Ainv{};
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) {
        // Cyclic indices carry the cofactor signs, so no alternating sign is needed.
        const int i1 = (j + 1) % 3, i2 = (j + 2) % 3, j1 = (i + 1) % 3, j2 = (i + 2) % 3;
        e(Ainv, i, j) = (e(A, i1, j1) * e(A, i2, j2) - e(A, i1, j2) * e(A, i2, j1)) / det;
      }
    // g: residuals
    nacc = 0;
    D3 sum{}, sum2{};
    for (int s = 0; s < nspot; ++s) {
      auto h = idx(s);
      if (h[0] == 0 && h[1] == 0 && h[2] == 0) continue;
      D3 S{};
      double plam = 0;
      spot_S(s, S, plam);
      if (!(plam > 0)) continue;
      ++nacc;
      // The offset is written back into the caller's indices, so later passes start from the
      // shifted ones. A spot that becomes 0 0 0 counts as unused from then on.
      for (int c = 0; c < 3; ++c) h[static_cast<size_t>(c)] -= bo[static_cast<size_t>(c)];
      ih[static_cast<size_t>(s)] = static_cast<std::int16_t>(h[0]);
      ik[static_cast<size_t>(s)] = static_cast<std::int16_t>(h[1]);
      il[static_cast<size_t>(s)] = static_cast<std::int16_t>(h[2]);
      const double ph = phi[static_cast<size_t>(s)] / 5729.578125;
      D33 Rm{};
      // Negating the sine gives the inverse rotation, which takes S - S0 back to spindle angle
      // zero before A is inverted.
      rotation(axis, std::cos(ph), -std::sin(ph), Rm);  // the axis passed in step a
      D3 sv{}, xv{};
      for (int c = 0; c < 3; ++c) sv[static_cast<size_t>(c)] = S[static_cast<size_t>(c)] - s0best[static_cast<size_t>(c)];
      for (int i = 0; i < 3; ++i)
        xv[static_cast<size_t>(i)] = e(Rm, i, 0) * sv[0] + e(Rm, i, 1) * sv[1] + e(Rm, i, 2) * sv[2];
      for (int i = 0; i < 3; ++i) {
        // Residuals are in fractions of an index: a computed 3.04 for h = 3 gives 0.04. res holds
        // three values per spot, at 3 s to 3 s + 2.
        const double rr = e(Ainv, i, 0) * xv[0] + e(Ainv, i, 1) * xv[1] + e(Ainv, i, 2) * xv[2] - h[static_cast<size_t>(i)];
        res[static_cast<size_t>(3 * s + i)] = static_cast<float>(rr);
        sum[static_cast<size_t>(i)] += rr;
        sum2[static_cast<size_t>(i)] += rr * rr;
      }
    }
    if (nacc == 0) return;
    // h
    for (int i = 0; i < 3; ++i) {
      const double mean = sum[static_cast<size_t>(i)] / nacc;
      const double var = sum2[static_cast<size_t>(i)] / nacc - mean * mean;
      rmean[static_cast<size_t>(i)] = static_cast<float>(mean);
      // The floor of 1e-4 keeps the division in the rejection test defined when all residuals
      // agree.
      rsig[static_cast<size_t>(i)] = var > 0 ? static_cast<float>(std::sqrt(var)) : 1e-4f;
    }
    // i: rejection
    nacc = 0;
    for (int s = 0; s < nspot; ++s) {
      const auto h = idx(s);
      if (h[0] == 0 && h[1] == 0 && h[2] == 0) continue;
      bool bad = false;
      // One bad index is enough to reject a spot: with mean 0 and deviation 0.01, a residual of
      // 0.03 gives 3 and exceeds 2.5.
      for (int i = 0; i < 3; ++i)
        if (std::fabs(res[static_cast<size_t>(3 * s + i)] - rmean[static_cast<size_t>(i)]) / rsig[static_cast<size_t>(i)] > 2.5f) bad = true;
      if (bad)
        ih[static_cast<size_t>(s)] = ik[static_cast<size_t>(s)] = il[static_cast<size_t>(s)] = 0;
      else
        ++nacc;
    }
    // Stored at the end of each pass, so an exit in a later pass leaves the matrix of the one
    // before, while s0 changes only after the third. Spots rejected in the last pass still
    // contributed to this matrix.
    for (int k = 0; k < 9; ++k) a[static_cast<size_t>(k)] = Af[static_cast<size_t>(k)];
  }
  // step 3
  for (int c = 0; c < 3; ++c) s0[static_cast<size_t>(c)] = static_cast<float>(s0best[static_cast<size_t>(c)]);
}

}  // namespace rav::autoindex
