// Tests of the run simulator against independent reasoning: Bragg's law and
// the flat-detector geometry, Gaussian rocking curves, counting statistics,
// lattice-centring absences, and the files it writes.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <numbers>
#include <tuple>

#include "simulate.hpp"
#include "smv_read.hpp"
#include "test_support.hpp"

namespace {

using kyp::sim::SimReflection;
using kyp::sim::SimulationParams;
using kyp::sim::Truth;

constexpr double kDeg = std::numbers::pi / 180.0;

double gauss_cdf(double x) { return 0.5 * std::erfc(-x / std::sqrt(2.0)); }

// A cubic crystal with U = identity (a* along x, b* along the spindle y, c*
// along the beam z) on a small detector.
SimulationParams cubic_params() {
  SimulationParams p;
  p.cell = {50.0, 50.0, 50.0, 90.0, 90.0, 90.0};
  p.space_group = 195;  // P 2 3
  p.rotation_deg = {0.0, 0.0, 0.0};
  p.wavelength = 1.0;
  p.nx = p.ny = 512;
  p.pixel_size = 0.2;
  p.distance_mm = 100.0;
  p.beam_x_mm = 51.3;
  p.beam_y_mm = 50.9;
  p.phi_start_deg = -5.0;
  p.osc_width_deg = 0.5;
  p.n_images = 20;
  p.mosaic_deg = 0.4;
  p.divergence_deg = 0.0;
  p.d_min = 3.0;
  p.mean_intensity = 1000.0;
  p.wilson_b = 0.0;
  return p;
}

const SimReflection* find(const Truth& t, int h, int k, int l) {
  for (const SimReflection& r : t.reflections) {
    if (r.h == h && r.k == k && r.l == l) return &r;
  }
  return nullptr;
}

// Every reflection lands where Bragg's law puts it on a flat detector normal
// to the beam: at D tan(2 theta) from the beam centre, with 2 theta from the
// cell's d spacing, and its spindle (y) offset is D k b* lambda / cos(2 theta)
// because the spindle component of the reciprocal vector never changes.
TEST(SimulateGeometry, SpotsLieAtBraggDistanceScaledPositions) {
  struct Case {
    double distance, wavelength;
  };
  for (const Case c : {Case{100.0, 1.0}, Case{200.0, 1.0}, Case{150.0, 1.5}}) {
    SCOPED_TRACE(testing::Message() << "distance " << c.distance << " lambda " << c.wavelength);
    SimulationParams p = cubic_params();
    p.distance_mm = c.distance;
    p.wavelength = c.wavelength;
    p.nx = p.ny = 4000;  // catch every spot
    p.beam_x_mm = p.beam_y_mm = 400.0;
    const Truth t = kyp::sim::predict_run(p);
    ASSERT_GT(t.reflections.size(), 100u);
    for (const SimReflection& r : t.reflections) {
      const double d = 50.0 / std::sqrt(double(r.h * r.h + r.k * r.k + r.l * r.l));
      ASSERT_NEAR(r.d, d, 1e-9);
      const double two_theta = 2.0 * std::asin(c.wavelength / (2.0 * d));
      const double dx = r.x_px * p.pixel_size - p.beam_x_mm;
      const double dy = r.y_px * p.pixel_size - p.beam_y_mm;
      ASSERT_NEAR(std::hypot(dx, dy), c.distance * std::tan(two_theta), 1e-6);
      ASSERT_NEAR(dy, c.distance * (r.k / 50.0) * c.wavelength / std::cos(two_theta), 1e-6);
    }
  }
}

// (h 0 0) of the unrotated crystal lies along x and meets the sphere when
// sin(phi) = lambda h / (2 a); a crystal turned by psi about the spindle meets
// it psi earlier. The spot sits on the horizontal line through the beam.
TEST(SimulateGeometry, RotationAngleOfAxialReflection) {
  for (const double psi : {0.0, 3.0, -2.0}) {
    SCOPED_TRACE(testing::Message() << "psi " << psi);
    SimulationParams p = cubic_params();
    p.rotation_deg = {0.0, psi, 0.0};
    p.phi_start_deg = -20.0;
    p.n_images = 80;
    const Truth t = kyp::sim::predict_run(p);
    for (int h = 1; h <= 4; ++h) {
      const SimReflection* r = find(t, h, 0, 0);
      ASSERT_NE(r, nullptr) << "h " << h;
      EXPECT_NEAR(r->phi_deg, std::asin(h / 100.0) / kDeg - psi, 1e-9);
      EXPECT_NEAR(r->y_px * p.pixel_size, p.beam_y_mm, 1e-9);
      EXPECT_GT(r->x_px * p.pixel_size, p.beam_x_mm);
    }
  }
}

// The truth in the documented frame: a spot's position and rotation angle,
// projected back (beam along +z, spindle +y, detector x and y along the
// laboratory x and y, distance along the beam), give UB (h, k, l).
TEST(SimulateGeometry, TruthBackProjectsOntoTheOrientationMatrix) {
  SimulationParams p = kyp::sim::example_params();
  p.n_images = 3;
  p.cell = {61.0, 72.0, 83.0, 80.0, 95.0, 105.0};
  p.space_group = 1;
  const Truth t = kyp::sim::predict_run(p);
  ASSERT_GT(t.reflections.size(), 500u);
  const double lambda = p.wavelength;
  for (const SimReflection& r : t.reflections) {
    const double X = r.x_px * p.pixel_size - p.beam_x_mm;
    const double Y = r.y_px * p.pixel_size - p.beam_y_mm;
    const double R = std::sqrt(X * X + Y * Y + p.distance_mm * p.distance_mm);
    const double v[3] = {X / (lambda * R), Y / (lambda * R), p.distance_mm / (lambda * R) - 1 / lambda};
    // Turn back by -phi about +y.
    const double c = std::cos(-r.phi_deg * kDeg), s = std::sin(-r.phi_deg * kDeg);
    const double v0[3] = {c * v[0] + s * v[2], v[1], -s * v[0] + c * v[2]};
    for (int i = 0; i < 3; ++i) {
      const double want = t.ub[i][0] * r.h + t.ub[i][1] * r.k + t.ub[i][2] * r.l;
      ASSERT_NEAR(v0[i], want, 1e-6) << r.h << " " << r.k << " " << r.l << " component " << i;
    }
  }
}

// The integration program's frame (beam along X, spindle along Z, rotation
// about Z, reciprocal lengths in units of 1/lambda): every reflection lies on
// the sphere of radius 1 about -X at its rotation angle, and the spindle
// component scaled by the distance over the beam component of the diffracted
// ray is the spot's y offset.
TEST(SimulateGeometry, IntegrationFrameMatrixPutsReflectionsOnTheSphere) {
  SimulationParams p = kyp::sim::example_params();
  p.wavelength = 1.3;
  p.n_images = 4;
  const Truth t = kyp::sim::predict_run(p);
  const kyp::sim::Mat3 a = kyp::sim::integration_amat(t);
  for (const SimReflection& r : t.reflections) {
    double x[3];
    for (int i = 0; i < 3; ++i) x[i] = a[i][0] * r.h + a[i][1] * r.k + a[i][2] * r.l;
    const double c = std::cos(r.phi_deg * kDeg), s = std::sin(r.phi_deg * kDeg);
    const double xr[3] = {c * x[0] - s * x[1], s * x[0] + c * x[1], x[2]};
    ASSERT_NEAR(std::hypot(xr[0] + 1.0, xr[1], xr[2]), 1.0, 1e-9);
    const double dy_mm = r.y_px * p.pixel_size - p.beam_y_mm;
    ASSERT_NEAR(dy_mm, p.distance_mm * xr[2] / (1.0 + xr[0]), 1e-6);
    const double dx_mm = r.x_px * p.pixel_size - p.beam_x_mm;
    ASSERT_NEAR(dx_mm, p.distance_mm * xr[1] / (1.0 + xr[0]), 1e-6);
  }
}

TEST(SimulateGeometry, OrientationMatrixColumnsAreReciprocalAxes) {
  SimulationParams p = cubic_params();
  p.cell = {40.0, 50.0, 60.0, 90.0, 90.0, 90.0};
  p.rotation_deg = {10.0, 0.0, 0.0};
  const kyp::sim::Mat3 ub = kyp::sim::orientation_matrix(p);
  // a* = (1/40, 0, 0); b* and c* turned by 10 degrees about x.
  const double c = std::cos(10 * kDeg), s = std::sin(10 * kDeg);
  const double want[3][3] = {{1 / 40.0, 0, 0}, {0, c / 50.0, -s / 60.0}, {0, s / 50.0, c / 60.0}};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(ub[i][j], want[i][j], 1e-12) << i << "," << j;
  // A monoclinic B matrix reproduces the cell's metric: |c| = 1 / B33 and
  // a* . c* = cos(beta*) a* c*.
  const kyp::sim::Mat3 b = kyp::sim::b_matrix({50.0, 60.0, 70.0, 90.0, 100.0, 90.0});
  EXPECT_NEAR(1.0 / b[2][2], 70.0, 1e-9);
  EXPECT_NEAR(b[0][0], 1.0 / (50.0 * std::sin(100 * kDeg)), 1e-12);
  const double cstar = std::hypot(b[0][2], b[1][2], b[2][2]);
  EXPECT_NEAR(b[0][2] / cstar, std::cos(80 * kDeg), 1e-12);
}

// The partial fractions are the Gaussian rocking curve integrated over each
// image and sum to one for a reflection recorded wholly within the run. An
// equatorial reflection (l-free plane of the spindle) has the mosaic spread as
// its rotation width.
TEST(SimulatePartiality, FractionsFollowTheRockingCurveAndSumToOne) {
  SimulationParams p = cubic_params();
  p.mosaic_deg = 1.2;  // spread over several 0.5-degree images
  p.divergence_deg = 0.5;
  const Truth t = kyp::sim::predict_run(p);
  const double sigma_eff = std::hypot(1.2, 0.5) / (2.0 * std::sqrt(2.0 * std::log(2.0)));
  const double run_lo = p.phi_start_deg, run_hi = run_lo + p.n_images * p.osc_width_deg;
  int whole = 0, multi = 0;
  for (const SimReflection& r : t.reflections) {
    if (r.k == 0) {
      ASSERT_NEAR(r.sigma_phi_deg, sigma_eff, 1e-9) << r.h << " " << r.k << " " << r.l;
    }
    if (r.phi_deg - 4 * r.sigma_phi_deg < run_lo || r.phi_deg + 4 * r.sigma_phi_deg > run_hi) {
      continue;
    }
    ++whole;
    double sum = 0.0;
    for (double f : r.fractions) sum += f;
    ASSERT_NEAR(sum, 1.0, 1e-12);
    if (r.fractions.size() >= 3) ++multi;
    // Interior images against the Gaussian integral.
    for (int n = r.first_image + 1; n < r.last_image; ++n) {
      const double a = run_lo + (n - p.first_image) * p.osc_width_deg;
      const double want = gauss_cdf((a + p.osc_width_deg - r.phi_deg) / r.sigma_phi_deg) -
                          gauss_cdf((a - r.phi_deg) / r.sigma_phi_deg);
      ASSERT_NEAR(r.fraction_on(n), want, 1e-12);
    }
  }
  EXPECT_GT(whole, 50);
  EXPECT_GT(multi, 20);
}

TEST(SimulatePartiality, CutByTheRunEndsAndZeroWidth) {
  SimulationParams p = cubic_params();
  const Truth t = kyp::sim::predict_run(p);
  const double run_lo = p.phi_start_deg;
  // A rocking curve centred before the run keeps only the part inside it.
  bool seen_cut = false;
  for (const SimReflection& r : t.reflections) {
    if (r.phi_deg < run_lo) {
      double sum = 0.0;
      for (double f : r.fractions) sum += f;
      EXPECT_LT(sum, 0.5);
      EXPECT_NEAR(sum, 1.0 - gauss_cdf((run_lo - r.phi_deg) / r.sigma_phi_deg), 1e-9);
      EXPECT_EQ(r.first_image, p.first_image);
      seen_cut = true;
    }
  }
  EXPECT_TRUE(seen_cut);
  // Without mosaic or divergence a reflection falls wholly on one image.
  p.mosaic_deg = 0.0;
  const Truth sharp = kyp::sim::predict_run(p);
  ASSERT_FALSE(sharp.reflections.empty());
  for (const SimReflection& r : sharp.reflections) {
    ASSERT_EQ(r.first_image, r.last_image);
    ASSERT_EQ(r.fractions[0], 1.0);
    const int image = static_cast<int>(std::floor((r.phi_deg - run_lo) / p.osc_width_deg));
    ASSERT_EQ(r.first_image, p.first_image + image);
  }
}

// Lattice centring removes its reflections and nothing else.
TEST(SimulateAbsences, CentredLatticesNeverShowAbsentReflections) {
  struct Case {
    int space_group;
    char letter;
    bool (*absent)(int, int, int);
  };
  const Case cases[] = {
      {197, 'I', [](int h, int k, int l) { return (h + k + l) % 2 != 0; }},
      {196, 'F', [](int h, int k, int l) { return (h + k) % 2 != 0 || (k + l) % 2 != 0; }},
      {5, 'C', [](int h, int k, int) { return (h + k) % 2 != 0; }},
      {38, 'A', [](int, int k, int l) { return (k + l) % 2 != 0; }},
      {146, 'R', [](int h, int k, int l) { return ((-h + k + l) % 3 + 3) % 3 != 0; }},
      {195, 'P', [](int, int, int) { return false; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "space group " << c.space_group);
    SimulationParams p = cubic_params();
    p.space_group = c.space_group;
    if (c.space_group == 5) p.cell = {50, 50, 50, 90, 100, 90};
    if (c.space_group == 146) p.cell = {50, 50, 50, 90, 90, 120};
    p.rotation_deg = {17.0, 33.0, -8.0};
    p.phi_start_deg = 0.0;
    p.osc_width_deg = 5.0;
    p.n_images = 36;
    p.nx = p.ny = 3000;
    p.beam_x_mm = p.beam_y_mm = 300.0;
    EXPECT_EQ(kyp::sim::centring_of(c.space_group), c.letter);
    const Truth t = kyp::sim::predict_run(p);
    EXPECT_EQ(t.centring, c.letter);
    std::map<std::tuple<int, int, int>, int> seen;
    for (const SimReflection& r : t.reflections) {
      ASSERT_FALSE(c.absent(r.h, r.k, r.l)) << r.h << " " << r.k << " " << r.l;
      seen[{r.h, r.k, r.l}] = 1;
    }
    // A half turn records most reflections the centring allows (all but the
    // blind region about the spindle).
    int allowed = 0, recorded = 0;
    for (int h = -16; h <= 16; ++h)
      for (int k = -16; k <= 16; ++k)
        for (int l = -16; l <= 16; ++l) {
          if (c.space_group != 197 || c.absent(h, k, l)) continue;
          const double d = 50.0 / std::sqrt(double(h * h + k * k + l * l));
          if (!(d > 3.2 && d < 10.0)) continue;
          ++allowed;
          recorded += static_cast<int>(seen.count({h, k, l}));
        }
    if (c.space_group == 197) {
      EXPECT_GT(recorded, 0.8 * allowed);
    }
  }
}

// Symmetry mates share one intensity; intensities follow the Wilson mean.
TEST(SimulateIntensities, SymmetryMatesAgreeAndWilsonMeanHolds) {
  SimulationParams p = cubic_params();
  p.space_group = 89;  // P 4 2 2
  p.cell = {60.0, 60.0, 40.0, 90.0, 90.0, 90.0};
  p.rotation_deg = {20.0, 10.0, 30.0};
  p.phi_start_deg = 0.0;
  p.osc_width_deg = 2.0;
  p.n_images = 90;
  p.nx = p.ny = 3000;
  p.beam_x_mm = p.beam_y_mm = 300.0;
  p.d_min = 2.5;
  p.wilson_b = 20.0;
  const Truth t = kyp::sim::predict_run(p);
  std::map<std::tuple<int, int, int>, double> by_hkl;
  for (const SimReflection& r : t.reflections) by_hkl[{r.h, r.k, r.l}] = r.i_true;
  int pairs = 0;
  double ratio_sum = 0.0;
  for (const auto& [hkl, i] : by_hkl) {
    const auto [h, k, l] = hkl;
    for (const auto& mate : {std::tuple{k, h, -l}, std::tuple{-h, -k, l}, std::tuple{-k, h, l}}) {
      auto it = by_hkl.find(mate);
      if (it != by_hkl.end()) {
        ASSERT_NEAR(it->second, i, 1e-12 * i) << h << " " << k << " " << l;
        ++pairs;
      }
    }
  }
  for (const SimReflection& r : t.reflections) {
    ratio_sum += r.i_true / (p.mean_intensity * std::exp(-p.wilson_b / (2 * r.d * r.d)));
    if (p.lorentz_polarisation) {
      const double two_theta = 2.0 * std::asin(p.wavelength / (2.0 * r.d));
      EXPECT_GE(r.lp, 0.5 * (1 + std::pow(std::cos(two_theta), 2)) - 1e-12);
    }
  }
  EXPECT_GT(pairs, 1000);
  EXPECT_NEAR(ratio_sum / t.reflections.size(), 1.0, 0.05);
}

double background_at(const SimulationParams& p, int ix, int iy) {
  const double dx = (ix + 0.5) * p.pixel_size - p.beam_x_mm;
  const double dy = (iy + 0.5) * p.pixel_size - p.beam_y_mm;
  const double r2 = (dx * dx + dy * dy) / std::pow(p.background_radial_scale_mm, 2);
  return p.background_flat + p.background_radial / (1.0 + r2);
}

// The counts of a spot above the known background equal its intensity times
// its fraction on the image within the Poisson error, also with a gain; a
// multiplicative error widens the scatter to its relative size.
TEST(SimulateImages, SpotCountsMatchIntensityTimesFraction) {
  struct Case {
    double gain, mult_error;
  };
  for (const Case c : {Case{1.0, 0.0}, Case{2.5, 0.0}, Case{1.0, 0.3}}) {
    SCOPED_TRACE(testing::Message() << "gain " << c.gain << " error " << c.mult_error);
    SimulationParams p = cubic_params();
    p.gain = c.gain;
    p.multiplicative_error = c.mult_error;
    p.rotation_deg = {7.0, 0.0, 11.0};
    p.distance_mm = 250.0;  // spots about 25 pixels apart
    p.osc_width_deg = 1.0;
    p.n_images = 10;
    p.mean_intensity = 20000.0;
    p.spot_sigma_px = 1.2;
    const Truth t = kyp::sim::predict_run(p);
    int checked = 0;
    double rel2 = 0.0;
    for (int image = 2; image <= 7; ++image) {
      const int number = p.first_image + image;
      const std::vector<std::uint16_t> px = kyp::sim::render_image(t, image);
      for (const auto& pk : kyp::sim::true_peaks(t, number, 2000.0)) {
        // Isolated from every other spot of this image, clear of the edges.
        bool isolated = true;
        for (const SimReflection& o : t.reflections) {
          if (o.fraction_on(number) <= 0 || (o.h == pk.h && o.k == pk.k && o.l == pk.l)) continue;
          if (std::abs(o.x_px - pk.x_px) < 14 && std::abs(o.y_px - pk.y_px) < 14) isolated = false;
        }
        const int cx = static_cast<int>(pk.x_px), cy = static_cast<int>(pk.y_px);
        if (!isolated || cx < 8 || cy < 8 || cx > p.nx - 9 || cy > p.ny - 9) continue;
        double sum = 0.0, bg = 0.0;
        bool clipped = false;
        for (int iy = cy - 6; iy <= cy + 6; ++iy)
          for (int ix = cx - 6; ix <= cx + 6; ++ix) {
            const int v = px[static_cast<std::size_t>(iy) * p.nx + ix];
            clipped = clipped || v >= p.overload;
            sum += v;
            bg += background_at(p, ix, iy);
          }
        if (clipped) continue;
        if (c.mult_error == 0.0) {
          EXPECT_NEAR(sum - bg, pk.counts, 4.0 * std::sqrt(c.gain * sum))
              << pk.h << " " << pk.k << " " << pk.l << " image " << number;
        }
        rel2 += std::pow((sum - bg) / pk.counts - 1.0, 2);
        ++checked;
      }
    }
    ASSERT_GE(checked, 20);
    const double rms = std::sqrt(rel2 / checked);
    if (c.mult_error > 0.0) {
      EXPECT_NEAR(rms, c.mult_error, 0.05);
    } else {
      EXPECT_LT(rms, 0.03);
    }
  }
}

// Planted per-image scale K and B: every spot of image n carries
// K_n exp(-B_n / (2 d^2)) times its share, in the true peaks and on the image.
TEST(SimulateImages, PlantedScaleAndBFactorPerImage) {
  SimulationParams p = cubic_params();
  p.n_images = 3;
  const Truth plain = kyp::sim::predict_run(p);
  p.image_scale = {1.0, 1.5, 0.8};
  p.image_b = {0.0, 4.0, -2.0};
  const Truth planted = kyp::sim::predict_run(p);
  for (int image = 0; image < 3; ++image) {
    const int number = p.first_image + image;
    const auto a = kyp::sim::true_peaks(plain, number, 0.0), b = kyp::sim::true_peaks(planted, number, 0.0);
    ASSERT_EQ(a.size(), b.size());
    ASSERT_GT(a.size(), 50u);
    for (std::size_t i = 0; i < a.size(); ++i) {
      const SimReflection* r = nullptr;
      for (const SimReflection& x : plain.reflections)
        if (x.h == a[i].h && x.k == a[i].k && x.l == a[i].l && x.fraction_on(number) > 0) r = &x;
      ASSERT_NE(r, nullptr);
      const double want = p.image_scale[image] * std::exp(-p.image_b[image] / (2 * r->d * r->d));
      EXPECT_NEAR(b[i].counts / a[i].counts, want, 1e-9 * want);
    }
    // the image holds the planted spots: the sum over spots scales alike
    const auto ea = kyp::sim::expected_image(plain, image), eb = kyp::sim::expected_image(planted, image);
    double sa = 0, sb = 0, ta = 0, tb = 0;
    for (std::size_t i = 0; i < ea.size(); ++i) {
      const double bg = background_at(p, int(i % p.nx), int(i / p.nx));
      sa += ea[i] - bg;
      sb += eb[i] - bg;
    }
    for (std::size_t i = 0; i < a.size(); ++i) ta += a[i].counts, tb += b[i].counts;
    EXPECT_NEAR(sb / sa, tb / ta, 2e-3);
  }
  // the values go through the parameter file; one per image is required
  EXPECT_EQ(kyp::sim::format_params(kyp::sim::parse_params(kyp::sim::format_params(p), "x")),
            kyp::sim::format_params(p));
  p.image_b = {1.0, 2.0};
  EXPECT_THROW(kyp::sim::predict_run(p), kyp::sim::SimulationError);
}

TEST(SimulateImages, OverloadClipsAndSeedRepeats) {
  SimulationParams p = cubic_params();
  p.nx = p.ny = 256;
  p.beam_x_mm = p.beam_y_mm = 25.6;
  p.mean_intensity = 1e6;
  p.overload = 4000.0;
  const Truth t = kyp::sim::predict_run(p);
  const auto a = kyp::sim::render_image(t, 3);
  EXPECT_EQ(*std::max_element(a.begin(), a.end()), 4000);
  EXPECT_EQ(kyp::sim::render_image(t, 3), a);
  Truth other = t;
  other.params.seed = t.params.seed + 1;
  EXPECT_NE(kyp::sim::render_image(other, 3), a);
  // Without spots the expectation is the background formula everywhere, and
  // the noisy image averages to it.
  Truth empty = t;
  empty.reflections.clear();
  const auto expected = kyp::sim::expected_image(empty, 3);
  const auto noisy = kyp::sim::render_image(empty, 3);
  double sum = 0.0, want = 0.0;
  for (int iy = 0; iy < p.ny; ++iy)
    for (int ix = 0; ix < p.nx; ++ix) {
      sum += noisy[iy * p.nx + ix];
      want += expected[iy * p.nx + ix];
      ASSERT_NEAR(expected[iy * p.nx + ix], background_at(p, ix, iy), 1e-4);
    }
  EXPECT_NEAR(sum, want, 4.0 * std::sqrt(want));
  EXPECT_THROW(kyp::sim::render_image(t, p.n_images), kyp::sim::SimulationError);
}

// True peaks sit on the brightest pixels of their spots.
TEST(SimulateImages, TruePeaksMarkTheSpotMaxima) {
  SimulationParams p = cubic_params();
  p.nx = p.ny = 256;
  p.beam_x_mm = p.beam_y_mm = 25.6;
  p.mean_intensity = 50000.0;
  p.spot_sigma_px = 0.8;
  const Truth t = kyp::sim::predict_run(p);
  const auto px = kyp::sim::render_image(t, 10);
  const auto peaks = kyp::sim::true_peaks(t, p.first_image + 10, 3000.0);
  ASSERT_GE(peaks.size(), 3u);
  for (const auto& pk : peaks) {
    const int cx = static_cast<int>(pk.x_px), cy = static_cast<int>(pk.y_px);
    if (cx < 3 || cy < 3 || cx > p.nx - 4 || cy > p.ny - 4) continue;
    int best = 0, bx = 0, by = 0;
    for (int iy = cy - 3; iy <= cy + 3; ++iy)
      for (int ix = cx - 3; ix <= cx + 3; ++ix)
        if (px[iy * p.nx + ix] > best) best = px[iy * p.nx + ix], bx = ix, by = iy;
    EXPECT_LE(std::abs(bx - cx), 1);
    EXPECT_LE(std::abs(by - cy), 1);
  }
  // The peaks file lists row (slow) then column (fast) of each peak's pixel.
  suite_test::TempDir dir("sim_peaks");
  kyp::sim::write_peaks_file(peaks, dir / "p.peaks");
  std::string want = "KYP-PF A1.0\n";
  for (const auto& pk : peaks) {
    want += std::to_string(int(pk.y_px)) + " " + std::to_string(int(pk.x_px)) + " \n";
  }
  EXPECT_EQ(suite_test::read_file(dir / "p.peaks"), want);
}

TEST(SimulateFiles, TruthFileRoundTripsAndRejectsDamage) {
  suite_test::TempDir dir("sim_truth");
  SimulationParams p = cubic_params();
  p.u_matrix = kyp::sim::u_from_angles({5.0, 6.0, 7.0});
  const Truth t = kyp::sim::predict_run(p);
  kyp::sim::write_truth(t, dir / "truth.txt");
  const Truth back = kyp::sim::read_truth(dir / "truth.txt");
  ASSERT_EQ(back.reflections.size(), t.reflections.size());
  EXPECT_EQ(back.centring, 'P');
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      EXPECT_NEAR(back.ub[i][j], t.ub[i][j], 1e-13);
      EXPECT_NEAR((*back.params.u_matrix)[i][j], (*p.u_matrix)[i][j], 1e-11);
    }
  EXPECT_EQ(back.params.n_images, p.n_images);
  EXPECT_DOUBLE_EQ(back.params.beam_x_mm, p.beam_x_mm);
  for (std::size_t n = 0; n < t.reflections.size(); ++n) {
    const SimReflection &a = t.reflections[n], &b = back.reflections[n];
    ASSERT_EQ(std::tie(a.h, a.k, a.l, a.first_image, a.last_image),
              std::tie(b.h, b.k, b.l, b.first_image, b.last_image));
    ASSERT_NEAR(a.x_px, b.x_px, 1e-4);
    ASSERT_NEAR(a.phi_deg, b.phi_deg, 1e-6);
    ASSERT_NEAR(a.intensity, b.intensity, 1e-5 * a.intensity);
    ASSERT_EQ(a.fractions.size(), b.fractions.size());
  }
  // A truncated copy is refused with the file's name.
  const std::string text = suite_test::read_file(dir / "truth.txt");
  suite_test::write_file(dir / "cut.txt", text.substr(0, text.size() / 2));
  try {
    kyp::sim::read_truth(dir / "cut.txt");
    FAIL() << "truncated truth file accepted";
  } catch (const kyp::sim::SimulationError& e) {
    EXPECT_NE(std::string(e.what()).find("cut.txt"), std::string::npos) << e.what();
  }
}

TEST(SimulateFiles, ParameterFileKeywordsAndErrors) {
  // The example input file holds the example run.
  const SimulationParams ex =
      kyp::sim::read_params(std::string(SUITE_SOURCE_DIR) + "/examples/run.sim");
  EXPECT_EQ(kyp::sim::format_params(ex), kyp::sim::format_params(kyp::sim::example_params()));
  // Formatting and parsing agree.
  SimulationParams p = cubic_params();
  p.d_max = 30.0;
  p.lorentz_polarisation = false;
  EXPECT_EQ(kyp::sim::format_params(kyp::sim::parse_params(kyp::sim::format_params(p), "x")),
            kyp::sim::format_params(p));
  struct Bad {
    const char* text;
    const char* must_name;
  };
  for (const Bad b : {Bad{"CELL 50 50\n", "CELL"}, Bad{"wavelength 1.0x\n", "WAVELENGTH"},
                      Bad{"# c\nSPACEGRUP 19\n", "line 2"}, Bad{"PHI 0 1\n", "PHI"},
                      Bad{"LORENTZ_POLARISATION maybe\n", "LORENTZ_POLARISATION"}}) {
    try {
      kyp::sim::parse_params(b.text, "bad.sim");
      ADD_FAILURE() << "accepted: " << b.text;
    } catch (const kyp::sim::SimulationError& e) {
      EXPECT_NE(std::string(e.what()).find(b.must_name), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find("bad.sim"), std::string::npos) << e.what();
    }
  }
  // Values that parse but make no run are refused by keyword.
  SimulationParams q = cubic_params();
  q.two_theta_deg = 10.0;
  EXPECT_THROW(kyp::sim::predict_run(q), kyp::sim::SimulationError);
  q = cubic_params();
  q.d_min = 0.01;
  EXPECT_THROW(kyp::sim::predict_run(q), kyp::sim::SimulationError);
  q = cubic_params();
  q.space_group = 300;
  EXPECT_THROW(kyp::sim::predict_run(q), kyp::sim::SimulationError);
  q = cubic_params();
  q.u_matrix = kyp::sim::Mat3{kyp::sim::Vec3{1, 0, 0}, {0, 1, 0}, {0, 0, -1}};
  EXPECT_THROW(kyp::sim::predict_run(q), kyp::sim::SimulationError);
}

TEST(SimulateFiles, ImageNames) {
  EXPECT_EQ(kyp::sim::image_name("run_###.img", 7), "run_007.img");
  EXPECT_EQ(kyp::sim::image_name("x#.img", 9), "x9.img");
  EXPECT_EQ(kyp::sim::image_name("a_####", 1234), "a_1234");
  EXPECT_THROW(kyp::sim::image_name("x##.img", 100), kyp::sim::SimulationError);
  EXPECT_THROW(kyp::sim::image_name("plain.img", 1), kyp::sim::SimulationError);
}

std::string header_value(const std::string& header, const std::string& key) {
  const auto at = header.find("\n" + key + "=");
  if (at == std::string::npos) return "";
  const auto start = at + key.size() + 2;
  return header.substr(start, header.find(';', start) - start);
}

// The written files: a 512-byte keyword header with the geometry, then the
// rendered pixels little-endian; the truth and matrix files beside them.
TEST(SimulateFiles, RunFolderHoldsImagesTruthAndMatrix) {
  suite_test::TempDir dir("sim_run");
  SimulationParams p = cubic_params();
  p.nx = 200;
  p.ny = 150;
  p.n_images = 3;
  p.first_image = 41;
  const Truth t = kyp::sim::simulate_run(p, dir.path(), "xtal_###.img");
  const auto bytes = suite_test::read_bytes(dir / "xtal_042.img");
  ASSERT_EQ(bytes.size(), 512u + 2u * 200 * 150);
  const std::string header(bytes.begin(), bytes.begin() + 512);
  EXPECT_EQ(header.substr(0, 20), "{\nHEADER_BYTES=  512");
  EXPECT_EQ(header_value(header, "SIZE1"), "200");
  EXPECT_EQ(header_value(header, "SIZE2"), "150");
  EXPECT_EQ(header_value(header, "OSC_START"), "-4.5");
  EXPECT_EQ(header_value(header, "OSC_RANGE"), "0.5");
  // Keyword-header convention: BEAM_CENTER_X along the slow axis, _Y along the fast one.
  EXPECT_EQ(header_value(header, "BEAM_CENTER_X"), "50.9");
  EXPECT_EQ(header_value(header, "BEAM_CENTER_Y"), "51.3");
  EXPECT_EQ(header_value(header, "BYTE_ORDER"), "little_endian");
  const auto px = kyp::sim::render_image(t, 1);
  for (std::size_t i = 0; i < px.size(); ++i) {
    ASSERT_EQ(bytes[512 + 2 * i] | (bytes[513 + 2 * i] << 8), px[i]) << "pixel " << i;
  }
  // The suite's own keyword-image reader gets the same pixels and keys.
  const kyp::SmvImage img = kyp::read_smv_image((dir / "xtal_042.img").string());
  ASSERT_EQ(img.type, 4);
  ASSERT_EQ(img.extents, (std::vector<int>{200, 150}));
  EXPECT_TRUE(std::equal(px.begin(), px.end(), img.data<std::uint16_t>()));
  EXPECT_EQ(img.header.get("DISTANCE"), "100");
  EXPECT_EQ(img.header.get("WAVELENGTH"), "1");
  const Truth back = kyp::sim::read_truth(dir / "truth.txt");
  EXPECT_EQ(back.name_template, "xtal_###.img");
  EXPECT_EQ(back.reflections.size(), t.reflections.size());
  const std::string om = suite_test::read_file(dir / "truth.om");
  EXPECT_EQ(om, "   0.0200000000    0.0000000000    0.0000000000\n"
                "   0.0000000000    0.0200000000    0.0000000000\n"
                "   0.0000000000    0.0000000000    0.0200000000\n");
}

// An independent reader (fabio) sees the geometry keys and the pixels.
TEST(SimulateFiles, FabioReadsTheImages) {
  const std::string python = SUITE_PYTHON;
  if (python.empty()) GTEST_SKIP() << "no python3 with fabio: independent image check skipped";
  suite_test::TempDir dir("sim_fabio");
  SimulationParams p = cubic_params();
  p.nx = 300;
  p.ny = 200;
  p.n_images = 2;
  const Truth t = kyp::sim::simulate_run(p, dir.path(), "f_###.img");
  const auto px = kyp::sim::render_image(t, 1);
  const std::string script =
      "import sys, fabio\n"
      "im = fabio.open(sys.argv[1])\n"
      "h = im.header\n"
      "for k in ('SIZE1','SIZE2','PIXEL_SIZE','DISTANCE','WAVELENGTH','BEAM_CENTER_X',\n"
      "          'BEAM_CENTER_Y','OSC_START','OSC_RANGE','BYTE_ORDER','TYPE'):\n"
      "    print(k, h[k])\n"
      "print('SHAPE', im.data.shape[0], im.data.shape[1])\n"
      "for r, c in ((0, 0), (17, 203), (199, 299), (100, 150)):\n"
      "    print('PIXEL', r, c, int(im.data[r, c]))\n";
  suite_test::write_file(dir / "read.py", script);
  const auto run = suite_test::run_program(
      {python, (dir / "read.py").string(), (dir / "f_002.img").string()});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string& o = run.out;
  for (const char* line :
       {"SIZE1 300\n", "SIZE2 200\n", "PIXEL_SIZE 0.2\n", "DISTANCE 100\n", "WAVELENGTH 1\n",
        "BEAM_CENTER_X 50.9\n", "BEAM_CENTER_Y 51.3\n", "OSC_START -4.5\n", "OSC_RANGE 0.5\n",
        "BYTE_ORDER little_endian\n", "TYPE unsigned_short\n", "SHAPE 200 300\n"}) {
    EXPECT_NE(o.find(line), std::string::npos) << line << "in\n" << o;
  }
  for (const auto& [r, c] : {std::pair{0, 0}, {17, 203}, {199, 299}, {100, 150}}) {
    const std::string want = "PIXEL " + std::to_string(r) + " " + std::to_string(c) + " " +
                             std::to_string(px[r * 300 + c]) + "\n";
    EXPECT_NE(o.find(want), std::string::npos) << want << "in\n" << o;
  }
}

TEST(SimulateProgram, ExampleRunAndBadInput) {
  suite_test::TempDir dir("sim_prog");
  const auto ok =
      suite_test::run_program({suite_test::bin_path("simulate_run"), "--example", "--peaks",
                               "100", (dir / "ex").string()});
  ASSERT_EQ(ok.status, 0) << ok.err;
  for (int n = 1; n <= 10; ++n) {
    EXPECT_TRUE(std::filesystem::exists(dir / ("ex/" + kyp::sim::image_name("sim_###.img", n))));
  }
  const Truth t = kyp::sim::read_truth(dir / "ex/truth.txt");
  EXPECT_GT(t.reflections.size(), 1000u);
  EXPECT_EQ(t.params.cell[2], 37.0);
  // The peaks file of image 4 lists its spots of at least 100 counts.
  const std::string peaks = suite_test::read_file(dir / "ex/sim_004.img.peaks");
  const auto lines = std::count(peaks.begin(), peaks.end(), '\n');
  EXPECT_EQ(lines, 1 + static_cast<long>(kyp::sim::true_peaks(t, 4, 100.0).size()));
  EXPECT_GT(lines, 100);

  suite_test::write_file(dir / "bad.sim", "CELL 50 50 50 90 90 90\nDISTANCE far\n");
  const auto bad = suite_test::run_program(
      {suite_test::bin_path("simulate_run"), (dir / "bad.sim").string(), (dir / "out").string()});
  EXPECT_NE(bad.status, 0);
  EXPECT_NE(bad.err.find("DISTANCE"), std::string::npos) << bad.err;
  EXPECT_FALSE(std::filesystem::exists(dir / "out"));
  const auto usage = suite_test::run_program({suite_test::bin_path("simulate_run")});
  EXPECT_EQ(usage.status, 1);
  EXPECT_NE(usage.err.find("Usage"), std::string::npos);
}

}  // namespace
