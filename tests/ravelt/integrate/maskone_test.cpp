// MASKONE's lists against a direct rasterisation of the neighbours' peaks, and
// a weak spot beside a bright neighbour.
#include "ravelt/integrate/maskone.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>

#include "kernel_env.hpp"
#include "ravelt/core/errors.hpp"
#include "ravelt/integrate/integ.hpp"
#include "ravelt/integrate/maskit.hpp"
#include "ravelt/integrate/profstore.hpp"
#include "ravelt/integrate/setmask.hpp"

using namespace rav::integrate;
using namespace rav::geometry;
using rav::integrate::testing::Env;

namespace {

constexpr float kScale = 0.1f;  // pixels per 0.01 mm

void add(CoordList& c, int px, int py, int r) {
  c.X.push_back(px * 10);
  c.Y.push_back(py * 10);
  c.R.push_back(r);
}

double frac(double dp, double dq, double s) {
  auto F = [&](double x) { return 0.5 * std::erf(x / (s * std::sqrt(2.0))); };
  return (F(dp + 0.5) - F(dp - 0.5)) * (F(dq + 0.5) - F(dq - 0.5));
}

}  // namespace

TEST(Maskone, ListsEqualTheRasterisedNeighbourPeaks) {
  Env e;
  e.set.background.RECLEVEL = 1.0f;  // enough free background: no trimming
  const Raster r{13, 13, 3, 2, 2};
  std::vector<int> mask(169);
  build_mask(mask.data(), r);
  CoordList c;  // sorted by X
  add(c, 95, 100, 4);
  add(c, 98, 94, 5);
  add(c, 100, 100, 7);  // the spot
  add(c, 104, 103, 8);
  add(c, 105, 101, 9);   // overlaps 8's peak too
  add(c, 140, 100, 10);  // far away
  MaskOneState st;
  PixList bg, pk;
  Sums6 pq;
  Mat9 inv;
  std::vector<int> box(169, 10);
  MASKONE(e.k, st, c, 0, 100, 100, 7, r, kScale, bg, pk, pq, inv, box.data());
  // direct rasterisation: neighbours' peaks are the spot's own mask shifted
  const int nb[4][2] = {{-5, 0}, {-2, -6}, {4, 3}, {5, 1}};
  std::vector<int> cover(169, 0);
  for (auto& d : nb)
    for (int p = -6; p <= 6; ++p)
      for (int q = -6; q <= 6; ++q) {
        const int sp = p - d[0], sq = q - d[1];
        if (std::abs(sp) <= 6 && std::abs(sq) <= 6 && mask[static_cast<size_t>((sp + 6) * 13 + sq + 6)] == 1)
          ++cover[static_cast<size_t>((p + 6) * 13 + q + 6)];
      }
  std::vector<int> wantbg, wantpk;
  int nfree = 0;
  for (int k = 0; k < 169; ++k) {
    if (cover[static_cast<size_t>(k)] > 0) (mask[static_cast<size_t>(k)] == 1 ? wantpk : wantbg).push_back(k + 1);
    if (cover[static_cast<size_t>(k)] == 0 && mask[static_cast<size_t>(k)] == -1) ++nfree;
    if (cover[static_cast<size_t>(k)] >= 2) {
      EXPECT_EQ(st.owner[static_cast<size_t>(k)], 100) << k;
    } else if (cover[static_cast<size_t>(k)] == 1) {
      EXPECT_GE(st.owner[static_cast<size_t>(k)], 1);
    }
  }
  ASSERT_EQ(bg.count(), static_cast<int>(wantbg.size()));
  ASSERT_EQ(pk.count(), static_cast<int>(wantpk.size()));
  for (size_t i = 0; i < wantbg.size(); ++i) EXPECT_EQ(bg[static_cast<int>(i) + 1], wantbg[i]);
  for (size_t i = 0; i < wantpk.size(); ++i) EXPECT_EQ(pk[static_cast<int>(i) + 1], wantpk[i]);
  EXPECT_FLOAT_EQ(pq[5], static_cast<float>(nfree));
  // a reflection not in the list is fatal
  EXPECT_THROW(MASKONE(e.k, st, c, 1, 100, 100, 99, r, kScale, bg, pk, pq, inv, box.data()),
               rav::core::ProgramStop);
}

TEST(Maskone, WeakSpotBesideABrightNeighbour) {
  Env e;
  const Raster r{13, 13, 3, 2, 2};
  const double itrue = 500.0, ibright = 50000.0, bgv = 30.0, s = 1.0;
  std::mt19937 rng(11);
  std::vector<int> box(169), prof(169), mask(169);
  build_mask(mask.data(), r);
  double fmax = frac(0, 0, s);
  Sums4 ps{}, ss{};
  for (int k = 0; k < 169; ++k) {
    const int p = k / 13 - 6, q = k % 13 - 6;
    const double mean = bgv + itrue * frac(p, q, s) + ibright * frac(p - 8, q, s);
    box[static_cast<size_t>(k)] = std::poisson_distribution<int>(mean)(rng);
    prof[static_cast<size_t>(k)] = static_cast<int>(std::lround(10000.0 * frac(p, q, s) / fmax));
  }
  CoordList c;
  add(c, 100, 100, 1);
  add(c, 108, 100, 2);
  MaskOneState st;
  PixList bg, pk;
  Sums6 pq;
  Mat9 inv;
  MASKONE(e.k, st, c, 0, 100, 100, 1, r, kScale, bg, pk, pq, inv, box.data());
  ASSERT_GT(bg.count(), 0);
  std::vector<int> m2 = mask;
  for (int i = 1; i <= bg.count(); ++i) m2[static_cast<size_t>(bg[i] - 1)] = 0;
  const BoxSums ms = BOXSUMS(m2.data(), r);
  for (int k = 0; k < 169; ++k) {
    const int p = k / 13 - 6, q = k % 13 - 6;
    const float P = static_cast<float>(prof[static_cast<size_t>(k)]);
    const float t[4] = {P * p, P * q, P, P * P};
    bool rejected = false;
    for (int i = 1; i <= bg.count(); ++i) rejected |= bg[i] == k + 1;
    for (int i = 0; i < 4; ++i) {
      if (!rejected) ss[static_cast<size_t>(i)] += t[i];
      if (mask[static_cast<size_t>(k)] > 0) ps[static_cast<size_t>(i)] += t[i];
    }
  }
  Integ2In in;
  in.box = box.data();
  in.prof = prof.data();
  in.raster = r;
  in.mask = m2.data();
  in.profrej = &bg;
  in.overlap = &pk;
  in.nprofrej = bg.count();
  std::copy(ms.v.begin(), ms.v.end(), in.msums.begin());
  in.pqsums = pq;
  in.pqinv = inv;
  in.psums = ps;
  in.scalesums = ss;
  e.k.GAIN = 1.0f;
  Integ2Out out;
  Aspot a;
  INTEG2(e.k, in, out, a);
  ASSERT_GT(a[16], 0.0f);
  EXPECT_NEAR(a[13], itrue, 3.0 * std::sqrt(a[16]));
}

TEST(Maskit, AreaListsEqualTheRasterisedLatticeNeighbours) {
  Env e;
  auto lay = std::make_unique<ProfileLayout>();
  lay->NXLINES = lay->NYLINES = 2;
  lay->XLINES = {0, 0, 20000};
  lay->YLINES = {0, 0, 20000};
  lay->NPBOX = 1;
  lay->genuine[1] = true;
  lay->NX[1] = lay->NY[1] = 13;
  lay->boxnum[1][1] = 1;
  lay->scale = kScale;
  auto st = std::make_unique<ProfileStore>();
  e.set.raster.NC = 3;
  e.set.raster.NRX = e.set.raster.NRY = 2;
  CoordList c;  // a lattice of spots 8 apart in X and 9 in Y, sorted by X
  int r = 0;
  for (int ix = 0; ix < 6; ++ix)
    for (int iy = 0; iy < 6; ++iy) add(c, 200 + 8 * ix, 200 + 9 * iy, ++r);
  auto out = std::make_unique<MaskitOut>();
  MASKIT(e.k, 1, c, *lay, *st, *out);
  ASSERT_TRUE(out->done[1]);
  const Raster ras{13, 13, 3, 2, 2};
  std::vector<int> mask(169);
  build_mask(mask.data(), ras);
  std::vector<int> cover(169, 0);
  for (int dx : {-8, 0, 8})
    for (int dy : {-9, 0, 9}) {
      if (dx == 0 && dy == 0) continue;
      for (int p = -6; p <= 6; ++p)
        for (int q = -6; q <= 6; ++q) {
          const int sp = p - dx, sq = q - dy;
          if (std::abs(sp) <= 6 && std::abs(sq) <= 6 && mask[static_cast<size_t>((sp + 6) * 13 + sq + 6)] == 1)
            cover[static_cast<size_t>((p + 6) * 13 + q + 6)] = 1;
        }
    }
  std::vector<int> bg, pk;
  for (int k = 0; k < 169; ++k)
    if (cover[static_cast<size_t>(k)]) (mask[static_cast<size_t>(k)] == 1 ? pk : bg).push_back(k + 1);
  ASSERT_EQ(out->rejbg[1].count(), static_cast<int>(bg.size()));
  ASSERT_EQ(out->rejpk[1].count(), static_cast<int>(pk.size()));
  for (size_t i = 0; i < bg.size(); ++i) EXPECT_EQ(out->rejbg[1][static_cast<int>(i) + 1], bg[i]);
  // a separation seen fewer than NOVERLAP times masks nothing
  e.set.raster.NOVERLAP = 1000;
  MASKIT(e.k, 1, c, *lay, *st, *out);
  EXPECT_EQ(out->rejbg[1].count(), 0);
}

TEST(Maskone, CloseNeighboursAreTrimmedToFreeBackground) {
  Env e;
  const Raster r{15, 15, 3, 2, 2};
  CoordList c;  // the spot among neighbours 6 pixels away on a square lattice
  int n = 0;
  for (int ix = -2; ix <= 2; ++ix)
    for (int iy = -2; iy <= 2; ++iy) add(c, 300 + 6 * ix, 300 + 6 * iy, ++n);
  std::vector<int> box(225, 20);
  MaskOneState st;
  PixList bg, pk;
  Sums6 pq;
  Mat9 inv;
  const int me = 13;  // (300, 300)
  MASKONE(e.k, st, c, 0, 300, 300, me, r, kScale, bg, pk, pq, inv, box.data());
  // untrimmed, the neighbours' 11 x 11 peaks leave no background of the spot's
  // own rim free; trimmed, their peaks give some of it back
  EXPECT_GT(pq[5], 0.0f);
  std::vector<int> mask(225);
  build_mask(mask.data(), r);
  int free_bg = 0;
  for (int k = 0; k < 225; ++k)
    if (mask[static_cast<size_t>(k)] == -1 && st.owner[static_cast<size_t>(k)] == 0) ++free_bg;
  EXPECT_EQ(free_bg, static_cast<int>(pq[5]));
  int listed = 0;
  for (int k = 0; k < 225; ++k) listed += st.owner[static_cast<size_t>(k)] != 0;
  EXPECT_EQ(listed, bg.count() + pk.count());
}
