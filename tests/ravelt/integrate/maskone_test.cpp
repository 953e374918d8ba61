// MASKONE's lists against a direct rasterisation of the neighbours' peaks, and
// a weak spot beside a bright neighbour.
#include "ravelt/integrate/maskone.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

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

// Wide spots close together: four neighbours 18 pixels away in boxes of 37
// with 21-pixel peak regions cover the spot's whole background. Every pixel
// of a box can be listed: the lists are made (the spot's own checks of its
// background judge it), where lists of 598 entries stopped the run.
TEST(Maskone, NeighboursCoveringAWideBoxAreListed) {
  Env e;
  const Raster r{37, 37, 0, 8, 8};
  CoordList c;  // sorted by X
  add(c, 82, 100, 1);
  add(c, 100, 82, 2);
  add(c, 100, 100, 3);  // the spot
  add(c, 100, 118, 4);
  add(c, 118, 100, 5);
  MaskOneState st;
  PixList bg, pk;
  Sums6 pq;
  Mat9 inv;
  std::vector<int> box(static_cast<size_t>(r.npix()), 10);
  ASSERT_NO_THROW(MASKONE(e.k, st, c, 0, 100, 100, 3, r, kScale, bg, pk, pq, inv, box.data()));
  EXPECT_GT(bg.count(), 598) << "more than a list held before";
  EXPECT_EQ(pq[5], 0.0f) << "no free background: the spot's own checks judge it";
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

// One profile area over the whole detector, 13 x 13 boxes with the raster
// 13 13 3 2 2.
std::unique_ptr<ProfileLayout> one_area_layout(Env& e) {
  auto lay = std::make_unique<ProfileLayout>();
  rav::integrate::testing::one_area_layout(*lay, 20000, 13);
  lay->scale = kScale;
  e.set.raster.NC = 3;
  e.set.raster.NRX = e.set.raster.NRY = 2;
  return lay;
}

TEST(Maskit, AreaListsEqualTheRasterisedLatticeNeighbours) {
  Env e;
  const auto lay = one_area_layout(e);
  auto st = std::make_unique<ProfileStore>();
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

// Spots scattered with more than 200 distinct separations within reach:
// fatal, unless the caller asks for leniency, when the area is left without
// lists and marked as overflowing.
TEST(Maskit, TooManySeparationsStopOrLeaveTheAreaUnmasked) {
  Env e;
  const auto lay = one_area_layout(e);
  auto st = std::make_unique<ProfileStore>();
  CoordList c;  // sorted by X, two to a column, at scattered Y: 207 separations within reach
  std::vector<std::pair<int, int>> xy;
  for (int i = 0; i < 80; ++i) xy.push_back({i / 2, (5 * i * i + i) % 19});
  std::sort(xy.begin(), xy.end());
  for (std::size_t i = 0; i < xy.size(); ++i) add(c, 200 + xy[i].first, 200 + xy[i].second, static_cast<int>(i) + 1);
  auto out = std::make_unique<MaskitOut>();
  EXPECT_THROW(MASKIT(e.k, 1, c, *lay, *st, *out), rav::core::ProgramStop);
  EXPECT_NE(e.log.str().find("More than 200 different separations"), std::string::npos);
  out->lenient = true;
  MASKIT(e.k, 1, c, *lay, *st, *out);
  EXPECT_TRUE(out->overflow[1]);
  EXPECT_FALSE(out->done[1]);
  EXPECT_EQ(out->rejbg[1].count(), 0);
}

namespace {

// The spot (300, 300), reflection 13, among neighbours 6 pixels away on a
// 5 x 5 square lattice, in a 15 x 15 box on a flat background.
struct CloseLattice {
  const Raster r{15, 15, 3, 2, 2};
  CoordList c;
  std::vector<int> box = std::vector<int>(225, 20);
  MaskOneState st;
  PixList bg, pk;
  Sums6 pq;
  Mat9 inv;
  CloseLattice() {
    int n = 0;
    for (int ix = -2; ix <= 2; ++ix)
      for (int iy = -2; iy <= 2; ++iy) add(c, 300 + 6 * ix, 300 + 6 * iy, ++n);
  }
  void run(Env& e) { MASKONE(e.k, st, c, 0, 300, 300, 13, r, kScale, bg, pk, pq, inv, box.data()); }
};

}  // namespace

TEST(Maskone, CloseNeighboursAreTrimmedToFreeBackground) {
  Env e;
  CloseLattice f;
  f.run(e);
  const Raster& r = f.r;
  const auto& st = f.st;
  const auto& pq = f.pq;
  const auto& bg = f.bg;
  const auto& pk = f.pk;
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

namespace {

// The lines of a log that contain `what`.
std::vector<std::string> lines_with(const std::string& log, const std::string& what) {
  std::vector<std::string> out;
  std::istringstream in(log);
  for (std::string l; std::getline(in, l);)
    if (l.find(what) != std::string::npos) out.push_back(l);
  return out;
}

}  // namespace

// Three spots in a row, 5 pixels apart, in a 13 x 13 box (peak |p|, |q| <= 4):
// separations (5, 0) twice and (10, 0) once; the covered pixels of the centre
// row are the peak shifted by 5 and 10 and, by symmetry, by -5 and -10.
TEST(Maskit, DebugMaskListsSeparationsAndTheAreasMask) {
  Env e;
  const auto lay = one_area_layout(e);
  auto st = std::make_unique<ProfileStore>();
  e.u.DEBUGSW[DEBUG_MASK] = 1;
  CoordList c;
  add(c, 200, 200, 11);
  add(c, 205, 200, 12);
  add(c, 210, 200, 13);
  auto out = std::make_unique<MaskitOut>();
  MASKIT(e.k, 1, c, *lay, *st, *out);
  const std::string log = e.log.str();
  EXPECT_EQ(lines_with(log, "New separation").size(), 2u);
  EXPECT_NE(log.find(" New separation with IDX=   5 IDY=   0 due to  2 reflections with record numbers     11     12"),
            std::string::npos);
  EXPECT_NE(log.find(" For Y-index   1 Box number   1 there are   2 different separations as below\n"
                     "  IDX  IDY Number\n    5    0      2\n   10    0      1\n"),
            std::string::npos);
  const auto box = lines_with(log, " Raster for box   1  13  13   3   2   2 rejected background pixels");
  ASSERT_EQ(box.size(), 1u);
  EXPECT_NE(box[0].find(rav::core::strf("pixels%5d rejected peak pixels%5d", out->rejbg[1].count(),
                                        out->rejpk[1].count())),
            std::string::npos);
  // the print: 13 rows of 13 characters after the heading, the centre row
  // (q = 0, the seventh) with its own peak pixel free and the rest covered
  const auto at = log.find(box[0]);
  std::istringstream rows(log.substr(at + box[0].size() + 1));
  std::vector<std::string> print;
  for (std::string l; print.size() < 13 && std::getline(rows, l);) print.push_back(l);
  ASSERT_EQ(print.size(), 13u);
  EXPECT_EQ(print[6], std::string(20, ' ') + "**####O####**");
  int stars = 0, hashes = 0;
  for (const auto& l : print)
    for (char ch : l) {
      stars += ch == '*';
      hashes += ch == '#';
    }
  EXPECT_EQ(stars, out->rejbg[1].count());
  EXPECT_EQ(hashes, out->rejpk[1].count());
  // the area's sums count its free background
  EXPECT_NE(log.find(rav::core::strf(" PQSUMS  %10.1f", out->pqsums[1][0])), std::string::npos);
  // switched off, MASKIT lists nothing and gives the same lists
  e.u.DEBUGSW[DEBUG_MASK] = 0;
  e.log.str("");
  auto quiet = std::make_unique<MaskitOut>();
  MASKIT(e.k, 1, c, *lay, *st, *quiet);
  EXPECT_EQ(e.log.str(), "");
  EXPECT_EQ(quiet->rejbg[1].v, out->rejbg[1].v);
  EXPECT_EQ(quiet->pqsums[1], out->pqsums[1]);
}

TEST(Maskone, DebugMaskListsTheImagesFirstReflections) {
  Env e;
  e.set.background.RECLEVEL = 1.0f;  // no trimming
  e.u.DEBUGSW[DEBUG_MASK] = 1;
  e.u.DEBUGLEVEL[DEBUG_MASK] = 1;  // the first reflection in full, the second's heading
  const Raster r{13, 13, 3, 2, 2};
  CoordList c;
  add(c, 95, 100, 4);
  add(c, 98, 94, 5);
  add(c, 100, 100, 7);
  add(c, 104, 103, 8);
  add(c, 140, 100, 10);
  MaskOneState st;
  PixList bg, pk;
  Sums6 pq;
  Mat9 inv;
  std::vector<int> box(169, 10);
  const MaskOneWho who{3, -1, 7, 1};
  MASKONE(e.k, st, c, 0, 100, 100, 7, r, kScale, bg, pk, pq, inv, box.data(), &who);
  const std::string first = e.log.str();
  EXPECT_NE(first.find(" MASKONE mode  0\n Number of reflections from file COORD      5\n ITRIM=  0 NOVERLAP=  1\n"
                       " LIST OF FIRST RECORDS\n     1     950    1000       4\n Testing"),
            std::string::npos);
  EXPECT_NE(first.find(" Testing reflection   3  -1   7 record       7 Pixel coords   100   100 Flag   1\n"
                       " ISTART     1 JSTART     1 raster  13  13   3   2   2\n"),
            std::string::npos);
  EXPECT_NE(first.find(" There are   3 different separations as below\n  IDX  IDY Record\n   -5    0      4\n"
                       "   -2   -6      5\n    4    3      8\n"),
            std::string::npos);
  EXPECT_NE(first.find(rav::core::strf(" Number rejected background pixels%5d Number rejected peak pixels%5d",
                                       bg.count(), pk.count())),
            std::string::npos);
  EXPECT_NE(first.find(rav::core::strf(" PQSUMS  %10.1f%10.1f%10.1f%10.1f%10.1f%10.1f", pq[0], pq[1], pq[2], pq[3],
                                       pq[4], pq[5])),
            std::string::npos);
  // the mask print's centre row (q = 0), from the mask and the owner marks
  std::vector<int> mask(169);
  build_mask(mask.data(), r);
  std::string centre(20, ' ');
  for (int p = -6; p <= 6; ++p) {
    const int k = (p + 6) * 13 + 6;
    const int o = st.owner[static_cast<size_t>(k)];
    centre += o != 0 ? (mask[static_cast<size_t>(k)] == 1 ? '#' : '*') : (mask[static_cast<size_t>(k)] == 1 ? 'O' : '-');
  }
  EXPECT_NE(first.find(centre + "\n"), std::string::npos);
  // the next reflection: its heading only; the one after: nothing
  e.log.str("");
  MASKONE(e.k, st, c, 1, 104, 103, 8, r, kScale, bg, pk, pq, inv, box.data(), &who);
  EXPECT_NE(e.log.str().find(" Testing reflection"), std::string::npos);
  EXPECT_EQ(e.log.str().find("New separation"), std::string::npos);
  e.log.str("");
  MASKONE(e.k, st, c, 1, 140, 100, 10, r, kScale, bg, pk, pq, inv, box.data(), &who);
  EXPECT_EQ(e.log.str(), "");
}

// The trimming of close neighbours under DEBUG MASK: each step's counts, the
// ranking and the final mask, agreeing with what MASKONE hands back.
TEST(Maskone, DebugMaskListsTheTrimming) {
  Env e;
  e.u.DEBUGSW[DEBUG_MASK] = 1;
  CloseLattice f;
  f.run(e);
  const auto& pq = f.pq;
  const auto& bg = f.bg;
  const auto& pk = f.pk;
  const std::string log = e.log.str();
  // every other spot of the 5 x 5 lattice lies within the reach (2 x 7 - 2 = 12 pixels)
  const auto spot = lines_with(log, " Spot has");
  ASSERT_FALSE(spot.empty());
  EXPECT_EQ(spot[0].substr(0, 50), " Spot has  24 overlapping spots, original numberof");
  EXPECT_NE(spot[0].find(" trim now  1"), std::string::npos);
  EXPECT_EQ(lines_with(log, " Array LMASK follows").size(), spot.size());
  EXPECT_EQ(lines_with(log, " Number of spots to be trimmed").size(), 1u);
  EXPECT_NE(log.find(rav::core::strf(" Final number of background pixels%6.0f\n", pq[5])), std::string::npos);
  EXPECT_NE(log.find(rav::core::strf(" Number rejected background pixels%5d\n Number rejected peak pixels%5d\n modified mask\n",
                                     bg.count(), pk.count())),
            std::string::npos);
  // one "I= J=" line for each neighbour in the final marking
  EXPECT_EQ(lines_with(log, " J=").size(), 24u);
}
