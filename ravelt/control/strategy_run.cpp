/*
 * Answers a pending strategy or test request in place of integration, and hooks the strategy code
 * to the MTZ writer and the terminal help. STRATEGY is tested before TESTGEN, so with both set the
 * search runs first. Both branches load the beam position before calling the geometry code and
 * mark a run as set up afterwards.
 */
#include "strategy_run.hpp"

#include "help.hpp"
#include "process_list.hpp"
#include "ravelt/geometry/blocks.hpp"
#include "ravelt/geometry/rotate.hpp"
#include "ravelt/geometry/strategy_request.hpp"
#include "ravelt/geometry/testgen.hpp"
#include "ravelt/images/image_state.hpp"
#include "ravelt/integrate/mtzout.hpp"

namespace rav::control {

namespace {

// The current beam position (0.01 mm) from the beam of pack 1 (mm).
void beam_of_first_pack(core::Program& p) {
  const auto& pl = p.block<ProcessList>();
  auto& d = p.block<geometry::DetPar>();
  // Millimetres to 0.01 mm: 150.25 becomes 15025.
  d.XCEN = 100.0f * pl.XCENPACK[1][0];
  d.YCEN = 100.0f * pl.YCENPACK[1][0];
}

void write_prediction(core::Program& p, const std::array<float, 6>& row) {
  integrate::put_prediction_row(p, row);
}

void close_prediction(core::Program& p) {
  integrate::close_mtz_output(p.units, p.block<integrate::MtzOutput>());
}

}  // namespace

void connect_strategy(core::Program& p) {
  auto& h = p.block<geometry::StrategyHooks>();
  h.write_prediction = &write_prediction;
  h.close_prediction = &close_prediction;
  h.help = &help_at_terminal;
}

StrategyStep run_strategy_requests(core::Program& p, ControlArgs& a) {
  core::RunState& r = p.run;
  if (r.STRATEGY) {
    // step 2
    beam_of_first_pack(p);
    auto& o = p.block<geometry::Orient>();
    // Copied before ROTATE, so that nothing the search changes reaches the later restore or the
    // run test.
    const auto saved = geometry::BeamModel::of(o);
    const int istrun = r.ISTRUN, nstrun = r.NSTRUN;
    // the search steps the rotation range through its segments; the run's
    // own range (the session's image, the panel's phi) comes back after it
    auto& rot = p.block<geometry::RotPar>();
    const float phibeg = rot.PHIBEG, phiend = rot.PHIEND;
    geometry::ROTATE(p);
    rot.PHIBEG = phibeg;
    rot.PHIEND = phiend;
    r.any_run_set_up = true;
    saved.put(o);
    a.FIRSTTIME = false;
    // With NSTRUN 3, ISTRUN 0 and 1 return for more input; 2 goes on to the display, if that is
    // active.
    if (istrun + 1 < nstrun || !r.DISPACTIVE) return StrategyStep::again;
    r.ADDPART = false;
    p.block<images::ImageState>().set.SUMPART = false;
    r.DISPREQ = true;
    r.STRATEGY = false;
    r.NRUN = 1;
    return StrategyStep::display;
  }
  if (r.TESTGEN) {
    // step 3
    beam_of_first_pack(p);
    geometry::TESTGEN(p);
    r.any_run_set_up = true;
    a.FIRSTTIME = false;
    r.TESTGEN = false;
    return StrategyStep::again;
  }
  return StrategyStep::none;
}

}  // namespace rav::control
