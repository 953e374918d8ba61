// VARPROF: variable standard profiles. Set up once per block from the areas'
// centres of gravity, it gives for a reflection up to four neighbouring
// profile areas and their weights (PROFWT), interpolated between the areas'
// centres; PROCESS mixes their profiles with GETPROF.
#pragma once

#include <array>

#include "eval.hpp"
#include "profstore.hpp"

namespace rav::integrate {

struct VarprofState {
  static constexpr int NVIRT = 50;   // virtual boxes -1 .. -50
  std::array<float, NPROFSLOTS + 1> XCG{}, YCG{};  // centres of gravity, pixels
  float XCGCEN = 0, YCGCEN = 0;      // half-widths of the central region, pixels
  int central = 0;                   // the area holding the direct beam
  bool central_switch = false;       // the central region uses the central area alone
  float XB = 0, YB = 0;              // direct beam, pixels
  std::array<float, NVIRT + NPROFSLOTS + 1> XC{}, YC{};  // centres, index box + NVIRT
  std::array<std::array<std::array<int, 4>, 4>, NPROFSLOTS + 1> NB{};  // [box][quadrant][corner]
  std::array<std::array<float, 4>, NPROFSLOTS + 1> AREA{};
  std::array<std::array<int, 7>, 7> table{};  // box numbers with the virtual ones (negative)
  bool cg_read = false;               // the centres, central area and switch came from the profile file
  mutable int NDEBUGREF = 0;         // reflections listed by DEBUG VARP (the first 30 of a set-up)
  float xc(int b) const { return XC[static_cast<std::size_t>(b + NVIRT)]; }
  float yc(int b) const { return YC[static_cast<std::size_t>(b + NVIRT)]; }
};

// Mode <= 0: set-up for the block (XCG, YCG completed from the layout when 0).
void VARPROF_setup(KernelEnv& env, VarprofState& vs, const ProfileLayout& lay, int nxpix, int nypix);
// Mode > 0: profile numbers (the first four used; negative virtual) and
// weights for a reflection at pixel (X, Y) in area `box`.
void VARPROF(KernelEnv& env, const VarprofState& vs, float X, float Y, int box, std::array<int, 9>& nbox,
             std::array<float, 9>& w);
// Interpolation weights of a point between four centres; `flags` > 0 marks
// the real profiles, m their number.
void PROFWT(KernelEnv& env, int m, const std::array<int, 4>& flags, float X, float Y,
            const std::array<float, 4>& xq, const std::array<float, 4>& yq, std::array<float, 4>& w);

}  // namespace rav::integrate
