#include "average.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <numeric>

#include "partial_sets.hpp"

namespace kyp::scaling {

float get_zcrit(int m) {
  static const int mt[] = {2,  3,  4,  5,  6,  7,  8,   9,   10,  12,  14,  16,  18,  20,
                           25, 30, 40, 50, 60, 80, 100, 150, 200, 300, 400, 500, 1000};
  static const float zt[] = {1.15f, 1.38f, 1.54f, 1.65f, 1.73f, 1.81f, 1.86f, 1.91f, 1.96f,
                             2.04f, 2.10f, 2.15f, 2.20f, 2.24f, 2.33f, 2.39f, 2.49f, 2.57f,
                             2.64f, 2.74f, 2.81f, 2.93f, 3.02f, 3.14f, 3.23f, 3.29f, 3.48f};
  if (m <= 1) return 1.0f;
  if (m > 1000) return 3.5f;
  for (int i = 0; i < 27; ++i) {
    if (mt[i] >= m) {
      if (i == 0) return zt[0];
      return zt[i] - float(mt[i] - m) * (zt[i] - zt[i - 1]) / float(mt[i] - mt[i - 1]);
    }
  }
  return 3.5f;
}

MeanResult estimate_mean(const sw_aver& aver, std::vector<full_reflex>& e,
                         const std::vector<int>& flag, std::vector<int>& outlier, std::FILE* log) {
  MeanResult res;
  const int count = static_cast<int>(e.size());
  outlier.assign(count, 0);
  int bad = 0;
  for (int f : flag) bad += f >= 2;
  const int m = count - bad;
  if (m < 0) {
    std::fprintf(log, "\nERROR DETECTED IN 'ESTIMATE_MEAN': # of bad entries is more than # of "
                      "reflections\n");
    return res;
  }
  if (m == 0) return res;
  std::vector<int> idx;
  for (int i = 0; i < count; ++i)
    if (flag[i] < 2) idx.push_back(i);
  if (m == 1) {
    res.mean = e[idx[0]].rint;
    res.error = e[idx[0]].sig;
    res.spread = 0;
    res.flag = 0;
    res.used = 1;
    return res;
  }
  std::stable_sort(idx.begin(), idx.end(), [&](int a, int b) { return e[a].rint < e[b].rint; });
  const double M = m % 2 ? e[idx[m / 2]].rint : 0.5 * (double(e[idx[m / 2 - 1]].rint) + e[idx[m / 2]].rint);
  double ss = 0, sd = 0;
  for (int i : idx) {
    ss += double(e[i].sig) * e[i].sig;
    sd += (e[i].rint - M) * (e[i].rint - M);
  }
  const double Sr = std::sqrt(ss / m), Sd = std::sqrt(sd / (m - 1)), S = std::max(Sr, Sd);
  const float* C = aver.coef;
  int n_out = 0;
  if (m >= 3 && aver.rej != 0) {
    const double z = get_zcrit(m);
    const double T0 = std::max({double(C[1]) * M, double(C[2]) * Sr, double(C[3]) * Sd, C[4] * z * S});
    // Of three entries the median is one of them: an entry's distance from
    // it is the difference of two measurements and carries both their
    // errors, as in the test of a pair. Held against its own error alone,
    // an entry 4 sigma from the median (2.8 sigma by both errors) would go
    // as an outlier, its mate's noise taken for its own.
    const double var_median = m == 3 ? double(e[idx[1]].sig) * e[idx[1]].sig : 0;
    for (int i : idx) {
      const double limit = C[0] * std::sqrt(double(e[i].sig) * e[i].sig + (i == idx[1] ? 0 : var_median));
      if (std::max(limit, T0) <= std::fabs(e[i].rint - M)) {
        outlier[i] = 1;
        ++n_out;
      }
    }
  } else if (m == 2 && aver.rej == 2) {
    const full_reflex& a = e[idx[0]];
    const full_reflex& b = e[idx[1]];
    if (double(C[5]) * b.sig <= b.rint &&
        C[5] * std::sqrt(double(a.sig) * a.sig + double(b.sig) * b.sig) <= double(b.rint) - a.rint) {
      outlier[idx[0]] = outlier[idx[1]] = 1;
      n_out = 2;
    }
  }
  // The test about the median misses an entry that lies far off its mates
  // when there are only a few of them (their spread, which the outlier
  // itself widens, sets the limit). Each entry is also held against the
  // weighted mean of the others, with both errors: the worst one beyond C0
  // goes, and the test is made again on the rest while three or more are
  // left.
  if (m >= 3 && aver.rej != 0 && C[0] > 0) {
    while (m - n_out >= 3) {
      double W = 0, WI = 0;
      for (int i : idx)
        if (!outlier[i] && e[i].sig > 0)
          W += 1 / (double(e[i].sig) * e[i].sig), WI += e[i].rint / (double(e[i].sig) * e[i].sig);
      int worst = -1;
      double zmax = 0;
      for (int i : idx) {
        if (outlier[i] || !(e[i].sig > 0)) continue;
        const double wi = 1 / (double(e[i].sig) * e[i].sig), rest = W - wi;
        if (!(rest > 0)) continue;
        const double z = std::fabs(e[i].rint - (WI - wi * e[i].rint) / rest) /
                         std::sqrt(double(e[i].sig) * e[i].sig + 1 / rest);
        if (z > zmax) zmax = z, worst = i;
      }
      if (worst < 0 || zmax <= C[0]) break;
      outlier[worst] = 1;
      ++n_out;
    }
  }
  for (int i : idx)
    if (outlier[i]) e[i].sig = -std::fabs(e[i].sig);
  if (n_out == m) return res;  // every entry an outlier: rejected
  double W = 0, WI = 0, WI2 = 0, W2S = 0;
  for (int i : idx) {
    if (outlier[i]) continue;
    const double sig = e[i].sig, I = e[i].rint;
    double w = aver.weight == 1 ? 1.0 / (sig * sig) : 1.0;
    if (aver.down_weight == 1 && m >= 3 && S > 0) w *= std::exp(-0.5 * ((I - M) / S) * ((I - M) / S));
    W += w;
    WI += w * I;
    WI2 += w * I * I;
    W2S += w * w * sig * sig;
  }
  const int k = m - n_out;
  res.used = k;
  res.flag = 0;
  if (W == 0) return res;
  res.mean = float(WI / W);
  res.error = float(std::sqrt(W2S) / W);
  res.spread = k > 1 ? float(std::sqrt(std::fabs(WI2 / W - (WI / W) * (WI / W)) * k / (k - 1))) : 0;
  return res;
}

namespace {

struct Full {
  std::vector<int> pieces;
  int kind = 0, flag = 0;
  float I = 0, sig = 0, sum_part = 0;
  std::vector<int> frames;
};

struct Pass {
  Pass(ScaleJob& j, int p, PassSums& s) : job(j), pass(p), sums(s) {}
  ScaleJob& job;
  int pass;  // 0 output, 1 statistics, 2 the mates for the error model
  PassSums& sums;
  MateData* mates = nullptr;  // pass 2
  bool free_only = false;     // pass 2: the free reflections only (job.free_set)
  std::FILE* hkl = nullptr;
  std::FILE* nonmerged = nullptr;
  std::FILE* rejected = nullptr;
  std::vector<int> ref_per_frame;
  std::unique_ptr<Statistics> stats;
  bool outlier_banner = false;
  // per-reflection workspace, grown on demand
  std::vector<float> p, s, Ic, Sc;
  std::vector<int> end_full, rejected_mark;
  std::vector<Full> fulls;
  std::vector<full_reflex> entries;
  std::vector<int> entry_flags, outlier;
};

void count(Pass& px, int frame, int rejection_type::*field) {
  if (px.pass != 0) return;
  rejection_type& r = px.job.table_rej[frame];
  r.*field += 1;
  r.total += 1;
}

// Status, partiality and full boundaries of one reflection's observations.
float read_and_eval_list_2(Pass& px, std::vector<reflection>& list) {
  ScaleJob& job = px.job;
  const int n = static_cast<int>(list.size());
  px.p.assign(n, 0);
  px.s.assign(n, 0);
  px.end_full.assign(n, 0);
  const sw plain{};
  p_derivatives der;
  float dref = 0;
  for (int i = 0; i < n; ++i) {
    reflection& o = list[i];
    const int f = o.frame;
    if (!(o.sig > 0) && o.flag2 < 3) o.flag2 = 3;  // as in the design: no usable error
    const float d = get_resolution(job.frames[f].a_mat, o.h, o.k, o.l);
    if (resolution_test(job.aver.res_limits, d)) o.flag2 += 20;
    if (o.flag2 > 2) continue;
    o.flag1 = partiality_check(job.env, job.frames[f].a_mat, job.aux[f], job.lambdas[f],
                               job.deltas[f], job.frames[f].rot_dir, job.phi_1s[f], job.phi_2s[f],
                               o.h, o.k, o.l, px.p[i], px.s[i], der, plain, 0,
                               job.sb.crystal_system, job.rotations(f));
    flags(o.flag1, o.flag2, o.rint, o.sig, job.aver.sigma_crit);
    if (o.flag1 != 0 && px.s[i] > 0) dref = float(1.0 / std::sqrt(2.0 * px.s[i]));
  }
  if (dref == 0 && n > 0) dref = get_resolution(job.frames[list[0].frame].a_mat, list[0].h, list[0].k, list[0].l);
  for (int i = 1; i < n; ++i) {
    const reflection& a = list[i - 1];
    const reflection& b = list[i];
    if (a.h != b.h || a.k != b.k || a.l != b.l || !parts_continue(a, b)) {
      px.end_full[i - 1] = 1;
      continue;
    }
    if (b.frame - a.frame <= 1) continue;
    // Frames apart: walk the rotation between in mosaicity steps; a range
    // without a passage separates the two.
    const float step = job.ref_res.value[b.frame].mos;
    if (step <= 0) {
      px.end_full[i - 1] = 1;
      continue;
    }
    const float stop = job.phi_1s[a.frame];
    int dir = 0;
    float pp, ss;
    for (float t = job.phi_1s[b.frame]; t > stop; t -= step) {
      const int r = ewald(job.env, 0, dir, job.frames[b.frame].rot_dir, t - step, t,
                          job.frames[b.frame].a_mat, job.aux[b.frame], job.lambdas[b.frame],
                          job.deltas[b.frame], b.h, b.k, b.l, pp, ss, der, plain, 0,
                          job.sb.crystal_system);
      if (r == 0) {
        px.end_full[i - 1] = 1;
        break;
      }
    }
  }
  if (n > 0) px.end_full[n - 1] = 1;
  return dref;
}

// The fraction of piece i for the completeness of its full: the integration
// program's calculated fraction when every piece of the full has one (its
// model follows the rocking curve the parts were measured with), else ours.
float piece_fraction(const Full& f, const std::vector<reflection>& list,
                     const std::vector<float>& p, int i) {
  bool all = true;
  for (int q : f.pieces) all = all && list[q].fcalc >= 0;
  return all ? list[i].fcalc : p[i];
}

// Flag of one piece within a full.
int outflag(const ScaleJob& job, int first_group, int group, int kind_full, int kind_piece,
            int code, int status, bool first, bool last) {
  if ((group == -1 && code != 1) || group != first_group) return 2;
  if (status >= 3 && status <= 19) return 2;
  if (status >= 20) return 5;
  // A piece our model does not predict on its frame (status 2, kind 0) but
  // the integration measured beside the others is a tail of the same set:
  // it is summed with them (leaving it out would lower the sum by it).
  if (kind_full != 0 && kind_piece != 0 && kind_piece != kind_full) return 3;
  if (job.aver.part_toler >= 1e-5f) return 0;
  if ((kind_full == 1 && first && (code == 2 || code == 4)) ||
      (kind_full == 1 && last && (code == 3 || code == 4)) ||
      (kind_full == 2 && first && (code == 12 || code == 14)) ||
      (kind_full == 2 && last && (code == 13 || code == 14)))
    return 2;
  return 0;
}

void write_rejected(Pass& px, const reflection& o) {
  std::fprintf(px.rejected, "%5d%5d%5d%5d\n", o.h, o.k, o.l, o.frame);
  std::fflush(px.rejected);
}

MeanResult average(Pass& px, std::vector<reflection>& list, float d) {
  ScaleJob& job = px.job;
  const sw_aver& av = job.aver;
  const int n = static_cast<int>(list.size());
  px.Ic.assign(n, 0);
  px.Sc.assign(n, 0);
  px.rejected_mark.assign(n, 0);
  // step 2: frame corrections
  for (int i = 0; i < n; ++i) {
    reflection& o = list[i];
    if (px.pass == 0) px.ref_per_frame[o.frame]++;
    if (o.flag2 >= 3) continue;  // not predicted by our model (2) still counts in a sum
    const parameter& v = job.ref_res.value[o.frame];
    const parameter& e = job.ref_res.error[o.frame];
    const double c = v.scale / std::pow(double(E_BASE), double(v.B) * px.s[i]);
    const double I = o.rint / c;
    const double rel = (px.s[i] * e.B) * (px.s[i] * e.B) + (e.scale / v.scale) * (e.scale / v.scale);
    px.Ic[i] = float(I);
    px.Sc[i] = float(std::sqrt(rel * I * I + (o.sig / c) * (o.sig / c)));
  }
  // the fulls
  px.fulls.clear();
  Full cur;
  for (int i = 0; i < n; ++i) {
    cur.pieces.push_back(i);
    if (px.end_full[i]) {
      px.fulls.push_back(cur);
      cur = Full{};
    }
  }
  const std::vector<int>& addp = job.aff.addp;
  if (av.addp == 1) {  // step 3
    bool any_flagged = false;
    for (Full& f : px.fulls) {
      f.kind = 0;
      for (int i : f.pieces)
        if (f.kind == 0) f.kind = el_status(list[i].flag1);
      const int g0 = addp[list[f.pieces[0]].frame];
      // our model's passage kinds do not split a set the integration followed
      if (followed_by_integration(list, f.pieces.front(), f.pieces.back())) f.kind = 0;
      double I = 0, S2 = 0, P = 0;
      f.flag = 0;
      for (std::size_t q = 0; q < f.pieces.size(); ++q) {
        const int i = f.pieces[q];
        const reflection& o = list[i];
        I += px.Ic[i];
        S2 += double(px.Sc[i]) * px.Sc[i];
        P += piece_fraction(f, list, px.p, i);
        f.frames.push_back(o.frame);
        const int fl = outflag(job, g0, addp[o.frame], f.kind, el_status(o.flag1), o.flag1,
                               o.flag2, q == 0, false);
        if (q == 0 || fl >= 2) f.flag = q == 0 ? fl : fl;
      }
      const reflection& last = list[f.pieces.back()];
      const int fl = outflag(job, g0, addp[last.frame], f.kind, el_status(last.flag1), last.flag1,
                             last.flag2, f.pieces.size() == 1, true);
      if (fl >= 2) f.flag = fl;
      f.I = float(I);
      f.sig = float(std::sqrt(S2));
      f.sum_part = float(P);
      if (f.flag == 0 && av.part_toler > 0 &&
          !set_completeness(list, f.pieces.front(), f.pieces.back(), px.p, av.part_toler).complete)
        f.flag = 2;
      any_flagged = any_flagged || f.flag != 0;
    }
    if (px.pass == 0 && any_flagged)
      for (const Full& f : px.fulls)
        for (int i : f.pieces) {
          const int fr = list[i].frame;
          if (f.flag == 2) count(px, fr, &rejection_type::notadd);
          else if (f.flag == 4) count(px, fr, &rejection_type::nonpred);
          else if (f.flag == 5) count(px, fr, &rejection_type::res);
          else if (f.flag == 3) count(px, fr, &rejection_type::el);
        }
  }
  // With both methods a complete sum stays as it is (correcting its pieces
  // by calculated fractions would only add the model's errors to it), and
  // the pieces of an incomplete set are corrected only for a reflection
  // without any complete observation; otherwise that set stays rejected.
  bool any_complete = false;
  if (av.addp == 1)
    for (const Full& f : px.fulls) any_complete = any_complete || f.flag == 0;
  if (av.calcp == 1) {  // step 5
    for (Full& f : px.fulls) {
      if (av.addp == 1 && (f.flag == 0 || any_complete)) continue;
      f.kind = 0;
      for (int i : f.pieces)
        if (f.kind == 0) f.kind = el_status(list[i].flag1);
      px.entries.clear();
      px.entry_flags.clear();
      f.frames.clear();
      std::vector<int> idx;
      bool mixed = false;
      const bool followed = followed_by_integration(list, f.pieces.front(), f.pieces.back());
      for (int i : f.pieces) {
        const reflection& o = list[i];
        const int k = el_status(o.flag1);
        if (k != 0 && k != f.kind && !followed) mixed = true;
        const float pi = piece_fraction(f, list, px.p, i);
        const bool file = o.fcalc >= 0 && pi == o.fcalc;
        const bool bad = (o.flag2 > 0 && !(file && o.flag2 == 2)) || (!file && o.flag1 == 0) ||
                         pi < av.part_lim || pi <= 0;
        full_reflex e;
        if (bad) {
          px.rejected_mark[i] = 1;
          const int st = o.flag2;
          if (st == 0 && o.flag1 == 0) count(px, o.frame, &rejection_type::nonpred);
          else if (st == 0 && px.p[i] < av.part_lim) count(px, o.frame, &rejection_type::part_lim);
          else if (st >= 20) count(px, o.frame, &rejection_type::res);
          else if (st >= 10) count(px, o.frame, &rejection_type::hkl);
          else if (st == 3) count(px, o.frame, &rejection_type::flag2);
          else if (st == 1) count(px, o.frame, &rejection_type::sig);
          else count(px, o.frame, &rejection_type::nonpred);
          px.entry_flags.push_back(2);
        } else {
          e.rint = px.Ic[i] / pi;
          e.sig = px.Sc[i] / pi;
          e.fr_involved = {o.frame};
          f.frames.push_back(o.frame);
          px.entry_flags.push_back(0);
        }
        e.refer = i;
        px.entries.push_back(e);
        idx.push_back(i);
      }
      if (mixed) {
        f.flag = 3;
        for (int i : f.pieces) {
          const reflection& o = list[i];
          if (o.flag2 <= 0 && o.flag1 != 0 && px.p[i] >= av.part_lim)
            count(px, o.frame, &rejection_type::el);
        }
        continue;
      }
      const MeanResult r = estimate_mean(av, px.entries, px.entry_flags, px.outlier, job.log);
      f.I = r.mean;
      f.sig = r.error;
      f.flag = r.flag;
      for (std::size_t q = 0; q < idx.size(); ++q) {
        if (!px.outlier[q]) continue;
        const int i = idx[q];
        const reflection& o = list[i];
        px.rejected_mark[i] = 2;  // outlier among the pieces of its full
        if (px.pass == 1 && px.rejected && o.flag2 != 2 && px.p[i] >= av.part_lim)
          write_rejected(px, o);
        if (o.flag2 <= 0 && o.flag1 != 0 && px.p[i] >= av.part_lim)
          count(px, o.frame, &rejection_type::rej_01);
      }
    }
  }
  if (av.addp != 1 && av.calcp != 1)
    for (Full& f : px.fulls) f.flag = 2;
  // step 7: merge the fulls
  px.entries.clear();
  px.entry_flags.clear();
  for (std::size_t k = 0; k < px.fulls.size(); ++k) {
    const Full& f = px.fulls[k];
    full_reflex e;
    e.rint = f.I;
    e.sig = f.sig;
    e.n_pieces = static_cast<int>(f.pieces.size());
    e.fr_involved = f.frames;
    e.sum_part = f.sum_part;
    e.refer = static_cast<int>(k);
    px.entries.push_back(e);
    px.entry_flags.push_back(f.flag >= 2 ? 2 : 0);
  }
  if (job.errmod.on) {
    // the model's sigmas, at the fulls' mean by their own sigmas
    double w = 0, wi = 0;
    for (std::size_t k = 0; k < px.entries.size(); ++k)
      if (px.entry_flags[k] < 2 && px.entries[k].sig > 0) {
        const double v = double(px.entries[k].sig) * px.entries[k].sig;
        w += 1 / v, wi += px.entries[k].rint / v;
      }
    if (w > 0)
      for (std::size_t k = 0; k < px.entries.size(); ++k)
        if (px.entry_flags[k] < 2 && px.entries[k].sig > 0)
          px.entries[k].sig = float(std::sqrt(
              job.errmod.variance(double(px.entries[k].sig) * px.entries[k].sig, wi / w)));
  }
  // The mates for the error model (and for the count of reflections
  // measured more than once) are taken without the outlier tests while no
  // model is fitted: held against sigmas that state counting statistics
  // alone, with the frames' factors not yet refined, the strong mates of a
  // run with per-frame factors lie many sigmas apart, and leaving them out
  // would fit a model to the few that agree (the fit leaves out deviations
  // beyond 6 sigmas itself).
  sw_aver no_tests;
  const bool untested = px.pass == 2 && !job.errmod.on;
  if (untested) {
    no_tests = av;
    no_tests.rej = 0;
  }
  const MeanResult r = estimate_mean(untested ? no_tests : av, px.entries, px.entry_flags, px.outlier, job.log);
  if (px.pass == 2) {
    // every full the mean kept, with its variance before the model
    if (r.flag == 0 && r.used >= 2) {
      MateData& m = *px.mates;
      m.begin_reflection();
      for (std::size_t k = 0; k < px.fulls.size(); ++k)
        if (px.entry_flags[k] < 2 && !px.outlier[k] && px.fulls[k].sig > 0) {
          m.intensity.push_back(px.fulls[k].I);
          m.variance.push_back(px.fulls[k].sig * px.fulls[k].sig);
        }
      m.end_reflection();
      m.resolution.push_back(d);
    }
    return r;
  }
  const reflection& first = list[0];
  const char letter = job.stat_anom.key
                          ? first.centr
                          : (check_if_centric(first.hr, first.kr, first.lr, job.pg.centric_list) ? 'C' : '?');
  if (px.pass == 0) {
    std::fprintf(px.hkl, " %5d %5d %5d %c  %12.4e  %12.3e  %12.3e %5d %5d \n", first.hr, first.kr,
                 first.lr, letter, r.mean, r.error, r.spread, r.flag, r.used);
    if (r.flag == 0) {
      PassSums& s = px.sums;
      if (s.d_count == 0) s.d_min = s.d_max = d;
      s.d_min = std::min(s.d_min, d);
      s.d_max = std::max(s.d_max, d);
      s.d_count++;
      if (s.y_count == 0) s.y_min = s.y_max = r.mean;
      s.y_min = std::min(s.y_min, r.mean);
      s.y_max = std::max(s.y_max, r.mean);
      s.y_sum += r.mean;
      s.y_count++;
    }
    if (px.nonmerged) {
      std::vector<int> order;
      for (std::size_t k = 0; k < px.entries.size(); ++k)
        if (px.entry_flags[k] < 2) order.push_back(static_cast<int>(k));
      std::stable_sort(order.begin(), order.end(),
                       [&](int a, int b) { return px.entries[a].rint < px.entries[b].rint; });
      for (int k : order) {
        const reflection& o = list[px.fulls[k].pieces[0]];
        std::fprintf(px.nonmerged, " %5d %5d %5d %c %5d %5d %5d %12.4e %12.4e %12.4e %12.4e %7.3f\n",
                     first.hr, first.kr, first.lr, letter, o.h, o.k, o.l, px.entries[k].rint,
                     px.entries[k].sig, r.mean, r.error, d);
      }
    }
  }
  for (std::size_t k = 0; k < px.fulls.size(); ++k) {
    if (!px.outlier[k]) continue;
    for (int i : px.fulls[k].pieces) {
      const reflection& o = list[i];
      if (px.rejected_mark[i] == 2) continue;
      if (px.pass == 0 && o.flag2 < 2 && o.flag1 != 0 && px.p[i] >= av.part_lim)
        count(px, o.frame, &rejection_type::rej);
      if (px.pass == 1 && px.rejected && o.flag2 != 2 && (av.calcp != 1 || px.p[i] >= av.part_lim))
        write_rejected(px, o);
    }
  }
  // step 8: well-measured partial pieces of accepted reflections
  if (r.flag == 0 && r.mean != 0) {
    if (r.used > 1)
      for (std::size_t k = 0; k < px.fulls.size(); ++k)
        if (px.entry_flags[k] >= 2 || px.outlier[k])
          for (int i : px.fulls[k].pieces) px.rejected_mark[i] = 1;
    for (int i = 0; i < n; ++i) {
      if (px.p[i] <= 0 || px.rejected_mark[i] || list[i].flag2 >= 2 || !(px.Ic[i] > 2 * px.Sc[i])) continue;
      if (px.pass == 0) {
        px.sums.piece_sum += px.Ic[i];
        px.sums.piece_count++;
      } else if (px.stats && job.stat_p.key > 0) {
        px.stats->add_partial_piece(job, px.p[i], px.Ic[i] / r.mean, px.Ic[i], d, list[i].frame);
      }
    }
  }
  if (px.pass == 1) {
    if (r.flag == 0 && px.stats) {
      const int red[3] = {first.hr, first.kr, first.lr};
      // Only the fulls the mean kept enter the statistics: those flagged
      // (incomplete sums, mixed kinds, rejected pieces) are left out, and
      // outliers carry a negative error.
      std::vector<full_reflex> kept;
      std::vector<int> oper;
      for (std::size_t k = 0; k < px.fulls.size(); ++k) {
        if (px.entry_flags[k] >= 2) continue;
        kept.push_back(px.entries[k]);
        int op = -1;
        if (job.stat_sym.key == 1) {
          const reflection& o = list[px.fulls[k].pieces[0]];
          op = reduced_hkl_3(job.pg.ops, o.h, o.k, o.l);
        }
        oper.push_back(op);
      }
      px.stats->add_reflection(job, r.mean, r.error, d, kept, r.used, red, oper);
    }
    bool any_out = false;
    for (int o : px.outlier) any_out = any_out || o;
    if (any_out && (job.stat_print.key == 2 || job.stat_print.key == 3)) {
      std::FILE* log = job.log;
      if (!px.outlier_banner) {
        banner(log, "     S E T S   O F   M E A S U R E M E N T S   W I T H   O U T L I E R S");
        px.outlier_banner = true;
      }
      std::fprintf(log, "\n     H    K    L      INT       ESD      RMSD    FLAG\n\n");
      if (r.flag == 0)
        std::fprintf(log, " %5d%5d%5d%9.2f %9.2f %9.2f %5d\n", first.hr, first.kr, first.lr, r.mean,
                     r.error, r.spread, r.flag);
      else
        std::fprintf(log, " %5d%5d%5d       REFLECTION REJECTED\n", first.hr, first.kr, first.lr);
      for (std::size_t k = 0; k < px.fulls.size(); ++k) {
        const Full& f = px.fulls[k];
        const reflection& o0 = list[f.pieces[0]];
        std::fprintf(log, "\n\n          #    H    K    L     INT      SIG    FLAG\n\n");
        std::fprintf(log, "      %5d%5d%5d%5d%9.2f%9.2f%5d\n\n", int(k) + 1, o0.h, o0.k, o0.l,
                     px.entries[k].rint, px.entries[k].sig, f.flag);
        std::fprintf(log, "                 Frame    INT       SIG    FLAG1 FLAG2\n");
        for (int i : f.pieces)
          std::fprintf(log, "               %5d %9.2f %9.2f %5d %5d\n", list[i].frame, list[i].rint,
                       list[i].sig, list[i].flag1, list[i].flag2);
      }
    }
  }
  return r;
}

}  // namespace

void dfa(ScaleJob& job, int pass, PassSums& sums, MateData* mates, bool free_only) {
  std::FILE* log = job.log;
  Pass px(job, pass, sums);
  px.mates = mates;
  px.free_only = free_only && job.free_set >= 0;
  // The outputs are written under their staged names; a stop part-way
  // leaves them to be removed, never over the files of an earlier run.
  struct Outputs {
    ScaleJob& job;
    std::FILE* f[3] = {nullptr, nullptr, nullptr};
    std::string path[3];
    ~Outputs() {
      for (std::FILE* x : f)
        if (x) std::fclose(x);
    }
    std::FILE* open(int i, const std::string& p, const char* what) {
      path[i] = p;
      return f[i] = open_output(job, p, what);
    }
    void close() {
      for (int i = 0; i < 3; ++i) close_output(job, f[i], path[i]);
    }
  } files{job, {}, {}};
  const std::string out = job.sb.out_dir;
  if (pass == 0) {
    px.ref_per_frame.assign(job.nframes(), 0);
    job.table_rej.assign(job.nframes(), rejection_type{});
    if (job.sb.print_non_merged == 1)
      px.nonmerged = files.open(0, attach_path(out, "non_merged.hkl"), "the file of unmerged reflections");
    px.hkl = files.open(1, attach_path(out, job.hkl_out_name), "the file of averaged intensities");
  } else if (pass == 1) {
    px.stats = std::make_unique<Statistics>(job, sums);
    if (job.stat_print.key == 1 || job.stat_print.key == 3)
      px.rejected = files.open(2, attach_path(out, job.rej_out_name), "the file of rejected reflections");
  }
  const std::string sp = sorted_ref_path(job);
  SortedRefReader in;
  if (!in.open(sp)) {
    stop_job(log, "ERROR: cannot open combine file for averaging reflections " + sp + "\n");
  }
  int n_refl = 0;
  try {
    if (in.empty()) {
      std::fprintf(log, "No entries in working file");
      return;
    }
    RejectionWalker rej;
    if (job.sb.rej_file == 1) {
      const std::string rp = attach_path(out, job.rej_list_name);
      if (convert_rejection_list(rp, job.pg) < 0) {
        std::fprintf(log, "ERROR: cannot open file %s\n - no rejections read.", rp.c_str());
      } else {
        auto entries = read_rejection_list(rp, job.pg);
        if (px.rejected)
          for (const RejectionEntry& e : entries)
            std::fprintf(px.rejected, "%5d%5d%5d%5d\n", e.h, e.k, e.l, e.frame);
        rej = RejectionWalker(std::move(entries));
      }
    }
    std::vector<reflection> list, removed;
    const int F = job.nframes();
    MeanResult prev;
    std::array<int, 3> prev_red = {0, 0, 0};
    bool have_prev = false;
    while (in.next_reflection(list, job.sb.anom != 0)) {
      ++n_refl;
      if (px.free_only && !job.in_free_set(n_refl)) continue;
      removed.clear();
      rej.reject(list, &removed);
      check_frames_listed(job, list);
      if (pass == 0)
        for (const reflection& r : removed)
          if (r.frame >= 0 && r.frame < F) count(px, r.frame, &rejection_type::list);
      if (list.empty()) continue;
      const float d = read_and_eval_list_2(px, list);
      const MeanResult r = average(px, list, d);
      // Friedel mates of one reflection follow each other (anomalous data
      // keeps them apart by their letter)
      const std::array<int, 3> red = {list[0].hr, list[0].kr, list[0].lr};
      if (pass == 1 && job.stat_anom.key == 1 && px.stats && have_prev && prev_red == red &&
          prev.flag == 0 && r.flag == 0)
        px.stats->add_anomalous_pair(prev.mean, prev.error, r.mean, r.error, d);
      prev = r;
      prev_red = red;
      have_prev = true;
    }
  } catch (const ExchangeError& e) {
    stop_job(log, std::string("ERROR: ") + e.what() + "\n");
  }
  in.close();
  files.close();
  if (pass == 0) {
    std::fprintf(log, "\n Total number of symmetry independent reflections: %d\n", n_refl);
    std::fprintf(log, " This does include any symmetry independent reflections that might\n");
    std::fprintf(log, " be rejected based on any of the rejection criteria as described below.\n");
    print_table_rej(job, px.ref_per_frame);
  } else if (pass == 1) {
    px.stats->print(job);
  }
}

MateData free_set_mates(ScaleJob& job) {
  MateData mates;
  PassSums sums;
  dfa(job, 2, sums, &mates, true);
  return mates;
}

void refit_error_model(ScaleJob& job) {
  if (!job.error_model_key) return;
  std::FILE* log = job.log;
  MateData mates;
  PassSums sums;
  dfa(job, 2, sums, &mates);
  job.errmod = fit_error_model(mates);
  if (!job.errmod.on) {
    std::fprintf(log,
                 "\nError model: too few symmetry mates (%d reflections measured more than once); "
                 "the sigmas are taken as they are\n",
                 mates.reflections());
    return;
  }
  std::fprintf(log,
               "\nError model (%d reflections measured more than once): sigma' = f(<I>) sigma\n",
               mates.reflections());
  std::fprintf(
      log,
      "  <I> of the mates       n    f    SD of the normalised deviations with sigma, sigma'\n");
  const auto b0 = mate_deviations(mates, ErrorModel{}, 10),
             b1 = mate_deviations(mates, job.errmod, 10);
  for (std::size_t i = 0; i < b0.size() && i < b1.size(); ++i)
    std::fprintf(log, "  %10.4g to %10.4g %6d %6.3f %7.3f %7.3f\n", b0[i].mean_lo, b0[i].mean_hi,
                 b0[i].n, job.errmod.factor_at(0.5 * (b0[i].mean_lo + b0[i].mean_hi)), b0[i].sd,
                 b1[i].sd);
}

}  // namespace kyp::scaling
