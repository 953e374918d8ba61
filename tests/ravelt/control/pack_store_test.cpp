// The packs a block keeps for its integration pass: a pack's reflection list
// and geometry come back as they were saved, an image measured again
// replaces its own entry, and an abandoned last pack gives its SPOTOD place
// back.
#include "ravelt/control/pack_store.hpp"

#include <gtest/gtest.h>

#include "ravelt/control/posref.hpp"
#include "ravelt/core/program.hpp"
#include "ravelt/geometry/crystal.hpp"

using namespace rav::control;
using namespace rav::core;
namespace geo = rav::geometry;

TEST(PackStore, RestoresTheSavedListAndGeometry) {
  Program p;
  auto& L = p.block<geo::RefList>();
  L.NREF = 3;
  for (int n = 1; n <= 3; ++n) {
    L.H[n] = static_cast<std::int16_t>(n);
    L.IR[n] = static_cast<std::int16_t>(n == 2 ? 201 : 0);
    L.X[n] = 100.0f * n;
    L.MEASFLG[n] = 1;
    L.WIDTH[n] = 0.5f * n;
  }
  p.block<geo::DetPar>().XCEN = 7642.5f;
  p.block<geo::FilmCon>().CCX[0] = 12;
  p.block<geo::GenPar>().IPACKHEAD = 345;
  p.block<geo::RotPar>().PHIBEG = 3.0f;
  p.block<geo::Orient>().PHIY = 0.05f;
  p.block<rav::geometry::Crystal>().CELL[0] = 78.1f;
  p.block<PositionalState>().rms = 0.8f;
  PackStore ps;
  PackSnapshot& s = ps.entry(4);
  save_reflections(p, s);
  save_geometry(p, s);
  EXPECT_EQ(s.refl.H.size(), 4u);  // entries 0..NREF only
  // the next pack changes everything
  L.NREF = 5;
  L.H[2] = 99;
  L.IR[2] = 2;
  L.WIDTH[3] = 9.0f;
  p.block<geo::DetPar>().XCEN = 0.0f;
  p.block<geo::FilmCon>().CCX[0] = 0;
  p.block<geo::GenPar>().IPACKHEAD = 21;
  p.block<geo::RotPar>().PHIBEG = 4.0f;
  p.block<geo::Orient>().PHIY = 0.0f;
  p.block<rav::geometry::Crystal>().CELL[0] = 78.0f;
  p.block<PositionalState>().rms = 0.0f;
  restore_pack(p, *ps.find(4));
  EXPECT_EQ(L.NREF, 3);
  EXPECT_EQ(L.H[2], 2);
  EXPECT_EQ(L.IR[2], 201);
  EXPECT_FLOAT_EQ(L.WIDTH[3], 1.5f);
  EXPECT_FLOAT_EQ(L.X[3], 300.0f);
  EXPECT_EQ(L.MEASFLG[1], 1);
  EXPECT_FLOAT_EQ(p.block<geo::DetPar>().XCEN, 7642.5f);
  EXPECT_EQ(p.block<geo::FilmCon>().CCX[0], 12);
  EXPECT_EQ(p.block<geo::GenPar>().IPACKHEAD, 345);
  EXPECT_FLOAT_EQ(p.block<geo::RotPar>().PHIBEG, 3.0f);
  EXPECT_FLOAT_EQ(p.block<geo::Orient>().PHIY, 0.05f);
  EXPECT_FLOAT_EQ(p.block<rav::geometry::Crystal>().CELL[0], 78.1f);
  EXPECT_FLOAT_EQ(p.block<PositionalState>().rms, 0.8f);
}

TEST(PackStore, RepeatedImageKeepsItsEntryAndAbandonedLastPackFreesItsPlace) {
  PackStore ps;
  for (int ipack : {1, 2, 3}) {
    PackSnapshot& s = ps.entry(ipack);
    s.start = ps.end;
    s.end = ps.end = s.start + 1000 * ipack;
  }
  ASSERT_EQ(ps.packs.size(), 3u);
  EXPECT_EQ(&ps.entry(3), &ps.packs.back());  // measured again: the same entry
  EXPECT_EQ(ps.packs.size(), 3u);
  EXPECT_EQ(ps.find(3)->start, 3000);
  ps.drop(3);  // abandoned on its repeat
  EXPECT_EQ(ps.packs.size(), 2u);
  EXPECT_EQ(ps.end, 3000);  // the next pack's boxes go where pack 3's began
  EXPECT_EQ(ps.find(3), nullptr);
  ps.drop(7);  // not there: nothing happens
  EXPECT_EQ(ps.packs.size(), 2u);
  ps.clear();
  EXPECT_TRUE(ps.packs.empty());
  EXPECT_EQ(ps.end, 0);
}
