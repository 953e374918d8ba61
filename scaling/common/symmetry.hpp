// Point-group operators of the scaling programs: parsing of operator lines,
// Friedel mates, sign letters, the lookup table of operator products, the
// centric zones, and the reduction of indices to the smallest equivalent
// (the "SORTED_REF" convention of both writers).
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "kyp_merge_struct.hpp"

namespace kyp::scaling {

inline constexpr int MAX_POINT_GROUP_OPS = 50;  // before the Friedel mates are added

// The eleven zone vectors whose reversal by an operator makes a zone centric.
inline constexpr int ZONE_VECTORS[11][3] = {{1, 0, 0},  {0, 1, 0}, {0, 0, 1}, {1, -1, 0},
                                            {1, 0, -1}, {0, 1, -1}, {1, 1, 0}, {1, 0, 1},
                                            {0, 1, 1},  {2, 1, 0}, {1, 2, 0}};

struct PointGroup {
  int n = 0;                        // operators read (N); ops holds 2N
  std::vector<matrix_3x3> ops;      // N operators, then their negatives
  std::vector<std::string> names;   // the N lines as read
  std::vector<char> sign;           // '+' for a proper rotation, '-' otherwise (2N)
  std::vector<std::vector<int>> lookup;  // (i, j): operator equal to inverse(i) * j
  std::vector<int> centric_list;    // numbers of the zone vectors along a two-fold axis of the group
};

// " -h-k, h, l" style operator line: row r gives new index r.
matrix_3x3 parseHKL(const std::string& line);
// ops[N + i] = -ops[i].
void add_friedels_to_symmetry(PointGroup& pg);
// Sign letters, lookup table and centric list from the 2N operators.
// Products not found are reported on `log` and left 0; returns their
// number (0 when the operators form a group).
int complete_point_group(PointGroup& pg, std::FILE* log);

// The point group of operator lines such as " -h, k, -l", completed with
// Friedel mates, sign letters, lookup table and centric list.
PointGroup point_group_from_lines(const std::vector<std::string>& lines, std::FILE* log);

int check_if_centric(int h, int k, int l, const std::vector<int>& centric_list);
// The smallest equivalent (by h, then k, then l) and the operator giving it
// (0 when the triple itself is smallest). Returns the operator count.
int reduced_hkl_2(const std::vector<matrix_3x3>& ops, int h, int k, int l, int& hr, int& kr,
                  int& lr, int& oper);
// The operator number giving the smallest equivalent, -1 when two or more
// operators give it.
int reduced_hkl_3(const std::vector<matrix_3x3>& ops, int h, int k, int l);
// Index triple transformed by one operator (components truncated).
void apply_operator(const matrix_3x3& op, int h, int k, int l, int out[3]);

// Reduced indices and sign letter of an observed (h, k, l): 'C' when
// centric, else '+' or '-' from the reducing operator.
struct Reduced {
  int hr, kr, lr;
  char sign;
};
Reduced reduce_observation(const PointGroup& pg, int h, int k, int l);

// Determinant of a 3x3 matrix (the reciprocal cell volume of an OM).
float cell_volume(const matrix_3x3& m);

}  // namespace kyp::scaling
