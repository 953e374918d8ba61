// WRMTZ's rows for the marked pairs of the reflection list, read back by
// gemmi: a pair whose sigma marks "not measured" (-9999), "rejected" (-8888)
// or whose intensity is the overload mark goes to the file as the missing
// value (not mark x LP); a sigma beyond the 16-bit store saturates at
// 32767 when it is stored back into the list.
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
#include "ravelt/geometry/reflist.hpp"
#include "ravelt/integrate/mtzout.hpp"
#include "ravelt/integrate/process.hpp"
#include "test_support.hpp"

namespace {

TEST(Wrmtz, MarkedPairsAreMissingValuesAndStoredSigmasSaturate) {
  const std::string python = SUITE_PYTHON;
  if (python.empty()) GTEST_SKIP() << "no python3 with gemmi: MTZ read-back not run";
  suite_test::TempDir dir("wrmtz");
  suite_test::ScopedCwd cwd(dir.path());
  std::vector<std::int16_t> img(64 * 64, 10);
  kyp::pack_word_image(img.data(), 64, 64, (dir / "lyso_001.pck").string());
  // the run set-up opens HKLOUT through the program's output hooks
  struct Connected : keyword_test::Session {
    explicit Connected(const std::string& keys) : keyword_test::Session("", false, false, true) {
      in.str(keys);
      in.clear();
      rav::control::connect_run_outputs(p);
      run();
    }
  } s(
      "SCANNER TORV\nIDENT lyso\nEXTENSION pck\nPROCESS 1 TO 1 START 0 ANGLE 1\nSYMMETRY 19\n"
      "CELL 50 60 70\nUMATRIX 1 0 0 0 1 0 0 0 1\nBEAM 4.8 4.8\nDISTANCE 100\nHKLOUT marks.mtz\nRUN\n");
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
  };
  const Case cases[] = {
      {1, 2, 3, 1000, 30, 1100, 32, false, false},       // measured: both pairs x LP
      {2, 1, 3, 1000, -9999, 1100, 32, true, false},     // summation not measured
      {3, 1, 2, 1000, 30, 1100, -8888, false, true},     // profile fit rejected
      {1, 3, 2, over, 5, over, 5, true, true},           // overloaded
      {30, 30, 30, 20000, 32000, 21000, 32000, false, false},  // high angle: sigma x LP beyond 32767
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
    R.FRAC[e] = 1.0f;
    R.X[e] = 1000.0f * static_cast<float>(e);
    R.Y[e] = 500.0f;
    R.PHI[e] = 0.5f;
    R.WIDTH[e] = 0.4f;
  }
  ASSERT_EQ(rav::integrate::WRMTZ(s.p, 101, false, false, false, false), 5) << s.log.str();
  rav::integrate::close_mtz_output(s.p.units, s.p.block<rav::integrate::MtzOutput>());
  const auto r = suite_test::run_program(
      {python, "-c",
       "import gemmi, numpy\nm = gemmi.read_mtz_file('marks.mtz')\n"
       "print(m.datasets[-1].wavelength)\n"
       "for r in numpy.array(m, copy=False).tolist(): print(' '.join(repr(x) for x in r[5:9]), repr(r[14]))\n"},
      "", dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  std::istringstream in(r.out);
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
      EXPECT_FLOAT_EQ(v[1], static_cast<float>(c.sdsum * lp)) << i;
    }
    if (!c.prf_missing) {
      EXPECT_FLOAT_EQ(v[2], static_cast<float>(c.iprf * lp)) << i;
    }
    // stored back: the corrected pair, the sigma within the 16-bit range
    const auto e = i + 1;
    if (!c.sum_missing) {
      EXPECT_EQ(R.INTSUM[e], std::lround(v[0])) << i;
      EXPECT_EQ(R.SDSUM[e], std::min(32767L, std::lround(v[1]))) << i;
    } else {
      EXPECT_EQ(R.SDSUM[e], c.sdsum) << "a mark stays in the list " << i;
    }
  }
  // the high-angle case does reach beyond the store
  EXPECT_EQ(R.SDSUM[5], 32767);
  EXPECT_EQ(R.SDPRF[5], 32767);
}

}  // namespace
