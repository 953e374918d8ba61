// Every utility's failures: wrong argument counts, unreadable or malformed
// input and unwritable output each give the known text (or one line on
// standard error naming program and file, tag or argument), status 1, and
// leave the parameter file byte-identical.
#include <gtest/gtest.h>

#include <string>

#include "utils_fixture.hpp"

namespace {

using namespace utils_test;

struct Failure {
  const char* program;
  std::vector<std::string> args;
  std::string out;  // standard output, exactly
  std::string err;  // a part of standard error ("" when none is printed)
};

TEST(UtilityFailures, MessageStatusOneAndFilesUntouched) {
  TempDir dir("failures");
  const std::string params = param_text(
      {{"Detector_Type", "TORV_Lumeral"}, {"Beam_X", "94.0 # kept"}, {"Beam_Y", "95.0"}});
  const std::string bad = param_text({{"Pixel_Size_Fast", "abc"},
                                      {"Pixel_Size_Slow", "0"},
                                      {"Pixels_Slow", "2304.5"},
                                      {"Spindle_dir", "one"},
                                      {"Beam_X", "1e30"}});
  write_file(dir / "p.param", params);
  write_file(dir / "bad.param", bad);
  write_file(dir / "bc", "1000 1200 2304 2304");
  write_file(dir / "badbc", "1000 x 2304 2304");
  write_file(dir / "saved", "DISTANCE 150.0\nBEAM 94.1\n");
  const std::string not_enough = "0.0 0.0  And you also do not have enough arguments";
  const std::string cannot_read = "cannot read parameter file missing.param";
  const Failure cases[] = {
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
  for (const Failure& c : cases) {
    std::string what = c.program;
    for (const auto& a : c.args) what += " " + a;
    const auto r = run_util(c.program, c.args, dir);
    EXPECT_EQ(r.status, 1) << what;
    EXPECT_EQ(r.out, c.out) << what;
    if (!c.err.empty()) {
      EXPECT_NE(r.err.find(std::string(c.program) + ": "), std::string::npos) << what << r.err;
      EXPECT_NE(r.err.find(c.err), std::string::npos) << what << "\n" << r.err;
    }
    EXPECT_EQ(read_file(dir / "p.param"), params) << what;
    EXPECT_EQ(read_file(dir / "bad.param"), bad) << what;
    EXPECT_FALSE(std::filesystem::exists(dir / "missing.param")) << what;
  }
  // A beam position far off the detector is no pixel number.
  write_file(dir / "far.param", param_text({{"Beam_X", "1e30"}}));
  const auto r = run_util("beam_to_lorp_dots", {"far.param"}, dir);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("not a usable pixel number"), std::string::npos) << r.err;
}

}  // namespace
