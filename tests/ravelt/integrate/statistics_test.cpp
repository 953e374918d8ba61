// Per-image statistics, the Rsym analysis and the warning report:
// partiality and intensity bins at their edges, the no-box case, the
// strongest-reflection means, the rejected-points histogram and the count
// lines with the brief output's pauses, BOXSCALE's flat-box guard, PACKSTAT's lines;
// Rsym on groups with a known answer, the monitored-group limit, partials
// and unselected entries left out; WARNSUM's texts for sets of switches.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <vector>

#include "ravelt/core/program.hpp"
#include "ravelt/core/warnsum.hpp"
#include "ravelt/geometry/blocks.hpp"
#include "ravelt/geometry/crystal.hpp"
#include "ravelt/geometry/reflist.hpp"
#include "ravelt/integrate/rsym.hpp"
#include "ravelt/integrate/statacc.hpp"

using namespace rav::integrate;
using namespace rav::core;

namespace {

struct Prog {
  rav::core::Program p;
  std::ostringstream log, sum;
  Prog() {
    p.units.log = &log;
    p.units.summary = &sum;
  }
};

TEST(Statacc, PartialityAndIntensityBinEdges) {
  struct Case {
    int code, bin;
  };
  // P = trunc(50 (1 - cos(pi f))): 24 -> "30", 25 -> "30", 30 -> "40"; 100 % -> "100"; 0 full
  for (const Case c : {Case{0, 13}, Case{100, 12}, Case{-100, 12}, Case{33, 5}, Case{34, 5}, Case{37, 6},
                       Case{1, 1}, Case{-20, 2}})
    EXPECT_EQ(partiality_bin(c.code), c.bin) << c.code;
  EXPECT_EQ(intensity_bin(-751), 1);
  EXPECT_EQ(intensity_bin(-750), 2) << "a limit belongs to the bin above";
  EXPECT_EQ(intensity_bin(79999), 9);
  EXPECT_EQ(intensity_bin(80000), 10);
}

TEST(Statacc, SumsAndTheTablesOfOneImage) {
  Prog a;
  clear_statistics(a.p);
  auto& s = a.p.block<ImageStatistics>();
  // a reflection without a profile box: counted, no difference statistics, no profile I/sigma
  STATACC(a.p, 1000, 50, 900, 40, 1.0f, 2.0f, 0, 0, true, false, 3);
  EXPECT_EQ(s.rbin[0][3].nsum, 1);
  EXPECT_DOUBLE_EQ(s.rbin[0][3].isigsum, 20.0);
  EXPECT_DOUBLE_EQ(s.rbin[0][3].isigprf, 0.0);
  EXPECT_EQ(s.dint[0][3].n, 0);
  // with a box: differences in its intensity cell and its box cell
  STATACC(a.p, 1000, 50, 900, 40, 1.2f, 3.0f, 7, 0, true, false, 3);
  EXPECT_EQ(s.dint[0][3].n, 1);
  EXPECT_EQ(s.dbox[0][7].n, 1);
  EXPECT_DOUBLE_EQ(s.dint[0][3].absd, 100.0);
  EXPECT_EQ(s.rbin[0][9].nsum, 2) << "the overall column";
  // an unknown partiality adds nothing to the partiality table
  STATACC(a.p, 200, 20, 210, 20, 1.0f, 0.0f, 7, -999, false, false, 1);
  int np = 0;
  for (const auto& b : s.pbin) np += b.n;
  EXPECT_EQ(np, 2);
  IMGSTATS(a.p, 25, false);
  // fewer than 50 reflections: the strongest-reflection means cover all bins
  EXPECT_NEAR(s.strong_bgratio, (1.0f + 1.2f + 1.0f) / 3.0f, 1e-6);
  EXPECT_NEAR(s.rfull, 100.0 * 100.0 / 950.0, 1e-3);
  EXPECT_NE(a.log.str().find("Intensity as a function of PARTIALITY"), std::string::npos);
  EXPECT_NE(a.log.str().find("<SDP>"), std::string::npos);
  EXPECT_EQ(s.ibin[3].n, 3) << "IMGSTATS keeps its inputs";
  EXPECT_DOUBLE_EQ(s.ibin[3].sdi, 120.0) << "sums, not means";
  // an R FACTOR cell far above 999 (differences that cancel in the means) prints 999.0
  Prog c;
  clear_statistics(c.p);
  STATACC(c.p, 100, 10, -100, 10, 1.0f, 1.0f, 1, 0, true, false, 1);
  STATACC(c.p, -98, 10, 100, 10, 1.0f, 1.0f, 1, 0, true, false, 1);
  IMGSTATS(c.p, 1, false);
  EXPECT_NE(c.log.str().find("999.0"), std::string::npos);
  // without profile fitting: no <SDP> row, no profile tables, no R factors
  Prog b;
  clear_statistics(b.p);
  STATACC(b.p, 1000, 50, 0, 0, 1.0f, 0.0f, 0, 0, true, false, 1);
  IMGSTATS(b.p, 0, false);
  EXPECT_EQ(b.log.str().find("<SDP>"), std::string::npos);
  EXPECT_EQ(b.log.str().find("Profile fitted fully recorded:"), std::string::npos);
  EXPECT_EQ(b.log.str().find("RFACTOR"), std::string::npos);
  EXPECT_NE(b.log.str().find("Summation integration fully recorded:"), std::string::npos);
}

TEST(Statacc, RejectedPointsHistogramCountLinesAndBriefPauses) {
  Prog a;
  std::ostringstream brief;
  std::istringstream in("\n\n\n\n\n");
  a.p.units.brief = &brief;
  a.p.units.BRIEFOUT = true;
  a.p.units.in = &in;
  clear_statistics(a.p);
  auto& s = a.p.block<ImageStatistics>();
  // rejected background points per reflection, in pairs across the printed
  // bins' edges (0 | 1-5 | 6-10 | ... | 26-30 | 31-40 | 41-50 | ... | 81-100 |
  // 101-125 | 126-150 | more than 150)
  for (const int n : {0, 0, 1, 5, 6, 35, 36, 45, 46, 95, 96, 120, 121, 145, 150, 151, 4000}) s.add_rejected(n);
  s.nullpix = 3;
  s.npartout = 4;
  STATACC(a.p, 1000, 50, 900, 40, 1.0f, 2.0f, 5, 0, true, false, 3);
  IMGSTATS(a.p, 25, false);
  const std::string log = a.log.str();
  const auto at = log.find(" Histogram of rejected points\n");
  ASSERT_NE(at, std::string::npos) << log;
  std::istringstream rows(log.substr(at));
  std::string title, labels, counts;
  std::getline(rows, title);
  std::getline(rows, labels);
  std::getline(rows, counts);
  EXPECT_EQ(labels, " Points           0     5    10    15    20    25    30    40    50    60    70    80   100   125   150   200");
  EXPECT_EQ(counts, " Number           2     2     1     0     0     0     0     2     2     0     0     0     2     2     2     2");
  EXPECT_NE(log.find(" Reflections \"Outside active area\" are those with pixel values less than or equal to     3"),
            std::string::npos);
  EXPECT_NE(log.find(" This value can be changed with keyword NULLPIX."), std::string::npos);
  EXPECT_NE(log.find("      4 Reflections partially outside the scan have been profile fitted."), std::string::npos);
  // the brief output: the counts, and a pause after the intensity analysis and each resolution table
  const std::string b = brief.str();
  EXPECT_NE(b.find("      4 Reflections partially outside the scan"), std::string::npos);
  std::size_t pauses = 0;
  for (auto k = b.find(" Enter carriage return"); k != std::string::npos; k = b.find(" Enter carriage return", k + 1)) ++pauses;
  EXPECT_EQ(pauses, 3u);
  EXPECT_LT(b.find(" Analysis of Intensities"), b.find(" Enter carriage return"));
}

TEST(Boxscale, ScalesAndGuardsAFlatBox) {
  std::vector<int> box{10, 10, 10, 50, 90, 50, 10, 10, 10}, out(9), mask{0, 0, 0, 0, 1, 0, 0, 0, 0};
  float scale = 0, offset = 0;
  BOXSCALE(box, 3, 3, mask, 0.0f, 0.0f, 10.0f, out, scale, offset);
  EXPECT_FLOAT_EQ(offset, 0.0f);
  EXPECT_FLOAT_EQ(scale, 10000.0f / 80.0f);
  EXPECT_EQ(out[4], 10000);
  EXPECT_EQ(out[3], 5000);
  std::vector<int> flat(9, 7), none(9, 0);
  BOXSCALE(flat, 3, 3, none, 0.0f, 0.0f, 0.0f, out, scale, offset);
  EXPECT_EQ(scale, 0.0f) << "no peak above the minimum: no division";
  EXPECT_EQ(out[0], 0);
}

TEST(Packstat, LinesPerCode) {
  std::ostringstream o;
  PACKSTAT(o, 12, 5, 1, 1, 1, 7, 0.0f);
  PACKSTAT(o, 3, 6, 0, 1, 1, 0, 12.34f);
  PACKSTAT(o, 4, 99, 3, 1, 1, 0, 0.0f);
  EXPECT_EQ(o.str(),
            "   12           *** Only   7 Reflections found for refinement of central film region ***\n"
            "    3           *** Residual in centre of film too HIGH ( 12.3) ***\n"
            "    4A          *** Unspecified error in processing FILM ***\n"
            "    4B          *** Film not processed ***\n"
            "    4C          *** Film not processed ***\n");
}

RsymObs obs(int h, int i, int sd, int n, int bin = 1) {
  RsymObs o;
  o.h = static_cast<std::int16_t>(h);
  o.k = 1;
  o.l = 2;
  o.isym = 1;
  o.n = n;
  o.I = i;
  o.sd = sd;
  o.resbin = bin;
  return o;
}

TEST(Rsym, KnownGroupsSingletonsAndTheMonitorLimit) {
  Prog a;
  RsymResult r;
  // group 1: 100 and 110 (equal weights): mean 105, sum|d| 10, q = 50/200
  // group 2: 1000 three times: no deviation; a lone observation is skipped
  std::vector<RsymObs> v{obs(1, 100, 10, 1), obs(1, 110, 10, 2), obs(2, 1000, 30, 3),
                         obs(2, 1000, 30, 4), obs(2, 1000, 30, 5), obs(3, 500, 5, 6)};
  RSYMM2(a.p.units, v, true, 0.0f, 1.0f, r);
  EXPECT_EQ(r.NSYM, 5);
  EXPECT_NEAR(r.RSYM, 10.0 / 3210.0, 1e-7);
  EXPECT_NEAR(r.SDRAT, std::sqrt((50.0 / 200.0 + 0.0) / 2.0), 1e-6);
  EXPECT_EQ(r.monitored, 0);
  // a deviation of exactly 5 sds is not monitored, a larger one is
  std::vector<RsymObs> w{obs(1, 0, 10, 1), obs(1, 100, 10, 2)};  // mean 50: 5.0 sds each
  RSYMM2(a.p.units, w, true, 0.0f, 1.0f, r);
  EXPECT_EQ(r.monitored, 0);
  w[1].I = 102;
  RSYMM2(a.p.units, w, true, 0.0f, 1.0f, r);
  EXPECT_EQ(r.monitored, 1);
  EXPECT_NE(a.log.str().find("Monitored reflections (more than  5.0 sds from weighted mean)"), std::string::npos);
  // nothing related: zeros
  RSYMM2(a.p.units, std::vector<RsymObs>{obs(1, 5, 1, 1)}, false, 0.0f, 1.0f, r);
  EXPECT_EQ(r.NSYM, 0);
  EXPECT_EQ(r.RSYM, 0.0f);
  EXPECT_EQ(r.SDRAT, 0.0f);
  EXPECT_NE(a.log.str().find("Profile fitted fully recorded:"), std::string::npos);
}

TEST(Rsym, RsymsetTakesSelectedFullsOnly) {
  Prog a;
  auto& R = a.p.block<rav::geometry::RefList>();
  a.p.block<rav::geometry::RotPar>().WAVELENGTH = 1.0f;
  a.p.block<rav::geometry::Orient>().DSTMAX = 0.5f;
  a.p.block<rav::geometry::Crystal>().RCELL = {0.02f, 0.02f, 0.02f, 90, 90, 90};
  R.NREF = 4;
  const int misym[5] = {0, 1, 3, 257, 2};  // entry 3 a partial (M = 1)
  const int sel[5] = {0, 1, 1, 1, -2};     // entry 4 not selected
  for (int n = 1; n <= 4; ++n) {
    R.H[static_cast<size_t>(n)] = 4;
    R.K[static_cast<size_t>(n)] = 0;
    R.L[static_cast<size_t>(n)] = 0;
    R.MISYM[static_cast<size_t>(n)] = static_cast<std::int16_t>(misym[n]);
    R.MEASFLG[static_cast<size_t>(n)] = static_cast<std::int16_t>(sel[n]);
    R.INTPRF[static_cast<size_t>(n)] = 100 * n;
    R.SDPRF[static_cast<size_t>(n)] = 10;
  }
  RSYMSET(a.p, true);
  const auto& r = a.p.block<RsymResult>();
  EXPECT_EQ(r.NSYM, 2);
  EXPECT_NEAR(r.RSYM, 100.0 / 300.0, 1e-6);  // 100 and 200: mean 150
}

// A monitored group lists each observation with its indices as generated:
// in P1 the symmetry number 2 is the Friedel mate of the stored indices.
TEST(Rsym, MonitoredListingGivesTheIndicesAsGenerated) {
  Prog a;
  auto& R = a.p.block<rav::geometry::RefList>();
  a.p.block<rav::geometry::RotPar>().WAVELENGTH = 1.0f;
  a.p.block<rav::geometry::Orient>().DSTMAX = 0.5f;
  a.p.block<rav::geometry::Crystal>().RCELL = {0.02f, 0.02f, 0.02f, 90, 90, 90};
  a.p.block<rav::geometry::Crystal>().NSPGRP = 1;
  // an untilted detector, beam at (10, 20) mm, 0.1 mm pixels, X reversed
  auto& d = a.p.block<rav::geometry::DetPar>();
  d.COSOM = 1, d.SINOM = 0, d.XTOFRA = 1, d.TILT = 0, d.TWIST = 0, d.YSCALE = 1;
  d.ROFF = d.TOFF = d.RDROFF = d.RDTOFF = 0;
  d.XCEN = 1000, d.YCEN = 2000;
  auto& sp = a.p.block<rav::geometry::ScanPar>();
  sp.PIXEL = 0.1f, sp.NREC = 500, sp.INVERTX = true;
  R.NREF = 2;
  for (int n = 1; n <= 2; ++n) {
    const auto e = static_cast<size_t>(n);
    R.H[e] = 4;
    R.K[e] = -2;
    R.L[e] = 3;
    R.MISYM[e] = static_cast<std::int16_t>(n);  // isym 1, then 2
    R.MEASFLG[e] = 1;
    R.INTPRF[e] = n == 1 ? 100 : 300;  // mean 200: 10 sds from each
    R.SDPRF[e] = 10;
    R.X[e] = 500;   // 15 mm: pixel 150, reversed 351
    R.Y[e] = -250;  // 17.5 mm: pixel 175
  }
  RSYMSET(a.p, true);
  EXPECT_EQ(a.p.block<RsymResult>().monitored, 1);
  EXPECT_NE(a.log.str().find("      10   351   175"), std::string::npos) << a.log.str();
  const std::string log = a.log.str();
  EXPECT_NE(log.find("    4   -2    3       100      10"), std::string::npos) << log;
  EXPECT_NE(log.find("   -4    2   -3       300      10"), std::string::npos) << log;
}

TEST(Warnsum, TextsPerSetOfSwitches) {
  // partials over several images: the cell held through the run, or
  // refined on where they came into use only on a repeated pass
  for (const bool held : {true, false}) {
    Prog a;
    WarnFlags w;
    w.on[26] = true;
    w.ctx.part_sets = true;
    w.ctx.part_sets_cell_held = held;
    WARNSUM(a.p.units, w);
    const std::string s = a.sum.str();
    EXPECT_NE(s.find("POST-REFINEMENT FROM PARTIALS OVER SEVERAL IMAGES"), std::string::npos);
    EXPECT_EQ(s.find("the cell has been kept as it was given through the run") != std::string::npos, held);
    EXPECT_EQ(s.find("came into use only on a repeated") != std::string::npos, !held);
  }
  {
    Prog a;
    WarnFlags w;
    WARNSUM(a.p.units, w);
    EXPECT_EQ(a.log.str(), "") << "no switch: nothing at all";
    w.on[17] = true;
    WARNSUM(a.p.units, w);
    EXPECT_NE(a.sum.str().find(" *** Warning messages ***"), std::string::npos);
    EXPECT_EQ(a.sum.str().find("====="), std::string::npos) << "17 has no text of its own";
  }
  {
    Prog a;
    WarnFlags w;
    w.on[2] = w.on[27] = w.on[22] = w.on[23] = w.on[13] = true;
    w.ctx.max_roff = 0.15f;
    w.ctx.width_deg = 12.0f;
    WARNSUM(a.p.units, w);
    const std::string s = a.sum.str();
    EXPECT_LT(s.find("***** IMPORTANT *****"), s.find("RADIAL OFFSET UNSTABLE")) << "27 first";
    EXPECT_NE(s.find(" (Maximum variation is  0.15mm)"), std::string::npos);
    EXPECT_NE(s.find("REFINEMENT FIX RDROFF RDTOFF."), std::string::npos);
    EXPECT_EQ(s.find("MUST NOT be used"), std::string::npos) << "the ADDPART block needs ADDPART";
    EXPECT_EQ(s.find("VARIATION IN EFFECTIVE EXPOSURE TIMES"), std::string::npos);
    EXPECT_EQ(s.find("PARTIALS INCLUDED IN POSITIONAL REFINEMENT\n"), std::string::npos) << "22 gives way to 23";
    EXPECT_NE(s.find("PARTIALS INCLUDED IN POSITIONAL REFINEMENT AND PROFILES"), std::string::npos);
    EXPECT_EQ(a.log.str(), s) << "log and summary get the same report";
  }
  {
    Prog a;
    WarnFlags w;
    w.on[14] = w.on[16] = w.on[19] = true;
    w.ctx.nullpix = 5;  // NULLPIX set: flag 14 prints nothing
    w.ctx.beam_mode = 1;
    w.ctx.beam_reset = true;
    WARNSUM(a.p.units, w);
    const std::string s = a.sum.str();
    EXPECT_EQ(s.find("PIXELS IN CENTRE"), std::string::npos);
    EXPECT_NE(s.find("The refined mosaic spread was reset to 0.05."), std::string::npos);
    EXPECT_EQ(s.find("MOSAIC SPREAD REFINEMENT"), std::string::npos) << "19 silent after a reset";
  }
}

}  // namespace
