// Least-squares refinement of an orientation matrix against the
// reciprocal-space points it indexes. The vector search measures each
// direct-lattice vector only to the resolution of its histogram (about one
// harmonic in a hundred); this fit brings the matrix to the accuracy of the
// spot positions.
#pragma once

#include "index_types.hpp"
#include "vector_math.hpp"

namespace kyp {

struct OmRefinement {
  int indexed = 0;   // points used in the last cycle
  double rms = 0.0;  // RMS of |p - UB h| over them, reciprocal Angstrom
  bool ok = false;   // false when fewer than 4 points or a singular system
};

// Repeats `cycles` times: index every point with om (all three fractional
// indices within tol of integers, not 0 0 0), then replace om by the UB
// minimising sum |p - UB h|^2 over them. om is unchanged when a cycle has no
// usable solution.
OmRefinement refine_om_from_points(matrix3* om, const vector3* points, int n, float tol,
                                   int cycles);

// Gauss-Newton refinement of the nine elements of om against the observed
// spots: the residuals are the detector position (x, y, in units of half a
// pixel) and the rotation angle of the predicted crossing against the middle
// of the spot's rotation range (in units of the range over sqrt(12)). The
// detector positions fix the matrix up to a turn about the spindle, which the
// angles fix. Spots are indexed from their points with om at the start of
// each cycle; spots off by more than four times the RMS are left out of the
// next cycle. points[i] belongs to spots[i].
OmRefinement refine_om_on_detector(matrix3* om, const vector3* points, const index_spot* spots,
                                   int n, const index_geometry& geometry, float tol, int cycles);

// The cell a constrained refinement ends with: a, b, c (Angstrom) and the
// angles (degrees), and how many of them were free.
struct CellRefinement {
  double cell[6] = {0, 0, 0, 0, 0, 0};
  int free = 0;
};

// refine_om_on_detector with the matrix written as U B: a rotation and the
// direct cell of the crystal system `system` (a triclinic, m monoclinic
// with unique axis b, o orthorhombic, t tetragonal, h hexagonal, r the
// primitive rhombohedral setting, c cubic), whose free values alone are
// refined with the rotation (a and b tied in t and h, a, b and c in r and
// c; the angles of the system fixed, the three of r tied). The matrix's
// columns must be the axes of that system's conventional cell. Fitting the
// constrained cell to the spots, rather than constraining the cell of a
// free fit, keeps the errors of the free fit's least determined
// combinations of its six values out of the cell. om is unchanged when the
// fit fails (`ok` false: too few spots, a singular system or an unknown
// system letter).
OmRefinement refine_cell_on_detector(matrix3* om, char system, const vector3* points, const index_spot* spots,
                                     int n, const index_geometry& geometry, float tol, int cycles,
                                     CellRefinement* out = nullptr);

}  // namespace kyp
