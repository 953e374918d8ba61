// Speed of the integration: the box kernels (EVAL and INTEG2), integrating an
// image from SPOTOD, forming the profiles of a block, and MEAS. Heap
// allocations are counted through a replaced operator new and reported per
// box ("allocs/box").
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <new>
#include <random>
#include <sstream>

#include "ravelt/core/program.hpp"
#include "ravelt/geometry/reflist.hpp"
#include "ravelt/images/image_state.hpp"
#include "ravelt/images/pel.hpp"
#include "ravelt/integrate/integ.hpp"
#include "ravelt/integrate/meas.hpp"
#include "ravelt/integrate/process.hpp"
#include "ravelt/integrate/profstore.hpp"
#include "ravelt/integrate/setmask.hpp"

namespace {
// Atomic because operator new can be called from several threads at once.
std::atomic<long> g_allocs{0};
}  // namespace

// GCC takes the malloc/free pair of the replaced operators for a mismatch.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t n) {
  // The default array form of new calls this one, so arrays are counted too; direct calls of
  // malloc are not. A request for 0 bytes becomes 1, since malloc(0) may return null while
  // operator new must return a valid pointer or throw.
  ++g_allocs;
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
// Memory now comes from malloc, so both the plain and the sized delete must be replaced to hand it
// to free.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

using namespace rav::integrate;
using namespace rav::geometry;

namespace {

// The box side is odd, so a box has a central pixel and offsets run from -7 to 7.
constexpr int NB = 15;

// Fraction of a round Gaussian spot of width s that falls in the unit pixel at offset (p, q), as
// the product of two one-dimensional integrals. F is the normal distribution less a constant that
// cancels in the differences. For s = 1.3 the central pixel gets about 0.2995 squared, or 0.09.
double frac(int p, int q, double s) {
  auto F = [&](double x) { return 0.5 * std::erf(x / (s * std::sqrt(2.0))); };
  return (F(p + 0.5) - F(p - 0.5)) * (F(q + 0.5) - F(q - 0.5));
}

// A program with 25 areas of 15 x 15 boxes and a SPOTOD of `nimg` images of
// `nbox` boxes each (Gaussian spots, Poisson noise).
struct Setup {
  rav::core::Program prog;
  std::ostringstream log;
  std::string path;
  Setup(int nimg, int nbox) {
    prog.units.log = &log;
    auto& set = prog.block<IntegrationSettings>();
    set.ERRFACTOR = -999.0f;
    set.raster.NXS = set.raster.NYS = NB;
    set.raster.NC = 4;
    set.raster.NRX = set.raster.NRY = 3;
    auto& img = prog.block<rav::images::ImageState>();
    img.keys.NULLPIX = -1;
    img.set.ADCOFFSET = 0;
    auto& lay = prog.block<ProfileLayout>();
    lay.NXLINES = lay.NYLINES = 6;
    // Six lines from 0 to 20000 in each direction bound 5 x 5 = 25 areas. The arrays are used from
    // index 1.
    for (int i = 1; i <= 6; ++i) lay.XLINES[static_cast<size_t>(i)] = lay.YLINES[static_cast<size_t>(i)] = 4000.0f * (i - 1);
    lay.NPBOX = 25;
    lay.scale = 0.1f;
    for (int k = 1; k <= 25; ++k) {
      lay.genuine[static_cast<size_t>(k)] = true;
      lay.NX[static_cast<size_t>(k)] = lay.NY[static_cast<size_t>(k)] = NB;
    }
    auto& ms = prog.block<MeasState>();
    // mkstemp replaces the X characters in place, so the template must be a writable array. It
    // also creates the file; its descriptor is closed because the store opens the file by name.
    char tmpl[] = "/tmp/rav_bench_spotodXXXXXX";
    const int fd = mkstemp(tmpl);
    if (fd >= 0) ::close(fd);
    path = tmpl;
    ms.spotod.open_path(path);
    std::mt19937 rng(3);
    std::vector<std::int16_t> pix(NB * NB);
    std::vector<double> shape;
    // The shape has the same order as the pixels: offset (p, q) is at (p + 7) x 15 + q + 7, which
    // puts the centre at 112.
    for (int p = -7; p <= 7; ++p)
      for (int q = -7; q <= 7; ++q) shape.push_back(frac(p, q, 1.3));
    for (int im = 0; im < nimg; ++im) {
      SpotodHeader h{10000.0f, 10000.0f, nbox, NB * NB, 0};
      ms.spotod.write(&h, sizeof h);
      for (int b = 0; b < nbox; ++b) {
        // Intensities cycle from 200 to 10000. The strongest central pixel has a mean near 50 +
        // 900 = 950, well inside 16 bits.
        const double I = 200.0 * (1 + b % 50);
        for (size_t k = 0; k < pix.size(); ++k)
          pix[k] = static_cast<std::int16_t>(std::poisson_distribution<int>(50.0 + I * shape[k])(rng));
        BoxHeader bh{};
        // Numbers start at 1 and continue over the images, so no two boxes share one; the number
        // is spread over two 16-bit words.
        SPLIT16(bh[0], bh[1], im * nbox + b + 1);
        // Boxes take the areas in turn. Box b = 7 gets area 7: position (60, 100) and area number
        // 8, as areas are counted from 1. An image of 2000 boxes gives each area 80.
        const int area = b % 25;
        bh[2] = static_cast<std::int16_t>(40 * (area / 5) + 20);  // pixels (0.1 mm)
        bh[3] = static_cast<std::int16_t>(40 * (area % 5) + 20);
        bh[4] = bh[5] = NB;
        bh[6] = static_cast<std::int16_t>(area + 1);
        WRBOX(ms.spotod, bh, pix.data(), NB * NB);
      }
    }
    // Writing leaves the position at the end; the first PROCESS must start at the first header.
    ms.spotod.rewind();
  }
  ~Setup() { std::remove(path.c_str()); }
};

void BM_IntegrateImage(benchmark::State& state) {
  Setup s(1, 2000);
  auto& pel = s.prog.block<rav::images::ImageState>().pel;
  ProcessArgs first;
  first.skip = {0};
  // This untimed pass has to come first, because the timed passes set first_image to false and
  // work with the profiles it leaves in the program.
  PROCESS(s.prog, pel, first);  // forms the profiles once
  long allocs = 0;
  for (auto _ : state) {
    s.prog.block<MeasState>().spotod.rewind();
    ProcessArgs a;
    a.skip = {0};
    a.first_image = false;
    a.thirdpass = true;
    // Read after the arguments are built, so the allocation made by the skip vector is not charged
    // to PROCESS.
    const long before = g_allocs;
    PROCESS(s.prog, pel, a);
    allocs += g_allocs - before;
  }
  // Total boxes as an inverted rate gives seconds per box: 20 ms for 2000 boxes is 1e-5 s, or 10
  // us.
  state.counters["us/box"] =
      benchmark::Counter(2000.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["allocs/box"] = static_cast<double>(allocs) / (2000.0 * static_cast<double>(state.iterations()));
}
BENCHMARK(BM_IntegrateImage)->Unit(benchmark::kMillisecond);

void BM_FormBlock(benchmark::State& state) {
  Setup s(10, 2000);
  auto& pel = s.prog.block<rav::images::ImageState>().pel;
  for (auto _ : state) {
    s.prog.block<MeasState>().spotod.rewind();
    ProcessArgs a;
    // NIMG and the length of skip must agree with the ten images written by Setup.
    a.NIMG = 10;
    a.skip.assign(10, 0);
    a.secondpass = true;
    PROCESS(s.prog, pel, a);  // forms from 20,000 boxes, integrates the first image
  }
}
BENCHMARK(BM_FormBlock)->Unit(benchmark::kMillisecond);

void BM_EvalInteg2(benchmark::State& state) {
  std::ostringstream log;
  rav::core::Units u;
  u.log = &log;
  IntegrationSettings set;
  KernelEnv env(u, set);
  env.ADCOFFSET = 0;
  Raster r{NB, NB, 4, 3, 3};
  std::vector<int> mask(NB * NB), box(NB * NB), prof(NB * NB);
  // The mask has to be set before BOXNORM, which derives the sums over the box from it.
  SETMASK(u, mask.data(), r);
  BoxSums bs;
  PlaneSums pl;
  BOXNORM(mask.data(), r, bs, pl);
  std::mt19937 rng(5);
  Sums4 ps{}, ss{};
  for (int k = 0; k < NB * NB; ++k) {
    // Recovers the offsets from the running index: k = 0 is (-7, -7) and k = 112 is (0, 0).
    const int p = k / NB - 7, q = k % NB - 7;
    const double f = frac(p, q, 1.3);
    // Scaled so that the central pixel of the profile is 10000.
    prof[static_cast<size_t>(k)] = static_cast<int>(std::lround(10000.0 * f / frac(0, 0, 1.3)));
    box[static_cast<size_t>(k)] = std::poisson_distribution<int>(50.0 + 2000.0 * f)(rng);
    const float P = static_cast<float>(prof[static_cast<size_t>(k)]);
    // The terms are pP, qP, P and P squared. ss adds them over the whole box, ps over pixels with
    // a positive mask value.
    const float t[4] = {P * static_cast<float>(p), P * static_cast<float>(q), P, P * P};
    for (int i = 0; i < 4; ++i) {
      ss[static_cast<size_t>(i)] += t[i];
      if (mask[static_cast<size_t>(k)] > 0) ps[static_cast<size_t>(i)] += t[i];
    }
  }
  PixList none;
  none.clear();
  Integ2In in;
  // The input holds pointers to the local arrays, which must stay alive and keep their size
  // through the loop.
  in.box = box.data();
  in.prof = prof.data();
  in.raster = r;
  in.mask = mask.data();
  in.profrej = &none;
  std::copy(bs.v.begin(), bs.v.end(), in.msums.begin());
  std::copy(pl.pq.begin(), pl.pq.end(), in.pqsums.begin());
  in.pqinv = pl.inv;
  in.psums = ps;
  in.scalesums = ss;
  auto out = std::make_unique<Integ2Out>();
  Aspot a;
  for (auto _ : state) {
    INTEG2(env, in, *out, a);  // EVAL runs inside
    benchmark::DoNotOptimize(a);
  }
}
BENCHMARK(BM_EvalInteg2);

void BM_Meas(benchmark::State& state) {
  rav::core::Program prog;
  std::ostringstream log;
  prog.units.log = &log;
  auto& set = prog.block<IntegrationSettings>();
  set.raster.NXS = set.raster.NYS = NB;
  set.raster.NC = 4;
  set.raster.NRX = set.raster.NRY = 3;
  KernelEnv env(prog.units, set);
  rav::images::PEL pel;
  pel.NREC = pel.IYLEN = 2048;
  pel.reserve_slots(1);
  // A repeating ramp from 0 to 999 gives repeatable pixels that fit in 16 bits.
  for (size_t k = 0; k < static_cast<size_t>(2048) * 2048; ++k) pel.IJBA[k] = static_cast<std::int16_t>(k % 1000);
  auto lay = std::make_unique<ProfileLayout>();
  // Two lines in each direction, at 0 and 20480 (204.8 mm in units of 0.01 mm), make one area over
  // the whole detector.
  lay->NXLINES = lay->NYLINES = 2;
  lay->XLINES = {0, 0, 20480};
  lay->YLINES = {0, 0, 20480};
  lay->NPBOX = 1;
  lay->genuine[1] = true;
  lay->NX[1] = lay->NY[1] = NB;
  lay->scale = 0.1f;
  auto sort = std::make_unique<rav::geometry::SortList>();
  auto ref = std::make_unique<rav::geometry::RefList>();
  for (int n = 1; n <= 2000; ++n) {
    // X rises from 11 to 2010, while Y is scattered between 10 and 2029: n = 3 gives 10 + 2931 %
    // 2020 = 921. With a half-width of 7, all boxes stay inside the 2048 pixels.
    sort->MEASX[static_cast<size_t>(n)] = 10 + n;
    sort->MEASY[static_cast<size_t>(n)] = 10 + (n * 977) % 2020;
    sort->MEASREC[static_cast<size_t>(n)] = n;
  }
  sort->NMEAS = 2000;
  MeasState st;
  char tmpl[] = "/tmp/rav_bench_measXXXXXX";
  const int fd = mkstemp(tmpl);
  if (fd >= 0) ::close(fd);
  st.spotod.open_path(tmpl);
  MeasArgs a;
  a.MAXR = NB * NB;
  for (auto _ : state) {
    // Going back to the start makes each pass write over the last one instead of extending the
    // file.
    st.spotod.rewind();
    MEAS(env, st, pel, *sort, *ref, *lay, a);
  }
  std::remove(tmpl);
}
BENCHMARK(BM_Meas)->Unit(benchmark::kMillisecond);

}  // namespace
