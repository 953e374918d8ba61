// The big list of the pattern matching and REFMATCH, which compares the
// reflections predicted at one step of AUTOMATCH's scans with it.
//
// The big list holds the reflections of a wide prediction, measured once by
// the strip integration (MEAS in strip mode with the automatch numbering,
// SPROCESS in its matching mode): per entry its box centre in pixels, its
// summed intensity and standard deviation (-9999, or any value not above 0:
// not measured), sorted by X. REFMATCH selects the reflections predicted at
// the current step (GENSORT mode 2), matches them by position to the big
// list, and reports the matched intensity and, relative to the previous
// step, the entries gained and lost.
//
// How to use:
//   BigList& big = p.block<BigList>();          // filled by the measurement
//   RefmatchResult r;
//   REFMATCH(p, r, npred, nxs / 2, nys / 2, step);   // step 1, 2, ... of a scan
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace rav::core {
struct Program;
}

namespace rav::integrate {

inline constexpr int MAXBIG = 30000;      // entries of the big list (one match flag each)
inline constexpr int MAXGAINLOST = 1000;  // reflections gained, or lost, from one step to the next

struct BigList {
  int NBIG = 0;
  // entries 1..NBIG (index 0 unused): box centre (pixels: record, pixel in
  // record), intensity and standard deviation
  std::vector<std::int32_t> X, Y, I, SD;
  // An empty list of n entries (n at most MAXBIG), each unmeasured.
  void reset(int n);
};

// The match flags of the current and of the previous step (the step's
// parity chooses the array) and the gained and lost entries of the last step.
struct RefmatchState {
  std::array<std::vector<std::int16_t>, 2> FLAGS;
  std::vector<int> gained, lost;  // big-list entries
};

struct RefmatchResult {
  std::int64_t ISUM = 0;              // matched intensity (measured entries)
  std::int64_t ISDSQ = 0;             // sum of their squared standard deviations
  int NMATCH = 0;                     // matches made
  int NSEL = 0;                       // reflections selected
  std::int64_t IGAIN = 0, ILOST = 0;  // intensity of the entries gained, lost
  int ISDGAIN = 0, ISDLOST = 0;       // their standard deviations
  int NGAINED = 0, NLOST = 0;
  double GAINISIG = 0, LOSTISIG = 0;  // mean I/sigma(I) of the measured entries gained, lost
  bool overflow =
      false;  // more than MAXGAINLOST gained or lost: nothing of gains and losses is valid
};

// The matching itself: the selected list (nsel positions sorted by X,
// xs[1..nsel], ys[1..nsel]) against the big list, within IXTOL and IYTOL
// pixels; an entry matched more than once counts once in the sums. From the
// second step on (ISTEP >= 2) the entries gained and lost since the
// previous step are listed.
RefmatchResult match_step(const BigList& big, const std::int32_t* xs, const std::int32_t* ys,
                          int nsel, int IXTOL, int IYTOL, int ISTEP, RefmatchState& st);

// REFMATCH(result, NPRED, IXTOL, IYTOL, ISTEP): the current reflection list
// (NPRED reflections generated) selected by GENSORT mode 2 and matched with
// p.block<BigList>(). More than MAXGAINLOST gained or lost is fatal, with
// the advice to rerun with a smaller step.
void REFMATCH(rav::core::Program& p, RefmatchResult& out, int NPRED, int IXTOL, int IYTOL,
              int ISTEP);

}  // namespace rav::integrate
