// dP/d(mosaicity, setting angles, cell parameters) of the partiality unit,
// with the derivative matrices of the orientation-matrix synthesis, against
// central differences, for all six crystal systems.
#include <gtest/gtest.h>

#include <cmath>

#include "refine.hpp"
#include "scaling_fixture.hpp"

namespace {

using namespace kyp::scaling;

// Sweeps indices h, k, l and one-degree images for each system and compares the derivatives that
// ewald returns with differences of the partiality itself. The parameters in ref_res are the
// single source: analyze_a_matrix runs once after a_mat is set, and synthesize_a_matrix must run
// again after any parameter changes, since ewald takes a_mat and aux rather than the angles and
// cell values.
TEST(PartialityDerivatives, MatchCentralDifferencesForEverySystem) {
  struct Case {
    int system;
    float cell[6];
  };
  const Case cases[] = {{0, {50, 60, 70, 90, 90, 90}}, {1, {50, 60, 70, 90, 100, 90}},
                        {2, {50, 60, 70, 90, 90, 90}}, {3, {50, 50, 70, 90, 90, 90}},
                        {4, {50, 50, 70, 90, 90, 120}}, {5, {50, 50, 50, 90, 90, 90}}};
  for (const Case& cc : cases) {
    ScaleJob job;
    job.log = std::tmpfile();
    job.env.log = job.log;
    job.sb.crystal_system = cc.system;
    job.frames.assign(1, frame{});
    job.ref_res.value.assign(1, parameter{});
    job.aux.assign(1, auxiliary_matrices{});
    const float angles[3] = {0.3f, -0.2f, 0.7f};
    job.frames[0].a_mat = scaling_fixture::matrix_of_cell(cc.cell, angles);
    analyze_a_matrix(job, 0);
    synthesize_a_matrix(job, 0);
    sw s;
    s.mos = s.rot_ref = s.cell = 1;
    const sw plain{};
    const float lambda = 1.0f;
    const double mos = 0.4 * DEG2RAD;  // half width, radians
    const int ncell = NPAR_CELL_MERGE[cc.system];
    int checked = 0;
    // Partiality at the current parameter values, with all derivative switches off. Synthesizing
    // first carries a changed angle or cell value into a_mat; a changed mosaicity arrives through
    // the width argument, which is recomputed from degrees here.
    auto P = [&](int h, int k, int l, float phi) {
      synthesize_a_matrix(job, 0);
      float p, res;
      p_derivatives der;
      int dir = 0;
      ewald(job.env, 0, dir, -1, phi, phi + 1, job.frames[0].a_mat, job.aux[0], lambda,
            float(job.ref_res.value[0].mos * DEG2RAD / lambda), h, k, l, p, res, der, plain, 0,
            cc.system);
      return double(p);
    };
    job.ref_res.value[0].mos = float(mos / DEG2RAD);
    for (int h = -5; h <= 5 && checked < 40; ++h)
      for (int k = -5; k <= 5 && checked < 40; ++k)
        for (int l = -3; l <= 3 && checked < 40; ++l)
          for (float phi = 0; phi < 60 && checked < 40; phi += 1) {
            synthesize_a_matrix(job, 0);
            float p, res;
            p_derivatives der;
            int dir = 0;
            const float delta = float(mos / lambda);
            // The margins at 0.1 and 0.9 keep the shifted evaluations away from the ends of the
            // partiality range, where a difference quotient would no longer follow the slope.
            if (ewald(job.env, 0, dir, -1, phi, phi + 1, job.frames[0].a_mat, job.aux[0], lambda,
                      delta, h, k, l, p, res, der, s, 1, cc.system) != 2 ||
                p < 0.1f || p > 0.9f)
              continue;
            ++checked;
            parameter& v = job.ref_res.value[0];
            // central differences at two steps, extrapolated (Richardson),
            // so that the steps stay well above the single-precision rounding
            auto central = [&](float& x, double step) {
              const float keep = x;
              auto at = [&](double hstep) {
                x = float(keep + hstep);
                const double up = P(h, k, l, phi);
                x = float(keep - hstep);
                const double down = P(h, k, l, phi);
                x = keep;
                // Divides by the distance between the two stored floats, not by 2 * hstep, because
                // rounding to single precision changes the step actually taken.
                return (up - down) / (double(float(keep + hstep)) - double(float(keep - hstep)));
              };
              // The error of a central difference grows with the square of the step, so this
              // combination cancels it: with at(step) = d + 4e and at(step / 2) = d + e, the
              // result is (4d + 4e - d - 4e) / 3 = d.
              return (4 * at(step / 2) - at(step)) / 3;
            };
            // mosaicity: the value is in degrees, the derivative per radian
            const double dmos = central(v.mos, 2e-3) / DEG2RAD;
            // The tolerance is half a percent plus a floor for slopes near zero: a slope of 100
            // allows 0.55.
            EXPECT_NEAR(der.mos, dmos, 5e-3 * std::fabs(dmos) + 0.05) << "system " << cc.system;
            for (int q = 0; q < 3; ++q) {
              const double d = central(v.rot[q], 2e-4);
              EXPECT_NEAR(der.rot.vec[q], d, 5e-3 * std::fabs(d) + 0.5) << "system " << cc.system << " rot " << q;
            }
            for (int q = 0; q < ncell; ++q) {
              const double d = central(v.cell[q], 1e-5);
              EXPECT_NEAR(der.cell[q], d, 5e-3 * std::fabs(d) + 20) << "system " << cc.system << " cell " << q;
            }
            for (int q = ncell; q < 6; ++q) EXPECT_EQ(der.cell[q], 0.0f);
            // The last call of P left matrices built from a shifted value; the parameter is
            // restored by then, but the matrices are not until this call.
            synthesize_a_matrix(job, 0);
          }
    // Without a minimum count, a system in which every reflection was skipped would pass with
    // nothing compared.
    EXPECT_GE(checked, 20) << "system " << cc.system;
    std::fclose(job.log);
  }
}

}  // namespace
