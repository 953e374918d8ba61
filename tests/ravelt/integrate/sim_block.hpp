// A simulated run set up for MEAS and PROCESS, the simulator's truth
// standing in for the prediction: the program's settings (13 x 13 box,
// error factor to be calculated), the profile layout about the true beam,
// and MEAS of the fully recorded spots of the first images, one image after
// the other in SPOTOD, with each spot's true counts on its image.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "ravelt/core/program.hpp"
#include "ravelt/geometry/reflist.hpp"
#include "ravelt/images/image_state.hpp"
#include "ravelt/images/pel.hpp"
#include "ravelt/integrate/maskone.hpp"
#include "ravelt/integrate/meas.hpp"
#include "ravelt/integrate/process.hpp"
#include "ravelt/integrate/profbins.hpp"
#include "ravelt/integrate/profstore.hpp"
#include "simulate.hpp"

namespace rav::integrate::testing {

struct Expect {
  int entry = 0, image = 0;  // image counted from 0
  double counts = 0;         // true counts of the spot on its image
};

// A program set up to integrate the simulated run: settings, the profile
// layout about the true beam, the images' pixels rendered on demand.
struct SimRun {
  kyp::sim::SimulationParams sp;
  kyp::sim::Truth truth;
  rav::core::Program prog;
  std::ostringstream log;
  std::vector<Expect> expect;
  std::vector<long> start;  // each image's first record in SPOTOD
  CoordList coords;         // the first image's spots, for the areas' neighbour masks
  int rmaxr_status = -1;    // RMAXR's status (2: the boxes cannot be set up)
  // Applied to each rendered image before it is stored (a detector's response).
  std::function<void(std::vector<std::uint16_t>&)> response;

  explicit SimRun(const kyp::sim::SimulationParams& params) : sp(params), truth(kyp::sim::predict_run(sp)) {
    prog.units.log = &log;
    auto& set = prog.block<geometry::IntegrationSettings>();
    set.ERRFACTOR = -999.0f;
    set.raster.NXS = set.raster.NYS = 13;
    set.raster.NC = 3;
    set.raster.NRX = set.raster.NRY = 2;
    set.raster.MAXR = 169;
    auto& img = prog.block<rav::images::ImageState>();
    img.keys.NULLPIX = -1;
    img.set.ADCOFFSET = 0;
    img.pel.NREC = sp.ny;
    img.pel.IYLEN = sp.nx;
    img.pel.reserve_slots(1);
    DetectorView d;
    d.NXPIX = sp.ny;
    d.NYPIX = sp.nx;
    d.PIXEL = static_cast<float>(sp.pixel_size);
    d.XCEN = static_cast<float>(sp.beam_y_mm * 100.0);
    d.YCEN = static_cast<float>(sp.beam_x_mm * 100.0);
    d.WAVE = static_cast<float>(sp.wavelength);
    d.DSTMAX = static_cast<float>(sp.wavelength / sp.d_min);
    d.XTOFD = static_cast<float>(sp.distance_mm * 100.0);
    d.CIRCULAR = false;
    KernelEnv env(prog.units, set);
    env.prog = &prog;
    auto& lay = prog.block<ProfileLayout>();
    PROFBINS(env, lay, d);
    RMAXR(env, lay, d, 5000, 20.0f, rmaxr_status);
  }

  // MEAS of the first `nimages` images into SPOTOD, one after the other.
  void measure(const std::string& spotod, int nimages) {
    auto& ref = prog.block<rav::geometry::RefList>();
    auto& ms = prog.block<MeasState>();
    auto& pel = prog.block<rav::images::ImageState>().pel;
    auto& set = prog.block<geometry::IntegrationSettings>();
    auto& lay = prog.block<ProfileLayout>();
    KernelEnv env(prog.units, set);
    env.prog = &prog;
    ms.spotod.open_path(spotod);
    std::vector<std::array<float, 2>> centre(1);
    int entry = 0;
    for (int im = 0; im < nimages; ++im) {
      const int number = sp.first_image + im;
      auto sort = std::make_unique<rav::geometry::SortList>();
      std::vector<std::array<int, 3>> list;  // record, position, entry
      for (const auto& r : truth.reflections) {
        if (r.first_image != number || r.last_image != number) continue;
        const int rec = static_cast<int>(std::floor(r.y_px)) + 1, pos = static_cast<int>(std::floor(r.x_px)) + 1;
        if (rec < 20 || rec > sp.ny - 20 || pos < 20 || pos > sp.nx - 20) continue;
        ++entry;
        ref.H[static_cast<size_t>(entry)] = static_cast<std::int16_t>(r.h);
        ref.K[static_cast<size_t>(entry)] = static_cast<std::int16_t>(r.k);
        ref.L[static_cast<size_t>(entry)] = static_cast<std::int16_t>(r.l);
        list.push_back({rec, pos, entry});
        centre.push_back({static_cast<float>(r.y_px + 0.5), static_cast<float>(r.x_px + 0.5)});
        expect.push_back({entry, im, r.intensity * r.fraction_on(number)});
      }
      std::sort(list.begin(), list.end());
      if (im == 0)
        for (const auto& l : list) {
          coords.X.push_back(static_cast<std::int32_t>(std::lround(l[0] / lay.scale)));
          coords.Y.push_back(static_cast<std::int32_t>(std::lround(l[1] / lay.scale)));
          coords.R.push_back(l[2]);
        }
      for (const auto& l : list) {
        const auto n = static_cast<size_t>(++sort->NMEAS);
        sort->MEASX[n] = l[0];
        sort->MEASY[n] = l[1];
        sort->MEASREC[n] = l[2];
      }
      ref.NREF = entry;
      std::vector<std::uint16_t> px = kyp::sim::render_image(truth, im);
      if (response) response(px);
      rav::images::raw_to_words(px.data(), pel.IJBA.data(), px.size(), 0);
      MeasArgs a;
      a.MAXR = 169;
      a.accumulate = true;
      a.INTERPOL = true;
      a.predicted = [&](int n, float& x, float& y) {
        x = centre[static_cast<size_t>(n)][0];
        y = centre[static_cast<size_t>(n)][1];
      };
      start.push_back(ms.spotod.tell());
      MEAS(env, ms, pel, *sort, ref, lay, a);
    }
  }
};

}  // namespace rav::integrate::testing
