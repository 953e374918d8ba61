// Prediction and generate-file speed: REEKE + OVERLAP for a 2048 x 2048
// detector of 0.1 mm pixels at 100 mm, 1 A, to 1.3 A, cell 78 x 78 x 37, 1
// degree (about 2,500 reflections); FINDPACK + GENSORT mode 1 of that pack;
// pack write and read rates.
#include <benchmark/benchmark.h>

#include <cmath>
#include <filesystem>
#include <sstream>

#include "ravelt/core/program.hpp"
#include "ravelt/geometry/crystal.hpp"
#include "ravelt/geometry/generate.hpp"
#include "ravelt/geometry/genfile.hpp"
#include "ravelt/geometry/oriset.hpp"
#include "ravelt/geometry/overlap.hpp"
#include "ravelt/geometry/reeke.hpp"
#include "ravelt/geometry/reflist.hpp"
#include "ravelt/geometry/rotmat.hpp"
#include "ravelt/integrate/gensort.hpp"

using namespace rav::geometry;
using namespace rav::integrate;

namespace {

// Writes the parameter blocks directly, so prediction runs without an image or control input. Both
// BM_ReekeOverlap and GenFixture call it, which keeps their reflection lists comparable. The
// program keeps a pointer to log, so log has to stay alive while p is used.
void configure(rav::core::Program& p, std::ostringstream& log) {
  p.units.log = &log;
  Crystal& x = p.block<rav::geometry::Crystal>();
  x.CELL = {78, 78, 37, 90, 90, 90};
  x.ISYS = 4;
  ROTMAT3(10, 20, 30, x.UMAT);
  auto& r = p.block<RotPar>();
  r.WAVELENGTH = 1.0f;
  r.PHIBEG = 0.0f;
  r.PHIEND = 1.0f;
  ORISET(p, 0, 1, 1, 1);
  auto& o = p.block<Orient>();
  build_rmc(o);
  const float d2r = static_cast<float>(M_PI / 180.0);
  // The 0.1 degree width is turned into radians and halved: 0.1 x 0.01745 / 2 is about 0.00087.
  o.ETA = 0.1f * d2r / 2;  // mosaic 0.1 degree: about 2,500 to 2,800 reflections
  o.DIVH = o.DIVV = 0.02f * d2r;
  // 1 / 1.3 is about 0.769, and the square on the next line, about 0.592, has to follow any change
  // of this limit.
  o.DSTPL = o.DSTMAX = o.DSTMAXS = 1.0f / 1.3f;
  o.DSTPL2 = o.DSTPL * o.DSTPL;
  p.block<FilmCon>().XTOFD = 10000.0f;
  auto& s = p.block<ScanPar>();
  s.NREC = s.IYLEN = 2048;
  s.PIXEL = 0.1f;
  s.FACT = 0.1f;
  // These limits lie far beyond the detector, so they exclude nothing; RMAX2 is the square of 1e9.
  s.XMAX = s.YMAX = 1e9f;
  s.RMAX2 = 1e18f;
  s.MINDTX = s.MINDTY = 50;
  auto& d = p.block<DetPar>();
  // The beam is at the middle of the detector in units of 0.01 mm: 2048 pixels x 0.1 mm / 2 =
  // 102.4 mm = 10240.
  d.XCEN = d.YCEN = 10240.0f;
  p.block<GenPar>().RECLAST = 2048;
}

void BM_ReekeOverlap(benchmark::State& st) {
  rav::core::Program p;
  std::ostringstream log;
  configure(p, log);
  auto& L = p.block<RefList>();
  for (auto _ : st) {
    // Emptied before each prediction so that reflections of the previous iteration are not counted
    // again.
    L.NREF = 0;
    int err = 1;
    REEKE(p, {}, err);
    OVERLAP(p);
    benchmark::DoNotOptimize(L.NREF);
  }
  const auto& s = last_reeke_stats();
  st.counters["reflections"] = L.NREF;
  // The divisor is at least 1, so an empty list gives a finite ratio.
  st.counters["lines_per_refl"] = static_cast<double>(s.lines) / std::max(1, L.NREF);
  st.counters["candidates_per_refl"] = static_cast<double>(s.candidates) / std::max(1, L.NREF);
  st.counters["sphere_rejects_per_refl"] =
      static_cast<double>(s.sphere_rejects) / std::max(1, L.NREF);
  // The count is per iteration; the flags multiply it by the iterations, divide by the time and
  // invert. 2,500 reflections in 1 ms give 4e-7 s, which is 400 ns.
  st.counters["ns_per_refl"] = benchmark::Counter(
      static_cast<double>(L.NREF),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ReekeOverlap)->Unit(benchmark::kMicrosecond);

struct GenFixture {
  rav::core::Program p;
  std::ostringstream log;
  std::filesystem::path file;
  // START has to come before GENERATE, which fills the pack that the two generate-file benchmarks
  // read. The process id in the name keeps simultaneous runs apart.
  GenFixture() {
    configure(p, log);
    file = std::filesystem::temp_directory_path() /
           ("prediction_bench_" + std::to_string(::getpid()) + ".gen");
    int first = 0, mode = 0;
    rav::geometry::START(p, file.string(), "bench", "bench", first, mode, 1);
    int nff = 0;
    GENERATE(p, 1, 1, 1, 0, 2000, false, 0, 0, nff);
  }
  ~GenFixture() {
    // The file is closed before its name is removed.
    p.block<rav::geometry::GenFile>().close();
    std::filesystem::remove(file);
  }
};

void BM_FindpackGensort(benchmark::State& st) {
  GenFixture f;
  for (auto _ : st) {
    // Set inside the loop, so whatever the calls write into these variables does not reach the
    // next iteration.
    int image = 1, nfilm = 0, jpack = 1;
    FINDPACK(f.p, image, 0, nfilm, jpack, 0, 0, 0, 1);
    int mode = 1, nout = 0;
    GENSORT(f.p, mode, 0, 0, 0.0f, nout, false, 0.0f, false);
    benchmark::DoNotOptimize(nout);
  }
  st.counters["reflections"] = f.p.block<RefList>().NREF;
}
BENCHMARK(BM_FindpackGensort)->Unit(benchmark::kMicrosecond);

void BM_PackWriteRead(benchmark::State& st) {
  GenFixture f;
  const int n = f.p.block<RefList>().NREF;
  auto& gf = f.p.block<rav::geometry::GenFile>();
  std::vector<rav::geometry::GenRecord> recs;
  for (auto _ : st) {
    // The records go back under the same number they were read from, so the pack is the same for
    // the next iteration.
    rav::geometry::read_records(f.p, gf, 26, n, recs);
    rav::geometry::write_records(f.p, gf, 26, recs);
  }
  // The factor 2 counts the read and the write of the n records.
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * 2 * n * rav::geometry::GENRECLEN);
}
BENCHMARK(BM_PackWriteRead)->Unit(benchmark::kMicrosecond);

}  // namespace
