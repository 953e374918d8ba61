// The oscillation-angle test: for each test angle of a phi range TESTGEN
// predicts one trial image, counts its overlapped, fully recorded and usable
// reflections (TESTCOUNT), and widens or narrows the oscillation angle in
// steps until the overlaps lie just within the allowed percentage; then it
// prints a data-collection plan that joins equal angles. With a fixed angle
// it reports the overlaps at that angle only.
#pragma once

#include <vector>

namespace rav::core {
struct Program;
}

namespace rav::geometry {

inline constexpr int MAXTESTS = 300;   // test angles of one TESTGEN
inline constexpr int MAXTSLOT = 1000;  // slots of the count tables

// The counts of the trial images (slots 1..MAXTSLOT).
struct TestCounts {
  std::vector<int> total = std::vector<int>(MAXTSLOT + 1, 0);
  std::vector<int> fulls = std::vector<int>(MAXTSLOT + 1, 0);
  std::vector<int> overlaps = std::vector<int>(MAXTSLOT + 1, 0);
};

// Counts the reflection list into `slot`: total = entries less those of
// status 1, 4 or 10; fulls = status 0 and partiality 0; overlaps = status 2.
// The fulls also go to GenPar::NFULL.
void TESTCOUNT(rav::core::Program& p, int slot, TestCounts& t);

// The oscillation-angle step of the search: 0.05 below 0.5 degrees (at 0.5
// too when narrowing), else a tenth per whole degree of the angle (0.1 below 1).
float osc_step(float osc, bool narrowing);

// The angle recorded for one test angle, with its overlap and full percentages.
struct Recorded {
  float osc = 0.0f, pctovl = 0.0f, pctfull = 0.0f;
};

// The plan of the search: the tests `rec` at istart, istart + istep, ...
// (the last one, at END, not planned), consecutive tests of equal angle
// joined into one line of images covering their steps, from START on.
void print_testgen_plan(rav::core::Program& p, const std::vector<Recorded>& rec, int istart,
                        int istep);

// The test of the TESTGEN settings (TestgenRequest) over the run's crystal
// and detector; leaves the reflection list empty.
void TESTGEN(rav::core::Program& p);

}  // namespace rav::geometry
