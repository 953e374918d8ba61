// Single-precision products through BLAS. They stand in a unit of their own:
// only a program that calls them links the BLAS library (whose threads
// would otherwise start in every program of the suite).
#include "mat_inversion.hpp"

extern "C" {
void sgemm_(const char* transa, const char* transb, const int* m, const int* n, const int* k,
            const float* alpha, const float* a, const int* lda, const float* b, const int* ldb,
            const float* beta, float* c, const int* ldc);
void sgemv_(const char* trans, const int* m, const int* n, const float* alpha, const float* a,
            const int* lda, const float* x, const int* incx, const float* beta, float* y,
            const int* incy);
}

namespace kyp {

void mat_mul_matT(const float* a, int m, int n, float* c) {
  const float alpha = 1.0f, beta = 0.0f;
  sgemm_("t", "n", &n, &n, &m, &alpha, a, &m, a, &m, &beta, c, &n);
}

void matT_mul_vec(const float* a, int m, int n, const float* x, float* y) {
  // A is m rows by n columns (leading dimension m), as in mat_mul_matT.
  const float alpha = 1.0f, beta = 0.0f;
  const int inc = 1;
  sgemv_("t", &m, &n, &alpha, a, &m, x, &inc, &beta, y, &inc);
}

}  // namespace kyp
