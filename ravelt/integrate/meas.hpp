// MEAS: the measurement boxes of an image. For every entry of the sorted
// measurement list it cuts the NX by NY box that GETBOX gives for its area out
// of the image in the pixel store, counts overloaded pixels, sums the two
// halves of a partial spread over two images (two image slots at once, or
// one image at a time through the partial store), can shift the peak by a
// sub-pixel amount to follow the predicted centre, and writes the box to the
// scratch file SPOTOD (profile mode) or hands it to the strip integration.
//
// The whole image is in memory, so each box is copied straight from the
// store in sorted order; pixels outside the image read as NULLPIX.
//
// How to use (per image, after GENSORT):
//   MeasArgs a; a.MAXR = settings.raster.MAXR; a.LPROFILE = true; ...
//   MEAS(env, meas_state, pel, sort, reflist, layout, a);
//   // SPOTOD (meas_state.spotod) is rewound unless a.accumulate
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "eval.hpp"
#include "profstore.hpp"
#include "scratch.hpp"

namespace rav::geometry {
struct RefList;
struct SortList;
}  // namespace rav::geometry
namespace rav::images {
struct PEL;
}

namespace rav::integrate {

inline constexpr int MAXSTORED = 30000;  // stored first halves per partial-store area

// MEAS's state across images: the box scratch file, the partial store and
// the first half's overload flags.
struct MeasState {
  ScratchFile spotod;  // SPOTOD
  struct Half {
    std::int16_t H = 0, K = 0, L = 0;
    std::size_t start = 0;  // word in the area's store
  };
  struct Area {
    std::vector<Half> halves;
    std::vector<std::int16_t> words;  // per half: NX, NY, box number, then the pixel words
    int pack = 0;                     // the pack whose halves these are (0: none)
  };
  std::array<Area, 3> area;  // 1 and 2 (0 unused)
  long area_words = -1;       // capacity of one area (set by the first call)
  long first_image_words = 0; // S of the first image
  bool OVL1 = false, BIG1 = false;
  int boxes_written = 0;      // of the last call
  int max_active = 0;         // reported as the largest active count
  int debug_boxes = 0;        // boxes reported by DEBUG MEAS
  int halves_found = 0, halves_missing = 0;  // second halves of the last call, paired or alone

  // The stored halves are forgotten: the next image has no partner (the
  // image before it was not measured, or belongs to another segment).
  void forget_halves() {
    for (Area& a : area) {
      a.halves.clear();
      a.words.clear();
      a.pack = 0;
    }
  }
};

struct MeasArgs {
  int MAXR = 0;              // passed into the SPOTOD header
  bool LPROFILE = true;      // profile mode (else strip mode)
  bool INTERPOL = false;     // sub-pixel shift
  int XSHIFT = 0, YSHIFT = 0;
  bool ADDPART = false, POSTREF = false, MULTISEG = false, POSTHOC = false;
  int IPACK = 1;             // pack number (its parity selects the store areas)
  bool automatch = false;    // numbering by sorted entry
  bool accumulate = false;   // keep SPOTOD positioned after this image's boxes
  // With POSTHOC and ADDPART: the first halves stored for the next image are
  // also written to SPOTOD (partial code 0, counted in the header), so that
  // the integration measures the part recorded on this image for the
  // post-refinement; the MTZ output leaves them out.
  bool write_first_halves = false;
  int W = 100;               // width-code base of the status codes
  float XCEN = 0, YCEN = 0;  // direct beam for the SPOTOD header
  // Predicted centre (pixels) of reflection-list entry n, for the sub-pixel shift.
  std::function<void(int n, float& x, float& y)> predicted;
  // Its scanner position (MMTOSCAN), listed by DEBUG MEAS; may be unset.
  std::function<void(int n, float& xs, float& ys)> scanner;
  // Strip mode: receives (record of six integers, N pixel words).
  std::function<void(const std::array<std::int32_t, 6>&, const std::int16_t*, int)> strip;
};

// The predicted centres of the program's reflection list for the sub-pixel
// shift: each entry's detector X, Y through MMTOSCAN (PRECTOSCAN for
// precession photographs), in pixels. The function reads the blocks of `p`
// when it is called, so it follows refinement between images.
std::function<void(int n, float& x, float& y)> reflist_centres(rav::core::Program& p);
// The same entry's scanner position (MMTOSCAN, PRECTOSCAN), before the scale
// to pixels.
std::function<void(int n, float& xs, float& ys)> reflist_scanner(rav::core::Program& p);

void MEAS(KernelEnv& env, MeasState& st, images::PEL& pel, const geometry::SortList& sort,
          const geometry::RefList& ref, const ProfileLayout& lay, const MeasArgs& a);

// Bilinear shift of the peak pixels (mask > 0) by the fractions dx, dy of a
// pixel in the directions sx, sy; `out` holds a copy of `in` on entry. A peak
// pixel below 1 leaves the box unshifted (false).
bool BOXSHIFT(const images::PEL& pel, const int* mask, int nx, int ny, float dx, float dy, int sx,
              int sy, bool xedge, bool yedge, const std::int16_t* in, std::int16_t* out);
// A box of the new size with the same centre; edges are replicated.
void RESIZBOX(const std::int16_t* stored, int snx, int sny, int nx, int ny, std::int16_t* out);
// Decodes and prints a box of pixel words (record by record).
void PIXDUMP(rav::core::Units& u, const images::PEL& pel, const std::int16_t* words, int nx, int ny,
             int mode);

}  // namespace rav::integrate
