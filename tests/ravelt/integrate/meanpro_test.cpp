// Averaging a rejected profile with its neighbours: the averaged values and,
// under DEBUG MEAN, the listing of each step.
#include "ravelt/integrate/meanpro.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "kernel_env.hpp"
#include "ravelt/integrate/limits.hpp"

using namespace rav::integrate;
using rav::integrate::testing::Env;

TEST(Meanpro, AveragesWithANeighbourOfAnotherSizeAndListsItUnderDebug) {
  for (const bool debug : {false, true}) {
    Env e;
    if (debug) e.u.DEBUGSW[DEBUG_MEAN] = 1;
    ProfileLayout lay;
    lay.NX[1] = lay.NY[1] = 5;  // the rejected area
    lay.NX[2] = lay.NY[2] = 7;  // its neighbour below, larger
    auto st = std::make_unique<ProfileStore>();
    AreaProfile& A = st->area[1];
    A.NREF = 10;
    A.scalefac = 0.5f;  // stored = (sum - offset) * scale
    A.offset = 4.0f;
    A.neighbours[2] = 2;
    A.bgtotal = 1200.0f;
    AreaProfile& B = st->area[2];
    B.NREF = 30;
    B.scalefac = 0.25f;
    B.offset = 2.0f;
    B.bgtotal = 3400.0f;  // averaged: the two areas' background counts together
    for (int k = 0; k < 49; ++k) B.prof[static_cast<size_t>(k)] = 40;  // 40 / 0.25 + 2 = 162 per pixel
    std::array<int, 25> work;
    work.fill(100);  // 100 / 0.5 + 4 = 204 per pixel
    MeanproState ms;
    int largest = 0, smallest = 0;
    MEANPRO(e.k, ms, work.data(), lay, *st, 1, 1, largest, smallest);
    // every pixel has both boxes' 40 reflections: 204 + 162
    EXPECT_EQ(work[12], 366);
    EXPECT_EQ(largest, 366);
    EXPECT_EQ(smallest, 366);
    EXPECT_EQ(ms.IFLAG[0], 40);
    const std::string log = e.log.str();
    EXPECT_EQ(log.empty(), !debug) << log;
    if (!debug) continue;
    for (const char* line :
         {" IPASS= 1 SCALE=    0.5000 ODMIN=      4.00", " K,XMULT,OD(K)    1    1.0000     204",
          " Original ods, but background subtracted",
          " Using   30 Reflections in BOX  2 to average BOX  1 in averaging pass 1",
          " NX,NY=   5   5  KNX,KNY=   7   7  NCOMMX,NCOMMY=   5   5  NDIFFX,Y=   1   1 START N,NP     1     9",
          " Equivalenced pair     1     9", " Total background counts after averaging        4600",
          " Average number of contributing reflections    40", " Averaged ods",
          " Array IFLAG, Number of reflections contributing to each pixel"})
      EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    // the first 19 pixels only; every one of the 25 common pixels paired
    EXPECT_NE(log.find(" K,XMULT,OD(K)   19"), std::string::npos);
    EXPECT_EQ(log.find(" K,XMULT,OD(K)   20"), std::string::npos);
    EXPECT_NE(log.find(" Equivalenced pair    25    41"), std::string::npos);
  }
}
