// The batch AUTOINDEX keyword path of the integration program on the
// simulator's example run: spots of three images, the spot file IDENT.spt,
// REFIX with the cell and space group, the NEWMAT matrix file, then the
// integration with the new matrix (in the same run, or in the next when
// the autoindexing run has no image list). A request that cannot be carried out
// ends the program with a failure status, names what is missing, and leaves
// an existing matrix file as it was.
#include <gtest/gtest.h>

#include <string>

#include "lib/common/matrix_file.hpp"

#include "test_support.hpp"

using suite_test::bin_path;
using suite_test::read_file;
using suite_test::run_program;
using suite_test::TempDir;
using suite_test::write_file;

namespace {

const std::string kHead =
    "TITLE batch autoindexing\nSCANNER TORV OMEGA 90\nDIRECTORY run\nIDENT sim\nMOSAIC 0.3\n"
    "WAVELENGTH 1.0\nDISTANCE 150\nBEAM 76.500 77.100\nAUTOINDEX IMAGES 1 5 9 NODISPLAY\n"
    "NEWMAT auto.mat\nRASTER 13 13 3 2 2\nSEPARATION 1.5 1.5\nHKLOUT auto.mtz\n"
    "GENFILE auto.gen\n";

}  // namespace

TEST(AutoindexBatch, IndexesTheRunWritesSpotAndMatrixFilesAndIntegrates) {
  // with the image list in the same run, and without one: the autoindexing
  // alone (the images' rotation ranges from their headers), then the keyword
  // input is read again and the next run integrates with the new matrix
  const std::string cell = "CELL 78.2 78.2 37.1 90 90 90\nSYMMETRY 96\n";
  for (const bool listed : {true, false}) {
    SCOPED_TRACE(listed ? "PROCESS in the run" : "no PROCESS in the run");
    TempDir dir("autoindex_batch_ok");
    auto r = run_program({bin_path("simulate_run"), "--example", "run"}, "", dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string input = listed ? kHead + cell + "PROCESS 1 TO 2\nRUN\nEND\n"
                                     : kHead + cell + "RUN\nPROCESS 1 TO 2\nRUN\nEND\n";
    r = run_program({bin_path("ravelt")}, input, dir.path());
    ASSERT_EQ(r.status, 0) << suite_test::tail_of(r.out, 3000);
    // IDENT.spt in its formatted form: the header of the 1024 x 1024 images
    EXPECT_EQ(read_file(dir / "sim.spt").rfind("        1024        1024", 0), 0u);
    EXPECT_NE(r.out.find(" Solution is unique."), std::string::npos);
    const auto written = r.out.find(" New orientation matrix written to (Keyword NEWMAT): auto.mat");
    EXPECT_NE(written, std::string::npos);
    const auto again = r.out.find(" No PROCESS keyword has been given: the keyword input is read again");
    EXPECT_EQ(again != std::string::npos, !listed);
    if (!listed) {
      EXPECT_LT(written, again);
      EXPECT_LT(again, r.out.find(" Processing Image    1"));
    }
    std::string err;
    const auto m = kyp::read_matrix_file((dir / "auto.mat").string(), &err);
    ASSERT_TRUE(m) << err;
    const double truth[6] = {78, 78, 37, 90, 90, 90};
    for (int k = 0; k < 6; ++k) EXPECT_NEAR(m->cell[static_cast<size_t>(k)], truth[k], k < 3 ? 0.002 * truth[k] : 0.05) << k;
    EXPECT_NE(r.out.find("Reflections written to MTZ file with batch number     2"), std::string::npos);
  }
}

TEST(AutoindexBatch, RefusedRequestsExitNonZeroAndKeepTheMatrixFile) {
  TempDir dir("autoindex_batch");
  auto r = run_program({bin_path("simulate_run"), "--example", "run"}, "", dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string& head = kHead;
  struct Case {
    const char* lines;
    const char* message;
    bool no_images = false;  // neither IMAGES on AUTOINDEX nor a PROCESS line
  };
  const Case cases[] = {
      {"SYMMETRY 96\n", " Must supply a unit cell (or an initial matrix)"},
      // (without SYMMETRY the set-up refuses the run before the autoindexing)
      {"CELL 78 78 37 90 90 90\n", " No SYMMETRY keyword  has been given."},
      {"CELL 78 78 37 90 90 90\nSYMMETRY 96\n", " An AUTOINDEX keyword has been given without a PROCESS keyword,",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    write_file(dir / "auto.mat", "an earlier matrix file\n");
    std::string input = head + c.lines + (c.no_images ? "RUN\nEND\n" : "PROCESS 1 TO 2\nRUN\nEND\n");
    if (c.no_images) input.replace(input.find("AUTOINDEX IMAGES 1 5 9"), 22, "AUTOINDEX");
    r = run_program({bin_path("ravelt")}, input, dir.path());
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.out.find(c.message), std::string::npos) << suite_test::tail_of(r.out, 2000);
    EXPECT_EQ(read_file(dir / "auto.mat"), "an earlier matrix file\n");
  }
}
