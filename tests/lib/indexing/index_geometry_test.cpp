// Known answers of the indexing's diffraction geometry, trial-vector list
// and basis choice.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "basis_choice.hpp"
#include "cryst_matrix.hpp"
#include "diffraction_geometry.hpp"
#include "test_support.hpp"
#include "tvector_list.hpp"

namespace {

using kyp::index_geometry;
using kyp::index_spot;
using kyp::t_vector;
using kyp::vector3;

// An untilted detector with the beam at pixel (1000, 1000). At distance 100 with pixels of 0.1, a
// ray with tangent 0.1 lands 100 pixels from the beam. Fields not set here keep the defaults of
// the struct.
index_geometry flat_geometry() {
  index_geometry g;
  g.wavelength = 1.0f;
  g.distance = 100.0f;
  g.beam_x = 1000.0f;
  g.beam_y = 1000.0f;
  g.pixel_size = 0.1f;
  g.y_scale = 1.0f;
  return g;
}

// With the beam along z, a point meets the sphere when its z equals minus half its squared length
// times lambda. Here that is -0.5, and turning (0, 0, -1) about y gives z = -cos(phi), so cos(phi)
// = 0.5 and phi is 60 or 300 degrees.
TEST(IndexGeometry, EwaldAngles) {
  const vector3 r{0, 0, -1};
  const float lambda = 1.0f;
  float rxz, r2, a, b;
  ASSERT_EQ(kyp::xyz_2_ewald_phis(&r, &lambda, &rxz, &r2, &a, &b), kyp::EWALD_OK);
  // The distance from the rotation axis y, built from x and z alone.
  EXPECT_FLOAT_EQ(rxz, 1.0f);
  EXPECT_NEAR(a, 300.0f, 1e-3);
  EXPECT_NEAR(b, 60.0f, 1e-3);
  // Too long for the wavelength, and on the rotation axis: never.
  const vector3 far{0, 0, -3};
  const vector3 axis{0, 0.2f, 0};
  // A length of 3 exceeds 2 / lambda = 2, the longest that can touch the sphere.
  EXPECT_EQ(kyp::xyz_2_ewald_phis(&far, &lambda, &rxz, &r2, &a, &b), kyp::EWALD_NEVER);
  // A point on the axis does not move when turned, so no angle can bring it onto the sphere.
  EXPECT_EQ(kyp::xyz_2_ewald_phis(&axis, &lambda, &rxz, &r2, &a, &b), kyp::EWALD_NEVER);
  // Odd starting values make it visible which outputs the call writes: position and flag are
  // cleared for a point that never diffracts, while phi keeps its 7.
  float pos[2] = {5, 5}, phi = 7, lab[3];
  int flag = 9;
  const float p0 = 0, p1 = 0.1f;
  EXPECT_EQ(kyp::xyz_2_rs_single(far, flat_geometry(), lambda, &p0, &p1, pos, &phi, &flag, lab),
            kyp::EWALD_NEVER);
  EXPECT_EQ(pos[0], 0.0f);
  EXPECT_EQ(pos[1], 0.0f);
  EXPECT_EQ(flag, 0);
  EXPECT_EQ(phi, 7.0f);
}

TEST(IndexGeometry, PredictionWithinARange) {
  // r = (0, 0, -1) at lambda 1 meets the sphere at 300 and 60 degrees.
  const index_geometry g = flat_geometry();
  const vector3 r{0, 0, -1};
  const float deg = static_cast<float>(M_PI / 180);
  // In radians, about 0.057 degrees. It widens the range at its ends, so 60 degrees is accepted
  // for a range that stops at 59.97.
  const float spread = 0.001f;
  float pos[2], phi = 0.5f, lab[3];
  int flag = 0;
  struct Case {
    float from, to;
    int result, flag;
    float phi_deg;
  };
  // The flag tells which crossing was taken: 1 for the one at 300 degrees, -1 for the one at 60.
  // The range -61 to -59 is the same as 299 to 301, and the angle comes back as 300.
  for (const Case& c :
       {Case{58, 59.97f, kyp::EWALD_OK, -1, 60}, Case{299, 301, kyp::EWALD_OK, 1, 300},
        Case{-61, -59, kyp::EWALD_OK, 1, 300}, Case{100, 120, kyp::EWALD_NOT_IN_RANGE, 0, 0}}) {
    const float ps = c.from * deg, pe = c.to * deg;
    // Reset for each case, because the out-of-range case checks that this value survives.
    phi = 0.5f;
    flag = 0;
    EXPECT_EQ(kyp::xyz_2_rs_in_range(r, g, 1.0f, &spread, &ps, &pe, pos, &phi, &flag, lab),
              c.result)
        << c.from;
    if (c.result == kyp::EWALD_OK) {
      EXPECT_EQ(flag, c.flag) << c.from;
      EXPECT_NEAR(phi / deg, c.phi_deg, 1e-3) << c.from;
    } else {
      EXPECT_EQ(phi, 0.5f);  // the caller's angle stays
    }
  }
  // The list form gives the single prediction for each point.
  const vector3 pts[2] = {{0.1f, 0.02f, -0.005f}, {0, 0, -3}};
  kyp::index_spot out[2];
  float phis[2];
  int flags[2];
  float labs[6];
  // The second argument is the index of the last point, not the count: 1 means two points. labs
  // needs three floats for each point.
  kyp::xyz_2_rs_list(pts, 1, g, 1.0f, 0.0f, 0.1f, out, phis, flags, labs);
  const float ps = 0, pe = 0.1f;
  kyp::xyz_2_rs_single(pts[0], g, 1.0f, &ps, &pe, pos, &phi, &flag, lab);
  EXPECT_FLOAT_EQ(out[0].x, pos[0]);
  EXPECT_FLOAT_EQ(out[0].y, pos[1]);
  // The second point is too long for the wavelength, so it keeps its place in the list with flag 0
  // and position 0. Results stay aligned with the input.
  EXPECT_EQ(flags[1], 0);
  EXPECT_EQ(out[1].x, 0.0f);
  // The position list writes x and y alone and keeps the records' angles.
  kyp::index_spot only[2] = {{9, 9, 7, 8}, {9, 9, 7, 8}};
  kyp::xyz_2_position_list(pts, 1, g, 1.0f, 0.0f, 0.1f, only);
  for (int i = 0; i < 2; ++i) {
    EXPECT_FLOAT_EQ(only[i].x, out[i].x);
    EXPECT_FLOAT_EQ(only[i].y, out[i].y);
    EXPECT_EQ(only[i].phi_start, 7.0f);
    EXPECT_EQ(only[i].phi_end, 8.0f);
  }
}

TEST(IndexGeometry, DetectorPositionOfAKnownRay) {
  // A diffracted ray with direction tangents (0.1, 0.05): s = (0.1, 0.05, 1)/|.|,
  // r = s - (0, 0, 1) at lambda 1 and phi 0.
  const double n = std::sqrt(1 + 0.01 + 0.0025);
  const vector3 r{static_cast<float>(0.1 / n), static_cast<float>(0.05 / n),
                  static_cast<float>(1 / n - 1)};
  const index_geometry g = flat_geometry();
  const float phi = 0;
  float lab[3], pos[2];
  kyp::rs_2_detector(&r, &phi, &g.wavelength, &g, lab, pos);
  // 100 * 0.1 / 0.1 = 100 pixels from the beam in x, and 100 * 0.05 / 0.1 = 50 in y.
  EXPECT_NEAR(pos[0], 1100.0f, 1e-2);
  EXPECT_NEAR(pos[1], 1050.0f, 1e-2);
  // Angles of 0.001 degree or less change nothing.
  index_geometry tiny = g;
  // Exactly at the limit, which still counts as no tilt. The comparison below is therefore exact,
  // not within a tolerance.
  tiny.offset1 = tiny.offset2 = tiny.offset3 = tiny.two_theta = 0.001f;
  float pos2[2];
  kyp::rs_2_detector(&r, &phi, &g.wavelength, &tiny, lab, pos2);
  EXPECT_EQ(pos2[0], pos[0]);
  EXPECT_EQ(pos2[1], pos[1]);
}

// Ties the two directions of the geometry together: a sign or an order of rotations changed in
// only one of them breaks the round trip for at least one of the turned detectors.
TEST(IndexGeometry, SpotsToVectorsInvertsThePrediction) {
  // For tilted, twisted, swung and rotated detectors: predict, then go back.
  struct Case {
    float t1, t2, t3, two_theta, film;
  };
  for (const Case& c : {Case{0, 0, 0, 0, 0}, Case{1.5f, -0.8f, 0.6f, 0, 0}, Case{0, 0, 0, 12.0f, 0},
                        Case{0.7f, 0.4f, -1.1f, -8.0f, 30.0f}}) {
    index_geometry g = flat_geometry();
    g.offset1 = c.t1;
    g.offset2 = c.t2;
    g.offset3 = c.t3;
    g.two_theta = c.two_theta;
    const float t = c.film * static_cast<float>(M_PI) / 180.0f;
    // Both matrices are set by hand, as transposes of each other: the prediction and the way back
    // need a matching pair.
    const float to_lab[4] = {std::cos(t), -std::sin(t), std::sin(t), std::cos(t)};
    const float to_det[4] = {std::cos(t), std::sin(t), -std::sin(t), std::cos(t)};
    std::copy(to_lab, to_lab + 4, g.det_to_lab);
    std::copy(to_det, to_det + 4, g.lab_to_det);
    for (const vector3& r : {vector3{0.12f, -0.05f, 0.03f}, vector3{-0.2f, 0.1f, -0.05f},
                             vector3{0.05f, 0.22f, 0.1f}}) {
      const float ps = 0.3f, pe = 0.32f;
      float pos[2], phi, lab[3];
      int flag;
      // Only a point that can never diffract is refused. The crossing may lie outside 0.3 to 0.32,
      // since the angle that was found is passed on below.
      ASSERT_NE(kyp::xyz_2_rs_single(r, g, g.wavelength, &ps, &pe, pos, &phi, &flag, lab),
                kyp::EWALD_NEVER);
      // The spot seen at the predicted angle, as a zero-width range.
      const index_spot s{pos[0], pos[1], phi, phi};
      vector3 back;
      kyp::spots_2_xyz(1, g, &s, &back, 0);
      EXPECT_NEAR(back.x, r.x, 2e-5) << c.t1 << " " << c.two_theta;
      EXPECT_NEAR(back.y, r.y, 2e-5);
      EXPECT_NEAR(back.z, r.z, 2e-5);
    }
  }
}

// The resolution of a point is 1 / length: 2.5, 100, 5 and 1.67 here. With limits of 50 and 2, the
// first and third stay.
TEST(IndexGeometry, ResolutionCutKeepsSpotsWithTheirPoints) {
  const std::vector<vector3> pts = {{0.4f, 0, 0}, {0.01f, 0, 0}, {0.2f, 0, 0}, {0.6f, 0, 0}};
  std::vector<index_spot> spots = {{1, 1, 0, 0}, {2, 2, 0, 0}, {3, 3, 0, 0}, {4, 4, 0, 0}};
  std::vector<vector3> out(4);
  testing::internal::CaptureStdout();
  // The kept points go to out, while the spots are moved up within their own array. Both keep
  // their order, so entry i of one still belongs to entry i of the other.
  const int kept = kyp::xyz_resolution_cut(4, pts.data(), spots.data(), 50.0f, 2.0f, out.data());
  const std::string msg = testing::internal::GetCapturedStdout();
  ASSERT_EQ(kept, 2);
  EXPECT_FLOAT_EQ(out[0].x, 0.4f);
  EXPECT_FLOAT_EQ(out[1].x, 0.2f);
  EXPECT_FLOAT_EQ(spots[0].x, 1);
  EXPECT_FLOAT_EQ(spots[1].x, 3);
  // The message names the range of the points that were kept, 5.0 to 2.5, not the limits passed
  // in.
  EXPECT_EQ(msg, "2 reciprocal lattice points between   5.0 and   2.5 Angstroem resolution\n");
}

// Builds a vector whose stored length agrees with its coordinates.
t_vector tv(float x, float y, float z, float n) {
  return {x, y, z, n, std::sqrt(x * x + y * y + z * z)};
}

TEST(TvectorList, MergeSortAndCut) {
  // A vector and its negative merge along the first; parallel 10 and 20
  // stay apart; 10 and 10.4 merge; a zero coordinate is dropped.
  std::vector<t_vector> list = {tv(10, 0.1f, 0.1f, 5),        tv(-10, -0.1f, -0.1f, 5),
                                tv(20, 0.2f, 0.2f, 5),        tv(0.1f, 10, 0.1f, 4),
                                tv(0.104f, 10.4f, 0.104f, 4), tv(0, 0, 30, 9)};
  // Takes and returns the index of the last entry, so 5 means six vectors in and 2 means three
  // out.
  const int last = kyp::merge_tvectors_same_n(static_cast<int>(list.size()) - 1, list.data());
  ASSERT_EQ(last, 2);
  EXPECT_NEAR(list[0].x, 10, 1e-4);
  // The merged pair keeps an n of 5; the two values are not added up.
  EXPECT_NEAR(list[0].n, 5, 1e-6);
  EXPECT_NEAR(list[1].length, 20, 1e-2);
  // The mean of lengths 10 and 10.4.
  EXPECT_NEAR(list[2].length, 10.2, 1e-2);

  // Cut: amplitudes 10, 10, 10, 10, 8 give 3; a list of three is kept whole.
  std::vector<t_vector> amps;
  for (float a : {10.f, 10.f, 10.f, 10.f, 8.f}) amps.push_back(tv(1, 1, 1, a));
  // Again last indices: 4 goes in, and the entry with amplitude 8 is cut off, leaving 0 to 3.
  EXPECT_EQ(kyp::cut_tvector_list(4, 0.05f, amps.data()), 3);
  EXPECT_EQ(kyp::cut_tvector_list(2, 0.05f, amps.data()), 2);

  // Sorts keep equal keys in order.
  std::vector<t_vector> s = {tv(1, 0, 0, 3), tv(2, 0, 0, 5), tv(3, 0, 0, 3), tv(0.5f, 0, 0, 5)};
  // Larger n comes first, and among equal n the shorter vector: 0.5 and 2 with n 5, then 1 and 3
  // with n 3.
  kyp::sort_tvectors_on_n_and_l(3, s.data());
  EXPECT_FLOAT_EQ(s[0].x, 0.5f);
  EXPECT_FLOAT_EQ(s[1].x, 2);
  EXPECT_FLOAT_EQ(s[2].x, 1);
  EXPECT_FLOAT_EQ(s[3].x, 3);
  // By length alone, shortest first, whatever n is.
  kyp::sort_tvectors_on_l(3, s.data());
  EXPECT_FLOAT_EQ(s[0].x, 0.5f);
  EXPECT_FLOAT_EQ(s[3].x, 3);
}

TEST(BasisChoice, CandidatesFromNonCoplanarTriples) {
  // Coplanar: none. Orthogonal 30, 10, 20 in any order: the basis 10, 20, 30.
  std::vector<t_vector> flat = {tv(10, 0, 0, 1), tv(0, 20, 0, 1), tv(10, 20, 0, 1)};
  kyp::matrix3 out[30];
  // The third vector is the sum of the other two, so the triple spans no volume. The first
  // argument is the last index, 2 for three vectors.
  EXPECT_EQ(kyp::choose_non_lin(2, flat.data(), 30, out), 0);
  std::vector<t_vector> ortho = {tv(0, 0, 30, 1), tv(10, 0, 0, 1), tv(0, 20, 0, 1)};
  ASSERT_EQ(kyp::choose_non_lin(2, ortho.data(), 30, out), 1);
  // The columns are reciprocal vectors, ordered by the real lengths 10, 20 and 30, which gives
  // 1/10, 1/20 and 1/30.
  EXPECT_NEAR(kyp::vec_lenf(out[0].col[0]), 0.1f, 1e-6);
  EXPECT_NEAR(kyp::vec_lenf(out[0].col[1]), 0.05f, 1e-6);
  EXPECT_NEAR(kyp::vec_lenf(out[0].col[2]), 1.0f / 30, 1e-6);
  // Many vectors: exactly the table's capacity of candidates.
  std::vector<t_vector> many;
  for (const vector3& v :
       {vector3{10, 0, 0}, vector3{0, 11, 0}, vector3{0, 0, 12}, vector3{8, 8, 1}, vector3{1, 9, 9},
        vector3{9, 1, 9}, vector3{-8, 8, 2}, vector3{5, -9, 6}})
    many.push_back(tv(v.x, v.y, v.z, 1));
  // Eight vectors form 56 triples, more than the 30 places in out, so the search has to stop at
  // the capacity it is given.
  EXPECT_EQ(kyp::choose_non_lin(7, many.data(), 30, out), 30);
}

TEST(BasisChoice, NumOkAndPositionalError) {
  const std::vector<float> frac = {2.1f, 0, 0, 2.3f, 0, 0, 1.0f, -0.19f, 0.0f};
  const std::vector<int> ints = {2, 0, 0, 2, 0, 0, 1, 0, 0};
  // Each triple must lie within 0.2 of its integers on every axis: 2.1 is off by 0.1 and passes,
  // 2.3 is off by 0.3 and fails, and -0.19 just passes.
  EXPECT_EQ(kyp::num_ok_hkl(frac.data(), 3, ints.data(), 0.2f), 2);

  // One usable spot: RMS equal to its distance; a near-origin point is not used.
  suite_test::TempDir dir("posn_error");
  // The call below writes PEAKS_WITH_PHIS to the current directory.
  suite_test::ScopedCwd cwd(dir.path());
  const index_geometry g = flat_geometry();
  kyp::matrix3 om;
  kyp::clear_3x3(&om);
  // With 0.02 on the diagonal, an index is the coordinate divided by 0.02: 0.1 gives 5, 0.04 gives
  // 2 and -0.002 gives -0.1, which rounds to 0.
  om.col[0] = {0.02f, 0, 0};
  om.col[1] = {0, 0.02f, 0};
  om.col[2] = {0, 0, 0.02f};
  const vector3 r{0.1f, 0.04f, -0.002f};  // 5 2 -0.1: indexed as 5 2 0
  const float ps = 0, pe = 0.2f;
  float pos[2], phi, lab[3];
  int flag;
  const vector3 exact{0.1f, 0.04f, 0};
  // The error is measured against the position predicted for the whole indices 5 2 0, not for the
  // measured point, so the reference is computed from exact.
  ASSERT_NE(kyp::xyz_2_rs_single(exact, g, 1.0f, &ps, &pe, pos, &phi, &flag, lab),
            kyp::EWALD_NEVER);
  const std::vector<vector3> points = {r, {0.002f, 0.001f, -0.002f}};
  const std::vector<index_spot> spots = {{pos[0] + 3, pos[1] + 4, ps, pe}, {5, 5, ps, pe}};
  // The first spot is shifted by 3 and 4 pixels, so its distance is sqrt(9 + 16) = 5. The second
  // point rounds to 0 0 0 and would change the mean if it were counted.
  const float rms = kyp::posn_error_indexed_ref(om, 2, points.data(), spots.data(), 0.2f, g, 1.0f);
  EXPECT_NEAR(rms, 5.0f, 1e-3);
  const std::string listing = suite_test::read_file(dir / "PEAKS_WITH_PHIS");
  EXPECT_EQ(listing.rfind("KYP-PF A2.0\n", 0), 0u);
  // One header line and one line for the single spot used.
  EXPECT_EQ(std::count(listing.begin(), listing.end(), '\n'), 2);
  // No points at all gives 0, not a division by a zero count.
  EXPECT_EQ(kyp::posn_error_indexed_ref(om, 0, points.data(), spots.data(), 0.2f, g, 1.0f), 0.0f);

  // Starting at -1 proves that the call itself writes the zeros expected below.
  float dx = -1, dy = -1, s2 = -1;
  const float obs[8] = {1, 2, 0, 0, 3, 4, 0, 0};
  const float none[8] = {0};
  kyp::calc_dr_ds(obs, none, 2, &dx, &dy, &s2);
  EXPECT_EQ(dx, 0.0f);
  EXPECT_EQ(dy, 0.0f);
  EXPECT_EQ(s2, 0.0f);
}

}  // namespace
