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
#include <cstdint>
#include <vector>

#include "ravelt/core/limits.hpp"

namespace rav::control {

inline constexpr int MAXPROC = 50;    // PROCESS lines of one input
inline constexpr int MAXRUNTAB = 40;  // separate runs queued after the current one

// One queued separate run: a PROCESS line whose phi does not continue the list.
struct SeparateRun {
  int first = 0, last = 0;
  float OSCANGLE = 0, PHISTART = 0;
  int add = 0;
};

struct ProcessList {
  // Image list, packs 1..NPACK (index 0 unused), MAXPAX entries.
  std::vector<int> IMAGENUM = std::vector<int>(core::MAXPAX + 1, 0);
  std::vector<float> PACKPHI1 = std::vector<float>(core::MAXPAX + 1, 0.0f);  // phi at image start
  std::vector<float> PACKPHI2 = std::vector<float>(core::MAXPAX + 1, 0.0f);  // phi at image end
  std::vector<std::array<int, 2>> FILMCOUNT = std::vector<std::array<int, 2>>(core::MAXPAX + 1);
  // PROCESS record, lines 1..NSER (index 0 unused).
  std::array<int, MAXPROC + 1> IMGFIRST{}, IMGLAST{}, BATCHADD{};
  // The pack that holds line n's first image (0: the line added no packs, as
  // a separate run's), so that an image listed by two lines takes the batch
  // offset of the line its pack came from.
  std::array<int, MAXPROC + 1> PACKFIRST{};
  int NPROCTOT = 0;     // PROCESS lines over the whole program run
  int current_run = 0;  // the PROCESS line the current run belongs to
  int BATCHMAX = -999;  // highest batch number of the accepted lines
  // Values of the current line (PHISTART and OSCANGLE, which carry over
  // between lines, are in rav::images::KeywordValues, read by the header check).
  int ADD = 0;                      // added to image numbers to form batch numbers
  bool NBLOCKSET = false;           // BLOCK given
  int NFILM = 1;                    // films per pack
  std::vector<SeparateRun> runtab;  // queued separate runs (NRUNTAB = size)
  // PLOT: the packs shown in the interactive display, and the image numbers
  // of the last PLOT line.
  std::vector<std::uint8_t> PLOTSEL = std::vector<std::uint8_t>(core::MAXPAX + 1, 0);
  int NPLOT = 0;
  std::vector<int> PLOTLIST;
  // Beam position per pack and film (A, B, C), mm (BEAM keyword).
  std::array<float, 3> BEAMXF{}, BEAMYF{};
  std::vector<std::array<float, 3>> XCENPACK = std::vector<std::array<float, 3>>(core::MAXPAX + 1);
  std::vector<std::array<float, 3>> YCENPACK = std::vector<std::array<float, 3>>(core::MAXPAX + 1);
  std::vector<float> XBEAM = std::vector<float>(core::MAXPAX + 1, 0.0f);
  std::vector<float> YBEAM = std::vector<float>(core::MAXPAX + 1, 0.0f);
  bool SWUNG = false;                  // beam given for the swung detector
  int BEAMIMAGE = 99999;               // image number of the last BEAM line (99999: none)
  int BEAMSOURCE = 0;                  // 2: the beam was given by BEAM
  float XBEAMH = 0.0f, YBEAMH = 0.0f;  // beam of the unswung detector (0.01 mm), update mode
};

}  // namespace rav::control
