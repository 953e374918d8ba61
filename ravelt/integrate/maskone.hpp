// MASKONE: the pixels of one reflection's box covered by the peaks of its
// neighbours (from the coordinate list COORDS) leave its background, and are
// listed as rejected background or rejected peak pixels. OVLMARK marks one
// neighbour's peak, FREESUMS forms the background sums over the free pixels.
//
// How to use (per reflection in order of X, mode 0 for the first of the image):
//   CoordList coords;  read_coords(coords_file, coords);   // or fill it directly
//   MaskOneState ms;
//   MASKONE(env, ms, coords, mode, X, Y, R, raster, rejbg, rejpk, pqsums, pqinv, box);
#pragma once

#include <cstdint>
#include <vector>

#include "eval.hpp"
#include "scratch.hpp"

namespace rav::integrate {

inline constexpr int MAXSEP = 200;   // separations of one spot
inline constexpr int NREJLIST = NREJMAX - 1; // entries of a MASKONE / MASKIT pixel list

// The coordinate list of the image: entries sorted by rising X, coordinates
// in units of 0.01 mm, R the signed reflection number.
struct CoordList {
  std::vector<std::int32_t> X, Y, R;
  int size() const { return static_cast<int>(R.size()); }
};
// Reads COORDS: record 1 the count, record 2 the triplets (X, Y, R).
void read_coords(ScratchFile& f, CoordList& c);
void write_coords(ScratchFile& f, const CoordList& c);

// MASKONE's list and search positions kept between calls of one image.
struct MaskOneState {
  int ISTART = 1, JSTART = 1;  // 1-based positions in the list
  std::vector<std::array<int, 3>> seps;  // IDX, IDY and list position of the neighbours
  std::array<int, MAXBOX> owner{};       // owner marks of the last call
  int ncalls = 0;                        // calls since the image's first (mode 0)
};

// Who the reflection is, for the DEBUG MASK listing: its indices and the
// status code of its reflection-list entry.
struct MaskOneWho {
  int h = 0, k = 0, l = 0, flag = 0;
};

// The fatal stop when a box's rejected background or peak pixels overflow
// their list (NREJLIST entries), with its advice.
[[noreturn]] void too_many_rejected(KernelEnv& env);
// The DEBUG MASK lines of a box's background sums and their inverse.
void list_pqsums(rav::core::Units& u, const Sums6& pqsums, const Mat9& pqinv);

// Marks in `owner` every pixel (p, q) within ex, ey of (idx, idy) whose
// shifted mask value is 1: `mark` where the owner was 0, 100 where another
// neighbour had marked it.
void OVLMARK(const int* mask, int hx, int hy, int idx, int idy, int ex, int ey, int mark,
             int* owner);
// Background sums over the pixels with mask -1 and owner 0; spqod gets the
// sums of value p, value q and value.
void FREESUMS(const int* mask, const int* owner, const int* box, int hx, int hy, Sums6& pqsums,
              std::array<float, 3>& spqod);

// One reflection at pixel (X, Y) with number R: mode 0 restarts the
// searches. `scale` is pixels per 0.01 mm. Fatal (after its message) when R
// is not in the list or its coordinates differ by more than one pixel.
// Under DEBUG MASK (its count n) the image's first n reflections are listed
// step by step (`who` names them); `dbg` (the caller's dump of this
// reflection) adds each neighbour's trimmed marking.
void MASKONE(KernelEnv& env, MaskOneState& st, const CoordList& coords, int mode, int X, int Y,
             int R, const geometry::Raster& r, float scale, PixList& rejbg, PixList& rejpk,
             Sums6& pqsums, Mat9& pqinv, const int* box, const MaskOneWho* who = nullptr,
             bool dbg = false);

}  // namespace rav::integrate
