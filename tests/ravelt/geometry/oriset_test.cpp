// Orientation set-up and angle conversions: ORISET round trips from A and
// from (U, cell), its wavelength rescaling and fatal texts; ROTMAT3 / MATANG
// with gimbal lock; RECCELL twice; PSITOPHI against MISINCPHI; RESBIN.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "predict_fixture.hpp"
#include "ravelt/core/errors.hpp"
#include "ravelt/geometry/cell.hpp"
#include "ravelt/geometry/crystal.hpp"
#include "ravelt/geometry/generate.hpp"

using namespace rav::geometry;

namespace {

// A program with its log captured for the text checks and a wavelength set before any ORISET call.
// Tests make a new one wherever results must not lean on values left by an earlier call.
struct Prog {
  rav::core::Program p;
  std::ostringstream log;
  Prog() {
    p.units.log = &log;
    p.block<RotPar>().WAVELENGTH = 1.2f;
  }
};

// Entries pair by index with kSys, so both arrays must keep the same order and length.
const Cell kCells[] = {
    {50, 50, 50, 90, 90, 90},   // cubic
    {60, 45, 80, 90, 107, 90},  // monoclinic
    {41, 53, 67, 79, 88, 101},  // triclinic
};
const int kSys[] = {CUBIC, MONOCLINIC, TRICLINIC};

// Each cell goes through three programs: a builds A from U and the real cell, b recovers cell and
// U from A alone, and r rebuilds A from the reciprocal cell and U that b derived. The second,
// third and fourth arguments of ORISET say whether A is given, whether U is given, and which cell
// is given (0 none, 1 real, 2 reciprocal).
TEST(Oriset, RoundTripsBothWays) {
  for (int c = 0; c < 3; ++c) {
    // (U, cell) -> A
    Prog a;
    auto& x = a.p.block<rav::geometry::Crystal>();
    x.CELL = kCells[c];
    x.ISYS = kSys[c];
    ROTMAT3(23.0f, -41.0f, 77.0f, x.UMAT);
    // Copied before ORISET runs, so the comparison is with the input even if the call changes
    // UMAT.
    const Mat3 u0 = x.UMAT;
    ORISET(a.p, 0, 1, 1, 0);
    const Mat3 amat = x.AMAT;
    // A -> (U, cell), fresh program
    Prog b;
    // Only A and the crystal system are handed over; the cell and U checked below therefore have
    // to come out of A.
    b.p.block<rav::geometry::Crystal>().AMAT = amat;
    b.p.block<rav::geometry::Crystal>().ISYS = kSys[c];
    ORISET(b.p, 1, 0, 0, 0);
    for (int k = 0; k < 6; ++k)
      EXPECT_NEAR(b.p.block<rav::geometry::Crystal>().CELL[static_cast<size_t>(k)],
                  kCells[c][static_cast<size_t>(k)], 2e-3)
          << "system " << kSys[c] << " parameter " << k;
    for (size_t k = 0; k < 9; ++k) {
      EXPECT_NEAR(b.p.block<rav::geometry::Crystal>().UMAT[k], u0[k], 2e-5) << "system " << kSys[c];
      EXPECT_NEAR(b.p.block<rav::geometry::Crystal>().AMAT[k], amat[k], 1e-7);
    }
    // GMAT = A^T A
    Mat3 t{}, g{};
    // U is orthogonal and cancels in the product, so GMAT depends on the reciprocal cell and not
    // on the orientation.
    TRANS3(t, amat);
    MATMUL3(g, t, amat);
    for (size_t k = 0; k < 9; ++k)
      EXPECT_NEAR(b.p.block<rav::geometry::Crystal>().GMAT[k], g[k], 1e-7);
    // and back from the reciprocal cell (mode 2)
    Prog r;
    // Both inputs are results of b, so rounding from two conversions adds up and the tolerance on
    // A is wider than the 1e-7 above.
    r.p.block<rav::geometry::Crystal>().RCELL = b.p.block<rav::geometry::Crystal>().RCELL;
    r.p.block<rav::geometry::Crystal>().UMAT = b.p.block<rav::geometry::Crystal>().UMAT;
    r.p.block<rav::geometry::Crystal>().ISYS = kSys[c];
    ORISET(r.p, 0, 1, 2, 0);
    for (size_t k = 0; k < 9; ++k)
      EXPECT_NEAR(r.p.block<rav::geometry::Crystal>().AMAT[k], amat[k], 2e-6);
  }
}

TEST(Oriset, WavelengthRescaleEdgeAndOnce) {
  // The cell from A is 50, so the first two read edges lie on either side of a relative difference
  // of 0.001: 50.05 / 50 = 1.001 is left alone, 50.0502 / 50 = 1.001004 is rescaled.
  for (const auto& [read, rescaled] :
       std::vector<std::pair<float, bool>>{{50.05f, false}, {50.0502f, true}, {55.0f, true}}) {
    Prog a;
    a.p.block<rav::geometry::Crystal>().CELL = kCells[0];
    a.p.block<rav::geometry::Crystal>().ISYS = CUBIC;
    ROTMAT3(5, 6, 7, a.p.block<rav::geometry::Crystal>().UMAT);
    ORISET(a.p, 0, 1, 1, 0);
    // Set between the calls: the first call only builds A from the cell of 50, and the second
    // derives the cell from A and compares it with these edges.
    a.p.block<rav::geometry::Crystal>().CELLREAD = {read, read, read};
    ORISET(a.p, 1, 0, 0, 0);
    const float want = rescaled ? read : 50.0f;
    EXPECT_NEAR(a.p.block<rav::geometry::Crystal>().CELL[0], want, 2e-3) << read;
    EXPECT_EQ(a.log.str().find("have been scaled up") != std::string::npos, rescaled) << read;
    if (rescaled) {
      EXPECT_EQ(a.p.block<rav::geometry::Crystal>().CELLREAD[0], 0.0f);
      const size_t n = a.log.str().size();
      ORISET(a.p, 1, 0, 0, 0);  // the read edge is cleared: no second rescale
      // An unchanged log length shows that the repeated call printed nothing at all, not just no
      // scaling message.
      EXPECT_EQ(a.log.str().size(), n);
      EXPECT_NEAR(a.p.block<rav::geometry::Crystal>().CELL[0], want, 2e-3);
    }
  }
  // option 10 switches the check off
  Prog a;
  a.p.block<rav::geometry::Crystal>().CELL = kCells[0];
  ROTMAT3(5, 6, 7, a.p.block<rav::geometry::Crystal>().UMAT);
  ORISET(a.p, 0, 1, 1, 0);
  a.p.block<rav::geometry::Crystal>().CELLREAD = {55, 55, 55};
  // An edge of 55 triggers the rescale in the loop above, so a cell still at 50 shows the effect
  // of the option.
  ORISET(a.p, 1, 0, 0, 10);
  EXPECT_NEAR(a.p.block<rav::geometry::Crystal>().CELL[0], 50.0f, 2e-3);
}

TEST(Oriset, FatalTexts) {
  Prog a;
  // A cell without U does not fix the orientation, so giving the cell alone must stop as well.
  EXPECT_THROW(ORISET(a.p, 0, 0, 1, 0), rav::core::ProgramStop);
  EXPECT_NE(a.log.str().find(" Either the orientation matrix A (MATRIX keyword) or both the cell \n"
                             " parameters and the U matrix (UMATRIX keyword) must be  specified"),
            std::string::npos);
  Prog b;
  b.p.block<rav::geometry::Crystal>().AMAT = {0.02f, 0, 0, 0.02f, 0,
                                              0,     0, 0, 0.03f};  // two equal columns
  // Two equal reciprocal axes span no volume, so no real cell can be derived from this A.
  EXPECT_THROW(ORISET(b.p, 1, 0, 0, 0), rav::core::ProgramStop);
  EXPECT_NE(b.log.str().find("!!! Zero reciprocal cell volume from orientation matrix !!!"),
            std::string::npos);
  // a U matrix given with A is ignored, with a note
  Prog c;
  c.p.block<rav::geometry::Crystal>().CELL = kCells[0];
  // This call leaves a valid A in the block, which the next call needs because it declares both A
  // and U as given.
  ORISET(c.p, 0, 1, 1, 0);
  ORISET(c.p, 1, 1, 0, 0);
  EXPECT_NE(c.log.str().find("U matrix in input ignored as orientation matrix also given."),
            std::string::npos);
}

TEST(Angles, RotmatMatangAndGimbalLock) {
  float a1, a2, a3;
  Mat3 r{};
  ROTMAT3(10, 20, 30, r);
  MATANG(r, a1, a2, a3);
  EXPECT_NEAR(a1, 10, 1e-4);
  EXPECT_NEAR(a2, 20, 1e-4);
  EXPECT_NEAR(a3, 30, 1e-4);
  // R(3,1) = -1 and +1: t1 = 0, t2 = +90 / -90, the rest in t3
  for (const auto& [t2, want2] : std::vector<std::pair<float, float>>{{90, 90}, {-90, -90}}) {
    ROTMAT3(0, t2, 25, r);
    MATANG(r, a1, a2, a3);
    // Exact comparison is meant: in gimbal lock angle 1 is set to 0, not computed, and angle 2 is
    // exactly 90 or -90.
    EXPECT_EQ(a1, 0.0f);
    EXPECT_EQ(a2, want2);
    Mat3 back{};
    ROTMAT3(a1, a2, a3, back);
    for (size_t k = 0; k < 9; ++k) EXPECT_NEAR(back[k], r[k], 1e-6);
  }
}

TEST(Angles, ReccellTwiceIsTheIdentity) {
  for (const Cell& c : kCells) {
    Cell rc{}, back{};
    // The third argument scales the lengths: an edge a becomes 1.5 / a for a right-angled cell,
    // and the same factor in the second call brings a back. With different factors the edges would
    // return scaled by their ratio.
    RECCELL(rc, c, 1.5f);
    RECCELL(back, rc, 1.5f);
    for (size_t k = 0; k < 6; ++k) EXPECT_NEAR(back[k], c[k], 2e-3);
  }
  Cell rc{};
  RECCELL(rc, {50, 50, 50, 90, 90, 90}, 1.0f);
  EXPECT_NEAR(rc[0], 0.02f, 1e-7);
  EXPECT_NEAR(rc[5], 90.0f, 1e-4);
}

TEST(Angles, PsitophiInvertsMisincphi) {
  // At phi = 0 an error in how phi enters could go unnoticed, so a positive and a negative angle
  // are tried too. Both calls must get the same phi.
  for (const float phi : {0.0f, 37.0f, -120.0f}) {
    for (const Vec3 inc : {Vec3{0, 0, 0}, Vec3{0.3f, -0.2f, 0.5f}, Vec3{2.0f, 1.5f, -3.0f}}) {
      Vec3 psi{}, back{};
      MISINCPHI(inc, psi, phi);
      PSITOPHI(psi, back, phi);
      for (size_t k = 0; k < 3; ++k) EXPECT_NEAR(back[k], inc[k], 1e-4) << phi << " " << k;
    }
  }
}

TEST(Resbin, StepsAndBins) {
  Prog a;
  a.p.block<RotPar>().WAVELENGTH = 1.0f;
  a.p.block<rav::geometry::Crystal>().RCELL = {0.1f, 0.1f, 0.1f,
                                               90,   90,   90};  // 10 A cubic, wavelength 1
  a.p.block<Orient>().DSTMAX = 0.5f;                   // dmin 2 A
  int bin = 0;
  float d2 = 0;
  // The call with 0 sets up the bins and has to precede the lookups. The limit is 1/d^2 = 0.5^2 =
  // 0.25, so ten equal steps are 0.025 wide.
  RESBIN(a.p, 0, bin, 10, d2);
  auto& L = a.p.block<RefList>();
  // Reflection n is read from index n of the lists. Here (3^2 + 1^2) * 0.1^2 = 0.1, which is four
  // steps of 0.025 and gives bin 4.
  L.H[1] = 3, L.K[1] = 1, L.L[1] = 0;  // 1/d^2 = 0.1
  RESBIN(a.p, 1, bin, 10, d2);
  EXPECT_NEAR(d2, 0.1f, 1e-6);
  EXPECT_EQ(bin, 4);
  // 9^2 * 0.1^2 = 0.81 is far above 0.25, and the bin is held at 10 instead of running past the
  // bin count. The index is passed as -2, yet reflection 2 is the one used.
  L.H[2] = 9, L.K[2] = 0, L.L[2] = 0;  // beyond the limit: the last bin
  RESBIN(a.p, -2, bin, 10, d2);
  EXPECT_EQ(bin, 10);
}

}  // namespace
