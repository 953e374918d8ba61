// Cells and orientation matrices.
//
// An orientation matrix (OM, also UB) is a matrix3 whose columns are the
// reciprocal axes a*, b*, c* in the laboratory frame (1/Angstrom), so the
// reflection (h, k, l) lies at h a* + k b* + l c*. OM = U B with U a
// rotation and B the upper-triangular matrix of the reciprocal cell (a*
// along x, b* in the x-y plane). Angles are radians; degrees appear only in
// printed text.
#pragma once

#include "vector_math.hpp"

namespace kyp {

// Six doubles: three lengths (Angstrom, or 1/Angstrom for a reciprocal
// cell) and alpha, beta, gamma in radians.
struct cell6 {
  double a = 0, b = 0, c = 0, alpha = 0, beta = 0, gamma = 0;
};

// Columns (b x c)/V, (c x a)/V, (a x b)/V with V = abs(a . (b x c)).
void om_from_vectors(vector3 a, vector3 b, vector3 c, matrix3* out);
// Fractional indices inverse(OM) p of `count` points and their nearest
// integers (halves to even). Returns invert_3x3's status; on a singular OM
// nothing is written.
int xyz_2_hkl(matrix3 om, const vector3* points, int count, int* out_int, float* out_frac);
// out_i = OM (h_i, k_i, l_i), indices three per point.
void hkl_2_xyz(matrix3 om, const int* hkl, int count, vector3* out);
void hkl_2_xyz_single(matrix3 om, int h, int k, int l, vector3* out);

void reccell_from_om(matrix3 om, cell6* out);
// Direct cell of a reciprocal cell; the same formulas go the other way.
void dircell_from_reccell(cell6 rec, cell6* out);
void dircell_from_om(matrix3 om, cell6* out);
// Reciprocal of a cell through its volume; angles from an arcsine, so never
// above 90 degrees (an obtuse angle comes back as its supplement).
void cell_from_cell(cell6 cell, cell6* out);
void B_from_reccell(cell6 rec, matrix3* out);
// B of the OM's reciprocal cell and U = OM inverse(B).
void B_and_U_from_om(matrix3 om, matrix3* out_b, matrix3* out_u);

// Setting angles of OM with `rec` taken as its reciprocal cell. For
// U = Rz(z) Ry(y) Rx(x) this gives (-x, y, -z): the x and z signs are
// opposite to those om_from_reccell_angles takes.
void setangles_from_reccell(cell6 rec, matrix3 om, double* out3);
// Setting angles in the Denzo convention; the cell argument is ignored
// (recomputed from OM). Prints a trace of its matrices on standard output.
void setangles_from_reccell_DENZO(cell6 cell, matrix3 om, double* out3);
// OM = Rz(z) Ry(y) Rx(x) B(rec), the rotation formed in double precision.
void om_from_reccell_angles(cell6 rec, double x, double y, double z, matrix3* out);
// The same through rotmat*_from_angle with the angles rounded to float.
void om_from_reccell_angles2(cell6 rec, double x, double y, double z, matrix3* out);
// OM = Rz(z) Ry(y) Rx(x) B for a given B.
void om_from_B_and_angels(matrix3 b, double x, double y, double z, matrix3* out);

// Shortens c by whole multiples of a and b; returns 1 when c changed.
int reduce_one_vector(vector3 a, vector3 b, vector3* c);
// Reduces the three vectors in place, then sorts them longest first.
void reduce_cell(vector3* v3);
// Longest first; equal lengths keep their order.
void sort_cell_vectors(vector3* v3);
// Orders the vectors by ascending key (keys compared as floats; the
// caller's keys are not reordered).
void resort_cell_vectors(vector3* v3, const double* keys);

// "unit cell %7.2f  %7.2f  %7.2f %6.2f %6.2f %6.2f\n", angles in degrees.
void print_cell(cell6 cell);
// The direct cell line, then "crystal rotx %f roty %f rotz %f\n" with the
// setting angles in degrees.
void print_cell_from_om(matrix3 om);

// Row-by-row nine floats: dst = inverse(src). Returns invert_3x3's status.
int do_inverse(const float* src, float* dst);
// Six floats (angles in radians): dst = dircell_from_reccell(src).
void do_invertcell(const float* src, float* dst);

// Orientation-matrix text file: three lines of three reals, line i holding
// row i of the matrix (component i of a*, b*, c*).
// read_om fills nine floats in matrix3 order; 1 after three good lines,
// 0 otherwise (message on standard output for a file that cannot be opened).
int read_om(const char* path, float* om9);
// Writes as every output is written (write_output_file: through a temporary
// file in the same directory renamed over the old one, a device in place, a
// link through); 1 after writing, 0 when the file cannot be written (the
// reason on standard error).
int write_om(const char* path, matrix3 om);

}  // namespace kyp

// By-reference entry: U (nine floats, column order) of UB and its setting
// angles in radians.
extern "C" void write_ub_matrix_(float* ub, float* u, float* angles);
