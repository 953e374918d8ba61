// The prediction engine against a brute-force oracle (every hkl inside the
// resolution sphere, crossings found by bisection on a fine phi grid), the
// header completion of known cells, and the centring absences.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <set>
#include <tuple>
#include <vector>

#include "predict/engine.hpp"
#include "predict/geometry.hpp"

namespace {

using namespace viewer::predict;

struct Crystal {
  int sg;
  std::array<float, 6> cell;
  double rx, ry, rz;
};

PredHeader make_header(const Crystal& s, double phi_start, double width, double distance,
                       double beam_x, double beam_y, double size) {
  PredHeader hd;
  hd.ispgp = s.sg;
  hd.cell = s.cell;
  hd.phi_start = static_cast<float>(phi_start);
  hd.osc_centideg = static_cast<int>(width * 100 + 0.002);
  hd.n_images = 1;
  hd.wavelength = 1.0f;
  hd.det[0].flags = 1;
  hd.det[0].distance = static_cast<float>(distance);
  hd.det[0].x_off = static_cast<float>(beam_x - size / 2);
  hd.det[0].y_off = static_cast<float>(beam_y - size / 2);
  std::string err;
  EXPECT_TRUE(fixhd(hd, err)) << err;
  chdbinit(hd);
  apply_denzo_rots(hd, s.rx, s.ry, s.rz, 0, nullptr);
  return hd;
}

using Key = std::tuple<int, int, int, int>;  // h, k, l, phi in 0.01 degree

// Every crossing strictly inside the range, on the detector, away from the
// ends by `margin` degrees; reflections crossing twice inside the range are
// listed in `twice`.
std::set<Key> oracle(const PredHeader& hd, double size, double dmin, double margin,
                     std::set<std::tuple<int, int, int>>& twice) {
  std::set<Key> out;
  const double lambda = hd.wavelength;
  const auto& R = hd.recmat;
  const Channel& c = hd.ch[0];
  const double D = c.distance, w = size / 2;
  const int centring = exclucode(hd.ispgp);
  const int lim = static_cast<int>(std::max({hd.cell[0], hd.cell[1], hd.cell[2]}) / dmin * 1.5) + 2;
  const double lo = hd.phi_lo, hi = hd.phi_hi;
  const int steps = 400;
  for (int h = -lim; h <= lim; ++h)
    for (int k = -lim; k <= lim; ++k)
      for (int l = -lim; l <= lim; ++l) {
        if (!keephkl(centring, h, k, l)) continue;
        double x[3];
        for (int j = 0; j < 3; ++j) x[j] = lambda * (h * R[j] + k * R[3 + j] + l * R[6 + j]);
        const double v = x[0] * x[0] + x[1] * x[1] + x[2] * x[2];
        if (v > (lambda / dmin) * (lambda / dmin)) continue;
        auto f = [&](double deg) {
          const double p = deg * DEG;
          return v - 2 * (x[2] * std::cos(p) - x[1] * std::sin(p));
        };
        int found = 0;
        std::vector<Key> keys;
        for (int i = 0; i < steps; ++i) {
          double a = lo + (hi - lo) * i / steps, b = lo + (hi - lo) * (i + 1) / steps;
          if ((f(a) < 0) == (f(b) < 0)) continue;
          for (int it = 0; it < 60; ++it) {
            const double m = (a + b) / 2;
            ((f(a) < 0) == (f(m) < 0) ? a : b) = m;
          }
          const double phi = (a + b) / 2;
          ++found;
          if (phi - lo < margin || hi - phi < margin) continue;
          const double p = phi * DEG;
          const double y3 = x[1] * std::cos(p) + x[2] * std::sin(p);
          const double z3 = x[2] * std::cos(p) - x[1] * std::sin(p);
          // Diffracted ray from the crystal through the detector plane.
          const double px = D * x[0] / (1 - z3), py = D * y3 / (1 - z3);
          if (px < c.x0 - w || px > c.x0 + w || py < c.y0 - w || py > c.y0 + w) continue;
          keys.emplace_back(h, k, l, static_cast<int>(std::lround(phi * 100)));
        }
        if (found > 1) twice.emplace(h, k, l);
        else out.insert(keys.begin(), keys.end());
      }
  return out;
}

TEST(ViewerPredict, EngineMatchesTheBruteForceOracle) {
  const Crystal setups[] = {
      {1, {41, 47, 53, 82, 97, 104}, 12, -30, 47},   // P, triclinic
      {5, {60, 40, 45, 90, 105, 90}, 5, 20, -10},    // C, monoclinic
      {23, {45, 52, 58, 90, 90, 90}, -15, 8, 33},    // I
      {22, {70, 80, 75, 90, 90, 90}, 40, 10, 5},     // F
      {146, {60, 60, 40, 90, 90, 120}, 3, -22, 70},  // R, hexagonal axes
  };
  const double size = 200, distance = 120, dmin = 2.5;
  for (const Crystal& s : setups) {
    PredHeader hd = make_header(s, 10, 4, distance, 95, 103, size);
    Engine engine;
    std::vector<PredRefl> out;
    std::string err;
    ASSERT_GT(engine.predict(hd, size, dmin, out, err), 0) << err;
    std::set<std::tuple<int, int, int>> twice;
    const std::set<Key> want = oracle(hd, size, dmin, 1e-3, twice);
    std::set<Key> got;
    int key_prev = -1 << 30;
    for (const PredRefl& r : out) {
      // Sorted by rotation angle; the turned vector lies on the Ewald sphere.
      EXPECT_LE(key_prev, r.phi_key);
      key_prev = r.phi_key;
      double x[3];
      for (int j = 0; j < 3; ++j)
        x[j] = hd.wavelength *
               (r.h * hd.recmat[j] + r.k * hd.recmat[3 + j] + r.l * hd.recmat[6 + j]);
      const double p = r.phi * DEG;
      const double y3 = x[1] * std::cos(p) + x[2] * std::sin(p);
      const double z3 = x[2] * std::cos(p) - x[1] * std::sin(p);
      EXPECT_NEAR(x[0] * x[0] + y3 * y3 + z3 * z3 - 2 * z3, 0, 1e-4);
      EXPECT_NEAR(r.x_mm, distance * x[0] / (1 - z3), 1e-3);
      if (twice.count({r.h, r.k, r.l})) continue;
      if (r.phi - hd.phi_lo < 1e-3 || hd.phi_hi - r.phi < 1e-3) continue;
      got.emplace(r.h, r.k, r.l, static_cast<int>(std::lround(r.phi * 100)));
    }
    EXPECT_GT(want.size(), 50u) << s.sg;
    std::printf("space group %d: %zu predicted, %zu by the oracle, %zu crossing twice\n", s.sg,
                out.size(), want.size(), twice.size());
    std::vector<Key> missing, extra;
    std::set_difference(want.begin(), want.end(), got.begin(), got.end(),
                        std::back_inserter(missing));
    std::set_difference(got.begin(), got.end(), want.begin(), want.end(),
                        std::back_inserter(extra));
    EXPECT_TRUE(missing.empty()) << "sg " << s.sg << ": " << missing.size() << " missing of "
                                 << want.size();
    EXPECT_TRUE(extra.empty()) << "sg " << s.sg << ": " << extra.size() << " extra";
    // Centring absences.
    for (const PredRefl& r : out) {
      if (s.sg == 5) {
        EXPECT_EQ((r.h + r.k) % 2, 0);
      }
      if (s.sg == 146) {
        EXPECT_EQ((r.k + r.l - r.h) % 3, 0);
      }
    }
  }
}

TEST(ViewerPredict, HeaderCompletionOfKnownCells) {
  // Orthorhombic with the driver's strings: rows (0, -a*, 0), (-b*, 0, 0), (0, 0, -c*).
  PredHeader hd;
  hd.ispgp = 19;
  hd.cell = {40, 50, 80, 90, 90, 90};
  std::string err;
  ASSERT_TRUE(fixhd(hd, err));
  const float want[9] = {0, -1 / 40.f, 0, -1 / 50.f, 0, 0, 0, 0, -1 / 80.f};
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(hd.recmat[i], want[i], 1e-7) << i;
  // Monoclinic alpha forced to 90; cubic takes a for b and c; 89.996 snaps.
  PredHeader m;
  m.ispgp = 4;
  m.cell = {40, 50, 60, 91, 100, 90};
  ASSERT_TRUE(fixhd(m, err));
  EXPECT_EQ(m.cell[3], 90);
  PredHeader cu;
  cu.ispgp = 200;
  cu.cell = {40, 50, 60, 90, 90, 90};
  ASSERT_TRUE(fixhd(cu, err));
  EXPECT_EQ(cu.cell[1], 40);
  EXPECT_EQ(cu.cell[2], 40);
  PredHeader tri;
  tri.ispgp = 2;
  tri.cell = {40, 50, 60, 89.996f, 95, 100};
  ASSERT_TRUE(fixhd(tri, err));
  EXPECT_EQ(tri.isys, 1);
  EXPECT_EQ(tri.cell[3], 90);
  // alpha + beta < gamma is no cell.
  PredHeader bad;
  bad.ispgp = 1;
  bad.cell = {40, 50, 60, 50, 50, 120};
  EXPECT_FALSE(fixhd(bad, err));
  EXPECT_EQ(err, "Cannot define unit cell parameters");
}

TEST(ViewerPredict, ResolutionBeyondHalfTheWavelengthIsAnError) {
  PredHeader hd = make_header({1, {40, 50, 60, 90, 90, 90}, 0, 0, 0}, 0, 1, 100, 50, 50, 100);
  Engine engine;
  std::vector<PredRefl> out;
  std::string err;
  EXPECT_EQ(engine.predict(hd, 100, 0.4, out, err), -1);
  EXPECT_EQ(err, "Prvax: resolution limit too high");
  EXPECT_TRUE(out.empty());
}

}  // namespace
