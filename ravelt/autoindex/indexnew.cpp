#include "indexnew.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "bravais.hpp"
#include "do_index.hpp"
#include "ravelt/control/program.hpp"
#include "ravelt/control/sort.hpp"
#include "ravelt/display/dialogs.hpp"
#include "ravelt/display/vqz.hpp"
#include "ravelt/geometry/blocks.hpp"
#include "ravelt/geometry/oriset.hpp"

namespace rav::autoindex {

namespace {

constexpr double kDtor = 3.14159265358979323846 / 180.0;

// Up to `n` numbers of one line; returns how many were read (stops at the
// first token that is not a number).
int line_values(const std::string& line, double* v, int n) {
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

const char* space_groups_of(const std::string& code) {
  for (const auto& row : kLists)
    if (code == row[0]) return row[1];
  return "";
}

}  // namespace

bool read_index_spots(std::istream& in, IdxPar& ix, int xrev, float rotang_deg, float roff_mm,
                      float toff_mm, float twotheta_deg, float pixel, std::string* message) {
  for (auto* v : {&ix.X, &ix.Y, &ix.XD, &ix.YD, &ix.PHI, &ix.RX, &ix.RY, &ix.RZ}) {
    v->clear();
    v->reserve(MAXIDXSPOTS);
  }
  ix.IXS.clear();
  ix.IYS.clear();
  // step B.2: the detector frame
  const double S = xrev != 0 ? -1.0 : 1.0;
  const double r = rotang_deg * kDtor;
  const double R11 = S * std::cos(r), R12 = std::sin(r), R21 = -S * std::sin(r), R22 = std::cos(r);
  const double t = -twotheta_deg * kDtor, c2 = std::cos(t), s2 = std::sin(t);
  ix.XTD = static_cast<float>(ix.DISTMM / c2);
  const double xtd = ix.XTD;
  // step B.4: the header; the last header line holds the beam
  std::string line;
  double v[6];
  if (!std::getline(in, line) || line_values(line, v, 2) < 2) return false;
  const int NH = (v[0] == 0.0 && v[1] == 0.0) ? 3 : 2;
  for (int k = 0; k < NH; ++k)
    if (!std::getline(in, line) || line_values(line, v, 2) < 2) return false;
  ix.BX = static_cast<float>(v[0]);
  ix.BY = static_cast<float>(v[1]);
  // step B.5, B.6: the spot records, one per line
  int dropped = 0;
  while (std::getline(in, line)) {
    const int n = line_values(line, v, 6);
    if (n < 5) break;  // a read error ends the list
    if (v[0] == -999.0 && v[1] == -999.0) break;
    if (v[0] < -98 && v[1] < -98) {
      for (int k = 0; k <= NH && std::getline(in, line);) ++k;
      continue;
    }
    const double I = v[4], SIG = n >= 6 ? v[5] : 0.0;
    if (!(I > 0 || SIG > 0)) continue;
    if (SIG > 0 && I / SIG < ix.ISIGMIN) continue;
    if (static_cast<int>(ix.X.size()) >= MAXIDXSPOTS) {
      ++dropped;
      continue;
    }
    const double x = v[0] - ix.BX, y = v[1] - ix.BY;
    double XD = R11 * x + R12 * y, YD = R21 * x + R22 * y;
    const double A = std::atan2(XD, YD), c = std::cos(A), s = std::sin(A);
    XD = XD + toff_mm * c - roff_mm * s;
    YD = YD - toff_mm * s - roff_mm * c;
    if (twotheta_deg != 0.0f) {
      const double u = XD * c2 / (xtd - XD * s2);
      YD = xtd / (xtd - XD * s2) * YD;
      XD = xtd * u;
    }
    ix.X.push_back(static_cast<float>(v[0]));
    ix.Y.push_back(static_cast<float>(v[1]));
    ix.XD.push_back(static_cast<float>(XD));
    ix.YD.push_back(static_cast<float>(YD));
    ix.PHI.push_back(static_cast<float>(v[3]));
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

void INDEXNEW(rav::control::Program& p, int ISOL, int XREV, float ROTANG, int FIXCELL,
              int FIXDIST) {
  (void)FIXCELL;
  (void)FIXDIST;
  auto& ix = p.block<IdxPar>();
  auto& u = p.units;
  const auto& sc = p.block<rav::geometry::ScanPar>();
  const auto& d = p.block<rav::geometry::DetPar>();
  const auto& f = p.block<rav::geometry::FilmCon>();
  const float lambda = p.block<rav::geometry::RotPar>().WAVELENGTH;
  if (ISOL > 0) {
    u.msg("Refinement of a chosen solution (CELREF) is not available in this version.");
    ix.IDXABORT = 1;
    return;
  }
  auto& dlg = p.block<rav::display::Dialogs>();
  int iretry = 0;
  for (;;) {
    // B: the spots
    std::ifstream in(ix.SPOTFILE);
    std::string note;
    if (!in || !read_index_spots(in, ix, XREV, ROTANG, 0.01f * d.ROFF, 0.01f * d.TOFF, f.TWOTHETA,
                                 sc.PIXEL, &note)) {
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
      const double dd = std::sqrt(XD * XD + YD * YD + xtd * xtd), fct = rl / dd;
      const double rx = XD * fct, ry = YD * fct, rz = xtd * fct - rl;
      // a rotation by -PHI about the spindle (the second axis)
      const double a = -ix.PHI[k] * kDtor, ca = std::cos(a), sa = std::sin(a);
      ix.RX[k] = static_cast<float>(ca * rx + sa * rz);
      ix.RY[k] = static_cast<float>(ry);
      ix.RZ[k] = static_cast<float>(-sa * rx + ca * rz);
      p1[k] = ix.PHI[k] - 0.5f;
      p2[k] = ix.PHI[k] + 0.5f;
    }
    // D: indexing
    u.msgf("KYP Indexing using%4d reflections with I >=%3d I/sigma(I)", N, ix.ISIGMIN);
    const float S = XREV != 0 ? -1.0f : 1.0f;
    float G = S > 0 ? ROTANG : 180.0f - ROTANG;
    if (G < 0) G += 360.0f;
    const float cg = static_cast<float>(std::cos(G * kDtor)),
                sg = static_cast<float>(std::sin(G * kDtor));
    const float det = cg * cg + sg * sg;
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
    if (N > 0)
      index_fortran_(&n, ix.RX.data(), ix.RY.data(), ix.RZ.data(), &maxc, &spare, om, ix.X.data(),
                     ix.Y.data(), p1.data(), p2.data(), geom, &ntarget, targets, &flag);
    else
      flag = 1;
    int ev = 0;
    rav::display::qmvf_flush_events(ev);
    if (flag > 0) {
      ix.IDXABORT = 1;
      return;
    }
    // D.7: the 44 lattice characters; entry 0 of the suite's tables is a placeholder
    float mats[45 * 9] = {}, fit[45] = {};
    char syms[45 * 3] = {};
    if (bravais_fortran_(om, mats, fit, syms, 45 * 3) != 0.0f) {
      ix.IDXABORT = 1;
      return;
    }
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
    if (pmin < 1) break;
    // E: the alternating retries
    char b[128];
    if (iretry == 0) {
      iretry = 1;
      std::snprintf(b, sizeof b,
                    "Failed to index - decrease spot intensity I/sig(I) threshold. Decreased to%4d",
                    ix.ISIGMIN / 2);
    } else {
      iretry = 0;
      std::snprintf(b, sizeof b, "Failed to index - increase maximum expected cell edge to%4d",
                    static_cast<int>(std::lround(ix.MAXC / 0.6)));
    }
    u.msg(b);
    const int button = rav::display::qmvf_popup_query(
        dlg, {rav::display::qmvf_string_slot(b), rav::display::qmvf_string_slot(" ")},
        {rav::display::qmvf_string_slot("OK"), rav::display::qmvf_string_slot("Abort")}, 400, 400);
    if (button != 1) {
      ix.IDXABORT = 1;
      u.msg("The KYP Autoindexing has a bug which sometimes causes failure.");
      u.msg("The conditions which cause this problem can usually be");
      u.msg(
          "circumvented by changing the expected maximum cell edge and/or the I/sigma threshold.");
      return;
    }
    if (iretry == 1)
      ix.ISIGMIN /= 2;
    else
      ix.MAXC *= 2.0f;
  }
  // F: the cells of the characters and the ranking
  auto& x = p.crystal;
  for (int i = 1; i <= NCHAR; ++i) {
    const auto& m = ix.MATS[static_cast<size_t>(i)];
    for (int c = 0; c < 3; ++c) {
      // AMAT = TPERM (lambda OM): suite (x, y, z) -> ravelt (z, x, y)
      x.AMAT[static_cast<size_t>(3 * c + 0)] = lambda * m[static_cast<size_t>(3 * c + 2)];
      x.AMAT[static_cast<size_t>(3 * c + 1)] = lambda * m[static_cast<size_t>(3 * c + 0)];
      x.AMAT[static_cast<size_t>(3 * c + 2)] = lambda * m[static_cast<size_t>(3 * c + 1)];
    }
    rav::geometry::ORISET(p, 1, 0, 0, 11);
    ix.CELLS[static_cast<size_t>(i)] = x.CELL;
  }
  x.NSPGRP = 0;
  u.msg(" List of possible Laue groups, sorted on penalty index.");
  u.msg(" The lower the PENALTY, the better");
  const char* head =
      " No PENALTY LATT     a        b        c     alpha  beta gamma  Possible spacegroups";
  u.msg(head);
  u.msg("");
  std::array<std::int16_t, NCHAR> pen16{}, order16{};
  for (int i = 0; i < NCHAR; ++i)
    pen16[static_cast<size_t>(i)] = static_cast<std::int16_t>(ix.PEN[static_cast<size_t>(i + 1)]);
  rav::control::SORTI2(NCHAR, pen16, order16);
  for (int k = 1; k <= NCHAR; ++k)
    ix.ORDER[static_cast<size_t>(k)] = order16[static_cast<size_t>(k - 1)];
  for (int k = NCHAR; k >= 1; --k) {
    const auto j = static_cast<size_t>(ix.ORDER[static_cast<size_t>(k)]);
    const auto& c = ix.CELLS[j];
    char b[200];
    std::snprintf(b, sizeof b, " %3d%4d    %s%9.2f%9.2f%9.2f  %6.1f%6.1f%6.1f   %s", k, ix.PEN[j],
                  ix.CODES[j].c_str(), c[0], c[1], c[2], c[3], c[4], c[5],
                  space_groups_of(ix.CODES[j]));
    u.msg(b);
    if (ix.CODES[j] == "hP")
      u.msg(std::string(64, ' ') + "P6,P61,P65,P62,P64,P63,P622,P6122,P6522,P6222,P6422,P6322");
  }
  u.msg(head);
  u.msg("");
}

}  // namespace rav::autoindex
