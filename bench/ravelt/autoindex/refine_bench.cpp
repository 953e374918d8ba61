// The refinement kernels on 3,000 spots of a simulated tetragonal run (the
// REFIX limit MAXSPOT): REFINE's six cycles from a perturbed start (distance,
// orientation and cell), SPOTIDX's eight candidates per spot, PREREF's three
// passes.
#include <benchmark/benchmark.h>

#include <vector>

#include "ravelt/autoindex/preref.hpp"
#include "ravelt/autoindex/refine.hpp"
#include "ravelt/autoindex/spotidx.hpp"
#include "tests/ravelt/autoindex/truth_setup.hpp"

using namespace rav::autoindex;

namespace {

// Times three refinement kernels on one set of simulated spots, built on first use and then shared
// through a const reference. Values that a kernel may change are copied or reset inside the loop,
// so iterations start from the same state, and that small cost is part of the time.
struct Fixture {
  truth::Setup st = truth::make_setup({52, 52, 81, 90, 90, 90}, 0, 20, 16);
  truth::Records rec;
  int n = 0;
  Fixture() {
    // The minimum keeps a shorter list as it is, since resize alone would pad it with empty spots.
    // The cut must come before the records are made, so that their length matches n.
    st.spots.resize(std::min<size_t>(st.spots.size(), 3000));
    rec = truth::records(st.spots);
    n = static_cast<int>(st.spots.size());
  }
};

const Fixture& fixture() {
  static const Fixture f;
  return f;
}

void BM_Refine(benchmark::State& state) {
  const Fixture& f = fixture();
  for (auto _ : state) {
    float orgx = 1000.5f, orgy = 999.5f, dist = 150.5f, qual = 0, rp = 0, rs = 0;
    V3 s0 = f.st.s0;
    M3 ed = f.st.ED, u = f.st.U;
    C6 rc = f.st.rcell, sd{};
    // Dividing the three reciprocal lengths by 1.003 makes the direct axes 0.3 % longer, for
    // example 52 to 52.156; the angles stay as they are.
    for (int k = 0; k < 3; ++k) rc[static_cast<size_t>(k)] /= 1.003f;
    int mode = 4, ier = 0;
    REFINE(6, kIdentityCard, f.n, f.rec.H, f.rec.K, f.rec.L, f.rec.X, f.rec.Y, f.rec.PHI, f.st.axis,
           mode, 5, 0.1f, orgx, orgy, dist, s0, ed, u, rc, qual, sd, rp, rs, ier);
    benchmark::DoNotOptimize(ier);
  }
  state.counters["spots"] = f.n;
}
BENCHMARK(BM_Refine)->Unit(benchmark::kMillisecond);

void BM_Spotidx(benchmark::State& state) {
  const Fixture& f = fixture();
  // The index arrays are allocated once, with the length of the record lists, and reused by the
  // iterations.
  std::vector<std::int16_t> ih(f.rec.H.size()), ik(ih.size()), il(ih.size());
  for (auto _ : state) {
    int nacc = 0, nambig = 0, nnone = 0;
    float rmsphi = 0, rmspos = 0;
    SPOTIDX(0, 0.1f, 1000, 1000, 150, f.st.ED, f.st.axis, f.st.s0, f.st.rcell, f.st.U, f.n, 0, f.n,
            f.rec.X, f.rec.Y, f.rec.PHI, ih, ik, il, nacc, nambig, nnone, rmsphi, rmspos);
    benchmark::DoNotOptimize(nacc);
  }
}
BENCHMARK(BM_Spotidx)->Unit(benchmark::kMillisecond);

void BM_Preref(benchmark::State& state) {
  const Fixture& f = fixture();
  std::vector<float> res(3 * f.rec.H.size());
  for (auto _ : state) {
    // Fresh copies of the index lists keep one iteration from changing the input of the next.
    auto ih = f.rec.H, ik = f.rec.K, il = f.rec.L;
    V3 rmean{}, rsig{}, s0 = f.st.s0;
    M3 a{};
    int nacc = 0;
    PREREF(0.1f, 1000, 1000, 150, f.st.ED, 1.0f, f.st.axis, f.n, f.rec.X, f.rec.Y, f.rec.PHI, ih, ik,
           il, res, rmean, rsig, s0, a, nacc);
    benchmark::DoNotOptimize(nacc);
  }
}
BENCHMARK(BM_Preref)->Unit(benchmark::kMillisecond);

}  // namespace
