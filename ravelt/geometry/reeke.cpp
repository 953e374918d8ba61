/*
 * Predicts the reflections recorded during one rotation image. The crystal matrix is turned to
 * both ends of the rotation, and indices are walked in three nested loops P, Q, R, ordered so that
 * the innermost axis lies nearest the spindle. Each loop is cut to the resolution sphere and to
 * the region swept by the Ewald sphere, taken as a shell of finite thickness. Each surviving index
 * triple goes through DSTAR, DETCOORD and SCANLIM, and ends in the reflection list through PUTREF
 * or, in strategy mode, in the packed store through STOREGEN. The work is in units where the Ewald
 * sphere has radius 1.
 */
#include "reeke.hpp"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <memory>

#include "crystal.hpp"
#include "dstar.hpp"
#include "limits.hpp"
#include "matrix.hpp"
#include "ravelt/core/errors.hpp"
#include "ravelt/core/program.hpp"
#include "ravelt/core/stoprun.hpp"
#include "reflist.hpp"
#include "strategy_request.hpp"
#include "strategy_symmetry.hpp"

namespace rav::geometry {

using rav::core::strf;

namespace {

constexpr double kDtor = 0.017453292519943295;
// Rounding margin of the R ranges (index units).
constexpr double kRMargin = 1e-6;

// 3-vectors and column-major 3x3 matrices in double for the working values.
using V3 = std::array<double, 3>;
struct M3 {
  std::array<V3, 3> col{};  // col[j] = column j
};

M3 to_m3(const Mat3& a) {
  M3 m;
  for (int j = 0; j < 3; ++j)
    for (int i = 0; i < 3; ++i)
      m.col[static_cast<size_t>(j)][static_cast<size_t>(i)] = a[static_cast<size_t>(i + 3 * j)];
  return m;
}

M3 mul(const M3& a, const M3& b) {
  M3 c;
  for (size_t j = 0; j < 3; ++j)
    for (size_t i = 0; i < 3; ++i)
      c.col[j][i] =
          a.col[0][i] * b.col[j][0] + a.col[1][i] * b.col[j][1] + a.col[2][i] * b.col[j][2];
  return c;
}

// Rotation by t radians about z, the spindle axis; it leaves z components unchanged, which REEKE
// relies on when it takes one z for both ends.
M3 rotz(double t) {
  M3 r;
  const double c = std::cos(t), s = std::sin(t);
  r.col[0] = {c, s, 0.0};
  r.col[1] = {-s, c, 0.0};
  r.col[2] = {0.0, 0.0, 1.0};
  return r;
}

double dot(const V3& a, const V3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
V3 cross(const V3& a, const V3& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
double norm(const V3& a) { return std::sqrt(dot(a, a)); }

// Truncation toward zero, kept inside the range of int; NaN (the fraction
// of a reflection exactly on the sphere when the spot has no width: zero
// mosaic spread and divergence) gives 0.
inline int itrunc(double x) {
  return std::isnan(x) ? 0 : static_cast<int>(std::clamp(x, -1.0e7, 1.0e7));
}
// Floor and ceiling as integers without a library call.
inline int ifloor(double x) {
  const int t = itrunc(x);
  // Truncation raises negative fractions, so one is taken off: -2.5 truncates to -2, which is
  // above -2.5, and the result is -3.
  return t - (static_cast<double>(t) > x ? 1 : 0);
}
inline int iceil(double x) {
  const int t = itrunc(x);
  return t + (static_cast<double>(t) < x ? 1 : 0);
}

void axorder(const M3& a1, const M3& a2, std::array<int, 3>& ipqr) {
  // step 5: R the axis most nearly along the spindle, P the one most nearly
  // along the beam (strictly larger replaces; ties keep the earlier axis)
  auto comp = [&](int j, size_t row) {
    const auto uj = static_cast<size_t>(j - 1);
    const double len = norm(a1.col[uj]);
    // Direction cosine of the axis averaged over both ends of the rotation; the length of a1
    // serves for both because rotation does not change it.
    return len > 0.0 ? std::fabs((a1.col[uj][row] + a2.col[uj][row]) / (2.0 * len)) : 0.0;
  };
  int r = 0;
  double best = 0.0;
  for (int j = 1; j <= 3; ++j)
    if (comp(j, 2) > best) {
      best = comp(j, 2);
      r = j;
    }
  if (r == 0) r = 3;  // a degenerate matrix: any order will do
  int pax = 0;
  best = 0.0;
  for (int j = 1; j <= 3; ++j)
    if (j != r && comp(j, 0) > best) {
      best = comp(j, 0);
      pax = j;
    }
  // No axis has a component along the beam: take the lowest number that is not R.
  if (pax == 0) pax = r == 1 ? 2 : 1;
  // The axis numbers add up to 6, so the remaining one is Q: R = 3 and P = 1 leave 2.
  ipqr = {pax, 6 - r - pax, r};
}

// One Ewald-sphere end of the rotation: exact and widened matrices in P, Q,
// R column order, the Gram matrix N of [B_P, B_Q, B_R, e] and the first row
// u of B's inverse.
struct End {
  // a holds the exact matrix and b the widened one. N is built from a and serves the Q and R
  // limits; u, n and det come from b and serve the P limits.
  M3 a, b;
  double N[4][4]{};
  V3 u{};
  V3 n{};  // B_Q x B_R
  double det = 0.0;
};

End make_end(const M3& a_rot, const M3& b_rot, const std::array<int, 3>& ipqr) {
  End e;
  for (size_t j = 0; j < 3; ++j) {
    e.a.col[j] = a_rot.col[static_cast<size_t>(ipqr[j] - 1)];
    e.b.col[j] = b_rot.col[static_cast<size_t>(ipqr[j] - 1)];
  }
  // The beam axis e joins the three columns because a point x lies on the Ewald sphere when |x +
  // e| = 1; the fourth row and column of N supply the cross terms of that square.
  const V3 ex{1.0, 0.0, 0.0};
  for (size_t i = 0; i < 4; ++i)
    for (size_t j = 0; j < 4; ++j) {
      const V3& ci = i < 3 ? e.a.col[i] : ex;
      const V3& cj = j < 3 ? e.a.col[j] : ex;
      e.N[i][j] = dot(ci, cj);
    }
  e.n = cross(e.b.col[1], e.b.col[2]);
  e.det = dot(e.b.col[0], e.n);
  // u gives the P index of any point x as u.x. It stays zero for a singular matrix.
  if (e.det != 0.0) e.u = {e.n[0] / e.det, e.n[1] / e.det, e.n[2] / e.det};
  return e;
}

// A range of R values [lo, hi].
struct IRange {
  int lo = 0, hi = -1;
};

// One set of counters for the whole program, cleared at the start of each REEKE call; a reference
// from last_reeke_stats therefore shows the newest call.
ReekeStats g_stats;

// Solves a t^2 + 2 b t + c = 0, where b is half the usual linear coefficient: a = 1, b = -3, c = 8
// gives 2 and 4. Returns the number of distinct roots, with t1 <= t2; with no root t1 and t2 are
// left unset, so callers must test the result first.
inline int quadrt(double a, double b, double c, double& t1, double& t2) {
  if (a == 0.0) {
    if (b == 0.0) return 0;
    t1 = t2 = -c / (2.0 * b);
    return 1;
  }
  const double disc = b * b - a * c;
  if (disc < 0.0) return 0;
  if (disc == 0.0) {
    t1 = t2 = -b / a;
    return 1;
  }
  const double s = std::sqrt(disc);
  t1 = (-b - s) / a;
  t2 = (-b + s) / a;
  // A negative a reverses the order of the two roots.
  if (t1 > t2) std::swap(t1, t2);
  return 2;
}

}  // namespace

// The spot list of DUMP SPOTLIST, open during one REEKE call.
struct SpotListOut {
  std::ofstream out;
  const DetPar* det = nullptr;
  const ScanPar* scan = nullptr;
  ScanCentre centre;
  float midphi = 0.0f;
};

// Writes one spot in mm, the scanner units being 10 micrometres; with an inverted X axis the
// position is counted from the opposite edge.
void spotlist_line(SpotListOut& s, float x, float y) {
  float xs = 0.0f, ys = 0.0f;
  MMTOSCAN(*s.det, s.centre, xs, ys, x, y);
  xs /= 100.0f;
  ys /= 100.0f;
  if (s.scan->INVERTX) xs = static_cast<float>(s.scan->NREC) * s.scan->PIXEL - xs;
  s.out << strf(" %8.3f%8.3f%8.3f%8.3f%10.1f\n", xs, ys, 0.5, s.midphi, 10000.0);
}

const ReekeStats& last_reeke_stats() { return g_stats; }

// Builds the missetting matrix as a rotation by PHIX about x followed by one by PHIY about y. PHIZ
// is left out because REEKE adds it to the spindle angle. REEKE reads RMC without rebuilding it,
// so this must run after a change of PHIX or PHIY.
void build_rmc(Orient& o) {
  const double a = o.PHIX * kDtor, b = o.PHIY * kDtor;
  const double c1 = std::cos(a), s1 = std::sin(a), c2 = std::cos(b), s2 = std::sin(b);
  Mat3& r = o.RMC;
  el(r, 1, 1) = static_cast<float>(c2);
  el(r, 1, 2) = static_cast<float>(s1 * s2);
  el(r, 1, 3) = static_cast<float>(c1 * s2);
  el(r, 2, 1) = 0.0f;
  el(r, 2, 2) = static_cast<float>(c1);
  el(r, 2, 3) = static_cast<float>(-s1);
  el(r, 3, 1) = static_cast<float>(-s2);
  el(r, 3, 2) = static_cast<float>(s1 * c2);
  el(r, 3, 3) = static_cast<float>(c1 * c2);
}

int QUADRT(double a, double b, double c, double& t1, double& t2) { return quadrt(a, b, c, t1, t2); }

// Cuts the first range down to its overlap with the second and returns true when nothing is left:
// 2 to 9 with 5 to 12 becomes 5 to 9 and returns false.
bool LIMINT(int& lo1, int& hi1, int lo2, int hi2) {
  lo1 = std::max(lo1, lo2);
  hi1 = std::min(hi1, hi2);
  return lo1 > hi1;
}

bool CENABS(const std::array<int, 4>& c, int h, int k, int l) {
  const int n = c[0];
  if (n == 0) return false;
  // The value 4 is a code, not a divisor: the indices must be all even or all odd, so (1,1,0) is
  // absent because k + l is odd.
  if (n == 4) return ((h + k) % 2 != 0) || ((k + l) % 2 != 0);
  // Present when the weighted sum is divisible by n: with {2,1,1,1}, (1,1,0) is kept and (1,0,0)
  // is absent. A negative sum works too, since its remainder is still nonzero when it does not
  // divide.
  return (c[1] * h + c[2] * k + c[3] * l) % n != 0;
}

void AXORDER(const Mat3& a1, const Mat3& a2, std::array<int, 3>& ipqr) {
  axorder(to_m3(a1), to_m3(a2), ipqr);
}

// The resolution limits are squared once here so that SCANLIM can compare them with dst2 without a
// square root.
DetectorFrame::DetectorFrame(const DetPar& d, const ScanPar& s, const FilmCon& f, const Orient& o,
                             const RotPar& r)
    : det(d),
      scan(s),
      centre(s),
      XTOFD(f.XTOFD),
      TWOTHETA(f.TWOTHETA),
      WAVELENGTH(r.WAVELENGTH),
      DSTMAX2(o.DSTMAX * o.DSTMAX),
      DSTMIN2(o.DSTMIN * o.DSTMIN) {}

// Projects a reflection in diffracting position onto the detector, in the units of XTOFD. dst2
// must stay below 2: there the diffracted beam runs parallel to a flat detector and the scale has
// no finite value.
void DETCOORD(const DetectorFrame& f, double ys, double ye, double z, double dst2, double rho2,
              float& x, float& y) {
  const double d = f.XTOFD;
  // step 1
  const double s = 2.0 * d / (2.0 - dst2);
  // On the sphere the component along the beam is -dst2/2; taking its square from rho2 leaves the
  // component across beam and spindle. The floor at 0 guards the square root.
  const double r2 = std::max(0.0, rho2 - 0.25 * dst2 * dst2);
  // step 2
  double X = std::sqrt(r2) * s, Y = z * s;
  // step 3
  const double sy = std::fabs(ys) < std::fabs(ye) ? ye : ys;
  if (sy < 0.0) X = -X;
  // step 4: swung detector
  if (f.TWOTHETA != 0.0f) {
    const double t = std::atan2(X, d);
    const double tt = f.TWOTHETA * kDtor;
    // The swing acts on the angle of the spot, so X is rebuilt from tangents and Y is stretched by
    // the longer path: at X = 0 and a swing of 30 degrees Y grows by 1/cos 30, about 1.155.
    const double q = Y * std::cos(t) / d;
    X = (std::tan(tt + t) - std::tan(tt)) * d;
    Y = d * q / std::cos(tt + t);
  }
  x = static_cast<float>(X);
  y = static_cast<float>(Y);
}

// Status of a predicted position: 0 usable, 1 outside the scanned area or in an excluded
// rectangle, 4 outside the resolution limits or in an excluded band, else kh when it is above 2.
// Later tests overwrite earlier ones, so a rectangle wins over a band.
int SCANLIM(const DetectorFrame& f, float x, float y, float dst2, int kh) {
  const ScanPar& s = f.scan;
  const DetPar& d = f.det;
  // step 1
  int ir = 0;
  const float r2 = x * x + y * y;
  // step 2
  float xs = 0.0f, ys = 0.0f;
  MMTOSCAN(d, f.centre, xs, ys, x, y);
  float cx = f.centre.cx, cy = f.centre.cy;
  const bool centre_given = s.CENTRE[0] != 0.0f || s.CENTRE[1] != 0.0f;
  // A circular area is centred on the given CENTRE if either coordinate is nonzero, otherwise on
  // the scan centre.
  if (s.CIRCULAR && centre_given) {
    cx = s.CENTRE[0];
    cy = s.CENTRE[1];
  }
  const float dxc = xs - cx, dyc = ys - cy;
  const float rc2 = dxc * dxc + dyc * dyc;
  // step 3
  const float dx = xs - d.XCEN, dy = ys - d.YCEN;
  // step 4: the backstop from the beam or its own centre
  float rs2 = r2;
  if (s.RCENTRE[0] != 0.0f || s.RCENTRE[1] != 0.0f) {
    const float bx = xs - s.RCENTRE[0], by = ys - s.RCENTRE[1];
    rs2 = bx * bx + by * by;
  }
  // step 5
  if (dst2 > f.DSTMAX2 || dst2 < f.DSTMIN2) {
    ir = 4;
  } else if (rs2 < s.RMIN2 || std::fabs(dx) > s.XMAX || std::fabs(dx) < s.XMIN ||
             std::fabs(dy) > s.YMAX || std::fabs(dy) < s.YMIN || (s.CIRCULAR && rc2 >= s.RMAX2) ||
             (!s.CIRCULAR && (std::fabs(dxc) > s.XSCAN || std::fabs(dyc) > s.YSCAN))) {
    ir = 1;
  } else if (kh > 2) {
    ir = kh;
  }
  // step 6: excluded resolution bands
  for (const auto& band : s.RESEXCL) {
    // Band edges are spacings, the larger first, and become wavelength / spacing: edges 4 and 2 at
    // wavelength 1 exclude dst2 between 0.0625 and 0.25. In the opposite order a band excludes
    // nothing.
    const float lo = f.WAVELENGTH / band[0], hi = f.WAVELENGTH / band[1];
    if (lo * lo < dst2 && dst2 < hi * hi) ir = 4;
  }
  // step 7: excluded rectangles
  if (!s.EXCLUDE.empty()) {
    // Rectangles are given in the user's X direction, so an inverted axis is mirrored before the
    // test; PIXEL is in mm, hence the factor 100. Their edges count as inside.
    const float xt = s.INVERTX ? static_cast<float>(s.NREC) * s.PIXEL * 100.0f - xs : xs;
    for (const auto& e : s.EXCLUDE)
      if (e[1] <= ys && ys <= e[3] && e[0] <= xt && xt <= e[2]) ir = 1;
  }
  return ir;
}

void STOREGEN(rav::core::Program& p, const StrategySymmetry& sym, int h, int k, int l, double phi,
              std::vector<std::int16_t>& store) {
  // The count lives in GenPar and carries on from call to call, so records of successive images
  // follow one another in the store.
  long& n = p.block<GenPar>().NGEN;
  // step 2
  ++n;
  if (STRATWORDS * n > STRATSTORE) {
    auto& u = p.units;
    u.msg("");
    u.msg("");
    u.msg(" ***** FATAL ERROR *****");
    u.msg(" Not enought memory to store all generated reflections");
    u.msg(" Either reduce the rotation range or increase parameter IXWDTH or IYLENGTH");
    u.msg(" and recompile program");
    rav::core::STOPRUN(p);
  }
  // The store at least doubles when it must grow, capped at STRATSTORE, which keeps the number of
  // reallocations small over many records.
  const auto need = static_cast<size_t>(STRATWORDS * n);
  if (store.size() < need)
    store.resize(std::min(static_cast<size_t>(STRATSTORE), std::max(need, 2 * store.size())));
  // step 1
  int ha = h, ka = k, la = l;
  const int isym = sym.ASUPUT(h, k, l, ha, ka, la);
  // step 3
  std::int16_t* rec = store.data() + (need - STRATWORDS);
  rec[0] = static_cast<std::int16_t>(ha);
  rec[1] = static_cast<std::int16_t>(ka);
  rec[2] = static_cast<std::int16_t>(la);
  rec[3] = GENERATED_RECORD;
  // The angle loses its fraction: 37.9 is stored as 37.
  rec[4] = static_cast<std::int16_t>(itrunc(phi));
  // Reduces the symmetry number to its parity: 1 for even, 2 for odd.
  rec[5] = static_cast<std::int16_t>(isym % 2 + 1);
}

// Needs store in strategy mode and leaves it alone otherwise. err works both ways: 1 on entry asks
// for a return with -1 when the reflection list is full instead of stopping the run, and -2
// reports a full list under STRATTEST.
void REEKE(rav::core::Program& p, std::vector<std::int16_t>* store, int& err) {
  auto& u = p.units;
  const Crystal& xtal = p.block<Crystal>();
  Orient& o = p.block<Orient>();
  RotPar& rot = p.block<RotPar>();
  GenPar& g = p.block<GenPar>();
  RefList& L = p.block<RefList>();
  const DetectorFrame det(p.block<DetPar>(), p.block<ScanPar>(), p.block<FilmCon>(), o, rot);
  const DstarFrame dframe(o, rot, g);
  g_stats = ReekeStats{};
  const bool debug = u.debug(DEBUG_REEKE);
  // Per-reflection output ends once REEKEDEBUG reflections have been listed; NDEBUGREF lives in
  // GenPar and is not reset here.
  auto debug_more = [&]() { return debug && g.NDEBUGREF < g.REEKEDEBUG; };

  // step 1
  const double pi = 4.0 * std::atan(1.0);
  const double dstmax = o.DSTMAX, dstpl = o.DSTPL, dstpl2 = static_cast<double>(o.DSTPL) * o.DSTPL;
  // step 2
  if (debug) {
    auto rows = [&](const char* title, const Mat3& m) {
      u.msg(title);
      for (int i = 1; i <= 3; ++i)
        u.msg(strf(" %12.6f%12.6f%12.6f", el(m, i, 1), el(m, i, 2), el(m, i, 3)));
    };
    u.msg("");
    u.msg(" In REEKE");
    rows(" AMAT", xtal.AMAT);
    rows(" RMC", o.RMC);
    u.msg(strf(" PHIBEG,END %10.3f%10.3f DELPHI %8.3f%8.3f%8.3f", rot.PHIBEG, rot.PHIEND, o.PHIX,
               o.PHIY, o.PHIZ));
    u.msg(strf(" DIVH,DIVV,ETA,DSTMAX, DSTMIN, DSTPL%10.5f%10.5f%10.5f%10.5f%10.5f%10.5f", o.DIVH,
               o.DIVV, o.ETA, o.DSTMAX, o.DSTMIN, o.DSTPL));
    rows(" GMAT", xtal.GMAT);
  }
  // step 3: the spot list
  std::unique_ptr<SpotListOut> spot;
  if (g.SPOTLIST && !g.STRATEGY) {
    // The environment variable SPOTLIST, when set, replaces the default file name.
    const char* env = std::getenv("SPOTLIST");
    const std::string name = env != nullptr ? env : "SPOTLIST";
    spot = std::make_unique<SpotListOut>();
    spot->out.open(name, std::ios::out | std::ios::trunc);
    if (!spot->out) {
      u.msg(" **** WARNING **** Cannot open the spot list file (SPOTLIST): " + name);
      u.msg(" Prediction goes on without it");
      spot.reset();
    } else {
      const ScanPar& s = det.scan;
      spot->det = &det.det;
      spot->scan = &s;
      spot->centre = det.centre;
      spot->midphi = 0.5f * (rot.PHIBEG + rot.PHIEND);
      const float om = std::atan2(det.det.SINOM, det.det.COSOM) / static_cast<float>(kDtor);
      spot->out << strf(" %10d%10d%10.3f%10.6f%10.2f%5d%5d\n", s.NREC, s.IYLEN, s.PIXEL,
                        det.det.YSCALE, om, s.INVERTX ? 1 : 0,
                        std::fabs(det.TWOTHETA) > 0.01f ? 1 : 0);
      const float bx = s.INVERTX ? static_cast<float>(s.NREC) * s.PIXEL - det.det.XCEN / 100.0f
                                 : det.det.XCEN / 100.0f;
      spot->out << strf(" %10.3f%10.3f\n", bx, det.det.YCEN / 100.0f / det.det.YSCALE);
    }
  }
  PutrefTarget target{p, L, debug, spot.get()};

  // step 4: the matrices at both ends, exact and widened by the margin
  const M3 a0 = mul(to_m3(o.RMC), to_m3(xtal.AMAT));
  const double phi1 = (rot.PHIBEG + o.PHIZ) * pi / 180.0, phi2 = (rot.PHIEND + o.PHIZ) * pi / 180.0;
  // Angular margin in radians, added outside both ends of the rotation for the widened matrices,
  // which affect the P limits alone.
  const double margin = std::max({o.DIVH, o.DIVV, o.ETA}) +
                        o.DISPERSION * dstmax * std::sqrt(std::max(0.0, 4.0 - dstmax * dstmax));
  const M3 a1 = mul(rotz(phi1), a0), a2 = mul(rotz(phi2), a0);
  const M3 b1 = mul(rotz(phi1 - margin), a0), b2 = mul(rotz(phi2 + margin), a0);
  // step 5
  axorder(a1, a2, rot.IPQR);
  const std::array<int, 3> ipqr = rot.IPQR;
  // step 6
  const End e1 = make_end(a1, b1, ipqr), e2 = make_end(a2, b2, ipqr);
  const End* ends[2] = {&e1, &e2};
  // The metric tensor of A (rotations leave it unchanged) in P, Q, R order.
  double G[3][3];
  for (size_t i = 0; i < 3; ++i)
    for (size_t j = 0; j < 3; ++j) G[i][j] = dot(e1.a.col[i], e1.a.col[j]);
  const double gPP = G[0][0], gQQ = G[1][1], gRR = G[2][2];
  const double sQR = G[1][2] + G[2][1], sPR = G[0][2] + G[2][0], sPQ = G[0][1] + G[1][0];

  // step 7: P limits
  const double s = dstpl / 2.0;
  // s is the sine of theta at the prediction limit. Points of the sphere at that resolution form a
  // circle at -2 s^2 along the beam with radius sin 2 theta, and the loop below projects it on u
  // to get the extreme P values.
  const double sin2t = std::sin(2.0 * std::atan2(s, std::sqrt(std::max(0.0, 1.0 - s * s))));
  double pmin1 = 1e30, pmax1 = -1e30, pmin2 = 1e30, pmax2 = -1e30;
  for (const End* e : ends) {
    const double w = sin2t * std::sqrt(e->u[1] * e->u[1] + e->u[2] * e->u[2]);
    for (double sg : {-1.0, 1.0}) {
      const double v = -2.0 * s * s * e->u[0] + sg * w;
      pmin1 = std::min(pmin1, v);
      pmax1 = std::max(pmax1, v);
    }
    const double ad = std::fabs(e->det);
    // A singular matrix has no finite P range of its own and would divide by zero.
    if (ad == 0.0) continue;
    const double nn = norm(e->n), n1 = std::fabs(e->n[0]);
    // Extremes of P over the whole Ewald sphere, -u[0] plus or minus |u|, written as sizes first
    // and given their signs from u[0] in the next two lines.
    double va = (n1 + nn) / ad, vb = (nn - n1) / ad;
    if (e->u[0] > 0.0) va = -va;
    if (e->u[0] < 0.0) vb = -vb;
    pmin2 = std::min({pmin2, va, vb});
    pmax2 = std::max({pmax2, va, vb});
  }
  double pmin, pmax;
  if (e1.u[0] >= 0.0) {
    pmin = std::max(pmin1, pmin2);
    pmax = std::max(pmax1, pmax2);
  } else {
    pmin = std::min(pmin1, pmin2);
    pmax = std::min(pmax1, pmax2);
  }
  // Three extra indices are added on each side; truncation takes back less than one, so -4.6
  // becomes -7 and 4.6 becomes 7. Superfluous planes cost little, as the tests on Q drop them.
  // phi_ is the upper P index, not an angle.
  const int plo = itrunc(pmin - 3.0), phi_ = itrunc(pmax + 3.0);
  if (debug) u.msg(strf(" P loop limits%6d%6d", plo, phi_));

  const bool centring = xtal.CENTDESC[0] != 0 && !(xtal.CENTDESC[0] == 3 && xtal.ISYS == 8);
  const StrategySymmetry* sym = nullptr;
  if (g.STRATEGY) {
    assert(store != nullptr);  // strategy mode always passes its store
    sym = &strategy_symmetry(p, xtal.NSPGRP);
  }
  // Largest rocking half-width (sphere-distance units) of a reflection within
  // the prediction limit: the half-thickness of the spheres' shells.
  const double divmax = std::max(o.DIVH, o.DIVV) * (o.SYNCHROTRON ? 2.0 : 1.0) +
                        std::fabs(o.DELCOR) * dstpl2 * (o.SYNCHROTRON ? 10.0 : 0.0);
  // Example: dstpl = 1 with a total angular width of 0.01 and no dispersion gives 1.05 x 0.01 x
  // 0.866 + 1e-6, about 0.0091, so the radii of the shell are 1.0091 and 0.9909.
  const double shell =
      1.05 * ((divmax + o.ETA) * std::sqrt(std::max(0.0, dstpl2 * (1.0 - dstpl2 / 4.0))) +
              std::fabs(o.DISPERSION) * dstpl2 / 4.0) +
      1e-6;
  const double r_out2 = (1.0 + shell) * (1.0 + shell), r_in2 = (1.0 - shell) * (1.0 - shell);
  const double inv_gRR = 1.0 / gRR;
  const double inv_n33[2] = {1.0 / e1.N[2][2], 1.0 / e2.N[2][2]};
  const double d2 = dstpl2;

  // step 8
  for (int ip = plo; ip <= phi_; ++ip) {
    const double pp = ip;
    // 8.1: resolution range of Q
    double t1, t2;
    // The squared length of a reciprocal vector is quadratic in R; requiring its discriminant to
    // be at least 0 gives this quadratic in Q, whose roots enclose the Q values for which the row
    // along R still meets the resolution sphere.
    int nr = quadrt(sQR * sQR - 4.0 * gQQ * gRR, pp * (sQR * sPR - 2.0 * gRR * sPQ),
                    pp * pp * (sPR * sPR - 4.0 * gPP * gRR) + 4.0 * gRR * d2, t1, t2);
    if (nr == 0) continue;
    // The margin rescues whole-number roots blurred by rounding: 4.0000000002 would round up to 5,
    // but less 1e-6 it gives 4.
    int qlo = iceil((t1 - kRMargin)), qhi = ifloor((t2 + kRMargin));
    // 8.2: Ewald range of Q
    double qmin = 1e30, qmax = -1e30;
    bool any = false;
    for (const End* e : ends) {
      const auto& N = e->N;
      // The same elimination of R applied to |x + e| = outer radius, from the Gram matrix of this
      // end. The Q range kept spans both ends, so it may include rows between the two spheres that
      // meet neither; these drop out later.
      const double a = N[1][2] * N[1][2] - N[2][2] * N[1][1];
      const double b =
          pp * (N[0][2] * N[1][2] - N[2][2] * N[0][1]) + (N[1][2] * N[2][3] - N[1][3] * N[2][2]);
      const double c = pp * pp * (N[0][2] * N[0][2] - N[0][0] * N[2][2]) +
                       2.0 * pp * (N[0][2] * N[2][3] - N[0][3] * N[2][2]) + N[2][3] * N[2][3] +
                       N[2][2] * (r_out2 - 1.0);
      if (quadrt(a, b, c, t1, t2) > 0) {
        any = true;
        qmin = std::min(qmin, t1);
        qmax = std::max(qmax, t2);
      }
    }
    if (!any) continue;
    // exact for the outer spheres: a line outside both has no candidate
    int eqlo = iceil((qmin - kRMargin)), eqhi = ifloor((qmax + kRMargin));
    if (LIMINT(eqlo, eqhi, qlo, qhi)) continue;
    if (debug_more()) u.msg(strf(" Q loop limits%6d%6d", eqlo, eqhi));
    // partial sums over P
    V3 bp[2], ap[2];
    for (size_t k = 0; k < 2; ++k) {
      for (size_t i = 0; i < 3; ++i) {
        // bp includes the beam axis and serves the distance from the sphere centre; ap is the
        // plain reciprocal vector handed to DSTAR.
        bp[k][i] = ends[k]->a.col[0][i] * pp + (i == 0 ? 1.0 : 0.0);
        ap[k][i] = ends[k]->a.col[0][i] * pp;
      }
    }
    // 8.3
    for (int iq = eqlo; iq <= eqhi; ++iq) {
      const double qq = iq;
      ++g_stats.lines;
      // 8.3.1: resolution range of R (gRR > 0)
      {
        // Here b is half the linear coefficient of R and c the part without R, so the discriminant
        // is b^2 - gRR c.
        const double b = 0.5 * (sQR * qq + sPR * pp),
                     c = (gQQ * qq + sPQ * pp) * qq + gPP * pp * pp - d2;
        const double disc = b * b - gRR * c;
        if (disc < 0.0) continue;
        const double sq = std::sqrt(disc);
        t1 = (-b - sq) * inv_gRR;
        t2 = (-b + sq) * inv_gRR;
      }
      const int rlo = iceil((t1 - kRMargin)), rhi = ifloor((t2 + kRMargin));
      // 8.3.2 and 8.3.3: the R values that DSTAR can accept. At each end of
      // the image (exact matrices) the sphere is taken as a shell of
      // half-thickness `shell`, the largest rocking half-width within the
      // prediction limit: a point is recorded when it lies in either shell
      // (in diffracting position at that end; near the spindle such points
      // need not cross during the image) or between the two spheres (it
      // crosses). Outside both outer spheres and inside both inner ones
      // nothing is recorded, so the pieces below are exact and need no
      // margin beyond rounding.
      double out_lo[2], out_hi[2], in_lo[2], in_hi[2], bb[2], cc[2];
      int out_n[2], in_n[2] = {0, 0};
      for (size_t k = 0; k < 2; ++k) {
        const End& e = *ends[k];
        V3 v;
        for (size_t i = 0; i < 3; ++i) v[i] = bp[k][i] + e.a.col[1][i] * qq;
        bb[k] = dot(e.a.col[2], v);
        cc[k] = dot(v, v);
        // N33 = |R column|^2 > 0: roots (-b -/+ sqrt(b^2 - N33 c)) / N33
        const double disc = bb[k] * bb[k] - e.N[2][2] * (cc[k] - r_out2);
        out_n[k] = disc < 0.0 ? 0 : 2;
        if (out_n[k] != 0) {
          const double sq = std::sqrt(disc);
          out_lo[k] = (-bb[k] - sq) * inv_n33[k];
          out_hi[k] = (-bb[k] + sq) * inv_n33[k];
        }
      }
      if (out_n[0] != 0 && out_n[1] != 0) {
        // the inner spheres matter only where both outer ones are met
        for (size_t k = 0; k < 2; ++k) {
          const double disc = bb[k] * bb[k] - ends[k]->N[2][2] * (cc[k] - r_in2);
          if (disc < 0.0) continue;
          const double sq = std::sqrt(disc);
          in_lo[k] = (-bb[k] - sq) * inv_n33[k];
          in_hi[k] = (-bb[k] + sq) * inv_n33[k];
          in_n[k] = 2;
        }
      }
      if (out_n[0] == 0 && out_n[1] == 0) continue;
      // union of the outer intervals
      double pieces[4][2];
      int npieces = 0;
      for (size_t k = 0; k < 2; ++k)
        if (out_n[k] > 0) pieces[npieces][0] = out_lo[k], pieces[npieces++][1] = out_hi[k];
      // less the part inside both inner spheres
      if (in_n[0] == 2 && in_n[1] == 2) {
        // A point inside both inner spheres does not cross during the image, so the common part is
        // cut out: a piece from 2 to 9 with a common part from 4 to 7 leaves 2 to 4 and 7 to 9.
        // Two pieces split at most into four, the size of the arrays.
        const double xl = std::max(in_lo[0], in_lo[1]), xh = std::min(in_hi[0], in_hi[1]);
        if (xl < xh) {
          int m = 0;
          double cut[4][2];
          for (int k = 0; k < npieces; ++k) {
            const double l = pieces[k][0], h = pieces[k][1];
            if (h <= xl || l >= xh) {
              cut[m][0] = l, cut[m++][1] = h;
              continue;
            }
            if (l < xl) cut[m][0] = l, cut[m++][1] = xl;
            if (h > xh) cut[m][0] = xh, cut[m++][1] = h;
          }
          npieces = m;
          for (int k = 0; k < m; ++k) pieces[k][0] = cut[k][0], pieces[k][1] = cut[k][1];
        }
      }
      // 8.3.4 and 8.3.5: integer ranges clipped to the resolution range
      IRange rr[4];
      int nkeep = 0;
      for (int k = 0; k < npieces; ++k) {
        // the pieces are exact for the accepted set: no more than rounding margin
        IRange r{iceil((pieces[k][0] - kRMargin)), ifloor((pieces[k][1] + kRMargin))};
        if (!LIMINT(r.lo, r.hi, rlo, rhi)) rr[nkeep++] = r;
      }
      if (nkeep == 0) continue;
      // 8.3.6: no R value twice: overlapping or touching ranges become one
      for (int k = 1; k < nkeep; ++k)  // at most four ranges: insertion sort by lo
        for (int m = k; m > 0 && rr[m].lo < rr[m - 1].lo; --m) std::swap(rr[m], rr[m - 1]);
      int merged = 0;
      for (int k = 1; k < nkeep; ++k) {
        // Ranges 3 to 5 and 6 to 8 touch and become 3 to 8. The outer intervals of the two ends
        // usually overlap, and without this step their shared reflections would be generated
        // twice.
        if (rr[k].lo <= rr[merged].hi + 1) {
          rr[merged].hi = std::max(rr[merged].hi, rr[k].hi);
        } else {
          rr[++merged] = rr[k];
        }
      }
      nkeep = merged + 1;
      if (debug_more()) {
        std::string line = strf(" Number of loops%3d  R loop limits", nkeep);
        for (int k = 0; k < nkeep; ++k) line += strf("%6d TO %6d,", rr[k].lo, rr[k].hi);
        u.msg(line);
      }
      V3 apq[2];
      for (size_t k = 0; k < 2; ++k)
        for (size_t i = 0; i < 3; ++i) apq[k][i] = ap[k][i] + ends[k]->a.col[1][i] * qq;
      // 8.3.8 and step 9: the candidates
      for (int k = 0; k < nkeep; ++k) {
        for (int ir = rr[k].lo; ir <= rr[k].hi; ++ir) {
          int hkl[3];
          // Puts the loop indices back in h, k, l order: with IPQR 2, 3, 1 the P index is k, Q is
          // l and R is h.
          hkl[ipqr[0] - 1] = ip;
          hkl[ipqr[1] - 1] = iq;
          hkl[ipqr[2] - 1] = ir;
          const int h = hkl[0], kk = hkl[1], l = hkl[2];
          // The origin lies on the Ewald sphere at every rotation angle but is the direct beam,
          // not a reflection.
          if (h == 0 && kk == 0 && l == 0) continue;
          // 9.2: absences
          if (g.STRATEGY) {
            if (sym->absent(h, kk, l)) continue;
          } else if (centring && CENABS(xtal.CENTDESC, h, kk, l)) {
            continue;
          }
          // 9.3: the vectors at both ends
          const double rrd = ir;
          const V3& c1 = e1.a.col[2];
          const V3& c2 = e2.a.col[2];
          // No z is computed for the second end, since the spindle rotation leaves it unchanged.
          const double xs = apq[0][0] + c1[0] * rrd, ys = apq[0][1] + c1[1] * rrd,
                       zs = apq[0][2] + c1[2] * rrd;
          const double xe = apq[1][0] + c2[0] * rrd, ye = apq[1][1] + c2[1] * rrd;
          // 9.4
          DstarResult dr;
          DSTAR(dframe, xs, ys, xe, ye, zs, dr);
          ++g_stats.candidates;
          if (dr.KT == -1) ++g_stats.sphere_rejects;
          if (debug_more())
            u.msg(strf(" IP,IQ,IR%5d%5d%5d  KT=%4d  KH=%5d dratio=%9.3f", ip, iq, ir, dr.KT, dr.KH,
                       dr.ratio));
          // 9.5
          if (dr.KT != 0 && dr.KT != -3) continue;
          // 9.6
          const double rho2 = xs * xs + ys * ys;
          const double dst2 = rho2 + zs * zs;
          float X = 0.0f, Y = 0.0f;
          DETCOORD(det, ys, ye, zs, dst2, rho2, X, Y);
          if (debug_more()) {
            u.msg(strf(" X AND Y%8.0f%8.0f", X, Y));
            ++g.NDEBUGREF;
          }
          // 9.7: partiality
          int im = 0;
          double frac = 0.0;
          auto fcurve = [&](double v) { return (1.0 - std::cos(pi * v)) / 2.0; };
          // Partiality code in percent, moved one away from zero so that a fraction of 0 does not
          // look like the 0 of a full reflection: 0.355 gives 36 and -0.355 gives -36.
          auto gcode = [](double v) {
            return v >= 0.0 ? itrunc(100.0 * v + 1.0) : itrunc(100.0 * v - 1.0);
          };
          if (dr.KH == 0) {
            // A reflection that is not partial keeps im = 0 and a fraction of at least 1.
            frac = std::max(1.0, dr.ratio);
          } else if (dr.fe == 0.0) {
            im = gcode(dr.fs);
            frac = fcurve(dr.fs);
          } else if (dr.fs == 0.0) {
            im = gcode(dr.fe);
            frac = fcurve(dr.fe);
          } else {
            // Cut at both ends: the recorded part is what the two fractions have in common. With
            // fs = 0.9 and fe = 0.805 the code is 70 and the fraction about 0.976 + 0.909 - 1 =
            // 0.88. The clamp keeps the code off 0.
            im = std::clamp(itrunc(100.0 * (std::fabs(dr.fs) - (1.0 - dr.fe))), 1, 100);
            frac = fcurve(dr.fs) + fcurve(dr.fe) - 1.0;
          }
          // 9.8: status
          int irc;
          if (dr.KT == -3) {
            // These reflections skip SCANLIM, so status 10 is not replaced by a detector or
            // resolution status.
            im = 1;
            irc = 10;
          } else {
            irc = SCANLIM(det, X, Y, static_cast<float>(dst2), dr.KH);
          }
          // 9.9
          if (g.STRATEGY) {
            // Strategy mode stores usable positions alone and bypasses PUTREF, so the reflection
            // list and its size limit play no part.
            if (irc != 0) continue;
            STOREGEN(p, *sym, h, kk, l, dr.phi, *store);
            ++g_stats.stored;
            continue;
          }
          int full = 0;
          PUTREF(target, h, kk, l, im, irc, X, Y, static_cast<float>(dr.phi),
                 static_cast<float>(dr.width), static_cast<float>(frac), full);
          // PUTREF reports a full list through this flag. Both returns below leave the reflections
          // found so far in place and skip the closing line of the spot list.
          if (full == -1) {
            if (g.STRATTEST) {
              err = -2;
              return;
            }
            u.msg("");
            u.msg(" **** ERROR - Too many spots generated");
            u.msg("");
            u.msg(strf(" The current limit is %6d", NREFLS));
            u.msg(" You will have to change the parameter NREFLS ");
            u.msg(" with a global edit and then recompile the program");
            if (err == 1) {
              err = -1;
              return;
            }
            rav::core::STOPRUN(p);
          }
          ++g_stats.stored;
        }
      }
    }
  }
  // step 10
  if (spot)
    spot->out << strf(" %8.2f%8.2f%8.2f%8.2f%8.2f\n", -999.0, -999.0, -999.0, -999.0, -999.0);
}

}  // namespace rav::geometry
