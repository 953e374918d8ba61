// Allocation with arbitrary index ranges, after the utilities of Press et
// al., Numerical Recipes in C, 2nd ed.: one spare element in front of every
// block, matrices as row pointers into one contiguous block.
#include "nrutil.hpp"

#include <cstdio>
#include <cstdlib>

namespace kyp {

// Allocation and release both shift by this amount, so every pair must use the same value.
constexpr long NR_END = 1;

// Does not return: the process ends with status 1. The allocators below therefore go on without a
// second null check.
void nrerror(const char* message) {
  std::fprintf(stderr, "Numerical Recipes run-time error...\n");
  std::fprintf(stderr, "%s\n", message);
  std::fprintf(stderr, "...now exiting to system...\n");
  std::exit(1);
}

namespace {

// Returns a pointer shifted so that v[lo] to v[hi] are the usable elements, which are not
// initialised. For lo = 1, hi = 3 it allocates 4 elements and the shifts cancel, so index 1 is the
// block's second element and index 0 the spare one.
template <class T>
T* range_vector(long lo, long hi, const char* message) {
  const long count = hi - lo + 1 + NR_END;
  // A range with hi far below lo gives a count of zero or less; one element is then allocated, so
  // the size never turns negative.
  T* v = static_cast<T*>(std::malloc(static_cast<size_t>(count > 0 ? count : 1) * sizeof(T)));
  if (!v) nrerror(message);
  return v - lo + NR_END;
}

// Undoes the shift to get back the address malloc returned, so lo must be the value used at
// allocation. The upper bound plays no part.
template <class T>
void free_range_vector(T* v, long lo) {
  std::free(v + lo - NR_END);
}

// Makes two blocks, the row pointers and the elements. Rows 1 to 3 by columns 1 to 4 take 3 + 1
// pointers and 12 + 1 elements. At least one row is required, because m[rlo] is written
// unconditionally.
template <class T>
T** range_matrix(long rlo, long rhi, long clo, long chi) {
  const long nrow = rhi - rlo + 1, ncol = chi - clo + 1;
  T** m = static_cast<T**>(std::malloc(static_cast<size_t>(nrow + NR_END) * sizeof(T*)));
  if (!m) nrerror("allocation failure 1 in matrix()");
  m += NR_END;
  m -= rlo;
  m[rlo] = static_cast<T*>(std::malloc(static_cast<size_t>(nrow * ncol + NR_END) * sizeof(T)));
  if (!m[rlo]) nrerror("allocation failure 2 in matrix()");
  m[rlo] += NR_END;
  m[rlo] -= clo;
  // Each row starts ncol elements after the one before, so the whole matrix can also be walked as
  // one array from &m[rlo][clo].
  for (long i = rlo + 1; i <= rhi; ++i) m[i] = m[i - 1] + ncol;
  return m;
}

template <class T>
void free_range_matrix(T** m, long rlo, long clo) {
  // The elements go first, as their address is held in the row-pointer block that the next line
  // releases.
  std::free(m[rlo] + clo - NR_END);
  std::free(m + rlo - NR_END);
}

}  // namespace

float* vector(long lo, long hi) {
  return range_vector<float>(lo, hi, "allocation failure in vector()");
}
int* ivector(long lo, long hi) {
  return range_vector<int>(lo, hi, "allocation failure in ivector()");
}
unsigned char* cvector(long lo, long hi) {
  return range_vector<unsigned char>(lo, hi, "allocation failure in cvector()");
}
unsigned long* lvector(long lo, long hi) {
  return range_vector<unsigned long>(lo, hi, "allocation failure in lvector()");
}
double* dvector(long lo, long hi) {
  return range_vector<double>(lo, hi, "allocation failure in dvector()");
}
float** matrix(long rlo, long rhi, long clo, long chi) {
  return range_matrix<float>(rlo, rhi, clo, chi);
}
double** dmatrix(long rlo, long rhi, long clo, long chi) {
  return range_matrix<double>(rlo, rhi, clo, chi);
}
int** imatrix(long rlo, long rhi, long clo, long chi) {
  return range_matrix<int>(rlo, rhi, clo, chi);
}

// Lays row pointers over the caller's array without copying, so writes through the matrix change
// a. With rows 1 to 2 and columns 1 to 3, m[2][1] is a[3]. The array must outlive the matrix and
// stays the caller's to release.
float** convert_matrix(float* a, long rlo, long rhi, long clo, long chi) {
  const long nrow = rhi - rlo + 1, ncol = chi - clo + 1;
  float** m =
      static_cast<float**>(std::malloc(static_cast<size_t>(nrow + NR_END) * sizeof(float*)));
  if (!m) nrerror("allocation failure in convert_matrix()");
  m += NR_END;
  m -= rlo;
  for (long i = 0; i < nrow; ++i) m[rlo + i] = a + i * ncol - clo;
  return m;
}

// Uses three blocks: row pointers, column pointers and one contiguous run of elements. Both lower
// levels hang on the first row, so t[rlo] and t[rlo][clo] must be set before the loops derive the
// rest.
float*** f3tensor(long rlo, long rhi, long clo, long chi, long dlo, long dhi) {
  const long nrow = rhi - rlo + 1, ncol = chi - clo + 1, ndep = dhi - dlo + 1;
  float*** t =
      static_cast<float***>(std::malloc(static_cast<size_t>(nrow + NR_END) * sizeof(float**)));
  if (!t) nrerror("allocation failure 1 in f3tensor()");
  t += NR_END;
  t -= rlo;
  t[rlo] =
      static_cast<float**>(std::malloc(static_cast<size_t>(nrow * ncol + NR_END) * sizeof(float*)));
  if (!t[rlo]) nrerror("allocation failure 2 in f3tensor()");
  t[rlo] += NR_END;
  t[rlo] -= clo;
  t[rlo][clo] = static_cast<float*>(
      std::malloc(static_cast<size_t>(nrow * ncol * ndep + NR_END) * sizeof(float)));
  if (!t[rlo][clo]) nrerror("allocation failure 3 in f3tensor()");
  t[rlo][clo] += NR_END;
  t[rlo][clo] -= dlo;
  for (long j = clo + 1; j <= chi; ++j) t[rlo][j] = t[rlo][j - 1] + ndep;
  for (long i = rlo + 1; i <= rhi; ++i) {
    t[i] = t[i - 1] + ncol;
    // Skips a full row of the previous index: with 3 columns of depth 4, each row begins 12
    // elements further on. t[i] has to be set first, since this stores through it.
    t[i][clo] = t[i - 1][clo] + ncol * ndep;
    for (long j = clo + 1; j <= chi; ++j) t[i][j] = t[i][j - 1] + ndep;
  }
  return t;
}

// The unnamed upper bounds in these functions are accepted but not used; the lower bounds must
// match those of the allocation.
void free_vector(float* v, long lo, long) { free_range_vector(v, lo); }
void free_ivector(int* v, long lo, long) { free_range_vector(v, lo); }
void free_cvector(unsigned char* v, long lo, long) { free_range_vector(v, lo); }
void free_lvector(unsigned long* v, long lo, long) { free_range_vector(v, lo); }
void free_dvector(double* v, long lo, long) { free_range_vector(v, lo); }
void free_matrix(float** m, long rlo, long, long clo, long) { free_range_matrix(m, rlo, clo); }
void free_dmatrix(double** m, long rlo, long, long clo, long) { free_range_matrix(m, rlo, clo); }
void free_imatrix(int** m, long rlo, long, long clo, long) { free_range_matrix(m, rlo, clo); }
void free_submatrix(float** m, long rlo, long, long, long) { std::free(m + rlo - NR_END); }
// Releases the row pointers alone; the elements belong to the array given to convert_matrix.
void free_convert_matrix(float** m, long rlo, long, long, long) { std::free(m + rlo - NR_END); }
// Works from the elements outwards, because each block's address is stored in the next one to be
// freed.
void free_f3tensor(float*** t, long rlo, long, long clo, long, long dlo, long) {
  std::free(t[rlo][clo] + dlo - NR_END);
  std::free(t[rlo] + clo - NR_END);
  std::free(t + rlo - NR_END);
}

}  // namespace kyp
