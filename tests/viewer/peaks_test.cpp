// Find Peaks: the shared search on synthetic images with Gaussian spots at
// known positions, the peaks file it writes (best first, merged by
// spacing, saturation), and the rewrite after hand edits.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "spots/peak_search.hpp"
#include "spots/spot_list.hpp"
#include "test_support.hpp"

namespace {

using namespace viewer;

// Position in pixels and height above the flat background of 100 that render adds; row comes
// first, as in the peaks file.
struct Spot {
  double row, col, amp;
};

// Returns a row-major image, w values per row, where each spot is a Gaussian of sigma 1.2 pixels
// and overlapping spots add up. The seed restarts at 12345 on every call, so a noisy image is the
// same in each run and the expected peaks stay fixed.
std::vector<std::int32_t> render(int w, int h, const std::vector<Spot>& spots, bool noise) {
  std::vector<std::int32_t> im(static_cast<std::size_t>(w) * h);
  std::uint32_t seed = 12345;
  for (int r = 0; r < h; ++r)
    for (int c = 0; c < w; ++c) {
      double v = 100;
      for (const Spot& s : spots) {
        const double d2 = (r - s.row) * (r - s.row) + (c - s.col) * (c - s.col);
        v += s.amp * std::exp(-d2 / (2 * 1.2 * 1.2));
      }
      if (noise) {
        // The 32-bit product wraps, which unsigned arithmetic allows. Only the top 8 bits are
        // used: 0 gives -10 and 255 gives +10 counts.
        seed = seed * 1664525u + 1013904223u;
        v += static_cast<double>(seed >> 24) / 255.0 * 20 - 10;
      }
      im[static_cast<std::size_t>(r) * w + c] = static_cast<std::int32_t>(v);
    }
  return im;
}

// Drops the header line, handing it back if `first` is not null, then reads row and column pairs
// until one fails to parse. A file with only its header gives an empty list, which the saturation
// cases rely on.
std::vector<std::pair<int, int>> peaks_of(const std::string& text, std::string* first) {
  std::istringstream in(text);
  std::string line;
  std::getline(in, line);
  if (first) *first = line;
  std::vector<std::pair<int, int>> out;
  int r, c;
  while (in >> r >> c) out.emplace_back(r, c);
  return out;
}

TEST(ViewerPeaks, FiveNoisyGaussiansBestFirst) {
  suite_test::TempDir dir("viewer_peaks");
  const std::vector<Spot> spots = {
      {40, 50, 5000}, {120, 30, 3000}, {80, 160, 8000}, {150, 140, 1500}, {30, 170, 2200}};
  // Width 200, height 180: the columns reach 170 and the rows 150, so every spot lies inside.
  const auto im = render(200, 180, spots, true);
  const std::string path = peaks_path(dir.path().string(), "/data/images/x.img");
  EXPECT_EQ(path, dir.path().string() + "/x.img.peaks");
  PeakSearchState st;
  testing::internal::CaptureStdout();
  EXPECT_GE(kyp_spotscan(st, im.data(), 200, 180, {}, 0, path), 5);
  testing::internal::GetCapturedStdout();
  std::string first;
  const auto got = peaks_of(suite_test::read_file(path), &first);
  EXPECT_EQ(first, "KYP-PF A1.0");
  // Fatal on a wrong count, because the loop below indexes five entries.
  ASSERT_EQ(got.size(), 5u);
  const int order[] = {2, 0, 1, 4, 3};  // by amplitude, hence significance
  for (int i = 0; i < 5; ++i) {
    EXPECT_NEAR(got[static_cast<std::size_t>(i)].first, spots[static_cast<std::size_t>(order[i])].row, 1) << i;
    EXPECT_NEAR(got[static_cast<std::size_t>(i)].second, spots[static_cast<std::size_t>(order[i])].col, 1) << i;
  }
  // The loaded list shows them (row first in the file).
  SpotList l;
  read_peaks(suite_test::read_file(path), l);
  EXPECT_EQ(l.entries.size(), 5u);
}

TEST(ViewerPeaks, SpacingSaturationAndMaxSpots) {
  suite_test::TempDir dir("viewer_peaks");
  const std::string path = (dir / "p.peaks").string();
  // The spots are 5 apart in row and in column, about 7.07 in a straight line. Spacing 6 still
  // merges them and 5 does not, so the limit acts on the separation along the axes, not on the
  // diagonal.
  const auto pair = render(100, 100, {{51, 51, 3000}, {56, 56, 2000}}, false);
  struct Case {
    int spacing;
    std::size_t lines;
  };
  for (const Case c : {Case{6, 1}, Case{5, 2}}) {
    PeakSearchState st;
    PeakSettings s;
    s.min_spacing = c.spacing;
    // GoogleTest allows one stdout capture at a time, so each must be fetched before the next
    // begins.
    testing::internal::CaptureStdout();
    kyp_spotscan(st, pair.data(), 100, 100, s, 0, path);
    testing::internal::GetCapturedStdout();
    const auto got = peaks_of(suite_test::read_file(path), nullptr);
    ASSERT_EQ(got.size(), c.lines) << c.spacing;
    EXPECT_EQ(got[0], std::make_pair(51, 51));
  }
  // 55000 is saturated, 54999 is kept (no header saturation); a header
  // saturation of 0 keeps the 55000 limit.
  for (int peak : {55000, 54999}) {
    auto im = render(60, 60, {{30, 30, 10000}}, false);
    // Overwrites just the centre pixel after rendering. Its direct neighbours stay near 7166, so
    // this one value decides whether the spot counts as saturated.
    im[30 * 60 + 30] = peak;
    for (int header : {0, -1}) {
      PeakSearchState st;
      testing::internal::CaptureStdout();
      kyp_spotscan(st, im.data(), 60, 60, {}, header < 0 ? 0 : header, path);
      testing::internal::GetCapturedStdout();
      EXPECT_EQ(peaks_of(suite_test::read_file(path), nullptr).size(), peak == 55000 ? 0u : 1u)
          << peak;
    }
  }
  // Max spots 1 writes the best; an I/sigma of 0 keeps the last threshold.
  PeakSearchState st;
  PeakSettings s;
  s.max_spots = 1;
  s.min_spacing = 0;
  testing::internal::CaptureStdout();
  // Both scans share `st`, since the threshold that the second one has to keep is held there.
  kyp_spotscan(st, pair.data(), 100, 100, s, 0, path);
  s.isigma = 0;
  kyp_spotscan(st, pair.data(), 100, 100, s, 0, path);
  testing::internal::GetCapturedStdout();
  EXPECT_FLOAT_EQ(st.threshold, 5.0f);
  EXPECT_EQ(peaks_of(suite_test::read_file(path), nullptr).size(), 1u);
}

TEST(ViewerPeaks, RewriteAfterEditsInTheSearchFrame) {
  suite_test::TempDir dir("viewer_peaks");
  const std::string path = (dir / "e.peaks").string();
  SpotList l;
  read_peaks("KYP-PF A1.0\n 100 200\n 300 400\n", l);
  // The list now holds turned coordinates. Passing the same flag and 1200 to update_peaks_file
  // turns them back, so the file gets 100 200 again.
  turn_peaks(l, 1200);  // as shown on a turned MAR plate
  // Deletion marks the entry in place and the list keeps its length; the writer leaves marked
  // entries out.
  l.entries[1].x = l.entries[1].y = DELETED_SPOT;
  ASSERT_TRUE(update_peaks_file(path, l, true, 1200));
  EXPECT_EQ(suite_test::read_file(path), "KYP-PF A1.0\n100 200\n");
  // With every entry deleted the rewrite still succeeds and leaves the header line alone.
  l.entries[0].x = l.entries[0].y = DELETED_SPOT;
  ASSERT_TRUE(update_peaks_file(path, l, true, 1200));
  EXPECT_EQ(suite_test::read_file(path), "KYP-PF A1.0\n");
  // A file that cannot be written leaves the old one.
  EXPECT_FALSE(update_peaks_file((dir / "no/such/dir.peaks").string(), l, false, 0));
}

}  // namespace
