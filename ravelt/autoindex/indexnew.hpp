// INDEXNEW: autoindexing by the suite's direct-space vector method
// (index_fortran_ and bravais_fortran_ of lib/indexing). The listing call
// (ISOL = 0): spots from the spot file to reciprocal-space vectors, the
// indexing with its retries, the 44 lattice characters with penalties and
// cells, and the printed ranking. The refinement call (ISOL = n): solution
// n with its lattice imposed, refined by CELREF against the indexed spots,
// the report and the orientation matrix file. DEBUG KYPI lists the spots,
// the suite's matrix and CELREF's parameter block and cycles.
//
// How to use:
//   auto& ix = p.block<rav::autoindex::IdxPar>();
//   ix.DISTMM = 150; ix.MAXC = 1.2f * 120;  ix.SPOTFILE = "run.spt";
//   p.block<rav::geometry::SpotCom>().ISIGMIN = 20;  // I/sigma of the spots used
//   INDEXNEW(p, 0, xrev, rotang_deg, 0, 1);
//   if (ix.IDXABORT == 0) use(ix.PEN, ix.CODES, ix.CELLS, ix.ORDER);
#pragma once

#include <array>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "refix_helpers.hpp"

namespace rav::core {
class DisplayHooks;
struct Dialogs;
struct Program;
struct Units;
}  // namespace rav::core

namespace rav::autoindex {

inline constexpr int MAXIDXSPOTS = 5000;  // spots of one indexing
inline constexpr int DEBUG_KYPI = 70;     // DEBUG KYPI: CELREF lists each of its cycles
inline constexpr int NCHAR = 44;          // lattice characters

// The autoindexing area IDXPAR (lengths in mm unless stated).
struct IdxPar {
  float DISTMM = 0.0f;         // crystal-to-detector distance (set by the caller)
  float XTD = 0.0f;            // DISTMM / cos(2theta)
  float BX = 0.0f, BY = 0.0f;  // beam from the spot-file header
  float MAXC = 240.0f;         // largest cell edge of the search (1.2 x the expected one), Angstrom
  float ORGX = 0.0f, ORGY = 0.0f;
  int ISIGMIN = 0;       // I/sigma threshold of the spots used (the spot list's, per listing)
  std::string SPOTFILE;  // spot-file name
  int IDXABORT = 0;      // 1: the indexing failed or was abandoned
  // Spot tables (the kept spots, 0-based): raw X, Y, corrected XD, YD,
  // rotation angle and reciprocal vector at rotation 0.
  std::vector<float> X, Y, XD, YD, PHI, RX, RY, RZ;
  std::vector<int> IXS, IYS;
  // The listing: penalties, codes, cells and matrices of characters 1..44
  // (index 0 unused) and the ranking ORDER (1-based positions).
  std::array<int, NCHAR + 1> PEN{}, ORDER{};
  std::array<std::string, NCHAR + 1> CODES{};
  std::array<std::array<float, 6>, NCHAR + 1> CELLS{};
  std::array<std::array<float, 9>, NCHAR + 1> MATS{};
  // The refinement of a chosen solution (CELREF's inputs and results).
  float DBX = 0.0f, DBY = 0.0f;  // refined shift of the direct beam (mm)
  std::vector<std::int16_t> IH, IK, IL;  // indices of the spots, 0 0 0 flagged bad
  std::vector<std::int32_t> IPHI;        // rotation angle (hundredths of a degree)
  int NOREF = 0;                         // 1: the solution was not refined
  float SDXY = 1.0f, SDPHI = 0.5f;       // r.m.s. residuals (pixels, degrees)
  int NUSED = 0;                         // CELREF's status (spots used)
  C6 SDCELL{};                           // standard deviations of the cell
  M3 ED{0, 1, 0, 0, 0, 1, 1, 0, 0};      // detector X axis, Y axis, normal
  V3 ACHSE{0, 0, 1};                     // rotation axis
  V3 S0L{0, 0, 0};                       // incident beam (1 / wavelength, 0, 0)
  float SIGCUT = 2.5f;                   // positional sigma cutoff
  Card REIDX0 = kIdentityCard;
  int ICS = 0;       // crystal-system number of CELREF (0: no cell parameter refined)
  int SAVCODE = 0;   // LATCODE at the start of the last listing
  std::string LASTMAT;  // the last orientation matrix file written
};

// Reads the spots of a spot file (either form) into the spot tables, keeping
// those with I > 0 or SIGMA > 0 and I/SIGMA >= ISIGMIN, corrected for the
// detector frame (sign S of the X reversal, rotation `rotang_deg`, offsets
// roff_mm, toff_mm, two-theta). Records are read line by line; a free-format
// record has no sigma. Returns false when the header cannot be read. At
// most MAXIDXSPOTS are kept (a message tells how many were dropped). With
// `debug`, each image's rotation angle is listed there when its spots end.
bool read_index_spots(std::istream& in, IdxPar& ix, int xrev, float rotang_deg, float roff_mm,
                      float toff_mm, float twotheta_deg, float pixel, std::string* message,
                      std::ostream* debug = nullptr);

// After a failed indexing: the next of the two alternating remedies (iretry
// 0: halve ISIGMIN; 1: double MAXC), confirmed in a pop-up of `display`
// (null: the inert forms, which take the scripted answers of `dlg`). Returns
// false, with IDXABORT set and the explanation written, when the user aborts.
bool retry_after_failure(rav::core::Units& u, rav::core::Dialogs& dlg, IdxPar& ix, int& iretry,
                         rav::core::DisplayHooks* display = nullptr);

void INDEXNEW(rav::core::Program& p, int ISOL, int XREV, float ROTANG, int FIXCELL, int FIXDIST);

// Headings of the ranking of the lattice characters: the printed one, and
// the display's text window (one blank less before the cell).
inline constexpr const char* kSolutionHeading =
    " No PENALTY LATT     a        b        c     alpha  beta gamma  Possible spacegroups";
inline constexpr const char* kWindowHeading =
    " No PENALTY LATT    a        b        c     alpha  beta gamma  Possible spacegroups";
// The window lists only the characters of penalty below this.
inline constexpr int kWindowPenalty = 200;
// The second line of an hP character's space groups.
inline constexpr const char* kHexagonalGroups =
    "P6,P61,P65,P62,P64,P63,P622,P6122,P6522,P6222,P6422,P6322";

// One line of the ranking: position k (what the user types), penalty,
// lattice code, cell and the possible space groups. The printed form starts
// with a blank and has four blanks after the penalty, the window form none
// and five.
std::string solution_line(int k, int pen, const std::string& code, const std::array<float, 6>& cell,
                          const std::string& groups, bool window);

// The list of the lattice characters found, ranked on their penalty (the
// lowest last, next to the question that asks for one), as the log shows
// it: all 44.
std::vector<std::string> solution_list(const IdxPar& ix);

// The same ranking for the display's text window, where the solution is
// chosen: its heading and only the characters of penalty below 200.
std::vector<std::string> solution_window(const IdxPar& ix);

}  // namespace rav::autoindex
