// REFIX's O(n^2) stages on 3,000 spot vectors of a synthetic lattice (a
// monoclinic cell 40 50 60 / 100 degrees, points on a shell as spots lie on
// the Ewald sphere): DIFVEC (both pair passes over the window of each spot and the peak
// search of the 101^3 histogram), DIFBAS on its clusters, GRIDIDX's
// spanning tree.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "ravelt/autoindex/difbas.hpp"
#include "ravelt/autoindex/difvec.hpp"
#include "ravelt/autoindex/refixpar.hpp"

using namespace rav::autoindex;

namespace {

struct Fixture {
  std::vector<float> xyz;
  float step = 0.1f / 150.0f;
  std::vector<std::int16_t> grid = std::vector<std::int16_t>(NGRIDXY * NGRIDXY * NGRIDZ);
  std::vector<float> vec = std::vector<float>(3 * MAXCL), freq = std::vector<float>(MAXCL);
  int ncl = 0;
  M3 basis{};
  Fixture() {
    const double r = M_PI / 180, be = 100 * r;
    // reciprocal axes of (40, 50, 60, 90, 100, 90) as columns
    M3 D{40, 0, static_cast<float>(60 * std::cos(be)), 0, 50, 0, 0, 0,
         static_cast<float>(60 * std::sin(be))};  // rows a, b, c (column by column storage)
    M3 B{};
    float det = 0;
    INVDET3(D, B, det);
    std::mt19937 rng(3);
    std::normal_distribution<float> noise(0.0f, 0.05f * step);
    // the first MAXSPOT lattice points of the shell
    for (int h = -12; h <= 12; ++h)
      for (int k = -14; k <= 14; ++k)
        for (int l = -16; l <= 16; ++l) {
          float v[3];
          for (int c = 0; c < 3; ++c)
            v[c] = B[static_cast<size_t>(c)] * h + B[static_cast<size_t>(c + 3)] * k +
                   B[static_cast<size_t>(c + 6)] * l;
          const float len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
          if (len < 0.12f || len > 0.2f || xyz.size() >= 3 * static_cast<size_t>(MAXSPOT)) continue;
          for (float x : v) xyz.push_back(x + noise(rng));
        }
    DIFVEC(nspot(), xyz.data(), step, 6.0f, MAXCL, 3, NGRIDXY, NGRIDZ, grid.data(), vec.data(),
           freq.data(), ncl);
    int ndim = 0;
    DIFBAS(0.5f * std::pow(6 * step, 3.0f), 0.1f, 5, ncl, vec.data(), freq.data(), basis, ndim);
  }
  int nspot() const { return static_cast<int>(xyz.size() / 3); }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_DIFVEC(benchmark::State& st) {
  auto& f = fixture();
  int ncl = 0;
  for (auto _ : st) {
    DIFVEC(f.nspot(), f.xyz.data(), f.step, 6.0f, MAXCL, 3, NGRIDXY, NGRIDZ, f.grid.data(),
           f.vec.data(), f.freq.data(), ncl);
    benchmark::DoNotOptimize(ncl);
  }
  st.counters["spots"] = f.nspot();
  st.counters["clusters"] = ncl;
}
BENCHMARK(BM_DIFVEC)->Unit(benchmark::kMillisecond);

void BM_DIFBAS(benchmark::State& st) {
  auto& f = fixture();
  M3 basis{};
  int ndim = 0;
  for (auto _ : st) {
    DIFBAS(0.5f * std::pow(6 * f.step, 3.0f), 0.1f, 5, f.ncl, f.vec.data(), f.freq.data(), basis, ndim);
    benchmark::DoNotOptimize(basis);
  }
  st.counters["clusters"] = f.ncl;
}
BENCHMARK(BM_DIFBAS)->Unit(benchmark::kMillisecond);

void BM_GRIDIDX(benchmark::State& st) {
  auto& f = fixture();
  const int n = f.nspot();
  std::vector<std::int16_t> w1(n), w2(n), w3(n), ih(n), ik(n), il(n);
  int nacc = 0;
  for (auto _ : st) {
    GRIDIDX(n, f.xyz.data(), f.basis, 0.1f, 5, w1.data(), w2.data(), w3.data(), ih.data(), ik.data(),
            il.data(), nacc);
    benchmark::DoNotOptimize(nacc);
  }
  st.counters["spots"] = n;
  st.counters["indexed"] = nacc;
}
BENCHMARK(BM_GRIDIDX)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
