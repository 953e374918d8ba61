// Spot search speed on a 2048 x 2048 simulated image of 0.1 mm pixels
// (cell 78 x 78 x 37, 1 degree): SPOTSRCH MODE 0 (background strip, scan,
// sizing, storing) and MODE 10 (threshold passes, then the search).
#include <benchmark/benchmark.h>

#include <sstream>

#include "ravelt/geometry/spot_search_settings.hpp"
#include "ravelt/geometry/spotsrch.hpp"
#include "ravelt/images/image_state.hpp"
#include "tests/support/ravelt_sim.hpp"

using namespace rav::geometry;

namespace {

struct Setup {
  rav::core::Program p;
  std::ostringstream log;
  Setup() {
    p.units.log = &log;
    const kyp::sim::Truth t = ravelt_sim::load_large_image(p);
    ravelt_sim::set_up_spot_search(p, t);
  }
  // The threshold a run determines once (MODE 10), used by the later searches.
  void determine() {
    int print = 0, window = 0, ierr = 0;
    SPOTSRCH(p, 10, 1, print, window, ierr);
  }
};

void BM_SpotsrchMode0(benchmark::State& state) {
  Setup su;
  su.determine();
  int n = 0;
  for (auto _ : state) {
    su.p.block<SpotCom>().clear();
    su.log.str("");
    int print = 0, window = 0, ierr = 0;
    SPOTSRCH(su.p, 0, 1, print, window, ierr);
    n = su.p.block<SpotCom>().NSPT;
    if (n == 0) state.SkipWithError(su.log.str().c_str());
    benchmark::DoNotOptimize(n);
  }
  state.counters["stored"] = n;
}
BENCHMARK(BM_SpotsrchMode0)->Unit(benchmark::kMillisecond);

void BM_SpotsrchMode10(benchmark::State& state) {
  Setup su;
  const float f0 = su.p.block<SpotSearchSettings>().THRESH;
  for (auto _ : state) {
    su.p.block<SpotCom>().clear();
    su.p.block<SpotSearchSettings>().THRESH = f0;
    su.log.str("");
    int print = 0, window = 0, ierr = 0;
    SPOTSRCH(su.p, 10, 1, print, window, ierr);
    benchmark::DoNotOptimize(ierr);
  }
}
BENCHMARK(BM_SpotsrchMode10)->Unit(benchmark::kMillisecond);

}  // namespace
