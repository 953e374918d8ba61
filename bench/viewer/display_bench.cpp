// The viewer's hot display paths on a 2048 x 2048 16-bit image: mapping,
// both reductions, statistics with the histogram and limits, and the
// magnifier's pictures.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "display/draw.hpp"
#include "display/histogram.hpp"
#include "display/magnifier.hpp"
#include "display/mapping.hpp"
#include "display/statistics.hpp"

namespace {

using namespace viewer;

// Holds one context prepared as far as the benchmarks need it. The order matters: the statistics
// need the pixels and the image size, calculate_hist takes the maximum they return, and map_image
// fills the display picture that the czoom benchmark reads.
struct Fixture {
  ViewerContext ctx;
  Fixture() {
    const int n = 2048;
    ctx.img.image_width = ctx.img.image_height = n;
    ctx.mar.data.resize(static_cast<std::size_t>(n) * n);
    std::mt19937 rng(7);
    std::poisson_distribution<int> bg(80);
    for (auto& v : ctx.mar.data) v = bg(rng) + 1;
    // Bright pixels of 30000 to 31999, within 16 bits. A position can be drawn twice, in which
    // case the later value stays, so there are at most 2000 of them.
    for (int k = 0; k < 2000; ++k) ctx.mar.data[rng() % ctx.mar.data.size()] = 30000 + k;
    // Both pictures get the size of the full image, which is more than the reductions to a smaller
    // picture fill.
    ctx.mar.display.resize(ctx.mar.data.size());
    ctx.mar.zoomed.resize(ctx.mar.data.size());
    ctx.col.ncolors = 64;
    // The 64 colours take the consecutive pixel values 20 to 83.
    for (int i = 0; i < 64; ++i) ctx.col.pixels[i] = 20 + i;
    int lo, hi;
    float mean;
    image_stats_and_hist(ctx, &lo, &hi, &mean);
    ctx.disp.image_imin = lo;
    ctx.disp.image_imax = hi;
    calculate_hist(ctx, hi);
    map_image(ctx);
    resize_magnifier(ctx.mag, 325, 325);
  }
};

// Built on the first call, which each benchmark makes before its loop, so the preparation is not
// timed. There is one instance, so what a benchmark changes in it is seen by those that run later.
Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_data_to_pixel(benchmark::State& s) {
  auto& f = fixture();
  for (auto _ : s) {
    map_image(f.ctx);
    benchmark::DoNotOptimize(f.ctx.mar.display.data());
  }
}
BENCHMARK(BM_data_to_pixel)->Unit(benchmark::kMillisecond);

void BM_czoom_to_window(benchmark::State& s) {
  auto& f = fixture();
  const float scale = -auto_scale(2048, 2048, 600, 600);
  auto& b = display_buffers(f.ctx);
  for (auto _ : s) {
    czoom(f.ctx.mar.display.data(), 2048, 2048, f.ctx.mar.zoomed.data(), scale, b.reduce.columns);
    benchmark::DoNotOptimize(f.ctx.mar.zoomed.data());
  }
}
BENCHMARK(BM_czoom_to_window)->Unit(benchmark::kMillisecond);

void BM_z_filter2_at_0_2(benchmark::State& s) {
  auto& f = fixture();
  auto& b = display_buffers(f.ctx);
  // Derived once before the loop, so the time is that of the reduction itself.
  const MapParams p = map_params(f.ctx);
  for (auto _ : s) {
    z_filter2(f.ctx.mar.data.data(), 2048, 2048, f.ctx.mar.zoomed.data(), 0.2f, p, b.table,
              b.reduce);
    benchmark::DoNotOptimize(f.ctx.mar.zoomed.data());
  }
}
BENCHMARK(BM_z_filter2_at_0_2)->Unit(benchmark::kMillisecond);

// The histogram step takes the maximum just found by the statistics, so the two are timed together
// and in this order. Their results go into the shared context, whose pixels stay the same from
// pass to pass.
void BM_statistics_and_histogram(benchmark::State& s) {
  auto& f = fixture();
  for (auto _ : s) {
    int lo, hi;
    float mean;
    image_stats_and_hist(f.ctx, &lo, &hi, &mean);
    calculate_hist(f.ctx, hi);
    benchmark::DoNotOptimize(f.ctx.col.hist_end);
  }
}
BENCHMARK(BM_statistics_and_histogram)->Unit(benchmark::kMillisecond);

void BM_magnifier_pixels_8x(benchmark::State& s) {
  auto& f = fixture();
  // This stays set in the shared fixture; the mesh benchmark sets it again and so does not depend
  // on this one having run.
  f.ctx.mag.magnification = 8;
  for (auto _ : s) {
    magnify_pixels(f.ctx, 1000, 1000);
    benchmark::DoNotOptimize(f.ctx.mag.mag_cdata.data());
  }
}
BENCHMARK(BM_magnifier_pixels_8x)->Unit(benchmark::kMicrosecond);

void BM_magnifier_values(benchmark::State& s) {
  auto& f = fixture();
  for (auto _ : s) {
    magnify_values(f.ctx, 1000, 1000);
    benchmark::DoNotOptimize(f.ctx.mag.ndigits);
  }
}
BENCHMARK(BM_magnifier_values)->Unit(benchmark::kMicrosecond);

void BM_magnifier_mesh_region(benchmark::State& s) {
  auto& f = fixture();
  f.ctx.mag.magnification = 8;
  for (auto _ : s) {
    // The magnifier is 325 pixels wide and 325 / 8 = 40.6, so 41 image pixels are needed to span
    // it.
    magnify_mesh(f.ctx, 1000, 1000);  // a 41 x 41 region
    benchmark::DoNotOptimize(f.ctx.mag.magnification_idata.data());
  }
}
BENCHMARK(BM_magnifier_mesh_region)->Unit(benchmark::kMicrosecond);

void BM_ihist_only(benchmark::State& s) {
  auto& f = fixture();
  for (auto _ : s) {
    int b, e;
    // The fixture's pixels run from 1 to 31999, so they all fall below the 65536 given here.
    ihist(f.ctx.mar.data.data(), f.ctx.mar.data.size(), f.ctx.hist.ihist_data.data(), 65536, &b, &e,
          &f.ctx.hist.lanes);
    benchmark::DoNotOptimize(f.ctx.hist.ihist_data.data());
  }
}
BENCHMARK(BM_ihist_only)->Unit(benchmark::kMillisecond);

}  // namespace
