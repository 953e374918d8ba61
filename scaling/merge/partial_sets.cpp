#include "partial_sets.hpp"

#include <cmath>

namespace kyp::scaling {

namespace {

// What the part numbers of a .. b say: -1 the pieces are not numbered (the
// fractions decide), 1 piece k of the n is numbered part k of n throughout
// (the integration program wrote every part it predicted), 0 a part is
// missing or the set is numbered anew part-way (the count changing from
// frame to frame: the integration program could not follow it as one
// reflection, and its parts need not add up).
int parts_whole(const std::vector<reflection>& list, int a, int b) {
  for (int i = a; i <= b; ++i)
    if (list[i].mpart < 0) return -1;
  if (a == b && list[a].mpart == 0) return 1;
  const int n = b - a + 1;
  for (int i = a; i <= b; ++i)
    if (list[i].mpart != 100 * n + (i - a + 1)) return 0;
  return 1;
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
  // Every part numbered and present makes the set whole whatever its
  // fractions add up to (the integration program's fractions of one set
  // come from the models of different frames and stray by a few per cent).
  const int parts = parts_whole(list, a, b);
  c.complete = parts == 1 || (parts == -1 && std::fabs(sum - 1) <= toler);
  return c;
}

bool parts_continue(const reflection& a, const reflection& b) {
  if (a.mpart < 0 || b.mpart < 0) return true;
  return a.mpart != 0 && b.mpart != 0;
}

bool followed_by_integration(const std::vector<reflection>& list, int a, int b) {
  for (int i = a; i <= b; ++i)
    if (list[i].mpart < 0 && list[i].fcalc < 0) return false;
  return true;
}

}  // namespace kyp::scaling
