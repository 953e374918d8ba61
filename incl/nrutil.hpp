// Allocation with index ranges (Numerical Recipes conventions), the suite's
// allocation helper, the by-reference sort front end and small services.
//
// An index-range vector is usable at lo..hi and also at lo-1 (one spare
// element in front); a matrix is an array of row pointers into one block.
// Every allocator ends the program through nrerror when memory runs out.
#pragma once

#include <cstddef>
#include <limits>
#include <new>
#include <stdexcept>
#include <vector>

namespace kyp {

// "Numerical Recipes run-time error..." report on standard error, exit 1.
[[noreturn]] void nrerror(const char* message);

float* vector(long lo, long hi);
int* ivector(long lo, long hi);
unsigned char* cvector(long lo, long hi);
unsigned long* lvector(long lo, long hi);
double* dvector(long lo, long hi);
float** matrix(long rlo, long rhi, long clo, long chi);
double** dmatrix(long rlo, long rhi, long clo, long chi);
int** imatrix(long rlo, long rhi, long clo, long chi);
// Row pointers into an existing array of (rhi-rlo+1) rows of (chi-clo+1).
float** convert_matrix(float* a, long rlo, long rhi, long clo, long chi);
float*** f3tensor(long rlo, long rhi, long clo, long chi, long dlo, long dhi);

void free_vector(float* v, long lo, long hi);
void free_ivector(int* v, long lo, long hi);
void free_cvector(unsigned char* v, long lo, long hi);
void free_lvector(unsigned long* v, long lo, long hi);
void free_dvector(double* v, long lo, long hi);
void free_matrix(float** m, long rlo, long rhi, long clo, long chi);
void free_dmatrix(double** m, long rlo, long rhi, long clo, long chi);
void free_imatrix(int** m, long rlo, long rhi, long clo, long chi);
void free_submatrix(float** m, long rlo, long rhi, long clo, long chi);
void free_convert_matrix(float** m, long rlo, long rhi, long clo, long chi);
void free_f3tensor(float*** t, long rlo, long rhi, long clo, long chi, long dlo, long dhi);

// malloc that never returns without a block: on failure prints
// "\n Fatal memory allocation error in routine %s for variable %s of size
// %d bytes\n" on standard error and exits with status 1. Release with free.
void* kyp_malloc(const char* routine, const char* variable, int size);

// kyp_malloc's failure: the same message for `size` bytes and exit status 1.
[[noreturn]] void kyp_allocation_failed(const char* routine, const char* variable, long long size);

// Runs an allocating step (a work array made or grown) under kyp_malloc's
// rule: when memory runs out the program ends with its message naming the
// routine, the variable and `size` bytes, never with an exception.
template <class Step>
decltype(auto) kyp_allocate(const char* routine, const char* variable, long long size,
                            Step&& step) {
  try {
    return step();
  } catch (const std::bad_alloc&) {
    kyp_allocation_failed(routine, variable, size);
  } catch (const std::length_error&) {
    kyp_allocation_failed(routine, variable, size);
  }
}

// A work array of `count` elements set to `value`, allocated under
// kyp_malloc's rule.
template <class T>
std::vector<T> kyp_vector(const char* routine, const char* variable, std::size_t count,
                          const T& value = T()) {
  const long long limit = std::numeric_limits<long long>::max() / static_cast<long long>(sizeof(T));
  const long long bytes = count > static_cast<std::size_t>(limit)
                              ? std::numeric_limits<long long>::max()
                              : static_cast<long long>(count * sizeof(T));
  return kyp_allocate(routine, variable, bytes, [&] { return std::vector<T>(count, value); });
}

// Comparison routines of the sort front end (keys set by qsort_frontend_).
int intcom_plu(const void* a, const void* b);
int fltcom_plu(const void* a, const void* b);
int intcom_min(const void* a, const void* b);
int fltcom_min(const void* a, const void* b);

// dst = the first blank- or tab-delimited word of src.
void util_copy_strip(char* dst, const char* src);
// dst (at least 4 characters) = n as three digits with leading zeros;
// values outside 0..999 are clamped into that range.
void util_3digit(char* dst, int n);

}  // namespace kyp

extern "C" {
// Sorts count records of size bytes in place by the 4-byte keys at word
// positions first..last (from 1; downwards when last < first), integers for
// key type 1, reals otherwise; always ascending. Returns 0, or 1 with the
// records untouched (message on standard output) when more than ten keys
// are asked for or a key lies outside the record.
int qsort_frontend_(void* records, int* count, int* size, int* key_type, int* first, int* last);
// Three report lines on standard output; returns.
void xfubar_(const char* msg1, int* ival, const char* msg2, int len1, int len2);
}
