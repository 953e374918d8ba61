// WRMTZ's rows for the marked pairs of the reflection list, read back by
// gemmi: a pair whose sigma marks "not measured" (-9999), "rejected" (-8888)
// or whose intensity is the overload mark goes to the file as the missing
// value (not mark x LP); a sigma beyond the 16-bit store saturates at
// 32767 when it is stored back into the list. A sigma carrying the default
// detector error factor's term goes to the file without it, and back into
// the list with it (the run's own refinements weigh by it).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "keyword_session.hpp"
#include "pack_image.hpp"
#include "ravelt/control/image_loop.hpp"
#include "ravelt/core/program.hpp"
#include "ravelt/geometry/blocks.hpp"
#include "ravelt/geometry/integration_settings.hpp"
#include "ravelt/geometry/reflist.hpp"
#include "ravelt/integrate/mtzout.hpp"
#include "ravelt/integrate/process.hpp"
#include "test_support.hpp"

namespace {

// A run set up in a folder holding one 64 x 64 image, its MTZ output `mtz`
// opened (the run set-up opens HKLOUT through the program's output hooks).
struct Connected : keyword_test::Session {
  explicit Connected(const std::string& mtz) : keyword_test::Session("", false, false, true) {
    in.str("SCANNER TORV\nIDENT lyso\nEXTENSION pck\nPROCESS 1 TO 1 START 0 ANGLE 1\nSYMMETRY 19\n"
           "CELL 50 60 70\nUMATRIX 1 0 0 0 1 0 0 0 1\nBEAM 4.8 4.8\nDISTANCE 100\nHKLOUT " + mtz + "\nRUN\n");
    in.clear();
    rav::control::connect_run_outputs(p);
    run();
  }
};

// Closes the session's MTZ output and runs `script` (python with gemmi) on
// it in the folder: its printed lines.
std::string read_back(Connected& s, const std::string& python, const suite_test::TempDir& dir,
                      const std::string& script) {
  rav::integrate::close_mtz_output(s.p.units, s.p.block<rav::integrate::MtzOutput>());
  const auto r = suite_test::run_program({python, "-c", "import gemmi, numpy\n" + script}, "", dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out;
}

void write_image(const suite_test::TempDir& dir) {
  std::vector<std::int16_t> img(64 * 64, 10);
  kyp::pack_word_image(img.data(), 64, 64, (dir / "lyso_001.pck").string());
}

TEST(Wrmtz, MarkedPairsAreMissingValuesAndStoredSigmasSaturate) {
  const std::string python = SUITE_PYTHON;
  if (python.empty()) GTEST_SKIP() << "no python3 with gemmi: MTZ read-back not run";
  suite_test::TempDir dir("wrmtz");
  suite_test::ScopedCwd cwd(dir.path());
  write_image(dir);
  Connected s("marks.mtz");
  ASSERT_EQ(s.status, -1) << s.log.str();
  ASSERT_TRUE(s.p.block<rav::integrate::MtzOutput>().open) << s.log.str();
  const int over = s.block<rav::integrate::IntegrationState>().overload_marker;
  struct Case {
    int h, k, l;
    std::int32_t isum;
    std::int16_t sdsum;
    std::int32_t iprf;
    std::int16_t sdprf;
    bool sum_missing, prf_missing;
    float detsum = 0, detprf = 0;  // the default factor's term in each variance
  };
  const Case cases[] = {
      {1, 2, 3, 1000, 30, 1100, 32, false, false},       // measured: both pairs x LP
      {2, 1, 3, 1000, -9999, 1100, 32, true, false},     // summation not measured
      {3, 1, 2, 1000, 30, 1100, -8888, false, true},     // profile fit rejected
      {1, 3, 2, over, 5, over, 5, true, true},           // overloaded
      {30, 30, 30, 20000, 32000, 21000, 32000, false, false},  // high angle: sigma x LP beyond 32767
      {2, 3, 1, 9000, 50, 9100, 250, false, false, 40.0f * 40.0f, 240.0f * 240.0f},  // written 30 and 70
      // a term past what a sigma cut at the store's limit holds: the sigma as stored
      {4, 1, 2, 30000, 32700, 30000, 32700, false, false, 2.0e9f, 2.0e9f},
  };
  auto& R = s.block<rav::geometry::RefList>();
  R.NREF = 0;
  for (const Case& c : cases) {
    const auto e = static_cast<std::size_t>(++R.NREF);
    R.H[e] = static_cast<std::int16_t>(c.h);
    R.K[e] = static_cast<std::int16_t>(c.k);
    R.L[e] = static_cast<std::int16_t>(c.l);
    R.IR[e] = 0;
    R.MEASFLG[e] = 1;
    R.INTSUM[e] = c.isum;
    R.SDSUM[e] = c.sdsum;
    R.INTPRF[e] = c.iprf;
    R.SDPRF[e] = c.sdprf;
    R.DETSUM[e] = c.detsum;
    R.DETPRF[e] = c.detprf;
    R.FRAC[e] = 1.0f;
    R.X[e] = 1000.0f * static_cast<float>(e);
    R.Y[e] = 500.0f;
    R.PHI[e] = 0.5f;
    R.WIDTH[e] = 0.4f;
  }
  ASSERT_EQ(rav::integrate::WRMTZ(s.p, 101, false, false, false, false), static_cast<int>(std::size(cases)))
      << s.log.str();
  std::istringstream in(read_back(
      s, python, dir,
      "m = gemmi.read_mtz_file('marks.mtz')\n"
      "print(m.datasets[-1].wavelength)\n"
      "for r in numpy.array(m, copy=False).tolist(): print(' '.join(repr(x) for x in r[5:9]), repr(r[14]))\n"));
  // the sigma written: the stored one less the default factor's term
  auto written = [](double sd, double det) { return sd * sd > det ? std::sqrt(sd * sd - det) : sd; };
  double wave = 0;
  in >> wave;
  EXPECT_NEAR(wave, s.block<rav::geometry::RotPar>().WAVELENGTH, 1e-6) << "the dataset carries the wavelength";
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    double v[5];
    for (double& x : v) {
      std::string w;
      in >> w;
      x = w == "nan" ? std::numeric_limits<double>::quiet_NaN() : std::stod(w);
    }
    const double lp = v[4];
    ASSERT_GT(lp, 0.0) << i;
    EXPECT_EQ(std::isnan(v[0]), c.sum_missing) << i;
    EXPECT_EQ(std::isnan(v[1]), c.sum_missing) << i;
    EXPECT_EQ(std::isnan(v[2]), c.prf_missing) << i;
    EXPECT_EQ(std::isnan(v[3]), c.prf_missing) << i;
    if (!c.sum_missing) {
      EXPECT_FLOAT_EQ(v[0], static_cast<float>(c.isum * lp)) << i;
      EXPECT_FLOAT_EQ(v[1], static_cast<float>(written(c.sdsum, c.detsum) * lp)) << i;
    }
    if (!c.prf_missing) {
      EXPECT_FLOAT_EQ(v[2], static_cast<float>(c.iprf * lp)) << i;
      EXPECT_FLOAT_EQ(v[3], static_cast<float>(written(c.sdprf, c.detprf) * lp)) << i;
    }
    // stored back: the corrected pair, the sigma within the 16-bit range
    const auto e = i + 1;
    if (!c.sum_missing) {
      EXPECT_EQ(R.INTSUM[e], std::lround(v[0])) << i;
      EXPECT_EQ(R.SDSUM[e], std::min(32767L, std::lround(c.sdsum * lp))) << i;
    } else {
      EXPECT_EQ(R.SDSUM[e], c.sdsum) << "a mark stays in the list " << i;
    }
  }
  // the high-angle case does reach beyond the store
  EXPECT_EQ(R.SDSUM[5], 32767);
  EXPECT_EQ(R.SDPRF[5], 32767);
}

// The header is opened with the cell the run starts from; the images
// refine it, each batch carrying its own. The file's cell is the last
// batch's (the run's final refined cell), read back by gemmi; the batches
// keep theirs. A file closed without a batch keeps the header's cell (the
// strategy run's prediction file, tests/ravelt/integrate).
TEST(Wrmtz, FileCellIsTheLastBatchsRefinedCell) {
  const std::string python = SUITE_PYTHON;
  if (python.empty()) GTEST_SKIP() << "no python3 with gemmi: MTZ read-back not run";
  suite_test::TempDir dir("wrmtzcell");
  suite_test::ScopedCwd cwd(dir.path());
  write_image(dir);
  Connected s("cell.mtz");
  ASSERT_EQ(s.status, -1) << s.log.str();
  ASSERT_TRUE(s.p.block<rav::integrate::MtzOutput>().open) << s.log.str();
  auto& R = s.block<rav::geometry::RefList>();
  auto& xtal = s.block<rav::geometry::Crystal>();
  const float cells[2][3] = {{50.0f, 60.0f, 70.0f}, {50.12f, 59.93f, 70.21f}};
  for (int b = 0; b < 2; ++b) {
    for (int i = 0; i < 3; ++i) xtal.CELL[static_cast<std::size_t>(i)] = cells[b][i];
    R.NREF = 1;
    R.H[1] = 1;
    R.K[1] = static_cast<std::int16_t>(2 + b);
    R.L[1] = 3;
    R.IR[1] = 0;
    R.MEASFLG[1] = 1;
    R.INTSUM[1] = 1000;
    R.SDSUM[1] = 30;
    R.INTPRF[1] = 1100;
    R.SDPRF[1] = 32;
    R.FRAC[1] = 1.0f;
    R.X[1] = 1000.0f;
    R.Y[1] = 500.0f;
    R.PHI[1] = 0.5f;
    R.WIDTH[1] = 0.4f;
    ASSERT_EQ(rav::integrate::WRMTZ(s.p, 101 + b, false, false, false, false), 1) << s.log.str();
  }
  const std::string out = read_back(
      s, python, dir,
      "m = gemmi.read_mtz_file('cell.mtz')\n"
      "print(' '.join('%.2f' % v for v in m.cell.parameters[:3]))\n"
      "for d in m.datasets: print(' '.join('%.2f' % v for v in d.cell.parameters[:3]))\n"
      "for b in m.batches: print(b.number, ' '.join('%.2f' % v for v in b.floats[0:3]))\n");
  EXPECT_EQ(out,
            "50.12 59.93 70.21\n50.12 59.93 70.21\n50.12 59.93 70.21\n"
            "101 50.00 60.00 70.00\n102 50.12 59.93 70.21\n");
}

// The parts of partials on consecutive batches: a complete set is written
// as its parts' shares of the whole (each part keeping its deviation from
// its calculated share of the parts' plain sum; the shares' variance below
// the plain sum's for these weak sets), a set whose part is missing (or not
// measured) as measured, fully recorded reflections as they are; every row
// once, the rows of a batch together. Without JOINTPARTS every part as
// measured.
TEST(Wrmtz, PartialSetsAreWrittenAsSharesOfTheWhole) {
  const std::string python = SUITE_PYTHON;
  if (python.empty()) GTEST_SKIP() << "no python3 with gemmi: MTZ read-back not run";
  for (const bool joint : {true, false}) {
    suite_test::TempDir dir("wrmtz_sets");
    suite_test::ScopedCwd cwd(dir.path());
    write_image(dir);
    Connected s("sets.mtz");
    ASSERT_EQ(s.status, -1) << s.log.str();
    s.block<rav::geometry::IntegrationSettings>().profile.JOINTPARTS = joint;
    // reflection (h k l), batch of its part, MPART, fraction, IPR, SIGIPR
    struct Part {
      int h, k, l, batch, mpart;
      float frac;
      std::int32_t ipr;
      std::int16_t sd;
    };
    const Part parts[] = {
        {1, 2, 3, 101, 201, 0.3f, 90, 30},     // a weak two-part set
        {1, 2, 3, 102, 202, 0.7f, 120, 30},
        {2, 1, 3, 101, 301, 0.05f, 40, 30},    // a weak three-part set with noisy tails
        {2, 1, 3, 102, 302, 0.9f, 100, 30},
        {2, 1, 3, 103, 303, 0.05f, -35, 30},
        {3, 1, 2, 102, 302, 0.6f, 200, 30},    // its first part is not in the file
        {3, 1, 2, 103, 303, 0.2f, 60, 30},
        {1, 3, 2, 101, 201, 0.5f, 100, -9999}, // its first part not measured
        {1, 3, 2, 102, 202, 0.5f, 100, 30},
        {4, 1, 1, 102, 0, 1.0f, 500, 40},      // fully recorded
    };
    auto& R = s.block<rav::geometry::RefList>();
    int rows = 0;
    for (int batch = 101; batch <= 103; ++batch) {
      R.NREF = 0;
      for (const Part& c : parts) {
        if (c.batch != batch) continue;
        const auto e = static_cast<std::size_t>(++R.NREF);
        R.H[e] = static_cast<std::int16_t>(c.h);
        R.K[e] = static_cast<std::int16_t>(c.k);
        R.L[e] = static_cast<std::int16_t>(c.l);
        R.IR[e] = static_cast<std::int16_t>(c.mpart);
        R.IM[e] = c.mpart == 0 ? 0 : 50;
        R.MEASFLG[e] = 1;
        R.INTSUM[e] = c.ipr;
        R.SDSUM[e] = c.sd;
        R.INTPRF[e] = c.ipr;
        R.SDPRF[e] = c.sd;
        R.FRAC[e] = c.frac;
        R.X[e] = 1000.0f * static_cast<float>(c.h + c.k);
        R.Y[e] = 500.0f * static_cast<float>(c.l);
        R.PHI[e] = 0.5f;
        R.WIDTH[e] = 0.4f;
      }
      rows += rav::integrate::WRMTZ(s.p, batch, false, false, false, false);
    }
    EXPECT_EQ(rows, static_cast<int>(std::size(parts)));
    const std::string out = read_back(
        s, python, dir,
        "m = gemmi.read_mtz_file('sets.mtz')\n"
        "for r in numpy.array(m, copy=False).tolist():\n"
        "  print(int(r[4]), int(r[15]), repr(r[5]), repr(r[7]), repr(r[8]), repr(r[9]), repr(r[14]))\n");
    struct Row {
      int batch, mpart;
      double i, ipr, sipr, frac, lp;
    };
    std::vector<Row> got;
    std::istringstream in(out);
    for (Row w; in >> w.batch >> w.mpart;) {
      std::string v[5];
      for (auto& x : v) in >> x;
      auto num = [](const std::string& x) { return x == "nan" ? std::numeric_limits<double>::quiet_NaN() : std::stod(x); };
      w.i = num(v[0]);
      w.ipr = num(v[1]);
      w.sipr = num(v[2]);
      w.frac = num(v[3]);
      w.lp = num(v[4]);
      got.push_back(w);
    }
    ASSERT_EQ(got.size(), std::size(parts)) << out;
    for (std::size_t k = 1; k < got.size(); ++k) EXPECT_LE(got[k - 1].batch, got[k].batch) << "rows of a batch together";
    // the rows of a set, found by batch and MPART among those of the same I
    // (each reflection's measured values differ)
    auto row_of = [&](const Part& c) -> const Row* {
      for (const Row& w : got)
        if (w.batch == c.batch && w.mpart == c.mpart && (std::isnan(w.i) ? c.sd == -9999 : std::lround(w.i / w.lp) == c.ipr))
          return &w;
      return nullptr;
    };
    for (const Part& c : parts) ASSERT_NE(row_of(c), nullptr) << c.h << c.k << c.l << " " << c.batch;
    auto measured = [&](const Part& c) {
      const Row& w = *row_of(c);
      if (c.sd == -9999) return std::isnan(w.ipr);
      return std::fabs(w.ipr - c.ipr * w.lp) < 1e-3 * std::fabs(c.ipr * w.lp) + 1e-3 &&
             std::fabs(w.sipr - c.sd * w.lp) < 1e-3 * c.sd * w.lp;
    };
    // incomplete sets and the full: as measured, with and without the estimate
    for (int k : {5, 6, 7, 8, 9}) EXPECT_TRUE(measured(parts[k])) << k << " joint " << joint;
    for (int set : {0, 1}) {
      const int first = set == 0 ? 0 : 2, n = set == 0 ? 2 : 3;
      double sum = 0, shares = 0, var_sum = 0, var = 0, fsum = 0;
      for (int k = first; k < first + n; ++k) {
        const Row& w = *row_of(parts[k]);
        sum += parts[k].ipr * w.lp;
        var_sum += std::pow(parts[k].sd * w.lp, 2);
        shares += w.ipr;
        var += w.sipr * w.sipr;
        fsum += w.frac;
      }
      if (!joint) {
        for (int k = first; k < first + n; ++k) EXPECT_TRUE(measured(parts[k])) << k;
        continue;
      }
      // each part's deviation from its share kept; the variance below the
      // plain sum's
      for (int k = first; k < first + n; ++k) {
        const Row& w = *row_of(parts[k]);
        EXPECT_NEAR(w.ipr - shares * w.frac / fsum, parts[k].ipr * w.lp - sum * w.frac / fsum, 1e-3 * std::fabs(sum))
            << k;
      }
      EXPECT_LT(var, var_sum) << set;
      EXPECT_GT(std::fabs(shares - sum), 0.03 * std::fabs(sum)) << set;  // not the plain sum
    }
  }
}

}  // namespace

// The columns' edge rows, read back by gemmi: a sigma of 0 is written as
// 1 x LP; with NOLP the pair is written raw while LP still fills its column;
// a position off the image is written at pixel 1; under ADDPART a partial
// ending on its second image is a summed partial (MPART 10, M 0, fraction 1)
// and a wider one keeps its code with M = 1 (M/ISYM = 256 + ISYM).
TEST(Wrmtz, SigmaFloorNolpPixelFloorAndPartialityCodes) {
  const std::string python = SUITE_PYTHON;
  if (python.empty()) GTEST_SKIP() << "no python3 with gemmi: MTZ read-back not run";
  suite_test::TempDir dir("wrmtz_edges");
  suite_test::ScopedCwd cwd(dir.path());
  write_image(dir);
  Connected s("edges.mtz");
  ASSERT_EQ(s.status, -1) << s.log.str();
  const int nw = s.block<rav::geometry::GenPar>().NWMAX;
  auto& R = s.block<rav::geometry::RefList>();
  struct Row {
    int ir;
    float x;
    float frac;
  };
  const Row rows[] = {{0, 100.0f, 1.0f}, {0, 100000.0f, 1.0f}, {2 * nw + 1, 100.0f, 0.6f},
                      {3 * nw + 1, 100.0f, 0.3f}};
  auto fill = [&] {
    R.NREF = 0;
    for (const Row& r : rows) {
      const auto e = static_cast<std::size_t>(++R.NREF);
      R.H[e] = 1, R.K[e] = 2, R.L[e] = 3;  // in the asymmetric unit of P212121: ISYM 1
      R.IR[e] = static_cast<std::int16_t>(r.ir);
      R.MEASFLG[e] = 1;
      R.INTSUM[e] = 500, R.SDSUM[e] = 0, R.INTPRF[e] = 600, R.SDPRF[e] = 0;
      R.FRAC[e] = r.frac;
      R.X[e] = r.x, R.Y[e] = 500.0f;
      R.PHI[e] = 0.5f, R.WIDTH[e] = 0.4f;
    }
  };
  fill();
  ASSERT_EQ(rav::integrate::WRMTZ(s.p, 1, true, false, false, false), 4) << s.log.str();
  fill();
  ASSERT_EQ(rav::integrate::WRMTZ(s.p, 2, true, false, false, true), 4) << s.log.str();
  std::istringstream in(read_back(
      s, python, dir,
      "m = gemmi.read_mtz_file('edges.mtz')\n"
      "for r in numpy.array(m, copy=False).tolist(): print(' '.join(repr(r[i]) for i in (3,4,5,6,7,8,9,10,14,15)))\n"));
  for (int batch = 1; batch <= 2; ++batch)
    for (std::size_t i = 0; i < std::size(rows); ++i) {
      double misym, b, I, sigi, ipr, sigipr, frac, xdet, lp, mpart;
      ASSERT_TRUE(in >> misym >> b >> I >> sigi >> ipr >> sigipr >> frac >> xdet >> lp >> mpart) << i;
      const bool nolp = batch == 2;
      const double k = nolp ? 1.0 : lp;
      EXPECT_EQ(b, batch);
      EXPECT_GT(lp, 0.0) << "LP is written with NOLP as well";
      EXPECT_FLOAT_EQ(I, static_cast<float>(500 * k)) << i;
      EXPECT_FLOAT_EQ(sigi, static_cast<float>(1 * k)) << "sigma 0 becomes 1 " << i;
      EXPECT_FLOAT_EQ(ipr, static_cast<float>(600 * k)) << i;
      EXPECT_FLOAT_EQ(sigipr, static_cast<float>(1 * k)) << i;
      if (i == 1) {
        EXPECT_EQ(xdet, 1.0) << "off the image: pixel 1";
      } else {
        EXPECT_GT(xdet, 1.0) << i;
      }
      const double want_mpart = i == 2 ? 10 : rows[i].ir;
      EXPECT_EQ(mpart, want_mpart) << i;
      EXPECT_EQ(misym, i == 3 ? 257 : 1) << i;
      EXPECT_FLOAT_EQ(frac, i == 2 ? 1.0f : rows[i].frac) << i;
    }
}
