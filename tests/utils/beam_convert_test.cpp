// Beam conversions: round trips viewer pixel -> millimetres -> viewer pixel
// for every detector rule, the viewer's millimetre read-out, agreement of the
// two routes to the indexing pixels, the MAR marker in both byte orders, and
// the known values and failures of the single programs.
#include "beam_convert.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>

#include "utils_fixture.hpp"

namespace {

using kyp::utils::ViewerLayout;
using namespace utils_test;

// The value none leaves the filler bytes in place, so such an image is readable but carries no
// marker; little and big hold the same four bytes in opposite orders.
enum class Marker { none, little, big };

// One row of the round-trip table. It pairs what goes into the parameter file and the image with
// the rule the programs are then expected to follow.
struct Detector {
  const char* name;
  const char* type;
  Marker image;     // the run's first image and its first four bytes
  bool image_keys;  // whether the parameter file names that image
  // The layout handed to pixel_to_mm to predict what beam_to_lorp_metric prints. The Fuji_IP row
  // expects transposed here; ViewerLayout::fuji, which also divides y by 1.006, is checked by
  // direct calls further down.
  ViewerLayout layout;
  int kyp_s_offset;  // rav_to_kyp_beam's s minus lorp_to_kyp_beam's s
  bool compare_kyp;  // whether the two indexing routes are meant to agree
};

// The order matters: the test with the missing image takes its tags from index 1, the
// little-endian marked MAR row, and relies on that row naming an image.
const Detector kDetectors[] = {
    {"fuji", "Fuji_IP", Marker::none, false, ViewerLayout::transposed, 0, true},
    {"mar_marked_le", "MAR", Marker::little, true, ViewerLayout::transposed, -1, true},
    {"mar_marked_be", "MAR", Marker::big, true, ViewerLayout::transposed, -1, true},
    {"mar_unmarked", "MAR", Marker::none, true, ViewerLayout::general, 0, true},
    {"mar_ip_no_keys", "MAR_IP", Marker::none, false, ViewerLayout::general, 0, false},
    {"general", "TORV_Lumeral", Marker::none, false, ViewerLayout::general, 0, true},
};

// Only the first four of the 64 bytes vary. The file is overwritten on each call, so a later row
// does not inherit the marker of an earlier one.
void write_image(const std::filesystem::path& p, Marker m) {
  std::vector<unsigned char> bytes(64, 0x11);
  if (m == Marker::little) bytes[0] = 0xd2, bytes[1] = 0x04, bytes[2] = 0, bytes[3] = 0;
  if (m == Marker::big) bytes[0] = 0, bytes[1] = 0, bytes[2] = 0x04, bytes[3] = 0xd2;
  write_bytes(p, bytes);
}

// Both axes get the same pixel size and count. The %g format turns the float 0.0816f back into
// "0.0816" instead of the longer digits of its double value. Beam_X and Beam_Y are left out, so
// the store has to add them or the caller has to push them.
Tags detector_tags(const Detector& d, float pixel, int n) {
  char p[32];
  std::snprintf(p, sizeof p, "%g", static_cast<double>(pixel));
  Tags t = {{"Detector_Type", d.type},
            {"Pixel_Size_Slow", p},
            {"Pixel_Size_Fast", p},
            {"Pixels_Fast", std::to_string(n)},
            {"Pixels_Slow", std::to_string(n)}};
  // Together these tags name ./lyso_2_001.image, with the image number padded to three digits. The
  // caller must write that file itself.
  if (d.image_keys) {
    t.push_back({"Image_Dir", "."});
    t.push_back({"Image_Prefix", "lyso"});
    t.push_back({"Run_Number", "2"});
    t.push_back({"Start_Image_Number", "1"});
    t.push_back({"File_Suffix", "image"});
  }
  return t;
}

TEST(BeamConvert, RoundTripsOverEveryRuleAndPixelSize) {
  TempDir dir("beam_trip");
  for (const Detector& d : kDetectors) {
    for (const auto& [pixel, n] : {std::pair{0.15f, 2000}, std::pair{0.0816f, 2304}}) {
      write_file(dir / "run.param", param_text(detector_tags(d, pixel, n)));
      if (d.image_keys) write_image(dir / "lyso_2_001.image", d.image);
      const int c = n / 2, last = n - 1;
      // The corners, the centre and points one pixel from an edge catch swapped axes, a flip about
      // the wrong width and off-by-one shifts, which a centre pixel alone could hide.
      const std::pair<int, int> pixels[] = {{0, 0},    {1, 1}, {c, c}, {last, last},
                                            {0, last}, {1, c}, {c, 1}, {last, 0}};
      for (const auto& [vx, vy] : pixels) {
        const std::string where = std::string(d.name) + " p=" + std::to_string(pixel) +
                                  " vx=" + std::to_string(vx) + " vy=" + std::to_string(vy);
        write_file(dir / "beam_center", std::to_string(vx) + " " + std::to_string(vy) + " " +
                                            std::to_string(n) + " " + std::to_string(n));
        // The text without beam tags is kept here because the next command writes Beam_X and
        // Beam_Y into run.param.
        const std::string before = read_file(dir / "run.param");
        // This store must run first, since the display programs below read the beam it leaves in
        // run.param. A failure stops the test, as nothing after it would have a beam to read.
        auto r = run_util("lorp_to_rav_beam", {"beam_center", "run.param"}, dir);
        ASSERT_EQ(r.status, 0) << where << r.err;
        const auto mm = run_util("pfile_peek", {"run.param", "Beam_X", "Beam_Y"}, dir).out;
        EXPECT_EQ(r.out, "Center in ravelt coordinates: " + mm + "\n") << where;

        // The way back must return the exact integers although it truncates; a margin of 0.001 mm
        // makes that work. In the general layout with 0.0816 mm pixels, vx 1000 is stored as
        // 81.681602, and 81.682602 / 0.0816 - 1 = 1000.01, which truncates to 1000.
        r = run_util("beam_to_lorp_dots", {"run.param"}, dir);
        EXPECT_EQ(r.out, std::to_string(vx) + " " + std::to_string(vy)) << where;
        EXPECT_EQ(r.status, 0);

        r = run_util("beam_to_lorp_metric", {"run.param"}, dir);
        double ex, ey, a = 0, b = 0;
        // The expected read-out is the centre of the pixel, half a pixel away from the stored
        // beam. The tolerance leaves room for the three decimals the program prints and for
        // single-precision rounding.
        kyp::utils::pixel_to_mm(d.layout, vx, vy, pixel, n, &ex, &ey);
        ASSERT_EQ(std::sscanf(r.out.c_str(), "%lf %lf", &a, &b), 2) << where << r.out;
        EXPECT_NEAR(a, ex, 0.0011) << where;
        EXPECT_NEAR(b, ey, 0.0011) << where;

        // MAR_IP is skipped because lorp_to_kyp_beam does not treat it as a MAR plate: it answers
        // r = vy, s = vx, as the "r 20 s 10" case below shows.
        if (d.compare_kyp) {
          const auto kyp = run_util("lorp_to_kyp_beam", {"beam_center", "run.param"}, dir).out;
          const std::string sp = std::to_string(pixel);
          // The peek output is two values with one space between them, so the first space splits
          // Beam_X from Beam_Y.
          const std::string x = mm.substr(0, mm.find(' ')), y = mm.substr(mm.find(' ') + 1);
          const auto rav = run_util("rav_to_kyp_beam", {"ignored", x, y, sp, sp, "0", "0"}, dir);
          int r1, s1, r2, s2;
          ASSERT_EQ(std::sscanf(kyp.c_str(), "r %d s %d\n", &r1, &s1), 2) << where;
          ASSERT_EQ(std::sscanf(rav.out.c_str(), "r %d s %d", &r2, &s2), 2) << where;
          EXPECT_EQ(r2, r1) << where;
          // (a marked plate's s one below, where truncation toward zero lets it)
          EXPECT_EQ(s2, std::max(0, s1 + d.kyp_s_offset)) << where;
        }
        // Putting the text back makes each pixel start from a file without beam tags, so a store
        // that did nothing could not pass on the previous pixel's values.
        write_file(dir / "run.param", before);
      }
    }
  }
}

TEST(BeamConvert, KnownValuesAndLayouts) {
  TempDir dir("beam_known");
  // A Fuji plate, beam pixel (1000, 1200), 0.125 mm pixels.
  write_file(dir / "fuji.param", param_text({{"Detector_Type", "Fuji_IP"},
                                             {"Pixel_Size_Slow", "0.125"},
                                             {"Pixel_Size_Fast", "0.125"},
                                             {"Beam_X", "1.0  # old value"}}));
  // The file holds the beam pixel followed by the image's two dimensions. For the Fuji plate the
  // axes swap and one pixel is added: X = (1200 + 1) x 0.125 = 150.125 and Y = (1000 + 1) x 0.125
  // = 125.125.
  write_file(dir / "bc", "1000 1200 2000 2000");
  auto r = run_util("lorp_to_rav_beam", {"bc", "fuji.param"}, dir);
  EXPECT_EQ(r.out, "Center in ravelt coordinates: 150.125000 125.125000\n");
  // Replacing Beam_X must keep its trailing remark, while Beam_Y, absent before, is added as a new
  // line with a space after the value.
  const std::string stored = read_file(dir / "fuji.param");
  EXPECT_NE(stored.find("Beam_X  150.125000 # old value\n"), std::string::npos) << stored;
  EXPECT_NE(stored.find("Beam_Y  125.125000 \n"), std::string::npos) << stored;
  EXPECT_EQ(run_util("beam_to_lorp_dots", {"fuji.param"}, dir).out, "1000 1200");
  // Each value is the stored beam less half a pixel: 150.125 - 0.0625 = 150.0625, printed as
  // 150.062.
  EXPECT_EQ(run_util("beam_to_lorp_metric", {"fuji.param"}, dir).out, "150.062 125.062");
  EXPECT_EQ(run_util("lorp_to_kyp_beam", {"bc", "fuji.param"}, dir).out, "r 1201 s 1000\n");
  // No keys at all: general rule, beam (0, 0) mm; negative values truncate
  // toward zero (a = 0.001 / 0.0816 - 1 = -0.99 prints 0).
  write_file(dir / "empty.param", "\n");
  EXPECT_EQ(run_util("beam_to_lorp_dots", {"empty.param"}, dir).out, "0 0");
  // The defaults give 0 - 0.0408 = -0.0408 and 188.0064 - 0 - 0.0408 = 187.9656, each rounded to
  // three decimals and padded to a fixed width.
  EXPECT_EQ(run_util("beam_to_lorp_metric", {"empty.param"}, dir).out, " -0.041 187.966");
  // Without Pixels_Fast the MAR width is 188.0 mm.
  write_file(dir / "mar.param", param_text({{"Detector_Type", "MAR"}}));
  write_file(dir / "bc0", "0 0 2304 2304");
  EXPECT_EQ(run_util("lorp_to_rav_beam", {"bc0", "mar.param"}, dir).out,
            "Center in ravelt coordinates: 0.081600 188.000000\n");
  // lorp_to_kyp_beam: only "MAR" is a MAR plate.
  write_file(dir / "bc1", "10 20 2304 2304");
  write_file(dir / "mip.param", param_text({{"Detector_Type", "MAR_IP"}, {"Pixels_Fast", "100"}}));
  EXPECT_EQ(run_util("lorp_to_kyp_beam", {"bc1", "mip.param"}, dir).out, "r 20 s 10\n");
  write_file(dir / "m.param", param_text({{"Detector_Type", "MAR"}, {"Pixels_Fast", "100"}}));
  // For a MAR plate r = 10 + 1 = 11 and s = 100 - 1 - 20 = 79, where 100 comes from Pixels_Fast
  // and not from the 2304 in the beam file.
  EXPECT_EQ(run_util("lorp_to_kyp_beam", {"bc1", "m.param"}, dir).out, "r 11 s 79\n");
  EXPECT_EQ(run_util("rav_to_kyp_beam", {"x", "0.0", "0.05", "0.1", "0.1", "1", "2"}, dir).out,
            "r 0 s 0");
}

TEST(BeamConvert, MarkerTestAndViewerReadout) {
  const unsigned char le[] = {0xd2, 0x04, 0, 0}, be[] = {0, 0, 0x04, 0xd2},
                      other[] = {0xd2, 0x04, 0, 1};
  EXPECT_TRUE(kyp::utils::has_mar_marker(le, 4));
  EXPECT_TRUE(kyp::utils::has_mar_marker(be, 4));
  EXPECT_FALSE(kyp::utils::has_mar_marker(other, 4));
  // Three bytes are too few even when they match, so a truncated image counts as unmarked.
  EXPECT_FALSE(kyp::utils::has_mar_marker(le, 3));
  double x, y;
  kyp::utils::pixel_to_mm(ViewerLayout::general, 10, 20, 0.1, 100, &x, &y);
  EXPECT_DOUBLE_EQ(x, 1.05);
  EXPECT_DOUBLE_EQ(y, 7.95);  // (100 - 1 - 20 + 0.5) * 0.1
  kyp::utils::pixel_to_mm(ViewerLayout::transposed, 10, 20, 0.1, 100, &x, &y);
  EXPECT_DOUBLE_EQ(x, 2.05);
  EXPECT_DOUBLE_EQ(y, 1.05);
  // Either output pointer may be null, and the other coordinate is still computed.
  kyp::utils::pixel_to_mm(ViewerLayout::fuji, 10, 20, 0.1, 100, &x, nullptr);
  EXPECT_DOUBLE_EQ(x, 2.05);
  kyp::utils::pixel_to_mm(ViewerLayout::fuji, 10, 20, 0.1, 100, nullptr, &y);
  EXPECT_DOUBLE_EQ(y, 1.05 / 1.006);
}

TEST(BeamConvert, UnreadableFirstImageStopsTheStoreAndWarnsTheDisplay) {
  TempDir dir("beam_noimage");
  // A stored beam is pushed as well, so that the display programs have something to convert and
  // any change made by the refused store would show in the file comparison.
  Tags tags = detector_tags(kDetectors[1], 0.1f, 1000);
  tags.push_back({"Beam_X", "10.0"});
  tags.push_back({"Beam_Y", "20.0"});
  const std::string text = param_text(tags);  // names ./lyso_2_001.image, not written
  write_file(dir / "run.param", text);
  write_file(dir / "bc", "5 6 1000 1000");
  auto r = run_util("lorp_to_rav_beam", {"bc", "run.param"}, dir);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("./lyso_2_001.image"), std::string::npos) << r.err;
  EXPECT_EQ(read_file(dir / "run.param"), text);
  // The display conversions take it unmarked: b = 1000 - (20 - 0.001) / 0.1.
  r = run_util("beam_to_lorp_dots", {"run.param"}, dir);
  EXPECT_EQ(r.out, "99 800");
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.err.find("warning"), std::string::npos);
  // With half a pixel of 0.05 mm taken off, 10.0 becomes 9.950 and 20.0 becomes 19.950.
  r = run_util("beam_to_lorp_metric", {"run.param"}, dir);
  EXPECT_EQ(r.out, "  9.950  19.950");
  // Without a run number the name has no run part.
  std::string no_run = text;
  // The count 13 is the length of "Run_Number 2" plus its newline, so the tag stays but loses its
  // value. If param_text changed its spacing, find would return npos and replace would throw.
  no_run.replace(no_run.find("Run_Number 2\n"), 13, "Run_Number\n");
  write_file(dir / "run.param", no_run);
  write_image(dir / "lyso_001.image", Marker::big);
  r = run_util("beam_to_lorp_dots", {"run.param"}, dir);
  // The marked image lowers the second number from 800 to 799, and the empty standard error shows
  // that the name without a run part was found and read.
  EXPECT_EQ(r.out, "99 799");
  EXPECT_EQ(r.err, "");
}

}  // namespace
