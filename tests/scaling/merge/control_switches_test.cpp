// Every switch value of the kyp_merge control file, run on one synthetic
// job: a row per value with the texts its log must (and must not) hold,
// the files it writes, the exit status, and for the figures a user acts on
// (merged count, completeness, rejected observations) a value computed here
// from the cell and the program's own output files.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>

#include "run_kyp_merge.hpp"
#include "scaling_fixture.hpp"
#include "test_support.hpp"

namespace {

using namespace scaling_fixture;
namespace fs = std::filesystem;

// One job for all rows: 30 frames, 1% noise, a few fulls made five times too
// strong so that the outlier switches have something to reject.
struct Job {
  Truth t;
  Generated g;
  std::set<std::array<int, 4>> planted;  // h k l frame
  std::set<std::array<int, 3>> reduced;  // every symmetry-independent index
  Job() {
    t.noise = 0.01;
    g = generate(t);
    std::map<std::array<int, 3>, std::set<std::array<int, 3>>> passages;
    for (const reflection& o : g.obs) passages[{o.hr, o.kr, o.lr}].insert({o.h, o.k, o.l});
    std::set<std::array<int, 3>> used;
    for (reflection& o : g.obs) {
      reduced.insert({o.hr, o.kr, o.lr});
      if (planted.size() >= 6 || o.flag1 != 1 || passages[{o.hr, o.kr, o.lr}].size() < 4 ||
          used.count({o.hr, o.kr, o.lr}))
        continue;
      o.rint *= 5;
      planted.insert({o.h, o.k, o.l, o.frame});
      used.insert({o.hr, o.kr, o.lr});
    }
  }
};
const Job& job() {
  static const Job j;
  return j;
}

// Every statistics switch off; a row's own lines come after and win.
const char* const kAllOff =
    "KYP_Scale_OStat_Intensity = 0\nKYP_Scale_OStat_Resolution = 0\nKYP_Scale_OStat_Frame = 0\n"
    "KYP_Scale_OStat_Int_Sigma = N\n";

const char* const kRyInt = "$TABLE: OVERALL R-FACTOR and REDUNDANCY vs INTENSITY";
const char* const kRyRes = "$TABLE: OVERALL R-FACTOR and REDUNDANCY vs RESOLUTION";
const char* const kRyFrame = "$TABLE: R-FACTOR vs FRAME NUMBER";
const char* const kFrVsFr = "     R-FACTORS FOR FRAME    0 vs FRAME NUMBER";
const char* const kQ = "$TEXT:OVERALL R-FACTORS vs RATIO 'INTENSITY/ERROR'";
const char* const kShells = "$TEXT:RESOLUTION SHELL STATISTICS";
const char* const kPBanner = "STATISTICS FOR RATIO 'OBSERVED PARTIALITY / CALCULATED PARTIALITY'";
const char* const kPInt = "$TEXT:RATIO 'OBSERVED PARTIALITY / CALCULATED PARTIALITY' vs INTENSITY";
const char* const kPRes = "$TEXT:RATIO 'OBSERVED PARTIALITY / CALCULATED PARTIALITY' vs RESOLUTION";
const char* const kPFrame = "$TEXT:RATIO 'OBSERVED PARTIALITY / CALCULATED PARTIALITY' vs FRAME NUMBER";
const char* const kPCalc = "$TEXT:RATIO 'OBSERVED PARTIALITY / CALCULATED PARTIALITY' vs CALCULATED PARTIALITY";
const char* const kPObs = "$TEXT:OBSERVED PARTIALITY vs CALCULATED PARTIALITY";
const char* const kSum = "$TEXT:R-FACTORS vs \"SUM_OF_PARTIALITIES - 1\"";
const char* const kSym = "$TEXT:R-FACTORS FOR SYMMETRY OPERATORS";
const char* const kAnom = "$TEXT:R-FACTORS FOR ANOMALOUS DIFFERENCES: $$ $$";
const char* const kSpec = "$TEXT:R-FACTORS FOR SPECIAL REFLECTIONS";
const char* const kStats = "                  S T A T I S T I C S";
const char* const kOutliers =
    "     S E T S   O F   M E A S U R E M E N T S   W I T H   O U T L I E R S";

struct Row {
  const char* name;
  std::string lines;  // key lines added to the base control file
  int status;
  std::vector<std::string> present{}, absent{};  // log texts
  std::vector<std::string> files{}, no_files{};  // in the job folder
  bool averaging = true;
  std::function<void(const fs::path&, const std::string& log)> check = nullptr;
  std::function<void(const fs::path&)> setup = nullptr;  // files the row reads
};

// The observations written to the rejected-reflections file.
std::set<std::array<int, 4>> read_rejected(const fs::path& p) {
  std::ifstream in(p);
  std::set<std::array<int, 4>> got;
  std::array<int, 4> e;
  while (in >> e[0] >> e[1] >> e[2] >> e[3]) got.insert(e);
  return got;
}

// Every planted outlier is rejected, and little else (the noise is 1%).
void planted_are_rejected(const fs::path& dir, const std::string&) {
  const auto got = read_rejected(dir / "rejected.hkl");
  for (const auto& p : job().planted) EXPECT_TRUE(got.count(p)) << p[0] << " " << p[1] << " " << p[2] << " " << p[3];
  EXPECT_LE(got.size(), job().planted.size() + 3);
}

// "% of reflections" overall completeness of the shell table against the
// expected count of unique reflections in equal-volume shells of the
// accepted reflections' d range: V / (a* b* c*) / 4 operators / 2 (Friedel;
// not with the mates kept apart, where each is a reflection of its own).
void completeness_is_right(const fs::path& dir, const std::string& log, int nbins, bool anom = false) {
  const Truth& t = job().t;
  std::vector<double> d;
  for (const MergedLine& m : read_merged(dir / "merged.hkl"))
    if (m.flag == 0)
      d.push_back(1 / std::sqrt(m.h * m.h / double(t.cell[0] * t.cell[0]) +
                                m.k * m.k / double(t.cell[1] * t.cell[1]) +
                                m.l * m.l / double(t.cell[2] * t.cell[2])));
  ASSERT_GT(d.size(), 300u);
  const double dmin = *std::min_element(d.begin(), d.end()), dmax = *std::max_element(d.begin(), d.end());
  const double pi = 3.14159265358979, V = 4 / 3.0 * pi * (1 / std::pow(dmin, 3) - 1 / std::pow(dmax, 3)) / nbins;
  const long E = long(V * t.cell[0] * t.cell[1] * t.cell[2] / 4 * 0.5 * (anom ? 2 : 1));
  std::vector<double> lim(nbins + 1);
  lim[0] = dmin, lim[nbins] = dmax;
  for (int i = 1; i < nbins; ++i)
    lim[i] = 1 / std::cbrt(3 / (4 * pi) * (4 / 3.0 * pi / std::pow(dmax, 3) + (nbins - i) * V));
  std::vector<long> n(nbins, 0);
  for (double x : d) {
    int s = 0;
    while (s < nbins - 1 && x >= lim[s + 1]) ++s;
    ++n[s];
  }
  long found = 0, missing = 0;
  for (long c : n) found += c, missing += std::max(0L, E - c);
  const double expected = 100.0 * found / double(found + missing);
  // the redundancy percentages' "All" row: its last column
  const auto at = log.find("% of reflections with given No. of observations");
  ASSERT_NE(at, std::string::npos);
  const auto all = log.find("      All    ", at);
  ASSERT_NE(all, std::string::npos);
  std::istringstream is(log.substr(all + 13, log.find('\n', all) - all - 13));
  std::vector<double> v;
  for (double x; is >> x;) v.push_back(x);
  ASSERT_EQ(v.size(), 11u);
  EXPECT_NEAR(v.back(), expected, 0.01);
  EXPECT_NEAR(v[0], 100.0 * missing / double(found + missing), 0.01);  // the "0" column
  // the I/sigma percentages end on the same completeness
  const auto isig = log.find("% of reflections with I / Sigma less than");
  ASSERT_NE(isig, std::string::npos);
  const auto iall = log.find("     All     ", isig);
  std::istringstream ps(log.substr(iall + 13, log.find('\n', iall) - iall - 13));
  std::vector<double> pv;
  for (double x; ps >> x;) pv.push_back(x);
  ASSERT_EQ(pv.size(), 9u);
  EXPECT_NEAR(pv.back(), expected, 0.01);
  // the counts' "All" row: the total is the number of accepted reflections
  const auto counts = log.find("No. of reflections with given No. of observations");
  const auto call = log.find("      All    ", counts);
  std::istringstream cs(log.substr(call + 13, log.find('\n', call) - call - 13));
  std::vector<long> c;
  for (long x; cs >> x;) c.push_back(x);
  ASSERT_EQ(c.size(), 11u);
  EXPECT_EQ(c.back(), long(d.size()));
  EXPECT_EQ(c[0], missing);
}

// The merged count: every symmetry-independent index once, in the file and
// in the log's total.
void merged_count_is_right(const fs::path& dir, const std::string& log) {
  const auto merged = read_merged(dir / "merged.hkl");
  std::set<std::array<int, 3>> got;
  for (const MergedLine& m : merged) got.insert({m.h, m.k, m.l});
  EXPECT_EQ(merged.size(), job().reduced.size());
  EXPECT_EQ(got, job().reduced);
  char line[96];
  std::snprintf(line, sizeof line, "\n Total number of symmetry independent reflections: %zu\n", job().reduced.size());
  EXPECT_NE(log.find(line), std::string::npos);
}

// The TOTAL row of the rejection table: observations, LIST, NOTADD, RESL,
// HKL, FLAG, SIG, NOTPRED, PARTL, EL, SO1, SO2, TOTAL and %.
std::vector<double> rejection_totals(const std::string& log) {
  std::vector<double> v;
  const auto at = log.find("\nTOTAL", log.find("        REJECTED OBSERVATIONS vs FRAMES"));
  if (at == std::string::npos) return v;
  std::istringstream is(log.substr(at + 6, log.find('\n', at + 1) - at - 6));
  for (double x; is >> x;) v.push_back(x);
  return v;
}

// The merged intensity and error of each accepted reflection again from its
// fulls in "non_merged.hkl" (outliers carry a negative error): the plain or
// the 1/sigma^2 weighted mean, its error propagated from the fulls' errors.
void means_are_right(const fs::path& dir, bool weighted, bool down = false) {
  UnmergedGroups fulls;
  std::string bad;
  ASSERT_TRUE(read_unmerged(dir / "non_merged.hkl", fulls, bad)) << bad;
  int several = 0;
  for (const auto& [key, v] : fulls) {
    double W = 0, WI = 0, Ws = 0;
    int used = 0;
    // down-weighting: the normal probability about the median M with the
    // larger of the mean error and the spread about M
    std::vector<double> I;
    double s2 = 0;
    for (const auto& e : v) I.push_back(e[0]), s2 += e[1] * e[1];
    std::sort(I.begin(), I.end());
    const std::size_t m = I.size();
    const double M = m % 2 ? I[m / 2] : (I[m / 2 - 1] + I[m / 2]) / 2;
    double d2 = 0;
    for (double x : I) d2 += (x - M) * (x - M);
    const double S = m > 1 ? std::max(std::sqrt(s2 / m), std::sqrt(d2 / (m - 1))) : 0;
    for (const auto& e : v) {
      if (e[1] <= 0) continue;
      double w = weighted ? 1 / (e[1] * e[1]) : 1.0;
      if (down && m >= 3 && S > 0) w *= std::exp(-0.5 * ((e[0] - M) / S) * ((e[0] - M) / S));
      W += w, WI += w * e[0], Ws += w * w * e[1] * e[1], ++used;
    }
    if (used == 0) continue;
    several += used > 1;
    // the file's five digits, and the weights' exponent from them
    const double tol = down ? 1e-3 : 2e-4;
    EXPECT_NEAR(v[0][2], WI / W, tol * std::fabs(WI / W) + 1e-3) << key[0] << " " << key[1] << " " << key[2];
    EXPECT_NEAR(v[0][3], std::sqrt(Ws) / W, tol * std::sqrt(Ws) / W + 1e-3);
  }
  EXPECT_GT(several, 200);
}

// The SIG column of the rejection table: every observation below the cutoff
// times its error.
void sigma_cutoff_is_right(const fs::path&, const std::string& log, double cutoff) {
  long below = 0;
  for (const reflection& o : job().g.obs) below += o.rint < cutoff * o.sig;
  ASSERT_GT(below, 20);
  const std::vector<double> v = rejection_totals(log);
  ASSERT_EQ(v.size(), 14u);  // observations, 11 reasons, total, %
  EXPECT_EQ(long(v[6]), below);  // LIST NOTADD RESL HKL FLAG SIG
}

// The PARTL column: pieces whose partiality, recovered from the noise-free
// model K e^(-B s) p I_true, lies below the limit (1% noise moves a few
// across it).
void partiality_limit_is_right(const std::string& log, double lim) {
  const Truth& t = job().t;
  long below = 0;
  for (const reflection& o : job().g.obs) {
    const double s = 0.5 * (o.h * o.h / double(t.cell[0] * t.cell[0]) + o.k * o.k / double(t.cell[1] * t.cell[1]) +
                            o.l * o.l / double(t.cell[2] * t.cell[2]));
    const double p = o.rint / (t.K(o.frame) * std::exp(-t.B(o.frame) * s) * true_intensity(o.hr, o.kr, o.lr));
    below += p < lim;
  }
  ASSERT_GT(below, 50);
  const std::vector<double> v = rejection_totals(log);
  ASSERT_EQ(v.size(), 14u);
  EXPECT_NEAR(v[8], below, 3 + 0.02 * below);  // ... SIG NOTPRED PARTL
}

// The plot data of the first scale smoothing: per frame the fitted and the
// refined scale. The fitted column is a quartic in the frame position (a
// least-squares quartic through it leaves nothing) and it passes through
// the fixed frame 0.
void smoothed_scales_are_right(const fs::path& dir, const std::string&) {
  EXPECT_EQ(suite_test::read_file(dir / "gnuplot.sh"),
            "plot 'gnuplt.dat' using 1:3 title \"before smoothing\", 'gnuplt.dat' using 1:2 title "
            "\"after smoothing\"\npause -1 \"Hit return to continue \"\n");
  std::ifstream in(dir / "gnuplt.dat");
  std::vector<double> fit, before;
  int i;
  double a, b;
  while (in >> i >> a >> b) fit.push_back(a), before.push_back(b);
  ASSERT_EQ(int(fit.size()), job().t.frames);
  double N[5][6] = {};
  for (std::size_t f = 0; f < fit.size(); ++f) {
    double p[5] = {1, double(f + 1)};
    for (int k = 2; k < 5; ++k) p[k] = p[k - 1] * p[1];
    for (int r = 0; r < 5; ++r) {
      for (int c = 0; c < 5; ++c) N[r][c] += p[r] * p[c];
      N[r][5] += p[r] * fit[f];
    }
  }
  for (int c = 0; c < 5; ++c)  // Gauss-Jordan without pivoting: N is positive definite
    for (int r = 0; r < 5; ++r) {
      if (r == c) continue;
      const double q = N[r][c] / N[c][c];
      for (int k = c; k < 6; ++k) N[r][k] -= q * N[c][k];
    }
  for (std::size_t f = 0; f < fit.size(); ++f) {
    double x = double(f + 1), y = 0, pw = 1;
    for (int k = 0; k < 5; ++k, pw *= x) y += N[k][5] / N[k][k] * pw;
    EXPECT_NEAR(fit[f], y, 2e-5) << "frame " << f;
  }
  EXPECT_NEAR(fit[0], before[0], 1e-4);
}

std::vector<Row> rows() {
  const std::string rej = "KYP_Scale_Average_Rej = 1\nKYP_Scale_Average_C0 = 3.0\n";
  return {
      {"statistics off", "", 0, {kStats, "OVERALL R-FACTORS"},
       {kRyInt, kRyRes, kRyFrame, kQ, kShells, kPBanner, kSum, kSym, kAnom, kSpec, kOutliers},
       {"merged.hkl", "non_merged.hkl"}, {"job.cycle"}, true, merged_count_is_right},
      {"intensity 1", "KYP_Scale_OStat_Intensity = 1\n", 0, {"\nstat_y.key: 1\n", kRyInt}, {kPInt, kPBanner}},
      {"intensity 2", "KYP_Scale_OStat_Intensity = 2\nKYP_Scale_OStat_PartialRef = Y\n", 0,
       {kPBanner, kPInt, kPCalc, kPObs}, {kRyInt}},
      {"intensity 3", "KYP_Scale_OStat_Intensity = 3\nKYP_Scale_OStat_PartialRef = Y\n", 0, {kRyInt, kPInt}},
      {"resolution 1", "KYP_Scale_OStat_Resolution = 1\n", 0, {kRyRes, kShells}, {kPRes},
       {}, {}, true, [](const fs::path& d, const std::string& l) { completeness_is_right(d, l, 5); }},
      {"resolution shells, mates apart",
       "KYP_Scale_OStat_Resolution = 1\nKYP_Scale_Keep_Anom_Separate = Y\nKYP_Scale_OStat_AnomRef = Y\n", 0,
       {kShells}, {}, {}, {}, true,
       [](const fs::path& d, const std::string& l) { completeness_is_right(d, l, 5, true); }},
      {"resolution 2", "KYP_Scale_OStat_Resolution = 2\nKYP_Scale_OStat_PartialRef = Y\n", 0, {kPRes, kShells},
       {kRyRes}},
      {"resolution 3, 8 shells",
       "KYP_Scale_OStat_Resolution = 3\nKYP_Scale_OStat_Resol_Bin = 8\nKYP_Scale_OStat_PartialRef = Y\n", 0,
       {kRyRes, kPRes, kShells}, {}, {}, {}, true,
       [](const fs::path& d, const std::string& l) { completeness_is_right(d, l, 8); }},
      {"frame 1", "KYP_Scale_OStat_Frame = 1\nKYP_Scale_OStat_PartialRef = Y\n", 0, {kRyFrame}, {kPFrame, kFrVsFr}},
      {"frame 2", "KYP_Scale_OStat_Frame = 2\nKYP_Scale_OStat_PartialRef = Y\n", 0, {kPFrame}, {kRyFrame, kFrVsFr}},
      {"frame 3", "KYP_Scale_OStat_Frame = 3\nKYP_Scale_OStat_PartialRef = Y\n", 0, {kRyFrame, kPFrame}, {kFrVsFr}},
      {"frame 4", "KYP_Scale_OStat_Frame = 4\nKYP_Scale_OStat_PartialRef = Y\n", 0, {kRyFrame, kFrVsFr}, {kPFrame}},
      {"frame 5", "KYP_Scale_OStat_Frame = 5\nKYP_Scale_OStat_PartialRef = Y\n", 0, {kRyFrame, kFrVsFr, kPFrame}},
      {"intensity/error", "KYP_Scale_OStat_Int_Sigma = Y\n", 0, {kQ}},
      {"partiality ratio alone", "KYP_Scale_OStat_PartialRef = Y\n", 0, {kPBanner, kPCalc, kPObs},
       {kPInt, kPRes, kPFrame}},
      {"partial sums, method 1", "KYP_Scale_Average_Method = 1\nKYP_Scale_OStat_PartialSum = Y\n", 0,
       {"\n\naver.addp: 1, aver.calcp: 0\n", kSum}},
      {"partial sums, method 3", "KYP_Scale_Average_Method = 3\nKYP_Scale_OStat_PartialSum = Y\n", 0,
       {"\n\naver.addp: 1, aver.calcp: 1\n", kSum}},
      {"partial sums need summed partials", "KYP_Scale_OStat_PartialSum = Y\n", 0,
       {"\n\naver.addp: 0, aver.calcp: 1\n"}, {kSum}},
      {"method 7 is refused", "KYP_Scale_Average_Method = 7\n", 1,
       {"ERROR: key KYP_Scale_Average_Method = 7: the value must be one of 1, 2, 3"}, {}, {}, {"merged.hkl"}},
      {"symmetry operators", "KYP_Scale_OStat_SymmRef = Y\n", 0, {kSym, "\n\nSYMMETRY OPERATOR: -h, -k, l\n"}},
      {"special classes", "KYP_Scale_OStat_Spec_Cond = Y\n", 0, {kSpec, "SPECIAL REFLECTION:  H, K, L - all odd"}},
      {"anomalous, Friedel pairs kept apart",
       "KYP_Scale_Keep_Anom_Separate = Y\nKYP_Scale_OStat_AnomRef = Y\n", 0,
       {"Processing anomalous data: Y\n\n", kAnom}, {}, {}, {}, true,
       [](const fs::path& d, const std::string&) {
         // the letter column carries the sorted file's letters: "C" exactly
         // for the reflections with a zero index (mmm), each acentric one
         // at most once as "+" and once as "-"
         std::map<std::array<int, 3>, std::string> letters;
         for (const MergedLine& m : read_merged(d / "merged.hkl")) {
           const bool centric = m.h == 0 || m.k == 0 || m.l == 0;
           EXPECT_TRUE(centric ? m.letter == 'C' : m.letter == '+' || m.letter == '-')
               << m.letter << " " << m.h << " " << m.k << " " << m.l;
           letters[{m.h, m.k, m.l}] += m.letter;
         }
         int pairs = 0;
         for (const auto& [key, l] : letters) {
           EXPECT_TRUE(l == "C" || l == "+" || l == "-" || l == "+-") << l;
           pairs += l == "+-";
         }
         EXPECT_GT(pairs, 100);
       }},
      {"anomalous statistics off", "KYP_Scale_OStat_AnomRef = N\n", 0, {}, {kAnom}, {}, {}, true,
       [](const fs::path& d, const std::string&) {
         // in mmm every reflection with a zero index is centric
         for (const MergedLine& m : read_merged(d / "merged.hkl"))
           ASSERT_EQ(m.letter, m.h == 0 || m.k == 0 || m.l == 0 ? 'C' : '?') << m.h << " " << m.k << " " << m.l;
       }},
      {"outliers to the log", rej + "KYP_Scale_Write_Rej_to_Log = Y\n", 0, {kOutliers, "stat_print.key: 2\n"}, {},
       {}, {"rejected.hkl"}},
      {"outliers to a file", rej + "KYP_Scale_OStat_Write_Rejected = Y\nKYP_Scale_OStat_Rej_File = rejected.hkl\n", 0,
       {"stat_print.key: 1\n", "Rejected reflections will be written to: rejected.hkl\n"}, {kOutliers},
       {"rejected.hkl"}, {}, true, planted_are_rejected},
      {"outliers to both",
       rej + "KYP_Scale_Write_Rej_to_Log = Y\nKYP_Scale_OStat_Write_Rejected = Y\nKYP_Scale_OStat_Rej_File = rejected.hkl\n",
       0, {"stat_print.key: 3\n", kOutliers}, {}, {"rejected.hkl"}, {}, true, planted_are_rejected},
      {"writing rejected needs a rejection test",
       "KYP_Scale_OStat_Write_Rejected = Y\nKYP_Scale_OStat_Rej_File = rejected.hkl\n", 0, {"stat_print.key: 0\n"},
       {"Rejected reflections will be written to"}, {}, {"rejected.hkl"}},
      {"no statistics", "KYP_Scale_Run_Collect_Statistics = N\nKYP_Scale_OStat_Intensity = 3\n", 0,
       {"OUTPUT STATISTICS: N\n"}, {kStats, kRyInt}, {"merged.hkl", "non_merged.hkl"}},
      {"no averaging", "KYP_Scale_OStat_Intensity = 3\n", 0, {"MERGE:             N\n"}, {kStats, kRyInt},
       {}, {"merged.hkl", "non_merged.hkl"}, false},
      {"listing level 0", "KYP_Scale_Log_Output_Level = 0\n", 0,
       {"\nOnly final refined parameters for every cycle will be printed out\n\n"}},
      {"listing level 1", "KYP_Scale_Log_Output_Level = 1\n", 0,
       {"\nBoth intermediate and final refined parameters for every cycle will be printed out\n\n"}},
      {"listing level 2", "KYP_Scale_Log_Output_Level = 2\n", 1,
       {"\nError: can't understand the what level of LS output is required.\n(control file job.ctl, line "}, {}, {}, {"merged.hkl"}},
      {"smoothing and restraints echoed",
       "KYP_Scale_Smooth_Scale_Factor = 1\nKYP_Scale_Smooth_B_Factor = 1\nKYP_Scale_Restrain_Scale_Factor = 0.5\n"
       "KYP_Scale_Restrain_B_Factor = 0\nKYP_Scale_Restrain_Mosaicity = 0.1\nKYP_Scale_Restrain_Set_Angles = 0\n",
       0,
       {"\nScaling factors are smoothed by fitting them to a function\n",
        "\nB factors are smoothed by fitting them to a function\n", "\nScale factor restraint: 0.500000\n",
        "\nB-factor not restrained\n", "\nMosaicity restraint: 0.100000\n", "\nSetting angles not restrained\n"}},
      {"unit weights", "KYP_Scale_Average_Weight = 0\n", 0, {"aver.weight: 0\n"}, {}, {}, {}, true,
       [](const fs::path& d, const std::string&) { means_are_right(d, false); }},
      {"weights 1/sigma^2", "KYP_Scale_Average_Weight = 1\n", 0, {"aver.weight: 1\n"}, {}, {}, {}, true,
       [](const fs::path& d, const std::string&) { means_are_right(d, true); }},
      {"down-weighting", "KYP_Scale_Average_Weight = 1\nKYP_Scale_Average_Down_Weight = 1\n", 0,
       {"aver.down_weight: 1\n"}, {}, {}, {}, true,
       [](const fs::path& d, const std::string&) { means_are_right(d, true, true); }},
      {"partiality limit", "KYP_Scale_Average_Par_Lim = 0.3\n", 0, {"aver.part_lim: 0.300000\n"}, {}, {}, {}, true,
       [](const fs::path&, const std::string& l) { partiality_limit_is_right(l, 0.3); }},
      {"partiality tolerance", "KYP_Scale_Average_Method = 1\nKYP_Scale_Average_Par_Tol = 0.01\n", 0,
       {"\naver.part_toler: 0.010000\n"}},
      {"pair test", rej + "KYP_Scale_Average_Rej = 2\nKYP_Scale_Average_C5 = 3.0\n", 0, {"aver.rej: 2\n"}},
      {"Friedel pairs merged", "KYP_Scale_Exc_Friedel_Pairs = N\n", 0, {"Processing anomalous data: N\n\n"}, {}, {},
       {}, true, merged_count_is_right},
      {"fixed mosaicity frames",
       "KYP_Scale_N_Constrain_Mosaicity_Group = 1\n0 9\nKYP_Scale_N_Fix_Mosaicity_Frame = 1\n12\n", 0,
       {"\nNumber of frame groups with constrained mosaicity: 1\n", "Fix frame 12\n",
        "\nNumber of frame groups with fixed mosaicity: 1\n"}},
      {"setting-angle groups", "KYP_Scale_N_Constrain_SetAngle_Group = 2\n0 14\n15 29\n", 0,
       {"\nNumber of frame groups with constrained setting angles: 2\n"}},
      {"more grouped frames than frames", "KYP_Scale_N_Constrain_Cell_Dim_Group = 2\n0 20\n10 29\n", 1,
       {"\nINPUT ERROR: number of grouped frames is larger than number of frames\n"}, {}, {}, {"merged.hkl"}},
      {"scale smoothing",
       "KYP_Scale_Run_Scaling = Y\nKYP_Scale_N_Scaling_Cycle = 1\n1    Y    N    N 4 2 1 0.0 1 0.0 0.05 0.0 10000.0\n"
       "KYP_Scale_Smooth_Scale_Factor = 1\n",
       0, {"Smoothing by least squares fit to 4th order polynomal\n", "frame\t\tscale\t\t\tsigma\n"}, {},
       // without averaging the scale cycle runs unguarded: the free sets
       // refuse scale factors refined without B on these data
       {"gnuplot.sh", "gnuplt.dat", "job.cycle"}, {}, false, smoothed_scales_are_right,
       [](const fs::path& d) { write_inputs(d, job().t, start_values(job().t, false)); }},
      {"sigma cutoff", "KYP_Scale_Average_Sigma_Cutoff = 45\n", 0, {"aver.sigma_crit: 45.000000\n"}, {}, {}, {},
       true, [](const fs::path& d, const std::string& l) { sigma_cutoff_is_right(d, l, 45); }},
      {"rejection list", "KYP_Scale_Read_Rej = Y\nKYP_Scale_Rej_List = rej.list\n" + rej +
       "KYP_Scale_OStat_Write_Rejected = Y\nKYP_Scale_OStat_Rej_File = rejected.hkl\n", 0,
       {"FILE WITH REFLECTIONS TO BE REJECTED: rej.list\n\n"}, {}, {"rejected.hkl"}, {}, true,
       [](const fs::path& d, const std::string& log) {
         // the list is rewritten sorted with the reduced indices
         std::ifstream in(d / "rej.list");
         std::vector<std::array<int, 7>> lines;
         std::array<int, 7> e;
         while (in >> e[0] >> e[1] >> e[2] >> e[3] >> e[4] >> e[5] >> e[6]) lines.push_back(e);
         ASSERT_EQ(lines.size(), job().planted.size());
         for (std::size_t i = 1; i < lines.size(); ++i)
           EXPECT_LE((std::array<int, 3>{lines[i - 1][4], lines[i - 1][5], lines[i - 1][6]}),
                     (std::array<int, 3>{lines[i][4], lines[i][5], lines[i][6]}));
         // the listed observations are the LIST column, and lead the rejected file
         const std::vector<double> v = rejection_totals(log);
         ASSERT_EQ(v.size(), 14u);
         EXPECT_EQ(long(v[1]), long(job().planted.size()));
         EXPECT_EQ(long(v[0]), long(job().g.obs.size() - job().planted.size()));  // listed ones never reach the merge
         const auto got = read_rejected(d / "rejected.hkl");
         for (const auto& p : job().planted) EXPECT_TRUE(got.count(p));
       },
       [](const fs::path& d) {
         std::FILE* f = std::fopen((d / "rej.list").c_str(), "w");
         for (const auto& p : job().planted) std::fprintf(f, "%5d%5d%5d%5d\n", p[0], p[1], p[2], p[3]);
         std::fclose(f);
       }},
      {"resolution limits of the merge",
       "KYP_Scale_Average_Res_Lim_High = 5.0\nKYP_Scale_Average_Res_Lim_Low = 20.0\n", 0,
       {"aver.res_limits[0]: 5.000000\n", "aver.res_limits[1]: 20.000000\n"}, {}, {}, {}, true,
       [](const fs::path& d, const std::string&) {
         // reflections outside 5-20 A are rejected (flag 2), all inside kept
         const Truth& t = job().t;
         int inside = 0;
         for (const MergedLine& m : read_merged(d / "merged.hkl")) {
           const double dd = 1 / std::sqrt(m.h * m.h / double(t.cell[0] * t.cell[0]) +
                                           m.k * m.k / double(t.cell[1] * t.cell[1]) +
                                           m.l * m.l / double(t.cell[2] * t.cell[2]));
           if (dd < 4.99 || dd > 20.01) EXPECT_NE(m.flag, 0) << m.h << " " << m.k << " " << m.l << " d " << dd;
           else if (dd > 5.01 && dd < 19.99) inside += m.flag == 0;
         }
         EXPECT_GT(inside, 100);
       }},
  };
}

void PrintTo(const Row& r, std::ostream* os) { *os << r.name; }

class ControlSwitch : public ::testing::TestWithParam<Row> {};

TEST_P(ControlSwitch, LogFilesAndStatus) {
  const Row& row = GetParam();
  suite_test::TempDir dir("switch");
  write_sorted(dir / "SORTED_REF", job().g.obs);
  write_inputs(dir.path(), job().t, start_values(job().t, true));
  if (row.setup) row.setup(dir.path());
  const auto r = run_kyp_merge_program(
      dir.path(), control_text(dir.path(), job().t, {}, {}, kAllOff + row.lines, row.averaging));
  const std::string log = suite_test::read_file(dir / "job.log");
  ASSERT_EQ(r.status, row.status) << r.out << r.err << log.substr(log.size() > 1500 ? log.size() - 1500 : 0);
  const std::string said = log + r.out + r.err;  // a few stops write to standard output
  for (const std::string& s : row.present) EXPECT_NE(said.find(s), std::string::npos) << "missing: " << s;
  for (const std::string& s : row.absent) EXPECT_EQ(log.find(s), std::string::npos) << "unexpected: " << s;
  for (const std::string& f : row.files) EXPECT_TRUE(fs::exists(dir / f)) << f;
  for (const std::string& f : row.no_files) EXPECT_FALSE(fs::exists(dir / f)) << f;
  if (row.check) row.check(dir.path(), log);
}

INSTANTIATE_TEST_SUITE_P(Every, ControlSwitch, ::testing::ValuesIn(rows()),
                         [](const ::testing::TestParamInfo<Row>& i) {
                           std::string n;
                           for (const char* c = i.param.name; *c; ++c)
                             n += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                           return n;
                         });

}  // namespace
