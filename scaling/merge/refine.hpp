// Least-squares refinement of kyp_merge: parameter counting, the design
// (one pass over "SORTED_REF" building the normal equations), the solution
// by singular value decomposition, the parameter update and convergence.
#pragma once

#include <vector>

#include "job.hpp"

namespace kyp::scaling {

struct NparLS {
  int tot = 0, scale = 0, B = 0, mos = 0;
  int rot[3] = {0, 0, 0};
  int cell = 0;  // number of cell groups
};

struct Offsets {
  int scale = 0, B = 0, mos = 0;
  int rot[3] = {0, 0, 0};
  int cell = 0;
};

// The kinds of least-squares rows: the fulls and complete sums, the single
// pieces of incomplete sets, and the parts of complete sums (share_rows).
enum RowKind { ROW_SUM = 0, ROW_PIECE = 1, ROW_SHARE = 2, ROW_KINDS = 3 };

// Normal equations: M (tot x tot doubles, one contiguous block, row-major)
// and the right-hand side r (single precision). With `by_kind` the design
// also keeps the part of M from the pieces' and the parts' rows on its own
// (the sums' part, with the restraints, is M less them), for the errors of
// the refined values (stated_errors).
struct NormalEquations {
  int n = 0;
  std::vector<double> M;
  std::vector<float> r;
  bool by_kind = false;
  std::vector<double> M_piece, M_share;
  void reset(int size, bool kinds = false) {
    n = size;
    M.assign(std::size_t(size) * size, 0.0);
    r.assign(size, 0.0f);
    by_kind = kinds;
    M_piece.assign(kinds ? M.size() : 0, 0.0);
    M_share.assign(kinds ? M.size() : 0, 0.0);
  }
  double& at(int i, int j) { return M[std::size_t(i) * n + j]; }
  double at(int i, int j) const { return M[std::size_t(i) * n + j]; }
};

struct DesignTotals {
  int n_obs = 0;
  // Independent residuals: per reflection its fulls and pieces less one
  // (the rows of one sum share its residual, and the mean takes one).
  int n_independent = 0;
  double chi2 = 0;
  float rfactor = 0;
  int n_reflections = 0, n_good = 0;
  // Per kind of row (RowKind): the weighted squared residuals and the
  // independent residuals (a complete sum's rows share one).
  double chi2_kind[ROW_KINDS] = {0, 0, 0};
  int n_kind[ROW_KINDS] = {0, 0, 0};
};

// A cycle that refines the geometry is undone when the values it ends with
// fit the observations they predict with a chi-squared more than
// kGeometryChi2Rise times that of its start values: converged cycles end
// within a few per cent of their start or far below it; one whose steps
// overshoot ends above it.
inline constexpr double kGeometryChi2Rise = 1.1;
inline bool geometry_cycle_fits_worse(double chi2_start, double chi2_end) {
  return chi2_start > 0 && chi2_end > kGeometryChi2Rise * chi2_start;
}

int how_many_parameters_to_refine(int sw_value, const groups& g);
// Counts and offsets of one cycle.
void count_parameters(const ScaleJob& job, const sw& c, NparLS& np, Offsets& off);

class DesignWorkspace;  // per-reflection arrays, grown on demand

// One iteration: reads "SORTED_REF", accumulates M and r (arriving zeroed)
// and the totals; adds the restraints. Stops (JobStop) on the faults of the
// file and when there are fewer observations than parameters (the count
// message on standard output then comes from the caller).
DesignTotals design(ScaleJob& job, const sw& c, int o, const NparLS& np, const Offsets& off,
                    NormalEquations& ne);

void check_restraints(const restraint& r, int& scale_restr, int& postref_restr);
void incorp_restraint_terms_into_matrix(const ScaleJob& job, const sw& c, const Offsets& off,
                                        NormalEquations& ne);

// Thrown by dsvd (after its message on the log) when the decomposition does
// not converge.
struct SvdFailure {};

// Singular value decomposition of the m x n matrix a (row-major, 0-based
// storage of the 1-based textbook routine): a = U diag(w) V^T; a becomes U.
// After 30 failed iterations of one singular value it writes "no
// convergence in 30 svd iterations" to `log` and throws SvdFailure.
void dsvd(std::vector<double>& a, int m, int n, std::vector<double>& w, std::vector<double>& v,
          std::FILE* log);
double dpythag(double a, double b);

// Standard uncertainties sqrt(chi2 / M_ii), shifts from the decomposition
// with the absolute cut-off 0.01, and per parameter whether it is
// determined (weight below one half in the dropped singular vectors).
struct Solution {
  std::vector<float> shift, e_svd;
  std::vector<int> determined;
  int n_cut = 0;
};
Solution solve_normal_equations(const NormalEquations& ne, double chi2, std::FILE* log);

// The standard uncertainties of the parameters `params` (in the order
// given): the diagonal of the covariance M^-1 (sum_k c_k M_k) M^-1, with
// M_k the part of the normal matrix from the rows of kind k and c_k their
// goodness of fit (weighted squared residuals per degree of freedom left:
// the reflections' means take theirs from the sums and single pieces, the
// parameters from every kind in proportion); without the rows kept by
// kind, chi2 M^-1 with chi2 per independent residual. Unlike sqrt(chi2 / M_ii)
// (the solution's e_svd, the convergence yardstick: each parameter's error
// with all others held) it lets the parameters move together, as
// neighbouring frames' factors and each frame's scale and B do where only
// the partials' fractions tell them apart; and each kind of row counts at
// its own scatter (the weights of the pieces and parts hold an assumed
// fraction error, which their scatter need not match). The inverse is taken over the singular values the
// solution keeps; `gof_out` (when given) receives the c_k (ROW_KINDS of
// them; without the rows kept by kind the one c in ROW_SUM). Throws
// SvdFailure as dsvd does.
std::vector<double> stated_errors(const NormalEquations& ne, const DesignTotals& tot,
                                  const std::vector<int>& params, std::FILE* log,
                                  double* gof_out = nullptr);

// The variance inflation of each parameter of `params`: M_ii (M^-1)_ii, the
// factor by which its variance grows when the other parameters are refined
// with it (1 when the data tell it apart from them; 1 / (1 - R^2) with R its
// multiple correlation with the others). The inverse is taken over the
// singular values the solution keeps. Throws SvdFailure as dsvd does.
std::vector<double> variance_inflation(const NormalEquations& ne, const std::vector<int>& params,
                                       std::FILE* log);

// A cycle that refines the cell with the setting angles held keeps the cell
// it starts with when a cell parameter, refined together with the angles,
// would have a variance more than this many times its variance with the
// angles held (a multiple correlation with them above 0.99): over a narrow
// wedge the fractions then hardly tell a change of cell from one of
// orientation, and where the cell cycle ends along that valley follows the
// errors of our partiality model, not the lattice.
inline constexpr double kCellOrientationInflation = 50;

void update_all_refined_parameters(ScaleJob& job, const sw& c, const NparLS& np,
                                   const Offsets& off, const Solution& sol);
// 1 while not converged, 0 when every |shift/error| is within the threshold.
int end_iteration_loop(const ScaleJob& job, const sw& c);

// Orientation matrices and frame groups (post-refinement).
void analyze_a_matrix(ScaleJob& job, int f);
void synthesize_a_matrix(ScaleJob& job, int f);
void equate_group_of_frames(ScaleJob& job, int key, const groups& g);

}  // namespace kyp::scaling
