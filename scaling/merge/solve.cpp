// Solution of the normal equations by singular value decomposition
// (Golub and Reinsch, Numer. Math. 14 (1970) 403, in the textbook form with
// 1-based indices), restraints, parameter update and convergence test.
#include <algorithm>
#include <cmath>

#include "refine.hpp"

namespace kyp::scaling {

// Computes sqrt(a² + b²) with the larger magnitude factored out, so the squares cannot overflow
// early: 3 and 4 give 4 * sqrt(1 + 0.5625) = 5. Two zeros return 0 rather than dividing 0 by 0.
double dpythag(double a, double b) {
  const double absa = std::fabs(a), absb = std::fabs(b);
  if (absa > absb) return absa * std::sqrt(1.0 + (absb / absa) * (absb / absa));
  return absb == 0.0 ? 0.0 : absb * std::sqrt(1.0 + (absa / absb) * (absa / absb));
}

namespace {
// Magnitude of a with the sign of b; b = 0 counts as positive.
double dsign(double a, double b) { return b >= 0.0 ? std::fabs(a) : -std::fabs(a); }
}  // namespace

// Factors the m by n matrix am, stored by rows, as U W V^T. U overwrites am, so callers pass a
// copy; wv gets the singular values, not negative and not sorted, and vm gets V itself, not its
// transpose. The log may be null. Throws SvdFailure if the iteration does not converge.
void dsvd(std::vector<double>& am, int m, int n, std::vector<double>& wv, std::vector<double>& vm,
          std::FILE* log) {
  wv.assign(n, 0.0);
  vm.assign(std::size_t(n) * n, 0.0);
  // The accessors map 1-based indices to 0-based storage: a(1, 1) is am[0].
  auto a = [&](int i, int j) -> double& { return am[std::size_t(i - 1) * n + (j - 1)]; };
  auto v = [&](int i, int j) -> double& { return vm[std::size_t(i - 1) * n + (j - 1)]; };
  auto w = [&](int i) -> double& { return wv[i - 1]; };
  std::vector<double> rv1v(n + 1, 0.0);
  double* rv1 = rv1v.data();
  int l = 0, nm = 0;
  double anorm = 0, c, f, g = 0, h, s, scale = 0, x, y, z;
  for (int i = 1; i <= n; ++i) {
    if (i % 25 == 0 && log) {
      std::fputc('.', log);
      std::fflush(log);
    }
    l = i + 1;
    // Stores the superdiagonal element left by the previous row step. For i = 1 both factors are
    // still zero, so rv1[1] is 0, which the splitting test further down relies on.
    rv1[i] = scale * g;
    g = s = scale = 0.0;
    if (i <= m) {
      // The column is divided by its absolute sum so that squaring cannot overflow or underflow. A
      // column of zeros needs no reflection and is skipped.
      for (int k = i; k <= m; ++k) scale += std::fabs(a(k, i));
      if (scale != 0.0) {
        for (int k = i; k <= m; ++k) {
          a(k, i) /= scale;
          s += a(k, i) * a(k, i);
        }
        f = a(i, i);
        // g takes the sign opposite to f, so f - g adds magnitudes and loses no digits to
        // cancellation.
        g = -dsign(std::sqrt(s), f);
        // h is minus half the squared length of the reflection vector, which is why the update
        // below adds f times the vector instead of subtracting it.
        h = f * g - s;
        a(i, i) = f - g;
        for (int j = l; j <= n; ++j) {
          s = 0.0;
          for (int k = i; k <= m; ++k) s += a(k, i) * a(k, j);
          f = s / h;
          for (int k = i; k <= m; ++k) a(k, j) += f * a(k, i);
        }
        for (int k = i; k <= m; ++k) a(k, i) *= scale;
      }
    }
    w(i) = scale * g;
    g = s = scale = 0.0;
    // The same reflection is applied to the row, right of the diagonal; the last column has
    // nothing there.
    if (i <= m && i != n) {
      for (int k = l; k <= n; ++k) scale += std::fabs(a(i, k));
      if (scale != 0.0) {
        for (int k = l; k <= n; ++k) {
          a(i, k) /= scale;
          s += a(i, k) * a(i, k);
        }
        f = a(i, l);
        g = -dsign(std::sqrt(s), f);
        h = f * g - s;
        a(i, l) = f - g;
        // rv1[l..n] serves as scratch space here; each entry receives its final superdiagonal
        // value when i reaches it.
        for (int k = l; k <= n; ++k) rv1[k] = a(i, k) / h;
        for (int j = l; j <= m; ++j) {
          s = 0.0;
          for (int k = l; k <= n; ++k) s += a(j, k) * a(i, k);
          for (int k = l; k <= n; ++k) a(j, k) += s * rv1[k];
        }
        for (int k = l; k <= n; ++k) a(i, k) *= scale;
      }
    }
    // The largest sum of a diagonal and its superdiagonal element sets the scale against which the
    // iteration below calls an element negligible.
    anorm = std::max(anorm, std::fabs(w(i)) + std::fabs(rv1[i]));
  }
  // Runs backwards, so l and g still hold the index and superdiagonal element of the pass before;
  // the first pass, i = n, only sets them.
  for (int i = n; i >= 1; --i) {  // accumulation of the right-hand transformations
    if (i < n) {
      if (g != 0.0) {
        // Dividing twice avoids the product a(i, l) * g, which could underflow.
        for (int j = l; j <= n; ++j) v(j, i) = (a(i, j) / a(i, l)) / g;
        for (int j = l; j <= n; ++j) {
          s = 0.0;
          for (int k = l; k <= n; ++k) s += a(i, k) * v(k, j);
          for (int k = l; k <= n; ++k) v(k, j) += s * v(k, i);
        }
      }
      for (int j = l; j <= n; ++j) v(i, j) = v(j, i) = 0.0;
    }
    v(i, i) = 1.0;
    g = rv1[i];
    l = i;
  }
  for (int i = std::min(m, n); i >= 1; --i) {  // accumulation of the left-hand transformations
    l = i + 1;
    g = w(i);
    for (int j = l; j <= n; ++j) a(i, j) = 0.0;
    // A zero diagonal element leaves no reflection to apply; the column is cleared and becomes a
    // unit vector through the increment below.
    if (g != 0.0) {
      g = 1.0 / g;
      for (int j = l; j <= n; ++j) {
        s = 0.0;
        for (int k = l; k <= m; ++k) s += a(k, i) * a(k, j);
        f = (s / a(i, i)) * g;
        for (int k = i; k <= m; ++k) a(k, j) += f * a(k, i);
      }
      for (int j = i; j <= m; ++j) a(j, i) *= g;
    } else {
      for (int j = i; j <= m; ++j) a(j, i) = 0.0;
    }
    ++a(i, i);
  }
  // Works from the last singular value to the first. Each pass looks for a negligible element to
  // split the matrix, then either accepts w(k) or makes one shifted QR step on rows l to k.
  for (int k = n; k >= 1; --k) {  // diagonalisation of the bidiagonal form
    for (int its = 1; its <= 30; ++its) {
      bool flag = true;
      for (l = k; l >= 1; --l) {
        nm = l - 1;
        // Adding to anorm and comparing tests for negligible size at machine precision. As rv1[1]
        // is zero, the loop ends here at l = 1 at the latest, before w(0) could be read.
        if (std::fabs(rv1[l]) + anorm == anorm) {
          flag = false;
          break;
        }
        if (std::fabs(w(nm)) + anorm == anorm) break;
      }
      // Reached when w(l - 1) is negligible but rv1[l] is not: rotations of the columns of U
      // remove rv1[l] so that the block can be split.
      if (flag) {
        c = 0.0;
        s = 1.0;
        for (int i = l; i <= k; ++i) {
          f = s * rv1[i];
          rv1[i] = c * rv1[i];
          if (std::fabs(f) + anorm == anorm) break;
          g = w(i);
          h = dpythag(f, g);
          w(i) = h;
          h = 1.0 / h;
          c = g * h;
          s = -f * h;
          for (int j = 1; j <= m; ++j) {
            y = a(j, nm);
            z = a(j, i);
            a(j, nm) = y * c + z * s;
            a(j, i) = z * c - y * s;
          }
        }
      }
      z = w(k);
      // The block has shrunk to one element, so w(k) has converged. A negative value is made
      // positive by turning the sign of its column in V, which keeps the product unchanged.
      if (l == k) {
        if (z < 0.0) {
          w(k) = -z;
          for (int j = 1; j <= n; ++j) v(j, k) = -v(j, k);
        }
        break;
      }
      if (its == 30) {
        std::fprintf(log ? log : stderr, "\n no convergence in 30 svd iterations\n");
        throw SvdFailure{};
      }
      // The shift comes from the lower 2 by 2 corner of the block and speeds up the convergence of
      // w(k).
      x = w(l);
      nm = k - 1;
      y = w(nm);
      g = rv1[nm];
      h = rv1[k];
      f = ((y - z) * (y + z) + (g - h) * (g + h)) / (2.0 * h * y);
      g = dpythag(f, 1.0);
      f = ((x - z) * (x + z) + h * ((y / (f + dsign(g, f))) - h)) / x;
      c = s = 1.0;
      // Each turn makes two rotations: one on columns j and i of V, then one on the same columns
      // of U. Together they push the element outside the bidiagonal form down and out of the
      // block.
      for (int j = l; j <= nm; ++j) {
        const int i = j + 1;
        g = rv1[i];
        y = w(i);
        h = s * g;
        g = c * g;
        z = dpythag(f, h);
        rv1[j] = z;
        c = f / z;
        s = h / z;
        f = x * c + g * s;
        g = g * c - x * s;
        h = y * s;
        y *= c;
        for (int jj = 1; jj <= n; ++jj) {
          x = v(jj, j);
          z = v(jj, i);
          v(jj, j) = x * c + z * s;
          v(jj, i) = z * c - x * s;
        }
        z = dpythag(f, h);
        w(j) = z;
        // If z is zero any rotation will do, so the earlier c and s are kept and no division by
        // zero occurs.
        if (z != 0.0) {
          z = 1.0 / z;
          c = f * z;
          s = h * z;
        }
        f = c * g + s * y;
        x = c * y - s * g;
        for (int jj = 1; jj <= m; ++jj) {
          y = a(jj, j);
          z = a(jj, i);
          a(jj, j) = y * c + z * s;
          a(jj, i) = z * c - y * s;
        }
      }
      rv1[l] = 0.0;
      rv1[k] = f;
      w(k) = x;
    }
  }
}

namespace {
// Singular values below this (absolute) are cut from the solution.
constexpr double kSingularCut = 0.01;
}  // namespace

// Solves M * shift = r as V W^-1 U^T r, leaving out singular values below the cut so that poorly
// determined directions cannot produce huge shifts. The number left out is returned in n_cut.
Solution solve_normal_equations(const NormalEquations& ne, double chi2, std::FILE* log) {
  const int n = ne.n;
  Solution sol;
  sol.shift.assign(n, 0.0f);
  sol.e_svd.assign(n, 0.0f);
  sol.determined.assign(n, 1);
  // get_LS_errors
  for (int i = 0; i < n; ++i) {
    const double d = ne.at(i, i);
    // The error uses only the diagonal and so ignores correlations: chi2 = 2 and a diagonal of 50
    // give 0.2. A zero diagonal gives error 0, which end_iteration_loop takes as converged.
    sol.e_svd[i] = d == 0.0 ? 0.0f : float(std::sqrt(chi2 / d));
  }
  // dsvd overwrites its input with U, so it works on a copy of M.
  std::vector<double> u = ne.M, w, v;
  dsvd(u, n, n, w, v, log);
  // get_UTxB: r := U^T r, each term rounded to single precision
  std::vector<float> r(n);
  for (int i = 0; i < n; ++i) {
    float sum = 0;
    // Index k * n + i walks down column i of U, which makes this the transposed product.
    for (int k = 0; k < n; ++k) sum = float(sum + u[std::size_t(k) * n + i] * double(ne.r[k]));
    r[i] = sum;
  }
  // get_sing_element_numbers with the absolute cut-off
  std::vector<int> sing(n);
  for (int i = 0; i < n; ++i) {
    sing[i] = std::fabs(w[i]) < kSingularCut ? 0 : 1;
    if (!sing[i]) ++sol.n_cut;
  }
  for (int i = 0; i < n; ++i)  // get_WINVxUTxB
    if (sing[i]) r[i] = float(r[i] / w[i]);
  for (int i = 0; i < n; ++i) {  // get_VxWINVxUTxB
    double x = 0, dropped = 0;
    for (int j = 0; j < n; ++j) {
      const double vij = v[std::size_t(i) * n + j];
      // A row of V has unit length, so dropped is a fraction from 0 to 1. Entries 0.6 and 0.5 in
      // two cut vectors give 0.36 + 0.25 = 0.61, and the parameter is marked undetermined.
      if (sing[j]) x += vij * r[j];
      else dropped += vij * vij;
    }
    sol.shift[i] = float(x);
    // A parameter is undetermined when at least half of its weight lies in
    // the singular vectors that were cut.
    sol.determined[i] = dropped < 0.5 ? 1 : 0;
  }
  return sol;
}

// Returns one standard error for each index in params, weighting each kind of row by its own
// goodness of fit instead of using one chi-squared for all. Unlike e_svd it uses the inverse
// matrix, so correlations count.
std::vector<double> stated_errors(const NormalEquations& ne, const DesignTotals& tot,
                                  const std::vector<int>& params, std::FILE* log,
                                  double* gof_out) {
  const int n = ne.n;
  // goodness of fit per kind. The reflections' means take their degrees
  // of freedom from the rows that carry the intensity (the sums and the
  // single pieces; the parts of a sum do not depend on it), the parameters
  // theirs from every kind in proportion.
  int n_all = 0;
  double chi2_all = 0;
  for (int k = 0; k < ROW_KINDS; ++k) n_all += tot.n_kind[k], chi2_all += tot.chi2_kind[k];
  const double dof = double(tot.n_independent) - n;
  std::vector<double> out(params.size(), 0.0);
  const int n_carry = tot.n_kind[ROW_SUM] + tot.n_kind[ROW_PIECE];
  // With no degrees of freedom or no rows carrying an intensity the errors stay 0 and gof_out is
  // not written. The test also protects the divisions by n_carry and n_all below.
  if (!(dof > 0) || n_carry == 0) return out;
  const double means = double(n_all) - tot.n_independent;
  double gof[ROW_KINDS];
  for (int k = 0; k < ROW_KINDS; ++k) {
    const double nk = tot.n_kind[k];
    // Example: 60 sums, 40 pieces, 100 shares, 150 independent and n = 10 give means = 50. The
    // kinds keep 60 - 30 - 3 = 27, 40 - 20 - 2 = 18 and 100 - 5 = 95, which add up to dof = 140.
    const double left = nk - (k == ROW_SHARE ? 0.0 : means * nk / n_carry) - double(n) * nk / n_all;
    // A kind with nothing left, such as one without rows, takes the overall value.
    gof[k] = left > 0 ? tot.chi2_kind[k] / left : chi2_all / dof;
  }
  // Without separate matrices only this entry is used below, so it has to stand for all rows.
  if (!ne.by_kind) gof[ROW_SUM] = chi2_all / dof;
  std::vector<double> u = ne.M, w, v;
  dsvd(u, n, n, w, v, log);
  // gof_out must have room for ROW_KINDS values.
  if (gof_out) std::copy(gof, gof + ROW_KINDS, gof_out);
  std::vector<double> x(n);
  auto quad = [&](const std::vector<double>& m) {  // x^T m x
    double q = 0;
    for (int a = 0; a < n; ++a) {
      if (x[a] == 0) continue;
      const double* row = &m[std::size_t(a) * n];
      double t = 0;
      for (int b = 0; b < n; ++b) t += row[b] * x[b];
      q += x[a] * t;
    }
    return q;
  };
  for (std::size_t t = 0; t < params.size(); ++t) {
    const int i = params[t];
    // x: row i of the inverse, sum_k V_ik U_jk / w_k over the singular
    // values kept; (M^-1)_ii = x_i
    std::fill(x.begin(), x.end(), 0.0);
    for (int k = 0; k < n; ++k) {
      // The same cut as in the solution keeps near-zero singular values from dominating the
      // inverse.
      if (std::fabs(w[k]) < kSingularCut) continue;
      const double f = v[std::size_t(i) * n + k] / w[k];
      for (int j = 0; j < n; ++j) x[j] += f * u[std::size_t(j) * n + k];
    }
    // M = M_sum + M_piece + M_share: x^T M x = x_i
    double var = gof[ROW_SUM] * x[i];
    // The sum above weights the whole of M with the value for ROW_SUM. These two terms correct the
    // pieces and shares by the difference, so no separate matrix for the sums is needed.
    if (ne.by_kind) {
      var += (gof[ROW_PIECE] - gof[ROW_SUM]) * quad(ne.M_piece);
      var += (gof[ROW_SHARE] - gof[ROW_SUM]) * quad(ne.M_share);
    }
    out[t] = var > 0 ? std::sqrt(var) : 0.0;
  }
  return out;
}

// Gives M_ii * (M^-1)_ii: 1 for an uncorrelated parameter, larger the more others can imitate it.
// For two parameters with unit diagonal and 0.8 between them it is 1 / (1 - 0.64) = 2.78. One
// decomposition serves all requested indices.
std::vector<double> variance_inflation(const NormalEquations& ne, const std::vector<int>& params,
                                       std::FILE* log) {
  const int n = ne.n;
  std::vector<double> u = ne.M, w, v;
  dsvd(u, n, n, w, v, log);
  std::vector<double> out;
  for (int i : params) {
    // (M^-1)_ii = sum_k V_ik U_ik / w_k over the singular values kept
    double inv = 0;
    for (int k = 0; k < n; ++k)
      if (std::fabs(w[k]) >= kSingularCut)
        inv += v[std::size_t(i) * n + k] * u[std::size_t(i) * n + k] / w[k];
    out.push_back(ne.at(i, i) * inv);
  }
  return out;
}

// A mosaicity restraint sets both flags, as it counts for scaling and for post-refinement.
void check_restraints(const restraint& r, int& scale_restr, int& postref_restr) {
  scale_restr = (r.scale != 0 || r.B != 0 || r.mos != 0) ? 1 : 0;
  postref_restr = (r.mos != 0 || r.rot != 0) ? 1 : 0;
}

namespace {

// Adds one restraint whose residual is the squared difference d², with variance S; its derivative
// 2d gives 4d²/S in the matrix and -2d³/S on the right. For a = 1.2, b = 1.0 and S = 0.01 that is
// 16 and -1.6. S must not be zero; the callers ensure this by testing the restraint first.
void update_matrix_elements_with_restraints(NormalEquations& ne, int o, float a, float b, int k,
                                            int l, float S) {
  // Nothing to add if frame i has no parameter, or if both frames share one and shift together.
  if (k == -1 || k == l) return;
  const float d = a - b;
  ne.at(o + k, o + k) += double(4 * d * d / S);
  ne.r[o + k] += -2 * d * (d * d) / S;
  // Only row k is filled; the mirrored element comes from the call with the frames exchanged. A
  // neighbour without a parameter (l = -1) acts as a fixed target and adds no cross term.
  if (l != -1) ne.at(o + k, o + l) += double(-4 * d * d / S);
}

// Applies each restraint that is set and whose parameter is being refined. Scale and B share the
// index aff.par, while mosaicity and rotation have their own groupings; the squared restraint is
// the variance.
void control_matrix_update_with_restraints(const ScaleJob& job, int i, int j, const sw& c,
                                           const Offsets& off, NormalEquations& ne) {
  const parameter& pi = job.ref_res.value[i];
  const parameter& pj = job.ref_res.value[j];
  const frame_affiliation& aff = job.aff;
  const restraint& r = job.restr;
  if (c.scale > 0 && r.scale > 0)
    update_matrix_elements_with_restraints(ne, off.scale, pi.scale, pj.scale, aff.par[i],
                                           aff.par[j], r.scale * r.scale);
  if (c.B > 0 && r.B > 0)
    update_matrix_elements_with_restraints(ne, off.B, pi.B, pj.B, aff.par[i], aff.par[j],
                                           r.B * r.B);
  if (c.mos > 0 && r.mos > 0)
    update_matrix_elements_with_restraints(ne, off.mos, pi.mos, pj.mos, aff.mos[i], aff.mos[j],
                                           r.mos * r.mos);
  for (int k = 0; k < 3; ++k)
    if (c.rot[k] > 0 && r.rot > 0)
      update_matrix_elements_with_restraints(ne, off.rot[k], pi.rot[k], pj.rot[k], aff.rot[i],
                                             aff.rot[j], r.rot * r.rot);
}

}  // namespace

// Ties neighbouring frames with the same addp: for {0, 0, 1} frames 0 and 1 are tied and frame 2
// stands alone. Each pair is visited from both sides, which keeps M symmetric. It changes ne in
// place, so it has to run before the equations are solved.
void incorp_restraint_terms_into_matrix(const ScaleJob& job, const sw& c, const Offsets& off,
                                        NormalEquations& ne) {
  const int F = job.nframes();
  const std::vector<int>& addp = job.aff.addp;
  for (int i = 0; i < F; ++i) {
    if (addp[i] == -1) continue;
    if (i > 0 && addp[i - 1] == addp[i]) control_matrix_update_with_restraints(job, i, i - 1, c, off, ne);
    if (i + 1 < F && addp[i + 1] == addp[i])
      control_matrix_update_with_restraints(job, i, i + 1, c, off, ne);
  }
}

namespace {

// kind: 0 scale, 1 B, 2 mosaicity, 3 rotation or cell.
void update_shift_value_and_error(int kind, float x, float e, float& shift, float& value,
                                  float& error, int determined) {
  // The value is kept, and zero shift and error keep the parameter from holding up convergence.
  if (!determined) {
    shift = error = 0;
    return;
  }
  shift = x;
  error = e;
  // The mosaicity shift is solved in radians but the value is kept in degrees, so the conversion
  // has to come before the comparison below.
  if (kind == 2) {
    shift /= DEG2RAD;
    error /= DEG2RAD;
  }
  // Limits the fall of scale and mosaicity so that a positive value stays positive: 1.0 with a
  // shift of -0.9 becomes 0.3, not 0.1. The recorded shift stays at -0.9, so the convergence test
  // sees the full step.
  if ((kind == 0 || kind == 2) && double(shift) <= -0.7 * double(value)) {
    value = 0.3f * value;
    return;
  }
  value += shift;
}

}  // namespace

// Carries the solved shifts to the frames. All frames of a group get the same shift, so
// differences between their values normally remain. np gives the number of groups per kind and off
// the first index of each kind in the solution; both must match the layout used to build the
// matrix.
void update_all_refined_parameters(ScaleJob& job, const sw& c, const NparLS& np,
                                   const Offsets& off, const Solution& sol) {
  refinement_results& rr = job.ref_res;
  auto report = [&](int p) {
    if (!sol.determined[p])
      std::fprintf(job.log, "\n Parameter %d cannot be well determined and will not be updated\n",
                   p + 1);
  };
  const all_groups& fg = job.frame_groups;
  auto each_frame = [&](const groups& g, int t, auto&& fn) {
    // last is inclusive.
    for (int f = g.limits_of_groups[t].first; f <= g.limits_of_groups[t].last; ++f) fn(f);
  };
  for (int t = 0; t < np.scale; ++t) {
    const int p = off.scale + t;
    report(p);
    each_frame(fg.par, t, [&](int f) {
      update_shift_value_and_error(0, sol.shift[p], sol.e_svd[p], rr.shift[f].scale,
                                   rr.value[f].scale, rr.error[f].scale, sol.determined[p]);
    });
  }
  for (int t = 0; t < np.B; ++t) {
    const int p = off.B + t;
    report(p);
    // B uses the same frame groups as the scale.
    each_frame(fg.par, t, [&](int f) {
      update_shift_value_and_error(1, sol.shift[p], sol.e_svd[p], rr.shift[f].B, rr.value[f].B,
                                   rr.error[f].B, sol.determined[p]);
    });
  }
  for (int t = 0; t < np.mos; ++t) {
    const int p = off.mos + t;
    report(p);
    each_frame(fg.mos, t, [&](int f) {
      update_shift_value_and_error(2, sol.shift[p], sol.e_svd[p], rr.shift[f].mos,
                                   rr.value[f].mos, rr.error[f].mos, sol.determined[p]);
      // deltas depends on the mosaicity and is renewed with it: degrees to radians, divided by the
      // frame's wavelength entry.
      job.deltas[f] = float(double(rr.value[f].mos) / job.lambdas[f] * DEG2RAD);
    });
  }
  for (int k = 0; k < 3; ++k) {
    for (int t = 0; t < np.rot[k]; ++t) {
      const int p = off.rot[k] + t;
      report(p);
      each_frame(fg.rot, t, [&](int f) {
        update_shift_value_and_error(3, sol.shift[p], sol.e_svd[p], rr.shift[f].rot[k],
                                     rr.value[f].rot[k], rr.error[f].rot[k], sol.determined[p]);
      });
    }
  }
  const int ncell = job.env.npar_cell[job.sb.crystal_system];
  if (c.cell)
    for (int t = 0; t < np.cell; ++t)
      for (int q = 0; q < ncell; ++q) {
        // The cell block is ordered by parameter first, then by group: with np.cell = 4, group 2
        // and q = 1 is at off.cell + 6.
        const int p = off.cell + t + q * np.cell;
        report(p);
        each_frame(fg.cell, t, [&](int f) {
          update_shift_value_and_error(3, sol.shift[p], sol.e_svd[p], rr.shift[f].cell[q],
                                       rr.value[f].cell[q], rr.error[f].cell[q],
                                       sol.determined[p]);
        });
      }
}

// Returns 1 as soon as one refined parameter moved by more than threshold times its error, so
// another iteration is needed, and 0 if none did. A shift of 0.002 with error 0.01 is a ratio of
// 0.2, which exceeds a threshold of 0.1. It reads the shifts stored by
// update_all_refined_parameters, which must run first.
int end_iteration_loop(const ScaleJob& job, const sw& c) {
  const float thr = job.threshold;
  auto over = [&](float shift, float error) {
    // An error of 0 marks an undetermined parameter or one without data; it counts as converged
    // and is not divided by.
    if (error == 0) return false;
    return std::fabs(double(shift / error)) > double(thr);
  };
  const int ncell = job.env.npar_cell[job.sb.crystal_system];
  for (int f = 0; f < job.nframes(); ++f) {
    // Frames without a scale group are passed over entirely, including their rotations and cell.
    if (job.aff.par[f] == -1) continue;
    const parameter& s = job.ref_res.shift[f];
    const parameter& e = job.ref_res.error[f];
    if (c.scale == 1 && over(s.scale, e.scale)) return 1;
    if (c.B == 1 && over(s.B, e.B)) return 1;
    if (c.mos == 1 && over(s.mos, e.mos)) return 1;
    for (int k = 0; k < 3; ++k)
      if (c.rot[k] == 1 && over(s.rot[k], e.rot[k])) return 1;
    if (c.cell == 1)
      for (int q = 0; q < ncell; ++q)
        if (over(s.cell[q], e.cell[q])) return 1;
  }
  return 0;
}

}  // namespace kyp::scaling
