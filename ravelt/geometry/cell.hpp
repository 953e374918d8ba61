// Cell, lattice-constraint and orientation routines: the crystal-system
// constraint table, CHKCELL / LATCON, the cell volume, B matrices from the
// cell (BMATCELL) and from the reciprocal cell with derivatives (MATSET), the
// cell from a metric tensor, and the rotation test of U.
//
// Reciprocal cells are dimensionless (reciprocal lengths times the
// wavelength) with angles in degrees. B follows Busing & Levy (1967), Acta
// Cryst. 22, 457: its columns are a*, b*, c* in the crystal frame, with a*
// along x and b* in the x-y plane.
#pragma once

#include <array>
#include <span>

#include "crystal.hpp"

namespace rav::core {
struct Units;
}

namespace rav::geometry {

// Crystal-system codes ISYS.
inline constexpr int TRICLINIC = 1, MONOCLINIC = 2, ORTHORHOMBIC = 3, TETRAGONAL = 4, TRIGONAL = 5,
                     HEXAGONAL = 6, CUBIC = 7, RHOMBOHEDRAL = 8;

// Constraint codes per system (rows 1..8; row 0 unused) for a, b, c, alpha,
// beta, gamma: -1 free, 0 fixed, n > 0 equal to parameter n.
extern const std::array<std::array<int, 6>, 9> kLatticeConstraints;

// Sets err to 1 when `cell` breaks the constraints of system `isys`.
void CHKCELL(int isys, const Cell& cell, int& err);
// Imposes the constraints of system `isys` on `cell`.
void LATCON(rav::core::Units& u, int isys, Cell& cell);
float CELLVOL(const Cell& cell);
void BMATCELL(Mat3& b, const Cell& rcell, const Cell& cell, float wavelength);
void METCELL(Cell& cell, const Mat3& g);
// Returns when U is a rotation; otherwise writes its messages (to the log
// as well as the terminal, so that a batch run shows them) and ends the
// program with a failure status.
void CHKUMAT(rav::core::Units& u, const Mat3& umat);

// Derivatives of A with respect to the free parameters (at most six).
using MatDerivs = std::array<Mat3, 6>;
// Applies the constraints x.LCON to x.RCELL (free parameters taken in order
// from `free`, angles in degrees) when dswitch > 0, forms x.BMAT and
// x.AMAT = x.UMAT x B, and, when dswitch != 0, the derivatives of A with
// respect to the free parameters (angles in radians) in `dA[0..nfree-1]`.
// Returns the number of free parameters.
int MATSET(rav::core::Units& u, Crystal& x, std::span<const float> free, int dswitch, int iprint,
           MatDerivs& dA);

}  // namespace rav::geometry
