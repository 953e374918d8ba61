/*
 * Sorts through one shared algorithm that sees its data only as entries at positions 1..n, read,
 * written and keyed by a small policy struct. The index sorts first fill the index with 1..n and
 * then move only index entries, while the triple sort moves the key and its two companions as one
 * entry. Equal keys may change their relative order: four equal keys leave the index as 1, 3, 2,
 * 4.
 */
#include "sort.hpp"

#include <array>
#include <cassert>
#include <utility>

namespace rav::core {

namespace {

// The sort over a policy S giving: Entry, get(p), set(p, e), key(e), and
// positions 1..n.
template <class S>
void singleton_sort(int n, S& s) {
  using Entry = typename S::Entry;
  auto key = [&](int p) { return s.key(s.get(p)); };
  auto exch = [&](int a, int b) {
    const Entry t = s.get(a);
    s.set(a, s.get(b));
    s.set(b, t);
  };
  if (n <= 1) return;
  std::array<std::pair<int, int>, 32> stack{};  // the smaller part first keeps it below log2 n
  int sp = 0;
  int i = 1, j = n;
  auto pop = [&]() {
    if (sp == 0) return false;
    --sp;
    i = stack[static_cast<size_t>(sp)].first;
    j = stack[static_cast<size_t>(sp)].second;
    return true;
  };
  enum Step { partition, step2, step6 } at = partition;
  for (;;) {
    if (at == step2) {
      if (i >= j) {
        if (!pop()) return;
        at = step6;
        continue;
      }
      at = partition;
    }
    if (at == partition) {
      // step 3: median of three
      const int m = (i + j) / 2;
      // t is a copy of the middle key, read again after each exchange that changes position m.
      // Afterwards key(i) <= t <= key(j), which is what stops both scans below inside the segment
      // without a bounds test.
      auto t = key(m);
      if (key(i) > t) {
        exch(i, m);
        t = key(m);
      }
      if (key(j) < t) {
        exch(j, m);
        t = key(m);
        if (key(i) > t) {
          exch(i, m);
          t = key(m);
        }
      }
      // step 4
      int k = i, l = j;
      for (;;) {
        do --l;
        while (key(l) > t);
        do ++k;
        while (key(k) < t);
        if (k > l) break;
        exch(k, l);
      }
      // step 5
      assert(sp < static_cast<int>(stack.size()));
      // The larger part is stacked and the smaller one handled next; this keeps the stack depth
      // logarithmic.
      if (l - i <= j - k) {
        stack[static_cast<size_t>(sp++)] = {k, j};
        j = l;
      } else {
        stack[static_cast<size_t>(sp++)] = {i, l};
        i = k;
      }
      at = step6;
    }
    // step 6
    if (j - i > 10) {
      at = partition;
      continue;
    }
    // A segment starting at position 1 has no entry before it to stop the insertion search, so it
    // is partitioned down to single entries instead. Any later segment has a finished neighbour on
    // its left.
    if (i == 1) {
      at = step2;
      continue;
    }
    for (int p = i + 1; p <= j; ++p) {
      if (!(key(p) < key(p - 1))) continue;
      const Entry e = s.get(p);
      const auto ke = s.key(e);
      int q = p - 1;
      // the entry before the segment is not above any of its keys and stops the search
      while (s.key(s.get(q)) > ke) {
        s.set(q + 1, s.get(q));
        --q;
      }
      s.set(q + 1, e);
    }
    // step 7
    if (!pop()) return;
    at = step6;
  }
}

// Entries are 1-based numbers into keys, which stays untouched. Keys 30, 10, 20 give the index 2,
// 3, 1.
template <class K, class I>
struct IndexSort {
  using Entry = I;
  std::span<const K> keys;
  std::span<I> index;
  I get(int p) const { return index[static_cast<size_t>(p - 1)]; }
  void set(int p, I e) { index[static_cast<size_t>(p - 1)] = e; }
  K key(I e) const { return keys[static_cast<size_t>(e - 1)]; }
};

// Carries all three values in each entry, so an exchange or shift cannot separate a key from its
// companions.
struct TripleSort {
  struct Entry {
    std::int32_t k, c1, c2;
  };
  std::span<std::int32_t> keys, comp1, comp2;
  Entry get(int p) const {
    const auto q = static_cast<size_t>(p - 1);
    return {keys[q], comp1[q], comp2[q]};
  }
  void set(int p, const Entry& e) {
    const auto q = static_cast<size_t>(p - 1);
    keys[q] = e.k;
    comp1[q] = e.c1;
    comp2[q] = e.c2;
  }
  std::int32_t key(const Entry& e) const { return e.k; }
};

}  // namespace

void SORTI2(int n, std::span<const std::int16_t> keys, std::span<std::int16_t> index) {
  assert(n < 32768 && static_cast<size_t>(n) <= keys.size() &&
         static_cast<size_t>(n) <= index.size());
  for (int p = 1; p <= n; ++p) index[static_cast<size_t>(p - 1)] = static_cast<std::int16_t>(p);
  IndexSort<std::int16_t, std::int16_t> s{keys, index};
  singleton_sort(n, s);
}

void SORTI4(int n, std::span<std::int32_t> keys, std::span<std::int32_t> comp1,
            std::span<std::int32_t> comp2) {
  assert(static_cast<size_t>(n) <= keys.size() && static_cast<size_t>(n) <= comp1.size() &&
         static_cast<size_t>(n) <= comp2.size());
  TripleSort s{keys, comp1, comp2};
  singleton_sort(n, s);
}

void SORTR4(int n, std::span<const float> keys, std::span<std::int32_t> index) {
  assert(static_cast<size_t>(n) <= keys.size() && static_cast<size_t>(n) <= index.size());
  for (int p = 1; p <= n; ++p) index[static_cast<size_t>(p - 1)] = p;
  IndexSort<float, std::int32_t> s{keys, index};
  singleton_sort(n, s);
}

int RECCMP(std::span<const std::int16_t> a, int ia, std::span<const std::int16_t> b, int ib,
           int nw) {
  if (nw <= 0) return 0;
  // Records are numbered from 1: with nw = 4, record 3 starts at word 8.
  const auto oa = static_cast<size_t>((ia - 1) * nw), ob = static_cast<size_t>((ib - 1) * nw);
  assert(oa + static_cast<size_t>(nw) <= a.size() && ob + static_cast<size_t>(nw) <= b.size());
  for (size_t w = 0; w < static_cast<size_t>(nw); ++w) {
    const auto d = static_cast<std::int16_t>(a[oa + w] - b[ob + w]);
    if (d < 0) return -1;
    if (d > 0) return 1;
  }
  return 0;
}

}  // namespace rav::core
