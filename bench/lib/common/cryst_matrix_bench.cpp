// Cell and setting angles from an orientation matrix, and the 3x3 inverse
// under them.
#include <benchmark/benchmark.h>

#include <cmath>

#include "cryst_matrix.hpp"

namespace {

// Times three matrix routines on one fixed orientation matrix, built from a reciprocal cell with
// its angles in radians. The inputs are made before the timed loop, so the timing covers the
// routine under test and the guards that keep the compiler from dropping its result.
kyp::matrix3 example_om() {
  const kyp::cell6 rec = {0.0207055, 0.0166667, 0.0147897, M_PI / 2, 75 * M_PI / 180, M_PI / 2};
  kyp::matrix3 om;
  kyp::om_from_reccell_angles(rec, 0.2, -0.5, 1.0, &om);
  return om;
}

void BM_DircellFromOm(benchmark::State& state) {
  const kyp::matrix3 om = example_om();
  kyp::cell6 cell;
  for (auto _ : state) {
    kyp::dircell_from_om(om, &cell);
    benchmark::DoNotOptimize(cell);
  }
}
BENCHMARK(BM_DircellFromOm);

void BM_SettingAngles(benchmark::State& state) {
  const kyp::matrix3 om = example_om();
  kyp::cell6 rec;
  // The reciprocal cell is taken from the matrix itself, so the two arguments of the timed call
  // agree.
  kyp::reccell_from_om(om, &rec);
  double ang[3];
  for (auto _ : state) {
    kyp::setangles_from_reccell(rec, om, ang);
    benchmark::DoNotOptimize(ang);
  }
}
BENCHMARK(BM_SettingAngles);

void BM_Invert3x3(benchmark::State& state) {
  const kyp::matrix3 om = example_om();
  kyp::matrix3 inv;
  for (auto _ : state) {
    benchmark::DoNotOptimize(kyp::invert_3x3(om, &inv));
    benchmark::DoNotOptimize(inv);
  }
}
BENCHMARK(BM_Invert3x3);

}  // namespace
