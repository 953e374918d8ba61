// The programs on folder and file names a user may have: blanks, quotes and
// non-ASCII letters in the images, peaks, matrix and parameter files and in
// the integration program's directory and template (quoted keyword values)
// and its logical names.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "pack_image.hpp"
#include "test_support.hpp"

namespace {

namespace fs = std::filesystem;
using suite_test::bin_path;
using suite_test::run_program;

// A small simulated run of two images in a folder with an awkward name.
struct OddRun {
  suite_test::TempDir dir{"odd names"};
  fs::path folder = dir / "new comer's Düsseldorf å";
  OddRun() {
    fs::create_directories(folder);
    suite_test::write_file(folder / "run ü.sim",
                           "CELL 60 60 40 90 90 90\nSPACEGROUP 1\nROTATION 10 20 30\n"
                           "WAVELENGTH 1\nDETECTOR 256 256 0.3\nDISTANCE 100\nBEAM 38.4 38.4\n"
                           "PHI 0 1 2\nRESOLUTION 3\nMEAN_INTENSITY 5000\n");
  }
};

TEST(OddNames, ImageAndIndexingProgramsTakeAnyFileName) {
  OddRun r;
  const fs::path out = r.folder / "images é 'x'";
  auto sim =
      run_program({bin_path("simulate_run"), (r.folder / "run ü.sim").string(), out.string()});
  ASSERT_EQ(sim.status, 0) << sim.out << sim.err;
  // The first image under the simulator's template, renamed to an odd name.
  fs::path image;
  for (const auto& e : fs::directory_iterator(out))
    if (e.path().extension() == ".img" && image.empty()) image = e.path();
  ASSERT_FALSE(image.empty());
  const fs::path odd_image = out / "image ü 'one'.img";
  fs::rename(image, odd_image);

  auto pix = run_program({bin_path("kyp_pixrange"), odd_image.string()});
  EXPECT_EQ(pix.status, 0) << pix.out << pix.err;
  EXPECT_NE(pix.out.find("maxod"), std::string::npos) << pix.out;

  const fs::path peaks = out / "peaks ö \"q\".peaks";
  auto scan = run_program({bin_path("kyp_spotscan"), odd_image.string(), peaks.string(), "20"});
  EXPECT_EQ(scan.status, 0) << scan.out << scan.err;
  EXPECT_EQ(suite_test::read_file(peaks).rfind("KYP-PF", 0), 0u);

  const fs::path om = out / "matrix ß 'a'.om";
  fs::copy_file(out / "truth.om", om);
  auto rep = run_program({bin_path("kyp_matreport"), om.string()});
  EXPECT_EQ(rep.status, 0) << rep.out << rep.err;
  EXPECT_NE(rep.out.find("unit cell   60.00    60.00    40.00"), std::string::npos) << rep.out;

  auto query =
      run_program({bin_path("header_query"), "distance"}, suite_test::read_file(odd_image), out);
  EXPECT_EQ(query.status, 0) << query.err;
}

TEST(OddNames, IntegrationProgramReadsQuotedDirectoriesAndTemplates) {
  OddRun r;
  std::vector<std::int16_t> img(12 * 8);
  for (std::size_t k = 0; k < img.size(); ++k) img[k] = static_cast<std::int16_t>(k * 37);
  const fs::path data = r.folder / "data ä 'b'";
  fs::create_directories(data);
  kyp::pack_word_image(img.data(), 12, 8, (data / "lyso_001.pck").string());
  kyp::pack_word_image(img.data(), 12, 8, (data / "ly so ü_002.pck").string());
  // Relative to the run folder: keyword lines hold at most 79 characters.
  const std::string dir = "data ä 'b'/";
  auto run = run_program({bin_path("ravelt")},
                         "DIRECTORY \"" + dir + "\"\nIDENT lyso\nEXTENSION pck\nUNPACK 1\nRUN\n",
                         r.folder);
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_TRUE(fs::exists(data / "lyso_001.image")) << run.out;
  auto templ = run_program(
      {bin_path("ravelt")},
      "IDENT ly so ü\nEXTENSION pck\nTEMPLATE \"" + dir + "ly so ü_###.pck\"\nUNPACK 2\nRUN\n",
      r.folder);
  EXPECT_EQ(templ.status, 0) << templ.out << templ.err;
  EXPECT_TRUE(fs::exists(data / "ly so ü_002.image")) << templ.out;
}

TEST(OddNames, IntegrationProgramTakesLogicalNamesOfAnyFile) {
  OddRun r;
  suite_test::write_file(r.folder / "keys ö 'k'.in", "IDENT x\nRUN\n");
  auto run = run_program({bin_path("ravelt"), "SUMMARY", "sum ü 'x'.txt", "DATA", "keys ö 'k'.in",
                          "PRINTER", "log ä 'l'.lp"},
                         "", r.folder);
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_TRUE(fs::exists(r.folder / "sum ü 'x'.txt"));
  EXPECT_NE(suite_test::read_file(r.folder / "log ä 'l'.lp").find("===> IDENT x"),
            std::string::npos);
}

}  // namespace
