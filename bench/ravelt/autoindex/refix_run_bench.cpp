// A whole REFIX run on the spots of a simulated tetragonal run (six images
// 30 degrees apart, about 3,000 spots above I/sigma 20): unknown cell, and
// cell and space group given. The spot file is read in each run; the spot
// search that made it is not timed.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <sstream>

#include "ravelt/autoindex/refix.hpp"
#include "ravelt/autoindex/refixpar.hpp"
#include "tests/ravelt/autoindex/spot_runs.hpp"

using namespace rav::autoindex;

namespace {

struct Run {
  rav::core::Program p;
  std::ostringstream log;
  std::string dir = (std::filesystem::temp_directory_path() / "refix_run_bench").string();
  RefixPar start;
  bool ok = false;
  Run() {
    std::filesystem::create_directories(dir);
    kyp::sim::SimulationParams sp = kyp::sim::example_params();
    sp.rotation_deg = {12.0, -31.0, 47.0};
    sp.beam_x_mm += 0.3;
    p.units.log = &log;
    ok = spot_runs::find_and_write(p, sp, {0.0, 30.0, 60.0, 90.0, 120.0, 150.0}, dir + "/run.spt");
    start.WAVE = static_cast<float>(sp.wavelength);
    start.DIST = static_cast<float>(sp.distance_mm);
    start.PIXEL = static_cast<float>(sp.pixel_size);
    start.DPHI = 0.5f;
    start.SIGTHR = 20.0f;
    start.SPOTFILE = dir + "/run.spt";
    start.MATFILE = dir + "/run.mat";
  }
  ~Run() { std::filesystem::remove_all(dir); }
  // One run from the starting block; returns IRFXST.
  int refix(int nsg) {
    auto& rp = p.block<RefixPar>();
    rp = start;
    if (nsg > 0) {
      rp.NSG = nsg;
      rp.CELL = {78.0f * 1.003f, 78.0f * 1.003f, 37.0f * 1.003f, 90, 90, 90};
    }
    log.str("");
    rp.out.log = &log;
    REFIXRUN(p, 0);
    return rp.IRFXST;
  }
};

Run& run() {
  static Run r;
  return r;
}

void bench(benchmark::State& st, int nsg) {
  auto& r = run();
  if (!r.ok || r.refix(nsg) != 0) {
    st.SkipWithError("the simulated run could not be indexed");
    return;
  }
  const std::string text = r.log.str();
  const auto at = text.find(" Autoindexing is based on");
  for (auto _ : st) benchmark::DoNotOptimize(r.refix(nsg));
  st.counters["spots"] = at == std::string::npos ? 0 : std::atoi(text.c_str() + at + 25);
}

void BM_REFIX_UnknownCell(benchmark::State& st) { bench(st, 0); }
void BM_REFIX_GivenCell(benchmark::State& st) { bench(st, 89); }
BENCHMARK(BM_REFIX_UnknownCell)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_REFIX_GivenCell)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
