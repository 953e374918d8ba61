// The physical renderer against answers computed here from the geometry
// alone (Eigen for the vectors, the crossing found by bisection):
//  - an isolated reflection summed over pixels and its whole rotation
//    records F^2 P L, for a single block (also where its spot is narrower
//    than a pixel) and for a mosaic of blocks;
//  - its centroid lies where the diffracted ray meets the detector;
//  - the water ring lies at its radius, the background follows the
//    polarisation factor of its direction;
//  - Laue-symmetry mates share F^2, screw-axis absences are not drawn;
//  - the counting noise has the mean and variance of gain, pedestal and
//    read noise;
//  - bad parameters are refused by keyword, the examples' parameter files
//    are taken; render_run's files are read back by fabio.
#include <gtest/gtest.h>

#include <Eigen/Dense>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <numbers>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "render.hpp"
#include "test_support.hpp"

namespace {

using Eigen::Matrix3d;
using Eigen::Vector3d;
using kyp::render::RenderParams;
using kyp::render::RunRenderer;

constexpr double kDeg = std::numbers::pi / 180.0;

// A cubic P1 crystal of 25 A in a general orientation on a 1024 x 1024
// detector of 0.05 mm pixels at 100 mm: spots 80 pixels apart, about 1.3
// pixels wide; no background, no noise; a polarised beam with its electric
// vector oblique to the spindle.
struct CubicRun {
  RenderParams p;
  Matrix3d u;
  CubicRun() {
    u = Eigen::AngleAxisd(0.7, Vector3d(1, 2, 3).normalized()).toRotationMatrix();
    p.cell = {25, 25, 25, 90, 90, 90};
    p.space_group = 1;
    kyp::render::Mat3 um{};
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) um[i][j] = u(i, j);
    p.u_matrix = um;
    p.wavelength = 1.0;
    p.nx = p.ny = 1024;
    p.pixel_size = 0.05;
    p.distance_mm = 100.0;
    p.beam_x_mm = 25.9;
    p.beam_y_mm = 25.3;
    p.phi_start_deg = 0.0;
    p.osc_width_deg = 1.0;
    p.n_images = 30;
    p.crystal_cells = {24, 24, 24};
    p.domains = 1;
    p.mosaic_deg = 0.0;
    p.polarisation_fraction = 0.8;
    p.polarisation_axis = {1.0, 1.0, 0.0};
    p.background = 0.0;
    p.d_min = 3.0;
    p.mean_intensity = 1000.0;
    p.wilson_b = 0.0;
  }
};

// Where and how a reflection crosses the sphere, from the geometry alone.
struct Crossing {
  int h, k, l;
  double phi_deg;     // crossing angle
  double x_px, y_px;  // where the diffracted ray meets the detector
  double lp;          // P L
  double lorentz;     // L
};

Matrix3d rot_y(double t) {
  Matrix3d r;
  r << std::cos(t), 0, std::sin(t), 0, 1, 0, -std::sin(t), 0, std::cos(t);
  return r;
}

// Every crossing of the run found by bisection of |Ry(phi) r0 + s0| - 1/lambda
// on a 0.05 degree grid from -5 to 35 degrees.
std::vector<Crossing> crossings(const CubicRun& s) {
  const RenderParams& p = s.p;
  const Matrix3d ub = s.u / p.cell[0];
  const Vector3d s0(0, 0, 1.0 / p.wavelength);
  const Vector3d e1 = Vector3d(p.polarisation_axis[0], p.polarisation_axis[1], 0).normalized();
  const Vector3d e2 = Vector3d(0, 0, 1).cross(e1);
  const Vector3d spindle(0, 1, 0);
  std::vector<Crossing> out;
  const int n = static_cast<int>(p.cell[0] / p.d_min) + 1;
  for (int h = -n; h <= n; ++h)
    for (int k = -n; k <= n; ++k)
      for (int l = -n; l <= n; ++l) {
        const Vector3d r0 = ub * Vector3d(h, k, l);
        if (r0.norm() == 0 || r0.norm() > 1.0 / p.d_min) continue;
        auto f = [&](double phi) { return (rot_y(phi * kDeg) * r0 + s0).norm() - s0.norm(); };
        for (double a = -5.0; a < 35.0; a += 0.05) {
          double lo = a, hi = a + 0.05;
          if (f(lo) * f(hi) > 0) continue;
          for (int it = 0; it < 60; ++it) {
            const double mid = 0.5 * (lo + hi);
            (f(lo) * f(mid) <= 0 ? hi : lo) = mid;
          }
          const double phi = 0.5 * (lo + hi);
          const Vector3d sh = (rot_y(phi * kDeg) * r0 + s0).normalized();
          if (sh.z() <= 0) continue;
          const double lorentz = 1.0 / std::abs(spindle.dot(Vector3d(0, 0, 1).cross(sh)));
          const double pol = p.polarisation_fraction * (1 - std::pow(e1.dot(sh), 2)) +
                             (1 - p.polarisation_fraction) * (1 - std::pow(e2.dot(sh), 2));
          out.push_back({h, k, l, phi, (p.beam_x_mm + p.distance_mm * sh.x() / sh.z()) / p.pixel_size,
                         (p.beam_y_mm + p.distance_mm * sh.y() / sh.z()) / p.pixel_size, pol * lorentz, lorentz});
        }
      }
  return out;
}

// Photons (and their centroid) of each isolated crossing well inside the run
// and the detector, summed over a 21 x 21 pixel box and the images within 3
// degrees of its crossing; `want` is F^2 P L. Those close to the spindle
// (L above 10) are left out: their rocking curves are wider.
struct Measured {
  Crossing c;
  double photons = 0, want = 0, cx = 0, cy = 0;
  double d = 0;
  int first_image = 0;              // 0-based image of per_image[0]
  std::vector<double> per_image;    // photons of the box on each image summed
};

std::vector<Measured> measure(const CubicRun& s, double d_max) {
  RunRenderer r(s.p);
  std::vector<std::vector<float>> images;
  for (int i = 0; i < s.p.n_images; ++i) images.push_back(r.expected_image(i));
  std::map<std::tuple<int, int, int>, double> f2;
  for (const auto& t : r.truth().reflections) f2[{t.h, t.k, t.l}] = t.i_true;
  const std::vector<Crossing> all = crossings(s);
  std::vector<Measured> out;
  for (const Crossing& c : all) {
    const Vector3d r0 = s.u * Vector3d(c.h, c.k, c.l) / s.p.cell[0];
    if (1.0 / r0.norm() > d_max || c.phi_deg < 4 || c.phi_deg > 26 || c.lorentz > 10) continue;
    if (c.x_px < 20 || c.y_px < 20 || c.x_px > s.p.nx - 20 || c.y_px > s.p.ny - 20) continue;
    bool alone = true;
    for (const Crossing& o : all)
      if (&o != &c && std::abs(o.phi_deg - c.phi_deg) < 7 && std::hypot(o.x_px - c.x_px, o.y_px - c.y_px) < 30)
        alone = false;
    if (!alone || !f2.count({c.h, c.k, c.l})) continue;
    Measured m;
    m.c = c;
    m.want = f2[{c.h, c.k, c.l}] * c.lp;
    m.d = 1.0 / r0.norm();
    const int i0 = static_cast<int>(std::floor(c.phi_deg - 3)), i1 = static_cast<int>(std::floor(c.phi_deg + 3));
    m.first_image = i0;
    for (int i = i0; i <= i1; ++i) {
      double on_image = 0;
      for (int y = static_cast<int>(c.y_px) - 10; y <= static_cast<int>(c.y_px) + 10; ++y)
        for (int x = static_cast<int>(c.x_px) - 10; x <= static_cast<int>(c.x_px) + 10; ++x) {
          const double v = images[static_cast<std::size_t>(i)][static_cast<std::size_t>(y) * s.p.nx + x];
          on_image += v;
          m.cx += v * (x + 0.5);
          m.cy += v * (y + 0.5);
        }
      m.per_image.push_back(on_image);
      m.photons += on_image;
    }
    m.cx /= m.photons;
    m.cy /= m.photons;
    out.push_back(m);
  }
  return out;
}

TEST(Renderer, IsolatedReflectionRecordsF2TimesLorentzPolarisationAtItsGeometricPosition) {
  CubicRun s;
  const std::vector<Measured> ms = measure(s, 12.0);
  ASSERT_GE(ms.size(), 20u);
  double lp_lo = 1e9, lp_hi = 0;
  for (const Measured& m : ms) {
    SCOPED_TRACE(::testing::Message() << m.c.h << " " << m.c.k << " " << m.c.l << " phi " << m.c.phi_deg);
    EXPECT_NEAR(m.photons / m.want, 1.0, 1e-4);
    EXPECT_NEAR(m.cx, m.c.x_px, 0.01);
    EXPECT_NEAR(m.cy, m.c.y_px, 0.01);
    lp_lo = std::min(lp_lo, m.c.lp);
    lp_hi = std::max(lp_hi, m.c.lp);
  }
  // the checked reflections span a wide range of the factor
  EXPECT_GT(lp_hi / lp_lo, 2.0);
}

// On pixels of 0.125 mm the same spots are about half a pixel wide: sampled
// at the pixel's centre alone their photons would depend on where the spot
// falls within its pixel (by up to 1 % here, and 5 % at 0.15 mm). Blocks of
// 200 cells make spots of SD 0.16 pixel, which 2 x 2 points a pixel record
// up to 37 % off: unless SUBPIXELS is given the renderer takes more.
TEST(Renderer, SpotsNarrowerThanAPixelRecordTheirWholeIntensity) {
  struct Case {
    double pixel;
    int cells, subpixels, used;
  };
  for (const Case& tc : {Case{0.125, 24, 0, 2}, Case{0.05, 200, 0, 4}}) {
    CubicRun s;
    s.p.pixel_size = tc.pixel;
    s.p.nx = s.p.ny = static_cast<int>(51.2 / tc.pixel);
    s.p.crystal_cells = {tc.cells, tc.cells, tc.cells};
    s.p.subpixels = tc.subpixels;
    SCOPED_TRACE(::testing::Message() << tc.pixel << " mm pixels, blocks of " << tc.cells << " cells");
    EXPECT_EQ(RunRenderer(s.p).truth().params.subpixels, tc.used);
    const std::vector<Measured> ms = measure(s, 12.0);
    ASSERT_GE(ms.size(), 30u);
    for (const Measured& m : ms) {
      SCOPED_TRACE(::testing::Message() << m.c.h << " " << m.c.k << " " << m.c.l << " at " << m.c.x_px << " "
                                        << m.c.y_px);
      EXPECT_NEAR(m.photons / m.want, 1.0, 1e-3);
    }
  }
}

TEST(Renderer, MosaicBlocksKeepTheIntegratedIntensityAndSpreadAsDrawn) {
  CubicRun s;
  s.p.domains = 40;
  s.p.mosaic_deg = 0.4;
  const std::vector<Measured> ms = measure(s, 8.0);
  ASSERT_GE(ms.size(), 10u);
  for (const Measured& m : ms) {
    SCOPED_TRACE(::testing::Message() << m.c.h << " " << m.c.k << " " << m.c.l << " phi " << m.c.phi_deg);
    // P L averaged over blocks a few tenths of a degree apart
    EXPECT_NEAR(m.photons / m.want, 1.0, 1e-3);
  }
  RunRenderer r(s.p);
  const kyp::render::RenderTruth t = r.truth();
  EXPECT_NEAR(t.mosaic_true_deg, 0.4, 0.4 * 0.2);  // 40 blocks: a sample's spread
  EXPECT_NEAR(t.crystal_size[0], 24 * 25.0, 1e-9);
}

// Reflections close to the spindle's direction (a Lorentz factor of 10 to
// 60) in a mosaic crystal: their rocking curves span many images and their
// spots move along the arc about the beam as the blocks cross, yet the
// photons of a box that holds the moving spot, summed over every image,
// are the truth's intensity (F^2 times the blocks' mean P L) and what its
// fractions share out, and that mean P L is the geometric one of the
// crossing to within the spread of the blocks.
TEST(Renderer, ReflectionsNearTheSpindleRecordTheirWholeIntensityOverTheirImages) {
  CubicRun s;
  s.p.domains = 40;
  s.p.mosaic_deg = 0.5;
  RunRenderer r(s.p);
  std::vector<std::vector<float>> images;
  for (int i = 0; i < s.p.n_images; ++i) images.push_back(r.expected_image(i));
  const kyp::render::RenderTruth truth = r.truth();
  const std::vector<Crossing> all = crossings(s);
  int checked = 0, wide = 0;
  for (const Crossing& c : all) {
    const Vector3d r0 = s.u * Vector3d(c.h, c.k, c.l) / s.p.cell[0];
    if (c.lorentz < 10 || c.lorentz > 60 || 1.0 / r0.norm() < 6.0) continue;
    if (c.x_px < 40 || c.y_px < 40 || c.x_px > s.p.nx - 40 || c.y_px > s.p.ny - 40) continue;
    bool alone = true;
    for (const Crossing& o : all)
      if (&o != &c && std::hypot(o.x_px - c.x_px, o.y_px - c.y_px) < 60) alone = false;
    if (!alone) continue;
    const kyp::render::RenderedReflection* t = nullptr;
    for (const auto& q : truth.reflections)
      if (q.h == c.h && q.k == c.k && q.l == c.l && std::abs(q.phi_deg - c.phi_deg) < 1.0) t = &q;
    if (t == nullptr) continue;
    double recorded = 0;
    for (double f : t->fractions) recorded += f;
    if (recorded < 0.999) continue;  // its curve reaches beyond the run
    SCOPED_TRACE(::testing::Message() << c.h << " " << c.k << " " << c.l << " L " << c.lorentz);
    double photons = 0;
    for (int i = 0; i < s.p.n_images; ++i)
      for (int y = static_cast<int>(c.y_px) - 25; y <= static_cast<int>(c.y_px) + 25; ++y)
        for (int x = static_cast<int>(c.x_px) - 25; x <= static_cast<int>(c.x_px) + 25; ++x)
          photons += images[static_cast<std::size_t>(i)][static_cast<std::size_t>(y) * s.p.nx + x];
    EXPECT_NEAR(photons / t->intensity, 1.0, 2e-3);
    EXPECT_NEAR(recorded, 1.0, 2e-3);
    EXPECT_NEAR(t->lp / c.lp, 1.0, 0.15);
    ++checked;
    if (t->last_image - t->first_image >= 5) ++wide;
  }
  EXPECT_GE(checked, 3);
  EXPECT_GE(wide, 2);  // curves over six images or more among them
}

// The rocking curve of one reflection rendered on fine images, against the
// curve its mosaic model should give. A block turned by the rotation vector
// w moves a point r by w x r; at the crossing that shifts it across the
// sphere by w . v (v = r x n, n the sphere's normal) while the rotation
// moves it at (m . v) per radian (m the spindle): it crosses
// -w . v / (m . v) earlier. For a reflection in the plane normal to the
// spindle with the crystal's axes along the laboratory's, v lies along the
// spindle and the shift is the component w_y alone: the rocking curve is
// the drawn distribution of w_y, widened by the block's own shape
// transform (a cubic block of N cells of edge a spreads the point by
// 1 / (N a sqrt(2 pi)) in every direction).
struct RockingCase {
  const char* name;
  const char* model;  // the MOSAIC_MODEL line's values
  kyp::render::Vec3 axes;
  bool general;       // a general orientation and reflection (else U = 1, an h0l)
  int domains;
  double tolerance;   // largest difference of the two cumulative curves
};

double normal_cdf(double x) { return 0.5 * std::erfc(-x / std::sqrt(2.0)); }

// The cumulative distribution of w_y (radians) of each model of FWHM f.
double model_cdf(const std::string& model, double f, double fy, double x) {
  const double sigma = f * fy / (2.0 * std::sqrt(2.0 * std::log(2.0)));
  if (model == "UNIFORM") return std::clamp(x / (f * fy) + 0.5, 0.0, 1.0);
  if (model == "CAUCHY") {
    const double g = 0.5 * f * fy, t = kyp::render::kCauchyCutFwhm * f * fy;
    if (std::abs(x) >= t) return x > 0 ? 1.0 : 0.0;
    return 0.5 + std::atan(x / g) / (2.0 * std::atan(t / g));
  }
  if (model == "MIXTURE 0.3 3") return 0.7 * normal_cdf(x / sigma) + 0.3 * normal_cdf(x / (3.0 * sigma));
  return normal_cdf(x / sigma);
}

TEST(Renderer, RockingCurveFollowsTheMosaicModelDrawn) {
  const double fwhm = 0.5;
  const std::vector<RockingCase> cases = {
      {"normal blocks", "GAUSSIAN", {1, 1, 1}, false, 1500, 0.02},
      {"uniform blocks", "UNIFORM", {1, 1, 1}, false, 1500, 0.02},
      {"Cauchy blocks", "CAUCHY", {1, 1, 1}, false, 1500, 0.02},
      {"mixture of two widths", "MIXTURE 0.3 3", {1, 1, 1}, false, 1500, 0.02},
      {"anisotropic blocks", "GAUSSIAN", {0.5, 2, 1}, false, 1500, 0.02},
      {"continuous", "CONTINUOUS", {1, 1, 1}, false, 1, 0.002},
      {"continuous, anisotropic, general reflection", "CONTINUOUS", {0.5, 2, 1}, true, 1, 0.002},
      {"anisotropic blocks, general reflection", "GAUSSIAN", {0.5, 2, 1}, true, 1500, 0.02},
  };
  for (const RockingCase& tc : cases) {
    SCOPED_TRACE(tc.name);
    CubicRun s;
    if (!tc.general) {
      s.u = Matrix3d::Identity();
      s.p.u_matrix = kyp::render::Mat3{kyp::render::Vec3{1, 0, 0}, kyp::render::Vec3{0, 1, 0},
                                       kyp::render::Vec3{0, 0, 1}};
    }
    // spots of about 1.5 pixels (a block of 40 cells at 200 mm) on a
    // detector that holds the mosaic's spread of them
    s.p.d_min = 2.44;
    s.p.d_max = 2.56;
    s.p.crystal_cells = {40, 40, 40};
    s.p.distance_mm = 200.0;
    s.p.nx = s.p.ny = 1024;
    s.p.subpixels = 1;  // the curve is summed over whole spots: one point a pixel will do
    // (the beam off the detector: the spots of 2.5 A lie across it, those of
    // the general case off the plane normal to the spindle)
    s.p.beam_x_mm = tc.general ? -40.0 : -60.0;
    s.p.beam_y_mm = tc.general ? -40.0 : 25.6;
    // the reflection: well inside the detector, an h0l unless general (then
    // one well off the plane normal to the spindle)
    const Crossing* pick = nullptr;
    const std::vector<Crossing> all = crossings(s);
    for (const Crossing& c : all) {
      const double d = s.p.cell[0] / std::sqrt(double(c.h * c.h + c.k * c.k + c.l * c.l));
      if (d < 2.45 || d > 2.55 || c.phi_deg < 3 || c.phi_deg > 27 || c.lorentz > 12) continue;
      if (c.x_px < 300 || c.y_px < 300 || c.x_px > s.p.nx - 300 || c.y_px > s.p.ny - 300) continue;
      const Vector3d r = rot_y(c.phi_deg * kDeg) * s.u * Vector3d(c.h, c.k, c.l) / s.p.cell[0];
      if (tc.general ? std::abs(r.y()) < 0.25 * r.norm() : c.k != 0) continue;
      pick = &c;
      break;
    }
    ASSERT_NE(pick, nullptr);
    // the expected widths: the mosaic's across the sphere over the speed,
    // and the shape transform's
    const Vector3d r = rot_y(pick->phi_deg * kDeg) * s.u * Vector3d(pick->h, pick->k, pick->l) / s.p.cell[0];
    const Vector3d n = (r + Vector3d(0, 0, 1.0 / s.p.wavelength)).normalized();
    const Vector3d v = r.cross(n), m(0, 1, 0);
    const double sigma_w = fwhm * kDeg / (2.0 * std::sqrt(2.0 * std::log(2.0)));
    const Matrix3d cov = rot_y(pick->phi_deg * kDeg) * s.u *
                         Vector3d(tc.axes[0], tc.axes[1], tc.axes[2]).cwiseAbs2().asDiagonal() * s.u.transpose() *
                         rot_y(pick->phi_deg * kDeg).transpose() * sigma_w * sigma_w;
    const double sigma_mos = std::sqrt(v.dot(cov * v)) / std::abs(m.dot(v));
    const double sigma_shape =
        1.0 / (s.p.crystal_cells[0] * s.p.cell[0] * std::sqrt(2.0 * std::numbers::pi)) / std::abs(m.dot(v));
    // for the h0l the shift is w_y itself; in general the model is normal
    const std::string model = tc.general ? std::string("GAUSSIAN") : tc.model;
    const double fy = tc.general ? sigma_mos / sigma_w : tc.axes[1];

    s.p.mosaic_deg = fwhm;
    s.p.domains = tc.domains;
    s.p.mosaic_model = kyp::render::parse_render_params(std::string("MOSAIC_MODEL ") + tc.model, "x").mosaic_model;
    s.p.mixture_fraction = 0.3;
    s.p.mixture_ratio = 3.0;
    s.p.mosaic_axes = tc.axes;
    const double widest = model == "CAUCHY" ? 5.2 * fwhm * kDeg / 5.0 : model == "MIXTURE 0.3 3" ? 3.0 * sigma_mos : sigma_mos;
    const double reach = 5.0 * (widest + sigma_shape) / kDeg;
    s.p.osc_width_deg = 0.05;
    s.p.n_images = static_cast<int>(2.0 * reach / s.p.osc_width_deg);
    s.p.phi_start_deg = pick->phi_deg - reach;
    s.p.substeps = 2;
    // (only the reflections of its spacing are rendered)
    const double d_pick = s.p.cell[0] / std::sqrt(double(pick->h * pick->h + pick->k * pick->k + pick->l * pick->l));
    s.p.d_min = d_pick * 0.9999;
    s.p.d_max = d_pick * 1.0001;
    RunRenderer rr(s.p);
    for (int i = 0; i < s.p.n_images; ++i) (void)rr.expected_image(i);
    const kyp::render::RenderTruth t = rr.truth();
    const kyp::render::RenderedReflection* got = nullptr;
    for (const auto& x : t.reflections)
      if (x.h == pick->h && x.k == pick->k && x.l == pick->l && std::abs(x.phi_deg - pick->phi_deg) < 1) got = &x;
    ASSERT_NE(got, nullptr);
    double total = 0;
    for (double f : got->fractions) total += f;
    EXPECT_NEAR(total, 1.0, 2e-3);  // the whole curve lies on the images
    // the expected curve: the model's distribution convolved with the shape's normal
    auto convolved = [&](const std::string& mdl, double f_y, double x) {
      double sum = 0, wsum = 0;
      for (int j = -400; j <= 400; ++j) {
        const double u = j / 400.0 * 6.0;
        const double w = std::exp(-0.5 * u * u);
        sum += w * model_cdf(mdl, fwhm * kDeg, f_y, x - u * sigma_shape);
        wsum += w;
      }
      return sum / wsum;
    };
    // the test tells the models apart: a normal spread of the same variance
    // (of the same FWHM for the Cauchy one) is well off the curve
    const double fy_normal = model == "UNIFORM"         ? fy / std::sqrt(12.0) * 2.0 * std::sqrt(2.0 * std::log(2.0))
                             : model == "MIXTURE 0.3 3" ? fy * std::sqrt(0.7 + 0.3 * 9.0)
                                                        : fy;
    // The curve's shape against each: the largest difference of the
    // cumulative curves at the ends of the images, the expected one moved to
    // fit best (the blocks are centred on their mean, which a sample of a
    // heavy-tailed spread places a little off the distribution's centre)
    std::vector<double> ends, cums;
    double cum = 0, var = 0;
    const double start = s.p.phi_start_deg + (got->first_image - s.p.first_image) * s.p.osc_width_deg;
    for (std::size_t i = 0; i < got->fractions.size(); ++i) {
      const double mid = (start + (i + 0.5) * s.p.osc_width_deg - pick->phi_deg) * kDeg;
      var += got->fractions[i] / total * mid * mid;
      cum += got->fractions[i] / total;
      cums.push_back(cum);
      ends.push_back((start + (i + 1) * s.p.osc_width_deg - pick->phi_deg) * kDeg);
    }
    auto distance = [&](const std::string& mdl, double f_y) {
      double best = 1.0;
      for (int j = -20; j <= 20; ++j) {
        const double shift = j * 0.005 * fwhm * kDeg;
        double worst = 0.0;
        for (std::size_t i = 0; i < ends.size(); ++i)
          worst = std::max(worst, std::abs(cums[i] - convolved(mdl, f_y, ends[i] - shift)));
        best = std::min(best, worst);
      }
      return best;
    };
    const double worst = distance(model, fy), worst_normal = distance("GAUSSIAN", fy_normal);
    EXPECT_LT(worst, tc.tolerance);
    if (model != "GAUSSIAN" && tc.domains > 1) {
      EXPECT_GT(worst_normal, 1.5 * tc.tolerance);
    }
    if (model != "CAUCHY") {
      // the width: the model's variance and the shape's (and the images' own)
      double want = sigma_shape * sigma_shape + std::pow(s.p.osc_width_deg * kDeg, 2) / 12.0;
      if (model == "UNIFORM") want += std::pow(fwhm * kDeg * fy, 2) / 12.0;
      else if (model == "MIXTURE 0.3 3") want += (0.7 + 0.3 * 9.0) * std::pow(sigma_w * fy, 2);
      else want += std::pow(sigma_w * fy, 2);
      EXPECT_NEAR(std::sqrt(var / want), 1.0, tc.domains > 1 ? 0.04 : 0.003);
    }
    if (tc.domains == 1) {
      // the truth's width of the continuous model
      EXPECT_NEAR(got->sigma_phi_deg * kDeg / std::hypot(sigma_mos, sigma_shape), 1.0, 1e-3);
      for (int i = 0; i < 3; ++i) EXPECT_NEAR(t.mosaic_true_axes[i], fwhm * tc.axes[i], 1e-9);
    } else if (model == "GAUSSIAN") {
      for (int i = 0; i < 3; ++i) EXPECT_NEAR(t.mosaic_true_axes[i] / (fwhm * tc.axes[i]), 1.0, 0.05);
    }
  }
}

// Planted per-image factors: each image's photons of a reflection are the
// unplanted ones times K_n exp(-B_n / (2 d^2)) (the scaling program's model,
// s = 1 / (2 d^2)), B large enough that another convention (exp(-B / d^2),
// exp(-B / (4 d^2))) would miss by far; the truth's fractions stay those of
// the geometry, so that the recorded photons are F^2 P L sum_n f_n K_n
// exp(-B_n / (2 d^2)); the factors go into the truth file's parameters.
TEST(Renderer, PlantedScaleAndBMultiplyEachImagesPhotons) {
  CubicRun plain;
  plain.p.mosaic_deg = 0.4;  // parts on two or three images
  plain.p.domains = 10;
  CubicRun planted = plain;
  for (int i = 0; i < planted.p.n_images; ++i) {
    planted.p.image_scale.push_back(1.0 + 0.2 * std::sin(1.3 * i));
    planted.p.image_b.push_back(30.0 * std::cos(0.7 * i));
  }
  const std::vector<Measured> a = measure(plain, 8.0), b = measure(planted, 8.0);
  ASSERT_EQ(a.size(), b.size());
  ASSERT_GE(a.size(), 10u);
  RunRenderer r(planted.p);
  for (int i = 0; i < planted.p.n_images; ++i) (void)r.expected_image(i);
  const kyp::render::RenderTruth t = r.truth();
  int split = 0;
  for (std::size_t n = 0; n < a.size(); ++n) {
    SCOPED_TRACE(::testing::Message() << a[n].c.h << " " << a[n].c.k << " " << a[n].c.l);
    ASSERT_EQ(a[n].per_image.size(), b[n].per_image.size());
    const kyp::render::RenderedReflection* x = nullptr;  // the truth record of this crossing
    for (const auto& y : t.reflections)
      if (y.h == a[n].c.h && y.k == a[n].c.k && y.l == a[n].c.l && std::abs(y.phi_deg - a[n].c.phi_deg) < 0.5) x = &y;
    ASSERT_NE(x, nullptr);
    double want = 0;
    int parts = 0;
    for (std::size_t i = 0; i < a[n].per_image.size(); ++i) {
      const int image = a[n].first_image + static_cast<int>(i);
      const double k = planted.p.image_scale[image] * std::exp(-planted.p.image_b[image] / (2 * a[n].d * a[n].d));
      EXPECT_NEAR(b[n].per_image[i], k * a[n].per_image[i], 1e-5 * a[n].photons + 1e-9) << "image " << image;
      if (a[n].per_image[i] > 0.05 * a[n].photons) ++parts;
      const int number = image + planted.p.first_image;  // the truth counts file numbers
      if (number >= x->first_image && number <= x->last_image)
        want += x->intensity * x->fractions[static_cast<std::size_t>(number - x->first_image)] * k;
    }
    if (parts > 1) ++split;
    EXPECT_NEAR(b[n].photons / want, 1.0, 1e-4);
  }
  EXPECT_GT(split, 3);  // reflections whose parts carry different factors
  const std::string text = kyp::render::format_render_params(t.params);
  EXPECT_NE(text.find("\nIMAGE_SCALE 1 1.19271163708 "), std::string::npos) << text;
  EXPECT_NE(text.find("\nIMAGE_B 30 22.9452656185 "), std::string::npos) << text;
  const RenderParams back = kyp::render::parse_render_params(text, "x");
  ASSERT_EQ(back.image_b.size(), planted.p.image_b.size());
  for (std::size_t i = 0; i < back.image_b.size(); ++i) EXPECT_NEAR(back.image_b[i], planted.p.image_b[i], 1e-9);
}

TEST(Renderer, WaterRingAtItsRadiusAndBackgroundPolarisedByDirection) {
  CubicRun s;
  s.p.mean_intensity = 0;
  s.p.background = 10;
  s.p.ring_d = 3.2;
  s.p.ring_fwhm = 0.01;
  s.p.ring_peak = 100;
  s.p.beam_x_mm = 10.0;  // room for the ring along +x
  RunRenderer r(s.p);
  const std::vector<float>& bg = r.background();
  const int row = static_cast<int>(s.p.beam_y_mm / s.p.pixel_size);
  int best = 0;
  for (int x = 0; x < s.p.nx; ++x)
    if (bg[static_cast<std::size_t>(row) * s.p.nx + x] > bg[static_cast<std::size_t>(row) * s.p.nx + best]) best = x;
  const double radius = s.p.distance_mm * std::tan(2 * std::asin(s.p.wavelength / (2 * s.p.ring_d)));
  const double dy = (row + 0.5) * s.p.pixel_size - s.p.beam_y_mm;
  const double at = std::sqrt(std::pow((best + 0.5) * s.p.pixel_size - s.p.beam_x_mm, 2) + dy * dy);
  EXPECT_NEAR(at, radius, s.p.pixel_size);

  // inside the ring: the flat level times the obliquity and the polarisation
  // factor of the pixel's direction
  const Vector3d e1 = Vector3d(1, 1, 0).normalized(), e2 = Vector3d(0, 0, 1).cross(e1);
  for (const auto& [x, y] : std::vector<std::pair<int, int>>{{400, 506}, {200, 900}, {210, 100}, {500, 300}}) {
    const Vector3d v((x + 0.5) * s.p.pixel_size - s.p.beam_x_mm, (y + 0.5) * s.p.pixel_size - s.p.beam_y_mm,
                     s.p.distance_mm);
    const Vector3d sh = v.normalized();
    if (2 * std::asin(0.5 * (sh - Vector3d(0, 0, 1)).norm()) > 0.8 * std::atan(radius / s.p.distance_mm)) continue;
    const double pol = 0.8 * (1 - std::pow(e1.dot(sh), 2)) + 0.2 * (1 - std::pow(e2.dot(sh), 2));
    EXPECT_NEAR(bg[static_cast<std::size_t>(y) * s.p.nx + x] / (10 * std::pow(sh.z(), 3) * pol), 1.0, 1e-5)
        << x << " " << y;
  }
}

TEST(Renderer, LaueMatesShareTheirIntensityAndScrewAbsencesAreNotDrawn) {
  RenderParams p;
  p.cell = {40, 40, 30, 90, 90, 90};
  p.space_group = 96;  // P 43 21 2
  p.rotation_deg = {5, 20, 0};
  p.nx = p.ny = 384;
  p.pixel_size = 0.2;
  p.distance_mm = 60;
  p.beam_x_mm = p.beam_y_mm = 38.4;
  p.n_images = 90;
  p.osc_width_deg = 2;
  p.domains = 1;
  p.d_min = 3.0;
  p.crystal_cells = {10, 10, 10};
  RunRenderer r(p);
  for (int i = 0; i < p.n_images; ++i) (void)r.expected_image(i);
  std::map<std::tuple<int, int, int>, double> f2;
  int axial = 0;
  for (const auto& t : r.truth().reflections) {
    f2[{t.h, t.k, t.l}] = t.i_true;
    if (t.h == 0 && t.k == 0) {
      ++axial;
      EXPECT_EQ(t.l % 4, 0) << "00" << t.l;
    }
    if (t.k == 0 && t.l == 0) {
      EXPECT_EQ(t.h % 2, 0) << t.h << "00";
    }
    if (t.h == 0 && t.l == 0) {
      EXPECT_EQ(t.k % 2, 0) << "0" << t.k << "0";
    }
  }
  int pairs = 0;
  for (const auto& [hkl, v] : f2) {
    const auto [h, k, l] = hkl;
    // 4-fold about c, 2-fold about a, Friedel
    for (const auto& mate : {std::tuple{-k, h, l}, std::tuple{h, -k, -l}, std::tuple{-h, -k, -l}, std::tuple{k, h, -l}}) {
      const auto it = f2.find(mate);
      if (it == f2.end()) continue;
      ++pairs;
      EXPECT_EQ(it->second, v) << h << " " << k << " " << l;
    }
  }
  EXPECT_GT(pairs, 100);
  EXPECT_GT(f2.size(), 500u);
  EXPECT_GT(axial, 0);
}

TEST(Renderer, CountingNoiseHasTheMeanAndVarianceOfGainPedestalAndReadNoise) {
  RenderParams p;
  p.nx = p.ny = 1024;
  p.gain = 2.0;
  p.pedestal = 40;
  p.read_noise = 3.0;
  p.mean_intensity = 0;
  RunRenderer r(p);
  const std::vector<float> flat(static_cast<std::size_t>(p.nx) * p.ny, 100.0f);
  const std::vector<std::uint16_t> img = r.detector_image(0, flat);
  double m1 = 0, m2 = 0;
  for (std::uint16_t v : img) {
    m1 += v;
    m2 += double(v) * v;
  }
  const double n = static_cast<double>(img.size());
  const double mean = m1 / n, var = m2 / n - mean * mean;
  EXPECT_NEAR(mean, 2.0 * 100 + 40, 0.15);
  // Poisson photons times the gain squared, read noise and the rounding
  EXPECT_NEAR(var / (4.0 * 100 + 9 + 1.0 / 12), 1.0, 0.02);
  EXPECT_EQ(r.detector_image(0, flat), img);  // the same seed and image: the same noise
  EXPECT_NE(r.detector_image(1, flat), img);
}

// A point-spread function keeps a spot's photons, spreads them as the
// Gaussian (and its tail) given, and lowers the variance of single pixels on a
// flat field by the sum of the squared 2-d taps while keeping their mean.
TEST(Renderer, PointSpreadFunctionKeepsPhotonsAndCorrelatesTheNoise) {
  struct Case {
    double sigma, fraction, tail;
  };
  for (const Case c : {Case{1.0, 0.0, 0.0}, Case{0.7, 0.2, 4.0}}) {
    SCOPED_TRACE(c.sigma);
    RenderParams p;
    p.nx = p.ny = 256;
    p.mean_intensity = 0;
    p.psf_sigma = c.sigma;
    p.psf_tail_fraction = c.fraction;
    p.psf_tail_sigma = c.tail;
    RunRenderer r(p);
    const auto at = [&](const std::vector<std::uint16_t>& img, int x, int y) {
      return static_cast<double>(img[static_cast<std::size_t>(y) * p.nx + x]);
    };
    // a point of 60,000 photons in the middle
    std::vector<float> point(static_cast<std::size_t>(p.nx) * p.ny, 0.0f);
    point[static_cast<std::size_t>(128) * p.nx + 128] = 60000.0f;
    const std::vector<std::uint16_t> spot = r.detector_image(0, point);
    double total = 0, m2 = 0;
    for (int y = 0; y < p.ny; ++y)
      for (int x = 0; x < p.nx; ++x) {
        total += at(spot, x, y);
        m2 += at(spot, x, y) * ((x - 128) * (x - 128) + (y - 128) * (y - 128));
      }
    EXPECT_NEAR(total / 60000.0, 1.0, 0.02);  // Poisson on the point, the rounding on the pixels
    // the second moment about the point: 2 sigma^2 (+ 1/6 for the pixel's width)
    const double var2 = (1 - c.fraction) * (c.sigma * c.sigma) + c.fraction * c.tail * c.tail;
    EXPECT_NEAR(m2 / total, 2.0 * var2 + 1.0 / 6.0, 0.06 * (2.0 * var2 + 1.0 / 6.0));
    // a flat field of 400 photons per pixel, far from the edges
    const std::vector<float> flat(static_cast<std::size_t>(p.nx) * p.ny, 400.0f);
    const std::vector<std::uint16_t> img = r.detector_image(0, flat);
    double s1 = 0, s2 = 0, n = 0;
    for (int y = 40; y < p.ny - 40; ++y)
      for (int x = 40; x < p.nx - 40; ++x) {
        s1 += at(img, x, y);
        s2 += at(img, x, y) * at(img, x, y);
        ++n;
      }
    const double mean = s1 / n, var = s2 / n - mean * mean;
    EXPECT_NEAR(mean, 400.0, 0.5);
    // the taps' squares: a core Gaussian's sum over pixels of its square is
    // about 1 / (4 pi sigma^2); the tail's, likewise, with the cross term
    const auto g2 = [](double a, double b) { return 1.0 / (2.0 * M_PI * (a * a + b * b)); };
    const double f = c.fraction;
    const double share = (1 - f) * (1 - f) * g2(c.sigma, c.sigma) +
                         (f > 0 ? 2 * f * (1 - f) * g2(c.sigma, c.tail) + f * f * g2(c.tail, c.tail) : 0.0);
    EXPECT_NEAR(var / (400.0 * share + 1.0 / 12), 1.0, 0.15) << var;
  }
}

TEST(Renderer, BadParametersAreRefusedByKeyword) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"DOMAINS 0\n", "DOMAINS"},
      {"POLARISATION 0.9 0 0 1\n", "POLARISATION"},
      {"POLARISATION 1.5 0 1 0\n", "POLARISATION"},
      {"CRYSTAL_CELLS 8 0 16\n", "CRYSTAL_CELLS"},
      {"WATER_RING 0 0.05 10\n", "WATER_RING"},
      {"SUBSTEPS 0\n", "SUBSTEPS"},
      {"SUBPIXELS 9\n", "SUBPIXELS"},
      {"SPACEGROUP 999\n", "SPACEGROUP"},
      {"MOSAIC_MODEL LORENTZ\n", "MOSAIC_MODEL"},
      {"MOSAIC_MODEL MIXTURE 0.3\n", "MOSAIC_MODEL"},
      {"MOSAIC_MODEL MIXTURE 1.5 3\n", "MOSAIC_MODEL"},
      {"MOSAIC_MODEL UNIFORM 2\n", "MOSAIC_MODEL"},
      {"MOSAIC_AXES 1 -1 1\n", "MOSAIC_AXES"},
      {"PSF -1\n", "PSF"},
      {"PSF 1 0.2\n", "PSF"},
      {"PSF 1 0.2 0.5\n", "PSF"},
      {"MOSAIC 3\nMOSAIC_AXES 1 1 4\n", "MOSAIC_AXES"},
      {"PHI 0 1 3\nIMAGE_SCALE 1 1\n", "IMAGE_SCALE: 2 values for 3 images"},
      {"PHI 0 1 2\nIMAGE_SCALE 1 0\n", "IMAGE_SCALE"},
      {"PHI 0 1 2\nIMAGE_B 1 2 3\n", "IMAGE_B: 3 values for 2 images"},
  };
  for (const auto& [text, key] : cases) {
    try {
      RunRenderer r(kyp::render::parse_render_params(text, "bad.rp"));
      ADD_FAILURE() << text << " was accepted";
    } catch (const kyp::sim::SimulationError& e) {
      EXPECT_NE(std::string(e.what()).find(key), std::string::npos) << e.what();
    }
  }
  try {
    (void)kyp::render::parse_render_params("CELL 1 2 3\nMOSAIK 0.3\n", "bad.rp");
    ADD_FAILURE() << "accepted";
  } catch (const kyp::sim::SimulationError& e) {
    EXPECT_NE(std::string(e.what()).find("bad.rp: line 1: keyword CELL"), std::string::npos) << e.what();
  }
  // the parameter file written back reads as the same parameters (a mosaic
  // model and its axes too)
  RenderParams p = CubicRun().p;
  p.mosaic_model = kyp::render::MosaicModel::mixture;
  p.mixture_fraction = 0.25;
  p.mosaic_axes = {0.5, 1.0, 2.0};
  p.psf_sigma = 0.8;
  p.psf_tail_fraction = 0.1;
  p.psf_tail_sigma = 3.0;
  EXPECT_EQ(kyp::render::format_render_params(kyp::render::parse_render_params(kyp::render::format_render_params(p), "x")),
            kyp::render::format_render_params(p));
}

// The parameter files the example and the scoring set render from are read
// and checked as render_run does before it renders (a line it refuses stops
// the whole set).
TEST(Renderer, EveryParameterFileOfTheExamplesIsTaken) {
  const std::filesystem::path examples = std::filesystem::path(SUITE_SOURCE_DIR) / "examples";
  std::vector<std::filesystem::path> files;
  for (const auto& dir : {examples, examples / "render_set"})
    for (const auto& e : std::filesystem::directory_iterator(dir))
      if (e.path().extension() == ".rp") files.push_back(e.path());
  ASSERT_GE(files.size(), 3u);
  for (const auto& f : files) {
    SCOPED_TRACE(f.string());
    try {
      kyp::render::check_render_params(kyp::render::read_render_params(f));
    } catch (const kyp::sim::SimulationError& e) {
      ADD_FAILURE() << e.what();
    }
  }
}

TEST(Renderer, RenderRunFilesReadBackByFabio) {
  suite_test::TempDir dir("render_run files");
  suite_test::write_file(dir / "run.rp",
                         "CELL 40 40 30 90 90 90\nSPACEGROUP 96\nDETECTOR 300 200 0.2\nDISTANCE 80\n"
                         "BEAM 31.0 19.6\nPHI 10 0.5 2\nFIRST_IMAGE 7\nDOMAINS 4\nRESOLUTION 3\n"
                         "BACKGROUND 30\nPEDESTAL 40\nGAIN 1.5\nCRYSTAL_CELLS 8 8 16\n");
  auto r = suite_test::run_program({suite_test::bin_path("render_run"), "run.rp", "out dir"}, "", dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string truth = suite_test::read_file(dir / "out dir" / "truth.txt");
  EXPECT_EQ(truth.rfind("# Rendered", 0), 0u);
  EXPECT_NE(truth.find("\nKYP_RENDER_TRUTH 1\n"), std::string::npos);
  EXPECT_NE(truth.find("\nCRYSTAL_SIZE 320 320 480 "), std::string::npos);
  EXPECT_NE(truth.find("\nTEMPLATE img_###.img\n"), std::string::npos);
  EXPECT_NE(truth.find("\nREFLECTIONS "), std::string::npos);
  const std::string py = SUITE_PYTHON;
  if (py.empty()) GTEST_SKIP() << "no python3 with fabio";
  const char* script =
      "import sys, fabio, numpy\n"
      "im = fabio.open(sys.argv[1])\n"
      "h = im.header\n"
      "print(im.data.shape[1], im.data.shape[0], h['BEAM_CENTER_X'], h['BEAM_CENTER_Y'], h['OSC_START'],\n"
      "      h['OSC_RANGE'], h['PIXEL_SIZE'], h['DISTANCE'], float(numpy.median(im.data[:40, :])))\n";
  r = suite_test::run_program({py, "-c", script, "out dir/img_008.img"}, "", dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  std::istringstream in(r.out);
  int w = 0, h = 0;
  double bx = 0, by = 0, start = 0, range = 0, pixel = 0, dist = 0, mean = 0;
  in >> w >> h >> bx >> by >> start >> range >> pixel >> dist >> mean;
  EXPECT_EQ(w, 300);
  EXPECT_EQ(h, 200);
  EXPECT_EQ(bx, 19.6);  // slow axis
  EXPECT_EQ(by, 31.0);  // fast axis
  EXPECT_EQ(start, 10.5);
  EXPECT_EQ(range, 0.5);
  EXPECT_EQ(pixel, 0.2);
  EXPECT_EQ(dist, 80);
  // pedestal plus the gain times the background below normal incidence
  // (obliquity and the unpolarised factor)
  EXPECT_GT(mean, 40 + 1.5 * 30 * 0.6);
  EXPECT_LT(mean, 40 + 1.5 * 30 * 0.97);
  r = suite_test::run_program({suite_test::bin_path("render_run"), "missing.rp", "out"}, "", dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("missing.rp"), std::string::npos) << r.err;
}

}  // namespace
