// Index-range allocation, the suite's allocation helper, the sort front end
// and the small string services.
#include "nrutil.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "memory_limit.hpp"

namespace {

// Exercises the allocators by writing through them at their bounds, the record sort through its
// by-address interface, and the string helpers through small tables. Allocation failures end the
// process, so they run in death tests, whose child process also confines the exhausted memory. The
// sort returns 0 on success and 1 on refusal, with its message on standard output, so that stream
// is captured around refused calls.
TEST(IndexRanges, UsableAtTheirBoundsAndOneBelow) {
  int* v = kyp::ivector(1, 3);
  for (int i = 0; i <= 3; ++i) v[i] = i * 10;  // lo - 1 lies in the block too
  EXPECT_EQ(v[0] + v[3], 30);
  kyp::free_ivector(v, 1, 3);

  double** m = kyp::dmatrix(-2, 1, 5, 7);
  for (long i = -2; i <= 1; ++i)
    for (long j = 5; j <= 7; ++j) m[i][j] = 100.0 * i + j;
  // Rows follow one another in one block.
  EXPECT_EQ(&m[-1][5] - &m[-2][5], 3);
  // 100 * 1 + 7, written through shifted row and column pointers.
  EXPECT_EQ(m[1][7], 107.0);
  kyp::free_dmatrix(m, -2, 1, 5, 7);

  float data[6] = {1, 2, 3, 4, 5, 6};
  float** c = kyp::convert_matrix(data, 1, 2, 1, 3);
  EXPECT_EQ(c[1][1], 1);
  // Rows hold three values each, so row 2 starts at the fourth element of data.
  EXPECT_EQ(c[2][1], 4);
  EXPECT_EQ(c[2][3], 6);
  kyp::free_convert_matrix(c, 1, 2, 1, 3);

  float*** t = kyp::f3tensor(1, 2, 0, 1, 3, 5);
  for (long i = 1; i <= 2; ++i)
    for (long j = 0; j <= 1; ++j)
      for (long k = 3; k <= 5; ++k) t[i][j][k] = static_cast<float>(100 * i + 10 * j + k);
  // One step in i skips 2 * 3 elements, one in j skips 3, and k moves by 2: 6 + 3 + 2 = 11.
  EXPECT_EQ(&t[2][1][5] - &t[1][0][3], 11);  // one contiguous block
  EXPECT_EQ(t[2][0][4], 204);
  kyp::free_f3tensor(t, 1, 2, 0, 1, 3, 5);
}

TEST(KypMallocDeathTest, FailureMessageAndStatus) {
  // Anchored at both ends, so nothing else may appear on standard error. The negative size must
  // print as signed.
  EXPECT_EXIT(kyp::kyp_malloc("read_frame", "pixels", -8), testing::ExitedWithCode(1),
              "^\n Fatal memory allocation error in routine read_frame for variable pixels of "
              "size -8 bytes\n$");
  void* p = kyp::kyp_malloc("r", "v", 16);
  ASSERT_NE(p, nullptr);
  std::free(p);
}

// 2^62 doubles need 2^65 bytes, more than 64 bits can hold; the expected message shows the size
// held at 2^63 - 1 instead of a wrapped value.
TEST(KypMallocDeathTest, WorkArraysEndTheProgramLikeKypMalloc) {
  // A size no vector can hold ends the program with the message, no exception.
  EXPECT_EXIT(
      kyp::kyp_vector<double>("choose_best_om", "hkl", std::size_t{1} << 62),
      testing::ExitedWithCode(1),
      "^\n Fatal memory allocation error in routine choose_best_om for variable hkl of size "
      "9223372036854775807 bytes\n$");
  // Placed after the oversized request, which needs no memory cap and so is still tested under
  // ASan.
  if (suite_test::kAddressSanitizer)
    GTEST_SKIP() << "the address space cannot be capped under ASan";
  EXPECT_EXIT(
      {
        suite_test::exhaust_memory();
        kyp::kyp_vector<int>("merge_tvectors_same_n", "res", 1000);
      },
      testing::ExitedWithCode(1),
      "^\n Fatal memory allocation error in routine merge_tvectors_same_n for variable res of "
      "size 4000 bytes\n$");
  std::vector<int> v = kyp::kyp_vector<int>("r", "v", 3, 7);
  EXPECT_EQ(v, (std::vector<int>{7, 7, 7}));
}

TEST(SortFrontEnd, KeysInBothDirectionsAndTheLimit) {
  struct Rec {
    std::int32_t w[12];
  };
  auto make = [](std::vector<std::vector<int>> rows) {
    std::vector<Rec> r(rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
      // Words not listed in a row become zero, so whole records can be compared byte by byte.
      std::memset(&r[i], 0, sizeof(Rec));
      for (size_t k = 0; k < rows[i].size(); ++k) r[i].w[k] = rows[i][k];
    }
    return r;
  };
  // Positions 3 down to 1: by word 3, then 2, then 1, ascending.
  auto recs = make({{1, 5, 2}, {3, 1, 2}, {2, 1, 2}, {0, 0, -7}});
  // size is in bytes, while first and last count 4-byte words from 1. With first above last the
  // keys run downwards, and word 3 weighs most.
  int count = 4, size = sizeof(Rec), type = 1, first = 3, last = 1;
  ASSERT_EQ(qsort_frontend_(recs.data(), &count, &size, &type, &first, &last), 0);
  // -7 in word 3 comes first. The other three tie on 2, word 2 puts the 5 last, and word 1 orders
  // the remaining pair as 2, 3.
  const int want[4][3] = {{0, 0, -7}, {2, 1, 2}, {3, 1, 2}, {1, 5, 2}};
  for (int i = 0; i < 4; ++i)
    for (int k = 0; k < 3; ++k) EXPECT_EQ(recs[i].w[k], want[i][k]) << i << k;

  // Ten keys are allowed, eleven are not (records left as they were).
  recs = make({{1, 1, 1, 1, 1, 1, 1, 1, 1, 2}, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0}});
  count = 2;
  first = 1;
  last = 10;
  ASSERT_EQ(qsort_frontend_(recs.data(), &count, &size, &type, &first, &last), 0);
  // The records agree in their first nine words, so only the tenth key can have swapped them.
  EXPECT_EQ(recs[0].w[9], 1);
  last = 11;
  auto before = recs;
  testing::internal::CaptureStdout();
  EXPECT_EQ(qsort_frontend_(recs.data(), &count, &size, &type, &first, &last), 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), " Trying to sort too many items\n");
  EXPECT_EQ(std::memcmp(recs.data(), before.data(), sizeof(Rec) * 2), 0);

  // Keys past the end of the record are refused.
  first = 12;
  last = 13;
  testing::internal::CaptureStdout();
  EXPECT_EQ(qsort_frontend_(recs.data(), &count, &size, &type, &first, &last), 1);
  testing::internal::GetCapturedStdout();

  // Real keys.
  struct FRec {
    float k;
    std::int32_t tag;
  };
  std::vector<FRec> f = {{1.5f, 1}, {-2.0f, 2}, {0.25f, 3}};
  count = 3;
  size = sizeof(FRec);
  // Type 2 compares the keys as floats, type 1 above as integers. The tags show that whole records
  // move with their keys.
  type = 2;
  first = last = 1;
  ASSERT_EQ(qsort_frontend_(f.data(), &count, &size, &type, &first, &last), 0);
  EXPECT_EQ(f[0].tag, 2);
  EXPECT_EQ(f[1].tag, 3);
  EXPECT_EQ(f[2].tag, 1);
}

TEST(SmallServices, FirstWordAndThreeDigits) {
  struct WordCase {
    const char* src;
    const char* word;
  };
  // Leading blanks and tabs are skipped and the next blank or tab ends the word; a newline counts
  // as part of it.
  for (const WordCase& c : std::vector<WordCase>{{"\t\tabc def", "abc"},
                                                 {"", ""},
                                                 {"   \t ", ""},
                                                 {"x", "x"},
                                                 {" line\nfeed rest", "line\nfeed"}}) {
    char dst[32];
    kyp::util_copy_strip(dst, c.src);
    EXPECT_STREQ(dst, c.word) << c.src;
  }
  struct DigitCase {
    int n;
    const char* digits;
  };
  for (const DigitCase& c : std::vector<DigitCase>{
           {42, "042"}, {0, "000"}, {999, "999"}, {7, "007"}, {1000, "999"}, {-3, "000"}}) {
    // Three digits and the terminating null. Values outside 0 to 999 are clamped to the nearer
    // end, so four characters are enough.
    char dst[4];
    kyp::util_3digit(dst, c.n);
    EXPECT_STREQ(dst, c.digits) << c.n;
  }
  testing::internal::CaptureStdout();
  int ival = 123456;
  // The last two arguments are the text lengths, as Fortran passes them: 3 cuts the first text to
  // abc, and 8 keeps the trailing blank of the second.
  xfubar_("abcXYZ", &ival, "ROUTINE ", 3, 8);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            " xfubar called with ival: 123456\n msg1: abc\n msg2: ROUTINE \n");
}

}  // namespace
