// Values the run set-up derives for the later stages of every floor: pack
// counts, detector limits and offsets, scanner defaults, residual limits,
// the refinement and post-refinement values the parameter echo completes.
// Written by the run set-up (ravelt/control), read through
// p.block<rav::core::RunDerived>().
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "limits.hpp"

namespace rav::core {

struct RunDerived {
  int NPK = 0;                // packs of this run
  bool WIDEPARTIALS = false;  // MAXWIDTH above 10 images
  bool SYNCWARNED = false;    // the synchrotron-defaults note was given (program run)
  bool HEADERREAD = false;    // the first image header of the run was read
  // Detector limits (0.01 mm): the translations from the direct beam to the
  // image centre, the image centre, the swing-corrected beam (mm), the box
  // margin (mm) and the effective backstop radius.
  float XOFF = 0.0f, YOFF = 0.0f;
  float XCENTRE0 = 0.0f, YCENTRE0 = 0.0f;
  float XCENMM = 0.0f, YCENMM = 0.0f;
  float BOXHALF = 0.0f;
  float RMINEFF = 0.0f;
  // Output files and detector angles.
  int GENREC = 1;         // generate-file record counter handed to START
  float XTOFDINV = 0.0f;  // 1 / (XTOFD x 5729.58)
  float TILTRAD = 0.0f, TWISTRAD = 0.0f;
  int NIMGRUN = 0;         // images to process in this run
  bool FIRSTPASS = false;  // first pass of a profile-accumulating block
  // Scanner defaults and size limits.
  int NWORD = 0;  // record length in 16-bit words
  int FIDBEAMTHRESH = 0;
  int FIDHALF = 0, FIDBEAMHALF = 0;  // 0.01 mm
  std::array<int, 6> FIDPOS{};       // fiducial positions, 0.01 mm
  // residual limits of the positional refinement: rms (0.01 mm) and weighted;
  // of the central stage of pattern matching: rms (0.01 mm) and weighted
  float RESID = 50.0f, RESIDW = 5.0f, RESIDMM = 25.0f, RESIDFINAL = 6.0f;
  // The echo's derived values.
  float RESLOW = 0.0f;      // low-resolution cutoff, Angstrom
  float YSCALE0 = 0.0f;     // the starting Y scale of the run
  bool AXISALONGY = false;  // the rotation axis along the fast image axis
  // The refinement and post-refinement values the echo completes.
  std::string FIXLIST;  // names of the fixed detector parameters
  std::array<bool, 6> CELLFIX{}, CELLFREE{};
  bool CELLREFINE = false;
  float RESIDLIMIT = 0.0f;  // post-refinement residual limit (degrees)
  float DIVSTART = 0.0f;    // start value of both divergences (degrees)
  float CELLSCAL = 1.0f;    // the strategy's cell scale (SPEEDUP to the power 1/3)
  // Per-pack marks of the B and C films used for the profiles (1-based).
  std::vector<std::uint8_t> BMARK = std::vector<std::uint8_t>(MAXPAX + 1, 0);
  std::vector<std::uint8_t> CMARK = std::vector<std::uint8_t>(MAXPAX + 1, 0);
  bool INTPASS = false;  // the main program's integration pass of stored measurements
};

}  // namespace rav::core
