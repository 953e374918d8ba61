// Indexing control input: keywords, their messages, geometry fields,
// targets and the peaks-file names built from a parameter file.
#include "index_control.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "exit_cleanly.hpp"
#include "test_support.hpp"

namespace {

namespace ic = kyp::index_control;

const char* kComplete =
    "CELL 150\n"
    "OMFILE out.om\n"
    "RESOLUTION 50 2\n"
    "MODE AUTOMATIC\n"
    "WAVELENGTH 1.0\n"
    "RASTERSIZE 0.1\n"
    "DISTANCE 100\n"
    "BEAMSTOP S 1020 R 1000\n"
    "FILM_ROTATION 0\n"
    "SSCALE 1\n"
    "PEAKS a.peaks 0 1\n";

// What one call of the reader left behind. result starts at -1, which is neither the 1 of accepted
// input nor the 0 of refused input, so a result that was never set fails both checks. Only the
// first target_count entries of targets carry data.
struct Parsed {
  int result = -1;
  std::string out;
  ic::index_control control;
  kyp::index_geometry geometry;
  int target_count = 0;
  kyp::target_vector targets[ic::MAX_TARGETS];
};

// Runs the reader on a string instead of a file: fmemopen wraps the text in a stream, and the
// const_cast is sound because mode "r" never writes to the buffer. The stream borrows the text, so
// it is closed before returning, while the caller's string still exists.
Parsed parse(const std::string& text) {
  Parsed p;
  std::FILE* f = fmemopen(const_cast<char*>(text.data()), text.size(), "r");
  // Text still buffered by earlier code has to go out before the switch, or it could be counted as
  // the reader's output.
  std::fflush(stdout);
  testing::internal::CaptureStdout();
  p.result = ic::read_control_do_read(f, &p.control, &p.geometry, &p.target_count, p.targets);
  // The reader's own buffered output must reach the capture before it is collected.
  std::fflush(stdout);
  p.out = testing::internal::GetCapturedStdout();
  std::fclose(f);
  return p;
}

TEST(IndexControl, CompleteInputIsAccepted) {
  const Parsed p = parse(kComplete);
  EXPECT_EQ(p.result, 1) << p.out;
  // Accepted input is silent, so any stray message counts as a failure here.
  EXPECT_EQ(p.out, "");
  EXPECT_FLOAT_EQ(p.control.max_cell, 150);
  EXPECT_EQ(p.control.omfile, "out.om");
  EXPECT_FLOAT_EQ(p.control.d_max, 50);
  EXPECT_FLOAT_EQ(p.control.d_min, 2);
  // Mode 0 is automatic and mode 1 is target cell, as the mode words tested further down show.
  EXPECT_EQ(p.control.mode, 0);
  EXPECT_FLOAT_EQ(p.geometry.wavelength, 1.0f);
  EXPECT_FLOAT_EQ(p.geometry.pixel_size, 0.1f);
  EXPECT_FLOAT_EQ(p.geometry.distance, 100);
  // The S value goes to beam_x and the R value to beam_y. The two numbers differ so that a swap
  // would show.
  EXPECT_FLOAT_EQ(p.geometry.beam_x, 1020);
  EXPECT_FLOAT_EQ(p.geometry.beam_y, 1000);
  EXPECT_FLOAT_EQ(p.geometry.y_scale, 1);
  ASSERT_EQ(p.control.files.size(), 1u);
  EXPECT_EQ(p.control.files[0].name, "a.peaks");
  // Targets are made only in target cell mode, so this automatic input has none.
  EXPECT_EQ(p.target_count, 0);
}

// One line appended to the complete input: the message it must print (empty
// for none) and whether the input stays valid.
struct LineCase {
  std::string line;
  // Compared with the whole captured output, not searched for in it, so a second message for the
  // same line also fails the case.
  std::string message;
  int result;
};

// Each case parses the complete input afresh with one line added, so no error can come from a
// missing keyword or from an earlier case. Keywords are read without regard to case, and the
// unknown GEOMETRY word is reported in upper case: flat gives FLAT. The peaks name of 100 letters
// is one over the limit of 99.
TEST(IndexControl, LineMessages) {
  const std::vector<LineCase> cases = {
      {"cell 120", "", 1},
      {"CELL", "Error in line 12 in the control input file: No data after CELL keyword\n", 0},
      {"OMFILE", "Error in line 12 in the control input file: No filename after OMFILE keyword\n",
       0},
      {"RESOLUTION",
       "Error in line 12 in the control input file: No data after RESOLUTION keyword\n", 0},
      {"RESOLUTION 3",
       "Error in line 12 in the control input file: Not enough or wrong parameters after "
       "RESOLUTION keyword\n",
       0},
      {"FOO 1", "Error in line 12 in the control input file: Keyword FOO unknown\n", 0},
      {"GEOMETRY flat", "Error in line 12 in the control input file: Keyword FLAT unknown\n", 0},
      {"GEOMETRY cylinder", "", 1},
      {"# comment", "", 1},
      {"##PARAMETER_FILE x", "", 1},
      {"   ", "", 1},
      {"##parameter_file",
       "Error in line 12 in the control input file:\n     No filename after PARAMETER_FILE "
       "keyword\n",
       0},
      {"WAVELENGTH", "Error in line 12 in the input data file: No data after WAVELENGTH keyword\n",
       0},
      {"RASTERSIZE", "Error in line 12 in the input data file: No data after RASTERSIZE keyword\n",
       0},
      {"DISTANCE", "Error in line 12 in the input data file: No data after DISTANCE keyword\n", 0},
      {"TWOTHETA", "Error in line 12 in the input data file: No data after TWOTHETA keyword\n", 0},
      {"SSCALE", "Error in line 12 in the input data file: No data after SSCALE keyword\n", 0},
      {"FILM_ROTATION",
       "Error in line 12 in the input data file: No data after FILM_ROTATION keyword\n", 0},
      {"ROTATION_OFFSETS 1 2",
       "Error in line 12 in the input data file: too few items after ROTATION_OFFSETS keyword\n",
       0},
      {"BEAMSTOP", "Error in line 12 in the control input file: No data after BEAMSTOP keyword\n",
       0},
      {"BEAMSTOP S 10 R",
       "Error in line 12 in the control input file: Not enough or wrong parameters after "
       "BEAMSTOP keyword\n",
       0},
      {"BEAMSTOP R 10 R 20",
       "Error in line 12 in the input data file: Wrong parameters after BEAMSTOP  and S "
       "keyword\n",
       0},
      {"BEAMSTOP S 10 S 20",
       "Error in line 12 in the control input file: Wrong parameters after BEAMSTOP  and R "
       "keyword\n",
       0},
      {"PEAKS", "Error in line 12 in the control input file: No filename after PEAKS keyword\n", 0},
      {"PEAKS b.peaks 3",
       "Error in line 12 in the control input file: Not enough or wrong parameters after PEAKS "
       "keyword\n",
       0},
      {"PEAKS b.peaks 3 4 extra",
       "Error in line 12 in the control input file: Too many parameters after PEAKS keyword\n", 0},
      {"PEAKS " + std::string(100, 'p') + " 0 1",
       "Error in line 12 in the control input file: peaks file name longer than 99 characters "
       "(limit PEAKS_NAME_SIZE): " +
           std::string(100, 'p') + "\n",
       0},
      {"TARGET_CELL 1 2 3", "Error in input line 12: Bad parameters after TARGET_CELL keyword\n",
       0},
      {"TARGET_SYM P", "Error in input line 12: Bad parameters after TARGET_SYM keyword\n", 0},
  };
  for (const LineCase& c : cases) {
    const Parsed p = parse(std::string(kComplete) + c.line + "\n");
    // The appended line is streamed into the failure text, since the loop gives no other hint of
    // which case failed.
    EXPECT_EQ(p.out, c.message) << c.line;
    EXPECT_EQ(p.result, c.result) << c.line;
  }
}

// With PEAKS alone, the other ten keywords are each reported, and in this fixed order, because the
// whole output is compared. The reader does not stop at the first missing one.
TEST(IndexControl, MissingKeywordsAreEachReported) {
  const Parsed p = parse("PEAKS a.peaks 0 1\n");
  EXPECT_EQ(p.result, 0);
  std::string expected;
  for (const char* k : {"CELL", "OMFILE", "RESOLUTION", "MODE", "WAVELENGTH", "RASTERSIZE",
                        "DISTANCE", "BEAMSTOP", "FILM_ROTATION", "SSCALE"})
    expected += std::string("Error in the control input file: Keyword ") + k + " is missing\n";
  EXPECT_EQ(p.out, expected);
  // The reverse case: PEAKS is the one left out. Other missing keywords are reported too, so the
  // text is searched rather than compared.
  EXPECT_NE(parse("CELL 100\n").out.find("Keyword PEAKS is missing"), std::string::npos);
}

TEST(IndexControl, ValuesAndGeometryFields) {
  // Resolution in either order, beam S/R in either order, mode words.
  for (const char* res : {"RESOLUTION 2.0 50\n", "RESOLUTION 50 2.0\n"}) {
    // A repeated keyword is no error; the added line is read after the one in the complete input.
    // The larger number becomes d_max whichever comes first, so "2.0 50" still gives 50 and 2.
    const Parsed p = parse(std::string(kComplete) + res);
    EXPECT_FLOAT_EQ(p.control.d_max, 50);
    EXPECT_FLOAT_EQ(p.control.d_min, 2);
  }
  for (const char* beam : {"BEAMSTOP S 1020 R 1000\n", "BEAMSTOP R 1000 S 1020\n"}) {
    const Parsed p = parse(std::string(kComplete) + beam);
    EXPECT_FLOAT_EQ(p.geometry.beam_x, 1020);
    EXPECT_FLOAT_EQ(p.geometry.beam_y, 1000);
  }
  // The mode word may be in lower case. An unknown word or no word at all ends in mode 0,
  // automatic.
  const std::vector<std::pair<std::string, int>> modes = {
      {"MODE automatic", 0}, {"MODE target_cell", 1}, {"MODE other", 0}, {"MODE", 0}};
  for (const auto& [line, mode] : modes)
    EXPECT_EQ(parse(std::string(kComplete) + line + "\n").control.mode, mode) << line;

  // These lines follow the complete input, so FILM_ROTATION 30 replaces the 0 given there, while
  // PEAKS adds a second file instead of replacing the first.
  const Parsed p = parse(std::string(kComplete) +
                         "FILM_ROTATION 30\nROTATION_OFFSETS 1 2 3\nTWOTHETA 15\nPEAKS b 10 0\n");
  // The rotation, the offsets and two_theta keep the degrees of the input; only the peaks files'
  // phi angles are turned into radians.
  EXPECT_FLOAT_EQ(p.geometry.film_rotation, 30);
  const float c = std::cos(30 * M_PI / 180);
  const float s = std::sin(30 * M_PI / 180);
  // Read as two rows of two, these are a rotation by 30 degrees and its transpose, which is also
  // its inverse: 0.866, -0.5, 0.5, 0.866 against 0.866, 0.5, -0.5, 0.866. The two must stay a
  // matched pair, or going to the detector and back would not return the same point.
  const float lab[4] = {c, -s, s, c};
  const float det[4] = {c, s, -s, c};
  for (int i = 0; i < 4; ++i) {
    EXPECT_NEAR(p.geometry.det_to_lab[i], lab[i], 1e-6);
    EXPECT_NEAR(p.geometry.lab_to_det[i], det[i], 1e-6);
  }
  EXPECT_FLOAT_EQ(p.geometry.offset1, 1);
  EXPECT_FLOAT_EQ(p.geometry.offset2, 2);
  EXPECT_FLOAT_EQ(p.geometry.offset3, 3);
  EXPECT_FLOAT_EQ(p.geometry.two_theta, 15);
  ASSERT_EQ(p.control.files.size(), 2u);
  // The line gave "10 0", and the smaller angle is stored as the start: 0 to 10 degrees, or 0 to
  // 0.1745 radians.
  EXPECT_NEAR(p.control.files[1].phi_start, 0.0, 1e-7);
  EXPECT_NEAR(p.control.files[1].phi_end, 10 * M_PI / 180, 1e-6);
}

// Checks the lengths made from a cell of 100 and a centring letter. A target stores the reciprocal
// of its length in d, so 70.71 is held as about 0.01414.
TEST(IndexControl, TargetLengthsFromCellAndSymmetry) {
  struct Case {
    std::string sym;
    std::vector<float> lengths;
  };
  // Centring shortens the vectors: half a face diagonal is 141.42 / 2 = 70.71 for F, and half the
  // body diagonal is 173.2 / 2 = 86.6 for I. The order of the list is checked as well, and the
  // repeated lengths are separate targets.
  const std::vector<Case> cases = {
      {"F cubic", {70.71f, 100, 122.47f, 70.71f, 70.71f}},
      {"f cubic", {100, 141.42f, 173.205f, 100, 100}},  // lower-case letter: primitive row
      {"I CUBIC", {86.6f, 100, 141.42f, 86.6f, 86.6f}},
      {"P triclinic", {100, 100, 100}},
      {"C orthorhombic", {70.7107f, 100, 100, 100}},
  };
  for (const Case& c : cases) {
    // The cell's numbers may be joined by underscores, as here, or separated by spaces, as in the
    // last check of this test.
    const Parsed p =
        parse(std::string(kComplete) +
              "MODE TARGET_CELL\nTARGET_CELL 100_100_100_90_90_90\nTARGET_SYM " + c.sym + "\n");
    EXPECT_EQ(p.result, 1) << p.out;
    // Must stop the test on a mismatch, since the loop below would otherwise read targets that
    // were never filled.
    ASSERT_EQ(p.target_count, static_cast<int>(c.lengths.size())) << c.sym;
    for (std::size_t i = 0; i < c.lengths.size(); ++i)
      EXPECT_NEAR(1.0f / p.targets[i].d, c.lengths[i], 0.01) << c.sym << " " << i;
  }
  // No targets in automatic mode.
  EXPECT_EQ(parse(std::string(kComplete) + "TARGET_CELL 100 100 100 90 90 90\n").target_count, 0);
}

TEST(IndexControl, PeaksFilesFromParameterFile) {
  suite_test::TempDir dir("index_control");
  // The parameter file is named without a directory in the input, so the test has to run inside
  // the temporary one.
  suite_test::ScopedCwd cwd(dir.path());
  suite_test::write_file(dir / "run.param",
                         "Image_Prefix lyso\nRun_Number 2\nFile_Suffix img\n"
                         "Start_Image_Number 1\nStart_Angle 0\nDelta_Phi 1\nKYP_Frames 1_5:90\n"
                         "END OF PARAMETER FILE\n");
  // PEAKS without a name is an error by itself, but after a parameter file it takes the names and
  // angles from that file.
  const std::string input = std::string(kComplete) + "##parameter_file run.param\nPEAKS\n";
  const Parsed p = parse(input);
  EXPECT_EQ(p.result, 1) << p.out;
  // The a.peaks entry of the complete input stays first, followed by one entry for each of the
  // frames 1 and 5.
  ASSERT_EQ(p.control.files.size(), 3u);
  // The name is prefix, run number, image number padded to three digits, suffix and ".peaks", so
  // image 1 becomes lyso_2_001.img.peaks.
  EXPECT_EQ(p.control.files[1].name, "lyso_2_001.img.peaks");
  EXPECT_NEAR(p.control.files[1].phi_start, 0.0, 1e-7);
  EXPECT_NEAR(p.control.files[1].phi_end, M_PI / 180, 1e-6);
  EXPECT_EQ(p.control.files[2].name, "lyso_2_005.img.peaks");
  // Counting on from image 1 at 0 degrees in steps of 1, frame 5 would start at 4 degrees. The
  // ":90" after it sets the start instead, and Delta_Phi then gives the end, 91.
  EXPECT_NEAR(p.control.files[2].phi_start, 90 * M_PI / 180, 1e-5);
  EXPECT_NEAR(p.control.files[2].phi_end, 91 * M_PI / 180, 1e-5);
  EXPECT_NE(p.out.find("Peaks file lyso_2_005.img.peaks, angle   90.00 to   91.00\n"),
            std::string::npos);

  // A prefix so long that the names do not fit their entries is refused.
  suite_test::write_file(dir / "long.param",
                         "Image_Prefix " + std::string(95, 'x') +
                             "\nFile_Suffix img\nStart_Image_Number 1\nStart_Angle 0\n"
                             "Delta_Phi 1\nKYP_Frames 1\nEND OF PARAMETER FILE\n");
  // The prefix takes 95 of the 99 characters allowed, and ".img.peaks" alone needs ten more.
  const Parsed q = parse(std::string(kComplete) + "##parameter_file long.param\nPEAKS\n");
  EXPECT_EQ(q.result, 0);
  // Only a.peaks remains: a refused name leaves no partial entry in the list.
  EXPECT_EQ(q.control.files.size(), 1u);
  EXPECT_NE(q.out.find("longer than 99 characters"), std::string::npos) << q.out;

  // Without Image_Prefix the parameter file is bad.
  suite_test::write_file(dir / "bad.param", "Run_Number 2\nEND OF PARAMETER FILE\n");
  const Parsed b = parse(std::string(kComplete) + "##parameter_file bad.param\nPEAKS\n");
  EXPECT_NE(b.out.find("Error - bad parameter file bad.param\n"), std::string::npos) << b.out;
  EXPECT_EQ(b.result, 0);
}

// The complete input already names one peaks file, so MAX_PEAKS_FILES more goes exactly one over
// the limit.
TEST(IndexControl, TooManyPeaksFilesEndTheProgram) {
  std::string input = kComplete;
  for (int i = 0; i < ic::MAX_PEAKS_FILES; ++i) input += "PEAKS p" + std::to_string(i) + " 0 1\n";
  suite_test::TempDir dir("index_control_limit");
  suite_test::ScopedCwd cwd(dir.path());
  // The reader ends the process here, so it runs in a child process and the test itself goes on.
  // The directory is changed beforehand so that POST_ERROR lands in the temporary one, where the
  // parent reads it. The stream is not closed because the call is not expected to return.
  EXPECT_EXIT(
      {
        std::FILE* f = fmemopen(const_cast<char*>(input.data()), input.size(), "r");
        ic::index_control c;
        kyp::index_geometry g;
        int n = 0;
        kyp::target_vector t[ic::MAX_TARGETS];
        ic::read_control_do_read(f, &c, &g, &n, t);
      },
      ::testing::ExitedWithCode(2), "");
  // rfind with position 0 can match only at the start, so this checks how the file begins and
  // allows more text after it.
  EXPECT_EQ(
      suite_test::read_file(dir / "POST_ERROR").rfind("Error: peaks from too many files\n", 0), 0u);
}

// A third number on a "KYP-PF A1.0" line is the peak's counts, its weight
// where peaks are joined; 1 where it is missing or not positive.
TEST(IndexControl, ReadRsTakesThePeaksCounts) {
  suite_test::TempDir dir("read_rs_counts");
  suite_test::write_file(dir / "a.peaks",
                         "KYP-PF A1.0\n10.25 20.5 300\n30 40\n1 2 -5\n3 4 x\n");
  std::vector<kyp::index_spot> spots;
  std::vector<float> counts;
  // The return value is the number of peaks read. Neither the negative nor the unreadable third
  // number makes a line invalid; both only fall back to 1.
  EXPECT_EQ(ic::read_rs({(dir / "a.peaks").string(), 0, 0}, spots, &counts), 4);
  ASSERT_EQ(counts.size(), 4u);
  EXPECT_FLOAT_EQ(spots[0].x, 20.5f);
  EXPECT_FLOAT_EQ(spots[0].y, 10.25f);
  // counts runs parallel to spots, one entry for each peak in file order.
  EXPECT_EQ(counts, (std::vector<float>{300, 1, 1, 1}));
}

TEST(IndexControl, ReadRsTakesBothPeaksLayouts) {
  suite_test::TempDir dir("read_rs");
  suite_test::write_file(dir / "a.peaks", "KYP-PF A1.0\n10 20 \n30 40\n");
  suite_test::write_file(dir / "b.peaks", "KYP-PF A2.0\n5.5 6.5 0.25\n");
  suite_test::write_file(dir / "c.peaks", "not a peaks file\n1 2\n");
  ic::index_control c;
  // Each entry is a name with its phi start and end. The A1.0 layout has no angle of its own, so
  // its spots take these.
  c.files = {{(dir / "a.peaks").string(), 0.1f, 0.2f}, {(dir / "b.peaks").string(), 1, 2}};
  std::vector<kyp::index_spot> spots;
  // Captured only to keep the reader's report out of the test log; the text is dropped.
  testing::internal::CaptureStdout();
  EXPECT_EQ(ic::read_multiple_rs(c, spots), 3);
  testing::internal::GetCapturedStdout();
  ASSERT_EQ(spots.size(), 3u);
  // Row then column: x is the column.
  EXPECT_FLOAT_EQ(spots[0].x, 20);
  EXPECT_FLOAT_EQ(spots[0].y, 10);
  EXPECT_FLOAT_EQ(spots[0].phi_start, 0.1f);
  EXPECT_FLOAT_EQ(spots[1].phi_end, 0.2f);
  // The A2.0 layout gives x first, unlike the row and column of A1.0.
  EXPECT_FLOAT_EQ(spots[2].x, 5.5f);
  // The third number on an A2.0 line is the peak's own angle and wins over the start of 1 given in
  // the entry.
  EXPECT_FLOAT_EQ(spots[2].phi_start, 0.25f);

  std::vector<kyp::index_spot> none;
  // An unknown first line and a file that cannot be opened raise the same exception type.
  EXPECT_THROW(ic::read_rs({(dir / "c.peaks").string(), 0, 0}, none), kyp::IndexInputError);
  EXPECT_THROW(ic::read_rs({(dir / "missing.peaks").string(), 0, 0}, none), kyp::IndexInputError);
}

TEST(IndexControl, ReadRsNamesEveryLineItCannotRead) {
  suite_test::TempDir dir("read_rs_bad");
  struct Case {
    const char* file;  // whole peaks file
    int spots;         // -1: refused
    const char* message;
  };
  // The first case shows what is tolerated: empty and whitespace lines, exponents and words after
  // the coordinates. A number must fill its whole word, so 34abc is refused, and nan or inf reads
  // as a number but fails the check for finite values. A2.0 needs three numbers where A1.0 needs
  // two.
  const Case cases[] = {
      {"KYP-PF A1.0\n10 20\n\n \t\n1e1 2 more words\n", 2, nullptr},
      {"KYP-PF A1.0\n10 20\nabc\n", -1, "line 3 is not a peak: \"abc\""},
      {"KYP-PF A1.0\n10 x\n", -1, "line 2 is not a peak"},
      {"KYP-PF A1.0\n10 34abc\n", -1, "line 2 is not a peak"},
      {"KYP-PF A1.0\n10 20\nnan 5\n", -1, "line 3 holds a coordinate that is not a finite"},
      {"KYP-PF A1.0\n5 -inf\n", -1, "line 2 holds a coordinate that is not a finite"},
      {"KYP-PF A2.0\n1 2\n", -1, "line 2 is not a peak"},
      {"KYP-PF A2.0\n1 2 nan\n", -1, "line 2 holds a coordinate that is not a finite"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    suite_test::write_file(dir / "p.peaks", c.file);
    std::vector<kyp::index_spot> spots;
    // Accepted cases leave the loop here. They carry a null message, which must not reach the
    // search below, so a refused case always needs a text.
    if (c.spots >= 0) {
      EXPECT_EQ(ic::read_rs({(dir / "p.peaks").string(), 0, 0}, spots), c.spots);
      continue;
    }
    try {
      ic::read_rs({(dir / "p.peaks").string(), 0, 0}, spots);
      // Reached only if read_rs returned normally for a file it should refuse.
      ADD_FAILURE() << "accepted";
    } catch (const kyp::IndexInputError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find("p.peaks"), std::string::npos) << e.what();
    }
  }
}

}  // namespace
