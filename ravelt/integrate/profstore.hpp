// The standard-profile layout over the detector (filled by PROFBINS and
// RMAXR) and the standard-profile store (formed by the profile formation,
// read by the integration of every reflection).
//
// Areas are numbered 1..NPBOX column by column (row fastest); arrays indexed
// by area have NPROFSLOTS + 1 entries, index 0 unused, slot NPROFSLOTS (26)
// holding the weighted profile of the spot being integrated.
//
// How to use:
//   auto& lay = prog.block<rav::integrate::ProfileLayout>();
//   auto& st = prog.block<rav::integrate::ProfileStore>();
//   int n = lay.NX[k] * lay.NY[k];      // pixels of area k's box
//   const int* profile = st.area[k].prof.data();
#pragma once

#include <array>

#include "eval.hpp"
#include "limits.hpp"

namespace rav::integrate {

struct ProfileLayout {
  int NXLINES = 0, NYLINES = 0;       // bin lines in X and Y (2..6)
  std::array<float, 7> XLINES{}, YLINES{};  // 1-based, 0.01 mm, ascending
  int NPBOX = 0;                      // areas in use, at most NPROFMAX
  std::array<int, 7> first_box{};     // first area of each X column (1-based)
  std::array<std::array<int, 7>, 7> boxnum{};  // area by [column][row] (1..5), 0 none
  std::array<float, NPROFSLOTS + 1> XPMAX{}, YPMAX{};  // largest distance of the area's edges from the beam
  std::array<std::array<int, 2>, NPROFSLOTS + 1> xlim{}, ylim{};  // the area's lines, truncated
  std::array<bool, NPROFSLOTS + 1> genuine{};  // the area can hold reflections
  std::array<int, NPROFSLOTS + 1> NX{}, NY{};  // measurement-box size of the area, pixels
  bool HIGHRES = false, LOWRES = false, PRSET = false, OFFDET = false, lines_given = false;
  int maxNX = 0, maxNY = 0, maxNXNY = 0;  // over the genuine areas (RMAXR)
  float scale = 0.0f;  // coordinate units (pixels) per 0.01 mm of the boxes' IX, IY
  bool CIRCULAR = true;
  int column(int k) const { return NYLINES > 1 ? (k - 1) / (NYLINES - 1) + 1 : 1; }
  int row(int k) const {
    if (NYLINES <= 1) return 1;
    const int r = k % (NYLINES - 1);
    return r == 0 ? NYLINES - 1 : r;
  }
};

// The box optimisation's tolerance of area k: the centre's tolerance
// `centre` at the central area, rising to the edge's `edge` at the valid
// area farthest from it (distance |column difference| + |row difference|);
// the centre's where every valid area is the central one.
inline float area_tolerance(const ProfileLayout& lay, int central, int k, float centre, float edge) {
  auto dist = [&](int a) {
    const int dc = lay.column(a) - lay.column(central), dr = lay.row(a) - lay.row(central);
    return (dc < 0 ? -dc : dc) + (dr < 0 ? -dr : dr);
  };
  int dmax = 0;
  for (int a = 1; a <= lay.NPBOX; ++a)
    if (lay.genuine[static_cast<std::size_t>(a)] && dist(a) > dmax) dmax = dist(a);
  if (dmax == 0 || central < 1) return centre;
  return centre + (edge - centre) * static_cast<float>(dist(k)) / static_cast<float>(dmax);
}

// What one standard-profile area holds.
struct AreaProfile {
  std::array<int, MAXBOX> prof{};     // summed, then scaled profile (box order)
  std::array<float, MAXBOX> wsum{};   // weighted profile sums (numerators), then the weighted profile
  std::array<float, MAXBOX> wden{};   // weighted profile weights (denominators)
  int NREF = 0;                       // reflections summed
  int maxval = 0, minval = 0;         // largest and smallest summed value
  PixList rej;                        // rejected background pixels
  PixList rejpk;                      // peak pixels covered by neighbours (MASKIT)
  Sums6 msums{}, pqsums{};
  Mat9 pqinv{};
  int optNC = 0, optNRX = 0, optNRY = 0;  // optimised raster
  float scalefac = 1.0f, offset = 0.0f;   // profile scale factor and offset
  float rmsbg = 0.0f;                     // scaled RMSBG
  float proffac = 0.0f;                   // profile factor
  int noverload = 0, nweak = 0;
  // background counts under the peak of the summed profile (its fitted
  // plane over the peak region), set when the profile is evaluated
  float bgtotal = 0.0f;
  double sumx = 0, sumy = 0, sumw = 0;    // intensity-weighted position sums
  double sumr2 = 0;                       // intensity-weighted squared distance from the beam
  double sumcx = 0, sumcy = 0;            // intensity-weighted |X|, |Y| distances from the beam
  bool rejected = false;                  // rejected profile (averaged from neighbours)
  bool simple = false;                    // simply integrated (summation only)
  bool averaged = false;                  // averaged from its neighbours in the last forming
  std::array<float, 4> PROFSUMS{}, WPROFSUMS{};  // peak and non-rejected profile sums
  int NPEAK = 0;
  double grad_a = 0, grad_a2 = 0, grad_b = 0, grad_b2 = 0;  // plane-gradient sums (weighted accumulation)
  std::array<int, 10> neighbours{};       // slots 1..9: self, below, above, left, right, corners
  float tolerance = 0.01f;
  void clear_sums() {
    prof.fill(0);
    wsum.fill(0.0f);
    wden.fill(0.0f);
    NREF = maxval = minval = noverload = nweak = 0;
    bgtotal = 0.0f;
    sumx = sumy = sumw = sumr2 = 0;
    sumcx = sumcy = 0;
    grad_a = grad_a2 = grad_b = grad_b2 = 0;
  }
};

struct ProfileStore {
  std::array<AreaProfile, NPROFSLOTS + 1> area;  // 1..25 the areas, 26 the spot's profile
  bool formed = false;           // profiles exist (formed or read)
  bool optimised_in_use = false; // the optimised boxes are in use (second forming done)
  int central = 0;               // central area
  float dxcen = 0, dycen = 0;    // mean offsets of the central reflections from the beam
};

}  // namespace rav::integrate
