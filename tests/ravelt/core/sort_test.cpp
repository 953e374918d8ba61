// Sorting routines against a reference sort, and the small shared routines.
#include "ravelt/core/sort.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "ravelt/core/small.hpp"

using namespace rav::core;

namespace {
// Sizes around the insertion threshold, and keys with many repeats.
const int kSizes[] = {0, 1, 2, 3, 11, 12, 13, 24, 100, 1000, 30000};
}  // namespace

// Keys are read back through the returned indices, so the sorts are judged by the order they
// describe; the order among equal keys is left open.
TEST(Sort, IndexSortsOrderKeysAndPermuteIndices) {
  std::mt19937 rng(12345);
  for (int n : kSizes) {
    // A range of 3 allows just seven distinct keys, so long inputs are mostly ties; 30000 still
    // fits a 16-bit key, as the largest size fits a 16-bit index.
    for (int range : {3, 1000, 30000}) {
      SCOPED_TRACE(testing::Message() << "n " << n << " range " << range);
      std::uniform_int_distribution<int> d(-range, range);
      std::vector<std::int16_t> k2(static_cast<size_t>(n));
      std::vector<float> kr(static_cast<size_t>(n));
      for (int i = 0; i < n; ++i) {
        k2[static_cast<size_t>(i)] = static_cast<std::int16_t>(d(rng));
        // Quarter steps are exact in a float, so rounding creates no extra ties.
        kr[static_cast<size_t>(i)] = static_cast<float>(d(rng)) * 0.25f;
      }
      std::vector<std::int16_t> i2(static_cast<size_t>(n));
      std::vector<std::int32_t> ir(static_cast<size_t>(n));
      SORTI2(n, k2, i2);
      SORTR4(n, kr, ir);
      std::vector<std::int16_t> s2;
      std::vector<float> sr;
      for (int p = 0; p < n; ++p) {
        // The indices count from 1, hence the - 1 before each lookup.
        s2.push_back(k2[static_cast<size_t>(i2[static_cast<size_t>(p)] - 1)]);
        sr.push_back(kr[static_cast<size_t>(ir[static_cast<size_t>(p)] - 1)]);
      }
      EXPECT_TRUE(std::is_sorted(s2.begin(), s2.end()));
      EXPECT_TRUE(std::is_sorted(sr.begin(), sr.end()));
      // Sorted keys alone would also pass if one index were repeated n times; the sorted indices
      // must be exactly 1..n.
      std::vector<std::int16_t> perm2 = i2;
      std::sort(perm2.begin(), perm2.end());
      std::vector<std::int32_t> permr = ir;
      std::sort(permr.begin(), permr.end());
      for (int p = 0; p < n; ++p) {
        ASSERT_EQ(perm2[static_cast<size_t>(p)], p + 1);
        ASSERT_EQ(permr[static_cast<size_t>(p)], p + 1);
      }
    }
  }
}

TEST(Sort, Sorti4MovesCompanionsWithKeys) {
  std::vector<std::int32_t> k{3, 1, 2}, c1{30, 10, 20}, c2{-3, -1, -2};
  SORTI4(3, k, c1, c2);
  EXPECT_EQ(k, (std::vector<std::int32_t>{1, 2, 3}));
  EXPECT_EQ(c1, (std::vector<std::int32_t>{10, 20, 30}));
  EXPECT_EQ(c2, (std::vector<std::int32_t>{-1, -2, -3}));

  std::mt19937 rng(7);
  for (int n : kSizes) {
    std::vector<std::int32_t> keys(static_cast<size_t>(n)), a(static_cast<size_t>(n)),
        b(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
      // Fifty key values force many ties in the larger sizes.
      keys[static_cast<size_t>(i)] = static_cast<std::int32_t>(rng() % 50);
      a[static_cast<size_t>(i)] = keys[static_cast<size_t>(i)] * 7;  // companions tied to their key
      // Distinct row numbers: sorted again after the call, they show that no entry was lost or
      // doubled.
      b[static_cast<size_t>(i)] = i;
    }
    SORTI4(n, keys, a, b);
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end())) << n;
    for (int i = 0; i < n; ++i)
      ASSERT_EQ(a[static_cast<size_t>(i)], keys[static_cast<size_t>(i)] * 7);
    std::sort(b.begin(), b.end());
    for (int i = 0; i < n; ++i) ASSERT_EQ(b[static_cast<size_t>(i)], i);
  }
}

TEST(Sort, Reccmp16BitDifferences) {
  const std::vector<std::int16_t> a{100, 5, 30000, 7}, b{-100, 5, -30000, 7};
  EXPECT_EQ(RECCMP(a, 1, b, 1, 1), 1);   // 100 vs -100
  // The difference 60000 wraps in 16 bits to 60000 - 65536 = -5536, so the larger value compares
  // as less.
  EXPECT_EQ(RECCMP(a, 3, b, 3, 1), -1);  // 30000 - (-30000) wraps negative
  // The leading 5s tie, so the second elements decide, with the same wrap.
  EXPECT_EQ(RECCMP(a, 2, b, 2, 2), -1);  // records (5, 30000) and (5, -30000)
  EXPECT_EQ(RECCMP(a, 2, a, 2, 2), 0);
  // With a length of 0 nothing is compared, and the records count as equal.
  EXPECT_EQ(RECCMP(a, 1, b, 1, 0), 0);
}

TEST(Small, ByteSwapJustifyCopyAndDisplayPosition) {
  std::vector<std::uint8_t> w{1, 2, 3, 4, 5, 6, 7, 8};
  BYTSWP4(w, 0);
  EXPECT_EQ(w, (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
  // The count is in four-byte words: 2 reverses both halves of the eight bytes separately.
  BYTSWP4(w, 2);
  EXPECT_EQ(w, (std::vector<std::uint8_t>{4, 3, 2, 1, 8, 7, 6, 5}));

  struct J {
    const char* in;
    const char* out;
    // Length up to the last nonblank after the shift: " A B " gives 3, the inner blank included.
    int len;
  } just[] = {
      {"  AB  ", "AB    ", 2}, {"      ", "      ", 0}, {"AB", "AB", 2}, {" A B ", "A B  ", 3}};
  for (const J& j : just) {
    std::string s = j.in;
    // Starts at a value no case expects, so a length left unset fails.
    int len = -1;
    LJUST(s, len);
    EXPECT_EQ(s, j.out) << '"' << j.in << '"';
    EXPECT_EQ(len, j.len) << '"' << j.in << '"';
  }

  // The 9 lies past the three elements copied and must survive.
  std::vector<float> dst{0, 0, 0, 9};
  COPYINT(std::vector<float>{1, 2, 3, 4}, dst, 3);
  EXPECT_EQ(dst, (std::vector<float>{1, 2, 3, 9}));

  ImageGeometry g{0.1f, 1.0f, 2000, 2000};
  float px, py;
  int st = 9;
  MMDISP(g, px, py, 0.0f, 50.0f, st);
  EXPECT_EQ(st, -1);  // px = 0 < 1
  // 199.9 / 0.1 = 1999 is within the 2000 pixels, and the status must go back from -1 to 0.
  MMDISP(g, px, py, 199.9f, 50.0f, st);
  EXPECT_NEAR(px, 1999, 1e-3);
  EXPECT_EQ(st, 0);
}
