// Helpers of the MTZ output: the batch header of an image (BATCHHDR) and
// the Lorentz-polarisation factor of a reflection (LPCORR).
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace rav::core {
struct Program;
}
namespace rav::geometry {
struct Symmetry;
}

namespace rav::integrate {

// The MTZ orientation block of one batch: 29 integers, then 156 reals, in
// the byte layout the library expects (both 4-byte words).
struct BatchHeader {
  union Word {
    std::int32_t i;
    float f;
  };
  std::array<Word, 185> w{};
  std::array<char, 95> text{};  // 70 characters of title, then three 8-character axis names
  void set_int(int n, int v) { w[static_cast<std::size_t>(n - 1)].i = v; }
  void set_real(int r, float v) { w[static_cast<std::size_t>(29 + r - 1)].f = v; }
  float real(int r) const { return w[static_cast<std::size_t>(29 + r - 1)].f; }
  int integer(int n) const { return w[static_cast<std::size_t>(n - 1)].i; }
};

// Fills `b` from the run state: cell, U, missets, mosaic spread, the phi
// range of the current image, wavelength, dispersion, divergences, distance
// and the detector limits; goniostat axis "PHI".
void BATCHHDR(core::Program& p, BatchHeader& b);

// Opens the MTZ file `filename` (HKLOUT) for the strategy's predicted
// reflections with `title`, the space group and point group names and the
// operators of `sym` (the library's symmetry zones follow the space group).
void MTZPRED(core::Program& p, const std::string& title, const std::string& filename,
             const rav::geometry::Symmetry& sym);

// The factor 1/(L p) of a reflection at x (rotating frame, dimensionless,
// x[2] along the spindle) with cos 2theta = cos2t and beam polarisation
// `polar`. Returns false (factor unchanged) when it cannot be formed;
// a reflection too near the spindle is also reported on `warn`.
bool LPCORR(const std::array<double, 3>& x, double cos2t, double polar, double& factor,
            bool& near_axis);

}  // namespace rav::integrate
