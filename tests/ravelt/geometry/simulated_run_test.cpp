// Prediction against the run simulator's truth on a three-image run, through
// the frame mapping of tests/support/ravelt_sim.hpp: positions, angles, the
// measurement list's pixels and the partial shares.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <sstream>
#include <tuple>

#include "ravelt/geometry/crystal.hpp"
#include "ravelt/geometry/generate.hpp"
#include "ravelt/geometry/reflist.hpp"
#include "ravelt/geometry/rocking.hpp"
#include "ravelt/integrate/gensort.hpp"
#include "ravelt_sim.hpp"

using namespace rav::geometry;
using namespace rav::integrate;

namespace {

using Key = std::tuple<int, int, int>;

struct Predicted {
  int ir, im;
  float x, y, phi, frac, width;
  int measx = 0, measy = 0;
};

TEST(SimulatedRun, PredictionMatchesTheTruth) {
  kyp::sim::SimulationParams sp = kyp::sim::example_params();
  sp.n_images = 3;
  sp.rotation_deg = {12.0, -31.0, 47.0};
  sp.mosaic_deg = 0.12;
  sp.divergence_deg = 0.04;  // DIVH = DIVV: the shares of a partial sum to 1
  const kyp::sim::Truth t = kyp::sim::predict_run(sp);
  rav::core::Program p;
  std::ostringstream log;
  p.units.log = &log;
  ravelt_sim::set_up_run(p, t);
  const double dd = ravelt_sim::kDeg;
  std::vector<std::map<Key, Predicted>> images(3);
  for (int n = 0; n < 3; ++n) {
    ravelt_sim::set_image(p, t, n);
    auto& L = p.block<RefList>();
    ASSERT_EQ(ravelt_sim::predict_image(p), 1);
    // the measurement list of the image's reflections (all of them, in pixels)
    int mode = 2, nout = 0;
    GENSORT(p, mode, 1, 0, 0.0f, nout, false, 0.0f, true);
    const auto& sl = p.block<SortList>();
    for (int k = 1; k <= L.NREF; ++k)
      images[n][{L.H[k], L.K[k], L.L[k]}] = {L.IR[k],  L.IM[k],   L.X[k],    L.Y[k],
                                             L.PHI[k], L.FRAC[k], L.WIDTH[k]};
    for (int k = 1; k <= sl.NMEAS; ++k) {
      const int e = std::abs(sl.MEASREC[k]);
      auto& pr = images[n][{L.H[e], L.K[e], L.L[e]}];
      pr.measx = sl.MEASX[k];
      pr.measy = sl.MEASY[k];
    }
  }
  const double w = sp.osc_width_deg;
  int checked_full = 0, checked_measured = 0, checked_partial = 0;
  auto near_edge = [&](const kyp::sim::SimReflection& r) {
    return r.x_px < 1.0 || r.y_px < 1.0 || r.x_px > sp.nx - 1.0 || r.y_px > sp.ny - 1.0;
  };
  for (const kyp::sim::SimReflection& r : t.reflections) {
    if (near_edge(r) || 1.0 / (r.d * r.d) > 1.0 / (sp.d_min * sp.d_min) - 1e-5) continue;
    const double rel = (r.phi_deg - sp.phi_start_deg) / w;
    const int n = static_cast<int>(std::floor(rel));
    if (n < 0 || n > 2) continue;
    // beyond both models' half-widths: ours (the same Gaussian rocking curve
    // taken to kRockSpan standard deviations) and the simulator's cut at 4
    const double margin = std::max(kRockSpan, 4.0) * r.sigma_phi_deg + 1e-3;
    const double lo = sp.phi_start_deg + n * w, hi = lo + w;
    const auto it = images[n].find({r.h, r.k, r.l});
    if (r.phi_deg - lo > margin && hi - r.phi_deg > margin) {
      // centred in the image: predicted there, full
      ASSERT_NE(it, images[n].end()) << r.h << " " << r.k << " " << r.l << " image " << n;
      const Predicted& pr = it->second;
      EXPECT_EQ(pr.im, 0) << r.h << " " << r.k << " " << r.l;
      EXPECT_EQ(pr.ir, 0) << r.h << " " << r.k << " " << r.l;
      EXPECT_NEAR(pr.phi, r.phi_deg, 1e-3) << r.h << " " << r.k << " " << r.l;
      EXPECT_NEAR(pr.x, ravelt_sim::ravelt_x(t, r.x_px), 1.0) << r.h << " " << r.k << " " << r.l;
      EXPECT_NEAR(pr.y, ravelt_sim::ravelt_y(t, r.y_px), 1.0) << r.h << " " << r.k << " " << r.l;
      ++checked_full;
      if (pr.measx != 0) {
        EXPECT_LE(std::fabs(pr.measx - ravelt_sim::record_of(t, r.y_px)), 0.51);
        EXPECT_LE(std::fabs(pr.measy - ravelt_sim::pixel_of(r.x_px)), 0.51);
        ++checked_measured;
      }
    }
  }
  EXPECT_GT(checked_full, 200);
  EXPECT_GT(checked_measured, 0.9 * checked_full);
  // every IR 0 reflection is in the truth (within the image, or just outside it)
  std::map<Key, std::vector<const kyp::sim::SimReflection*>> truth;
  for (const auto& r : t.reflections) truth[{r.h, r.k, r.l}].push_back(&r);
  const auto& A = p.block<rav::geometry::Crystal>().AMAT;
  for (int n = 0; n < 3; ++n) {
    for (const auto& [key, pr] : images[n]) {
      if (pr.ir != 0) continue;
      const auto [h, k, l] = key;
      // the simulator leaves out reflections with a large width factor (near
      // the spindle) and those within a pixel of the detector's edge
      const double ph = pr.phi * dd;
      const double v0 = A[0] * h + A[3] * k + A[6] * l, v1 = A[1] * h + A[4] * k + A[7] * l;
      const double px = std::cos(ph) * v0 - std::sin(ph) * v1,
                   py = std::sin(ph) * v0 + std::cos(ph) * v1;
      const double c2t = 1.0 + px, s2t = std::sqrt(std::max(0.0, 1.0 - c2t * c2t));
      if (s2t / std::fabs(py) > 0.9 * sp.max_width_factor) continue;
      const double xpx = (pr.x / 100.0 + sp.beam_x_mm) / sp.pixel_size;
      const double ypx = (pr.y / 100.0 + sp.beam_y_mm) / sp.pixel_size;
      if (xpx < 1 || ypx < 1 || xpx > sp.nx - 1 || ypx > sp.ny - 1) continue;
      const auto it = truth.find(key);
      ASSERT_NE(it, truth.end()) << h << " " << k << " " << l << " image " << n;
      bool found = false;
      for (const auto* r : it->second) found = found || std::fabs(r->phi_deg - pr.phi) < 1e-3;
      EXPECT_TRUE(found) << h << " " << k << " " << l;
    }
  }
  // two-image partials between images 0 and 1: the larger share on the
  // truth's image, and the two fractions sum to 1
  for (const auto& [key, a] : images[0]) {
    if (a.ir != 201) continue;
    const auto it = images[1].find(key);
    ASSERT_NE(it, images[1].end());
    const Predicted& b = it->second;
    EXPECT_EQ(b.ir, 202);
    EXPECT_NEAR(a.frac + b.frac, 1.0, 1e-3);
    const auto tt = truth.find(key);
    if (tt == truth.end()) continue;
    for (const auto* r : tt->second) {
      if (std::fabs(r->phi_deg - a.phi) > 1e-3 || near_edge(*r)) continue;
      const double share = r->fraction_on(sp.first_image);
      if (share > 0.6) {
        EXPECT_GT(a.frac, 0.5) << share;
      } else if (share < 0.4 && share > 0.0) {
        EXPECT_LT(a.frac, 0.5) << share;
      }
      ++checked_partial;
    }
  }
  EXPECT_GT(checked_partial, 20);
  std::printf("checked %d full, %d measured, %d partials\n", checked_full, checked_measured,
              checked_partial);
}

}  // namespace
