// A whole ravelt run on a simulated 30-image 2048 x 2048 run (0.1 mm
// pixels at 120 mm, beam 25 mm off the centre, 1 degree images, tetragonal 78 x 78 x 37 A to 1.8 A,
// started from the true orientation, POSTREF FIXED WIDTH 3), one thread: the run's time and the time per
// image of each stage of the per-image loop (image reading, prediction,
// positional refinement, measurement and integration, post-refinement, MTZ
// output with the Rsym analysis).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "ravelt/control/main_cycle.hpp"
#include "ravelt/control/stage_times.hpp"
#include "simulate.hpp"

namespace fs = std::filesystem;

namespace {

constexpr int kImages = 30;

kyp::sim::SimulationParams params() {
  kyp::sim::SimulationParams p = kyp::sim::example_params();
  p.nx = p.ny = 2048;
  p.pixel_size = 0.1;
  p.distance_mm = 120.0;
  p.beam_x_mm = 77.1;
  p.beam_y_mm = 76.5;
  p.n_images = kImages;
  p.d_min = 1.8;
  return p;
}

// The run's images and keyword input in a scratch folder (made once).
fs::path prepare() {
  static fs::path dir;
  if (!dir.empty()) return dir;
  dir = fs::temp_directory_path() / ("ravelt_run_bench_" + std::to_string(::getpid()));
  fs::create_directories(dir / "run");
  // a quarter of a gigabyte of images: gone when the benchmark ends, unless
  // RAVELT_RUN_BENCH_KEEP is set (to compare the run's outputs between builds)
  if (std::getenv("RAVELT_RUN_BENCH_KEEP")) {
    std::fprintf(stderr, "run benchmark folder kept: %s\n", dir.c_str());
  } else {
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(dir, ec);
    });
  }
  const auto p = params();
  const kyp::sim::Truth t = kyp::sim::simulate_run(p, dir / "run", "sim_###.img");
  const kyp::sim::Mat3 a = kyp::sim::integration_amat(t);
  std::ofstream m(dir / "truth.mat");
  char line[160];
  for (int i = 0; i < 3; ++i) {
    std::snprintf(line, sizeof line, "%12.8f%12.8f%12.8f\n", a[i][0], a[i][1], a[i][2]);
    m << line;
  }
  m << "       0.000       0.000       0.000\n";
  // U in the integration frame: rows permuted (X, Y, Z) = (z, x, y)
  for (int i = 0; i < 3; ++i) {
    const auto& row = t.u[static_cast<size_t>((i + 2) % 3)];
    std::snprintf(line, sizeof line, "%12.8f%12.8f%12.8f\n", row[0], row[1], row[2]);
    m << line;
  }
  std::snprintf(line, sizeof line, "%12.4f%12.4f%12.4f%12.4f%12.4f%12.4f\n", p.cell[0], p.cell[1], p.cell[2],
                p.cell[3], p.cell[4], p.cell[5]);
  m << line << "      0.0000      0.0000      0.0000\n";
  std::ofstream k(dir / "keywords.dat");
  std::snprintf(line, sizeof line, "BEAM %.3f %.3f\n", p.beam_y_mm, p.beam_x_mm);
  k << "TITLE bench run\nSCANNER TORV OMEGA 90\nDIRECTORY run\nIDENT sim\nMATRIX truth.mat\nSYMMETRY 96\n"
       "MOSAIC 0.3\nWAVELENGTH 1.0\nDISTANCE 120\n"
    << line
    << "RASTER 13 13 3 2 2\nSEPARATION 1.0 1.0\nPOLARISATION PINHOLE\nHKLOUT bench.mtz\nGENFILE bench.gen\n"
       "POSTREF FIXED WIDTH 3\nPROCESS 1 TO 30 ADD 100\nRUN\nEND\n";
  return dir;
}

void BM_RaveltRun30(benchmark::State& state) {
  const fs::path dir = prepare();
  const fs::path old = fs::current_path();
  double total = 0;
  int status = 0;
  for (auto _ : state) {
    fs::current_path(dir);
    ::setenv("DATA", "keywords.dat", 1);
    ::setenv("SUMMARY", "bench.sum", 1);
    // the log goes to standard output: set it aside
    std::fflush(stdout);
    const int saved = ::dup(STDOUT_FILENO);
    const int null = ::open("bench.log", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(null, STDOUT_FILENO);
    ::close(null);
    rav::control::stage_times() = {};
    const auto t0 = std::chrono::steady_clock::now();
    char name[] = "ravelt";
    char* argv[] = {name, nullptr};
    status = rav::control::MAIN(1, argv);
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::fflush(stdout);
    ::dup2(saved, STDOUT_FILENO);
    ::close(saved);
    fs::current_path(old);
  }
  const auto& st = rav::control::stage_times();
  const double n = std::max(1, st.images);
  state.counters["exit"] = status;
  state.counters["images"] = st.images;
  state.counters["run_s"] = total / static_cast<double>(state.iterations());
  const char* names[] = {"read", "prediction", "refinement", "integration", "postref", "mtz_rsym"};
  for (int s = 0; s < static_cast<int>(rav::control::Stage::count); ++s)
    state.counters[std::string(names[s]) + "_s_per_image"] = st.seconds[static_cast<size_t>(s)] / n;
}

BENCHMARK(BM_RaveltRun30)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace
