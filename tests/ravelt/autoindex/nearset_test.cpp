// NEARSET through LOADAMAT (the TARGET keyword): a matrix in another
// Laue-equivalent setting of a tetragonal and a hexagonal cell is brought
// back to the target's setting; without Laue operators it stays as it was.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "ravelt/autoindex/loadamat.hpp"
#include "ravelt/core/program.hpp"
#include "ravelt/geometry/blocks.hpp"
#include "ravelt/geometry/cell.hpp"
#include "ravelt/geometry/crystal.hpp"
#include "ravelt/geometry/oriset.hpp"
#include "ravelt/geometry/rotmat.hpp"

using rav::geometry::Cell;
using rav::geometry::Mat3;

namespace {

Mat3 mul(const Mat3& a, const Mat3& b) {
  Mat3 c{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 3; ++k) c[static_cast<size_t>(i + 3 * j)] += a[static_cast<size_t>(i + 3 * k)] * b[static_cast<size_t>(k + 3 * j)];
  return c;
}

// A = U B of a cell (wavelength 1) for a fixed rotation.
Mat3 amat_of(const Cell& cell) {
  Cell rc{};
  rav::geometry::RECCELL(rc, cell, 1.0f);
  Mat3 b{}, u{};
  rav::geometry::BMATCELL(b, rc, cell, 1.0f);
  rav::geometry::ROTMAT3(12.0f, -31.0f, 47.0f, u);
  return mul(u, b);
}

}  // namespace

TEST(Loadamat, BringsAnEquivalentSettingBackToTheTarget) {
  struct Case {
    Cell cell;
    int nsg;
    Mat3 op;  // a Laue operator (column by column)
  };
  const Case cases[] = {
      {{78, 78, 37, 90, 90, 90}, 89, {0, 1, 0, -1, 0, 0, 0, 0, 1}},    // 4-fold about c
      {{70, 70, 50, 90, 90, 120}, 177, {0, 1, 0, -1, 1, 0, 0, 0, 1}},  // 6-fold about c
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.nsg);
    rav::core::Program p;
    std::ostringstream log;
    p.units.log = &log;
    p.block<rav::geometry::RotPar>().WAVELENGTH = 1.0f;
    p.block<rav::geometry::Crystal>().NSPGRP = c.nsg;
    const Mat3 target = amat_of(c.cell);
    Mat3 a = mul(target, c.op);
    ASSERT_TRUE(rav::autoindex::LOADAMAT(p, a, target, c.cell));
    for (int e = 0; e < 9; ++e) EXPECT_NEAR(a[static_cast<size_t>(e)], target[static_cast<size_t>(e)], 1e-5) << e;
    EXPECT_NE(log.str().find(" LAUE OPERATOR    PHIX    PHIY    PHIZ"), std::string::npos);
  }
  // space group 0: no operators, the matrix is left alone
  rav::core::Program p;
  p.block<rav::geometry::RotPar>().WAVELENGTH = 1.0f;
  const Cell cell{78, 78, 37, 90, 90, 90};
  const Mat3 target = amat_of(cell);
  Mat3 a = mul(target, {0, 1, 0, -1, 0, 0, 0, 0, 1});
  const Mat3 before = a;
  ASSERT_TRUE(rav::autoindex::LOADAMAT(p, a, target, cell));
  EXPECT_EQ(a, before);
}
