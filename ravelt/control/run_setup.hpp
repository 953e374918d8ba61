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
  // Detector limits (0.01 mm): the translations from the direct beam to the
  // image centre, the image centre, the swing-corrected beam (mm), the box
  // margin (mm) and the effective backstop radius.
  float XOFF = 0.0f, YOFF = 0.0f;
  float XCENTRE0 = 0.0f, YCENTRE0 = 0.0f;
  float XCENMM = 0.0f, YCENMM = 0.0f;
  float BOXHALF = 0.0f;
  float RMINEFF = 0.0f;
};

// The detector limits and resolution limits of the run (the second half of
// the set-up, after the set-up error was acted on).
void detector_limits(Program& p, ControlArgs& a);

// 5.145's MTZ and generate-file names for the first image `first`: the
// HKLOUT name (the environment's HKLOUT when no name was given), and the
// generate file from it when none was given. Writes the information blocks.
void output_names(Program& p, ControlArgs& a, int first);

// The maximum partial width in images for MAXWIDTH `deg` degrees and images
// of `osc` degrees (2 to 100); `wide` is set above 10 images.
int max_partial_width(float deg, float osc, bool& wide);

}  // namespace rav::control
