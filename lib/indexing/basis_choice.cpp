// Basis choice, best orientation matrix and indexing statistics.
#include "basis_choice.hpp"

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "cryst_matrix.hpp"
#include "diffraction_geometry.hpp"
#include "nrutil.hpp"
#include "output_file.hpp"

namespace kyp {
namespace {

vector3 vec(const t_vector& t) { return {t.x, t.y, t.z}; }

// The columns of `om` span the lattice of the indexed points, so the inverse of their volume is
// that of the direct cell: three perpendicular columns of length 0.01 give 1 / 0.000001 = 1000000.
float direct_volume(const matrix3& om) {
  return 1.0f / vec_volumef(om.col[0], om.col[1], om.col[2]);
}

}  // namespace

// Tries each triple l < m < k of list[0..last], `last` included, in the order (0,1,2), (0,1,3),
// (0,2,3), (1,2,3) and so on. Once `max` matrices are built the rest is dropped, so entries early
// in the list are favoured. With `last` below 2 there is no triple and the result is 0.
int choose_non_lin(int last, const t_vector* list, int max, matrix3* out) {
  int built = 0;
  for (int k = 2; k <= last; ++k) {
    for (int l = 0; l <= k - 2; ++l) {
      for (int m = l + 1; m <= k - 1; ++m) {
        if (built >= max) return built;
        const float lk = list[k].length;
        const float ll = list[l].length;
        const float lm = list[m].length;
        // step 2: the cell they span must not be too flat
        const float v = vec_volumef(vec(list[k]), vec(list[l]), vec(list[m]));
        // Dividing the volume by the three lengths leaves a pure shape measure, 1 for
        // perpendicular vectors and 0 for coplanar ones. The negated test also rejects zero-length
        // vectors and NaN.
        if (!(v > 0.2f * lk * ll * lm)) continue;
        // step 3: longest A, middle B, shortest C
        int a = 0;
        int b = 0;
        int c = 0;
        // Sorts the three by length with at most three comparisons. For lk = 50, ll = 80, lm = 60
        // the second branch gives a = l, b = m, c = k.
        if (ll < lk) {
          if (lk > lm) {
            a = k;
            if (ll > lm) {
              b = l;
              c = m;
            } else {
              b = m;
              c = l;
            }
          } else {
            a = m;
            b = k;
            c = l;
          }
        } else if (ll > lm) {
          a = l;
          if (lk > lm) {
            b = k;
            c = m;
          } else {
            b = m;
            c = k;
          }
        } else {
          a = m;
          b = l;
          c = k;
        }
        // step 4
        om_from_vectors(vec(list[c]), vec(list[b]), vec(list[a]), &out[built]);
        ++built;
      }
    }
  }
  return built;
}

// Both arrays hold three values per point, and a point counts only if all three are within `tol`.
// With tol 0.2, (1.1, 2.0, -0.9) against (1, 2, -1) counts, while (1.1, 2.3, -0.9) does not.
int num_ok_hkl(const float* frac, int n, const int* ints, float tol) {
  int ok = 0;
  for (int i = 0; i < n; ++i) {
    const float* f = frac + 3 * i;
    const int* h = ints + 3 * i;
    if (std::fabs(f[0] - static_cast<float>(h[0])) < tol &&
        std::fabs(f[1] - static_cast<float>(h[1])) < tol &&
        std::fabs(f[2] - static_cast<float>(h[2])) < tol)
      ++ok;
  }
  return ok;
}

// Each pass scans the unused matrices, takes the best one and fills the next slot of `index`,
// `indexed` and `rms`, which need room for `wanted` entries. The result is the number of slots
// filled; it is smaller than `wanted` when the matrices run out or none of those left indexes a
// point.
int choose_best_om(int count, const matrix3* matrices, int n, const vector3* points,
                   const index_spot* spots, int wanted, int* index, int* indexed, float* rms,
                   const index_geometry* geometry) {
  std::vector<int> ints =
      kyp_vector<int>("choose_best_om", "hkl",
                      static_cast<std::size_t>(3) * static_cast<std::size_t>(n > 0 ? n : 0));
  std::vector<float> frac = kyp_vector<float>("choose_best_om", "hkl_calc", ints.size());
  std::vector<bool> used(static_cast<std::size_t>(count > 0 ? count : 0), false);
  int selected = 0;
  while (selected < wanted) {
    // step 1
    indexed[selected] = 0;
    rms[selected] = 0.0f;
    int first = 0;
    while (first < count && used[first]) ++first;
    if (first >= count) return selected;
    int best = -1;
    int best_count = 0;
    float best_volume = direct_volume(matrices[first]);
    // step 2
    for (int i = first; i < count; ++i) {
      if (used[i]) continue;
      // A failed xyz_2_hkl leaves `ok` at 0, so such a matrix cannot be chosen.
      int ok = 0;
      if (n > 0 && xyz_2_hkl(matrices[i], points, n, ints.data(), frac.data()) == 0)
        ok = num_ok_hkl(frac.data(), n, ints.data(), INDEX_TOLERANCE);
      const float volume = direct_volume(matrices[i]);
      // More indexed points are required, but a small gain must not buy a much larger cell, which
      // fits more points by chance. Against 40 points at volume 100000, 45 points win at 150000
      // but not at 200000, where 51 would be needed.
      if (ok > best_count && (ok - best_count > 10 || volume < 1.6f * best_volume)) {
        best = i;
        best_count = ok;
        best_volume = volume;
      }
    }
    // step 3
    if (best_count <= 0 || best < 0) return selected;
    // step 4
    used[best] = true;
    bool duplicate = false;
    for (int s = 0; s < selected && !duplicate; ++s) {
      const matrix3& other = matrices[index[s]];
      bool same = true;
      for (int r = 0; r < 3 && same; ++r) {
        const vector3 u = matrices[best].col[r];
        const vector3 w = other.col[r];
        const float lu = vec_lenf(u);
        const float lw = vec_lenf(w);
        const float cosine = scalar_prodf(u, w) / (lu * lw);
        same = std::fabs(lu - lw) <= 0.01f && std::fabs(cosine) >= 0.1f;
      }
      duplicate = same;
    }
    // The slot stays free and the next pass tries again. The duplicate is already marked used, so
    // the loop cannot pick it a second time.
    if (duplicate) continue;
    // step 5
    index[selected] = best;
    indexed[selected] = best_count;
    rms[selected] = posn_error_indexed_ref(matrices[best], n, points, spots, INDEX_TOLERANCE,
                                           *geometry, geometry->wavelength);
    ++selected;
  }
  return selected;
}

// Returns the root mean square distance between observed and predicted spot positions, over the
// points that `om` indexes within `tol`. The side file is written on each call, even if the matrix
// cannot be inverted; it then has only its first line and the result is 0.
float posn_error_indexed_ref(matrix3 om, int n, const vector3* points, const index_spot* spots,
                             float tol, index_geometry geometry, float wavelength) {
  // step 1
  std::string text = "KYP-PF A2.0\n";
  char line[96];
  // step 2
  matrix3 inv;
  double sum = 0.0;
  int used = 0;
  if (invert_3x3(om, &inv) == 0) {
    for (int i = 0; i < n; ++i) {
      // step 3
      vector3 f;
      mat_vec_mul_3x3(inv, points[i], &f);
      const float h = std::nearbyint(f.x);
      const float k = std::nearbyint(f.y);
      const float l = std::nearbyint(f.z);
      if (!(std::fabs(f.x - h) < tol && std::fabs(f.y - k) < tol && std::fabs(f.z - l) < tol))
        continue;
      // The origin (0, 0, 0) is no reflection, and points close to it would round to it under any
      // matrix.
      if (h == 0.0f && k == 0.0f && l == 0.0f) continue;
      // step 4
      vector3 r;
      // The prediction starts from the exact lattice point, not the measured one, so the distance
      // shows how well the matrix fits.
      mat_vec_mul_3x3(om, {h, k, l}, &r);
      float pos[2];
      float phi = 0.0f;
      int flag = 0;
      float lab[3];
      if (xyz_2_rs_single(r, geometry, wavelength, &spots[i].phi_start, &spots[i].phi_end, pos,
                          &phi, &flag, lab) == EWALD_NEVER)
        continue;
      // step 5
      std::snprintf(line, sizeof line, "%1.1f %1.1f %f\n", spots[i].x, spots[i].y, phi);
      text += line;
      const double dx = spots[i].x - pos[0];
      const double dy = spots[i].y - pos[1];
      sum += dx * dx + dy * dy;
      ++used;
    }
  }
  // step 6: a side file; a failure to write it is reported (and fails the
  // program at its end) without stopping the indexing
  if (std::string why; !write_output_file(PEAKS_WITH_PHIS_FILE, text, why))
    note_output_failure(why);
  // Divides by used - 1, so distances 3 and 4 give sqrt(25 / 1) = 5. A single spot needs its own
  // case to avoid a division by zero. A result of 0 can also mean that no spot was used.
  if (used >= 2) return std::sqrt(static_cast<float>(sum / (used - 1)));
  if (used == 1) return std::sqrt(static_cast<float>(sum));
  return 0.0f;
}

// Both arrays hold four floats per spot, of which only the first two, the position, are read. The
// means are of absolute offsets, while sum_sq is a plain total: offsets (1, -2) and (-3, 0) give
// 2, 1 and 14.
void calc_dr_ds(const float* observed, const float* calculated, int n, float* mean_dx,
                float* mean_dy, float* sum_sq) {
  double sx = 0.0;
  double sy = 0.0;
  double s2 = 0.0;
  int pairs = 0;
  for (int i = 0; i < n; ++i) {
    const float* o = observed + 4 * i;
    const float* c = calculated + 4 * i;
    // A calculated position of exactly (0, 0) is taken as no prediction and left out of the pair
    // count too.
    if (c[0] == 0.0f && c[1] == 0.0f) continue;
    const double dx = o[0] - c[0];
    const double dy = o[1] - c[1];
    sx += std::fabs(dx);
    sy += std::fabs(dy);
    s2 += dx * dx + dy * dy;
    ++pairs;
  }
  *mean_dx = pairs > 0 ? static_cast<float>(sx / pairs) : 0.0f;
  *mean_dy = pairs > 0 ? static_cast<float>(sy / pairs) : 0.0f;
  *sum_sq = static_cast<float>(s2);
}

}  // namespace kyp
