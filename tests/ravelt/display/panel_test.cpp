// The acceptance rules of the processing-parameter panel, edit by edit
// (VQZPIN after reading the panel): cell constraints of the crystal
// systems, the limits of each value, the lock after integration, the flags
// that tell the session what to redo, and the values shown in the rows.
#include <gtest/gtest.h>

#include <cmath>

#include "ravelt/core/program.hpp"
#include "ravelt/core/run_derived.hpp"
#include "ravelt/display/dispcom.hpp"
#include "ravelt/display/panel.hpp"
#include "ravelt/geometry/blocks.hpp"
#include "ravelt/geometry/crystal.hpp"
#include "ravelt/geometry/spot_search_settings.hpp"
#include "ravelt/geometry/spotcom.hpp"

namespace {

using rav::core::Program;
using namespace rav::display;

constexpr double kDtor = 3.14159265358979323846 / 180.0;
const char* const kRejected = "Not a valid value, original value restored";

struct Panel {
  Program p;
  PanelValues v;
  PanelChanges ch;
  explicit Panel(int system = 1) {
    p.units.ONLINE = true;
    auto& x = p.block<rav::geometry::Crystal>();
    x.ISYS = system;
    x.CELL = {60, 60, 80, 90, 90, system == 5 || system == 6 ? 120.0f : 90.0f};
    auto& s = p.block<rav::geometry::ScanPar>();
    s.NREC = s.IYLEN = 2000;
    s.PIXEL = 0.1f;
    auto& d = p.block<rav::geometry::DetPar>();
    d.XCEN = d.YCEN = 10000;
    p.block<rav::geometry::FilmCon>().XTOFD = 15000;
    p.block<rav::geometry::RotPar>().WAVELENGTH = 1.0f;
  }
  // Applies "text" typed into row `item`; returns the popups shown.
  std::vector<std::string> edit(int item, const std::string& text, int mode = 0,
                                bool image_display = true) {
    auto& asked = p.block<rav::core::Dialogs>().asked;
    asked.clear();
    ch = PanelChanges{};
    apply_panel_edit(p, v, mode, image_display, {item, text}, ch);
    return asked;
  }
  rav::geometry::Cell& cell() { return p.block<rav::geometry::Crystal>().CELL; }
};

TEST(PanelEdit, CellConstraintsOfTheCrystalSystems) {
  struct Case {
    int system, item;
    const char* text;
    bool accepted;
    std::array<float, 6> cell;
  } cases[] = {
      {4, 1, "50", true, {50, 50, 80, 90, 90, 90}},           // tetragonal a sets b
      {7, 2, "55", true, {55, 55, 55, 90, 90, 90}},           // cubic b sets a and c
      {8, 6, "75", true, {60, 60, 80, 75, 75, 75}},           // rhombohedral angles together
      {2, 4, "89.9", false, {60, 60, 80, 90, 90, 90}},        // monoclinic alpha fixed
      {1, 4, "89.9", true, {60, 60, 80, 89.9f, 90, 90}},      // triclinic free
      {6, 6, "120", true, {60, 60, 80, 90, 90, 120}},         // hexagonal gamma 120
      {6, 6, "90", false, {60, 60, 80, 90, 90, 120}},
      {3, 1, "-4", false, {60, 60, 80, 90, 90, 90}},          // lengths positive
  };
  for (const Case& c : cases) {
    Panel t(c.system);
    const auto asked = t.edit(c.item, c.text);
    EXPECT_EQ(t.cell(), c.cell) << "system " << c.system << " item " << c.item << " " << c.text;
    EXPECT_EQ(t.ch.cell, c.accepted);
    EXPECT_EQ(t.ch.params, c.accepted);
    EXPECT_EQ(asked.size(), c.accepted ? 0u : 1u);
    if (!c.accepted) {
      EXPECT_EQ(asked[0], kRejected);
    }
  }
}

TEST(PanelEdit, LimitsOfTheBeamDetectorAndDisplayValues) {
  Panel t;
  auto& o = t.p.block<rav::geometry::Orient>();
  auto& d = t.p.block<rav::geometry::DetPar>();
  auto& ps = t.p.block<PanelSettings>();
  o.ETA = static_cast<float>(0.2 / 2 * kDtor);
  t.p.block<rav::core::RunDerived>().RESIDLIMIT = 1.0f;
  // mosaic -0.1 refused, 0 accepted; the residual limit follows the model width
  EXPECT_EQ(t.edit(10, "-0.1").size(), 1u);
  EXPECT_FLOAT_EQ(o.ETA, static_cast<float>(0.1 * kDtor));
  EXPECT_TRUE(t.edit(10, "0").empty());
  EXPECT_EQ(o.ETA, 0.0f);
  EXPECT_EQ(t.p.block<rav::core::RunDerived>().RESIDLIMIT, 0.0f);
  EXPECT_TRUE(t.ch.params);
  // a distance of 0 is refused and the session's distance set back
  t.v.distance = 0;
  EXPECT_EQ(t.edit(14, "0").size(), 1u);
  EXPECT_EQ(t.v.distance, 150.0f);
  EXPECT_TRUE(t.edit(14, "120.5").empty());
  EXPECT_FLOAT_EQ(t.p.block<rav::geometry::FilmCon>().XTOFD, 12050.0f);
  EXPECT_TRUE(t.ch.distance);
  // pick area: 0 and 51 refused, 50.9 is 50
  EXPECT_EQ(t.edit(21, "0"), std::vector<std::string>{"*** Illegal value for pick area ***"});
  EXPECT_EQ(t.edit(22, "51"), std::vector<std::string>{"*** illegal value for pick area ***"});
  EXPECT_EQ(ps.PICKAREA, (std::array<int, 2>{10, 10}));
  t.edit(22, "50.9");
  t.edit(21, "7");
  EXPECT_EQ(ps.PICKAREA, (std::array<int, 2>{50, 7}));
  // threshold 0.5 is stored and shown as 1.00
  t.edit(28, "0.5");
  EXPECT_EQ(panel_value(t.p, t.v, 28), "   1.00");
  EXPECT_EQ(t.ch.restart, 1);
  // a beam entered twice along X moves nothing until Y has been entered too
  t.edit(15, "100");
  EXPECT_FALSE(t.ch.beam);
  t.edit(15, "101");
  EXPECT_FALSE(t.ch.beam);
  t.edit(16, "99");
  EXPECT_TRUE(t.ch.beam);
  t.edit(15, "102");
  EXPECT_TRUE(t.ch.beam);
  EXPECT_FLOAT_EQ(d.XCEN, 10200.0f);
  EXPECT_FLOAT_EQ(d.YCEN, 9900.0f);
  // no number: nothing changes, but the threshold and offset items keep their flags
  const auto before = t.p.block<rav::geometry::SpotSearchSettings>().YOFFSET;
  t.edit(32, "abc");
  EXPECT_TRUE(t.p.block<rav::geometry::SpotSearchSettings>().YOFFSW);
  EXPECT_EQ(t.p.block<rav::geometry::SpotSearchSettings>().YOFFSET, before);
  t.edit(23, "");
  EXPECT_TRUE(t.ch.threshold);
  t.edit(41, "7");
  EXPECT_EQ(t.p.block<rav::geometry::SpotCom>().ISIGMIN, 7);
}

TEST(PanelEdit, ResolutionAndItsPredictionLimit) {
  Panel t;
  auto& o = t.p.block<rav::geometry::Orient>();
  o.DSTMAX = o.DSTPL = 0.5f;
  // 2 A at 150 mm with no separation: the limit is extended by w = 400 (4 mm)
  EXPECT_TRUE(t.edit(26, "2.0").empty());
  EXPECT_FLOAT_EQ(o.DSTMAX, 0.5f);
  const double tt = std::atan((std::tan(2 * std::asin(0.25)) * 15000 + 400) / 15000) / 2;
  EXPECT_NEAR(o.DSTPL, 2 * std::sin(tt), 1e-6);
  EXPECT_EQ(t.ch.ressource, 2);
  // a non-positive resolution changes neither limit
  EXPECT_EQ(t.edit(26, "-1").size(), 1u);
  EXPECT_FLOAT_EQ(o.DSTMAX, 0.5f);
  // without a distance the limit cannot be extended: refused
  t.p.block<rav::geometry::FilmCon>().XTOFD = 0;
  const float pl = o.DSTPL;
  EXPECT_EQ(t.edit(26, "3.0").size(), 1u);
  EXPECT_EQ(o.DSTPL, pl);
  EXPECT_FLOAT_EQ(o.DSTMAX, 0.5f);
}

TEST(PanelEdit, LockedAfterIntegrationButForTheDisplayValues) {
  Panel t(4);
  const char* lock = "Only Threshold and Vector scale may be updated after integration";
  for (int mode : {4, 5}) {
    EXPECT_EQ(t.edit(1, "50", mode, false), std::vector<std::string>{lock});
    EXPECT_TRUE(t.ch.refresh);
    EXPECT_FALSE(t.ch.params);
    EXPECT_EQ(t.cell()[0], 60.0f);
  }
  EXPECT_TRUE(t.edit(24, "3", 5, false).empty());
  EXPECT_EQ(t.p.block<PanelSettings>().VECSCALE, 3);
  EXPECT_TRUE(t.edit(45, "On", 5, false).empty());
  EXPECT_TRUE(t.p.run.AFTERREF);
  // in image-display mode nothing is locked
  EXPECT_TRUE(t.edit(1, "50", 5, true).empty());
  EXPECT_EQ(t.cell()[1], 50.0f);
}

TEST(PanelEdit, SpotSearchRadiiInsideTheScannedArea) {
  Panel t;
  auto& s = t.p.block<rav::geometry::SpotSearchSettings>();
  s.YOFFSW = true;  // the strip runs along X: the radius must stay on the records
  s.RMIN = 5;
  s.RMAX = 90;
  EXPECT_EQ(t.edit(30, "120"), std::vector<std::string>{"Rmax too large, goes outside scanned area"});
  EXPECT_EQ(s.RMAX, 90.0f);
  EXPECT_EQ(t.ch.restart, 0);
  // a negative Rmin turns the strip to the other side
  EXPECT_TRUE(t.edit(29, "-6").empty());
  EXPECT_EQ(s.RMIN, -6.0f);
  EXPECT_EQ(s.RMAX, -90.0f);
}

}  // namespace
