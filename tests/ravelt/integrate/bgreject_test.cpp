// BGREJECT with box optimisation on a standard profile's summed box: a box
// with a spot gets its rims optimised; a box of background alone (the summed
// noise of absent reflections in an area beyond the crystal's resolution)
// keeps its raster and is reported as having no peak, instead of stopping
// the run.
#include "ravelt/integrate/bgreject.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <sstream>
#include <vector>

#include "ravelt/core/program.hpp"
#include "ravelt/integrate/setmask.hpp"

using namespace rav::integrate;
using namespace rav::geometry;

namespace {

// A 19 x 19 summed box: Poisson background of `bg` counts and a Gaussian
// spot (sigma 1.3 px) of `counts` at its centre; negative counts make a dip,
// a box whose every peak region sums below its background.
std::vector<int> summed_box(double counts, double bg, unsigned seed) {
  std::mt19937 gen(seed);
  std::vector<int> v(19 * 19);
  for (int k = 0; k < 19 * 19; ++k) {
    const int p = k / 19 - 9, q = k % 19 - 9;
    const double mean = bg + counts * std::exp(-(p * p + q * q) / (2 * 1.3 * 1.3)) / (2 * M_PI * 1.3 * 1.3);
    v[static_cast<size_t>(k)] = std::poisson_distribution<int>(std::max(0.0, mean))(gen);
  }
  return v;
}

struct ProfileBox {
  rav::core::Program prog;
  std::ostringstream log, term;
  Raster given{19, 19, 5, 4, 4};
  ProfileBox() {
    prog.units.log = &log;
    prog.units.term = &term;
  }
  // BGREJECT with optimisation; returns its result block.
  BgrejectIO reject(const std::vector<int>& box) {
    auto& set = prog.block<IntegrationSettings>();
    KernelEnv env(prog.units, set);
    env.prog = &prog;
    static PixList rej;
    rej.clear();
    static std::vector<int> mask;
    mask.assign(box.size(), 0);
    BgrejectIO io;
    io.rej = &rej;
    io.mask = mask.data();
    build_mask(mask.data(), given);
    const BoxSums bs = BOXSUMS(mask.data(), given);
    io.pqsums = {bs.v[1], bs.v[3], 0, 0, 0, bs.v[5]};
    BGREJECT(env, box.data(), given, 7, 99.0f, false, io, true, 0.02f);
    return io;
  }
};

TEST(Bgreject, OptimisesASpotAndKeepsTheRasterOfABoxWithoutAPeak) {
  for (unsigned seed : {1u, 2u, 3u, 4u}) {
    ProfileBox spot;
    const BgrejectIO a = spot.reject(summed_box(20000.0, 200.0, seed));
    EXPECT_FALSE(a.nopeak) << seed;
    EXPECT_NE(a.optr.NRX, spot.given.NRX) << seed;  // a 1.3 px spot needs wider rims than 4
    ProfileBox noise;
    const BgrejectIO b = noise.reject(summed_box(-2000.0, 200.0, seed));
    EXPECT_TRUE(b.nopeak) << seed;
    EXPECT_EQ(b.optr.NC, noise.given.NC) << seed;
    EXPECT_EQ(b.optr.NRX, noise.given.NRX) << seed;
    EXPECT_EQ(b.optr.NRY, noise.given.NRY) << seed;
    EXPECT_EQ(noise.log.str().find("BGSIG too large"), std::string::npos) << seed;
  }
}

}  // namespace
