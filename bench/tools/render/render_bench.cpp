// Speed of the physical renderer on the two example geometries
// (examples/render_tetragonal.rp: 2048 x 2048 pixels, 40 mosaic blocks;
// examples/render_c2.rp: 1024 x 1024), one thread: the run's set-up (blocks,
// background, the reflections crossing the sphere) and the time per image
// (the noise-free image and its detector reading), with the number of
// pixel evaluations of the shape transform per image.

#include <benchmark/benchmark.h>

#include <string>

#include "render.hpp"

namespace {

kyp::render::RenderParams example(const char* name) {
  return kyp::render::read_render_params(std::string(SUITE_SOURCE_DIR) + "/examples/" + name);
}

void BM_RenderSetup(benchmark::State& state, const char* name) {
  const kyp::render::RenderParams p = example(name);
  for (auto _ : state) {
    kyp::render::RunRenderer r(p);
    benchmark::DoNotOptimize(&r);
  }
}

void BM_RenderImage(benchmark::State& state, const char* name) {
  kyp::render::RunRenderer r(example(name));
  const int image = r.params().n_images / 2;
  double evaluations = 0;
  for (auto _ : state) {
    const std::vector<float> expected = r.expected_image(image);
    const std::vector<std::uint16_t> pixels = r.detector_image(image, expected);
    benchmark::DoNotOptimize(pixels.data());
    evaluations += static_cast<double>(r.evaluations());
  }
  state.counters["evaluations_per_image"] = evaluations / static_cast<double>(state.iterations());
  state.counters["pixels"] = static_cast<double>(r.params().nx) * r.params().ny;
}

BENCHMARK_CAPTURE(BM_RenderSetup, tetragonal_2048, "render_tetragonal.rp")->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_RenderImage, tetragonal_2048, "render_tetragonal.rp")
    ->Unit(benchmark::kSecond)
    ->Iterations(2);
BENCHMARK_CAPTURE(BM_RenderSetup, c2_1024, "render_c2.rp")->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_RenderImage, c2_1024, "render_c2.rp")->Unit(benchmark::kSecond)->Iterations(3);

}  // namespace
