// Spots of simulated images written to a spot file, as the batch
// autoindexing does before it indexes: each image of the run at its phi is
// loaded, searched (SPOTSRCH) into its slot of the spot list, and WRSPOTS
// writes the list in its formatted form (the header carries the detector
// rotation, here 90 degrees as the set-up's COSOM 0, SINOM 1).
#pragma once

#include <fstream>
#include <string>
#include <vector>

#include "ravelt/autoindex/wrspots.hpp"
#include "ravelt/geometry/spot_search_settings.hpp"
#include "ravelt/geometry/spotcom.hpp"
#include "ravelt/geometry/spotsrch.hpp"
#include "tests/support/ravelt_sim.hpp"

namespace spot_runs {

// False when a search or the writing fails.
inline bool find_and_write(rav::core::Program& p, kyp::sim::SimulationParams sp,
                           const std::vector<double>& phis, const std::string& file) {
  using namespace rav::geometry;
  auto& sl = p.block<SpotCom>();
  sl.clear();
  int slot = 0;
  for (double phi : phis) {
    ++slot;
    sp.phi_start_deg = phi;
    sp.n_images = 1;
    const kyp::sim::Truth t = kyp::sim::predict_run(sp);
    ravelt_sim::set_up_run(p, t);
    ravelt_sim::set_image(p, t, 0);
    ravelt_sim::load_image(p, t, 0);
    ravelt_sim::set_up_spot_search(p, t);
    sl.ISLOT = slot;
    sl.WRITE[static_cast<size_t>(slot)] = 1;
    int print = 0, window = 0, ierr = 0;
    SPOTSRCH(p, p.block<SpotSearchState>().THRESHDET ? 0 : 10, slot, print, window, ierr);
    if (ierr != 0) return false;
  }
  p.block<SpotSearchSettings>().SPTNEW = true;
  // the detector rotation of the set-up (COSOM 0, SINOM 1) for the header
  p.block<FilmCon>().OMEGAF = static_cast<float>(90.0 * ravelt_sim::kDeg);
  std::ofstream out(file);
  int istat = 1;
  rav::autoindex::WRSPOTS(p, istat, &out);
  return istat == 1 && static_cast<bool>(out);  // istat unchanged: written
}

}  // namespace spot_runs
