// By-reference entry of the general Gauss-Jordan inverter. It stands in a
// unit of its own so that a program with its own inverter of that name links
// only one of them.
#include "mat_inversion.hpp"

namespace kyp {
extern int matinv0_singular_count;
}

extern "C" void MATINV0(double* a, int* lda, int* n, double* b, int* m, double* determ) {
  *determ = kyp::matinv0(a, *lda, *n, b, *m, kyp::matinv0_singular_count);
}
