// The viewer's data side on 2048 x 2048 images: Find Peaks (the shared
// search), prediction of one 1 degree image, keyword-header loading from a
// file in the page cache, local and radial background, PostScript level 2.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <vector>

#include "display/loading.hpp"
#include "formats/background.hpp"
#include "formats/postscript.hpp"
#include "formats/smv.hpp"
#include "predict/engine.hpp"
#include "predict/geometry.hpp"
#include "spots/peak_search.hpp"

namespace {

using namespace viewer;
constexpr int N = 2048;

// Built on the first call and shared by the benchmarks after it. The fixed seed gives every run of
// one build the same pixels, so timings can be compared.
const std::vector<std::int32_t>& image() {
  static const std::vector<std::int32_t> im = [] {
    std::vector<std::int32_t> v(static_cast<std::size_t>(N) * N);
    std::mt19937 rng(3);
    std::poisson_distribution<int> bg(80);
    // A Poisson draw can be 0; adding 1 keeps each background pixel at 1 or more.
    for (auto& x : v) x = bg(rng) + 1;
    for (int k = 0; k < 500; ++k) {
      // Centres lie between 10 and N - 11 = 2037, so the 5 x 5 patch around one stays inside the
      // image without a bounds check.
      const int r = 10 + static_cast<int>(rng() % (N - 20)), c = 10 + static_cast<int>(rng() % (N - 20));
      // Integer division shapes the spot: 3000 is added at the centre, 1500 beside it and 3000 / 9
      // = 333 at the corners. Spots that overlap add up.
      for (int dr = -2; dr <= 2; ++dr)
        for (int dc = -2; dc <= 2; ++dc)
          v[static_cast<std::size_t>(r + dr) * N + c + dc] += 3000 / (1 + dr * dr + dc * dc);
    }
    return v;
  }();
  return im;
}

// The settings are made anew in each pass, while the search state is carried over from one pass to
// the next.
void BM_find_peaks(benchmark::State& s) {
  const auto& im = image();
  PeakSearchState st;
  const std::string path = "/dev/null";
  for (auto _ : s) {
    PeakSettings set;
    benchmark::DoNotOptimize(kyp_spotscan(st, im.data(), N, N, set, 0, path));
  }
}
BENCHMARK(BM_find_peaks)->Unit(benchmark::kMillisecond);

// Argument 0: a flat detector; 1: swung by 20 degrees and tilted 5 and 3
// degrees about X and Y.
void BM_predict_one_image(benchmark::State& s) {
  predict::PredHeader hd;
  if (s.range(0) == 1) {
    hd.swing = 20;
    hd.det[0].tilt_x = 5;
    hd.det[0].tilt_y = 3;
  }
  hd.ispgp = 96;
  hd.cell = {78, 78, 37, 90, 90, 90};
  // In hundredths of a degree, so 100 is the 1 degree image.
  hd.osc_centideg = 100;
  hd.wavelength = 1.0f;
  hd.det[0].flags = 1;
  hd.det[0].distance = 100;
  hd.det[0].x_off = hd.det[0].y_off = 0;
  std::string err;
  // These three steps work on the header filled in above, so the fields must be set first. They
  // run once, which leaves prediction alone in the timed loop.
  predict::fixhd(hd, err);
  predict::chdbinit(hd);
  predict::apply_denzo_rots(hd, 10, 20, 30, 0, nullptr);
  predict::Engine engine;
  std::vector<predict::PredRefl> out;
  // Room is set aside up front so that growing the list need not fall in the timed loop.
  out.reserve(20000);
  for (auto _ : s) {
    benchmark::DoNotOptimize(engine.predict(hd, 204.8, 1.3, out, err));
  }
  s.counters["reflections"] = static_cast<double>(out.size());
}
BENCHMARK(BM_predict_one_image)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_smv_load_cached(benchmark::State& s) {
  // The process id in the name keeps two benchmark runs at the same time from sharing a file.
  const std::string path = "/tmp/viewer_bench_" + std::to_string(getpid()) + ".img";
  {
    // This context lives in its own block, so its copy of the image is gone before the loads are
    // timed.
    ViewerContext ctx;
    ctx.mar.total_pixels_x = ctx.mar.total_pixels_y = N;
    ctx.mar.data = image();
    write_smv_data(ctx, path);
  }
  ViewerContext ctx;
  // Declared outside the loop so that its storage can serve again in the next pass; the decoded
  // image starts empty each time.
  std::vector<unsigned char> bytes;
  std::string error;
  for (auto _ : s) {
    MarImage out;
    read_image_bytes(path, bytes, error);
    benchmark::DoNotOptimize(read_smv(ctx, path, bytes, out));
  }
  std::filesystem::remove(path);
}
BENCHMARK(BM_smv_load_cached)->Unit(benchmark::kMillisecond);

void BM_background_local(benchmark::State& s) {
  BackgroundWork w;
  // Asking for the size also builds the image before the loop when this benchmark runs alone, so
  // that cost is not timed.
  std::vector<std::int32_t> out(image().size());
  std::string err;
  for (auto _ : s) benchmark::DoNotOptimize(bgsub_local(w, image().data(), N, N, out.data(), 0.8, 1, err));
}
BENCHMARK(BM_background_local)->Unit(benchmark::kMillisecond);

void BM_background_radial(benchmark::State& s) {
  BackgroundWork w;
  std::vector<std::int32_t> out(image().size());
  std::vector<std::string> msg;
  for (auto _ : s)
    benchmark::DoNotOptimize(
        bgsub_global(w, image().data(), N, N, out.data(), 0.8, 1, 1024, 1024, msg));
}
BENCHMARK(BM_background_radial)->Unit(benchmark::kMillisecond);

void BM_postscript_level2(benchmark::State& s) {
  std::vector<std::uint8_t> pic(image().size());
  // Dividing by 64 brings the image into 8 bits: a background of 80 becomes 1 and a lone spot
  // centre of about 3080 becomes 48. A quotient above 255 would wrap in the cast.
  for (std::size_t i = 0; i < pic.size(); ++i) pic[i] = static_cast<std::uint8_t>(image()[i] / 64);
  ColourTable pal{};
  std::string page, err;
  for (auto _ : s) benchmark::DoNotOptimize(postscript_page(pic.data(), N, N, pal, "b", 2, page, err));
}
BENCHMARK(BM_postscript_level2)->Unit(benchmark::kMillisecond);

}  // namespace
