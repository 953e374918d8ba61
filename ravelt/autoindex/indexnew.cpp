/*
 * Turns a list of measured spots into a ranked list of candidate lattices, and later refines the
 * one the user picks. INDEXNEW chooses the branch: ISOL of 0 or less reads the spot file, builds
 * reciprocal-space vectors, indexes them and ranks the 44 lattice characters; a positive ISOL
 * refines that entry. The two calls share the IdxPar block, so a listing must come first: it
 * leaves the spots, the matrices and the order that refinement reads. The Crystal block carries
 * the current matrix and cell, and both branches overwrite it. Failures are reported through
 * IDXABORT and messages, not return values.
 */
#include "indexnew.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "incl/cryst_matrix.hpp"
#include "lib/common/output_file.hpp"
#include "lib/indexing/bravais.hpp"
#include "lib/indexing/do_index.hpp"
#include "ravelt/core/display_hooks.hpp"
#include "ravelt/core/program.hpp"
#include "ravelt/core/sort.hpp"
#include "ravelt/geometry/blocks.hpp"
#include "ravelt/geometry/cell.hpp"
#include "ravelt/geometry/crystal.hpp"
#include "ravelt/geometry/oriset.hpp"
#include "ravelt/geometry/spotcom.hpp"
#include "ravelt/integrate/output_files.hpp"
#include "refine.hpp"
#include "refix_small.hpp"

namespace rav::autoindex {

namespace {

constexpr double kDtor = 3.14159265358979323846 / 180.0;

// Up to `n` numbers of one line; returns how many were read (stops at the
// first token that is not a number).
int line_values(const std::string& line, double* v, int n) {
  // A token must parse as a whole, so "12.5" counts and "12.5mm" ends the line. Infinities and NaN
  // parse but are refused, and a leading plus sign is not accepted by from_chars. Callers check
  // the count against what they need, and entries of v beyond it keep their old values.
  std::istringstream ls(line);
  std::string tok;
  int got = 0;
  while (got < n && ls >> tok) {
    double x = 0;
    auto r = std::from_chars(tok.data(), tok.data() + tok.size(), x);
    if (r.ec != std::errc() || r.ptr != tok.data() + tok.size() || !std::isfinite(x)) break;
    v[got++] = x;
  }
  return got;
}

// The first column must match the two-letter codes stored in CODES; the second is printed as it
// stands.
const char* const kLists[15][2] = {
    {"aP", "P1"},
    {"mP", "P2,P21"},
    {"mC", "C2"},
    {"mI", "C2"},
    {"oP", "P222,P2221,P21212,P212121"},
    {"oC", "C222,C2221"},
    {"oF", "F222"},
    {"oI", "I222,I212121,"},
    {"tP", "P4,P41,P42,P43,P422,P4212,P4122,P41212,P4222,P42212,P4322,P43212"},
    {"tI", "I4,I41,I422,I4122"},
    {"hP", "P3,P31,P32,P312,P321,P3112,P3121,P3212,P3221"},
    {"hR", "R3,R32"},
    {"cP", "P23,P213,P432,P4232,P4332,P4132"},
    {"cF", "F23,F432,F4132"},
    {"cI", "I23,I213,I432,I4132"},
};

// An unknown code gives an empty string, so the solution is still listed, without groups.
const char* space_groups_of(const std::string& code) {
  for (const auto& row : kLists)
    if (code == row[0]) return row[1];
  return "";
}


// AMAT = TPERM (lambda OM): the suite's frame (x, y, z) is ravelt's (z, x, y).
void amat_of_solution(rav::geometry::Crystal& x, const std::array<float, 9>& m, float lambda) {
  // Both matrices are stored by columns, so c runs over columns and the rows cycle within each:
  // AMAT[0], AMAT[1], AMAT[2] become lambda times m[2], m[0], m[1]. The factor lambda makes AMAT
  // dimensionless, which is why refine_solution scales its B matrix by lambda as well.
  for (int c = 0; c < 3; ++c) {
    x.AMAT[static_cast<size_t>(3 * c + 0)] = lambda * m[static_cast<size_t>(3 * c + 2)];
    x.AMAT[static_cast<size_t>(3 * c + 1)] = lambda * m[static_cast<size_t>(3 * c + 0)];
    x.AMAT[static_cast<size_t>(3 * c + 2)] = lambda * m[static_cast<size_t>(3 * c + 1)];
  }
}

// Number in the ISYS scheme for the first letter of a lattice code. The letter h covers both hP
// and hR and gives 6; 5 arises just from a space group number in set_up_lattice. A result of 0
// tells the caller to leave ISYS alone.
int latcode_of_letter(char c) {
  switch (c) {
    case 'a': return 1;
    case 'm': return 2;
    case 'o': return 3;
    case 't': return 4;
    case 'h': return 6;
    case 'c': return 7;
    default: return 0;
  }
}

// Crystal system, cell constraints and centring from the space group (at
// every call; rhombohedral axes keep their codes).
void set_up_lattice(rav::geometry::Crystal& x, IdxPar& ix) {
  // Axes marked 8 cannot be told from the space group number, so deriving ISYS again here would
  // lose them.
  if (x.ISYS != 8) {
    const int n = x.NSPGRP;
    // Each limit is the first space group number past a crystal system, and the first limit above
    // n decides. Number 19 fails 3 and 16 but is below 75, so k = 2 gives ISYS 3 and ICS 4. Number
    // 0, no group chosen, falls into the first class and gives ISYS 1. Numbers from 231 up change
    // nothing.
    const int limits[7] = {3, 16, 75, 143, 168, 195, 231};
    const int ics[7] = {1, 3, 4, 5, 7, 7, 8};
    for (int k = 0; k < 7; ++k)
      if (n < limits[k]) {
        x.ISYS = k + 1;
        ix.ICS = ics[k];
        break;
      }
  }
  // ISYS is the table index, so a value outside 1 to 8 leaves the constraints as they were.
  if (x.ISYS >= 1 && x.ISYS <= 8)
    x.LCON = rav::geometry::kLatticeConstraints[static_cast<size_t>(x.ISYS)];
  // The entries match the usual reflection conditions, a divisor followed by the factors of h, k
  // and l: C is {2, 1, 1, 0} for h + k = 2n, and R on hexagonal axes is {3, -1, 1, 1} for -h + k +
  // l = 3n. On rhombohedral axes R is primitive and gets the same entries as P.
  switch (x.LATT) {
    case 'A': x.CENTDESC = {2, 0, 1, 1}; break;
    case 'B': x.CENTDESC = {2, 1, 0, 1}; break;
    case 'C': x.CENTDESC = {2, 1, 1, 0}; break;
    case 'I': x.CENTDESC = {2, 1, 1, 1}; break;
    case 'F': x.CENTDESC = {4, 1, 1, 1}; break;
    case 'P': x.CENTDESC = {0, 1, 1, 1}; break;
    case 'R':
      x.CENTDESC = x.ISYS == 8 ? std::array<int, 4>{0, 1, 1, 1} : std::array<int, 4>{3, -1, 1, 1};
      break;
    default: x.CENTDESC[0] = 2; break;
  }
}

void refine_solution(rav::core::Program& p, int ISOL, int XREV, float ROTANG, int FIXCELL,
                     int FIXDIST);
void list_solutions(rav::core::Program& p, int XREV, float ROTANG);

}  // namespace

// Fills the spot lists of ix from an open spot file. It returns false when the header cannot be
// read; a file whose spots are all filtered out still returns true, and the caller must cope with
// empty lists. The message is written just when spots beyond MAXIDXSPOTS were dropped.
bool read_index_spots(std::istream& in, IdxPar& ix, int xrev, float rotang_deg, float roff_mm,
                      float toff_mm, float twotheta_deg, float pixel, std::string* message,
                      std::ostream* debug) {
  // RX, RY and RZ are emptied too, although they are filled later by list_solutions. If the header
  // then fails, refine_solution finds no vectors and refuses, and does not mix old solutions with
  // a new spot list.
  for (auto* v : {&ix.X, &ix.Y, &ix.XD, &ix.YD, &ix.PHI, &ix.RX, &ix.RY, &ix.RZ}) {
    v->clear();
    v->reserve(MAXIDXSPOTS);
  }
  ix.IXS.clear();
  ix.IYS.clear();
  // step B.2: the detector frame
  const double S = xrev != 0 ? -1.0 : 1.0;
  const double r = rotang_deg * kDtor;
  // A turn by -rotang, with x mirrored first when S is -1. At rotang 90 and S = 1 the point (0, 1)
  // goes to (1, 0). The matrix is orthogonal, so its transpose undoes it; refine_solution relies
  // on this to bring the beam shift back to the file's axes.
  const double R11 = S * std::cos(r), R12 = std::sin(r), R21 = -S * std::sin(r), R22 = std::cos(r);
  const double t = -twotheta_deg * kDtor, c2 = std::cos(t), s2 = std::sin(t);
  // Distance along the direct beam to the swung detector, longer than the perpendicular DISTMM by
  // 1 / cos(two-theta). At 30 degrees, 100 mm becomes 115.47 mm.
  ix.XTD = static_cast<float>(ix.DISTMM / c2);
  const double xtd = ix.XTD;
  // step B.4: the header; the last header line holds the beam
  std::string line;
  double v[6];
  if (!std::getline(in, line) || line_values(line, v, 2) < 2) return false;
  // A first line of two zeros announces three further header lines, otherwise two follow. The loop
  // reuses v, so after it v holds the last header line, which is the beam position.
  const int NH = (v[0] == 0.0 && v[1] == 0.0) ? 3 : 2;
  for (int k = 0; k < NH; ++k)
    if (!std::getline(in, line) || line_values(line, v, 2) < 2) return false;
  ix.BX = static_cast<float>(v[0]);
  ix.BY = static_cast<float>(v[1]);
  // step B.5, B.6: the spot records, one per line
  int dropped = 0;
  double image_phi = 0.0;  // rotation angle of the image being read
  auto image_done = [&] {
    if (debug != nullptr) {
      char b[64];
      std::snprintf(b, sizeof b, " PHI angle for this image is %10.3f\n", image_phi);
      *debug << b;
    }
  };
  while (std::getline(in, line)) {
    const int n = line_values(line, v, 6);
    if (n < 5) break;  // a read error ends the list
    // This end mark has to be tested before the image separator below, whose test (both values
    // below -98) it would also pass.
    if (v[0] == -999.0 && v[1] == -999.0) {
      image_done();
      break;
    }
    if (v[0] < -98 && v[1] < -98) {
      image_done();
      // Skips the next image's header, NH + 1 lines like the one at the top of the file. The beam
      // position of the first header stays in force.
      for (int k = 0; k <= NH && std::getline(in, line);) ++k;
      continue;
    }
    image_phi = v[3];
    const double I = v[4], SIG = n >= 6 ? v[5] : 0.0;
    // A five-column record has SIG 0: it needs a positive intensity and escapes the I/sigma test.
    // With SIG present and ISIGMIN at 20, a spot of 150 with sigma 10 (ratio 15) is dropped; after
    // a retry has halved the threshold to 10 it is kept.
    if (!(I > 0 || SIG > 0)) continue;
    if (SIG > 0 && I / SIG < ix.ISIGMIN) continue;
    // Tested after the intensity filters, so the dropped count covers spots that would otherwise
    // have been used.
    if (static_cast<int>(ix.X.size()) >= MAXIDXSPOTS) {
      ++dropped;
      continue;
    }
    const double x = v[0] - ix.BX, y = v[1] - ix.BY;
    double XD = R11 * x + R12 * y, YD = R21 * x + R22 * y;
    // A is measured from the y axis, so (s, c) is the outward radial direction. The radial offset
    // shortens the radius and the tangential one moves the spot at right angles to it: (0, 10)
    // with roff 0.1 and toff 0.2 becomes (0.2, 9.9).
    const double A = std::atan2(XD, YD), c = std::cos(A), s = std::sin(A);
    XD = XD + toff_mm * c - roff_mm * s;
    YD = YD - toff_mm * s - roff_mm * c;
    if (twotheta_deg != 0.0f) {
      // Projects the spot from the swung detector onto a plane at right angles to the beam at
      // distance xtd. With xtd 115.47 and two-theta 30, s2 is -0.5 and an XD of 10 becomes 115.47
      // * 8.66 / 120.47 = 8.30. YD must be scaled before XD is overwritten, because its factor
      // uses the old XD.
      const double u = XD * c2 / (xtd - XD * s2);
      YD = xtd / (xtd - XD * s2) * YD;
      XD = xtd * u;
    }
    ix.X.push_back(static_cast<float>(v[0]));
    ix.Y.push_back(static_cast<float>(v[1]));
    ix.XD.push_back(static_cast<float>(XD));
    ix.YD.push_back(static_cast<float>(YD));
    ix.PHI.push_back(static_cast<float>(v[3]));
    // Whole tenths of a pixel, the integer form handed to CELREF: 12.34 mm with a 0.1 mm pixel
    // gives 1234.
    ix.IXS.push_back(static_cast<int>(std::lround(10.0 * XD / pixel)));
    ix.IYS.push_back(static_cast<int>(std::lround(10.0 * YD / pixel)));
  }
  if (dropped > 0 && message != nullptr) {
    char b[128];
    std::snprintf(b, sizeof b, "Only the first %d spots used (limit MAXIDXSPOTS), %d dropped",
                  MAXIDXSPOTS, dropped);
    *message = b;
  }
  return true;
}

// Asks whether to try again with looser settings and, on OK, changes one of them: first the
// I/sigma threshold is halved, the next time the maximum cell edge is doubled, then the threshold
// again. iretry carries the turn between calls and must start at 0. On refusal it sets IDXABORT
// and returns false, with both settings unchanged.
bool retry_after_failure(rav::core::Units& u, rav::core::Dialogs& dlg, IdxPar& ix, int& iretry,
                         rav::core::DisplayHooks* display) {
  char b[128];
  if (iretry == 0) {
    iretry = 1;
    std::snprintf(b, sizeof b,
                  "Failed to index - decrease spot intensity I/sig(I) threshold. Decreased to%4d",
                  ix.ISIGMIN / 2);
  } else {
    // MAXC carries a factor of 1.2 over the edge shown to the user, so the doubled edge is printed
    // as MAXC / 0.6. A MAXC of 120 shows 200; it then becomes 240, and 240 / 1.2 is 200.
    iretry = 0;
    std::snprintf(b, sizeof b, "Failed to index - increase maximum expected cell edge to%4d",
                  static_cast<int>(std::lround(ix.MAXC / 0.6)));
  }
  u.msg(b);
  rav::core::DisplayHooks inert;
  const int button =
      (display != nullptr ? *display : inert)
          .qmvf_popup_query(dlg, {core::qmvf_string_slot(b), core::qmvf_string_slot(" ")},
                            {core::qmvf_string_slot("OK"), core::qmvf_string_slot("Abort")}, 400,
                            400);
  if (button != 1) {
    ix.IDXABORT = 1;
    u.msg("The KYP Autoindexing has a bug which sometimes causes failure.");
    u.msg("The conditions which cause this problem can usually be");
    u.msg("circumvented by changing the expected maximum cell edge and/or");
    u.msg("the I/sig(I) threshold of spots used in indexing.");
    return false;
  }
  // iretry was switched above, so 1 here means that this turn belongs to the threshold. The
  // integer halving takes 1 to 0, where it stays.
  if (iretry == 1)
    ix.ISIGMIN /= 2;
  else
    ix.MAXC *= 2.0f;
  return true;
}

// A positive ISOL is a place in the ranking of the last listing. The lattice is set up before
// either branch because refinement needs ISYS, LCON and ICS to agree with a space group chosen
// since the listing.
void INDEXNEW(rav::core::Program& p, int ISOL, int XREV, float ROTANG, int FIXCELL, int FIXDIST) {
  auto& ix = p.block<IdxPar>();
  set_up_lattice(p.block<geometry::Crystal>(), ix);
  if (ISOL > 0) {
    refine_solution(p, ISOL, XREV, ROTANG, FIXCELL, FIXDIST);
    return;
  }
  // The I/sigma threshold is the display's spot setting: taken for the
  // listing, and a threshold halved by a retry stays in force after it.
  auto& spots = p.block<rav::geometry::SpotCom>();
  ix.ISIGMIN = spots.ISIGMIN;
  list_solutions(p, XREV, ROTANG);
  // list_solutions also returns here after an abort, so a lowered threshold is written back in
  // that case too.
  spots.ISIGMIN = ix.ISIGMIN;
}

namespace {

// Lists and ranks the lattice characters. The loop repeats reading and indexing until a character
// reaches penalty 0 or the user gives up; after it the Crystal block serves as workspace to turn
// each matrix into a cell. Early exits set IDXABORT.
void list_solutions(rav::core::Program& p, int XREV, float ROTANG) {
  auto& ix = p.block<IdxPar>();
  auto& u = p.units;
  const auto& sc = p.block<rav::geometry::ScanPar>();
  const auto& d = p.block<rav::geometry::DetPar>();
  const auto& f = p.block<rav::geometry::FilmCon>();
  const float lambda = p.block<rav::geometry::RotPar>().WAVELENGTH;
  // a new listing starts its beam refinement afresh
  ix.ORGX = ix.ORGY = 0.0f;
  auto& dlg = p.block<rav::core::Dialogs>();
  const bool debug = u.debug(DEBUG_KYPI);
  int iretry = 0;
  // The file is read again on each round because the I/sigma threshold is applied while reading.
  for (;;) {
    // B: the spots
    std::ifstream in(ix.SPOTFILE);
    std::string note;
    // The offsets are scaled by 0.01 to the millimetres read_index_spots takes. A file that will
    // not open and a header that cannot be read share this exit.
    if (!in || !read_index_spots(in, ix, XREV, ROTANG, 0.01f * d.ROFF, 0.01f * d.TOFF, f.TWOTHETA,
                                 sc.PIXEL, &note, debug ? u.log : nullptr)) {
      u.msg(ix.SPOTFILE + " does not exist. STOP");
      ix.IDXABORT = 1;
      return;
    }
    if (!note.empty()) u.msg(note);
    const int N = static_cast<int>(ix.X.size());
    // C: reciprocal-space vectors at rotation 0
    const double rl = 1.0 / lambda;
    ix.RX.resize(static_cast<size_t>(N));
    ix.RY.resize(static_cast<size_t>(N));
    ix.RZ.resize(static_cast<size_t>(N));
    std::vector<float> p1(static_cast<size_t>(N)), p2(static_cast<size_t>(N));
    for (size_t k = 0; k < static_cast<size_t>(N); ++k) {
      const double XD = ix.XD[k], YD = ix.YD[k], xtd = ix.XTD;
      // The spot direction is scaled to length 1/lambda and the incident beam (0, 0, 1/lambda)
      // subtracted, which puts the end point on the Ewald sphere. With lambda 1 and a spot at (30,
      // 0, 40), dd is 50 and the vector is (0.6, 0, -0.2).
      const double dd = std::sqrt(XD * XD + YD * YD + xtd * xtd), fct = rl / dd;
      float rx = static_cast<float>(XD * fct), ry = static_cast<float>(YD * fct),
            rz = static_cast<float>(xtd * fct - rl);
      // back to rotation 0: a rotation by -PHI about the spindle (the second axis)
      M3 rot{};
      ROTPHI(ix.PHI[k], rot);
      ROTVEC(rot, rx, ry, rz);
      ix.RX[k] = rx;
      ix.RY[k] = ry;
      ix.RZ[k] = rz;
      if (debug && k < 10)
        u.msgf("            %12.2f%12.2f %8d%8d %12.6f%12.6f%12.6f", XD, YD, ix.IXS[k], ix.IYS[k],
               rx, ry, rz);
      // The indexing call takes a rotation range for each spot: half a degree either side of the
      // recorded angle, so 10 becomes 9.5 to 10.5.
      p1[k] = ix.PHI[k] - 0.5f;
      p2[k] = ix.PHI[k] + 0.5f;
    }
    // D: indexing
    u.msgf("KYP Indexing using%4d reflections with I >=%3d I/sigma(I)", N, ix.ISIGMIN);
    if (debug)
      u.msgf("KYP Indexing at Two-theta =%8.2f, with%5d reflections. Maximum expected cell edge%8.2f"
             ", Beam position is%8.2f%8.2f",
             f.TWOTHETA, N, ix.MAXC / 1.2f, ix.BX, ix.BY);
    const float S = XREV != 0 ? -1.0f : 1.0f;
    // The suite turns detector coordinates into its frame by the matrix
    // (cos G, -sin G / sin G, cos G) after scaling y by S; the spots above
    // were turned by -ROTANG (S = +1) or by the mirror (S = -1), so G is
    // -ROTANG or 180 - ROTANG to describe the same frame.
    float G = S > 0 ? -ROTANG : 180.0f - ROTANG;
    // A ROTANG of 90 gives G = -90, brought to 270, without the mirror, and 90 with it.
    if (G < 0) G += 360.0f;
    const float cg = static_cast<float>(std::cos(G * kDtor)),
                sg = static_cast<float>(std::sin(G * kDtor));
    const float det = cg * cg + sg * sg;
    // The entries are found by position. Counting from 0, 10 to 13 hold the turn by G and 14 to 17
    // its inverse.
    float geom[20] = {lambda,   ix.DISTMM, ix.BX,     ix.BY,    sc.PIXEL,   S,  G,
                      0,        0,         0,         cg,       -sg,        sg, cg,
                      cg / det, sg / det,  -sg / det, cg / det, f.TWOTHETA, 0};
    float om[9] = {};
    float maxc = ix.MAXC;
    short spare = 1;
    int ntarget = 0, flag = 0;
    float targets[1] = {0};
    int n = N;
    ix.IDXABORT = 0;
    // With no spots the routine is not called and flag 1 takes the same exit as a failed indexing.
    if (N > 0)
      index_fortran_(&n, ix.RX.data(), ix.RY.data(), ix.RZ.data(), &maxc, &spare, om, ix.X.data(),
                     ix.Y.data(), p1.data(), p2.data(), geom, &ntarget, targets, &flag);
    else
      flag = 1;
    int ev = 0;
    p.display().qmvf_flush_events(ev);
    // A positive flag ends the listing at once. The retries further down serve the case where
    // indexing gave a matrix but no character fits well enough.
    if (flag > 0) {
      ix.IDXABORT = 1;
      return;
    }
    if (debug) {
      u.msg("Orientation matrix from KYP autoindexing is");
      for (int i = 0; i < 3; ++i)
        u.msgf("            %10.7f%10.7f%10.7f", om[i], om[i + 3], om[i + 6]);
      u.msg("n.b. this does not include wavelength information");
    }
    // D.7: the 44 lattice characters; entry 0 of the suite's tables is a placeholder
    float mats[45 * 9] = {}, fit[45] = {};
    // Slots of three characters without a terminating null; the code is the first two.
    char syms[45 * 3] = {};
    if (bravais_fortran_(om, mats, fit, syms, 45 * 3) != 0.0f) {
      ix.IDXABORT = 1;
      return;
    }
    // Penalties are relative to the worst fit, which becomes 999: with a largest fit of 2.0, a fit
    // of 0.5 gives 999 * 0.25, rounded to 250.
    float gmax = 0.0f;
    for (int i = 0; i <= NCHAR; ++i) gmax = std::max(gmax, fit[i]);
    int pmin = 1 << 30;
    for (int i = 1; i <= NCHAR; ++i) {
      const auto ii = static_cast<size_t>(i);
      for (int k = 0; k < 9; ++k) ix.MATS[ii][static_cast<size_t>(k)] = mats[i * 9 + k];
      ix.CODES[ii] = std::string(syms + i * 3, 2);
      // GMAX 0 (every fit zero) counts as a failed indexing
      ix.PEN[ii] = gmax > 0 ? std::abs(static_cast<int>(std::lround(999.0 * fit[i] / gmax))) : 999;
      pmin = std::min(pmin, ix.PEN[ii]);
    }
    // Success needs a penalty that rounds to 0, that is a fit below about 1/2000 of the largest
    // one.
    if (pmin < 1) break;
    // E: the alternating retries
    if (!retry_after_failure(u, dlg, ix, iretry, &p.display())) return;
  }
  // F: the cells of the characters and the ranking
  auto& x = p.block<geometry::Crystal>();
  // Kept before the loop overwrites ISYS with the system of each character; the setting check here
  // and the one in refine_solution both receive it.
  ix.SAVCODE = x.ISYS;
  std::ostringstream setting;
  // AMAT is set from the character's matrix, ORISET is run on it, and the cell is copied out
  // before the next round overwrites it. Afterwards the block still holds the last character's
  // matrix, so refine_solution starts by setting AMAT anew.
  for (int i = 1; i <= NCHAR; ++i) {
    amat_of_solution(x, ix.MATS[static_cast<size_t>(i)], lambda);
    rav::geometry::ORISET(p, 1, 0, 0, 11);
    // The setting is checked just when a space group has been chosen, with ISYS switched to the
    // character's own system for the check.
    if (x.NSPGRP != 0) {
      const int lc = latcode_of_letter(ix.CODES[static_cast<size_t>(i)][0]);
      if (lc > 0) x.ISYS = lc;
      CHKSETT(x.CELL, x.AMAT, x.ISYS, x.LATT, 1, ix.SAVCODE, ix.IDXABORT, setting);
    }
    ix.CELLS[static_cast<size_t>(i)] = x.CELL;
  }
  // the setting note (two lines) once, however many characters gave it
  if (const std::string t = setting.str(); !t.empty()) {
    const auto first = t.find('\n');
    u.msg(t.substr(0, first));
    const auto second = t.find('\n', first + 1);
    if (first != std::string::npos && second != std::string::npos)
      u.msg(t.substr(first + 1, second - first - 1));
  }
  if (ix.IDXABORT == 1) return;
  p.block<rav::integrate::OutputFiles>().NEWMATMODE = 1;
  // Cleared after the loop, which still tests it. Unless a group is set before the next INDEXNEW
  // call, set_up_lattice then treats the crystal as ISYS 1, or keeps 8.
  x.NSPGRP = 0;
  std::array<std::int16_t, NCHAR> pen16{}, order16{};
  for (int i = 0; i < NCHAR; ++i)
    pen16[static_cast<size_t>(i)] = static_cast<std::int16_t>(ix.PEN[static_cast<size_t>(i + 1)]);
  // The sort works on arrays from 0, while its results are used as they are as character numbers
  // from 1 to 44. ORDER therefore maps a place in the ranking to an index of PEN, CODES, CELLS and
  // MATS.
  rav::core::SORTI2(NCHAR, pen16, order16);
  for (int k = 1; k <= NCHAR; ++k)
    ix.ORDER[static_cast<size_t>(k)] = order16[static_cast<size_t>(k - 1)];
  for (const std::string& line : solution_list(ix)) u.msg(line);
}

}  // namespace

// One row of the ranking. The window form drops the leading blank and widens the gap before the
// code by one, so the code starts after 12 characters in both forms and the columns that follow
// line up.
std::string solution_line(int k, int pen, const std::string& code, const std::array<float, 6>& c,
                          const std::string& groups, bool window) {
  std::string g = groups;
  while (!g.empty() && g.back() == ' ') g.pop_back();
  char b[256];
  std::snprintf(b, sizeof b, "%s%3d%4d%s%s%9.2f%9.2f%9.2f  %6.1f%6.1f%6.1f   %s", window ? "" : " ", k,
                pen, window ? "     " : "    ", code.c_str(), c[0], c[1], c[2], c[3], c[4], c[5],
                g.c_str());
  return b;
}

namespace {

// Walks from place 44 down to place 1, so place 1 ends up at the bottom of the list. The number
// printed is the place itself, the value INDEXNEW expects as ISOL.
std::vector<std::string> ranking(const IdxPar& ix, bool window) {
  std::vector<std::string> lines;
  for (int k = NCHAR; k >= 1; --k) {
    const auto j = static_cast<size_t>(ix.ORDER[static_cast<size_t>(k)]);
    // Leaving rows out does not renumber the rest, so a number read from the window picks the same
    // solution as one read from the full list.
    if (window && ix.PEN[j] >= kWindowPenalty) continue;
    lines.push_back(
        solution_line(k, ix.PEN[j], ix.CODES[j], ix.CELLS[j], space_groups_of(ix.CODES[j]), window));
    // The 64 blanks are the width of a row up to its groups column, so this second line of groups
    // sits under the first.
    if (ix.CODES[j] == "hP") lines.push_back(std::string(64, ' ') + kHexagonalGroups);
  }
  return lines;
}

}  // namespace

std::vector<std::string> solution_list(const IdxPar& ix) {
  std::vector<std::string> lines{" List of possible Laue groups, sorted on penalty index.",
                                 " The lower the PENALTY, the better", kSolutionHeading, ""};
  for (std::string& l : ranking(ix, false)) lines.push_back(std::move(l));
  lines.emplace_back(kSolutionHeading);
  lines.emplace_back("");
  return lines;
}

std::vector<std::string> solution_window(const IdxPar& ix) {
  std::vector<std::string> lines{
      "List of possible Laue groups, sorted on penalty index.", "The lower the PENALTY, the better",
      "Only solutions with PENALTY less than 200 are listed, a complete list is given in the "
      "terminal window",
      kWindowHeading};
  for (std::string& l : ranking(ix, true)) lines.push_back(std::move(l));
  return lines;
}

namespace {

// The lattice of the current crystal system imposed on AMAT: the cell from
// the matrix, constrained, and the matrix rebuilt from U and that cell.
void impose_lattice(rav::core::Program& p) {
  auto& x = p.block<geometry::Crystal>();
  // The order matters: LATCON works on the cell that the first call takes from AMAT, and the last
  // call rebuilds AMAT from the constrained cell. ISYS must already hold the wanted symmetry.
  rav::geometry::ORISET(p, 1, 0, 0, 11);
  rav::geometry::LATCON(p.units, x.ISYS, x.CELL);
  rav::geometry::ORISET(p, 0, 1, 1, 11);
}

// Y unless the first letter of the answer is N.
bool answer_yes(rav::core::DisplayHooks& display, rav::core::Dialogs& d, std::string_view prompt) {
  std::string line;
  display.read_answer(d, prompt, line);
  const auto k = line.find_first_not_of(' ');
  // An empty or blank answer has no first letter and counts as yes; that test also keeps the index
  // in range. Both "n" and "  No" count as no.
  return k == std::string::npos || std::toupper(static_cast<unsigned char>(line[k])) != 'N';
}

// The orientation matrix file: rows of AMAT, the missetting line, rows of U,
// the cell and the setting angles (degrees).
std::string matrix_file_text(const rav::geometry::Crystal& x, const float ang[3]) {
  std::string t;
  char b[128];
  for (int i = 0; i < 3; ++i) {
    std::snprintf(b, sizeof b, "%12.8f%12.8f%12.8f\n", x.AMAT[static_cast<size_t>(i)],
                  x.AMAT[static_cast<size_t>(i + 3)], x.AMAT[static_cast<size_t>(i + 6)]);
    t += b;
  }
  t += "       0.000       0.000       0.000\n";
  for (int i = 0; i < 3; ++i) {
    std::snprintf(b, sizeof b, "%12.7f%12.7f%12.7f\n", x.UMAT[static_cast<size_t>(i)],
                  x.UMAT[static_cast<size_t>(i + 3)], x.UMAT[static_cast<size_t>(i + 6)]);
    t += b;
  }
  std::snprintf(b, sizeof b, "%12.4f%12.4f%12.4f%12.4f%12.4f%12.4f\n", x.CELL[0], x.CELL[1],
                x.CELL[2], x.CELL[3], x.CELL[4], x.CELL[5]);
  t += b;
  std::snprintf(b, sizeof b, "%12.4f%12.4f%12.4f\n", ang[0], ang[1], ang[2]);
  t += b;
  return t;
}

// Refines one solution of the last listing, or just imposes its lattice when NOREF ends up 1, then
// reports the cell and writes the orientation matrix file. The spot vectors, MATS and ORDER must
// come from the same listing. The beam position and the questions to the user belong to the
// refined case alone.
void refine_solution(rav::core::Program& p, int ISOL, int XREV, float ROTANG, int FIXCELL,
                     int FIXDIST) {
  auto& ix = p.block<IdxPar>();
  auto& u = p.units;
  auto& x = p.block<geometry::Crystal>();
  auto& dlg = p.block<rav::core::Dialogs>();
  const auto& sc = p.block<rav::geometry::ScanPar>();
  auto& d = p.block<rav::geometry::DetPar>();
  auto& f = p.block<rav::geometry::FilmCon>();
  const float lambda = p.block<rav::geometry::RotPar>().WAVELENGTH;
  const int N = static_cast<int>(ix.RX.size());
  // INDEXNEW has ruled out values below 1, so this keeps the ORDER index in range. Refusing an
  // empty spot list also protects the divisions by N further down.
  if (ISOL > NCHAR || N == 0) {
    u.msgf(" Solution %d is not in the last list of solutions.", ISOL);
    ix.IDXABORT = 1;
    return;
  }
  // G.1: the chosen solution's matrix
  const auto& OM = ix.MATS[static_cast<size_t>(ix.ORDER[static_cast<size_t>(ISOL)])];
  amat_of_solution(x, OM, lambda);
  // G.2: the sigma cutoff
  {
    char prompt[64];
    std::snprintf(prompt, sizeof prompt, "Positional sigma cutoff [%.2f]: ", ix.SIGCUT);
    std::string line;
    p.display().read_answer(dlg, prompt, line);
    std::istringstream ls(line);
    std::vector<std::string> tok;
    for (std::string w; ls >> w;) tok.push_back(w);
    // Refinement is on unless this answer turns it off. "2.5" replaces the cutoff; "0" or "120"
    // lies outside the range above 0 up to 99.9, keeps the old cutoff and skips refinement; an
    // empty answer or several words refine with the old one.
    ix.NOREF = 0;
    if (tok.size() == 1) {
      double v = 0;
      const auto r = std::from_chars(tok[0].data(), tok[0].data() + tok[0].size(), v);
      if (r.ec == std::errc() && r.ptr == tok[0].data() + tok[0].size()) {
        if (v > 0 && v <= 99.9) {
          ix.SIGCUT = static_cast<float>(v);
        } else {
          u.msgf("**** WARNING **** SIGMA CUTOFF UNREASONABLE. RESET TO%6.2f", ix.SIGCUT);
          ix.NOREF = 1;
        }
      }
      // a single word that is not a number refines with the old cutoff
    }
  }
  const double t = -f.TWOTHETA * kDtor, c2 = std::cos(t), s2 = std::sin(t);
  const double S = XREV != 0 ? -1.0 : 1.0;
  const double r = ROTANG * kDtor;
  // Must be the same matrix as in read_index_spots, since its transpose is used below to turn the
  // refined beam shift back.
  const double R11 = S * std::cos(r), R12 = std::sin(r), R21 = -S * std::sin(r), R22 = std::cos(r);
  const int NREF = N;
  int NBAD = 0;
  if (ix.NOREF == 1) {
    impose_lattice(p);
    u.msg("Autoindex solution NOT being refined!");
  } else {
    u.msg("Refining solution with this symmetry imposed");
    const size_t n = static_cast<size_t>(N);
    ix.IH.assign(n, 0);
    ix.IK.assign(n, 0);
    ix.IL.assign(n, 0);
    ix.IPHI.assign(n, 0);
    std::vector<double> dev(n);
    bool fatal = false;
    // Three rounds, because a better matrix can give other indices and another set of flagged
    // spots. The vectors RX, RY, RZ stay those of the listing; AMAT changes between rounds.
    for (int pass = 0; pass < 3 && !fatal; ++pass) {
      // a: the lattice
      impose_lattice(p);
      // b: indices of every spot from M = AMAT^-1 TPERM lambda
      M3 ai{};
      float det = 0;
      INVDET3(x.AMAT, ai, det);
      NBAD = 0;
      double sum = 0;
      for (size_t k = 0; k < n; ++k) {
        // TPERM lambda (RX, RY, RZ) = lambda (RZ, RX, RY)
        const double v[3] = {lambda * ix.RZ[k], lambda * ix.RX[k], lambda * ix.RY[k]};
        double hkl[3], dd = 0;
        int ind[3];
        // Fractional indices of (2.9, 1.1, 0.0) round to (3, 1, 0), leaving dd = 0.02 and a
        // deviation of 0.14 in index units.
        for (int i = 0; i < 3; ++i) {
          hkl[i] = ai[static_cast<size_t>(i)] * v[0] + ai[static_cast<size_t>(i + 3)] * v[1] +
                   ai[static_cast<size_t>(i + 6)] * v[2];
          ind[i] = static_cast<int>(std::lround(hkl[i]));
          dd += (hkl[i] - ind[i]) * (hkl[i] - ind[i]);
        }
        ix.IH[k] = static_cast<std::int16_t>(ind[0]);
        ix.IK[k] = static_cast<std::int16_t>(ind[1]);
        ix.IL[k] = static_cast<std::int16_t>(ind[2]);
        dev[k] = std::sqrt(dd);
        sum += dev[k];
        // Hundredths of a degree: 12.34 becomes 1234.
        ix.IPHI[k] = static_cast<std::int32_t>(std::lround(100.0 * ix.PHI[k]));
      }
      // c: flag the spots far from integral indices
      const double dmean = sum / N;
      double var = 0;
      for (double v : dev) var += (v - dmean) * (v - dmean);
      // The limit is SIGCUT standard deviations from the mean deviation, counted both ways. With a
      // mean of 0.10, a standard deviation of 0.04 and a cutoff of 2, the limit is 0.08, so a spot
      // at 0.19 is flagged and one at 0.03 stays.
      const double cut = std::sqrt(var / N) * ix.SIGCUT;
      for (size_t k = 0; k < n; ++k)
        if (std::fabs(dmean - dev[k]) > cut) {
          // Indices 0 0 0 are the flag. The spot keeps its place, so the arrays passed on stay
          // parallel and NREF long.
          ix.IH[k] = ix.IK[k] = ix.IL[k] = 0;
          ++NBAD;
        }
      // d: CELREF's input
      ix.NUSED = 0;
      ix.S0L = {1.0f / lambda, 0.0f, 0.0f};
      // IC is 4 when the distance is refined and 5 when it is held. In the first case the refined
      // XTD also goes to XTOFD below, times c2 to undo the division made when the spots were read.
      int IC = FIXDIST == 0 ? 4 : 5;
      C6 rcell{};
      // RECCELL gets 1 as its wavelength, so B is multiplied by lambda to match AMAT. U = AMAT *
      // B^-1 is then free of the cell, and CELREF receives orientation and reciprocal cell
      // separately; step g joins them again as U * B.
      rav::geometry::RECCELL(rcell, x.CELL, 1.0f);
      M3 B{}, Bi{}, U{};
      CELLAXES(rcell, B);
      for (auto& e : B) e *= lambda;
      INVDET3(B, Bi, det);
      MATPROD(x.AMAT, Bi, U);
      // e
      float SDU = 0;
      std::vector<std::int32_t> ixs(ix.IXS.begin(), ix.IXS.end()), iys(ix.IYS.begin(), ix.IYS.end());
      std::ostream* listing = u.debug(DEBUG_KYPI) ? u.log : nullptr;
      auto block = [&](const char* title) {
        if (listing == nullptr) return;
        *listing << title << "\n";
        CELREF_BLOCK(*listing, 8, ix.REIDX0, NREF, ix.ACHSE, IC, ix.ICS, sc.PIXEL, ix.ORGX, ix.ORGY,
                     ix.XTD, ix.S0L, ix.ED, U, rcell, SDU, ix.SDCELL, ix.SDPHI, ix.SDXY, ix.NUSED);
      };
      block(" CELREF in");
      CELREF(8, ix.REIDX0, NREF, ix.IH, ix.IK, ix.IL, ixs, iys, ix.IPHI, ix.ACHSE, IC, ix.ICS,
             sc.PIXEL, ix.ORGX, ix.ORGY, ix.XTD, ix.S0L, ix.ED, U, rcell, SDU, ix.SDCELL, ix.SDPHI,
             ix.SDXY, ix.SIGCUT, NBAD, ix.NUSED, listing);
      block(" CELREF out");
      // f: a failed pass (a status <= 0 is a failure)
      if (ix.NUSED <= 0 || NBAD == NREF) {
        const std::string f1 = "***** FATAL ERROR IN REFINEMENT ";
        u.msg(f1 + f1 + "*****");
        u.msg("     " + std::string(10, '*') + " ALL REFLECTIONS HAVE BEEN FLAGGED 'BAD' " +
              std::string(10, '*'));
        u.msgf("i.e. they all deviate by more than%5.1f sigma from their calculated positions.",
               ix.SIGCUT);
        u.msg("Try setting the sigma cutoff to a larger value or choosing another solution.");
        u.msg("If that fails, try indexing with more reflections.");
        // Leaving here skips step g, so the values CELREF returned in this pass do not reach the
        // crystal's cell and matrices.
        fatal = true;
        break;
      }
      // g: the refined values
      if (FIXDIST == 0) f.XTOFD = static_cast<float>(100.0 * ix.XTD * c2);
      CELLAXES(rcell, B);
      for (auto& e : B) e *= lambda;
      MATPROD(U, B, x.AMAT);
      C6 cell{};
      float vol = 0;
      RECIPCEL(rcell, cell, vol);
      x.CELL = cell;
      x.UMAT = U;
    }
    // 6: too few good reflections
    if (!fatal) {
      // The stricter test has to come first, as it also satisfies the second one. The limits are
      // whole numbers: with 33 spots the strong warning starts at 26 flagged spots and the milder
      // one at 16.
      if (NBAD >= 4 * NREF / 5) {
        u.msg("***** WARNING ***** REFINING WITH LESS THAN TWENTY PERCENT OF THE REFLECTIONS.");
        u.msgf("%4d out of %4d reflections have been flagged as 'bad' (i.e. they deviate by more ",
               NBAD, NREF);
        u.msgf("than%5.1f sigma from their calculated positions.)", ix.SIGCUT);
        u.msg("The refinement will probably not be reliable; you should set the sigma cutoff ");
        u.msg("to a higher value or consider choosing a different solution. If the problem persists,");
        u.msg(" you should reindex without refinement.");
      } else if (NBAD >= NREF / 2) {
        u.msg("***** WARNING ***** REFINING WITH LESS THAN FIFTY PERCENT OF THE REFLECTIONS.");
        u.msgf("%4d out of %4d reflections have been flagged as 'bad' (i.e. they deviate by more",
               NBAD, NREF);
        u.msgf("than%5.1f sigma from their calculated positions.)", ix.SIGCUT);
        u.msg("The refinement may not be reliable; you should check the predicted fit carefully and");
        u.msg("set the sigma cutoff to a higher value if the fit is unreasonable. If the problem persists,");
        u.msg("you should consider reindexing without refinement.");
      }
    }
    u.flush();
    // 7: the unrefined matrix back
    if (ix.NUSED <= 0) {
      amat_of_solution(x, OM, lambda);
      impose_lattice(p);
      // Sends the report below down the unrefined branch, so no refined beam position is offered
      // or stored.
      ix.NOREF = 1;
      u.msg("          ***** ORIGINAL MATRIX BEING RESTORED *****");
    }
  }
  // H: report and beam position
  {
    std::ostringstream setting;
    CHKSETT(x.CELL, x.AMAT, x.ISYS, x.LATT, 1, ix.SAVCODE, ix.IDXABORT, setting);
    // Drops the final character, the line end; the test for an empty text keeps the length from
    // wrapping below zero.
    if (!setting.str().empty()) u.msg(setting.str().substr(0, setting.str().size() - 1));
  }
  const auto& c = x.CELL;
  if (ix.NOREF == 1) {
    u.msgf("Cell parameters: %8.2f%8.2f%8.2f%7.2f%7.2f%7.2f", c[0], c[1], c[2], c[3], c[4], c[5]);
  } else {
    u.msgf("Using%5d indexed reflections (out of%5d spots found, {delta(XY) <= %5.1f sigma}),",
           ix.NUSED, N, ix.SIGCUT);
    u.msgf("final sd in spot positions is%6.2f mm and in phi%6.2f degrees", sc.PIXEL * ix.SDXY,
           ix.SDPHI);
    if (FIXDIST == 0) u.msgf("Refined detector distance%8.2f mm", ix.XTD);
    u.msg(FIXCELL == 0 ? "Refined cell parameters" : "Cell parameters (fixed)");
    u.msgf("%8.2f%8.2f%8.2f%7.2f%7.2f%7.2f", c[0], c[1], c[2], c[3], c[4], c[5]);
    // N keeps this cell through the post-refinement of the runs that follow
    x.CELLFIXED = !answer_yes(p.display(), dlg, "Do you want to update cell parameters (Y):");
    // the beam shift against the minimum spot separation
    C6 rcell{};
    rav::geometry::RECCELL(rcell, x.CELL, 1.0f);
    // Smallest spacing of neighbouring spots on the detector in mm. With lambda 1, XTD 150 and a
    // longest edge of 100, the smallest reciprocal edge is 0.01 and the spacing 1.5 mm, so a shift
    // above 0.375 mm draws the warning. The warning changes nothing by itself.
    const double sep = lambda * ix.XTD * std::min({rcell[0], rcell[1], rcell[2]});
    // Takes the refined origin from pixels to mm and from the flat plane back to the swung
    // detector. At two-theta 0 this is just the pixel size: an ORGX of 2 with 0.1 mm pixels gives
    // 0.2 mm.
    const double U0 = ix.ORGX * sc.PIXEL / c2;
    const double V0 = (ix.XTD - U0 * s2) * ix.ORGY * sc.PIXEL / ix.XTD;
    // The transpose of the detector-frame matrix, back to the axes of the spot file. At ROTANG 90
    // without the mirror, a shift of (0.2, 0) becomes (0, 0.2).
    ix.DBX = static_cast<float>(R11 * U0 + R21 * V0);
    ix.DBY = static_cast<float>(R12 * U0 + R22 * V0);
    const double shift = std::hypot(ix.DBX, ix.DBY);
    u.msgf("Beam coordinates of %8.2f%8.2f have been refined to %8.2f%8.2f", ix.BX, ix.BY,
           ix.BX + ix.DBX, ix.BY + ix.DBY);
    if (shift > 0.25 * sep) {
      const std::string w = "***** WARNING ***** WARNING ***** WARNING ";
      u.msg(w + w);
    }
    u.msgf("This is a shift of %6.2fmm or %6.3f times the minimum spot separation of ca %6.2fmm.",
           shift, sep > 0 ? shift / sep : 0.0, sep);
    if (!answer_yes(p.display(), dlg, "Do you want to accept the new direct beam position? (Y) :"))
      ix.DBX = ix.DBY = 0.0f;
    // The centre is stored in hundredths of a mm, and is also rewritten from the file's beam
    // position when the shift was refused. With the mirror it is measured from the far edge: 3000
    // records of 0.1 mm and a beam at 149.5 mm give 15050 instead of 14950.
    d.XCEN = S > 0 ? 100.0f * (ix.BX + ix.DBX)
                   : 100.0f * (static_cast<float>(sc.NREC) * sc.PIXEL - ix.BX - ix.DBX);
    d.YCEN = 100.0f * d.YSCALE * (ix.BY + ix.DBY);
  }
  // I: the orientation matrix file
  float ang[3] = {};
  write_ub_matrix_(x.AMAT.data(), x.UMAT.data(), ang);
  for (float& a : ang) a = static_cast<float>(a / kDtor);  // degrees on the file
  ix.LASTMAT = p.run.NEWMAT;
  // A failed write is reported but does not abort: the matrix stays in the crystal block and
  // ORISET below still runs on it.
  if (!kyp::write_file_replacing(ix.LASTMAT, matrix_file_text(x, ang)))
    u.msg(" !!! ERROR !!! Cannot write the orientation matrix file " + ix.LASTMAT);
  rav::geometry::ORISET(p, 1, 0, 0, 11);
}

}  // namespace

}  // namespace rav::autoindex
