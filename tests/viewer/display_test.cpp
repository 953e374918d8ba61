// The viewer's display arithmetic on synthetic data: rounding, turns, Fuji
// table, text writer, mapping, reductions, palettes, histogram limits,
// statistics and the millimetre frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <cstdio>
#include <string>
#include <tuple>
#include <vector>

#include "display/colors.hpp"
#include "display/draw.hpp"
#include "display/histogram.hpp"
#include "display/icon.hpp"
#include "display/magnifier.hpp"
#include "display/mapping.hpp"
#include "display/mesh.hpp"
#include "display/profile.hpp"
#include "display/readout.hpp"
#include "display/spline.hpp"
#include "display/statistics.hpp"
#include "fixtures.hpp"
#include "formats/numeric.hpp"
#include "formats/raxis.hpp"
#include "tools/simulate.hpp"

namespace {

using namespace viewer;

TEST(ViewerNumeric, RoundingAndSign) {
  // Ties go away from zero, so 2.5 gives 3 and -2.5 gives -3. Rounding ties to even would give 2
  // and -2.
  EXPECT_EQ(irint(2.5), 3);
  EXPECT_EQ(irint(-2.5), -3);
  EXPECT_EQ(irint(2.0), 2);
  // The qualified name keeps the C library's rint out of the choice. In the default rounding mode
  // that one rounds ties to even and would give 0 here.
  EXPECT_EQ(viewer::rint(0.5), 1.0);
}

TEST(ViewerNumeric, QuarterTurnsRoundTrip) {
  // W = 3, H = 2.
  std::vector<std::uint16_t> a = {1, 2, 3, 4, 5, 6}, b = a;
  ASSERT_TRUE(rotate2(b.data(), 3, 2, -90));
  // anticlockwise: result row i = input column W-1-i
  EXPECT_EQ(b, (std::vector<std::uint16_t>{3, 6, 2, 5, 1, 4}));
  // The first turn left an array 2 wide and 3 high, so the turn back must be given the swapped
  // sides; with 3, 2 the rows would be read at the wrong stride.
  ASSERT_TRUE(rotate2(b.data(), 2, 3, 90));
  EXPECT_EQ(b, a);
  std::vector<std::uint16_t> u = {1, 2, 3, 4, 5, 6};
  ASSERT_TRUE(rotate2(u.data(), 3, 2, 90));
  // Clockwise, result row i is input column i read from the bottom up: column 0 holds 1 over 4 and
  // becomes the row 4, 1.
  EXPECT_EQ(u, (std::vector<std::uint16_t>{4, 1, 5, 2, 6, 3}));
}

// The expected values follow 10^(v / 256), one decade for every 256 counts: 512 gives 100, and
// 1023 gives 10^3.996 = 9910. An input above 1023, such as 4000, gets the entry of 1023 instead of
// growing further.
TEST(ViewerNumeric, FujiTable) {
  const std::vector<std::uint16_t> in = {0, 256, 512, 768, 1023, 4000};
  std::vector<std::int32_t> out(in.size());
  logfuji(in.data(), out.data(), in.size());
  EXPECT_EQ(out, (std::vector<std::int32_t>{1, 10, 100, 1000, 9910, 9910}));
}

TEST(ViewerText, WriterTurnsClockwiseWithoutChangingTheRecord) {
  ViewerContext ctx;
  ctx.mar.total_pixels_x = 2;
  ctx.mar.total_pixels_y = 2;
  ctx.mar.data = {1, 2, 3, 4};
  char* buf = nullptr;
  size_t len = 0;
  std::FILE* f = open_memstream(&buf, &len);
  write_ascii_data(ctx, f);
  // The memory stream brings buf and len up to date only on a flush or close, so the text may be
  // read only after this. The buffer then belongs to the caller, who releases it with free once it
  // is copied.
  std::fclose(f);
  std::string text(buf, len);
  free(buf);
  std::vector<int> values;
  std::size_t pos = 0, header = 0;
  while (pos < text.size()) {
    const auto nl = text.find('\n', pos);
    const std::string line = text.substr(pos, nl - pos);
    if (line[0] == '%') {
      ++header;
      // Only the first 25 header lines carry a "name"; the 26th, the last one counted below, is
      // exempt from the check.
      if (header <= 25) {
        EXPECT_NE(line.find("name"), std::string::npos) << line;
      }
    } else {
      values.push_back(std::stoi(line));
    }
    pos = nl + 1;
  }
  EXPECT_EQ(header, 26u);
  // The record has the rows 1 2 and 3 4. Turned clockwise, its left column read upwards becomes
  // the first row, which gives 3 1 and then 4 2, one value to a line.
  EXPECT_EQ(values, (std::vector<int>{3, 1, 4, 2}));
  EXPECT_EQ(ctx.mar.data, (std::vector<std::int32_t>{1, 2, 3, 4}));
}

// A ramp of 64 cells whose pixels are 100 + i, limits 10 .. 73.
struct Ramp {
  std::vector<unsigned long> pixels;
  MapParams p;
  Ramp(int minimum, int maximum, int imin, int imax) {
    for (int i = 0; i < 64; ++i) pixels.push_back(100 + i);
    p.minimum = minimum;
    p.maximum = maximum;
    // Taken after the loop, because push_back may move the cells while the vector grows. The
    // pointer leads into this object's own vector, so a copied Ramp would still point into the one
    // it was copied from.
    p.pixels = pixels.data();
    p.ncolors = 64;
    // Lies outside the ramp's 100 .. 163, so an overflow pixel cannot be mistaken for a ramp cell.
    p.ovf_pixel = 7;
    p.image_imin = imin;
    p.image_imax = imax;
  }
};

TEST(ViewerMapping, LimitsAndSteps) {
  // the three table strategies: all values in the table, the values between
  // the limits in it, and none
  for (auto [imin, imax] : {std::pair{0, 60000}, std::pair{-5, 60000}, std::pair{-5, 90000}}) {
    Ramp r(10, 73, imin, imax);
    const std::vector<std::int32_t> v = {imin, 10, 11, 40, 73, 74, 60000};
    std::vector<std::uint8_t> out(v.size());
    MapTable t;
    data_to_pixel(v.data(), out.data(), static_cast<int>(v.size()), 1, r.p, t);
    // The limits 10 .. 73 span 63 values and the ramp has 63 steps, so the scale is exactly 1 and
    // each value between the limits has its own cell: 40 is 30 above the minimum and lands on 130.
    const float s = static_cast<float>(63.0 / 63);
    EXPECT_EQ(out[0], 100);
    EXPECT_EQ(out[1], 100);                              // at the minimum: first cell
    EXPECT_EQ(out[2], 100 + static_cast<int>(s + 0.5));  // one above: trunc(s + 0.5)
    EXPECT_EQ(out[3], 100 + 30);
    EXPECT_EQ(out[4], 163);  // at the maximum: last cell
    EXPECT_EQ(out[6], 163);
  }
}

TEST(ViewerMapping, TheThreeStrategiesAgreeWithTheRule) {
  std::vector<std::int32_t> v;
  for (int i = -200; i < 70000; i += 37) v.push_back(i);
  // (limits, image range): table of the range, table between the limits, none
  for (auto [lo, hi, imin, imax] :
       {std::tuple{100, 5000, 0, 60000}, std::tuple{100, 5000, -200, 69999},
        std::tuple{-50, 68000, -200, 69999}}) {
    Ramp r(lo, hi, imin, imax);
    std::vector<std::int32_t> in;
    // Values outside the range stated to the Ramp are left out, since a table built for that range
    // has no entry for them.
    for (int x : v)
      if (x >= imin && x <= imax) in.push_back(x);
    std::vector<std::uint8_t> out(in.size());
    MapTable t;
    data_to_pixel(in.data(), out.data(), static_cast<int>(in.size()), 1, r.p, t);
    // The scale is kept in float, because a double could move a value lying near a cell border
    // into the next cell. With limits 100 and 5000 it is 63 / 4900 = 0.01286: the value 577 gives
    // 6.13 + 0.5, cell 6, and 614 gives 6.61 + 0.5, cell 7.
    const float s = static_cast<float>(63.0 / (hi - lo));
    for (std::size_t i = 0; i < in.size(); ++i) {
      const int v0 = in[i];
      const int want = v0 <= lo   ? 100
                       : v0 >= hi ? 163
                                  : 100 + static_cast<int>(static_cast<float>(v0 - lo) * s + 0.5);
      ASSERT_EQ(out[i], want) << v0 << " limits " << lo << " " << hi;
    }
  }
}

TEST(ViewerMapping, OverflowOnlyWhenTheImageReachesTheThreshold) {
  Ramp r(0, 1000, 0, 55001);
  r.p.mark_overflow = true;
  r.p.ovf_value = 55000;
  const std::vector<std::int32_t> v = {55000, 55001};
  std::vector<std::uint8_t> out(2);
  MapTable t;
  data_to_pixel(v.data(), out.data(), 2, 1, r.p, t);
  // For a single pixel the threshold is exclusive: 55000 itself is merely above the maximum of
  // 1000 and takes the last ramp cell, while 55001 takes the overflow pixel.
  EXPECT_EQ(out[0], 163);
  EXPECT_EQ(out[1], 7);
  ViewerContext ctx;
  ctx.col.ovf_value = 55000;
  ctx.disp.image_imax = 54000;
  EXPECT_FALSE(map_params(ctx).mark_overflow);
  // For the image as a whole the comparison is inclusive: a maximum equal to the threshold already
  // switches the marking on, one below it leaves it off.
  ctx.disp.image_imax = 55000;
  EXPECT_TRUE(map_params(ctx).mark_overflow);
}

TEST(ViewerZoom, BoxReductionOf3000SquareAndZeroBoxes) {
  // The fit is a little below 600 / 3000 = 0.2. The minus sign marks a scale that was chosen
  // automatically, which is why the reduction below is given the positive 0.196.
  const float s = auto_scale(3000, 3000, 600, 600);
  EXPECT_NEAR(s, -0.196, 1e-6);
  auto im = viewer_fixture::flat(3000, 3000, 500);
  // One zero among nine million pixels. It must turn its whole reduced box into 0, where a plain
  // mean over the box would give 24 * 500 / 25 = 480 and hide it.
  im.v[1500 * 3000 + 1500] = 0;
  Ramp r(0, 1000, 0, 1000);
  const int wo = irint(3000 * 0.196);
  std::vector<std::uint8_t> out(static_cast<std::size_t>(wo) * wo);
  MapTable t;
  ReduceScratch work;
  z_filter2(im.v.data(), 3000, 3000, out.data(), 0.196f, r.p, t, work);
  // The reduced values before they are mapped to colours, so the box rule can be checked apart
  // from the ramp.
  const auto& scratch = work.reduced;
  // box side trunc(1 / 0.196) = 5; the box at output (294, 294) starts at
  // trunc(294 / 0.196 - 2 + 0.5) = 1498 and covers the zero pixel.
  EXPECT_EQ(scratch[294 * wo + 294], 0);
  // The neighbouring box starts at trunc(293 / 0.196 - 1.5) = 1493 and ends at 1497, short of the
  // zero at 1500, so it keeps the flat level.
  EXPECT_EQ(scratch[293 * wo + 293], 500);
  // 500 * 63 / 1000 is 31.5, and with the 0.5 added it truncates to 32: pixel 132.
  EXPECT_EQ(out[293 * wo + 293], 100 + static_cast<int>(500 * 63.0f / 1000 + 0.5));
  EXPECT_EQ(out[294 * wo + 294], 100);
}

TEST(ViewerZoom, SamplingRefusals) {
  std::vector<std::uint8_t> in(16, 1), out(16);
  std::vector<int> cols;
  // A scale of 0 and one above 1 are both refused with -1; this routine only reduces.
  EXPECT_EQ(czoom(in.data(), 4, 4, out.data(), 0, cols), -1);
  EXPECT_EQ(czoom(in.data(), 4, 4, out.data(), 1.5f, cols), -1);
  std::vector<std::uint8_t> big(1);  // never read: refused on size
  EXPECT_EQ(czoom(big.data(), 4400, 4400, out.data(), 0.5f, cols), -1);
  std::vector<std::uint8_t> src = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
  std::vector<std::uint8_t> half(4);
  ASSERT_EQ(czoom(src.data(), 4, 4, half.data(), 0.5f, cols), 0);
  // At one half, every second column of every second row is picked and nothing is averaged:
  // columns 0 and 2 of rows 0 and 2 hold 0, 2, 8 and 10.
  EXPECT_EQ(half, (std::vector<std::uint8_t>{0, 2, 8, 10}));
}

TEST(ViewerColours, PalettesContrastAndInversion) {
  ColorState c;
  c.ncolors = 64;
  for (int i = 0; i < 64; ++i) c.pixels[i] = 200 + i;
  c.colorflag = 0;  // Heat
  init_colors(c);
  // Heat fills one colour channel in each third of the 63 steps: red is full at cell 21, green at
  // 42 and blue at 63, so the ramp runs from black through red and yellow to white.
  EXPECT_EQ(c.colors[21].red, 65535);
  EXPECT_EQ(c.colors[21].green, 0);
  EXPECT_EQ(c.colors[42].red, 65535);
  EXPECT_EQ(c.colors[42].green, 65535);
  EXPECT_EQ(c.colors[42].blue, 0);
  EXPECT_EQ(c.colors[63].blue, 65535);
  EXPECT_EQ(c.colors[0].red, 0);
  c.colorflag = 1;  // Gray at alpha 0.5: black from half way up
  c.alpha = 0.5f;
  init_colors(c);
  for (int i = 32; i < 64; ++i) EXPECT_EQ(c.colors[i].red, 0) << i;
  EXPECT_EQ(c.colors[0].red, 65535);
  // A copy, since init_colors rewrites the cells in place and the inverted palette is compared
  // with this one.
  const auto before = c.colors;
  c.invert_colors = 1;
  init_colors(c);
  for (int i = 0; i < 64; ++i) {
    // Inversion reverses only the colours. The pixel numbers must keep their order, because image
    // bytes already mapped refer to them.
    EXPECT_EQ(c.colors[i].pixel, 200u + i);
    EXPECT_EQ(c.colors[i].red, before[63 - i].red);
  }
  c.invert_colors = 0;
  c.colorflag = 2;  // Rainbow ends
  c.alpha = 1.3f;
  init_colors(c);
  EXPECT_EQ(c.colors[0].red + c.colors[0].green + c.colors[0].blue, 0);
  EXPECT_EQ(c.colors[63].red, 65535);
  EXPECT_EQ(c.colors[63].green, 0);
  c.colorflag = 0;  // Heat on two cells does not divide by zero
  c.ncolors = 2;
  init_colors(c);
  EXPECT_EQ(c.colors[1].red, 65535);
}

TEST(ViewerColours, ColourBarDragMovesThePressedColour) {
  ColorState c;
  c.ncolors = 64;
  for (int i = 0; i < 64; ++i) {
    c.pixels[i] = i;
    c.color_indices[i] = i;
  }
  init_colors(c);
  const auto before = c.colors;
  std::array<double, MAX_NCOLORS> bent{};
  // no movement: every cell keeps its colour
  color_bar_drag(c, 90, 90, 180, bent);
  // The colours pass through interpolation even when nothing moves, so a rounding difference of 1
  // is allowed.
  for (int i = 0; i < 64; ++i) EXPECT_NEAR(c.colors[i].red, before[i].red, 1) << i;
  // the colour of the press row (cell about 31.3) moves to the pointer's cell (about 42.2)
  color_bar_drag(c, 90, 60, 180, bent);
  // Row 0 of the 180-row bar is cell 63 and row 179 is cell 0. The press at row 90 is therefore
  // cell 31.32 and the pointer at row 60 is cell 41.88, which makes 41 the cell checked next.
  const double a = 63 - 63.0 / 179 * 90, p = 63 - 63.0 / 179 * 60;
  // bent holds, for each cell, the fractional position its colour is taken from. Below the pointer
  // the positions are scaled linearly: cell 41 reads from 41 * 31.32 / 41.88, about 30.66.
  EXPECT_NEAR(bent[static_cast<int>(p)], stretch(p, a, static_cast<int>(p), 64), 1e-9);
  EXPECT_EQ(c.colors[0].red, before[0].red);
  EXPECT_EQ(c.colors[63].red, before[63].red);
  // Cell 42 lies just past the pointer and takes its colour from near the old cell 31. An even
  // ramp changes by 65535 / 63, about 1040, from cell to cell, so 1100 allows roughly one cell of
  // difference.
  EXPECT_LT(std::abs(c.colors[42].red - before[31].red), 1100);
  // The drag only hands its positions back in bent; after the commit they stand in color_indices.
  // Both ends stay at 0 and 63, so the ramp keeps its full range.
  color_bar_commit(c, bent);
  EXPECT_EQ(c.color_indices[0], 0);
  EXPECT_EQ(c.color_indices[63], 63);
  EXPECT_DOUBLE_EQ(c.color_indices[20], bent[20]);
}

TEST(ViewerColours, SplineOfThreeKnotsIsTheParabola) {
  const float x[3] = {0, 0.5f, 1}, y[3] = {0, 1, 0};
  float b[3], c[3], d[3];
  spline<float>(3, x, y, b, c, d);
  // Through three knots the result must be the single parabola 4u(1 - u). A natural spline, with
  // no curvature at its ends, would give 0.6875 instead of 0.75 at u = 0.25.
  for (float u : {0.1f, 0.25f, 0.7f, 0.9f})
    EXPECT_NEAR(seval<float>(3, u, x, y, b, c, d), 4 * u * (1 - u), 1e-5) << u;
  // Position 10 is to show what was at 20 while 0 stays fixed, so 5, half way to 10, shows 5 * 20
  // / 10 = 10.
  EXPECT_EQ(stretch(10, 20, 5, 64), 10);
  EXPECT_DOUBLE_EQ(interp_index(std::vector<double>{0, 10, 20}.data(), 1.5, 3), 15);
}

TEST(ViewerHistogram, NiceNumbersAndSmallImages) {
  // This round goes up to the next multiple of the leading digit's power of ten: 23 gives 30 and
  // 101 gives 200, while 100 and the single digit 7 stay as they are. The qualified name keeps it
  // apart from the C library's round.
  EXPECT_EQ(viewer::round(23), 30);
  EXPECT_EQ(viewer::round(100), 100);
  EXPECT_EQ(viewer::round(7), 7);
  EXPECT_EQ(viewer::round(101), 200);
  EXPECT_EQ(Round2(1234, 5000), 1000);
  EXPECT_EQ(round10(260), 300);
  ViewerContext ctx;
  ctx.img.image_width = ctx.img.image_height = 32;
  ctx.mar.data.assign(32 * 32, 50);
  ctx.img.data_format = 0;
  calculate_hist(ctx, 50);
  EXPECT_EQ(ctx.col.hist_begin, 1);
  EXPECT_EQ(ctx.col.hist_end, 300);
  ctx.img.data_format = 4;
  calculate_hist(ctx, 50);
  EXPECT_EQ(ctx.col.hist_end, 100);
  // With this flag set the limits are kept as given. 7 and 9 differ from the 1 and 100 or 300
  // calculated above, so a recalculation would be noticed.
  ctx.img.fix_settings = 1;
  ctx.col.hist_begin = 7;
  ctx.col.hist_end = 9;
  calculate_hist(ctx, 50);
  EXPECT_EQ(ctx.col.hist_end, 9);
  EXPECT_EQ(ctx.hist.ihist_data[50], 32 * 32);  // still built
}

// The default limits of a simulated diffraction image (a background of a
// few tens, spots to tens of thousands): the spots' tail does not wash the
// background out, and the brighter pixels still reach the top of the ramp.
TEST(ViewerHistogram, DefaultLimitsShowTheBackgroundOfADiffractionImage) {
  for (const int format : {3, 2}) {  // keyword-header and image-plate limits
    SCOPED_TRACE(format);
    kyp::sim::SimulationParams sp = kyp::sim::example_params();
    sp.n_images = 1;
    const kyp::sim::Truth t = kyp::sim::predict_run(sp);
    const std::vector<std::uint16_t> px = kyp::sim::render_image(t, 0);
    // A fresh context for each format, so limits found for one cannot carry over to the other.
    ViewerContext ctx;
    ctx.img.image_width = sp.nx;
    ctx.img.image_height = sp.ny;
    ctx.img.data_format = format;
    ctx.mar.data.assign(px.begin(), px.end());
    calculate_hist(ctx, *std::max_element(px.begin(), px.end()));
    std::vector<std::uint16_t> sorted = px;
    std::sort(sorted.begin(), sorted.end());
    // Spots cover few pixels, so the median stands for the background, while the 99th percentile
    // stands for the brighter pixels. Together they bound the upper limit from both sides.
    const int median = sorted[sorted.size() / 2], p99 = sorted[sorted.size() * 99 / 100];
    EXPECT_LE(ctx.col.hist_end, 20 * median) << "median " << median;
    EXPECT_GE(ctx.col.hist_end, p99) << "99th percentile " << p99;
    EXPECT_LT(ctx.col.hist_begin, median);
  }
}

TEST(ViewerHistogram, ValuesOutsideTheBinsAreNotCounted) {
  std::vector<int> h(HIST_BINS);
  // With a top bin of 10, both -3 and 11 must be dropped. The 11 matters most, as its bin is the
  // one that holds the end mark -1 checked below.
  const std::vector<std::int32_t> v = {-3, 0, 5, 5, 10, 11};
  int b, e;
  ASSERT_EQ(ihist(v.data(), v.size(), h.data(), 10, &b, &e), 0);
  EXPECT_EQ(h[5], 2);
  EXPECT_EQ(h[10], 1);
  EXPECT_EQ(h[11], -1);
  // No data is reported by -1 rather than returned as an empty histogram.
  EXPECT_EQ(ihist(nullptr, 0, h.data(), 10, &b, &e), -1);
}

// The plain two-pass statistics: extremes of all values, mean of the
// positive ones (0 when there are none).
void reference_stats(const std::vector<std::int32_t>& v, int* lo, int* hi, float* mean) {
  *lo = 1048576;
  *hi = -1048576;
  // Summed in 64 bits: in a large image of high counts the total does not fit 32.
  std::int64_t sum = 0, count = 0;
  for (std::int32_t x : v) {
    *lo = std::min(*lo, x);
    *hi = std::max(*hi, x);
    if (x > 0) sum += x, ++count;
  }
  *mean = count ? static_cast<float>(static_cast<double>(sum) / static_cast<double>(count)) : 0.0f;
}

TEST(ViewerHistogram, OnePassEqualsStatisticsThenHistogram) {
  ViewerContext ctx;
  ctx.img.image_width = 97;
  ctx.img.image_height = 31;
  ctx.mar.data.resize(97 * 31);
  unsigned r = 12345;
  for (auto& v : ctx.mar.data) {
    // The unsigned product wraps by definition, so the sequence is the same on every platform. The
    // shift below drops the low bits, which repeat after short periods in such a generator.
    r = r * 1103515245u + 12345u;
    v = static_cast<int>((r >> 8) % 70000) - 500;  // negatives and values above 65536
  }
  // The first round keeps the generated data, with values beyond the last bin. The second folds it
  // into 0 .. 4000, where the histogram ends at the image's own maximum.
  for (int maxv : {70000 - 501, 4000}) {
    if (maxv == 4000)
      for (auto& v : ctx.mar.data) v = std::abs(v) % 4001;
    int lo, hi, lo2, hi2;
    float mean, mean2;
    reference_stats(ctx.mar.data, &lo, &hi, &mean);
    // Filled with 7 so that bins which ihist does not clear itself show up as differences.
    std::vector<int> h(HIST_BINS, 7);
    int b, e;
    ihist(ctx.mar.data.data(), ctx.mar.data.size(), h.data(), hi > 65535 ? 65536 : hi, &b, &e);
    // The same context serves both rounds, so in the second one the bins still hold the first
    // round's counts and have to be cleared.
    image_stats_and_hist(ctx, &lo2, &hi2, &mean2);
    EXPECT_EQ(lo2, lo);
    EXPECT_EQ(hi2, hi);
    EXPECT_FLOAT_EQ(mean2, mean);
    // One bin past the last value is compared too, so the end mark is covered: bin 4001 for a
    // maximum of 4000, bin 65537 when the values run past 65536.
    const int last = std::min(hi, 65536) + 1;
    for (int v = 0; v <= last; ++v) ASSERT_EQ(ctx.hist.ihist_data[v], h[v]) << v;
  }
}

TEST(ViewerStatistics, BoxesAndSignalToNoise) {
  ViewerContext ctx;
  ctx.img.image_width = ctx.img.image_height = 64;
  ctx.mar.data.assign(64 * 64, 10);
  BoxFields box{10, 10};
  double cx, cy, mean, dev;
  int used = 0;
  cmass(ctx, box, ctx.mar.data.data(), 64, 64, 30, 30, &cx, &cy, 0, 0, &used);
  // A box field of 10 reaches 5 pixels to either side of the centre, and 11 x 11 makes 121.
  EXPECT_EQ(used, 121);
  // For the same box the background statistics count 10 x 10 = 100 pixels, not 121.
  EXPECT_EQ(lorp_stats(ctx, box, ctx.mar.data.data(), 30, 30, &mean, &dev), 100);
  EXPECT_DOUBLE_EQ(mean, 10);
  EXPECT_EQ(dev, 0);
  // a spot at (20, 20): centre of mass on it from a click nearby
  ctx.mar.data[20 * 64 + 20] = 1000;
  cmass(ctx, box, ctx.mar.data.data(), 64, 64, 22, 21, &cx, &cy, 0, 0);
  // The added term is 0, so the target is 20. A plain weighted mean over the 11 x 11 box at the
  // click would be (1210 * 22 + 990 * 20) / 2200 = 21.1, as the flat level of 10 pulls towards the
  // click; the tolerance of 2 covers that.
  EXPECT_NEAR(cx, 20 + (22 - 20) * 0.0, 2.0);
  int lo, hi;
  float m;
  std::vector<std::int32_t> zeros(16, 0);
  ViewerContext flat;
  flat.img.image_width = flat.img.image_height = 4;
  flat.mar.data = zeros;
  image_stats_and_hist(flat, &lo, &hi, &m);
  EXPECT_EQ(lo, 0);
  EXPECT_EQ(hi, 0);
  EXPECT_EQ(m, 0);
  // An all-zero region has no spread to divide by, and both functions answer 0.
  EXPECT_EQ(isigma2(ctx, zeros.data(), 4, 4, 1, 1), 0);
  EXPECT_EQ(isigma3(zeros.data(), 4, 4, 1, 1, 1), 0);
}

TEST(ViewerFrames, MillimetreRoundTripsAndReadout) {
  ViewerContext ctx;
  ctx.img.image_width = 100;
  ctx.img.image_height = 80;
  ctx.img.pixelsize = 0.1f;
  // Mode 0 is the plain frame, 1 and 2 set one format flag each. The image is not square, so an
  // exchange of width and height in any frame breaks the round trip.
  for (int mode = 0; mode < 3; ++mode) {
    ctx.img.fuji10bit = mode == 1;
    ctx.img.marpck = mode == 2;
    for (auto [x, y] : {std::pair{0, 0}, std::pair{17, 63}, std::pair{99, 79}}) {
      double mx, my, px, py;
      pixel_to_mm(ctx, x, y, &mx, &my);
      mm_to_pixel(ctx, mx, my, &px, &py);
      EXPECT_EQ(px, x) << mode;
      EXPECT_EQ(py, y) << mode;
    }
  }
  ctx.img.fuji10bit = ctx.img.marpck = 0;
  // Without a pixel size millimetres cannot be converted, and the image centre, 50 and 40, is
  // returned whatever the position.
  ctx.img.pixelsize = 0;
  double px, py;
  mm_to_pixel(ctx, 5, 5, &px, &py);
  EXPECT_EQ(px, 50);
  EXPECT_EQ(py, 40);
  // resolution: lambda / (2 sin(atan(r p / D) / 2))
  ctx.img.pixelsize = 0.1f;
  ctx.img.distance = 100;
  ctx.img.wavelength = 1.0;
  ctx.img.beam_x_pixels = 10;
  ctx.img.beam_y_pixels = 10;
  ctx.mar.data.assign(100 * 80, 3);
  // From the beam at (10, 10) the pointer is 30 and 40 pixels away, so the radius is exactly 50
  // pixels or 5 mm, and the resolution comes to about 20.02.
  update_readout(ctx, 40, 50);
  const double r = 50 * 0.1f;
  EXPECT_NEAR(ctx.readout.resolution, 1.0 / (2 * std::sin(0.5 * std::atan(r / 100))), 1e-4);
  EXPECT_EQ(ctx.readout.value, 3);
  // The readout gives the middle of the pixel, hence the added half: 40.5 * 0.1 = 4.05 mm. The
  // vertical axis counts from the bottom edge, so row 50 of 80 reads 29.5 * 0.1 = 2.95 mm.
  EXPECT_NEAR(ctx.readout.mm_x, 40.5 * 0.1f, 1e-6);
  EXPECT_NEAR(ctx.readout.mm_y, (80 - 1 - 50 + 0.5) * 0.1f, 1e-6);
}

TEST(ViewerRings, FiveRingsLabelledWithTheirResolution) {
  ViewerContext ctx;
  ctx.img.image_width = ctx.img.image_height = 1000;
  ctx.img.pixelsize = 0.1f;
  ctx.img.distance = 100;
  ctx.img.wavelength = 1.0;
  ctx.img.beam_x_pixels = 500;
  ctx.img.beam_y_pixels = 300;  // upper half: labels near the bottom of each ring
  ctx.disp.scale_factor = -0.5f;
  ctx.disp.image_xpos = 10;
  ctx.disp.image_ypos = 20;
  const auto rings = ring_geometry(ctx, 8, 12);
  const double R = 700;  // the larger of 300 and 1000 - 300
  for (int k = 1; k <= 5; ++k) {
    const auto& g = rings[k - 1];
    // Window position is |scale| * pixel + image offset: 0.5 * 500 + 10 = 260, and 0.5 * 300 + 20
    // = 170 for the row.
    EXPECT_EQ(g.cx, 260);
    EXPECT_EQ(g.cy, 170);
    // The rings are evenly spaced out to R - 1 = 699 image pixels, 139.8 apart. The first has the
    // radius trunc(69.9) = 69 on the screen and the label 7.21^A.
    const double rho = k * (R - 1) / 5;
    EXPECT_EQ(g.r, static_cast<int>(0.5 * rho));
    char want[32];
    // The float steps are part of the expected value: the label is compared as text, so a rounding
    // difference could change its last digit.
    std::snprintf(want, sizeof want, "%1.2f^A",
                  1.0 / (2 * std::sin(0.5f * std::atan(static_cast<float>(0.1f * rho / 100)))));
    EXPECT_EQ(g.label, want);
    EXPECT_EQ(g.label_y, 170 + g.r - 7 * 12 / 8 - 7);
  }
  // At the beam centre the angle is 0 and the formula would divide by zero; 0 is returned instead.
  EXPECT_EQ(resolution_from_radius(ctx, 0), 0);
}

TEST(ViewerMagnifier, BlocksCentredOnThePixel) {
  ViewerContext ctx;
  ctx.img.image_width = ctx.img.image_height = 64;
  // Squares of one pixel make all direct neighbours differ, so the edges of a magnified block can
  // be found by looking for a change of value.
  auto board = viewer_fixture::checkerboard(64, 64, 1, 0, 1);
  ctx.mar.display.resize(64 * 64);
  for (int i = 0; i < 64 * 64; ++i) ctx.mar.display[i] = static_cast<std::uint8_t>(10 + board.v[i]);
  ctx.mar.data = board.v;
  // The pixel buffer of the magnifier takes its size here, so this has to come before the first
  // magnify call and again whenever the window changes.
  ASSERT_TRUE(resize_magnifier(ctx.mag, 325, 325));
  magnify_pixels(ctx, 30, 31);
  // One more image pixel than whole blocks fit, as the centred block leaves partial ones at the
  // edges: 325 / 8 gives 40 and so 41, and 1200 / 4 gives 300 and so 301 further down.
  EXPECT_EQ(ctx.mag.magnification_width, 41);
  const auto at = [&](int x, int y) { return ctx.mag.mag_cdata[y * 325 + x]; };
  // the window centre (162, 162) shows pixel (30, 31), in a block of 8
  EXPECT_EQ(at(162, 162), 10 + board.at(30, 31));
  int left = 162, right = 162;
  while (left > 0 && at(left - 1, 162) == at(162, 162)) --left;
  while (right < 324 && at(right + 1, 162) == at(162, 162)) ++right;
  EXPECT_EQ(right - left + 1, 8);
  // values: 5-digit values give 6-character cells
  ctx.mar.data.assign(64 * 64, 12345);
  magnify_values(ctx, 30, 31);
  EXPECT_EQ(ctx.mag.ndigits, 6);
  // a 1200 square window at 4x: tables follow the window
  ASSERT_TRUE(resize_magnifier(ctx.mag, 1200, 1200));
  ctx.mag.magnification = 4;
  // The window now spans 301 pixels of an image of 64, centred close to its corner, so most of it
  // lies outside the image.
  magnify_pixels(ctx, 2, 2);
  EXPECT_EQ(ctx.mag.magnification_width, 301);
  EXPECT_EQ(ctx.mag.mag_cdata.size(), 1200u * 1200u);
}

TEST(ViewerProfile, SampleCountsBandsAndLength) {
  ViewerContext ctx;
  ctx.img.image_width = ctx.img.image_height = 64;
  ctx.mar.data.assign(64 * 64, 40);
  LineStruct line;
  ASSERT_TRUE(compute_line(ctx, 10, 10, 20, 10, 1, 4, 0, line));
  // Both ends are sampled: 10 pixels at 4 samples each give 10 * 4 + 1 = 41, and at one sample 11.
  EXPECT_EQ(line.n, 41);
  ASSERT_TRUE(compute_line(ctx, 10, 10, 20, 10, 1, 1, 0, line));
  EXPECT_EQ(line.n, 11);
  // The step of (2, 1) has the length sqrt(5) = 2.24.
  EXPECT_FALSE(compute_line(ctx, 10, 10, 12, 11, 1, 1, 0, line));  // shorter than 3
  // horizontal, vertical and oblique bands over a uniform image agree
  for (auto [x2, y2] : {std::pair{40, 10}, std::pair{10, 40}, std::pair{30, 30}})
    for (int interp : {0, 1, 2}) {
      ASSERT_TRUE(compute_line(ctx, 10, 10, x2, y2, 3, 2, interp, line));
      // On a uniform image any band width and interpolation must return the level itself; weights
      // that do not add up to 1 would shift it.
      for (float v : line.values) ASSERT_NEAR(v, 40, 1e-3) << x2 << " " << interp;
    }
  // a profile over the room is refused with a message, nothing written
  ctx.img.image_width = ctx.img.image_height = 8000;
  ctx.mar.data.assign(8000u * 8000u, 1);
  std::string why;
  // The diagonal is about 11312 pixels long, which at 8 samples each asks for some 90500 values.
  EXPECT_FALSE(compute_line(ctx, 0, 0, 7999, 7999, 1, 8, 0, line, &why));
  EXPECT_NE(why.find("MAX_LINE_VALUES"), std::string::npos);
}

TEST(ViewerProfile, LatticeOfSpotsEveryTwentyPixels) {
  ViewerContext ctx;
  ctx.img.image_width = ctx.img.image_height = 320;
  auto im = viewer_fixture::spot_row(320, 320, 0, 1000, 256, 20);
  // An uneven background of 10 to 14 keeps the spots from being the only structure along the line.
  for (int y = 0; y < 320; ++y)
    for (int x = 0; x < 320; ++x) im.v[y * 320 + x] += 10 + (x * 7 + y * 13) % 5;
  ctx.mar.data = im.v;
  ctx.img.pixelsize = 0.1f;
  ctx.img.distance = 100;
  ctx.img.wavelength = 1.0;
  ctx.img.beam_x_pixels = 160;
  ctx.img.beam_y_pixels = 256;
  LineStruct line;
  ASSERT_TRUE(compute_line(ctx, 120, 256, 200, 256, 1, 1, 0, line));
  const LineTexts t = line_texts(ctx, line, 400, 30);
  EXPECT_NEAR(t.spacing, 20, 0.05);
  // 20 pixels of 0.1 mm are 2 mm between spots; at a distance of 100 mm and a wavelength of 1 that
  // makes 1 * 100 / 2 = 50. The 80 pixels of the line give the 8.0 mm.
  EXPECT_EQ(t.lattice, "Lattice: 50.0 A");
  EXPECT_EQ(t.length, " Length: 8.0 mm");
  // without a distance there is no lattice
  ctx.img.distance = 0;
  EXPECT_TRUE(line_texts(ctx, line, 400, 30).lattice.empty());
}

TEST(ViewerMesh, TopViewOfAFlatRegionIsAGridOfMagnificationSteps) {
  MeshState mesh;
  init_arcball(mesh, true);  // -use_gl: straight from above
  std::vector<std::int32_t> flat(41 * 41, 500);
  ASSERT_TRUE(make_mesh(mesh, flat.data(), 41, 41, 325, 325, 8));
  const auto node = [&](int i, int j) {
    return std::pair<int, int>(mesh.spos[2 * (j * 41 + i)], mesh.spos[2 * (j * 41 + i) + 1]);
  };
  // Node 20 is the middle of 41 and falls on the window centre, 325 / 2 = 162.
  EXPECT_EQ(node(20, 20), (std::pair<int, int>(162, 162)));
  for (int i = 1; i < 41; ++i) {
    EXPECT_EQ(node(i, 7).first - node(i - 1, 7).first, 8);
    EXPECT_EQ(node(7, i).second - node(7, i - 1).second, 8);
  }
  convert_to_xdrawlines(mesh, 41, 41);
  // Each node lies on one line along its row and one along its column, with two coordinates each
  // time, hence four numbers per node.
  EXPECT_EQ(mesh.mesh_lines.size(), 4u * 41 * 41);
  // the default view of lorp tilts the mesh: a raised pixel moves its node
  MeshState tilted;
  init_arcball(tilted, false);
  flat[20 * 41 + 20] = 5000;
  ASSERT_TRUE(make_mesh(tilted, flat.data(), 41, 41, 325, 325, 8));
  // The raised node is compared with its left neighbour in the same row, which stays at 500, so
  // the difference comes from the height and not from the spacing of the rows.
  const int dy = tilted.spos[2 * (20 * 41 + 20) + 1] - tilted.spos[2 * (20 * 41 + 19) + 1];
  EXPECT_GT(std::abs(dy), 20);
  // more nodes than the limit: refused
  std::vector<std::int32_t> big(300 * 300, 1);
  EXPECT_FALSE(make_mesh(mesh, big.data(), 300, 300, 325, 325, 1));
}

// The icon: the thumbnail (76 columns) centred in 85 x 67, four rows lost
// at the top, the rest in the first ramp cell.
TEST(ViewerIcon, ThumbnailCentredInTheIcon) {
  auto context = [](int w, int h, auto value) {
    auto ctx = std::make_unique<ViewerContext>();
    ctx->img.image_width = w;
    ctx->img.image_height = h;
    ctx->mar.data.resize(static_cast<std::size_t>(w) * h);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) ctx->mar.data[static_cast<std::size_t>(y) * w + x] = value(x, y);
    ctx->col.ncolors = 64;
    for (int i = 0; i < 64; ++i) ctx->col.pixels[i] = 100 + i;
    ctx->col.hist_begin = 0;
    ctx->col.hist_end = 4000;
    ctx->disp.image_imax = 4000;
    return ctx;
  };
  std::vector<std::uint8_t> pic;
  {
    // 152 columns shrink by 2 to the 76 of the thumbnail, and 100 rows to 50. The step between the
    // two levels falls in the middle of the thumbnail, so left and right can be told apart.
    auto ctx = context(152, 100, [](int x, int) { return x < 76 ? 1000 : 3000; });
    EXPECT_FALSE(icon_picture(*ctx, pic)) << "nothing shown yet";
    ctx->disp.image_up = 1;
    ASSERT_TRUE(icon_picture(*ctx, pic));
    ASSERT_EQ(pic.size(), 85u * 67u);
    auto at = [&](int x, int y) { return pic[static_cast<std::size_t>(y) * 85 + x]; };
    const std::uint8_t outside = 100, left = at(10, 0), right = at(70, 0);
    EXPECT_NE(left, outside);
    EXPECT_NE(right, left);
    // a 50-row thumbnail: rows 4..49 of it fill icon rows 0..45
    EXPECT_EQ(at(10, 45), left);
    EXPECT_EQ(at(10, 46), outside);
    // The margin is (85 - 76) / 2 = 4 columns, so the thumbnail fills columns 4 to 79. This is its
    // last one; 3 and 80 are already outside.
    EXPECT_EQ(at(79, 20), right);
    for (int x : {0, 3, 80, 84}) EXPECT_EQ(at(x, 20), outside) << x;
  }
  {
    // taller than wide: the first rows of the thumbnail are the ones cut
    auto ctx = context(76, 200, [](int, int y) { return y < 4 ? 3000 : 1000; });
    ctx->disp.image_up = 1;
    ASSERT_TRUE(icon_picture(*ctx, pic));
    // Only the first four image rows are bright. Once they are cut, icon row 0 has the same level
    // as row 66, the last; were they still shown, the two would differ.
    EXPECT_EQ(pic[4], pic[66 * 85 + 4]);
    EXPECT_NE(pic[4], 100);
  }
}

}  // namespace
