// Every utility's texts and exit statuses in one table, a row or more per
// program: what it prints when it works (status 0), its own messages for
// wrong argument counts and unusable input, and the failures it reports
// (one line on standard error naming program and file, tag or argument),
// each with status 1 and the parameter files left byte-identical.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <set>
#include <string>

#include "utils_fixture.hpp"

namespace {

using namespace utils_test;

// One command and what it must leave behind. The rows are aggregates filled in declaration order,
// so a new field belongs at the end with a default; otherwise the existing rows shift.
struct Failure {
  const char* program;
  std::vector<std::string> args;
  std::string out;  // standard output, exactly
  // An empty string is strict for a row with status 0, where standard error must then be empty,
  // but for a failing row it means standard error is not checked.
  std::string err;  // a part of standard error ("" when none is printed)
  // Failure is the default, so working rows have to spell out 0.
  int status = 1;
  // Set to false for the usage texts of ravelt_slices and refit_harvest, which do not put
  // "program: " in front.
  bool prefixed = true;        // the standard-error text follows "program: "
  std::string file = "";       // a file the run writes ...
  // Matched as a substring of the file, so a row can pin one line without repeating the rest.
  // "Distance  150" therefore also matches a file that holds 150.0.
  std::string file_text = "";  // ... and a part of what it then holds
};

// Every utility program of the suite; each has rows in the table below.
const std::set<std::string> kUtilities = {
    "pfile_peek",          "pfile_poke",       "lorp_to_rav_beam", "beam_to_lorp_dots",
    "beam_to_lorp_metric", "lorp_to_kyp_beam", "rav_to_kyp_beam",  "edge_bounds",
    "scan_turn",           "pixel_aspect",     "ravelt_slices",    "plate_batches",
    "run_files_probe",     "final_frame",      "pad_number",       "session_import",
    "refit_harvest",       "times_real",       "over_real",        "int_plus",
    "lattice_letters"};

// The rows run in table order in a single directory, so files written by one row are seen by the
// next. Inputs that must not change are compared after each row, and the programs that ran are
// finally checked against kUtilities.
TEST(UtilityMessages, EveryProgramsTextsAndExitStatus) {
  TempDir dir("failures");
  // Only the detector type and the beam are given; pixel sizes and counts fall back to 0.0816 mm
  // and 2304, which the hand-worked values below rely on. The remark after 94.0 shows that a store
  // keeps it.
  const std::string params = param_text(
      {{"Detector_Type", "TORV_Lumeral"}, {"Beam_X", "94.0 # kept"}, {"Beam_Y", "95.0"}});
  // Several tags are bad at once, and each program is expected to name one that it uses: the beam
  // programs Pixel_Size_Slow, edge_bounds Pixels_Slow, scan_turn Spindle_dir. A change in the
  // order in which a program reads its tags can therefore change the message a row expects.
  const std::string bad = param_text({{"Pixel_Size_Fast", "abc"},
                                      {"Pixel_Size_Slow", "0"},
                                      {"Pixels_Slow", "2304.5"},
                                      {"Spindle_dir", "one"},
                                      {"Beam_X", "1e30"}});
  write_file(dir / "p.param", params);
  write_file(dir / "bad.param", bad);
  write_file(dir / "bc", "1000 1200 2304 2304");
  // The first integer is good and the second is not, so the reader must check both before anything
  // is converted or stored.
  write_file(dir / "badbc", "1000 x 2304 2304");
  write_file(dir / "saved", "DISTANCE 150.0\nBEAM 94.1\n");
  // Working rows write here and not to p.param, because p.param is compared after every row. Their
  // changes pile up: pfile_poke adds Distance, lorp_to_rav_beam replaces the beam, and
  // session_import sets Distance again.
  write_file(dir / "w.param", params);  // the one the working rows change
  // A two-image run starting at 0 degrees in steps of 1 degree. plate_batches names its output
  // after the prefix and both image numbers, giving x_001_002.proc.
  write_file(dir / "run.param", param_text({{"Image_Dir", "."},
                                            {"Image_Prefix", "x"},
                                            {"Start_Image_Number", "001"},
                                            {"Last_Image_Number", "002"},
                                            {"Start_Angle", "0"},
                                            {"Delta_Phi", "1"},
                                            {"File_Suffix", "img"}}));
  // Empty files are enough, because these rows test whether an image is present and not what it
  // holds.
  write_file(dir / "x_001.img", "");
  write_file(dir / "x_002.img.Z", "");  // a compressed image counts as present
  write_file(dir / "session", "DISTANCE 150.0\nPROFILE\nBEAM 1 2\n");
  const std::string heading = "XCEN YCEN XTOFRA XTOFD\n";
  // The line after the heading supplies columns 1, 2 and 4, so 94.1, 95.2 and 150.5 reach the
  // results file and 1.0 is passed over. The number after MOSAIC follows on a line of its own, as
  // 0.3500.
  write_file(dir / "refine.log", heading + " 94.1 95.2 1.0 150.5\nMosaic spread\nMOSAIC 0.35\n");
  // The next three logs each stop short at a different point: right after the heading, right after
  // the mosaic line, and with three numbers where four are needed.
  write_file(dir / "xtofd_last.log", heading);
  write_file(dir / "mosaic_last.log", heading + " 1 2 3 4\nMosaic spread\n");
  write_file(dir / "three.log", heading + " 1 2 3\n");
  // The text is compared byte for byte, spacing and spelling included, so it must change together
  // with the program. With a last argument of 1 the same failure prints only "Error".
  const std::string probe_dir_error =
      "run_files_probe:  There is an error in your directory\n"
      "                  name.  Please examine the image directory\n"
      "                  field in this GUI and re run the commad.\n";
  const std::string not_enough = "0.0 0.0  And you also do not have enough arguments";
  const std::string cannot_read = "cannot read parameter file missing.param";
  // Some rows need a trace: final_frame gives 5 + 10 - 1 = 14, padded to "014"; pad_number keeps
  // the leading integer, so "12abc" becomes "012" and "7.9" becomes "007". The rows on
  // /proc/version use a file that can be read but not written, which lets the run get past reading
  // and fail at the store; /dev/null serves there as a saved set with no lines.
  const Failure cases[] = {
      // what each program prints when it works (status 0); the values are
      // worked out by hand from the files above (pixels of 0.0816 mm)
      {"pfile_peek", {"p.param", "Beam_X", "Beam_Y"}, "94.0 95.0", "", 0},
      {"pfile_poke", {"w.param", "Distance", "150"}, "OK", "", 0, true, "w.param", "Distance  150"},
      // general class: X = 1200 x 0.0816, Y = 1001 x 0.0816 (single precision)
      {"lorp_to_rav_beam",
       {"bc", "w.param"},
       "Center in ravelt coordinates: 97.920006 81.681602\n",
       "",
       0,
       true,
       "w.param",
       "Beam_X  97.920006    # kept"},
      // (95.001 / 0.0816 - 1, 94.001 / 0.0816) truncated
      {"beam_to_lorp_dots", {"p.param"}, "1163 1151", "", 0},
      // (95 - 0.0408, 2304 x 0.0816 - 94 - 0.0408)
      {"beam_to_lorp_metric", {"p.param"}, " 94.959  93.966", "", 0},
      {"lorp_to_kyp_beam", {"bc", "p.param"}, "r 1200 s 1000\n", "", 0},
      // (94.001 / 0.1, 95.001 / 0.1 - 1) truncated
      {"rav_to_kyp_beam", {"x", "94", "95", "0.1", "0.1", "1", "1"}, "r 940 s 949", "", 0},
      // RMAX = sqrt(94.0064^2 + 95^2)
      {"edge_bounds",
       {"p.param"},
       "LIMITS RMIN 5 RMAX   133.6 XMAX    94.0 YMAX    95.0 XSCAN    94.0 YSCAN    94.0\n",
       "",
       0},
      {"scan_turn", {"p.param"}, "0\n", "", 0},  // 180 + 180 - 360
      {"pixel_aspect", {"p.param"}, "-1.000000\n", "", 0},
      {"ravelt_slices",
       {"2", "0.1", "0.1", "1000", "1000"},
       "PROFILE XLINES 0 50 101 YLINES 0 50 101",
       "",
       0},
      {"plate_batches",
       {"run.param"},
       "@./x_001_002.proc\n",
       "",
       0,
       true,
       "x_001_002.proc",
       "PROCESS 1 TO 1 ADD 0 START    0.000 ANGLE    1.000\n"},
      {"run_files_probe", {".", "x_", ".img", "1", "2", "0"}, "", "", 0},
      {"final_frame", {"5", "10"}, "014", "", 0},
      {"pad_number", {"12abc"}, "012", "", 0},
      {"pad_number", {"7.9"}, "007", "", 0},
      {"session_import", {"session", "w.param"}, "", "", 0, true, "w.param", "Distance  150.0"},
      {"refit_harvest",
       {"refine.log", "results"},
       "",
       "",
       0,
       true,
       "results",
       "   94.100    95.200   150.500\n  0.3500\n"},
      {"times_real", {"2", "3"}, "6.000000\n", "", 0},
      {"times_real", {"0.1", "0.2", "3"}, "0.020\n", "", 0},
      {"over_real", {"1", "4"}, "0.250000\n", "", 0},
      {"int_plus", {"2", "x"}, "2\n", "", 0},
      {"lattice_letters", {"P", "MONOCLINIC"}, "mP", "", 0},
      {"lattice_letters", {"R", "TRIGONAL"}, "rR", "", 0},
      // the programs' own texts for too few arguments or unusable input
      {"times_real", {"2"}, "1.0\n", ""},
      {"over_real", {}, "1.0\n", ""},
      {"int_plus", {"1"}, "1.0\n", ""},
      {"ravelt_slices",
       {"2", "0.1"},
       "",
       "Usage: ravelt_slices npartitions slow_pix_size fast_pix_size slow_npix fast_npix\n",
       1,
       false},
      {"refit_harvest",
       {"refine.log"},
       "",
       "refit_harvest ravelt_refine.log results_file\n",
       1,
       false},
      {"refit_harvest",
       {"nolog", "results"},
       "",
       "refit_harvest: Cannot open nolog as input ravelt_refine.log file\n"},
      {"refit_harvest",
       {"refine.log", "/proc/none/results"},
       "",
       "refit_harvest: Cannot open /proc/none/results as output results_file file\n"},
      {"refit_harvest",
       {"xtofd_last.log", "results"},
       "",
       "refit_harvest: Unexpected EOF after an XTOFD line.\n"},
      {"refit_harvest",
       {"mosaic_last.log", "results"},
       "",
       "refit_harvest: Unexpected EOF after a Mosaic line.\n"},
      {"refit_harvest",
       {"three.log", "results"},
       "",
       "refit_harvest: Fewer than 4 numbers on line following XTOFD.\n 1 2 3\n"},
      {"pfile_poke",
       {"missing.param", "Beam_X", "1"},
       "Error - no such parameter file missing.param",
       ""},
      {"run_files_probe", {"no_such_dir", "x_", ".img", "1", "2", "0"}, probe_dir_error, ""},
      {"run_files_probe", {"no_such_dir", "x_", ".img", "1", "2", "1"}, "Error\n", ""},
      {"run_files_probe",
       {".", "y_", ".img", "1", "2", "0"},
       "run_files_probe:  The following image numbers do not exist in the directory: .\n\n"
       "   1   2\n",
       ""},
      {"run_files_probe", {".", "y_", ".img", "1", "2", "1"}, "Error\n", ""},
      {"lattice_letters", {"P", "monoclinic"}, "", "unknown crystal system \"monoclinic\""},
      {"lattice_letters", {"P"}, "", "usage: lattice_letters"},
      // wrong argument counts
      {"pfile_peek", {"p.param"}, "", "usage: pfile_peek"},
      {"pfile_poke", {"p.param", "Beam_X"}, "Error - not enough arguments", ""},
      {"lorp_to_rav_beam", {"bc"}, "Insufficient arguments to lorp_to_rav_beam.", ""},
      {"lorp_to_rav_beam",
       {"bc", "p.param", "x"},
       "Insufficient arguments to lorp_to_rav_beam.",
       ""},
      {"beam_to_lorp_dots", {}, not_enough, ""},
      {"beam_to_lorp_metric", {"p.param", "x"}, not_enough, ""},
      {"lorp_to_kyp_beam", {"p.param"}, "Insufficient arguments to lorp_to_kyp_beam.", ""},
      {"rav_to_kyp_beam",
       {"x", "1", "2", "0.1", "0.1", "1"},
       "r 0 s 0  And you also do not have enough arguments",
       ""},
      {"edge_bounds", {}, "Insufficient arguments to edge_bounds.", ""},
      {"scan_turn", {"p.param", "p.param"}, "Insufficient arguments to scan_turn.", ""},
      {"pixel_aspect", {}, "Insufficient arguments to pixel_aspect.", ""},
      {"plate_batches", {}, "", "usage: plate_batches"},
      {"run_files_probe", {".", "x_", ".img", "1", "2"}, "", "usage: run_files_probe"},
      {"final_frame", {"5"}, "", "usage: final_frame"},
      {"pad_number", {}, "", "usage: pad_number"},
      {"session_import", {"saved"}, "Insufficient arguments to session_import.", ""},
      // unreadable parameter file: no default output
      {"pfile_peek", {"missing.param", "Beam_X"}, "", cannot_read},
      {"lorp_to_rav_beam", {"bc", "missing.param"}, "", cannot_read},
      {"beam_to_lorp_dots", {"missing.param"}, "", cannot_read},
      {"beam_to_lorp_metric", {"missing.param"}, "", cannot_read},
      {"lorp_to_kyp_beam", {"bc", "missing.param"}, "", cannot_read},
      {"edge_bounds", {"missing.param"}, "", cannot_read},
      {"scan_turn", {"missing.param"}, "", cannot_read},
      {"pixel_aspect", {"missing.param"}, "", cannot_read},
      {"plate_batches", {"missing.param"}, "", cannot_read},
      {"session_import", {"saved", "missing.param"}, "", cannot_read},
      // unreadable or malformed input
      {"lorp_to_rav_beam", {"nobc", "p.param"}, "", "cannot read beam-centre file nobc"},
      {"lorp_to_rav_beam", {"badbc", "p.param"}, "", "badbc does not begin with two integers"},
      {"lorp_to_kyp_beam", {"badbc", "p.param"}, "", "badbc does not begin with two integers"},
      {"lorp_to_rav_beam", {"bc", "bad.param"}, "", "tag Pixel_Size_Slow of parameter file"},
      {"beam_to_lorp_dots", {"bad.param"}, "", "tag Pixel_Size_Slow"},
      {"edge_bounds", {"bad.param"}, "", "tag Pixels_Slow of parameter file bad.param"},
      {"scan_turn", {"bad.param"}, "", "tag Spindle_dir"},
      {"pixel_aspect", {"bad.param"}, "", "\"0\" is not a positive pixel size"},
      {"rav_to_kyp_beam", {"x", "abc", "1", "0.1", "0.1", "1", "1"}, "", "argument p \"abc\""},
      {"rav_to_kyp_beam", {"x", "1", "1", "0", "0.1", "1", "1"}, "", "argument u \"0\""},
      {"session_import", {"nosaved", "p.param"}, "", "cannot read saved set nosaved"},
      {"session_import", {"saved", "p.param"}, "", "saved set saved, line 2"},
      {"run_files_probe", {".", "x_", ".img", "1", "x", "0"}, "", "last image number \"x\""},
      {"run_files_probe", {".", "x_", ".img", "5", "1000", "0"}, "", "from 0 to 999"},
      {"run_files_probe", {".", "x_", ".img", "5", "4", "0"}, "", "above the last"},
      // unwritable output (/proc cannot be written, even by root)
      {"lorp_to_rav_beam",
       {"bc", "/proc/version"},
       "",
       "cannot write parameter file /proc/version"},
      {"session_import",
       {"/dev/null", "/proc/version"},
       "",
       "cannot write parameter file /proc/version"},
  };
  // The fixed table is copied into a vector so that rows depending on the system can be added at
  // run time.
  std::vector<Failure> rows(std::begin(cases), std::end(cases));
  // An image that exists but cannot be read, even by root: a link to a
  // write-only kernel setting, where the system has one.
  const char* const write_only = "/proc/sys/vm/compact_memory";
  // The open is a probe whose errno decides the next step. A descriptor is closed only after
  // success, so after a failure errno still belongs to open. If the setting does not exist, the
  // error is ENOENT and the two extra rows are left out instead of failing.
  const int fd = ::open(write_only, O_RDONLY);
  if (fd >= 0) ::close(fd);
  if (fd < 0 && errno == EACCES) {
    // The link lives under the prefix z_, which no other row uses, so it cannot disturb the rows
    // that look for x_ or y_ images.
    std::filesystem::create_symlink(write_only, dir / "z_001.img");
    rows.push_back({"run_files_probe",
                    {".", "z_", ".img", "1", "1", "0"},
                    "run_files_probe:  The following image numbers exist but are not readable "
                    "by you:\n\n   1\n",
                    ""});
    rows.push_back({"run_files_probe", {".", "z_", ".img", "1", "1", "1"}, "Error\n", ""});
  }
  // Gathers the names that really ran, for the comparison with kUtilities after the loop.
  std::set<std::string> programs;
  for (const Failure& c : rows) {
    std::string what = c.program;
    for (const auto& a : c.args) what += " " + a;
    const auto r = run_util(c.program, c.args, dir);
    EXPECT_EQ(r.status, c.status) << what << "\n" << r.err;
    EXPECT_EQ(r.out, c.out) << what;
    // A working program must stay silent on standard error unless its row expects a warning there.
    if (c.status == 0 && c.err.empty()) {
      EXPECT_EQ(r.err, "") << what;
    }
    if (!c.err.empty()) {
      // The program name is searched for anywhere in the text and separately from the expected
      // part, so a message may carry other words between the two.
      if (c.prefixed) {
        EXPECT_NE(r.err.find(std::string(c.program) + ": "), std::string::npos) << what << r.err;
      }
      EXPECT_NE(r.err.find(c.err), std::string::npos) << what << "\n" << r.err;
    }
    // The file is read straight after the run that wrote it, since later rows may rewrite w.param
    // or results.
    if (!c.file.empty()) {
      EXPECT_NE(read_file(dir / c.file).find(c.file_text), std::string::npos)
          << what << "\n"
          << read_file(dir / c.file);
    }
    programs.insert(c.program);
    // Checked after each row, so a damaged input is reported against the command that damaged it
    // and not against a later one that trips over it.
    EXPECT_EQ(read_file(dir / "p.param"), params) << what;
    EXPECT_EQ(read_file(dir / "bad.param"), bad) << what;
    // Neither a reader nor pfile_poke may create the parameter file it was asked for and did not
    // find.
    EXPECT_FALSE(std::filesystem::exists(dir / "missing.param")) << what;
  }
  // Set equality works both ways: a listed program without a row fails, and so does a row whose
  // program is not listed. A new utility needs an entry in both places.
  EXPECT_EQ(programs, kUtilities);
  // A beam position far off the detector is no pixel number.
  write_file(dir / "far.param", param_text({{"Beam_X", "1e30"}}));
  const auto r = run_util("beam_to_lorp_dots", {"far.param"}, dir);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("not a usable pixel number"), std::string::npos) << r.err;
}

}  // namespace
