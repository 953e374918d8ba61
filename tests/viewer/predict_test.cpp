// The prediction engine against a brute-force oracle (every hkl inside the
// resolution sphere, crossings found by bisection on a fine phi grid), the
// header completion of known cells, and the centring absences. Swung and
// tilted detectors, the intensity corrections, the reject counters and the
// trace lines against an independent model of the detector (Eigen).
#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <algorithm>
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
                       double beam_x, double beam_y, double size, double swing = 0,
                       double tilt_x = 0, double tilt_y = 0) {
  PredHeader hd;
  hd.swing = static_cast<float>(swing);
  hd.det[0].tilt_x = static_cast<float>(tilt_x);
  hd.det[0].tilt_y = static_cast<float>(tilt_y);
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

// The detector as a crystallographer describes it: a plate facing the beam
// (x along X, y along Y, normal towards -Z) at perpendicular distance D,
// turned by its tilt about Y, then its tilt about X, then the two-theta
// swing about Y (right-handed rotations of the laboratory). Positions are
// measured along the plate's axes from where the direct beam meets it; the
// plate is the square of half size w centred at (x0, y0) in those terms.
struct Plate {
  double D, x0, y0, w, swing, tilt_x, tilt_y;  // mm, degrees
  Eigen::Matrix3d axes() const {
    using Eigen::AngleAxisd;
    const double r = M_PI / 180;
    const Eigen::Matrix3d turn = (AngleAxisd(swing * r, Eigen::Vector3d::UnitY()) *
                                  AngleAxisd(tilt_x * r, Eigen::Vector3d::UnitX()) *
                                  AngleAxisd(tilt_y * r, Eigen::Vector3d::UnitY()))
                                     .toRotationMatrix();
    return turn * Eigen::Vector3d(1, 1, -1).asDiagonal();  // columns: x axis, y axis, normal
  }
  // Where a ray from the crystal meets the plate (mm from the direct beam);
  // false when it runs away from it. `length` is the ray's length to the plate.
  bool land(const Eigen::Vector3d& ray, double& px, double& py, double* length = nullptr) const {
    const Eigen::Matrix3d a = axes();
    const Eigen::Vector3d n = a.col(2), beam(0, 0, -1);
    if (!(ray.dot(n) > 0)) return false;
    const Eigen::Vector3d p = D / ray.dot(n) * ray, b = D / beam.dot(n) * beam;
    px = (p - b).dot(a.col(0));
    py = (p - b).dot(a.col(1));
    if (length) *length = p.norm();
    return true;
  }
  bool on(double px, double py, double margin) const {
    return px > x0 - w + margin && px < x0 + w - margin && py > y0 - w + margin &&
           py < y0 + w - margin;
  }
};

// One crossing of the Ewald sphere inside the range: the reflection, its
// angle (degrees), its unrotated reciprocal vector (scaled) and the
// diffracted ray.
struct Crossing {
  int h, k, l;
  double phi;
  Eigen::Vector3d x, ray;
  bool twice;  // the reflection crosses more than once in the range
};

std::vector<Crossing> all_crossings(const PredHeader& hd, double dmin) {
  std::vector<Crossing> out;
  const double lambda = hd.wavelength;
  Eigen::Matrix3d R;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) R(i, j) = hd.recmat[3 * i + j];
  const int centring = exclucode(hd.ispgp);
  const int lim = static_cast<int>(std::max({hd.cell[0], hd.cell[1], hd.cell[2]}) / dmin * 1.5) + 2;
  const double lo = hd.phi_lo, hi = hd.phi_hi;
  const int steps = 400;
  for (int h = -lim; h <= lim; ++h)
    for (int k = -lim; k <= lim; ++k)
      for (int l = -lim; l <= lim; ++l) {
        if (!keephkl(centring, h, k, l)) continue;
        const Eigen::Vector3d x = lambda * (R.transpose() * Eigen::Vector3d(h, k, l));
        if (x.squaredNorm() > (lambda / dmin) * (lambda / dmin)) continue;
        auto turned = [&](double deg) {
          return Eigen::AngleAxisd(-deg * M_PI / 180, Eigen::Vector3d::UnitX()) * x;
        };
        // Inside the sphere when |x|^2 < 2 z, z the turned Z component.
        const double v = x.squaredNorm(), xy = x.y(), xz = x.z();
        auto f = [&](double deg) {
          const double p = deg * M_PI / 180;
          return v - 2 * (xz * std::cos(p) - xy * std::sin(p));
        };
        const std::size_t first = out.size();
        for (int i = 0; i < steps; ++i) {
          double a = lo + (hi - lo) * i / steps, b = lo + (hi - lo) * (i + 1) / steps;
          if ((f(a) < 0) == (f(b) < 0)) continue;
          for (int it = 0; it < 60; ++it) {
            const double m = (a + b) / 2;
            ((f(a) < 0) == (f(m) < 0) ? a : b) = m;
          }
          const double phi = (a + b) / 2;
          out.push_back({h, k, l, phi, x, turned(phi) - Eigen::Vector3d(0, 0, 1), false});
        }
        if (out.size() - first > 1)
          for (std::size_t i = first; i < out.size(); ++i) out[i].twice = true;
      }
  return out;
}

// The intensity correction of a reflection from its physics: the inverse
// Lorentz factor sqrt(sin^2 2theta - zeta^2) (zeta along the rotation axis)
// over the polarisation (1 + cos^2 2theta) / 2 of an unpolarised beam, the
// phosphor's efficiency 0.8974 / (1 - exp(-2.277 ob)) and the air's
// exp((0.001 D + 0.15) (ob - 1)), ob the ray's length over the distance.
double correction(const Crossing& c, double D, double ob, double& inv_lp) {
  const double sin_theta = c.x.norm() / 2, cos2t = 1 - 2 * sin_theta * sin_theta;
  const double sin2t2 = 1 - cos2t * cos2t;
  inv_lp = std::sqrt(sin2t2 - c.x.x() * c.x.x()) / ((1 + cos2t * cos2t) / 2);
  return inv_lp * std::exp((0.001 * D + 0.15) * (ob - 1)) * 0.8974 / (1 - std::exp(-2.277 * ob));
}

using Key = std::tuple<int, int, int, int>;  // h, k, l, phi in 0.01 degree

// Every crossing strictly inside the range, on the flat detector, away from
// the ends by `margin` degrees; reflections crossing twice inside the range
// are listed in `twice`.
std::set<Key> oracle(const PredHeader& hd, double size, double dmin, double margin,
                     std::set<std::tuple<int, int, int>>& twice) {
  std::set<Key> out;
  const Channel& c = hd.ch[0];
  const double D = c.distance, w = size / 2;
  for (const Crossing& x : all_crossings(hd, dmin)) {
    if (x.twice) {
      twice.emplace(x.h, x.k, x.l);
      continue;
    }
    if (x.phi - hd.phi_lo < margin || hd.phi_hi - x.phi < margin) continue;
    // Diffracted ray from the crystal through the detector plane.
    const double px = D * x.ray.x() / -x.ray.z(), py = D * x.ray.y() / -x.ray.z();
    if (px < c.x0 - w || px > c.x0 + w || py < c.y0 - w || py > c.y0 + w) continue;
    out.emplace(x.h, x.k, x.l, static_cast<int>(std::lround(x.phi * 100)));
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
    // The triclinic run also crosses 180 degrees.
    PredHeader hd = make_header(s, s.sg == 1 ? 178 : 10, 4, distance, 95, 103, size);
    Engine engine;
    std::vector<PredRefl> out;
    std::string err;
    ASSERT_GT(engine.predict(hd, size, dmin, out, err), 0) << err;
    std::set<std::tuple<int, int, int>> twice;
    const std::set<Key> want = oracle(hd, size, dmin, 1e-3, twice);
    std::set<Key> got;
    std::set<std::tuple<int, int, int, int>> records;
    int key_prev = -1 << 30;
    for (const PredRefl& r : out) {
      EXPECT_TRUE(records.emplace(r.h, r.k, r.l, r.phi_key).second)
          << "record twice: " << r.h << " " << r.k << " " << r.l << " at " << r.phi;
      // Sorted by rotation angle; the turned vector lies on the Ewald sphere.
      EXPECT_LE(key_prev, r.phi_key);
      key_prev = r.phi_key;
      double x[3];
      for (int j = 0; j < 3; ++j)
        x[j] =
            hd.wavelength * (r.h * hd.recmat[j] + r.k * hd.recmat[3 + j] + r.l * hd.recmat[6 + j]);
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
    if (s.sg == 1) {
      EXPECT_GT(
          std::count_if(out.begin(), out.end(), [](const PredRefl& r) { return r.phi > 180; }), 50);
    }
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

TEST(ViewerPredict, SwungAndTiltedDetectorsLandWhereTheirGeometrySays) {
  const double pixel = 0.1;  // mm: the tolerance is a tenth of a pixel
  const double size = 200, dmin = 2.2;
  struct Case {
    double swing, tilt_x, tilt_y;
  } cases[] = {{20, 0, 0}, {0, 8, -6}, {20, 5, 7}, {0, 0, 0}};
  const Crystal crystals[] = {{1, {41, 47, 53, 82, 97, 104}, 12, -30, 47},
                              {5, {60, 40, 45, 90, 105, 90}, 5, 20, -10}};
  for (const Case& g : cases)
    for (const Crystal& s : crystals) {
      const std::string what = "swing " + std::to_string(g.swing) + " tilts " +
                               std::to_string(g.tilt_x) + " " + std::to_string(g.tilt_y) + " sg " +
                               std::to_string(s.sg);
      // The plate's centre at (20, -5) mm from the beam: the swing reaches
      // past its far edge.
      PredHeader hd = make_header(s, 10, 4, 120, 120, 95, size, g.swing, g.tilt_x, g.tilt_y);
      const Plate plate{120, 20, -5, size / 2, g.swing, g.tilt_x, g.tilt_y};
      Engine engine;
      std::vector<PredRefl> out;
      std::string err;
      ASSERT_GT(engine.predict(hd, size, dmin, out, err), 0) << what << ": " << err;
      // The crossings of the oracle that land on the plate, away from its
      // edges and the range ends.
      std::vector<Crossing> want;
      int near = 0;
      for (const Crossing& c : all_crossings(hd, dmin)) {
        double px, py;
        if (c.twice || !plate.land(c.ray, px, py) || c.phi - hd.phi_lo < 1e-3 ||
            hd.phi_hi - c.phi < 1e-3)
          continue;
        if (plate.on(px, py, 1e-3))
          want.push_back(c);
        else
          near += plate.on(px, py, -1e-3);
      }
      ASSERT_GT(want.size(), 100u) << what;
      std::size_t matched = 0;
      for (const PredRefl& r : out) {
        auto it = std::find_if(want.begin(), want.end(), [&](const Crossing& c) {
          return c.h == r.h && c.k == r.k && c.l == r.l && std::fabs(c.phi - r.phi) < 0.005;
        });
        if (it == want.end()) continue;
        ++matched;
        double px, py, length;
        ASSERT_TRUE(plate.land(it->ray, px, py, &length));
        EXPECT_NEAR(r.x_mm, px, 0.1 * pixel) << what << " " << r.h << " " << r.k << " " << r.l;
        EXPECT_NEAR(r.y_mm, py, 0.1 * pixel) << what << " " << r.h << " " << r.k << " " << r.l;
        EXPECT_EQ(r.phi_key, irof(it->phi * 100)) << what;
        EXPECT_EQ(r.x_units, static_cast<int>(r.x_mm / 0.0707));
        double inv_lp;
        const double corr = correction(*it, 120, length / 120, inv_lp);
        EXPECT_NEAR(r.corr, corr * 10000, 1.0) << what << " " << r.h << " " << r.k << " " << r.l;
        EXPECT_NEAR(r.sin2theta, std::sin(2 * std::asin(it->x.norm() / 2)), 1e-6);
        // The width term: a quarter of the vector's length off the Z axis
        // (before turning) over the inverse Lorentz-polarisation factor.
        EXPECT_NEAR(r.spread, 25 * std::hypot(it->x.x(), it->x.y()) / inv_lp, 1.0) << what;
      }
      // Every crossing on the plate is predicted, and nothing else but the
      // few within a micrometre of an edge or a range end.
      EXPECT_EQ(matched, want.size()) << what;
      EXPECT_LE(out.size(), want.size() + static_cast<std::size_t>(near) + 2) << what;
    }
}

TEST(ViewerPredict, SwungDetectorResolutionIsThatOfItsFarthestCorner) {
  // The plate's centre 30 mm towards -X from the beam, swung by 20 degrees
  // towards -X: its far corners reach higher angles than unswung.
  auto corner_angle = [](double swing) {
    const Plate plate{100, -30, 0, 50, swing, 0, 0};
    const Eigen::Matrix3d a = plate.axes();
    const Eigen::Vector3d n = a.col(2), beam(0, 0, -1);
    const Eigen::Vector3d b = 100 / beam.dot(n) * beam;
    double tth = 0;
    for (double x : {-80.0, 20.0})
      for (double y : {-50.0, 50.0})
        tth = std::max(tth, std::acos((b + x * a.col(0) + y * a.col(1)).normalized().dot(beam)));
    return tth;
  };
  for (double swing : {0.0, 20.0}) {
    PredHeader hd =
        make_header({19, {40, 50, 60, 90, 90, 90}, 0, 0, 0}, 0, 1, 100, 20, 50, 100, swing);
    Engine engine;
    std::vector<PredRefl> out;
    std::string err;
    ASSERT_GT(engine.predict(hd, 100, 0, out, err), 0) << err;
    EXPECT_NEAR(hd.dmin, 1.0 / (2 * std::sin(corner_angle(swing) / 2)), 1e-4) << "swing " << swing;
  }
  EXPECT_GT(corner_angle(20) - corner_angle(0), 5 * M_PI / 180);
}

// The engine's lines at each verbosity, and the reject counters against
// the oracle: on a plate whose edge passes 5 mm from the beam, a crossing is
// rejected in x (or y) when its ray reaches that edge's side of the sine
// limit (the ray to the edge's nearest point) during the range, widened by
// 0.1 degree, yet lands beyond the edge.
TEST(ViewerPredict, RejectCountersAndTraceLines) {
  const Crystal s{1, {41, 47, 53, 82, 97, 104}, 12, -30, 47};
  const double size = 200, D = 100, dmin = 2.5;
  for (int axis : {0, 1}) {
    // The beam 5 mm inside one edge: the plate's centre at -95 mm in x (or y).
    PredHeader hd = make_header(s, 10, 20, D, axis == 0 ? 5 : 100, axis == 1 ? 5 : 100, size);
    const Plate plate{D, axis == 0 ? -95.0 : 0.0, axis == 1 ? -95.0 : 0.0, size / 2, 0, 0, 0};
    const double sine = 5 / std::hypot(5, D);
    int want_x = 0, want_y = 0;
    for (const Crossing& c : all_crossings(hd, dmin)) {
      double px, py;
      if (!plate.land(c.ray, px, py) || c.phi - hd.phi_lo < 1e-6 || hd.phi_hi - c.phi < 1e-6)
        continue;
      const double dx = c.ray.x() / c.ray.norm();
      if (axis == 0 && dx <= sine && px > 5) ++want_x;
      if (axis == 1) {
        double bottom = 2;
        for (int i = 0; i <= 2000; ++i) {
          const double deg = hd.phi_lo - 0.1 + (hd.phi_hi - hd.phi_lo + 0.2) * i / 2000;
          const Eigen::Vector3d t =
              Eigen::AngleAxisd(-deg * M_PI / 180, Eigen::Vector3d::UnitX()) * c.x;
          bottom = std::min(bottom, t.y());
        }
        if (bottom <= sine && py > 5) ++want_y;
      }
    }
    ASSERT_GT(want_x + want_y, 3) << "axis " << axis;
    char* msg = nullptr;
    char* trace = nullptr;
    std::size_t msg_n = 0, trace_n = 0;
    EngineOutput output{2, open_memstream(&msg, &msg_n), open_memstream(&trace, &trace_n)};
    Engine engine;
    std::vector<PredRefl> out;
    std::string err;
    const int n = engine.predict(hd, size, dmin, out, err, output);
    std::fclose(output.messages);
    std::fclose(output.trace);
    const std::string m(msg, msg_n), t(trace, trace_n);
    std::free(msg);
    std::free(trace);
    ASSERT_GT(n, 0) << err;
    EXPECT_EQ(engine.counts().reject_x, want_x) << "axis " << axis;
    EXPECT_EQ(engine.counts().reject_y, want_y) << "axis " << axis;
    char line[200];
    std::snprintf(line, sizeof line,
                  "reject-lp = 0, reject-x = %d, reject-y = %d reject-circle = 0\n", want_x,
                  want_y);
    EXPECT_NE(m.find(line), std::string::npos) << m;
    EXPECT_NE(
        m.find("Resolution limit for this detector (specified by user):     2.500 Angstroms\n"),
        std::string::npos)
        << m;
    std::snprintf(line, sizeof line, "x0: %f, ix0: %f, y0: %f, iy0:%f\n", hd.ch[0].x0, hd.ch[0].ix0,
                  hd.ch[0].y0, hd.ch[0].iy0);
    EXPECT_NE(m.find(line), std::string::npos) << m;
    for (const std::string& want : {std::string("Orientation  for  with taper size:  200.0\n"),
                                    std::string(" will be varied slowest; "),
                                    std::string("limits on "), std::string(" hkls checked; "),
                                    "predict: beginning sort, npred = " + std::to_string(n) + "\n",
                                    "predict: number predicted: " + std::to_string(n) + "\n"})
      EXPECT_NE(t.find(want), std::string::npos) << want << "\n" << t.substr(0, 400);
    // The loop line of each slow value ends with the running counts.
    const auto last = t.rfind(" hkls checked; ");
    ASSERT_NE(last, std::string::npos);
    EXPECT_EQ(std::stol(t.substr(last + 15)), n);
    EXPECT_EQ(engine.counts().reject_lp + engine.counts().reject_circle, 0);
  }
  // Verbosity 1: the three lines on the message stream only; 0: nothing.
  for (int verbosity : {0, 1}) {
    PredHeader hd = make_header(s, 10, 4, D, 100, 100, size);
    char* msg = nullptr;
    char* trace = nullptr;
    std::size_t msg_n = 0, trace_n = 0;
    EngineOutput output{verbosity, open_memstream(&msg, &msg_n), open_memstream(&trace, &trace_n)};
    Engine engine;
    std::vector<PredRefl> out;
    std::string err;
    engine.predict(hd, size, 0, out, err, output);
    std::fclose(output.messages);
    std::fclose(output.trace);
    const std::string m(msg, msg_n);
    std::free(msg);
    std::free(trace);
    EXPECT_EQ(trace_n, 0u);
    if (verbosity == 0) {
      EXPECT_EQ(msg_n, 0u) << m;
    } else {
      EXPECT_EQ(std::count(m.begin(), m.end(), '\n'), 3) << m;
      EXPECT_EQ(m.rfind("Resolution limit for this detector: ", 0), 0u) << m;
    }
  }
}

TEST(ViewerPredict, RunawayAndImpossibleGeometriesAreRefused) {
  struct {
    Crystal crystal;
    double swing, tilt_y, resolution;
    const char* message;
  } cases[] = {
      {{195, {20000, 20000, 20000, 90, 90, 90}, 0, 0, 0},
       0,
       0,
       1.0,
       "limit MAX_INDEX_PAIRS exceeded"},
      {{1, {40, 50, 60, 90, 90, 90}, 0, 0, 0}, 90, 0, 2.0, "does not meet the detector"},
      // Swing and tilt about Y add up to a plate edge-on to the beam and beyond.
      {{1, {40, 50, 60, 90, 90, 90}, 0, 0, 0}, 60, 40, 2.0, "does not meet the detector"},
  };
  for (const auto& c : cases) {
    PredHeader hd = make_header(c.crystal, 0, 1, 100, 50, 50, 100, c.swing, 0, c.tilt_y);
    Engine engine;
    std::vector<PredRefl> out;
    std::string err;
    EXPECT_EQ(engine.predict(hd, 100, c.resolution, out, err), -1) << c.message;
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
    EXPECT_TRUE(out.empty());
  }
}

TEST(ViewerPredict, Inv3InvertsAndRefusesSingularMatrices) {
  const Mat3 m = {2e-3, 1e-4, -3e-4, 5e-4, -1.5e-3, 2e-4, 1e-4, 7e-4, 2.5e-3};
  Mat3 inv;
  ASSERT_EQ(inv3(m, inv), 0);
  const Eigen::Matrix3d want =
      Eigen::Map<const Eigen::Matrix<double, 3, 3, Eigen::RowMajor>>(m.data()).inverse();
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      EXPECT_NEAR(inv[3 * i + j], want(i, j), 1e-9 * std::fabs(want(i, j)) + 1e-9);
  const Mat3 singular[] = {{1, 2, 3, 2, 4, 6, 0, 1, 1}, {1e-7, 0, 0, 0, 1e-7, 0, 0, 0, 1e-7}};
  for (const Mat3& s : singular) EXPECT_EQ(inv3(s, inv), -1);
}

TEST(ViewerPredict, RecordsReachTheCallbackInPhiOrderAfterTheStart) {
  PredHeader hd =
      make_header({146, {60, 60, 40, 90, 90, 120}, 3, -22, 70}, -2, 10, 100, 100, 100, 200);
  Engine engine;
  int started = 0, stored = 0, prev = -1 << 30;
  std::string err;
  const int n = engine.predsubnfh_ccd(
      hd,
      [&] {
        EXPECT_EQ(stored, 0);
        ++started;
      },
      [&](const PredRefl& r) {
        EXPECT_EQ(started, 1);
        EXPECT_LE(prev, r.phi_key);
        EXPECT_EQ((r.k + r.l - r.h) % 3, 0);
        prev = r.phi_key;
        ++stored;
      },
      {}, 1, 200, 1.8, err);
  ASSERT_GT(n, 1000) << err;  // the store grows past its first batch
  EXPECT_EQ(stored, n);
  EXPECT_EQ(hd.npred, n);
  EXPECT_EQ(hd.npred_short, n);
  EXPECT_FLOAT_EQ(hd.dmin, 1.8f);
  EXPECT_NEAR(hd.res_term, 1 / (1.8 * 1.8), 1e-6);
  EXPECT_NEAR(hd.air_term, 0.001 * 100 + 0.15, 1e-6);
}

}  // namespace
