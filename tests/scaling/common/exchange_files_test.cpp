// Symmetry reduction and the exchange files of the scaling programs.
#include <gtest/gtest.h>

#include "exchange_files.hpp"
#include "symmetry.hpp"
#include "test_support.hpp"

namespace {

using namespace kyp::scaling;
namespace fs = std::filesystem;

// Builds a group from operator strings. The count n is taken before the Friedel operators are
// added, because the zone test below relies on the first n operators being the ones given; the
// tables are completed last, over the whole set.
PointGroup group(const std::vector<const char*>& lines) {
  PointGroup pg;
  for (const char* s : lines) pg.ops.push_back(parseHKL(s));
  pg.n = static_cast<int>(pg.ops.size());
  add_friedels_to_symmetry(pg);
  complete_point_group(pg, nullptr);
  return pg;
}

TEST(Symmetry, OperatorsLookupAndCentricZones) {
  const matrix_3x3 m = parseHKL(" -h-k, h, l");
  // One row per new index: -h-k gives -1 -1 0, h gives 1 0 0 and l gives 0 0 1.
  const float want[9] = {-1, -1, 0, 1, 0, 0, 0, 0, 1};
  for (int i = 0; i < 9; ++i) EXPECT_EQ(flat(m)[i], want[i]);

  const PointGroup p1 = group({" h, k, l"});
  // Operator 0 is the identity and 1 its Friedel inverse; the inverse applied twice is the
  // identity, hence the 0 at [1][1].
  EXPECT_EQ(p1.lookup, (std::vector<std::vector<int>>{{0, 1}, {1, 0}}));
  EXPECT_EQ(std::string(p1.sign.begin(), p1.sign.end()), "+-");
  int hr, kr, lr, op;
  // The candidates are (1 -2 3) and its inverse (-1 2 -3). The smaller h wins, so operator 1 is
  // reported.
  reduced_hkl_2(p1.ops, 1, -2, 3, hr, kr, lr, op);
  EXPECT_EQ((std::array<int, 4>{hr, kr, lr, op}), (std::array<int, 4>{-1, 2, -3, 1}));
  reduced_hkl_2(p1.ops, -1, 2, 3, hr, kr, lr, op);
  EXPECT_EQ(op, 0);  // already the smallest

  const PointGroup p2 = group({" h, k, l", " -h, -k, l"});
  EXPECT_EQ(p2.ops.size(), 4u);
  EXPECT_EQ(p2.centric_list, (std::vector<int>{2}));  // the two-fold's axis c: the hk0 zone
  EXPECT_EQ(check_if_centric(0, 3, 5, p2.centric_list), 0);
  // h + k = 0 is no centric zone here: the two-fold along c gives (-2 2 5), which keeps l = 5.
  EXPECT_EQ(check_if_centric(2, -2, 5, p2.centric_list), 0);
  EXPECT_EQ(check_if_centric(1, 2, 0, p2.centric_list), 1);
  // Both the identity and the two-fold leave (0 0 3) as it is, so both of their inverses give (0 0
  // -3) and no single operator can be named: the answer is -1.
  EXPECT_EQ(reduced_hkl_3(p2.ops, 0, 0, 3), -1);  // two operators give (0 0 -3)
  // The four equivalents are (1 2 3), (-1 -2 3), (-1 -2 -3) and (1 2 -3). The smallest comes from
  // a Friedel operator, hence the sign '-'.
  const Reduced r = reduce_observation(p2, 1, 2, 3);
  EXPECT_EQ((std::array<int, 3>{r.hr, r.kr, r.lr}), (std::array<int, 3>{-1, -2, -3}));
  EXPECT_EQ(r.sign, '-');
}

// Centric means some operator of the group maps (h, k, l) to its negative:
// the zone test agrees with that on every index of a box, in every
// crystal system.
TEST(Symmetry, CentricZonesAreThoseAnOperatorReverses) {
  // The sixth and seventh groups are both trigonal but have different two-folds: -k, -h, -l
  // reverses indices with h = k, while k, h, -l reverses those with k = -h. A rule that went by
  // crystal system alone would fail one of them.
  const std::vector<std::vector<const char*>> groups = {
      {" h, k, l", " -h, k, -l"},
      {" h, k, l", " -h, k, -l", " -h, -k, l", " h, -k, -l"},
      {" h, k, l", " -k, h, l", " -h, -k, l", " k, -h, l"},
      {" h, k, l", " -k, h, l", " -h, -k, l", " k, -h, l", " -h, k, -l", " h, -k, -l", " -k, -h, -l", " k, h, -l"},
      {" h, k, l", " k, -h-k, l", " -h-k, h, l"},
      {" h, k, l", " -k, -h, -l", " -h-k, h, l", " -h, h+k, -l", " k, -h-k, l", " h+k, -k, -l"},
      {" h, k, l", " k, h, -l", " -h-k, h, l", " h, -h-k, -l", " k, -h-k, l", " -h-k, k, -l"},
      {" h, k, l", " k, -h-k, l", " -h-k, h, l", " -h, -k, l", " -k, h+k, l", " h+k, -h, l", " k, h, -l",
       " h, -h-k, -l", " -h-k, k, -l", " -k, -h, -l", " -h, h+k, -l", " h+k, -k, -l"},
      {" h, k, l", " -h, -k, l", " -h, k, -l", " h, -k, -l", " k, l, h", " -k, -l, h", " -k, l, -h", " k, -l, -h",
       " l, h, k", " -l, -h, k", " -l, h, -k", " l, -h, -k", " k, h, -l", " -k, -h, -l", " -k, h, l", " k, -h, l",
       " h, -l, k", " -h, l, k", " -h, -l, -k", " h, l, -k", " -l, k, h", " l, -k, h", " l, k, -h", " -l, -k, -h"}};
  for (const auto& names : groups) {
    const PointGroup pg = group(names);
    for (int h = -6; h <= 6; ++h)
      for (int k = -6; k <= 6; ++k)
        for (int l = -6; l <= 6; ++l) {
          // The origin is its own negative, so each operator would count as reversing it.
          if (h == 0 && k == 0 && l == 0) continue;
          bool reversed = false;
          // The loop stops at pg.n and not at ops.size(): the added Friedel operators include the
          // inversion, which reverses every index and would make all of them centric.
          for (int i = 0; i < pg.n && !reversed; ++i) {
            int r[3];
            apply_operator(pg.ops[i], h, k, l, r);
            reversed = r[0] == -h && r[1] == -k && r[2] == -l;
          }
          ASSERT_EQ(check_if_centric(h, k, l, pg.centric_list), reversed ? 1 : 0)
              << names.size() << " operators, " << h << " " << k << " " << l;
        }
  }
}

// The fraction and part number keep their defaults here, so lines written from these observations
// end without them.
reflection obs(int hr, int kr, int lr, char c, int h, int k, int l, int frame) {
  reflection r;
  r.hr = hr, r.kr = kr, r.lr = lr, r.centr = c, r.h = h, r.k = k, r.l = l;
  r.rint = 100.5f, r.sig = 3.25f, r.flag1 = 2, r.flag2 = 0, r.frame = frame;
  return r;
}

TEST(SortedRef, WriteReadGroupsAndErrors) {
  suite_test::TempDir dir("sorted");
  std::vector<reflection> list = {obs(-1, -2, -3, '-', 1, 2, 3, 4), obs(-1, -2, -3, '+', -1, -2, -3, 2),
                                  obs(-1, -2, -3, '+', -1, -2, -3, 1), obs(0, 0, -4, 'C', 0, 0, 4, 0)};
  // Sorts by reduced indices, then by the sign character, then by frame; the input is deliberately
  // out of order in each of the three.
  sort_reflections(list);
  EXPECT_EQ(list[0].frame, 1);  // '+' before '-', then by frame
  EXPECT_EQ(list[1].frame, 2);
  EXPECT_EQ(list[2].centr, '-');
  EXPECT_EQ(list[3].centr, 'C');  // (0 0 -4) after (-1 -2 -3)
  std::FILE* f = std::fopen((dir / "SORTED_REF").c_str(), "w");
  for (const reflection& r : list) write_sorted_ref_line(f, r);
  std::fclose(f);
  SortedRefReader in;
  ASSERT_TRUE(in.open((dir / "SORTED_REF").string()));
  std::vector<reflection> got;
  // With false the sign is ignored, so the two '+' observations and the '-' one come back as a
  // single group of three.
  ASSERT_TRUE(in.next_reflection(got, false));
  ASSERT_EQ(got.size(), 3u);
  EXPECT_FLOAT_EQ(got[0].rint, 100.5f);
  EXPECT_FLOAT_EQ(got[0].sig, 3.25f);
  EXPECT_EQ(got[0].flag1, 2);
  ASSERT_TRUE(in.next_reflection(got, false));
  EXPECT_EQ(got.size(), 1u);
  EXPECT_FALSE(in.next_reflection(got, false));
  // anomalous: the Friedel mates are two reflections
  ASSERT_TRUE(in.open((dir / "SORTED_REF").string()));
  int n = 0;
  while (in.next_reflection(got, true)) ++n;
  // The '+' pair, the single '-' and the centric reflection make three groups.
  EXPECT_EQ(n, 3);
  // a malformed line is named by its number
  suite_test::write_file(dir / "bad", suite_test::read_file(dir / "SORTED_REF") + "    1    2 x\n");
  ASSERT_TRUE(in.open((dir / "bad").string()));
  try {
    while (in.next_reflection(got, false)) {
    }
    FAIL() << "no error";
  } catch (const ExchangeError& e) {
    EXPECT_NE(std::string(e.what()).find("line 5"), std::string::npos) << e.what();
  }
}

// The integration program's fraction and part number ride at the end of a
// line when the writer has them; lines without them read as before, and a
// fraction or part number out of its range is a malformed line.
TEST(SortedRef, FractionAndPartNumberAtTheEndOfTheLine) {
  suite_test::TempDir dir("sorted parts");
  std::vector<reflection> list = {obs(-1, -2, -3, '+', 1, 2, 3, 4),
                                  obs(-1, -2, -3, '+', 1, 2, 3, 5),
                                  obs(0, -2, -3, '+', 0, 2, 3, 0)};
  // Both fractions are exact in binary and within six decimals, so the text and the values read
  // back carry no rounding.
  list[0].fcalc = 0.3125f, list[0].mpart = 201;
  list[1].fcalc = 0.6875f, list[1].mpart = 202;
  std::FILE* f = std::fopen((dir / "SORTED_REF").c_str(), "w");
  for (const reflection& r : list) write_sorted_ref_line(f, r);
  std::fclose(f);
  const std::string text = suite_test::read_file(dir / "SORTED_REF");
  EXPECT_NE(text.find("  0.312500   201\n"), std::string::npos) << text;
  SortedRefReader in;
  ASSERT_TRUE(in.open((dir / "SORTED_REF").string()));
  std::vector<reflection> got;
  ASSERT_TRUE(in.next_reflection(got, false));
  ASSERT_EQ(got.size(), 2u);
  EXPECT_FLOAT_EQ(got[1].fcalc, 0.6875f);
  EXPECT_EQ(got[1].mpart, 202);
  ASSERT_TRUE(in.next_reflection(got, false));
  EXPECT_EQ(got[0].fcalc, -1);  // written without them
  EXPECT_EQ(got[0].mpart, -1);
  // One fault per entry: no part number, fraction too large, part number just below and just above
  // the accepted 201 and 202, negative fraction, a surplus field, and a non-number.
  const char* const bad[] = {" 0.5",      " 2.5 201",   " 0.5 200", " 0.5 203",
                             " -0.5 201", " 0.5 201 7", " x 201"};
  for (const char* tail : bad) {
    std::string line = text.substr(0, text.find('\n'));
    // Cutting at the fraction leaves a line that is valid by itself, so a refusal can come only
    // from the tail.
    line = line.substr(0, line.rfind("  0.312500")) + tail;
    reflection r;
    EXPECT_FALSE(parse_sorted_ref_line(line.c_str(), r)) << tail;
  }
}

TEST(SortedRef, MergeOfSortedChunks) {
  suite_test::TempDir dir("chunks");
  auto write = [&](const char* name, std::vector<reflection> v, bool sentinel) {
    std::FILE* f = std::fopen((dir / name).c_str(), "w");
    for (const reflection& r : v) write_sorted_ref_line(f, r);
    // The closing line has indices larger than the real ones in these chunks, so it sorts last.
    // The merged file must not contain it: four reflections are expected below.
    if (sentinel) write_sorted_ref_line(f, obs(9999, 9999, 9999, 'C', 9999, 9999, 9999, 9999));
    std::fclose(f);
  };
  write("SORT_FILE000", {obs(-2, 0, 0, '+', 2, 0, 0, 0), obs(-1, 0, 0, '+', 1, 0, 0, 3)}, true);
  write("SORT_FILE001", {obs(-2, 0, 0, '+', 2, 0, 0, 1), obs(0, 0, -1, 'C', 0, 0, 1, 0)}, true);
  merge_sorted_files({(dir / "SORT_FILE000").string(), (dir / "SORT_FILE001").string()},
                     (dir / "SORTED_REF").string(), true);
  EXPECT_FALSE(fs::exists(dir / "SORT_FILE000"));
  SortedRefReader in;
  ASSERT_TRUE(in.open((dir / "SORTED_REF").string()));
  std::vector<reflection> got, all;
  while (in.next_reflection(got, false)) all.insert(all.end(), got.begin(), got.end());
  // The two (-2 0 0) observations come from different chunks and must end up adjacent, ordered by
  // frame, before (-1 0 0) and (0 0 -1).
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(all[0].frame, 0);
  EXPECT_EQ(all[1].frame, 1);
  EXPECT_EQ(all[2].hr, -1);
  EXPECT_EQ(all[3].lr, -1);
}

TEST(RejectionList, ConvertedOnceSortedAndWalked) {
  suite_test::TempDir dir("rej");
  const PointGroup pg = group({" h, k, l", " -h, -k, l"});
  const fs::path p = dir / "rejects";
  suite_test::write_file(p, "    1    2    3    4\n   -1   -2    3    5\n    3    0    1    0\n");
  // Rewrites the file in place and returns the number of entries converted. (3 0 1) reduces to (-3
  // 0 -1), the smallest, so the last line moves to the front. Frame 5 precedes frame 4 in the
  // result: equal reduced indices are not put in ascending frame order.
  EXPECT_EQ(convert_rejection_list(p.string(), pg), 3);
  const std::string converted = suite_test::read_file(p);
  EXPECT_EQ(converted,
            "    3    0    1    0   -3    0   -1\n"
            "   -1   -2    3    5   -1   -2   -3\n"
            "    1    2    3    4   -1   -2   -3\n");
  // Lines that already carry their reduced indices are left alone, so a repeat returns 0 and
  // changes nothing. A missing file gives -1 instead.
  EXPECT_EQ(convert_rejection_list(p.string(), pg), 0);
  EXPECT_EQ(suite_test::read_file(p), converted);
  EXPECT_EQ(convert_rejection_list((dir / "missing").string(), pg), -1);

  RejectionWalker walk(read_rejection_list(p.string(), pg));
  std::vector<reflection> a = {obs(-3, 0, -1, '+', 3, 0, 1, 0), obs(-3, 0, -1, '+', 3, 0, 1, 1)};
  // frame 0 of (3 0 1) goes
  EXPECT_EQ(walk.reject(a), 1);
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ(a[0].frame, 1);
  // smaller entries are passed at once; the same reduced indices with
  // another frame reject nothing
  RejectionWalker walk2(read_rejection_list(p.string(), pg));
  std::vector<reflection> b = {obs(-1, -2, -3, '-', 1, 2, 3, 7)};
  // Frames 5 and 4 are listed for (-1 -2 -3), not 7, so the observation stays.
  EXPECT_EQ(walk2.reject(b), 0);
  // damaged lists: a non-number, and numbers too wide for the list's five
  // columns (the second found by the fuzzer: it overflowed the reduction)
  for (const char* bad : {"    1    2    x    4\n", "210 2033374332+0 2\n", "1 2 3 -10000\n"}) {
    suite_test::write_file(dir / "bad", bad);
    // -10000 takes six characters, one more than a column holds.
    EXPECT_THROW(convert_rejection_list((dir / "bad").string(), pg), ExchangeError) << bad;
  }
  suite_test::write_file(dir / "bad7", "    1    2    3    4 2033374332    2    3\n");
  // The first four numbers are acceptable; only the stored reduced index is too wide, so the
  // reader has to check those columns as well.
  EXPECT_THROW(read_rejection_list((dir / "bad7").string(), pg), ExchangeError);
  // indices whose products overflowed in the centric test (found by fuzzing)
  suite_test::write_file(dir / "huge", "1  1111111111  4   31\n");
  EXPECT_THROW(convert_rejection_list((dir / "huge").string(), pg), ExchangeError);
  suite_test::write_file(dir / "huge7", "99999    2    3    4   -1   -2   -3\n");
  // 99999 fits five columns, so column width alone is not enough to refuse it.
  EXPECT_THROW(read_rejection_list((dir / "huge7").string(), pg), ExchangeError);
}

TEST(StartAndCycleFiles, CopyInfoFileTakesTheChosenBlock) {
  suite_test::TempDir dir("cycle");
  // The functions below build file names from the bare job name, so the working directory must be
  // the temporary one.
  suite_test::ScopedCwd cwd(dir.path());
  matrix_3x3 a{};
  a.mat[0].vec[0] = a.mat[1].vec[1] = a.mat[2].vec[2] = 0.02f;
  auto block = [&](std::FILE* f, float scale) {
    std::fprintf(f, "nfr = 2\nscale = 1\nB = 1\nChi-squared = 1.0e+00\nR-factor =     1.00%%\n");
    for (int i = 0; i < 2; ++i) write_start_block(f, i, scale, 0.5f, 0.3f, a);
    std::fprintf(f, "\n");
  };
  std::FILE* f = std::fopen("job.cycle", "w");
  block(f, 1.5f);
  block(f, 2.5f);
  std::fclose(f);
  // Blocks are counted from 0, so 1 selects the second, with scale 2.5.
  EXPECT_EQ(copy_info_file("job", 1), 0);
  auto start = read_start_file("job.kyp_merge_inp", 2);
  EXPECT_FLOAT_EQ(start[1].scale, 2.5f);
  EXPECT_FLOAT_EQ(start[1].mos_full, 0.3f);
  EXPECT_FLOAT_EQ(flat(start[1].a_mat)[4], 0.02f);
  EXPECT_EQ(copy_info_file("job", 0), 0);
  // Frame 0 now has the first block's scale, which shows that the second copy replaced the file;
  // appending would have left 2.5 here.
  EXPECT_FLOAT_EQ(read_start_file("job.kyp_merge_inp", 2)[0].scale, 1.5f);
  // a start file shorter than the frame list names the file
  try {
    // Three frames are asked for, but a block holds two.
    read_start_file("job.kyp_merge_inp", 3);
    FAIL();
  } catch (const ExchangeError& e) {
    EXPECT_NE(std::string(e.what()).find("job.kyp_merge_inp"), std::string::npos);
  }
  std::remove("job.cycle");
  EXPECT_EQ(copy_info_file("job", 0), -1);
}

}  // namespace
