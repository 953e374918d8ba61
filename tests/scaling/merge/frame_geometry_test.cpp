// Orientation matrices of kyp_merge's post-refinement: the standard matrix
// of each crystal system, decomposition followed by synthesis, and the
// common values that frame groups are given.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "refine.hpp"
#include "scaling_fixture.hpp"

namespace {

using namespace kyp::scaling;

// Every per-frame array gets the same length, since all of them are indexed by frame number. The
// wavelength is 1, so a frame's delta is its mosaicity times DEG2RAD with no further factor. Both
// log handles point to the same temporary file.
ScaleJob job_with(int frames, int system) {
  ScaleJob job;
  job.log = std::tmpfile();
  job.env.log = job.log;
  job.sb.crystal_system = system;
  job.frames.assign(frames, frame{});
  job.ref_res.value.assign(frames, parameter{});
  job.aux.assign(frames, auxiliary_matrices{});
  job.lambdas.assign(frames, 1.0f);
  job.deltas.assign(frames, 0.0f);
  return job;
}

// Each range names its first and last frame, both inclusive: {3, 3} is a group of one frame.
groups groups_of(std::initializer_list<limits> ranges) {
  groups g;
  g.limits_of_groups = ranges;
  g.number_of_groups = static_cast<int>(g.limits_of_groups.size());
  return g;
}

TEST(FrameGeometry, StandardMatrixOfCubicAndHexagonalCells) {
  // With no rotation A equals B, so its elements can be compared with the reciprocal cell
  // directly.
  const float angles[3] = {0, 0, 0};
  {
    ScaleJob job = job_with(1, 5);
    const float cell[6] = {40, 40, 40, 90, 90, 90};
    job.frames[0].a_mat = scaling_fixture::matrix_of_cell(cell, angles);
    analyze_a_matrix(job, 0);
    const parameter& p = job.ref_res.value[0];
    EXPECT_NEAR(p.cell[0], 1 / 40.0f, 1e-7);
    for (int c = 1; c < 6; ++c) EXPECT_EQ(p.cell[c], 0.0f) << c;
    synthesize_a_matrix(job, 0);
    const float* a = flat(job.frames[0].a_mat);
    // The elements run row by row, so i % 4 == 0 picks 0, 4 and 8, the diagonal.
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(a[i], i % 4 == 0 ? 1 / 40.0f : 0.0f, 1e-7) << i;
  }
  {
    ScaleJob job = job_with(1, 4);
    const float cell[6] = {60, 60, 80, 90, 90, 120};
    job.frames[0].a_mat = scaling_fixture::matrix_of_cell(cell, angles);
    analyze_a_matrix(job, 0);
    synthesize_a_matrix(job, 0);
    // a* is 1 / (a sin 120), here 2 / (60 * 1.732) = 0.01925. The hexagonal system keeps a* and c*
    // in the first two parameters, and c* is 1 / 80 = 0.0125.
    const double astar = 2 / (60 * std::sqrt(3.0));
    const parameter& p = job.ref_res.value[0];
    EXPECT_NEAR(p.cell[0], astar, 1e-6);
    EXPECT_NEAR(p.cell[1], 1 / 80.0, 1e-7);
    // A = R B with R the rotation that the decomposition found: B itself
    // is rebuilt from the parameters, so its known entries show in A^T A
    const float* a = flat(job.frames[0].a_mat);
    // Dot product of columns i and j of A. A rotation cancels in it, and for columns 0 and 1 it
    // gives a*^2 cos 60, as the reciprocal angle is 60 degrees.
    auto dot = [&](int i, int j) { return a[i] * a[j] + a[3 + i] * a[3 + j] + a[6 + i] * a[6 + j]; };
    EXPECT_NEAR(dot(0, 0), astar * astar, 1e-8);
    EXPECT_NEAR(dot(1, 1), astar * astar, 1e-8);  // (0.5 a*)^2 + (sqrt(3)/2 a*)^2
    EXPECT_NEAR(dot(0, 1), 0.5 * astar * astar, 1e-8);
  }
}

TEST(FrameGeometry, SynthesisReproducesAFittingMatrixAndIdealisesOneThatDoesNot) {
  const float angles[3] = {0.2f, -0.4f, 0.9f};
  struct Case {
    int system;
    float cell[6];
    // Whether the cell obeys the constraints of its crystal system, so that its parameters can
    // hold it without loss.
    bool fits;
  };
  const Case cases[] = {
      {0, {50, 60, 70, 80, 95, 105}, true},
      {1, {50, 60, 70, 90, 105, 90}, true},
      {2, {50, 60, 70, 90, 90, 90}, true},
      {3, {50, 50, 70, 90, 90, 90}, true},
      {1, {50, 60, 70, 90.4f, 105, 90}, false},  // alpha off 90: not monoclinic
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.system);
    ScaleJob job = job_with(1, k.system);
    job.frames[0].a_mat = scaling_fixture::matrix_of_cell(k.cell, angles);
    // A copy is needed because synthesis writes the rebuilt matrix over a_mat.
    const matrix_3x3 before = job.frames[0].a_mat;
    analyze_a_matrix(job, 0);
    synthesize_a_matrix(job, 0);
    double worst = 0, worst_shift = 0;
    for (int i = 0; i < 9; ++i)
      worst = std::max(worst, double(std::fabs(flat(job.frames[0].a_mat)[i] - before.mat[i / 3].vec[i % 3])));
    for (int i = 0; i < 6; ++i) worst_shift = std::max(worst_shift, double(std::fabs(job.frames[0].cell_shift[i])));
    if (k.fits) {
      EXPECT_LT(worst, 1e-6);
      EXPECT_LT(worst_shift, 1e-3);
    } else {
      // Forcing alpha from 90.4 to 90 is a change of 0.4 degrees, so the matrix must move by more
      // than rounding and some cell shift must exceed 0.1.
      EXPECT_GT(worst, 1e-5);
      EXPECT_NEAR(job.frames[0].cell[3], 90.0f, 1e-3);  // the idealised cell
      EXPECT_GT(worst_shift, 0.1);
    }
  }
}

TEST(FrameGeometry, GroupsGetTheMeanMosaicityAndTheLastFramesAngle) {
  ScaleJob job = job_with(6, 2);
  const float mos[6] = {0.1f, 0.3f, 0.9f, 0.2f, 0.4f, 0.6f};
  const float rx[6] = {0.10f, 0.13f, 0.30f, 0.5f, 0.52f, 0.7f};
  for (int f = 0; f < 6; ++f) {
    job.ref_res.value[f].mos = mos[f];
    job.deltas[f] = mos[f] * DEG2RAD;  // lambda 1
    job.ref_res.value[f].rot[0] = rx[f];
    // The derivative matrix is marked with its frame number, so that after the grouping its value
    // tells which frame it was copied from.
    job.aux[f].der_rot[0].mat[0].vec[0] = float(f);
  }
  // frames 0-2, a group of one frame (3), frames 4-5
  const groups g = groups_of({{0, 2}, {3, 3}, {4, 5}});
  // Selector 0 equates the mosaicities together with their deltas, selector 1 the first rotation
  // angle together with its derivative matrix.
  equate_group_of_frames(job, 0, g);
  equate_group_of_frames(job, 1, g);
  // Means within each group: (0.1 + 0.3 + 0.9) / 3 = 13 / 30 and (0.4 + 0.6) / 2 = 0.5. The single
  // frame keeps its own 0.2.
  const float want_mos[6] = {13 / 30.0f, 13 / 30.0f, 13 / 30.0f, 0.2f, 0.5f, 0.5f};
  // each group takes the angle (and its derivative matrix) of its last frame:
  // frame 2, frame 3 on its own, frame 5
  const float want_rx[6] = {0.30f, 0.30f, 0.30f, 0.5f, 0.7f, 0.7f};
  const float want_der[6] = {2, 2, 2, 3, 5, 5};
  for (int f = 0; f < 6; ++f) {
    EXPECT_NEAR(job.ref_res.value[f].mos, want_mos[f], 1e-6) << f;
    EXPECT_NEAR(job.deltas[f], want_mos[f] * DEG2RAD, 1e-7) << f;
    EXPECT_EQ(job.ref_res.value[f].rot[0], want_rx[f]) << f;
    EXPECT_EQ(job.aux[f].der_rot[0].mat[0].vec[0], want_der[f]) << f;
  }
  // A selector that is not a known parameter kind stops the job instead of being ignored.
  EXPECT_THROW(equate_group_of_frames(job, 5, g), JobStop);
}

TEST(FrameGeometry, CellGroupsShareTheLastFramesCellAndKeepTheirOrientations) {
  ScaleJob job = job_with(2, 2);
  const float a0[6] = {50, 60, 70, 90, 90, 90}, a1[6] = {50.4f, 60.2f, 69.6f, 90, 90, 90};
  // The orientations differ by 0.05 and 0.1 in the first and third angle, at least ten times the
  // tolerance used below, so an orientation copied along with the cell would be noticed.
  const float t0[3] = {0.2f, -0.4f, 0.9f}, t1[3] = {0.25f, -0.4f, 0.8f};
  job.frames[0].a_mat = scaling_fixture::matrix_of_cell(a0, t0);
  job.frames[1].a_mat = scaling_fixture::matrix_of_cell(a1, t1);
  // The decomposition has to come first: it fills the cell parameters and angles that the grouping
  // then works on.
  for (int f = 0; f < 2; ++f) analyze_a_matrix(job, f);
  equate_group_of_frames(job, 4, groups_of({{0, 1}}));
  // the cell of the group's last frame, for both
  for (int f = 0; f < 2; ++f) {
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(job.frames[f].cell[i], a1[i], 2e-3) << f;
    EXPECT_NEAR(job.ref_res.value[f].cell[0], 1 / a1[0], 1e-6);
  }
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(job.ref_res.value[0].rot[i], t0[i], 5e-3);
    EXPECT_NEAR(job.ref_res.value[1].rot[i], t1[i], 5e-3);
  }
}

}  // namespace
