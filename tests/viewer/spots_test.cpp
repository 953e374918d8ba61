// Spot lists and parameter-file predictions: the four file readers (with
// the generate file's statuses, byte orders and counts, the ".x" layout and
// raster bounds), the raster outline, and predictions over an image from a
// parameter file written with the driver's keys and with the GUI's keys.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "incl/param_file.hpp"
#include "spots/param_predict.hpp"
#include "spots/spot_list.hpp"
#include "test_support.hpp"

namespace {

using namespace viewer;
namespace fs = std::filesystem;

TEST(ViewerSpots, LrpAndPeaksFiles) {
  SpotList l;
  read_lrp("10 20\n30.5 40\n 50 60 junk 70 80", l);
  ASSERT_EQ(l.entries.size(), 3u);
  EXPECT_FLOAT_EQ(l.entries[1].x, 30.5f);
  EXPECT_FLOAT_EQ(l.entries[2].y, 60);
  SpotList p;
  read_peaks("KYP-PF A1.0\n 100 200 5.0\nshort\n 300 400 1.0 0.5\n", p);
  ASSERT_EQ(p.entries.size(), 2u);
  EXPECT_FLOAT_EQ(p.entries[0].x, 200);  // row first, then column
  EXPECT_FLOAT_EQ(p.entries[0].y, 100);
  turn_peaks(p, 1200);
  EXPECT_FLOAT_EQ(p.entries[1].x, 300);
  EXPECT_FLOAT_EQ(p.entries[1].y, 800);
  // A column beyond the integers (found by fuzzing) turns without overflow.
  SpotList huge;
  read_peaks("KYP-PF A1.0\n 1 7.7e29\n", huge);
  turn_peaks(huge, 1200);
  EXPECT_FLOAT_EQ(huge.entries[0].y, 1200.0f - 2147483647.0f);
  SpotList empty;
  read_peaks("KYP-PF A1.0\n", empty);
  EXPECT_TRUE(empty.entries.empty());
}

std::vector<unsigned char> generate_file(const std::vector<std::array<int, 6>>& recs, int count,
                                         bool swap) {
  std::vector<unsigned char> b(4 * 180 + 4 * 45 + 36 * recs.size(), 0);
  const auto put32 = [&](std::size_t at, std::uint32_t v) {
    if (swap) v = __builtin_bswap32(v);
    std::memcpy(b.data() + at, &v, 4);
  };
  float units = 2.0f;
  std::uint32_t u;
  std::memcpy(&u, &units, 4);
  put32(4 * 58, u);
  put32(4 * 180 + 4, static_cast<std::uint32_t>(count));
  for (std::size_t i = 0; i < recs.size(); ++i)
    for (int j = 0; j < 6; ++j) {
      std::uint16_t v = static_cast<std::uint16_t>(recs[i][static_cast<std::size_t>(j)]);
      if (swap) v = __builtin_bswap16(v);
      std::memcpy(b.data() + 4 * 180 + 4 * 45 + 36 * i + 2 * j, &v, 2);
    }
  return b;
}

TEST(ViewerSpots, GenerateStatusesByteOrdersAndCounts) {
  // h k l status p q
  const std::vector<std::array<int, 6>> recs = {{1, 2, 3, 384, 10, 0},   // w 1: rejected
                                                {4, 5, 6, 768, 0, 20},   // overlapped, partial
                                                {7, 8, 9, 640, -10, 4},  // overlapped, full
                                                {2, 2, 2, 384, 0, 0},    // rejected
                                                {1, 1, 1, 256 + 128, 0, 0}};
  GenerateFrame f;
  f.beam_x = 100;
  f.beam_y = 50;
  for (bool swap : {false, true}) {
    SpotList l;
    GenerateCounts c;
    std::string err;
    ASSERT_TRUE(read_generate(generate_file(recs, 5, swap), f, l, c, err)) << err;
    EXPECT_EQ(c.swapped, swap);
    EXPECT_TRUE(c.complete);
    EXPECT_EQ(c.rejected, 3);  // 384, 384 and 384 (w = 1)
    EXPECT_EQ(c.overlapped, 2);
    ASSERT_EQ(l.entries.size(), 2u);
    EXPECT_EQ(l.entries[0].partial_flag, 1);
    EXPECT_EQ(l.entries[0].overlap_flag, 1);
    EXPECT_EQ(l.entries[1].partial_flag, 0);
    EXPECT_EQ(l.entries[1].overlap_flag, 1);
    // Origin 2, fast horizontal, spindle horizontal, clockwise: (0, -1, 1, 0).
    EXPECT_FLOAT_EQ(l.entries[0].x, 100 - 10);
    EXPECT_FLOAT_EQ(l.entries[0].y, 50);
    EXPECT_EQ(l.entries[1].h, 7);
  }
  // A final h = 999 that is kept ends the reading without the summary.
  SpotList l;
  GenerateCounts c;
  std::string err;
  ASSERT_TRUE(read_generate(generate_file({{3, 3, 3, 640, 0, 0}, {999, 0, 0, 640, 0, 0},
                                           {5, 5, 5, 640, 0, 0}},
                                          3, false),
                            f, l, c, err));
  EXPECT_EQ(l.entries.size(), 1u);
  EXPECT_FALSE(c.complete);
  // A count the file cannot hold in either order is refused.
  EXPECT_FALSE(read_generate(generate_file(recs, 6, false), f, l, c, err));
  EXPECT_NE(err.find("does not fit"), std::string::npos);
  // A negative count: an empty list.
  SpotList none;
  EXPECT_TRUE(read_generate(generate_file({}, -1, false), f, none, c, err));
  EXPECT_TRUE(none.entries.empty());
}

std::string x_line(int h, int k, int l, float x, float y) {
  char b[128];
  std::snprintf(b, sizeof b, "%4d%4d%4d%37s%8.2f%8.2f\n", h, k, l, "", x, y);
  return b;
}

TEST(ViewerSpots, DenzoXFileRasterAndTrailer) {
  std::string t = "title\n1 2 3 4 5 6\n1 2 3 4 5 6\n1 2 3 4 5 6\nskip\n";
  t += x_line(1, 2, 3, 100, 0) + x_line(2, 3, 4, 50.5f, 24);
  t += "999 3 2\n 102\n 220\n";
  t += "wavelength 0.98\ndistance 200\nx beam 50.1 y beam 60.2\nspot elliptical 0.3 0.3 0\n";
  SpotList l;
  DenzoTrailer tr;
  std::string err;
  ASSERT_TRUE(read_denzo_x(t, 1024, false, l, tr, err)) << err;
  ASSERT_EQ(l.entries.size(), 2u);
  EXPECT_FLOAT_EQ(l.entries[0].x, 99.5f);
  EXPECT_FLOAT_EQ(l.entries[0].y, 1023.5f);
  EXPECT_EQ(l.raster_nx, 3);
  // Rows reversed: "102" -> 2 0 1.
  EXPECT_EQ(l.raster, (std::vector<int>{2, 0, 1, 0, 2, 2}));
  EXPECT_TRUE(tr.raster_read);
  EXPECT_EQ(print_raster(l.raster, 3, 2), "201\n022\n\n");
  EXPECT_EQ(print_raster({}, 0, 0), "\n");
  EXPECT_FLOAT_EQ(tr.wavelength, 0.98f);
  EXPECT_TRUE(tr.have_beam);
  EXPECT_FLOAT_EQ(tr.beam_y, 60.2f);
  EXPECT_FLOAT_EQ(l.spot_ellipse[0], 0.3f);
  // A short raster row, a blank in a row and a missing last row: those
  // cells are in neither outline (neither 0 nor 2).
  std::string cut = "title\n1 2 3 4 5 6\n1 2 3 4 5 6\n1 2 3 4 5 6\nskip\n";
  cut += x_line(1, 2, 3, 100, 0) + "999 3 3\n 2\n 2 0\n";
  SpotList sc;
  ASSERT_TRUE(read_denzo_x(cut, 1024, false, sc, tr, err)) << err;
  ASSERT_EQ(sc.raster.size(), 9u);
  EXPECT_EQ(sc.raster[2], 2);  // row 0 reversed: the one cell given is the last
  EXPECT_EQ(sc.raster[5], 2);
  EXPECT_EQ(sc.raster[3], 0);
  for (std::size_t i : {0, 1, 4, 6, 7, 8}) {
    EXPECT_NE(sc.raster[i], 0) << i;
    EXPECT_NE(sc.raster[i], 2) << i;
  }
  EXPECT_EQ(outline_raster2(sc.raster, 3, 3, 2).size(), 6u);  // two cells stacked: 6 unit steps
  // Seven numbers on a header line, no 999 line, a raster beyond 1024: refused.
  for (const std::string& bad :
       {std::string("t\n1 2 3 4 5 6 7\n1 2 3 4 5 6\n1 2 3 4 5 6\ns\n999 1 1\n 2\n"),
        std::string("t\n1 2 3 4 5 6\n1 2 3 4 5 6\n1 2 3 4 5 6\ns\n") + x_line(1, 1, 1, 1, 1),
        std::string("t\n1 2 3 4 5 6\n1 2 3 4 5 6\n1 2 3 4 5 6\ns\n999 2000 1\n")}) {
    SpotList b;
    EXPECT_FALSE(read_denzo_x(bad, 1024, false, b, tr, err)) << bad;
  }
}

TEST(ViewerSpots, OutlineOfOneCellAndOfABlock) {
  const std::vector<int> one = {2, 0, 0, 0, 0, 0, 0, 0, 0};
  const auto s = outline_raster2(one, 3, 3, 2);
  ASSERT_EQ(s.size(), 4u);
  EXPECT_EQ(s[0], (std::array<std::int16_t, 4>{0, 0, 1, 0}));
  EXPECT_EQ(s[1], (std::array<std::int16_t, 4>{1, 0, 1, 1}));
  EXPECT_EQ(s[2], (std::array<std::int16_t, 4>{1, 1, 0, 1}));
  EXPECT_EQ(s[3], (std::array<std::int16_t, 4>{0, 1, 0, 0}));
  EXPECT_TRUE(outline_raster2(one, 3, 3, 5).empty());
  const std::vector<int> block = {9, 9, 9, 9, 0, 0, 9, 0, 0};
  EXPECT_EQ(outline_raster2(block, 3, 3, 0).size(), 8u);  // a 2 x 2 square: 8 unit steps
}

TEST(ViewerPredictions, PixelConversionOfTheTwoReductionTypes) {
  DenzoParams p;
  p.pixel_size = 0.1f;
  p.r = p.s = 1000;
  p.reduction_type = 1;
  p.film_rotation = 90;
  auto px = prediction_pixel(p, 10, 0);
  EXPECT_EQ(px[0], 1000);
  EXPECT_EQ(px[1], 1100);
  p.reduction_type = 0;
  px = prediction_pixel(p, 10, 0);
  EXPECT_EQ(px[0], 900);
  EXPECT_EQ(px[1], 1000);
}

std::string driver_keys(bool resolution) {
  std::string t =
      "Working_Dir /data/run\n"
      "Image_Prefix a_forty_character_prefix_of_a_long_run__x\n"
      "Run_Number 1\nStart_Image_Number 1\nLast_Image_Number 1\n"
      "Cell_A 78\nCell_B 78\nCell_C 37\nCell_Alpha 90\nCell_Beta 90\nCell_Gamma 90\n"
      "Space_group_number 96\nSpace_Group_Name P43212\n"
      "Beam_X 102.4\nBeam_Y 102.4\nDenzo_Spot_X 0.3\nDenzo_Spot_Y 0.3\n";
  if (resolution) t += "Resolution 1.3\n";
  return t;
}

ImageFacts image() {
  ImageFacts im;
  im.distance = 100;
  im.wavelength = 1.0;
  im.osc_start = 0;
  im.osc_width = 1;
  im.pixelsize = 0.1;
  im.image_width = 2048;
  return im;
}

TEST(ViewerPredictions, ParameterFilesOfTheDriverAndOfTheGui) {
  suite_test::TempDir dir("viewer_pred");
  const fs::path own = dir / "own.param", gui = dir / "gui.param", nores = dir / "nores.param";
  suite_test::write_file(own, driver_keys(true) +
                                  "Rot_X 10\nRot_Y 20\nRot_Z 30\nPixel_size 0.1\n"
                                  "Kyp_r 1024\nKyp_s 1023\n");
  // The GUI's SAVE names the rotations, pixel sizes and beam its own way.
  suite_test::write_file(gui, driver_keys(true) +
                                  "Phi_X 10\nPhi_Y 20\nPhi_Z 30\nPixel_Size_Slow 0.1\n"
                                  "Pixel_Size_Fast 0.1\n");
  suite_test::write_file(nores, driver_keys(false) + "Rot_X 1\nRot_Y 2\nRot_Z 3\nPixel_size 0.1\n"
                                                     "Kyp_r 1\nKyp_s 1\n");
  std::vector<predict::PredRefl> work;
  DenzoParams a, b;
  ASSERT_TRUE(denzo_load_param(own.string(), a));
  EXPECT_EQ(a.prefix, "a_forty_character_prefix_of_a_long_run__x");
  SpotList la, lb;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  const int na = dz_pred(a, image(), false, false, la, work, nullptr);
  // The engine's lines at the driver's verbosity: the resolution in use,
  // the origin and the reject counts.
  const std::string engine_lines = testing::internal::GetCapturedStderr();
  EXPECT_NE(engine_lines.find("Resolution limit for this detector (specified by user): "), std::string::npos)
      << engine_lines;
  EXPECT_NE(engine_lines.find("reject-lp = 0, reject-x = "), std::string::npos) << engine_lines;
  ASSERT_TRUE(denzo_load_param(gui.string(), b));
  // the GUI's missetting angles are not the engine's rotations
  EXPECT_FLOAT_EQ(b.rot[1], -1);
  EXPECT_FLOAT_EQ(b.pixel_size, 0.1f);
  EXPECT_EQ(b.r, 1024);  // (102.4 + 0.001) / 0.1
  EXPECT_EQ(b.s, 1023);  // (102.4 + 0.001) / 0.1 - 1
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_GT(na, 100);
  EXPECT_NE(out.find(std::to_string(na) + " Predictions."), std::string::npos);
  // without the run's matrix file the GUI's file has no orientation: said so
  testing::internal::CaptureStderr();
  EXPECT_EQ(dz_pred(b, image(), false, false, lb, work, nullptr), -1);
  const std::string no_matrix = testing::internal::GetCapturedStderr();
  EXPECT_NE(no_matrix.find("No orientation for the predictions: no Rot_X, Rot_Y, Rot_Z in the "
                           "parameter file and no matrix file "
                           "/data/run/a_forty_character_prefix_of_a_long_run__x_1.mat."),
            std::string::npos)
      << no_matrix;
  EXPECT_TRUE(lb.entries.empty());
  EXPECT_EQ(la.raster_nx, 20);
  // The same keys as the GUI's SAVE writes them: through the suite's
  // parameter-file writer (aligned tags, the GUI's number formats) into an
  // existing file whose other records stay.
  {
    const fs::path saved = dir / "gui_saved.param";
    suite_test::write_file(saved, "# made by hand\n" + driver_keys(true));
    std::vector<kyp::parameter_record> rec(kyp::MAX_PARAMETERS + 1);
    ASSERT_EQ(kyp::read_parameter_file(saved.string().c_str(), rec.data()), 0);
    auto put = [&](const char* tag, const char* format, double v) {
      char b[64];
      std::snprintf(b, sizeof b, format, v);
      ASSERT_GE(kyp::modify_parameter_file(rec.data(), tag, b, ""), 0) << tag;
    };
    put("Phi_X", "%7.3f", 10);
    put("Phi_Y", "%7.3f", 20);
    put("Phi_Z", "%7.3f", 30);
    put("Beam_X", "%7.3f", 102.4);
    put("Beam_Y", "%7.3f", 102.4);
    put("Pixel_Size_Slow", "%7.4f", 0.1);
    put("Pixel_Size_Fast", "%7.4f", 0.1);
    ASSERT_EQ(kyp::write_parameter_file(saved.string().c_str(), rec.data()), 0);
    DenzoParams g;
    ASSERT_TRUE(denzo_load_param(saved.string(), g));
    EXPECT_EQ(g.r, 1024);
    EXPECT_EQ(g.s, 1023);
    EXPECT_FLOAT_EQ(g.pixel_size, 0.1f);
  }
  // The debug listing: the record as read, then the reciprocal axes of the
  // cell (lengths 1/a, 1/b, 1/c at a wavelength of 1 A) before the rotations.
  {
    std::FILE* trace = std::tmpfile();
    ASSERT_NE(trace, nullptr);
    SpotList lt;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(dz_pred(a, image(), false, true, lt, work, trace), na);
    testing::internal::GetCapturedStderr();
    testing::internal::GetCapturedStdout();
    std::string listing(static_cast<std::size_t>(std::ftell(trace)), '\0');
    std::rewind(trace);
    ASSERT_EQ(std::fread(listing.data(), 1, listing.size(), trace), listing.size());
    std::fclose(trace);
    for (const char* line :
         {"Result of reading param file:\n\nworking directory: /data/run\n",
          "Cell a b c :    78.000    78.000    37.000\n", "Resolution:    1.300\n",
          "Rot x y z :    10.000    20.000    30.000\n", "Distance :    100.000\n",
          "Adjusted ccd center: (pcx,pcy): (  102.40,  102.40)\n",
          "add_predicted_run: reciprocal space matrix:\n", "hd.ispgp: 96\n"})
      EXPECT_NE(listing.find(line), std::string::npos) << line << "\n" << listing;
    const auto at = listing.find("process_denzo_input: reciprocal space matrix:\n");
    ASSERT_NE(at, std::string::npos) << listing;
    std::istringstream rows(listing.substr(listing.find('\n', at) + 1));
    std::vector<double> len;
    for (int i = 0; i < 3; ++i) {
      double x, y, z;
      rows >> x >> y >> z;
      len.push_back(std::sqrt(x * x + y * y + z * z));
    }
    std::sort(len.begin(), len.end());
    EXPECT_NEAR(len[0], 1 / 78.0, 2e-6);
    EXPECT_NEAR(len[1], 1 / 78.0, 2e-6);
    EXPECT_NEAR(len[2], 1 / 37.0, 2e-6);
  }
  // lorp_gl: nothing predicted.
  SpotList gl;
  testing::internal::CaptureStdout();
  EXPECT_EQ(dz_pred(a, image(), true, false, gl, work, nullptr), 0);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("0 Predictions."), std::string::npos);
  EXPECT_TRUE(gl.entries.empty());

  // No Resolution: the check's two messages, the list cleared.
  DenzoParams c;
  ASSERT_TRUE(denzo_load_param(nores.string(), c));
  testing::internal::CaptureStderr();
  EXPECT_EQ(dz_pred(c, image(), false, false, la, work, nullptr), -1);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Denzo Params: dz_resol not set.\nCheck and re-read .param file.\n"),
            std::string::npos)
      << err;
  EXPECT_TRUE(la.entries.empty());
  // A GUI file without pixel sizes leaves Kyp_r unset: no predictions.
  const fs::path bare = dir / "bare.param";
  suite_test::write_file(bare, driver_keys(true) + "Rot_X 1\nRot_Y 2\nRot_Z 3\n");
  DenzoParams d;
  ASSERT_TRUE(denzo_load_param(bare.string(), d));
  testing::internal::CaptureStderr();
  EXPECT_EQ(dz_pred(d, image(), false, false, la, work, nullptr), -1);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("dz_pixel_size not set"),
            std::string::npos);
  EXPECT_FALSE(denzo_load_param((dir / "missing.param").string(), d));
  // A GUI beam that is no pixel (found by fuzzing) leaves Kyp_r unset.
  const fs::path tiny = dir / "tiny.param";
  suite_test::write_file(tiny, driver_keys(true) + "Phi_X 1\nPhi_Y 2\nPhi_Z 3\n"
                                                   "Pixel_Size_Slow 0.000000000000000001\n");
  DenzoParams e;
  testing::internal::CaptureStderr();
  ASSERT_TRUE(denzo_load_param(tiny.string(), e));
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(e.r, -1);
}

}  // namespace

#include "display/loading.hpp"
#include "fixtures.hpp"
#include "formats/data_state.hpp"
#include "spots/spot_loading.hpp"

namespace {

using namespace viewer;
namespace fx = viewer_fixture;

int peaks_of_count(const std::string& text) {
  int n = -1;
  for (char c : text) n += c == '\n';
  return n;
}

TEST(ViewerSpotLoading, DispatchFindPeaksAndPicking) {
  suite_test::TempDir dir("viewer_spotload");
  suite_test::ScopedCwd cwd(dir.path());
  // An image with five Gaussian spots, saved as x.img.
  fx::Image im = fx::flat(120, 100, 100);
  const int spots[5][2] = {{20, 30}, {60, 40}, {90, 70}, {30, 80}, {100, 20}};
  for (int s = 0; s < 5; ++s)
    for (int dy = -3; dy <= 3; ++dy)
      for (int dx = -3; dx <= 3; ++dx)
        im.v[static_cast<std::size_t>(spots[s][1] + dy) * 120 + spots[s][0] + dx] +=
            static_cast<int>((1000 + 300 * s) * std::exp(-(dx * dx + dy * dy) / 2.0));
  fx::write_smv(dir / "x.img", im, 100, 1.0f, 0.1f, 6, 5);
  ViewerContext ctx;
  ASSERT_EQ(load_image_file(ctx, (dir / "x.img").string()), 1);
  testing::internal::CaptureStdout();
  EXPECT_EQ(lorp_peak_search(ctx), 5);
  testing::internal::GetCapturedStdout();
  const std::string peaks = suite_test::read_file(dir / "x.img.peaks");
  EXPECT_EQ(peaks.rfind("KYP-PF A1.0\n", 0), 0u);
  DataState& ds = data_state(ctx);
  EXPECT_EQ(ds.spots.prediction_format, 2);
  // Removing a picked spot rewrites the peaks file without it.
  ctx.opt.hkl_spot_mode = 2;
  std::string shown;
  const int hit = find_reflection(ctx, spots[4][0], spots[4][1], &shown);
  ASSERT_GE(hit, 0);
  EXPECT_EQ(ds.spots.reflection.entries[static_cast<std::size_t>(hit)].x, DELETED_SPOT);
  EXPECT_EQ(peaks_of_count(suite_test::read_file(dir / "x.img.peaks")), 4);
  // A second click there finds nothing; modes 4 and 5 are bad data.
  EXPECT_EQ(find_reflection(ctx, spots[4][0], spots[4][1], &shown), -1);
  EXPECT_TRUE(shown.empty());
  ctx.opt.hkl_spot_mode = 4;
  testing::internal::CaptureStderr();
  EXPECT_EQ(find_reflection(ctx, 1, 1, nullptr), -1);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("find_reflection: Bad data"),
            std::string::npos);

  // A three-pair ".lrp" list: "3 spots.", 7 x 7 boxes, no peaks-file rewrite.
  suite_test::write_file(dir / "s.lrp", "10 20\n30 40\n50 60\n");
  testing::internal::CaptureStdout();
  EXPECT_EQ(load_prediction_file(ctx, (dir / "s.lrp").string()), 3);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("3 spots."), std::string::npos);
  EXPECT_EQ(ds.spots.prediction_format, 1);
  EXPECT_EQ(ds.spots.reflection.raster_nx, 7);
  ctx.opt.hkl_spot_mode = 2;
  EXPECT_EQ(find_reflection(ctx, 30, 40, nullptr), 1);
  EXPECT_EQ(peaks_of_count(suite_test::read_file(dir / "x.img.peaks")), 4);
  // Any other text is tried as a parameter file: it lacks every key, so the
  // prediction stops at the check and the list is cleared.
  suite_test::write_file(dir / "junk.txt", "nothing here\n");
  testing::internal::CaptureStderr();
  EXPECT_EQ(load_prediction_file(ctx, (dir / "junk.txt").string()), 0);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Denzo Params: dz_workdir not set."),
            std::string::npos);
  EXPECT_TRUE(ds.spots.reflection.entries.empty());
  // A file that cannot be opened is a bad prediction file.
  testing::internal::CaptureStderr();
  EXPECT_EQ(load_prediction_file(ctx, (dir / "none.x").string()), -1);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("error: can not open"), std::string::npos);
}

}  // namespace
