/*
 * Builds a point group from operator lines and uses it to bring reflection indices to one
 * representative. point_group_from_lines parses the lines, appends the negated operators and then
 * derives signs, products and centric zones, each step needing the one before. reduce_observation
 * searches all 2N operators for the smallest triple and takes its letter from the centric list or
 * from the operator found.
 */
#include "symmetry.hpp"

#include <cmath>
#include <cstdio>

#include "basic_math.hpp"
#include "mat_inversion.hpp"

namespace kyp::scaling {

// A sign holds until the next sign or comma, and other characters, digits included, are skipped,
// so coefficients are only -1, 0 or 1. For " -h-k, h, l" the rows are (-1, -1, 0), (1, 0, 0) and
// (0, 0, 1).
matrix_3x3 parseHKL(const std::string& line) {
  matrix_3x3 m{};
  int row = 0;
  float sign = 1;
  for (char c : line) {
    if (c == '\n') break;
    switch (c) {
      case '+': sign = 1; break;
      case '-': sign = -1; break;
      case ',':
        ++row;
        sign = 1;
        break;
      case 'h': case 'H':
        if (row < 3) m.mat[row].vec[0] = sign;
        break;
      case 'k': case 'K':
        if (row < 3) m.mat[row].vec[1] = sign;
        break;
      case 'l': case 'L':
        if (row < 3) m.mat[row].vec[2] = sign;
        break;
      default: break;
    }
  }
  return m;
}

// Needs pg.n set and the first n operators in place; operator i and its negative stay n apart.
void add_friedels_to_symmetry(PointGroup& pg) {
  pg.ops.resize(2 * pg.n);
  for (int i = 0; i < pg.n; ++i)
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) pg.ops[pg.n + i].mat[r].vec[c] = -pg.ops[i].mat[r].vec[c];
}

namespace {

bool comp(const float* a, const float* b) {
  for (int i = 0; i < 9; ++i)
    if (std::fabs(a[i] - b[i]) > 0.0001f) return false;
  return true;
}

}  // namespace

int complete_point_group(PointGroup& pg, std::FILE* log) {
  int missing = 0;
  const int n2 = static_cast<int>(pg.ops.size());
  pg.sign.assign(n2, '+');
  for (int i = 0; i < n2; ++i) {
    float d;
    determinant_3_3(flat(pg.ops[i]), &d);
    pg.sign[i] = d > 0 ? '+' : '-';
  }
  // An entry left at 0 looks the same as a product equal to operator 0, so only the returned count
  // tells whether the table is complete.
  pg.lookup.assign(n2, std::vector<int>(n2, 0));
  for (int i = 0; i < n2; ++i) {
    float inv[9];
    if (invert(flat(pg.ops[i]), inv) != 0) {
      missing += n2;  // a singular operator has no products with the others
      continue;
    }
    for (int j = 0; j < n2; ++j) {
      float prod[9];
      mat33xmat33(inv, flat(pg.ops[j]), prod);
      bool found = false;
      for (int k = 0; k < n2 && !found; ++k) {
        if (comp(prod, flat(pg.ops[k]))) {
          pg.lookup[i][j] = k;
          found = true;
        }
      }
      if (!found) {
        ++missing;
        if (log)
          std::fprintf(log, " Error: symmetry operation is not found for operators %d and %d \n ",
                       i, j);
      }
    }
  }
  // A reflection is centric when an operator maps it to its negative; of
  // a proper rotation only a two-fold does, and it reverses exactly the
  // indices h with u.h = 0, u its axis in direct space (R^T u = u). The zone
  // vectors are the directions of every two-fold axis a crystallographic
  // point group can have, so the list holds the axes of the group's
  // two-folds.
  pg.centric_list.clear();
  for (int j = 0; j < 11; ++j) {
    const int* v = ZONE_VECTORS[j];
    for (int i = 0; i < pg.n; ++i) {
      const matrix_3x3& R = pg.ops[i];
      float d;
      determinant_3_3(flat(R), &d);
      const float trace = R.mat[0].vec[0] + R.mat[1].vec[1] + R.mat[2].vec[2];
      // A rotation by t has trace 1 + 2 cos t, which is -1 at 180 degrees. "-h, k, -l" has
      // determinant 1 and trace -1, and keeps (0, 1, 0), so zone 1 is listed and reflections with
      // k = 0 are centric.
      if (!(d > 0) || std::fabs(trace + 1) > 1e-3f) continue;  // no proper two-fold
      bool kept = true;
      for (int c = 0; c < 3; ++c) {
        // Sums down column c, which applies the transpose of R to v.
        const float rv = R.mat[0].vec[c] * v[0] + R.mat[1].vec[c] * v[1] + R.mat[2].vec[c] * v[2];
        kept = kept && std::fabs(rv - v[c]) < 1e-3f;
      }
      if (kept) {
        pg.centric_list.push_back(j);
        // One two-fold is enough; stopping here lists each zone once.
        break;
      }
    }
  }
  return missing;
}

int check_if_centric(int h, int k, int l, const std::vector<int>& centric_list) {
  for (int j : centric_list)
    if (h * ZONE_VECTORS[j][0] + k * ZONE_VECTORS[j][1] + l * ZONE_VECTORS[j][2] == 0) return 1;
  return 0;
}

// Operators from parseHKL have whole-number entries, so the truncation drops nothing for ordinary
// indices.
void apply_operator(const matrix_3x3& op, int h, int k, int l, int out[3]) {
  for (int r = 0; r < 3; ++r)
    out[r] = static_cast<int>(op.mat[r].vec[0] * h + op.mat[r].vec[1] * k + op.mat[r].vec[2] * l);
}

namespace {

bool smaller(const int a[3], const int b[3]) {
  if (a[0] != b[0]) return a[0] < b[0];
  if (a[1] != b[1]) return a[1] < b[1];
  return a[2] < b[2];
}

}  // namespace

namespace {

// The smallest equivalent, the operator giving it and how many give it.
int smallest_equivalent(const std::vector<matrix_3x3>& ops, int h, int k, int l, int best[3],
                        int& oper) {
  best[0] = h;
  best[1] = k;
  best[2] = l;
  oper = 0;
  // Starts at 0 because the triple itself is counted only when an operator, such as the identity,
  // reproduces it. A strictly smaller triple restarts the count at 1.
  int count = 0;
  for (int i = 0; i < static_cast<int>(ops.size()); ++i) {
    int t[3];
    apply_operator(ops[i], h, k, l, t);
    if (smaller(t, best)) {
      best[0] = t[0];
      best[1] = t[1];
      best[2] = t[2];
      oper = i;
      count = 1;
    } else if (t[0] == best[0] && t[1] == best[1] && t[2] == best[2]) {
      ++count;
    }
  }
  return count;
}

}  // namespace

int reduced_hkl_2(const std::vector<matrix_3x3>& ops, int h, int k, int l, int& hr, int& kr,
                  int& lr, int& oper) {
  int best[3];
  smallest_equivalent(ops, h, k, l, best, oper);
  hr = best[0];
  kr = best[1];
  lr = best[2];
  return static_cast<int>(ops.size());
}

// With "h, k, l" and "-h, k, -l" plus negatives, (1, 2, 3) reduces to (-1, -2, -3) by operator 2
// alone, while (1, 0, 3) reaches (-1, 0, -3) by operators 1 and 2 and gives -1.
int reduced_hkl_3(const std::vector<matrix_3x3>& ops, int h, int k, int l) {
  int best[3], oper = 0;
  return smallest_equivalent(ops, h, k, l, best, oper) >= 2 ? -1 : oper;
}

PointGroup point_group_from_lines(const std::vector<std::string>& lines, std::FILE* log) {
  PointGroup pg;
  for (const std::string& l : lines) {
    pg.names.push_back(l);
    pg.ops.push_back(parseHKL(l));
  }
  // Must be set before the Friedel step, which sizes and fills ops from it.
  pg.n = static_cast<int>(lines.size());
  add_friedels_to_symmetry(pg);
  complete_point_group(pg, log);
  return pg;
}

Reduced reduce_observation(const PointGroup& pg, int h, int k, int l) {
  Reduced r{};
  int oper = 0;
  reduced_hkl_2(pg.ops, h, k, l, r.hr, r.kr, r.lr, oper);
  // Tested before the sign, since operators of both signs can give a centric reflection's smallest
  // triple and the letter would then depend on their order.
  if (check_if_centric(r.hr, r.kr, r.lr, pg.centric_list)) r.sign = 'C';
  else r.sign = pg.sign.empty() ? '+' : pg.sign[oper];
  return r;
}

float cell_volume(const matrix_3x3& m) {
  float d;
  determinant_3_3(flat(m), &d);
  return d;
}

}  // namespace kyp::scaling
