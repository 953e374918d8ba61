// kyp_merge_setup and kyp_merge on a synthetic integrated run with a known
// answer: an MTZ file (written with the CCP4 library) of a tetragonal crystal
// measured four times over 24 one-degree batches, each observation fully
// recorded or in parts over two or three batches with the integration
// program's fractions and part numbers, each batch with its own planted scale
// and B factor. Among them a set with its last part missing and a set
// measured a quarter low on its two images, each beside three sound mates.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <random>
#include <sstream>

#include "mtz_fixture.hpp"
#include "test_support.hpp"

namespace {

using suite_test::read_file;
using suite_test::write_file;
using Hkl = std::array<int, 3>;

constexpr int kBatches = 24;
constexpr double kCell = 60, kCellC = 40;

// The 422 mates of h and their Friedel mates; the smallest names the
// reflection here (whatever reduction the programs use).
Hkl canonical(Hkl h) {
  const int a = h[0], b = h[1], c = h[2];
  const Hkl ops[8] = {{a, b, c},   {-b, a, c},  {-a, -b, c},  {b, -a, c},
                      {-a, b, -c}, {a, -b, -c}, {-b, -a, -c}, {b, a, -c}};
  Hkl best = ops[0];
  for (const Hkl& o : ops)
    for (int s : {1, -1}) best = std::min(best, Hkl{s * o[0], s * o[1], s * o[2]});
  return best;
}

double s_of(const Hkl& h) {  // 1 / (2 d^2)
  return 0.5 * ((h[0] * h[0] + h[1] * h[1]) / (kCell * kCell) + h[2] * h[2] / (kCellC * kCellC));
}

struct Synthetic {
  suite_test::TempDir dir{"synthetic run"};
  std::map<Hkl, double> truth;
  std::array<double, kBatches> K{}, B{};
  Hkl incomplete{}, low{};
  std::string failure;

  Synthetic() {
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> u(0, 1);
    std::normal_distribution<double> gauss(0, 1);
    for (int b = 0; b < kBatches; ++b) {
      K[b] = 1 + 0.12 * std::sin(b / 3.0) + 0.04 * (u(rng) - 0.5);
      B[b] = 1.5 * std::cos(b / 4.0) + 0.3 * (u(rng) - 0.5);
    }
    std::vector<mtz_fixture::Row> rows;
    // one observation of reflection h (ASU indices) as symmetry number isym,
    // its parts beginning on `first` with the given fractions (one fraction:
    // fully recorded), `scale` times its true intensity
    auto observe = [&](const Hkl& h, int isym, int first, const std::vector<double>& f,
                       double scale, int skip_part) {
      const int n = static_cast<int>(f.size());
      for (int i = 0; i < n; ++i) {
        if (i == skip_part) continue;
        const int b = first + i;
        const double I = truth[h] * scale * f[i] * K[b] * std::exp(-B[b] * s_of(h));
        const double sig = 2 + 0.005 * I;
        mtz_fixture::Row r{h[0],      h[1], h[2], isym + (n > 1 ? 256 : 0),
                           b + 1,     0,    0,    float(I + sig * gauss(rng)),
                           float(sig)};
        r.fraction = float(f[i]);
        r.mpart = n > 1 ? 100 * n + i + 1 : 0;
        rows.push_back(r);
      }
    };
    const std::vector<std::vector<double>> shapes = {{1.0}, {0.35, 0.65}, {0.2, 0.5, 0.3}};
    std::vector<Hkl> all;
    for (int h = 2; h <= 24; ++h)
      for (int k = 1; k < h; ++k)
        for (int l = 1; l <= 18; ++l) {
          const Hkl x{h, k, l};
          if (1 / std::sqrt(2 * s_of(x)) < 2.2 || u(rng) > 0.25) continue;
          truth[x] = 300 + 20000 * -std::log(1 - 0.999 * u(rng));
          all.push_back(x);
        }
    incomplete = all[all.size() / 3];
    low = all[2 * all.size() / 3];
    truth[incomplete] = truth[low] = 40000;
    for (const Hkl& h : all) {
      // four observations on different symmetry numbers and batches
      std::vector<int> isyms = {1, 3, 5, 7, 9, 11, 13, 15};
      std::shuffle(isyms.begin(), isyms.end(), rng);
      for (int o = 0; o < 4; ++o) {
        const auto& f = shapes[(h[0] + 2 * h[1] + 3 * h[2] + o) % 3];
        const int first = int(u(rng) * (kBatches - int(f.size()) + 1));
        const bool odd = (h == incomplete || h == low) && o == 0;
        observe(h, isyms[o], first, odd ? shapes[2] : f, h == low && o == 0 ? 0.75 : 1.0,
                h == incomplete && o == 0 ? 2 : -1);
      }
    }
    std::vector<mtz_fixture::Batch> batches;
    for (int n = 1; n <= kBatches; ++n) {
      mtz_fixture::Batch x;
      x.num = n;
      x.cell[0] = x.cell[1] = float(kCell);
      x.cell[2] = float(kCellC);
      x.phistt = float(n - 1);
      x.phiend = float(n);
      batches.push_back(x);
    }
    try {
      mtz_fixture::write((dir / "synth.mtz").string(), 89, batches, rows);
    } catch (const std::exception& e) {
      failure = e.what();
      return;
    }
    write_file(dir / "synth.runs", "1\nsynth.mtz X X -999 -999\n");
    write_file(
        dir / "synth.param",
        "Image_Prefix synth\nStart_Image_Number 1\nLast_Image_Number 24\nPoint_Group_Name 422\n"
        "Crystal_System_Name Tetragonal\nSpace_Group_Name P422\nMax_Ref_Cycles 5\nScale_Mode 1\n"
        "Bfac_Mode 1\nFix_Frame_Scale_Group 1\nUse_Partials 1\n");
    for (const std::vector<std::string>& argv :
         {std::vector<std::string>{suite_test::bin_path("kyp_merge_setup"), "synth.param",
                                   "merge.ctl"},
          std::vector<std::string>{suite_test::bin_path("kyp_merge"), "merge.ctl", "merge.log"}}) {
      const auto r = suite_test::run_program(argv, "", dir.path());
      if (r.status != 0) {
        failure = argv[0] + ": " + suite_test::tail_of(r.out + r.err, 2000);
        return;
      }
    }
  }

  // The accepted merged intensities by reflection.
  std::map<Hkl, double> merged() const {
    std::map<Hkl, double> out;
    std::istringstream in(read_file(dir / "merged.hkl"));
    for (std::string line; std::getline(in, line);) {
      std::istringstream w(line);
      Hkl h;
      std::string letter;
      double I, sig, spread;
      int flag;
      if (w >> h[0] >> h[1] >> h[2] >> letter >> I >> sig >> spread >> flag && flag == 0)
        out[canonical(h)] = I;
    }
    return out;
  }
  // The refined scale and B of each frame (the last table of the log).
  std::vector<std::pair<double, double>> factors() const {
    const std::string log = read_file(dir / "merge.log");
    const std::size_t at = log.rfind("$TABLE: FINAL REFINED SCALE FACTOR");
    std::vector<std::pair<double, double>> out;
    if (at == std::string::npos) return out;
    std::istringstream in(log.substr(at));
    for (std::string line; std::getline(in, line) && out.size() < kBatches;) {
      std::istringstream w(line);
      double v[10];
      int n = 0;
      while (n < 10 && w >> v[n]) ++n;
      if (n == 10 && v[0] == double(out.size())) out.push_back({v[1], v[4]});
    }
    return out;
  }
};

Synthetic& run() {
  static Synthetic s;
  return s;
}

// The merged intensities follow the truth; the planted factors are found
// again (up to one common factor and B, as the first frame is the
// reference); the set without its last part is not merged as a whole
// reflection (it would pull its reflection 10 % low), and the set measured a
// quarter low is rejected as an outlier against its three mates.
TEST(SyntheticRun, KnownIntensitiesFactorsAndSets) {
  Synthetic& s = run();
  ASSERT_EQ(s.failure, "");
  const auto m = s.merged();
  const auto f = s.factors();
  ASSERT_EQ(f.size(), std::size_t(kBatches));
  // the merged list is on frame 0's scale: K_0 exp(-B_0 s) times the truth
  double logk = 0, db = 0;
  for (int n = 0; n < kBatches; ++n)
    logk += std::log(f[n].first / s.K[n]) / kBatches, db += (f[n].second - s.B[n]) / kBatches;
  double dk_max = 0, db_max = 0;
  for (int n = 0; n < kBatches; ++n) {
    dk_max = std::max(dk_max, std::fabs(f[n].first / (s.K[n] * std::exp(logk)) - 1));
    db_max = std::max(db_max, std::fabs(f[n].second - s.B[n] - db));
  }
  EXPECT_LT(dk_max, 0.01);
  EXPECT_LT(db_max, 0.2);
  // refined factors c K and B + b give the truth times 1 / (c exp(-b s))
  auto expected = [&](const Hkl& h) {
    return s.truth[h] / (std::exp(logk) * std::exp(-db * s_of(h)));
  };
  std::vector<double> a, b;
  for (const auto& [h, I] : s.truth) {
    const auto it = m.find(canonical(h));
    if (it == m.end()) continue;
    a.push_back(it->second);
    b.push_back(expected(h));
  }
  ASSERT_GT(a.size(), 0.95 * s.truth.size());
  double ma = 0, mb = 0, sab = 0, saa = 0, sbb = 0;
  for (std::size_t i = 0; i < a.size(); ++i) ma += a[i] / a.size(), mb += b[i] / b.size();
  for (std::size_t i = 0; i < a.size(); ++i)
    sab += (a[i] - ma) * (b[i] - mb), saa += (a[i] - ma) * (a[i] - ma),
        sbb += (b[i] - mb) * (b[i] - mb);
  const double cc = sab / std::sqrt(saa * sbb);
  EXPECT_GT(cc, 0.9999);

  for (const Hkl& h : {s.incomplete, s.low}) {
    const auto it = m.find(canonical(h));
    ASSERT_NE(it, m.end());
    EXPECT_NEAR(it->second / expected(h), 1.0, 0.02) << h[0] << " " << h[1] << " " << h[2];
  }
  std::printf(
      "synthetic run: cc %.6f, K within %.2f %%, B within %.3f A^2; the incomplete set's and the "
      "low "
      "set's reflections at %.3f and %.3f of the truth\n",
      cc, 100 * dk_max, db_max, m.at(canonical(s.incomplete)) / expected(s.incomplete),
      m.at(canonical(s.low)) / expected(s.low));
}

}  // namespace
