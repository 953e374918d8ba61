// A strategy request over a simulated crystal, for the strategy tests and
// benchmarks: the geometry of ravelt_sim::set_up_run (a detector large
// enough for the whole resolution sphere unless the parameters say
// otherwise), the strategy segments, and the command-loop lines that
// COMPLETE reads.
//
//   StrategySim s(params, {{0, 30}}, "GO\nSTATS\nEXIT\n");
//   s.run();                                   // ROTATE, with its command loop
//   s.logged("These segments contain");
#pragma once

#include <cstdio>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "ravelt/geometry/rotate.hpp"
#include "ravelt/geometry/strategy_request.hpp"
#include "tests/support/ravelt_sim.hpp"

namespace strategy_sim {

// A crystal on a 4000 x 4000 detector of 0.1 mm pixels at 100 mm (the
// beam in the middle): at 1 A every reflection to 1 A lands on it.
inline kyp::sim::SimulationParams crystal(const std::array<double, 6>& cell, int space_group,
                                          double d_min, const kyp::sim::Vec3& rotation_deg) {
  kyp::sim::SimulationParams sp;
  sp.cell = cell;
  sp.space_group = space_group;
  sp.rotation_deg = rotation_deg;
  sp.wavelength = 1.0;
  sp.nx = sp.ny = 4000;
  sp.pixel_size = 0.1;
  sp.distance_mm = 100.0;
  sp.beam_x_mm = sp.beam_y_mm = 200.0;
  sp.d_min = d_min;
  sp.n_images = 1;
  sp.osc_width_deg = 0.1;
  sp.mosaic_deg = 0.01;
  sp.divergence_deg = 0.0;
  sp.max_width_factor = 1e9;  // every reflection that crosses the sphere
  return sp;
}

struct StrategySim {
  rav::core::Program p;
  std::ostringstream log;
  std::istringstream in;

  StrategySim(const kyp::sim::SimulationParams& sp,
              const std::vector<std::pair<float, float>>& segments, const std::string& commands,
              float step = 5.0f)
      : in(commands) {
    p.units.log = &log;
    p.units.in = &in;
    ravelt_sim::set_up_run(p, kyp::sim::predict_run(sp));
    auto& st = p.block<rav::geometry::StrategyRequest>();
    for (const auto& [a, b] : segments) {
      rav::geometry::StrategySegment g;
      g.start = a;
      g.end = b;
      g.step = step;
      st.seg.push_back(g);
    }
    p.run.STRATEGY = true;
    p.run.NSTRUN = 1;
  }
  void run() { rav::geometry::ROTATE(p); }
  bool logged(const std::string& s) const { return log.str().find(s) != std::string::npos; }
  // The number after `key` at its last appearance in the log (-1 when absent).
  double value_after(const std::string& key) const {
    const std::string l = log.str();
    const auto at = l.rfind(key);
    if (at == std::string::npos) return -1.0;
    double v = -1.0;
    std::sscanf(l.c_str() + at + key.size(), "%lf", &v);
    return v;
  }
};

}  // namespace strategy_sim
