// The strategy's command loop (COMPLETE, "STRATEGY => ") on command lines:
// ranges, RUN n, GO and the analysis, STATS, AUTO searches, TESTGEN lines
// and their oscillation-angle test, MOSAIC, SEPARATION, DEBUG. The merged
// list is a small fixed one (a cubic crystal of 8 A to 2 A, generated over
// 0 to 15 degrees) on a flat detector, so that every command has something
// to work on. The generated segment's step, the step of the automatic
// search, spans the whole segment: a search of many segments tries as many
// placements as there are ways to order them along the steps, which for
// fine steps is slow by nature, not by fault.
#include <sstream>
#include <string>

#include "input_helpers.hpp"
#include "ravelt/core/errors.hpp"
#include "ravelt/core/program.hpp"
#include "ravelt/geometry/blocks.hpp"
#include "ravelt/geometry/complete.hpp"
#include "ravelt/geometry/oriset.hpp"
#include "ravelt/geometry/strategy_request.hpp"

namespace {

void add(std::vector<std::int16_t>& store, std::vector<std::int32_t>& ips,
         std::initializer_list<int> words) {
  for (int w : words) store.push_back(static_cast<std::int16_t>(w));
  ips.push_back(static_cast<std::int32_t>(ips.size() + 1));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace rav::geometry;
  rav::core::Program p;
  std::istringstream in{std::string(kyp_fuzz::as_text(data, size))};
  std::ostringstream sink;
  p.units.in = &in;
  p.units.log = &sink;
  p.units.stdout_ = &sink;
  Crystal& x = p.block<Crystal>();
  x.CELL = {8, 8, 8, 90, 90, 90};
  x.NSPGRP = 195;
  p.block<RotPar>().WAVELENGTH = 1.0f;
  ORISET(p, 0, 1, 1, 1);
  Orient& o = p.block<Orient>();
  o.DSTMAX = 0.5f;
  o.ETA = 0.005f;
  p.block<FilmCon>().XTOFD = 10000.0f;
  ScanPar& sc = p.block<ScanPar>();
  sc.NREC = sc.IYLEN = 1000;
  sc.PIXEL = 0.1f;
  sc.XMAX = sc.YMAX = sc.RMAX = 1e9f;
  sc.RMAX2 = 1e18f;
  sc.MINDTX = sc.MINDTY = 50;
  p.block<DetPar>().XCEN = p.block<DetPar>().YCEN = 5000.0f;
  StrategyRequest& st = p.block<StrategyRequest>();
  StrategySegment g;
  g.end = 15.0f;
  g.step = 15.0f;
  st.seg = {g};
  st.PHILAUE = 15.0f;
  p.run.NSTRUN = 1;
  std::vector<std::int16_t> store;
  std::vector<std::int32_t> ips;
  add(store, ips, {0, 0, 1, -999, 1, 0});
  add(store, ips, {0, 0, 1, 9999, 3, 1});
  add(store, ips, {0, 0, 1, 9999, 11, 2});
  add(store, ips, {0, 1, 1, -999, 0, 0});
  add(store, ips, {0, 1, 1, 9999, 7, 1});
  add(store, ips, {1, 1, 1, -999, 1, 0});
  add(store, ips, {2, 2, 0, 9999, 5, 1});
  add(store, ips, {1, 2, 3, -999, 1, 0});
  add(store, ips, {1, 2, 3, 9999, 14, 2});
  try {
    COMPLETE(p, store, static_cast<long>(ips.size()), ips);
  } catch (const rav::core::ProgramStop&) {
  } catch (const rav::core::InputError&) {
  }
  return 0;
}
