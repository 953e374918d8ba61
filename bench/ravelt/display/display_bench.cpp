// Display speed on a private Xvfb (24-bit TrueColor): DSPIMG of a simulated
// 2048 x 2048 image at binning 3 (the contrast range over every pixel, the
// image object made and rendered, the requests flushed to the server), and
// DSPPRD of 3,000 predicted reflections (classes, pixels, clipped boxes
// handed to the image object; the previous pattern's bundle deleted first).
#include <benchmark/benchmark.h>

#include <X11/Xlib.h>

#include <memory>

#include "qmv/qmv.hpp"
#include "ravelt/core/program.hpp"
#include "ravelt/display/dispcom.hpp"
#include "ravelt/display/layer.hpp"
#include "ravelt/display/pattern.hpp"
#include "ravelt/display/startup.hpp"
#include "ravelt/geometry/reflist.hpp"
#include "tests/support/ravelt_sim.hpp"
#include "tests/support/test_support.hpp"
#include "tests/support/xvfb_harness.hpp"

namespace {

// One server and one program state with the image and its prediction.
struct Setup {
  std::unique_ptr<suite_test::Xvfb> x;
  std::unique_ptr<suite_test::ScopedEnv> env;
  rav::core::Program p;
  bool ok = false;
  Setup() {
    x = std::make_unique<suite_test::Xvfb>(suite_test::Xvfb::kTrue24);
    if (!x->ok()) return;
    env = std::make_unique<suite_test::ScopedEnv>("DISPLAY", x->display_name());
    kyp::sim::SimulationParams sp = ravelt_sim::large_image_params();
    sp.d_min = 1.2;  // more than 3,000 reflections on the image
    sp.osc_width_deg = 1.5;
    const kyp::sim::Truth t = kyp::sim::predict_run(sp);
    ravelt_sim::set_up_run(p, t);
    ravelt_sim::set_image(p, t, 0);
    ravelt_sim::load_image(p, t, 0);
    p.block<rav::images::ImageState>().IMAGENAME = "sim_001.img";
    ravelt_sim::predict_image(p);
    const auto& pel = p.block<rav::images::ImageState>().pel;
    rav::display::DSPINI(p, 1, pel.NREC, pel.IYLEN);
    ok = rav::display::display_binning(pel.NREC, pel.IYLEN) == 3;
  }
};

Setup& setup() {
  static Setup s;
  return s;
}

void BM_DSPIMG_2048_Binning3(benchmark::State& state) {
  Setup& s = setup();
  if (!s.ok) {
    state.SkipWithError("no X server");
    return;
  }
  auto& ds = s.p.block<rav::display::DisplayState>();
  for (auto _ : state) {
    ds.LOW = ds.HIGH = 0;  // a new image: its range is found again
    ds.DISPNAME.clear();
    benchmark::DoNotOptimize(rav::display::DSPIMG(s.p));
    XFlush(qmv::display().display);
  }
}
BENCHMARK(BM_DSPIMG_2048_Binning3)->Unit(benchmark::kMillisecond);

// The contrast range alone (part of DSPIMG).
void BM_DSPRNG_2048(benchmark::State& state) {
  Setup& s = setup();
  if (!s.ok) {
    state.SkipWithError("no X server");
    return;
  }
  for (auto _ : state) rav::display::DSPRNG(s.p);
}
BENCHMARK(BM_DSPRNG_2048)->Unit(benchmark::kMillisecond);

void BM_DSPPRD_3000(benchmark::State& state) {
  Setup& s = setup();
  if (!s.ok) {
    state.SkipWithError("no X server");
    return;
  }
  auto& L = s.p.block<rav::geometry::RefList>();
  if (L.NREF < 3000) {
    state.SkipWithError("fewer than 3,000 reflections predicted");
    return;
  }
  L.NREF = 3000;
  if (!s.p.block<rav::display::DispCom>().IMAGEOPEN) rav::display::DSPIMG(s.p);
  int drawn = 0;
  for (auto _ : state) {
    rav::display::VQZDVC(s.p, rav::display::B_PREDICTION);
    drawn = rav::display::DSPPRD(s.p, 0);
  }
  XSync(qmv::display().display, False);
  state.counters["drawn"] = drawn;
}
BENCHMARK(BM_DSPPRD_3000)->Unit(benchmark::kMillisecond);

}  // namespace
