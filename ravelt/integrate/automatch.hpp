// AUTOMATCH: the orientation of the crystal and the detector geometry set
// up on the first image of a run from a roughly known orientation.
//
// First the detector is refined on spots near the direct beam (CENTRS, RDIST)
// with the matching's own residual limits; the detector's rotation about the
// beam is then handed to the crystal (PSIX) and the camera constant CCOMEGA
// set. A big list, predicted with a wide spread (twice the radius of
// convergence RCONV), is measured once by the strip integration. The
// missetting angles PSIZ and PSIY (the PSI frame, about the crystal axes at
// the middle of the image) are then stepped one at a time over
// -NSTEP..NSTEP steps of RCONV / NSTEP; at every step a new prediction is
// matched with the big list (REFMATCH), and the angle moves to the middle of
// the range of steps over which no significant intensity is lost (the edge
// walks of scan_edges). Later passes damp the step. Too large shifts repeat
// the whole procedure from the new orientation (at most MAXAUTOREPEAT
// times); a second resolution repeats the matching there; the result is
// turned into the run's missetting angles (the PHI frame). With MOSAIC the
// same machinery steps the beam divergence instead and only reports.
//
// Units: angles in degrees; residuals in 10-micrometre units (weighted ones
// dimensionless). The mosaic spread and the divergences leave the routine
// with their entry values.
//
// How to use (per image loop, first image of the run, after GENERATE):
//   AutomatchArgs a{centrs_io, isdr, weighted};
//   const AutomatchOutcome r = AUTOMATCH(p, a);
//   if (r.abandoned || r.divergence) { ...the block ends... }
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "refspots.hpp"

namespace rav::core {
struct Program;
struct Units;
}  // namespace rav::core

namespace rav::integrate {

inline constexpr int MAXNSTEP = 20;       // steps on each side of a scan (41 steps)
inline constexpr int MAXAUTOREPEAT = 10;  // repeats of the matching after too large shifts

// What the caller's positional refinement lends the matching.
struct AutomatchArgs {
  CentrsIO& centrs;       // CENTRS's criteria of the run (relaxed in place)
  int& ISDR;              // NEXT's I/sigma cutoff (lowered in place)
  bool weighted = true;   // weighted residuals (REFINEMENT WEIGHT with the measurement box)
  bool reselect = false;  // select new central spots in every cycle
};

struct AutomatchOutcome {
  bool abandoned = false;   // processing abandoned (too few spots, residual too large)
  bool reused = false;      // a cycle re-measured the previous spot list
  bool divergence = false;  // the divergence was refined (reported only)
  int repeats = 0;          // repeats after too large shifts
};

// The program-long state: the initial-residual repeat is made once only.
struct AutomatchState {
  bool initial_repeat_done = false;
};

// The tables of one step scan over steps -nstep..nstep (index s + nstep).
struct ScanTables {
  int nstep = 0;
  std::vector<int> total;                // matched intensity / 100
  std::vector<int> sd;                   // its standard deviation / 100
  std::vector<std::int64_t> gain, lost;  // intensity gained, lost at the step
  std::vector<int> sdgain, sdlost;       // their standard deviations
  std::vector<int> nchanged;             // entries gained plus lost
  std::vector<float> divergence;         // the step's divergence (divergence scans)
  explicit ScanTables(int n = 0);
};

// The best step and the edges of the range without significant loss. The
// best step has the largest total (a later equal total wins; only totals of
// at least 0 count; step 0 when none does). Upwards the intensity lost at
// each next step is summed until it exceeds 15 times its standard deviation:
// that step is the upper edge (nstep + 1 when the end is reached).
// Downwards, from the best step, the intensity gained at each step is summed
// in the same way; the lower edge is one below the step reached (-nstep - 1
// when the scan runs out). The shift is the middle of the two, in steps.
struct ScanEdges {
  int best = 0, lower = 0, upper = 0;
  float median = 0.0f;
};
ScanEdges scan_edges(const ScanTables& t, rav::core::Units* debug = nullptr);

// The repeat test after a pass over the angles: the largest magnitude of the
// accumulated shifts of PSIX and PSIY at or above min(rconv / 2, 0.75), or
// the sum of the magnitudes of all three above min(rconv / 2, 1.5).
struct ShiftTest {
  float largest = 0, total = 0, limit_largest = 0, limit_total = 0;
  bool repeat = false;
};
ShiftTest shift_test(const std::array<float, 3>& shift, float rconv);
// Whether the matching is repeated after a pass with the test `t`, counting
// the repeats made; after MAXAUTOREPEAT of them the matching goes on with
// the orientation it has, with a message. Prints the reason of a repeat.
bool repeat_matching(rav::core::Units& u, const ShiftTest& t, int& repeats);

// The table rows of a scan (19 values of 6 characters a line); the name of
// the angle or "DIV " heads them.
void print_scan(rav::core::Units& u, const char* name, float stepsize, const ScanTables& t,
                bool divergence);

AutomatchOutcome AUTOMATCH(rav::core::Program& p, AutomatchArgs& a);

}  // namespace rav::integrate
