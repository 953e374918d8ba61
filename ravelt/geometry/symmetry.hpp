// Space group and symmetry operators: GETSYMM reads them from a keyword line
// (a number, a name, or explicit operators), MSYMLB from the symmetry library
// file (logical name "SYMOP"; by default the CCP4 library's symop.lib).
//
// Operators are 4x4 real matrices, element (i, j) (row i, column j, from 0)
// at index 4 i + j: the rotation in the upper-left 3x3 block and the
// translation (fractions of the cell) in column 3.
#pragma once

#include <array>
#include <string>
#include <vector>

namespace rav::core {
struct Program;
struct Tokens;
struct Units;
}  // namespace rav::core

namespace rav::geometry {

inline constexpr int MAXSYMOPS = 192;  // operators of one space group

using SymOp = std::array<float, 16>;

// The space group of the run and its operators.
struct Symmetry {
  int NSPG = 0;             // space-group number (0 none)
  std::string SPGNAME;      // space-group name (at most 10 characters)
  std::string PGNAME;       // point-group name (at most 10 characters)
  int NSYM = 0;             // operators stored
  int NSYMP = 0;            // primitive operators (they come first)
  std::vector<SymOp> RSYM;  // operators 1..NSYM at RSYM[0..NSYM-1]
};

// The symmetry library file: the file assigned to "SYMOP", else the
// library's own symop.lib.
std::string symop_library_path();

// Reads the group numbered `nspg` (> 0) or, when nspg <= 0, named `name`
// from the library file into `s` (replacing its operators). err = 1 when the
// group is not in the file. A malformed header line or an unreadable file
// throws InputError naming the file.
void MSYMLB(int nspg, const std::string& name, Symmetry& s, int& err);

// The space group from keyword line tokens `j` on (normally 2): a number or
// a name looked up by MSYMLB, or explicit operators. err as MSYMLB's.
void GETSYMM(rav::core::Units& u, int j, const rav::core::Tokens& t, Symmetry& s, int& err);

// The CCP4 library's space group numbered `nspg` (null when unknown),
// pointing the library at its own syminfo.lib unless SYMINFO or CLIBD is
// set. Loaded once per number and shared for the rest of the process:
// never free it (nor change it).
void* load_ccp4_spacegroup(int nspg);

// The indices as generated from the asymmetric-unit indices (hr, kr, lr)
// and the symmetry number isym of their reduction (the low byte of the
// M/ISYM word), in the crystal's space group (NSPGRP). The group is loaded
// once per space-group number and kept in the program. Returns false, with
// the reduced indices copied, when isym is 0 or the group is unknown.
bool ASUGET(rav::core::Program& p, int isym, int hr, int kr, int lr, int& h, int& k, int& l);

// "*** ERROR *** Spacegroup number" ... " not found in SYMOP library".
std::string symmetry_not_found_message(int nspg, const std::string& name);

}  // namespace rav::geometry
