// Strategy speed: a whole 180-degree strategy of a 100 A cubic crystal
// (P 21 3) to 2 A, one core (generation in 5-degree segments, both sorts,
// the unique list, the merge and one analysis of the whole range); REFSOR
// alone on 8 million records of the strategy's layout.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>

#include "ravelt/geometry/blocks.hpp"
#include "ravelt/geometry/refsor.hpp"
#include "ravelt/geometry/strategy_request.hpp"
#include "tests/support/strategy_sim.hpp"

namespace {

void BM_Strategy180CubicTo2A(benchmark::State& state) {
  const kyp::sim::SimulationParams sp =
      strategy_sim::crystal({100, 100, 100, 90, 90, 90}, 198, 2.0, {12.0, -31.0, 47.0});
  long generated = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto s = std::make_unique<strategy_sim::StrategySim>(
        sp, std::vector<std::pair<float, float>>{{0, 180}}, "START 0 END 180 STEP 30\nGO\nEXIT\n");
    state.ResumeTiming();
    s->run();
    state.PauseTiming();
    if (!s->logged("These segments contain")) state.SkipWithError("no analysis");
    generated = static_cast<long>(s->value_after("Total number of reflections"));
    s.reset();
    state.ResumeTiming();
  }
  state.counters["generated"] = static_cast<double>(generated);
}
BENCHMARK(BM_Strategy180CubicTo2A)->Unit(benchmark::kMillisecond)->Iterations(3);

// Records as the strategy stores them: indices, the record kind, phi and sign.
std::vector<std::int16_t> strategy_records(long n) {
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> hkl(-60, 60), phi(0, 359), sign(1, 2), kind(0, 9);
  std::vector<std::int16_t> v(static_cast<size_t>(rav::geometry::STRATWORDS * n));
  for (long i = 0; i < n; ++i) {
    std::int16_t* r = v.data() + rav::geometry::STRATWORDS * i;
    r[0] = static_cast<std::int16_t>(hkl(rng));
    r[1] = static_cast<std::int16_t>(hkl(rng));
    r[2] = static_cast<std::int16_t>(hkl(rng));
    const bool unique = kind(rng) == 0;
    r[3] = unique ? rav::geometry::UNIQUE_RECORD : rav::geometry::GENERATED_RECORD;
    r[4] = static_cast<std::int16_t>(unique ? sign(rng) - 1 : phi(rng));
    r[5] = static_cast<std::int16_t>(unique ? 0 : sign(rng));
  }
  return v;
}

void BM_Refsor8M(benchmark::State& state) {
  const long n = 8000000;
  const std::vector<std::int16_t> input = strategy_records(n);
  std::vector<std::int16_t> work;
  for (auto _ : state) {
    state.PauseTiming();
    work = input;
    state.ResumeTiming();
    rav::geometry::REFSOR(work, n, rav::geometry::STRATWORDS);
    benchmark::DoNotOptimize(work.data());
  }
  state.counters["records"] = static_cast<double>(n);
}
BENCHMARK(BM_Refsor8M)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
