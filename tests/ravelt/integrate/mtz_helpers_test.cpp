// The Lorentz-polarisation factor and the MTZ batch header.
#include "ravelt/integrate/mtz_helpers.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>

#include "keyword_session.hpp"
#include "ravelt/integrate/mtzout.hpp"
#include "test_support.hpp"

#include "ravelt/core/program.hpp"
#include "ravelt/geometry/blocks.hpp"
#include "ravelt/geometry/crystal.hpp"

using rav::integrate::BATCHHDR;
using rav::integrate::BatchHeader;
using rav::integrate::LPCORR;

// Each row fixes sin 2theta at 1 (cos2t = 0), so the expected factor reduces to sqrt(1 - zeta^2) /
// p and can be checked by hand. The last check uses a general angle, where the polarisation term
// also depends on zeta.
TEST(Lpcorr, KnownFactorsAndTheRefusals) {
  struct Case {
    double zeta, cos2t, polar;
    bool ok, near_axis;
    double factor;  // expected when ok
  };
  // sqrt(sin^2 2theta - zeta^2) / sin 2theta: 0.019 refused, just above 0.02 computed
  const double c019 = std::sqrt(1.0 - 0.019 * 0.019), c02 = std::sqrt(1.0 - 0.0201 * 0.0201);
  const Case cases[] = {
      {0.0, 0.0, 0.0, true, false, 2.0},          // 2theta 90, unpolarised: p = 0.5
      {0.0, 0.0, 0.86, true, false, 1.0 / 0.93},  // p = 0.5 + P/2
      {1.0, 0.0, 0.0, false, false, 0.0},         // zeta^2 = sin^2 2theta
      {1.2, 0.0, 0.0, false, false, 0.0},
      {c019, 0.0, 0.0, false, true, 0.0},
      {c02, 0.0, 0.0, true, false, 0.0201 / 0.5},
  };
  for (const Case& c : cases) {
    // A computed factor is never negative, so -7 still standing after the call shows that a
    // refusal wrote nothing to f.
    double f = -7.0;
    bool near = false;
    // The first two components are the same for every row and do not enter the expected factors;
    // only zeta varies. For zeta = 1.2 the root would be of 1 - 1.44 = -0.44, which is refused
    // without raising near.
    const bool ok = LPCORR({0.3, 0.4, c.zeta}, c.cos2t, c.polar, f, near);
    EXPECT_EQ(ok, c.ok) << c.zeta;
    EXPECT_EQ(near, c.near_axis) << c.zeta;
    if (ok)
      EXPECT_NEAR(f, c.factor, 1e-4) << c.zeta;
    else
      EXPECT_EQ(f, -7.0) << "the factor is left alone";
  }
  // the ordinary case against the formula written out
  const double s = std::cos(0.4), zeta = 0.1, c = 1 - s * s;
  // With zeta = 0.1 and c = sin^2(0.4) = 0.1517 this is about -0.868.
  const double cos2rho = 2 * zeta * zeta / c - 1;
  double f = 0;
  bool near = false;
  ASSERT_TRUE(LPCORR({0, 0, zeta}, s, 0.5, f, near));
  // 0.25 is half the polarisation of 0.5 passed above. The factor comes to about 0.376 / 0.957 =
  // 0.393.
  EXPECT_NEAR(f, std::sqrt(c - zeta * zeta) / ((1 + s * s) / 2 - 0.25 * c * cos2rho), 1e-12);
}

TEST(Batchhdr, FillsTheOrientationBlockFromTheRunAndRepeatsExactly) {
  rav::core::Program p;
  p.block<rav::geometry::Crystal>().CELL = {78, 78, 37, 90, 90, 90};
  p.block<rav::geometry::Crystal>().LCON = {0, 1, 2, 3, 4, 5};
  auto& o = p.block<rav::geometry::Orient>();
  // atan(1) is 45 degrees in radians, so this is radians per degree.
  const double dtor = std::atan(1.0) / 45.0;
  // The block holds half widths in radians while the header takes full widths in degrees: 0.15
  // gives 0.3 in real 22, and DIVH's 0.01 gives 0.02 in real 90.
  o.ETA = static_cast<float>(0.15 * dtor);  // 0.3 degrees full width
  o.DIVH = static_cast<float>(0.01 * dtor);
  o.PHIX = 0.1f;
  auto& r = p.block<rav::geometry::RotPar>();
  r.PHIBEG = 3;
  r.PHIEND = 4;
  r.WAVELENGTH = 1.0f;
  r.IPQR = {1, 2, 3};
  // In hundredths of a millimetre; real 112 expects 150 mm.
  p.block<rav::geometry::FilmCon>().XTOFD = 15000;
  auto& s = p.block<rav::geometry::ScanPar>();
  s.NREC = 1024;
  s.IYLEN = 2048;
  BatchHeader a, b;
  BATCHHDR(p, a);
  BATCHHDR(p, b);
  // A byte comparison is stricter than comparing floats: it would also tell 0 from -0. It covers
  // the words only, not the text.
  EXPECT_EQ(std::memcmp(a.w.data(), b.w.data(), sizeof a.w), 0);
  // The MTZ batch header opens with its word counts: 185 in total, made up of 29 integers and 156
  // reals.
  EXPECT_EQ(a.integer(1), 185);
  EXPECT_EQ(a.integer(2), 29);
  EXPECT_EQ(a.integer(3), 156);
  EXPECT_EQ(a.integer(6), 1);   // LCON(2)
  EXPECT_EQ(a.integer(12), 3);  // JUMPAX
  EXPECT_EQ(a.integer(19), 1);
  // Reals are numbered from 1 within their own section, so real 3 is the third cell length.
  EXPECT_FLOAT_EQ(a.real(3), 37.0f);
  EXPECT_FLOAT_EQ(a.real(16), 0.1f);
  EXPECT_FLOAT_EQ(a.real(19), 0.1f);
  EXPECT_NEAR(a.real(22), 0.3, 1e-5);
  EXPECT_FLOAT_EQ(a.real(37), 3.0f);
  EXPECT_FLOAT_EQ(a.real(38), 4.0f);
  EXPECT_FLOAT_EQ(a.real(44), 1.0f);
  EXPECT_FLOAT_EQ(a.real(62), 1.0f);
  EXPECT_FLOAT_EQ(a.real(81), -1.0f);
  EXPECT_FLOAT_EQ(a.real(87), 1.0f);
  EXPECT_NEAR(a.real(90), 0.02, 1e-6);
  EXPECT_FLOAT_EQ(a.real(112), 150.0f);
  EXPECT_FLOAT_EQ(a.real(115), 1024.0f);
  EXPECT_FLOAT_EQ(a.real(117), 2048.0f);
  // The axis names follow the 70-character title as three fields of 8, blank padded: PHI in the
  // first, the other two blank.
  EXPECT_EQ(std::string(a.text.data() + 70, 24), "PHI                     ");
}

// A strategy run opens HKLOUT for its predicted reflections; rows written to
// it and the file's header are read back by an independent reader.
TEST(Mtzpred, StrategyRunWritesThePredictionFile) {
  // Both the HKLOUT keyword and the Python script name pred.mtz without a directory, so the test
  // must run inside the temporary one.
  suite_test::TempDir dir("mtzpred");
  suite_test::ScopedCwd cwd(dir.path());
  const std::string keys =
      "TITLE predicted for a strategy\nSCANNER MAR\nSYMMETRY 19\nCELL 50 60 70\n"
      "UMATRIX 1 0 0 0 1 0 0 0 1\nBEAM 150 150\nDISTANCE 200\nHKLOUT pred.mtz\n"
      "STRATEGY START 0 END 30\nRUN\n";
  keyword_test::Session s(keys, false, false, true);
  ASSERT_EQ(s.status, -1) << s.log.str();
  // The output has to be still open after RUN, since the rows below are added by hand.
  ASSERT_TRUE(s.p.block<rav::integrate::MtzOutput>().open);
  rav::integrate::put_prediction_row(s.p, {1, 2, 3, 1, 12.5f, 0});
  rav::integrate::put_prediction_row(s.p, {-4, 0, 7, 2, 28.0f, 1});
  // The file must be closed before gemmi reads it, because an MTZ header is written after the
  // reflections.
  rav::integrate::close_mtz_output(s.p.units, s.p.block<rav::integrate::MtzOutput>());
  ASSERT_TRUE(std::filesystem::exists(dir / "pred.mtz")) << s.log.str();
  EXPECT_FALSE(s.p.block<rav::integrate::MtzOutput>().open);

  const std::string python = SUITE_PYTHON;
  // The skip comes after the checks on writing and closing, so those still count where the
  // cross-check cannot run.
  if (python.empty()) GTEST_SKIP() << "no python3 with gemmi: cross-check not run";
  const char* script =
      "import gemmi\n"
      "m = gemmi.read_mtz_file('pred.mtz')\n"
      "print(' '.join(c.label for c in m.columns), ''.join(c.type for c in m.columns))\n"
      "print(m.spacegroup.number, ' '.join('%g' % v for v in m.cell.parameters), m.title)\n"
      "import numpy\n"
      "for r in numpy.array(m, copy=False): print(' '.join('%g' % v for v in r))\n";
  const auto r = suite_test::run_program({python, "-c", script}, "", dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  // The whole output is compared, so column order, types and row order all matter. The angles of
  // 90 were not given with CELL, which had only the three lengths.
  EXPECT_EQ(r.out,
            "H K L BATCH PHI IC HHHBRI\n19 50 60 70 90 90 90 predicted for a strategy\n"
            "1 2 3 1 12.5 0\n-4 0 7 2 28 1\n");
}
