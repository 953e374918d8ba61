// ravelt's batch run on damaged input, interrupted, or writing to a full
// device: one row per fault, each with the message it must give, its exit
// status and the state of the outputs before and after. An earlier run's
// MTZ file, summary file and generate file lie at the output names first:
// a failed run keeps the batches it measured (under the real name, readable
// by gemmi), never replaces a file with one holding no reflection, and an
// interrupted one leaves the earlier files as they were and no temporary
// behind (a SIGKILL only its temporaries).
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "example_run.hpp"
#include "test_support.hpp"

namespace {

namespace fs = std::filesystem;
using suite_test::bin_path;
using suite_test::read_file;
using suite_test::run_program;
using suite_test::TempDir;
using suite_test::write_file;

constexpr const char* kEarlierSummary = "the summary of an earlier run\n";
constexpr const char* kEarlierGen = "the generate file of an earlier run\n";

// The example run indexed once for every row, and an earlier MTZ file of
// its first two images (batches 501 and 502).
struct Shared {
  TempDir dir{"ravelt_faults_run"};
  std::string earlier_mtz;
  bool ready = false;
};
Shared* g_shared = nullptr;

// The example's input on four images (batches 101-104).
std::string four_images() {
  std::string in = example_run::ravelt_input();
  in.replace(in.find("PROCESS 1 TO 10"), 15, "PROCESS 1 TO 4");
  return in;
}

std::string replace(std::string s, const std::string& what, const std::string& by) {
  const auto at = s.find(what);
  EXPECT_NE(at, std::string::npos) << what;
  if (at != std::string::npos) s.replace(at, what.size(), by);
  return s;
}

// The batch numbers of an MTZ file as gemmi reads it ("unreadable" when it
// cannot).
std::string gemmi_batches(const fs::path& file) {
  const auto r = run_program({example_run::kPython, "-c",
                              "import sys, gemmi\n"
                              "m = gemmi.read_mtz_file(sys.argv[1])\n"
                              "print(' '.join(str(b.number) for b in m.batches), m.nreflections > 0)\n",
                              file.string()});
  return r.status == 0 ? r.out.substr(0, r.out.find('\n')) : "unreadable";
}

// A working folder for one row: the images linked from the shared run (so
// that a row may replace one), the matrix, and the earlier outputs.
void prepare(const fs::path& dir) {
  const fs::path run = g_shared->dir.path() / "run";
  fs::create_directories(dir / "run");
  for (const auto& e : fs::directory_iterator(run)) fs::create_symlink(e.path(), dir / "run" / e.path().filename());
  fs::copy_file(g_shared->dir / "adopted.mat", dir / "adopted.mat");
  write_file(dir / "example.mtz", g_shared->earlier_mtz);
  write_file(dir / "SUMMARY", kEarlierSummary);
  write_file(dir / "example.gen", kEarlierGen);
}

// Image n of the row's folder, as a file of its own to be damaged.
std::string own_image(const fs::path& dir, int n) {
  char name[32];
  std::snprintf(name, sizeof name, "sim_%03d.img", n);
  const fs::path link = dir / "run" / name;
  const fs::path target = fs::read_symlink(link);
  fs::remove(link);
  fs::copy_file(target, link);
  return read_file(link);
}
void put_image(const fs::path& dir, int n, const std::string& bytes) {
  char name[32];
  std::snprintf(name, sizeof name, "run/sim_%03d.img", n);
  write_file(dir / name, bytes);
}

enum class How { plain, stdout_full, summary_full, signal };

struct Row {
  const char* name;
  std::function<std::string(const fs::path&)> setup;  // writes the row's faults, returns the input
  How how = How::plain;
  int sig = 0;
  int status = 0;               // exit status (128 + n for signal n)
  const char* message = "";     // in the log or on standard error
  const char* mtz = "";         // batches of example.mtz after the run; "earlier": left as it was
  bool summary_kept = false;    // SUMMARY left as it was
  bool gen_kept = false;        // example.gen left as it was
  bool temporaries = false;     // temporaries left (SIGKILL only)
};

std::ostream& operator<<(std::ostream& os, const Row& r) { return os << r.name; }

const Row kRows[] = {
    // 1: an even box size is measured as the odd box one above
    {"EvenBoxSize", [](const fs::path&) { return replace(four_images(), "RASTER 13 13", "RASTER 10 10"); },
     How::plain, 0, 0, "", "101 102 103 104 True"},
    // 2: a failed run keeps what it measured; nothing measured keeps the earlier file
    {"ImageCutShort",
     [](const fs::path& d) {
       const std::string img = own_image(d, 3);
       put_image(d, 3, img.substr(0, img.size() / 2));
       return four_images();
     },
     How::plain, 0, 1, "The image file run/sim_003.img is damaged", "101 True"},
    {"RandomBytesForAnImage",
     [](const fs::path& d) {
       std::string img = own_image(d, 3);
       img.resize(img.size() * 3 / 4);
       for (std::size_t k = 0; k < img.size(); ++k) img[k] = static_cast<char>((k * 2654435761u) >> 13);
       put_image(d, 3, img);
       return four_images();
     },
     How::plain, 0, 1, "Error in reading image, abandoning processing", "101 True"},
    {"FirstImageCutShort",
     [](const fs::path& d) {
       const std::string img = own_image(d, 1);
       put_image(d, 1, img.substr(0, img.size() / 2));
       return four_images();
     },
     How::plain, 0, 1, "The image file run/sim_001.img is damaged", "earlier", false, true},
    // 3: an error after a finished run leaves the finished file complete
    {"NonPositiveWavelength",
     [](const fs::path&) { return replace(four_images(), "WAVELENGTH 1.0", "WAVELENGTH -1.0"); },
     How::plain, 0, 1, "The wavelength must be greater than zero", "earlier", false, true},
    {"SecondRunWithoutImages", [](const fs::path&) { return replace(four_images(), "RUN\n", "RUN\nRUN\n"); },
     How::plain, 0, 1, "No PROCESS (SERIAL) or IMAGE keyword has been given", "101 102 103 104 True"},
    {"BadKeywordAfterTheRun", [](const fs::path&) { return replace(four_images(), "RUN\n", "RUN\nGAIN x\n"); },
     How::plain, 0, 1, "is alphanumeric while a numeric", "101 102 103 104 True"},
    // 4: a run that writes no reflection fails and keeps the earlier file
    {"EveryImageAbandoned", [](const fs::path&) { return replace(four_images(), "GAIN 1.0", "GAIN 100000"); },
     How::plain, 0, 1, "No reflection has been written by this run", "earlier"},
    // 5: signals: the earlier files stay, no temporary is left
    {"Sigterm", [](const fs::path&) { return four_images(); }, How::signal, SIGTERM, 128 + SIGTERM, "", "earlier",
     true, true},
    {"Sigint", [](const fs::path&) { return four_images(); }, How::signal, SIGINT, 128 + SIGINT, "", "earlier",
     true, true},
    {"Sighup", [](const fs::path&) { return four_images(); }, How::signal, SIGHUP, 128 + SIGHUP, "", "earlier",
     true, true},
    {"Sigkill", [](const fs::path&) { return four_images(); }, How::signal, SIGKILL, 128 + SIGKILL, "", "earlier",
     true, true, true},
    // 6: a full device is a fatal stop naming the file
    {"GenerateFileOnAFullDevice",
     [](const fs::path& d) {
       fs::remove(d / "example.gen");
       fs::create_symlink("/dev/full", d / "example.gen");
       return four_images();
     },
     How::plain, 0, 1, "the generate file example.gen", "earlier", false, false},
    // (the stop comes with the first image's summary line)
    {"SummaryOnAFullDevice", [](const fs::path&) { return four_images(); }, How::summary_full, 0, 1,
     "Cannot write the summary file /dev/full", "101 True", true},
    {"StandardOutputOnAFullDevice", [](const fs::path&) { return four_images(); }, How::stdout_full, 0, 1,
     "Cannot write standard output", "101 True"},
    // 7: a header that disagrees with the file's size is a damaged image
    {"HeaderDisagreesWithTheFileSize",
     [](const fs::path& d) {
       std::string img = own_image(d, 3);
       img.replace(img.find("SIZE1=1024;"), 11, "SIZE1=2048;");
       put_image(d, 3, img);
       return four_images();
     },
     How::plain, 0, 1, "The image file run/sim_003.img is damaged", "101 True"},
    // 8: an unquoted name with a blank is refused, writing nothing
    {"FileNameWithWordsLeftOver",
     [](const fs::path& d) {
       write_file(d / "out.mtz", "an earlier out.mtz");
       return replace(four_images(), "HKLOUT example.mtz", "HKLOUT out dir/x.mtz");
     },
     How::plain, 0, 1, "HKLOUT name \"out dir/x.mtz\" has more than one word: quote a name with blanks", "earlier",
     false, true},
};

class RaveltOutputs : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (g_shared != nullptr) return;
    g_shared = new Shared;
    example_run::make_indexed_run(g_shared->dir);
    if (testing::Test::HasFatalFailure()) return;
    std::string in = replace(example_run::ravelt_input(), "PROCESS 1 TO 10 ADD 100", "PROCESS 1 TO 2 ADD 500");
    const auto r = run_program({bin_path("ravelt")}, in, g_shared->dir.path());
    ASSERT_EQ(r.status, 0) << suite_test::tail_of(r.out);
    g_shared->earlier_mtz = read_file(g_shared->dir / "example.mtz");
    g_shared->ready = true;
  }
  static void TearDownTestSuite() {
    delete g_shared;
    g_shared = nullptr;
  }
};

class RaveltFault : public RaveltOutputs, public testing::WithParamInterface<Row> {};

// A later RUN of the input without a new HKLOUT writes on into the file the
// first run completed: both runs' batches, readable as one file.
TEST_F(RaveltOutputs, ALaterRunContinuesTheCompletedFile) {
  if (example_run::kPython.empty()) GTEST_SKIP() << "no python3 with gemmi: MTZ check skipped";
  ASSERT_TRUE(g_shared != nullptr && g_shared->ready);
  TempDir dir("ravelt_continue");
  prepare(dir.path());
  std::string in = replace(example_run::ravelt_input(), "HKLOUT example.mtz\n", "");
  in = replace(in, "PROCESS 1 TO 10 ADD 100\nRUN\n", "PROCESS 1 TO 2 ADD 100\nRUN\nPROCESS 3 TO 4 ADD 200\nRUN\n");
  const auto r = run_program({bin_path("ravelt")}, in, dir.path());
  ASSERT_EQ(r.status, 0) << suite_test::tail_of(r.out);
  EXPECT_NE(r.out.find("No MTZ filename given, so filename has been set to"), std::string::npos);
  EXPECT_EQ(gemmi_batches(dir / "sim_001.mtz"), "101 102 203 204 True");
  for (const auto& e : fs::directory_iterator(dir.path()))
    EXPECT_EQ(e.path().filename().string().find(".part"), std::string::npos) << e.path();
}

TEST_P(RaveltFault, MessageStatusAndFiles) {
  if (example_run::kPython.empty()) GTEST_SKIP() << "no python3 with gemmi: MTZ check skipped";
  ASSERT_TRUE(g_shared != nullptr && g_shared->ready);
  const Row& row = GetParam();
  if (std::string(row.name).find("FullDevice") != std::string::npos && !fs::exists("/dev/full"))
    GTEST_SKIP() << "no /dev/full";
  TempDir dir("ravelt_fault");
  prepare(dir.path());
  write_file(dir / "ravelt.in", row.setup(dir.path()));
  // the program's path reaches the shell through the environment, so that
  // any checkout path (blanks, quotes) serves
  const std::string ravelt = "\"$RAVELT\"";
  std::string script;
  switch (row.how) {
    case How::plain:
      script = ravelt + " < ravelt.in > ravelt.log 2> ravelt.err; echo $?";
      break;
    case How::stdout_full:
      script = ravelt + " < ravelt.in > /dev/full 2> ravelt.err; echo $?";
      break;
    case How::summary_full:
      script = "SUMMARY=/dev/full " + ravelt + " < ravelt.in > ravelt.log 2> ravelt.err; echo $?";
      break;
    case How::signal:
      // the signal once the generate file's temporary holds a pack
      script = ravelt + " < ravelt.in > ravelt.log 2> ravelt.err & pid=$!; i=0; "
               "until [ \"$(cat example.gen.part* 2>/dev/null | wc -c)\" -gt 720 ]; do i=$((i+1)); "
               "[ $i -gt 6000 ] && break; sleep 0.01; done; kill -" + std::to_string(row.sig) +
               " $pid; wait $pid; echo $?";
      break;
  }
  const auto r = run_program({"/bin/sh", "-c", script}, "", dir.path(), {"RAVELT=" + bin_path("ravelt")});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string log = fs::exists(dir / "ravelt.log") ? read_file(dir / "ravelt.log") : "";
  const std::string err = read_file(dir / "ravelt.err");
  EXPECT_EQ(std::atoi(r.out.c_str()), row.status) << suite_test::tail_of(log, 3000) << err;
  EXPECT_TRUE(log.find(row.message) != std::string::npos || err.find(row.message) != std::string::npos)
      << row.message << "\n" << suite_test::tail_of(log, 3000) << err;
  if (std::string(row.mtz) == "earlier")
    EXPECT_EQ(read_file(dir / "example.mtz"), g_shared->earlier_mtz) << "the earlier MTZ file was replaced";
  else
    EXPECT_EQ(gemmi_batches(dir / "example.mtz"), row.mtz);
  if (row.summary_kept) {
    EXPECT_EQ(read_file(dir / "SUMMARY"), kEarlierSummary);
  } else {
    EXPECT_NE(read_file(dir / "SUMMARY"), kEarlierSummary) << "the run's summary file";
  }
  if (row.gen_kept) {
    EXPECT_EQ(read_file(dir / "example.gen"), kEarlierGen);
  }
  EXPECT_FALSE(fs::exists(dir / "out.mtz") && read_file(dir / "out.mtz") != "an earlier out.mtz");
  int temporaries = 0;
  for (const auto& e : fs::directory_iterator(dir.path()))
    if (e.path().filename().string().find(".part") != std::string::npos) ++temporaries;
  if (row.temporaries)
    EXPECT_GT(temporaries, 0) << "a SIGKILL leaves its temporaries";
  else
    EXPECT_EQ(temporaries, 0);
}

INSTANTIATE_TEST_SUITE_P(Faults, RaveltFault, testing::ValuesIn(kRows),
                         [](const testing::TestParamInfo<Row>& i) { return std::string(i.param.name); });

}  // namespace
