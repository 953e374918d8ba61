// The strategy's completeness in general orientations, against a count made
// apart from the program (tests/support/ewald_count.py): every reflection of
// the resolution sphere whose vector crosses the Ewald sphere in the range,
// solved in closed form from the simulator's orientation matrix, mapped to the
// asymmetric unit by python3-gemmi. One crystal of each Laue group 2/m, mmm,
// 4/mmm (a tetragonal one with its a axis 29 degrees from the spindle and c
// across it, in P 43 21 2 and P 4 2 2), 6/mmm and m-3m, each with the
// speed-up off and on (the cell edges divided by CELLSCAL: the count is then
// that of the shrunk cell).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iomanip>
#include <sstream>
#include <string>
#include <vector>

#include "ravelt/core/errors.hpp"
#include "ravelt/core/run_derived.hpp"
#include "test_support.hpp"
#include "tests/support/strategy_sim.hpp"

using strategy_sim::StrategySim;

namespace {

using kyp::sim::Mat3;
using kyp::sim::Vec3;

// Rotations about the simulator's z and y axes (degrees).
Mat3 rot_z(double deg) {
  const double c = std::cos(deg * ravelt_sim::kDeg), s = std::sin(deg * ravelt_sim::kDeg);
  return Mat3{Vec3{c, -s, 0.0}, Vec3{s, c, 0.0}, Vec3{0.0, 0.0, 1.0}};
}
Mat3 rot_y(double deg) {
  const double c = std::cos(deg * ravelt_sim::kDeg), s = std::sin(deg * ravelt_sim::kDeg);
  return Mat3{Vec3{c, 0.0, s}, Vec3{0.0, 1.0, 0.0}, Vec3{-s, 0.0, c}};
}

Mat3 product(const Mat3& a, const Mat3& b) {
  Mat3 m{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 3; ++k) m[i][j] += a[i][k] * b[k][j];
  return m;
}

struct Case {
  const char* name;
  std::array<double, 6> cell;
  int space_group;
  double d_min;
  Vec3 rotation_deg;     // U = Rz Ry Rx, unless
  bool a_at_29 = false;  // U = Ry(35) Rz(61): a 29 degrees from the spindle (+y), c across it
};

// The rotation ranges analysed, inside the generated 0 to 90 degrees.
const std::vector<std::pair<int, int>> kRanges = {{0, 30}, {20, 50}, {40, 50}, {0, 90}};

const Case kCases[] = {
    {"2/m P 1 21 1", {40, 50, 60, 90, 105, 90}, 4, 2.2, {12.0, -31.0, 47.0}},
    {"mmm P 21 21 21", {52, 61, 73, 90, 90, 90}, 19, 2.5, {20.0, 35.0, -15.0}},
    {"4/mmm P 43 21 2", {78.5, 78.5, 37.2, 90, 90, 90}, 96, 2.4, {}, true},
    {"4/mmm P 4 2 2", {78.5, 78.5, 37.2, 90, 90, 90}, 89, 2.4, {}, true},
    {"6/mmm P 61 2 2", {60, 60, 90, 90, 90, 120}, 178, 2.6, {-20.0, 40.0, 70.0}},
    {"m-3m P 41 3 2", {60, 60, 60, 90, 90, 90}, 213, 2.5, {30.0, -10.0, 55.0}},
};

// The percentages of the unique-data summary lines, in the order printed.
std::vector<double> summaries(const std::string& log) {
  std::vector<double> out;
  const std::string key = " These segments contain", tail = "% of the unique data.";
  for (auto at = log.find(key); at != std::string::npos; at = log.find(key, at + 1)) {
    const auto end = log.find('\n', at);
    const std::string line = log.substr(at + key.size(), end - at - key.size());
    if (line.size() > tail.size() && line.compare(line.size() - tail.size(), tail.size(), tail) == 0)
      out.push_back(std::stod(line));
  }
  return out;
}

}  // namespace

TEST(StrategyOrientation, CompletenessEqualsABruteForceEwaldCount) {
  const std::string python = SUITE_PYTHON;
  if (python.empty()) GTEST_SKIP() << "no python3 with gemmi: the independent count is not run";
  suite_test::TempDir dir("strategy_orientation");
  std::ostringstream cases;
  std::vector<std::vector<double>> figures;
  std::vector<std::string> names;
  std::string commands;
  for (const auto& [a, b] : kRanges)
    commands += "START " + std::to_string(a) + " END " + std::to_string(b) + "\nGO\n";
  commands += "EXIT\n";
  for (const Case& c : kCases) {
    auto sp = strategy_sim::crystal(c.cell, c.space_group, c.d_min, c.rotation_deg);
    if (c.a_at_29) sp.u_matrix = product(rot_y(35.0), rot_z(61.0));
    const Mat3 ub = kyp::sim::orientation_matrix(sp);
    for (const double scale : {1.0, 1.5}) {
      StrategySim s(sp, {{0, 90}}, commands);
      s.p.block<rav::core::RunDerived>().CELLSCAL = static_cast<float>(scale);
      s.run();
      figures.push_back(summaries(s.log.str()));
      names.push_back(std::string(c.name) + (scale != 1.0 ? ", speed-up" : ""));
      ASSERT_EQ(figures.back().size(), kRanges.size())
          << names.back() << "\n"
          << suite_test::tail_of(s.log.str());
      // the shrunk cell: reciprocal vectors longer by the factor, the same
      // wavelength and resolution
      char line[64];
      for (const auto& row : ub)
        for (const double v : row) {
          std::snprintf(line, sizeof line, "%.12g ", v * scale);
          cases << line;
        }
      cases << sp.wavelength << " " << c.d_min << " 0 " << c.space_group;
      for (int i = 0; i < 6; ++i) cases << " " << (i < 3 ? c.cell[i] / scale : c.cell[i]);
      cases << " 0 0 0 0";
      for (const auto& [a, b] : kRanges) cases << " " << a << " " << b;
      cases << "\n";
    }
  }
  suite_test::write_file(dir / "cases.txt", cases.str());
  const auto r = suite_test::run_program(
      {python, std::string(SUITE_SOURCE_DIR) + "/tests/support/ewald_count.py",
       (dir / "cases.txt").string()});
  ASSERT_EQ(r.status, 0) << r.err;
  std::istringstream out(r.out);
  for (size_t i = 0; i < figures.size(); ++i)
    for (size_t j = 0; j < kRanges.size(); ++j) {
      long nobs = 0, npred = 0, total = 0;
      double percent = 0.0;
      ASSERT_TRUE(out >> nobs >> npred >> total >> percent) << r.out;
      EXPECT_NEAR(figures[i][j], percent, 1.0)
          << names[i] << ", " << kRanges[j].first << " to " << kRanges[j].second << " degrees: "
          << npred << " of " << total;
    }
}

// AUTO with one 30-degree segment in the generated 0 to 90 degrees tries the
// starts 0, 5, ... 60: its optimum is the best of the brute-force counts of
// those placements, and the range it names is the first that reaches it
// (here 5 to 35 degrees, two reflections ahead of 0 to 30).
TEST(StrategyOrientation, AutomaticOptimumIsTheBestBruteForcePlacement) {
  const std::string python = SUITE_PYTHON;
  if (python.empty()) GTEST_SKIP() << "no python3 with gemmi: the independent count is not run";
  const Case& c = kCases[2];  // P 43 21 2, a 29 degrees from the spindle
  auto sp = strategy_sim::crystal(c.cell, c.space_group, c.d_min, c.rotation_deg);
  sp.u_matrix = product(rot_y(35.0), rot_z(61.0));
  StrategySim s(sp, {{0, 90}}, "AUTO ROTATION 30\nGO\nEXIT\n");
  s.run();
  const std::string l = s.log.str();
  const double best = s.value_after(" Optimum rotation gives");
  const double from = s.value_after("following rotation range(s):\n From");
  ASSERT_GE(best, 0.0) << suite_test::tail_of(l);
  suite_test::TempDir dir("strategy_auto");
  std::ostringstream line;
  const Mat3 ub = kyp::sim::orientation_matrix(sp);
  for (const auto& row : ub)
    for (const double v : row) line << std::setprecision(12) << v << " ";
  line << sp.wavelength << " " << c.d_min << " 0 " << c.space_group;
  for (const double v : c.cell) line << " " << v;
  line << " 0 0 0 0";
  for (int a = 0; a <= 60; a += 5) line << " " << a << " " << a + 30;
  suite_test::write_file(dir / "cases.txt", line.str() + "\n");
  const auto r = suite_test::run_program(
      {python, std::string(SUITE_SOURCE_DIR) + "/tests/support/ewald_count.py",
       (dir / "cases.txt").string()});
  ASSERT_EQ(r.status, 0) << r.err;
  std::istringstream out(r.out);
  double top = -1.0;
  long top_count = -1;
  int top_start = -1;
  for (int a = 0; a <= 60; a += 5) {
    long nobs = 0, npred = 0, total = 0;
    double percent = 0.0;
    ASSERT_TRUE(out >> nobs >> npred >> total >> percent) << r.out;
    if (npred > top_count) {  // the first of equal counts
      top_count = npred;
      top = percent;
      top_start = a;
    }
  }
  EXPECT_NEAR(best, top, 1.0) << r.out;
  EXPECT_EQ(from, top_start) << r.out;
  EXPECT_TRUE(l.find(rav::core::strf(" From%7.1f to%7.1f degrees", from, from + 30.0)) !=
              std::string::npos)
      << l;
}
