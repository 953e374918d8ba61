// REFORT: one least-squares pass of the post-refinement. The missetting
// angles, the free reciprocal-cell parameters and (pass 2) the beam
// parameters are moved so that each pooled partial's position within its
// rocking width reproduces its observed recorded fraction.
//
// Frame and model (the prediction's): a point h is at
//   X = Rz(phi + PHIZ) Ry(PHIY) Rx(PHIX) A h       (units of 1/wavelength)
// X along the beam, Z the spindle; it diffracts when |X + (1, 0, 0)| = 1. Its
// rocking curve (rocking.hpp) is a Gaussian of standard deviation sigma from
// the mosaic spread ETA, the effective divergence DV, the dispersion DISP
// (full widths, radians) and the lattice point's own extent (variance
// rlp2), taken to RC = 2 kRockSpan sigma in distance from the sphere's
// centre. An observed fraction f recorded by the end of the first image puts
// the point at q = rocking_position(f) across that width; the point's
// distance from the sphere then is 1 + sign(Y) (RC/2)(1 - 2q), so a
// half-recorded reflection lies on the sphere.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "crystal.hpp"

namespace rav::core {
struct Units;
struct Program;
}  // namespace rav::core

namespace rav::geometry {

// One pooled observation of a partial reflection.
struct PostrefObs {
  std::int16_t h = 0, k = 0, l = 0;
  float frac = 0.0f;    // fraction recorded on the first of the two images
  float phi = 0.0f;     // rotation angle at which it was observed (degrees)
  float weight = 1.0f;  // multiplies the statistical weight below
  float sdfrac = 0.0f;  // standard error of frac from counting (0: not known, unit weight)
  std::int8_t img = 0;  // pooled image with angles of its own (0: the angles refined in common)
};

// Beam model of the refinement: full widths in radians; mode 0 none,
// 1 the mosaic spread is refined, 2 the two divergences.
// With a beam mode the variance rlp2 of the lattice point's own extent
// (units of 1/wavelength squared) is refined too, unless refine_rlp is off.
struct RefortBeam {
  double eta = 0.0, divh = 0.0, divv = 0.0, disp = 0.0, corr = 0.0, rlp2 = 0.0;
  int mode = 0;
  bool refine_rlp = true;
};

enum class RefortStatus { ok, fewer_data, singular };

// Result of one pass. Parameters in order: PHIX, PHIY, PHIZ, the free cell
// parameters (reciprocal, angles in degrees), the beam parameters (pass 2
// with a beam mode: the widths, then rlp2). Shifts and SDs of angles are in degrees.
struct RefortResult {
  RefortStatus status = RefortStatus::ok;
  int npar = 0, ncell = 0, nbeam = 0, nrlp = 0;  // nbeam counts the rlp2 term (nrlp)
  int nused = 0, nrej = 0, ncycles = 0;
  double sumsq = 0.0;    // sum of squared residuals (radians^2) of the last cycle
  double rms_deg = 0.0;  // rms residual (degrees)
  std::vector<double> shift, sd, total_shift;  // last cycle's shifts, SDs; shifts summed over the pass
  std::vector<double> old_value, new_value;    // parameters before and after the pass
};

// The position term of the model for one observation: returns the residual
// (radians; 0 when the point is where its fraction puts it) and sets
// `used` false for fractions below 0.001. Exposed for the model's tests.
double refort_residual(const Mat3& amat, const std::array<float, 3>& miss, const RefortBeam& beam,
                       const PostrefObs& ob, bool& used);
// The fraction the model puts on the first of the observation's two images
// at the current parameters (the one at which its residual would be 0), and
// the point's d*^2 (wavelength units); `used` false where the point cannot
// be placed (as for the residual).
double refort_fraction(const Mat3& amat, const std::array<float, 3>& miss, const RefortBeam& beam,
                       const PostrefObs& ob, double& dst2, bool& used);

// One pass (1: missetting angles only; 2: also the free cell parameters and
// the beam parameters of beam.mode). Changes x (RCELL, BMAT, AMAT, CELL),
// miss and beam in place; `rejlimit` (degrees) is the angular rejection
// limit, lowered to three times the rms residual after each cycle. Writes
// the pass report to the log when `print`.
// With `fix_phix` the fractions of one image determine only the rotations
// about the laboratory Y and Z axes at its spindle angle: those two are
// refined (their shifts and SDs are about these axes) and carried back to the
// datum angles at the mean phi of the image's observations; the rotation
// about the beam stays as it is (shift and SD 0 in the X slot).
// `others` (the REFRT1 form): missetting angles of further pooled images;
// an observation with img = i > 0 is placed with others[i - 1], whose two
// angles are refined as parameters of their own after the beam ones (with
// `fix_phix` each image has its own three datum angles; otherwise the angle
// about X is miss[0] for all).
// `max_cycles` (0: the usual 5) bounds the least-squares cycles, for a
// refinement that starts where a similar one ended.
// The log's " Real cell parameters" line of a cell.
void list_real_cell(core::Units& u, const Cell& cell);

void refort_pass(core::Units& u, Crystal& x, float wavelength, std::array<float, 3>& miss,
                 RefortBeam& beam, std::span<const PostrefObs> obs, int pass, float& rejlimit,
                 bool print, RefortResult& out, bool fix_phix = false,
                 std::span<std::array<float, 3>> others = {}, int max_cycles = 0);

// REFORT as the post-refinement driver calls it: refort_pass on the
// program's crystal, missetting angles and the given beam; too few data and
// singular equations write their explanation and leave out.status set (the
// angles as they were): the image is not post-refined, and the run goes on.
void REFORT(core::Program& p, RefortBeam& beam, std::span<const PostrefObs> obs, int pass,
            float& rejlimit, bool print, RefortResult& out, bool fix_phix = false,
            std::span<std::array<float, 3>> others = {});

}  // namespace rav::geometry
