// The mapping between the run simulator's frame (tools/simulate.hpp) and the
// integration program's geometry blocks, written once for the tests and the
// demo tool that makes a generate file of a simulated run.
//
// Frames. The simulator has the beam along +z, the spindle along +y and
// x = y cross z; ravelt has X along the beam and Z along the spindle. The
// cyclic relabelling (x, y, z) -> (Y, Z, X) keeps the sense of rotations:
// the simulator's Ry(phi) is ravelt's Rz(phi), with the same phi. The
// orientation matrix is kyp::sim::integration_amat(truth) (lambda P UB,
// units of 1/lambda); no missets.
//
// Detector. ravelt's detector X (across the spindle) runs along the
// simulator's fast axis x, its Y (along the spindle) along the slow axis y:
//   X = (x_px - beam_x_px) * pixel * 100,  Y = (y_px - beam_y_px) * pixel * 100
// in 10-micrometre units, x_px and y_px the simulator's continuous fast and
// slow pixel coordinates (from the outer corner of the first pixel).
//
// Records and pixels. ravelt holds an image as records (its slow direction,
// the sorted list's MEASX) of pixels (fast, MEASY). A record is one row of
// the file, along the simulator's fast axis x, so the records follow the
// slow axis y, the spindle. A detector rotation angle of 90 degrees
// (COSOM = 0, SINOM = 1) puts ravelt's X on the fast direction and its Y on
// the records, reversed; the X reversal (INVERTX: the image reader stores
// the records in reverse order, memory record r = NREC + 1 - file row r)
// undoes the reversal.
//
// Half-pixel origin. Scanner coordinates divided by the pixel size are
// 1-based pixel numbers at pixel centres: the scanner origin lies half a
// pixel outside the outer corner of the first pixel, so that rounding a
// coordinate gives the pixel that holds it:
//   record = NREC + 0.5 - y_px,   pixel in record = x_px + 0.5
//   XCEN = (NREC + 0.5 - beam_y_px) * pixel * 100,  YCEN = (beam_x_px + 0.5) * pixel * 100.
//
// Beam model. ETA = mosaic FWHM / 2, DIVH = DIVV = divergence FWHM / 2 (radians).
#pragma once

#include <cmath>

#include "ravelt/core/program.hpp"
#include "ravelt/geometry/blocks.hpp"
#include "ravelt/geometry/crystal.hpp"
#include "ravelt/geometry/integration_settings.hpp"
#include "ravelt/geometry/oriset.hpp"
#include "ravelt/geometry/reeke.hpp"
#include "ravelt/geometry/reflist.hpp"
#include "ravelt/geometry/spot_search_settings.hpp"
#include "ravelt/images/image_state.hpp"
#include "tools/simulate.hpp"

namespace ravelt_sim {

inline constexpr double kDeg = 3.14159265358979323846 / 180.0;

// One image of the example crystal on a 2048 x 2048 detector of 0.1 mm
// pixels at 100 mm (the benchmarks' image).
inline kyp::sim::SimulationParams large_image_params() {
  kyp::sim::SimulationParams sp = kyp::sim::example_params();
  sp.nx = sp.ny = 2048;
  sp.pixel_size = 0.1;
  sp.distance_mm = 100.0;
  sp.beam_x_mm = sp.beam_y_mm = 102.4;
  sp.d_min = 1.8;
  sp.mosaic_deg = 0.1;
  sp.n_images = 1;
  sp.rotation_deg = {12.0, -31.0, 47.0};
  return sp;
}

// Fills the geometry blocks of `p` for the simulated run `t`: crystal,
// orientation, resolution and beam model, distance, detector and scanner.
// The active area is the detector's rectangle.
inline void set_up_run(rav::core::Program& p, const kyp::sim::Truth& t) {
  using namespace rav::geometry;
  const kyp::sim::SimulationParams& s = t.params;
  Crystal& x = p.block<rav::geometry::Crystal>();
  const kyp::sim::Mat3 a = kyp::sim::integration_amat(t);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      x.AMAT[static_cast<size_t>(i + 3 * j)] = static_cast<float>(a[i][j]);
  x.LATT = t.centring;
  x.CENTDESC = {0, 1, 1, 1};
  switch (t.centring) {
    case 'A':
      x.CENTDESC = {2, 0, 1, 1};
      break;
    case 'B':
      x.CENTDESC = {2, 1, 0, 1};
      break;
    case 'C':
      x.CENTDESC = {2, 1, 1, 0};
      break;
    case 'I':
      x.CENTDESC = {2, 1, 1, 1};
      break;
    case 'F':
      x.CENTDESC = {4, 1, 1, 1};
      break;
    case 'R':
      x.CENTDESC = {3, -1, 1, 1};
      break;
    default:
      break;
  }
  x.ISYS = 1;
  x.NSPGRP = s.space_group;
  RotPar& r = p.block<RotPar>();
  r.WAVELENGTH = static_cast<float>(s.wavelength);
  ORISET(p, 1, 0, 0, 1);  // cell, U, B from A (no constraints)
  Orient& o = p.block<Orient>();
  o.PHIX = o.PHIY = o.PHIZ = 0.0f;
  build_rmc(o);
  o.ETA = static_cast<float>(s.mosaic_deg / 2.0 * kDeg);
  o.DIVH = o.DIVV = static_cast<float>(s.divergence_deg / 2.0 * kDeg);
  o.RLPSIG = 0.0f;  // the simulator's crystal has no broadening by its block size
  o.DSTMAX = o.DSTMAXS = static_cast<float>(s.wavelength / s.d_min);
  o.DSTMIN = s.d_max > 0.0 ? static_cast<float>(s.wavelength / s.d_max) : 0.0f;
  o.DSTPL = o.DSTMAX;
  o.DSTPL2 = o.DSTPL * o.DSTPL;
  p.block<rav::geometry::IntegrationSettings>().raster.set_box({9, 9, 3, 2, 2});
  FilmCon& f = p.block<FilmCon>();
  f.XTOFD = static_cast<float>(s.distance_mm * 100.0);
  f.TWOTHETA = static_cast<float>(s.two_theta_deg);
  ScanPar& sc = p.block<ScanPar>();
  sc.NREC = s.ny;
  sc.IYLEN = s.nx;
  sc.PIXEL = static_cast<float>(s.pixel_size);
  sc.FACT = static_cast<float>(0.01 / s.pixel_size);
  sc.INVERTX = true;
  sc.CIRCULAR = false;
  const double u = s.pixel_size * 100.0;  // 10-micrometre units per pixel
  sc.XSCAN = static_cast<float>(0.5 * s.ny * u);
  sc.YSCAN = static_cast<float>(0.5 * s.nx * u);
  sc.XMIN = sc.YMIN = 0.0f;
  sc.XMAX = sc.YMAX = 1e9f;
  sc.RMIN = sc.RMIN2 = 0.0f;
  sc.RMAX = 0.0f;
  sc.RMAX2 = 0.0f;
  sc.MINDTX = sc.MINDTY = static_cast<int>(std::lround(4.0 * u));
  DetPar& d = p.block<DetPar>();
  d.COSOM = 0.0f;
  d.SINOM = 1.0f;
  d.XCEN = static_cast<float>((s.ny + 0.5 - s.beam_y_mm / s.pixel_size) * u);
  d.YCEN = static_cast<float>((s.beam_x_mm / s.pixel_size + 0.5) * u);
  GenPar& g = p.block<GenPar>();
  g.RECFIRST = 1;
  g.RECLAST = s.ny;
}

// The rotation range of image `index` (0-based within the run).
inline void set_image(rav::core::Program& p, const kyp::sim::Truth& t, int index) {
  auto& r = p.block<rav::geometry::RotPar>();
  r.PHIBEG = static_cast<float>(t.params.phi_start_deg + index * t.params.osc_width_deg);
  r.PHIEND = static_cast<float>(r.PHIBEG + t.params.osc_width_deg);
}

// Predicts the current image into the reflection list (REEKE) and makes all
// of it the list GENSORT reads; REEKE's error code (1: success).
inline int predict_image(rav::core::Program& p) {
  auto& L = p.block<rav::geometry::RefList>();
  L.NREF = 0;
  int err = 1;
  rav::geometry::REEKE(p, {}, err);
  p.block<rav::geometry::GenPar>().TOSPT = L.NREF;
  return err;
}

// ravelt's detector position (10 micrometres from the beam) of a simulator position.
inline double ravelt_x(const kyp::sim::Truth& t, double x_px) {
  return (x_px * t.params.pixel_size - t.params.beam_x_mm) * 100.0;
}
inline double ravelt_y(const kyp::sim::Truth& t, double y_px) {
  return (y_px * t.params.pixel_size - t.params.beam_y_mm) * 100.0;
}
// The continuous record and pixel coordinates (MEASX, MEASY before rounding).
inline double record_of(const kyp::sim::Truth& t, double y_px) { return t.params.ny + 0.5 - y_px; }
inline double pixel_of(double x_px) { return x_px + 0.5; }

// Puts image `index` of the run into the pixel store as the image reader
// does with the X axis reversed: memory record r holds file row NREC + 1 - r.
inline void load_image(rav::core::Program& p, const kyp::sim::Truth& t, int index) {
  auto& pel = p.block<rav::images::ImageState>().pel;
  pel.NREC = t.params.ny;
  pel.IYLEN = t.params.nx;
  pel.reserve_slots(1);
  const std::vector<std::uint16_t> px = kyp::sim::render_image(t, index);
  const auto n = static_cast<size_t>(pel.IYLEN);
  for (int r = 1; r <= pel.NREC; ++r) {
    const std::uint16_t* row = px.data() + static_cast<size_t>(pel.NREC - r) * n;
    std::int16_t* out = pel.IJBA.data() + static_cast<size_t>(r - 1) * n;
    for (size_t j = 0; j < n; ++j) out[j] = rav::images::raw_to_word(row[j]);
  }
}

// The benchmarks' image (large_image_params) set up in `p` and loaded into
// its pixel store as the run's first image; the truth it was made from.
inline kyp::sim::Truth load_large_image(rav::core::Program& p) {
  const kyp::sim::Truth t = kyp::sim::predict_run(large_image_params());
  set_up_run(p, t);
  set_image(p, t, 0);
  load_image(p, t, 0);
  return t;
}

// The spot-search settings the keyword input would leave for the run: radii
// 0.05 and 0.45 times the image size, and no ADC offset (the simulator's
// background starts at 0).
inline void set_up_spot_search(rav::core::Program& p, const kyp::sim::Truth& t) {
  auto& s = p.block<rav::geometry::SpotSearchSettings>();
  const double size = t.params.ny * t.params.pixel_size;
  s.RMIN = static_cast<float>(0.05 * size);
  s.RMAX = static_cast<float>(0.45 * size);
  p.block<rav::images::ImageState>().set.ADCOFFSET = 0;
}

}  // namespace ravelt_sim
