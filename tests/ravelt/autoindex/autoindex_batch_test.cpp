// The batch AUTOINDEX keyword path of the integration program: a request
// that cannot be carried out ends the program with a failure status, names
// what is missing, and leaves an existing matrix file as it was.
#include <gtest/gtest.h>

#include <string>

#include "test_support.hpp"

using suite_test::bin_path;
using suite_test::read_file;
using suite_test::run_program;
using suite_test::TempDir;
using suite_test::write_file;

TEST(AutoindexBatch, RefusedRequestsExitNonZeroAndKeepTheMatrixFile) {
  TempDir dir("autoindex_batch");
  auto r = run_program({bin_path("simulate_run"), "--example", "run"}, "", dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string head =
      "TITLE batch autoindexing\nSCANNER TORV OMEGA 90\nDIRECTORY run\nIDENT sim\nMOSAIC 0.3\n"
      "WAVELENGTH 1.0\nDISTANCE 150\nBEAM 76.500 77.100\nAUTOINDEX IMAGES 1 5 9 NODISPLAY\n"
      "NEWMAT auto.mat\nRASTER 13 13 3 2 2\nSEPARATION 1.5 1.5\nHKLOUT auto.mtz\n"
      "GENFILE auto.gen\n";
  struct Case {
    const char* lines;
    const char* message;
  };
  const Case cases[] = {
      {"SYMMETRY 96\n", " Must supply a unit cell (or an initial matrix)"},
      // (without SYMMETRY the set-up refuses the run before the autoindexing)
      {"CELL 78 78 37 90 90 90\n", " No SYMMETRY keyword  has been given."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    write_file(dir / "auto.mat", "an earlier matrix file\n");
    r = run_program({bin_path("ravelt")}, head + c.lines + "PROCESS 1 TO 2\nRUN\nEND\n", dir.path());
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out.substr(r.out.size() > 2000 ? r.out.size() - 2000 : 0);
    EXPECT_EQ(read_file(dir / "auto.mat"), "an earlier matrix file\n");
  }
}
