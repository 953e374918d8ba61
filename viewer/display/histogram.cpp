/*
 * Counts intensities into bins and derives the display limits and the plot geometry from them.
 * image_stats_and_hist may count ahead and set image_hist_built; calculate_hist then uses that
 * count once, or else counts with ihist. A -1 after the last counted bin marks the end, so scans
 * must not add it as a count. Bin 0 is left out of the limit estimates.
 */
#include "display/histogram.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace viewer {

// begin and end get fixed presets, not values found in the data, and must not be null. hist needs
// 65538 entries, because the end mark can fall on index 65537.
int ihist(const std::int32_t* data, std::size_t n, int* hist, int maxbin, int* begin, int* end,
          std::vector<int>* lanes) {
  *begin = 4;
  *end = maxbin;
  if (!hist) {
    std::fprintf(stderr, "lorp: error: odata = NULL...\n");
    return -1;
  }
  if (!data) {
    std::fprintf(stderr, "lorp: error: idata = NULL...\n");
    return -1;
  }
  // A negative maxbin becomes -1: nothing is counted and the end mark goes into bin 0.
  maxbin = std::clamp(maxbin, -1, 65536);
  std::memset(hist, 0, sizeof(int) * 65537);
  // Negative values wrap above `top` as unsigned and are not counted.
  const std::uint32_t top = static_cast<std::uint32_t>(maxbin);
  if (maxbin >= 0 && lanes) {
    // Four interleaved counters per bin, so that runs of one value do not
    // wait on a single counter.
    lanes->assign(4 * 65537, 0);
    int* L = lanes->data();
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4)
      for (std::size_t k = 0; k < 4; ++k) {
        const std::uint32_t v = static_cast<std::uint32_t>(data[i + k]);
        if (v <= top) ++L[4 * v + k];
      }
    // The last one to three values all go to the first counter of their bin.
    for (; i < n; ++i) {
      const std::uint32_t v = static_cast<std::uint32_t>(data[i]);
      if (v <= top) ++L[4 * v];
    }
    for (std::uint32_t v = 0; v <= top; ++v)
      hist[v] = L[4 * v] + L[4 * v + 1] + L[4 * v + 2] + L[4 * v + 3];
  } else if (maxbin >= 0) {
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint32_t v = static_cast<std::uint32_t>(data[i]);
      if (v <= top) ++hist[v];
    }
  }
  hist[maxbin + 1] = -1;
  return 0;
}

// The first bin at which the running count reaches 1 percent. With 50 pixels in bin 10 and 9950 in
// bin 20 the result is 20, as 50 is only 0.5 percent. Bins of 4 or fewer, and so the end mark, are
// ignored; if nothing is left the result is 1.
int get_hist_begin(const int* hist) {
  double total = 0;
  for (int i = 1; i <= 65535; ++i)
    if (hist[i] > 4) total += hist[i];
  if (total == 0) total = 1;
  double sum = 0;
  for (int i = 1; i <= 65535; ++i) {
    if (hist[i] > 4) sum += hist[i];
    if (sum / total >= 0.01) return i;
  }
  return 1;
}

// Finds the end of the main peak. p is the bin that last changed the largest or second-largest
// count; from p + 2 on, the first two neighbouring bins at or below the threshold end the peak,
// and 10 bins are added. An all-zero histogram gives p = 15 and the result 27.
int get_hist_end2(const int* hist) {
  int big = -10000, second = -10000, p = 14;
  for (int i = 14; i <= 65499; ++i) {
    if (hist[i] > big) {
      second = big;
      big = hist[i];
      p = i;
    } else if (hist[i] > second) {
      second = hist[i];
      p = i;
    }
  }
  // Taking the second-largest count keeps one outstanding bin from raising the threshold: 50000
  // gives 50.
  const int t = std::max(second / 1000, 2);
  if (p + 2 >= 65500) return p + 2;
  for (int i = p + 2; i <= 65499; ++i)
    if (hist[i] <= t && hist[i - 1] <= t) return i + 10;
  return 65500;
}

// Walks down from the top until 1e-5 of the counted pixels lie at or above the bin, which is 10 of
// a million. Bins at or below t enter neither sum; with a largest count of 20000, t is 20.
int get_hist_end(const int* hist) {
  int big = 0;
  for (int i = 30; i <= 65499; ++i) big = std::max(big, hist[i]);
  const int t = std::max(big / 1000, 4);
  double total = 0;
  for (int i = 1; i <= 65499; ++i)
    if (hist[i] > t) total += hist[i];
  if (total == 0) total = 10;
  double sum = 0;
  for (int i = 65499; i >= 1; --i) {
    if (hist[i] > t) sum += hist[i];
    if (sum / total >= 1e-5) return i;
  }
  return 100;
}

// The bin from which the top 5 percent of the pixels start. Unlike get_hist_end it counts sparse
// bins too, and max(..., 0) drops the end mark.
int m_get_hist_end(const int* hist) {
  double total = 0;
  for (int i = 1; i <= 65535; ++i) total += std::max(hist[i], 0);
  if (total == 0) total = 10;
  double sum = 0;
  for (int i = 65535; i >= 1; --i) {
    sum += std::max(hist[i], 0);
    if (sum / total >= 0.05) return i;
  }
  return 100;
}

// Bins with fewer than 5 pixels do not count. If none qualifies, the outputs are not written, so
// callers must preset them. Either pointer may be null.
void hist_stats(const int* hist, int begin, int end, float* below, float* above) {
  double total = 0, lo = 0, hi = 0;
  for (int i = 1; i <= 65535 && hist[i] != -1; ++i) {
    if (hist[i] < 5) continue;
    total += hist[i];
    if (i <= begin) lo += hist[i];
    if (i > end) hi += hist[i];
  }
  if (total > 0) {
    if (below) *below = static_cast<float>(100.0 * lo / total);
    if (above) *above = static_cast<float>(100.0 * hi / total);
  }
}

void image_stats_and_hist(ViewerContext& ctx, int* minimum, int* maximum, float* mean) {
  const std::size_t n = std::min(
      static_cast<std::size_t>(ctx.img.image_width) * ctx.img.image_height, ctx.mar.data.size());
  const std::int32_t* data = ctx.mar.data.data();
  std::vector<int>& lanes = ctx.hist.lanes;
  lanes.assign(4 * 65537, 0);
  int* L = lanes.data();
  // Values of 0..65536 are only counted; the statistics of those come from
  // the bins afterwards. The rare others are accumulated directly.
  std::int32_t olo = 1048576, ohi = -1048576;
  std::int64_t osum = 0, ocount = 0;
  // Takes negatives and values above 65536. Zero and negative values affect the extremes but not
  // the mean.
  auto outside = [&](std::int32_t v) {
    olo = std::min(olo, v);
    ohi = std::max(ohi, v);
    if (v > 0) {
      osum += v;
      ++ocount;
    }
  };
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4)
    for (std::size_t k = 0; k < 4; ++k) {
      const std::uint32_t u = static_cast<std::uint32_t>(data[i + k]);
      if (u <= 65536u)
        ++L[4 * u + k];
      else
        outside(data[i + k]);
    }
  for (; i < n; ++i) {
    const std::uint32_t u = static_cast<std::uint32_t>(data[i]);
    if (u <= 65536u)
      ++L[4 * u];
    else
      outside(data[i]);
  }
  int* h = ctx.hist.ihist_data.data();
  std::int64_t sum = osum, count = ocount;
  // For an empty image these starting values remain: minimum 1048576, maximum -1048576, mean 0,
  // and the end mark in bin 0.
  int lo = olo, hi = ohi;
  for (int v = 0; v <= 65536; ++v) {
    const int c = L[4 * v] + L[4 * v + 1] + L[4 * v + 2] + L[4 * v + 3];
    h[v] = c;
    if (c) {
      lo = std::min(lo, v);
      hi = std::max(hi, v);
      if (v > 0) {
        // Widened before multiplying: 100000 pixels of value 50000 already exceed 32 bits.
        sum += static_cast<std::int64_t>(c) * v;
        count += c;
      }
    }
  }
  // Every value lies at or below the maximum, so the count over all bins is
  // the count up to the maximum; the end mark follows it.
  h[std::clamp(hi, -1, 65536) + 1] = -1;
  *minimum = lo;
  *maximum = hi;
  *mean = static_cast<float>(count ? static_cast<double>(sum) / static_cast<double>(count) : 0.0);
  ctx.hist.image_hist_built = true;
}

namespace {
constexpr int kBackgroundSpan = 2;  // upper limit: at most this many times the background peak's end
}  // namespace

void calculate_hist(ViewerContext& ctx, int maximum) {
  ColorState& col = ctx.col;
  // Kept so that fix_settings can restore them at the end, after the new limits have been worked
  // out.
  const int old_begin = col.hist_begin, old_end = col.hist_end;
  int b, e;
  const std::size_t n = static_cast<std::size_t>(ctx.img.image_width) * ctx.img.image_height;
  ctx.hist.showing_magnifier = false;
  int* h = ctx.hist.ihist_data.data();
  if (!ctx.hist.image_hist_built)
    ihist(ctx.mar.data.data(), std::min(n, ctx.mar.data.size()), h,
          maximum > 65535 ? 65536 : maximum, &b, &e, &ctx.hist.lanes);
  // Cleared after one use, so that a later call counts the current data again.
  ctx.hist.image_hist_built = false;
  col.hist_begin = get_hist_begin(h);
  col.hist_end = get_hist_end2(h);
  const int peak_end = col.hist_end;
  const int tail = get_hist_end(h);
  float above = 0;
  hist_stats(h, col.hist_begin, col.hist_end, nullptr, &above);
  // above is a percentage. With the peak ending at 60 and the tail at 400, more than 0.2 percent
  // above the peak selects 400, otherwise the midpoint 230.
  col.hist_end = above > 0.2f ? tail : (col.hist_end + tail) / 2;
  if (maximum < col.hist_end) col.hist_end = maximum;
  if (col.hist_end < 100) {
    col.hist_end = 100;
    col.hist_begin = 1;
  }
  const int floor = ctx.img.data_format != 2 && ctx.img.data_format != 4 ? 3 : 1;
  // Continuing with 400 and a peak end of 60: factor 3 gives 1200, which the cap max(120, 300)
  // cuts to 300; factor 1 leaves 400, cut to max(120, 100) = 120.
  col.hist_end *= floor;
  // The strongest spots' tail would wash the background out (a limit of
  // several thousand over a background of a few tens): the limit stays
  // within twice the end of the background's peak, so that the background
  // shows grey and the spots dark.
  col.hist_end = std::min(col.hist_end, std::max(kBackgroundSpan * peak_end, 100 * floor));
  if (ctx.img.fix_settings == 1) {
    col.hist_begin = old_begin;
    col.hist_end = old_end;
  }
  ctx.ui->show_limits(col.hist_begin, col.hist_end);
}

HistogramPlot histogram_plot(const int* hist, int nbins, int hist_begin, int hist_end, int W, int H,
                             int x0, int font_ascent) {
  HistogramPlot p;
  if (nbins > hist_end) nbins = get_histogram_end(nbins, hist_end);
  // Two bins at least, because x_scale divides by nbins - 1.
  p.nbins = std::max(nbins, 2);
  // the vertical maximum: the second-largest count from max(begin, 3) on
  const int s = std::min(p.nbins, std::max(hist_begin, 3));
  // Scaling to the second-largest count lets a single dominant bin run off the plot instead of
  // flattening the rest. Two equal largest bins give their own count.
  int big = 0, second = 0;
  for (int i = s; i < p.nbins && i <= 65536; ++i) {
    if (hist[i] > big) {
      second = big;
      big = hist[i];
    } else if (hist[i] > second) {
      second = hist[i];
    }
  }
  p.vmax = second > 0 ? second : 1;
  p.x_origin = x0;
  p.bottom = H - font_ascent - 2;
  // Bin 0 falls on column x0 + 1 and the last bin on W - 1. W = 602, x0 = 40 and 281 bins give 2
  // pixels per bin.
  p.x_scale = static_cast<float>(W - x0 - 2) / (p.nbins - 1);
  return p;
}

// Rounds to the nearest bin: with x0 = 40 and 2 pixels per bin, x = 51 gives 5 and x = 52 gives 6.
// There is no upper limit, so columns beyond the plot can give bins past nbins - 1.
int histogram_bin(const HistogramPlot& plot, int x) {
  if (plot.x_scale <= 0) return 0;
  return static_cast<int>((std::max(x, plot.x_origin + 1) - plot.x_origin - 1) / plot.x_scale +
                          0.5f);
}

// A limit of 300 shows at most 360 bins.
int get_histogram_end(int nbins, int end) { return std::min(nbins, static_cast<int>(1.2 * end)); }

// Rounds up to a multiple of the power of ten within n; exact multiples such as 100 stay, and
// values below 1 are returned unchanged.
int round(int n) {
  int p = 1;
  if (n >= 1) p = static_cast<int>(std::pow(10.0f, std::trunc(std::log10(static_cast<float>(n)))));
  if (p < 1) p = 1;
  // the first multiple of p at or above n
  return ((n + p - 1) / p) * p;
}

// The step comes from the span, not from a: 1234 to 1300 spans 66, so the step is 10 and the
// result 1230. An empty or reversed range uses step 1.
int Round2(int a, int b) {
  const int span = std::max(b - a, 1);
  const int p = static_cast<int>(std::pow(10.0f, std::trunc(std::log10(static_cast<float>(span)))));
  return (a / p) * p;
}

// Rounds to one leading digit, halves upwards: 240 gives 200, 250 gives 300 and 960 gives 1000.
int round10(double x) {
  double p = 1;
  if (x > 0) p = std::pow(10.0f, std::trunc(std::log10(static_cast<float>(x))));
  return static_cast<int>(std::trunc(std::trunc(x / p + 0.5) * p));
}

}  // namespace viewer
