// session_import: the keyword table, the stops at PROF and at an empty
// line, the cell from the matrix file; refit_harvest: the last refinement
// block, the results file as the GUI reads it, and its failures.
#include "session_logs.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "utils_fixture.hpp"

namespace {

using namespace utils_test;

// The cell is the six numbers on the eighth line. Tests depend on that place and on the text
// "78.100", which one of them replaces.
const char* const kMatrix =
    "  0.0100  0.0000  0.0000\n"
    "  0.0000  0.0100  0.0000\n"
    "  0.0000  0.0000  0.0200\n"
    "   0.000   0.000   0.000\n"
    "  1.0000  0.0000  0.0000\n"
    "  0.0000  1.0000  0.0000\n"
    "  0.0000  0.0000  1.0000\n"
    "   78.100    78.200    37.300    90.000    90.000    90.000\n"
    "   0.000   0.000   0.000\n";

// Returns only what was printed and drops the status. pfile_peek stops at the first missing tag,
// so a tag that was not stored shows up as a shorter string in the comparison.
std::string peek(const TempDir& dir, const std::vector<std::string>& tags) {
  std::vector<std::string> args{"p.param"};
  args.insert(args.end(), tags.begin(), tags.end());
  return run_util("pfile_peek", args, dir).out;
}

TEST(SessionImport, KeywordTableStopsAndCell) {
  TempDir dir("session");
  // Beam_X and Distance start with other values, so the import has to replace these two, while the
  // remaining tags have to be added.
  write_file(dir / "p.param",
             param_text({{"Beam_X", "1.0 # beam from the viewer"}, {"Distance", "100.0"}}));
  write_file(dir / "lyso.mat", kMatrix);
  write_file(dir / "saved",
             "BEAM 94.1 95.2\n"
             "DISTANCE 150.0\n"
             "wavelength 1.5418\n"
             "Resolution 1.8\n"  // mixed case: ignored
             "RESOL 2.1 LOW 20\n"
             "twotheta 0.0\n"
             "MOSAIC 0.25\n"
             "SYMMETRY 96\n"
             "MATRIX lyso.mat\n"
             "IDENT lyso\n"  // not in the table
             "PROFILE TOLERANCE 20\n"
             "DISTANCE 999.0\n");
  auto r = run_util("session_import", {"saved", "p.param"}, dir);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  // Values are stored as the text in the saved file, 150.0 and not 150. Distance is not 999.0
  // because that line stands after PROFILE, and RESOL gives only its first number, 2.1.
  EXPECT_EQ(peek(dir, {"Beam_X", "Beam_Y", "Distance", "Wavelength", "Resolution", "Twotheta",
                       "Ravelt_Mosaic", "Space_group_number"}),
            "94.1 95.2 150.0 1.5418 2.1 0.0 0.25 96");
  EXPECT_EQ(peek(dir, {"Cell_A", "Cell_B", "Cell_C", "Cell_Alpha", "Cell_Beta", "Cell_Gamma"}),
            "78.100 78.200 37.300 90.000 90.000 90.000");
  // Replacing the value keeps the comment behind it.
  EXPECT_NE(read_file(dir / "p.param").find("Beam_X  94.1   # beam from the viewer\n"),
            std::string::npos)
      << read_file(dir / "p.param");

  // An empty line ends the import; "beamx" counts as BEAM; "Beam" does not.
  write_file(dir / "p.param", param_text({{"Distance", "100.0"}}));
  write_file(dir / "saved", "Beam 1 2\nbeamx 10.5 11.5\ndista 120.0\n\nDISTA 999.0\n");
  r = run_util("session_import", {"saved", "p.param"}, dir);
  EXPECT_EQ(r.status, 0);
  // Beam_X and Beam_Y were not in the rewritten parameter file, so they can only come from this
  // import, not from the one before.
  EXPECT_EQ(peek(dir, {"Beam_X", "Beam_Y", "Distance"}), "10.5 11.5 120.0");
}

// Three ways to have no cell: too few lines, a word in place of a number, and no file at all. Each
// gives a warning naming the matrix file, while the status stays 0.
TEST(SessionImport, MatrixFileWithoutACellOnlyWarns) {
  TempDir dir("session_mat");
  write_file(dir / "p.param", param_text({{"Cell_A", "50.0"}}));
  write_file(dir / "short.mat", "1 0 0\n0 1 0\n0 0 1\n");
  // Turns the eighth line into "abc 78.200 ...", leaving all line places as they are. The offset
  // found in one copy of the text holds for the other, since both are equal.
  write_file(dir / "words.mat",
             std::string(kMatrix).replace(std::string(kMatrix).find("78.100"), 6, "abc"));
  for (const char* matrix : {"short.mat", "words.mat", "missing.mat"}) {
    write_file(dir / "saved", std::string("MATRIX ") + matrix + "\nDISTA 160.0\n");
    const auto r = run_util("session_import", {"saved", "p.param"}, dir);
    EXPECT_EQ(r.status, 0) << matrix;
    EXPECT_NE(r.err.find(std::string("warning")), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(matrix), std::string::npos) << r.err;
    // Cell_A keeps its old 50.0, and the distance from the line after MATRIX is still taken over,
    // so the import goes on after the warning.
    EXPECT_EQ(peek(dir, {"Cell_A", "Distance"}), "50.0 160.0") << matrix;
  }
  // Line reading: the eighth line counts only up to an empty line.
  EXPECT_FALSE(kyp::utils::matrix_file_cell("1\n2\n\n4\n5\n6\n7\n1 2 3 4 5 6\n"));
  // Only the eighth line has to hold six numbers; the seven before it are merely counted, and the
  // last line needs no line end.
  EXPECT_TRUE(kyp::utils::matrix_file_cell("1\n2\n3\n4\n5\n6\n7\n1 2 3 4 5 6"));
  // Lines of more than 131 characters end the reading.
  EXPECT_EQ(kyp::utils::saved_set_lines(std::string(131, 'x') + "\nB\n").size(), 2u);
  // An overlong line is not skipped: with 132 characters neither it nor the B after it is
  // returned, while 131 gives both lines.
  EXPECT_EQ(kyp::utils::saved_set_lines(std::string(132, 'x') + "\nB\n").size(), 0u);
}

// A refinement log as the integration program writes it: two passes.
std::string refinement_log(bool with_mosaic) {
  // The passes differ in their values, 94.02 against 94.12, so a result shows which block it was
  // taken from. The second block also has more columns, of which the first, second and fourth are
  // harvested.
  std::string log =
      " Refinement pass 1\n"
      " Final rms residual:   0.112mm\n"
      "   XCEN    YCEN  XTOFRA   XTOFD  YSCALE  TILT TWIST\n"
      "  94.02   95.11  1.0000  150.00  1.0000     0     0\n";
  if (with_mosaic) log += " Mosaic spread refined\n MOSAIC   0.2500\n";
  log +=
      " Refinement pass 2\n"
      " Final rms residual:   0.071mm\n"
      "   XCEN    YCEN  XTOFRA   XTOFD  YSCALE  TILT TWIST   ROFF   TOFF RDROFF RDTOFF\n"
      "  94.12   95.23  0.9990  149.85  1.0002    -3     5  0.010  0.020  0.000  0.000\n";
  // The value stands on the line after the one with "Mosaic", and the word behind the number must
  // not disturb the reading.
  if (with_mosaic) log += " Mosaic spread refined\n MOSAIC   0.3125 degrees\n";
  return log;
}

TEST(RefitHarvest, LastBlockReadBackWithTheGuiPattern) {
  TempDir dir("refit");
  write_file(dir / "refine.log", refinement_log(true));
  auto r = run_util("refit_harvest", {"refine.log", "refine_results"}, dir);
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string text = read_file(dir / "refine_results");
  // The distance is the fourth number, 149.85 under XTOFD, not the 0.9990 under XTOFRA. The first
  // line has three decimals, the mosaic spread four.
  EXPECT_EQ(text, "   94.120    95.230   149.850\n  0.3125\n");
  float x, y, d, m;
  // ASSERT stops the test if fewer numbers were read, since the floats have no value until sscanf
  // sets them.
  ASSERT_EQ(std::sscanf(text.c_str(), "%f %f %f", &x, &y, &d), 3);
  ASSERT_EQ(std::sscanf(text.c_str() + text.find('\n') + 1, "%f", &m), 1);
  EXPECT_FLOAT_EQ(x, 94.12f);
  EXPECT_FLOAT_EQ(y, 95.23f);
  EXPECT_FLOAT_EQ(d, 149.85f);
  EXPECT_FLOAT_EQ(m, 0.3125f);
  // No Mosaic line: mosaic 0.
  write_file(dir / "refine.log", refinement_log(false));
  r = run_util("refit_harvest", {"refine.log", "refine_results"}, dir);
  // The file still held 0.3125 from the run before, so 0.0000 also shows that it is written anew.
  EXPECT_EQ(read_file(dir / "refine_results"), "   94.120    95.230   149.850\n  0.0000\n");
}

// Once the log could be opened, a failure empties the results file, so old values cannot pass for
// new ones. The last case has a complete XTOFD block, yet its numbers are not written either.
TEST(RefitHarvest, FailuresLeaveAnEmptyResultsFile) {
  TempDir dir("refit_bad");
  struct Case {
    std::string log;
    // Compared with the whole of stderr, line ends included. The message quotes the short line, or
    // an empty one if the log has no XTOFD line.
    std::string err;
  };
  const Case cases[] = {
      {" nothing refined\n", "refit_harvest: Fewer than 4 numbers on line following XTOFD.\n\n"},
      {"   XCEN    YCEN  XTOFRA   XTOFD\n  94.12  95.23  0.999\n",
       "refit_harvest: Fewer than 4 numbers on line following XTOFD.\n  94.12  95.23  0.999\n"},
      {"   XCEN    YCEN  XTOFRA   XTOFD\n", "refit_harvest: Unexpected EOF after an XTOFD line.\n"},
      {refinement_log(false) + " Mosaic\n", "refit_harvest: Unexpected EOF after a Mosaic line.\n"},
  };
  for (const Case& c : cases) {
    write_file(dir / "refine.log", c.log);
    // Without old content here, the check for an empty file could not tell emptying from never
    // writing.
    write_file(dir / "refine_results", "stale values\n");
    const auto r = run_util("refit_harvest", {"refine.log", "refine_results"}, dir);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(read_file(dir / "refine_results"), "");
  }
  write_file(dir / "refine_results", "kept\n");
  auto r = run_util("refit_harvest", {"nolog", "refine_results"}, dir);
  EXPECT_EQ(r.err, "refit_harvest: Cannot open nolog as input ravelt_refine.log file\n");
  // If the log cannot be opened, the results file is not touched, unlike in the cases above.
  EXPECT_EQ(read_file(dir / "refine_results"), "kept\n");
  write_file(dir / "refine.log", refinement_log(true));
  // The log is valid here, so the only failure left is the output: /proc takes no new files, even
  // from root.
  r = run_util("refit_harvest", {"refine.log", "/proc/refine_results"}, dir);
  EXPECT_EQ(r.err, "refit_harvest: Cannot open /proc/refine_results as output results_file file\n");
  EXPECT_EQ(r.status, 1);
  r = run_util("refit_harvest", {"refine.log"}, dir);
  EXPECT_EQ(r.err, "refit_harvest ravelt_refine.log results_file\n");
  EXPECT_EQ(r.status, 1);
}

}  // namespace
