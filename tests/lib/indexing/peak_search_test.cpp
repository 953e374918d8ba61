// Peak search and kyp_spotscan: synthetic frames with known spots.
#include "peak_search.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "simulate.hpp"
#include "test_support.hpp"

namespace {

using suite_test::bin_path;
using suite_test::read_file;
using suite_test::run_program;

struct Frame {
  int width;
  int height;
  std::vector<std::uint16_t> pixels;
  Frame(int w, int h, std::uint16_t background) : width(w), height(h), pixels(w * h, background) {}
  std::uint16_t& at(int row, int col) {
    return pixels[static_cast<std::size_t>(row) * width + col];
  }
  // Gaussian spot of the given peak height centred at (row, col) + 0.5.
  void spot(double row, double col, double height_counts, double sigma = 1.0) {
    for (int r = static_cast<int>(row) - 5; r <= static_cast<int>(row) + 5; ++r)
      for (int c = static_cast<int>(col) - 5; c <= static_cast<int>(col) + 5; ++c) {
        if (r < 0 || r >= height || c < 0 || c >= width) continue;
        const double d2 = (r + 0.5 - row) * (r + 0.5 - row) + (c + 0.5 - col) * (c + 0.5 - col);
        const double v = at(r, c) + height_counts * std::exp(-d2 / (2 * sigma * sigma));
        at(r, c) = static_cast<std::uint16_t>(std::min(65535.0, std::round(v)));
      }
  }
};

std::vector<kyp::Peak> search(const Frame& f, float threshold = 1.2f,
                              std::uint16_t saturation = 65535) {
  return kyp::find_peaks(f.pixels.data(), f.width, f.height, saturation, threshold);
}

TEST(PeakSearch, FindsStrongSpotsWithinOnePixel) {
  Frame f(200, 160, 20);
  std::mt19937 gen(5);
  std::poisson_distribution<int> noise(20);
  for (auto& p : f.pixels) p = static_cast<std::uint16_t>(noise(gen));
  const std::vector<std::pair<double, double>> truth = {
      {20.3, 30.7}, {50.5, 100.2}, {80.9, 150.5}, {120.1, 40.4}, {140.6, 180.8}, {33.2, 170.1}};
  for (const auto& [r, c] : truth) f.spot(r, c, 800);
  const std::vector<kyp::Peak> peaks = search(f, 6.0f);
  for (const auto& [r, c] : truth) {
    bool found = false;
    for (const kyp::Peak& p : peaks)
      found = found || (std::fabs(p.row + 0.5 - r) <= 1.0 && std::fabs(p.column + 0.5 - c) <= 1.0);
    EXPECT_TRUE(found) << "spot at " << r << ", " << c;
  }
  // With a threshold above the noise nothing else is found.
  for (const kyp::Peak& p : peaks) {
    bool near = false;
    for (const auto& [r, c] : truth)
      near = near || (std::fabs(p.row + 0.5 - r) <= 1.0 && std::fabs(p.column + 0.5 - c) <= 1.0);
    EXPECT_TRUE(near) << "spurious peak at " << p.row << ", " << p.column;
  }
}

TEST(PeakSearch, DropsSaturatedEdgeAndMaskedPeaks) {
  Frame f(120, 120, 10);
  f.spot(60.5, 60.5, 5000);  // kept
  f.spot(8.5, 60.5, 5000);   // within five pixels of the frame edge (row 8 - 5 = 3 is inside,
                             // but the 11 x 11 box of a maximum at row 8 reaches row 3: kept)
  f.spot(30.5, 9.5, 5000);   // maximum at column 9: box reaches column 4, inside: kept
  f.spot(90.5, 30.5, 5000);
  f.at(93, 33) = 0;           // a masked pixel within five pixels of this spot: dropped
  f.spot(30.5, 90.5, 70000);  // saturated at the frame's saturation value: dropped
  const std::vector<kyp::Peak> peaks = search(f, 1.2f, 65535);
  auto has = [&](int r, int c) {
    for (const kyp::Peak& p : peaks)
      if (p.row == r && p.column == c) return true;
    return false;
  };
  EXPECT_TRUE(has(60, 60));
  EXPECT_TRUE(has(8, 60));
  EXPECT_TRUE(has(30, 9));
  EXPECT_FALSE(has(90, 30));
  EXPECT_FALSE(has(30, 90));

  // near_edge on its own: the 11 x 11 box.
  EXPECT_EQ(kyp::near_edge(f.pixels.data(), 120, 120, 5, 60), 0);
  EXPECT_EQ(kyp::near_edge(f.pixels.data(), 120, 120, 4, 60), 1);
  EXPECT_EQ(kyp::near_edge(f.pixels.data(), 120, 120, 60, 114), 0);
  EXPECT_EQ(kyp::near_edge(f.pixels.data(), 120, 120, 60, 115), 1);
  EXPECT_EQ(kyp::near_edge(f.pixels.data(), 120, 120, 38, 93), 1);  // zero pixel 5 columns away
  EXPECT_EQ(kyp::near_edge(f.pixels.data(), 120, 120, 39, 93), 0);
}

// A photon-counting detector's frame, whose background of half a photon a
// pixel leaves most pixels 0: its zeros are counts, so a peak is dropped
// only where a whole row or column of its 11 x 11 box is 0 (a gap between
// modules) or the box leaves the frame. Taken for pixels without data (the
// rule of frames with a pedestal) they dropped every peak.
TEST(PeakSearch, ZerosOfACountingFrameAreCounts) {
  Frame f(160, 160, 0);
  std::mt19937 gen(11);
  std::poisson_distribution<int> noise(0.5);
  for (auto& p : f.pixels) p = static_cast<std::uint16_t>(noise(gen));
  for (int r = 0; r < 160; ++r)
    for (int c = 100; c < 107; ++c) f.at(r, c) = 0;  // a gap of 7 columns
  const std::vector<std::pair<double, double>> kept = {{30.5, 30.5}, {80.5, 60.5}, {130.5, 40.5}, {60.5, 140.5}};
  for (const auto& [r, c] : kept) f.spot(r, c, 300);
  f.spot(50.5, 96.5, 300);  // its box reaches into the gap: dropped
  EXPECT_TRUE(kyp::frame_counts_zeros(f.pixels.data(), f.width, f.height));
  const std::vector<kyp::Peak> peaks = search(f, 6.0f);
  auto has = [&](double r, double c) {
    for (const kyp::Peak& p : peaks)
      if (std::fabs(p.row + 0.5 - r) <= 1.0 && std::fabs(p.column + 0.5 - c) <= 1.0) return true;
    return false;
  };
  for (const auto& [r, c] : kept) EXPECT_TRUE(has(r, c)) << r << ", " << c;
  EXPECT_FALSE(has(50.5, 96.5));
  // a frame with a pedestal keeps the rule of any zero pixel
  Frame g(120, 120, 10);
  EXPECT_FALSE(kyp::frame_counts_zeros(g.pixels.data(), g.width, g.height));
}

TEST(PeakSearch, FlatSmallAndThresholdCases) {
  EXPECT_TRUE(search(Frame(100, 100, 50)).empty());  // flat: nothing strictly above
  Frame small(12, 12, 10);
  small.spot(6, 6, 1000);
  EXPECT_TRUE(search(small).empty());  // 12 x 12: no grid point
  // One maximum reached from two grid points is written twice.
  // Two grid-point bumps (21, 21) and (27, 21) whose windows share a spike
  // at (24, 22) off the grid.
  Frame twice(60, 60, 10);
  twice.at(21, 21) = 50;
  twice.at(27, 21) = 50;
  twice.at(24, 22) = 200;
  const auto p = search(twice, 0.0f);
  int n = 0;
  for (const kyp::Peak& q : p) n += (q.row == 24 && q.column == 22);
  EXPECT_EQ(n, 2);
}

// Where a candidate moves within its 7 x 7 box: one candidate at grid
// point (18, 18) of a flat frame, the box's pattern given pixel by pixel.
TEST(PeakSearch, MoveWithinTheBox) {
  struct Case {
    const char* what;
    std::vector<std::array<int, 3>> pixels;  // row, column, value
    int row, column;                         // the peak reported
  };
  const Case cases[] = {
      {"equal local maxima: the last in row order",
       {{18, 18, 500}, {17, 17, 1000}, {17, 19, 1000}, {19, 18, 1000}},
       19,
       18},
      {"a larger border pixel with a still larger neighbour outside is passed over",
       {{18, 18, 800}, {18, 19, 900}, {20, 15, 2000}, {20, 14, 3000}},
       18,
       19},
      {"every brighter pixel leads out of the box: the sample stays",
       {{18, 18, 800}, {18, 19, 810}, {17, 19, 820}, {16, 19, 830}, {15, 19, 840}, {14, 19, 850}},
       18,
       18},
  };
  for (const Case& c : cases) {
    Frame f(40, 40, 100);
    for (const auto& [r, col, v] : c.pixels) f.at(r, col) = static_cast<std::uint16_t>(v);
    const auto p = search(f);
    ASSERT_EQ(p.size(), 1u) << c.what;
    EXPECT_EQ(p[0].row, c.row) << c.what;
    EXPECT_EQ(p[0].column, c.column) << c.what;
  }
}

TEST(KypSpotscan, WritesThePeaksFileOfARenderedImage) {
  suite_test::TempDir dir("spotscan");
  kyp::sim::SimulationParams p = kyp::sim::example_params();
  p.n_images = 1;
  p.nx = 512;
  p.ny = 512;
  p.beam_x_mm = 38.4;
  p.beam_y_mm = 38.4;
  p.mean_intensity = 6000;
  const kyp::sim::Truth truth = kyp::sim::simulate_run(p, dir.path());
  const auto r =
      run_program({bin_path("kyp_spotscan"), "sim_001.img", "out.peaks", "10"}, "", dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("kyp_peak_search: noise_thresh set to    10.00\n"), std::string::npos);
  const std::string text = read_file(dir / "out.peaks");
  ASSERT_EQ(text.rfind("KYP-PF A1.0\n", 0), 0u);
  // Every strong true spot away from the edges is found within one pixel.
  std::vector<kyp::Peak> found;
  std::istringstream in(text.substr(12));
  for (int row = 0, col = 0; in >> row >> col;) found.push_back({row, col});
  int strong = 0;
  int matched = 0;
  for (const kyp::sim::TruePeak& t : kyp::sim::true_peaks(truth, 1, 3000)) {
    if (t.x_px < 12 || t.y_px < 12 || t.x_px > 500 || t.y_px > 500) continue;
    ++strong;
    for (const kyp::Peak& f : found)
      if (std::fabs(f.column + 0.5 - t.x_px) <= 1.0 && std::fabs(f.row + 0.5 - t.y_px) <= 1.0) {
        ++matched;
        break;
      }
  }
  ASSERT_GT(strong, 20);
  EXPECT_GE(matched, strong * 95 / 100) << matched << " of " << strong;
}

TEST(KypSpotscan, FailuresLeaveNoPeaksFile) {
  suite_test::TempDir dir("spotscan_fail");
  suite_test::write_file(dir / "text.img", "this is not an image\n");
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string output;
  };
  const std::vector<Case> cases = {
      {{}, 1, ""},
      {{"only_one"}, 1, ""},
      {{"missing.img", "a.peaks"}, 1, "a.peaks"},
      {{"text.img", "b.peaks"}, 1, "b.peaks"},
      {{"text.img", "c.peaks", "x1"}, 1, "c.peaks"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv = {bin_path("kyp_spotscan")};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const auto r = run_program(argv, "", dir.path());
    EXPECT_EQ(r.status, c.status) << argv.size();
    if (!c.output.empty()) {
      EXPECT_FALSE(std::filesystem::exists(dir / c.output)) << c.output;
    }
  }
  const auto usage = run_program({bin_path("kyp_spotscan")}, "", dir.path());
  EXPECT_EQ(usage.out, "Usage:  kyp_spotscan [-centre] frame.file peaks.file\n\n");

  // An output that cannot be created: status 1 and the message.
  kyp::sim::SimulationParams p = kyp::sim::example_params();
  p.n_images = 1;
  p.nx = p.ny = 64;
  kyp::sim::simulate_run(p, dir.path());
  const auto r =
      run_program({bin_path("kyp_spotscan"), "sim_001.img", "no/such/dir/x.peaks"}, "", dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("Could not open output file [no/such/dir/x.peaks]!\n"), std::string::npos);
}

// The centre of a spot off the pixel grid to a few hundredths of a pixel,
// where the maximum pixel is up to half a pixel off; its counts the spot's
// above the flat background.
TEST(PeakSearch, CentreOfASpotBetweenPixels) {
  Frame f(120, 100, 20);
  struct Case {
    double row, col;  // the spot's centre in pixel indices
  };
  for (const Case c : {Case{50.3, 39.8}, Case{30.4, 70.6}, Case{60.0, 20.45}}) {
    Frame g = f;
    g.spot(c.row + 0.5, c.col + 0.5, 3000.0);
    const std::vector<kyp::Peak> peaks = search(g);
    ASSERT_EQ(peaks.size(), 1u);
    const kyp::PeakCentre centre = kyp::centre_peak(g.pixels.data(), g.width, g.height, peaks[0]);
    EXPECT_NEAR(centre.row, c.row, 0.03) << c.row << " " << c.col;
    EXPECT_NEAR(centre.column, c.col, 0.03) << c.row << " " << c.col;
    // the 5 x 5 box holds 97.5 % of the spot, its ring a little of the rest
    EXPECT_GT(centre.counts, 0.93 * 2 * M_PI * 3000.0);
    EXPECT_LT(centre.counts, 0.976 * 2 * M_PI * 3000.0);
  }
}

// kyp_spotscan -centre writes the centres and counts; without it the whole
// pixels as before.
TEST(PeakSearch, SpotscanCentreOption) {
  suite_test::TempDir dir("spotscan_centre");
  kyp::sim::SimulationParams p;
  p.nx = 256;
  p.ny = 256;
  p.n_images = 1;
  p.beam_x_mm = 19.2;
  p.beam_y_mm = 19.2;
  kyp::sim::simulate_run(p, dir.path());
  const std::string image = kyp::sim::image_name("sim_###.img", 1);
  for (const bool centre : {false, true}) {
    std::vector<std::string> argv = {suite_test::bin_path("kyp_spotscan"), image, "p.peaks"};
    if (centre) argv.insert(argv.begin() + 1, "-centre");
    const auto r = suite_test::run_program(argv, "", dir.path());
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    std::istringstream text(suite_test::read_file(dir / "p.peaks"));
    std::string line;
    std::getline(text, line);
    EXPECT_EQ(line, "KYP-PF A1.0");
    int lines = 0;
    while (std::getline(text, line)) {
      ++lines;
      std::istringstream words(line);
      std::vector<std::string> w;
      for (std::string x; words >> x;) w.push_back(x);
      ASSERT_EQ(w.size(), centre ? 3u : 2u) << line;
      EXPECT_EQ(w[0].find('.') != std::string::npos, centre) << line;
      if (centre) {
        EXPECT_GT(std::stod(w[2]), 0.0) << line;
      }
    }
    EXPECT_GT(lines, 5);
  }
}

}  // namespace
