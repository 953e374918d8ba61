// The strategy's lists: the Laue ranges, the unique reflections against an
// independent count (python3-gemmi's reciprocal asymmetric unit and
// systematic absences), the record sort against std::sort, the merge, the
// index-list test, and the axis and cusp check.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <set>
#include <sstream>
#include <tuple>

#include "predict_fixture.hpp"
#include "ravelt/core/errors.hpp"
#include "ravelt/geometry/axischk.hpp"
#include "ravelt/geometry/complete.hpp"
#include "ravelt/geometry/reflist.hpp"
#include "ravelt/geometry/refsor.hpp"
#include "ravelt/geometry/rotate.hpp"
#include "ravelt/geometry/strategy_request.hpp"
#include "ravelt/geometry/strategy_symmetry.hpp"
#include "ravelt/geometry/uniqgen.hpp"
#include "test_support.hpp"

using namespace rav::geometry;

namespace {

constexpr double kD = M_PI / 180.0;

bool has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

}  // namespace

TEST(LaueRange, RangesOfEveryCodeAndTheFourOtherSettings) {
  struct Row {
    int nlaue, irotax;
    float philaue, phipad;
  } rows[] = {
      {3, 1, 180, 0},  {1, 3, 180, 0},  {2, 2, 180, 0},  // -1 in its three settings
      {4, 2, 180, 0},  {4, 3, 90, 90},  {4, 1, 90, 90},  // 2/m, b unique
      {5, 3, 180, 0},  {5, 2, 90, 90},                   // 2/m, c unique
      {16, 1, 180, 0}, {16, 3, 90, 90},                  // 2/m, a unique
      {6, 1, 90, 0},   {7, 3, 90, 0},   {8, 3, 45, 45}, {8, 2, 90, 0},
      {9, 3, 120, 0},  {9, 2, 90, 30},  {10, 3, 60, 0}, {12, 3, 60, 0},
      {12, 1, 90, 0},  {13, 3, 30, 0},  {14, 2, 45, 0}, {15, 3, 45, 0},
  };
  for (const Row& r : rows) {
    float philaue = -1.0f, phipad = 0.0f;
    ASSERT_TRUE(laue_range(r.nlaue, r.irotax, philaue, phipad)) << r.nlaue;
    EXPECT_EQ(philaue, r.philaue) << r.nlaue << " " << r.irotax;
    EXPECT_EQ(phipad, r.phipad) << r.nlaue << " " << r.irotax;
  }
  rav::core::Program p;
  std::ostringstream log;
  p.units.log = &log;
  float a = 0.0f, b = 0.0f;
  EXPECT_THROW(LAUERANGE(p, 17, 3, a, b), rav::core::ProgramStop);
  EXPECT_TRUE(has(log.str(), " **** WRONG LAUE GROUP =  17 ****")) << log.str();
}

TEST(IndexLimits, BoxOfEachLaueCode) {
  struct Row {
    int nlaue;
    std::array<int, 6> lim;
  } rows[] = {
      {1, {0, 10, -20, 20, -30, 30}}, {2, {-10, 10, 0, 20, -30, 30}},
      {3, {-10, 10, -20, 20, 0, 30}}, {4, {-10, 10, 0, 20, 0, 30}},
      {5, {0, 10, -20, 20, 0, 30}},   {6, {0, 10, 0, 20, 0, 30}},
      {9, {0, 10, 0, 10, -30, 30}},   {12, {0, 10, 0, 10, 0, 30}},
      {16, {0, 10, 0, 20, 0, 30}},
  };
  for (const Row& r : rows) {
    std::array<int, 6> lim{};
    ASSERT_TRUE(index_limits(r.nlaue, 10, 20, 30, lim));
    EXPECT_EQ(lim, r.lim) << r.nlaue;
  }
  std::array<int, 6> lim{};
  EXPECT_FALSE(index_limits(0, 10, 20, 30, lim));
}

// UNIQGEN's count for a space group of every Laue group equals gemmi's: reflections of the
// reciprocal asymmetric unit, not systematically absent, with dmin <= d <= dmax.
TEST(UniqueList, CountEqualsAnIndependentCount) {
  const std::string python = SUITE_PYTHON;
  if (python.empty()) GTEST_SKIP() << "no python3 with gemmi: the independent count is not run";
  struct Group {
    int number;
    Cell cell;
    float dmin, dmax;
  } groups[] = {
      {1, {40, 45, 50, 80, 95, 105}, 2.43f, 21.0f},
      {4, {40, 50, 45, 90, 105, 90}, 2.21f, 30.0f},
      {19, {50, 60, 70, 90, 90, 90}, 2.13f, 25.0f},
      {96, {58, 58, 150, 90, 90, 90}, 2.52f, 40.0f},
      {178, {60, 60, 140, 90, 90, 120}, 2.61f, 35.0f},
      {197, {80, 80, 80, 90, 90, 90}, 2.33f, 30.0f},
      {146, {90, 90, 110, 90, 90, 120}, 2.71f, 28.0f},
      // the other Laue groups: 4/m, -3, -3m1, -31m, 6/m, m-3m, and a
      // centred monoclinic and orthorhombic lattice
      {75, {62, 62, 95, 90, 90, 90}, 2.47f, 30.0f},
      {143, {70, 70, 90, 90, 90, 120}, 2.58f, 30.0f},
      {150, {70, 70, 90, 90, 90, 120}, 2.58f, 30.0f},
      {149, {70, 70, 90, 90, 90, 120}, 2.58f, 30.0f},
      {168, {75, 75, 60, 90, 90, 120}, 2.37f, 25.0f},
      {207, {70, 70, 70, 90, 90, 90}, 2.29f, 30.0f},
      {5, {80, 40, 50, 90, 110, 90}, 2.34f, 30.0f},
      {23, {60, 70, 80, 90, 90, 90}, 2.66f, 30.0f},
      // both limits met exactly: (4, 0, 0) at 2 A and (1, 0, 0) at 8 A count
      {195, {8, 8, 8, 90, 90, 90}, 2.0f, 8.0f},
  };
  suite_test::TempDir dir("uniqgen");
  const auto script = dir / "count.py";
  suite_test::write_file(script, R"(import sys, gemmi
v = [float(x) for x in sys.argv[1:]]
cell = gemmi.UnitCell(*v[0:6])
sg = gemmi.find_spacegroup_by_number(int(v[6]))
dmin, dmax = v[7], v[8]
asu = gemmi.ReciprocalAsu(sg)
ops = sg.operations()
m = [int(x / dmin) + 1 for x in v[0:3]]
n = 0
for h in range(-m[0], m[0] + 1):
    for k in range(-m[1], m[1] + 1):
        for l in range(-m[2], m[2] + 1):
            if (h, k, l) == (0, 0, 0) or not asu.is_in([h, k, l]):
                continue
            if ops.is_systematically_absent([h, k, l]):
                continue
            d = cell.calculate_d([h, k, l])
            if dmin <= d <= dmax:
                n += 1
print(n)
)");
  for (const Group& g : groups) {
    rav::core::Program p;
    std::ostringstream log;
    p.units.log = &log;
    Crystal& x = p.block<Crystal>();
    x.CELL = g.cell;
    x.NSPGRP = g.number;
    x.NLAUE = laue_code_of(g.number);
    p.block<RotPar>().WAVELENGTH = 1.0f;
    ORISET(p, 0, 1, 1, 1);
    auto& o = p.block<Orient>();
    o.DSTMAX = 1.0f / g.dmin;
    o.DSTMIN = 1.0f / g.dmax;
    std::vector<std::int16_t> store;
    UNIQGEN(p, store);
    const long n = p.block<StrategyRequest>().NUNIQ;
    // records of the unique kind, none twice
    std::set<std::tuple<int, int, int>> seen;
    for (long i = 0; i < n; ++i) {
      const std::int16_t* r = store.data() + 6 * i;
      ASSERT_EQ(r[3], UNIQUE_RECORD);
      ASSERT_TRUE(seen.insert({r[0], r[1], r[2]}).second) << g.number;
    }
    std::vector<std::string> args{python, script.string()};
    for (float c : g.cell) args.push_back(std::to_string(c));
    for (float v : {static_cast<float>(g.number), g.dmin, g.dmax})
      args.push_back(std::to_string(v));
    const auto r = suite_test::run_program(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(n, std::stol(r.out)) << "space group " << g.number;
    EXPECT_TRUE(has(log.str(), "reflections found within resolution limits"));
  }
}

namespace {

using Records = std::vector<std::int16_t>;

// std::sort of the same records, word by word as signed numbers.
Records sorted_by_std(const Records& v, int nw) {
  std::vector<std::uint32_t> idx(v.size() / static_cast<size_t>(nw));
  for (size_t i = 0; i < idx.size(); ++i) idx[i] = static_cast<std::uint32_t>(i);
  const std::int16_t* d = v.data();
  std::sort(idx.begin(), idx.end(), [&](std::uint32_t a, std::uint32_t b) {
    return std::lexicographical_compare(d + a * nw, d + a * nw + nw, d + b * nw, d + b * nw + nw);
  });
  Records out;
  out.reserve(v.size());
  for (std::uint32_t i : idx) out.insert(out.end(), d + i * nw, d + i * nw + nw);
  return out;
}

Records random_records(long n, int nw, int lo, int hi, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> d(lo, hi);
  Records v(static_cast<size_t>(n * nw));
  for (auto& w : v) w = static_cast<std::int16_t>(d(rng));
  return v;
}

}  // namespace

TEST(Refsor, OrdersAsStdSortDoes) {
  struct Case {
    const char* name;
    Records v;
    int nw;
  };
  std::vector<Case> cases;
  cases.push_back({"two in the wrong order", {5, 0, 0, 0, 0, 0, -3, 9, 9, 9, 9, 9}, 6});
  cases.push_back({"21: selection only", random_records(21, 6, -5, 5, 1), 6});
  cases.push_back({"22: one partition", random_records(22, 6, -5, 5, 2), 6});
  cases.push_back({"all equal", Records(6 * 5000, 7), 6});
  cases.push_back({"few values", random_records(20000, 6, -1, 1, 3), 6});
  cases.push_back({"full word range", random_records(20000, 6, -32768, 32767, 4), 6});
  Records up;
  for (int i = 0; i < 5000; ++i)
    up.insert(up.end(), {static_cast<std::int16_t>(i / 100), 0, 0, 9999,
                         static_cast<std::int16_t>(i % 100), 1});
  Records down(up.rbegin(), up.rend());
  cases.push_back({"sorted", up, 6});
  cases.push_back({"reversed", down, 6});
  cases.push_back({"three words", random_records(30000, 3, -40, 40, 5), 3});
  cases.push_back({"twelve words", random_records(3000, 12, -2, 2, 6), 12});
  for (Case& c : cases) {
    const Records want = sorted_by_std(c.v, c.nw);
    REFSOR(c.v, static_cast<long>(c.v.size()) / c.nw, c.nw);
    EXPECT_EQ(c.v, want) << c.name;
  }
}

// Two million records need a stack deeper than 16 ranges (balanced parts
// give log2(N / 21), about 16.5): the sort finishes and orders them exactly.
TEST(Refsor, MillionsOfStrategyRecordsWithoutAStackLimit) {
  const long n = 2000000;
  Records v = random_records(n, 6, -60, 60, 11);
  for (long i = 0; i < n; ++i) v[static_cast<size_t>(6 * i + 3)] = i % 9 == 0 ? -999 : 9999;
  const Records want = sorted_by_std(v, 6);
  REFSOR(v, n, 6);
  EXPECT_TRUE(v == want);
}

namespace {

struct CapturedRows {
  std::vector<std::array<float, 6>> rows;
  bool closed = false;
};

void capture_row(rav::core::Program& p, const std::array<float, 6>& r) {
  p.block<CapturedRows>().rows.push_back(r);
}
void capture_close(rav::core::Program& p) { p.block<CapturedRows>().closed = true; }

}  // namespace

TEST(Merghkl, EachUniqueRecordThenItsGeneratedOnesEveryRecordOnce) {
  rav::core::Program p;
  std::ostringstream log;
  p.units.log = &log;
  auto& hooks = p.block<StrategyHooks>();
  hooks.write_prediction = capture_row;
  hooks.close_prediction = capture_close;
  // generated records 1..5 (sorted), unique records 6..8 (sorted)
  const Records store = {
      1, 0, 0, 9999, 10, 1,  // 1
      1, 0, 0, 9999, 20, 2,  // 2
      2, 0, 0, 9999, 30, 1,  // 3: no unique record (2, 0, 0)
      3, 0, 0, 9999, 40, 1,  // 4
      5, 0, 0, 9999, 50, 2,  // 5: after the last unique record
      1, 0, 0, -999, 1,  0,  // 6
      3, 0, 0, -999, 0,  0,  // 7
      4, 0, 0, -999, 1,  0,  // 8: not generated
  };
  std::vector<std::int32_t> ips;
  MERGHKL(p, store, 5, 3, ips);
  EXPECT_EQ(ips, (std::vector<std::int32_t>{6, 1, 2, 3, 7, 4, 8, 5}));
  EXPECT_TRUE(has(log.str(),
                  " Missing unique reflection, unique indices    3    0    0 gener "
                  "indices    2    0    0"))
      << log.str();
  EXPECT_TRUE(has(log.str(), "gener indices    5    0    0"));
  const auto& cap = p.block<CapturedRows>();
  ASSERT_EQ(cap.rows.size(), 8u);
  EXPECT_EQ(cap.rows[0], (std::array<float, 6>{1, 0, 0, -999, 1, 0}));
  EXPECT_EQ(cap.rows[2], (std::array<float, 6>{1, 0, 0, 9999, 20, 2}));
  EXPECT_TRUE(cap.closed);
}

// A long cell axis gives indices beyond 255, where a packed index key
// would wrap ((0, 0, 300) would sort after (0, 1, -250)): the merge keeps
// REFSOR's order, h then k then l.
TEST(Merghkl, IndicesBeyond255KeepTheSortedOrder) {
  rav::core::Program p;
  std::ostringstream log;
  p.units.log = &log;
  const Records store = {
      0, 1, -250, 9999, 10, 1,  // 1: generated
      0, 0, 300,  -999, 1,  0,  // 2: unique, not generated
      0, 1, -250, -999, 1,  0,  // 3: unique
  };
  std::vector<std::int32_t> ips;
  MERGHKL(p, store, 1, 2, ips);
  EXPECT_EQ(ips, (std::vector<std::int32_t>{2, 3, 1}));
  EXPECT_FALSE(has(log.str(), "Missing unique reflection")) << log.str();
}

TEST(Hklinlist, EntryByMagnitudeAndTheEmptyList) {
  RefList L;
  L.NREF = 5;
  L.H[5] = 3, L.K[5] = -1, L.L[5] = 2;
  const std::vector<int> list = {1, 1, 1, 3, -1, 2};
  int found = 7;
  HKLINLIST(L, -5, list, found, 2);
  EXPECT_EQ(found, 1);
  HKLINLIST(L, 5, list, found, 1);  // only the first triple
  EXPECT_EQ(found, 0);
  found = 7;
  HKLINLIST(L, 5, list, found, 0);
  EXPECT_EQ(found, 7);
}

namespace {

// A program whose crystal has the cell, the Laue code and U = ROTMAT3(u).
struct Axes {
  rav::core::Program p;
  std::ostringstream log;
  Axes(const Cell& cell, int nlaue, const Vec3& u, float dstmax = 0.5f) {
    p.units.log = &log;
    Crystal& x = p.block<Crystal>();
    x.CELL = cell;
    x.NLAUE = nlaue;
    ROTMAT3(u[0], u[1], u[2], x.UMAT);
    p.block<RotPar>().WAVELENGTH = 1.0f;
    ORISET(p, 0, 1, 1, 1);
    p.block<Orient>().DSTMAX = dstmax;
  }
  bool logged(const std::string& s) const { return has(log.str(), s); }
};

}  // namespace

TEST(Axischk, AnglesFoldAndTheAxisClosestToTheSpindle) {
  // c along Z, a along X, b along Y
  Axes t({60, 60, 90, 90, 90, 90}, 7, {0, 0, 0});
  const AxisCheck r = AXISCHK(t.p);
  EXPECT_EQ(r.IROTAX, 3);
  EXPECT_EQ(r.IROTANG, 0);
  EXPECT_TRUE(t.logged(" Angles between a axis and X,Y,Z axes   0.000  90.000  90.000"));
  EXPECT_TRUE(t.logged(" The c axis is closest to the rotation axis (angle   0.0)"));
  // an axis with no X component needs a quarter turn to reach the XZ plane
  EXPECT_TRUE(t.logged(" Rotation angle to get the b axis in XZ plane   90.00"));
  // c along the spindle lies in the cusp of 4/m
  EXPECT_TRUE(t.logged(" To avoid a cusp, the c-axis must be at an angle between  14.5 and  75.5"));
  // c turned 30 degrees from Z about X: folded 30, down to an even 30; with
  // c pointing down (150 degrees from Z) the fold gives 30 too
  Axes tilted({60, 60, 90, 90, 90, 90}, 7, {30, 0, 0});
  EXPECT_EQ(AXISCHK(tilted.p).IROTANG, 30);
  Axes down({60, 60, 90, 90, 90, 90}, 7, {150, 0, 0});
  const AxisCheck rd = AXISCHK(down.p);
  EXPECT_EQ(rd.IROTAX, 3);
  EXPECT_EQ(rd.IROTANG, 30);
  EXPECT_EQ(fold_angle(90.0f), 90.0f);
  EXPECT_EQ(fold_angle(180.0f), 0.0f);
}

TEST(Axischk, CuspLimitsByLaueCode) {
  struct Row {
    int nlaue;
    std::array<float, 3> folded;
    float theta;
    bool free;
  } rows[] = {
      {4, {0, 20.0f, 0}, 20, true},                                 // b at the lower limit
      {4, {0, 19.9f, 0}, 20, false},                                // just inside the cusp
      {4, {0, 70.0f, 0}, 20, true},                                 // at the upper limit
      {4, {0, 70.1f, 0}, 20, false}, {3, {45, 45, 45}, 10, false},  // triclinic: always
      {6, {0, 0, 30}, 20, true},                                    // mmm: any axis
      {6, {5, 10, 75}, 20, false},   {7, {30, 30, 10}, 20, false},  // 4/m, -3, 6/m: c
      {9, {0, 0, 40}, 20, true},     {12, {40, 40, 5}, 20, false},
      {8, {0, 0, 0}, 30, true},  // other codes never warn
      {14, {0, 0, 0}, 30, true},
  };
  for (const Row& r : rows) EXPECT_EQ(cusp_free(r.nlaue, r.folded, r.theta), r.free) << r.nlaue;
  // the same through AXISCHK: monoclinic b at 20 and at 19.9 degrees from Z
  // with the largest Bragg angle 20 degrees
  const float dstmax = static_cast<float>(2.0 * std::sin(20.0 * kD));
  Axes at({50, 60, 70, 90, 100, 90}, 4, {70, 0, 0}, dstmax);
  AXISCHK(at.p);
  EXPECT_FALSE(at.logged("lost in the cusp")) << at.log.str();
  Axes in({50, 60, 70, 90, 100, 90}, 4, {70.1f, 0, 0}, dstmax);
  AXISCHK(in.p);
  EXPECT_TRUE(in.logged(" To avoid a cusp, the b-axis must be at an angle between  20.0 and  70.0"))
      << in.log.str();
  Axes tri({50, 60, 70, 80, 100, 110}, 3, {10, 20, 30});
  AXISCHK(tri.p);
  EXPECT_TRUE(tri.logged(" In triclinc space groups it is not possible to collect 100% complete"));
}
