// Keywords naming the run and its output files and describing the crystal:
// TITLE, UCWD, PNAM, DNAM, XDET, NEWMAT, MATRIX, TARGET, UMATRIX, MISSET
// (ANGL), CRYSTAL, CELL, SYMMETRY, GENFILE and HKLOUT. Their values are in
// Crystal (p.block<geometry::Crystal>()), rav::geometry::CrystalInput and
// rav::integrate::OutputFiles.
#pragma once

#include "keywords.hpp"
#include "ravelt/geometry/symmetry.hpp"

namespace rav::control {

KeyResult KEY_TITLE(KeywordCall& c);
KeyResult KEY_UCWD(KeywordCall& c);  // also XDET: accepted, nothing reaches the run
KeyResult KEY_PNAM(KeywordCall& c);
KeyResult KEY_DNAM(KeywordCall& c);
KeyResult KEY_NEWMAT(KeywordCall& c);
KeyResult KEY_MATRIX(KeywordCall& c);
KeyResult KEY_TARGET(KeywordCall& c);
KeyResult KEY_UMATRIX(KeywordCall& c);
KeyResult KEY_MISSET(KeywordCall& c);
KeyResult KEY_CRYSTAL(KeywordCall& c);
KeyResult KEY_CELL(KeywordCall& c);
KeyResult KEY_SYMMETRY(KeywordCall& c);
KeyResult KEY_GENFILE(KeywordCall& c);
KeyResult KEY_HKLOUT(KeywordCall& c);

// The run's space group as SYMMETRY sets it (crystal system, lattice
// constraints, centring condition); also taken by the display's
// autoindexing when a solution is chosen with its space group.
void take_symmetry(core::Program& p, const geometry::Symmetry& sym);

// The switches cleared when a new keyword input starts.
void crystal_defaults(core::Program& p, bool rptfirst);

}  // namespace rav::control
