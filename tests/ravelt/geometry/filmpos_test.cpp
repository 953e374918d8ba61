// The film model: FILMPOS against its formula, and FIDREF recovering a
// known model from the refinement spots of an image, the refined model
// being the one FILMPOS then predicts with.
#include "ravelt/geometry/filmpos.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <sstream>
#include <vector>

#include "ravelt/core/program.hpp"
#include "ravelt/geometry/blocks.hpp"
#include "ravelt/geometry/refinement_spots.hpp"
#include "ravelt/geometry/reflist.hpp"

using namespace rav::geometry;

namespace {

constexpr double kDeg = 3.14159265358979323846 / 180.0;

// The true model of the film: scales, skew and rotation, beam; F = 1.
void true_model(FilmCon& f, DetPar& d) {
  f.D1 = 1.0031f;
  f.D2 = 0.9962f;
  f.A1 = 0.35f;
  f.A2 = 1.20f;
  f.SCALE1 = 10.0f;
  f.SCALE2 = 1.0f;
  d.XCEN = 10250.0f;
  d.YCEN = 9870.0f;
}

// `n` spots on a spiral over +-60 mm (ideal positions, whole 10-micrometre
// units), observed where the true model puts them with centroid errors of
// 3 micrometres (`noise`); spot `outlier` (0: none) 0.5 mm off.
void spots(rav::core::Program& p, int n, int outlier, bool noise = true) {
  std::mt19937 rng(11);
  std::normal_distribution<float> err(0.0f, noise ? 0.3f : 0.0f);
  FilmCon f;
  DetPar d;
  true_model(f, d);
  auto& L = p.block<RefList>();
  auto& s = p.block<RefinementSpots>();
  L.NREF = s.NRS = n;
  for (int i = 1; i <= n; ++i) {
    const auto k = static_cast<std::size_t>(i);
    const double r = 6000.0 * i / n, a = 2.4 * i;
    L.X[k] = static_cast<float>(std::lround(r * std::cos(a)));
    L.Y[k] = static_cast<float>(std::lround(r * std::sin(a)));
    FILMPOS(f, d, s.XG[k], s.YG[k], L.X[k], L.Y[k]);
    s.XG[k] += err(rng);
    s.YG[k] += err(rng);
    if (i == outlier) s.XG[k] += 50.0f;
    s.IREF[k] = i;
  }
}

}  // namespace

TEST(Filmpos, TheAffineModel) {
  FilmCon f;
  DetPar d;
  f.D1 = 1.5f;
  f.D2 = 0.5f;
  f.A1 = 30.0f;
  f.A2 = 90.0f;
  f.SCALE1 = 4.0f;
  f.SCALE2 = 5.0f;  // F = 2
  d.XCEN = 100.0f;
  d.YCEN = 200.0f;
  float xc = 0, yc = 0;
  // X D1 + Y D2 c1 = 15 + 10 cos 30, Y D2 s1 = 10 sin 30 = 5; A2 = 90: XC = -F 5, YC = F (15
  // + 8.66)
  FILMPOS(f, d, xc, yc, 10.0f, 20.0f);
  EXPECT_NEAR(xc, 100.0 - 2 * 5.0, 1e-3);
  EXPECT_NEAR(yc, 200.0 + 2 * (15.0 + 10.0 * std::cos(30 * kDeg)), 1e-3);
}

TEST(Fidref, RecoversAKnownModelAndFilmposUsesIt) {
  rav::core::Program p;
  std::ostringstream log;
  p.units.log = &log;
  spots(p, 31, 17);
  auto& f = p.block<FilmCon>();
  auto& d = p.block<DetPar>();
  // start off the truth by 0.3 mm and 0.2 mm, 0.4 % and 0.3 degrees
  true_model(f, d);
  d.XCEN += 30.0f;
  d.YCEN -= 20.0f;
  f.D1 *= 1.004f;
  f.D2 /= 1.003f;
  f.A1 += 0.2f;
  f.A2 -= 0.3f;
  f.REFPOS = {10000.0f, 10000.0f};
  // a known spot, predicted with the starting model
  float x0 = 0, y0 = 0;
  FILMPOS(f, d, x0, y0, 5000.0f, -3000.0f);
  FIDREF(p);
  FilmCon tf;
  DetPar td;
  true_model(tf, td);
  EXPECT_NEAR(d.XCEN, td.XCEN, 1.0);  // 0.01 mm
  EXPECT_NEAR(d.YCEN, td.YCEN, 1.0);
  EXPECT_NEAR(f.D1, tf.D1, 1e-4);  // 0.006 mm at the edge of the spots
  EXPECT_NEAR(f.D2, tf.D2, 1e-4);
  EXPECT_NEAR(f.A1, tf.A1, 0.01);  // degrees
  EXPECT_NEAR(f.A2, tf.A2, 0.01);
  const auto& s = p.block<RefinementSpots>();
  EXPECT_EQ(s.NREJ, 1);  // the spot 0.5 mm off
  EXPECT_LT(s.RMS, 0.6f);
  EXPECT_GT(s.RMS0, 20.0f);
  // the known spot now lies where the true model puts it: moved by the
  // planted shift
  float x1 = 0, y1 = 0, xt = 0, yt = 0;
  FILMPOS(f, d, x1, y1, 5000.0f, -3000.0f);
  FILMPOS(tf, td, xt, yt, 5000.0f, -3000.0f);
  EXPECT_NEAR(x1, xt, 1.0);
  EXPECT_NEAR(y1, yt, 1.0);
  EXPECT_GT(std::hypot(x1 - x0, y1 - y0), 30.0);
  // camera constants from the reference position, and the report
  EXPECT_EQ(f.CCX[0], static_cast<int>(d.XCEN - 10000.0f));
  EXPECT_EQ(f.CCY[0], static_cast<int>(d.YCEN - 10000.0f));
  const std::string out = log.str();
  EXPECT_NE(out.find(" Final RMS Residual: "), std::string::npos);
  EXPECT_NE(out.find(" XCEN    YCEN    D1      D2        PHI       PSI\n    10250    9870  1.003"),
            std::string::npos)
      << out;
  char cc[64];
  std::snprintf(cc, sizeof cc, " Refined FIDUCIAL Constants.\n CCX: %5d   CCY: %5d\n", f.CCX[0],
                f.CCY[0]);
  EXPECT_NE(out.find(cc), std::string::npos) << out;
}

TEST(Fidref, NineSpotsRejectNothingAndZeroShiftsLeaveTheModel) {
  // nine spots: NRS / 10 = 0, so the outlier stays in
  {
    rav::core::Program p;
    spots(p, 9, 4);
    true_model(p.block<FilmCon>(), p.block<DetPar>());
    fidref_fit(p.block<FilmCon>(), p.block<DetPar>(), p.block<RefinementSpots>(),
               p.block<RefList>());
    EXPECT_EQ(p.block<RefinementSpots>().NREJ, 0);
  }
  // the true model already: every shift zero, the beam unchanged
  rav::core::Program p;
  spots(p, 20, 0, false);
  auto& f = p.block<FilmCon>();
  auto& d = p.block<DetPar>();
  true_model(f, d);
  fidref_fit(f, d, p.block<RefinementSpots>(), p.block<RefList>());
  EXPECT_NEAR(d.XCEN, 10250.0f, 0.01f);
  EXPECT_NEAR(d.YCEN, 9870.0f, 0.01f);
  EXPECT_NEAR(f.A2, 1.20f, 1e-4f);
}
