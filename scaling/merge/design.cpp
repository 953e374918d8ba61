// The least-squares design of one iteration: working lists of
// symmetry-equivalent observations, their groups (fulls, summed partials,
// single partials), the mean intensity, residuals and derivatives of the
// model values, accumulated into the normal equations.
#include <cmath>
#include <cstdlib>

#include "partial_sets.hpp"
#include "refine.hpp"

namespace kyp::scaling {

int how_many_parameters_to_refine(int sw_value, const groups& g) {
  return sw_value > 0 ? g.number_of_groups : 0;
}

void count_parameters(const ScaleJob& job, const sw& c, NparLS& np, Offsets& off) {
  const int free_frames = job.nframes() - job.fixed_frames;
  np = NparLS{};
  np.scale = free_frames * c.scale;
  np.B = free_frames * c.B;
  np.mos = how_many_parameters_to_refine(c.mos, job.frame_groups.mos);
  for (int k = 0; k < 3; ++k) np.rot[k] = how_many_parameters_to_refine(c.rot[k], job.frame_groups.rot);
  np.cell = how_many_parameters_to_refine(c.cell, job.frame_groups.cell);
  np.tot = job.env.npar_cell[job.sb.crystal_system] * np.cell + np.scale + np.B + np.mos +
           np.rot[0] + np.rot[1] + np.rot[2];
  off = Offsets{};
  off.scale = 0;
  off.B = np.scale;
  off.mos = off.B + np.B;
  off.rot[0] = off.mos + np.mos;
  off.rot[1] = off.rot[0] + np.rot[0];
  off.rot[2] = off.rot[1] + np.rot[1];
  off.cell = off.rot[2] + np.rot[2];
}

// Per-observation arrays of one working list and the per-parameter sums,
// reused from reflection to reflection (grown on demand, never shrunk).
class DesignWorkspace {
 public:
  std::vector<int> good, mark, father, group_of;
  std::vector<float> p, s, w, g, dIh_dg, dIh_dp;
  // A piece of a complete sum whose part of the sum is a row of its own
  // (its fraction from the file): 1 when it is (see share_rows).
  std::vector<int> piece;
  std::vector<p_derivatives> der;
  std::vector<float> yhi, sum_w_corsq;
  std::vector<double> var;  // per full group: the sum's variance (corrected units)
  // Involved parameters: for each kind the group indices, and the sums
  // over the reflection (A for scale/B, Q for mos, rot axes, cell params).
  std::vector<int> inv_par, inv_mos, inv_rot, inv_cell;
  std::vector<int> slot_par, slot_mos, slot_rot, slot_cell;  // group -> position, -1
  std::vector<double> A, Qmos, Qrot, Qcell;                 // Qrot: 3 per slot; Qcell: 6
  struct Term {
    int index;
    float value;
    int kind;  // 0 scale/B, 1 mos, 2 rot/cell
  };
  std::vector<Term> terms;

  void size_for(std::size_t n, const ScaleJob& job) {
    if (good.size() < n) {
      good.resize(n);
      mark.resize(n);
      father.resize(n);
      group_of.resize(n);
      p.resize(n);
      s.resize(n);
      w.resize(n);
      g.resize(n);
      dIh_dg.resize(n);
      dIh_dp.resize(n);
      der.resize(n);
      yhi.resize(n);
      sum_w_corsq.resize(n);
      piece.resize(n);
    }
    auto grow = [](std::vector<int>& v, std::size_t m) {
      if (v.size() < m) v.resize(m, -1);
    };
    grow(slot_par, job.frame_groups.par.limits_of_groups.size());
    grow(slot_mos, job.frame_groups.mos.limits_of_groups.size());
    grow(slot_rot, job.frame_groups.rot.limits_of_groups.size());
    grow(slot_cell, job.frame_groups.cell.limits_of_groups.size());
  }
  static void add_if_not_there(std::vector<int>& list, std::vector<int>& slot, int value) {
    if (value < 0 || slot[value] >= 0) return;
    slot[value] = static_cast<int>(list.size());
    list.push_back(value);
  }
  void clear_involved() {
    for (int v : inv_par) slot_par[v] = -1;
    for (int v : inv_mos) slot_mos[v] = -1;
    for (int v : inv_rot) slot_rot[v] = -1;
    for (int v : inv_cell) slot_cell[v] = -1;
    inv_par.clear();
    inv_mos.clear();
    inv_rot.clear();
    inv_cell.clear();
  }
};

namespace {

struct ListContext {
  ScaleJob& job;
  const sw& c;
  int o;
  const NparLS& np;
  const Offsets& off;
  NormalEquations& ne;
  DesignWorkspace& ws;
  DesignTotals& tot;
  // The pieces of incomplete sets enter one by one and complete sums say
  // how they are shared over their frames (see work_with_list).
  bool piece_rows = false;
  double r_num = 0, r_den = 0;
  RowKind kind = ROW_SUM;  // of the row being accumulated
};

// Classifies the group a..b (inclusive): 1 not used, 2 full, 3 partial
// pieces used one by one (their count into `pieces`).
int go_back_and_look(ListContext& cx, std::vector<reflection>& list, int a, int b, int& pieces) {
  DesignWorkspace& ws = cx.ws;
  const sw& c = cx.c;
  const std::vector<int>& addp = cx.job.aff.addp;
  pieces = 0;
  bool any_good = false;
  for (int i = a; i <= b; ++i) any_good = any_good || list[i].flag2 == 0;
  auto drop = [&] {
    for (int i = a; i <= b; ++i) ws.good[i] = 0;
    return 1;
  };
  if (!any_good) return drop();
  // A set numbered whole whose own fractions fall short of the reflection
  // ran on beyond the frames that recorded it (past the run's end: the
  // integration program numbers only what it predicted within the run, a
  // single part as fully recorded): its sum is short and would pull its
  // frames' factors. With pieces entering one by one it enters by them. A set
  // that reaches the first or last frame of its group may be cut by it:
  // there any shortfall tells (a whole set lost there only enters by its
  // pieces); inside, where the sets are whole, only a shortfall well beyond
  // the fractions' scatter.
  auto short_set = [&] {
    if (!cx.piece_rows) return false;
    const SetCompleteness sc = set_completeness(list, a, b, ws.p, c.part_toler);
    if (!sc.file) return false;
    const auto& lim = cx.job.frame_groups.addp.limits_of_groups;
    const int g = addp[list[a].frame];
    const bool at_end = g >= 0 && g < static_cast<int>(lim.size()) &&
                        (list[a].frame <= lim[g].first || list[b].frame >= lim[g].last);
    return at_end ? sc.fraction < 1 : sc.fraction < 1 - SHORT_SET_FRACTION;
  };
  const bool short_of_parts = short_set();
  // One observation fully recorded by our model is a full, unless the
  // integration program's fraction or part number says that it is a part of
  // a reflection whose other parts are missing (at the ends of the run, or
  // where our model is narrower than the rocking curve).
  if (a == b && list[a].flag1 == 1 && !short_of_parts &&
      ((list[a].fcalc < 0 && list[a].mpart < 0) ||
       set_completeness(list, a, a, ws.p, c.part_toler).complete))
    return 2;
  auto kinds_agree = [&] {
    if (followed_by_integration(list, a, b))
      return true;  // our model's passage kinds do not split it
    int kind = 0;
    for (int i = a; i <= b; ++i) {
      const int k = el_status(list[i].flag1);
      if (kind == 0)
        kind = k;
      else if (k != kind)
        return false;
    }
    return true;
  };
  if (c.addp == 1) {
    if (!kinds_agree()) return drop();
    bool ok = true;
    const int g0 = addp[list[a].frame];
    for (int i = a; i <= b && ok; ++i) {
      const int gi = addp[list[i].frame];
      if (gi == -1 || gi != g0) ok = false;
      // A piece our model does not predict (status 2) but the integration
      // measured beside the others is a tail of the set and is summed.
      if (list[i].flag2 >= 3) ok = false;
      if (i > a && i < b && list[i].flag2 == 1 && list[i - 1].flag2 == 0 && list[i + 1].flag2 == 0)
        ok = false;
    }
    if (ok) {
      if (!short_of_parts && set_completeness(list, a, b, ws.p, c.part_toler).complete) {
        for (int i = a; i <= b; ++i) {
          if (list[i].flag2 == 1) ws.good[i] = 2;
          // a piece with the integration program's fraction tells its part
          // of the sum (see share_rows)
          if (cx.piece_rows && b > a && list[i].flag2 == 0 && list[i].fcalc > 0) ws.piece[i] = 1;
        }
        return 2;
      }
      if (cx.piece_rows) {
        for (int i = a; i <= b; ++i) {
          ws.good[i] = list[i].flag2 == 0 && list[i].fcalc > 0 ? 3 : 0;
          pieces += ws.good[i] == 3;
        }
        return 3;
      }
    }
  }
  if (c.calcp == 1) {
    if (!kinds_agree()) return drop();
    for (int i = a; i <= b; ++i) {
      if (list[i].flag2 == 0 && ws.p[i] >= c.part_lim) {
        ws.good[i] = 3;
        ++pieces;
      } else {
        ws.good[i] = 0;
      }
    }
    return 3;
  }
  return drop();
}

void involve(ListContext& cx, int frame) {
  DesignWorkspace& ws = cx.ws;
  const frame_affiliation& aff = cx.job.aff;
  const sw& c = cx.c;
  if (c.scale == 1 || c.B == 1) DesignWorkspace::add_if_not_there(ws.inv_par, ws.slot_par, aff.par[frame]);
  if (c.mos == 1) DesignWorkspace::add_if_not_there(ws.inv_mos, ws.slot_mos, aff.mos[frame]);
  if (c.rot_ref == 1) DesignWorkspace::add_if_not_there(ws.inv_rot, ws.slot_rot, aff.rot[frame]);
  if (c.cell == 1) DesignWorkspace::add_if_not_there(ws.inv_cell, ws.slot_cell, aff.cell[frame]);
}

// dIh/dg and dIh/dp of one observation.
void derivative_yh_mean(float I, float w, float g, float p, float N, float D, float yhi,
                        float sum_w_corsq, int mark, float& dg, float& dp, std::FILE* log) {
  dp = 0;
  const float G2 = float(2.0 * g * w);
  const float D2 = float(double(D) * D);
  if (mark > 0) {
    dg = ((D * yhi - N) * G2 - D * (I / (g * g)) * sum_w_corsq) / D2;
  } else if (mark < 0) {
    const float a1 = w * p * I * D, a2 = p * p * N * G2;
    dg = float((double(a1) - a2) / D2);
    const float b1 = w * g * I * D, b2 = g * g * 2 * N * p * w;
    dp = float((double(b1) - b2) / D2);
  } else {
    stop_job(log, " \n ERROR: marki = 0  \n ");
  }
}

// Accumulates one observation's derivative terms into M and r.
// With the normal matrix kept by kind, the pieces' and the parts' rows
// enter their own matrix (added to M once the pass is done).
void update_matrix_and_right_hand_side(ListContext& cx, float delta, float w) {
  auto& terms = cx.ws.terms;
  NormalEquations& ne = cx.ne;
  cx.tot.chi2_kind[cx.kind] += double(w) * delta * delta;
  double* m = !ne.by_kind || cx.kind == ROW_SUM ? ne.M.data()
              : cx.kind == ROW_PIECE          ? ne.M_piece.data()
                                              : ne.M_share.data();
  const std::size_t nt = terms.size();
  for (std::size_t a = 0; a < nt; ++a) {
    const DesignWorkspace::Term& ta = terms[a];
    ne.r[ta.index] += (ta.value * delta) * w;
    double* row = m + std::size_t(ta.index) * ne.n;
    for (std::size_t b = 0; b < nt; ++b) {
      const DesignWorkspace::Term& tb = terms[b];
      if ((ta.kind == 0 && tb.kind == 2) || (ta.kind == 2 && tb.kind == 0)) continue;
      row[tb.index] += double((ta.value * tb.value) * w);
    }
  }
}

// The rows that tell how each complete sum with pieces of known fraction is
// shared over its frames: piece i's part of the set's raw total, I_i / sum
// I_j, against g_i p_i / sum g_j p_j. The reflection's intensity cancels, so
// these rows say nothing the sum already says; they carry the ratios of
// neighbouring frames' factors, which the sum (a weighted mean of them)
// leaves open. The parts of a set add up to 1, so one piece (the one with
// the largest fraction) gives no row. The error of a part adds the pieces'
// counting errors, propagated, and the absolute error of a fraction.
void share_rows(ListContext& cx, const std::vector<reflection>& list) {
  DesignWorkspace& ws = cx.ws;
  const ScaleJob& job = cx.job;
  const sw& c = cx.c;
  const frame_affiliation& aff = job.aff;
  const double fvar = job.share_fraction_error * job.share_fraction_error;
  const int n = static_cast<int>(list.size());
  for (int a = 0; a < n; ++a) {
    const int m = ws.mark[a];
    if (m <= 1) continue;
    // the pieces in the sum (weak ones too), and those with a row
    auto member = [&](int i) { return ws.good[i] == 1 || ws.good[i] == 2; };
    auto has_row = [&](int i) { return ws.piece[i] == 1; };
    double T = 0, varT = 0, S = 0;
    int drop = -1;
    for (int i = a; i < a + m; ++i) {
      if (!member(i)) continue;
      T += list[i].rint;
      varT += double(list[i].sig) * list[i].sig;
      S += double(ws.g[i]) * ws.p[i];
      if (has_row(i) && (drop < 0 || ws.p[i] > ws.p[drop])) drop = i;
    }
    // a total within a few sigmas of zero makes the parts meaningless
    if (drop < 0 || !(S > 0) || T * T < SHARE_MIN_SIGNAL * SHARE_MIN_SIGNAL * varT) continue;
    for (int i = a; i < a + m; ++i) {
      if (!has_row(i) || i == drop) continue;
      const double q = double(ws.g[i]) * ws.p[i] / S, r = list[i].rint / T;
      const double si2 = double(list[i].sig) * list[i].sig;
      const double var = ((1 - q) * (1 - q) * si2 + q * q * (varT - si2)) / (T * T) + fvar;
      ws.terms.clear();
      for (int k = a; k < a + m; ++k) {
        if (!member(k)) continue;
        const int par = aff.par[list[k].frame];
        if (par < 0) continue;
        // d q / d ln g_k
        const double d = double(ws.g[k]) * ws.p[k] / S * ((k == i ? 1.0 : 0.0) - q);
        const int F = job.frame_groups.par.limits_of_groups[par].first;
        if (c.scale == 1)
          ws.terms.push_back({cx.off.scale + par, float(d / job.ref_res.value[F].scale), 0});
        if (c.B == 1) ws.terms.push_back({cx.off.B + par, float(-d * ws.s[k]), 0});
      }
      const float delta = float(r - q), w = float(1.0 / var);
      ++cx.tot.n_obs;
      cx.kind = ROW_SHARE;
      cx.tot.chi2 += double(w) * delta * delta;
      update_matrix_and_right_hand_side(cx, delta, w);
    }
  }
}

// Evaluates one working list; 0 when it entered the least squares.
int work_with_list(ListContext& cx, std::vector<reflection>& list) {
  ScaleJob& job = cx.job;
  const sw& c = cx.c;
  DesignWorkspace& ws = cx.ws;
  const int n = static_cast<int>(list.size());
  const int cs = job.sb.crystal_system;
  const bool file_fractions = cx.o == 0 && c.mos == 0;
  ws.size_for(list.size(), job);
  // A cycle of scale and B factors that sums partials with the file's
  // fractions also takes how each complete sum is shared over its frames:
  // the sum sees only a weighted mean of its frames' factors (on finely
  // sliced frames, with no fully recorded reflection, neighbouring frames'
  // factors then trade against each other), a piece's part of the sum the
  // ratio of its frame's factor to the others', through the fractions. The
  // pieces of an incomplete set enter on their own.
  cx.piece_rows = file_fractions && (c.scale == 1 || c.B == 1) && c.addp == 1 &&
                  job.piece_fraction_error > 0;
  // step 1
  for (int i = 0; i < n; ++i) {
    reflection& o = list[i];
    const int f = o.frame;
    ws.mark[i] = 0;
    ws.father[i] = -1;
    // An error not above 0 cannot weight an observation, whoever wrote the
    // file: it counts as flagged bad (status 3), as the sorting marks it.
    if (!(o.sig > 0) && o.flag2 < 3) o.flag2 = 3;
    const float d = get_resolution(job.frames[f].a_mat, o.h, o.k, o.l);
    if (resolution_test(c.res_limits, d)) o.flag2 += 20;
    if (o.flag2 < 3) {
      o.flag1 = partiality_check(job.env, job.frames[f].a_mat, job.aux[f], job.lambdas[f],
                                 job.deltas[f], job.frames[f].rot_dir, job.phi_1s[f],
                                 job.phi_2s[f], o.h, o.k, o.l, ws.p[i], ws.s[i], ws.der[i], c,
                                 cx.o, cs, job.rotations(f));
      flags(o.flag1, o.flag2, o.rint, o.sig, c.sigma_crit);
      // A cycle that refines no part of our partiality model (scale and B
      // only) takes the pieces' fractions from the integration program
      // where the file has them: its model followed the rocking curve the
      // parts were measured with, ours is a sphere swept by the Ewald
      // sphere (narrower than the curve's tails, which it leaves out).
      if (file_fractions && o.fcalc >= 0) {
        ws.p[i] = o.fcalc;
        if (o.flag1 == 0) o.flag1 = o.mpart == 0 ? 1 : 2;
        if (o.flag2 == 2) o.flag2 = 0;
      }
    } else {
      ws.p[i] = ws.s[i] = 0;
      zero_derivatives(ws.der[i]);
    }
  }
  // step 2: groups of one reflection on consecutive frames
  for (int i = 0; i < n; ++i) ws.good[i] = 1, ws.piece[i] = 0;
  int nfull = 0, npieces = 0, nalone = 0;
  for (int a = 0; a < n;) {
    int b = a;
    while (b + 1 < n && list[b + 1].h == list[a].h && list[b + 1].k == list[a].k &&
           list[b + 1].l == list[a].l && std::abs(list[b + 1].frame - list[b].frame) < 2 &&
           parts_continue(list[b], list[b + 1]))
      ++b;
    int pieces = 0;
    const int res = go_back_and_look(cx, list, a, b, pieces);
    if (res == 2) {
      ws.mark[a] = b - a + 1;
      ++nfull;
      // the parts of the sum add what the sum does not say: one residual
      // each less one (they add up to 1)
      int alone = 0;
      for (int i = a; i <= b; ++i) alone += ws.piece[i];
      if (alone < 2 || !(job.share_fraction_error > 0))
        for (int i = a; i <= b; ++i) ws.piece[i] = 0;
      else
        nalone += alone - 1;
    } else if (res == 3) {
      ws.mark[a] = -(b - a + 1);
      npieces += pieces;
    }
    for (int i = a; i <= b; ++i) ws.group_of[i] = a;
    a = b + 1;
  }
  if (nfull + npieces + nalone < 2) return -1;  // step 3
  cx.tot.n_independent += nfull + npieces + nalone - 1;
  cx.tot.n_kind[ROW_SUM] += nfull;
  cx.tot.n_kind[ROW_PIECE] += npieces;
  cx.tot.n_kind[ROW_SHARE] += nalone;
  // step 4
  for (int i = 0; i < n; ++i) {
    const reflection& o = list[i];
    const parameter& v = job.ref_res.value[o.frame];
    switch (c.weight) {
      case 1: ws.w[i] = float(1.0 / (double(o.sig) * o.sig)); break;
      case 2: ws.w[i] = float(double(ws.p[i]) / (double(o.sig) * o.sig)); break;
      default: ws.w[i] = 1; break;
    }
    ws.g[i] = float(v.scale / std::pow(double(E_BASE), double(v.B) * ws.s[i]));
  }
  ws.clear_involved();
  // steps 5 and 6. The sum holds every piece of the set (weak ones too:
  // leaving them out would lower every sum by its weak tails); the weak
  // pieces give no residual of their own. A sum is one measurement: with
  // 1/sigma^2 weights its weight is that of the sum's error, shared by the
  // rows of its pieces (each piece weighted by its own sigma would count a
  // set of n pieces up to n^2 times, its weakest tail most). With the error
  // model the weights are the model's at the mean of the first accumulation.
  ws.var.resize(ws.yhi.size());
  double N = 0, D = 0;
  int ifull = 0;
  for (int a = 0; a < n; ++a) {
    if (ws.mark[a] <= 0) continue;
    float yhi = 0;
    double var = 0;
    for (int i = a; i < a + ws.mark[a]; ++i) {
      if (ws.good[i] != 1 && ws.good[i] != 2) continue;
      involve(cx, list[i].frame);
      yhi += list[i].rint / ws.g[i];
      var += (double(list[i].sig) / ws.g[i]) * (double(list[i].sig) / ws.g[i]);
      ws.father[i] = ifull;
    }
    ws.yhi[ifull] = yhi;
    ws.var[ifull] = var;
    ++ifull;
  }
  if (ifull != nfull) std::fprintf(job.log, "\n\nERROR: (ifull+1) .ne. nfull \n\n");
  for (int i = 0; i < n; ++i)
    if (ws.good[i] == 3 && ws.mark[ws.group_of[i]] < 0) involve(cx, list[i].frame);
  const bool model = c.weight == 1 && job.errmod.on;
  // The error of a piece's fraction, at the reflection's intensity I.
  auto fraction_variance = [&](int i, double I) {
    return std::pow(job.piece_fraction_error * ws.g[i] * std::max(I, 0.0), 2.0);
  };
  auto accumulate = [&](bool use_model, double mean, bool have_mean) {
    N = D = 0;
    for (int a = 0, k = 0; a < n; ++a) {
      if (ws.mark[a] <= 0) continue;
      int rows = 0;
      for (int i = a; i < a + ws.mark[a]; ++i) rows += ws.good[i] == 1;
      const double var = use_model ? job.errmod.weight_variance(ws.var[k], mean) : ws.var[k];
      if (c.weight == 1 && (ws.mark[a] > 1 || use_model) && rows > 0 && var > 0)
        for (int i = a; i < a + ws.mark[a]; ++i)
          if (ws.good[i] == 1) ws.w[i] = float(1.0 / (var * rows * double(ws.g[i]) * ws.g[i]));
      float swc = 0;
      for (int i = a; i < a + ws.mark[a]; ++i)
        if (ws.good[i] == 1) swc += ws.w[i] * ws.g[i] * ws.g[i];
      ws.sum_w_corsq[k] = swc;
      N += double(ws.yhi[k]) * swc;
      D += swc;
      ++k;
    }
    for (int i = 0; i < n; ++i) {
      if (ws.good[i] != 3 || ws.mark[ws.group_of[i]] >= 0) continue;
      const float pg = ws.p[i] * ws.g[i];
      if (use_model || cx.piece_rows) {
        const double sig2 = double(list[i].sig) * list[i].sig;
        double v = use_model ? job.errmod.weight_variance(sig2, double(pg) * mean) : sig2;
        if (cx.piece_rows)
          v += fraction_variance(i, have_mean ? mean : (pg > 0 ? list[i].rint / pg : 0.0));
        ws.w[i] = float(1.0 / v);
      }
      N += list[i].rint * ws.w[i] * ws.p[i] * ws.g[i];
      D += ws.w[i] * pg * pg;
    }
  };
  // The first mean weights each piece of an incomplete set by the error of
  // its fraction at its own intensity, I / (p g): a piece whose fraction the
  // file overestimates (a tail the rocking curve does not reach) looks weak,
  // gets almost no fraction error and the largest weight, and drags the
  // mean far down; at that mean the fraction error of every piece vanishes
  // and the pieces enter with their counting errors alone, tens of sigmas
  // off where the fractions are wrong. The weights and the mean they give
  // are therefore taken together to where they agree.
  accumulate(false, 0, false);
  if ((model || cx.piece_rows) && D > 0) accumulate(model, N / D, true);
  for (int pass = 0; cx.piece_rows && pass < PIECE_MEAN_PASSES && D > 0; ++pass) {
    const double before = N / D;
    accumulate(model, before, true);
    if (!(D > 0) || std::fabs(N / D - before) <= PIECE_MEAN_TOLERANCE * std::fabs(N / D)) break;
  }
  const float Nf = float(N), Df = float(D);
  const float Ih = float(N / D);  // step 7
  // step 8
  for (int i = 0; i < n; ++i) {
    const int m = ws.mark[ws.group_of[i]];
    // a weak piece of a sum moves the mean through the sum only (no weight)
    const bool full = m > 0 && (ws.good[i] == 1 || ws.good[i] == 2),
               part = m < 0 && ws.good[i] == 3;
    ws.dIh_dg[i] = ws.dIh_dp[i] = 0;
    if (!full && !part) continue;
    const float yhi = full ? ws.yhi[ws.father[i]] : 0, swc = full ? ws.sum_w_corsq[ws.father[i]] : 0;
    derivative_yh_mean(list[i].rint, ws.good[i] == 2 ? 0.0f : ws.w[i], ws.g[i], ws.p[i], Nf, Df,
                       yhi, swc, m, ws.dIh_dg[i], ws.dIh_dp[i], job.log);
  }
  // Sums over the reflection for each involved parameter.
  const frame_affiliation& aff = job.aff;
  const int ncell = job.env.npar_cell[cs];
  ws.A.assign(ws.inv_par.size(), 0.0);
  ws.Qmos.assign(ws.inv_mos.size(), 0.0);
  ws.Qrot.assign(3 * ws.inv_rot.size(), 0.0);
  ws.Qcell.assign(6 * ws.inv_cell.size(), 0.0);
  for (int i = 0; i < n; ++i) {
    const int m = ws.mark[ws.group_of[i]];
    const bool full = m > 0 && (ws.good[i] == 1 || ws.good[i] == 2),
               part = m < 0 && ws.good[i] == 3;
    if (!full && !part) continue;
    const int f = list[i].frame;
    if (!ws.inv_par.empty() && aff.par[f] >= 0) ws.A[ws.slot_par[aff.par[f]]] += ws.dIh_dg[i];
    if (!part) continue;
    if (!ws.inv_mos.empty() && aff.mos[f] >= 0)
      ws.Qmos[ws.slot_mos[aff.mos[f]]] += double(ws.dIh_dp[i]) * ws.der[i].mos;
    if (!ws.inv_rot.empty() && aff.rot[f] >= 0)
      for (int k = 0; k < 3; ++k)
        ws.Qrot[3 * ws.slot_rot[aff.rot[f]] + k] += double(ws.dIh_dp[i]) * ws.der[i].rot.vec[k];
    if (!ws.inv_cell.empty() && aff.cell[f] >= 0)
      for (int q = 0; q < ncell; ++q)
        ws.Qcell[6 * ws.slot_cell[aff.cell[f]] + q] += double(ws.dIh_dp[i]) * ws.der[i].cell[q];
  }
  // step 9
  const NparLS& np = cx.np;
  const Offsets& off = cx.off;
  // One row: observation j as a full (or a sum's piece) or as a single
  // partial piece.
  auto row = [&](int j) {
    const int gstart = ws.group_of[j];
    const int m = ws.mark[gstart];
    const bool full = m > 0 && ws.good[j] == 1, part = m < 0 && ws.good[j] == 3;
    if (!full && !part) return;
    const float wj = ws.w[j];
    const reflection& oj = list[j];
    const float gj = ws.g[j], pj = ws.p[j];
    const int fj = oj.frame;
    ws.terms.clear();
    // a: derivatives of the model value
    if (c.scale || c.B) {
      for (std::size_t t = 0; t < ws.inv_par.size(); ++t) {
        const int par = ws.inv_par[t];
        const int F = job.frame_groups.par.limits_of_groups[par].first;
        double S;
        if (part) {
          S = double(gj) * pj * ws.A[t];
          if (aff.par[fj] == par) S += double(pj) * Ih;
        } else {
          S = double(gj) * ws.A[t];
          for (int i = gstart; i < gstart + m; ++i) {
            if ((ws.good[i] != 1 && ws.good[i] != 2) || list[i].frame != F ||
                ws.father[i] != ws.father[j])
              continue;
            if (i == j) S += (double(Ih) - ws.yhi[ws.father[j]]) + list[j].rint / gj;
            else S += double(gj) * list[i].rint / std::pow(double(ws.g[i]), 2.0);
          }
        }
        const float Sf = float(S);
        const parameter& vF = job.ref_res.value[F];
        const float E = float(std::pow(double(E_BASE), double(vF.B) * ws.s[j]));
        if (c.scale == 1) ws.terms.push_back({off.scale + par, float(Sf * (1.0 / E)), 0});
        if (c.B == 1) ws.terms.push_back({off.B + par, (-vF.scale * Sf / E) * ws.s[j], 0});
      }
    }
    auto own = [&](const std::vector<int>& aff_kind, int group) {
      return part && aff_kind[fj] == group;
    };
    if (c.mos == 1) {
      for (std::size_t t = 0; t < ws.inv_mos.size(); ++t) {
        const int grp = ws.inv_mos[t];
        double S = part ? double(pj) * ws.Qmos[t] : ws.Qmos[t];
        if (own(aff.mos, grp)) S += double(Ih) * ws.der[j].mos;
        ws.terms.push_back({off.mos + grp, float(S) * gj, 1});
      }
    }
    if (c.rot_ref == 1) {
      for (std::size_t t = 0; t < ws.inv_rot.size(); ++t) {
        const int grp = ws.inv_rot[t];
        for (int k = 0; k < 3; ++k) {
          if (c.rot[k] != 1) continue;
          double S = part ? double(pj) * ws.Qrot[3 * t + k] : ws.Qrot[3 * t + k];
          if (own(aff.rot, grp)) S += double(Ih) * ws.der[j].rot.vec[k];
          ws.terms.push_back({off.rot[k] + grp, float(S) * gj, 2});
        }
      }
    }
    if (c.cell == 1) {
      for (std::size_t t = 0; t < ws.inv_cell.size(); ++t) {
        const int grp = ws.inv_cell[t];
        for (int q = 0; q < ncell; ++q) {
          double S = part ? double(pj) * ws.Qcell[6 * t + q] : ws.Qcell[6 * t + q];
          if (own(aff.cell, grp)) S += double(Ih) * ws.der[j].cell[q];
          ws.terms.push_back({off.cell + grp + q * np.cell, float(S) * gj, 2});
        }
      }
    }
    // b: residual
    const float delta = full ? gj * (ws.yhi[ws.father[j]] - Ih) : oj.rint - pj * Ih * gj;
    // c
    ++cx.tot.n_obs;
    cx.tot.chi2 += double(wj) * delta * delta;
    if (cx.tot.n_obs % 100000 == 0) {
      std::fprintf(job.log, "\r %d  %e", cx.tot.n_obs, cx.tot.chi2 / cx.tot.n_obs);
      std::fflush(job.log);
    }
    cx.kind = full ? ROW_SUM : ROW_PIECE;
    update_matrix_and_right_hand_side(cx, delta, wj);  // d
    // e: the R-factor of the fulls and sums (and of the single pieces where
    // they are the cycle's own; the pieces of incomplete sets entering
    // beside the sums would swamp it with the errors of their fractions)
    if (part && !cx.piece_rows) {
      const double x = double(oj.rint) / gj / pj;
      cx.r_num += std::fabs(x - Ih);
      cx.r_den += std::fabs(x);
    }
  };
  for (int j = 0; j < n; ++j) row(j);
  if (nalone) share_rows(cx, list);
  for (int k = 0; k < ifull; ++k) {
    cx.r_num += std::fabs(double(ws.yhi[k]) - Ih);
    cx.r_den += std::fabs(double(ws.yhi[k]));
  }
  return 0;
}

}  // namespace

DesignTotals design(ScaleJob& job, const sw& c, int o, const NparLS& np, const Offsets& off,
                    NormalEquations& ne) {
  DesignTotals tot;
  std::FILE* log = job.log;
  const std::string path = attach_path(job.sb.out_dir, "SORTED_REF");
  SortedRefReader in;
  if (!in.open(path)) {
    stop_job(log, "ERROR: cannot open combine file for the least-squares " + path + "\n");
  }
  DesignWorkspace ws;  // grown on demand, reused for every reflection of the pass
  ListContext cx{job, c, o, np, off, ne, ws, tot};
  try {
    if (in.empty()) {
      std::fprintf(log, "No entries in 'work file' \n");
      return tot;
    }
    RejectionWalker rej;
    if (job.sb.rej_file == 1) {
      const std::string rp = attach_path(job.sb.out_dir, job.rej_list_name);
      if (convert_rejection_list(rp, job.pg) < 0) {
        std::fprintf(log, "ERROR: cannot open file %s\n - no rejections read.", rp.c_str());
        job.sb.rej_file = 0;
      } else {
        rej = RejectionWalker(read_rejection_list(rp, job.pg));
      }
    }
    std::vector<reflection> list;
    while (in.next_reflection(list, job.sb.anom != 0)) {
      ++tot.n_reflections;
      if (job.in_free_set(tot.n_reflections)) continue;
      if (list.size() < 2) continue;
      rej.reject(list);
      check_frames_listed(job, list);
      if (list.size() < 2) continue;
      if (tot.n_reflections % c.krat != 0) continue;
      if (work_with_list(cx, list) == 0) ++tot.n_good;
    }
  } catch (const ExchangeError& e) {
    stop_job(log, std::string("ERROR: ") + e.what() + "\n");
  }
  if (ne.by_kind)
    for (std::size_t i = 0; i < ne.M.size(); ++i) ne.M[i] += ne.M_piece[i] + ne.M_share[i];
  if ((o == 0 && job.sb.scale_restr == 1) || (o == 1 && job.sb.postref_restr == 1))
    incorp_restraint_terms_into_matrix(job, c, off, ne);
  std::fprintf(log, "\n\nTotal number of symmetry independent reflections: %15d\n", tot.n_reflections);
  std::fprintf(log, "\nOut of them good for LS:                          %15d\n", tot.n_good);
  std::fprintf(log, "\nNumber of LS observations:                        %15d\n", tot.n_obs);
  std::fprintf(log, "\n  of them independent (each reflection's less one): %15d\n",
               tot.n_independent);
  std::fprintf(log, "\nNumber of LS parameters:                          %15d\n", np.tot);
  if (tot.n_obs < np.tot) {
    // The caller reports the counts on standard output and stops.
    return tot;
  }
  if (tot.n_obs == np.tot) {
    std::fprintf(log, "Chi-squared cannot be calculated,  because number of LS observations\n");
    std::fprintf(log, "is equal to number of LS parameters\n");
  } else {
    tot.chi2 /= (tot.n_obs - np.tot);
    std::fprintf(log, "\nChi-squared:                                       %14e\n", tot.chi2);
  }
  if (cx.r_den == 0) {
    std::fprintf(log, "R-factor cannot be calculated,  because its denominator is zero\n");
  } else {
    tot.rfactor = float(cx.r_num / cx.r_den * 100);
    std::fprintf(log, "\nR-factor:                                            %12.2f %% \n\n",
                 tot.rfactor);
  }
  return tot;
}

}  // namespace kyp::scaling
