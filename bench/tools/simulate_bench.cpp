// Speed of the run simulator: prediction of the example run, drawing one of
// its images, and the whole example run written to disk.

#include <benchmark/benchmark.h>

#include <filesystem>

#include "simulate.hpp"

namespace {

// The parameters are made before the loop, so the time is that of predict_run alone.
void BM_PredictExampleRun(benchmark::State& state) {
  const kyp::sim::SimulationParams p = kyp::sim::example_params();
  for (auto _ : state) {
    kyp::sim::Truth t = kyp::sim::predict_run(p);
    benchmark::DoNotOptimize(t.reflections.data());
  }
}
BENCHMARK(BM_PredictExampleRun)->Unit(benchmark::kMillisecond);

// The prediction is made once before the loop, so its cost stays out of the time per image.
void BM_RenderExampleImage(benchmark::State& state) {
  const kyp::sim::Truth t = kyp::sim::predict_run(kyp::sim::example_params());
  for (auto _ : state) {
    auto pixels = kyp::sim::render_image(t, 4);
    benchmark::DoNotOptimize(pixels.data());
  }
  // Pixels count as items, which makes the reported rate pixels per second.
  state.SetItemsProcessed(state.iterations() * t.params.nx * t.params.ny);
}
BENCHMARK(BM_RenderExampleImage)->Unit(benchmark::kMillisecond);

// Each pass is given the same directory, which is removed after the loop, where the clock no
// longer runs.
void BM_WriteExampleRun(benchmark::State& state) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / "kyp_simulate_bench_run";
  for (auto _ : state) {
    kyp::sim::Truth t = kyp::sim::simulate_run(kyp::sim::example_params(), dir);
    benchmark::DoNotOptimize(t.reflections.data());
  }
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_WriteExampleRun)->Unit(benchmark::kMillisecond);

}  // namespace
