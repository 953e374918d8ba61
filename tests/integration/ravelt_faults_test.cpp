// ravelt's batch run on damaged input, interrupted, or writing to a full
// device: one row per fault, each with the message it must give, its exit
// status and the state of the outputs before and after. An earlier run's
// MTZ file, summary file and generate file lie at the output names first:
// a failed run keeps the batches it measured (under the real name, readable
// by gemmi), never replaces a file with one holding no reflection, and an
// interrupted one leaves the earlier files as they were and no temporary
// behind (a SIGKILL only its temporaries); input refused before a run
// writes nothing at all.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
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

// A keyword of the image's header given another value, the header's
// padding taken up or let out so that its length stays.
std::string with_header_value(std::string img, const std::string& key, const std::string& value) {
  const auto at = img.find("\n" + key + "=");
  EXPECT_NE(at, std::string::npos) << key;
  if (at == std::string::npos) return img;
  const auto from = at + key.size() + 2, to = img.find(';', from);
  const long grow = static_cast<long>(value.size()) - static_cast<long>(to - from);
  img.replace(from, to - from, value);
  const auto pad = img.find("}\f\n") + 3;  // the blanks after the header's end
  if (grow > 0) img.erase(pad, static_cast<std::size_t>(grow));
  if (grow < 0) img.insert(pad, static_cast<std::size_t>(-grow), ' ');
  return img;
}

// The four images' input with the first image's header holding `value` for
// `key`, and without the keyword line `dropped` (the value then comes from
// the header).
std::function<std::string(const fs::path&)> header_fault(const char* key, const char* value, const char* dropped) {
  return [=](const fs::path& d) {
    put_image(d, 1, with_header_value(own_image(d, 1), key, value));
    return replace(four_images(), dropped, "");
  };
}

// The four images' input with `line` added before the PROCESS line.
std::function<std::string(const fs::path&)> with_line(const std::string& line) {
  return [=](const fs::path&) { return replace(four_images(), "PROCESS", line + "\nPROCESS"); };
}

// How the row's program runs: plain; with standard output or the summary on
// /dev/full; with a signal once the generate file holds a pack; in a folder
// on a file system of `disk_kb` KB (a tmpfs of a private mount namespace:
// skipped where none can be made); under a file-size limit of 200 to 400 KB
// (ulimit -f 400 in blocks of 512 or 1024 bytes) with SIGXFSZ ignored (a
// write past it fails) or at its default (the signal ends the program).
enum class How { plain, stdout_full, summary_full, signal, full_disk, size_limit, size_signal };
// What becomes of the earlier SUMMARY.
enum class Sum { replaced, kept, any };

struct Row {
  const char* name;
  std::function<std::string(const fs::path&)> setup;  // writes the row's faults, returns the input
  How how = How::plain;
  int sig = 0;
  int status = 0;               // exit status (128 + n for signal n)
  const char* message = "";     // in the log or on standard error
  const char* mtz = "";         // batches of example.mtz after the run; "earlier": left as it was
  Sum summary = Sum::replaced;  // SUMMARY after the run
  bool gen_kept = false;        // example.gen left as it was
  bool temporaries = false;     // temporaries left (SIGKILL only)
  const char* absent = "";      // a message that must not be given
  int disk_kb = 0;              // How::full_disk: the file system's size
};

std::ostream& operator<<(std::ostream& os, const Row& r) { return os << r.name; }

const Row kRows[] = {
    // an even box size is measured as the odd box one above
    {.name = "EvenBoxSize", .setup = [](const fs::path&) { return replace(four_images(), "RASTER 13 13", "RASTER 10 10"); },
     .mtz = "101 102 103 104 True"},
    // a failed run keeps what it measured; nothing measured keeps the earlier file
    {.name = "ImageCutShort",
     .setup =
         [](const fs::path& d) {
           const std::string img = own_image(d, 3);
           put_image(d, 3, img.substr(0, img.size() / 2));
           return four_images();
         },
     .status = 1, .message = "The image file run/sim_003.img is damaged", .mtz = "101 True"},
    {.name = "RandomBytesForAnImage",
     .setup =
         [](const fs::path& d) {
           std::string img = own_image(d, 3);
           img.resize(img.size() * 3 / 4);
           for (std::size_t k = 0; k < img.size(); ++k) img[k] = static_cast<char>((k * 2654435761u) >> 13);
           put_image(d, 3, img);
           return four_images();
         },
     .status = 1, .message = "Error in reading image, abandoning processing", .mtz = "101 True"},
    {.name = "FirstImageCutShort",
     .setup =
         [](const fs::path& d) {
           const std::string img = own_image(d, 1);
           put_image(d, 1, img.substr(0, img.size() / 2));
           return four_images();
         },
     .status = 1, .message = "The image file run/sim_001.img is damaged", .mtz = "earlier", .summary = Sum::kept,
     .gen_kept = true},
    // an error after a finished run leaves the finished file complete
    {.name = "SecondRunWithoutImages", .setup = [](const fs::path&) { return replace(four_images(), "RUN\n", "RUN\nRUN\n"); },
     .status = 1, .message = "No PROCESS (SERIAL) or IMAGE keyword has been given", .mtz = "101 102 103 104 True"},
    {.name = "BadKeywordAfterTheRun", .setup = [](const fs::path&) { return replace(four_images(), "RUN\n", "RUN\nGAIN x\n"); },
     .status = 1, .message = "is alphanumeric while a numeric", .mtz = "101 102 103 104 True"},
    // a run that writes no reflection fails and keeps the earlier file
    {.name = "EveryImageAbandoned", .setup = [](const fs::path&) { return replace(four_images(), "GAIN 1.0", "GAIN 100000"); },
     .status = 1, .message = "No reflection has been written by this run", .mtz = "earlier",
     .absent = "give NULLPIX -1"},
    // images whose background is about zero (a photon-counting detector's:
    // here the simulated background taken off every pixel) with NULLPIX
    // left at 0: every box holds a pixel "outside the active area", and the
    // run says what to give
    {.name = "ZeroBackgroundWithNullpixZero",
     .setup =
         [](const fs::path& d) {
           for (int n = 1; n <= 4; ++n) {
             std::string img = own_image(d, n);
             for (std::size_t k = 512; k + 1 < img.size(); k += 2) {
               const int v = static_cast<unsigned char>(img[k]) | static_cast<unsigned char>(img[k + 1]) << 8;
               const int w = std::max(0, v - 17);
               img[k] = static_cast<char>(w & 0xff);
               img[k + 1] = static_cast<char>(w >> 8);
             }
             put_image(d, n, img);
           }
           return four_images();
         },
     .status = 1, .message = "give NULLPIX -1", .mtz = "earlier"},
    // a second RUN writes on into the file of the first, with HKLOUT given
    // once or given again with the same name; a part's ADD holds for its
    // images even when another part lists them too
    {.name = "SecondRunWritesOnIntoTheFile",
     .setup =
         [](const fs::path&) {
           return replace(four_images(), "PROCESS 1 TO 4 ADD 100\nRUN\n",
                          "PROCESS 1 TO 2 ADD 100\nRUN\nPROCESS 3 TO 4 ADD 100\nRUN\n");
         },
     .message = "continued after its", .mtz = "101 102 103 104 True"},
    {.name = "SameHkloutAgainWritesOn",
     .setup =
         [](const fs::path&) {
           return replace(four_images(), "PROCESS 1 TO 4 ADD 100\nRUN\n",
                          "PROCESS 1 TO 2 ADD 100\nRUN\nHKLOUT ./example.mtz\nPROCESS 3 TO 4 ADD 100\nRUN\n");
         },
     .message = "names the MTZ file of the last run: this run writes on into it", .mtz = "101 102 103 104 True"},
    {.name = "SameImagesInTwoParts",
     .setup =
         [](const fs::path&) {
           return replace(four_images(), "PROCESS 1 TO 4 ADD 100", "PROCESS 1 TO 2 ADD 100\nPROCESS 1 TO 2 ADD 200");
         },
     .mtz = "101 102 201 202 True"},
    // input refused before the run: nothing is written, the earlier files stay
    {.name = "NonPositiveWavelength",
     .setup = [](const fs::path&) { return replace(four_images(), "WAVELENGTH 1.0", "WAVELENGTH -1.0"); },
     .status = 1, .message = "The wavelength must be greater than zero", .mtz = "earlier", .summary = Sum::kept,
     .gen_kept = true},
    {.name = "FileNameWithWordsLeftOver",
     .setup =
         [](const fs::path& d) {
           write_file(d / "out.mtz", "an earlier out.mtz");
           return replace(four_images(), "HKLOUT example.mtz", "HKLOUT out dir/x.mtz");
         },
     .status = 1, .message = "HKLOUT name \"out dir/x.mtz\" has more than one word: quote a name with blanks",
     .mtz = "earlier", .summary = Sum::kept, .gen_kept = true},
    // precession photographs read their reflections from a prepared generate
    // file: one that is not (here an earlier run's) stops the run before any
    // output is touched
    {.name = "PrecessionWithoutItsGenerateFile", .setup = with_line("PRECESSION"), .status = 1,
     .message = "***** FATAL ERROR in reading GENERATE FILE *****", .mtz = "earlier", .summary = Sum::kept,
     .gen_kept = true, .absent = "Processing Image"},
    // a precession pack holds one to three films
    {.name = "PrecessionPacksOfFourFilms",
     .setup = [](const fs::path&) { return replace(four_images(), "PROCESS 1 TO 4", "PRECESSION\nPROCESS 1 TO 4 FILM 4"); },
     .status = 1, .message = "PROCESS FILM  4 with PRECESSION: a pack holds 1 to 3 films (A, B, C).",
     .mtz = "earlier", .summary = Sum::kept, .gen_kept = true, .absent = "Processing Image"},
    {.name = "RasterNotANumber", .setup = with_line("RASTER x"), .status = 1, .message = "Token <x> is alphanumeric",
     .mtz = "earlier", .summary = Sum::kept, .gen_kept = true},
    {.name = "MissingCommandFile", .setup = with_line("@nonexist"), .status = 1,
     .message = "Command file nonexist DOES NOT EXIST", .mtz = "earlier", .summary = Sum::kept, .gen_kept = true},
    {.name = "MissingMatrixFile",
     .setup = [](const fs::path&) { return replace(four_images(), "MATRIX adopted.mat", "MATRIX nofile.mat"); },
     .status = 1, .message = "Cannot open MATRIX file", .mtz = "earlier", .summary = Sum::kept, .gen_kept = true},
    {.name = "CommandFileIsADirectory", .setup = with_line("@."), .status = 1, .message = "Command file . is a directory",
     .mtz = "earlier", .summary = Sum::kept, .gen_kept = true},
    {.name = "CommandFileIsADevice", .setup = with_line("@/dev/zero"), .status = 1,
     .message = "Command file /dev/zero is not a regular file (a device)", .mtz = "earlier", .summary = Sum::kept,
     .gen_kept = true},
    {.name = "CommandFileWithoutLines",
     .setup =
         [](const fs::path& d) {
           write_file(d / "zeros.com", std::string(70000, '\0'));
           return replace(four_images(), "PROCESS", "@zeros.com\nPROCESS");
         },
     .status = 1, .message = "The command file zeros.com holds a line of more than 65536 characters", .mtz = "earlier",
     .summary = Sum::kept, .gen_kept = true},
    {.name = "NegativeDivergence",
     .setup = [](const fs::path&) { return replace(four_images(), "DIVERGENCE 0.05 0.05", "DIVERGENCE -1 -1"); },
     .status = 1, .message = "A beam divergence cannot be negative (DIVERGENCE  -1.000  -1.000)", .mtz = "earlier",
     .summary = Sum::kept, .gen_kept = true},
    {.name = "NegativeResolution", .setup = with_line("RESOLUTION -2"), .status = 1,
     .message = "A resolution limit cannot be negative (RESOLUTION   -2.00)", .mtz = "earlier", .summary = Sum::kept,
     .gen_kept = true},
    {.name = "NegativePixelSize", .setup = with_line("PIXEL -99999"), .status = 1,
     .message = "The pixel size is not greater than zero (PIXEL-99999.0000)", .mtz = "earlier", .summary = Sum::kept,
     .gen_kept = true},
    {.name = "ExponentBeyondTheReader",
     .setup = [](const fs::path&) { return replace(four_images(), "WAVELENGTH 1.0", "WAVELENGTH 1E80"); },
     .status = 1, .message = "The number 1E80 has an exponent beyond 76 and is read as 0", .mtz = "earlier",
     .summary = Sum::kept, .gen_kept = true},
    // a line too long is ignored as ever, now shown
    {.name = "LineTooLongIsShown", .setup = with_line("TITLE " + std::string(90, 'T')),
     .message = "Line ignored: TITLE TTTT", .mtz = "101 102 103 104 True"},
    // a header value the keyword would refuse is refused, naming the image
    {.name = "HeaderWavelengthNegative", .setup = header_fault("WAVELENGTH", "-1", "WAVELENGTH 1.0\n"), .status = 1,
     .message = "The wavelength in the header of image run/sim_001.img (-1.00000A) is not greater than zero",
     .mtz = "earlier", .summary = Sum::kept, .gen_kept = true},
    {.name = "HeaderDistanceNegative", .setup = header_fault("DISTANCE", "-150", "DISTANCE 150.00\n"), .status = 1,
     .message = "distance in the header of image run/sim_001.img (-150.00mm) is not greater than zero",
     .mtz = "earlier", .summary = Sum::kept, .gen_kept = true},
    {.name = "HeaderPixelSizeInMicrons", .setup = header_fault("PIXEL_SIZE", "0215", "SEPARATION"), .status = 1,
     .message = "The pixel size in the header of image run/sim_001.img (215.0000mm) is above 1.0mm",
     .mtz = "earlier", .summary = Sum::kept, .gen_kept = true},
    {.name = "HeaderOscillationNegative", .setup = header_fault("OSC_RANGE", "-1", "SEPARATION"), .status = 1,
     .message = "The oscillation angle in the header of image run/sim_001.img (0.000 to -1.000 degrees) is negative",
     .mtz = "earlier", .summary = Sum::kept, .gen_kept = true},
    // signals: the earlier files stay, no temporary is left
    {.name = "Sigterm", .setup = [](const fs::path&) { return four_images(); }, .how = How::signal, .sig = SIGTERM,
     .status = 128 + SIGTERM, .mtz = "earlier", .summary = Sum::kept, .gen_kept = true},
    {.name = "Sigint", .setup = [](const fs::path&) { return four_images(); }, .how = How::signal, .sig = SIGINT,
     .status = 128 + SIGINT, .mtz = "earlier", .summary = Sum::kept, .gen_kept = true},
    {.name = "Sighup", .setup = [](const fs::path&) { return four_images(); }, .how = How::signal, .sig = SIGHUP,
     .status = 128 + SIGHUP, .mtz = "earlier", .summary = Sum::kept, .gen_kept = true},
    {.name = "Sigkill", .setup = [](const fs::path&) { return four_images(); }, .how = How::signal, .sig = SIGKILL,
     .status = 128 + SIGKILL, .mtz = "earlier", .summary = Sum::kept, .gen_kept = true, .temporaries = true},
    // a full device is a fatal stop naming the file
    {.name = "GenerateFileOnAFullDevice",
     .setup =
         [](const fs::path& d) {
           fs::remove(d / "example.gen");
           fs::create_symlink("/dev/full", d / "example.gen");
           return four_images();
         },
     .status = 1, .message = "the generate file example.gen", .mtz = "earlier"},
    // (the stop comes with the first image's summary line)
    {.name = "SummaryOnAFullDevice", .setup = [](const fs::path&) { return four_images(); }, .how = How::summary_full,
     .status = 1, .message = "Cannot write the summary file /dev/full", .mtz = "101 True", .summary = Sum::kept},
    {.name = "StandardOutputOnAFullDevice", .setup = [](const fs::path&) { return four_images(); },
     .how = How::stdout_full, .status = 1, .message = "Cannot write standard output", .mtz = "101 True"},
    // a full disk or the file-size limit: the file that met it replaces
    // nothing and leaves no temporary (the other outputs lie elsewhere)
    {.name = "GenerateFileOnAFullDisk",
     .setup = [](const fs::path&) { return replace(four_images(), "HKLOUT example.mtz", "HKLOUT ../elsewhere.mtz"); },
     .how = How::full_disk, .status = 1, .message = "Cannot write the generate file example.gen", .mtz = "earlier",
     .summary = Sum::any, .gen_kept = true, .disk_kb = 400},
    {.name = "MtzFileOnAFullDisk",
     .setup = [](const fs::path&) { return replace(four_images(), "GENFILE example.gen", "GENFILE ../elsewhere.gen"); },
     .how = How::full_disk, .status = 1,
     .message = "Cannot write a reflection to the MTZ file example.mtz: No space left on device", .mtz = "earlier",
     .summary = Sum::any, .gen_kept = true, .absent = "could not be completed", .disk_kb = 400},
    {.name = "GenerateFileBeyondTheSizeLimit", .setup = [](const fs::path&) { return four_images(); },
     .how = How::size_limit, .status = 1, .message = "Cannot write the generate file example.gen", .mtz = "earlier",
     .gen_kept = true},
    {.name = "SizeLimitSignal", .setup = [](const fs::path&) { return four_images(); }, .how = How::size_signal,
     .status = 128 + SIGXFSZ, .mtz = "earlier", .summary = Sum::kept, .gen_kept = true},
    // a header that disagrees with the file's size is a damaged image
    {.name = "HeaderDisagreesWithTheFileSize",
     .setup =
         [](const fs::path& d) {
           std::string img = own_image(d, 3);
           img.replace(img.find("SIZE1=1024;"), 11, "SIZE1=2048;");
           put_image(d, 3, img);
           return four_images();
         },
     .status = 1, .message = "The image file run/sim_003.img is damaged", .mtz = "101 True"},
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

// At a terminal (a pseudo-terminal made by script(1)) an image with too few
// refinement spots asks whether to inspect it: N abandons the image without
// the batch advice, and the next image asks again.
TEST_F(RaveltOutputs, AtATerminalNoToInspectingAbandonsTheImage) {
  if (!fs::exists("/usr/bin/script")) GTEST_SKIP() << "no script(1) to make a pseudo-terminal";
  ASSERT_TRUE(g_shared != nullptr && g_shared->ready);
  TempDir dir("ravelt_fault_pty");
  prepare(dir.path());
  std::string in = replace(four_images(), "GAIN 1.0", "GAIN 100000");
  in = replace(in, "PROCESS 1 TO 4", "PROCESS 1 TO 2");
  write_file(dir / "ravelt.in", replace(in, "RUN\n", "RUN\nN\nN\n"));
  const auto r = run_program({"/usr/bin/script", "-qfec", "\"$RAVELT\" < ravelt.in", "/dev/null"}, "", dir.path(),
                             {"RAVELT=" + bin_path("ravelt")});
  if (!fs::exists(dir / "ravelt.lp")) GTEST_SKIP() << "no pseudo-terminal could be made: " << r.err;
  const std::string lp = read_file(dir / "ravelt.lp");
  std::size_t asked = 0;
  for (auto at = r.out.find("Do you want to inspect the image (Y/N) ?"); at != std::string::npos;
       at = r.out.find("Do you want to inspect the image (Y/N) ?", at + 1))
    ++asked;
  EXPECT_EQ(asked, 2u) << suite_test::tail_of(r.out, 3000);
  EXPECT_NE(lp.find("Refinement SPOTS found"), std::string::npos);
  EXPECT_EQ(lp.find("The failure to find at least"), std::string::npos) << "no advice after N";
  EXPECT_NE(lp.find("No reflection has been written by this run"), std::string::npos);
  EXPECT_NE(lp.find("END OF PROCESSING"), std::string::npos) << suite_test::tail_of(lp, 2000);
  EXPECT_EQ(read_file(dir / "example.mtz"), g_shared->earlier_mtz) << "the earlier MTZ file was replaced";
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
    case How::full_disk:
      // the run in a folder on a small file system of a private mount
      // namespace, its files copied back out before that ends
      script = "mkdir disk && unshare -rm /bin/sh -c 'mount -t tmpfs -o size=" + std::to_string(row.disk_kb) +
               "k tmpfs disk || exit 97; cp example.mtz SUMMARY example.gen adopted.mat ravelt.in disk/ && "
               "ln -s ../run disk/run && cd disk && \"$RAVELT\" < ravelt.in > ../ravelt.log 2> ../ravelt.err; "
               "echo $? > ../status; rm -f run ravelt.in adopted.mat; cp -a . ..'; "
               "if [ $? -eq 97 ] || [ ! -f status ]; then echo skip; else cat status; fi";
      break;
    case How::size_limit:
    case How::size_signal:
      // the log through a pipe to a reader outside the limit
      script = std::string("( ") + (row.how == How::size_limit ? "trap '' XFSZ; " : "") + "ulimit -f 400; " +
               ravelt + " < ravelt.in 2> ravelt.err; echo $? > status ) | cat > ravelt.log; cat status";
      break;
  }
  const auto r = run_program({"/bin/sh", "-c", script}, "", dir.path(), {"RAVELT=" + bin_path("ravelt")});
  ASSERT_EQ(r.status, 0) << r.err;
  if (r.out.rfind("skip", 0) == 0) GTEST_SKIP() << "no file system of its own can be made here";
  const std::string log = fs::exists(dir / "ravelt.log") ? read_file(dir / "ravelt.log") : "";
  const std::string err = read_file(dir / "ravelt.err");
  EXPECT_EQ(std::atoi(r.out.c_str()), row.status) << suite_test::tail_of(log, 3000) << err;
  EXPECT_TRUE(log.find(row.message) != std::string::npos || err.find(row.message) != std::string::npos)
      << row.message << "\n" << suite_test::tail_of(log, 3000) << err;
  if (*row.absent != '\0') {
    EXPECT_EQ(log.find(row.absent), std::string::npos) << row.absent << "\n" << suite_test::tail_of(log, 3000);
    EXPECT_EQ(err.find(row.absent), std::string::npos) << row.absent << "\n" << err;
  }
  if (std::string(row.mtz) == "earlier")
    EXPECT_EQ(read_file(dir / "example.mtz"), g_shared->earlier_mtz) << "the earlier MTZ file was replaced";
  else
    EXPECT_EQ(gemmi_batches(dir / "example.mtz"), row.mtz);
  if (row.summary == Sum::kept) {
    EXPECT_EQ(read_file(dir / "SUMMARY"), kEarlierSummary);
  } else if (row.summary == Sum::replaced) {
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
