// The per-image generation and the generate-file packs:
//   GENERATE  predicts the image's reflections (REEKE, OVERLAP), keeps and
//             counts them, links them to the central refinement spots and
//             writes the image's pack (pack header + records) to the file;
//   FINDPACK  finds the pack of an image (forward, wrapping once) and loads
//             its header and reflections into the run state and the list;
//   OVERLAP2  marks, in the previous pack, the partials overlapped on the
//             current image (HKLPOVL);
//   RESBIN    resolution bins of the statistics.
// GENSORT, which sorts a loaded pack's reflections for one step of the
// image loop, is in ravelt/integrate/gensort.hpp.
//
// Generate-file positions (GenPar): IPACKHEAD is the record of the current
// pack header, IPACKREC the next record to read or write. GENERATE writes
// the new pack at IPACKREC and leaves IPACKHEAD at its header and IPACKREC
// (and IRECLAST) after its last record; FINDPACK does the same for the pack
// it loads.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "blocks.hpp"

namespace rav::core {
struct Program;
}

namespace rav::geometry {

inline constexpr int MAXRS = 62;  // spots of the central refinement list

// The central-region refinement list (filled by the central-spot search):
// entries 1..NRS (index 0 unused).
struct RefineSpots {
  int NRS = 0;
  std::array<int, MAXRS + 1> IH{}, IK{}, IL{};  // indices of each spot
  std::array<float, MAXRS + 1> XOBS{}, YOBS{};  // observed positions
  // Reflection-list entry of the spot after GENERATE: n for a full, -n for a
  // partial, negative when not found (such spots are then removed).
  std::array<int, MAXRS + 1> LINK{};
  std::array<bool, MAXRS + 1> FOUND{};
};

// Whether a partial is too wide in phi (more than MAXWIDTH images: status
// 3, not measured) is decided by the image its rocking curve starts on: the
// images after it keep that decision for its parts, though their own refined
// widths may put the curve just over or under the limit. Otherwise a set at
// the limit would be measured on some of its images only. GENERATE (mode 1)
// keeps the decisions of each image's partials that go on to the next image
// (p.block<WidthCarry>(), the last few images) and applies those of the
// image before; the run control clears them when a run starts.
struct WidthCarry {
  struct Image {
    int image = -1;
    std::vector<std::int64_t> accepted, wide;  // packed indices (carry_key), sorted
  };
  std::array<Image, 3> last{};  // the images predicted last
  int next = 0;                 // the slot the next image takes
  void clear() { *this = WidthCarry{}; }
};
inline std::int64_t carry_key(int h, int k, int l) {
  return (std::int64_t{h} + 32768) << 32 | (std::int64_t{k} + 32768) << 16 | (std::int64_t{l} + 32768);
}

// GENERATE(mode, image, gwrite, update, limit, postref, nfilm, nooverlap,
// nfoundfull): mode 1 normal, 2 nothing written, 3 no matching with the
// refinement list, other values as 1; gwrite 0 writes only the pack header;
// update 1 rewrites the run header's refined values; limit = half-width of
// the central region (10 micrometres); nfoundfull (out) = fully recorded
// refinement spots found.
void GENERATE(rav::core::Program& p, int mode, int image, int gwrite, int update, int limit,
              bool postref, int nfilm, int nooverlap, int& nfoundfull);

// FINDPACK(image, spare, nfilm, jpack, allfilm, readcc, nofid, npack):
// image in; out -1 when the image is not in the file, -2 when the earlier
// film gave no usable intensity. nfilm (out) the pack's film count; jpack
// (in/out) packs read since the last rewind; npack the packs of the image
// list. spare, readcc and nofid are not used.
void FINDPACK(rav::core::Program& p, int& image, int spare, int& nfilm, int& jpack, int allfilm,
              int readcc, int nofid, int npack);

// OVERLAP2(previous pack header record): marks in that pack the records
// whose indices are in HKLPOVL as overlapped.
void OVERLAP2(rav::core::Program& p, int prevhead);

// Back to the first pack: file at record 21, IPACKHEAD = IPACKREC = 21,
// the caller's pack counter 0.
void rewind_packs(rav::core::Program& p, int& counter);
// A reflection count read from the pack header at `head`: within NREFLS and
// within the file, or the run stops with a message naming the file.
void check_pack_count(rav::core::Program& p, long head, long count);

// Resolution bins: RESBIN(0, ...) sets up nbins equal steps of 1/d^2 from
// 1e-6 to the resolution limit; RESBIN(n, ...) gives reflection n's 1/d^2
// (Angstrom^-2) and bin.
struct ResBins {
  int NBINS = 0;
  double STEP = 0.0;
  std::vector<float> DLIM;  // outer resolution of bins 1..NBINS (Angstrom), index 0 unused
};
void RESBIN(rav::core::Program& p, int n, int& ibin, int nbins, float& dstar2);

}  // namespace rav::geometry
