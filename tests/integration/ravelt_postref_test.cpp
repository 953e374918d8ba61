// Post-refinement, warnings and loggraph tables of a ravelt run on the
// simulated example run:
//  - started from the simulator's true orientation matrix with its cell 0.3 %
//    long and missetting angles of (0.1, -0.05, 0.08) degrees, POSTREF FIXED
//    WIDTH 3 refines the angles back to the truth and the cell to its true
//    size; the results table and the post-refinement loggraph table follow;
//  - a missing image with MAXWIDTH 12 ends in the fatal stop, which still
//    writes the warning report (with the wide-partials block) and both
//    loggraph tables at the end of the summary file, and leaves a readable
//    MTZ file.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "large_cell.hpp"
#include "simulate.hpp"
#include "test_support.hpp"
#include "truth_matrix.hpp"

namespace {

namespace fs = std::filesystem;
using suite_test::bin_path;
using suite_test::read_file;
using suite_test::run_program;
using suite_test::TempDir;
using suite_test::write_file;

const std::string kPython = SUITE_PYTHON;
constexpr double kBeamFast = 77.1, kBeamSlow = 76.5;  // mm (examples/run.sim)
constexpr double kLong = 1.003;                       // the start cell's length factor

std::string base_input(const std::string& extra) {
  char buf[128];
  std::snprintf(buf, sizeof buf, "BEAM %.3f %.3f\n", kBeamSlow, kBeamFast);
  // the simulated images count one unit per photon (GAIN 1.0, as the example
  // job gives it; the scanner's own is 0.5)
  return std::string("TITLE simulated example run\nSCANNER TORV OMEGA 90\nGAIN 1.0\nDIRECTORY run\nIDENT sim\n"
                     "MATRIX truth.mat\nSYMMETRY 96\nMOSAIC 0.3\nWAVELENGTH 1.0\nDISTANCE 150\n") +
         buf + "RASTER 13 13 3 2 2\nSEPARATION 1.5 1.5\nPOLARISATION PINHOLE\nHKLOUT example.mtz\n" +
         "GENFILE example.gen\n" + extra + "PROCESS 1 TO 10 ADD 100\nRUN\nEND\n";
}

// The simulated run and a matrix file with its true A, the cell `scale` long.
kyp::sim::Truth make_run(const TempDir& dir, double scale) {
  auto r = run_program({bin_path("simulate_run"), "--example", "run"}, "", dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  const kyp::sim::Truth t = kyp::sim::predict_run(kyp::sim::example_params());
  EXPECT_TRUE(suite_test::write_truth_matrix((dir / "truth.mat").string(), t, scale));
  return t;
}

// Images 1-4 (phi 0-4) and 91-94 (phi 90-94) of one crystal and a matrix
// file with its true A, the cell 0.3 % long.
kyp::sim::Truth make_two_segments(const TempDir& dir) {
  kyp::sim::SimulationParams sp = kyp::sim::example_params();
  sp.n_images = 4;
  const kyp::sim::Truth t = kyp::sim::simulate_run(sp, dir / "run", "sim_###.img");
  sp.phi_start_deg = 90.0;
  sp.first_image = 91;
  kyp::sim::simulate_run(sp, dir / "run", "sim_###.img");
  EXPECT_TRUE(suite_test::write_truth_matrix((dir / "truth.mat").string(), t, kLong));
  return t;
}

// The batch numbers of the run's MTZ file, read by gemmi ("[101, 102]").
std::string mtz_batches(const TempDir& dir) {
  const auto g = run_program({kPython, "-c",
                              "import gemmi; m=gemmi.read_mtz_file('example.mtz'); "
                              "print(sorted({int(b.number) for b in m.batches}))"},
                             "", dir.path());
  EXPECT_EQ(g.status, 0) << g.err;
  return g.out;
}

// The result lines of the post-refinement table (image, missets, cell ...).
struct Result {
  int image = 0;
  double miss[3] = {0, 0, 0}, cell[6] = {0, 0, 0, 0, 0, 0};
};
std::vector<Result> results(const std::string& sum) {
  std::vector<Result> out;
  const auto at = sum.find(" RESULTS OF POSTREFINEMENT");
  if (at == std::string::npos) return out;
  // the lines of every block's table, from its heading to the blank line
  // after it
  std::istringstream in(sum.substr(at));
  std::string line;
  bool table = false;
  while (std::getline(in, line)) {
    if (line.find("$TABLE") != std::string::npos) break;
    if (line.find(" Image      PHIX") == 0) table = true;
    if (line.find_first_not_of(' ') == std::string::npos) table = false;
    if (!table) continue;
    Result r;
    if (std::sscanf(line.c_str(), "%d %lf %lf %lf %lf %lf %lf %lf %lf %lf", &r.image, &r.miss[0], &r.miss[1],
                    &r.miss[2], &r.cell[0], &r.cell[1], &r.cell[2], &r.cell[3], &r.cell[4], &r.cell[5]) == 10)
      out.push_back(r);
  }
  return out;
}

TEST(RaveltPostref, RefinesMissetsAndCellBackToTheTruth) {
  TempDir dir("ravelt_postref");
  const kyp::sim::Truth t = make_run(dir, kLong);
  if (HasFailure()) return;
  const auto r = run_program({bin_path("ravelt")},
                             base_input("MISSET 0.1 -0.05 0.08\nPOSTREF FIXED WIDTH 3\n"), dir.path());
  ASSERT_EQ(r.status, 0) << suite_test::tail_of(r.out) << r.err;
  const std::string sum = read_file(dir / "SUMMARY");
  const auto res = results(sum);
  ASSERT_GE(res.size(), 5u) << sum;
  const Result& last = res.back();
  // a rotation about the beam does not move a point relative to the sphere:
  // the fractions see the angle about X only as sin(phi) times a rotation
  // about Y, told apart from PHIY by the rotation the pooled images span.
  // Three 1-degree images (fractions at phi 7, 8, 9) leave it an SD of
  // 0.031 degrees; the tests below pool nine, or three of a crystal with
  // many more partials, and hold it to 0.01
  EXPECT_NEAR(last.miss[0], 0.0, 0.03) << sum;
  for (int k = 1; k < 3; ++k) EXPECT_NEAR(last.miss[k], 0.0, 0.01) << "missetting angle " << k << "\n" << sum;
  for (int k = 0; k < 3; ++k)
    EXPECT_NEAR(last.cell[k] / t.params.cell[static_cast<size_t>(k)], 1.0, 5e-4) << "cell edge " << k;
  // the group was measured again after the cell shift, with the new matrix file written
  EXPECT_NE(sum.find("images have been remeasured"), std::string::npos);
  EXPECT_NE(r.out.find("New orientation matrix written to (keyword NEWMAT): NEWMAT"), std::string::npos);
  const std::string mat = read_file(dir / "NEWMAT");
  int nl = 0;
  for (char ch : mat) nl += ch == '\n';
  EXPECT_EQ(nl, 9) << mat;
  // the table is also the post-refinement loggraph table
  const auto tab = sum.find("$TABLE: Post refinement:");
  ASSERT_NE(tab, std::string::npos);
  char head[32];
  std::snprintf(head, sizeof head, " %4d  ", last.image);
  EXPECT_NE(sum.find(head, tab), std::string::npos);
}

TEST(RaveltPostref, AWiderPoolFixesTheAngleAboutTheBeam) {
  // nine pooled images (fractions at phi 1 to 9): the angle about X has an SD
  // of 0.005 degrees at the last image and all three angles come back to 0.01
  TempDir dir("ravelt_postref_wide");
  const kyp::sim::Truth t = make_run(dir, kLong);
  if (HasFailure()) return;
  const auto r = run_program({bin_path("ravelt")},
                             base_input("MISSET 0.1 -0.05 0.08\nPOSTREF FIXED WIDTH 9\n"), dir.path());
  ASSERT_EQ(r.status, 0) << suite_test::tail_of(r.out) << r.err;
  const std::string sum = read_file(dir / "SUMMARY");
  const auto res = results(sum);
  ASSERT_GE(res.size(), 5u) << sum;
  const Result& last = res.back();
  EXPECT_EQ(last.image, 10);
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(last.miss[k], 0.0, 0.01) << "missetting angle " << k << "\n" << sum;
  for (int k = 0; k < 3; ++k)
    EXPECT_NEAR(last.cell[k] / t.params.cell[static_cast<size_t>(k)], 1.0, 5e-4) << "cell edge " << k;
}

// The lines of a matrix file (A, missets, U, cell, missets) as numbers.
std::vector<std::vector<double>> matrix_lines(const fs::path& file) {
  std::vector<std::vector<double>> out;
  std::istringstream in(read_file(file));
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::vector<double> v;
    for (double x = 0; words >> x;) v.push_back(x);
    out.push_back(v);
  }
  return out;
}

// The run `sp` simulated in `dir`/run, and a matrix file truth.mat with its
// true A, the cell `scale` long.
kyp::sim::Truth simulate_with_truth(const TempDir& dir, const kyp::sim::SimulationParams& sp, double scale) {
  const kyp::sim::Truth t = kyp::sim::simulate_run(sp, dir / "run", "sim_###.img");
  EXPECT_TRUE(suite_test::write_truth_matrix((dir / "truth.mat").string(), t, scale));
  return t;
}

// The BEAM line of the simulated run's beam centre.
std::string beam_line(const kyp::sim::SimulationParams& sp) {
  char beam[64];
  std::snprintf(beam, sizeof beam, "BEAM %.3f %.3f\n", sp.beam_y_mm, sp.beam_x_mm);
  return beam;
}

// The large cell (large_cell.hpp) for the three-image pool: each reflection
// spread over two images places its point to 0.002 deg, so the angle about
// the beam comes out with an SD of 0.004 deg from three images.
kyp::sim::SimulationParams large_cell_params() { return large_cell::params(); }

TEST(RaveltPostref, ThreeImagesOfALargeCellFixTheAngleAboutTheBeam) {
  TempDir dir("ravelt_postref_large");
  const kyp::sim::SimulationParams sp = large_cell_params();
  const kyp::sim::Truth t = simulate_with_truth(dir, sp, kLong);
  if (HasFailure()) return;
  const std::string beam = beam_line(sp);
  const std::string input = std::string("TITLE large cell\nSCANNER TORV OMEGA 90\nDIRECTORY run\nIDENT sim\n"
                                        "MATRIX truth.mat\nSYMMETRY 96\nMOSAIC 0.1\nDIVERGENCE 0.05 0.05\n"
                                        "WAVELENGTH 1.0\nDISTANCE 150\n") +
                            beam +
                            "RASTER 11 11 2 2 2\nSEPARATION 1.0 1.0\nPOLARISATION PINHOLE\nHKLOUT large.mtz\n"
                            "GENFILE large.gen\nMISSET 0.1 -0.05 0.08\nPOSTREF FIXED WIDTH 3\n"
                            "PROCESS 1 TO 10 ADD 100\nRUN\nEND\n";
  const auto r = run_program({bin_path("ravelt")}, input, dir.path());
  ASSERT_EQ(r.status, 0) << suite_test::tail_of(r.out) << r.err;
  const std::string sum = read_file(dir / "SUMMARY");
  const auto res = results(sum);
  ASSERT_GE(res.size(), 5u) << sum;
  const Result& last = res.back();
  EXPECT_EQ(last.image, 10);
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(last.miss[k], 0.0, 0.01) << "missetting angle " << k << "\n" << sum;
  for (int k = 0; k < 3; ++k)
    EXPECT_NEAR(last.cell[k] / sp.cell[static_cast<size_t>(k)], 1.0, 5e-4) << "cell edge " << k;
  EXPECT_NE(sum.find("images have been remeasured"), std::string::npos);
  // the group repeat's NEWMAT: A, missets, U, cell, missets; A is the true
  // orientation, and MATRIX reads the file back as it stands (the run's echo)
  ASSERT_NE(r.out.find("New orientation matrix written to (keyword NEWMAT): NEWMAT"), std::string::npos);
  const auto m = matrix_lines(dir / "NEWMAT");
  ASSERT_EQ(m.size(), 9u);
  const std::size_t fields[] = {3, 3, 3, 3, 3, 3, 3, 6, 3};
  for (std::size_t i = 0; i < 9; ++i) EXPECT_EQ(m[i].size(), fields[i]) << "line " << i + 1;
  const kyp::sim::Mat3 a = kyp::sim::integration_amat(t);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      EXPECT_NEAR(m[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)], a[i][j], 2e-4) << i << j;
  fs::copy_file(dir / "NEWMAT", dir / "refined.mat");
  std::string again = input;
  again.replace(again.find("MATRIX truth.mat"), 16, "MATRIX refined.mat");
  const std::string refine = "MISSET 0.1 -0.05 0.08\nPOSTREF FIXED WIDTH 3\nPROCESS 1 TO 10";
  again.replace(again.find(refine), refine.size(), "POSTREF OFF\nPROCESS 1 TO 1");
  const auto echo = run_program({bin_path("ravelt")}, again, dir.path());
  ASSERT_EQ(echo.status, 0) << suite_test::tail_of(echo.out, 3000);
  const auto at = echo.out.find(" Orientation Matrix [A], Components of A*,B*,C*");
  ASSERT_NE(at, std::string::npos);
  std::istringstream shown(echo.out.substr(at));
  std::string line;
  std::getline(shown, line);
  for (std::size_t i = 0; i < 3; ++i) {
    std::getline(shown, line);
    double v[3];
    ASSERT_EQ(std::sscanf(line.c_str(), "    Along %*c %lf %lf %lf", &v[0], &v[1], &v[2]), 3) << line;
    for (std::size_t j = 0; j < 3; ++j) EXPECT_NEAR(v[j], m[i][j], 5e-7) << "A" << i + 1 << j + 1;
  }
}

TEST(RaveltPostref, PostHocTheGroupEndsOneImageLater) {
  // POSTREF POSTHOC: partials are not summed, each image's parts are paired
  // with the previous image's once both are measured; the first image has
  // no pair, so the first group is NADD + 1 images: the cell, 0.3 % long, is
  // first refined at image 4, whose shift measures images 1 to 4 again;
  // the run then refines it to the truth and writes every batch
  TempDir dir("ravelt_posthoc");
  const kyp::sim::Truth t = make_run(dir, kLong);
  if (HasFailure()) return;
  const auto r = run_program({bin_path("ravelt")},
                             base_input("MISSET 0.1 -0.05 0.08\nPOSTREF POSTHOC FIXED WIDTH 3\n"), dir.path());
  ASSERT_EQ(r.status, 0) << suite_test::tail_of(r.out) << r.err;
  const auto repeat = r.out.find(" Repeat measurement of first  4 images");
  ASSERT_NE(repeat, std::string::npos) << suite_test::tail_of(r.out);
  // the shift came at the group end: image 4, before the repeat starts again at image 1
  const auto image4 = r.out.rfind(" Processing Image    4", repeat);
  ASSERT_NE(image4, std::string::npos);
  EXPECT_EQ(r.out.find(" Processing Image", image4 + 1), r.out.find(" Processing Image    1", image4 + 1));
  const std::string sum = read_file(dir / "SUMMARY");
  const auto res = results(sum);
  ASSERT_GE(res.size(), 5u) << sum;
  const Result& last = res.back();
  EXPECT_EQ(last.image, 10);
  EXPECT_NEAR(last.miss[0], 0.0, 0.03) << sum;  // the angle about the beam: see the first test
  for (int k = 1; k < 3; ++k) EXPECT_NEAR(last.miss[k], 0.0, 0.01) << "missetting angle " << k << "\n" << sum;
  for (int k = 0; k < 3; ++k)
    EXPECT_NEAR(last.cell[k] / t.params.cell[static_cast<size_t>(k)], 1.0, 5e-4) << "cell edge " << k;
  if (kPython.empty()) return;
  EXPECT_EQ(mtz_batches(dir), "[101, 102, 103, 104, 105, 106, 107, 108, 109, 110]\n");
}

TEST(RaveltPostref, WithoutFixedEachImageHasItsOwnAngles) {
  TempDir dir("ravelt_postref_own");
  const kyp::sim::Truth t = make_run(dir, kLong);
  if (HasFailure()) return;
  const auto r = run_program({bin_path("ravelt")}, base_input("MISSET 0.1 -0.05 0.08\nPOSTREF WIDTH 3\n"),
                             dir.path());
  ASSERT_EQ(r.status, 0) << suite_test::tail_of(r.out) << r.err;
  const std::string sum = read_file(dir / "SUMMARY");
  EXPECT_NE(sum.find("Each image will have its own missetting angles"), std::string::npos);
  EXPECT_NE(sum.find("   sds PSIY"), std::string::npos);
  const auto res = results(sum);
  ASSERT_GE(res.size(), 5u) << sum;
  const Result& last = res.back();
  // the angle about X is not refined image by image (the detector's CCOMEGA takes
  // it up); the angle about Y then carries sin(phi) of it, 0.02 at 10 degrees
  EXPECT_NEAR(last.miss[0], 0.1, 1e-3);
  for (int k = 1; k < 3; ++k) EXPECT_NEAR(last.miss[k], 0.0, 0.03) << "missetting angle " << k << "\n" << sum;
  for (int k = 0; k < 3; ++k)
    EXPECT_NEAR(last.cell[k] / t.params.cell[static_cast<size_t>(k)], 1.0, 5e-4) << "cell edge " << k;
}

TEST(RaveltPostref, WithoutFixedImagesNinetyDegreesOnAreRefinedAboutTheirOwnAxes) {
  // Images 91-94 (phi 90-94) from the true matrix with missetting angles
  // (0.1, -0.05, 0.08) and POSTREF WIDTH 2 (each image its own angles).
  // At phi 90 the run's Y axis lies along the beam: the fractions fix the
  // rotations about the laboratory Y and Z axes at the image's phi, which
  // must come back to the truth (0) for every image. The rotation about the
  // beam is not refined image by image and keeps its start (lab X at phi
  // 90: -PHIY)
  TempDir dir("ravelt_postref_own90");
  kyp::sim::SimulationParams sp = kyp::sim::example_params();
  sp.n_images = 4;
  sp.phi_start_deg = 90.0;
  sp.first_image = 91;
  const kyp::sim::Truth t = kyp::sim::simulate_run(sp, dir / "run", "sim_###.img");
  ASSERT_TRUE(suite_test::write_truth_matrix((dir / "truth.mat").string(), t));
  std::string input = base_input("MISSET 0.1 -0.05 0.08\nPOSTREF WIDTH 2\n");
  const std::string tail = "PROCESS 1 TO 10 ADD 100\n";
  input.replace(input.find(tail), tail.size(), "PROCESS 91 TO 94 START 90 ANGLE 1 ADD 100\n");
  const auto r = run_program({bin_path("ravelt")}, input, dir.path());
  ASSERT_EQ(r.status, 0) << suite_test::tail_of(r.out) << r.err;
  EXPECT_EQ(r.out.find("Singular equations"), std::string::npos);
  // per image: its phi range and the angles its post-refinement ended with
  int checked = 0;
  for (size_t at = r.out.find(" Processing Image"); at != std::string::npos;) {
    const size_t next = r.out.find(" Processing Image", at + 1);
    const std::string part = r.out.substr(at, next == std::string::npos ? std::string::npos : next - at);
    at = next;
    int image = 0;
    double phi0 = 0, phi1 = 0, m[3];
    ASSERT_EQ(std::sscanf(part.c_str(), " Processing Image %d Phi %lf to %lf", &image, &phi0, &phi1), 3);
    const size_t ang = part.rfind(" Refined Orientation Angles");
    if (ang == std::string::npos) continue;
    ASSERT_EQ(std::sscanf(part.c_str() + ang, " Refined Orientation Angles %lf %lf %lf", &m[0], &m[1], &m[2]), 3);
    // the small rotation (PHIX, PHIY, PHIZ) seen in the laboratory at the image's mid phi
    const double c = std::cos((phi0 + phi1) / 2 * M_PI / 180), s = std::sin((phi0 + phi1) / 2 * M_PI / 180);
    const double about_beam = c * m[0] - s * m[1], about_y = s * m[0] + c * m[1];
    // the post-refinement gives SDs of 0.001-0.003 deg for these angles
    EXPECT_NEAR(about_y, 0.0, 0.02) << "image " << image << "\n" << part;
    EXPECT_NEAR(m[2], 0.0, 0.02) << "image " << image;
    EXPECT_NEAR(about_beam, 0.05, 0.01) << "image " << image;
    ++checked;
  }
  EXPECT_GE(checked, 3);
}

TEST(RaveltPostref, WithoutFixedTwoSegmentsNinetyDegreesApartRefineTheCell) {
  // the two segments of TwoSegmentsNinetyDegreesApartRefineOneCrystal with
  // each image's own angles: the images at phi 90 no longer make the
  // equations singular, and the cell comes back to the truth
  TempDir dir("ravelt_two_segments_own");
  const kyp::sim::Truth t = make_two_segments(dir);
  if (HasFailure()) return;
  std::string input = base_input("DIVERGENCE 0.05 0.05\nMISSET 0.1 -0.05 0.08\nPOSTREF SEGMENT 2\n");
  const std::string tail = "PROCESS 1 TO 10 ADD 100\n";
  input.replace(input.find(tail), tail.size(),
                "PROCESS 1 TO 4 START 0 ANGLE 1\nRUN\nPROCESS 91 TO 94 START 90 ANGLE 1\n");
  const auto r = run_program({bin_path("ravelt")}, input, dir.path());
  ASSERT_EQ(r.status, 0) << suite_test::tail_of(r.out) << r.err;
  EXPECT_EQ(r.out.find("Singular equations"), std::string::npos);
  const size_t at = r.out.rfind(" Real cell parameters");
  ASSERT_NE(at, std::string::npos);
  double cell[3];
  ASSERT_EQ(std::sscanf(r.out.c_str() + at, " Real cell parameters %lf %lf %lf", &cell[0], &cell[1], &cell[2]), 3);
  for (int k = 0; k < 3; ++k)
    EXPECT_NEAR(cell[k] / t.params.cell[static_cast<std::size_t>(k)], 1.0, 5e-4) << "edge " << k;
}

TEST(RaveltPostref, AnImageRejectedInAMultiSegmentRunStopsIt) {
  // a final weighted residual limit no image meets: the positional
  // refinement abandons each image; a plain run goes on to the next image
  // and ends as a failure that wrote no reflection, a multi-segment
  // post-refinement cannot do without one and stops, as a failure
  struct Case {
    const char* postref;
    bool stops;
  };
  for (const Case c : {Case{"POSTREF WIDTH 3\n", false}, Case{"POSTREF SEGMENT 1\n", true}}) {
    TempDir dir("ravelt_reject");
    make_run(dir, 1.0);
    if (HasFailure()) return;
    const auto r = run_program({bin_path("ravelt")}, base_input(std::string("REFINEMENT RESID 0.01\n") + c.postref),
                               dir.path());
    const std::string tail = suite_test::tail_of(r.out, 3000);
    EXPECT_NE(r.out.find("The FINAL weighted residual of"), std::string::npos) << tail;
    const auto stop = r.out.find("A multisegment post-refinement will NOT work if images have been rejected");
    EXPECT_EQ(stop != std::string::npos, c.stops) << c.postref << tail;
    if (c.stops) {
      EXPECT_NE(r.status, 0) << tail;
      EXPECT_EQ(r.out.find("Processing Image    2", stop), std::string::npos) << "no image after the stop";
    } else {
      EXPECT_EQ(r.status, 1) << tail;
      EXPECT_NE(r.out.find("Processing Image   10"), std::string::npos);
      EXPECT_NE(r.out.find(" No reflection has been written by this run"), std::string::npos) << tail;
    }
  }
}

TEST(RaveltPostref, OneSegmentRefinesTheCellAndWritesTheMatrix) {
  // POSTREF SEGMENT 1: the cell of all the images but the last (which only
  // completes partials), the whole run measured again from its first image
  // while the shift is large (also when the group ends in a later block),
  // and at the last image but one the refined matrix in NEWMAT; keyword
  // input then goes on: a run integrating with that matrix may follow
  struct Case {
    const char* process;
    int last;
    bool then_integrate;
  };
  for (const Case c : {Case{"PROCESS 1 TO 5", 5, true}, Case{"PROCESS 1 TO 10 BLOCK 3", 10, false}}) {
    TempDir dir("ravelt_segment");
    const kyp::sim::Truth t = make_run(dir, kLong);
    if (HasFailure()) return;
    std::string input = base_input("MISSET 0.1 -0.05 0.08\nPOSTREF SEGMENT 1\n");
    input.replace(input.find("PROCESS 1 TO 10 ADD 100"), 23, c.process);
    if (c.then_integrate)
      input.replace(input.find("RUN\nEND\n"), 8,
                    "RUN\nMATRIX NEWMAT\nPOSTREF FIXED WIDTH 3\nPROCESS 1 TO 4 ADD 100\nRUN\nEND\n");
    const auto r = run_program({bin_path("ravelt")}, input, dir.path());
    ASSERT_EQ(r.status, 0) << suite_test::tail_of(r.out) << r.err;
    // the segment's output: up to the next run's keywords
    const std::string seg = r.out.substr(0, r.out.find("===> MATRIX NEWMAT"));
    const auto repeat = seg.find("Repeating the entire run, using the refined cell parameters as given above");
    ASSERT_NE(repeat, std::string::npos) << c.process;
    EXPECT_EQ(seg.find(" Processing Image", repeat), seg.find(" Processing Image    1", repeat)) << c.process;
    char head[32];
    std::snprintf(head, sizeof head, " Processing Image%5d", c.last - 1);
    const auto end = seg.rfind(head);
    ASSERT_NE(end, std::string::npos);
    EXPECT_NE(seg.find("New orientation matrix written to (keyword NEWMAT): NEWMAT", end), std::string::npos);
    std::snprintf(head, sizeof head, " Processing Image%5d", c.last);
    EXPECT_EQ(seg.find(head, end), std::string::npos) << c.process;
    // the cell line of the matrix file (A, missets, U, then the cell)
    std::istringstream mat(read_file(dir / "NEWMAT"));
    std::string line;
    for (int i = 0; i < 8 && std::getline(mat, line); ++i) {
    }
    double cell[6] = {0, 0, 0, 0, 0, 0};
    ASSERT_EQ(std::sscanf(line.c_str(), "%lf %lf %lf %lf %lf %lf", &cell[0], &cell[1], &cell[2], &cell[3], &cell[4],
                          &cell[5]),
              6)
        << line;
    for (int k = 0; k < 3; ++k)
      EXPECT_NEAR(cell[k] / t.params.cell[static_cast<size_t>(k)], 1.0, 5e-4) << c.process << " edge " << k;
    if (!c.then_integrate || kPython.empty()) continue;
    // the segment run writes no reflections; the run after it does
    EXPECT_NE(r.out.find(" Processing Image    4", seg.size()), std::string::npos);
    EXPECT_EQ(mtz_batches(dir), "[101, 102, 103, 104]\n");
  }
}

TEST(RaveltPostref, TwoSegmentsNinetyDegreesApartRefineOneCrystal) {
  // POSTREF FIXED SEGMENT 2: images 1-4 (phi 0-4) and 91-94 (phi 90-94) of
  // one crystal, one PROCESS and RUN each, from a cell 0.3 % long and
  // missetting angles (0.1, -0.05, 0.08). The pairs of both segments are
  // pooled (the first image of the second segment has no partner): the
  // rotation the pool spans fixes all three angles. The refined matrix goes
  // to NEWMAT at the last image but one of the last segment; a run with
  // MATRIX NEWMAT then integrates into the MTZ file
  TempDir dir("ravelt_two_segments");
  const kyp::sim::Truth t = make_two_segments(dir);
  if (HasFailure()) return;
  std::string input = base_input("DIVERGENCE 0.05 0.05\nMISSET 0.1 -0.05 0.08\nPOSTREF FIXED SEGMENT 2\n");
  const std::string tail = "PROCESS 1 TO 10 ADD 100\nRUN\nEND\n";
  input.replace(input.find(tail), tail.size(),
                "PROCESS 1 TO 4 START 0 ANGLE 1\nRUN\nPROCESS 91 TO 94 START 90 ANGLE 1\nRUN\n"
                "MATRIX NEWMAT\nPOSTREF FIXED WIDTH 3\nPROCESS 1 TO 4 ADD 100\nRUN\nEND\n");
  const auto r = run_program({bin_path("ravelt")}, input, dir.path());
  ASSERT_EQ(r.status, 0) << suite_test::tail_of(r.out) << r.err;
  const std::string seg = r.out.substr(0, r.out.find("===> MATRIX NEWMAT"));
  ASSERT_LT(seg.size(), r.out.size());
  // both segments measured, the second after the first; the run ends at image 93
  const auto first = seg.rfind(" Processing Image    4");
  const auto second = seg.rfind(" Processing Image   91");
  const auto end = seg.rfind(" Processing Image   93");
  ASSERT_NE(first, std::string::npos) << suite_test::tail_of(seg);
  ASSERT_NE(second, std::string::npos);
  ASSERT_NE(end, std::string::npos);
  EXPECT_LT(first, second);
  EXPECT_EQ(seg.find(" Processing Image   94"), std::string::npos);
  EXPECT_NE(seg.find("New orientation matrix written to (keyword NEWMAT): NEWMAT", end), std::string::npos);
  // the matrix file: the missets (lines 4 and 9) back to the truth, the cell too
  const auto m = matrix_lines(dir / "NEWMAT");
  ASSERT_EQ(m.size(), 9u);
  for (const std::size_t line : {std::size_t{3}, std::size_t{8}}) {
    ASSERT_EQ(m[line].size(), 3u);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(m[line][static_cast<std::size_t>(k)], 0.0, 0.01) << "line " << line + 1;
  }
  ASSERT_EQ(m[7].size(), 6u);
  for (int k = 0; k < 3; ++k)
    EXPECT_NEAR(m[7][static_cast<std::size_t>(k)] / t.params.cell[static_cast<std::size_t>(k)], 1.0, 5e-4)
        << "edge " << k;
  // A of the file is the true orientation (the simulator's, without the 0.3 %)
  const kyp::sim::Mat3 a = kyp::sim::integration_amat(t);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      EXPECT_NEAR(m[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)], a[i][j], 2e-4) << i << j;
  if (kPython.empty()) return;
  EXPECT_EQ(mtz_batches(dir), "[101, 102, 103, 104]\n");
}

// An accumulating block integrates each image on its own profiles only for
// the post-refinement: the parts it does not pair (partials over three or
// more images, second parts whose first part was not measured) are left
// to the block's integration pass, which writes every part to the MTZ file.
TEST(RaveltPostref, TheFirstPassLeavesUnpairedPartsToTheIntegrationPass) {
  TempDir dir("ravelt_pairsonly");
  make_run(dir, 1.0);
  if (HasFailure()) return;
  const auto r = run_program({bin_path("ravelt")}, base_input("POSTREF FIXED WIDTH 3\n"), dir.path());
  ASSERT_EQ(r.status, 0) << suite_test::tail_of(r.out, 3000);
  // every image's first pass (the group repeats measure some again)
  int passes = 0;
  for (std::size_t at = 0; (at = r.out.find(" partial parts the post-refinement does not pair are integrated in the "
                                             "block's integration pass only",
                                             at)) != std::string::npos;
       ++at)
    ++passes;
  EXPECT_GE(passes, 10) << suite_test::tail_of(r.out, 3000);
  if (kPython.empty()) return;
  // every batch holds parts over two and over three images, each measured
  const auto g = run_program({kPython, "-c",
                              "import gemmi, numpy as np\n"
                              "m = gemmi.read_mtz_file('example.mtz')\n"
                              "a = np.array(m, copy=False); c = m.column_labels()\n"
                              "b, mp, s = a[:, c.index('BATCH')], a[:, c.index('MPART')], a[:, c.index('SIGI')]\n"
                              "for n in sorted(set(b)):\n"
                              "  t = b == n\n"
                              "  two, three = t & (mp >= 201) & (mp <= 202), t & (mp >= 301) & (mp <= 303)\n"
                              "  print(int(n), int(two.sum()), int(three.sum()), int((s[three] > 0).sum()))\n"},
                             "", dir.path());
  ASSERT_EQ(g.status, 0) << g.err;
  std::istringstream in(g.out);
  int batch = 0, two = 0, three = 0, measured = 0, nb = 0;
  while (in >> batch >> two >> three >> measured) {
    ++nb;
    EXPECT_GT(two, 100) << "batch " << batch;
    EXPECT_GT(three, 10) << "batch " << batch;
    EXPECT_EQ(measured, three) << "batch " << batch;
  }
  EXPECT_EQ(nb, 10) << g.out;
}

TEST(RaveltPostref, TooFewTwoImagePartialsAreReported) {
  // each image has about a thousand partials over two images: enough for
  // the default POSTREF NREF, not for 2000
  struct Case {
    const char* postref;
    bool reported;
  };
  for (const Case c : {Case{"POSTREF WIDTH 3\n", false}, Case{"POSTREF WIDTH 3 NREF 2000\n", true}}) {
    TempDir dir("ravelt_fewpart");
    make_run(dir, 1.0);
    if (HasFailure()) return;
    const auto r = run_program({bin_path("ravelt")}, base_input(c.postref), dir.path());
    ASSERT_EQ(r.status, 0) << suite_test::tail_of(r.out, 3000);
    const std::string sum = read_file(dir / "SUMMARY");
    const auto at = sum.find("CANNOT PERFORM POST-REFINEMENT");
    EXPECT_EQ(at != std::string::npos, c.reported) << c.postref;
    if (c.reported) {
      EXPECT_NE(sum.find("On at least some images there are fewer than 2000 partials extending over only", at),
                std::string::npos)
          << sum.substr(at);
    }
    // the log warns once, after the first image's prediction
    const std::string first = " There are fewer than 2000 partials extending over only\n"
                              " 2 images.Post-refinement can ONLY be carried out using reflections that extend\n";
    const auto warned = r.out.find(first);
    EXPECT_EQ(warned != std::string::npos, c.reported) << c.postref;
    if (c.reported) {
      EXPECT_EQ(r.out.find(first, warned + 1), std::string::npos);
      EXPECT_LT(r.out.find(" Processing Image    1"), warned);
      EXPECT_LT(warned, r.out.find(" Processing Image    2"));
    }
    // each image processed (an image post-refined again too): the widest
    // partial integrated, the default 10 degrees over 1-degree images
    auto count = [&](const std::string& text) {
      std::size_t n = 0;
      for (auto k = r.out.find(text); k != std::string::npos; k = r.out.find(text, k + 1)) ++n;
      return n;
    };
    const std::size_t processed = count(" Processing Image");
    EXPECT_GE(processed, 10u);
    EXPECT_EQ(count(" Partial reflections spanning more than 10 images will NOT be integrated.\n"
                    " (use MAXWIDTH to change but maximum width is 10 images).\n"),
              processed)
        << c.postref;
  }
}

TEST(RaveltPostref, MissingImageStopStillWritesWarningsAndTables) {
  if (kPython.empty()) GTEST_SKIP() << "no python3 with gemmi: MTZ check skipped";
  TempDir dir("ravelt_warn");
  make_run(dir, 1.0);
  if (HasFailure()) return;
  fs::remove(dir / "run" / "sim_004.img");
  const auto r = run_program({bin_path("ravelt")}, base_input("MAXWIDTH 12\n"), dir.path());
  EXPECT_NE(r.status, 0);
  const auto fatal = r.out.find(" ***** FATAL ERROR ***");
  ASSERT_NE(fatal, std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Image file not found, abandoning processing", fatal), std::string::npos);
  const auto warn = r.out.find("*** Warning messages ***", fatal);
  ASSERT_NE(warn, std::string::npos);
  EXPECT_NE(r.out.find("***** IMPORTANT *****", warn), std::string::npos);
  EXPECT_NE(r.out.find("In order to integrate spots with an angular width of  12.00 degrees", warn),
            std::string::npos);
  // the summary file: image lines with their Rsym columns, then the report, then the two tables last
  const std::string sum = read_file(dir / "SUMMARY");
  const auto w = sum.find(" *** Warning messages ***");
  const auto t1 = sum.find(" $TABLE: Refined detector parameters:");
  const auto t2 = sum.find("  $TABLE: Post refinement:");
  ASSERT_NE(w, std::string::npos) << sum;
  ASSERT_NE(t1, std::string::npos);
  ASSERT_NE(t2, std::string::npos);
  EXPECT_LT(w, t1);
  EXPECT_LT(t1, t2);
  EXPECT_EQ(sum.substr(sum.size() - 4), " $$\n");
  // three images made it into the detector table (its lines are the summary lines)
  const std::string table = sum.substr(t1, t2 - t1);
  int lines = 0;
  for (int image : {1, 2, 3}) {
    char head[16];
    std::snprintf(head, sizeof head, "\n  %4d ", image);
    lines += table.find(head) != std::string::npos;
  }
  EXPECT_EQ(lines, 3) << table;
  EXPECT_EQ(mtz_batches(dir), "[101, 102, 103]\n");
}

// A post-hoc run from the true matrix with MISSET 0.1 -0.05 0.08 (the
// input given `extra` lines and PROCESS options `options`): the first
// refinement, at image 2 (IFIRSTP + 1), asks for the image again, which
// post-hoc restarts the block at image 1. Failures are reported.
void posthoc_run_restarting_at_image2(const TempDir& dir, const std::string& extra,
                                      const std::string& options = "") {
  std::string input = base_input("MISSET 0.1 -0.05 0.08\nPOSTREF POSTHOC FIXED WIDTH 3\n" + extra);
  if (!options.empty()) input.replace(input.find("ADD 100"), 7, "ADD 100 " + options);
  const auto r = run_program({bin_path("ravelt")}, input, dir.path());
  const std::string tail = suite_test::tail_of(r.out);
  EXPECT_EQ(r.status, 0) << tail << r.err;
  const auto image2 = r.out.find(" Processing Image    2");
  ASSERT_NE(image2, std::string::npos) << tail;
  const auto again = r.out.find("  Repeat measurement of this image using refined missetting angles", image2);
  ASSERT_NE(again, std::string::npos) << tail;
  EXPECT_LT(again, r.out.find(" Processing Image    3"));
  EXPECT_EQ(r.out.find(" Processing Image", again), r.out.find(" Processing Image    1", again));
}

// POSTREF POSTHOC with ADDPART: the images are measured one at a time and a
// partial over two images is written once, in the batch of its second
// image, its halves summed (MPART 10, M 0); the first image's second halves
// have no first half and are not written (the few two-image sets of parts
// left are whole: reflections the two images predicted over different
// numbers of images, which the measurement did not add); the post-refinement pairs each
// first half, integrated on its own image, with the summed partial, and
// brings the missets back to the truth. The first refinement comes at
// image 2 (IFIRSTP + 1), where the missetting shift asks for the image
// again: post-hoc, that restarts the block from image 1.
TEST(RaveltPostref, PostHocAddedPartialsAreWrittenOnceSummed) {
  TempDir dir("ravelt_posthoc_add");
  make_run(dir, 1.0);
  if (HasFailure()) return;
  posthoc_run_restarting_at_image2(dir, "ADDPART\n");
  if (HasFailure()) return;
  const auto res = results(read_file(dir / "SUMMARY"));
  ASSERT_GE(res.size(), 5u);
  EXPECT_EQ(res.back().image, 10);
  for (int k = 1; k < 3; ++k) EXPECT_NEAR(res.back().miss[k], 0.0, 0.01) << "missetting angle " << k;
  if (kPython.empty()) return;
  // the summed rows against the truth's two-image partials
  const auto g = run_program(
      {kPython, "-c",
       "import gemmi, math, numpy\n"
       "m = gemmi.read_mtz_file('example.mtz')\n"
       "sg = m.spacegroup; ops = sg.operations(); asu = gemmi.ReciprocalAsu(sg)\n"
       "two, every = {}, {}\n"
       "for line in open('run/truth.txt'):\n"
       "    w = line.split()\n"
       "    if len(w) < 14 or w[0].startswith('#'): continue\n"
       "    try: h, k, l = int(w[0]), int(w[1]), int(w[2])\n"
       "    except ValueError: continue\n"
       "    red = tuple(asu.to_asu([h, k, l], ops)[0])\n"
       "    every.setdefault(red, []).append(float(w[7]))\n"
       "    fr = [float(x) for x in w[13:]]\n"
       "    if len(fr) != 2 or int(w[12]) - int(w[11]) != 1 or min(fr) < 0.1: continue\n"
       "    two.setdefault(red, []).append((int(w[12]), float(w[7]), float(w[4])))\n"
       "for key in two:\n"  // indices recurring within 1 degree are left out
       "    two[key] = [x for x in two[key] if sum(1 for y in every[key] if abs(y - x[1]) < 1.0) == 1]\n"
       "c = {x.label: i for i, x in enumerate(m.columns)}\n"
       "rows = numpy.array(m, copy=False).tolist()\n"
       "first = sum(1 for r in rows if r[c['BATCH']] == 101 and r[c['MPART']] == 10)\n"
       "per = {}\n"
       "obs, tru, wrong = [], [], 0\n"
       "for r in rows:\n"
       "    if r[c['MPART']] != 10 or int(r[c['M/ISYM']]) // 256 != 0 or math.isnan(r[c['I']]): continue\n"
       "    hkl = (int(r[0]), int(r[1]), int(r[2]))\n"
       "    cand = [x for x in two.get(hkl, []) if abs(x[1] - r[c['ROT']]) < 0.5]\n"
       "    if len(cand) != 1: continue\n"
       "    per[(hkl, cand[0][1])] = per.get((hkl, cand[0][1]), 0) + 1\n"
       "    if cand[0][0] + 100 != int(r[c['BATCH']]): wrong += 1; continue\n"
       "    if r[c['I']] > 20 * r[c['SIGI']]: obs.append(r[c['I']]); tru.append(cand[0][2])\n"
       // two-image sets of parts, where two images' predictions disagree on
       // the span (a set the measurement did not add): each whole
       "parts = {(int(r[0]), int(r[1]), int(r[2]), int(r[3]) % 256, int(r[c['BATCH']])): int(r[c['MPART']]) for r in rows}\n"
       // (a first half on the last image runs past the run's end)
       "lone = sum(1 for (h, k, l, s, b), x in parts.items() if (x == 201 and b < 110 and parts.get((h, k, l, s, b + 1)) != 202)\n"
       "           or (x == 202 and b > 101 and parts.get((h, k, l, s, b - 1)) != 201))\n"
       "print('halves', sum(1 for x in parts.values() if x in (201, 202)), 'lone', lone)\n"
       "print('first', first)\n"
       "print('twice', sum(1 for v in per.values() if v > 1))\n"
       "print('matched', len(per), 'strong', len(obs), 'wrong_batch', wrong)\n"
       "print('cc', numpy.corrcoef(obs, tru)[0, 1] if len(obs) > 2 else 0)\n"},
      "", dir.path());
  ASSERT_EQ(g.status, 0) << g.err;
  std::istringstream in(g.out);
  std::map<std::string, std::string> v;
  for (std::string line; std::getline(in, line);) {
    const auto sp = line.find(' ');
    if (sp != std::string::npos) v[line.substr(0, sp)] = line.substr(sp + 1);
  }
  // a row holding a half of a two-image partial (MPART 201, 202) is part
  // of a whole set on two batches in turn, which the measurement did not
  // add (the two images' predictions put the reflection over different
  // numbers of images); such sets are few
  int halves = -1, lone = -1;
  std::sscanf(v["halves"].c_str(), "%d lone %d", &halves, &lone);
  EXPECT_EQ(lone, 0) << g.out;
  EXPECT_EQ(v["first"], "0") << g.out;  // image 1 has no first halves to add
  EXPECT_EQ(v["twice"], "0") << g.out;
  int matched = 0, strong = 0, wrong = -1;
  std::sscanf(v["matched"].c_str(), "%d strong %d wrong_batch %d", &matched, &strong, &wrong);
  EXPECT_GT(strong, 500) << g.out;
  EXPECT_LT(halves, matched / 50) << g.out;
  EXPECT_EQ(wrong, 0) << g.out;  // each in the batch of its second image
  EXPECT_GE(std::atof(v["cc"].c_str()), 0.99) << g.out;
  EXPECT_EQ(mtz_batches(dir), "[101, 102, 103, 104, 105, 106, 107, 108, 109, 110]\n");
}

// The same post-hoc image repeat at image 2 in blocks of one image (no
// ADDPART): image 2 is the second block, the restart goes back to the first
// (image 1); the MTZ file is begun again, so each batch is there once.
TEST(RaveltPostref, PostHocImageRepeatInTheSecondBlockRestartsTheFirst) {
  TempDir dir("ravelt_posthoc_block");
  make_run(dir, 1.0);
  if (HasFailure()) return;
  posthoc_run_restarting_at_image2(dir, "", "BLOCK 1");
  if (kPython.empty()) return;
  const auto g = run_program({kPython, "-c",
                              "import gemmi, collections\nm = gemmi.read_mtz_file('example.mtz')\n"
                              "print(sorted(collections.Counter(int(b.number) for b in m.batches).values()) == [1] * 10)"},
                             "", dir.path());
  EXPECT_EQ(g.out, "True\n") << g.err;
  EXPECT_EQ(mtz_batches(dir), "[101, 102, 103, 104, 105, 106, 107, 108, 109, 110]\n");
}

}  // namespace

// The example run with the crystal slipping about the spindle by 0.03
// degrees from image to image: image k is exposed from phi k - 1 + 0.03 (k - 1),
// ravelt told START 0 ANGLE 1. The fractions shared by images k - 1 and k
// place image k's own angle about the spindle (PHIZ) at 0.03 (k - 1.5).
kyp::sim::Truth make_slipping_run(const TempDir& dir) {
  kyp::sim::Truth t;
  for (int k = 1; k <= 10; ++k) {
    kyp::sim::SimulationParams one = kyp::sim::example_params();
    one.n_images = 1;
    one.first_image = k;
    one.phi_start_deg = (k - 1) * 1.03;
    const kyp::sim::Truth tk = kyp::sim::simulate_run(one, dir / "run", "sim_###.img");
    if (k == 1) t = tk;
  }
  EXPECT_TRUE(suite_test::write_truth_matrix((dir / "truth.mat").string(), t, kLong));
  return t;
}
double slip_phiz(int image) { return 0.03 * (image - 1.5); }
// The run's input from the start angles MISSET 0.1 -0.05 0.08 with `keys`,
// the images' rotation given (their headers hold the slipped ranges).
std::string slipping_input(const std::string& keys) {
  std::string input = base_input("MISSET 0.1 -0.05 0.08\n" + keys);
  const std::string tail = "PROCESS 1 TO 10 ADD 100\n";
  input.replace(input.find(tail), tail.size(), "PROCESS 1 TO 10 START 0 ANGLE 1 ADD 100\n");
  return input;
}

// The numbers that follow the first `key` at or after `from`, to the end of that line.
std::vector<double> numbers_after(const std::string& text, const std::string& key,
                                  size_t from = 0) {
  std::vector<double> v;
  const size_t at = text.find(key, from);
  if (at == std::string::npos) return v;
  const size_t begin = at + key.size();
  std::istringstream in(text.substr(begin, text.find('\n', begin) - begin));
  for (std::string w; in >> w;) {
    char* end = nullptr;
    const double x = std::strtod(w.c_str(), &end);
    if (end != w.c_str() && *end == '\0') v.push_back(x);  // words between the numbers left out
  }
  return v;
}

TEST(RaveltPostref, AGroupRepeatStartsEachImageFromItsOwnRefinedAngles) {
  // Without FIXED each image has its own angles. The cell, 0.3 % long, is
  // refined at image 3 (the group end of WIDTH 3) and the group is measured
  // again: each of its images starts from the angles the first pass refined
  // for it (the pool's per-image store, printed as "Values in DELPHIV" at the
  // group end; image 1, which has no fractions of its own, from image 2's,
  // its partner) and from the beam its positional refinement found, which
  // on a slipping crystal are the image's own truth.
  TempDir dir("ravelt_postref_repeat_own");
  const kyp::sim::Truth t = make_slipping_run(dir);
  if (HasFailure()) return;
  const auto r = run_program({bin_path("ravelt")}, slipping_input("DEBUG MAIN\nPOSTREF WIDTH 3\n"),
                             dir.path());
  ASSERT_EQ(r.status, 0) << suite_test::tail_of(r.out) << r.err;
  const size_t repeat = r.out.find(" Repeat measurement of first  3 images");
  ASSERT_NE(repeat, std::string::npos);
  EXPECT_EQ(r.out.find(" Repeat measurement of first", repeat + 1), std::string::npos)
      << "one repeat";
  // the per-image store at the group end, one line per image
  const size_t store = r.out.rfind(" Values in DELPHIV", repeat);
  ASSERT_NE(store, std::string::npos);
  std::vector<std::vector<double>> delphiv;
  {
    std::istringstream in(r.out.substr(store));
    std::string line;
    std::getline(in, line);
    for (int k = 0; k < 3 && std::getline(in, line); ++k) {
      std::istringstream l(line);
      std::vector<double> v(3);
      l >> v[0] >> v[1] >> v[2];
      delphiv.push_back(v);
    }
  }
  ASSERT_EQ(delphiv.size(), 3u);
  const double width_mm = 1024 * 0.15;  // the detector, across which X is printed mirrored
  for (int pack = 1; pack <= 3; ++pack) {
    char key[128];
    std::snprintf(
        key, sizeof key,
        " On repeat run number  1 over    3 images reset the missets and beam coords for pack%4d\n"
        " New missets:",
        pack);
    const auto got = numbers_after(r.out, key, repeat);
    ASSERT_EQ(got.size(), 5u) << key << "\n" << r.out.substr(repeat, 3000);  // 3 angles, the beam
    const int own = std::max(pack, 2);
    for (int k = 0; k < 3; ++k)
      EXPECT_NEAR(got[static_cast<size_t>(k)],
                  delphiv[static_cast<size_t>(own - 1)][static_cast<size_t>(k)], 5e-4)
          << "pack " << pack << " angle " << k;
    EXPECT_NEAR(got[2], slip_phiz(own), 0.012)
        << "pack " << pack << ": its own angle about the spindle";
    // the beam (0.01 mm) the first pass's positional refinement ended with
    char head[64];
    std::snprintf(head, sizeof head, " Processing Image%5d", pack);
    const size_t first = r.out.rfind(head, repeat);
    const size_t beam =
        r.out.rfind("   XCEN    YCEN  XTOFRA", r.out.find(" Processing Image", first + 1));
    ASSERT_TRUE(first != std::string::npos && beam != std::string::npos && beam > first);
    const auto b = numbers_after(r.out, "\n", beam);
    ASSERT_GE(b.size(), 5u);
    EXPECT_NEAR(got[3], 100.0 * (width_mm - b[0]), 1.0) << "pack " << pack;
    EXPECT_NEAR(got[4], 100.0 * b[1] * b[4], 1.0) << "pack " << pack;
  }
  EXPECT_EQ(r.out.find("beam coords for pack   4"), std::string::npos) << "only the group's images";
  // the matrix file written at the repeat holds the first image's angles
  // (its partner's, image 2, as refined with the group)
  const auto mat = matrix_lines(dir / "NEWMAT");
  ASSERT_EQ(mat.size(), 9u);
  for (int k = 0; k < 3; ++k)
    EXPECT_NEAR(mat[3][static_cast<size_t>(k)], delphiv[1][static_cast<size_t>(k)], 5e-4) << k;
  // the results table after the repeated group: each image its own angles
  // (the group's refined as a whole at image 3), the group's cell; the
  // slipping crystal followed to the last image
  const auto res = results(read_file(dir / "SUMMARY"));
  ASSERT_EQ(res.size(), 10u);
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(res[static_cast<size_t>(k)].image, k + 1);
    EXPECT_NEAR(res[static_cast<size_t>(k)].miss[2], slip_phiz(std::max(k + 1, 2)), 0.015)
        << "image " << k + 1;
    for (int c = 0; c < 6; ++c)
      EXPECT_EQ(res[static_cast<size_t>(k)].cell[c], res[2].cell[c]) << "image " << k + 1;
  }
  EXPECT_GT(res[2].miss[2] - res[1].miss[2], 0.02) << "not the group end's angles repeated";
  const Result& last = res.back();
  EXPECT_NEAR(last.miss[2], slip_phiz(10), 0.015);
  for (int k = 0; k < 3; ++k)
    EXPECT_NEAR(last.cell[k] / t.params.cell[static_cast<size_t>(k)], 1.0, 5e-4)
        << "cell edge " << k;
}

TEST(RaveltPostref, TheResultsTableHoldsTheGroupRefinedAsAWhole) {
  // The group's images are listed with the values of the refinement at the
  // group end (image 3, post-hoc image 4): its cell, and each image's own
  // angles without FIXED (on the slipping crystal, image 1 takes image 2's),
  // the common angles with FIXED (on the steady crystal: the truth, 0).
  struct Case {
    const char* keys;
    bool slipping, fixed;
    int group;
  };
  const Case cases[] = {
      {"POSTREF WIDTH 3\n", true, false, 3},
      {"POSTREF POSTHOC WIDTH 3\n", true, false, 4},
      {"POSTREF FIXED WIDTH 3\n", false, true, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    TempDir dir("ravelt_postref_table");
    const kyp::sim::Truth t = c.slipping ? make_slipping_run(dir) : make_run(dir, kLong);
    if (HasFailure()) return;
    const auto r = run_program({bin_path("ravelt")}, slipping_input(c.keys), dir.path());
    ASSERT_EQ(r.status, 0) << suite_test::tail_of(r.out) << r.err;
    const std::string sum = read_file(dir / "SUMMARY");
    const auto res = results(sum);
    ASSERT_EQ(res.size(), 10u) << sum;
    const Result& end = res[static_cast<size_t>(c.group - 1)];
    for (int k = 0; k < c.group; ++k) {
      const Result& e = res[static_cast<size_t>(k)];
      EXPECT_EQ(e.image, k + 1);
      for (int j = 0; j < 6; ++j) EXPECT_EQ(e.cell[j], end.cell[j]) << "image " << k + 1;
      // three images of the slipping crystal pin the cell less well (0.1 %
      // short), still far closer than the start, 0.3 % long
      for (int j = 0; j < 3; ++j)
        EXPECT_NEAR(e.cell[j] / t.params.cell[static_cast<size_t>(j)], 1.0,
                    c.slipping ? 1.5e-3 : 5e-4)
            << "image " << k + 1;
      if (c.fixed) {
        for (int j = 0; j < 3; ++j) EXPECT_EQ(e.miss[j], end.miss[j]) << "image " << k + 1;
        // (the angle about the beam is poorly fixed by three images: see the first test)
        for (int j = 1; j < 3; ++j) EXPECT_NEAR(e.miss[j], 0.0, 0.01) << "image " << k + 1;
      } else {
        EXPECT_NEAR(e.miss[2], slip_phiz(std::max(k + 1, 2)), 0.015) << "image " << k + 1;
      }
    }
    // the images after the group: their own refinement
    EXPECT_NE(res[static_cast<size_t>(c.group)].cell[0], 0.0);
    if (!c.fixed) {
      EXPECT_NEAR(res[static_cast<size_t>(c.group)].miss[2], slip_phiz(c.group + 1), 0.015);
    }
  }
}
TEST(RaveltPostref, AGroupEndingInALaterBlockIsMeasuredAgainFromTheFirstBlock) {
  // BLOCK 2 with a group of 3 images: the cell shift found at image 3, in
  // the second block, measures images 1 to 3 again; the MTZ file, started
  // afresh, then holds every batch (the first block's were lost when only
  // the second block was measured again)
  TempDir dir("ravelt_postref_blocks");
  const kyp::sim::Truth t = make_run(dir, kLong);
  if (HasFailure()) return;
  // (the input beam parameters throughout: only the cell shift repeats images)
  std::string input = base_input("MISSET 0.1 -0.05 0.08\nPOSTREF WIDTH 3 USEBEAM OFF\nDEBUG MAIN\n");
  const std::string tail = "PROCESS 1 TO 10 ADD 100\n";
  input.replace(input.find(tail), tail.size(), "PROCESS 1 TO 10 ADD 100 BLOCK 2\n");
  const auto r = run_program({bin_path("ravelt")}, input, dir.path());
  ASSERT_EQ(r.status, 0) << suite_test::tail_of(r.out) << r.err;
  const size_t repeat = r.out.find(" Repeat measurement of first  3 images");
  ASSERT_NE(repeat, std::string::npos);
  EXPECT_EQ(r.out.find(" Processing Image", repeat), r.out.find(" Processing Image    1", repeat));
  // the debug lines of the restart: back by two blocks of two from pack 1,
  // then the group's angles (three images, three angles each)
  const size_t restart = r.out.find(" RESTART, IFIRSTPACK reset to   -3  NUMBLOCK, NBLOCK    2    2\n", repeat);
  ASSERT_NE(restart, std::string::npos) << r.out.substr(repeat, 3000);
  const size_t values = r.out.find(" Values in DELPHIV\n", restart);
  ASSERT_NE(values, std::string::npos);
  EXPECT_LT(values, r.out.find(" Processing Image", restart));
  const std::string sum = read_file(dir / "SUMMARY");
  // each block's results table: the first block's before the repeat (image
  // 2; image 1 has no refinement of its own yet), then those of the run
  // measured again, images 2 to 10 (the first block's once more for each
  // further repeat of the group, while the cell still moves by more than
  // its limit in standard deviations)
  const auto res = results(sum);
  ASSERT_GE(res.size(), 10u) << sum;
  const size_t again = res.size() - 9;  // the tables before the last pass
  for (size_t k = 0; k < res.size(); ++k)
    EXPECT_EQ(res[k].image, k < again ? 2 : static_cast<int>(k - again) + 2) << sum;
  for (int k = 0; k < 3; ++k)
    EXPECT_NEAR(res.back().cell[k] / t.params.cell[static_cast<size_t>(k)], 1.0, 5e-4)
        << "cell edge " << k;
  if (kPython.empty()) return;
  EXPECT_EQ(mtz_batches(dir), "[101, 102, 103, 104, 105, 106, 107, 108, 109, 110]\n");
}
TEST(RaveltPostref, EachBlockEndsWithItsOwnResultsTable) {
  // BLOCK 4 over ten images: three results sections (images 1-4, 5-8,
  // 9-10), the set-up lines once, the table heading in each; the loggraph
  // table of the post-refinement holds the lines of the whole run
  TempDir dir("ravelt_postref_tables");
  make_run(dir, 1.0);
  if (HasFailure()) return;
  std::string input = base_input("POSTREF FIXED WIDTH 3\n");
  const std::string tail = "PROCESS 1 TO 10 ADD 100\n";
  input.replace(input.find(tail), tail.size(), "PROCESS 1 TO 10 ADD 100 BLOCK 4\n");
  const auto r = run_program({bin_path("ravelt")}, input, dir.path());
  ASSERT_EQ(r.status, 0) << suite_test::tail_of(r.out) << r.err;
  const std::string sum = read_file(dir / "SUMMARY");
  auto count = [&](const std::string& what) {
    size_t n = 0;
    for (size_t at = 0; (at = sum.find(what, at)) != std::string::npos; at += what.size()) ++n;
    return n;
  };
  EXPECT_EQ(count(" RESULTS OF POSTREFINEMENT"), 3u) << sum;
  EXPECT_EQ(count(" successive pairs of images will be used"), 1u);
  const size_t graph = sum.find("$TABLE: Post refinement");
  ASSERT_NE(graph, std::string::npos);
  // each section's table, from its heading to the blank line after it: the
  // images of its block, in order
  const int blocks[3][2] = {{1, 4}, {5, 8}, {9, 10}};
  size_t at = 0;
  for (const auto& b : blocks) {
    at = sum.find(" RESULTS OF POSTREFINEMENT", at);
    ASSERT_LT(at, graph);
    const size_t head = sum.find(" Image      PHIX    PHIY", at);
    ASSERT_LT(head, graph);
    std::istringstream in(sum.substr(head, graph - head));
    std::vector<int> images;
    std::string line;
    std::getline(in, line);  // the heading
    while (std::getline(in, line) && line.find_first_not_of(' ') != std::string::npos) {
      int image = 0;
      if (line.find("sds") == std::string::npos && std::sscanf(line.c_str(), "%d", &image) == 1)
        images.push_back(image);
    }
    std::vector<int> want;
    for (int k = b[0]; k <= b[1]; ++k) want.push_back(k);
    EXPECT_EQ(images, want) << sum.substr(at, 3000);
    at = head;
  }
  std::istringstream g(sum.substr(graph));
  int lines = 0;
  for (std::string line; std::getline(g, line);) {
    int image = 0;
    double v = 0;
    if (std::sscanf(line.c_str(), "%d %lf", &image, &v) == 2 && image >= 1 && image <= 10) ++lines;
  }
  EXPECT_GE(lines, 9) << sum.substr(graph);
}

TEST(RaveltPostref, AGroupRepeatInALaterBlockBeginsTheFirstBlocksOwnFileAgain) {
  // the same with HKLOUT MULTIPLE: after the repeat found in the second
  // block, images 1 and 2 go to the first block's file again (its batch
  // headers carry the refined cell, not the long starting one), and every
  // block's file holds its own two batches once
  TempDir dir("ravelt_postref_multiple");
  const kyp::sim::Truth t = make_run(dir, kLong);
  if (HasFailure()) return;
  std::string input = base_input("MISSET 0.1 -0.05 0.08\nPOSTREF WIDTH 3\n");
  const std::string tail = "PROCESS 1 TO 10 ADD 100\n";
  input.replace(input.find(tail), tail.size(), "PROCESS 1 TO 10 ADD 100 BLOCK 2\n");
  input.replace(input.find("HKLOUT example.mtz"), 18, "HKLOUT example.mtz MULTIPLE");
  const auto r = run_program({bin_path("ravelt")}, input, dir.path());
  ASSERT_EQ(r.status, 0) << suite_test::tail_of(r.out) << r.err;
  ASSERT_NE(r.out.find(" Repeat measurement of first  3 images"), std::string::npos);
  if (kPython.empty()) return;
  for (int b = 1; b <= 5; ++b) {
    char name[32];
    std::snprintf(name, sizeof name, "example_%03d.mtz", b);
    const auto g = run_program({kPython, "-c",
                                "import gemmi,sys; m=gemmi.read_mtz_file(sys.argv[1]); "
                                "print(' '.join(str(x.number) for x in m.batches)); "
                                "print(' '.join('%.5f' % x.floats[0] for x in m.batches))",
                                name},
                               "", dir.path());
    ASSERT_EQ(g.status, 0) << name << g.err;
    std::istringstream out(g.out);
    std::string numbers, cells;
    std::getline(out, numbers);
    std::getline(out, cells);
    EXPECT_EQ(numbers, std::to_string(99 + 2 * b) + " " + std::to_string(100 + 2 * b)) << name;
    std::istringstream a(cells);
    for (double cell = 0; a >> cell;)
      EXPECT_NEAR(cell / t.params.cell[0], 1.0, 5e-4) << name << ": " << cells;
  }
}

namespace {

// The example crystal in 0.25-degree images with a rocking width of about
// three images: hardly any partial lies on two images only, and the
// post-refinement works from the fractions of the sets over three or more.
kyp::sim::SimulationParams fine_sliced_params() {
  kyp::sim::SimulationParams sp = kyp::sim::example_params();
  sp.osc_width_deg = 0.25;
  sp.mosaic_deg = 0.6;
  sp.n_images = 24;
  return sp;
}

// ravelt's input for the run `sp` simulated in run/ (truth.mat its start
// matrix) in space group `symmetry`, with the `postref` lines.
std::string fine_sliced_input(const kyp::sim::SimulationParams& sp, int symmetry, const std::string& postref) {
  char head[160];
  std::snprintf(head, sizeof head,
                "TITLE finely sliced run\nSCANNER TORV OMEGA 90\nDIRECTORY run\nIDENT sim\nMATRIX truth.mat\n"
                "SYMMETRY %d\nMOSAIC %.2f\nWAVELENGTH 1.0\nDISTANCE 150\n",
                symmetry, sp.mosaic_deg);
  return head + beam_line(sp) +
         "RASTER 13 13 3 2 2\nSEPARATION 1.5 1.5\nPOLARISATION PINHOLE\nHKLOUT fine.mtz\nGENFILE fine.gen\n" +
         postref + "PROCESS 1 TO " + std::to_string(sp.n_images) + "\nRUN\nEND\n";
}

// The last "Real cell parameters" line of the log (a b c alpha beta gamma).
bool last_cell(const std::string& log, double (&cell)[6]) {
  const auto at = log.rfind(" Real cell parameters");
  if (at == std::string::npos) return false;
  return std::sscanf(log.c_str() + at, " Real cell parameters %lf %lf %lf %lf %lf %lf", &cell[0], &cell[1],
                     &cell[2], &cell[3], &cell[4], &cell[5]) == 6;
}

}  // namespace

TEST(RaveltPostref, AWholeRunsCellWithinTheModelsBiasLeavesTheStartCell) {
  // The example run (1-degree images, most partials on two images) started
  // from the true cell: the cell from the partials of the whole run moves
  // it by less than 0.05 %, within the rocking-curve model's own bias, and
  // the start cell ends the run (the log says so); started 0.3 % long the
  // whole run's cell is taken, within 0.05 % of the truth.
  for (const double scale : {1.0, kLong}) {
    SCOPED_TRACE(testing::Message() << "start cell x" << scale);
    TempDir dir("ravelt_postref_whole_run_cell");
    const kyp::sim::Truth t = make_run(dir, scale);
    if (HasFailure()) return;
    const auto r = run_program({bin_path("ravelt")}, base_input(""), dir.path());
    ASSERT_EQ(r.status, 0) << suite_test::tail_of(r.out) << r.err;
    const auto whole = r.out.rfind(" Cell refinement with the partials of the whole run");
    ASSERT_NE(whole, std::string::npos) << suite_test::tail_of(r.out, 3000);
    const bool kept = r.out.find("the cell the run started with ends the run", whole) != std::string::npos;
    EXPECT_EQ(kept, scale == 1.0) << r.out.substr(whole, 1500);
    double cell[6];
    ASSERT_TRUE(last_cell(r.out, cell));
    for (std::size_t k = 0; k < 3; ++k)
      EXPECT_NEAR(cell[k] / t.params.cell[k], 1.0, scale == 1.0 ? 2e-6 : 5e-4) << "cell edge " << k;
  }
}

TEST(RaveltPostref, TheCellOfAFinelySlicedRunIsRefinedAtItsEnd) {
  // Started from the true orientation with the cell 0.1 % long or 0.2 %
  // short: the pools hold the cell (their fractions span several images);
  // the run's last image refines it from the fractions of the whole run back
  // to the truth (the simulated images' exposures are equal), with
  // FINECELL OFF the run ends with the cell it started with. Images whose
  // scales jitter by 10 % move those fractions: the log says so and the run
  // keeps its start cell. So too where 12 images' fractions fix the cell
  // less well than to 0.02 %, and where, started from the true cell, they
  // move it by less than 0.05 %.
  struct Case {
    const char* postref;
    double scale;  // the start cell's length factor
    bool refined;
    bool jitter = false;  // the images' scales planted
    int images = 24;
  };
  for (const Case c : {Case{"", 1.001, true}, Case{"POSTREF FINECELL\n", 0.998, true},
                       Case{"POSTREF FINECELL OFF\n", 1.001, false}, Case{"", 1.001, false, true},
                       Case{"", 1.001, false, false, 12}, Case{"", 1.0, false}}) {
    SCOPED_TRACE(testing::Message() << c.postref << " start cell x" << c.scale << (c.jitter ? " jitter" : "")
                                    << " " << c.images << " images");
    kyp::sim::SimulationParams sp = fine_sliced_params();
    sp.n_images = c.images;
    if (c.jitter)
      for (int n = 0; n < sp.n_images; ++n) sp.image_scale.push_back(1.0 + 0.1 * ((n * 7) % 5 - 2) / 2.0);
    TempDir dir("ravelt_postref_fine");
    simulate_with_truth(dir, sp, c.scale);
    if (HasFailure()) return;
    const auto r = run_program({bin_path("ravelt")}, fine_sliced_input(sp, 96, c.postref), dir.path());
    ASSERT_EQ(r.status, 0) << suite_test::tail_of(r.out) << r.err;
    ASSERT_NE(r.out.find("partials over three or more images give the fraction recorded before"),
              std::string::npos)
        << suite_test::tail_of(r.out, 3000);
    const auto whole = r.out.rfind(" Cell refinement with the partials of the whole run");
    const bool few = c.images < 24, small = c.scale == 1.0;
    ASSERT_EQ(whole != std::string::npos, c.refined || c.jitter || few || small) << suite_test::tail_of(r.out, 3000);
    EXPECT_EQ(r.out.find("the images' exposures vary") != std::string::npos, c.jitter)
        << suite_test::tail_of(r.out, 3000);
    EXPECT_EQ(r.out.find("but these fractions fix the cell less well than to 0.02 %") != std::string::npos, few)
        << suite_test::tail_of(r.out, 3000);
    EXPECT_EQ(r.out.find("but these fractions move no edge by more than 0.050 %") != std::string::npos, small)
        << suite_test::tail_of(r.out, 3000);
    double cell[6];
    ASSERT_TRUE(last_cell(r.out, cell)) << suite_test::tail_of(r.out, 3000);
    for (std::size_t k = 0; k < 3; ++k)
      EXPECT_NEAR(cell[k] / sp.cell[k], c.refined ? 1.0 : c.scale, 2e-4) << "cell edge " << k;
  }
}

TEST(RaveltPostref, WhereMostPartialsSpanThreeImagesTheirSetsJoinThePostRefinement) {
  // 0.5-degree images of a 0.2-degree mosaic spread: enough partials lie on
  // two images for the post-refinement (some 700 an image), but most span
  // three or more. Their
  // sets give fractions at each image boundary too (the log says so, and
  // not the warning of too few two-image partials), the pool is widened to
  // 2.5 degrees and the cell held, as where too few lie on two images:
  // started 0.2 % long, the run's last image brings it back to the truth.
  kyp::sim::SimulationParams sp = kyp::sim::example_params();
  sp.osc_width_deg = 0.5;
  sp.mosaic_deg = 0.2;
  sp.n_images = 20;
  TempDir dir("ravelt_postref_wide");
  simulate_with_truth(dir, sp, 1.002);
  if (HasFailure()) return;
  const auto r = run_program({bin_path("ravelt")}, fine_sliced_input(sp, 96, ""), dir.path());
  ASSERT_EQ(r.status, 0) << suite_test::tail_of(r.out) << r.err;
  EXPECT_NE(r.out.find("Most partials span three or more images"), std::string::npos)
      << suite_test::tail_of(r.out, 3000);
  EXPECT_NE(r.out.find("beam parameters are refined from them, pooled over  5 images; the cell is kept as it is"),
            std::string::npos);
  EXPECT_EQ(r.out.find("partials extending over only"), std::string::npos) << "not the few-partials warning";
  EXPECT_NE(r.out.find("most partials extend over three or more images"), std::string::npos)
      << "the end-of-run warning";
  EXPECT_NE(r.out.find("the images' exposures are steady, and the cell from these fractions ends the run"),
            std::string::npos)
      << suite_test::tail_of(r.out, 3000);
  double cell[6];
  ASSERT_TRUE(last_cell(r.out, cell)) << suite_test::tail_of(r.out, 3000);
  for (std::size_t k = 0; k < 3; ++k) EXPECT_NEAR(cell[k] / sp.cell[k], 1.0, 2e-4) << "cell edge " << k;
}

TEST(RaveltPostref, WhereTheRefinedRockingWidthBringsTheSetsInTheStartCellIsHeld) {
  // A mosaic spread of 0.9 degrees on 1-degree images given as 0.2: the
  // first images' partials lie on two images, and their pools refine the
  // cell and the rocking width. With the width refined most partials of the
  // next images span three or more, and the sets serve the post-refinement
  // from there: the cell the first pools refined from the narrowest
  // partials is set aside and the cell the run started with is held (the
  // log says so) to the run's last image. (Before, the sets were set up
  // only at a run's first image, the cell was never held, and on a weak
  // rendered run of a Cauchy spread it wandered up to 2.8 % off.)
  kyp::sim::SimulationParams sp = kyp::sim::example_params();
  sp.mosaic_deg = 0.9;
  sp.n_images = 12;
  TempDir dir("ravelt_postref_width_sets");
  simulate_with_truth(dir, sp, 1.001);
  if (HasFailure()) return;
  std::string input = fine_sliced_input(sp, 96, "");
  input.replace(input.find("MOSAIC 0.90"), 11, "MOSAIC 0.20");
  const auto r = run_program({bin_path("ravelt")}, input, dir.path());
  ASSERT_EQ(r.status, 0) << suite_test::tail_of(r.out) << r.err;
  const auto aside = r.out.find("the partials over two images alone is set aside, and");
  ASSERT_NE(aside, std::string::npos) << suite_test::tail_of(r.out, 3000);
  const auto end = r.out.find(" Cell refinement with the partials of the whole run", aside);
  ASSERT_NE(end, std::string::npos) << suite_test::tail_of(r.out, 3000);
  // every cell the images are predicted with from there to the run's end is the start cell
  int lines = 0;
  for (auto at = r.out.find(" Real cell parameters", aside); at < end; at = r.out.find(" Real cell parameters", at + 1)) {
    double cell[6];
    ASSERT_EQ(std::sscanf(r.out.c_str() + at, " Real cell parameters %lf %lf %lf %lf %lf %lf", &cell[0], &cell[1],
                          &cell[2], &cell[3], &cell[4], &cell[5]),
              6);
    for (std::size_t k = 0; k < 3; ++k) EXPECT_NEAR(cell[k] / sp.cell[k], 1.001, 2e-5) << r.out.substr(at, 80);
    ++lines;
  }
  EXPECT_GT(lines, 5);
}

TEST(RaveltPostref, FinecellRecoversTheMonoclinicCellOfAFineC2Run) {
  // A C2 crystal in 0.25-degree images at equal exposures, started 0.1 %
  // long: with a, b, c and beta free the run's last image brings every edge
  // back to within 0.02 % of the truth and beta to within 0.02 degrees (the
  // fit of the monoclinic cell from the fractions of the whole run with one
  // orientation is itself unbiased).
  kyp::sim::SimulationParams sp = kyp::sim::example_params();
  sp.cell = {92.6, 56.3, 68.4, 90.0, 106.2, 90.0};
  sp.space_group = 5;
  sp.rotation_deg = {-31.0, 17.0, 64.0};
  sp.osc_width_deg = 0.25;
  sp.mosaic_deg = 0.5;
  sp.n_images = 40;
  TempDir dir("ravelt_postref_fine_c2");
  simulate_with_truth(dir, sp, 1.001);
  if (HasFailure()) return;
  const auto r = run_program({bin_path("ravelt")}, fine_sliced_input(sp, 5, "POSTREF FINECELL\n"), dir.path());
  ASSERT_EQ(r.status, 0) << suite_test::tail_of(r.out) << r.err;
  ASSERT_NE(r.out.rfind(" Cell refinement with the partials of the whole run"), std::string::npos)
      << suite_test::tail_of(r.out, 3000);
  double cell[6];
  ASSERT_TRUE(last_cell(r.out, cell)) << suite_test::tail_of(r.out, 3000);
  for (std::size_t k = 0; k < 3; ++k) EXPECT_NEAR(cell[k] / sp.cell[k], 1.0, 2e-4) << "cell edge " << k;
  EXPECT_NEAR(cell[4], sp.cell[4], 0.02);
}

TEST(RaveltPostref, TheCellOfTheFirstFewFineImagesHoldsTheAngleAboutTheBeam) {
  // A 150 A axis in 0.25-degree images of a 0.03-degree mosaic spread (most
  // partials on two images: the pool is not widened), started 1 % long. The first cells from the run's partials move far from
  // the start, and are refined again with one orientation for the images so
  // far, whose little rotation cannot place the angle about the beam (its
  // SD comes out above a degree). Refined with it free, that angle can run
  // off (2.66 degrees on a rendered run of this kind, the cell 1.4 % long
  // with it, until a cell change past 10 % stopped the run); it is held, the
  // log says so, and the run ends near the true cell.
  kyp::sim::SimulationParams sp = kyp::sim::example_params();
  sp.cell = {57.9, 57.9, 150.2, 90.0, 90.0, 90.0};
  sp.osc_width_deg = 0.25;
  sp.mosaic_deg = 0.03;
  sp.n_images = 12;
  TempDir dir("ravelt_postref_fine_long_axis");
  simulate_with_truth(dir, sp, 1.01);
  if (HasFailure()) return;
  const auto r = run_program({bin_path("ravelt")}, fine_sliced_input(sp, 96, ""), dir.path());
  ASSERT_EQ(r.status, 0) << suite_test::tail_of(r.out, 3000) << r.err;
  EXPECT_NE(r.out.find("The angle about the beam is not determined by these fractions"), std::string::npos)
      << suite_test::tail_of(r.out, 3000);
  double cell[6];
  ASSERT_TRUE(last_cell(r.out, cell)) << suite_test::tail_of(r.out, 3000);
  for (std::size_t k = 0; k < 3; ++k) EXPECT_NEAR(cell[k] / sp.cell[k], 1.0, 1e-3) << "cell edge " << k;
}

TEST(RaveltPostref, FixedOnFinelySlicedImagesHoldsTheAngleAboutTheBeamTheyDoNotDetermine) {
  // POSTREF FIXED on 0.25-degree images: the first pools' fractions span
  // too little rotation to tell the angle about the beam from those about
  // Y and Z. The pool is refined again with it held (the log says so), the
  // orientation stays near the truth and every image is integrated (without
  // the hold images were abandoned and the angles went 0.2 degrees off; the
  // angle about the beam refined from the later, wider pools comes within
  // 0.07 of it, those about Y and Z within 0.01).
  kyp::sim::SimulationParams sp = fine_sliced_params();
  TempDir dir("ravelt_postref_fine_fixed");
  simulate_with_truth(dir, sp, 1.0);
  if (HasFailure()) return;
  const auto r = run_program({bin_path("ravelt")}, fine_sliced_input(sp, 96, "POSTREF FIXED\n"), dir.path());
  ASSERT_EQ(r.status, 0) << suite_test::tail_of(r.out) << r.err;
  EXPECT_NE(r.out.find("The angle about the beam is not determined by the pool's fractions"), std::string::npos)
      << suite_test::tail_of(r.out, 3000);
  EXPECT_EQ(r.out.find(" abandoned: "), std::string::npos) << suite_test::tail_of(r.out, 3000);
  const auto res = results(read_file(dir / "SUMMARY"));
  ASSERT_FALSE(res.empty());
  for (const Result& e : res)
    for (int k = 0; k < 3; ++k)
      EXPECT_NEAR(e.miss[k], 0.0, k == 0 ? 0.1 : 0.02) << "image " << e.image << " angle " << k;
}
