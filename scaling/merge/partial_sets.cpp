#include "partial_sets.hpp"

#include <cmath>

namespace kyp::scaling {

namespace {

// The part numbers of a .. b tell of no missing part: piece k of the n is
// part k of n throughout. A set numbered inconsistently (the count changing
// from frame to frame) is not taken as whole: the integration program
// could not follow it as one reflection, and its parts need not add up.
bool parts_whole(const std::vector<reflection>& list, int a, int b) {
  for (int i = a; i <= b; ++i)
    if (list[i].mpart < 0) return true;  // not numbered: the fractions decide
  if (a == b && list[a].mpart == 0) return true;
  const int n = b - a + 1;
  for (int i = a; i <= b; ++i)
    if (list[i].mpart != 100 * n + (i - a + 1)) return false;
  return true;
}

}  // namespace

SetCompleteness set_completeness(const std::vector<reflection>& list, int a, int b,
                                 const std::vector<float>& model, float toler) {
  SetCompleteness c;
  c.file = true;
  for (int i = a; i <= b; ++i) c.file = c.file && list[i].fcalc >= 0;
  double sum = 0;
  for (int i = a; i <= b; ++i) sum += c.file ? list[i].fcalc : model[i];
  c.fraction = float(sum);
  c.complete = std::fabs(sum - 1) <= toler && parts_whole(list, a, b);
  return c;
}

}  // namespace kyp::scaling
