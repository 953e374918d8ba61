// Vector, cell and orientation-matrix operations used by the lattice search
// and the lattice adoption, in single precision as the lattice log expects.
//
// Conventions: a `Basis` is three vectors stored one after the other; as an
// orientation matrix its vectors are the columns a*, b*, c* (so element
// (row i, column j) is v[j][i]). Row-by-row matrices (`RowMatrix`) hold
// element (i, j) at [3 i + j]. Cells hold three lengths and three angles in
// radians unless a function says degrees.
#pragma once

#include <array>

namespace kyp::lattice_math {

using Vec = std::array<float, 3>;
using Basis = std::array<Vec, 3>;
using RowMatrix = std::array<float, 9>;
using Cell = std::array<double, 6>;

float dot(const Vec& a, const Vec& b);
Vec cross(const Vec& a, const Vec& b);
float length(const Vec& v);
// abs(a . (b x c))
float volume(const Vec& a, const Vec& b, const Vec& c);

// Columns (b x c)/V, (c x a)/V, (a x b)/V with V = abs(a . (b x c)): the
// reciprocal basis of a basis (direct axes from an orientation matrix and
// the other way round).
Basis om_from_vectors(const Vec& a, const Vec& b, const Vec& c);

// Reciprocal cell of an orientation matrix: column lengths and angles.
Cell reccell_from_om(const Basis& om);
// Direct cell of a reciprocal cell (the same formulas go the other way).
Cell dircell_from_reccell(const Cell& rec);

// Shortens c by whole multiples of a and b (returns true when it changed).
bool reduce_one_vector(const Vec& a, const Vec& b, Vec& c);
// Reduces the three vectors in place and sorts them longest first.
void reduce_cell(Basis& v);
// Orders the vectors by ascending key (two neighbour-exchange passes).
void resort_cell_vectors(Basis& v, const double* keys);

// out = a b as matrices of columns.
Basis mat_mul(const Basis& a, const Basis& b);

// Prints a basis as three lines " % 10.6f % 10.6f % 10.6f", line i holding
// component i of the three vectors.
void print_3x3(const Basis& m);
// "unit cell ..." line of a cell (angles printed in degrees).
void print_cell(const Cell& cell);
// Direct cell line and "crystal rotx ... roty ... rotz ..." of an orientation matrix.
void print_cell_from_om(const Basis& om);
// Setting angles (radians) of an orientation matrix.
std::array<double, 3> setangles_from_reccell(const Cell& rec, const Basis& om);

// Row-by-row companions.
// Reciprocal and direct cell (angles in radians) of a row-by-row orientation matrix.
void cell_from_om(const RowMatrix& om, float* rec_cell, float* dir_cell);
// Inverse of a row-by-row matrix; false when singular.
bool do_inverse(const RowMatrix& src, RowMatrix& dst);
// Direct cell of a reciprocal cell (six floats, radians), or the reverse.
void do_invertcell(const float* src, float* dst);
RowMatrix row_mul(const RowMatrix& a, const RowMatrix& b);
// Prints a row-by-row matrix: each element as "%f ", a line feed after each row.
void print_3x3mat(const RowMatrix& m);
// Prints a cell: the three lengths as "%f ", a line feed, the angles in degrees.
void print_6vec(const float* cell);

}  // namespace kyp::lattice_math
