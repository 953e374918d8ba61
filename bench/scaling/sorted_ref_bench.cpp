// "SORTED_REF" from 1,000,000 synthetic observations (100 frames, P222),
// in memory and in ten chunks, and the set-up's per-observation partiality
// evaluation without derivatives.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>

#include "exchange_files.hpp"
#include "partiality.hpp"
#include "symmetry.hpp"

namespace {

using namespace kyp::scaling;

// The four operators of P222, with the identity first; warnings go to stderr.
PointGroup p222() {
  return point_group_from_lines({"h, k, l", "-h, k, -l", "-h, -k, l", "h, -k, -l"}, stderr);
}

const std::vector<reflection>& observations() {
  // A static local, so the million observations are made once and shared by both chunk sizes.
  static const std::vector<reflection> obs = [] {
    const PointGroup pg = p222();
    std::mt19937 rng(3);
    // There are 81 x 81 x 81 = 531,441 possible index triples, fewer than the observations, so
    // repeated indices are certain.
    std::uniform_int_distribution<int> idx(-40, 40), fr(0, 99);
    std::vector<reflection> v;
    v.reserve(1000000);
    for (int i = 0; i < 1000000; ++i) {
      reflection r;
      r.h = idx(rng);
      r.k = idx(rng);
      r.l = idx(rng);
      // The reduced indices and the sign are stored beside the measured ones, so the reduction is
      // done before the timing starts.
      const Reduced red = reduce_observation(pg, r.h, r.k, r.l);
      r.hr = red.hr;
      r.kr = red.kr;
      r.lr = red.lr;
      r.centr = red.sign;
      r.frame = fr(rng);
      r.rint = float(i % 977);
      r.sig = 1.5f;
      v.push_back(r);
    }
    return v;
  }();
  return obs;
}

void sorted_ref(benchmark::State& state) {
  const auto& obs = observations();
  // An argument of 1,000,000 holds all observations in one chunk; 100,000 makes ten.
  const std::size_t chunk = static_cast<std::size_t>(state.range(0));
  const auto dir = std::filesystem::temp_directory_path() / ("sorted_ref_bench_" + std::to_string(chunk));
  std::filesystem::create_directories(dir);
  const std::string out = (dir / "SORTED_REF").string();
  for (auto _ : state) {
    // A new writer for each pass covers the full path of adding, sorting and output; finish has to
    // come before the file is read back.
    SortedRefWriter w(out, chunk, (dir / "SORT_FILE").string());
    for (const reflection& r : obs) w.add(r);
    w.finish();
  }
  // Once: the chunked output must equal the in-memory output.
  if (chunk < obs.size()) {
    const std::string mem = (dir / "MEM").string();
    // A chunk size equal to the number of observations gives the in-memory result to compare with.
    SortedRefWriter w(mem, obs.size());
    for (const reflection& r : obs) w.add(r);
    w.finish();
    std::ifstream a(out), b(mem);
    std::string la, lb;
    while (std::getline(a, la)) {
      if (!std::getline(b, lb) || la != lb) {
        state.SkipWithError("chunked output differs from the in-memory output");
        break;
      }
    }
  }
  std::filesystem::remove_all(dir);
  state.SetItemsProcessed(static_cast<long>(state.iterations()) * static_cast<long>(obs.size()));
}
BENCHMARK(sorted_ref)->Arg(1000000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(2);

void partiality_no_derivatives(benchmark::State& state) {
  matrix_3x3 a{};
  a.mat[0].vec[1] = 0.02f;
  a.mat[1].vec[2] = 0.018f;
  a.mat[2].vec[0] = 0.016f;
  auxiliary_matrices aux{};
  p_derivatives der{};
  sw s;
  s.calcp = 1;
  s.res_limits[0] = 0.1f;
  s.res_limits[1] = 10000;
  const PartialityEnv env{NPAR_CELL_SETUP, nullptr};
  // Computed once from the same 10, 11 and -1 that the call receives; these must be changed
  // together.
  const FrameRotations rots = frame_rotations(10, 11, -1);
  int h = -30, k = -20, l = 5, cls = 0;
  for (auto _ : state) {
    float part, res;
    cls += partiality_check(env, a, aux, 1.0f, 0.004f, -1, 10, 11, h, k, l, part, res, der, s, 0, 2, &rots);
    // Steps h from -30 to 30, then k from -20 to 20, with l fixed at 5: 61 x 41 = 2,501
    // reflections before the cycle repeats.
    if (++h > 30) h = -30, ++k;
    if (k > 20) k = -20;
  }
  // Using the sum of the classes keeps the compiler from dropping the calls.
  benchmark::DoNotOptimize(cls);
}
BENCHMARK(partiality_no_derivatives);

}  // namespace
