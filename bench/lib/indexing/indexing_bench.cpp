// Benchmarks of the autoindexing (do_index on about 2000 spots) and of the
// peak search on a 2048 x 2048 image.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <vector>

#include "diffraction_geometry.hpp"
#include "do_index.hpp"
#include "peak_search.hpp"
#include "read_frame.hpp"
#include "simulate.hpp"

namespace {

// Times autoindexing and peak search on simulated data, and the path from a frame file to a peaks
// file. The indexing input is predicted once and then shared by const reference; its spots and
// points run in parallel, one point for each spot, converted with the same geometry that the
// indexing gets. The image benchmarks render their frame outside the timed loop, and report the
// peak count of the last iteration beside the time.
struct IndexInput {
  std::vector<kyp::index_spot> spots;
  std::vector<kyp::vector3> points;
  kyp::index_geometry geometry;
};

// About 2000 spots of a simulated tetragonal run.
const IndexInput& index_input() {
  static const IndexInput input = [] {
    IndexInput in;
    kyp::sim::SimulationParams p;
    p.cell = {78, 78, 37, 90, 90, 90};
    p.rotation_deg = {12, 34, 56};
    p.n_images = 3;
    p.d_min = 2.2;
    const kyp::sim::Truth t = kyp::sim::predict_run(p);
    for (const auto& r : t.reflections) {
      // The image index is phi over the image width, rounded down, and the spot gets that image's
      // start and end in radians. With a width of 0.5 degrees, a phi of 1.3 gives n = 2 and the
      // range 1.0 to 1.5 degrees.
      const double n = std::floor(r.phi_deg / p.osc_width_deg);
      in.spots.push_back({static_cast<float>(r.x_px), static_cast<float>(r.y_px),
                          static_cast<float>(n * p.osc_width_deg * M_PI / 180),
                          static_cast<float>((n + 1) * p.osc_width_deg * M_PI / 180)});
    }
    in.geometry.wavelength = static_cast<float>(p.wavelength);
    in.geometry.distance = static_cast<float>(p.distance_mm);
    // The simulation holds the beam position in millimetres; dividing by the pixel size turns it
    // into pixels.
    in.geometry.beam_x = static_cast<float>(p.beam_x_mm / p.pixel_size);
    in.geometry.beam_y = static_cast<float>(p.beam_y_mm / p.pixel_size);
    in.geometry.pixel_size = static_cast<float>(p.pixel_size);
    in.geometry.y_scale = 1;
    // The conversion gets a bare pointer and a count, so the array must have its full length
    // before the call.
    in.points.resize(in.spots.size());
    kyp::spots_2_xyz(static_cast<int>(in.spots.size()), in.geometry, in.spots.data(),
                     in.points.data(), 0);
    return in;
  }();
  return input;
}

void BM_do_index(benchmark::State& state) {
  const IndexInput& in = index_input();
  const auto dir = std::filesystem::temp_directory_path() / "kyp_index_bench";
  std::filesystem::create_directories(dir);
  // This holds for the whole process, so relative paths used after this benchmark also resolve in
  // the scratch folder.
  std::filesystem::current_path(dir);
  // The real stream is put back after each call, so that what is printed to stdout during indexing
  // stays out of the benchmark's report.
  std::FILE* saved = stdout;
  float om[9];
  kyp::target_vector spare;
  for (auto _ : state) {
    stdout = std::fopen("/dev/null", "w");
    const int found = kyp::do_index(static_cast<int>(in.points.size()), in.points.data(),
                                    in.spots.data(), 117.0f, 0, 1, om, &in.geometry, 0, &spare);
    std::fclose(stdout);
    stdout = saved;
    benchmark::DoNotOptimize(found);
  }
  state.counters["spots"] = static_cast<double>(in.points.size());
}
BENCHMARK(BM_do_index)->Unit(benchmark::kMillisecond);

void BM_find_peaks_2048(benchmark::State& state) {
  // The library may call this function several times to settle the iteration count; the static
  // image is rendered on the first call alone.
  static const std::vector<std::uint16_t> image = [] {
    kyp::sim::SimulationParams p;
    p.nx = 2048;
    p.ny = 2048;
    p.pixel_size = 0.075;
    p.n_images = 1;
    const kyp::sim::Truth t = kyp::sim::predict_run(p);
    return kyp::sim::render_image(t, 0);
  }();
  std::size_t n = 0;
  for (auto _ : state) {
    const auto peaks = kyp::find_peaks(image.data(), 2048, 2048, 65535, 1.2f);
    n = peaks.size();
    benchmark::DoNotOptimize(peaks.data());
  }
  state.counters["peaks"] = static_cast<double>(n);
}
BENCHMARK(BM_find_peaks_2048)->Unit(benchmark::kMillisecond);

// The whole of kyp_spotscan's work on a 2048 x 2048 keyword-header image:
// reading the frame, the search and the peaks file.
void BM_spotscan_file_2048(benchmark::State& state) {
  const auto dir = std::filesystem::temp_directory_path() / "kyp_spotscan_bench";
  std::filesystem::create_directories(dir);
  const auto image = dir / "frame.img";
  const auto peaks_file = (dir / "frame.peaks").string();
  {
    // The simulation lives in its own scope, so its data is released before the timing starts.
    kyp::sim::SimulationParams p;
    p.nx = 2048;
    p.ny = 2048;
    p.pixel_size = 0.075;
    p.n_images = 1;
    const kyp::sim::Truth t = kyp::sim::predict_run(p);
    kyp::sim::write_image(image, t, 0, kyp::sim::render_image(t, 0));
  }
  std::size_t n = 0;
  for (auto _ : state) {
    kyp::FrameInfo info;
    std::uint16_t* pixels = nullptr;
    if (kyp::read_frame(image.c_str(), &info, &pixels) != 0) {
      state.SkipWithError("frame not readable");
      break;
    }
    // The search runs first, as the inner call, and its peaks are then centred on the same pixels;
    // the buffer must therefore live until both are done.
    const auto peaks = kyp::centre_peaks(
        pixels, info.width, info.height,
        kyp::find_peaks(pixels, info.width, info.height, info.saturation, 1.2f));
    // The buffer belongs to the caller and is freed in each iteration, or memory would grow by a
    // frame every time.
    std::free(pixels);
    kyp::write_peaks_file(peaks_file, peaks);
    n = peaks.size();
  }
  state.counters["peaks"] = static_cast<double>(n);
}
BENCHMARK(BM_spotscan_file_2048)->Unit(benchmark::kMillisecond);

}  // namespace
