// The suite's control script (gui/commands/Ravelt_control.com, run from the
// build's copy) on a simulated run whose images lie in a folder with a
// blank in its name: suite indexing, the chosen lattice, integration
// against the simulator's truth, post-check and refinement in the files the
// GUI reads back, and the failures it reports in "POST_ERROR".
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "param_file.hpp"
#include "simulate.hpp"
#include "test_support.hpp"
#include "xvfb_harness.hpp"

namespace {

namespace fs = std::filesystem;
using suite_test::bin_path;
using suite_test::read_file;
using suite_test::run_program;
using suite_test::write_file;

fs::path command_dir() {
  suite_test::ScopedEnv a("KYPCOMDIR", "", true), b("KYPHOME", "", true), c("ZIRARAR", "", true);
  return kyp::suite_command_dir();
}

// The values a user enters for the simulated run (examples/run.sim: 1024 x
// 1024 pixels of 0.15 mm at 150 mm, wavelength 1.0, beam 77.1 mm along the
// fast and 76.5 mm along the slow axis from the first pixel's outer corner,
// which are 76.425 and 77.175 in ravelt's millimetres).
std::map<std::string, std::string> run_values(const fs::path& images) {
  return {{"Image_Dir", images.string()}, {"Image_Prefix", "sim"}, {"Start_Image_Number", "1"},
          {"Last_Image_Number", "10"},    {"Beam_X", "76.425"},    {"Beam_Y", "77.175"},
          {"Wavelength", "1.0"},          {"Distance", "150"},     {"Start_Angle", "0"},
          {"Delta_Phi", "1"},             {"Detector_Type", "TORV_Lumeral"},
          {"Pixels_Slow", "1024"},        {"Pixels_Fast", "1024"}, {"Pixel_Size_Slow", "0.15"},
          {"Pixel_Size_Fast", "0.15"},    {"Scan_Origin", "upper_right"},
          {"Scan_Fast_Direction", "horizontal"}, {"Scanner_Gain", "1.0"},
          {"Spot_Nxs", "13"},             {"Spot_Nys", "13"},      {"Spot_Nc", "5"},
          {"Spot_Sepx", "1.5"},           {"Spot_Sepy", "1.5"},    {"Div_H", "0.05"},
          {"Div_V", "0.05"},              {"Ravelt_Mosaic", "0.3"}, {"Resolution", "2.0"},
          {"KYP_Frames", "1"}};
}

// Rewrites tags of a parameter file through the library (new tags at the
// end); blanks become "_" as the GUI writes them.
void set_values(const fs::path& file, const std::map<std::string, std::string>& values) {
  std::vector<kyp::parameter_record> r(kyp::MAX_PARAMETERS + 1);
  ASSERT_EQ(kyp::read_parameter_file(file.c_str(), r.data()), 0);
  for (const auto& [tag, value] : values) {
    std::string word = value;
    for (char& ch : word)
      if (ch == ' ') ch = '_';
    ASSERT_GE(kyp::modify_parameter_file(r.data(), tag.c_str(), word.c_str(), ""), 0);
  }
  ASSERT_EQ(kyp::write_parameter_file(file.c_str(), r.data()), 0);
}

struct Step {
  int status;
  std::string out, post_error;
};

// The simulated run with the command files copied in, as Get Cmd Files
// leaves a working directory.
struct SimRun {
  suite_test::TempDir dir{"ctl"};
  fs::path images = dir / "my images";

  // The example run, or the run of simulator parameters `sim`.
  explicit SimRun(const std::string& sim = "") {
    fs::create_directories(images);
    if (!sim.empty()) write_file(dir / "crystal.sim", sim);
    auto r = sim.empty() ? run_program({bin_path("simulate_run"), "--example", images.string()}, "", dir.path())
                         : run_program({bin_path("simulate_run"), (dir / "crystal.sim").string(), images.string()},
                                       "", dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    for (const auto& e : fs::directory_iterator(command_dir()))
      fs::copy_file(e.path(), dir / e.path().filename(), fs::copy_options::overwrite_existing);
    fs::copy_file(dir / "prototype.param", dir / "sim.param");
    set_values(dir / "sim.param", run_values(images));
  }

  Step step(const std::string& action, const std::vector<std::string>& env = {}) {
    std::vector<std::string> e = {"KYPBIN=" + fs::path(bin_path("ravelt")).parent_path().string()};
    e.insert(e.end(), env.begin(), env.end());
    const auto r = run_program({(dir / "Ravelt_control.com").string(), (dir / "sim.param").string(),
                                action},
                               "", dir.path(), e);
    Step s{r.status, r.out + r.err, ""};
    if (fs::exists(dir / "POST_ERROR")) s.post_error = read_file(dir / "POST_ERROR");
    return s;
  }
};

// The progress line of image n of the run's ten.
std::string fmt_image(int n) {
  char b[64];
  std::snprintf(b, sizeof b, "Image %d of 10: Processing Image %4d", n, n);
  return b;
}

// The run indexed, its lattice adopted and integrated once for the tests
// that need the results.
SimRun& indexed_run() {
  static SimRun r;
  static bool done = false;
  if (!done) {
    done = true;
    EXPECT_EQ(r.step("KypIndex").status, 0);
    set_values(r.dir / "sim.param", {{"Lattice_Name", "P"},
                                     {"Crystal_System_Name", "TETRAGONAL"},
                                     {"Space_Group_Name", "p43212"},
                                     {"Space_group_number", "96"}});
    EXPECT_EQ(r.step("KypIndex_newsoln").status, 0);
    EXPECT_EQ(r.step("IpRavelt").status, 0);
  }
  return r;
}

TEST(ControlScript, IndexAdoptAndIntegrateTheSimulatedRun) {
  SimRun& r = indexed_run();
  // the lattice list in the GUI's layout: 15 blocks of two lines, 44 lines
  std::istringstream choices(read_file(r.dir / "bravais.choices"));
  std::vector<std::string> lines;
  for (std::string l; std::getline(choices, l);) lines.push_back(l);
  ASSERT_GE(lines.size(), 44u);
  EXPECT_EQ(lines[18].substr(0, 20), "Primitive Tetragonal");  // block 7
  float penalty = 99;
  ASSERT_EQ(std::sscanf(lines[18].c_str() + 23, " : %f", &penalty), 1) << lines[18];
  EXPECT_LT(penalty, 1.0f);
  // the adopted matrix file: the true cell 78 x 78 x 37
  std::ifstream mat(r.dir / "sim.mat");
  std::string l;
  for (int i = 0; i < 8; ++i) std::getline(mat, l);
  float a, b, c, al, be, ga;
  ASSERT_EQ(std::sscanf(l.c_str(), "%f %f %f %f %f %f", &a, &b, &c, &al, &be, &ga), 6) << l;
  EXPECT_NEAR(a, 78.0, 0.8);
  EXPECT_NEAR(b, 78.0, 0.8);
  EXPECT_NEAR(c, 37.0, 0.4);
  EXPECT_NEAR(ga, 90.0, 0.01);
  // ... taken into the parameter file for the GUI to reload
  EXPECT_NE(read_file(r.dir / "sim.param").find("Cell_C"), std::string::npos);
  // ravelt's keywords name the folder with the blank in quotes
  EXPECT_NE(read_file(r.dir / "sim_1_10.inp").find("DIRECTORY \"my images\"\n"), std::string::npos);
  // the reflections against the simulator's truth
  if (std::string(SUITE_PYTHON).empty()) GTEST_SKIP() << "no python3 with gemmi";
  const auto cmp = run_program({SUITE_PYTHON, std::string(SUITE_SOURCE_DIR) +
                                                  "/tests/integration/mtz_vs_truth.py",
                                "sim_1_10.mtz", "my images/truth.txt", "0"},
                               "", r.dir.path());
  ASSERT_EQ(cmp.status, 0) << cmp.err;
  EXPECT_NE(cmp.out.find("batches 1 2 3 4 5 6 7 8 9 10\n"), std::string::npos) << cmp.out;
  const auto at = cmp.out.find("cc_i ");
  ASSERT_NE(at, std::string::npos) << cmp.out;
  EXPECT_GT(std::stod(cmp.out.substr(at + 5)), 0.85) << cmp.out;
}

// Five images of an orthorhombic crystal (P 21 21 21, 52.41 x 61.62 x
// 88.27 A) at the wavelength `wave`, as the example run is taken.
std::string orthorhombic_run(const std::string& wave) {
  return "CELL 52.41 61.62 88.27 90 90 90\nSPACEGROUP 19\nROTATION 12 -25 40\nWAVELENGTH " + wave +
         "\nDETECTOR 1024 1024 0.15\nDISTANCE 150\nBEAM 77.1 76.5\nPHI 0 1 5\nFIRST_IMAGE 1\nMOSAIC 0.3\n"
         "DIVERGENCE 0.05\nSPOT_SIGMA 1\nBACKGROUND 10 20 40\nGAIN 1\nSEED 5\nRESOLUTION 2\n"
         "MEAN_INTENSITY 5000\nWILSON_B 15\n";
}

// The six values of the first "unit cell" line of a step's output.
bool reported_cell(const std::string& out, double* cell) {
  const auto at = out.find("unit cell ");
  return at != std::string::npos && std::sscanf(out.c_str() + at, "unit cell %lf %lf %lf %lf %lf %lf", &cell[0],
                                                &cell[1], &cell[2], &cell[3], &cell[4], &cell[5]) == 6;
}

// The cell the script reports after the lattice is adopted (Save Result),
// and the one it leaves in the GUI's cell fields, is the simulated crystal's
// at any wavelength: the matrix ravelt is given carries the wavelength, the
// cell does not. The lattice list is made here from the images' strong
// spots (as the Autoindex step makes it), so that the step under test
// starts from a sound indexing at every wavelength.
TEST(ControlScript, AdoptedCellIsTheCrystalsAtEveryWavelength) {
  const double truth[6] = {52.41, 61.62, 88.27, 90, 90, 90};
  for (const char* wave : {"0.7", "0.98", "1.54"}) {
    SCOPED_TRACE(std::string("wavelength ") + wave);
    SimRun r(orthorhombic_run(wave));
    std::string index = std::string("CELL 400\nOMFILE sim.kyp_om\nRESOLUTION 50 2.0\nMODE AUTOMATIC\nWAVELENGTH ") +
                        wave + "\nRASTERSIZE 0.15\nDISTANCE 150\nBEAMSTOP S 513.5 R 509.5\nFILM_ROTATION 0\nSSCALE 1\n";
    for (int i : {1, 3, 5}) {
      const std::string image = "my images/sim_00" + std::to_string(i) + ".img", peaks = std::to_string(i) + ".peaks";
      const auto s = run_program({bin_path("kyp_spotscan"), image, peaks, "20"}, "", r.dir.path());
      ASSERT_EQ(s.status, 0) << s.err;
      index += "PEAKS " + peaks + " " + std::to_string(i - 1) + " " + std::to_string(i) + "\n";
    }
    ASSERT_EQ(run_program({bin_path("kyp_index")}, index, r.dir.path()).status, 0);
    const auto bravais = run_program({bin_path("kyp_bravais")}, "OMFILE sim.kyp_om\n", r.dir.path());
    ASSERT_EQ(bravais.status, 0) << bravais.err;
    write_file(r.dir / "bravais.log", bravais.out);
    set_values(r.dir / "sim.param", {{"Wavelength", wave},
                                     {"Lattice_Name", "P"},
                                     {"Crystal_System_Name", "ORTHORHOMBIC"},
                                     {"Space_Group_Name", "p212121"},
                                     {"Space_group_number", "19"}});
    const Step adopt = r.step("KypIndex_newsoln");
    ASSERT_EQ(adopt.status, 0) << adopt.out;
    // the report in the output window
    const auto at = adopt.out.find("unit cell ");
    double cell[6] = {};
    ASSERT_TRUE(reported_cell(adopt.out, cell)) << adopt.out;
    // the fields the GUI fills from the parameter file
    std::map<std::string, std::string> fields;
    std::istringstream param(read_file(r.dir / "sim.param"));
    for (std::string tag, value; param >> tag && std::getline(param, value);) fields[tag] = value;
    const char* tags[6] = {"Cell_A", "Cell_B", "Cell_C", "Cell_Alpha", "Cell_Beta", "Cell_Gamma"};
    for (int i = 0; i < 6; ++i) {
      const double tol = i < 3 ? 0.002 * truth[i] : 0.01;
      EXPECT_NEAR(cell[i], truth[i], tol) << tags[i] << " reported: " << adopt.out.substr(at, 60);
      EXPECT_NEAR(std::atof(fields[tags[i]].c_str()), truth[i], tol) << tags[i] << " in the parameter file";
    }
  }
}

// The Autoindex step as the GUI runs it: its peak search keeps the spots and
// not the noise (the peaks of the first image lie within 2 px of the
// simulator's spots, and they find its strong ones), and its indexing,
// given the beam to a tenth of a pixel, leads to the crystal's cell at
// every wavelength.
TEST(ControlScript, AutoindexPeaksLieOnTheSpotsAndGiveTheCellAtEveryWavelength) {
  const double truth_cell[6] = {52.41, 61.62, 88.27, 90, 90, 90};
  for (const char* wave : {"0.7", "0.98", "1.54"}) {
    SCOPED_TRACE(std::string("wavelength ") + wave);
    SimRun r(orthorhombic_run(wave));
    set_values(r.dir / "sim.param",
               {{"Wavelength", wave}, {"Last_Image_Number", "5"}, {"KYP_Frames", "1_3_5"}});
    const Step index = r.step("KypIndex");
    ASSERT_EQ(index.status, 0) << index.out;
    // the beam went to the indexing to a tenth of a pixel
    EXPECT_NE(read_file(r.dir / "kyp_index.inp").find("BEAMSTOP S 513.5 R 509.5\n"), std::string::npos);
    const kyp::sim::Truth t = kyp::sim::read_truth(r.images / "truth.txt");
    const auto spots = kyp::sim::true_peaks(t, 1, 0.0), strong = kyp::sim::true_peaks(t, 1, 2000.0);
    std::istringstream in(read_file(r.dir / "sim_001.img.peaks"));
    std::string head;
    std::getline(in, head);
    EXPECT_EQ(head, "KYP-PF A1.0");
    // peaks are 0-based pixel indices (row, column); the simulator's spot
    // centres continuous coordinates, pixel j covering [j, j + 1)
    auto near = [](double row, double col, const kyp::sim::TruePeak& pk) {
      return std::hypot(row - (pk.y_px - 0.5), col - (pk.x_px - 0.5)) <= 2.0;
    };
    std::vector<std::pair<int, int>> peaks;
    for (int row, col; in >> row >> col;) peaks.emplace_back(row, col);
    std::size_t on_spot = 0, found = 0;
    for (const auto& [row, col] : peaks)
      for (const auto& pk : spots)
        if (near(row, col, pk)) {
          ++on_spot;
          break;
        }
    for (const auto& pk : strong)
      for (const auto& [row, col] : peaks)
        if (near(row, col, pk)) {
          ++found;
          break;
        }
    ASSERT_GT(peaks.size(), 100u);
    EXPECT_GE(on_spot, peaks.size() * 98 / 100) << on_spot << " of " << peaks.size() << " peaks on a spot";
    EXPECT_GE(found, strong.size() * 95 / 100) << found << " of " << strong.size() << " strong spots found";
    // the primitive orthorhombic lattice adopted gives the crystal's cell
    set_values(r.dir / "sim.param", {{"Lattice_Name", "P"},
                                     {"Crystal_System_Name", "ORTHORHOMBIC"},
                                     {"Space_Group_Name", "p212121"},
                                     {"Space_group_number", "19"}});
    const Step adopt = r.step("KypIndex_newsoln");
    ASSERT_EQ(adopt.status, 0) << adopt.out;
    double cell[6] = {};
    ASSERT_TRUE(reported_cell(adopt.out, cell)) << adopt.out;
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(cell[i], truth_cell[i], i < 3 ? 0.002 * truth_cell[i] : 0.05) << i;
  }
}

// The cell reported after ravelt's own autoindexing (from the new matrix,
// which carries the wavelength) is the crystal's at every wavelength.
TEST(ControlScript, RaveltIndexingReportsTheCrystalsCell) {
  const double truth[6] = {52.41, 61.62, 88.27, 90, 90, 90};
  for (const char* wave : {"0.7", "0.98", "1.54"}) {
    SCOPED_TRACE(std::string("wavelength ") + wave);
    SimRun r(orthorhombic_run(wave));
    // the cell a user enters roughly, the true space group
    set_values(r.dir / "sim.param", {{"Wavelength", wave},
                                     {"Last_Image_Number", "5"},
                                     {"KYP_Frames", "1_5"},
                                     {"Space_Group_Name", "p212121"},
                                     {"Space_group_number", "19"},
                                     {"Cell_A", "52"},
                                     {"Cell_B", "62"},
                                     {"Cell_C", "88"}});
    const Step s = r.step("Indexing");
    ASSERT_EQ(s.status, 0) << s.out;
    const auto at = s.out.find("unit cell ");
    double cell[6] = {};
    ASSERT_TRUE(reported_cell(s.out, cell)) << s.out;
    for (int i = 0; i < 6; ++i)
      EXPECT_NEAR(cell[i], truth[i], i < 3 ? 0.002 * truth[i] : 0.01) << i << ": " << s.out.substr(at, 60);
  }
}

// The merged file the scaling step names in its last line.
std::string merged_file(const std::string& out) {
  const std::string key = "Merged reflections in ";
  const auto at = out.rfind(key);
  if (at == std::string::npos) return {};
  return out.substr(at + key.size(), out.find('\n', at) - at - key.size());
}

// The point group kyp_merge merges in, as its control file names it ("1").
std::string merge_group(const fs::path& control) {
  std::istringstream in(read_file(control));
  for (std::string line; std::getline(in, line);)
    if (line.rfind("KYP_Scale_Point_Group", 0) == 0) {
      std::istringstream v(line.substr(line.find('=') + 1));
      std::string g;
      v >> g;
      return g;
    }
  return "-";
}

// Integration shows each image as ravelt starts it and then ravelt's
// summary; scaling shows each cycle and then the per-image scale, B and
// mosaic spread and the statistics by resolution shell, without the logs'
// plot markers and time stamps. The simulator planted no scale: every
// image's refined scale lies near 1. The completeness by shell agrees with
// the merged list's reflections counted over the cell's unique ones by an
// independent reader.
TEST(ControlScript, IntegrationAndScalingShowProgressAndSummaries) {
  SimRun& r = indexed_run();
  const Step integrate = r.step("IpRavelt");
  ASSERT_EQ(integrate.status, 0) << suite_test::tail_of(integrate.out) << integrate.post_error;
  const std::string& t = integrate.out;
  std::size_t at = 0;
  for (int i = 1; i <= 10; ++i) {
    at = t.find(fmt_image(i), at);
    ASSERT_NE(at, std::string::npos) << "image " << i << "\n" << t;
  }
  const auto summary = t.find(" IMAGE   CCX");
  EXPECT_GT(summary, at) << t;
  EXPECT_NE(t.find("RESULTS OF POSTREFINEMENT", summary), std::string::npos) << t;
  EXPECT_EQ(t.find("$$"), std::string::npos) << t;
  const Step scale = r.step("KypScale");
  ASSERT_EQ(scale.status, 0) << suite_test::tail_of(scale.out) << scale.post_error;
  const std::string& s = scale.out;
  EXPECT_NE(s.find("Scaling cycle 1 done"), std::string::npos) << s;
  EXPECT_NE(s.find("R-factors by resolution shell:"), std::string::npos) << s;
  EXPECT_NE(s.find("I/sigma by resolution shell:"), std::string::npos) << s;
  EXPECT_EQ(s.find("$$"), std::string::npos) << s;
  EXPECT_EQ(s.find("0 seconds"), std::string::npos) << s;
  const auto table = s.find("  image      scale          B     mosaic       R1\n");
  ASSERT_NE(table, std::string::npos) << s;
  std::istringstream rows(s.substr(table));
  std::string head;
  std::getline(rows, head);
  int images = 0;
  for (int n; rows >> n;) {
    double k, b, mosaic, r1;
    ASSERT_TRUE(rows >> k >> b >> mosaic >> r1) << n;
    EXPECT_EQ(n, ++images);
    EXPECT_NEAR(k, 1.0, 0.05) << "image " << n;
    EXPECT_LT(r1, 0.1) << "image " << n;
  }
  EXPECT_EQ(images, 10);
  // completeness by shell, against the merged file's reflections counted
  // by an independent reader over the cell's unique reflections
  const auto comp = s.find("Completeness by resolution shell (unique reflections):\n");
  ASSERT_NE(comp, std::string::npos) << s;
  std::istringstream shells(s.substr(s.find('\n', s.find('\n', comp) + 1) + 1));
  std::vector<std::string> args = {SUITE_PYTHON, std::string(SUITE_SOURCE_DIR) + "/tests/gui/completeness_by_shell.py",
                                   "sim_1_10.mtz", merged_file(s), merge_group(r.dir / "sim.kyp_merge_ctl")};
  std::vector<std::array<double, 3>> shown;  // found, missing, per cent
  double all_found = 0, all_pct = 0;
  for (std::string line; std::getline(shells, line) && !line.empty();) {
    double lo, hi, found, missing, pct;
    if (std::sscanf(line.c_str(), "%lf %lf %lf %lf %lf", &lo, &hi, &found, &missing, &pct) == 5) {
      // the shell as shown, and narrowed and widened by the rounding of its
      // limits to 0.01 A
      for (const double r : {0.0, -0.005, 0.005}) {
        char shell[40];
        std::snprintf(shell, sizeof shell, "%.4f:%.4f", lo + r, hi - r);
        args.push_back(shell);
      }
      shown.push_back({found, missing, pct});
    } else {
      ASSERT_EQ(std::sscanf(line.c_str(), " All %lf %lf %lf", &all_found, &missing, &all_pct), 3) << line;
    }
  }
  ASSERT_GE(shown.size(), 5u) << s;
  if (std::string(SUITE_PYTHON).empty()) GTEST_SKIP() << "no python3 with gemmi";
  const auto count = run_program(args, "", r.dir.path());
  ASSERT_EQ(count.status, 0) << count.err;
  // the shell limits are shown to 0.01 A, which moves reflections between
  // neighbouring shells (where a limit lies near the rounding's edge, as
  // many as the rounding's 0.005 A holds): each shell's count lies between
  // those of the shell narrowed and widened by the rounding; the whole
  // range is held closely
  std::istringstream counted(count.out);
  double sum_found = 0, sum_expected = 0;
  for (const auto& row : shown) {
    double lo, hi, found, expected, narrow, wide, x;
    ASSERT_TRUE(counted >> lo >> hi >> found >> expected) << count.out;
    ASSERT_TRUE(counted >> x >> x >> narrow >> x >> x >> x >> wide >> x) << count.out;
    SCOPED_TRACE("shell " + std::to_string(lo) + " to " + std::to_string(hi));
    EXPECT_GE(row[0], narrow - 0.01 * found - 2);
    EXPECT_LE(row[0], wide + 0.01 * found + 2);
    EXPECT_NEAR(row[2], 100 * found / expected, 0.05 * row[2] + 0.2) << count.out;
    sum_found += found;
    sum_expected += expected;
  }
  EXPECT_NEAR(all_found, sum_found, 0.005 * sum_found + 2) << count.out;
  EXPECT_NEAR(all_pct, 100 * sum_found / sum_expected, 0.02 * all_pct + 0.1) << count.out;
}

TEST(ControlScript, PostCheckAndRefinementLeaveTheGuisResultFiles) {
  SimRun& r = indexed_run();
  set_values(r.dir / "sim.param", {{"Fracmatch_start", "1"}, {"Fracmatch_end", "10"},
                                   {"Vr_start_1", "1"}, {"Vr_end_1", "3"}});
  Step s = r.step("Fracmatch");
  ASSERT_EQ(s.status, 0) << suite_test::tail_of(s.out) << s.post_error;
  // "%d-%d%f%f%d" and then the three angles, the mosaicity and the cell
  int p1, p2, nref;
  float f[9];
  const std::string fm = read_file(r.dir / "fracmatch_results");
  ASSERT_EQ(std::sscanf(fm.c_str(), "%d-%d%f%f%d%f%f%f%f%f%f%f", &p1, &p2, &f[0], &f[1], &nref,
                        &f[2], &f[3], &f[4], &f[5], &f[6], &f[7], &f[8]),
            12)
      << fm;
  EXPECT_EQ(p1, 1);
  EXPECT_EQ(p2, 10);
  EXPECT_GT(nref, 10);
  EXPECT_NEAR(f[6], 78.0, 1.0);
  s = r.step("RaveltRefine");
  ASSERT_EQ(s.status, 0) << suite_test::tail_of(s.out) << s.post_error;
  float bx, by, dist;
  ASSERT_EQ(std::sscanf(read_file(r.dir / "refine_results").c_str(), "%f %f %f", &bx, &by, &dist),
            3);
  EXPECT_NEAR(bx, 76.425, 0.3);
  EXPECT_NEAR(by, 77.175, 0.3);
  EXPECT_NEAR(dist, 150.0, 1.5);
  EXPECT_TRUE(fs::exists(r.dir / "sim.newmat"));
}

TEST(ControlScript, FailuresArePostedAndNoValueReachesAShell) {
  SimRun r;
  struct Case {
    const char* what;
    std::map<std::string, std::string> values;
    const char* action;
    const char* first_line;
  };
  const std::vector<Case> cases = {
      {"images missing", {{"Image_Prefix", "nosuch"}}, "KypIndex", "cannot read image "},
      {"a number that is none", {{"Distance", "15o"}}, "KypIndex",
       "Distance in "},
      {"a prefix with shell syntax", {{"Image_Prefix", "sim;touch_pwned"}}, "KypIndex",
       "Image_Prefix in "},
      {"a prefix with a command", {{"Image_Prefix", "$(touch${IFS}pwned)"}}, "IpRavelt",
       "Image_Prefix in "},
      {"integration before indexing", {}, "IpRavelt", "no orientation matrix sim.mat"},
      // (a program's own message in POST_ERROR is kept)
      {"scaling before integration", {}, "KypScale", "kyp_merge_setup: Data file(s) not found"},
      {"scala not installed", {}, "Scala", "scala (CCP4) not installed"},
      {"truncate not installed", {}, "Truncate", "truncate (CCP4) not installed"},
      {"an action of no step", {}, "Vata", "Vata is not a step of this suite"},
      {"an unknown action", {}, "Nonsense", "unknown action \"Nonsense\""},
  };
  const std::string clean = read_file(r.dir / "sim.param");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(r.dir / "sim.param", clean);
    set_values(r.dir / "sim.param", c.values);
    const Step s = r.step(c.action, {"CBIN=" + (r.dir / "no ccp4").string()});
    EXPECT_EQ(s.status, 1) << s.out;
    EXPECT_EQ(s.post_error.rfind(c.first_line, 0), 0u) << s.post_error;
    EXPECT_NE(s.out.find("---> ERROR <---"), std::string::npos) << s.out;
    EXPECT_FALSE(fs::exists(r.dir / "pwned"));
  }
  // a step that succeeds leaves no POST_ERROR of an earlier one
  write_file(r.dir / "sim.param", clean);
  write_file(r.dir / "POST_ERROR", "old message\n");
  EXPECT_EQ(r.step("InitAll").status, 0);
  EXPECT_FALSE(fs::exists(r.dir / "POST_ERROR"));
  // one step at a time on a parameter file: a live holder of the lock
  write_file(r.dir / "sim.param.lock", std::to_string(getpid()) + "\n");
  Step s = r.step("InitAll");
  EXPECT_EQ(s.post_error.rfind("another step is running on ", 0), 0u) << s.post_error;
  write_file(r.dir / "sim.param.lock", "999999999\n");  // a holder that has gone
  EXPECT_EQ(r.step("InitAll").status, 0);
  EXPECT_FALSE(fs::exists(r.dir / "sim.param.lock"));
}

// A failed program's message gives its cause from the end of its log; a
// failed Save Result keeps the matrix file as it was and the steps that
// would use it refuse until the matrix is written anew.
TEST(ControlScript, FailuresNameTheirCauseAndAFailedAdoptionLeavesNoStaleMatrix) {
  SimRun r;
  write_file(r.dir / "sim.mat", "not a matrix\n");
  Step s = r.step("IpRavelt");
  EXPECT_EQ(s.status, 1);
  EXPECT_EQ(s.post_error,
            "ravelt failed (exit status 1): End of file when reading matrix and missetting angles "
            "from sim.mat\nsee sim_1_10.log\n");
  // Save Result on a lattice log without the chosen lattice
  const std::string old = "   0.01   0.00   0.00\n";
  write_file(r.dir / "sim.mat", old);
  write_file(r.dir / "bravais.log", "no lattices here\n");
  set_values(r.dir / "sim.param", {{"Lattice_Name", "P"}, {"Crystal_System_Name", "TETRAGONAL"}});
  s = r.step("KypIndex_newsoln");
  EXPECT_EQ(s.status, 1) << s.out;
  EXPECT_EQ(s.post_error.rfind("lattice_adopt: ", 0), 0u) << s.post_error;
  EXPECT_EQ(read_file(r.dir / "sim.mat"), old);
  EXPECT_FALSE(fs::exists(r.dir / "sim.mat.new"));
  for (const char* action : {"IpRavelt", "RaveltRefine", "DisplayResult"}) {
    SCOPED_TRACE(action);
    s = r.step(action);
    EXPECT_EQ(s.status, 1);
    EXPECT_EQ(s.post_error.rfind("sim.mat is from an earlier step: the last indexing failed (lattice_adopt: ", 0),
              0u)
        << s.post_error;
  }
  // a failed Index: RAVELT marks the matrix left from before in the same way
  fs::remove(r.dir / "sim.mat.failed");
  write_file(r.dir / "sim_extra.inp", "NOSUCHKEYWORD 1\n");
  s = r.step("Indexing");
  EXPECT_EQ(s.status, 1);
  EXPECT_EQ(s.post_error.rfind("ravelt failed (exit status ", 0), 0u) << s.post_error;
  EXPECT_EQ(read_file(r.dir / "sim.mat"), old);
  s = r.step("IpRavelt");
  EXPECT_EQ(s.post_error.rfind("sim.mat is from an earlier step: the last indexing failed (ravelt failed", 0),
            0u)
      << s.post_error;
}

TEST(ControlScript, ScalaRunsTheCcp4ScriptWithTheDialogsKeywords) {
  SimRun r;
  write_file(r.dir / "sim_1_10.mtz", "placeholder\n");  // ccp4_script only names it
  fs::create_directories(r.dir / "ccp4 bin");
  write_file(r.dir / "ccp4 bin" / "scala", "#!/bin/sh\ncat > scala_input.txt\n");
  fs::permissions(r.dir / "ccp4 bin" / "scala", fs::perms::owner_all);
  set_values(r.dir / "sim.param", {{"Scale_Low_Res", "40"}, {"Scale_High_Res", "2.5"}});
  const Step s = r.step("Scala", {"CBIN=" + (r.dir / "ccp4 bin").string()});
  ASSERT_EQ(s.status, 0) << s.out << s.post_error;
  EXPECT_EQ(read_file(r.dir / "scala_input.txt"),
            "RUN 1 ALL\nRESOLUTION LOW 40 HIGH 2.5\nANOMALOUS OFF\n");
}

TEST(ControlScript, EditScriptOpensTheKeywordFileBeforeRavelt) {
  SimRun r;
  write_file(r.dir / "editor", "#!/bin/sh\nsed -i '1i TITLE edited by hand' \"$1\"\n");
  fs::permissions(r.dir / "editor", fs::perms::owner_all);
  set_values(r.dir / "sim.param", {{"Edit_Script", "1"}, {"KYP_Frames", "1"}});
  const Step s = r.step("Indexing", {"EDITOR=" + (r.dir / "editor").string()});
  EXPECT_NE(s.out.find("Editing ravelt_index.inp"), std::string::npos) << s.out;
  EXPECT_NE(read_file(r.dir / "ravelt_index.log").find("TITLE edited by hand"), std::string::npos);
}

// On a 24-bit screen the viewer ends at once: the step fails with the
// reason and the way to an 8-bit screen, for the GUI's alert.
TEST(ControlScript, ViewerOnATrueColourScreenSaysItNeedsEightBits) {
  SUITE_START_XVFB(x, suite_test::Xvfb::kTrue24);
  SimRun r;
  const Step s = r.step("LorpDisplay", {x.env()});
  EXPECT_NE(s.status, 0) << s.out;
  EXPECT_NE(s.post_error.find("lorp needs an 8-bit PseudoColor screen"), std::string::npos)
      << s.post_error;
  EXPECT_NE(s.post_error.find("Xephyr :5 -screen 1280x1024x8"), std::string::npos) << s.post_error;
  EXPECT_EQ(s.out.find("lorp started"), std::string::npos) << s.out;
  EXPECT_FALSE(fs::exists(r.dir / "LORP_FILE"));
}

TEST(ControlScript, ViewerStartsInTheBackgroundWithItsProcessInLorpFile) {
  SUITE_START_XVFB(x, suite_test::Xvfb::kPseudo8);
  SimRun r;
  const Step s = r.step("LorpDisplay", {x.env()});
  ASSERT_EQ(s.status, 0) << s.out << s.post_error;
  int pid = 0;
  ASSERT_EQ(std::sscanf(read_file(r.dir / "LORP_FILE").c_str(), "%d", &pid), 1);
  EXPECT_NE(suite_test::wait_for_window(x.connection(), "Lorp - my images/sim_001.img",
                                         std::chrono::milliseconds(15000)),
            0u)
      << read_file(r.dir / "lorp.log");
  EXPECT_EQ(kill(pid, 0), 0) << read_file(r.dir / "lorp.log");
  // the next viewer step ends this one first
  const Step again = r.step("LorpDisplay", {x.env()});
  EXPECT_EQ(again.status, 0);
  EXPECT_TRUE(suite_test::wait_until([&] { return kill(pid, 0) != 0; }));
  ASSERT_EQ(std::sscanf(read_file(r.dir / "LORP_FILE").c_str(), "%d", &pid), 1);
  kill(pid, SIGKILL);
}

}  // namespace

namespace {

TEST(ControlScript, StopGuiRemovesTheUnfinishedFilesOfTheStoppedStep) {
  suite_test::TempDir dir("stopgui");
  write_file(dir / "run.mtz.part999999999", "");  // its writer has gone
  const std::string live = "run.mtz.part" + std::to_string(getpid());
  write_file(dir / live, "");
  write_file(dir / "notes.part", "");
  const auto r = run_program({(command_dir() / "stop_gui").string()}, "", dir.path());
  EXPECT_EQ(r.status, 0);
  EXPECT_FALSE(fs::exists(dir / "run.mtz.part999999999"));
  EXPECT_TRUE(fs::exists(dir / live));
  EXPECT_TRUE(fs::exists(dir / "notes.part"));
}

}  // namespace
