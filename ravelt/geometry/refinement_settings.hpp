// Settings of the positional refinement from spot positions (REFINEMENT
// keyword, NOREFINE) and of the automatic pattern matching (AUTOMATCH),
// read by the central-region refinement, RDIST and AUTOMATCH. The fix flags
// themselves are DetPar::FIXPAR.
#pragma once

#include <array>

namespace rav::geometry {

struct RefinementSettings {
  bool REFWEIGHT = true;     // spots weighted by the error of their centre of gravity
  float REFREJECT = 3.0f;    // rejection limit of the positional refinement
  bool USEBOX = true;        // measurement box used in the first centroid
  float BGREJECT = 0.5f;     // largest fraction of rejected background pixels
  float GRADIENT = 0.03f;    // largest background gradient / mean background
  int ISDR = 8;              // I/sd for refinement spots of B and C films
  int NREF = 20;             // reflections of the initial (central) refinement
  float REFRESIDIN = 0.0f;   // residual limit as given (mm)
  bool REFRESIDSET = false;
  int CYCLES = 2;            // refinement cycles
  // NSIG of the keyword (the name NSIG is a macro of <signal.h>): central-region
  // spots exceed NSIGREF x the rms variation
  int NSIGREF = 6;
  bool NSIGSET = false;  // NSIG given
  int IMIN = 40, IMININC = 10;  // I/sigma cutoff of the outer bins and its increment
  float LIMIT = 0.0f;        // radius of the central region as given (mm)
  int LIMITR = 4500;         // ... rounded to whole mm, 0.01 mm
  float VLIMIT = 4000.0f;    // largest X of spots refining the film centre (0.01 mm)
  float FULLFRAC = 0.333f;
  bool INCLPARTIALS = false;
  float PTMIN = 0.5f;
  bool INCLOVERLOADS = false;
  // FIXGIVEN(1..14): fix flags given by REFINEMENT FIX / FREE (index 0 unused).
  std::array<int, 15> FIXGIVEN{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1};
  bool NOREFINE = false;     // NOREFINE: no positional refinement
  // AUTOMATCH
  bool AUTO = false;
  float RESOL = 6.0f, RESOL2 = 0.0f;
  float RCONV = 1.0f;
  float OVERLAPMIN = 1.0f;
  int NSTEP = 4;
  int NCYC = 2;
  float ANGLE = 90.0f;
  bool NOCENT = false;
  int NPASS = 2;
  float DAMP = 0.25f;
  float AUTORESID = 0.0f;
  bool AUTORESIDSET = false;
  float ELIMIT = 25.0f;      // 0.01 mm
  float CCOMEGA = 0.0f;
  bool AUTONOMEAS = false;   // AUTOMATCH NOME: no measurement after the refinement
  bool DIVREFINE = false;
  float DIVMAXREF = 1.0f;
  int DIVMODEL = 1;
  bool AUTONOREFINE = false; // AUTOMATCH NORE
  bool OTHER_OPTIONS = false;  // the echo prints its "Other options" section
};

}  // namespace rav::geometry
