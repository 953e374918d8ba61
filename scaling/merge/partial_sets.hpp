// Whether the pieces of one reflection's passage, recorded on consecutive
// frames, make up the whole reflection: used alike by the least-squares
// design (summed partials) and by the averaging (fulls made of pieces).
#pragma once

#include <vector>

#include "kyp_merge_struct.hpp"

namespace kyp::scaling {

struct SetCompleteness {
  bool complete = false;
  float fraction = 0;     // the fractions of the pieces, summed
  bool file = false;      // the fractions are the integration program's
};

// The pieces a .. b of `list` (one reflection's observations in frame
// order). Their fractions are the integration program's (fcalc) when every
// piece has one, else `model` (ours, index as `list`); the set is complete
// when they sum to 1 within `toler` and, where the pieces carry the
// integration program's part numbers (mpart), piece k of the n is numbered
// part k of n (a part missing or numbered anew makes the set incomplete).
SetCompleteness set_completeness(const std::vector<reflection>& list, int a, int b,
                                 const std::vector<float>& model, float toler);

}  // namespace kyp::scaling
