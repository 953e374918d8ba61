// The normal equations of one design pass against central differences of
// the residuals: M = J^T W J (scale/B rows against rotation/cell columns
// zeroed) and r = J^T W Delta with J = -dDelta/dp, for every parameter kind
// and every crystal system, on a small list holding fulls, summed partials
// (each sum weighted as one measurement, its weight shared by its pieces)
// and single partial pieces. The residuals are computed here from the
// model's definition (mean intensity profiled), independently of design.
#include <gtest/gtest.h>

#include <cmath>

#include "refine.hpp"
#include "scaling_fixture.hpp"
#include "test_support.hpp"

namespace {

using namespace kyp::scaling;

struct CellCase {
  int system;
  float cell[6];  // A and degrees
};

// The list in file is the one that build also writes to SORTED_REF, so the residuals computed here
// and the design pass rest on the same observations.
struct Fixture {
  ScaleJob job;
  sw c;
  std::vector<reflection> file;
};

void build(Fixture& fx, const CellCase& cc, const std::filesystem::path& dir) {
  const int F = 6;
  ScaleJob& job = fx.job;
  job.log = std::tmpfile();
  job.env.log = job.log;
  job.sb.out_dir = dir.string() + "/";
  job.sb.crystal_system = cc.system;
  job.frames.assign(F, frame{});
  job.ref_res.value.assign(F, parameter{});
  job.aux.assign(F, auxiliary_matrices{});
  job.phi_1s.resize(F);
  job.phi_2s.resize(F);
  job.lambdas.assign(F, 1.0f);
  job.deltas.resize(F);
  job.aff.par.resize(F);
  // Frame 0 is the reference for scale and B: it has no such parameters, which its index of -1 in
  // aff.par marks, and frames 1 to 5 have indices 0 to 4.
  job.fixed_frames = 1;
  const float angles[3] = {0.2f, -0.4f, 0.9f};
  for (int f = 0; f < F; ++f) {
    job.frames[f].a_mat = scaling_fixture::matrix_of_cell(cc.cell, angles);
    // The frames cover adjoining ranges of phi, so a reflection that crosses a boundary is
    // recorded in pieces on consecutive frames.
    job.phi_1s[f] = float(f);
    job.phi_2s[f] = float(f + 1);
    job.ref_res.value[f].scale = 1 + 0.05f * f;
    job.ref_res.value[f].B = 0.3f * f - 0.5f;
    job.ref_res.value[f].mos = 0.3f;
    job.deltas[f] = 0.3f * DEG2RAD;
    job.aff.par[f] = f - 1;
    // The matrix is passed through its parameters before any observation is made from it, so the
    // starting point is one that shift can rebuild from the same parameters.
    analyze_a_matrix(job, f);
    synthesize_a_matrix(job, f);
  }
  groups all;
  all.number_of_groups = 1;
  all.limits_of_groups = {{0, F - 1}};
  all.total_number_of_gr_frames = F;
  // Mosaicity, rotation and cell are shared by all six frames, while scale and B get one group per
  // frame from frame 1 on.
  job.frame_groups.addp = job.frame_groups.mos = job.frame_groups.rot = job.frame_groups.cell = all;
  job.frame_groups.par.number_of_groups = F - 1;
  for (int f = 1; f < F; ++f) job.frame_groups.par.limits_of_groups.push_back({f, f});
  job.aff.addp = job.aff.mos = job.aff.rot = job.aff.cell = std::vector<int>(F, 0);
  sw& c = fx.c;
  c.scale = c.B = c.mos = c.cell = c.rot_ref = 1;
  c.rot[0] = c.rot[1] = c.rot[2] = 1;
  c.addp = c.calcp = 1;
  c.part_toler = 0.05f;
  c.part_lim = 0.05f;
  c.weight = 1;
  c.sigma_crit = 0;
  // observations: every reflection of d >= 7 A recorded on the six frames;
  // reflections of equal resolution form one symmetry-independent
  // reflection (the model's B derivative takes one resolution term per
  // reflection, as symmetry mates share it)
  const sw plain{};
  std::vector<std::pair<float, std::vector<reflection>>> by_d;
  for (int h = -8; h <= 8; ++h)
    for (int k = -8; k <= 8; ++k)
      for (int l = -8; l <= 8; ++l) {
        const float d = get_resolution(job.frames[0].a_mat, h, k, l);
        if ((!h && !k && !l) || d < 6) continue;
        std::vector<reflection> mine;
        double sum = 0;
        bool near_threshold = false;
        for (int f = 0; f < F; ++f) {
          float p, s;
          p_derivatives der;
          // The default switches are used here and again in residuals, so both get the same
          // classes and partialities from the same parameters.
          const int cls = partiality_check(job.env, job.frames[f].a_mat, job.aux[f], 1.0f,
                                           job.deltas[f], -1, job.phi_1s[f], job.phi_2s[f], h, k,
                                           l, p, s, der, plain, 0, cc.system);
          if (cls == 0 || p <= 0.01f) continue;
          reflection o;
          o.h = h, o.k = k, o.l = l, o.frame = f, o.flag1 = cls, o.centr = '+';
          const float g = job.ref_res.value[f].scale * std::exp(-job.ref_res.value[f].B * s);
          // The true intensity is 800 to 1170 by index, and the frame factor of 1, 1.01 or 1.02
          // makes the mates disagree; without disagreement the residuals and r would vanish. For 1
          // 1 1 on frame 4 it is (800 + 37 * 1) * 1.01 = 845.37, times g p. The sum in brackets is
          // at least 12, so the remainder is never negative.
          o.rint = g * p * (800 + 37 * ((h * 7 + k * 3 + l + 100) % 11)) * (1 + 0.01f * (f % 3));
          o.sig = 20;
          mine.push_back(o);
          sum += p;
          // With a limit of 0.05 the two conditions together reject a reflection that has any
          // piece below 0.08.
          near_threshold = near_threshold || std::fabs(p - c.part_lim) < 0.03f || p < 0.03f;
        }
        // Classification must not flip under the small steps of the
        // differences: no piece near the partiality limit, no sum near the
        // tolerance.
        near_threshold = near_threshold || (std::fabs(sum - 1) > 0.02 && std::fabs(sum - 1) < 0.1);
        // With a tolerance of 0.05, a sum of 0.99 stays and counts as a full, one of 0.85 stays as
        // single pieces, and one of 0.96 is dropped because a small step could carry it over the
        // limit.
        if (!near_threshold && !mine.empty()) by_d.push_back({d, mine});
      }
  std::stable_sort(by_d.begin(), by_d.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<reflection> obs;
  int label = -1;
  float last_d = -1;
  for (auto& [d, v] : by_d) {
    // Neighbours in the sorted list share a label while their d differs by no more than 1 part in
    // 10^5, that is 0.0001 A at 10 A. Starting last_d at -1 makes the first entry open label 0.
    if (std::fabs(d - last_d) > 1e-5f * d) ++label;
    last_d = d;
    for (reflection& o : v) {
      o.hr = label;
      obs.push_back(o);
    }
  }
  // The order matters to residuals, which finds mates as runs of equal hr and pieces as runs of
  // equal indices on consecutive frames.
  sort_reflections(obs);
  fx.file = obs;
  scaling_fixture::write_sorted(dir / "SORTED_REF", obs);
}

// Residuals and weights of the model, in the order design accumulates them.
void residuals(ScaleJob& job, const sw& c, const std::vector<reflection>& file,
               std::vector<double>& delta, std::vector<double>& weight, int counts[3]) {
  // The output vectors are emptied on each call, but counts is only added to, so the caller has to
  // zero it. It collects the rows of fulls and sums, the single pieces, and the sums of more than
  // one piece.
  delta.clear();
  weight.clear();
  const sw plain{};
  for (std::size_t a = 0; a < file.size();) {
    std::size_t b = a;
    while (b < file.size() && file[b].hr == file[a].hr) ++b;
    const int n = int(b - a);
    std::vector<float> p(n), s(n);
    std::vector<double> g(n), w(n);
    std::vector<int> cls(n), good(n, 0), group(n);
    for (int i = 0; i < n; ++i) {
      const reflection& o = file[a + i];
      p_derivatives der;
      // The partialities are computed afresh from the current matrices and deltas, which is how a
      // shifted parameter reaches the residuals.
      cls[i] = partiality_check(job.env, job.frames[o.frame].a_mat, job.aux[o.frame], 1.0f,
                                job.deltas[o.frame], -1, job.phi_1s[o.frame], job.phi_2s[o.frame],
                                o.h, o.k, o.l, p[i], s[i], der, plain, 0, job.sb.crystal_system);
      const parameter& v = job.ref_res.value[o.frame];
      g[i] = v.scale / std::pow(double(E_BASE), double(v.B) * s[i]);
      w[i] = 1.0 / (double(o.sig) * o.sig);
    }
    int nfull = 0, npieces = 0;
    // full_of gives the full or sum that a row belongs to, or -1. In good, 0 leaves a row out, 1
    // marks a row of a full or sum and 3 a single piece.
    std::vector<int> full_of(n, -1);
    for (int i = 0; i < n;) {
      // Extends the run while the indices stay the same and the frame number rises by less than 2:
      // frames 1, 2 and 4 give the run 1-2 and a separate run 4.
      int j = i;
      while (j + 1 < n && file[a + j + 1].h == file[a + i].h && file[a + j + 1].k == file[a + i].k &&
             file[a + j + 1].l == file[a + i].l && file[a + j + 1].frame - file[a + j].frame < 2)
        ++j;
      int kind = 0;
      bool agree = true, any = false;
      double sum = 0;
      for (int q = i; q <= j; ++q) {
        // Pieces may be combined only if el_status is the same for all of them; a run with mixed
        // values contributes nothing.
        const int kq = el_status(cls[q]);
        if (kind == 0) kind = kq;
        else if (kq != kind) agree = false;
        any = any || cls[q] != 0;
        sum += p[q];
      }
      if (any && agree) {
        // Pieces of 0.55 and 0.43 add up to 0.98 and form one full. Pieces of 0.55 and 0.30 reach
        // only 0.85, so each is used on its own if it is at least part_lim.
        if ((i == j && cls[i] == 1) || std::fabs(sum - 1) <= c.part_toler) {
          for (int q = i; q <= j; ++q) good[q] = 1, full_of[q] = nfull;
          ++nfull;
        } else {
          for (int q = i; q <= j; ++q)
            if (cls[q] != 0 && p[q] >= c.part_lim) good[q] = 3, ++npieces;
        }
      }
      i = j + 1;
    }
    // A lone measurement would equal its own mean, so it gives no residual. A sum of pieces counts
    // once here.
    if (nfull + npieces >= 2) {
      std::vector<double> yhi(nfull, 0), swc(nfull, 0);
      double N = 0, D = 0;
      for (int i = 0; i < n; ++i) {
        const double I = file[a + i].rint;
        if (good[i] == 1) yhi[full_of[i]] += I / g[i], swc[full_of[i]] += w[i] * g[i] * g[i];
        if (good[i] == 3) N += I * w[i] * p[i] * g[i], D += w[i] * p[i] * g[i] * p[i] * g[i];
      }
      // A sum of pieces is one measurement: its weight, that of the sum's
      // error, is shared by its pieces' rows.
      for (int k = 0; k < nfull; ++k) {
        double var = 0;
        int rows = 0;
        for (int i = 0; i < n; ++i)
          if (full_of[i] == k) var += std::pow(file[a + i].sig / g[i], 2), ++rows;
        if (rows < 2) continue;
        swc[k] = 0;
        // For two pieces with g = 1 and sigma 20, var is 800, each row gets 1 / 1600 and swc is 1
        // / 800, the weight of one measurement with that variance.
        for (int i = 0; i < n; ++i)
          if (full_of[i] == k) w[i] = 1 / (var * rows * g[i] * g[i]), swc[k] += w[i] * g[i] * g[i];
      }
      for (int k = 0; k < nfull; ++k) N += yhi[k] * swc[k], D += swc[k];
      const double Ih = N / D;
      for (int i = 0; i < n; ++i) {
        // Every row of a sum repeats the deviation of the whole sum, scaled by its own g. With the
        // shared weights, a deviation of 30 in the example above adds 2 * 900 / 1600 = 1.125,
        // which is 900 / 800.
        if (good[i] == 1) delta.push_back(g[i] * (yhi[full_of[i]] - Ih)), weight.push_back(w[i]);
        if (good[i] == 3) delta.push_back(file[a + i].rint - p[i] * Ih * g[i]), weight.push_back(w[i]);
        if (good[i] == 1) ++counts[0];
      }
      counts[1] += npieces;
      for (int k = 0; k < nfull; ++k) {
        int m = 0;
        for (int i = 0; i < n; ++i) m += full_of[i] == k;
        if (m > 1) ++counts[2];
      }
    }
    a = b;
  }
}

// Shifts parameter `idx` by `h` (mosaicity in radians) and rebuilds the
// frames' matrices.
void shift(ScaleJob& job, const NparLS& np, const Offsets& off, int idx, double h) {
  // The parameters lie in the order scale, B, mosaicity, the three rotations, cell, and the
  // offsets in off separate them.
  auto& v = job.ref_res.value;
  const int F = job.nframes();
  if (idx < off.B) {
    v[job.frame_groups.par.limits_of_groups[idx - off.scale].first].scale += float(h);
  } else if (idx < off.mos) {
    v[job.frame_groups.par.limits_of_groups[idx - off.B].first].B += float(h);
  } else if (idx < off.rot[0]) {
    for (int f = 0; f < F; ++f) {
      v[f].mos += float(h / DEG2RAD);
      // The delta is derived again from the stored mosaicity, because partiality_check takes the
      // delta and not the mosaicity.
      job.deltas[f] = float(double(v[f].mos) / job.lambdas[f] * DEG2RAD);
    }
  } else if (idx < off.cell) {
    const int k = idx < off.rot[1] ? 0 : idx < off.rot[2] ? 1 : 2;
    for (int f = 0; f < F; ++f) v[f].rot[k] += float(h);
  } else {
    // Entries of one cell parameter lie np.cell in a row, so the division gives the parameter's
    // number.
    const int q = (idx - off.cell) / np.cell;
    for (int f = 0; f < F; ++f) v[f].cell[q] += float(h);
  }
  // The partialities depend on a_mat alone for rotation and cell, so a shift of these has no
  // effect until the matrices are rebuilt.
  for (int f = 0; f < F; ++f) synthesize_a_matrix(job, f);
}

TEST(NormalEquations, MatchCentralDifferencesForEverySystem) {
  const std::vector<CellCase> cases = {
      {0, {50, 60, 70, 90, 90, 90}}, {1, {50, 60, 70, 90, 100, 90}}, {2, {50, 60, 70, 90, 90, 90}},
      {3, {50, 50, 70, 90, 90, 90}},  {4, {50, 50, 70, 90, 90, 120}}, {5, {50, 50, 50, 90, 90, 90}}};
  for (const CellCase& cc : cases) {
    suite_test::TempDir dir("normal");
    Fixture fx;
    build(fx, cc, dir.path());
    ScaleJob& job = fx.job;
    NparLS np;
    Offsets off;
    count_parameters(job, fx.c, np, off);
    const int n = np.tot;
    // Five scales and five B values, as frame 0 has none, one mosaicity, three angles and the cell
    // parameters that the system leaves free.
    ASSERT_EQ(n, 5 + 5 + 1 + 3 + NPAR_CELL_MERGE[cc.system]);
    NormalEquations ne;
    ne.reset(n);
    const DesignTotals tot = design(job, fx.c, 1, np, off, ne);
    std::vector<double> d0, w0;
    int counts[3] = {0, 0, 0};
    residuals(job, fx.c, fx.file, d0, w0, counts);
    // The rows of both sides must match in number before sums over them can be compared.
    ASSERT_EQ(tot.n_obs, int(d0.size())) << "system " << cc.system;
    EXPECT_GT(counts[1], 3) << "single partial pieces";
    EXPECT_GT(counts[2], 3) << "summed partials";
    // J by central differences
    // B steps large enough to move e^(-B s) well above the rounding of the
    // single-precision partialities
    const double step[5] = {1e-3, 0.05, 2e-5, 4e-4, 0};
    std::vector<std::vector<double>> D(n);
    for (int j = 0; j < n; ++j) {
      const int kind = j < off.B ? 0 : j < off.mos ? 1 : j < off.rot[0] ? 2 : j < off.cell ? 3 : 4;
      const double h = kind == 4 ? 2e-4 * std::fabs(job.ref_res.value[0].cell[0]) : step[kind];
      // central differences at h and h/2, extrapolated (Richardson) so
      // that the steps can stay well above the single-precision rounding
      auto central = [&](double step_h) {
        std::vector<double> dp, dm, wd;
        int scratch[3] = {0, 0, 0};
        // The shifts +h, -2h and +h bring the parameter back to its start, up to rounding, so the
        // next column is taken at the same point.
        shift(job, np, off, j, step_h);
        residuals(job, fx.c, fx.file, dp, wd, scratch);
        shift(job, np, off, j, -2 * step_h);
        residuals(job, fx.c, fx.file, dm, wd, scratch);
        shift(job, np, off, j, step_h);
        EXPECT_EQ(dp.size(), d0.size()) << "classification changed under the step";
        EXPECT_EQ(dm.size(), d0.size()) << "classification changed under the step";
        std::vector<double> out(d0.size(), 0.0);
        // The minus sign follows from J = -dDelta/dp. The bounds on dp and dm matter because the
        // size checks above report a mismatch without stopping the test.
        for (std::size_t i = 0; i < d0.size() && i < dp.size() && i < dm.size(); ++i)
          out[i] = -(dp[i] - dm[i]) / (2 * step_h);
        return out;
      };
      const std::vector<double> full = central(h), half = central(h / 2);
      D[j].resize(d0.size());
      // The leading error of a central difference goes with h^2, so it is e at h and e / 4 at h /
      // 2, and 4 * e / 4 - e cancels it.
      for (std::size_t i = 0; i < d0.size(); ++i) D[j][i] = (4 * half[i] - full[i]) / 3;
    }
    // Block 1, the mosaicity, keeps its cross terms with both other blocks; only the products
    // between blocks 0 and 2 are expected to be zero.
    auto block = [&](int j) { return j < off.mos ? 0 : j < off.rot[0] ? 1 : 2; };
    for (int p = 0; p < n; ++p) {
      double r = 0;
      for (std::size_t i = 0; i < d0.size(); ++i) r += w0[i] * D[p][i] * d0[i];
      double rs = 0;
      // The terms of r can nearly cancel, so the tolerance is taken from the sum of their absolute
      // values rather than from r itself.
      for (std::size_t i = 0; i < d0.size(); ++i) rs += std::fabs(w0[i] * D[p][i] * d0[i]);
      EXPECT_NEAR(ne.r[p], r, 5e-3 * rs + 1e-9) << "system " << cc.system << " r[" << p << "]";
      for (int q = 0; q < n; ++q) {
        double m = 0;
        if (!((block(p) == 0 && block(q) == 2) || (block(p) == 2 && block(q) == 0)))
          for (std::size_t i = 0; i < d0.size(); ++i) m += w0[i] * D[p][i] * D[q][i];
        double scale = 0, sp = 0, sq = 0;
        for (std::size_t i = 0; i < d0.size(); ++i)
          sp += w0[i] * D[p][i] * D[p][i], sq += w0[i] * D[q][i] * D[q][i];
        // No element of J^T W J can exceed sqrt(Mpp Mqq) in size, so this gives a tolerance that
        // suits parameters of very different units, also where the element itself is near zero.
        scale = std::sqrt(sp * sq);
        EXPECT_NEAR(ne.at(p, q), m, 5e-3 * scale + 1e-12)
            << "system " << cc.system << " M[" << p << "][" << q << "]";
      }
    }
    std::fclose(job.log);
  }
}

}  // namespace
