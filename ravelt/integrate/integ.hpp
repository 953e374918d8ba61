// Integration of one measurement box: summation (INTEG, INTEG3) and profile
// fitting (INTEG2), with the 4x4 helpers MINV4, MATVEC4 and PIXOVERLAP.
//
// Results go into ASPOT (see eval.hpp): 1 intensity (-9999 when the box
// failed), 2 background under the peak less the ADC offset, 3 RMSBG, 4 and 5
// centroid offsets, 6..8 background sums, 9..11 plane, 12 DIFFMAX, 13
// profile-fitted intensity, 14 peak residual sum, 15 background pixels
// rejected, 16 variance of the fitted intensity.
//
// How to use (profile fitting of a reflection):
//   Integ2In in;  in.box = pixels; in.prof = profile; in.raster = r; in.mask = mask;
//   in.profrej = &rejected; in.msums = ms; in.pqsums = pq; in.pqinv = inv;
//   in.psums = peak_sums; in.scalesums = all_sums; in.fullfit = true; ...
//   Integ2Out out;
//   INTEG2(env, in, out, aspot);   // aspot[1] summation, aspot[13] profile-fitted
#pragma once

#include <array>

#include "eval.hpp"

namespace rav::integrate {

using Sums4 = std::array<float, 4>;  // sum P p, sum P q, sum P, sum P^2

// Summation with the orthogonal first plane; psign multiplies the p centroid.
void INTEG(KernelEnv& env, const int* box, const geometry::Raster& r, const int* mask,
           const Sums6& msums, int psign, bool centroid, float& bgsig, PixList& rej, Sums6& pqsums,
           int graddiv, Aspot& a);

// Summation for profile and reflection boxes; with `rejflag` the first plane
// is pqinv * SPQOD.
void INTEG3(KernelEnv& env, const int* box, const geometry::Raster& r, const int* mask,
            const Sums6& msums, const Sums6& pqsums, const Mat9& pqinv, bool rejflag, PixList& rej,
            float& bgsig, bool print, Aspot& a);

struct Integ2In {
  const int* box = nullptr;   // pixel values
  const int* prof = nullptr;  // IPROF, box order
  geometry::Raster raster;
  const int* mask = nullptr;
  const PixList* profrej = nullptr;  // the profile's rejected background pixels
  const PixList* overlap = nullptr;  // overlapped peak pixels (may be null)
  Sums6 msums{};
  Sums6 pqsums{};    // the profile's PQSUMS
  Mat9 pqinv{};      // the profile's PQSUMINV
  Sums4 psums{};     // profile sums over the peak pixels
  Sums4 scalesums{}; // profile sums over every pixel not rejected ([2] the profile total)
  int psign = 1;
  int nprofrej = 0;  // pixels in the profile's rejected list
  float bgsig = 3.0f;
  bool fullfit = true;
  int partpct = 100;  // partiality percentage
  bool weight = true;
  bool ovflag = false;
  int ovcut = 0;
  bool nullflag = false;
  int boxcode = 0;
  float wdlim1 = 20.0f, wdlim2 = 20.0f, wdlim3 = 1000.0f;
  // The squared relative error of the scaled profile at a pixel (the
  // detector error factor squared): the poor-fit test of the peak pixels
  // takes it into the pixel's expected error beside the counting noise.
  float moderr2 = 0.0f;
  bool dump = false;
  bool peakonly = false;
  float outl = 0.0f;
  int outlow = 0, outhigh = 0;
  bool deconv = false;
  int ix = 0, iy = 0;  // the spot's pixel coordinates (for the background listing)
};

struct Integ2Out {
  PixList poorfit;  // peak pixels rejected for poor fit
  PixList rej;      // background outliers of EVAL
  int status = 0;   // 1: fewer than 5 pixels in the weighted fit
  // The counting variance of the fitted intensity a[13] under the fit's
  // weights (a[16] scales it by the fit's residuals, which take up any
  // misfit of the profile's shape as well); 0 without a weighted fit.
  double varcount = 0;
  // The part of varcount not from the spot's own counts (its background's
  // and the plane's), for a partial's fit; 0 otherwise.
  double varbg = 0;
  // Where a neighbour's peak covers some of the peak pixels (the overlap
  // list): the summation over the peak pixels it leaves free, above the
  // summation's plane, their count, and the profile's share of its peak
  // sum on them (0 without an overlap list or a profile).
  double free_sum = 0;
  int free_npk = 0;
  double free_share = 0;
};

void INTEG2(KernelEnv& env, const Integ2In& in, Integ2Out& out, Aspot& a);

// DUMP SPOT under DEBUG INTEG3: the box (flags from the mask, the outliers
// of `maskrej` as "$") and the box less its plane a[9..11].
void REFDUMP(KernelEnv& env, const int* box, const geometry::Raster& r, const int* mask,
             const PixList& maskrej, const Aspot& a);

// The printouts of a profile fit (each a FLAGDUMP with the mask and the
// three lists): the box, the box less its plane a[9..11], the profile scaled
// by a[13] over the peak profile sum, their difference and sqrt(w) times it.
void FITDUMP(KernelEnv& env, const int* box, const int* prof, const geometry::Raster& r,
             const int* mask, const Sums4& psums, const PixList* outliers,
             const PixList* overlap, const PixList* poorfit, const Aspot& a);

// Inverse by cofactors; false (inverse untouched) when |det| < 1e-7.
bool MINV4(const std::array<double, 16>& m, std::array<double, 16>& inv);
void MATVEC4(std::array<double, 4>& out, const std::array<double, 16>& m,
             const std::array<double, 4>& v);

// Marks pixels next to excluded (0) or overlapped (2) pixels with -1; mode 2
// also marks pixels next to those with -2.
void PIXOVERLAP(int mode, int* lmask, int nx, int ny);

}  // namespace rav::integrate
