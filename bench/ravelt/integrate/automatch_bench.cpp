// Speed of the pattern matching on a 2048 x 2048 simulated image of 0.1 mm
// pixels (cell 78 x 78 x 37, 1 degree): one AUTOMATCH from missetting
// angles 0.3 degrees off about Y and Z and the beam 0.2 mm off, with two
// step scans of 11 steps (NSTEP 5, one pass), matching to 6 A (the default)
// and to 2 A (nearly every reflection of the image); and REFMATCH alone for
// one step against the big list to 2 A.
#include <benchmark/benchmark.h>

#include <sstream>

#include "ravelt/geometry/overlap.hpp"
#include "ravelt/geometry/refinement_settings.hpp"
#include "ravelt/integrate/automatch.hpp"
#include "ravelt/integrate/process.hpp"
#include "ravelt/integrate/profbins.hpp"
#include "ravelt/integrate/refmatch.hpp"
#include "tests/support/ravelt_sim.hpp"

using namespace rav::geometry;
using namespace rav::integrate;

namespace {

struct Setup {
  rav::core::Program p;
  std::ostringstream log;
  Orient orient;
  DetPar det;
  FilmCon film;
  CentrsIO centrs;
  Setup() {
    p.units.log = &log;
    ravelt_sim::load_large_image(p);
    auto& set = p.block<IntegrationSettings>();
    set.raster.set_box({13, 13, 3, 2, 2});
    // the profile areas about the beam
    const auto& s = p.block<ScanPar>();
    auto& d = p.block<DetPar>();
    KernelEnv env(p.units, set);
    program_env(env, p);
    DetectorView v;
    v.XCEN = d.XCEN;
    v.YCEN = d.YCEN;
    v.NXPIX = s.NREC;
    v.NYPIX = s.IYLEN;
    v.PIXEL = s.PIXEL;
    v.DSTMAX = p.block<Orient>().DSTMAX;
    v.WAVE = p.block<RotPar>().WAVELENGTH;
    v.XTOFD = p.block<FilmCon>().XTOFD;
    v.CIRCULAR = false;
    v.XREV = true;
    auto& lay = p.block<ProfileLayout>();
    PROFBINS(env, lay, v);
    int status = 0;
    RMAXR(env, lay, v, set.RREF, set.THICKNESS, status);
    // the start: missets and beam off the truth
    d.XCEN += 20.0f;
    d.YCEN += 20.0f;
    p.block<FilmCon>().REFPOS = {d.XCEN, d.YCEN};
    auto& o = p.block<Orient>();
    o.PHIY = o.PHIZ = 0.3f;
    auto& ref = p.block<RefinementSettings>();
    ref.AUTO = true;
    ref.NSTEP = 5;
    ref.NPASS = 1;
    centrs.LIMIT = 4500;
    centrs.MATCH = true;
    centrs.XMAX = 10240.0f;
    orient = o;
    det = d;
    film = p.block<FilmCon>();
  }
  AutomatchOutcome run() {
    p.block<Orient>() = orient;
    p.block<DetPar>() = det;
    p.block<FilmCon>() = film;
    p.block<AutomatchState>() = AutomatchState{};
    log.str("");
    CentrsIO io = centrs;
    int isdr = 8;
    AutomatchArgs a{io, isdr, true};
    return AUTOMATCH(p, a);
  }
};

void BM_Automatch(benchmark::State& state) {
  Setup su;
  su.p.block<RefinementSettings>().RESOL = static_cast<float>(state.range(0)) / 10.0f;
  int big = 0;
  for (auto _ : state) {
    const AutomatchOutcome out = su.run();
    if (out.abandoned) state.SkipWithError("matching abandoned");
    big = su.p.block<BigList>().NBIG;
  }
  state.counters["biglist"] = big;
}
// argument: the resolution of the matching, 0.1 A
BENCHMARK(BM_Automatch)->Arg(60)->Arg(20)->Unit(benchmark::kMillisecond);

void BM_RefmatchStep(benchmark::State& state) {
  Setup su;
  su.p.block<RefinementSettings>().RESOL = 2.0f;
  su.run();
  const Orient& o = su.p.block<Orient>();
  Vec3 psi{};
  const auto& r = su.p.block<RotPar>();
  const float phiav = (r.PHIBEG + r.PHIEND) / 2.0f + o.PHIZ;
  MISINCPHI({o.PHIX, o.PHIY, o.PHIZ}, psi, phiav);
  NEWLIST(su.p, 0.5f, psi, phiav, 2.0f, 3);
  const int npred = su.p.block<RefList>().NREF;
  int step = 1, matched = 0;
  for (auto _ : state) {
    RefmatchResult res;
    REFMATCH(su.p, res, npred, 6, 6, step);
    step = step % 11 + 1;
    matched = res.NMATCH;
  }
  state.counters["predicted"] = npred;
  state.counters["matched"] = matched;
}
BENCHMARK(BM_RefmatchStep)->Unit(benchmark::kMillisecond);

}  // namespace
