// Right-handed triples from a list of short lattice vectors, as LATFIT and
// BASIDX form candidate bases: entry i in the first length window, j in the
// second with n_i x n_j not zero, k in the third with (n_i x n_j) . n_k
// exactly +1 (unit_volume) or positive; each loop over the whole list in
// order. Entries have an index triple `n`.
#pragma once

namespace rav::autoindex {

template <class Entry, class InWindow, class Fn>
void for_each_triple(const Entry* list, int n, InWindow in_window, bool unit_volume, Fn fn) {
  for (int i = 0; i < n; ++i) {
    if (!in_window(0, list[i])) continue;
    for (int j = 0; j < n; ++j) {
      if (!in_window(1, list[j])) continue;
      const int* ni = list[i].n;
      const int* nj = list[j].n;
      const int cx[3] = {ni[1] * nj[2] - ni[2] * nj[1], ni[2] * nj[0] - ni[0] * nj[2],
                         ni[0] * nj[1] - ni[1] * nj[0]};
      if (cx[0] == 0 && cx[1] == 0 && cx[2] == 0) continue;
      for (int k = 0; k < n; ++k) {
        if (!in_window(2, list[k])) continue;
        const int* nk = list[k].n;
        const int v = cx[0] * nk[0] + cx[1] * nk[1] + cx[2] * nk[2];
        if (unit_volume ? v != 1 : v <= 0) continue;
        fn(i, j, k);
      }
    }
  }
}

}  // namespace rav::autoindex
