// fracmatch's refinement: an indexing file made by inverting the angular
// model at known angles is refined back from 0.1 degree off, by refort
// (several spindle angles) and refrt1 (one); the angle conversions; the
// stops of the refinement.
#include <gtest/gtest.h>

#include <sstream>

#include "fracmatch.hpp"
#include "fracmatch_fixture.hpp"

namespace {

using namespace kyp::fracmatch;
using fm_fixture::Truth;

struct Sink {
  std::ostringstream term;
  Out out;
  Sink() { out.term = &term; }
};

Refinement refine_file(const std::string& text, Sink& s, const std::string& outf = "") {
  Refinement r;
  idxref(text, r, outf, s.out, false);
  return r;
}

TEST(FracmatchRefine, RefortRecoversTheAnglesFromSeveralSpindleAngles) {
  const Truth t;
  const std::array<double, 3> start{t.angles[0] + 0.1, t.angles[1] - 0.1, t.angles[2] + 0.1};
  const std::string text = fm_fixture::postidx(t, start, {10.0, 40.0, 75.0});
  Sink s;
  const Refinement r = refine_file(text, s);
  ASSERT_EQ(r.ngroups, 3);
  EXPECT_GT(r.refl.size(), 60u);
  for (int i = 0; i < 3; ++i)
    EXPECT_NEAR(r.phi[static_cast<size_t>(i)], t.angles[static_cast<size_t>(i)], 0.005) << i;
  EXPECT_LT(r.rms, 0.001f);
  // the refined cell is the true one
  for (int i = 0; i < 3; ++i)
    EXPECT_NEAR(r.x.CELL[static_cast<size_t>(i)], t.cell[static_cast<size_t>(i)], 0.05) << i;
  EXPECT_NE(s.term.str().find("Refined Orientation Angles"), std::string::npos);
}

TEST(FracmatchRefine, Refrt1RecoversTheAnglesFromOneSpindleAngle) {
  // one group: the rotation about the beam (PSIX) is held, so the start is
  // 0.1 degree off in PSIY and PSIZ
  const Truth t;
  const float phi = 30.0f;
  auto c = [](double a) { return static_cast<float>(std::cos(a * fm_fixture::kD2r)); };
  auto sn = [](double a) { return static_cast<float>(std::sin(a * fm_fixture::kD2r)); };
  const auto psi = phtops(c(t.angles[0]), sn(t.angles[0]), c(t.angles[1]), sn(t.angles[1]),
                          c(t.angles[2]), sn(t.angles[2]), c(phi), sn(phi));
  const auto off = pstoph(psi[0], psi[1] + 0.1f, psi[2] - 0.1f, phi);
  const std::string text = fm_fixture::postidx(t, {off[0], off[1], off[2]}, {phi});
  Sink s;
  const Refinement r = refine_file(text, s);
  ASSERT_EQ(r.ngroups, 1);
  for (int i = 0; i < 3; ++i)
    EXPECT_NEAR(r.phi[static_cast<size_t>(i)], t.angles[static_cast<size_t>(i)], 0.005) << i;
  EXPECT_LT(r.rms, 0.001f);
  EXPECT_NE(s.term.str().find("PSIX      PSIY      PSIZ"), std::string::npos);
}

TEST(FracmatchRefine, AngleConversionsAgreeWithTheirModels) {
  // Rz(PSIZ) Ry(PSIY) Rx(PSIX) Rz(a) = Rz(a + PHIZ) Ry(PHIY) Rx(PHIX), and
  // pstoph inverts phtops
  const double px = 1.5, py = -2.0, pz = 3.0, a = 47.0;
  auto c = [](double v) { return static_cast<float>(std::cos(v * fm_fixture::kD2r)); };
  auto s = [](double v) { return static_cast<float>(std::sin(v * fm_fixture::kD2r)); };
  const auto psi = phtops(c(px), s(px), c(py), s(py), c(pz), s(pz), c(a), s(a));
  using kyp::mul;
  using kyp::rot;
  const double d = fm_fixture::kD2r;
  const auto left =
      mul(mul(mul(rot(2, psi[2] * d), rot(1, psi[1] * d)), rot(0, psi[0] * d)), rot(2, a * d));
  const auto right = mul(mul(rot(2, (a + pz) * d), rot(1, py * d)), rot(0, px * d));
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(left[i][j], right[i][j], 1e-5) << i << j;
  const auto back = pstoph(psi[0], psi[1], psi[2], static_cast<float>(a));
  EXPECT_NEAR(back[0], px, 1e-3);
  EXPECT_NEAR(back[1], py, 1e-3);
  EXPECT_NEAR(back[2], pz, 1e-3);
}

TEST(FracmatchRefine, AConversionThroughAZeroCosineStops) {
  // PHIX = 90 puts cos PSIX at zero; PSIX = 90 with PSIY = 0 puts cos PHIX there
  const float c90 = std::cos(90 * 3.1415927f / 180), s90 = 1;
  EXPECT_THROW(phtops(c90, s90, 1, 0, 1, 0, 1, 0), FracStop);
  EXPECT_THROW(pstoph(90, 0, 0, 0), FracStop);
  try {
    pstoph(90, 0, 0, 0);
  } catch (const FracStop& e) {
    EXPECT_EQ(e.status, 1);
  }
}

TEST(FracmatchRefine, BeamParametersJoinOnTheSecondPass) {
  // one refined beam parameter without the synchrotron flag: GAMH = GAMV
  const Truth t;
  const std::string text =
      fm_fixture::postidx(t, {t.angles[0], t.angles[1], t.angles[2]}, {10.0, 40.0, 75.0}, 1);
  Sink s;
  const Refinement r = refine_file(text, s);
  EXPECT_EQ(r.gamh, r.gamv);
  EXPECT_NEAR(r.gamh / fm_fixture::kD2r, t.gamh, 0.02);
  EXPECT_NE(s.term.str().find("GAMH"), std::string::npos);
}

TEST(FracmatchRefine, StopsAndRejections) {
  const Truth t;
  // fewer reflections than parameters
  std::string text = fm_fixture::postidx(t, {0, 0, 0}, {});
  text += kyp::fortran_fmt("(3I5,3F7.2)", 1, 2, 3, 0.5, 10.0, 1.0);
  text += kyp::fortran_fmt("(3I5,3F7.2)", -999, 0, 0, 0.0, 0.0, 0.0);
  Sink s;
  try {
    refine_file(text, s);
    FAIL() << "no stop";
  } catch (const FracStop& e) {
    EXPECT_EQ(e.status, 1);
    EXPECT_NE(s.term.str().find("***  Fewer data than parameters ***"), std::string::npos);
  }
  // a fraction outside 0..1 beyond the arcsine's range (p = 3 gives fm = -5)
  // is reported and rejected, never summed as not-a-number
  std::string good = fm_fixture::postidx(t, {t.angles[0], t.angles[1], t.angles[2]}, {10.0, 40.0});
  const std::size_t end = good.rfind("-999");
  good.insert(good.rfind('\n', end) + 1, kyp::fortran_fmt("(3I5,3F7.2)", 1, 1, 1, 3.0, 10.0, 1.0));
  Sink s2;
  const Refinement r = refine_file(good, s2);
  EXPECT_TRUE(std::isfinite(r.rms));
  EXPECT_LT(r.rms, 0.001f);
  EXPECT_NE(s2.term.str().find("FM FROM REFORT"), std::string::npos);
}

TEST(FracmatchRefine, ReadingTheIndexingFile) {
  // a zero phi after the first line of a group takes the line before's;
  // BEAM above 2 is taken as 2; all-zero flags refine no cell parameter
  Truth t;
  t.flags = {0, 0, 0, 0, 0, 0};
  std::string text = fm_fixture::postidx(t, {0, 0, 0}, {}, 3);
  text += kyp::fortran_fmt("(3I5,3F7.2)", 1, 2, 3, 0.5, 0.0, 1.0);
  text += kyp::fortran_fmt("(3I5,3F7.2)", 1, 2, 4, 0.5, 12.5, 1.0);
  text += kyp::fortran_fmt("(3I5,3F7.2)", 1, 2, 5, 0.5, 0.0, 1.0);
  text += kyp::fortran_fmt("(3I5,3F7.2)", -99, 0, 0, 0.0, 0.0, 0.0);
  text += kyp::fortran_fmt("(3I5,3F7.2)", 2, 2, 5, 0.5, 0.0, 1.0);
  text += kyp::fortran_fmt("(3I5,3F7.2)", -999, 0, 0, 0.0, 0.0, 0.0);
  Sink s;
  Refinement r;
  rpost(text, r, s.out);
  ASSERT_EQ(r.refl.size(), 4u);
  EXPECT_EQ(r.refl[0].phi, 0.0f);
  EXPECT_EQ(r.refl[2].phi, 12.5f);
  EXPECT_EQ(r.refl[3].phi, 0.0f);  // first of its group
  EXPECT_EQ(r.ngroups, 2);
  EXPECT_EQ(r.nbeam, 2);
  EXPECT_TRUE(r.cellpar.empty());
  EXPECT_NE(s.term.str().find("  NO. OF CELL PARAMETERS     0\n  NO. OF CELL ANGLES         0"),
            std::string::npos);
  // the rejection limit is three times the larger divergence
  EXPECT_FLOAT_EQ(r.rejlim, 0.3f);
}

}  // namespace
