// Orientation set-up and angle conversions: ORISET completes A, U, B, the
// real and reciprocal cells and the metric tensor from whichever of A or
// (U, cell) was given; RECCELL, ORTHMAT, PSITOPHI and MISINCPHI convert
// between cells, matrices and missetting frames. ROTMAT3 / MATANG are in
// rotmat.hpp.
//
// Matrices are column by column (crystal.hpp); reciprocal cells are in
// wavelength units (lambda / Angstrom) with angles in degrees.
#pragma once

#include "crystal.hpp"

namespace rav::core {
struct Program;
struct Units;
}  // namespace rav::core

namespace rav::geometry {

// ORISET(A given, U given, mode, option): mode 0 the full set-up from A;
// mode 1 rebuilds A from U and the real cell; any other non-zero mode from U
// and the reciprocal cell. Option: units digit 0 applies the lattice
// constraints (x.ISYS), non-zero skips them; 10 or more switches off the
// wavelength check of mode 0. Fatal conditions (neither A nor U with a cell;
// a singular metric tensor; U not a rotation) write their report and end the
// run through STOPRUN. Reads and writes p.block<Crystal>(); the wavelength is
// p.block<RotPar>().WAVELENGTH.
void ORISET(rav::core::Program& p, int agiven, int ugiven, int mode, int option);

// Reciprocal cell of `cell` (lengths times `wavelength`); applied to a
// reciprocal cell with the same wavelength it gives the real cell back.
void RECCELL(Cell& rcell, const Cell& cell, float wavelength);
// Orthogonalisation matrix: columns the cell vectors times `scale`, c along Z
// and a in the X-Z plane.
void ORTHMAT(Mat3& m, const Cell& cell, float scale);
// Missetting angles between the PSI frame and the rotation frame at PHI
// (degrees in and out); MISINCPHI inverts PSITOPHI.
void PSITOPHI(const Vec3& psi, Vec3& out, float phi);
void MISINCPHI(const Vec3& inc, Vec3& out, float phi);

}  // namespace rav::geometry
