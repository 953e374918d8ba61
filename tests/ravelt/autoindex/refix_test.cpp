// REFIX through INDEXREFIX on spots found in simulated runs (three images
// 45 degrees apart, beam 0.3 mm off the nominal position): the reduced cell
// against the Niggli cell that python3-gemmi gives for the truth, the
// lattice character, a given cell and space group recovering the cell and
// the orientation, the matrix file read back, and the failure table.
#include "ravelt/autoindex/indexrefix.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "lib/common/matrix_file.hpp"
#include "ravelt/autoindex/refix.hpp"
#include "ravelt/autoindex/refixpar.hpp"
#include "ravelt/geometry/blocks.hpp"
#include "ravelt/geometry/oriset.hpp"
#include "ravelt/geometry/spotcom.hpp"
#include "spot_runs.hpp"
#include "test_support.hpp"

using namespace rav::autoindex;

namespace {

const std::string kPython = SUITE_PYTHON;

struct Lattice {
  const char* code;
  std::array<double, 6> cell;
  int sg;
  char centring;
};

const Lattice kLattices[] = {
    {"tP", {78.0, 78.0, 37.0, 90, 90, 90}, 89, 'P'},
    {"mC", {110.0, 60.0, 45.0, 90, 105.0, 90}, 5, 'C'},
    {"hP", {70.0, 70.0, 50.0, 90, 90, 120}, 150, 'P'},
    {"oC", {60.0, 90.0, 50.0, 90, 90, 90}, 21, 'C'},
    {"cI", {80.0, 80.0, 80.0, 90, 90, 90}, 197, 'I'},
    {"aP", {45.0, 52.0, 61.0, 82.0, 77.0, 71.0}, 1, 'P'},
};

int symmetry_rank(const std::string& code) {
  const std::string order = "amothc";
  const auto k = order.find(code.empty() ? 'x' : code[0]);
  return k == std::string::npos ? -1 : static_cast<int>(k);
}

// The Niggli cell of a centred cell, by python3-gemmi.
std::array<double, 6> niggli(const Lattice& l, const suite_test::TempDir& dir) {
  char cmd[512];
  std::snprintf(cmd, sizeof cmd,
                "import gemmi\ng = gemmi.GruberVector(gemmi.UnitCell(%g, %g, %g, %g, %g, %g), '%c', True)\n"
                "g.niggli_reduce()\nprint(' '.join('%%.6f' %% v for v in g.cell_parameters()))\n",
                l.cell[0], l.cell[1], l.cell[2], l.cell[3], l.cell[4], l.cell[5], l.centring);
  const auto r = suite_test::run_program({kPython, "-c", cmd}, "", dir.path());
  std::array<double, 6> c{};
  std::istringstream in(r.out);
  for (double& v : c) in >> v;
  return c;
}

// A program with the spot file of lattice l written (formatted form) and
// the run's geometry set up.
struct Indexing {
  rav::control::Program p;
  std::ostringstream log;
  std::string matfile;
  kyp::sim::SimulationParams sp = kyp::sim::example_params();
  rav::geometry::Mat3 truth_amat{};
  Indexing(const Lattice& l, const suite_test::TempDir& dir) {
    sp.cell = l.cell;
    sp.space_group = l.sg;
    sp.rotation_deg = {12.0, -31.0, 47.0};
    sp.beam_x_mm += 0.3;
    p.units.log = &log;
    const std::string spt = (dir / (std::string(l.code) + ".spt")).string();
    spot_runs::find_and_write(p, sp, {0.0, 45.0, 90.0}, spt);
    truth_amat = p.crystal.AMAT;
    p.block<rav::geometry::SpotCom>().NAME = spt;
    p.block<rav::geometry::SpotCom>().ISIGMIN = 20;
    matfile = (dir / (std::string(l.code) + ".mat")).string();
    p.run.NEWMAT = matfile;
  }
  const RefixPar& run(int nsg, bool keep_amat, int fixcell = 0, int fixdist = 1) {
    p.crystal.NSPGRP = nsg;
    if (!keep_amat) p.crystal.AMAT = {};
    int jsol = 0, win = 0;
    INDEXREFIX(p, jsol, win, fixcell, fixdist);
    return p.block<RefixPar>();
  }
};

double angle_deg(const float* u, const float* v) {
  double d = 0, nu = 0, nv = 0;
  for (int c = 0; c < 3; ++c) {
    d += double(u[c]) * v[c];
    nu += double(u[c]) * u[c];
    nv += double(v[c]) * v[c];
  }
  return std::acos(std::min(1.0, std::fabs(d) / std::sqrt(nu * nv))) * 180.0 / M_PI;
}

}  // namespace

TEST(Refix, UnknownCellGivesTheNiggliCellAndTheLatticeCharacter) {
  if (kPython.empty()) GTEST_SKIP() << "no python3 with gemmi";
  suite_test::TempDir dir("refix");
  for (const Lattice& l : kLattices) {
    SCOPED_TRACE(l.code);
    Indexing ix(l, dir);
    if (HasFatalFailure()) return;
    const RefixPar& rp = ix.run(0, false);
    ASSERT_EQ(rp.IRFXST, 0) << ix.log.str();
    EXPECT_EQ(rp.NSG, 1);
    const auto ref = niggli(l, dir);
    for (int k = 0; k < 3; ++k)
      EXPECT_NEAR(rp.CELL[static_cast<size_t>(k)], ref[static_cast<size_t>(k)], 0.002 * ref[static_cast<size_t>(k)])
          << k;
    // angles up to the sense of the axes (all-acute or all-obtuse forms)
    for (int k = 3; k < 6; ++k) {
      const double a = rp.CELL[static_cast<size_t>(k)], b = ref[static_cast<size_t>(k)];
      EXPECT_LT(std::min(std::fabs(a - b), std::fabs(a + b - 180.0)), 0.2) << k;
    }
    int best = -1;
    for (int i = 0; i < NLATCHAR; ++i)
      if (rp.QUAL[static_cast<size_t>(i)] < 20 &&
          (best < 0 || symmetry_rank(rp.CODES[static_cast<size_t>(i)]) >
                           symmetry_rank(rp.CODES[static_cast<size_t>(best)])))
        best = i;
    ASSERT_GE(best, 0);
    EXPECT_EQ(rp.CODES[static_cast<size_t>(best)], l.code);
    EXPECT_NE(ix.log.str().find(" Solution is unique."), std::string::npos);
  }
}

TEST(Refix, GivenCellRecoversCellAndOrientationAndWritesTheMatrixFile) {
  suite_test::TempDir dir("refix_cell");
  // hP given as P622: REFIX keeps the setting nearest the old one within the
  // Laue group, and P321's would leave the 6-fold twin choice open
  Lattice hp = kLattices[2];
  hp.sg = 177;
  for (const Lattice& l : {kLattices[0], kLattices[1], hp}) {
    SCOPED_TRACE(l.code);
    Indexing ix(l, dir);
    if (HasFatalFailure()) return;
    // the cell 0.3 % off, the truth's matrix as the previous orientation
    auto& cell = ix.p.crystal.CELL;
    for (int k = 0; k < 6; ++k) cell[static_cast<size_t>(k)] = static_cast<float>(l.cell[static_cast<size_t>(k)]);
    for (int k = 0; k < 3; ++k) cell[static_cast<size_t>(k)] *= 1.003f;
    ix.p.crystal.ISYS = 0;
    const RefixPar& rp = ix.run(l.sg, true);
    ASSERT_EQ(rp.IRFXST, 0) << ix.log.str();
    EXPECT_NE(ix.log.str().find(" Solution is unique."), std::string::npos);
    for (int k = 0; k < 3; ++k)
      EXPECT_NEAR(rp.CELL[static_cast<size_t>(k)], l.cell[static_cast<size_t>(k)], 0.002 * l.cell[static_cast<size_t>(k)]);
    // its own setting: each reciprocal axis within 0.05 degrees of the truth's
    for (int c = 0; c < 3; ++c)
      EXPECT_LT(angle_deg(rp.AREFIX.data() + 3 * c, ix.truth_amat.data() + 3 * c), 0.05) << c;
    // at least 90 % of the spots used by the final refinement
    const std::string text = ix.log.str();
    const auto at = text.find(" Autoindexing is based on");
    ASSERT_NE(at, std::string::npos);
    const int nspot = std::atoi(text.c_str() + at + 25);
    EXPECT_GE(rp.NUSED, 0.9 * nspot) << nspot;
    // the matrix file read back gives the same A and cell
    std::string err;
    const auto m = kyp::read_matrix_file(ix.matfile, &err);
    ASSERT_TRUE(m) << err;
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(m->a[static_cast<size_t>(3 * r + c)], rp.AREFIX[static_cast<size_t>(r + 3 * c)], 1e-7);
    for (int k = 0; k < 6; ++k) EXPECT_NEAR(m->cell[static_cast<size_t>(k)], rp.CELL[static_cast<size_t>(k)], 1e-4);
    // and INDEXREFIX took the matrix over: ORISET's cell is the refined one
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(ix.p.crystal.CELL[static_cast<size_t>(k)], rp.CELL[static_cast<size_t>(k)], 1e-3);
  }
}
