// Interpolation weights of the variable profiles.
#include "ravelt/integrate/boxutil.hpp"
#include "ravelt/integrate/varprof.hpp"

#include <gtest/gtest.h>

#include "kernel_env.hpp"

using namespace rav::integrate;
using rav::integrate::testing::Env;

TEST(Profwt, WeightsReproduceThePointAndSumToOne) {
  Env e;
  // corners in order: (lower X, lower Y), (lower X, upper Y), (upper X, upper Y), (upper X, lower Y)
  const std::array<float, 4> xq{0, 0, 10, 10}, yq{0, 20, 20, 0};
  std::array<float, 4> w;
  PROFWT(e.k, 4, {1, 2, 3, 4}, 2.5f, 15.0f, xq, yq, w);
  float x = 0, y = 0, s = 0;
  for (int c = 0; c < 4; ++c) {
    x += w[static_cast<size_t>(c)] * xq[static_cast<size_t>(c)];
    y += w[static_cast<size_t>(c)] * yq[static_cast<size_t>(c)];
    s += w[static_cast<size_t>(c)];
  }
  EXPECT_NEAR(s, 1.0f, 1e-6f);
  EXPECT_NEAR(x, 2.5f, 1e-5f);
  EXPECT_NEAR(y, 15.0f, 1e-5f);
  // two real corners 1 and 4 (product 4): along X from corner 4 to corner 1
  PROFWT(e.k, 2, {1, -1, -2, 4}, 2.5f, 5.0f, xq, yq, w);
  EXPECT_FLOAT_EQ(w[3], 0.25f);
  EXPECT_FLOAT_EQ(w[0], 0.75f);  // the nearer corner weighs more
  EXPECT_FLOAT_EQ(w[1] + w[2], 0.0f);
  // three real corners, corner 3 missing: the triangle at corner 1
  PROFWT(e.k, 3, {1, 2, -1, 4}, 2.5f, 5.0f, xq, yq, w);
  EXPECT_FLOAT_EQ(w[2], 0.0f);
  EXPECT_NEAR(w[0] + w[1] + w[3], 1.0f, 1e-6f);
  EXPECT_NEAR(w[3] * 10.0f, 2.5f, 1e-5f);
  EXPECT_NEAR(w[1] * 20.0f, 5.0f, 1e-5f);
  // one real corner takes everything; a degenerate edge gives halves
  PROFWT(e.k, 1, {-1, 7, -2, -3}, 2.5f, 5.0f, xq, yq, w);
  EXPECT_FLOAT_EQ(w[1], 1.0f);
  const std::array<float, 4> same{5, 5, 5, 5};
  PROFWT(e.k, 4, {1, 2, 3, 4}, 5.0f, 5.0f, same, same, w);
  for (float v : w) EXPECT_FLOAT_EQ(v, 0.25f);
}

TEST(Fanarea, AreaOfAQuadrilateralFromItsCentre) {
  EXPECT_FLOAT_EQ(FANAREA(5, 10, {0, 0, 10, 10}, {0, 20, 20, 0}), 200.0f);
  EXPECT_GT(FANAREA(30, 10, {0, 0, 10, 10}, {0, 20, 20, 0}), 200.0f);  // outside: larger
}
