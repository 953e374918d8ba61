// The refinement reports of kyp_merge (log tables, the cycle file, the cell
// groups before and after grouping) and the small shared routines, checked
// on hand-made jobs whose printed values are known.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "job.hpp"
#include "loggraph.hpp"
#include "reports.hpp"

namespace {

using namespace kyp::scaling;

// A stream in memory; text() closes it and returns what was written.
class Capture {
 public:
  // buf_ and size_ are declared before f_, so their initializers have run by the time the stream
  // is opened on them and cannot overwrite what it stores there.
  Capture() : f_(open_memstream(&buf_, &size_)) {}
  // The stream is closed first because closing still writes to the buffer; the buffer then belongs
  // to the caller and has to be freed separately.
  ~Capture() {
    if (f_) std::fclose(f_);
    std::free(buf_);
  }
  std::FILE* get() const { return f_; }
  // The buffer pointer and size are valid only after a flush, and may change with later output.
  // The stream itself stays open, so text() can be called again after more has been written.
  std::string text() {
    std::fflush(f_);
    return std::string(buf_, size_);
  }

 private:
  char* buf_ = nullptr;
  std::size_t size_ = 0;
  std::FILE* f_;
};

// Moves on by one character after a match, so overlapping matches count too: "aa" occurs twice in
// "aaa".
int count(const std::string& s, const std::string& what) {
  int n = 0;
  for (std::size_t p = s.find(what); p != std::string::npos; p = s.find(what, p + 1)) ++n;
  return n;
}

// Builds a job whose printed values can be worked out by hand. The log stream stays the caller's
// and must outlive the job's use of it; shifts and the other errors are left at their initial
// values.
ScaleJob job_of(int frames, std::FILE* log, int crystal_system, int print_iter, int cycles) {
  ScaleJob job;
  job.log = log;
  job.sb.crystal_system = crystal_system;
  job.sb.print_iter = print_iter;
  job.sb.nsteps_ref = cycles;
  job.frames.resize(frames);
  job.ref_res.value.resize(frames);
  job.ref_res.shift.resize(frames);
  job.ref_res.error.resize(frames);
  for (int f = 0; f < frames; ++f) {
    parameter& v = job.ref_res.value[f];
    // Frame f gets 1 + 0.5 f, so a printed scale also identifies its frame: 1.5 is frame 1, 5.0 is
    // frame 8.
    v.scale = 1.0f + 0.5f * f;
    v.B = -1.0f;
    v.mos = 0.15f;  // half width: printed 0.300000
    v.cell[0] = 0.02f;  // 1/50 A: printed 20.0000
    v.cell[1] = 0.025f;
    // Printed times 1000 like the cell value itself, hence 0.1000 in the expected rows.
    job.ref_res.error[f].cell[0] = 0.0001f;
    const float cell[6] = {50, 60, 70, 90, 90, 90};
    for (int i = 0; i < 6; ++i) job.frames[f].cell[i] = cell[i];
    job.frames[f].a_mat.mat[0].vec[0] = 0.02f;
  }
  return job;
}

TEST(RefinementReports, OnlyFinalIterationsReportedWhenPrintIterIsZero) {
  Capture log, cycles;
  ScaleJob job = job_of(2, log.get(), 2, 0, 2);
  sw scale_only;
  scale_only.scale = 1;
  // Iterations count from 0, so of the three calls below only the one with it = 2 is final and may
  // be reported.
  scale_only.niter = 3;
  for (int it = 0; it < 3; ++it)
    print_refinement_results(job, 0, it, scale_only, 0, cycles.get(), 1.5, 4.25f);
  sw postref;
  postref.rot[0] = postref.rot[1] = postref.rot[2] = 1;
  postref.rot_ref = 1;
  postref.niter = 2;
  // a converged cycle: the driver reports its last iteration as niter - 1
  print_refinement_results(job, 1, 1, postref, 1, cycles.get(), 1.0, 3.0f);
  const std::string l = log.text(), c = cycles.text();

  // The first cycle has index 0 and is titled CYCLE 1. The second is the last of nsteps_ref = 2
  // and carries the final title instead of a cycle number.
  EXPECT_EQ(count(l, "\n$TABLE: CYCLE 1; FINAL ITERATION:\n$GRAPHS:Scale v frame number:A:1,2:\n"), 1);
  EXPECT_EQ(count(l, "\n$TABLE: FINAL REFINED SCALE FACTOR, B FACTOR AND MOSAICITY:\n"), 1);
  EXPECT_EQ(count(l, "Refinement cycle:"), 0);
  // the scale-only cycle reports no geometry; the last one reports all of it
  EXPECT_EQ(count(l, "$TABLE: REFINED SETTING ANGLES:"), 1);
  EXPECT_EQ(count(l, "FINAL REFINED ORIENTATION MATRICES"), 1);
  EXPECT_EQ(count(l, "FRAME   a[0][0]"), 1);
  // print_iter 0: no per-parameter cell table, the frame cell table once
  EXPECT_EQ(count(l, "a-axis     error"), 0);
  EXPECT_EQ(count(l, "      N   a-axis   shift   b-axis"), 1);
  const std::size_t text = l.find("\n$TEXT:FINAL REFINED CELL PARAMETERS: $$ $$\n");
  ASSERT_NE(text, std::string::npos);
  // The closing mark is four characters long, so finding it at size - 4 proves that nothing
  // follows it.
  EXPECT_EQ(l.rfind("\n$$\n"), l.size() - 4);  // the text block is the last thing written
  // Columns are frame, scale, error, shift and B, here for frame 1.
  EXPECT_NE(l.find("      1   1.500000   0.000000   0.000000  -1.000000"), std::string::npos);

  // Four calls were made but only two were final, and the cycle file gets one entry for each of
  // those.
  EXPECT_EQ(count(c, "nfr = 2\n"), 2);
  EXPECT_NE(c.find("nfr = 2\nscale = 1\nB = 0\nmos = 0\nrotX = 0\nrotY = 0\nrotZ = 0\ncell = 0\n"
                   "Chi-squared =   1.500000e+00\nR-factor =             4.25%\n"),
            std::string::npos);
  EXPECT_NE(c.find("      0   1.000000  -1.000000   0.300000\n 0.02000000 0.00000000"),
            std::string::npos);
  EXPECT_NE(c.find("rotX = 1\nrotY = 1\nrotZ = 1\ncell = 0\n"), std::string::npos);
}

TEST(RefinementReports, EveryIterationAndTheCellTableOfEachCrystalSystem) {
  struct Case {
    int system;
    const char* heading;
    const char* row;  // frame 0: a* = 0.02 1/A and its error times 1000
  };
  // The rows check how many columns a system prints as well as their values. Those for systems 3
  // and 5 end in a line break, so an extra axis after c or a would fail the match; the others are
  // only the start of a longer row.
  const Case cases[] = {
      {0, "      N     a-axis     error     shift     b-axis     error     shift     c-axis",
       "      0   20.0000   0.1000   0.0000   25.0000   0.0000   0.0000"},
      {1, "      N     angle    error    shift\n", "      0   20.0000   0.1000   0.0000   25.0000"},
      {2, "      N     a-axis     error     shift     b-axis", "      0   20.0000   0.1000"},
      {3, "      N     a-axis     error     shift     c-axis     error     shift\n",
       "      0   20.0000   0.1000   0.0000   25.0000   0.0000   0.0000\n"},
      {4, "      N     a-axis     error     shift     c-axis     error     shift\n",
       "      0   20.0000   0.1000   0.0000   25.0000"},
      {5, "      N     a-axis     error     shift\n", "      0   20.0000   0.1000   0.0000\n"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.system);
    Capture log, cycles;
    ScaleJob job = job_of(1, log.get(), k.system, 1, 1);
    sw cell;
    cell.cell = 1;
    cell.niter = 2;
    print_refinement_results(job, 0, 0, cell, 1, cycles.get(), 1.0, 1.0f);
    const std::string l = log.text();
    // Position 0 means that nothing precedes the heading. With print_iter 1, iteration 0 of 2 is
    // reported although it is not the final one.
    EXPECT_EQ(l.find(" \nRefinement cycle: 0   Iteration: 0  \n\n"), 0u);
    EXPECT_NE(l.find(k.heading), std::string::npos);
    EXPECT_NE(l.find(k.row), std::string::npos);
    // a reported iteration that is not final: rows without a scale title
    EXPECT_EQ(count(l, "$TABLE: CYCLE"), 0);
    EXPECT_EQ(count(l, "      N      scale      error"), 1);
    EXPECT_EQ(count(l, "$TABLE: REFINED SETTING ANGLES:"), 1);
    EXPECT_EQ(count(l, "FRAME   a[0][0]"), 0);
    EXPECT_EQ(count(cycles.text(), "nfr = 1\n"), 1);
  }
  Capture log, cycles;
  // Valid systems run from 0 to 5, so 6 is the first value without a cell table.
  ScaleJob job = job_of(1, log.get(), 6, 1, 1);
  sw cell;
  cell.cell = 1;
  cell.niter = 1;
  try {
    print_refinement_results(job, 0, 0, cell, 1, cycles.get(), 1.0, 1.0f);
    // Reached only if the call returns normally; without it, a missing stop would pass unnoticed.
    FAIL() << "an unknown crystal system must stop the run";
  } catch (const JobStop& s) {
    EXPECT_EQ(s.status, 1);
    EXPECT_NE(log.text().find("ERROR: crystal system is not recognized in function "
                              "\"print_refinement_results\"\n"),
              std::string::npos);
  }
}

TEST(RefinementReports, CellGroupListsBreakLinesAtMultiplesOfEight) {
  Capture log;
  ScaleJob job = job_of(12, log.get(), 2, 0, 1);
  for (int f = 0; f < 12; ++f) job.frames[f].rot.vec[2] = 1.5f;
  // The last two arguments are the first and last frame of the group, both included: 8 to 11 gives
  // the four values expected in each list.
  print_old_param(job, 1, 8, 11);
  print_new_param(job, 1, 8, 11);
  const std::string l = log.text();
  EXPECT_EQ(l.find("\nCell and Setting parameters for group 1 before grouping.\n"
                   "A-axis [Angstrom]:\n    50.000     50.000     50.000     50.000 \n\n"
                   "B-axis [Angstrom]:\n    60.000 "),
            0u);
  EXPECT_NE(l.find("\nCell parameters for group 1 after grouping.\n"
                   "a, b, c [Angstrom]:    50.000     60.000     70.000 \n"
                   "alpha, beta, gamma [deg]:    90.000     90.000     90.000 \n"
                   "\nSetting angles for frames in group 1 after grouping.\n\n"),
            std::string::npos);
  EXPECT_NE(l.find("rotZ [deg]:\n      1.500       1.500       1.500       1.500 \n\n"),
            std::string::npos);
}

TEST(RefinementReports, InitialValuesEightToALine) {
  Capture log;
  ScaleJob job = job_of(9, log.get(), 2, 0, 1);
  print_initial_values(job);
  const std::string l = log.text();
  // The expected text starts with the scale of frame 0, and position 0 shows that the scales are
  // printed before the other initial values.
  EXPECT_EQ(l.find(" \n\n Initial scale factors:  \n\n   1.00000  "), 0u);
  // the ninth frame (index 8) opens a new line
  EXPECT_NE(l.find("   4.50000  \n   5.00000   \n\n "), std::string::npos);
  EXPECT_NE(l.find(" \n\n Initial mosaicities (deg):  \n\n    0.3000  "), std::string::npos);
  EXPECT_EQ(count(l, "Initial setting angles"), 0);  // no post-refinement asked for
}

TEST(SmallRoutines, BannerLoggraphBlocksResolutionAndStatus) {
  Capture log;
  banner(log.get(), "T");
  const std::string stars(58, '*');
  EXPECT_EQ(log.text(), "\n" + stars + "\n\nT\n\n" + stars + "\n\n\n");

  Capture blocks;
  // Both functions return the number of characters written, and an empty title still gives a
  // complete block of 15 + 4.
  EXPECT_EQ(kyp::begin_table(blocks.get(), ""), 15);
  EXPECT_EQ(kyp::end_table(blocks.get()), 4);
  EXPECT_EQ(blocks.text(), "\n$TEXT:: $$ $$\n\n$$\n");

  // Reciprocal axes on the diagonal make the spacing easy to check: 1 / sqrt((3/60)^2 + (4/70)^2)
  // is about 13.17 for (0, 3, 4).
  matrix_3x3 a{};
  a.mat[0].vec[0] = 1 / 50.0f;
  a.mat[1].vec[1] = 1 / 60.0f;
  a.mat[2].vec[2] = 1 / 70.0f;
  EXPECT_NEAR(get_resolution(a, 1, 0, 0), 50.0f, 1e-4);
  EXPECT_NEAR(get_resolution(a, 0, 3, 4), 1 / std::sqrt(9 / 3600.0 + 16 / 4900.0), 1e-4);
  // Both limits belong to the accepted range; 0 means inside and 1 outside.
  const float lim[2] = {2.0f, 30.0f};
  EXPECT_EQ(resolution_test(lim, 2.0f), 0);
  EXPECT_EQ(resolution_test(lim, 30.0f), 0);
  EXPECT_EQ(resolution_test(lim, 1.99f), 1);
  EXPECT_EQ(resolution_test(lim, 30.5f), 1);

  // The strength test comes before the code: a weak intensity gives 1 even with code 0, as in the
  // last row, and only a strong one with code 0 gives 2. Codes 1 and 12 both give 0 when strong.
  struct Row {
    int code;
    float intensity, error;
    int status;
  };
  // cutoff 2: an intensity of exactly twice its error is strong
  for (const Row& r : {Row{1, 20, 10, 0}, Row{1, 19.9f, 10, 1}, Row{0, 20, 10, 2},
                       Row{12, 50, 10, 0}, Row{0, 5, 10, 1}}) {
    // Starts at a value that no row expects, so a call that leaves status unset is noticed.
    int status = -1;
    flags(r.code, status, r.intensity, r.error, 2.0f);
    EXPECT_EQ(status, r.status) << r.code << " " << r.intensity;
  }
}

}  // namespace
