// The run set-up after RUN or GO: the image-display and autoindexing entry
// (its steps done for every run), the first half of the checks and defaults
// (required input reported all at once, information blocks, file names,
// partial width, synchrotron defaults, the first image header) and the
// start of the second half, where a set-up error is acted on.
#pragma once

#include "keywords.hpp"

namespace rav::control {

// Values the set-up derives and later stages read.
struct RunDerived {
  int NPK = 0;               // packs of this run
  bool WIDEPARTIALS = false; // MAXWIDTH above 10 images
  bool SYNCWARNED = false;   // the synchrotron-defaults note was given (program run)
  bool HEADERREAD = false;   // the first image header of the run was read
};

// 5.145's MTZ and generate-file names for the first image `first`: the
// HKLOUT name (the environment's HKLOUT when no name was given), and the
// generate file from it when none was given. Writes the information blocks.
void output_names(Program& p, ControlArgs& a, int first);

// The maximum partial width in images for MAXWIDTH `deg` degrees and images
// of `osc` degrees (2 to 100); `wide` is set above 10 images.
int max_partial_width(float deg, float osc, bool& wide);

}  // namespace rav::control
