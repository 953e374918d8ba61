// Single-precision real fast Fourier transform in the by-reference form of
// the FFTPACK package (P. N. Swarztrauber, "Vectorizing the FFTs", in
// Parallel Computations, G. Rodrigue ed., Academic Press 1982).
//
// All arguments are passed by address. Lengths are any positive integer.
//
// Work array `wsave` of the real transforms: at least 2n + 15 floats.
//   wsave[0 .. n-1]      scratch of the transform
//   wsave[n .. 2n-1]     trigonometric table
//   wsave[2n .. 2n+14]   factor table, stored as 32-bit integers: n, the
//                        number of factors nf, then the factors in the order
//                        the initialisation found them.
// The quarter-wave cosine transforms and the simplified transform need
// 3n + 15 floats.
//
// Coefficient layout of the forward transform (0-based, unscaled):
//   r[0]                 sum of all inputs
//   r[2k-1], r[2k]       sum x_j cos(2 pi j k / n), -sum x_j sin(2 pi j k / n)
//                        for k = 1 .. (n-1)/2
//   r[n-1] (n even)      x_0 - x_1 + x_2 - ...
// The backward transform is the unnormalised inverse: rfftb(rfftf(x)) = n x.
#pragma once

namespace kyp::fft {

// Factor table accessors (the table lives in float storage).
int factor_entry(const float* ifac, int i);
void set_factor_entry(float* ifac, int i, int value);

}  // namespace kyp::fft

extern "C" {
// Initialises wsave for length n (nothing for n = 1).
int rffti_(int* n, float* wsave);
// Factorises n into ifac and fills the trigonometric table wa.
int rffti1_(int* n, float* wa, float* ifac);
// Forward transform of r in place (nothing for n = 1).
int rfftf_(int* n, float* r, float* wsave);
// Backward (synthesis) transform of r in place (nothing for n = 1).
int rfftb_(int* n, float* r, float* wsave);
int rfftb1_(int* n, float* c, float* ch, float* wa, float* ifac);
// Quarter-wave cosine transforms: forward
//   x_i = x_1 + sum_{k=2..n} 2 x_k cos((2i-1)(k-1) pi / 2n)
// and backward
//   x_i = sum_{k=1..n} 4 x_k cos((2k-1)(i-1) pi / 2n)   (1-based indices).
int cosqi_(int* n, float* wsave);
int cosqf_(int* n, float* x, float* wsave);
int cosqb_(int* n, float* x, float* wsave);
int cosqf1_(int* n, float* x, float* w, float* xh);
int cosqb1_(int* n, float* x, float* w, float* xh);
// Simplified transform: mean azero and the n/2 cosine and sine coefficients
// a, b (b[n/2 - 1] = 0 for even n); ezfftb is its inverse.
int ezffti_(int* n, float* wsave);
int ezfft1_(int* n, float* wa, float* ifac);
int ezfftf_(int* n, float* r, float* azero, float* a, float* b, float* wsave);
int ezfftb_(int* n, float* r, float* azero, float* a, float* b, float* wsave);
// Quick self-test with n = 36: prints " FFTPACK TEST SUCCESSFUL" (ierror 0)
// or " FFTPACK TEST UNSUCCESSFUL" (ierror 1) on standard output.
int tfftpk_(int* ierror);
}
