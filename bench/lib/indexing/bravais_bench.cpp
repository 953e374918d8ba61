// Speed of the Bravais-lattice search in table mode: a primitive cubic cell
// (48 candidate cells) and the primitive cell of a face-centred cubic
// lattice (768 candidates, the most a real lattice produces).
#include <benchmark/benchmark.h>

#include <vector>

#include "bravais.hpp"

namespace {

void search(benchmark::State& state, const float (&om)[9]) {
  std::vector<float> matrices(45 * 9), penalties(45);
  std::vector<char> symbols(45 * 3);
  for (auto _ : state) {
    float work[9];
    for (int i = 0; i < 9; ++i) work[i] = om[i];
    kyp::bravais(work, matrices.data(), penalties.data(), symbols.data(), 1);
    benchmark::DoNotOptimize(penalties.data());
  }
}

void BM_BravaisCubicP(benchmark::State& state) {
  const float om[9] = {0.02f, 0, 0, 0, 0.02f, 0, 0, 0, 0.02f};
  search(state, om);
}
BENCHMARK(BM_BravaisCubicP);

void BM_BravaisCubicF(benchmark::State& state) {
  // reciprocal of the axes (0, 25, 25), (25, 0, 25), (25, 25, 0)
  const float k = 1.0f / 50.0f;
  const float om[9] = {-k, k, k, k, -k, k, k, k, -k};
  search(state, om);
}
BENCHMARK(BM_BravaisCubicF);

}  // namespace
