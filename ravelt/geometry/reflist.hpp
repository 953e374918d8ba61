// The reflection list REFLIST of the integration program, the overlap list
// HKLPOVL and the sorted measurement list that GENSORT builds.
//
// Entries are numbered 1 ... NREF as everywhere in the program (the sorted
// list and the generate-file routines carry these numbers, signed for
// partials): every array has NREFLS + 1 elements and element 0 is unused.
//
// How to use:
//   auto& L = p.block<rav::geometry::RefList>();
//   L.NREF = 0;                       // a new generation starts
//   int full = 0; PUTREF(u, L, ..., full);
//   for (int n = 1; n <= L.NREF; ++n) if (L.IR[n] == 0) ...
#pragma once

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "limits.hpp"

namespace rav::core {
struct Program;
}

namespace rav::geometry {

struct RefList {
  int NREF = 0;  // entries in use (0 ... NREFLS); only PUTREF and the pack readers raise it
  // Status code: 0 full on this image; 1 outside the active area; 2 spatially
  // overlapped; 3 partial over too many images; 4 outside the resolution
  // limits; 5 outside the selected sector; 10 too near the spindle;
  // W x (images spanned) + (images back to its first image) for an accepted
  // partial over several images (W = NWMAX = 100, so 201, 202, 301 ...).
  std::vector<std::int16_t> IR = std::vector<std::int16_t>(NREFLS + 1, 0);
  // Partiality code: 0 full; < 0 cut by the start of the range, > 0 by its
  // end (or both); magnitude trunc(100 f + 1) of the fraction f at the cut.
  std::vector<std::int16_t> IM = std::vector<std::int16_t>(NREFLS + 1, 0);
  // Predicted position on the ideal flat detector relative to the direct
  // beam, 10-micrometre units: X across the spindle, Y along it.
  std::vector<float> X = std::vector<float>(NREFLS + 1, 0.0f);
  std::vector<float> Y = std::vector<float>(NREFLS + 1, 0.0f);
  // Measured flag (also the selection flag of GENSORT): > 0 measured or
  // selected; -2 written to the MTZ file; 10 / 5 in precession mode.
  std::vector<std::int16_t> MEASFLG = std::vector<std::int16_t>(NREFLS + 1, 0);
  std::vector<std::int32_t> INTPRF = std::vector<std::int32_t>(NREFLS + 1, 0);  // profile fitted I
  std::vector<std::int16_t> SDPRF = std::vector<std::int16_t>(NREFLS + 1, 0);   // its sigma
  // The intensity the post-refinement takes for a spot whose INTPRF is its
  // fit blended with summation: the fit's own (a part displaced from the
  // predicted position: its summation intensity); kNoFit for every other
  // entry.
  static constexpr std::int32_t kNoFit = INT32_MIN;
  std::vector<std::int32_t> INTFIT = std::vector<std::int32_t>(NREFLS + 1, kNoFit);
  // The variance of a partial's part INTPRF that does not come from its own
  // counts (its background's; before FSCALE), for the estimate of the whole
  // from all its parts (partjoint.hpp); < 0 for every other entry.
  std::vector<float> VARBG = std::vector<float>(NREFLS + 1, -1.0f);
  // The detector error factor's term in SDSUM's and SDPRF's variances (their
  // units squared) where the factor is the default one: the internal weights
  // keep it, the MTZ file's sigmas leave it out (IntegrationSettings).
  std::vector<float> DETSUM = std::vector<float>(NREFLS + 1, 0.0f);
  std::vector<float> DETPRF = std::vector<float>(NREFLS + 1, 0.0f);
  // Summation intensity and sigma; FINDPACK also stores the earlier film's
  // pair here (INTG / ISDG of the film packs).
  std::vector<std::int32_t> INTSUM = std::vector<std::int32_t>(NREFLS + 1, 0);
  std::vector<std::int16_t> SDSUM = std::vector<std::int16_t>(NREFLS + 1, 0);
  // Miller indices, |h| <= MAXINDEX; the MTZ writer replaces them with the
  // asymmetric-unit indices.
  std::vector<std::int16_t> H = std::vector<std::int16_t>(NREFLS + 1, 0);
  std::vector<std::int16_t> K = std::vector<std::int16_t>(NREFLS + 1, 0);
  std::vector<std::int16_t> L = std::vector<std::int16_t>(NREFLS + 1, 0);
  // Fraction recorded on this image (>= 1 for a full: the distance from the
  // sphere at the nearer end over the half-width); rotation angle on the
  // sphere (degrees, the crossing nearer the middle of the range); width in
  // rotation (degrees).
  std::vector<float> FRAC = std::vector<float>(NREFLS + 1, 0.0f);
  std::vector<float> PHI = std::vector<float>(NREFLS + 1, 0.0f);
  std::vector<float> WIDTH = std::vector<float>(NREFLS + 1, 0.0f);
  // Partiality code written to the MTZ file (copy of IR, 10 for the first or
  // last part of a summed partial).
  std::vector<std::int16_t> MPART = std::vector<std::int16_t>(NREFLS + 1, 0);
  // Symmetry number of the asymmetric-unit mapping (+256 for a partial);
  // also the flag word of the pack reader; PUTREF clears it.
  std::vector<std::int16_t> MISYM = std::vector<std::int16_t>(NREFLS + 1, 0);
};

// Packed indices of the overlap list: (h + 256) 262144 + (k + 256) 512 + (l + 256).
// Computed in 64 bits: indices read from a damaged file cannot overflow
// (such a key wraps and matches nothing).
inline std::int32_t pack_hkl(int h, int k, int l) {
  const std::int64_t v = (std::int64_t{h} + 256) * 262144 + (std::int64_t{k} + 256) * 512 + (l + 256);
  return static_cast<std::int32_t>(v);
}

// HKLPOVL: partials cut by the start of the image that OVERLAP found
// overlapped (packed with pack_hkl; the same reflection may appear more than
// once). At most MAXOVL entries.
struct OverlapList {
  int NPOVL = 0;                     // entries in use
  std::vector<std::int32_t> HKLPOVL;  // entries 0 ... NPOVL-1 (0-based)
  std::vector<std::int32_t> order;    // OVERLAP's work array (entry numbers sorted by X)
  std::vector<std::pair<float, std::int32_t>> keyed;  // OVERLAP's sort keys (X, entry)
  OverlapList() {
    HKLPOVL.reserve(MAXOVL);
    order.resize(NREFLS);
    keyed.reserve(NREFLS);
  }
};

// The sorted measurement list of GENSORT: NMEAS entries sorted by rising
// MEASX, then MEASREC(NMEAS + 1) = 0 as an end mark (so at most NREFLS - 1
// entries). 1-based like the reflection list.
struct SortList {
  int NMEAS = 0;
  std::vector<std::int32_t> MEASX = std::vector<std::int32_t>(NREFLS + 2, 0);  // slow pixel (rec)
  std::vector<std::int32_t> MEASY = std::vector<std::int32_t>(NREFLS + 2, 0);  // fast pixel
  // Reflection-list entry number, negative for a partial; 0 ends the list.
  std::vector<std::int32_t> MEASREC = std::vector<std::int32_t>(NREFLS + 2, 0);
  int NPARTEND = 0;  // partials at the end of the image's range (doubled in modes 4 and 5)
};

// Where PUTREF stores: the list, the debug switch (DEBUG REEKE) and the
// spot list of DUMP SPOTLIST when REEKE has it open (reeke.cpp).
struct SpotListOut;
struct PutrefTarget {
  rav::core::Program& p;
  RefList& list;
  bool debug = false;
  SpotListOut* spot = nullptr;
};
void PUTREF(PutrefTarget& t, int h, int k, int l, int im, int ir, float x, float y, float phi,
            float width, float frac, int& full);
// Writes one reflection line to the open spot list (reeke.cpp).
void spotlist_line(SpotListOut& s, float x, float y);

// PUTREF: appends one reflection to p.block<RefList>(). `full` is set to -1
// (and nothing stored) when the list already holds NREFLS entries. An index
// of magnitude above MAXINDEX is fatal ("Cannot store indices greater than
// 1000"). With DUMP SPOTLIST active the reflection's line goes to the spot
// list opened by REEKE.
void PUTREF(rav::core::Program& p, int h, int k, int l, int im, int ir, float x, float y, float phi,
            float width, float frac, int& full);

// UNPKREF: entry n as H, K, L, IM, IR, nint(X), nint(Y) (halves away from zero).
void UNPKREF(const RefList& list, int n, std::array<int, 7>& rec);

// Nearest integer, halves away from zero (the Fortran NINT); a value beyond
// the int range (a number typed on a keyword line) gives the nearest int
// there is, NaN the largest.
inline int nint(double x) {
  if (!(x < 2147483647.0)) return 2147483647;
  if (x <= -2147483647.0) return -2147483647;
  return static_cast<int>(x >= 0.0 ? x + 0.5 : x - 0.5);
}

}  // namespace rav::geometry
