// REFIX: autoindexing from strong spots by difference-vector clusters. One
// call runs the fixed sequence of stages: spot input, difference vectors,
// lattice basis, reduced cell and the 44 lattice characters, indexing,
// first refinement, refinement in P1, the given-cell solutions (space group
// known), the final refinement with all spots, the result listing and the
// matrix file (written once at the end, atomically). Failures are printed
// and reported in RefixPar::IRFXST (1 failure, 2 inaccurate solution); the
// program is never stopped.
//
// How to use (normally through INDEXREFIX / REFIXRUN):
//   auto& rp = p.block<RefixPar>();   // fill the inputs
//   REFIXRUN(p, debug);               // work area and histogram owned here
//   if (rp.IRFXST == 0) use(rp.AREFIX, rp.CELL);
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "refix_helpers.hpp"
#include "refixpar.hpp"

namespace rav::core {
class DisplayHooks;
struct Program;
}  // namespace rav::core

namespace rav::autoindex {

// REFIXRUN's work block: exactly the arrays REFIX borrows from it (86,588
// bytes); per-solution arrays of the given-cell stage, cluster list, spot
// records, indices and work lists.
struct RefixWork {
  std::int32_t PARUNIT = 0;  // the parameter-file unit REFIX stores 16 in
  std::array<float, MAXSOL> SORGX{}, SORGY{}, SDIST{};
  std::array<M3, MAXSOL> SU{};      // orientation per solution
  std::array<M3, MAXSOL> SFRAME{};  // detector axes per solution
  std::array<V3, MAXSOL> SBEAM{};
  std::array<C6, MAXSOL> SRCELL{}, SCELLSD{};
  std::array<float, MAXSOL> SQUAL{}, SRMSPOS{}, SRMSPHI{}, SVALUE{}, SDEV{};
  std::array<float, 3 * MAXCL> CLVEC{};
  std::array<float, MAXCL> CLFREQ{};
  std::array<std::int16_t, MAXSPOT> X10{}, Y10{}, PHI100{}, IH{}, IK{}, IL{};
  std::array<std::int16_t, MAXSPOT> W1{}, W2{}, W3{};           // GRIDIDX's work lists
  std::array<std::int16_t, MAXSPOT> S1{}, S2{}, S3{}, S4{}, S5{};  // lists of a switched-off search
  std::array<std::int16_t, MAXSOL> SIER{};
};
static_assert(sizeof(RefixWork) == 86588, "REFIXRUN's work block");

// The two shared arrays outside the block, allocated once: spot vectors
// (3 x MAXSPOT) and the 101 x 101 x 101 difference-vector histogram.
struct RefixArrays {
  RefixArrays()
      : XYZ(3 * static_cast<size_t>(MAXSPOT)),
        GRID(static_cast<size_t>(NGRIDXY) * NGRIDXY * NGRIDZ) {}
  std::vector<float> XYZ;
  std::vector<std::int16_t> GRID;
};

// One indexing run on rp (see the file comment). `display` non-null: the
// interactive display is active (its events are pumped between stages).
void REFIX(RefixPar& rp, RefixWork& w, RefixArrays& arr, int debug,
           rav::core::DisplayHooks* display);

// REFIX with the program's work block and shared arrays.
void REFIXRUN(rav::core::Program& p, int debug);

}  // namespace rav::autoindex
