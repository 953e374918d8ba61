// The background plane of a measurement box and its robust evaluation:
// BGSOLVE (plane from sums), BGTEST (outlier rejection against a plane), EVAL
// (plane from the lowest pixels, then rejection), MOREBG (recovery of
// rejected pixels when too few remain), and the pixel dumps BOXDUMP and
// FLAGDUMP.
//
// Box layout, masks and pixel lists: see setmask.hpp. The background at
// pixel (p, q) is A p + B q + C.
//
// How to use:
//   KernelEnv env{units, settings};                // GAIN, NULLPIX, ADCOFFSET set by the caller
//   Aspot a;                                         // ASPOT(1..18)
//   ... fill a[6..8] (sums of v p, v q, v) and a plane a[9..11]
//   int nrmax = nbg - NBGMIN; PixList rej;
//   EVAL(env, box, mask, raster, pqsums, bgsig, nrmax, 1, rej, false, false, a);
//   if (nrmax == -999) ... failed
//   a[9..11] the plane, a[17] what its constant was raised by for the
//   noise the rejection cut off
#pragma once

#include <algorithm>
#include <array>
#include <cmath>

#include "limits.hpp"
#include "ravelt/core/warnsum.hpp"
#include "ravelt/geometry/integration_settings.hpp"

namespace rav::core {
struct Units;
struct Program;
}  // namespace rav::core

namespace rav::integrate {

namespace lanes {
struct PaddedBox;
}

// The result area ASPOT, indexed from 1 (elements 1..18).
struct Aspot {
  std::array<float, 19> v{};
  float& operator[](int i) { return v[static_cast<std::size_t>(i)]; }
  float operator[](int i) const { return v[static_cast<std::size_t>(i)]; }
  void clear() { v.fill(0.0f); }
};

// A pixel list: element 0 the count n (LIST_OVERFLOW after an overflow),
// elements 1..n the 1-based pixel numbers in increasing order.
struct PixList {
  std::array<int, MAXBOX + 1> v{};
  int count() const { return v[0]; }
  int& operator[](int i) { return v[static_cast<std::size_t>(i)]; }
  int operator[](int i) const { return v[static_cast<std::size_t>(i)]; }
  void clear() { v[0] = 0; }
  const int* data() const { return v.data(); }
};

using Sums6 = std::array<float, 6>;  // PQSUMS / MSUMS, 0-based here: PQSUMS(i) is [i-1]
using Mat9 = std::array<float, 9>;   // PQSUMINV, column by column

// What the box kernels read besides their arguments, and what they report.
struct KernelEnv {
  rav::core::Units& u;
  geometry::IntegrationSettings&
      set;                   // BGFRAC, RECLEVEL, RECOVER, NBGMIN (changed in place by MOREBG)
  float GAIN = 1.0f;         // detector gain
  int NULLPIX = 0;           // pixels at or below hold no measurement
  int ADCOFFSET = 8;         // ADC offset of the scanner
  float READVAR = 0.0f;      // read-out noise variance of a pixel (counts squared) the spot search measured
  core::WarnFlags* warn = nullptr;  // end-of-run warning switches (MOREBG sets its switch)
  int warnings = 0;          // serious messages counted for the run's warning count
  int morebg_messages = 0;   // MOREBG's RECLEVEL messages printed (at most 10)
  int eval_prints = 0;       // EVAL debug blocks printed
  rav::core::Program* prog = nullptr;  // for the fatal stop (STOPRUN); unset in plain tests
  KernelEnv(rav::core::Units& units, geometry::IntegrationSettings& s) : u(units), set(s) {}
  // The counting standard deviation of a pixel value v (ADU): Poisson
  // statistics of the counts above the ADC offset, scaled by the gain (the
  // offset itself carries no counting noise).
  // A detector's read-out noise (READVAR, counts squared) adds to it.
  float counting_sd(float v) const {
    return std::sqrt(std::max(0.0f, GAIN * (v - static_cast<float>(ADCOFFSET))) + READVAR);
  }
  // Ends the run after a fatal message: STOPRUN when a program is known,
  // else the same failure end (ProgramStop) without the end-of-run report.
  [[noreturn]] void fatal();
};

// End-of-run warning switch raised when MOREBG lowers RECLEVEL.
inline constexpr int WARN_RECLEVEL = 28;

// Plane from PQSUMS and a[6..8]; sets a[9..11], RMSBG a[3], DIFFMAX a[12]
// over the background pixels not in `rej`.
void BGSOLVE(const int* box, const int* mask, const geometry::Raster& r, const PixList& rej,
             const Sums6& pqsums, Aspot& a);

// Rejects background pixels farther than `cut` from the plane a[9..11];
// takes their terms out of pqsums and a[6..8]. Count LIST_OVERFLOW at the
// 600th rejection.
void BGTEST(const int* box, const int* mask, const geometry::Raster& r, PixList& rej, Sums6& pqsums,
            float cut, Aspot& a);

// The pixel coordinates of the spot a box was cut around (IX, IY), for the
// warnings of EVAL's listing; 0 0 for boxes of no single spot.
struct SpotXY {
  int ix = 0, iy = 0;
};

// Robust background evaluation (see the file comment). `nrmax` comes back
// -999 when the box failed. The plane's constant a[11] is raised by the
// mean offset that the rejection window leaves in the counting noise it
// keeps (the skewed counts of a low background lose more of their high
// tail than of their low one); a[17] holds that amount (0 where nothing
// was cut).
void EVAL(KernelEnv& env, const int* box, const int* mask, const geometry::Raster& r, Sums6& pqsums,
          float& bgsig, int& nrmax, int graddiv, PixList& rej, bool print, bool usemask, Aspot& a,
          SpotXY at = {});
// The same on a box its caller already padded (lanes.hpp); EVAL sets the
// values of the padding.
void EVAL(KernelEnv& env, lanes::PaddedBox& box, const geometry::Raster& r, Sums6& pqsums,
          float& bgsig, int& nrmax, int graddiv, PixList& rej, bool print, bool usemask, Aspot& a,
          SpotXY at = {});

// Gives rejected background pixels of `rej` back until NBGMIN*RECLEVEL
// background pixels remain; rebuilds pqsums over every pixel whose mask is
// not 1 and that stays rejected, and pqinv from it. Lowers RECLEVEL (for the
// run) when even all listed pixels would not suffice.
void MOREBG(KernelEnv& env, const int* box, const geometry::Raster& r, const int* mask,
            PixList& rej, Sums6& pqsums, Mat9& pqinv, int boxnum);

// PQINV: the normal matrix of the six background sums, inverted (left as it
// was when singular).
void PQINV(const Sums6& pqsums, Mat9& inv);

// Prints a box, X across the page, Y up the page; mode 1: the pixels of one
// printed line lie NY apart (box order). `maxval` 0: found from the box.
void BOXDUMP(rav::core::Units& u, const int* box, int nx, int ny, int mode, int& maxval);
// As BOXDUMP with a flag character after each value: blank peak, "-"
// background, "*" mask 0, "$" outlier, "+" overlap, "&" poor fit.
void FLAGDUMP(rav::core::Units& u, const int* box, int nx, int ny, int mode, const int* mask,
              const PixList* outliers, const PixList* overlap, const PixList* poorfit, int& maxval);

// Adds (w = 1) or takes out (w = -1) pixel (p, q) in the six background sums.
inline void add_pq(Sums6& s, float p, float q, float w = 1.0f) {
  s[0] += w * p * p;
  s[1] += w * q * q;
  s[2] += w * p * q;
  s[3] += w * p;
  s[4] += w * q;
  s[5] += w;
}

// Nearest integer, halves away from zero.
inline int nint(float x) { return static_cast<int>(x < 0 ? x - 0.5f : x + 0.5f); }
inline int nint(double x) { return static_cast<int>(x < 0 ? x - 0.5 : x + 0.5); }

}  // namespace rav::integrate
