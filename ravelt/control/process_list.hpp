// The image list and the record of PROCESS lines: which images the run
// integrates, with their phi ranges and batch offsets. Filled by the PROCESS
// keyword (and the segment input after the first RUN); read by the run
// set-up and the per-image loop. The counters NSER, NPACK, NPROCRUN and the
// PROCESS-given switches are in RunState.
//
//   auto& pl = prog.block<rav::control::ProcessList>();
//   for (int i = 1; i <= prog.run.NPACK; ++i) use(pl.IMAGENUM[i], pl.PACKPHI1[i]);
#pragma once

#include <array>
#include <vector>

#include "limits.hpp"

namespace rav::control {

inline constexpr int MAXPROC = 50;     // PROCESS lines of one input
inline constexpr int MAXRUNTAB = 40;   // separate runs queued after the current one

// One queued separate run: a PROCESS line whose phi does not continue the list.
struct SeparateRun {
  int first = 0, last = 0;
  float OSCANGLE = 0, PHISTART = 0;
  int add = 0;
};

struct ProcessList {
  // Image list, packs 1..NPACK (index 0 unused), MAXPAX entries.
  std::vector<int> IMAGENUM = std::vector<int>(MAXPAX + 1, 0);
  std::vector<float> PACKPHI1 = std::vector<float>(MAXPAX + 1, 0.0f);  // phi at image start
  std::vector<float> PACKPHI2 = std::vector<float>(MAXPAX + 1, 0.0f);  // phi at image end
  std::vector<std::array<int, 2>> FILMCOUNT = std::vector<std::array<int, 2>>(MAXPAX + 1);
  // PROCESS record, lines 1..NSER (index 0 unused).
  std::array<int, MAXPROC + 1> IMGFIRST{}, IMGLAST{}, BATCHADD{};
  int NPROCTOT = 0;        // PROCESS lines over the whole program run
  int current_run = 0;     // the PROCESS line the current run belongs to
  int BATCHMAX = -999;     // highest batch number of the accepted lines
  // Values of the current line (PHISTART and OSCANGLE, which carry over
  // between lines, are in rav::images::KeywordValues, read by the header check).
  int ADD = 0;             // added to image numbers to form batch numbers
  bool NBLOCKSET = false;  // BLOCK given
  int NFILM = 1;           // films per pack
  std::vector<SeparateRun> runtab;  // queued separate runs (NRUNTAB = size)
};

}  // namespace rav::control
