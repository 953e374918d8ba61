// The processing GUI's dialog logic over the in-memory window layer:
// space groups, LOAD and SAVE, renaming of default names, detector
// defaults and beam conventions, integration, autoindexing, refinement
// saves, scaling and the run-definition files.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <Eigen/Dense>
#include <cmath>
#include <cstring>
#include <fstream>

#include "header_check.hpp"
#include "keyword_header.hpp"
#include "matrix_file.hpp"
#include "panel_fixture.hpp"
#include "text_util.hpp"
#include "ravmat_subs.hpp"
#include "run_tables.hpp"

namespace {

using kyg::Dlg;
using kyg_test::PanelFixture;
using suite_test::read_file;
using suite_test::write_file;

// ---- unit cell and space groups ---------------------------------------------

TEST(UnitCell, TypedSpaceGroupReachesTheFileWithItsSymmetry) {
  PanelFixture f;
  f.load("lyso.param");
  f.enter(Dlg::uc, 10, "P212121");
  EXPECT_EQ(f.ui.text(Dlg::uc, 10), "p212121");
  f.activate(Dlg::kyg, 8);
  const auto path = f.dir / "lyso.param";
  EXPECT_EQ(PanelFixture::file_value(path, "Space_Group_Name"), "p212121");
  EXPECT_EQ(PanelFixture::file_value(path, "Point_Group_Name"), "222");
  EXPECT_EQ(PanelFixture::file_value(path, "Crystal_System_Name"), "ORTHORHOMBIC");
  EXPECT_EQ(PanelFixture::file_value(path, "Lattice_Name"), "P");
  EXPECT_EQ(PanelFixture::file_value(path, "Space_group_number"), "19");
}

TEST(UnitCell, MenusAndNumbersSetTheWholeSymmetry) {
  struct Case {
    const char* what;
    const char* group;       // typed first ("" for none)
    const char* system;      // typed into the system field first ("" to leave)
    int menu;                // menu entry pressed
    const char* lattice;     // lattice field before the menu ("" to leave)
    const char* want_group;  // space-group field afterwards
    int want_number;
  };
  const Case cases[] = {
      {"p2 with C", "p2", "", 16, "", "c2", 5},
      {"p21 with C is no group", "p21", "", 16, "", "", 0},
      {"p6 with R", "p6", "", 19, "", "r3", 146},
      {"r3 with P on hexagonal axes", "r3", "HEXAGONAL", 15, "", "p6", 168},
      {"r3 with P otherwise", "r3", "TRIGONAL", 15, "", "p3", 143},
      {"orthorhombic with i", "", "", 27, "i", "i212121", 24},
      {"cubic with A", "", "", 31, "A", "p23", 195},
      {"hexagonal with R", "", "", 30, "R", "r3", 146},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PanelFixture f;
    if (*c.system) f.enter(Dlg::uc, 34, c.system);
    if (*c.group) f.enter(Dlg::uc, 10, c.group);
    if (*c.lattice) f.ui.put_text(Dlg::uc, 33, c.lattice);
    f.activate(Dlg::uc, c.menu);
    EXPECT_EQ(f.ui.text(Dlg::uc, 10), c.want_group);
    EXPECT_EQ(f.p.uc.spgpno, c.want_number);
  }
  PanelFixture f;
  f.enter(Dlg::uc, 34, "hexagonal");
  EXPECT_EQ(f.ui.text(Dlg::uc, 34), "HEXAGONAL");
  f.enter(Dlg::uc, 10, "r3");
  EXPECT_EQ(f.ui.text(Dlg::uc, 34), "HEXAGONAL");  // stays for the rhombohedral group
  f.enter(Dlg::uc, 34, "hex");
  EXPECT_EQ(f.ui.text(Dlg::uc, 34), "HEXAGONAL");  // not a system: the old one again
  f.enter(Dlg::uc, 10, "q999");
  EXPECT_EQ(f.ui.text(Dlg::uc, 10), " ");
  EXPECT_EQ(f.p.uc.spgpno, 0);
  kyg::uc_set_spacegroup_number(f.p, 1146);
  EXPECT_EQ(f.p.uc.spgpno, 146);
  EXPECT_EQ(f.ui.text(Dlg::uc, 10), "r3");
  EXPECT_EQ(f.ui.text(Dlg::uc, 32), "3");
  EXPECT_EQ(f.ui.text(Dlg::uc, 34), "HEXAGONAL");
  EXPECT_EQ(f.ui.text(Dlg::uc, 33), "R");
  f.enter(Dlg::uc, 1, "78.1234");
  EXPECT_EQ(f.ui.text(Dlg::uc, 1), " 78.123");
  f.enter(Dlg::uc, 5, "90");
  f.enter(Dlg::uc, 5, "abc");
  EXPECT_EQ(f.ui.text(Dlg::uc, 5), "  90.000");
}

TEST(RunControl, MinimalSpaceGroupTable) {
  struct Case {
    const char *lattice, *system, *name;
    int number;
  } cases[] = {{"C", "MONOCLINIC", "C2", 5},     {"C", "TRICLINIC", "P1", 1},
               {"", "ORTHORHOMBIC", "P222", 16}, {"c", "ORTHORHOMBIC", "c222", 21},
               {"R", "TRIGONAL", "R3", 146},     {"I", "CUBIC", "I23", 197},
               {"F", "weird", "P1", 1},          {"P", "HEXAGONAL", "P6", 168}};
  for (const Case& c : cases) {
    const auto g = kyg::minimal_space_group(c.lattice, c.system);
    EXPECT_EQ(g.name, c.name) << c.lattice << " " << c.system;
    EXPECT_EQ(g.number, c.number) << c.lattice << " " << c.system;
  }
}

// ---- LOAD, SAVE and the main window's fields ---------------------------------

TEST(MainWindow, LoadThenSaveChangesOnlyTheGuiKeys) {
  PanelFixture f;
  const std::string extra =
      "# a comment that stays\n\nUnknown_Tag   keep_me   # its comment\nCell_A 80.5\nCell_A "
      "81.25\n";
  f.load("mix.param", extra);
  const std::string before = read_file(f.dir / "mix.param");
  f.activate(Dlg::kyg, 8);
  const std::string after = read_file(f.dir / "mix.param");
  EXPECT_NE(after.find("# a comment that stays\n"), std::string::npos);
  EXPECT_NE(after.find("Unknown_Tag  keep_me"), std::string::npos);
  EXPECT_NE(after.find("# its comment\n"), std::string::npos);
  EXPECT_EQ(PanelFixture::file_value(f.dir / "mix.param", "Cell_A"), "81.250");
  // Every line of the old file whose tag no dialog shows is still there.
  std::istringstream in(before);
  std::string line;
  int kept = 0;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') {
      EXPECT_NE(after.find(line), std::string::npos) << line;
      ++kept;
    }
  }
  EXPECT_GE(kept, 2);
  EXPECT_EQ(PanelFixture::file_value(f.dir / "mix.param", "Unknown_Tag"), "keep_me");
  // Record by record: only tags of the dialogs may change value.
  std::vector<kyp::parameter_record> a(kyp::MAX_PARAMETERS + 1), b(kyp::MAX_PARAMETERS + 1);
  suite_test::write_file(f.dir / "before.param", before);
  ASSERT_EQ(kyp::read_parameter_file((f.dir / "before.param").c_str(), a.data()), 0);
  ASSERT_EQ(kyp::read_parameter_file((f.dir / "mix.param").c_str(), b.data()), 0);
  int changed = 0;
  for (int i = 0; std::strcmp(a[static_cast<size_t>(i)].tag, kyp::PARAMETER_END_TAG) != 0; ++i) {
    const auto& r = a[static_cast<size_t>(i)];
    if (!*r.tag) continue;
    const int j = kyp::find_tag(b.data(), r.tag);
    ASSERT_GE(j, 0) << r.tag;
    if (std::strcmp(r.value, b[static_cast<size_t>(j)].value) != 0) {
      ++changed;
      EXPECT_NE(std::string(r.tag), "Unknown_Tag");
    }
  }
  EXPECT_GT(changed, 0);  // the numbers come back in the dialogs' formats
}

TEST(MainWindow, LoadPathsAndTheWorkingDirectory) {
  PanelFixture f;
  const std::string wd = f.p.kyg.workdir;
  // The parameter-file name holds at most 39 characters: a short absolute path.
  const std::string abs = "/tmp/kyg_abs_" + std::to_string(getpid()) + ".param";
  write_file(abs, read_file(f.dir / "com" / "blank.param") + "Working_Dir /elsewhere\n");
  f.enter(Dlg::kyg, 6, abs);
  f.activate(Dlg::kyg, 7);
  EXPECT_EQ(f.ui.text(Dlg::kyg, 5), "lyso");  // read from the absolute path
  EXPECT_EQ(f.p.kyg.workdir, wd);             // Working_Dir is not taken
  EXPECT_EQ(f.ui.text(Dlg::kyg, 3), wd);
  EXPECT_EQ(f.p.param_path(), abs);
  std::filesystem::remove(abs);
  // A longer name is refused, not cut.
  f.enter(Dlg::kyg, 6, "/" + std::string(45, 'n'));
  EXPECT_EQ(f.p.kyg.paramfile, abs);
  EXPECT_NE(f.output().find("at most 39 characters"), std::string::npos);
}

TEST(MainWindow, GetCmdFilesCopiesTheCommandDirectory) {
  PanelFixture f;
  write_file(f.dir / "com" / "stop_gui", "#!/bin/sh\n");
  write_file(f.dir / "com" / "prototype.param", "A 1\n");
  f.activate(Dlg::kyg, 29);
  EXPECT_EQ(read_file(f.dir / "stop_gui"), "#!/bin/sh\n");
  EXPECT_EQ(read_file(f.dir / "prototype.param"), "A 1\n");
  EXPECT_NE(f.output().find("Command files copied from " + (f.dir / "com").string()),
            std::string::npos);
  // A file that cannot be copied is named in the output window.
  std::filesystem::remove(f.dir / "prototype.param");
  std::filesystem::create_directory(f.dir / "prototype.param");
  f.activate(Dlg::kyg, 29);
  EXPECT_NE(f.output().find("---> ERROR <---"), std::string::npos);
  EXPECT_NE(f.output().find("\tprototype.param: "), std::string::npos) << f.output();
  std::filesystem::remove(f.dir / "prototype.param");
  // With none of the three variables set, the suite's own command files
  // (the build's copy of gui/commands) are copied, the control script
  // executable.
  suite_test::ScopedEnv none("KYPCOMDIR", "", true);
  suite_test::ScopedEnv home("KYPHOME", "", true);
  suite_test::ScopedEnv zir("ZIRARAR", "", true);
  f.activate(Dlg::kyg, 29);
  EXPECT_EQ(access((f.dir / "Ravelt_control.com").c_str(), X_OK), 0) << f.output();
  EXPECT_TRUE(std::filesystem::exists(f.dir / "blank.param"));
  EXPECT_TRUE(std::filesystem::exists(f.dir / "prototype.param"));
  // A command-file folder that cannot be read says so.
  suite_test::ScopedEnv bad("KYPCOMDIR", (f.dir / "no_such_folder").string(), false);
  f.activate(Dlg::kyg, 29);
  EXPECT_NE(f.output().find("Cannot read the command-file directory " +
                            (f.dir / "no_such_folder").string()),
            std::string::npos);
}

TEST(MainWindow, MissingPrototypeIsReportedInTheOutputWindow) {
  suite_test::TempDir dir("gui");
  suite_test::ScopedCwd cwd(dir.path());
  suite_test::ScopedEnv com("KYPCOMDIR", (dir / "empty").string());
  kyg_test::MemoryUi ui;
  kyg::Panel p(ui);
  testing::internal::CaptureStderr();
  kyg::kyg_manage_dialog(p, 1, "");
  testing::internal::GetCapturedStderr();
  EXPECT_NE(ui.text(Dlg::kyg, 28).find("cannot read in the prototype parameter file " +
                                       (dir / "empty" / "blank.param").string()),
            std::string::npos)
      << ui.text(Dlg::kyg, 28);
}

TEST(MainWindow, LoadOfMissingFileAndSaveWithoutNameReportAndWriteNothing) {
  PanelFixture f;
  f.enter(Dlg::kyg, 6, "missing.param");
  f.activate(Dlg::kyg, 7);
  EXPECT_NE(f.output().find("Parameter file " + (f.dir / "missing.param").string() + " not found"),
            std::string::npos);
  EXPECT_EQ(f.ui.text(Dlg::kyg, 6), "");
  f.activate(Dlg::kyg, 8);
  EXPECT_NE(f.output().find("A parameter file is not defined."), std::string::npos);
  // An over-long prefix is refused, never cut.
  f.enter(Dlg::kyg, 5, std::string(25, 'p'));
  EXPECT_EQ(f.ui.text(Dlg::kyg, 5), "");
  EXPECT_NE(f.output().find("at most 19 characters"), std::string::npos);
}

TEST(MainWindow, DefaultNamesFollowPrefixRunAndImages) {
  PanelFixture f;
  f.load("lyso.param");
  f.enter(Dlg::kyg, 14, "2");
  EXPECT_EQ(f.ui.text(Dlg::vq, 79), "lyso_2_1_90.mtz");
  f.type(Dlg::kyg, 9, "12");  // typing: renamed at once, field not rewritten
  EXPECT_EQ(f.ui.text(Dlg::vq, 79), "lyso_2_12_90.mtz");
  f.enter(Dlg::kyg, 9, "1");
  f.enter(Dlg::kyg, 14, "");
  EXPECT_EQ(f.ui.text(Dlg::vq, 79), "lyso_1_90.mtz");
  EXPECT_EQ(f.ui.text(Dlg::kyg, 14), "");
  f.enter(Dlg::vq, 79, "mine.mtz");
  f.enter(Dlg::kyg, 5, "lys");
  EXPECT_EQ(f.ui.text(Dlg::vq, 79), "mine.mtz");  // typed by hand: left alone
  // The scaling run table follows with its batch numbers.
  f.enter(Dlg::vq, 79, "");
  EXPECT_EQ(f.ui.text(Dlg::vq, 79), "lys_1_90.mtz");
  kyg::RunEntry e{"lys_1_90.mtz", "lys", "", 1, 90};
  f.ui.put_text(Dlg::scal, 64, kyg::run_table_line(e) + " ");
  f.enter(Dlg::vq, 78, "1000");
  f.enter(Dlg::kyg, 9, "5");
  const std::string t = f.ui.text(Dlg::scal, 64);
  ASSERT_GE(t.size(), 73u);
  EXPECT_EQ(t.substr(0, 12), "lys_5_90.mtz");
  EXPECT_EQ(t.substr(61, 4), "1005");
  EXPECT_EQ(t.substr(69, 4), "1090");
  // A table of more than one line is never touched.
  const std::string two = kyg::run_table_line(e) + "\n" + kyg::run_table_line(e) + " ";
  f.ui.put_text(Dlg::scal, 64, two);
  f.enter(Dlg::kyg, 10, "80");
  EXPECT_EQ(f.ui.text(Dlg::scal, 64), two);
  // A resolution that is not a number keeps the former value.
  f.enter(Dlg::kyg, 16, "2.5");
  f.enter(Dlg::kyg, 16, "abc");
  EXPECT_EQ(f.ui.text(Dlg::kyg, 16), "  2.50");
}

TEST(MainWindow, ViewToggleShowsHidesAndIsResetByTheDialogsClose) {
  PanelFixture f;
  kyg::kyg_armtb_proc(f.p, 2);
  EXPECT_TRUE(f.ui.managed(Dlg::mc, 2));
  kyg::kyg_armtb_proc(f.p, 2);
  EXPECT_FALSE(f.ui.managed(Dlg::mc, 2));
  f.ui.set_toggle(Dlg::kyg, 40, true);
  kyg::kyg_armtb_proc(f.p, 40);
  EXPECT_TRUE(f.ui.managed(Dlg::kya, 102));
  f.activate(Dlg::kya, 109);  // the dialog's own CLOSE
  EXPECT_FALSE(f.ui.managed(Dlg::kya, 102));
  EXPECT_EQ(f.p.kyg.ai_tb_state, 0);
  EXPECT_FALSE(f.ui.toggle(Dlg::kyg, 40));
  kyg::kyg_armtb_proc(f.p, 20);
  kyg::kyg_armtb_proc(f.p, 20);
  EXPECT_EQ(f.p.kyg.edit_script, 0);
}

// ---- machine dialog -----------------------------------------------------------

TEST(Machine, TorvLumeralWithoutImageTakesItsDefaults) {
  PanelFixture f;
  f.enter(Dlg::kyg, 6, "torv.param");
  f.activate(Dlg::mc, 37);
  f.activate(Dlg::kyg, 8);
  const auto path = f.dir / "torv.param";
  EXPECT_EQ(PanelFixture::file_value(path, "Detector_Type"), "TORV_Lumeral");
  EXPECT_EQ(PanelFixture::file_value(path, "Pixels_Slow"), "2304");
  EXPECT_EQ(PanelFixture::file_value(path, "Pixels_Fast"), "2304");
  EXPECT_EQ(PanelFixture::file_value(path, "Pixel_Size_Slow"), "0.0816");
  EXPECT_EQ(PanelFixture::file_value(path, "Pixel_Size_Fast"), "0.0816");
  EXPECT_EQ(PanelFixture::file_value(path, "Header_Bytes"), "512");
  EXPECT_EQ(PanelFixture::file_value(path, "Scan_Origin"), "upper_right");
  EXPECT_EQ(PanelFixture::file_value(path, "File_Suffix"), "img");
  EXPECT_EQ(f.ui.text(Dlg::vq, 16), "0.500");
  EXPECT_EQ(f.ui.text(Dlg::vq, 30), "65500");
  EXPECT_EQ(f.ui.text(Dlg::vq, 17), "0.653");
  EXPECT_EQ(f.ui.text(Dlg::vq, 36), "0.653");
  EXPECT_EQ(PanelFixture::file_value(path, "Scanner_Gain"), "0.500");
  EXPECT_EQ(PanelFixture::file_value(path, "Ravelt_Overload"), "65500");
  EXPECT_EQ(PanelFixture::file_value(path, "Spot_Sepx"), "0.653");
}

TEST(Machine, EmptiedWavelengthIsReadFromTheFirstImage) {
  PanelFixture f;
  f.load("lyso.param");
  // A folder with a blank: the whole name is the folder.
  std::filesystem::create_directories(f.dir / "my img");
  std::filesystem::create_directories(f.dir / "my");
  kyp::KeywordHeader h;
  h.put("WAVELENGTH", "1.5418");
  h.put("DISTANCE", "151.5");
  h.pad(512);
  std::string bytes(h.bytes());
  write_file(f.dir / "my img" / "lyso_1_001.img", bytes + std::string(64, '\0'));
  // (relative to the GUI's working folder: the field holds at most 79 characters)
  f.enter(Dlg::kyg, 4, "my img ");
  f.enter(Dlg::mc, 10, "");
  EXPECT_EQ(f.ui.text(Dlg::mc, 10), " 1.5418");
  f.enter(Dlg::mc, 8, "");
  EXPECT_EQ(f.ui.text(Dlg::mc, 8), "151.500");
  // Without the image: 0, and a message naming the field and the image.
  std::filesystem::remove(f.dir / "my img" / "lyso_1_001.img");
  f.enter(Dlg::mc, 10, "");
  EXPECT_EQ(f.ui.text(Dlg::mc, 10), " 0.0000");
  EXPECT_NE(f.output().find("Wavelength set to 0"), std::string::npos);
  EXPECT_NE(f.output().find("lyso_1_001.img"), std::string::npos);
  // A typed text that is no number keeps the value.
  f.enter(Dlg::mc, 8, "123.4567");
  EXPECT_EQ(f.ui.text(Dlg::mc, 8), "123.457");
  f.enter(Dlg::mc, 8, "far");
  EXPECT_EQ(f.ui.text(Dlg::mc, 8), "123.457");
}

// The values the refinement dialog hands back (mosaicity, or the two beam
// divergences), an emptied oscillation range filling the phi step as well,
// a collected text with blanks, and the "Detector Parameters" window that
// "Generic" opens.
TEST(Machine, RefinedValuesPhiRangeAndTheDetectorWindow) {
  PanelFixture f;
  f.load("lyso.param");
  f.enter(Dlg::mc, 12, "0.05");
  f.enter(Dlg::mc, 13, "0.04");
  const float mosaic[2] = {0.25f, 0};
  kyg::mc_set_dive(f.p, mosaic);
  EXPECT_EQ(f.ui.text(Dlg::kyg, 18), "  0.250");
  EXPECT_EQ(f.ui.text(Dlg::mc, 12), "  0.050");
  EXPECT_EQ(f.ui.text(Dlg::mc, 13), "  0.040");
  const float divergence[2] = {0.1f, 0.2f};
  kyg::mc_set_dive(f.p, divergence);
  EXPECT_EQ(f.ui.text(Dlg::mc, 12), "  0.200");
  EXPECT_EQ(f.ui.text(Dlg::mc, 13), "  0.100");
  // Delta Phi emptied: it and Phi Step take the first image's range.
  kyp::KeywordHeader h;
  h.put("OSC_RANGE", "0.75");
  h.pad(512);
  write_file(f.dir / "lyso_1_001.img", std::string(h.bytes()) + std::string(64, '\0'));
  f.enter(Dlg::kyg, 4, ".");
  f.enter(Dlg::mc, 32, "1");
  f.enter(Dlg::mc, 31, "");
  EXPECT_EQ(f.ui.text(Dlg::mc, 31), "  0.750");
  EXPECT_EQ(f.ui.text(Dlg::mc, 32), "  0.750");
  // blanks inside a collected text travel as underscores
  f.enter(Dlg::mc, 80, "a b c");
  f.activate(Dlg::kyg, 8);
  EXPECT_EQ(PanelFixture::file_value(f.dir / "lyso.param", "File_Suffix"), "a_b_c");
  // Generic opens the detector window once and sets its toggle; hiding the
  // dialog hides both and the toggle stays set
  kyg::mc_manage_dialog(f.p, 1);
  f.activate(Dlg::mc, 43);
  EXPECT_TRUE(f.ui.managed(Dlg::mc, 51));
  EXPECT_TRUE(f.ui.toggle(Dlg::mc, 53));
  EXPECT_EQ(f.p.mc.sub_tb_state, 1);
  f.activate(Dlg::mc, 43);
  EXPECT_EQ(f.p.mc.sub_tb_state, 1);
  kyg::mc_manage_dialog(f.p, 0);
  EXPECT_FALSE(f.ui.managed(Dlg::mc, 51));
  EXPECT_FALSE(f.ui.managed(Dlg::mc, 2));
  EXPECT_TRUE(f.ui.toggle(Dlg::mc, 53));
}

// A keyword-header image gives its beam as BEAM_CENTER_X along the slow
// axis and BEAM_CENTER_Y along the fast axis, mm from the first pixel's
// outer corner (as ravelt and the simulator read it): emptied beam fields
// take ravelt's X = BEAM_CENTER_X - half a pixel and Y = BEAM_CENTER_Y +
// half a pixel, and the viewer's millimetres put x on the fast axis.
TEST(Machine, EmptiedBeamIsTheKeywordHeadersBeamAsRaveltReadsIt) {
  PanelFixture f;
  f.load("lyso.param");
  const suite_test::TempDir img("img", true);
  kyp::KeywordHeader h;
  for (const auto& [k, v] : std::vector<std::pair<std::string, std::string>>{
           {"SIZE1", "1024"}, {"SIZE2", "1024"}, {"PIXEL_SIZE", "0.15"},
           {"BEAM_CENTER_X", "75.1"}, {"BEAM_CENTER_Y", "78.5"}})
    h.put(k, v);
  h.pad(512);
  // a whole image: the geometry is taken only from a header that describes its file
  write_file(img / "lyso_1_001.img", std::string(h.bytes()) + std::string(2 * 1024 * 1024, '\0'));
  f.enter(Dlg::kyg, 4, img.path().string());
  f.activate(Dlg::mc, 37);  // "TORV Lumeral" again: the geometry of the image
  EXPECT_EQ(f.ui.text(Dlg::mc, 54), "1024");
  f.enter(Dlg::mc, 3, "");
  f.enter(Dlg::mc, 4, "");
  EXPECT_EQ(f.ui.text(Dlg::mc, 3), " 75.025");
  EXPECT_EQ(f.ui.text(Dlg::mc, 4), " 78.575");
  kyg::mc_armtb_proc(f.p, 23);
  EXPECT_EQ(f.ui.text(Dlg::mc, 25), " 78.500");  // along the fast axis
  EXPECT_EQ(f.ui.text(Dlg::mc, 26), " 78.500");  // 153.6 - 75.1, from the last row
  // emptied in the viewer's convention, the same position
  f.enter(Dlg::mc, 25, "");
  f.enter(Dlg::mc, 26, "");
  EXPECT_EQ(f.ui.text(Dlg::mc, 3), " 75.025");
  EXPECT_EQ(f.ui.text(Dlg::mc, 4), "78.575");
}

// Choosing the detector type fills an empty gain field with the gain the
// image header states (a keyword header's GAIN), else with the type's own
// (0.5 for TORV Lumeral); a gain the user entered stays.
TEST(Machine, GainDefaultFollowsTheImageHeaderThenTheDetectorType) {
  struct Case {
    const char* header_gain;  // nullptr: no GAIN in the header
    const char* entered;
    const char* shown;
  };
  for (const Case& c : {Case{"1.0", "", " 1.000"}, Case{"2.75", "", " 2.750"}, Case{nullptr, "", " 0.500"},
                        Case{"1.0", "0.8", " 0.800"}}) {
    SCOPED_TRACE(std::string(c.header_gain ? c.header_gain : "no GAIN") + " / entered \"" + c.entered + "\"");
    PanelFixture f;
    f.load("lyso.param");
    const suite_test::TempDir img("img", true);
    kyp::KeywordHeader h;
    for (const auto& [k, v] : std::vector<std::pair<std::string, std::string>>{
             {"SIZE1", "1024"}, {"SIZE2", "1024"}, {"PIXEL_SIZE", "0.15"}})
      h.put(k, v);
    if (c.header_gain) h.put("GAIN", c.header_gain);
    h.pad(512);
    write_file(img / "lyso_1_001.img", std::string(h.bytes()) + std::string(2 * 1024 * 1024, '\0'));
    f.enter(Dlg::kyg, 4, img.path().string());
    f.activate(Dlg::mc, 37);  // "TORV Lumeral": the fields of the type emptied, then filled
    if (*c.entered) {
      f.type(Dlg::vq, 16, c.entered);
      kyg::update_det_params(f.p);
    }
    EXPECT_EQ(f.ui.text(Dlg::vq, 16), c.shown);
  }
}

// The first image's name: no run part when the run field is empty, the
// start image in three digits, the suffix the type proposes for an empty
// suffix field.
TEST(Machine, FirstImageNameWithoutARunNumber) {
  PanelFixture f;
  f.load("lyso.param");
  kyp::KeywordHeader h;
  h.put("WAVELENGTH", "0.9793");
  h.pad(512);
  write_file(f.dir / "lyso_007.img", std::string(h.bytes()) + std::string(64, '\0'));
  f.enter(Dlg::kyg, 4, f.dir.path().string());
  f.enter(Dlg::kyg, 14, "");
  f.enter(Dlg::kyg, 9, "7");
  f.enter(Dlg::mc, 80, "");
  float r = 0;
  EXPECT_EQ(kyg::check_header(f.p, 1, 1, 1, 0, 1, &r), 1);
  EXPECT_EQ(f.ui.text(Dlg::mc, 80), "img");
  EXPECT_FLOAT_EQ(r, 0.9793f);
  EXPECT_EQ(kyg::first_image_path(f.p), (f.dir / "lyso_007.img").string());
}

// A detector type loaded from a parameter file with no readable first
// image: what the file lacks comes from the type's defaults and the
// geometry's size rules (the integration dialog, filled after the machine
// dialog, has no gain or overload yet, so the type's are taken); a value
// outside its plausible range is not shown, and the field keeps its text.
TEST(Machine, DetectorDefaultsSizeRulesAndRanges) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> file;  // tag, value ("" empties it)
    std::vector<std::pair<int, std::string>> shown;          // machine field, its text
    int code, slow, overload;
    float gain;
  };
  const std::vector<Case> cases = {
      {"TORV, slow size 0.0707, no counts",
       {{"Pixels_Slow", ""}, {"Pixels_Fast", ""}, {"Pixel_Size_Slow", "0.0707"}, {"Pixel_Size_Fast", ""}},
       {{54, "1152"}, {55, "1152"}, {57, " 0.0707"}},
       1, 1152, 65500, 0.5f},
      {"Princeton, 2048 pixels, no sizes",
       {{"Detector_Type", "Princeton_CCD"}, {"Pixels_Slow", "2048"}, {"Pixels_Fast", ""},
        {"Pixel_Size_Slow", ""}, {"Pixel_Size_Fast", ""}},
       {{55, "2048"}},
       2, 2048, 15000, 0.3f},
      {"Princeton, no counts, size 0.0409",
       {{"Detector_Type", "Princeton_CCD"}, {"Pixels_Slow", ""}, {"Pixels_Fast", ""},
        {"Pixel_Size_Slow", "0.0409"}, {"Pixel_Size_Fast", ""}},
       {{54, "2048"}, {55, "2048"}},
       2, 2048, 15000, 0.3f},
      {"Princeton, 1024 pixels, no sizes",
       {{"Detector_Type", "Princeton_CCD"}, {"Pixels_Slow", "1024"}, {"Pixels_Fast", ""},
        {"Pixel_Size_Slow", ""}, {"Pixel_Size_Fast", ""}},
       {{56, " 0.0819"}, {57, " 0.0819"}},
       2, 1024, 60000, 0.3f},
      {"500 pixels: not shown, the field's text kept",
       {{"Pixels_Slow", "500"}, {"Pixels_Fast", "500"}},
       {{54, "500"}},
       1, 500, 65500, 0.5f},
      {"a type in other letters is no type",
       {{"Detector_Type", "mar_ip"}},
       {{33, "mar ip"}},
       0, 2304, 0, 0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PanelFixture f;
    std::istringstream in(read_file(f.dir / "com" / "blank.param"));
    std::string text;
    for (std::string line; std::getline(in, line);) {
      for (const auto& [tag, value] : c.file)
        if (line.rfind(tag + " ", 0) == 0) line = tag + " " + value;
      text += line + "\n";
    }
    write_file(f.dir / "det.param", text);
    f.enter(Dlg::kyg, 6, "det.param");
    f.activate(Dlg::kyg, 7);
    EXPECT_EQ(f.p.mc.detector, c.code);
    for (const auto& [id, shown] : c.shown) EXPECT_EQ(f.ui.text(Dlg::mc, id), shown) << "field " << id;
    EXPECT_EQ(f.p.mc.npixslow, c.slow);
    EXPECT_EQ(f.p.mc.overload, c.overload);
    EXPECT_FLOAT_EQ(f.p.mc.gain, c.gain);
  }
  // R-axis from the menu: its gain 5.0 and overload 250000 lie beyond the
  // ranges shown, so the integration dialog's fields stay empty.
  PanelFixture f;
  f.load("lyso.param");
  f.activate(Dlg::mc, 40);
  EXPECT_EQ(f.ui.text(Dlg::mc, 54), "1900");
  EXPECT_EQ(f.ui.text(Dlg::mc, 55), "2048");
  EXPECT_EQ(f.ui.text(Dlg::mc, 80), "osc");
  EXPECT_EQ(f.ui.text(Dlg::vq, 16), "");
  EXPECT_EQ(f.ui.text(Dlg::vq, 30), "");
  EXPECT_FLOAT_EQ(f.p.mc.gain, 5.0f);
  EXPECT_EQ(f.p.mc.overload, 250000);
  // Fuji IP has no header length: the emptied field stays empty
  f.activate(Dlg::mc, 39);
  EXPECT_EQ(f.ui.text(Dlg::mc, 79), "");
  EXPECT_EQ(f.p.mc.headerbytes, 0);
  EXPECT_EQ(f.ui.text(Dlg::mc, 72), "Fuji 10-bit");
}

TEST(Machine, BeamConventionsBothWays) {
  PanelFixture f;
  f.load("lyso.param");  // TORV Lumeral, 2304 pixels of 0.0816 mm, beam 94.0 93.0
  kyg::mc_armtb_proc(f.p, 23);
  EXPECT_EQ(f.ui.text(Dlg::mc, 25), " 92.959");
  EXPECT_EQ(f.ui.text(Dlg::mc, 26), " 93.966");
  kyg::mc_armtb_proc(f.p, 24);
  EXPECT_EQ(f.ui.text(Dlg::mc, 27), "1138.71");
  EXPECT_EQ(f.ui.text(Dlg::mc, 28), "1151.96");
  f.enter(Dlg::mc, 27, "1000");
  EXPECT_EQ(f.ui.text(Dlg::mc, 25), " 81.641");
  EXPECT_EQ(f.ui.text(Dlg::mc, 4), " 81.682");
  kyg::mc_armtb_proc(f.p, 22);
  f.enter(Dlg::mc, 4, "93.0");
  kyg::mc_armtb_proc(f.p, 23);
  f.enter(Dlg::mc, 25, "92.959");
  EXPECT_EQ(f.ui.text(Dlg::mc, 27), "1138.70");
  EXPECT_EQ(f.ui.text(Dlg::mc, 4), "93.000");
  // MAR IP without a readable image: the 1234-marked case.
  PanelFixture m;
  m.load("mar.param",
         "Detector_Type MAR_IP\nPixels_Slow 2000\nPixels_Fast 2000\nPixel_Size_Slow 0.15\n"
         "Pixel_Size_Fast 0.15\nBeam_X 150.0\nBeam_Y 140.0\n");
  kyg::mc_armtb_proc(m.p, 23);
  EXPECT_EQ(m.ui.text(Dlg::mc, 25), "159.925");
  EXPECT_EQ(m.ui.text(Dlg::mc, 26), "149.925");
  kyg::mc_armtb_proc(m.p, 24);
  EXPECT_EQ(m.ui.text(Dlg::mc, 27), "999.00");
  EXPECT_EQ(m.ui.text(Dlg::mc, 28), "1065.67");
  // ... and with a first image whose MAR header has no 1234 mark
  kyg::mc_armtb_proc(m.p, 22);
  write_file(m.dir / ("lyso_1_001." + m.ui.text(Dlg::mc, 80)), std::string(4000, '\0'));
  m.enter(Dlg::kyg, 4, ".");
  kyg::mc_armtb_proc(m.p, 23);
  EXPECT_EQ(m.ui.text(Dlg::mc, 25), "149.925");
  EXPECT_EQ(m.ui.text(Dlg::mc, 26), "139.925");
  kyg::mc_armtb_proc(m.p, 24);
  EXPECT_EQ(m.ui.text(Dlg::mc, 27), "999.00");
  EXPECT_EQ(m.ui.text(Dlg::mc, 28), "1066.67");
  // An x typed in millimetres without Return reaches the beam when the
  // pixel convention is chosen, and the pixels are shown from it.
  kyg::mc_armtb_proc(m.p, 23);
  m.type(Dlg::mc, 25, "120.0");
  kyg::mc_armtb_proc(m.p, 24);
  EXPECT_EQ(m.ui.text(Dlg::mc, 3), "120.075");
  EXPECT_EQ(m.ui.text(Dlg::mc, 27), "799.50");
  // No detector type: the viewer conventions are refused.
  PanelFixture n;
  n.load("none.param", "Detector_Type\n");
  kyg::mc_armtb_proc(n.p, 23);
  kyg::mc_disarmtb_proc(n.p, 23);
  EXPECT_EQ(n.p.mc.coord_system, 0);
  EXPECT_NE(n.output().find("ERROR: detector type not defined!"), std::string::npos);
  EXPECT_TRUE(n.ui.toggle(Dlg::mc, 22));
  // A detector without pixel sizes: no conversion, a message instead.
  PanelFixture z;
  z.load("generic.param", "Detector_Type Generic\nPixel_Size_Slow 0\nPixel_Size_Fast 0\n");
  kyg::mc_armtb_proc(z.p, 23);
  EXPECT_NE(z.output().find("pixel size is not set"), std::string::npos);
}

// ---- integration dialog ---------------------------------------------------------

TEST(Integration, FieldsNormaliseAndSaveTheirKeys) {
  PanelFixture f;
  f.load("vq.param");
  const std::pair<int, int> regions[] = {{0, 1},   {-3, 1},  {2, 1},   {8, 4},
                                         {35, 25}, {36, 36}, {100, 36}};
  for (auto [in, out] : regions) {
    f.enter(Dlg::vq, 15, std::to_string(in));
    EXPECT_EQ(f.ui.text(Dlg::vq, 15), std::to_string(out)) << in;
  }
  f.enter(Dlg::vq, 62, "3");
  EXPECT_EQ(f.ui.text(Dlg::vq, 62), "  3.0");
  f.enter(Dlg::vq, 69, "0.9");
  EXPECT_EQ(f.ui.text(Dlg::vq, 69), " 0.90");
  f.enter(Dlg::vq, 23, "7");
  f.activate(Dlg::kyg, 8);
  EXPECT_EQ(PanelFixture::file_value(f.dir / "vq.param", "Spot_Nc"), "2");
  // The default output name is stored as a blank and shown again on load.
  EXPECT_EQ(PanelFixture::file_value(f.dir / "vq.param", "Ravelt_Output_File"), "");
  f.activate(Dlg::kyg, 7);
  EXPECT_EQ(f.ui.text(Dlg::vq, 79), "lyso_1_1_90.mtz");
}

// Choices read from the file set their toggles and the sensitivity of the
// widgets they govern; a value that is neither 0 nor 1 sets no toggle and is
// written back as it came. A new output name replaces the first 33 columns
// of a scaling run line that named the old one.
TEST(Integration, ChoicesSensitivityAndTheRunTablesName) {
  PanelFixture f;
  std::istringstream in(read_file(f.dir / "com" / "blank.param"));
  std::string text;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("Postref_Beamtype ", 0) == 0) line = "Postref_Beamtype 2";
    if (line.rfind("Profile_Opt ", 0) == 0) line = "Profile_Opt 0";
    text += line + "\n";
  }
  write_file(f.dir / "vq.param", text);
  f.enter(Dlg::kyg, 6, "vq.param");
  f.activate(Dlg::kyg, 7);
  EXPECT_FALSE(f.ui.toggle(Dlg::vq, 46));
  EXPECT_FALSE(f.ui.toggle(Dlg::vq, 47));
  EXPECT_TRUE(f.ui.toggle(Dlg::vq, 35));
  EXPECT_TRUE(f.ui.toggle(Dlg::vq, 27));
  for (int id : {20, 22, 69, 73}) EXPECT_FALSE(f.ui.sensitive(Dlg::vq, id)) << id;
  for (int id : {45, 59, 64}) EXPECT_TRUE(f.ui.sensitive(Dlg::vq, id)) << id;
  kyg::vq_armtb_proc(f.p, 26);  // optimisation on: its widgets come alive
  for (int id : {20, 22, 69, 73}) EXPECT_TRUE(f.ui.sensitive(Dlg::vq, id)) << id;
  kyg::vq_armtb_proc(f.p, 34);  // post-refinement off
  for (int id : {45, 59, 64}) EXPECT_FALSE(f.ui.sensitive(Dlg::vq, id)) << id;
  EXPECT_TRUE(f.ui.sensitive(Dlg::vq, 49));
  f.activate(Dlg::kyg, 8);
  EXPECT_EQ(PanelFixture::file_value(f.dir / "vq.param", "Postref_Beamtype"), "2");
  EXPECT_EQ(PanelFixture::file_value(f.dir / "vq.param", "Profile_Opt"), "1");
  EXPECT_EQ(PanelFixture::file_value(f.dir / "vq.param", "Postref_Enable"), "0");
  // the run line of the default name follows a typed name
  const std::string old = f.ui.text(Dlg::vq, 79);
  ASSERT_EQ(old, "lyso_1_1_90.mtz");
  kyg::RunEntry e{old, "lyso", "", 1, 90};
  const std::string line = kyg::run_table_line(e);
  ASSERT_GT(line.size(), 33u);
  f.ui.put_text(Dlg::scal, 64, line);
  f.enter(Dlg::vq, 79, "native.mtz");
  const std::string now = f.ui.text(Dlg::scal, 64);
  EXPECT_EQ(now.substr(0, 33), "native.mtz" + std::string(23, ' '));
  EXPECT_EQ(now.substr(33), line.substr(33));
}

// ---- autoindexing ---------------------------------------------------------------

std::string trim_copy(const std::string& s) {
  const auto b = s.find_first_not_of(' '), e = s.find_last_not_of(' ');
  return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

std::string bravais_choices(int lines) {
  std::string t;
  for (int i = 1; i <= lines; ++i) t += "line " + std::to_string(i) + "\n";
  return t;
}

TEST(Autoindexing, LatticeListRowsAndMarkedRow) {
  PanelFixture f;
  write_file(f.dir / "bravais.choices", bravais_choices(44));
  kyg::uc_set_spacegroup_number(f.p, 19);
  kyg::kya_display_results(f.p, 2);
  EXPECT_EQ(f.ui.label(Dlg::kya, 119),
            std::string(72, ' ') + "line 1\n" + std::string(72, ' ') + "line 2");
  EXPECT_NE(f.ui.label(Dlg::kya, 120).find("line 4\n"), std::string::npos);
  EXPECT_NE(f.ui.label(Dlg::kya, 133).find("line 44"), std::string::npos);
  EXPECT_EQ(f.ui.background(Dlg::kya, 127), "cyan");
  EXPECT_TRUE(f.ui.toggle(Dlg::kya, 127));
  // Clicking the marked row again keeps P212121; another row brings its
  // smallest group, and coming back the smallest of this one.
  kyg::kya_armtb_proc(f.p, 127);
  EXPECT_EQ(f.p.uc.spgpno, 19);
  kyg::kya_armtb_proc(f.p, 125);
  EXPECT_EQ(f.p.uc.spgpno, 75);
  kyg::kya_armtb_proc(f.p, 127);
  EXPECT_EQ(f.p.uc.spgpno, 16);
  kyg::uc_set_spacegroup_number(f.p, 19);
  // A short file shows empty rows, never a marker byte.
  write_file(f.dir / "bravais.choices", bravais_choices(5));
  kyg::kya_display_results(f.p, 2);
  EXPECT_EQ(f.ui.label(Dlg::kya, 133), std::string(78, ' ') + "\n" + std::string(78, ' '));
  EXPECT_EQ(f.ui.label(Dlg::kya, 119).find('\xff'), std::string::npos);
  // An over-long line shows empty and the rows after it keep their lines.
  std::string shifted = bravais_choices(44);
  shifted.insert(0, std::string(200, 'x'));
  write_file(f.dir / "bravais.choices", shifted);
  kyg::kya_display_results(f.p, 2);
  EXPECT_EQ(f.ui.label(Dlg::kya, 119), std::string(78, ' ') + "\n" + std::string(72, ' ') + "line 2");
  EXPECT_NE(f.ui.label(Dlg::kya, 120).find("line 4\n"), std::string::npos);
  // The line reader: 132 characters without a newline give the marker
  // (an empty line) and leave the rest for the next call.
  write_file(f.dir / "long.txt", std::string(132, 'y') + "\nshort\n\n");
  std::FILE* in = std::fopen((f.dir / "long.txt").c_str(), "r");
  ASSERT_NE(in, nullptr);
  std::string got;
  bool overlong = false;
  EXPECT_TRUE(kyg::getline(in, got, &overlong));
  EXPECT_TRUE(overlong);
  EXPECT_EQ(got, "");
  EXPECT_TRUE(kyg::getline(in, got, &overlong));
  EXPECT_FALSE(overlong);
  EXPECT_EQ(got, "");  // the newline left behind
  EXPECT_TRUE(kyg::getline(in, got));
  EXPECT_EQ(got, "short");
  EXPECT_TRUE(kyg::getline(in, got));
  EXPECT_EQ(got, "");
  EXPECT_FALSE(kyg::getline(in, got));
  std::fclose(in);
  // Choosing "R Centered Hexagonal" gives 146 on hexagonal axes.
  kyg::kya_armtb_proc(f.p, 123);
  EXPECT_EQ(f.p.uc.spgpno, 146);
  EXPECT_EQ(f.ui.text(Dlg::uc, 34), "HEXAGONAL");
  EXPECT_EQ(f.ui.background(Dlg::kya, 123), "cyan");
  EXPECT_EQ(f.ui.background(Dlg::kya, 127), "Bisque1");
}

// The lattice list of a search with these penalties, in the choice table's
// layout (the rows from the highest symmetry down).
std::string choices_with(const std::vector<double>& penalties) {
  static const char* const names[] = {
      "Primitive Cubic",        "I Centered Cubic",        "F Centered Cubic",
      "Primitive Rhombohedral", "R Centered Hexagonal",    "Prim Trigonal/Hexagonal",
      "Primitive Tetragonal",   "I Centered Tetragonal",   "Primitive Orthorhombic",
      "C Centered Orthorhombic", "I Centered Orthorhombic", "F Centered Orthorhombic",
      "Primitive Monoclinic",   "C Centered Monoclinic",   "Primitive Triclinic"};
  std::string t;
  for (int i = 0; i < 15; ++i)
    t += kyg::fmt("%-23s:%8.2f :  36.93  78.01  78.15    90.14  90.34  90.01\n%32s\n%s", names[i],
                  penalties[static_cast<std::size_t>(i)], "", i < 14 ? "\n" : "");
  return t;
}

// Without a space group of the user's, the list marks the first lattice
// (the highest symmetry) whose penalty is below 1.0 and the unit cell dialog
// takes the smallest group of its system; a group the user chose stays.
TEST(Autoindexing, ListChoosesTheHighestSymmetryBelowThePenaltyLimit) {
  struct Case {
    std::vector<double> penalties;
    int user_group, row, group;
  };
  const std::vector<double> tetragonal = {5.37, 9.1, 11.06, 5.34, 5.34, 5.05, 0.10, 5.23,
                                          0.09, 0.08, 4.69, 5.21, 0.03, 0.07, 0.0};
  std::vector<double> none_fits(15, 3.5);
  none_fits[14] = 0;
  for (const Case& c : {Case{tetragonal, 0, 125, 75}, Case{none_fits, 0, 133, 1},
                        Case{tetragonal, 19, 127, 19}}) {
    SCOPED_TRACE(c.row);
    PanelFixture f;
    write_file(f.dir / "bravais.choices", choices_with(c.penalties));
    if (c.user_group) kyg::uc_set_spacegroup_number(f.p, c.user_group);
    kyg::kya_display_results(f.p, 2);
    EXPECT_EQ(f.ui.background(Dlg::kya, c.row), "cyan");
    EXPECT_TRUE(f.ui.toggle(Dlg::kya, c.row));
    EXPECT_EQ(f.p.uc.spgpno, c.group);
  }
}

// Autoindex or Save Result pressed when they cannot run: before the first
// Autoindex the dialog's own text window says why; afterwards (the window
// holds the lattice list) the alert in front of the dialog says it too.
TEST(Autoindexing, RefusalsAreShownWhereTheDialogIs) {
  PanelFixture f;
  f.load("lyso.param");
  f.activate(Dlg::kya, 108);
  EXPECT_NE(f.ui.text(Dlg::kya, 107).find("No Autoindexing has been done."), std::string::npos);
  EXPECT_FALSE(f.ui.managed(Dlg::kyg, 61));
  f.p.kya.updated = 1;
  f.p.kya.enable = 0;
  f.activate(Dlg::kya, 103);
  EXPECT_TRUE(f.ui.managed(Dlg::kyg, 61));
  EXPECT_EQ(f.ui.label(Dlg::kyg, 62),
            "--->ERROR: State not initialized to active. You need to Push Index:KYP in the main "
            "window first");
  EXPECT_NE(f.output().find("State not initialized to active."), std::string::npos);
  EXPECT_EQ(f.p.run.pid, 0);
}

// Autoindex or Save Result that starts nothing (a step still running, a
// parameter file that cannot be written) says so and leaves the dialog as
// it was: no "---> WORKING <---" over a list that no run will refill.
TEST(Autoindexing, NothingStartedLeavesTheListAsItWas) {
  PanelFixture f;
  f.load("lyso.param");
  kyg::kya_enable_ai(f.p, 37);
  write_file(f.dir / "bravais.choices", bravais_choices(44));
  f.p.kya.updated = 1;
  kyg::kya_display_results(f.p, 2);
  const std::string row = f.ui.label(Dlg::kya, 119);
  f.p.run.pid = 999999;  // a step still running
  for (int id : {103, 108}) {
    SCOPED_TRACE(id);
    f.activate(Dlg::kya, id);
    EXPECT_FALSE(f.ui.managed(Dlg::kya, 116));
    EXPECT_TRUE(f.ui.managed(Dlg::kya, 115));
    EXPECT_EQ(f.ui.label(Dlg::kya, 119), row);
    EXPECT_NE(f.output().find("A step is still running"), std::string::npos);
  }
  f.p.run.pid = 0;
  f.p.kyg.paramfile = "no/such/dir/lyso.param";
  for (int id : {103, 108}) {
    SCOPED_TRACE(id);
    f.activate(Dlg::kya, id);
    EXPECT_FALSE(f.ui.managed(Dlg::kya, 116));
    EXPECT_NE(f.output().find("Cannot write the parameter file"), std::string::npos);
    EXPECT_EQ(f.p.run.pid, 0);
  }
}

TEST(Autoindexing, FieldsNormalise) {
  PanelFixture f;
  const std::pair<const char*, const char*> cell_edge[] = {{"0", "400.000"},
                                                           {"-5", "400.000"},
                                                           {"0.005", "400.000"},
                                                           {"0.01", "400.000"},
                                                           {"0.02", "  0.020"}};
  for (auto [in, out] : cell_edge) {
    f.enter(Dlg::kya, 104, in);
    EXPECT_EQ(f.ui.text(Dlg::kya, 104), out) << in;
  }
  f.enter(Dlg::kya, 117, "1, 2,3");
  EXPECT_EQ(f.ui.text(Dlg::kya, 117), "1 2 3");
}

// The target cell, the frame list and the keys the dialog stores: a
// missing KYP_Use_Target is added as 0, a missing text key never is.
TEST(Autoindexing, TargetCellFramesAndStoredKeys) {
  PanelFixture f;
  // The prototype without KYP_Lowres (and, as always, without KYP_Use_Target).
  std::string proto = read_file(f.dir / "com" / "blank.param");
  proto.erase(proto.find("KYP_Lowres"), proto.find('\n', proto.find("KYP_Lowres")) -
                                            proto.find("KYP_Lowres") + 1);
  write_file(f.dir / "com" / "blank.param", proto);
  f.load("ai.param");
  EXPECT_FALSE(f.ui.toggle(Dlg::kya, 134));
  f.enter(Dlg::kya, 117, "  1  5 ");
  EXPECT_EQ(f.ui.text(Dlg::kya, 117), "1 5");
  f.enter(Dlg::kya, 113, "0");  // the main window's resolution
  EXPECT_EQ(f.ui.text(Dlg::kya, 113), "  2.000");
  // An empty target with "Use target cell:" off stays one blank; on, it
  // takes the unit cell dialog's cell to one decimal.
  f.enter(Dlg::kya, 135, "");
  EXPECT_EQ(f.ui.text(Dlg::kya, 135), " ");
  kyg::kya_armtb_proc(f.p, 134);
  f.enter(Dlg::kya, 135, "");
  EXPECT_EQ(f.ui.text(Dlg::kya, 135), "78.0 78.0 37.0 90.0 90.0 90.0");
  f.enter(Dlg::kya, 135, "50 60 70 90 90 90");
  EXPECT_EQ(f.ui.text(Dlg::kya, 135), "50 60 70 90 90 90");
  f.activate(Dlg::kyg, 8);
  const auto path = f.dir / "ai.param";
  EXPECT_EQ(PanelFixture::file_value(path, "KYP_Frames"), "1_5");
  EXPECT_EQ(PanelFixture::file_value(path, "KYP_Use_Target"), "1");
  EXPECT_EQ(PanelFixture::file_value(path, "KYP_Target_Cell"), "50_60_70_90_90_90");
  EXPECT_EQ(PanelFixture::file_value(path, "KYP_Lowres"), "<absent>");
  // A stored list shows its words again.
  f.p.set_value("KYP_Frames", "1_5_10");
  kyg::update_kya_from_param(f.p);
  EXPECT_EQ(f.ui.text(Dlg::kya, 117), "1 5 10");
  // The hints fill 21 lines without scrolling; each newline past 30 scrolls one.
  kyg::kya_enable_ai(f.p, 37);
  const std::string hints = f.ui.text(Dlg::kya, 107);
  EXPECT_EQ(std::count(hints.begin(), hints.end(), '\n'), 21);
  EXPECT_EQ(f.ui.scrolled(Dlg::kya, 107), 0);
  kyg::kya_insert_text(f.p, 107, "a\nb\nc\nd\ne\nf\ng\nh\ni\nj\nk\n");
  EXPECT_EQ(f.ui.scrolled(Dlg::kya, 107), 2);
}

// A process named "lorp": a copy of sleep under that name.
pid_t start_named(const std::filesystem::path& dir, const char* name) {
  const auto exe = dir / name;
  std::filesystem::copy_file("/bin/sleep", exe);
  const pid_t pid = fork();
  if (pid == 0) {
    execl(exe.c_str(), name, "300", static_cast<char*>(nullptr));
    _exit(127);
  }
  return pid;
}

bool alive(pid_t pid) {
  int st;
  if (waitpid(pid, &st, WNOHANG) == pid) return false;
  return kill(pid, 0) == 0;
}

TEST(Autoindexing, CloseStopsOnlyTheViewerNamedInLorpFile) {
  PanelFixture f;
  const pid_t lorp = start_named(f.dir.path(), "lorp");
  const pid_t other = start_named(f.dir.path(), "sleep");
  ASSERT_GT(lorp, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const std::string refused[] = {"0", "1", std::to_string(getpid()), std::to_string(other), "12a"};
  for (const std::string& w : refused) {
    write_file(f.dir / "LORP_FILE", w + "\n");
    f.activate(Dlg::kya, 109);
    EXPECT_FALSE(std::filesystem::exists(f.dir / "LORP_FILE")) << w;
  }
  EXPECT_TRUE(alive(other));
  EXPECT_TRUE(alive(lorp));
  write_file(f.dir / "LORP_FILE", std::to_string(lorp) + "\n");
  f.activate(Dlg::kya, 109);
  int st = 0;
  EXPECT_EQ(waitpid(lorp, &st, 0), lorp);
  EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGKILL);
  kill(other, SIGKILL);
  waitpid(other, &st, 0);
}

// ---- refinement -------------------------------------------------------------------

// A matrix file of a known orientation for the cell (a, b, c, 90, 90, 90).
kyp::MatrixFile known_matrix(double wavelength) {
  const double a = 78.0, b = 78.5, c = 37.0;
  Eigen::Matrix3d U =
      (Eigen::AngleAxisd(0.3, Eigen::Vector3d(1, 2, 3).normalized())).toRotationMatrix();
  Eigen::Matrix3d B = Eigen::Vector3d(1 / a, 1 / b, 1 / c).asDiagonal();
  Eigen::Matrix3d A = wavelength * U * B;
  kyp::MatrixFile m;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      m.a[static_cast<size_t>(3 * i + j)] = static_cast<float>(A(i, j));
      m.u[static_cast<size_t>(3 * i + j)] = static_cast<float>(U(i, j));
    }
  m.misset = {0.5f, -0.25f, 0.125f};
  m.cell = {78.0f, 78.5f, 37.0f, 90, 90, 90};
  m.extra = {0.1f, 0.2f, 0.3f};
  return m;
}

Eigen::Matrix3d matrix_of(const std::array<float, 9>& a) {
  Eigen::Matrix3d m;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) m(i, j) = a[static_cast<size_t>(3 * i + j)];
  return m;
}

TEST(MatrixRevision, ModesAgainstAnIndependentComputation) {
  suite_test::TempDir dir("ravmat");
  const std::string path = (dir / "lyso_1.mat").string();
  const double lambda = 1.5418;
  const kyp::MatrixFile orig = known_matrix(lambda);
  ASSERT_TRUE(kyp::write_matrix_file(path, orig));
  const std::string orig_text = read_file(path);
  const float own_cell[6] = {78.0f, 78.5f, 37.0f, 90, 90, 90};
  const float none[3] = {0, 0, 0};
  // Mode 0 with the matrix's own cell: the same orientation, line 4 kept.
  ASSERT_EQ(kyg::update_ravelt_mat(path, own_cell, none, lambda, 0), 0);
  auto m0 = kyp::read_matrix_file(path, nullptr);
  ASSERT_TRUE(m0);
  EXPECT_LT((matrix_of(m0->a) - matrix_of(orig.a)).cwiseAbs().maxCoeff(), 2e-7);
  EXPECT_FLOAT_EQ(m0->misset[0], 0.5f);
  EXPECT_FLOAT_EQ(m0->extra[2], 0.0f);
  // Mode 2 with (1, 0, 0): A rotated by one degree about X.
  ASSERT_TRUE(kyp::write_matrix_file(path, orig));
  const float rot[3] = {1, 0, 0};
  ASSERT_EQ(kyg::update_ravelt_mat(path, own_cell, rot, lambda, 2), 0);
  auto m2 = kyp::read_matrix_file(path, nullptr);
  ASSERT_TRUE(m2);
  const Eigen::Matrix3d want =
      Eigen::AngleAxisd(M_PI / 180, Eigen::Vector3d::UnitX()).toRotationMatrix() *
      matrix_of(orig.a);
  EXPECT_LT((matrix_of(m2->a) - want).cwiseAbs().maxCoeff(), 2e-7);
  EXPECT_FLOAT_EQ(m2->misset[0], 0.0f);
  // Mode 3, a short file, a zero wavelength: -1 and the file untouched.
  ASSERT_TRUE(kyp::write_matrix_file(path, orig));
  EXPECT_EQ(kyg::update_ravelt_mat(path, own_cell, rot, lambda, 3), -1);
  EXPECT_EQ(kyg::update_ravelt_mat(path, own_cell, rot, 0.0, 2), -1);
  const float bad_cell[6] = {78, 78, 0, 90, 90, 90};
  EXPECT_EQ(kyg::update_ravelt_mat(path, bad_cell, rot, lambda, 0), -1);
  EXPECT_EQ(read_file(path), orig_text);
  write_file(path, orig_text.substr(0, orig_text.size() / 2));
  EXPECT_EQ(kyg::update_ravelt_mat(path, own_cell, rot, lambda, 1), -1);
  EXPECT_EQ(read_file(path), orig_text.substr(0, orig_text.size() / 2));
}

TEST(MatrixRevision, DenzoFormIsTheReorderedRotation) {
  const double lambda = 1.2;
  const kyp::MatrixFile orig = known_matrix(lambda);
  std::array<float, 9> m = orig.a;
  std::array<float, 9> u{};
  kyg::RavmatTrace quiet;
  quiet.tweak = quiet.decomp = false;
  ASSERT_TRUE(kyg::ravmat_to_dzmat(m.data(), lambda, u.data(), quiet));
  Eigen::Matrix3d P;
  P << 0, 1, 0, 0, 0, -1, -1, 0, 0;
  const Eigen::Matrix3d want_m = P * matrix_of(orig.a) / lambda;
  EXPECT_LT((matrix_of(m) - want_m).cwiseAbs().maxCoeff(), 1e-7);
  const Eigen::Matrix3d want_u = (P * matrix_of(orig.u)).transpose();
  EXPECT_LT((matrix_of(u) - want_u).cwiseAbs().maxCoeff(), 2e-5);
}

// START REFINEMENT with a range left empty says so in the dialog's results
// pane and runs nothing (the integration program would refine image 1).
TEST(Refinement, StartWithEmptyRangesSaysSoAndRunsNothing) {
  PanelFixture f;
  f.load("lyso.param");
  f.activate(Dlg::kyg, 42);
  struct Case {
    const char *st1, *end1, *st2, *end2;
    const char* said;  // nullptr: the refinement runs
  };
  for (const Case& c : {Case{"", "", "", "", "after \"Use Images\""},
                        Case{"1", "", "88", "90", "after \"Use Images\""},
                        Case{"1", "3", "88", "", "the second range"},
                        Case{"1", "3", "", "", nullptr}}) {
    SCOPED_TRACE(std::string(c.st1) + "-" + c.end1 + ", " + c.st2 + "-" + c.end2);
    f.enter(Dlg::ref, 19, c.st1);
    f.enter(Dlg::ref, 20, c.end1);
    f.enter(Dlg::ref, 21, c.st2);
    f.enter(Dlg::ref, 22, c.end2);
    f.activate(Dlg::ref, 23);
    if (c.said) {
      EXPECT_EQ(f.p.run.pid, 0);
      EXPECT_EQ(f.ui.text(Dlg::ref, 8).rfind("---> No images to refine.", 0), 0u) << f.ui.text(Dlg::ref, 8);
      EXPECT_NE(f.ui.text(Dlg::ref, 8).find(c.said), std::string::npos) << f.ui.text(Dlg::ref, 8);
      EXPECT_FALSE(std::filesystem::exists(f.dir / "fake_script.log"));
    } else {
      EXPECT_NE(f.p.run.pid, 0);
      ASSERT_TRUE(f.run_to_end());
      EXPECT_NE(read_file(f.dir / "fake_script.log").find("ARG<RaveltRefine>"), std::string::npos);
    }
  }
}

// A run of images 11 to 20: the proposed refinement and post-check ranges
// lie within the run's own images.
TEST(Refinement, ProposedRangesLieWithinARunThatStartsLater) {
  PanelFixture f;
  f.load("lyso.param");
  f.enter(Dlg::kyg, 9, "11");
  f.enter(Dlg::kyg, 10, "20");
  f.activate(Dlg::kyg, 42);
  EXPECT_EQ(f.ui.text(Dlg::ref, 19), "11");
  EXPECT_EQ(f.ui.text(Dlg::ref, 20), "13");
  EXPECT_EQ(f.ui.text(Dlg::ref, 21), "18");
  EXPECT_EQ(f.ui.text(Dlg::ref, 22), "20");
  f.activate(Dlg::kyg, 25);
  EXPECT_EQ(PanelFixture::file_value(f.dir / "lyso.param", "Fracmatch_start"), "11");
  EXPECT_EQ(PanelFixture::file_value(f.dir / "lyso.param", "Fracmatch_end"), "20");
}

TEST(Refinement, RangesAndSavesOfRefineResults) {
  PanelFixture f;
  f.load("lyso.param");
  f.activate(Dlg::kyg, 42);  // "Refine: RAVELT" over images 1 to 90
  EXPECT_TRUE(f.ui.managed(Dlg::ref, 2));
  EXPECT_EQ(PanelFixture::file_value(f.dir / "lyso.param", "Vr_start_1"), "1");
  EXPECT_EQ(PanelFixture::file_value(f.dir / "lyso.param", "Vr_end_1"), "3");
  EXPECT_EQ(PanelFixture::file_value(f.dir / "lyso.param", "Vr_start_2"), "88");
  EXPECT_EQ(PanelFixture::file_value(f.dir / "lyso.param", "Vr_end_2"), "90");
  EXPECT_EQ(f.ui.text(Dlg::ref, 19), "1");
  EXPECT_EQ(f.ui.text(Dlg::ref, 20), "3");
  EXPECT_EQ(f.ui.text(Dlg::ref, 21), "88");
  EXPECT_EQ(f.ui.text(Dlg::ref, 22), "90");
  EXPECT_EQ(f.p.value_of("Vr_end_2"), "90");
  // Results of the integration program's refinement.
  kyp::MatrixFile m = known_matrix(1.5418);
  ASSERT_TRUE(kyp::write_matrix_file((f.dir / "lyso_1.mat").string(), m));
  m.cell = {78.2f, 78.6f, 37.1f, 90, 90, 90};
  m.extra = {0.2f, -0.1f, 0.05f};
  ASSERT_TRUE(kyp::write_matrix_file((f.dir / "lyso_1.newmat").string(), m));
  write_file(f.dir / "refine_results", "94.1 93.2 150.5 0.31\n");
  kyg::ref_display_results(f.p, 3);
  EXPECT_EQ(f.p.ref.updated, 1);
  EXPECT_NE(f.ui.text(Dlg::ref, 8).find("     a :   78.000    78.200\n"), std::string::npos);
  f.activate(Dlg::ref, 14);
  EXPECT_EQ(f.p.ref.updated, 11);
  f.activate(Dlg::ref, 15);
  EXPECT_EQ(f.p.ref.updated, 31);
  f.activate(Dlg::ref, 14);
  EXPECT_NE(f.ui.text(Dlg::ref, 8).find("You have already saved cell."), std::string::npos);
  EXPECT_EQ(PanelFixture::file_value(f.dir / "lyso.param", "Cell_A"), "78.200");
  auto saved = kyp::read_matrix_file((f.dir / "lyso_1.mat").string(), nullptr);
  ASSERT_TRUE(saved);
  EXPECT_NEAR(saved->cell[0], 78.2f, 1e-3);
  EXPECT_FLOAT_EQ(saved->misset[0], 0.0f);
}

// Image-range fields and the ranges the run buttons propose; the FIX CELL
// and beam-type keys as the parameter file gives them.
TEST(Refinement, FieldsAndRangeProposals) {
  PanelFixture f;
  f.load("lyso.param", "Fix_Cell 5\nBeam_Ref_Type 2\n");
  EXPECT_EQ(f.p.ref.fix, 1);
  EXPECT_TRUE(f.ui.toggle(Dlg::ref, 10));
  EXPECT_EQ(f.p.ref.beamtype, 2);
  EXPECT_FALSE(f.ui.toggle(Dlg::ref, 3));
  EXPECT_FALSE(f.ui.toggle(Dlg::ref, 4));
  kyg::ref_armtb_proc(f.p, 3);  // NONE
  EXPECT_EQ(f.p.ref.beamtype, 0);
  const std::pair<const char*, const char*> commits[] = {{"0012", "12"}, {"", ""}, {"12abc", "12"}};
  for (auto [typed, shown] : commits) {
    f.enter(Dlg::ref, 19, typed);
    EXPECT_EQ(f.ui.text(Dlg::ref, 19), shown) << typed;
  }
  EXPECT_EQ(f.p.ref.vr_st1, 12);
  f.enter(Dlg::ref, 19, "");
  EXPECT_EQ(f.p.ref.vr_st1, -1);
  struct Case {
    int st1, end1, first, last;  // range 1 before (-1 unset), the proposal
    int want[4];                 // ranges 1 and 2 afterwards
  };
  const Case cases[] = {
      {-1, -1, 5, 6, {5, 6, -1, -1}},  {-1, -1, 5, 7, {5, 7, -1, -1}},
      {-1, -1, 7, 7, {-1, -1, -1, -1}}, {10, 20, 1, 90, {10, 20, -1, -1}},
      {-1, -1, 1, 90, {1, 3, 88, 90}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first * 100 + c.last);
    for (int id : {19, 20, 21, 22}) f.enter(Dlg::ref, id, "");
    if (c.st1 >= 0) f.enter(Dlg::ref, 19, std::to_string(c.st1));
    if (c.end1 >= 0) f.enter(Dlg::ref, 20, std::to_string(c.end1));
    kyg::ref_set_vr_lims(f.p, c.first, c.last);
    const kyg::RefState& r = f.p.ref;
    EXPECT_EQ((std::array<int, 4>{r.vr_st1, r.vr_end1, r.vr_st2, r.vr_end2}),
              (std::array<int, 4>{c.want[0], c.want[1], c.want[2], c.want[3]}));
  }
  // The fracmatch range is proposed whole when either end is unset.
  f.enter(Dlg::ref, 16, "");
  f.enter(Dlg::ref, 17, "40");
  kyg::ref_set_pchk_lims(f.p, 1, 90);
  EXPECT_EQ(f.ui.text(Dlg::ref, 16), "1");
  EXPECT_EQ(f.ui.text(Dlg::ref, 17), "90");
  // 27 lines fit the results area; one text of 30 lines scrolls by 3.
  kyg::ref_clear_window(f.p);
  std::string lines;
  for (int i = 0; i < 30; ++i) lines += "x\n";
  kyg::ref_insert_text(f.p, 8, lines);
  EXPECT_EQ(f.ui.scrolled(Dlg::ref, 8), 3);
}

// Which cell values a fracmatch line gives, by crystal system and FIX CELL,
// and the saves allowed after it.
TEST(Refinement, FracmatchCellBySystem) {
  struct Case {
    const char* system;
    int fix;
    float want_abg[3];
    bool cell_table;
  };
  const Case cases[] = {{"TRICLINIC", 0, {91, 92, 93}, true},
                        {"MONOCLINIC", 0, {90, 91, 90}, true},
                        {"triclinic", 0, {90, 90, 90}, true},
                        {"TRICLINIC", 1, {90, 90, 90}, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.system) + std::to_string(c.fix));
    PanelFixture f;
    f.load("lyso.param");
    f.p.ref.beamtype = 0;
    f.p.ref.fix = c.fix;
    f.p.set_value("Crystal_System_Name", c.system);
    write_file(f.dir / "fracmatch_results",
               "1-90 0.5 0.4 120 0.1 0.2 0.3 78.1 78.2 37.3 91 92 93\n");
    kyg::ref_display_results(f.p, 1);
    ASSERT_EQ(f.p.ref.updated, 2);
    for (int i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(f.p.ref.new_abg[static_cast<size_t>(i)], c.want_abg[i]);
    EXPECT_EQ(f.ui.text(Dlg::ref, 8).find("---Cell---") != std::string::npos, c.cell_table);
    // Beam position and mosaicity saves do nothing for these results.
    const std::string shown = f.ui.text(Dlg::ref, 8);
    f.activate(Dlg::ref, 24);
    f.activate(Dlg::ref, 18);
    EXPECT_EQ(f.ui.text(Dlg::ref, 8), shown);
  }
  PanelFixture f;
  f.activate(Dlg::ref, 9);
  EXPECT_NE(f.ui.text(Dlg::ref, 8).find("No refinement has been done."), std::string::npos);
}

TEST(Refinement, FailedMatrixRewriteChangesNothing) {
  PanelFixture f;
  f.load("lyso.param");
  kyp::MatrixFile m = known_matrix(1.5418);
  ASSERT_TRUE(kyp::write_matrix_file((f.dir / "lyso_1.newmat").string(), m));
  write_file(f.dir / "refine_results", "94.1 93.2 150.5 0.31\n");
  kyg::ref_display_results(f.p, 3);
  ASSERT_EQ(f.p.ref.updated, 1);
  f.activate(Dlg::ref, 14);  // no lyso_1.mat to revise
  EXPECT_EQ(f.p.ref.updated, 1);
  EXPECT_NE(f.ui.text(Dlg::ref, 8).find("was not updated"), std::string::npos);
  EXPECT_NE(f.ui.text(Dlg::ref, 8).find("lyso_1.mat"), std::string::npos);
}

TEST(Refinement, FracmatchCountsAndRefixSave) {
  PanelFixture f;
  f.load("lyso.param");
  f.p.ref.beamtype = 2;
  f.p.set_value("Crystal_System_Name", "ORTHORHOMBIC");
  // 8 + 2 beam values + 3 lengths for a free orthorhombic cell.
  write_file(f.dir / "fracmatch_results",
             "1-90 0.5 0.4 120 0.1 0.2 0.3 0.05 0.06 78.1 78.2 37.3\n");
  kyg::ref_display_results(f.p, 1);
  EXPECT_EQ(f.p.ref.updated, 2);
  EXPECT_FLOAT_EQ(f.p.ref.new_abc[2], 37.3f);
  EXPECT_FLOAT_EQ(f.p.ref.new_beam[1], 0.06f);
  write_file(f.dir / "fracmatch_results", "1-90 0.5 0.4 120 0.1 0.2 0.3 0.05 0.06 78.1 78.2\n");
  f.p.ref.updated = 0;
  kyg::ref_display_results(f.p, 1);
  EXPECT_EQ(f.p.ref.updated, 0);
  EXPECT_NE(f.ui.text(Dlg::ref, 8).find("is less than the expected number"), std::string::npos);
  // Refix results: a copy that fails leaves state and dialogs alone.
  kyp::MatrixFile m = known_matrix(1.5418);
  m.cell = {79.0f, 79.0f, 38.0f, 90, 90, 90};
  ASSERT_TRUE(kyp::write_matrix_file((f.dir / "refix_mat").string(), m));
  kyg::ref_display_results(f.p, 0);
  ASSERT_EQ(f.p.ref.updated, 3);
  std::filesystem::remove(f.dir / "refix_mat");
  f.activate(Dlg::ref, 9);
  EXPECT_EQ(f.p.ref.updated, 3);
  EXPECT_NE(f.output().find("lyso_1.mat was not updated"), std::string::npos);
  EXPECT_NE(f.ui.text(Dlg::ref, 8).find("refix matrix was not saved"), std::string::npos);
  EXPECT_EQ(f.ui.text(Dlg::uc, 1), " 78.000");
  ASSERT_TRUE(kyp::write_matrix_file((f.dir / "refix_mat").string(), m));
  f.activate(Dlg::ref, 9);
  EXPECT_EQ(f.p.ref.updated, 33);
  EXPECT_EQ(read_file(f.dir / "lyso_1.mat"), read_file(f.dir / "refix_mat"));
  EXPECT_EQ(PanelFixture::file_value(f.dir / "lyso.param", "Cell_A"), "79.000");
}

// ---- scaling --------------------------------------------------------------------------

TEST(Scaling, DefaultsAndProgramSwitchKeepEachProgramsKeys) {
  PanelFixture f;
  f.load("s.param");
  EXPECT_EQ(f.ui.text(Dlg::scal, 35), "SCALA");
  EXPECT_EQ(f.ui.text(Dlg::scal, 3), " 100.00");
  EXPECT_EQ(f.ui.text(Dlg::scal, 4), "   2.00");
  EXPECT_EQ(f.ui.text(Dlg::scal, 7), "  10");
  EXPECT_EQ(f.ui.text(Dlg::scal, 26), "averaged");
  EXPECT_EQ(f.ui.text(Dlg::scal, 5), "");
  EXPECT_EQ(f.ui.text(Dlg::scal, 6), "   5.00");
  EXPECT_TRUE(f.ui.toggle(Dlg::scal, 21));
  EXPECT_TRUE(f.ui.toggle(Dlg::scal, 22));
  EXPECT_FALSE(f.ui.toggle(Dlg::scal, 23));
  f.enter(Dlg::scal, 81, "4.5");
  f.activate(Dlg::scal, 40);  // to KYP_scale: the common keys stay, SCALA's are kept
  EXPECT_EQ(f.ui.text(Dlg::scal, 7), "  10");
  EXPECT_EQ(f.ui.text(Dlg::scal, 174), "  10");
  EXPECT_EQ(f.ui.text(Dlg::scal, 26), "normal");
  EXPECT_EQ(f.ui.text(Dlg::scal, 159), "brief");
  EXPECT_EQ(f.ui.text(Dlg::scal, 118), "1/sig^2");
  EXPECT_EQ(trim_copy(f.p.value_of("Scale_Max_Dev")), "4.50");
  f.activate(Dlg::kyg, 8);
  EXPECT_EQ(PanelFixture::file_value(f.dir / "s.param", "Scale_Max_Dev"), "4.50");
  EXPECT_EQ(PanelFixture::file_value(f.dir / "s.param", "Scaling_Program"), "KYP_scale");
  EXPECT_EQ(PanelFixture::file_value(f.dir / "s.param", "Scale_Statistics"), "brief");
  // Records naming KYP_scale and no other scaling key: its own defaults.
  PanelFixture k;
  k.load("k.param", "Scaling_Program KYP_scale\n");
  EXPECT_EQ(k.ui.text(Dlg::scal, 7), "   5");
  EXPECT_EQ(k.ui.text(Dlg::scal, 26), "normal");
  EXPECT_EQ(k.ui.text(Dlg::scal, 175), " 100.00");
  EXPECT_EQ(k.ui.text(Dlg::scal, 150), "1/sig^2");
}

// Typed scaling values: lists and numbers normalised, blanks travelling
// as "_" in the one-word records and back, the program's own choices.
TEST(Scaling, TypedValuesNormaliseAndTravelAsOneWord) {
  PanelFixture f;
  f.load("k.param",
         "Scaling_Program KYP_scale\nUse_Anomalous 2\nScale_Start output_from_last_run\n"
         "S_Postref_Constrain_Rot 2\nS_Postref_Constrain_Cell 2\n");
  EXPECT_EQ(f.ui.text(Dlg::scal, 49), "output from last run");
  EXPECT_FALSE(f.ui.toggle(Dlg::scal, 23));
  EXPECT_FALSE(f.ui.toggle(Dlg::scal, 24));
  // A frame list on Return: commas and runs of blanks become single blanks.
  f.enter(Dlg::scal, 137, "1, 2  5");
  EXPECT_EQ(f.ui.text(Dlg::scal, 137), "1 2 5");
  f.enter(Dlg::scal, 180, "3,4");
  EXPECT_EQ(f.ui.text(Dlg::scal, 180), "3 4");
  EXPECT_TRUE(f.ui.toggle(Dlg::scal, 179));
  f.enter(Dlg::scal, 173, "none");
  EXPECT_EQ(f.ui.text(Dlg::scal, 173), " ");
  // Typed without Return, a list is normalised before it is stored.
  f.ui.put_text(Dlg::scal, 142, "2,3  7");
  // Rejection files: both stored with "_"; only the output name shows its
  // blanks again on loading.
  f.ui.put_text(Dlg::scal, 109, "rej in.txt");
  f.ui.put_text(Dlg::scal, 111, "rej out.txt");
  f.enter(Dlg::scal, 174, "0");  // no cycles: post-refinement off
  EXPECT_EQ(f.ui.text(Dlg::scal, 174), "");
  EXPECT_FALSE(f.ui.toggle(Dlg::scal, 19));
  f.activate(Dlg::scal, 46);  // each format entry writes its own name
  EXPECT_EQ(f.ui.text(Dlg::scal, 26), "complete");
  f.activate(Dlg::scal, 48);
  EXPECT_EQ(f.ui.text(Dlg::scal, 26), "none");
  f.activate(Dlg::kyg, 8);
  const auto path = f.dir / "k.param";
  EXPECT_EQ(PanelFixture::file_value(path, "S_Postref_Rot_Group"), "1_2_5");
  EXPECT_EQ(PanelFixture::file_value(path, "S_Postref_Cell_Group"), "2_3_7");
  EXPECT_EQ(PanelFixture::file_value(path, "Fix_Frame_Rot_Group"), "3_4");
  EXPECT_EQ(PanelFixture::file_value(path, "Rej_File_In"), "rej_in.txt");
  EXPECT_EQ(PanelFixture::file_value(path, "Rej_File_Out"), "rej_out.txt");
  EXPECT_EQ(PanelFixture::file_value(path, "Use_Anomalous"), "0");
  EXPECT_EQ(PanelFixture::file_value(path, "Post_Refine"), "0");
  EXPECT_EQ(PanelFixture::file_value(path, "Scale_Start"), "output_from_last_run");
  f.activate(Dlg::kyg, 7);
  EXPECT_EQ(f.ui.text(Dlg::scal, 109), "rej_in.txt");
  EXPECT_EQ(f.ui.text(Dlg::scal, 111), "rej out.txt");
  EXPECT_EQ(f.ui.text(Dlg::scal, 137), "1 2 5");
  // SCALA's action field keeps its underscore; the format follows the program.
  PanelFixture s;
  s.load("s.param", "Scale_Action_Dev_2 keep_both\nScale_Output_Format separate\n");
  s.activate(Dlg::scal, 40);
  EXPECT_EQ(s.ui.text(Dlg::scal, 26), "normal");
  s.activate(Dlg::scal, 39);
  EXPECT_EQ(s.ui.text(Dlg::scal, 26), "averaged");
  EXPECT_EQ(s.ui.text(Dlg::scal, 85), "keep_both");
}

TEST(Scaling, DialogsShowAndHideTogether) {
  PanelFixture f;
  f.load("s.param");
  kyg::scal_manage_dialog(f.p, 1);
  kyg::scal_armtb_proc(f.p, 25);
  EXPECT_TRUE(f.ui.managed(Dlg::scal, 76));  // SCALA's additional parameters
  f.activate(Dlg::scal, 9);
  EXPECT_FALSE(f.ui.managed(Dlg::scal, 2));
  EXPECT_FALSE(f.ui.managed(Dlg::scal, 76));
  kyg::scal_manage_dialog(f.p, 1);
  EXPECT_FALSE(f.ui.toggle(Dlg::scal, 25));
  EXPECT_EQ(f.p.scal.sub_tb_state, 0);
  // Under KYP_scale with summed partials in scaling, "Refine mos" is off and insensitive.
  f.activate(Dlg::scal, 40);
  f.p.scal.ref_mos = 1;
  f.p.scal.use_ptls = 1;
  kyg::move_scal_widgets(f.p);
  EXPECT_FALSE(f.ui.toggle(Dlg::scal, 20));
  EXPECT_FALSE(f.ui.sensitive(Dlg::scal, 20));
  EXPECT_EQ(f.ui.label(Dlg::scal, 126), "Ptl sum tolerance :");
  f.p.scal.use_ptls = 3;
  kyg::move_scal_widgets(f.p);
  EXPECT_TRUE(f.ui.toggle(Dlg::scal, 20));
  EXPECT_EQ(f.ui.label(Dlg::scal, 126), "Min fraction obsvd :");
  // START SCALING while a step runs: refused, and the dialog stays.
  f.p.run.pid = 999999;
  f.activate(Dlg::scal, 8);
  EXPECT_TRUE(f.ui.managed(Dlg::scal, 2));
  EXPECT_NE(f.output().find("A step is still running"), std::string::npos);
  f.p.run.pid = 0;
  // Explicit reindexing brings the third dialog into view.
  kyg::scal_armtb_proc(f.p, 115);
  EXPECT_TRUE(f.ui.managed(Dlg::scal, 171));
  EXPECT_EQ(f.p.scal.reindex, 2);
}

TEST(Scaling, RunTableFileAndFallback) {
  PanelFixture f;
  f.load("lyso.param", "Run_Number 2\nBatch_No_Add 100\n");
  // No ".runs" file: one run from the records.
  const std::string t = f.ui.text(Dlg::scal, 64);
  EXPECT_EQ(t.substr(0, 15), "lyso_2_1_90.mtz");
  EXPECT_EQ(t.substr(58, 7), "    101");
  EXPECT_EQ(t.substr(66, 7), "    190");
  f.ui.put_text(Dlg::scal, 64, "abc lyso 2 1 90\n");
  f.activate(Dlg::kyg, 8);
  EXPECT_EQ(read_file(f.dir / "lyso_2.runs"), "1\nabc lyso 2 1 90\n");
  // The file loads and saves back byte for byte, blanks written "X".
  write_file(f.dir / "lyso_2.runs", "2\nX lyso 2 1 90\nrun2.mtz X X -999 -999\n");
  f.activate(Dlg::kyg, 7);
  f.activate(Dlg::kyg, 8);
  EXPECT_EQ(read_file(f.dir / "lyso_2.runs"), "2\nX lyso 2 1 90\nrun2.mtz X X -999 -999\n");
  // A file whose words do not fit is shown but never rewritten.
  const std::string wide = "1\n" + std::string(40, 'w') + " lyso 2 1 90\n";
  write_file(f.dir / "lyso_2.runs", wide);
  f.activate(Dlg::kyg, 7);
  f.activate(Dlg::kyg, 8);
  EXPECT_EQ(read_file(f.dir / "lyso_2.runs"), wide);
  EXPECT_NE(f.output().find("is not rewritten"), std::string::npos);
  // A run line whose file name holds a blank is not a run: it is named in
  // the output window and the file on disk stays as it was (a table that
  // lost the line is not written over it).
  write_file(f.dir / "lyso_2.runs", "1\nabc.mtz lyso 2 1 90\n");
  f.activate(Dlg::kyg, 7);
  f.ui.put_text(Dlg::scal, 64, "abc.mtz lyso 2 1 90\nmy run.mtz lyso 3 1 90\n");
  f.activate(Dlg::kyg, 8);
  EXPECT_EQ(read_file(f.dir / "lyso_2.runs"), "1\nabc.mtz lyso 2 1 90\n");
  EXPECT_NE(f.output().find("\"my run.mtz lyso 3 1 90\""), std::string::npos) << f.output();
}

// Explicit reindexing without a ".reindex" file: one row per run, saved
// as entries; an empty run number names the files after the prefix alone;
// an empty run table leaves the ".runs" file as it was.
TEST(Scaling, ReindexRowsPerRunAndFileNames) {
  PanelFixture f;
  write_file(f.dir / "lyso_1.runs",
             "3\nf1.mtz lyso 1 1 30\nXf2.mtz lyso 1 31 60\nf3.mtz lyso 1 -999 -999\n");
  f.load("r.param", "Scaling_Program KYP_scale\nReindex_Refls 2\n");
  EXPECT_EQ(f.ui.text(Dlg::scal, 64).substr(74, 7), "Xf2.mtz");  // loaded whole
  const std::string rows = f.ui.text(Dlg::scal, 187);
  const std::string row1 = "f1.mtz" + std::string(27, ' ') + "      1     30    h    k    l    Y";
  EXPECT_EQ(rows.substr(0, row1.size() + 1), row1 + "\n");
  EXPECT_EQ(std::count(rows.begin(), rows.end(), '\n'), 2);
  EXPECT_EQ(rows.substr(rows.size() - 20), "    h    k    l    Y");
  f.activate(Dlg::kyg, 8);
  EXPECT_EQ(read_file(f.dir / "lyso_1.reindex"),
            "3\nf1.mtz 1 30 h k l Y\nXf2.mtz 31 60 h k l Y\nf3.mtz -999 -999 h k l Y\n");
  EXPECT_EQ(read_file(f.dir / "lyso_1.runs"),
            "3\nf1.mtz lyso 1 1 30\nXf2.mtz lyso 1 31 60\nf3.mtz lyso 1 -999 -999\n");
  // Loaded back, the entries stand in the reindex table's own columns.
  f.activate(Dlg::kyg, 7);
  EXPECT_EQ(f.ui.text(Dlg::scal, 187).substr(0, 74),
            "f1.mtz" + std::string(27, ' ') + "     1     30       h       k       l Y \n");
  // An emptied run table writes nothing.
  f.ui.put_text(Dlg::scal, 64, "");
  f.activate(Dlg::kyg, 8);
  EXPECT_EQ(read_file(f.dir / "lyso_1.runs"),
            "3\nf1.mtz lyso 1 1 30\nXf2.mtz lyso 1 31 60\nf3.mtz lyso 1 -999 -999\n");
  // A reindex table past its 100 entries is not written over the file.
  const std::string before = read_file(f.dir / "lyso_1.reindex");
  std::string many;
  for (int i = 0; i < 101; ++i) many += "f" + std::to_string(i) + ".mtz 1 2 h k l Y\n";
  f.ui.put_text(Dlg::scal, 187, many);
  f.ui.put_text(Dlg::scal, 64, "f1.mtz lyso 1 1 30\n");
  f.activate(Dlg::kyg, 8);
  EXPECT_EQ(read_file(f.dir / "lyso_1.reindex"), before);
  EXPECT_NE(f.output().find("more than 100 entries; lyso_1.reindex is not rewritten"),
            std::string::npos);
  // No run number: the MTZ name and the file name drop it.
  PanelFixture e;
  std::string proto = read_file(e.dir / "com" / "blank.param");
  const auto at = proto.find("Run_Number");
  proto.replace(at, proto.find('\n', at) - at, "Run_Number");
  write_file(e.dir / "com" / "blank.param", proto);
  e.load("e.param");
  EXPECT_EQ(e.ui.text(Dlg::scal, 64).substr(0, 14), "lyso_1_90.mtz ");
  e.activate(Dlg::kyg, 8);
  EXPECT_EQ(read_file(e.dir / "lyso.runs"), "1\nlyso_1_90.mtz lyso X 1 90\n");
}

// The output file name is the field's first word; a typed name with a
// blank says which word is used.
TEST(Integration, OutputFileNameWithABlankSaysWhichWordIsUsed) {
  PanelFixture f;
  f.load("lyso.param");
  f.enter(Dlg::vq, 79, "my run.mtz");
  EXPECT_EQ(f.ui.text(Dlg::vq, 79), "my");
  EXPECT_NE(f.output().find("\"my run.mtz\" holds a blank"), std::string::npos) << f.output();
}

TEST(RunTables, ParsingByBlankColumns) {
  kyg::RunEntry full{"lyso_2_1_90.mtz", "lyso", "2", 1, 90};
  std::string line = kyg::run_table_line(full);
  // Only the prefix columns blank: saved with an empty prefix.
  std::string no_prefix = line;
  std::fill(no_prefix.begin() + 33, no_prefix.begin() + 49, ' ');
  auto e = kyg::parse_run_table(no_prefix + " ");
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0].prefix, "");
  EXPECT_EQ(e[0].run, "2");
  EXPECT_EQ(e[0].last, 90);
  // Only a prefix and a last image.
  std::string sparse(73, ' ');
  sparse.replace(33, 4, "lyso");
  sparse.replace(70, 2, "90");
  e = kyg::parse_run_table(sparse + " ");
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0].file, "");
  EXPECT_EQ(e[0].prefix, "lyso");
  EXPECT_EQ(e[0].first, -999);
  EXPECT_EQ(e[0].last, 90);
  // A last line of three characters is read, one of two is dropped.
  EXPECT_EQ(kyg::parse_run_table(line + "\na 1").size(), 2u);
  EXPECT_EQ(kyg::parse_run_table(line + "\na1").size(), 1u);
  EXPECT_EQ(kyg::parse_run_table("a 1").size(), 0u);
  // Reindex rows with a blank first number.
  auto r = kyg::parse_reindex_table(
      "file.mtz                                   50      k      h     -l N  ");
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].first, -999);
  EXPECT_EQ(r[0].last, 50);
  EXPECT_EQ(r[0].indices, "k h -l");
  EXPECT_EQ(r[0].flag, 'N');
}

}  // namespace
