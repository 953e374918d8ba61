// Whether the pieces of one reflection's passage, recorded on consecutive
// frames, make up the whole reflection: used alike by the least-squares
// design (summed partials) and by the averaging (fulls made of pieces).
#pragma once

#include <vector>

#include "kyp_merge_struct.hpp"

namespace kyp::scaling {

struct SetCompleteness {
  bool complete = false;
  float fraction = 0;  // the fractions of the pieces, summed
  bool file = false;   // the fractions are the integration program's
};

// The pieces a .. b of `list` (one reflection's observations in frame
// order). Where every piece carries the integration program's part number
// (mpart), the set is complete when piece k of the n is numbered part k of
// n (a part missing or numbered anew makes it incomplete). Otherwise the
// fractions decide: the integration program's (fcalc) when every piece has
// one, else `model` (ours, index as `list`), summing to 1 within `toler`.
SetCompleteness set_completeness(const std::vector<reflection>& list, int a, int b,
                                 const std::vector<float>& model, float toler);

// Whether observation b, on the frame after a's, may continue a's set: not
// where the part numbers say that either is fully recorded; always where
// either is unnumbered. (A numbering that begins anew part-way, part 1
// following a part of the same reflection, stays in the set and makes it
// incomplete: the parts before it belong to the same passage.)
bool parts_continue(const reflection& a, const reflection& b);

// Whether every piece a .. b carries the integration program's fraction or
// part number: its bookkeeping then holds the set together, whatever our
// model says of the pieces' passage (entering or leaving the sphere).
bool followed_by_integration(const std::vector<reflection>& list, int a, int b);

}  // namespace kyp::scaling
