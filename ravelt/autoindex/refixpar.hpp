// The REFIX parameter block REFIXPAR with its companion words (outputs,
// file names, result word, final A matrix, listing data of the lattice fit),
// and the limits of REFIX's work arrays. One instance per program:
//   auto& rp = p.block<rav::autoindex::RefixPar>();
// The caller (INDEXREFIX) fills the inputs before each run; REFIX updates the
// fields marked "out". Matrices are nine floats column by column.
#pragma once

#include <array>
#include <cstdint>
#include <iosfwd>
#include <string>

#include "latfit.hpp"

namespace rav::autoindex {

inline constexpr int MAXSPOT = 3000;  // accepted spots of one REFIX run
inline constexpr int MAXCL = 120;     // capacity of the difference-vector cluster list
inline constexpr int MAXSOL = 4;      // given-cell solutions refined
inline constexpr int NGRIDXY = 101;   // difference-vector histogram size in x and y
inline constexpr int NGRIDZ = 101;    // ... and in z

// REFIXOUT: where REFIX writes. "terminal" lines go to `term` only when
// ONLINE; "log" lines always go to `log`. Null streams are skipped.
struct RefixOut {
  bool ONLINE = false;
  std::ostream* term = nullptr;
  std::ostream* log = nullptr;
};

struct RefixPar {
  // ---- REFIXPAR ----
  float CCX = 0.0f, CCY = 0.0f;  // radial / tangential spot offsets (mm)
  int NSG = 0;                   // space group; < 1 unknown. Out: 1 when it was unknown
  float WAVE = 1.5418f;          // wavelength (Angstrom)
  std::array<float, 6> CELL{0, 0, 0, 90, 90, 90};  // out: refined cell
  float DIST = 0.0f;                               // crystal-to-detector distance (mm); out
  float SIGTHR = 0.0f;                             // least I/sigma of a spot used
  float PIXEL = 0.15f;                             // pixel size (mm); out: from the spot file
  float DPHI = 1.0f;                               // expected spindle error (degrees), > 0
  std::array<float, 3> DETX{0, 1, 0}, DETY{0, 0, 1}, DETN{0, 0, 0};  // detector frame; out
  std::array<float, 3> ROTAX{0, 0, 1};                               // spindle axis; out
  std::array<float, 3> BEAM{1, 0, 0};                                // incident beam; out
  float ORGX = -999.0f, ORGY = -999.0f;  // direct-beam position on the detector (pixels); out
  int REFDST = 1;                        // >= 1 keeps the distance fixed (mode 5), < 1 refines it (4)
  std::array<float, 9> UOLD{};           // previous orientation (UGIVEN)
  int UGIVEN = 0;
  int UFROMA = 0;  // UOLD holds an A matrix whose rotation is still to be derived (NEARSET)
  float DXY = 1.0f;  // expected spot-position error (pixels), > 0
  int FIXSW = 0;     // non-zero keeps the cell fixed in the refinement

  // ---- companion words ----
  RefixOut out;
  float TWOTH = 0.0f;    // detector swing angle (degrees)
  std::string MATFILE;   // matrix-file name (kept whole)
  std::string SPOTFILE;  // spot-file name (kept whole)
  int IRFXST = 0;        // result: 0 success, 1 failure, 2 inaccurate solution
  std::array<float, 9> AREFIX{};  // final A matrix, column by column (row i = i-th components)

  // ---- listing data left by the lattice-character fit and the refinement ----
  std::array<float, NLATCHAR> QUAL{};                // quality of fit per position 1..44 (0-based)
  std::array<std::string, NLATCHAR> CODES{};         // two-letter Bravais types
  std::array<std::array<float, 6>, NLATCHAR> CELLS{};  // conventional cells
  std::array<int, NLATCHAR> ICHAR{};                 // International Tables character numbers
  int NUSED = 0;                                     // spots used by the final refinement (its IER)
  float SDXY = 0.0f, SDPHI = 0.0f;                   // its r.m.s. position (pixels) / spindle (degrees)
};

}  // namespace rav::autoindex
