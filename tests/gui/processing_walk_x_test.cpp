// Processing from the GUI, as the README walks a new user through it, on a
// private Xvfb: kyg_panel started in an empty folder that holds only the
// simulated run's images, Get Cmd Files, LOAD of the prototype, the run
// entered in the main window, the detector chosen, Index: KYP (the start
// angle and the oscillation from the header), the tetragonal lattice and the
// true space group chosen, Save Result, Refine: RAVELT, Integrate: Ravelt,
// Scaling: KYP: an MTZ file and a merged list come out, with the
// screenshots kept. The walk is made for runs that start at other spindle
// angles and for narrower images: the merged intensities match the
// simulator's truth, the refined cell the true one, and the same run taken
// through the suite's programs by hand from the command line merges to the
// same intensities.
#include <gtest/gtest.h>
// clang-format off
#include <X11/Xlib.h>
#include <X11/keysym.h>
// clang-format on

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "panel_process.hpp"
#include "param_file.hpp"
#include "test_support.hpp"
#include "xvfb_harness.hpp"

namespace {

namespace fs = std::filesystem;
using kyg_test::Geometry;
using suite_test::bin_path;
using suite_test::read_file;
using suite_test::run_program;
using suite_test::Xvfb;

// The running GUI seen through its state dump.
struct Gui {
  Display* d;
  fs::path dump;
  Window main = 0;
  std::map<std::string, Geometry> g{};

  // A fresh dump (the F12 key with the pointer over the main window's
  // output text, or where it stands when a dialog lies there).
  bool refresh() {
    fs::remove(dump);
    if (main) suite_test::move_pointer_to(d, main, 380, 700);
    if (!kyg_test::dump_state(d, dump)) return false;
    g = kyg_test::read_dump(dump);
    return true;
  }
  const Geometry& at(const std::string& name) { return g[name]; }
  // A click in the middle of a widget that is shown.
  bool click(const std::string& name) {
    if (!suite_test::wait_until([&] {
          return refresh() && at(name).managed && at(name).root_x >= 0 && at(name).sensitive;
        }))
      return false;
    const Geometry& w = at(name);
    suite_test::move_pointer(d, w.root_x + w.w / 2, w.root_y + w.h / 2);
    suite_test::click_button(d, 1);
    return true;
  }
  // A text field emptied and typed, then Return.
  bool enter(const std::string& name, const std::string& text) {
    if (!click(name)) return false;
    const Geometry& w = at(name);
    suite_test::move_pointer(d, w.root_x + w.w - 4, w.root_y + w.h / 2);
    suite_test::click_button(d, 1);
    suite_test::press_key(d, XK_End);
    for (std::size_t k = 0; k < at(name).text.size() + 2; ++k) suite_test::press_key(d, XK_BackSpace);
    if (!suite_test::type_text(d, text + "\n")) return false;
    // (the field may show it normalised: "%7.3f", a name in lower case)
    const auto lower = [](std::string t) {
      for (char& c : t) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      return t;
    };
    return suite_test::wait_until([&] {
      if (!refresh()) return false;
      const std::string shown = lower(at(name).text), typed = lower(text);
      return shown.find(typed) != std::string::npos ||
             (std::atof(shown.c_str()) == std::atof(typed.c_str()) && std::atof(typed.c_str()) != 0);
    });
  }
  // The step's run is over (its last line or an error in the output
  // window, the run buttons back); true when it ended with `what`.
  bool run_ended(const std::string& what, int seconds = 400) {
    suite_test::wait_until(
        [&] {
          if (!refresh()) return false;
          const std::string& t = at("kyg_textwin").text;
          return (t.find(what) != std::string::npos || t.find("---> ERROR <---") != std::string::npos) &&
                 at("kyg_run_ravelt_pb").sensitive;
        },
        std::chrono::milliseconds(seconds * 1000));
    return at("kyg_textwin").text.find(what) != std::string::npos;
  }
  void shot(const Xvfb& x, const std::string& title, const std::string& name) {
    std::string why;
    suite_test::screenshot_png(x, suite_test::find_window(d, title), name, &why);
  }
};

// A simulated run of the example crystal: ten images from `start` degrees,
// `width` degrees each.
struct RunCase {
  const char* name;
  double start, width;
};
void PrintTo(const RunCase& c, std::ostream* os) { *os << c.name; }

void simulate(const fs::path& dir, const RunCase& c) {
  auto r = run_program({bin_path("simulate_run"), "--print-example"}, "", dir);
  ASSERT_EQ(r.status, 0) << r.err;
  std::istringstream in(r.out);
  std::string params;
  for (std::string line; std::getline(in, line);)
    params += (line.rfind("PHI ", 0) == 0 ? "PHI " + std::to_string(c.start) + " " +
                                                std::to_string(c.width) + " 10"
                                          : line) +
              "\n";
  suite_test::write_file(dir / "run.sim", params);
  r = run_program({bin_path("simulate_run"), "run.sim", "."}, "", dir);
  ASSERT_EQ(r.status, 0) << r.err;
  fs::remove(dir / "run.sim");
}

// The last cell ravelt refined in an integration log ("Real cell
// parameters" of the whole run's partials).
std::vector<double> refined_cell(const fs::path& log) {
  std::istringstream in(read_file(log));
  std::vector<double> cell;
  for (std::string line; std::getline(in, line);) {
    const auto at = line.find("Real cell parameters");
    if (at == std::string::npos) continue;
    std::istringstream v(line.substr(at + 20));
    std::vector<double> c(6);
    if (v >> c[0] >> c[1] >> c[2] >> c[3] >> c[4] >> c[5]) cell = c;
  }
  return cell;
}

// The merged list's CC with the simulator's truth (tools/merged_vs_truth.py).
double merged_cc(const fs::path& dir, const std::string& merged) {
  const auto r = run_program({SUITE_PYTHON, std::string(SUITE_SOURCE_DIR) + "/tools/merged_vs_truth.py",
                              "sim_1_10.mtz", merged, "truth.txt"},
                             "", dir);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  std::istringstream in(r.out);
  for (std::string key; in >> key;) {
    if (key == "cc_merged") {
      double v = NAN;
      in >> v;
      return v;
    }
  }
  ADD_FAILURE() << "no cc_merged in " << r.out;
  return NAN;
}

// The same run through the programs by hand: the command-line chain of the
// README with the values the GUI walk enters.
std::string command_line_chain(const fs::path& dir, const RunCase& c) {
  auto step = [&](const std::vector<std::string>& argv, const std::string& input = "") {
    const auto r = run_program(argv, input, dir);
    EXPECT_EQ(r.status, 0) << argv[0] << "\n" << suite_test::tail_of(r.out) << r.err;
    return r.out;
  };
  simulate(dir, c);
  step({bin_path("kyp_spotscan"), "sim_001.img", "sim_001.img.peaks", "5"});
  // the beam of the header (BEAM_CENTER_X 76.5 along the slow axis,
  // BEAM_CENTER_Y 77.1 along the fast one) in ravelt's millimetres, then in
  // the indexing pixels (to a tenth of a pixel)
  const std::string index_input =
      "CELL 400\nOMFILE sim.kyp_om\nRESOLUTION 50 2\nMODE AUTOMATIC\nWAVELENGTH 1\n"
      "RASTERSIZE 0.15\nDISTANCE 150\nBEAMSTOP S 513.5 R 509.5\nFILM_ROTATION 0\nSSCALE 1\n"
      "PEAKS sim_001.img.peaks " + std::to_string(c.start) + " " + std::to_string(c.start + c.width) + "\n";
  suite_test::write_file(dir / "kyp_index.inp", index_input);
  step({bin_path("kyp_index")}, index_input);
  suite_test::write_file(dir / "bravais.log", step({bin_path("kyp_bravais")}, "OMFILE sim.kyp_om\n"));
  // the peaks at their spindle angles: the matrix refers to phi 0, and
  // lattice_adopt turns it by nothing
  // the suite's prototype parameter file with the run's values (the
  // scaling set-up reads it)
  fs::copy_file(kyp::suite_command_dir() + "/prototype.param", dir / "sim.param");
  for (const auto& [tag, v] : std::vector<std::pair<std::string, std::string>>{
           {"Image_Prefix", "sim"}, {"Start_Image_Number", "1"}, {"Last_Image_Number", "10"},
           {"Point_Group_Name", "422"}, {"Crystal_System_Name", "TETRAGONAL"},
           {"Space_Group_Name", "p43212"}, {"Lattice_Name", "P"}, {"Space_group_number", "96"}})
    step({bin_path("pfile_poke"), "sim.param", tag, v});
  // the lattice's cell fitted to the indexing's spots, as Save Result does
  step({bin_path("lattice_adopt"), "-refine", "kyp_index.inp", "tP", "bravais.log", "sim.param", "sim.mat", "0", "1"});
  step({bin_path("ravelt")},
       "TITLE sim images 1 to 10\nSCANNER TORV OMEGA 90\nGAIN 1.0\nDIRECTORY \".\"\nIDENT sim\n"
       "EXTENSION img\nWAVELENGTH 1\nDISTANCE 150\nBEAM 76.425 77.175\nDIVERGENCE 0.05 0.05\n"
       "MOSAIC 0.3\nRESOLUTION 2\nSYMMETRY 96\nRASTER 13 13 5 1 1\nSEPARATION 1.5 1.5\n"
       "OVERLOAD CUTOFF 65500\n"
       "MATRIX sim.mat\nHKLOUT sim_1_10.mtz\nGENFILE sim_1_10.gen\nPROCESS 1 TO 10 ADD 0\nRUN\nEND\n");
  step({bin_path("kyp_merge_setup"), "sim.param", "sim.kyp_merge_ctl"});
  step({bin_path("kyp_merge"), "sim.kyp_merge_ctl", "sim_kyp_merge.log"});
  std::string merged;
  std::istringstream ctl(read_file(dir / "sim.kyp_merge_ctl"));
  for (std::string line; std::getline(ctl, line);)
    if (line.rfind("KYP_Scale_Out_HKL_File", 0) == 0) merged = line.substr(line.find('=') + 1);
  merged.erase(0, merged.find_first_not_of(' '));
  return merged;
}

class ProcessingFromTheGui : public ::testing::TestWithParam<RunCase> {};

TEST_P(ProcessingFromTheGui, EmptyFolderWithImagesToMergedIntensities) {
  const RunCase& run = GetParam();
  SUITE_START_XVFB(x, Xvfb::kTrue24);
  // (the GUI keeps its directories as single words)
  suite_test::TempDir dir(std::string("walk_") + run.name, true);
  ASSERT_NO_FATAL_FAILURE(simulate(dir.path(), run));
  const std::string shots = std::string("walk_") + run.name + "_";
  // the suite's own command files and programs: none of the variables that
  // name others is set
  suite_test::ScopedEnv e1("KYPCOMDIR", "", true), e2("KYPHOME", "", true), e3("ZIRARAR", "", true),
      e4("KYPBIN", "", true), e5("CBIN", "", true);
  const pid_t pid = kyg_test::launch({bin_path("kyg_panel")}, dir.path(),
                                     {x.env(), "KYG_STATE_DUMP=" + (dir / "state.txt").string()});
  Gui gui{x.connection(), dir / "state.txt"};
  gui.main = suite_test::wait_for_window(gui.d, "KYP/Ravelt/CCP4 Data Processing Interface",
                                         std::chrono::milliseconds(15000));
  ASSERT_NE(gui.main, 0u);
  // Get Cmd Files, then the prototype loaded
  ASSERT_TRUE(gui.click("kyg_copy_pb"));
  ASSERT_TRUE(suite_test::wait_until([&] { return fs::exists(dir / "prototype.param"); }));
  ASSERT_TRUE(gui.enter("kyg_param_text", "prototype.param"));
  ASSERT_TRUE(gui.click("kyg_pload_pb"));
  // the run in the main window, saved under its own name
  const auto enter_all = [&](std::initializer_list<std::pair<const char*, const char*>> fields) {
    for (const auto& [field, text] : fields)
      if (!gui.enter(field, text)) return ::testing::AssertionFailure() << field;
    return ::testing::AssertionSuccess();
  };
  ASSERT_TRUE(enter_all({{"kyg_impre_text", "sim"},
                         {"kyg_start_text", "1"},
                         {"kyg_last_text", "10"},
                         {"kyg_param_text", "sim.param"}}));
  // the detector (its geometry from the first image's header) and the beam
  // divergence the run was exposed with
  ASSERT_TRUE(gui.click("kyg_view_mc_tb"));
  ASSERT_TRUE(gui.click("mc_det_casbut"));
  ASSERT_TRUE(gui.click("mc_det_lumer_pb"));
  ASSERT_TRUE(suite_test::wait_until([&] { return gui.refresh() && gui.at("mc_det_text").text == "TORV Lumeral"; }));
  ASSERT_TRUE(enter_all({{"mc_divh_text", "0.05"}, {"mv_divv_text", "0.05"}}));
  gui.shot(x, "Machine Parameters", shots + "machine");
  ASSERT_TRUE(gui.click("kyg_view_mc_tb"));
  // the measurement: box, separation and the gain of the simulated counts
  ASSERT_TRUE(gui.click("kyg_view_vq_tb"));
  ASSERT_TRUE(enter_all({{"vq_nxs_text", "13"},
                         {"vq_nys_text", "13"},
                         {"vq_sepx_text", "1.5"},
                         {"vq_sepy_text", "1.5"},
                         {"vq_gain_text", "1.0"}}));
  ASSERT_TRUE(gui.click("kyg_view_vq_tb"));
  // Index: KYP arms the autoindexing dialog; Autoindex runs the suite's
  // indexing and shows the lattices
  ASSERT_TRUE(gui.click("kyg_run_kypindex_pb"));
  ASSERT_TRUE(gui.click("kya_autoindex_pb"));
  ASSERT_TRUE(gui.run_ended("KypIndex done")) << gui.at("kyg_textwin").text;
  ASSERT_TRUE(fs::exists(dir / "bravais.choices"));
  // the values the run took from the header are in the file
  std::vector<kyp::parameter_record> rec(kyp::MAX_PARAMETERS + 1);
  ASSERT_EQ(kyp::read_parameter_file((dir / "sim.param").c_str(), rec.data()), 0);
  const auto value = [&](const char* tag) {
    const int i = kyp::find_tag(rec.data(), tag);
    return i < 0 ? std::string("<absent>") : std::string(rec[static_cast<size_t>(i)].value);
  };
  EXPECT_NEAR(std::stod(value("Beam_X")), 76.425, 0.001);  // ravelt's X: the header's slow axis
  EXPECT_NEAR(std::stod(value("Beam_Y")), 77.175, 0.001);
  EXPECT_NEAR(std::stod(value("Distance")), 150.0, 0.001);
  EXPECT_NEAR(std::stod(value("Wavelength")), 1.0, 0.0001);
  // the spindle angles of the header (the machine dialog's fields left
  // empty take them)
  EXPECT_NEAR(std::stod(value("Start_Angle")), run.start, 0.001);
  EXPECT_NEAR(std::stod(value("Delta_Phi")), run.width, 0.0001);
  ASSERT_TRUE(suite_test::wait_until([&] { return gui.refresh() && gui.at("kya_tetrP_tb").managed; }));
  EXPECT_NE(gui.at("kya_tetrP_tb").text.find("Primitive Tetragonal"), std::string::npos);
  gui.shot(x, "KYP Autoindexing Control", shots + "lattices");
  // the tetragonal lattice, then the true space group in the unit cell
  // dialog, then Save Result
  ASSERT_TRUE(gui.click("kya_tetrP_tb"));
  ASSERT_TRUE(gui.click("kyg_view_uc_tb"));
  ASSERT_TRUE(gui.enter("uc_sg_text", "P43212"));
  ASSERT_TRUE(suite_test::wait_until([&] { return gui.refresh() && gui.at("uc_sg_text").text == "p43212"; }));
  ASSERT_TRUE(gui.click("uc_close_pb"));
  ASSERT_TRUE(gui.click("kya_save_pb"));
  ASSERT_TRUE(gui.run_ended("KypIndex_newsoln done")) << gui.at("kyg_textwin").text;
  ASSERT_TRUE(fs::exists(dir / "sim.mat"));
  ASSERT_TRUE(gui.click("kya_close_pb"));
  // Refine: RAVELT on the first and the last three images: the beam and
  // the distance it refines are the simulator's (shown, not saved, so that
  // the integration below is the command line's)
  ASSERT_TRUE(gui.click("kyg_run_ravrefine_pb"));
  if (run.width < 1.0) {  // (three narrow images hold too few reflections for the cell)
    ASSERT_TRUE(enter_all({{"ref_vr_end1_text", "5"}, {"ref_vr_st2_text", "6"}}));
  }
  ASSERT_TRUE(gui.click("ref_run_pb"));
  ASSERT_TRUE(gui.run_ended("RaveltRefine done", 500)) << gui.at("kyg_textwin").text;
  ASSERT_TRUE(suite_test::wait_until([&] {
    return gui.refresh() && gui.at("ref_text").text.find("Distance") != std::string::npos;
  }));
  gui.shot(x, "Refinement Control", shots + "refinement");
  float bx = 0, by = 0, dist = 0;
  ASSERT_EQ(std::sscanf(read_file(dir / "refine_results").c_str(), "%f %f %f", &bx, &by, &dist), 3);
  EXPECT_NEAR(bx, 76.425, 0.05);
  EXPECT_NEAR(by, 77.175, 0.05);
  EXPECT_NEAR(dist, 150.0, 0.5);
  ASSERT_TRUE(gui.click("ref_close_pb"));
  // Integrate: Ravelt, then START INTEGRATION
  ASSERT_TRUE(gui.click("kyg_run_ravelt_pb"));
  gui.shot(x, "Ravelt Integration Parameters", shots + "integration");
  if (std::string(run.name) == "phi0") {
    // STOP while ravelt integrates: ravelt ends, its unfinished files go
    // once it has exited, and the output window says so
    // (ravelt's unfinished files; the GUI's own, of its state dump, come and go)
    const auto comm_of = [](pid_t pid) {
      std::ifstream f("/proc/" + std::to_string(pid) + "/comm");
      std::string c;
      std::getline(f, c);
      return c;
    };
    const auto parts = [&](bool running_only) {
      std::vector<std::string> found;
      for (const auto& e : fs::directory_iterator(dir.path())) {
        const std::string name = e.path().filename().string();
        const auto at = name.rfind(".part");
        if (at == std::string::npos || name.rfind("state.txt", 0) == 0) continue;
        if (!running_only || comm_of(std::atoi(name.c_str() + at + 5)) == "ravelt")
          found.push_back(name);
      }
      return found;
    };
    ASSERT_TRUE(gui.click("vq_start_pb"));
    ASSERT_TRUE(suite_test::wait_until([&] { return !parts(true).empty(); },
                                       std::chrono::milliseconds(60000)));
    const std::string part = parts(true).front();
    const pid_t writer = std::atoi(part.substr(part.rfind(".part") + 5).c_str());
    ASSERT_TRUE(gui.click("kyg_stop_pb"));
    ASSERT_TRUE(suite_test::wait_until([&] {
      return gui.refresh() && gui.at("kyg_textwin").text.find("Processing stopped.") != std::string::npos;
    })) << gui.at("kyg_textwin").text;
    EXPECT_NE(gui.at("kyg_textwin").text.find("removed the unfinished file " + part), std::string::npos)
        << gui.at("kyg_textwin").text;
    EXPECT_TRUE(parts(false).empty()) << parts(false).front();
    std::ifstream st("/proc/" + std::to_string(writer) + "/stat");
    std::string pid_field, comm, state;
    EXPECT_TRUE(!(st >> pid_field >> comm >> state) || state == "Z") << comm << " " << state;
    gui.shot(x, "KYP/Ravelt/CCP4 Data Processing Interface", shots + "stopped");
    ASSERT_TRUE(gui.click("kyg_run_ravelt_pb"));
  }
  ASSERT_TRUE(gui.click("vq_start_pb"));
  ASSERT_TRUE(gui.run_ended("IpRavelt done")) << gui.at("kyg_textwin").text;
  ASSERT_TRUE(fs::exists(dir / "sim_1_10.mtz"));
  {
    // the output window showed each image as ravelt started it, then the
    // summary line of each image, without the log's plot markers
    const std::string t = gui.at("kyg_textwin").text;
    EXPECT_NE(t.find("Image 10 of 10: Processing Image   10"), std::string::npos) << t;
    EXPECT_NE(t.find(" IMAGE   CCX"), std::string::npos) << t;
    EXPECT_NE(t.find("RESULTS OF POSTREFINEMENT"), std::string::npos) << t;
    EXPECT_EQ(t.find("$$"), std::string::npos) << t;
  }
  // the cell ravelt refined over the run: the true one within 0.05 %
  const std::vector<double> cell = refined_cell(dir / "sim_1_10.log");
  ASSERT_EQ(cell.size(), 6u);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(cell[i], i < 2 ? 78.0 : 37.0, (i < 2 ? 78.0 : 37.0) * 5e-4);
  for (int i = 3; i < 6; ++i) EXPECT_NEAR(cell[i], 90.0, 0.05);
  // Scaling: KYP, then START SCALING
  ASSERT_TRUE(gui.click("kyg_run_kypscale_pb"));
  gui.shot(x, "Scaling Parameters", shots + "scaling");
  ASSERT_TRUE(gui.click("scal_start_pb"));
  ASSERT_TRUE(gui.run_ended("KypScale done")) << gui.at("kyg_textwin").text;
  gui.shot(x, "KYP/Ravelt/CCP4 Data Processing Interface", shots + "main");
  const std::string text = gui.at("kyg_textwin").text;
  // scaling cycle by cycle, then the merged statistics without the log's
  // plot markers and time stamps
  EXPECT_NE(text.find("Scaling cycle 2 done"), std::string::npos) << text;
  EXPECT_NE(text.find("Per-image scale, B, mosaic spread and R-factor"), std::string::npos) << text;
  EXPECT_NE(text.find("R-factors by resolution shell:"), std::string::npos) << text;
  EXPECT_NE(text.find("I/sigma by resolution shell:"), std::string::npos) << text;
  EXPECT_NE(text.find("Completeness by resolution shell (unique reflections):"), std::string::npos) << text;
  EXPECT_EQ(text.find("$$"), std::string::npos) << text;
  EXPECT_EQ(text.find("0 seconds"), std::string::npos) << text;
  const auto at = text.find("Merged reflections in ");
  ASSERT_NE(at, std::string::npos) << text;
  const std::string merged = text.substr(at + 22, text.find('|', at) - at - 22);
  ASSERT_TRUE(fs::exists(dir / merged)) << merged;
  EXPECT_EQ(kyg_test::click_close(gui.d, gui.main, gui.at("kyg_close_pb"), pid), 0);

  // the command-line chain on the same simulated run
  if (std::string(SUITE_PYTHON).empty()) GTEST_SKIP() << "no python3 for the comparison with the truth";
  suite_test::TempDir cli(std::string("walk_cli_") + run.name);
  const std::string cli_merged = command_line_chain(cli.path(), run);
  const double cc_gui = merged_cc(dir.path(), merged);
  const double cc_cli = merged_cc(cli.path(), cli_merged);
  std::printf("%s: merged CC with the truth %.5f (command line %.5f), refined cell %.4f %.4f %.4f\n",
              run.name, cc_gui, cc_cli, cell[0], cell[1], cell[2]);
  EXPECT_GE(cc_gui, 0.998);
  EXPECT_NEAR(cc_gui, cc_cli, 1e-6);
}

// Runs from phi 0, from 10 degrees, from past half a turn, and of half-degree
// images.
INSTANTIATE_TEST_SUITE_P(StartAngles, ProcessingFromTheGui,
                         ::testing::Values(RunCase{"phi0", 0.0, 1.0}, RunCase{"phi10", 10.0, 1.0},
                                           RunCase{"phi187_5", 187.5, 1.0},
                                           RunCase{"fine_slices", 0.0, 0.5}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
