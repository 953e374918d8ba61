#include "ravelt/integrate/setmask.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <vector>

#include "ravelt/core/units.hpp"

using namespace rav::integrate;
using namespace rav::geometry;

namespace {

struct Quiet {
  std::ostringstream log;
  rav::core::Units u;
  Quiet() { u.log = &log; }
};

int at(const std::vector<int>& m, const Raster& r, int p, int q) {
  return m[static_cast<size_t>((p + r.NX / 2) * r.NY + (q + r.NY / 2))];
}

}  // namespace

TEST(SetMask, CornerCutDecidesTheCornerPixels) {
  Quiet q;
  Raster r{9, 9, 2, 1, 1};
  std::vector<int> m(81);
  SETMASK(q.u, m.data(), r);
  EXPECT_EQ(at(m, r, 3, 3), 1);   // |i|+|j| = 6 = L
  EXPECT_EQ(at(m, r, 3, 4), -1);  // rim
  EXPECT_EQ(at(m, r, 0, 0), 1);
  int npk = 0;
  for (int v : m) npk += v == 1;
  EXPECT_EQ(npk, 49);  // the whole 7x7 square
  r.NC = 3;
  SETMASK(q.u, m.data(), r);
  EXPECT_EQ(at(m, r, 3, 3), -1);
  EXPECT_EQ(at(m, r, 3, 2), 1);
  EXPECT_TRUE(q.log.str().empty());
  // a negative cut makes the cut corners peak: the mirror of the positive one
  r.NC = -3;
  SETMASK(q.u, m.data(), r);
  EXPECT_EQ(at(m, r, 3, 3), 1);
  EXPECT_EQ(at(m, r, 4, 4), 1);
  EXPECT_EQ(at(m, r, 0, 4), -1);
}

TEST(SetMask, ZeroCornerWarnsAndStillBuilds) {
  Quiet q;
  Raster r{7, 7, 0, 1, 1};
  std::vector<int> m(49);
  SETMASK(q.u, m.data(), r);
  EXPECT_NE(q.log.str().find("Code in SETMASK will not work if corner parameter of measurement box is zero"),
            std::string::npos);
  EXPECT_NE(q.log.str().find(" Current  measurement box parameters:    7    7    0    1    1"),
            std::string::npos);
  EXPECT_EQ(at(m, r, 0, 0), 1);
  EXPECT_EQ(at(m, r, 3, 3), 1);  // rim corner marked peak by the NC = 0 rule
}

TEST(SetMask, ExclusionListAndSums) {
  Quiet q;
  Raster r{5, 3, 1, 1, 0};
  std::vector<int> m(15);
  const int none[] = {0};
  SETMASK2(q.u, m.data(), r, none);
  std::vector<int> ref(15);
  SETMASK(q.u, ref.data(), r);
  EXPECT_EQ(m, ref);
  const int excl[] = {2, 1, 15};
  SETMASK2(q.u, m.data(), r, excl);
  EXPECT_EQ(m[0], 0);
  EXPECT_EQ(m[14], 0);
  BoxSums s = BOXSUMS(m.data(), r);
  // brute force over the mask
  float e[6] = {};
  int k = 0;
  for (int p = -2; p <= 2; ++p)
    for (int qq = -1; qq <= 1; ++qq, ++k) {
      if (m[k] == 0) continue;
      int o = m[k] > 0 ? 0 : 1;
      e[o] += p * p;
      e[2 + o] += qq * qq;
      e[4 + o] += 1;
    }
  for (int i = 0; i < 6; ++i) EXPECT_FLOAT_EQ(s.v[i], e[i]) << i;
}

TEST(BoxNorm, NormalMatrixInverse) {
  Quiet q;
  Raster r{7, 9, 2, 2, 2};
  std::vector<int> m(63);
  SETMASK(q.u, m.data(), r);
  m[0] = 0;  // break the symmetry so that sum p, sum q are not zero
  BoxSums s;
  PlaneSums pl;
  BOXNORM(m.data(), r, s, pl);
  ASSERT_FALSE(pl.singular);
  const auto& a = pl.pq;
  const float full[9] = {a[0], a[2], a[3], a[2], a[1], a[4], a[3], a[4], a[5]};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      float v = 0;
      for (int k = 0; k < 3; ++k) v += full[i + 3 * k] * pl.inv[k + 3 * j];
      EXPECT_NEAR(v, i == j ? 1.0f : 0.0f, 1e-4f);
    }
}

// An even box size is laid out as the odd size one above (the box the run
// measures): the mask fills exactly npix() cells, the same mask as that odd
// box, and writes nothing past them.
TEST(SetMask, EvenBoxSizesFillTheOddBoxAndNothingBeyond) {
  struct Case {
    Raster given, odd;
  } cases[] = {
      {{10, 10, 3, 2, 2}, {11, 11, 3, 2, 2}},
      {{12, 12, 3, 2, 2}, {13, 13, 3, 2, 2}},
      {{10, 11, 3, 2, 2}, {11, 11, 3, 2, 2}},
      {{20, 20, 4, 3, 3}, {21, 21, 4, 3, 3}},
      {{2, 2, 1, 0, 0}, {3, 3, 1, 0, 0}},
  };
  constexpr int kGuard = 0x5a5a;
  for (const Case& c : cases) {
    Quiet q;
    ASSERT_EQ(c.given.npix(), c.odd.npix()) << c.given.NX << " " << c.given.NY;
    EXPECT_EQ(c.odd.npix(), c.odd.NX * c.odd.NY);
    std::vector<int> m(static_cast<size_t>(c.given.npix()) + 1, kGuard), ref(m);
    SETMASK(q.u, m.data(), c.given);
    SETMASK(q.u, ref.data(), c.odd);
    EXPECT_EQ(m.back(), kGuard) << "written past the mask of " << c.given.NX << " x " << c.given.NY;
    EXPECT_EQ(m, ref) << c.given.NX << " x " << c.given.NY;
    const BoxSums s = BOXSUMS(m.data(), c.given);
    EXPECT_EQ(s.npeak() + s.nbg(), static_cast<float>(c.given.npix()));
  }
}
