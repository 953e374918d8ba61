// The main job end to end on the simulated example run:
//   simulate_run -> kyp_spotscan -> kyp_index -> kyp_bravais -> lattice_adopt
//   -> ravelt (MATRIX adopted.mat, PROCESS 1 TO 10 ADD 100) -> MTZ file,
// read back by gemmi and compared with the simulator's truth.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <array>
#include <map>
#include <vector>
#include <sstream>
#include <string>

#include "example_run.hpp"
#include "resolution_table.hpp"
#include "simulate.hpp"
#include "test_support.hpp"
#include "truth_matrix.hpp"

namespace {

namespace fs = std::filesystem;
using suite_test::bin_path;
using suite_test::read_file;
using suite_test::run_program;
using suite_test::TempDir;
using suite_test::write_file;

using example_run::compare;
using example_run::kBeamFast;
using example_run::kBeamSlow;
using example_run::kPixel;
using example_run::kPython;
using example_run::make_indexed_run;
using example_run::ravelt_input;

// The summary file's line of `image` as numbers (IMAGE CCX CCY CCOM DIST
// YSCALE TILT TWIST ROFF TOFF RESID WRESID FULL PART ...), empty when absent.
std::vector<double> summary_values(const std::string& sum, int image) {
  std::istringstream in(sum);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream w(line);
    std::vector<double> v;
    double x = 0;
    while (w >> x) v.push_back(x);
    if (v.size() == 22 && static_cast<int>(v[0]) == image) return v;
  }
  return {};
}

// The refined beam (mm) of each result block "XCEN YCEN XTOFRA XTOFD ...".
std::vector<std::array<double, 4>> refined_detector(const std::string& log) {
  std::vector<std::array<double, 4>> out;
  std::size_t at = 0;
  while ((at = log.find("   XCEN    YCEN  XTOFRA   XTOFD", at)) != std::string::npos) {
    at = log.find('\n', at) + 1;
    std::array<double, 4> v{};
    if (std::sscanf(log.c_str() + at, "%lf %lf %lf %lf", &v[0], &v[1], &v[2], &v[3]) == 4) out.push_back(v);
  }
  return out;
}

// Files of the working directory whose name begins with `prefix`.
int files_named(const TempDir& dir, const std::string& prefix) {
  int n = 0;
  for (const auto& e : fs::directory_iterator(dir.path()))
    if (e.path().filename().string().rfind(prefix, 0) == 0) ++n;
  return n;
}

bool leftover_part_files(const TempDir& dir) {
  for (const auto& e : fs::directory_iterator(dir.path()))
    if (e.path().filename().string().find(".part") != std::string::npos) return true;
  return false;
}

TEST(RaveltRun, IntegratesTheExampleRunIntoAnMtzFileThatMatchesTheTruth) {
  if (kPython.empty()) GTEST_SKIP() << "no python3 with gemmi: MTZ cross-check skipped";
  TempDir dir("ravelt_run");
  make_indexed_run(dir);
  if (HasFatalFailure()) return;
  const auto r = run_program({bin_path("ravelt")}, ravelt_input(), dir.path());
  ASSERT_EQ(r.status, 0) << suite_test::tail_of(r.out, 3000) << r.err;
  ASSERT_TRUE(fs::exists(dir / "example.mtz"));
  EXPECT_FALSE(leftover_part_files(dir));
  EXPECT_NE(r.out.find("Reflections written to MTZ file with batch number   110"), std::string::npos);
  // one block of ten images: all are measured before the first is
  // integrated with the block's profiles, each integrated once
  const std::size_t integrating = r.out.find(" Integrating Image");
  ASSERT_NE(integrating, std::string::npos);
  EXPECT_EQ(r.out.find(" Processing Image", integrating), std::string::npos);
  for (int image = 1; image <= 10; ++image) {
    char head[40];
    std::snprintf(head, sizeof head, " Integrating Image%5d ", image);
    const std::size_t at = r.out.find(head);
    EXPECT_NE(at, std::string::npos) << image;
    if (at != std::string::npos) {
      EXPECT_EQ(r.out.find(head, at + 1), std::string::npos) << image;
    }
  }
  // the scratch files were private temporaries: none is left in the directory
  EXPECT_EQ(files_named(dir, "SPOTOD") + files_named(dir, "COORDS") + files_named(dir, "BADSPOT"), 0);
  // the summary file: heading, then one line per image with its distance and counts
  const std::string sum = read_file(dir / "SUMMARY");
  EXPECT_NE(sum.find(" IMAGE   CCX   CCY  CCOM  DIST YSCALE"), std::string::npos) << sum;
  for (int image : {1, 10}) {
    const auto line = summary_values(sum, image);
    ASSERT_EQ(line.size(), 22u) << sum;
    EXPECT_NEAR(line[4], 150.0, 0.1);  // DIST
    EXPECT_LT(line[10], 0.05);        // RESID (mm)
    // FULL: with a 0.3-degree mosaic spread a reflection's rocking curve (to
    // three standard deviations either side) spans 0.8 degrees or more, so
    // few end within a 1-degree image
    EXPECT_GT(line[12], 30);
  }
  auto v = compare(dir);
  EXPECT_EQ(v["types"], "HHHYBJQJQRRRRRRR");
  EXPECT_EQ(v["labels"], "H K L M/ISYM BATCH I SIGI IPR SIGIPR FRACTIONCALC XDET YDET ROT WIDTH LP MPART");
  EXPECT_EQ(v["batches"], "101 102 103 104 105 106 107 108 109 110");
  EXPECT_DOUBLE_EQ(std::atof(v["wavelength"].c_str()), 1.0);
  EXPECT_EQ(v["batch1_phi"], "0.0 1.0");
  EXPECT_DOUBLE_EQ(std::atof(v["batch1_wave"].c_str()), 1.0);
  EXPECT_NEAR(std::atof(v["batch1_dist"].c_str()), 150.0, 1e-3);
  EXPECT_EQ(v["batch1_axis"], "PHI");
  // fully recorded reflections against the truth
  EXPECT_GE(std::atoi(v["fulls"].c_str()), 400);
  EXPECT_GE(std::atof(v["cc_i"].c_str()), 0.99);
  EXPECT_GE(std::atof(v["cc_ipr"].c_str()), 0.99);
  EXPECT_NEAR(std::atof(v["median_lp_product"].c_str()), 1.0, 0.005);
  // the summation sigmas describe the errors against the truth (one count per
  // photon, GAIN 1.0, as the simulator writes them; the scanner's instrument
  // error of 7 %, which the simulator leaves out, makes those of strong spots
  // larger than their errors)
  EXPECT_GE(std::atof(v["sd_z"].c_str()), 0.6);
  EXPECT_LE(std::atof(v["sd_z"].c_str()), 1.5);
  // at least 90 % of the truth's fully recorded reflections are measured as
  // fully recorded rows of an image that records them
  EXPECT_GE(std::atof(v["fulls_found"].c_str()), 0.9 * std::atof(v["fulls_truth"].c_str()));
  // most rows are one reflection of the truth within half a degree of ROT
  // (the rest: indices recurring nearby, parts of wide partials)
  EXPECT_GT(std::atoi(v["matched"].c_str()), 2 * std::atoi(v["unmatched"].c_str()));
  // and every row inside the crystal's resolution limit has its truth record
  // (the rows without one are predicted beyond the limit, where the images
  // hold only background)
  EXPECT_EQ(v["orphans"], "0");
  // a reader takes each row's measured indices back from its ISYM and the
  // header's operators (P 43 21 2, whose operators the symmetry library file
  // lists in another order than the library's space group: 5,862 of these
  // 10,821 rows came back as an equivalent index)
  EXPECT_EQ(v["original_wrong"], "0") << "of " << v["matched"];
}

// The per-image resolution analysis: each bin counts the image's reflections
// of that resolution, as gemmi bins the MTZ file's rows of its batch.
TEST(RaveltRun, ResolutionTablesCountTheMtzRowsOfEachBin) {
  if (kPython.empty()) GTEST_SKIP() << "no python3 with gemmi: MTZ cross-check skipped";
  TempDir dir("ravelt_resbins");
  make_indexed_run(dir);
  if (HasFatalFailure()) return;
  const auto r = run_program({bin_path("ravelt")}, "RESOLUTION 1.8\n" + ravelt_input(), dir.path());
  ASSERT_EQ(r.status, 0) << suite_test::tail_of(r.out, 3000) << r.err;
  resolution_table::expect_tables_match_mtz(r.out, dir, "example.mtz", 1.8, 100);
}

// PROFILE NOACCUMULATE: each image is integrated on its own profiles right
// after its measurement; the block's profiles (the default) fit the truth
// at least as well.
TEST(RaveltRun, EachImageOnItsOwnProfilesWithoutAccumulation) {
  if (kPython.empty()) GTEST_SKIP() << "no python3 with gemmi: MTZ cross-check skipped";
  TempDir dir("ravelt_noaccu");
  make_indexed_run(dir);
  if (HasFatalFailure()) return;
  std::string input = ravelt_input();
  input.replace(input.find("HKLOUT example.mtz"), 18, "HKLOUT own.mtz\nPROFILE NOACCUMULATE");
  auto r = run_program({bin_path("ravelt")}, input, dir.path());
  ASSERT_EQ(r.status, 0) << suite_test::tail_of(r.out, 3000);
  EXPECT_EQ(r.out.find(" Integrating Image"), std::string::npos);
  // image 2 is measured after image 1 has been written
  const std::size_t written = r.out.find("Reflections written to MTZ file with batch number   101");
  ASSERT_NE(written, std::string::npos);
  EXPECT_NE(r.out.find(" Processing Image    2", written), std::string::npos);
  const auto own = compare(dir, "own.mtz");
  EXPECT_EQ(own.at("batches"), "101 102 103 104 105 106 107 108 109 110");
  EXPECT_GE(std::atof(own.at("cc_ipr").c_str()), 0.99);
  r = run_program({bin_path("ravelt")}, ravelt_input(), dir.path());
  ASSERT_EQ(r.status, 0);
  const auto block = compare(dir);
  EXPECT_GE(std::atof(block.at("cc_ipr").c_str()), std::atof(own.at("cc_ipr").c_str()) - 1e-4);
  EXPECT_GE(std::atoi(block.at("fulls_found").c_str()), std::atoi(own.at("fulls_found").c_str()) - 5);
}

// Added partials (ADDPART) in blocks of four: each block but the last ends
// with a look-ahead image processed only up to its reflection list, and the
// partials spatially overlapped at the start of an image (SEPARATION wide
// enough for many) are left out of the added partials of the image before,
// at the block's end too. Each image is integrated once; the run's last
// image has nothing after it to mark.
TEST(RaveltRun, AddedPartialsOverlappedOnTheNextImageLeftOutUpToTheBlocksEnd) {
  if (kPython.empty()) GTEST_SKIP() << "no python3 with gemmi: MTZ cross-check skipped";
  TempDir dir("ravelt_addpart");
  make_indexed_run(dir);
  if (HasFatalFailure()) return;
  std::string input = ravelt_input();
  input.replace(input.find("SEPARATION 1.5 1.5"), 18, "SEPARATION 2.5 2.5\nADDPART");
  input.replace(input.find("ADD 100"), 7, "ADD 100 BLOCK 4");
  std::string single = input;
  single.replace(single.find("HKLOUT example.mtz"), 18, "HKLOUT single.mtz\nPROFILE NOACCUMULATE");
  auto r = run_program({bin_path("ravelt")}, input, dir.path());
  ASSERT_EQ(r.status, 0) << suite_test::tail_of(r.out, 3000);
  std::vector<int> look_ahead;
  for (std::size_t at = 0; (at = r.out.find(" This image will only be processed up to", at)) != std::string::npos; ++at) {
    const std::size_t head = r.out.rfind(" Processing Image", at);
    look_ahead.push_back(std::atoi(r.out.c_str() + head + 17));
  }
  EXPECT_EQ(look_ahead, (std::vector<int>{5, 9}));
  for (int image = 1; image <= 10; ++image) {
    char head[40];
    std::snprintf(head, sizeof head, " Integrating Image%5d ", image);
    const std::size_t at = r.out.find(head);
    EXPECT_NE(at, std::string::npos) << image;
    if (at != std::string::npos) {
      EXPECT_EQ(r.out.find(head, at + 1), std::string::npos) << image;
    }
  }
  r = run_program({bin_path("ravelt")}, single, dir.path());
  ASSERT_EQ(r.status, 0) << suite_test::tail_of(r.out, 3000);
  // added partials (MPART 10) per batch, with the marks and without
  auto added = [&](const std::string& mtz) {
    const auto g = run_program({kPython, "-c",
                                "import gemmi,sys\nm=gemmi.read_mtz_file(sys.argv[1])\n"
                                "b=m.column_with_label('BATCH'); p=m.column_with_label('MPART')\n"
                                "print(' '.join(str(sum(1 for x,y in zip(b,p) if x==n and y==10)) for n in range(101,111)))",
                                mtz},
                               "", dir.path());
    EXPECT_EQ(g.status, 0) << g.err;
    std::istringstream in(g.out);
    std::vector<int> v;
    for (int n = 0; in >> n;) v.push_back(n);
    return v;
  };
  const std::vector<int> marked = added("example.mtz"), unmarked = added("single.mtz");
  ASSERT_EQ(marked.size(), 10u);
  ASSERT_EQ(unmarked.size(), 10u);
  for (int i = 0; i < 9; ++i) EXPECT_LT(marked[static_cast<std::size_t>(i)], unmarked[static_cast<std::size_t>(i)]) << "batch " << 101 + i;
  EXPECT_EQ(marked[9], unmarked[9]);
}

TEST(RaveltRun, MissingImageIsAFatalStopThatStillLeavesAReadableMtzFile) {
  if (kPython.empty()) GTEST_SKIP() << "no python3 with gemmi: MTZ cross-check skipped";
  TempDir dir("ravelt_missing");
  make_indexed_run(dir);
  if (HasFatalFailure()) return;
  fs::remove(dir / "run" / "sim_004.img");
  const auto r = run_program({bin_path("ravelt")}, ravelt_input(), dir.path());
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.out.find(" ***** FATAL ERROR ***"), std::string::npos);
  EXPECT_NE(r.out.find("Image file not found, abandoning processing"), std::string::npos);
  ASSERT_TRUE(fs::exists(dir / "example.mtz"));
  EXPECT_FALSE(leftover_part_files(dir));
  auto v = compare(dir);
  EXPECT_EQ(v["batches"], "101 102 103");
}

TEST(RaveltRun, RefinesAWrongBeamAndDistanceOnEveryImage) {
  TempDir dir("ravelt_refine");
  make_indexed_run(dir);
  if (HasFatalFailure()) return;
  // beam 0.3 mm off in X and 0.2 mm in Y, distance 151.5 mm; no RASTER and
  // no SEPARATION: both come from the spot sizes of the first image
  std::string input = ravelt_input(0.3, 0.2, 151.5);
  input.erase(input.find("RASTER 13 13 3 2 2\n"), 19);
  input.erase(input.find("SEPARATION 1.5 1.5\n"), 19);
  const auto r = run_program({bin_path("ravelt")}, input, dir.path());
  ASSERT_EQ(r.status, 0) << suite_test::tail_of(r.out, 3000);
  EXPECT_NE(r.out.find("parameters have been set to"), std::string::npos);
  // The truth in ravelt's printed convention: the fast axis (Y) at the
  // header value + half a pixel, the reversed slow axis (X) at the header
  // value - half a pixel (pixel n of the file is record N + 1 - n).
  const double xtrue = kBeamSlow - kPixel / 2, ytrue = kBeamFast + kPixel / 2;
  // each image's log part, from its header line to the next image's; an
  // image the post-refinement repeats keeps its last pass
  std::map<int, std::string> by_image;
  for (std::size_t at = r.out.find(" Processing Image"); at != std::string::npos;) {
    const std::size_t next = r.out.find(" Processing Image", at + 1);
    by_image[std::atoi(r.out.c_str() + at + 17)] =
        r.out.substr(at, next == std::string::npos ? std::string::npos : next - at);
    at = next;
  }
  ASSERT_EQ(by_image.size(), 10u);
  std::vector<std::string> parts;
  for (const auto& [image, part] : by_image) parts.push_back(part);
  const std::string sum = read_file(dir / "SUMMARY");
  for (int image = 1; image <= 10; ++image) {
    const auto line = summary_values(sum, image);
    ASSERT_EQ(line.size(), 22u) << sum;
    EXPECT_NEAR(line[4], 150.0, 0.1) << image;  // DIST
    EXPECT_LT(line[10], 0.05) << image;         // RESID (mm)
  }
  for (std::size_t k = 0; k < parts.size(); ++k) {
    // the last refinement of the image: the one over the whole image
    const auto blocks = refined_detector(parts[k]);
    ASSERT_GE(blocks.size(), 3u) << k;
    EXPECT_NEAR(blocks.back()[0], xtrue, 0.02) << k;
    EXPECT_NEAR(blocks.back()[1], ytrue, 0.02) << k;
    // (0.15 mm: most central spots of the example's 0.3-degree crystal are
    // partials, whose recorded parts lie off centre by a part of the smear)
    EXPECT_NEAR(blocks.back()[3], 150.0, 0.15) << k;
  }
}

TEST(RaveltRun, NorefineRefinesOnceFromTheCentralSpots) {
  TempDir dir("ravelt_norefine");
  make_indexed_run(dir);
  if (HasFatalFailure()) return;
  std::string input = ravelt_input(0.3, 0.2, 151.5);
  input.insert(input.find("PROCESS"), "NOREFINE\n");
  const auto r = run_program({bin_path("ravelt")}, input, dir.path());
  ASSERT_EQ(r.status, 0) << suite_test::tail_of(r.out, 3000);
  EXPECT_NE(r.out.find("No positional refinement will be done"), std::string::npos);
  EXPECT_EQ(r.out.find(" Refinement cycle"), std::string::npos) << "no central cycles";
  const double xtrue = kBeamSlow - kPixel / 2, ytrue = kBeamFast + kPixel / 2;
  // the first image's refinement over the image, from the wrong start
  const auto first = r.out.find(" Processing Image    1");
  const auto second = r.out.find(" Processing Image    2");
  ASSERT_NE(second, std::string::npos);
  const std::string part = r.out.substr(first, second - first);
  EXPECT_NE(part.find("Refinement using reflections over entire image"), std::string::npos);
  const auto blocks = refined_detector(part);
  ASSERT_GE(blocks.size(), 1u) << part;
  EXPECT_NEAR(blocks.back()[0], xtrue, 0.02);
  EXPECT_NEAR(blocks.back()[1], ytrue, 0.02);
  EXPECT_NEAR(blocks.back()[3], 150.0, 0.1);
}

TEST(RaveltRun, KilledRunLeavesAnOlderMtzFileUntouched) {
  // with an older file at the HKLOUT name, and with none
  for (const bool older : {true, false}) {
    TempDir dir("ravelt_killed");
    make_indexed_run(dir);
    if (HasFatalFailure()) return;
    if (older) write_file(dir / "example.mtz", "an older file");
    write_file(dir / "ravelt.in", ravelt_input());
    // SIGKILL as soon as the run's MTZ output exists under its temporary name
    const std::string script = suite_test::shell_quote(bin_path("ravelt")) +
                               " < ravelt.in > ravelt.log 2>&1 & pid=$!; i=0; "
                               "until ls example.mtz.part* > /dev/null 2>&1; do i=$((i+1)); "
                               "[ $i -gt 4000 ] && break; sleep 0.005; done; kill -9 $pid; wait $pid; "
                               "echo $i";
    const auto r = run_program({"/bin/sh", "-c", script}, "", dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_LT(std::atoi(r.out.c_str()), 4000) << "the temporary MTZ file never appeared";
    if (older) {
      EXPECT_EQ(read_file(dir / "example.mtz"), "an older file");
    } else {
      EXPECT_FALSE(fs::exists(dir / "example.mtz")) << "nothing at the HKLOUT name";
    }
  }
}

TEST(RaveltRun, MultipleMtzFilesOnePerBlock) {
  if (kPython.empty()) GTEST_SKIP() << "no python3 with gemmi: MTZ cross-check skipped";
  TempDir dir("ravelt_blocks");
  make_indexed_run(dir);
  if (HasFatalFailure()) return;
  std::string input = ravelt_input();
  input.replace(input.find("HKLOUT example.mtz"), 18, "HKLOUT example.mtz MULTIPLE");
  input.replace(input.find("ADD 100"), 7, "ADD 100 BLOCK 4");
  // SPOTOD assigned by its logical name: the boxes go to that file
  const auto r = run_program({bin_path("ravelt")}, input, dir.path(), {"SPOTOD=boxes.scr"});
  EXPECT_GT(fs::file_size(dir / "boxes.scr"), 100000u);
  ASSERT_EQ(r.status, 0) << suite_test::tail_of(r.out, 3000);
  EXPECT_FALSE(fs::exists(dir / "example.mtz"));
  EXPECT_FALSE(leftover_part_files(dir));
  // three blocks, three files, each with its own batches; a heading per block
  const std::string batches[] = {"101 102 103 104", "105 106 107 108", "109 110"};
  for (int b = 1; b <= 3; ++b) {
    char name[32];
    std::snprintf(name, sizeof name, "example_%03d.mtz", b);
    const auto g = run_program({kPython, "-c",
                                "import gemmi,sys; m=gemmi.read_mtz_file(sys.argv[1]); "
                                "print(' '.join(str(x.number) for x in m.batches))",
                                name},
                               "", dir.path());
    ASSERT_EQ(g.status, 0) << name << g.err;
    EXPECT_EQ(g.out, batches[b - 1] + "\n") << name;
    EXPECT_NE(r.out.find(std::string("Closing mtz file: ") + name), std::string::npos) << name;
  }
  const std::string sum = read_file(dir / "SUMMARY");
  std::size_t n = 0;
  for (std::size_t at = 0; (at = sum.find(" IMAGE   CCX", at)) != std::string::npos; ++at) ++n;
  EXPECT_EQ(n, 3u);
}

// The standard-profile layout about the run's own beam, on simulated
// 2048 x 2048 images of 0.1 mm pixels at 120 mm, started from the true
// orientation: with the beam at the detector centre and 25 mm off it (an
// offset detector) every image is integrated and the intensities match the
// truth. The run predicts to the detector's corners, beyond the crystal's
// 1.8 A, so the outer areas hold only absent reflections.
kyp::sim::SimulationParams large_run(double beam_fast, double beam_slow) {
  kyp::sim::SimulationParams p = kyp::sim::example_params();
  p.nx = p.ny = 2048;
  p.pixel_size = 0.1;
  p.distance_mm = 120.0;
  p.beam_x_mm = beam_fast;
  p.beam_y_mm = beam_slow;
  p.n_images = 3;
  p.d_min = 1.8;
  return p;
}

// The images, their truth and a matrix file with the true orientation.
void make_true_matrix_run(const TempDir& dir, const kyp::sim::SimulationParams& p) {
  const kyp::sim::Truth t = kyp::sim::simulate_run(p, dir / "run", "sim_###.img");
  ASSERT_TRUE(suite_test::write_truth_matrix((dir / "truth.mat").string(), t));
}

// Replaces the pixels of a keyword-header image by a constant background.
void flatten_image(const fs::path& path) {
  std::string bytes = read_file(path);
  const std::size_t at = bytes.find("HEADER_BYTES=");
  ASSERT_NE(at, std::string::npos) << path;
  const std::size_t header = static_cast<std::size_t>(std::atol(bytes.c_str() + at + 13));
  ASSERT_LT(header, bytes.size()) << path;
  for (std::size_t k = header; k + 1 < bytes.size(); k += 2) {
    bytes[k] = 10;  // the same value in every pixel, whichever the byte order
    bytes[k + 1] = 0;
  }
  write_file(path, bytes);
}

// ravelt's BEAM (X slow on the reversed records, Y fast; see the example run).
std::string large_run_input(const kyp::sim::SimulationParams& p) {
  char beam[96];
  std::snprintf(beam, sizeof beam, "BEAM %.3f %.3f\n", p.beam_y_mm - p.pixel_size / 2,
                p.beam_x_mm + p.pixel_size / 2);
  return std::string("TITLE large detector\nSCANNER TORV OMEGA 90\nGAIN 1.0\nDIRECTORY run\nIDENT sim\n"
                     "MATRIX truth.mat\nSYMMETRY 96\nMOSAIC 0.3\nWAVELENGTH 1.0\nDISTANCE 120\n") +
         beam +
         "RASTER 13 13 3 2 2\nSEPARATION 1.0 1.0\nPOLARISATION PINHOLE\nHKLOUT example.mtz\n"
         "GENFILE example.gen\nPROCESS 1 TO 3 ADD 100\nRUN\nEND\n";
}

// An image the positional refinement abandons (image 4 replaced by a flat
// frame: none of the spots predicted on it is there) is
// reported in the summary file in its place among the image lines, by the
// status line of its failure; the other images are integrated and written.
// In a block that accumulates its profiles the report waits for the block's
// lines (third pass); without accumulation it is written at once.
TEST(RaveltRun, AnAbandonedImageIsReportedInItsPlaceInTheSummary) {
  if (kPython.empty()) GTEST_SKIP() << "no python3 with gemmi: MTZ check skipped";
  for (const char* profile : {"", "PROFILE NOACCUMULATE\n"}) {
    TempDir dir("ravelt_abandoned");
    kyp::sim::SimulationParams p = kyp::sim::example_params();
    p.n_images = 6;
    make_true_matrix_run(dir, p);
    if (HasFatalFailure()) return;
    flatten_image(dir / "run" / "sim_004.img");
    std::string input = large_run_input(p);
    input.replace(input.find("DISTANCE 120"), 12, std::string(profile) + "DISTANCE 150");
    input.replace(input.find("SEPARATION 1.0 1.0"), 18, "SEPARATION 1.5 1.5");
    input.replace(input.find("PROCESS 1 TO 3 ADD 100"), 22, "PROCESS 1 TO 6 START 0 ANGLE 1 ADD 100");
    const auto r = run_program({bin_path("ravelt")}, input, dir.path());
    ASSERT_EQ(r.status, 0) << profile << suite_test::tail_of(r.out, 3000);
    const std::string sum = read_file(dir / "SUMMARY");
    const auto line3 = sum.find("\n     3 ");
    const auto status = sum.find("\n    4           *** ");
    const auto line5 = sum.find("\n     5 ");
    ASSERT_NE(status, std::string::npos) << profile << sum;
    EXPECT_LT(line3, status) << profile;
    EXPECT_LT(status, line5) << profile;
    EXPECT_EQ(summary_values(sum, 4).size(), 0u) << profile;
    EXPECT_EQ(compare(dir).at("batches"), "101 102 103 105 106") << profile;
  }
}

struct BeamCase {
  const char* name;
  double fast, slow;  // mm from the outer corner
};

class LargeDetector : public ::testing::TestWithParam<BeamCase> {};

TEST_P(LargeDetector, IntegratesEveryImageOnProfilesLaidOutAboutTheBeam) {
  const BeamCase& c = GetParam();
  TempDir dir(std::string("ravelt_layout_") + c.name);
  const auto p = large_run(c.fast, c.slow);
  make_true_matrix_run(dir, p);
  if (HasFatalFailure()) return;
  const auto r = run_program({bin_path("ravelt")}, large_run_input(p), dir.path());
  ASSERT_EQ(r.status, 0) << suite_test::tail_of(r.out);
  EXPECT_EQ(r.out.find("NON VALID BOX"), std::string::npos);
  for (int batch = 101; batch <= 103; ++batch)
    EXPECT_NE(r.out.find("Reflections written to MTZ file with batch number   " + std::to_string(batch)),
              std::string::npos)
        << batch;
  if (kPython.empty()) GTEST_SKIP() << "no python3 with gemmi: MTZ cross-check skipped";
  auto v = compare(dir);
  EXPECT_GE(std::atof(v["cc_i"].c_str()), 0.99);
  EXPECT_GE(std::atof(v["cc_ipr"].c_str()), 0.99);
  EXPECT_GE(std::atof(v["fulls_found"].c_str()), 0.9 * std::atof(v["fulls_truth"].c_str()));
}

INSTANTIATE_TEST_SUITE_P(Beam, LargeDetector,
                         ::testing::Values(BeamCase{"centred", 102.4, 102.4}, BeamCase{"offset", 77.1, 76.5}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

int count_of(const std::string& text, const std::string& what) {
  int n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The pack numbers of a generate file in file order, from the pack headers
// (720-byte title, then per pack a 180-byte header whose second word counts
// its 36-byte records); -1 appended when the last pack does not end the file.
std::vector<int> gen_packs(const fs::path& file) {
  const std::string b = read_file(file);
  std::vector<int> packs;
  std::size_t pos = 720;
  while (pos + 180 <= b.size()) {
    std::int32_t w[2];
    std::memcpy(w, b.data() + pos, sizeof w);
    packs.push_back(w[0]);
    pos += 180 + 36 * static_cast<std::size_t>(w[1]);
  }
  if (pos != b.size()) packs.push_back(-1);
  return packs;
}

}  // namespace

// ALLOUT: after each image's refinement its reflection list is predicted
// again from the refined geometry, in place of the first prediction in the
// generate file, and every reflection measured is written. On the rows the
// default run writes, the intensities fit the truth at least as well.
TEST(RaveltRun, AlloutPredictsAgainAfterRefinementAndWritesEveryMeasuredReflection) {
  if (kPython.empty()) GTEST_SKIP() << "no python3 with gemmi: MTZ cross-check skipped";
  TempDir dir("ravelt_allout");
  make_indexed_run(dir);
  if (HasFatalFailure()) return;
  auto r = run_program({bin_path("ravelt")}, "DEBUG MAIN\n" + ravelt_input(), dir.path());
  ASSERT_EQ(r.status, 0) << suite_test::tail_of(r.out, 3000);
  const int once = count_of(r.out, "Generating reflection list for this image");
  const std::vector<int> packs = gen_packs(dir / "example.gen");
  std::string input = ravelt_input();
  input.replace(input.find("HKLOUT example.mtz"), 18, "HKLOUT all.mtz\nALLOUT");
  input.replace(input.find("GENFILE example.gen"), 19, "GENFILE all.gen");
  r = run_program({bin_path("ravelt")}, "DEBUG MAIN\n" + input, dir.path());
  ASSERT_EQ(r.status, 0) << suite_test::tail_of(r.out, 3000);
  // each prediction (an image, or an image done again) is made twice; the
  // generate file holds its packs as before
  EXPECT_GE(once, 10);
  EXPECT_EQ(count_of(r.out, "Generating reflection list for this image"), 2 * once);
  EXPECT_EQ(gen_packs(dir / "all.gen"), packs);
  // the default run's rows, taken from the ALLOUT file, against the truth
  write_file(dir / "pick.py",
             "import gemmi, sys, numpy as np\n"
             "key = lambda r: (int(r[0]), int(r[1]), int(r[2]), int(r[3]) % 256, int(r[4]))\n"
             "ref = set(key(r) for r in np.array(gemmi.read_mtz_file('example.mtz'), copy=False))\n"
             "m = gemmi.read_mtz_file('all.mtz')\n"
             "a = np.array(m, copy=True)\n"
             "sel = np.array([key(r) in ref for r in a])\n"
             "print(len(a), int(sel.sum()), len(ref))\n"
             "m.set_data(a[sel])\n"
             "m.write_to_file('picked.mtz')\n");
  r = run_program({kPython, "pick.py"}, "", dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  long nall = 0, npicked = 0, nref = 0;
  std::istringstream(r.out) >> nall >> npicked >> nref;
  EXPECT_GT(nall, nref + nref / 10) << r.out;
  EXPECT_GE(npicked, nref - nref / 100) << r.out;
  const auto def = compare(dir);
  const auto picked = compare(dir, "picked.mtz");
  EXPECT_GE(std::atof(picked.at("cc_ipr").c_str()), std::atof(def.at("cc_ipr").c_str()) - 1e-4);
  EXPECT_GE(std::atof(picked.at("cc_i").c_str()), std::atof(def.at("cc_i").c_str()) - 1e-4);
}
