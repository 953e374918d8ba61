// edge_bounds, scan_turn, pixel_aspect and ravelt_slices: exact output lines
// for the defaults, an off-centre beam, the rotation table's combinations,
// the Y scale's signs and the profile partitions.
#include <gtest/gtest.h>

#include <string>

#include "utils_fixture.hpp"

namespace {

using namespace utils_test;

// Rewrites g.param with just the given tags, so any tag a case leaves out takes the program's
// default and nothing carries over from the previous call. A bad status is recorded but does not
// stop the test, and the output is still returned for comparison.
std::string run_on(const TempDir& dir, const char* program, const Tags& tags) {
  write_file(dir / "g.param", param_text(tags));
  const auto r = run_util(program, {"g.param"}, dir);
  EXPECT_EQ(r.status, 0) << program << r.err;
  return r.out;
}

TEST(EdgeBounds, DefaultsAndOffCentreBeam) {
  TempDir dir("edge");
  // 2304 x 0.0816 = 188.0064 mm: XMAX 94.0064, RMAX 132.95.
  EXPECT_EQ(run_on(dir, "edge_bounds", {}),
            "LIMITS RMIN 5 RMAX   132.9 XMAX    94.0 YMAX    94.0 XSCAN    94.0 YSCAN    94.0\n");
  // Both sides measure 100 mm (1000 x 0.1 and 2000 x 0.05). The maxima go to the farther edge:
  // max(30, 70) = 70 and max(80, 20) = 80, so RMAX = sqrt(70^2 + 80^2) = 106.3. The scan limits
  // stay at half the side, 50, wherever the beam is.
  EXPECT_EQ(run_on(dir, "edge_bounds",
                   {{"Pixels_Slow", "1000"},
                    {"Pixels_Fast", "2000"},
                    {"Pixel_Size_Slow", "0.1"},
                    {"Pixel_Size_Fast", "0.05"},
                    {"Beam_X", "30.0"},
                    {"Beam_Y", "80.0"},
                    {"Detector_Type", "Fuji_IP"}}),
            "LIMITS RMIN 5 RMAX   106.3 XMAX    70.0 YMAX    80.0 XSCAN    50.0 YSCAN    50.0\n");
}

TEST(ScanTurn, OriginDirectionAndSpindleCombinations) {
  TempDir dir("scan_turn");
  // A null pointer leaves the tag out of the file, which tests the default and is different from
  // writing an empty value.
  struct Case {
    const char* origin;  // nullptr: tag missing
    const char* direction;
    const char* spindle_dir;
    const char* spindle_vert;
    const char* out;
  };
  // In the worked sums, Spindle_dir 0 adds 180 and Spindle_vert 1 adds 90 to an angle set by
  // origin and direction, and full turns are taken off: 270 + 180 + 90 = 540 gives 180. A
  // direction that is not exactly "horizontal" counts as vertical, so "Horizontal" with
  // lower_right gives 90.
  const Case cases[] = {
      {nullptr, nullptr, nullptr, nullptr, "0\n"},  // 180 + 180 - 360
      {"lower_left", "vertical", "1", "1", "0\n"},  // 270 + 90 - 360
      {"lower_right", "horizontal", "1", "0", "0\n"},
      {"lower_right", "vertical", "0", "1", "0\n"},   // 90 + 180 + 90 - 360
      {"upper_left", "vertical", "0", "1", "180\n"},  // 270 + 180 + 90 - 360
      {"upper_left", "horizontal", "1", "1", "270\n"},
      {"lower_left", "horizontal", "0", "0", "180\n"},
      {"upper_right", "vertical", "1", "0", "90\n"},
      {"sideways", "vertical", "1", "1", "180\n"},      // any other origin
      {"Lower_Left", "horizontal", "1", "0", "180\n"},  // compared exactly
      {"lower_right", "Horizontal", "1", "0", "90\n"},
  };
  for (const Case& c : cases) {
    Tags t;
    if (c.origin) t.push_back({"Scan_Origin", c.origin});
    if (c.direction) t.push_back({"Scan_Fast_Direction", c.direction});
    if (c.spindle_dir) t.push_back({"Spindle_dir", c.spindle_dir});
    if (c.spindle_vert) t.push_back({"Spindle_vert", c.spindle_vert});
    // The label shows only the origin; rows sharing one are told apart by the expected output in
    // the message.
    EXPECT_EQ(run_on(dir, "scan_turn", t), c.out) << (c.origin ? c.origin : "defaults");
  }
}

TEST(PixelAspect, SignFromOriginAndDirection) {
  TempDir dir("aspect");
  EXPECT_EQ(run_on(dir, "pixel_aspect", {}), "-1.000000\n");
  EXPECT_EQ(run_on(dir, "pixel_aspect", {{"Scan_Origin", "lower_right"}}), "1.000000\n");
  EXPECT_EQ(run_on(dir, "pixel_aspect", {{"Scan_Origin", "lower_left"}}), "-1.000000\n");
  // Unequal sizes show which way the ratio goes: fast over slow, 0.1 / 0.05 = 2. With equal sizes,
  // as in the calls above, a swapped ratio would still print 1.
  const Tags sizes = {{"Pixel_Size_Slow", "0.05"}, {"Pixel_Size_Fast", "0.1"}};
  Tags t = sizes;
  t.push_back({"Scan_Origin", "upper_left"});
  t.push_back({"Scan_Fast_Direction", "vertical"});
  EXPECT_EQ(run_on(dir, "pixel_aspect", t), "-2.000000\n");
  // Starting again from the sizes keeps the second origin and direction from being appended after
  // the first pair.
  t = sizes;
  t.push_back({"Scan_Origin", "lower_left"});
  t.push_back({"Scan_Fast_Direction", "vertical"});
  // With vertical scanning lower_left is positive, while the same origin with the default
  // direction gave -1 above, so the sign depends on both tags together.
  EXPECT_EQ(run_on(dir, "pixel_aspect", t), "2.000000\n");
}

TEST(RaveltSlices, PartitionsAndUsage) {
  TempDir dir("slices");
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  // Inner lines are i x side / n, truncated, and the last is the truncated side plus one. For
  // three parts of 188.0064 mm that gives 62.67, 125.34 and 188 + 1, so 62, 125 and 189. The slow
  // side sets XLINES and the fast side YLINES, as the row with 0.05 shows, and a sixth argument is
  // ignored.
  const Case cases[] = {
      {{"2", "0.1", "0.1", "1000", "1000"}, "PROFILE XLINES 0 50 101 YLINES 0 50 101"},
      {{"1", "0.1", "0.05", "1000", "1000"}, "PROFILE XLINES 0 101 YLINES 0 51"},
      {{"3", "0.0816", "0.0816", "2304", "2304", "extra"},
       "PROFILE XLINES 0 62 125 189 YLINES 0 62 125 189"},
  };
  for (const Case& c : cases) {
    const auto r = run_util("ravelt_slices", c.args, dir);
    EXPECT_EQ(r.out, c.out) << c.args[0];
    EXPECT_EQ(r.status, 0);
  }
  // Beyond the twenty partitions of the old fixed table.
  const auto r = run_util("ravelt_slices", {"25", "0.1", "0.1", "1000", "1000"}, dir);
  // A side of 100 mm in 25 parts steps by 4, so the inner lines end at 96 and the closing one is
  // 101. The three checks cover the start, the join between the two lists and the end, which has
  // no newline.
  EXPECT_EQ(r.out.rfind("PROFILE XLINES 0 4 8 12 ", 0), 0u) << r.out;
  EXPECT_NE(r.out.find(" 96 101 YLINES 0 4 "), std::string::npos) << r.out;
  EXPECT_EQ(r.out.substr(r.out.size() - 7), " 96 101");

  const std::string usage =
      "Usage: ravelt_slices npartitions slow_pix_size fast_pix_size slow_npix fast_npix\n";
  // Too few arguments, a partition count that is zero, negative or not a number, and a bad pixel
  // size all get the same answer: the usage text alone, with nothing on standard output.
  for (const std::vector<std::string>& bad :
       std::vector<std::vector<std::string>>{{"2", "0.1", "0.1", "1000"},
                                             {"0", "0.1", "0.1", "1000", "1000"},
                                             {"-2", "0.1", "0.1", "1000", "1000"},
                                             {"two", "0.1", "0.1", "1000", "1000"},
                                             {"2", "0.1", "x", "1000", "1000"}}) {
    const auto b = run_util("ravelt_slices", bad, dir);
    EXPECT_EQ(b.out, "");
    EXPECT_EQ(b.err, usage);
    EXPECT_EQ(b.status, 1) << bad[0];
  }
}

}  // namespace
