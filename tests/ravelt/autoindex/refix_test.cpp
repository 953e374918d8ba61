// REFIX through INDEXREFIX on spots found in simulated runs (three images
// 45 degrees apart, beam 0.3 mm off the nominal position): the reduced cell
// against the Niggli cell that python3-gemmi gives for the truth, the
// lattice character, a given cell and space group recovering the cell and
// the orientation, the matrix file read back, and the failure table.
#include "ravelt/autoindex/refix.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>

#include "lib/common/matrix_file.hpp"
#include "ravelt/autoindex/indexnew.hpp"
#include "ravelt/autoindex/indexrefix.hpp"
#include "ravelt/autoindex/refixpar.hpp"
#include "ravelt/geometry/blocks.hpp"
#include "ravelt/geometry/crystal.hpp"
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
  rav::core::Program p;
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
    EXPECT_TRUE(spot_runs::find_and_write(p, sp, {0.0, 45.0, 90.0}, spt));
    truth_amat = p.block<rav::geometry::Crystal>().AMAT;
    p.block<rav::geometry::SpotCom>().NAME = spt;
    p.block<rav::geometry::SpotCom>().ISIGMIN = 20;
    // The keyword NEWMAT holds at most 80 characters: the name relative to
    // the test's folder (the checkout's path may be longer).
    matfile = (dir / (std::string(l.code) + ".mat")).string();
    p.run.NEWMAT = std::filesystem::relative(matfile).string();
  }
  const RefixPar& run(int nsg, bool keep_amat, int fixcell = 0, int fixdist = 1) {
    p.block<rav::geometry::Crystal>().NSPGRP = nsg;
    if (!keep_amat) p.block<rav::geometry::Crystal>().AMAT = {};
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
    if (HasFailure()) return;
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
  const suite_test::ScopedCwd cwd(dir.path());
  // hP given as P622: REFIX keeps the setting nearest the old one within the
  // Laue group, and P321's would leave the 6-fold twin choice open
  Lattice hp = kLattices[2];
  hp.sg = 177;
  for (const Lattice& l : {kLattices[0], kLattices[1], hp}) {
    SCOPED_TRACE(l.code);
    Indexing ix(l, dir);
    if (HasFailure()) return;
    // a matrix file named in-process (as the display session does) by a
    // name longer than a keyword line holds: written under that whole name
    ix.matfile = (dir / (std::string(l.code) + "_" + std::string(90, 'm') + ".mat")).string();
    ix.p.run.NEWMAT = ix.matfile;
    // the cell 0.3 % off, the truth's matrix as the previous orientation
    auto& cell = ix.p.block<rav::geometry::Crystal>().CELL;
    for (int k = 0; k < 6; ++k) cell[static_cast<size_t>(k)] = static_cast<float>(l.cell[static_cast<size_t>(k)]);
    for (int k = 0; k < 3; ++k) cell[static_cast<size_t>(k)] *= 1.003f;
    ix.p.block<rav::geometry::Crystal>().ISYS = 0;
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
    for (int k = 0; k < 3; ++k)
      EXPECT_NEAR(ix.p.block<rav::geometry::Crystal>().CELL[static_cast<size_t>(k)],
                  rp.CELL[static_cast<size_t>(k)], 1e-3);
  }
}

// Each failure prints its message, sets IRFXST to 1 and leaves an existing
// matrix file as it was.
TEST(Refix, FailureTable) {
  suite_test::TempDir dir("refix_fail");
  Indexing ix(kLattices[0], dir);
  if (HasFailure()) return;
  const std::string spt = ix.p.block<rav::geometry::SpotCom>().NAME;
  const std::string garbage = (dir / "garbage.spt").string(), zeropix = (dir / "zeropix.spt").string();
  suite_test::write_file(garbage, "1024 1024 0.15 1.0 90.0 1 1\n 77.0 76.0\n 10.0 abc 0.5 0.5 100 10\n");
  suite_test::write_file(zeropix, "1024 1024 0.0 1.0 90.0 1 1\n 77.0 76.0\n 10.0 10.0 0.5 0.5 100 10\n");
  const std::string sentinel = "an earlier matrix file\n";
  using P = rav::core::Program;
  struct Case {
    const char* what;
    std::function<void(P&)> set;
    const char* message;
  };
  auto cell = [](P& p, std::array<float, 6> c, int sg) {
    p.block<rav::geometry::Crystal>().CELL = c;
    p.block<rav::geometry::Crystal>().NSPGRP = sg;
    p.block<rav::geometry::Crystal>().ISYS = 0;
  };
  const Case cases[] = {
      {"matrix file", [](P& p) { p.run.NEWMAT = "/nonexistent-dir/x.mat"; }, " !!! ERROR !!! CANNOT OPEN MATRIX"},
      // (INDEXREFIX imposes the lattice on the cell: P4 with a != b is
      // refused by REFIX itself, below)
      {"space group 2", [&](P& p) { cell(p, {78, 79, 37, 90, 90, 90}, 2); },
       " !!! ERROR !!! ILLEGAL SPACE GROUP OR UNIT CELL."},
      {"impossible angles", [&](P& p) { cell(p, {10, 10, 10, 120, 120, 121}, 1); },
       " !!! ERROR !!! ILLEGAL CELL PARAMETERS."},
      {"empty range", [](P& p) { auto& r = p.block<rav::geometry::RotPar>(); r.PHIEND = r.PHIBEG; },
       " !!! ERROR !!! DATA COLLECTION RANGE IS EMPTY"},
      {"pixel 0", [](P& p) { p.block<rav::geometry::ScanPar>().PIXEL = 0; },
       " !!! ERROR !!! ILLEGAL DETECTOR POSITION OR PIXEL SIZE."},
      {"distance 0", [](P& p) { p.block<rav::geometry::FilmCon>().XTOFD = 0; },
       " !!! ERROR !!! ILLEGAL DETECTOR POSITION OR PIXEL SIZE."},
      {"DXY 0", [](P& p) { p.block<RefixPar>().DXY = 0; },
       " !!! ERROR !!! INPUT VALUE \"DXY\" MUST BE POSITIVE"},
      {"no beam", [](P& p) { p.block<RefixPar>().BEAM = {0, 0, 0}; },
       " !!! ERROR !!! ILLEGAL INCIDENT BEAM VECTOR OR ROTATION AXIS."},
      {"no spindle", [](P& p) { p.block<RefixPar>().ROTAX = {0, 0, 0}; },
       " !!! ERROR !!! ILLEGAL INCIDENT BEAM VECTOR OR ROTATION AXIS."},
      {"unreadable record", [&](P& p) { p.block<rav::geometry::SpotCom>().NAME = garbage; },
       " !!! ERROR !!! Cannot open SPOTS "},
      {"pixel 0 in the spot file", [&](P& p) { p.block<rav::geometry::SpotCom>().NAME = zeropix; },
       " !!! ERROR !!! ILLEGAL DETECTOR POSITION OR PIXEL SIZE."},
      {"no spot file", [&](P& p) { p.block<rav::geometry::SpotCom>().NAME = (dir / "none.spt").string(); },
       " !!! ERROR !!! INSUFFICIENT NUMBER OF ACCEPTED SPOTS."},
      {"threshold above every spot", [](P& p) { p.block<rav::geometry::SpotCom>().ISIGMIN = 1000000; },
       " !!! ERROR !!! INSUFFICIENT NUMBER OF ACCEPTED SPOTS."},
      {"cell 15 % off", [&](P& p) { cell(p, {89.7f, 89.7f, 42.55f, 90, 90, 90}, 89); },
       " !!! ERROR !!! Given cell constants too inaccurate."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    P& p = ix.p;
    // a fresh state: nothing known, the fixture's geometry and files
    p.block<RefixPar>() = RefixPar{};
    p.block<rav::geometry::Crystal>().NSPGRP = 0;
    p.block<rav::geometry::Crystal>().AMAT = {};
    p.block<rav::geometry::Crystal>().ISYS = 0;
    p.run.NEWMAT = ix.matfile;
    p.block<rav::geometry::SpotCom>().NAME = spt;
    p.block<rav::geometry::SpotCom>().ISIGMIN = 20;
    auto& rot = p.block<rav::geometry::RotPar>();
    rot.PHIBEG = 0;
    rot.PHIEND = 1;
    p.block<rav::geometry::ScanPar>().PIXEL = static_cast<float>(ix.sp.pixel_size);
    p.block<rav::geometry::FilmCon>().XTOFD = static_cast<float>(ix.sp.distance_mm * 100);
    suite_test::write_file(ix.matfile, sentinel);
    c.set(p);
    ix.log.str("");
    int jsol = 0, win = 0;
    INDEXREFIX(p, jsol, win, 0, 1);
    EXPECT_EQ(p.block<RefixPar>().IRFXST, 1);
    EXPECT_NE(ix.log.str().find(std::string(c.message) + "\n"), std::string::npos) << ix.log.str();
    EXPECT_EQ(suite_test::read_file(ix.matfile), sentinel);
  }
  // REFIX on its own: a tetragonal group with a != b is refused before any
  // spot is read
  {
    P& p = ix.p;
    suite_test::write_file(ix.matfile, sentinel);
    auto& rp = p.block<RefixPar>();
    rp = RefixPar{};
    rp.NSG = 75;
    rp.CELL = {78, 79, 37, 90, 90, 90};
    rp.MATFILE = ix.matfile;
    rp.SPOTFILE = spt;
    rp.DIST = 150;
    rp.out.log = &ix.log;
    ix.log.str("");
    REFIXRUN(p, 0);
    EXPECT_EQ(rp.IRFXST, 1);
    EXPECT_NE(ix.log.str().find(" !!! ERROR !!! ILLEGAL SPACE GROUP OR UNIT CELL.\n"), std::string::npos);
    EXPECT_EQ(ix.log.str().find("Autoindexing is based on"), std::string::npos);
    EXPECT_EQ(suite_test::read_file(ix.matfile), sentinel);
  }
}

// REFIX's inputs for a small spot file (distance 150 mm, wavelength 1,
// I/sigma above 20), logged to `log`.
namespace {
RefixPar& small_run(rav::core::Program& p, std::ostringstream& log, const std::string& spots,
                    const std::string& matrix) {
  auto& rp = p.block<RefixPar>();
  rp.out.log = &log;
  rp.DIST = 150;
  rp.WAVE = 1;
  rp.SIGTHR = 20;
  rp.SPOTFILE = spots;
  rp.MATFILE = matrix;
  return rp;
}
}  // namespace

// 24 accepted spots are too few; with 25 the run goes on past the spot input.
TEST(Refix, TwentyFiveSpotsAreEnough) {
  suite_test::TempDir dir("refix_25");
  std::string spots;
  for (int i = 0; i < 25; ++i) {
    char b[96];
    std::snprintf(b, sizeof b, " %10.2f%10.2f%9.3f%9.3f%12.1f%10.1f\n", 20.0 + 3.1 * i, 30.0 + 1.7 * (i % 7),
                  0.5, 0.5, 1000.0, 10.0);
    spots += b;
  }
  for (const int n : {24, 25}) {
    SCOPED_TRACE(n);
    const std::string file = (dir / "few.spt").string();
    const std::string head =
        "        1024        1024 0.15000000    1.000000   90.000000 \n           1           1\n"
        "   77.00000   77.00000\n";
    suite_test::write_file(file, head + spots.substr(0, spots.size() / 25 * static_cast<size_t>(n)) +
                                     "    -999.00   -999.00 -999.000 -999.000      -999.0    -999.0\n");
    rav::core::Program p;
    std::ostringstream log;
    RefixPar& rp = small_run(p, log, file, (dir / "few.mat").string());
    REFIXRUN(p, 0);
    EXPECT_EQ(rp.IRFXST, 1);
    const bool too_few = log.str().find(" !!! ERROR !!! INSUFFICIENT NUMBER OF ACCEPTED SPOTS.\n") != std::string::npos &&
                         log.str().find("Autoindexing is based on") == std::string::npos;
    EXPECT_EQ(too_few, n == 24) << log.str();
    if (n == 25) {
      EXPECT_NE(log.str().find(" Autoindexing is based on      25"), std::string::npos);
    }
  }
}

// The debug switch: the free-format lines of the spot-vector stage, from a
// spot file whose records give known stored values (no detector turn,
// pixel 0.15 mm, beam at 77.0 / 76.5 mm), and the failure line of the stage
// that ends the run (the spots lie on a line, so they span no lattice).
TEST(Refix, DebugLines) {
  suite_test::TempDir dir("refix_debug");
  std::string text =
      "        1024        1024 0.15000000    1.000000    0.000000 \n           0           0\n"
      "   77.00000   76.50000\n";
  for (int i = 0; i < 30; ++i) {
    char b[96];
    std::snprintf(b, sizeof b, " %10.2f%10.2f%9.3f%9.3f%12.1f%10.1f\n", 20.0 + 3.1 * i, 30.0 + 1.7 * i, 0.5,
                  0.5, 1000.0, 10.0);
    text += b;
  }
  text += "    -999.00   -999.00 -999.000 -999.000      -999.0    -999.0\n";
  const std::string file = (dir / "line.spt").string();
  suite_test::write_file(file, text);
  rav::core::Program p;
  std::ostringstream log, term;
  RefixPar& rp = small_run(p, log, file, (dir / "line.mat").string());
  rp.out.term = &term;  // not online
  REFIXRUN(p, 1);
  EXPECT_EQ(rp.IRFXST, 1);
  const std::string block =
      " IPASS,IX,IY,ORGX,ORGY 1 1 1 513.333 510\n"
      " IPASS,SO 1 1 0 0\n"
      " IPASS,ED 1 0 1 0 0 0 1 1 0 0\n"
      " IPASS,F 1 150\n"
      " rad100,orgx,orgy 5729.578 513.333 510\n"
      " coords spot 1 1333 2000 50\n"
      " coords spot 2 1540 2113 50\n"
      " coords spot 3 1747 2227 50\n"
      " AA 0 0.15 0 0 0 0.15 150 0 0\n"
      " ACHSE 0 0 1\n";
  EXPECT_NE(log.str().find(block), std::string::npos) << log.str();
  EXPECT_NE(log.str().find(" Failed rank.lt.3\n !!! ERROR !!! DIMENSION OF DIFFERENCE VECTOR SET LESS THAN 3.\n"),
            std::string::npos);
  // the basis block reaches the terminal stream also when not online
  EXPECT_EQ(term.str().rfind(" *** Basis vectors ***\n", 0), 0u) << term.str();
  // without the switch: none of it
  log.str("");
  term.str("");
  REFIXRUN(p, 0);
  EXPECT_EQ(log.str().find("IPASS"), std::string::npos);
  EXPECT_EQ(log.str().find("Failed"), std::string::npos);
  EXPECT_EQ(term.str(), "");
}

// At the display, with the cell fixed and the distance refined, INDEXREFIX
// asks whether to keep the refined distance: no answer or Y stores it as the
// distance factor (XTOFD x XTOFRA / 100 = the refined distance), N leaves
// the factor; the window ranks the listing of an unknown cell.
TEST(Refix, AtTheDisplayTheRefinedDistanceIsKeptOnRequest) {
  struct Answers : rav::core::DisplayHooks {
    std::vector<std::string> lines, shown;
    void VQZTXT(std::string_view t, int) override { shown.emplace_back(t); }
    void VQZCIO(int, int, int, int, int) override {}
    bool VQZRDS(std::string& line, int) override {
      line = lines.empty() ? "" : lines.front();
      if (!lines.empty()) lines.erase(lines.begin());
      return true;
    }
  };
  suite_test::TempDir dir("refix_display");
  const suite_test::ScopedCwd cwd(dir.path());
  Indexing ix(kLattices[0], dir);
  if (HasFailure()) return;
  auto answers = std::make_unique<Answers>();
  Answers& a = *answers;
  ix.p.set_display(std::move(answers));
  ix.p.run.DISPACTIVE = true;
  ix.p.units.ONLINE = true;
  auto& cell = ix.p.block<rav::geometry::Crystal>().CELL;
  for (int k = 0; k < 6; ++k) cell[static_cast<size_t>(k)] = static_cast<float>(kLattices[0].cell[static_cast<size_t>(k)]);
  const float xtofd = ix.p.block<rav::geometry::FilmCon>().XTOFD;
  ASSERT_GT(xtofd, 0.0f);
  struct Row {
    const char* answer;
    bool stored;
  };
  for (const Row& r : {Row{"n", false}, Row{"", true}, Row{"y", true}}) {
    SCOPED_TRACE(r.answer);
    ix.p.block<rav::geometry::DetPar>().XTOFRA = 1.0f;
    a.lines = {r.answer, ""};  // the distance question, then "return"
    a.shown.clear();
    const RefixPar& rp = ix.run(kLattices[0].sg, true, 1, 0);
    ASSERT_EQ(rp.IRFXST, 0) << ix.log.str();
    EXPECT_NE(std::find(a.shown.begin(), a.shown.end(), "Do you want to update detector distance (Y):"),
              a.shown.end());
    const float xtofra = ix.p.block<rav::geometry::DetPar>().XTOFRA;
    if (r.stored)
      EXPECT_NEAR(xtofd * xtofra / 100.0f, rp.DIST, 1e-3f);
    else
      EXPECT_EQ(xtofra, 1.0f);
  }
  // an unknown cell: the window's ranking (penalties below 200 only)
  a.shown.clear();
  a.lines = {};
  ix.run(0, false);
  const auto head = std::find(a.shown.begin(), a.shown.end(), std::string(rav::autoindex::kWindowHeading));
  ASSERT_NE(head, a.shown.end());
  int rows = 0;
  for (auto it = head + 1; it != a.shown.end(); ++it) {
    if (it->size() < 12 || it->compare(0, 10, std::string(10, ' ')) == 0) continue;  // P6 lines
    EXPECT_LT(std::atoi(it->c_str() + 3), 200) << *it;
    EXPECT_EQ(it->substr(7, 6).find_first_not_of(' '), 5u) << *it;  // five blanks, the code
    ++rows;
  }
  EXPECT_GT(rows, 0);
}
