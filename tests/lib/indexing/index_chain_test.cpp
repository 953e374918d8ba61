// The indexing chain on simulated runs: kyp_spotscan on every image, then
// kyp_index on the peaks files, for a table of lattices. The matrix in the
// OMFILE must give the true lattice, its reduced cell and its orientation.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "lattice_check.hpp"
#include "simulate.hpp"
#include "test_support.hpp"

namespace {

using suite_test::bin_path;
using suite_test::read_file;
using suite_test::run_program;

struct ChainCase {
  const char* name;
  std::array<double, 6> cell;
  int space_group;
  kyp::sim::Vec3 rotation_deg;
  const char* target_sym = nullptr;  // TARGET_SYM words for a target-cell run
  const char* threshold = "8";       // kyp_spotscan's noise threshold
};

// Control input for the run's images; the beam is given in the pixel
// indices that the peaks files hold (a pixel's centre is index + 0.5).
std::string control_for(const kyp::sim::SimulationParams& p, double max_cell,
                        const char* target_sym) {
  std::ostringstream s;
  s << "# simulated run\n"
    << "CELL " << max_cell << "\n"
    << "OMFILE index.om\n"
    << "RESOLUTION " << p.d_min << " 60\n"
    << (target_sym ? "MODE TARGET_CELL\n" : "MODE AUTOMATIC\n") << "WAVELENGTH " << p.wavelength
    << "\n"
    << "RASTERSIZE " << p.pixel_size << "\n"
    << "DISTANCE " << p.distance_mm << "\n"
    << "BEAMSTOP R " << p.beam_y_mm / p.pixel_size - 0.5 << " S "
    << p.beam_x_mm / p.pixel_size - 0.5 << "\n"
    << "FILM_ROTATION 0\n"
    << "SSCALE 1\n";
  if (target_sym != nullptr) {
    s << "TARGET_CELL";
    for (double v : p.cell) s << " " << v;
    s << "\nTARGET_SYM " << target_sym << "\n";
  }
  for (int i = 0; i < p.n_images; ++i) {
    const double a = p.phi_start_deg + i * p.osc_width_deg;
    s << "peaks " << kyp::sim::image_name("sim_###.img", p.first_image + i) << ".peaks " << a << " "
      << a + p.osc_width_deg << "\n";
  }
  return s.str();
}

kyp::sim::SimulationParams chain_params(const ChainCase& c) {
  kyp::sim::SimulationParams p;
  p.cell = c.cell;
  p.space_group = c.space_group;
  p.rotation_deg = c.rotation_deg;
  p.nx = 768;
  p.ny = 768;
  p.pixel_size = 0.2;
  p.distance_mm = 120.0;
  p.beam_x_mm = 77.3;
  p.beam_y_mm = 76.1;
  p.n_images = 4;
  p.d_min = 2.5;
  p.mean_intensity = 4000.0;
  return p;
}

class IndexChain : public ::testing::TestWithParam<ChainCase> {};

TEST_P(IndexChain, SpotscanThenIndexRecoversTheLattice) {
  const ChainCase& c = GetParam();
  const kyp::sim::SimulationParams p = chain_params(c);
  suite_test::TempDir dir("index_chain");
  const kyp::sim::Truth truth = kyp::sim::simulate_run(p, dir.path());
  for (int i = 0; i < p.n_images; ++i) {
    const std::string image = kyp::sim::image_name("sim_###.img", p.first_image + i);
    const auto r = run_program({bin_path("kyp_spotscan"), image, image + ".peaks", c.threshold}, "",
                               dir.path());
    ASSERT_EQ(r.status, 0) << r.out << r.err;
  }
  const double max_cell = 1.5 * std::max({c.cell[0], c.cell[1], c.cell[2]});
  // The target-cell run also lists the vector search's fits (-debug 2),
  // which must leave the answer as it is.
  std::vector<std::string> argv = {bin_path("kyp_index")};
  if (c.target_sym != nullptr) argv.insert(argv.end(), {"-debug", "2"});
  const auto r = run_program(argv, control_for(p, max_cell, c.target_sym), dir.path());
  ASSERT_EQ(r.status, 0) << suite_test::tail_of(r.out, 3000) << r.err;
  EXPECT_FALSE(std::filesystem::exists(dir / "POST_ERROR"));
  if (c.target_sym != nullptr) {
    EXPECT_NE(r.out.find(" GET_FITTING 2 entered, num_targets 0\n"), std::string::npos);
    for (const char* side : {"bin.out", "fft.out", "proj.out"})
      EXPECT_FALSE(read_file(dir / side).empty()) << side;
  }

  // The OMFILE read back independently: line i holds row i of the matrix.
  std::ifstream om_file(dir / "index.om");
  float om[9];
  for (int i = 0; i < 3; ++i) om_file >> om[i] >> om[3 + i] >> om[6 + i];
  ASSERT_TRUE(om_file) << "unreadable index.om";

  const double multiplicity = index_test::centring_translations(truth.centring).size();
  const index_test::Comparison cmp = index_test::compare(truth.ub, truth.centring, om);
  EXPECT_LT(cmp.max_index_error, 0.02) << c.name;
  EXPECT_NEAR(std::fabs(cmp.det_m), multiplicity, 1e-9) << c.name;
  EXPECT_LT(cmp.max_length_error, 0.005) << c.name;
  EXPECT_LT(cmp.max_angle_error, 0.5) << c.name;
  EXPECT_LT(cmp.rotation_deg, 0.2) << c.name;

  // Most spots indexed: the refinement's count against the spots read.
  int total = 0;
  int indexed = 0;
  std::istringstream log(r.out);
  for (std::string line; std::getline(log, line);) {
    int n = 0;
    if (std::sscanf(line.c_str(), "Read %d reflections", &n) == 1) total += n;
    std::sscanf(line.c_str(), "Refined against %d indexed spots", &indexed);
  }
  // At the default threshold half the peaks are noise; only then is the
  // share of indexed spots no measure of the result.
  if (std::string(c.threshold) != "1.2") {
    EXPECT_GT(indexed, total / 2) << c.name << ": " << indexed << " of " << total;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Lattices, IndexChain,
    ::testing::Values(
        ChainCase{"cubic", {52, 52, 52, 90, 90, 90}, 195, {10, 20, 30}},
        ChainCase{"tetragonal", {58, 58, 37, 90, 90, 90}, 89, {5, 40, 12}},
        ChainCase{"orthorhombic", {41, 57, 66, 90, 90, 90}, 19, {25, -10, 70}},
        ChainCase{"hexagonal", {48, 48, 71, 90, 90, 120}, 177, {15, 5, -20}},
        ChainCase{"monoclinic", {45, 38, 61, 90, 104, 90}, 4, {33, 12, 8}},
        ChainCase{"triclinic", {36, 43, 51, 81, 76, 67}, 1, {-12, 28, 44}},
        ChainCase{"cubic_I", {62, 62, 62, 90, 90, 90}, 197, {7, 31, 2}},
        ChainCase{"orthorhombic_C", {48, 71, 42, 90, 90, 90}, 21, {18, 9, 51}},
        ChainCase{"tetragonal_target", {58, 58, 37, 90, 90, 90}, 89, {5, 40, 12}, "P tetragonal"},
        // The default threshold lets many noise peaks through.
        ChainCase{
            "orthorhombic_noisy", {41, 57, 66, 90, 90, 90}, 19, {25, -10, 70}, nullptr, "1.2"}),
    [](const ::testing::TestParamInfo<ChainCase>& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// Failures of kyp_index reach POST_ERROR and a non-zero status.
TEST(KypIndex, FailuresAreLeftInPostError) {
  struct Case {
    const char* name;
    std::string control;
    std::string first_line;
  };
  const std::string base =
      "CELL 100\nOMFILE out.om\nRESOLUTION 50 2\nMODE AUTOMATIC\nWAVELENGTH 1\n"
      "RASTERSIZE 0.1\nDISTANCE 100\nBEAMSTOP S 500 R 500\nFILM_ROTATION 0\nSSCALE 1\n";
  const std::vector<Case> cases = {
      {"missing keyword", "CELL 100\nPEAKS a.peaks 0 1\n",
       "Error: bad control input for kyp_index."},
      {"missing peaks file", base + "PEAKS nowhere.peaks 0 1\n", "Error: bad input for kyp_index."},
      {"no spots", base + "PEAKS empty.peaks 0 1\n", "Error: too few spots for kyp_index."},
  };
  for (const Case& c : cases) {
    suite_test::TempDir dir("kyp_index_fail");
    suite_test::write_file(dir / "empty.peaks", "KYP-PF A1.0\n");
    const auto r = run_program({bin_path("kyp_index")}, c.control, dir.path());
    EXPECT_NE(r.status, 0) << c.name;
    const std::string post = read_file(dir / "POST_ERROR");
    EXPECT_EQ(post.substr(0, post.find('\n')), c.first_line) << c.name;
    EXPECT_FALSE(std::filesystem::exists(dir / "out.om")) << c.name;
  }
  const auto usage = run_program({bin_path("kyp_index"), "extra"});
  EXPECT_EQ(usage.status, 1);
  EXPECT_EQ(usage.out,
            "Usage: index < control_input \n       index -debug LEVEL < control_input \n");
  const auto bad_level = run_program({bin_path("kyp_index"), "-debug", "x"});
  EXPECT_EQ(bad_level.status, 1);
  EXPECT_NE(bad_level.err.find("-debug takes a level from 0 to 9"), std::string::npos);
}

}  // namespace

namespace {

// Cell edges of the OMFILE's matrix (columns a*, b*, c*), shortest first.
std::array<double, 3> om_edges(const std::filesystem::path& path) {
  std::ifstream f(path);
  double m[3][3];  // m[i][j]: component i of reciprocal axis j
  for (auto& row : m) f >> row[0] >> row[1] >> row[2];
  const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                     m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                     m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
  std::array<double, 3> edges{};
  for (int j = 0; j < 3; ++j) {
    // direct axis j: the cross product of the other two reciprocal axes / det
    const int p = (j + 1) % 3, q = (j + 2) % 3;
    double v[3];
    for (int i = 0; i < 3; ++i) {
      const int i1 = (i + 1) % 3, i2 = (i + 2) % 3;
      v[i] = (m[i1][p] * m[i2][q] - m[i2][p] * m[i1][q]) / det;
    }
    edges[j] = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  }
  std::sort(edges.begin(), edges.end());
  return edges;
}

// A run of 0.2-degree images of a 0.5-degree mosaic spread (each reflection
// on three or more), simulated in `dir`.
kyp::sim::SimulationParams fine_run(int images, const suite_test::TempDir& dir) {
  kyp::sim::SimulationParams p = chain_params(ChainCase{"fine", {58, 58, 37, 90, 90, 90}, 89, {5, 40, 12}});
  p.osc_width_deg = 0.2;
  p.n_images = images;
  p.mosaic_deg = 0.5;
  kyp::sim::simulate_run(p, dir.path());
  return p;
}

// The peaks files of every image of `p` (at their centres of mass with `centre`).
void scan_peaks(const kyp::sim::SimulationParams& p, const suite_test::TempDir& dir, bool centre) {
  for (int i = 0; i < p.n_images; ++i) {
    const std::string image = kyp::sim::image_name("sim_###.img", p.first_image + i);
    std::vector<std::string> argv = {bin_path("kyp_spotscan"), image, image + ".peaks", "8"};
    if (centre) argv.insert(argv.begin() + 1, "-centre");
    const auto r = run_program(argv, "", dir.path());
    ASSERT_EQ(r.status, 0) << r.out << r.err;
  }
}

// A finely sliced run: with the peaks' centres and JOIN_PEAKS the refined
// cell lies within 0.02 % of the truth on every edge, and closer than from
// the maximum pixels of single images.
TEST(KypIndex, JoinedPeaksOfAFineSlicedRunGiveTheCell) {
  suite_test::TempDir dir("index_join");
  const kyp::sim::SimulationParams p = fine_run(40, dir);
  const std::array<double, 3> truth{37, 58, 58};
  double worst[2] = {0, 0};
  for (int joined = 0; joined < 2; ++joined) {
    ASSERT_NO_FATAL_FAILURE(scan_peaks(p, dir, joined == 1));
    const std::string control =
        control_for(p, 87.0, nullptr) + (joined ? "JOIN_PEAKS\n" : "");
    const auto r = run_program({bin_path("kyp_index")}, control, dir.path());
    ASSERT_EQ(r.status, 0) << suite_test::tail_of(r.out, 3000) << r.err;
    const std::array<double, 3> edges = om_edges(dir / "index.om");
    for (int k = 0; k < 3; ++k)
      worst[joined] = std::fmax(worst[joined], std::fabs(edges[k] / truth[k] - 1.0));
  }
  std::printf("worst cell edge error: %.5f %% from single images, %.5f %% joined\n",
              100 * worst[0], 100 * worst[1]);
  EXPECT_LT(worst[1], 2e-4);
  EXPECT_LT(worst[1], worst[0]);
}

// The same run, indexed with JOIN_PEAKS, its lattice found by kyp_bravais
// and adopted as tetragonal: with -refine the adopted cell is the
// tetragonal cell fitted to the joined spots (the log says so), and lies
// nearer the truth than the free fit's cell made tetragonal afterwards (on
// rendered runs that fit left some cells 0.03-0.04 % off where the
// constrained one came within 0.01 %). A control input that cannot be read
// is an error naming it, and no matrix file is written.
TEST(KypIndex, TheAdoptedCellIsFittedWithItsSystemsConstraints) {
  suite_test::TempDir dir("index_adopt_refine");
  const kyp::sim::SimulationParams p = fine_run(40, dir);
  ASSERT_NO_FATAL_FAILURE(scan_peaks(p, dir, true));
  suite_test::write_file(dir / "index.in", control_for(p, 87.0, nullptr) + "JOIN_PEAKS\n");
  ASSERT_EQ(run_program({bin_path("kyp_index")}, read_file(dir / "index.in"), dir.path()).status, 0);
  const auto b = run_program({bin_path("kyp_bravais")}, "OMFILE index.om\n", dir.path());
  ASSERT_EQ(b.status, 0) << b.err;
  suite_test::write_file(dir / "bravais.log", b.out);
  const std::string params = "Cell_A 1\nCell_B 1\nCell_C 1\nCell_Alpha 90\nCell_Beta 90\nCell_Gamma 90\n";
  double worst[2] = {0, 0};
  for (int refine = 0; refine < 2; ++refine) {
    suite_test::write_file(dir / "p.param", params);
    std::vector<std::string> argv = {bin_path("lattice_adopt"), "tP", "bravais.log", "p.param", "a.mat", "0", "1.0"};
    if (refine) argv.insert(argv.begin() + 1, {"-refine", "index.in"});
    const auto r = run_program(argv, "", dir.path());
    ASSERT_EQ(r.status, 0) << r.err << suite_test::tail_of(r.out, 2000);
    EXPECT_EQ(r.out.find("Refinement of the constrained cell against the spots of index.in") != std::string::npos,
              refine == 1);
    const auto rows = suite_test::number_rows(read_file(dir / "a.mat"));
    ASSERT_EQ(rows.size(), 9u);
    const double truth[3] = {58, 58, 37};
    for (int k = 0; k < 3; ++k) worst[refine] = std::fmax(worst[refine], std::fabs(rows[7][k] / truth[k] - 1.0));
  }
  std::printf("worst adopted edge error: %.5f %% free fit made tetragonal, %.5f %% fitted tetragonal\n",
              100 * worst[0], 100 * worst[1]);
  EXPECT_LT(worst[1], 1e-4);
  EXPECT_LE(worst[1], worst[0]);

  std::filesystem::remove(dir / "a.mat");
  const auto bad = run_program({bin_path("lattice_adopt"), "-refine", "missing.in", "tP", "bravais.log", "p.param",
                                "a.mat", "0", "1.0"},
                               "", dir.path());
  EXPECT_NE(bad.status, 0);
  EXPECT_NE(bad.err.find("cannot open the control input missing.in (-refine)"), std::string::npos) << bad.err;
  EXPECT_FALSE(std::filesystem::exists(dir / "a.mat"));
}

// Three such images: every reflection reaches the first or the last image,
// so none is seen whole, and the peaks are fitted image by image; the cell
// is found all the same.
TEST(KypIndex, JoinedPeaksOfAFewImagesFallBackToTheImagesApart) {
  suite_test::TempDir dir("index_join_few");
  const kyp::sim::SimulationParams p = fine_run(3, dir);
  ASSERT_NO_FATAL_FAILURE(scan_peaks(p, dir, true));
  const auto r = run_program({bin_path("kyp_index")}, control_for(p, 87.0, nullptr) + "JOIN_PEAKS\n", dir.path());
  ASSERT_EQ(r.status, 0) << suite_test::tail_of(r.out, 3000) << r.err;
  EXPECT_NE(r.out.find("the peaks are fitted image by image"), std::string::npos) << suite_test::tail_of(r.out, 3000);
  const std::array<double, 3> edges = om_edges(dir / "index.om");
  const std::array<double, 3> truth{37, 58, 58};
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(edges[k] / truth[k], 1.0, 2e-3) << k;
}

}  // namespace
