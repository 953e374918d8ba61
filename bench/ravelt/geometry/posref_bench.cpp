// Positional refinement speed on a 2048 x 2048 simulated image of 0.1 mm
// pixels (cell 78 x 78 x 37, 1 degree): the whole refinement of one image
// (central cycles, then the whole image) from a beam 0.3 mm off, and RDIST
// alone on the refined spot list.
#include <benchmark/benchmark.h>

#include <sstream>

#include "ravelt/control/posref.hpp"
#include "ravelt/geometry/rdist.hpp"
#include "tests/support/ravelt_sim.hpp"

using namespace rav::geometry;

namespace {

struct Setup {
  rav::core::Program p;
  std::ostringstream log;
  DetPar start;
  Setup() {
    p.units.log = &log;
    ravelt_sim::load_large_image(p);
    p.block<rav::geometry::IntegrationSettings>().raster.set_box({13, 13, 3, 2, 2});
    auto& d = p.block<DetPar>();
    d.XCEN += 30.0f;
    p.block<FilmCon>().REFPOS = {d.XCEN, d.YCEN};
    ravelt_sim::predict_image(p);
    start = d;
  }
};

void BM_RefineImagePosition(benchmark::State& state) {
  Setup su;
  int spots = 0;
  for (auto _ : state) {
    su.p.block<DetPar>() = su.start;
    su.log.str("");
    rav::control::start_positional_run(su.p);
    const auto out = rav::control::refine_image_position(su.p, 1, 1);
    if (out.abandoned) state.SkipWithError("refinement abandoned");
    spots = su.p.block<rav::control::PositionalState>().nspots;
  }
  state.counters["spots"] = spots;
}
BENCHMARK(BM_RefineImagePosition)->Unit(benchmark::kMillisecond);

void BM_Rdist(benchmark::State& state) {
  Setup su;
  rav::control::start_positional_run(su.p);
  rav::control::refine_image_position(su.p, 1, 1);
  const RefinementSpots spots = su.p.block<RefinementSpots>();
  const ScanCentre c(su.p.block<ScanPar>());
  for (auto _ : state) {
    DetPar d = su.start;
    RefinementSpots s = spots;
    RdistArgs a;
    benchmark::DoNotOptimize(rdist_fit(d, c, s, su.p.block<RefList>(), a));
  }
  state.counters["spots"] = spots.NRS;
}
BENCHMARK(BM_Rdist)->Unit(benchmark::kMicrosecond);

}  // namespace
