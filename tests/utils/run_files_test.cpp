// plate_batches with and without a ".beam" list, run_files_probe over a
// scratch directory (missing, ".Z" and, through the injected open step,
// unreadable images), final_frame and pad_number.
#include "run_files.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <set>
#include <string>

#include "utils_fixture.hpp"

namespace {

using namespace utils_test;

// The order of the pairs matters, since tests drop tags by place: Batch_No_Add sits at index 7 and
// File_Suffix comes last. The image numbers are passed as text because their spelling, "001" or
// "3", ends up in file names.
Tags run_tags(const std::string& dir, const char* run, const char* first, const char* last) {
  return {{"Run_Number", run},           {"Image_Prefix", "lyso"},    {"Image_Dir", dir},
          {"Start_Image_Number", first}, {"Last_Image_Number", last}, {"Start_Angle", "10.0"},
          {"Delta_Phi", "0.5"},          {"Batch_No_Add", "100"},     {"File_Suffix", "img"}};
}

TEST(PlateBatches, EveryImageWithoutAListAndBeamLinesFromTheList) {
  TempDir dir("plate");
  const std::string d = dir.path().string();
  write_file(dir / "p.param", param_text(run_tags(d, "2", "001", "3")));
  auto r = run_util("plate_batches", {"p.param"}, dir);
  // The name joins prefix, run, first and last number as the parameter file spells them, so "001"
  // keeps its zeros here while the PROCESS lines print plain 1.
  const std::string proc = d + "/lyso_2_001_3.proc";
  EXPECT_EQ(r.out, "@" + proc + "\n");
  EXPECT_EQ(r.status, 0) << r.err;
  // START counts from the first image of the run, not from image 0: image 3 gets 10.0 + (3 - 1) *
  // 0.5 = 11.000.
  EXPECT_EQ(read_file(proc),
            "PROCESS 1 TO 1 ADD 100 START   10.000 ANGLE    0.500\n"
            "PROCESS 2 TO 2 ADD 100 START   10.500 ANGLE    0.500\n"
            "PROCESS 3 TO 3 ADD 100 START   11.000 ANGLE    0.500\n");
  // With a list: image 2 found with a positive x, image 3 listed with x 0,
  // names of other runs and the first image ignored.
  write_file(d + "/lyso_2_001_3.beam",
             "lyso_2_001.img 90.0 91.0\n"
             "lyso_1_002.img 10.0 11.0\n"
             "lyso_2_002.img 94.125 95.5\n"
             "lyso_2_003.img 0.0 93.0\n"
             "lyso_2_002.img 1.0 1.0\n");
  r = run_util("plate_batches", {"p.param"}, dir);
  EXPECT_EQ(r.status, 0) << r.err;
  // The same keyword file is written anew, with BEAM just ahead of the PROCESS line it applies to.
  // Image 2 takes its first entry in the list, not the later 1.0 1.0. 94.125 is exact in binary, a
  // true tie at two decimals, and is printed with the even digit as 94.12.
  EXPECT_EQ(read_file(proc),
            "PROCESS 1 TO 1 ADD 100 START   10.000 ANGLE    0.500\n"
            "BEAM    94.12    95.50\n"
            "PROCESS 2 TO 2 ADD 100 START   10.500 ANGLE    0.500\n"
            "PROCESS 3 TO 3 ADD 100 START   11.000 ANGLE    0.500\n");
  // No run number: no run part in either name; no Batch_No_Add: ADD 0.
  Tags t = run_tags(d, "", "005", "006");
  // Index 7 is Batch_No_Add in the order run_tags builds; moving a pair there would drop another
  // tag here.
  t.erase(t.begin() + 7);
  write_file(dir / "q.param", param_text(t));
  write_file(d + "/lyso_005_006.beam", "lyso_006.img 1.5 2.5\n");
  r = run_util("plate_batches", {"q.param"}, dir);
  EXPECT_EQ(r.out, "@" + d + "/lyso_005_006.proc\n");
  // The angle again starts at 10.000 although the first image is 5, so image 6 gets 10.500.
  EXPECT_EQ(read_file(d + "/lyso_005_006.proc"),
            "PROCESS 5 TO 5 ADD 0 START   10.000 ANGLE    0.500\n"
            "BEAM     1.50     2.50\n"
            "PROCESS 6 TO 6 ADD 0 START   10.500 ANGLE    0.500\n");
}

// Each case breaks one thing in an otherwise usable run. The program must exit with 1, say why on
// stderr and print no "@" line, which would name a keyword file that was not written.
TEST(PlateBatches, FailuresWriteNoKeywordFile) {
  TempDir dir("plate_bad");
  const std::string d = dir.path().string();
  struct Case {
    Tags tags;
    const char* beam;  // nullptr: no list
    // Only a part of the expected stderr text, looked up with find, so the wording around it may
    // change.
    const char* message;
  };
  Tags no_suffix = run_tags(d, "2", "001", "3");
  // Removes File_Suffix, which run_tags puts last.
  no_suffix.pop_back();
  const Case cases[] = {
      {no_suffix, nullptr, "tag File_Suffix missing"},
      {run_tags(d, "2", "003", "1"), nullptr, "first image is above the last"},
      {run_tags(d, "2", "998", "1000"), nullptr, "image numbers run from 0 to 999"},
      {run_tags(d, "2", "001", "x3"), nullptr, "Last_Image_Number"},
      {run_tags(d, "2", "001", "3"), "lyso_2_002.img 94.0\n", "is incomplete"},
      {run_tags(d, "2", "001", "3"), "lyso_2_002.img 94.0 y\n", "does not hold two numbers"},
      {run_tags("/proc", "2", "001", "3"), nullptr, "cannot write keyword file /proc/"},
  };
  for (const Case& c : cases) {
    // Clears the list left by the case before, so that a case with a null beam really runs without
    // one. Removing a file that does not exist only returns false, which the first case relies on.
    std::filesystem::remove(d + "/lyso_2_001_3.beam");
    if (c.beam) write_file(d + "/lyso_2_001_3.beam", c.beam);
    write_file(dir / "p.param", param_text(c.tags));
    const auto r = run_util("plate_batches", {"p.param"}, dir);
    EXPECT_EQ(r.status, 1) << c.message;
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(d + "/lyso_2_001_3.proc")) << c.message;
  }
}

TEST(RunFilesProbe, MissingCompressedAndBriefReports) {
  TempDir dir("probe");
  std::filesystem::create_directory(dir / "images");
  const std::string d = (dir / "images").string();
  // Images 1 to 40: 3 only compressed; 5, 7 and 10 to 29 missing.
  std::set<int> missing = {5, 7};
  // Together with 5 and 7 this makes 22 missing numbers, which the report breaks into a row of 16
  // and a row of 6.
  for (int n = 10; n <= 29; ++n) missing.insert(n);
  for (int n = 1; n <= 40; ++n) {
    if (missing.count(n)) continue;
    char name[32];
    // Image 3 exists only as x_003.img.Z, so any report that lists 3 means the compressed form was
    // not looked for.
    std::snprintf(name, sizeof name, "/x_%03d.img%s", n, n == 3 ? ".Z" : "");
    write_file(d + name, "image");
  }
  // The range 1 to 4 includes the compressed image 3 and still counts as complete: no output and
  // status 0. The last argument picks the full report with 0 and the brief one with 1.
  auto r = run_util("run_files_probe", {d, "x_", ".img", "1", "4", "0"}, dir);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.status, 0);
  r = run_util("run_files_probe", {d, "x_", ".img", "1", "40", "0"}, dir);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out,
            "run_files_probe:  The following image numbers do not exist in the directory: " + d +
                "\n\n"
                "   5   7  10  11  12  13  14  15  16  17  18  19  20  21  22  23\n"
                "  24  25  26  27  28  29\n");
  r = run_util("run_files_probe", {d, "x_", ".img", "1", "40", "1"}, dir);
  EXPECT_EQ(r.out, "Error\n");
  EXPECT_EQ(r.status, 1);
  // Sixteen numbers exactly: no extra line end.
  r = run_util("run_files_probe", {d, "x_", ".img", "14", "29", "0"}, dir);
  // Compares only what follows the heading, which ends in a blank line. 14 to 29 are 16 numbers,
  // so the row is exactly full and must end in a single line end.
  EXPECT_EQ(r.out.substr(r.out.find("\n\n") + 2),
            "  14  15  16  17  18  19  20  21  22  23  24  25  26  27  28  29\n");
  // A directory that cannot be opened.
  r = run_util("run_files_probe", {d + "/nothere", "x_", ".img", "1", "2", "0"}, dir);
  // The directory failure has its own text; images 1 and 2 are not listed as missing.
  EXPECT_EQ(r.out,
            "run_files_probe:  There is an error in your directory\n"
            "                  name.  Please examine the image directory\n"
            "                  field in this GUI and re run the commad.\n");
  EXPECT_EQ(r.status, 1);
  r = run_util("run_files_probe", {d + "/nothere", "x_", ".img", "1", "2", "1"}, dir);
  EXPECT_EQ(r.out, "Error\n");
}

// Calls probe_run_files directly, because the program takes no open step. Refusing through the
// step also works for root, whom file permissions would not stop.
TEST(RunFilesProbe, UnreadableImagesThroughTheOpenStep) {
  TempDir dir("probe_eacces");
  const std::string d = dir.path().string();
  // Images 2 and 4 exist but are refused; 6 is missing in both forms.
  const auto open_step = [&](const std::string& path) {
    // The step returns 0 for an image that opens and an errno value otherwise. These full paths
    // also pin how names are built: directory, slash, prefix, three digits, suffix.
    if (path == d + "/r002.pck" || path == d + "/r004.pck") return EACCES;
    // Matching on part of the name refuses the plain and the ".Z" form alike; if one of them
    // opened, image 6 would not be missing.
    if (path.find("r006") != std::string::npos) return ENOENT;
    return 0;
  };
  // One call yields both reports, unreadable images first, each with its own heading.
  auto r = kyp::utils::probe_run_files(d, "r", ".pck", 1, 7, false, open_step);
  EXPECT_TRUE(r.problem);
  EXPECT_EQ(r.text,
            "run_files_probe:  The following image numbers exist but are not readable by you:\n\n"
            "   2   4\n"
            "run_files_probe:  The following image numbers do not exist in the directory: " +
                d + "\n\n   6\n");
  r = kyp::utils::probe_run_files(d, "r", ".pck", 1, 7, true, open_step);
  EXPECT_EQ(r.text, "Error\n");
  r = kyp::utils::probe_run_files(d, "r", ".pck", 7, 9, false, open_step);
  EXPECT_FALSE(r.problem);
  EXPECT_EQ(r.text, "");
}

// final_frame gives first + count - 1 in three digits: 5 and 10 give 014, and 990 and 11 give
// 1000, which is refused. pad_number takes the leading digits of its first argument, or 0 if there
// are none, and pads to three without cutting longer numbers.
TEST(ImageNumbers, FinalFrameAndPadNumber) {
  TempDir dir("numbers");
  struct Case {
    const char* program;
    std::vector<std::string> args;
    const char* out;
    int status;
  };
  const Case cases[] = {
      {"final_frame", {"5", "10"}, "014", 0},
      {"final_frame", {"0", "1"}, "000", 0},
      {"final_frame", {"990", "10"}, "999", 0},
      {"final_frame", {"990", "11"}, "", 1},  // image 1000
      {"final_frame", {"5", "0"}, "", 1},     // no image
      {"final_frame", {"-1", "3"}, "", 1},
      {"final_frame", {"5x", "3"}, "", 1},
      {"pad_number", {"12abc"}, "012", 0},
      {"pad_number", {"7.9"}, "007", 0},
      {"pad_number", {"img_012"}, "000", 0},
      {"pad_number", {"0042"}, "042", 0},
      {"pad_number", {"1234"}, "1234", 0},
      {"pad_number", {"", "more"}, "000", 0},
      {"pad_number", {std::string(300, '0') + "17"}, "017", 0},  // any length
  };
  for (const Case& c : cases) {
    const auto r = run_util(c.program, c.args, dir);
    // The whole output is compared, so the number must come without a line end.
    EXPECT_EQ(r.out, c.out) << c.program << " " << c.args[0];
    EXPECT_EQ(r.status, c.status) << c.program << " " << c.args[0];
    if (c.status) {
      EXPECT_NE(r.err.find(c.program), std::string::npos);
    }
  }
}

}  // namespace
