// Restraints between neighbouring frames of kyp_merge's refinement: which
// pairs are tied, the terms they add to the normal equations, and the
// switches that the restraint widths set.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "refine.hpp"

namespace {

using namespace kyp::scaling;

TEST(Restraints, NeighboursWithinOneAddPartialsGroupAreTiedBothWays) {
  ScaleJob job;
  job.log = std::tmpfile();
  const int F = 5;
  job.frames.resize(F);
  job.ref_res.value.assign(F, parameter{});
  const float scale[F] = {1.0f, 1.2f, 1.5f, 2.0f, 3.0f};
  const float mos[F] = {0.1f, 0.1f, 0.3f, 0.2f, 0.2f};
  for (int f = 0; f < F; ++f) {
    job.ref_res.value[f].scale = scale[f];
    job.ref_res.value[f].mos = mos[f];
  }
  // frames 0-2 in one add-partials group, frame 3 alone, frame 4 in none;
  // frame 2 is fixed (no scale parameter); frames 0 and 1 share a mosaicity
  job.aff.addp = {0, 0, 0, 1, -1};
  job.aff.par = {0, 1, -1, 2, 3};
  job.aff.mos = {0, 0, 1, 2, 3};
  job.restr.scale = 0.5f;  // S = 0.25
  job.restr.mos = 0.1f;    // S = 0.01
  sw c;
  c.scale = c.mos = 1;
  Offsets off;
  off.scale = 0;
  off.mos = 4;
  NormalEquations ne;
  ne.reset(8);
  incorp_restraint_terms_into_matrix(job, c, off, ne);

  // scale: pair (0,1) with d = -0.2 and (1,0) with d = 0.2: 4 d^2 / S = 0.64,
  // -2 d^3 / S = +-0.064; pair (1,2) reaches frame 2's missing parameter
  // only from frame 1's side: d = -0.3 gives 1.44 and 0.216.
  EXPECT_NEAR(ne.at(0, 0), 0.64, 1e-6);
  EXPECT_NEAR(ne.at(0, 1), -0.64, 1e-6);
  EXPECT_NEAR(ne.at(1, 0), -0.64, 1e-6);
  EXPECT_NEAR(ne.at(1, 1), 0.64 + 1.44, 1e-5);
  EXPECT_NEAR(ne.r[0], 0.064, 1e-6);
  EXPECT_NEAR(ne.r[1], -0.064 + 0.216, 1e-6);
  // mosaicity: frames 0 and 1 share one parameter (nothing); pairs (1,2),
  // (2,1): d = -0.2, 4 d^2 / S = 16, -2 d^3 / S = 1.6
  EXPECT_NEAR(ne.at(4, 4), 16, 1e-4);
  EXPECT_NEAR(ne.at(4, 5), -16, 1e-4);
  EXPECT_NEAR(ne.at(5, 5), 16, 1e-4);
  EXPECT_NEAR(ne.at(5, 4), -16, 1e-4);
  EXPECT_NEAR(ne.r[4], 1.6, 1e-5);
  EXPECT_NEAR(ne.r[5], -1.6, 1e-5);
  // frame 3 has no neighbour in its group and frame 4 is in none
  double rest = 0;
  for (int i = 0; i < 8; ++i)
    for (int j = 0; j < 8; ++j)
      if (!((i < 2 && j < 2) || (i >= 4 && i < 6 && j >= 4 && j < 6))) rest += std::abs(ne.at(i, j));
  EXPECT_EQ(rest, 0.0);
  EXPECT_EQ(ne.r[2], 0.0f);
  EXPECT_EQ(ne.r[3], 0.0f);
  EXPECT_EQ(ne.r[6], 0.0f);
}

TEST(Restraints, WidthsSetTheScalingAndPostRefinementSwitches) {
  struct Row {
    restraint r;
    int scale_restr, postref_restr;
  };
  for (const Row& row : {Row{{0, 0, 0, 0}, 0, 0}, Row{{0.5f, 0, 0, 0}, 1, 0}, Row{{0, 2, 0, 0}, 1, 0},
                         Row{{0, 0, 0.1f, 0}, 1, 1}, Row{{0, 0, 0, 0.01f}, 0, 1}}) {
    int s = -1, p = -1;
    check_restraints(row.r, s, p);
    EXPECT_EQ(s, row.scale_restr);
    EXPECT_EQ(p, row.postref_restr);
  }
}

}  // namespace
