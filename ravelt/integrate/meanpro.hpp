// MEANPRO: a rejected standard profile averaged with its neighbours'. Try 1
// adds the four direct neighbours (slots 2-5 of the neighbour list) to the
// area's own profile, try 2 the four diagonal ones (slots 6-9) to the result
// of try 1; boxes of different sizes are aligned on their centres, and each
// pixel is normalised by the number of reflections that contributed to it.
#pragma once

#include "eval.hpp"
#include "profstore.hpp"

namespace rav::integrate {

struct MeanproState {
  std::array<int, MAXBOX> IFLAG{};  // contributing reflections per pixel
  float mean = 0.0f;                // their mean after try 1
  int nref = 0, nover = 0, nweak = 0;
  float bgtotal = 0.0f;             // background counts of the areas averaged
};

// `work` (the area's box) holds the area's scaled profile on try 1 and the
// result of try 1 on try 2; out: largest and smallest averaged value.
void MEANPRO(KernelEnv& env, MeanproState& ms, int* work, const ProfileLayout& lay,
             const ProfileStore& st, int K, int ntry, int& largest, int& smallest);

}  // namespace rav::integrate
