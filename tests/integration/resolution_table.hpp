// ravelt's per-image "Analysis as a function of resolution" against an
// independent binning of the MTZ file it wrote (mtz_resolution_bins.py,
// gemmi): per image, the summation tables' fully recorded and partial
// counts of each bin add up to the image's batch rows in that bin, and the
// "Res (Ang)" header gives the bins' outer limits.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "test_support.hpp"

namespace resolution_table {

inline constexpr int kBins = 8;

// The numbers after the label of the first line beginning with `label` at
// or after `at` (before `end`).
inline std::vector<double> row_after(const std::string& log, const std::string& label, std::size_t at,
                                     std::size_t end) {
  const std::size_t p = log.find("\n " + label, at);
  if (p == std::string::npos || p >= end) return {};
  std::istringstream in(log.substr(p + 2 + label.size(), log.find('\n', p + 1) - p - 2 - label.size()));
  std::vector<double> v;
  for (double x = 0; in >> x;) v.push_back(x);
  return v;
}

// Per image, the last integration pass's rows per resolution bin (fulls and
// partials of the summation tables), and the header's limits.
struct Tables {
  std::map<int, std::vector<int>> counts;
  std::vector<double> limits;
};

inline Tables integrated_tables(const std::string& log) {
  Tables t;
  const std::string head = " Integrating Image";
  for (std::size_t at = log.find(head); at != std::string::npos;) {
    const std::size_t next = log.find(head, at + 1);
    const std::size_t end = std::min(next, log.find(" Processing Image", at + 1));
    const int image = std::atoi(log.c_str() + at + head.size());
    const std::size_t sum = log.find(" Summation integration fully recorded:", at);
    if (sum < end) {
      const auto full = row_after(log, "Number", sum, end);
      const auto part = row_after(log, "Number", log.find(" Summation integration partials", sum), end);
      if (full.size() == kBins + 1 && part.size() == kBins + 1) {
        std::vector<int> n(kBins);
        for (int b = 0; b < kBins; ++b) n[static_cast<std::size_t>(b)] = static_cast<int>(full[b] + part[b]);
        t.counts[image] = n;
      }
      t.limits = row_after(log, "Res (Ang)", log.rfind(" Analysis as a function of resolution.", sum), sum);
    }
    at = next;
  }
  return t;
}

// Checks the tables of `log` against the MTZ file `mtz` (in `dir`) written
// with batch = image + `add`, integrated to `dmin` Angstrom.
inline void expect_tables_match_mtz(const std::string& log, const suite_test::TempDir& dir, const std::string& mtz,
                                    double dmin, int add) {
  const auto r = suite_test::run_program(
      {SUITE_PYTHON, std::string(SUITE_SOURCE_DIR) + "/tests/integration/mtz_resolution_bins.py", mtz,
       std::to_string(dmin)},
      "", dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  std::map<int, std::vector<int>> mtz_counts;
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);) {
    std::istringstream w(line);
    int batch = 0;
    std::vector<int> n(kBins);
    w >> batch;
    for (int& x : n) w >> x;
    if (w) mtz_counts[batch - add] = n;
  }
  const Tables t = integrated_tables(log);
  ASSERT_FALSE(mtz_counts.empty()) << r.out;
  ASSERT_EQ(t.counts.size(), mtz_counts.size()) << "an integrated table for each batch";
  int inner = 0, outer = 0;
  for (const auto& [image, n] : mtz_counts) {
    ASSERT_EQ(t.counts.count(image), 1u) << image;
    EXPECT_EQ(t.counts.at(image), n) << "image " << image;
    inner += n.front();
    outer += n.back();
  }
  EXPECT_GT(inner, 0);
  EXPECT_GT(outer, 0) << "reflections in the outer bin too";
  // the header: bin i ends where 1/d^2 reaches i/8 of 1/dmin^2
  ASSERT_EQ(t.limits.size(), static_cast<std::size_t>(kBins)) << "the Res (Ang) row";
  const double step = (1.0 / (dmin * dmin) - 1e-6) / kBins;
  for (int i = 1; i <= kBins; ++i)
    EXPECT_NEAR(t.limits[static_cast<std::size_t>(i - 1)], 1.0 / std::sqrt(1e-6 + i * step), 0.0051) << i;
}

}  // namespace resolution_table
