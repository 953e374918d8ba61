#include "refsor.hpp"

#include <algorithm>
#include <array>
#include <cassert>
#include <cstring>
#include <utility>

#include "limits.hpp"
#include "ravelt/core/errors.hpp"
#include "ravelt/core/program.hpp"
#include "reflist.hpp"
#include "strategy_request.hpp"

namespace rav::geometry {

using rav::core::strf;

namespace {

// The sort key of a record: its words, compared one by one as signed
// numbers (as RECCMP compares them).
template <int NW>
struct Key {
  std::array<std::int16_t, NW> w{};
  Key() = default;
  explicit Key(const std::int16_t* p) { std::memcpy(w.data(), p, sizeof w); }
  bool operator<(const Key& o) const { return w < o.w; }
};

// Six-word records are sorted in a coded form whose first eight bytes and
// last four, read as unsigned numbers, order as the words do: the words of
// each part in reverse order with their sign bits flipped. The records are
// coded before the sort and decoded after it.
template <>
struct Key<6> {
  std::uint64_t hi = 0;
  std::uint32_t lo = 0;
  Key() = default;
  explicit Key(const std::int16_t* p) {
    std::memcpy(&hi, p, sizeof hi);
    std::memcpy(&lo, p + 4, sizeof lo);
  }
  bool operator<(const Key& o) const { return (hi < o.hi) | ((hi == o.hi) & (lo < o.lo)); }
};

// Codes six-word records, or decodes them (the coding is its own inverse).
void recode_six_words(std::int16_t* p, long n) {
  for (long i = 0; i < n; ++i, p += 6) {
    const std::int16_t w[6] = {p[0], p[1], p[2], p[3], p[4], p[5]};
    for (int k = 0; k < 4; ++k) p[k] = static_cast<std::int16_t>(w[3 - k] ^ 0x8000);
    p[4] = static_cast<std::int16_t>(w[5] ^ 0x8000);
    p[5] = static_cast<std::int16_t>(w[4] ^ 0x8000);
  }
}

// Records of NW words at base + (i - 1) NW for the 1-based record i.
template <int NW>
struct Records {
  std::int16_t* base;
  std::int16_t* at(long i) const { return base + (i - 1) * NW; }
  Key<NW> key(long i) const { return Key<NW>(at(i)); }
  void swap(long i, long j) const {
    std::int16_t t[NW];
    std::memcpy(t, at(i), sizeof t);
    std::memcpy(at(i), at(j), sizeof t);
    std::memcpy(at(j), t, sizeof t);
  }
};

// Selection: for each position the smallest remaining record is swapped
// into it (the keys of the short range are formed once).
template <int NW>
void select_sort(const Records<NW>& r, long lo, long hi) {
  std::array<Key<NW>, REFSORSELECT + 1> k;
  const long n = hi - lo + 1;
  for (long i = 0; i < n; ++i) k[static_cast<size_t>(i)] = r.key(lo + i);
  for (long i = 0; i < n - 1; ++i) {
    long m = i;
    for (long j = i + 1; j < n; ++j)
      if (k[static_cast<size_t>(j)] < k[static_cast<size_t>(m)]) m = j;
    if (m != i) {
      r.swap(lo + i, lo + m);
      std::swap(k[static_cast<size_t>(i)], k[static_cast<size_t>(m)]);
    }
  }
}

// Partitions records lo..hi about the record at `mid` and returns the
// pivot's final place: records before it sort no later than the pivot,
// those after it no earlier. The scan for records on the wrong side is
// done a block of KBLOCK records at a time from each end, their offsets
// noted without branches and the pairs then exchanged (the block
// partition of Edelkamp and Weiss, ESA 2016), which spares the processor
// the mispredicted branches of a record-by-record scan.
constexpr int KBLOCK = 64;

template <int NW>
long block_partition(const Records<NW>& r, long lo, long hi, long mid) {
  r.swap(mid, hi);
  const Key<NW> pivot = r.key(hi);
  long first = lo, last = hi - 1;  // the records still to be placed
  std::array<int, KBLOCK> offl{}, offr{};
  int nl = 0, nr = 0, sl = 0, sr = 0;
  auto exchange = [&] {
    const int num = std::min(nl, nr);
    for (int j = 0; j < num; ++j)
      r.swap(first + offl[static_cast<size_t>(sl + j)], last - offr[static_cast<size_t>(sr + j)]);
    nl -= num;
    nr -= num;
    sl += num;
    sr += num;
  };
  auto scan_left = [&](long count) {
    sl = 0;
    for (int j = 0; j < count; ++j) {
      offl[static_cast<size_t>(nl)] = j;
      nl += !(r.key(first + j) < pivot);
    }
  };
  auto scan_right = [&](long count) {
    sr = 0;
    for (int j = 0; j < count; ++j) {
      offr[static_cast<size_t>(nr)] = j;
      nr += !(pivot < r.key(last - j));
    }
  };
  while (last - first + 1 > 2 * KBLOCK) {
    if (nl == 0) scan_left(KBLOCK);
    if (nr == 0) scan_right(KBLOCK);
    exchange();
    if (nl == 0) first += KBLOCK;
    if (nr == 0) last -= KBLOCK;
  }
  // the last blocks cover what is left
  long shl = 0, shr = 0;
  if (nl == 0 && nr == 0) {
    shl = (last - first + 1) / 2;
    shr = last - first + 1 - shl;
    sl = sr = 0;
    for (int j = 0; j < shl; ++j) {
      offl[static_cast<size_t>(nl)] = j;
      nl += !(r.key(first + j) < pivot);
      offr[static_cast<size_t>(nr)] = j;
      nr += !(pivot < r.key(last - j));
    }
    if (shl < shr) {
      offr[static_cast<size_t>(nr)] = static_cast<int>(shr - 1);
      nr += !(pivot < r.key(last - shr + 1));
    }
  } else if (nr != 0) {
    shl = last - first - KBLOCK + 1;
    shr = KBLOCK;
    scan_left(shl);
  } else {
    shl = KBLOCK;
    shr = last - first - KBLOCK + 1;
    scan_right(shr);
  }
  exchange();
  if (nl == 0) first += shl;
  if (nr == 0) last -= shr;
  // records left in one buffer go to the far end of their side
  if (nl != 0) {
    int low = sl + nl - 1;
    long upper = last - first;
    while (low >= sl && offl[static_cast<size_t>(low)] == upper) {
      --upper;
      --low;
    }
    while (low >= sl) r.swap(first + upper--, first + offl[static_cast<size_t>(low--)]);
    r.swap(hi, first + upper + 1);
    return first + upper + 1;
  }
  if (nr != 0) {
    int low = sr + nr - 1;
    long upper = last - first;
    while (low >= sr && offr[static_cast<size_t>(low)] == upper) {
      --upper;
      --low;
    }
    while (low >= sr) r.swap(last - upper--, last - offr[static_cast<size_t>(low--)]);
    r.swap(hi, last - upper);
    return last - upper;
  }
  r.swap(hi, first);
  return first;
}

template <int NW>
void refsor(std::int16_t* base, long n) {
  if constexpr (NW == 6) recode_six_words(base, n);
  const Records<NW> r{base};
  std::array<std::pair<long, long>, REFSORSTACK> stack{};
  int depth = 0;
  long lo = 1, hi = n;
  for (;;) {
    // step 1: partition while the range holds more than REFSORSELECT records
    while (hi - lo >= REFSORSELECT) {
      // the pivot: the median of the first, middle and last records
      const long mid = (lo + hi) / 2;
      if (r.key(mid) < r.key(lo)) r.swap(lo, mid);
      if (r.key(hi) < r.key(mid)) {
        r.swap(mid, hi);
        if (r.key(mid) < r.key(lo)) r.swap(lo, mid);
      }
      const long at = block_partition(r, lo, hi, mid);
      const long i = at + 1, j = at - 1;  // the parts lo..j and i..hi
      // the larger part is stacked, the smaller one worked on
      if (depth == REFSORSTACK) rav::core::limit_exceeded("REFSORSTACK", depth + 1, "sort ranges");
      if (hi - i < j - lo) {
        stack[static_cast<size_t>(depth++)] = {lo, j};
        lo = i;
      } else {
        stack[static_cast<size_t>(depth++)] = {i, hi};
        hi = j;
      }
    }
    // step 2
    if (hi > lo) select_sort(r, lo, hi);
    // step 3
    if (depth == 0) break;
    std::tie(lo, hi) = stack[static_cast<size_t>(--depth)];
  }
  if constexpr (NW == 6) recode_six_words(base, n);
}

template <int... NW>
void dispatch(std::integer_sequence<int, NW...>, std::int16_t* base, long n, int nw) {
  ((nw == NW + 1 ? refsor<NW + 1>(base, n) : void()), ...);
}

}  // namespace

void REFSOR(std::span<std::int16_t> store, long n, int nw) {
  if (nw < 1 || nw > MAXRECWORDS) rav::core::limit_exceeded("MAXRECWORDS", nw, "words per record");
  assert(n <= 0 || static_cast<size_t>(n) * static_cast<size_t>(nw) <= store.size());
  if (n < 2) return;
  dispatch(std::make_integer_sequence<int, MAXRECWORDS>{}, store.data(), n, nw);
}

void MERGHKL(rav::core::Program& p, std::span<const std::int16_t> store, long ngen, long nuniq,
             std::vector<std::int32_t>& ips) {
  auto& u = p.units;
  const bool debug = u.debug(DEBUG_MERGE);
  const int nprint = u.DEBUGLEVEL[DEBUG_MERGE];
  auto rec = [&](long i) { return store.data() + (i - 1) * STRATWORDS; };
  // Records are compared by their indices h, k, l, in the order REFSOR
  // sorted them; this is the order of the packed index key (pack_hkl) for
  // indices within +-255, and stays right beyond them, where the packed
  // key of a large cell's reflections would wrap.
  auto key = [&](long i) {
    const std::int16_t* r = rec(i);
    return std::array<std::int16_t, 3>{r[0], r[1], r[2]};
  };
  ips.clear();
  ips.reserve(static_cast<size_t>(ngen + nuniq));
  auto enter = [&](long i) {
    ips.push_back(static_cast<std::int32_t>(i));
    if (debug && static_cast<long>(ips.size()) <= nprint) {
      const std::int16_t* r = rec(i);
      u.msg(strf(" %s refl number%8ld stored in%8zu Indices%5d%5d%5d",
                 i > ngen ? "Unique" : "Generated", i, ips.size(), r[0], r[1], r[2]));
    }
  };
  auto missing = [&](long ig, const std::int16_t* uq) {
    const std::int16_t* g = rec(ig);
    u.log_line(strf(" Missing unique reflection, unique indices%5d%5d%5d gener indices%5d%5d%5d",
                    uq[0], uq[1], uq[2], g[0], g[1], g[2]));
    enter(ig);
  };
  // steps 1 and 2
  long ig = 1;
  static constexpr std::int16_t kNone[3] = {0, 0, 0};
  const std::int16_t* last = kNone;
  for (long iu = ngen + 1; iu <= ngen + nuniq; ++iu) {
    const std::int16_t* uq = rec(iu);
    const auto ku = key(iu);
    while (ig <= ngen && key(ig) < ku) missing(ig++, uq);
    enter(iu);
    while (ig <= ngen && key(ig) == ku) enter(ig++);
    last = uq;
  }
  while (ig <= ngen) missing(ig++, last);
  // step 3: the prediction file
  const StrategyHooks& hooks = p.block<StrategyHooks>();
  if (hooks.write_prediction != nullptr) {
    for (const std::int32_t i : ips) {
      const std::int16_t* r = rec(i);
      hooks.write_prediction(
          p, {static_cast<float>(r[0]), static_cast<float>(r[1]), static_cast<float>(r[2]),
              static_cast<float>(r[3]), static_cast<float>(r[4]), static_cast<float>(r[5])});
    }
  }
  if (hooks.close_prediction != nullptr) hooks.close_prediction(p);
}

}  // namespace rav::geometry
