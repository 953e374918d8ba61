// GENSORT: the mode table (what each mode lets through), the doubling of
// continuing partials, rounding, the scanned area, the list limit and the
// spot-coordinate file.
#include "ravelt/integrate/gensort.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <sstream>

#include "ravelt/core/errors.hpp"
#include "ravelt/core/program.hpp"
#include "ravelt/geometry/generate.hpp"
#include "ravelt/geometry/reflist.hpp"
#include "ravelt/integrate/coords.hpp"
#include "test_support.hpp"

using namespace rav::geometry;
using namespace rav::integrate;

namespace {

// Scanner units equal to the list's units (XCEN = YCEN = 0, no rotation),
// 0.1 mm pixels (10 units per pixel) on a 1000 x 1000 image.
struct Sort {
  rav::core::Program p;
  std::ostringstream log;
  Sort() {
    p.units.log = &log;
    auto& s = p.block<ScanPar>();
    s.NREC = s.IYLEN = 1000;
    s.PIXEL = 0.1f;
    s.FACT = 0.1f;
    auto& g = p.block<GenPar>();
    g.RECFIRST = 1;
    g.RECLAST = 1000;
  }
  // Entries: x, y (units), IR, IM.
  void list(const std::vector<std::array<float, 4>>& e) {
    auto& L = p.block<RefList>();
    L.NREF = static_cast<int>(e.size());
    p.block<GenPar>().TOSPT = L.NREF;
    for (size_t k = 0; k < e.size(); ++k) {
      L.X[k + 1] = e[k][0], L.Y[k + 1] = e[k][1];
      L.IR[k + 1] = static_cast<std::int16_t>(e[k][2]);
      L.IM[k + 1] = static_cast<std::int16_t>(e[k][3]);
    }
  }
  std::vector<int> run(int mode, bool addpart = false, float ptmin = 0.0f, bool last = false,
                       int limit = 0) {
    int m = mode, nout = -1;
    GENSORT(p, m, 0, limit, 0.0f, nout, addpart, ptmin, last);
    mode_out = m;
    std::vector<int> recs;
    if (m == 999) return recs;
    const auto& s = p.block<SortList>();
    for (int k = 1; k <= s.NMEAS; ++k) recs.push_back(s.MEASREC[static_cast<size_t>(k)]);
    return recs;
  }
  int mode_out = 0;
};

TEST(Gensort, ModeTable) {
  Sort s;
  // 1 full; 2 overlapped; 3 too wide; 4 outside resolution; 5 a partial that
  // continues (201, IM > 0); 6 one that began earlier (202, IM < 0); 7 a
  // three-image partial (303); 8 a full on the image's edge (outside the
  // scanned area in every mode); 9 a small partial (IM 3). Partials are
  // entered with negative numbers.
  s.list({{1000, 1000, 0, 0},
          {1100, 1000, 2, 0},
          {1200, 1000, 3, 50},
          {1300, 1000, 4, 0},
          {1400, 1000, 201, 40},
          {1500, 1000, 202, -60},
          {1600, 1000, 303, 30},
          {0, 1000, 0, 0},
          {1700, 1000, 201, 3}});
  using V = std::vector<int>;
  EXPECT_EQ(s.run(1), (V{1, -5, -6, -7, -9}));
  EXPECT_EQ(s.run(2), (V{1, -3, -5, -6, -7, -9}));
  EXPECT_EQ(s.run(-1), (V{1, -3, -5, -6, -7, -9}));
  EXPECT_EQ(s.run(-2), (V{1, 2, -3, -5, -6, -7, -9}));
  // fulls outside the central square only (|X| = limit is outside: the test is strict)
  EXPECT_EQ(s.run(0, false, 0.0f, false, 1000), (V{1}));
  // partials up to the class limit: ptmin 0.25 gives 404, so 303 is taken; a
  // recorded fraction below ptmin is left out
  EXPECT_EQ(s.run(3, false, 0.25f, false, 100), (V{1, -5, -6, -7}));
  EXPECT_EQ(s.run(3, false, 0.45f, false, 100), (V{1, -6}));        // LIMC 202; 0.4 < ptmin
  EXPECT_EQ(s.run(3, true, 0.0f, false, 100), (V{1, -5, -7, -9}));  // addpart: no start partials
  // mode 4: partials that began on the previous image are left out; a
  // continuing one is doubled, -i then +i side by side
  EXPECT_EQ(s.run(4), (V{1, -5, 5, -7, -9, 9}));
  EXPECT_EQ(s.p.block<SortList>().NPARTEND, 2);
  EXPECT_EQ(s.run(4, false, 0.0f, true), (V{1, -5, -7, -9}));  // the last image of a block
  EXPECT_EQ(s.run(5), (V{1, -5, 5, -6, -7, -9, 9}));
  // the end mark follows the list in modes 0..5, not in the negative ones
  s.run(1);
  EXPECT_EQ(s.p.block<SortList>().MEASREC[6], 0);
  // mode 1 counts the continuing partials with addpart
  s.run(1, true);
  EXPECT_EQ(s.p.block<SortList>().NPARTEND, 2);
  // nothing chosen: mode 999
  s.list({{1000, 1000, 1, 0}});
  EXPECT_TRUE(s.run(1).empty());
  EXPECT_EQ(s.mode_out, 999);
}

TEST(Gensort, RoundingAreaAndOrder) {
  Sort s;
  auto& sl = s.p.block<SortList>();
  // xs x PIXSCALE = 10.5 gives 11, 20.5 gives 21 (halves away from zero);
  // on the area's edge (XLOW = 2, XHIGH = 999) is outside; sorted by X
  s.list({{205, 3000, 0, 0},
          {105, 3000, 0, 0},
          {20, 3000, 0, 0},
          {9990, 3000, 0, 0},
          {3000, 9990, 0, 0}});
  s.p.units.NREJECT = 0;
  s.run(1);
  ASSERT_EQ(sl.NMEAS, 2);
  EXPECT_EQ(sl.MEASX[1], 11);
  EXPECT_EQ(sl.MEASX[2], 21);
  EXPECT_EQ(sl.MEASY[1], 300);
  EXPECT_EQ(sl.MEASREC[1], 2);
  EXPECT_NE(s.log.str().find("      2 Reflexions outside scanned limits on X."), std::string::npos);
  EXPECT_NE(s.log.str().find("      1 Reflexions outside scanned limits on Y."), std::string::npos);
  EXPECT_EQ(s.p.units.NREJECT, 0);  // reflections outside the area abandon no image
  // the negative modes keep scanner units, rounded halves away from zero
  s.p.block<GenPar>().RECFIRST = -2000;  // an area that takes negative pixels
  s.list({{10.5f, 3000, 0, 0}, {-10.5f, 3000, 0, 0}});
  s.run(-1);
  ASSERT_EQ(sl.NMEAS, 2);
  EXPECT_EQ(sl.MEASX[1], -11);
  EXPECT_EQ(sl.MEASX[2], 11);
  EXPECT_EQ(sl.MEASY[1], 3000);
}

TEST(Gensort, ListLimit) {
  Sort s;
  std::vector<std::array<float, 4>> e(29999, {3000, 3000, 0, 0});
  s.list(e);
  s.run(1);
  EXPECT_EQ(s.p.block<SortList>().NMEAS, 29999);
  EXPECT_EQ(s.p.block<SortList>().MEASREC[30000], 0);
  e.push_back({3000, 3000, 0, 0});
  s.list(e);
  EXPECT_THROW(s.run(1), rav::core::ProgramStop);
  EXPECT_NE(s.log.str().find(" Too many reflections generated in MEAS (current limit 30000)\n"
                             " Change parameter NREFLS and recompile entire program\n"),
            std::string::npos);
}

TEST(Gensort, CoordsFileRecords) {
  suite_test::TempDir dir("coords");
  suite_test::ScopedEnv env("COORDS", (dir / "coords.dat").string());
  Sort s;
  s.list({{3000, 2000, 0, 0}, {1000, 4000, 202, -5}, {2000, 5000, 2, 0}});
  s.run(-2);
  const auto b = suite_test::read_bytes(dir / "coords.dat");
  // record 1: the count; record 2: the triplets (scanner units), each after
  // its byte count (the integration's scratch records, which MASKONE reads)
  ASSERT_EQ(b.size(), 8u + 4u + 36u);
  auto i32 = [&](size_t off) {
    std::int32_t v;
    std::memcpy(&v, b.data() + off, 4);
    return v;
  };
  EXPECT_EQ(i32(0), 4);
  EXPECT_EQ(i32(4), 3);
  EXPECT_EQ(i32(8), 36);
  EXPECT_EQ((std::array<int, 9>{i32(12), i32(16), i32(20), i32(24), i32(28), i32(32), i32(36),
                                i32(40), i32(44)}),
            (std::array<int, 9>{1000, 4000, -2, 2000, 5000, 3, 3000, 2000, 1}));
  // read back as MASKONE reads it
  rav::integrate::ScratchFile f;
  f.open_existing((dir / "coords.dat").string());
  rav::integrate::CoordList c;
  rav::integrate::read_coords(f, c);
  EXPECT_EQ(c.R, (std::vector<std::int32_t>{-2, 3, 1}));
}

TEST(Gensort, UnassignedCoordsFilesOfTwoRunsInOneDirectoryAreTheirOwn) {
  // without the logical name each run writes a private temporary: nothing is
  // left in the directory and neither run reads the other's list
  suite_test::ScopedEnv env("COORDS", "", true);
  Sort a, b;
  a.list({{3000, 2000, 0, 0}, {1000, 4000, 0, 0}});
  b.list({{5000, 6000, 0, 0}});
  a.run(-2);
  b.run(-2);
  auto read_back = [](Sort& s) {
    rav::integrate::CoordList c;
    auto& f = s.p.block<rav::integrate::SpotCoords>().file;
    f.rewind();
    rav::integrate::read_coords(f, c);
    return c;
  };
  EXPECT_EQ(read_back(a).X, (std::vector<std::int32_t>{1000, 3000}));
  EXPECT_EQ(read_back(b).X, (std::vector<std::int32_t>{5000}));
  for (const auto& e : std::filesystem::directory_iterator("."))
    EXPECT_EQ(e.path().filename().string().rfind("COORDS", 0), std::string::npos) << e.path();
}

}  // namespace
