// Settings of the post-refinement (POSTREF and ERRORS keywords), read by
// POSTREFL, the repeat checks of the main loop and the parameter echo. The
// switches POSTREF, ADDPART, the segment counts NSEG, MULTISEG, SEGONE and
// NADD are in RunState; the summation switch in the image settings; the
// fewest partials needed (NREF) is GenPar::NREFPOST.
#pragma once

#include <array>

namespace rav::geometry {

inline constexpr int NIMAX = 30;  // images held for the post-refinement (POSTREF ADD)

struct PostrefSettings {
  bool POSTHOC = false;         // partials post-refined rather than summed (also SCANNER types)
  bool ADDWIDTHSINGLE = false;  // ADD, WIDTH or SINGLE was given
  bool ADDGIVEN = false, WIDTHGIVEN = false;  // on the last POSTREF line (SEGMENT check)
  float WIDTH = 10.0f;                     // rotation range over which partials are added (degrees)
  bool PRINT = false;                      // detailed printout
  float FRACMIN = 0.05f, FRACMAX = 0.95f;  // partiality fractions used
  bool FIXED = false;                      // fixed-parameters switch
  float SHIFTFAC = 2.5f;                   // cell-change limit in standard deviations
  int REPEAT = 5;                          // restarts after a large cell shift
  float SDFAC = 3.0f;                      // I/sigma threshold of the reflections used
  std::array<float, 2> RESOLUTION{1.0f, 0.0f};  // the first and optional second value
  float MAXRESFAC = 1.0f;                       // factor from which the set-up derives MAXRESID
  float MAXSHIFT = 0.05f;  // rms missetting change (degrees) that repeats an image
  int BEAMREF = 1;         // which beam parameters are refined (0, 1, 2)
  // The refined beam parameters (the rocking curve's widths) are used for the
  // prediction of the following images (POSTREF USEBEAM OFF keeps the input
  // values): a mosaic spread given far from the crystal's would otherwise cut
  // off the tails of every rocking curve, or spread them over needless images.
  bool USEBEAM = true;
  // Where the post-refinement works from the fractions of partials over three
  // or more images (which hold the cell for the run), the run's last image
  // still refines the cell from the fractions of the whole run, with one
  // orientation, where the images' exposures are steady (POSTREF FINECELL;
  // on by default, FINECELL OFF keeps the cell the run started with).
  bool FINECELL = true;
  bool FIXGIVEN = false;                          // FIX or UNFIX given
  std::array<bool, 6> UNFIX{}, FIX{};             // per cell parameter a, b, c, alpha, beta, gamma
  std::array<float, 3> ERRORS{0.0f, 0.0f, 0.0f};  // ERRORS keyword: the error model
  bool ERRORSSET = false;
};

}  // namespace rav::geometry
