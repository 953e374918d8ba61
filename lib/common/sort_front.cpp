// By-reference front end to qsort for fixed-size records with up to ten
// 4-byte keys (all integers or all reals), always ascending.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "nrutil.hpp"

namespace kyp {

namespace {

// The key range of the sort in progress, read by the comparison routines
// (qsort passes them no context).
int qsort_start = 1;      // first key position, words from 1
int qsort_num_items = 1;  // number of keys

template <class T>
T key_at(const void* record, int position) {
  T v;
  std::memcpy(&v, static_cast<const unsigned char*>(record) + 4 * (position - 1), sizeof v);
  return v;
}

template <class T>
int compare_keys(const void* a, const void* b, int direction) {
  for (int i = 0; i < qsort_num_items; ++i) {
    const int pos = qsort_start + direction * i;
    const T ka = key_at<T>(a, pos), kb = key_at<T>(b, pos);
    if (ka > kb) return 1;
    if (ka < kb) return -1;
  }
  return 0;
}

}  // namespace

int intcom_plu(const void* a, const void* b) { return compare_keys<std::int32_t>(a, b, 1); }
int fltcom_plu(const void* a, const void* b) { return compare_keys<float>(a, b, 1); }
int intcom_min(const void* a, const void* b) { return compare_keys<std::int32_t>(a, b, -1); }
int fltcom_min(const void* a, const void* b) { return compare_keys<float>(a, b, -1); }

}  // namespace kyp

extern "C" int qsort_frontend_(void* records, int* count, int* size, int* key_type, int* first,
                               int* last) {
  using namespace kyp;
  const int f = *first, l = *last;
  const bool down = l < f;
  const int n = down ? f - l + 1 : l - f + 1;
  if (n > 10) {
    std::printf(" Trying to sort too many items\n");
    std::fflush(stdout);
    return 1;
  }
  // Keys outside the record would be read past its end.
  const int lowest = down ? l : f, highest = down ? f : l;
  if (lowest < 1 || 4 * highest > *size || *count < 0) {
    std::printf(" Sort keys %d to %d do not fit in records of %d bytes\n", f, l, *size);
    std::fflush(stdout);
    return 1;
  }
  qsort_start = f;
  qsort_num_items = n;
  int (*cmp)(const void*, const void*);
  if (*key_type == 1)
    cmp = down ? intcom_min : intcom_plu;
  else
    cmp = down ? fltcom_min : fltcom_plu;
  std::qsort(records, static_cast<size_t>(*count), static_cast<size_t>(*size), cmp);
  return 0;
}
