/*
 * Chooses among equivalent settings of an orientation matrix by comparing rotation axes and angles
 * with those of a previous orientation. UBSPLIT separates a matrix into a rotation and a cell
 * part; NEARSET applies it to the new matrix and, when UFROMA is set, to the old one. It then
 * tries each Laue operator and rewrites the matrix only once the best is known, so early returns
 * leave it as it was.
 */
#include "nearset.hpp"

#include <cmath>
#include <cstdio>
#include <ostream>
#include <string>

#include "ravelt/geometry/cell.hpp"
#include "ravelt/geometry/rotmat.hpp"
#include "refix_small.hpp"

namespace rav::autoindex {

namespace {

// The two writers differ just in which stream comes first; the terminal is used only with ONLINE
// set, and a null stream is skipped.
void out_log_then_term(RefixPar& rp, const std::string& s) {
  if (rp.out.log) *rp.out.log << s << '\n';
  if (rp.out.ONLINE && rp.out.term) *rp.out.term << s << '\n';
}

void out_term_then_log(RefixPar& rp, const std::string& s) {
  if (rp.out.ONLINE && rp.out.term) *rp.out.term << s << '\n';
  if (rp.out.log) *rp.out.log << s << '\n';
}

M3 transpose(const M3& m) {
  M3 t{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) t[static_cast<size_t>(i + 3 * j)] = m[static_cast<size_t>(j + 3 * i)];
  return t;
}

}  // namespace

bool UBSPLIT(RefixPar& rp, const M3& a, M3& u, M3& b) {
  const M3 at = transpose(a);
  M3 g{};
  // The metric of the columns, reciprocal axes times wave, describes the reciprocal cell; its
  // inverse below describes the direct cell.
  MATPROD(at, a, g);
  geometry::Cell rc{}, dc{};
  geometry::METCELL(rc, g);
  M3 gi{};
  float det = 0;
  INVDET3(g, gi, det);
  if (det == 0.0f) {
    for (const char* s : {"", "", " !!!! Zero reciprocal cell volume from orientation matrix !!!!", "", ""})
      out_log_then_term(rp, s);
    return false;
  }
  geometry::METCELL(dc, gi);
  // The inverse metric yields axis lengths divided by the wavelength: with WAVE 1.5 a 60 A axis
  // comes out as 40 and is restored here.
  for (int i = 0; i < 3; ++i) dc[static_cast<size_t>(i)] *= rp.WAVE;
  geometry::BMATCELL(b, rc, dc, rp.WAVE);
  M3 bi{};
  INVDET3(b, bi, det);
  if (det == 0.0f) return false;
  MATPROD(a, bi, u);
  // a rotation: determinant 1 and transpose = inverse, within 0.001
  M3 ui{};
  INVDET3(u, ui, det);
  if (std::fabs(det - 1.0f) > 0.001f) return false;
  const M3 ut = transpose(u);
  for (int e = 0; e < 9; ++e)
    if (std::fabs(ut[static_cast<size_t>(e)] - ui[static_cast<size_t>(e)]) > 0.001f) return false;
  return true;
}

void NEARSET(RefixPar& rp, M3& a) {
  double best = -999, dbest = 0;
  M3 unew{}, bnew{};
  if (!UBSPLIT(rp, a, unew, bnew)) return;
  M3 uold = rp.UOLD;
  if (rp.UFROMA != 0) {
    M3 bo{};
    if (!UBSPLIT(rp, rp.UOLD, uold, bo)) return;
    out_term_then_log(rp, "U-MATRIX DERIVED FROM INPUT A-MATRIX");
    for (int r = 0; r < 3; ++r) {
      char buf[64];
      std::snprintf(buf, sizeof buf, " %10.5f%10.5f%10.5f", double(uold[static_cast<size_t>(r)]),
                    double(uold[static_cast<size_t>(r + 3)]), double(uold[static_cast<size_t>(r + 6)]));
      out_term_then_log(rp, buf);
    }
  }
  // Stored before the operators are looked up, so the rotation is kept even when there are none.
  // UFROMA is left to the caller to clear.
  rp.UOLD = uold;
  V3 axold{};
  float angold = 0;
  ROTAXANG(uold, axold, angold, rp.out.log);
  int nop = 0;
  LaueOps ops{};
  LAUEOPS(rp.CELL, rp.NSG, nop, ops);
  if (nop < 1) return;
  M3 bi{}, uoi{};
  float det = 0;
  INVDET3(bnew, bi, det);
  INVDET3(uold, uoi, det);
  out_log_then_term(rp, "");
  out_log_then_term(rp, "");
  out_log_then_term(rp, " LAUE OPERATOR    PHIX    PHIY    PHIZ");
  int chosen = 0;
  for (int n = 0; n < nop; ++n) {
    M3 m{};
    for (int e = 0; e < 9; ++e) m[static_cast<size_t>(e)] = static_cast<float>(ops[static_cast<size_t>(9 * n + e)]);
    M3 t1{}, t2{};
    // t2 is the turn from the old orientation to this candidate; its three angles go into the
    // printed table and play no part in the choice.
    MATPROD(unew, m, t1);
    MATPROD(t1, uoi, t2);
    float px = 0, py = 0, pz = 0;
    geometry::MATANG(t2, px, py, pz);
    M3 am{}, up{};
    MATPROD(a, m, am);
    MATPROD(am, bi, up);
    int ier = 0;
    ORTHFRM(up, ier);
    V3 ax{};
    float ang = 0;
    ROTAXANG(up, ax, ang, rp.out.log);
    const double da = std::fabs(double(ang) - angold);
    const double dot = double(ax[0]) * axold[0] + double(ax[1]) * axold[1] + double(ax[2]) * axold[2];
    // The best aligned axis wins. Axes that agree within 0.0001 count as equal and the smaller
    // angle difference decides. The start value of -999 lets the first operator win.
    if (std::fabs(dot - best) > 1e-4) {
      if (dot > best) {
        best = dot;
        dbest = da;
        chosen = n;
      }
    } else if (da < dbest) {
      dbest = da;
      chosen = n;
    }
    char buf[64];
    std::snprintf(buf, sizeof buf, "          %2d  %8.2f%8.2f%8.2f", n + 1, double(px), double(py), double(pz));
    out_log_then_term(rp, buf);
    out_log_then_term(rp, "");
  }
  M3 m{}, res{};
  for (int e = 0; e < 9; ++e) m[static_cast<size_t>(e)] = static_cast<float>(ops[static_cast<size_t>(9 * chosen + e)]);
  // The operator combines the columns of the matrix as it came in, not the adjusted rotation used
  // for the comparison.
  MATPROD(a, m, res);
  a = res;
}

}  // namespace rav::autoindex
