/*
 * Runs REFIX once on the program's shared blocks and carries its result back into them. Crystal,
 * detector, scan and spot settings go into RefixPar, REFIXRUN works on that block, and the refined
 * matrix returns to the crystal block, where ORISET is run on it. With a known space group the
 * outcome is reported and may be confirmed in a window; with space group 0 a ranked list is
 * printed and its cells are stored by position. A later call with JSOL set to such a position
 * starts from the stored cell, so the listing call has to come first.
 */
#include "indexrefix.hpp"

#include <cmath>
#include <cstdio>
#include <string>

#include "ravelt/core/display_hooks.hpp"
#include "ravelt/core/program.hpp"
#include "ravelt/core/sort.hpp"
#include "ravelt/geometry/blocks.hpp"
#include "ravelt/geometry/cell.hpp"
#include "ravelt/geometry/crystal.hpp"
#include "ravelt/geometry/oriset.hpp"
#include "ravelt/geometry/spotcom.hpp"
#include "ravelt/integrate/output_files.hpp"
#include "indexnew.hpp"
#include "refix.hpp"

namespace rav::autoindex {

namespace {

// The position plus one is the type number used for kGroups and RefixListing::TYPE, so both tables
// must keep the same order.
const char* const kTypes[15] = {"aP", "mP", "mC", "mI", "oP", "oC", "oF", "oI",
                                "tP", "tI", "hP", "hR", "cP", "cF", "cI"};

// The tP list is stored in two parts and joined at every call.
const char kTetragonal1[] = "P4,P41,P42,P43,P422,P4212,P4122,P41212,P4222,P42212,";
const char kTetragonal2[] = "P4322,P43212";

// The null entry is tP (type 9), which refix_space_groups answers from g_tetragonal before it
// reaches this table.
const char* const kGroups[15] = {"P1", "P2,P21", "C2", "C2", "P222,P2221,P21212,P212121",
                                 "C222,C2221", "F222", "I222,I212121,", nullptr,
                                 "I4,I41,I422,I4122", "P3,P31,P32,P312,P321,P3112,P3121,P3212,P3221,",
                                 "R3,R32", "P23,P213,P432,P4232,P4332,P4132", "F23,F432,F4132",
                                 "I23,I213,I432,I4132"};

// Owns the text behind the pointer returned for type 9; the next call for that type assigns it
// again, so callers should copy the result.
std::string g_tetragonal;

// LATCODE from the space-group number (unchanged for 8 or a larger number).
int latcode_of(int n, int current) {
  // 8 is kept because no space-group number leads to it. Otherwise the number picks its range: 96
  // is below 143 but not below 75, giving 4, and 0 gives 1.
  if (current == 8) return current;
  if (n < 3) return 1;
  if (n < 16) return 2;
  if (n < 75) return 3;
  if (n < 143) return 4;
  if (n < 168) return 5;
  if (n < 195) return 6;
  if (n < 231) return 7;
  return current;
}

// Fills the centring descriptor from the lattice letter. R depends on the lattice code: with 8 it
// gets the same values as P. An unknown letter changes the first element and leaves the other
// three as they were.
void centdesc_of(char l, int latcode, std::array<int, 4>& c) {
  switch (l) {
    case 'A': c = {2, 0, 1, 1}; break;
    case 'B': c = {2, 1, 0, 1}; break;
    case 'C': c = {2, 1, 1, 0}; break;
    case 'I': c = {2, 1, 1, 1}; break;
    case 'F': c = {4, 1, 1, 1}; break;
    case 'P': c = {0, 1, 1, 1}; break;
    case 'R': c = latcode == 8 ? std::array<int, 4>{0, 1, 1, 1} : std::array<int, 4>{3, -1, 1, 1}; break;
    default: c[0] = 2;
  }
}

std::string trim_right(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// Returns the first non-blank character in upper case, or an empty string for a blank answer,
// which lets the callers treat plain "return" as the default.
std::string upper_first(const std::string& s) {
  for (char ch : s)
    if (ch != ' ') return std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(ch))));
  return "";
}

}  // namespace

const char* refix_space_groups(int type) {
  if (type == 9) {
    g_tetragonal = std::string(kTetragonal1) + kTetragonal2;
    return g_tetragonal.c_str();
  }
  return type >= 1 && type <= 15 ? kGroups[type - 1] : "";
}

// The match is exact, case included. An unknown code gives 0, for which refix_space_groups returns
// an empty string.
int refix_lattice_type(const std::string& code) {
  for (int t = 0; t < 15; ++t)
    if (code == kTypes[t]) return t + 1;
  return 0;
}

void INDEXREFIX(rav::core::Program& p, int& JSOL, int& WINOPEN, int FIXCELL, int FIXDIST) {
  auto& u = p.units;
  auto& x = p.block<geometry::Crystal>();
  auto& rp = p.block<RefixPar>();
  auto& keep = p.block<RefixListing>();
  const auto& rot = p.block<geometry::RotPar>();
  auto& det = p.block<geometry::DetPar>();
  const auto& scan = p.block<geometry::ScanPar>();
  const auto& film = p.block<geometry::FilmCon>();
  const auto& spots = p.block<geometry::SpotCom>();
  const bool display = p.run.DISPACTIVE;

  // A. the parameter block
  refix_space_groups(9);
  // Numbers above 1000 carry an offset that REFIX does not get: 1019 is passed as 19.
  rp.NSG = x.NSPGRP > 1000 ? x.NSPGRP - 1000 : x.NSPGRP;
  rp.FIXSW = FIXCELL;
  rp.REFDST = FIXDIST == 0 ? 0 : 1;
  rp.DPHI = 0.5f * (rot.PHIEND - rot.PHIBEG);
  rp.PIXEL = scan.PIXEL;
  rp.SIGTHR = static_cast<float>(spots.ISIGMIN);
  rp.CCX = det.ROFF / 100.0f;
  rp.CCY = det.TOFF / 100.0f;
  // XTOFD is in hundredths of a mm and XTOFRA is a factor on it: 15000 with 1.002 gives 150.3 mm.
  rp.DIST = film.XTOFD / 100.0f * det.XTOFRA;
  rp.TWOTH = -film.TWOTHETA;
  rp.MATFILE = p.run.NEWMAT;
  rp.WAVE = rot.WAVELENGTH;
  rp.SPOTFILE = spots.NAME;
  rp.IRFXST = 0;
  rp.out = {u.ONLINE, u.term, u.log};
  if (x.NSPGRP == 0) {
    rp.UGIVEN = 0;
  } else if (x.NSPGRP > 0) {
    rp.UOLD = x.AMAT;
    rp.UFROMA = 1;
    // An old matrix counts as given only if some element exceeds 1e-5 in size, so one that was
    // never filled is not used as a start.
    float big = 0;
    for (float v : x.AMAT) big = std::max(big, std::fabs(v));
    rp.UGIVEN = big > 1e-5f ? 1 : 0;
  }
  x.ISYS = latcode_of(x.NSPGRP, x.ISYS);
  // Work on a copy: the constraints and REFIX must not alter the crystal's own cell, which may
  // still be kept at the end.
  geometry::Cell cell = x.CELL;
  if (JSOL > 0 && JSOL <= NLATCHAR) {
    cell = keep.CELL[static_cast<size_t>(JSOL)];
    geometry::LATCON(u, x.ISYS, cell);
    if (x.ISYS >= 1 && x.ISYS <= 8) x.LCON = geometry::kLatticeConstraints[static_cast<size_t>(x.ISYS)];
    centdesc_of(x.LATT, x.ISYS, x.CENTDESC);
  }
  if (x.ISYS != 0) geometry::LATCON(u, x.ISYS, cell);
  rp.CELL = cell;
  REFIXRUN(p, u.debug(DEBUG_REFIX) ? 1 : 0);

  // B. the result
  if (rp.IRFXST == 1) return;
  x.AMAT = rp.AREFIX;
  auto& orient = p.block<geometry::Orient>();
  orient.PHIX = orient.PHIY = orient.PHIZ = 0;
  // Stays 0 without an online display, since nobody can be asked; the cell then follows the new
  // matrix.
  int ck = 0;
  auto show = [&](const std::string& s) {
    if (display) p.display().VQZTXT(s, 1);
  };
  if (x.NSPGRP > 0) {
    const std::string name = trim_right(rp.MATFILE);
    u.msg("");
    u.msg(" New orientation matrix written to (Keyword NEWMAT): " + name);
    p.block<integrate::OutputFiles>().NEWMATMODE = 1;
    p.block<IdxPar>().LASTMAT = name;  // the last matrix file written
    if (u.ONLINE && display) {
      if (WINOPEN == 0) {
        p.display().VQZCIO(0, 100, 10, 200, 200);
        WINOPEN = 1;
      }
      char b[200];
      show("New orientation matrix written to (Keyword NEWMAT): " + name);
      // SDXY is in pixels, so PIXEL converts it: 0.8 pixels of 0.1 mm print as 0.08mm.
      std::snprintf(b, sizeof b,
                    "Using %d indexed reflections, final sd in spot positions is %.2fmm and in phi %.2f degrees",
                    rp.NUSED, double(rp.PIXEL * rp.SDXY), double(rp.SDPHI));
      show(b);
      if (FIXDIST == 0) {
        std::snprintf(b, sizeof b, "Refined detector distance %.2fmm", double(rp.DIST));
        show(b);
      }
      std::snprintf(b, sizeof b, "%8.2f%8.2f%8.2f%7.2f%7.2f%7.2f", double(rp.CELL[0]), double(rp.CELL[1]),
                    double(rp.CELL[2]), double(rp.CELL[3]), double(rp.CELL[4]), double(rp.CELL[5]));
      std::string ans;
      if (FIXCELL != 0) {
        show(std::string("Cell parameters (fixed)") + b);
        ck = 1;
      } else {
        show(std::string("Refined cell parameters") + b);
        show("Do you want to update cell parameters (Y):");
        p.display().VQZRDS(ans, 80);
        // Only an answer starting with N keeps the old cell; a blank or anything else updates it.
        ck = upper_first(ans) == "N" ? 1 : 0;
      }
      if (FIXCELL != 0 && FIXDIST == 0) {
        show("Do you want to update detector distance (Y):");
        ans.clear();
        p.display().VQZRDS(ans, 80);
        // no answer counts as Y, as for the cell
        const std::string a = upper_first(ans);
        // Inverse of the conversion that filled DIST: 150.3 mm with XTOFD 15000 gives 1.002. The
        // test on XTOFD avoids a division by zero.
        if ((a.empty() || a == "Y") && film.XTOFD != 0) det.XTOFRA = 100.0f * rp.DIST / film.XTOFD;
      }
      // For a solution chosen from the list the window stays open and WINOPEN remains 1 for the
      // caller.
      if (JSOL == 0) {
        show("Enter \"return\" to continue");
        p.display().VQZRDS(ans, 80);
        p.display().VQZCIO(1, 0, 0, 0, 0);
        WINOPEN = 0;
        int st = 0;
        p.display().qmvf_flush_events(st);
      }
    }
  }
  // The cell from the new matrix, or (ck = 1) the cell kept and U derived.
  const geometry::Cell kept = x.CELL;
  geometry::ORISET(p, 1, 0, 0, 11);
  if (ck == 1) {
    x.CELL = kept;
    geometry::ORISET(p, 0, 1, 1, 11);
  }
  x.AMATSET = true;
  if (x.NSPGRP == 0) {
    const char* head = kSolutionHeading;
    u.msg(" List of possible Laue groups, sorted on penalty index.");
    u.msg(" The lower the PENALTY, the better");
    u.msg(head);
    u.msg("");
    if (u.ONLINE && display) {
      if (WINOPEN != 0) p.display().VQZCIO(1, 0, 0, 0, 0);
      p.display().VQZCIO(5, 130, 40, 200, 200);
      WINOPEN = 1;
      show("List of possible Laue groups, sorted on penalty index.");
      show("The lower the PENALTY, the better");
      show("Only solutions with PENALTY less than 200 are listed, a complete list is given in the terminal window");
      show(kWindowHeading);
    }
    std::array<std::int16_t, NLATCHAR> pen{}, order{};
    for (int i = 0; i < NLATCHAR; ++i) {
      const float q = rp.QUAL[static_cast<size_t>(i)];
      // Rounds halves away from zero, as the cast alone would truncate: 12.5 becomes 13 and -12.5
      // becomes -13.
      pen[static_cast<size_t>(i)] = static_cast<std::int16_t>(q >= 0 ? q + 0.5f : q - 0.5f);
    }
    rav::core::SORTI2(NLATCHAR, pen, order);
    // Runs downwards so that position 1 is printed last, next to the repeated heading. The order
    // entries are 1-based, hence the subtraction.
    for (int k = NLATCHAR; k >= 1; --k) {
      const auto j = static_cast<size_t>(order[static_cast<size_t>(k - 1)] - 1);
      const int t = refix_lattice_type(rp.CODES[j]);
      // Stored under the printed position k, not the character's index j, because k is what comes
      // back as JSOL.
      keep.CELL[static_cast<size_t>(k)] = rp.CELLS[j];
      keep.TYPE[static_cast<size_t>(k)] = t;
      const auto& c = rp.CELLS[j];
      const std::string groups = refix_space_groups(t);
      u.msg(solution_line(k, pen[j], rp.CODES[j], c, groups, false));
      if (pen[j] < kWindowPenalty) show(solution_line(k, pen[j], rp.CODES[j], c, groups, true));
      if (t == 11) {
        // 64 blanks put this second hP line under "Possible spacegroups" in the printed heading.
        u.msg(std::string(64, ' ') + kHexagonalGroups);
        if (pen[j] < kWindowPenalty) show(std::string(64, ' ') + kHexagonalGroups);
      }
    }
    if (display) {
      int st = 0;
      p.display().qmvf_flush_events(st);
    }
    u.msg(head);
    u.msg("");
  }
  // Cleared so that the next call does not take a listed cell again unless the caller sets a new
  // choice.
  JSOL = 0;
}

}  // namespace rav::autoindex
