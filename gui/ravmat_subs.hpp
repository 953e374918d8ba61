// Revision of the integration program's matrix file for a new cell, new
// missetting angles or both, and the reading of cell and refined angles.
#pragma once

#include <string>

namespace kyg {

// Rotation matrices (row by row) of an angle given by cosine and sine.
void rav_rotx(float* m, double c, double s);
void rav_roty(float* m, double c, double s);
void rav_rotz(float* m, double c, double s);
void denzo_rotz(float* m, double c, double s);
// C = A B.
void axb(const float* a, const float* b, float* c);

// Switches of the matrix routines' traces on standard output.
struct RavmatTrace {
  bool tweak = true;    // the rebuild (ravmat_tweak)
  bool decomp = true;   // the decomposition (ravmat_decomp)
  bool ravmat = false;  // the DENZO conversion (ravmat_to_dzmat)
};

// Splits A (wavelength x U B) into U, B and the direct cell (radians).
// False when the matrix gives no sound cell.
bool ravmat_decomp(const float* a, double wavelength, float* u, float* b, float* cell,
                   const RavmatTrace& trace = {});
// A' = lambda Rz Ry Rx U B(cell) and U' = Rz Ry Rx U; angles in degrees,
// the cell's angles in radians.
void ravmat_tweak(const float* cell, const float* u, const float* angles, double wavelength,
                  float* a_out, float* u_out, const RavmatTrace& trace = {});

// Rewrites the file at `path`: mode 0 a new cell (degrees), 1 new
// missetting angles applied to the orientation, 2 both. Returns 0, or -1
// with the file untouched (message on standard error) when it is not a
// whole nine-line matrix file, the wavelength is not positive, the cell is
// not sound, the mode is unknown or the new file cannot be written.
int update_ravelt_mat(const std::string& path, const float* cell, const float* angles,
                      double wavelength, int mode, const RavmatTrace& trace = {});
// The DENZO form of a matrix: rows reordered (second, minus third, minus
// first) and divided by the wavelength, in place; U out is the transpose
// of M B^-1. False when the matrix gives no sound cell.
bool ravmat_to_dzmat(float* m, double wavelength, float* u_out, const RavmatTrace& trace = {});

// Cell (line 8) and the angles of line 9; 0, or -1 when unreadable.
int get_params_from_matfile(const std::string& path, float* cell, float* angles);

}  // namespace kyg
