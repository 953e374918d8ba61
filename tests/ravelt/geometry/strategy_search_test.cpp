// The whole strategy search (ROTATE with its command loop) on simulated
// crystals, judged against answers computed apart from it: the blind region
// of a triclinic crystal over half a turn, the run simulator's own
// prediction of a segment mapped into the asymmetric unit by python3-gemmi,
// the automatic placement for a tetragonal crystal with c along the
// spindle, and the speed-up's smaller cell.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <memory>
#include <sstream>

#include "ravelt/core/errors.hpp"
#include "ravelt/core/run_derived.hpp"
#include "ravelt/geometry/blocks.hpp"
#include "ravelt/geometry/testgen.hpp"
#include "test_support.hpp"
#include "tests/support/strategy_sim.hpp"

using strategy_sim::StrategySim;

namespace {

bool has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The two counts of the full statistics: observations and unique reflections.
std::pair<long, long> stats_counts(const StrategySim& s) {
  const std::string l = s.log.str();
  const auto at = l.rfind(" These segments contain");
  long n = -1, m = -1;
  if (at != std::string::npos)
    std::sscanf(l.c_str() + at, " These segments contain%ld predicted reflections and%ld", &n, &m);
  return {n, m};
}

// The number that stands at the start of the line holding `key`.
double number_before(const std::string& l, const std::string& key) {
  const auto at = l.rfind(key);
  if (at == std::string::npos) return -1.0;
  const auto line = l.rfind('\n', at);
  return std::stod(l.substr(line == std::string::npos ? 0 : line + 1));
}

}  // namespace

// Over 180 degrees a triclinic crystal gives every reflection pair but
// those in the blind region about the spindle: there |r| sin(angle to the
// spindle) < lambda |r|^2 / 2, which no rotation brings onto the sphere.
TEST(StrategySearch, TriclinicHalfTurnMissesOnlyTheBlindRegion) {
  const auto sp = strategy_sim::crystal({40, 45, 50, 80, 95, 105}, 1, 2.5, {12.0, -31.0, 47.0});
  StrategySim s(sp, {{0, 180}}, "START 0 END 180 STEP 30\nGO\nSTATS\nEXIT\n");
  s.run();
  const auto [nobs, npred] = stats_counts(s);
  const double unique = number_before(s.log.str(), " reflections found within resolution limits");
  ASSERT_GT(npred, 0) << suite_test::tail_of(s.log.str());
  // the blind fraction of the resolution sphere, from the simulator's UB
  const kyp::sim::Mat3 ub = kyp::sim::orientation_matrix(sp);
  const int m = 21;
  long all = 0, blind = 0;
  for (int h = -m; h <= m; ++h)
    for (int k = -m; k <= m; ++k)
      for (int l = -m; l <= m; ++l) {
        if (h == 0 && k == 0 && l == 0) continue;
        kyp::sim::Vec3 r{};
        for (int i = 0; i < 3; ++i) r[i] = ub[i][0] * h + ub[i][1] * k + ub[i][2] * l;
        const double d2 = r[0] * r[0] + r[1] * r[1] + r[2] * r[2];
        if (d2 > 1.0 / (2.5 * 2.5)) continue;
        ++all;
        const double rho = std::sqrt(d2 - r[1] * r[1]);  // the spindle is y
        if (rho < sp.wavelength * d2 / 2.0) ++blind;
      }
  const double expected = 1.0 - static_cast<double>(blind) / static_cast<double>(all);
  EXPECT_NEAR(static_cast<double>(npred) / unique, expected, 0.005)
      << npred << " of " << unique << "; blind " << blind << " of " << all;
  EXPECT_GT(blind, 0);
  EXPECT_GT(nobs, npred);
}

// The percentage printed for a segment is that of the simulator's
// reflections of the same segment in the asymmetric unit (python3-gemmi):
// observations, unique reflections predicted and the unique total; for an
// orthorhombic, a hexagonal (whose asymmetric unit holds negative l) and a
// centred monoclinic crystal.
TEST(StrategySearch, SegmentCompletenessEqualsTheSimulatorsPrediction) {
  const std::string python = SUITE_PYTHON;
  if (python.empty()) GTEST_SKIP() << "no python3 with gemmi: the independent count is not run";
  struct Row {
    std::array<double, 6> cell;
    int group;
    double dmin;
    float end;
  } rows[] = {{{52, 61, 73, 90, 90, 90}, 19, 2.3, 40.0f},
              {{70, 70, 90, 90, 90, 120}, 168, 2.8, 30.0f},
              {{80, 40, 50, 90, 110, 90}, 5, 2.6, 50.0f}};
  suite_test::TempDir dir("strategy_sim");
  suite_test::write_file(dir / "count.py", R"(import sys, gemmi
v = [float(x) for x in sys.argv[2:]]
cell = gemmi.UnitCell(*v[0:6])
sg = gemmi.find_spacegroup_by_number(int(v[6]))
dmin = v[7]
asu = gemmi.ReciprocalAsu(sg)
ops = sg.operations()
seen, n = set(), 0
for line in open(sys.argv[1]):
    h = [int(x) for x in line.split()]
    if ops.is_systematically_absent(h):
        continue
    n += 1
    seen.add(tuple(asu.to_asu(h, ops)[0]))
m = [int(x / dmin) + 1 for x in v[0:3]]
total = 0
for h in range(-m[0], m[0] + 1):
    for k in range(-m[1], m[1] + 1):
        for l in range(-m[2], m[2] + 1):
            if (h, k, l) == (0, 0, 0) or not asu.is_in([h, k, l]):
                continue
            if ops.is_systematically_absent([h, k, l]):
                continue
            if cell.calculate_d([h, k, l]) >= dmin:
                total += 1
print(n, len(seen), total)
)");
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message() << "space group " << row.group);
    auto sp = strategy_sim::crystal(row.cell, row.group, row.dmin, {20.0, 35.0, -15.0});
    StrategySim s(sp, {{0, row.end}},
                  rav::core::strf("START 0 END %.0f\nGO\nSTATS\nEXIT\n", double(row.end)));
    s.run();
    const auto [nobs, npred] = stats_counts(s);
    // the simulator's reflections crossing the sphere over the segment
    sp.phi_start_deg = 0.0;
    sp.osc_width_deg = row.end;
    const kyp::sim::Truth t = kyp::sim::predict_run(sp);
    {
      std::ofstream f(dir / "hkl.txt");
      for (const auto& r : t.reflections)
        if (r.phi_deg >= 0.0 && r.phi_deg < row.end) f << r.h << " " << r.k << " " << r.l << "\n";
    }
    std::vector<std::string> args{python, (dir / "count.py").string(), (dir / "hkl.txt").string()};
    for (double c : row.cell) args.push_back(std::to_string(c));
    args.push_back(std::to_string(row.group));
    args.push_back(std::to_string(row.dmin));
    const auto r = suite_test::run_program(args);
    ASSERT_EQ(r.status, 0) << r.err;
    long n = 0, m = 0, total = 0;
    ASSERT_EQ(std::sscanf(r.out.c_str(), "%ld %ld %ld", &n, &m, &total), 3) << r.out;
    EXPECT_EQ(nobs, n);
    EXPECT_EQ(npred, m);
    EXPECT_TRUE(
        s.logged(rav::core::strf(" These segments contain%6.1f%% of the unique data.",
                                 100.0 * static_cast<double>(m) / static_cast<double>(total))))
        << s.log.str().substr(s.log.str().rfind(" These segments contain"), 200);
  }
}

// P 43 21 2 with c along the spindle: the automatic search generates
// 45 + 45 degrees (LAUERANGE for 4/mmm with the spindle along c) from the
// start the axis check gives, and places one 45-degree segment inside.
TEST(StrategySearch, AutomaticRangeForATetragonalCrystalAlongC) {
  const auto sp = strategy_sim::crystal({58, 58, 150, 90, 90, 90}, 96, 2.8, {-90.0, 25.0, 0.0});
  StrategySim s(sp, {{0, 0}}, "EXIT\n");
  auto& st = s.p.block<rav::geometry::StrategyRequest>();
  st.AUTO = true;
  s.run();
  const std::string l = s.log.str();
  EXPECT_TRUE(has(l, " The c axis is closest to the rotation axis (angle   0.0)")) << l;
  // with c along the spindle any turn puts it in the YZ plane: the start
  // is the axis check's, whichever it chose
  const float start = st.PHISTART;
  EXPECT_GE(start, 0.0f);
  EXPECT_LT(start, 360.0f);
  EXPECT_EQ(st.PHILAUE, 45.0f);
  EXPECT_EQ(st.PHIPAD, 45.0f);
  EXPECT_TRUE(
      has(l, rav::core::strf(" Start strategy search with c axis in YZ plane at phi%7.1f", start)));
  // the generated range: from the start, 90 degrees in steps of 5 (a step
  // is shown less 360 when its start lies above 180)
  auto step_line = [](float a) {
    const float d = a > 180.0f ? 360.0f : 0.0f;
    return rav::core::strf(" Rotation range%8.1f to%8.1f  Total", a - d, a + 5.0f - d);
  };
  EXPECT_TRUE(has(l, step_line(start))) << l;
  EXPECT_TRUE(has(l, step_line(start + 85.0f)));
  EXPECT_FALSE(has(l, step_line(start + 90.0f)));
  EXPECT_FALSE(has(l, step_line(start - 5.0f)));
  // one segment of 45 degrees inside it
  const double best = s.value_after(" Optimum rotation gives");
  EXPECT_GT(best, 95.0);
  const double from = s.value_after("following rotation range(s):\n From");
  EXPECT_GE(from, start);
  EXPECT_LE(from, start + 45.0);
  EXPECT_TRUE(has(l, rav::core::strf(" From%7.1f to%7.1f degrees", from, from + 45.0)));
  EXPECT_TRUE(has(l, " Try: AUTO ROTATION  90.0 SEGMENT 1 to test this."));
}

// A negative total rotation gives segments of negative size, which would
// slide on through the searched range without end: the search is refused,
// naming the keywords, and the command loop goes on.
TEST(StrategySearch, SegmentsOfNoPositiveSizeAreRefused) {
  const auto sp = strategy_sim::crystal({58, 58, 150, 90, 90, 90}, 96, 2.8, {-90.0, 25.0, 0.0});
  StrategySim s(sp, {{0, 90}}, "AUTO ROTATION -40 SEGMENT 2\nGO\nAUTO ROTATION 40 SEGMENT 2\nGO\nEXIT\n");
  s.run();
  const std::string l = s.log.str();
  EXPECT_TRUE(has(l, " *** ERROR *** The AUTO segments must have positive sizes; ROTATION and SIZE give  -20.0  -20.0"))
      << suite_test::tail_of(l);
  // the next search runs
  EXPECT_TRUE(has(l, " Optimum rotation gives")) << suite_test::tail_of(l);
}

// SPEEDUP: the cell edges divided by 2 halve the index limits and leave
// about an eighth of the unique reflections; the cell is whole again after EXIT.
TEST(StrategySearch, SpeedupShrinksTheCellForTheSearchOnly) {
  const auto sp = strategy_sim::crystal({52, 61, 73, 90, 90, 90}, 19, 2.3, {20.0, 35.0, -15.0});
  auto unique_count = [&](float scale, std::string& log) {
    StrategySim s(sp, {{0, 10}}, "EXIT\n");
    s.p.block<rav::core::RunDerived>().CELLSCAL = scale;
    s.run();
    log = s.log.str();
    EXPECT_NEAR(s.p.block<rav::geometry::Crystal>().CELL[0], 52.0f, 1e-3f);
    return number_before(s.log.str(), " reflections found within resolution limits");
  };
  std::string plain, shrunk;
  const double n1 = unique_count(1.0f, plain), n2 = unique_count(2.0f, shrunk);
  EXPECT_TRUE(has(plain, " Limits on h,k,l..    0   22    0   26    0   31")) << plain;
  EXPECT_TRUE(has(shrunk, " Limits on h,k,l..    0   11    0   13    0   15")) << shrunk;
  EXPECT_NEAR(n1 / n2, 8.0, 0.8);
  EXPECT_TRUE(has(shrunk, " *** Note that all cell parameters have been divided by  2.00"));
  EXPECT_TRUE(has(shrunk,
                  " **** Restoring original cell parameters for TESTGEN option:\n"
                  "     52.000    61.000    73.000"));
}

// Two segments of one run given out of order are sorted by start; each is
// cut into STEP-degree parts, the last ending at the segment's end
// (330-372 in 5-degree steps: 8 steps fall short, so 9 parts). Angles are
// shown less 360 per turn, and less 360 more above 180; the run's heading
// comes once, although the second segment crosses 360.
TEST(StrategySearch, SegmentsSortedAndCutIntoStepsAcrossAFullTurn) {
  const auto sp = strategy_sim::crystal({52, 61, 73, 90, 90, 90}, 19, 3.0, {20.0, 35.0, -15.0});
  StrategySim s(sp, {{330, 372}, {100, 110}}, "EXIT\n");
  s.run();
  const std::string l = s.log.str();
  EXPECT_TRUE(
      has(l, " The  2 input segments for this run have been sorted into order of increasing phi"))
      << l;
  std::vector<std::string> ranges;
  for (auto at = l.find(" Rotation range"); at != std::string::npos;
       at = l.find(" Rotation range", at + 1))
    ranges.push_back(l.substr(at, 34));
  const std::vector<std::string> expected{
      " Rotation range   100.0 to   105.0", " Rotation range   105.0 to   110.0",
      " Rotation range   -30.0 to   -25.0", " Rotation range   -25.0 to   -20.0",
      " Rotation range   -20.0 to   -15.0", " Rotation range   -15.0 to   -10.0",
      " Rotation range   -10.0 to    -5.0", " Rotation range    -5.0 to     0.0",
      " Rotation range     0.0 to     5.0", " Rotation range     5.0 to    10.0",
      " Rotation range    10.0 to    12.0"};
  EXPECT_EQ(ranges, expected);
  EXPECT_EQ(l.find(" Generating the reflections for run  1"),
            l.rfind(" Generating the reflections for run"));
  EXPECT_FALSE(has(l, " Generating the reflections for run  2"));
}

// The automatic range where the Laue group gives no extra width: the axis
// check's angle between the unique axis and the spindle is added (at least
// 60 degrees where the Laue range is below 90) and the start moves back by
// half of it. 6/m needs 60 degrees: 120 generated whether c lies along the
// spindle or 20 degrees from it; mmm needs 90: 90 + 20 with c 20 degrees off,
// and just 90, from the plane itself, with c along the spindle.
TEST(StrategySearch, AutomaticRangeWidenedByTheAxisAngle) {
  struct Row {
    std::array<double, 6> cell;
    int group;
    kyp::sim::Vec3 rotation;
    char axis;  // the axis placed in the plane
    float offset, width;
  } rows[] = {
      {{70, 70, 100, 90, 90, 120}, 168, {-90.0, 25.0, 0.0}, 'c', 30.0f, 120.0f},
      {{70, 70, 100, 90, 90, 120}, 168, {-70.0, 25.0, 0.0}, 'c', 30.0f, 120.0f},
      {{50, 60, 70, 90, 90, 90}, 16, {-70.0, 25.0, 0.0}, 'a', 10.0f, 110.0f},
      {{50, 60, 70, 90, 90, 90}, 16, {-90.0, 25.0, 0.0}, 'a', 0.0f, 90.0f},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(::testing::Message() << "group " << r.group << " rotation " << r.rotation[0]);
    StrategySim s(strategy_sim::crystal(r.cell, r.group, 4.0, r.rotation), {{0, 0}}, "EXIT\n");
    auto& st = s.p.block<rav::geometry::StrategyRequest>();
    st.AUTO = true;
    s.run();
    const std::string l = s.log.str();
    const char* plane = r.group == 168 ? "YZ" : "XZ";
    const float start = st.PHISTART - r.offset;
    if (r.offset > 0.0f)
      EXPECT_TRUE(has(l, rav::core::strf(" Start strategy search with %c axis offset by%6.1f "
                                         "degrees from %s plane at phi%7.1f",
                                         r.axis, r.offset, plane, start)))
          << l;
    else
      EXPECT_TRUE(
          has(l, rav::core::strf(" Start strategy search with %c axis in %s plane at phi%7.1f",
                                 r.axis, plane, start)))
          << l;
    int parts = 0;
    for (auto at = l.find(" Rotation range"); at != std::string::npos;
         at = l.find(" Rotation range", at + 1))
      ++parts;
    EXPECT_EQ(parts, static_cast<int>(r.width / 5.0f));
  }
}

namespace {

// The display's text window as the strategy writes to it.
struct TextWindow : rav::core::DisplayHooks {
  std::vector<std::pair<std::string, int>>* shown;
  explicit TextWindow(std::vector<std::pair<std::string, int>>* s) : shown(s) {}
  void VQZTXT(std::string_view text, int code) override { shown->emplace_back(text, code); }
};

}  // namespace

// With the display active the search's progress goes to its text window
// too: each generated part's range, then the four steps of the lists; the
// oscillation test names each test angle there.
TEST(StrategySearch, ProgressInTheDisplaysTextWindow) {
  const auto sp = strategy_sim::crystal({52, 61, 73, 90, 90, 90}, 19, 3.0, {20.0, 35.0, -15.0});
  std::vector<std::pair<std::string, int>> shown;
  StrategySim s(sp, {{0, 10}}, "");
  s.p.set_display(std::make_unique<TextWindow>(&shown));
  s.p.run.DISPACTIVE = true;
  s.run();
  std::vector<std::string> texts;
  for (const auto& [t, code] : shown) texts.push_back(t);
  const std::vector<std::string> progress{"Generating the reflections for run  1",
                                          "Generated reflections for phi range     0.0     5.0",
                                          "Generated reflections for phi range     5.0    10.0",
                                          "Sorting the generated reflection list.",
                                          "Generating the list of unique reflections.",
                                          "Sorting the unique reflection list.",
                                          "Merging the generated and unique reflection list."};
  auto at = texts.begin();
  for (const std::string& t : progress) {
    at = std::find(at, texts.end(), t);
    EXPECT_NE(at, texts.end()) << t;
  }
  shown.clear();
  auto& t = s.p.block<rav::geometry::TestgenRequest>();
  t.start = 0.0f;
  t.end = 5.0f;
  t.angle = 0.5f;
  s.p.block<rav::geometry::ScanPar>().MINDTX = s.p.block<rav::geometry::ScanPar>().MINDTY = 50;
  rav::geometry::TESTGEN(s.p);
  texts.clear();
  for (const auto& [t, code] : shown) texts.push_back(t);
  EXPECT_EQ(texts, (std::vector<std::string>{"Testing at phi    0.0", "Testing at phi    5.0"}));
}
