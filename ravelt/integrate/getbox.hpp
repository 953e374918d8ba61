// The standard-profile area of a spot (GETBOX, GETCENT, BOXCOL, BOXROW) and
// the weighted profile of a spot from the area profiles (GETPROF, GETREJ).
//
// Spot coordinates IX, IY are pixels (origin at the lower left); an area's
// lines convert to them as nint(scale * line) with the layout's scale.
#pragma once

#include <memory>

#include "eval.hpp"
#include "integ.hpp"
#include "profstore.hpp"
#include "profwidth.hpp"

namespace rav::integrate {

// The area serving the spot, and its box size. Fatal (after its message) when
// the spot lies outside the areas or no valid area is near.
void GETBOX(KernelEnv& env, const ProfileLayout& lay, int IX, int IY, int& NXX, int& NYY,
            int& NPBOX);
// The area holding the spot and whether the spot lies well inside it.
void GETCENT(KernelEnv& env, const ProfileLayout& lay, int IX, int IY, int& ICENBOX, int& central);
int BOXCOL(const ProfileLayout& lay, int npbox);
int BOXROW(const ProfileLayout& lay, int npbox);

// The spot's weighted profile (into out.prof of the spot's box, NX[npbox] by
// NY[npbox]) from up to nine (area, weight) pairs.
struct SpotProfile {
  // (past the box's pixels up to a whole group of eight: zeros, for the
  // sums in lanes)
  std::array<int, MAXBOX + 8> prof{};
  Sums4 psums{};      // over the peak pixels (mask > 0)
  Sums4 scalesums{};  // over the pixels not rejected
  PixList rej;        // the spot's rejected background pixels
  Sums6 pqsums{};     // background sums without the rejected pixels (integer store)
  Mat9 pqinv{};
};
// What GETPROF takes from the source areas' rejected pixels and the mask
// alone, not from the weights (the rejected list, the pixels kept, the
// background sums): a caller that mixes many spots' profiles from profiles
// that do not change in between keeps one and passes it to every call, and
// a call with the same area, sources and mask as one of the area's last
// kSlots calls that did the work reuses it (the spots of an area mix their
// profiles from a few sets of sources, met in turn).
// Without `squares` the sums of P^2 (psums[3], scalesums[3], which only the
// unweighted fit reads) are left 0.
// With `width` (finished profiles only) the mixed profile is stretched to
// the spot's width at its place (profwidth.hpp) before its sums are taken.
struct GetprofCache {
  struct Entry {
    int store = 0, n = 0;
    std::array<int, 9> srcs{};
    std::array<int, MAXBOX> mask;
    PixList rej;
    std::array<int, MAXBOX + 8> keep;  // zeros past the box up to a group of eight
    Sums6 pq{};
    Mat9 pqinv{};
  };
  static constexpr int kSlots = 8;
  struct Area {
    std::array<std::unique_ptr<Entry>, kSlots> slot;  // made at first use
    int next = 0;  // the slot filled next once all are taken
  };
  std::array<Area, NPROFSLOTS + 1> area;  // by the spot's area
  bool hit = false;  // the last call reused an entry of its area
  int slot = -1;     // the entry the last call reused or filled (-1 none)
  // Forgets every entry (their room is kept), for profiles that changed.
  void clear() {
    for (Area& a : area) {
      for (auto& e : a.slot)
        if (e) e->n = -1;
      a.next = 0;
    }
    hit = false;
    slot = -1;
  }
};
void GETPROF(KernelEnv& env, const ProfileLayout& lay, const ProfileStore& st, int store,
             int npbox, const std::array<int, 9>& nums, const std::array<float, 9>& wts,
             const int* mask, SpotProfile& out, bool print, GetprofCache* cache = nullptr,
             bool squares = true, const WidthAt* width = nullptr);
// Only the rejected list of GETPROF: five profiles in mode 1, else nine.
void GETREJ(KernelEnv& env, const ProfileLayout& lay, const ProfileStore& st, int npbox, int mode,
            const std::array<int, 9>& nums, const int* mask, PixList& rej);

}  // namespace rav::integrate
