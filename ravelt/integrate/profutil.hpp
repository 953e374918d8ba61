// Small routines on boxes and standard profiles: moments (BOXMOM, PROFMOM),
// the weighted-profile ratio (BOXRATIO) and
// accumulation (PROFACC), the profile gradient (PROFGRAD), the area limits in
// mm (BOXMM) and the scaling of a summed profile (PROFFAC).
#pragma once

#include <array>

#include "eval.hpp"
#include "integ.hpp"

namespace rav::integrate {

using Moments = std::array<float, 4>;  // sum p v, sum q v, sum v, sum v^2

// Moments over the peak (mask > 0) and over every pixel not in `excl`;
// nlowpk counts peak pixels of value 499 or less.
void BOXMOM(const geometry::Raster& r, const int* mask, const PixList& excl, const int* v,
            Moments& peak, Moments& usable, int& nlowpk);
// Rescales v in place (v' = trunc((v/S + P) F + 0.5), F = 10000/(10000/S + P)), then the moments.
void PROFMOM(int* v, const geometry::Raster& r, const int* mask, const PixList& excl, float S,
             float P, Moments& peak, Moments& usable);
// A = A / B, then scaled so that the largest ratio over mask 1 is 10000
// (left unscaled when no pixel of mask 1 has a positive ratio; B = 0 gives 0).
void BOXRATIO(const geometry::Raster& r, float* A, const float* B, const int* mask);
// Adds one reflection of intensity I and plane (a, b, c) to the weighted sums,
// the current profile `prof` (of the overall raster NXS x NYS, total `ptotal`)
// giving the expected shape; each pixel is weighted by the inverse of its
// counting variance, the counts above the ADC offset `adc`.
void PROFACC(const int* v, const geometry::Raster& r, float I, float a, float b, float c,
             const int* prof, int nxs, int nys, float ptotal, float* num, float* den,
             float adc = 0.0f);
// The profile gradient: the larger of the mean outward falls (PROFSLOPE) of
// the profile's central line along X (half-width NX/2, rim NRX) and along Y
// (NY/2, NRY); the profile in box order.
float PROFGRAD(const int* prof, const geometry::Raster& r);
// A flat profile: 1000 on every peak pixel of the mask, 0 elsewhere.
void FLATPROF(int* prof, const geometry::Raster& r, const int* mask);
// Limits of area k in mm (nearest integers): XMIN, XMAX, YMIN, YMAX.
std::array<int, 4> BOXMM(const std::array<std::array<int, 2>, NPROFSLOTS + 1>& xlim,
                         const std::array<std::array<int, 2>, NPROFSLOTS + 1>& ylim, int k);
// Subtracts the plane (a, b, c) from a summed box, takes the smallest value
// (offset) and the largest peak value, and scales to a range of 10000:
// prof = nint((v - offset) 10000 / (largest - offset)); scale = 10000 / (largest - offset).
void PROFFAC(const float* summed, const geometry::Raster& r, const int* mask, float a, float b,
             float c, int* prof, float& scale, float& offset);

}  // namespace rav::integrate
