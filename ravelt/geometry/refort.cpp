#include "refort.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "blocks.hpp"
#include "cell.hpp"
#include "crystal.hpp"
#include "limits.hpp"
#include "matrix.hpp"
#include "oriset.hpp"
#include "rocking.hpp"
#include "ravelt/core/errors.hpp"
#include "ravelt/core/program.hpp"
#include "ravelt/core/units.hpp"
#include "rotmat.hpp"

namespace rav::geometry {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kDeg = kPi / 180.0;
constexpr int kMaxCycles = 5;
constexpr int kMaxPar = 3 + 6 + 2 + 2 * 29;  // with the angles of 29 further pooled images

using D3 = std::array<double, 3>;
using D33 = std::array<D3, 3>;  // row-major

D33 from_mat(const Mat3& m) {
  D33 r{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) r[i][j] = el(m, i + 1, j + 1);
  return r;
}

D3 mv(const D33& m, const D3& v) {
  return {m[0][0] * v[0] + m[0][1] * v[1] + m[0][2] * v[2], m[1][0] * v[0] + m[1][1] * v[1] + m[1][2] * v[2],
          m[2][0] * v[0] + m[2][1] * v[1] + m[2][2] * v[2]};
}

D33 rx(double a) {
  const double c = std::cos(a), s = std::sin(a);
  return {{{1, 0, 0}, {0, c, -s}, {0, s, c}}};
}
D33 ry(double a) {
  const double c = std::cos(a), s = std::sin(a);
  return {{{c, 0, s}, {0, 1, 0}, {-s, 0, c}}};
}
D33 rz(double a) {
  const double c = std::cos(a), s = std::sin(a);
  return {{{c, -s, 0}, {s, c, 0}, {0, 0, 1}}};
}
// Derivatives of the rotations with respect to their angle (radians).
D33 drx(double a) {
  const double c = std::cos(a), s = std::sin(a);
  return {{{0, 0, 0}, {0, -s, -c}, {0, c, -s}}};
}
D33 dry(double a) {
  const double c = std::cos(a), s = std::sin(a);
  return {{{-s, 0, c}, {0, 0, 0}, {-c, 0, -s}}};
}

double dot3(const D3& a, const D3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

D33 mm(const D33& a, const D33& b) {
  D33 r{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) r[i][j] = a[i][0] * b[0][j] + a[i][1] * b[1][j] + a[i][2] * b[2][j];
  return r;
}

// A vector turned about the laboratory Z axis by the angle whose cosine and
// sine are c and s, and its derivative with respect to that angle.
D3 turn_z(double c, double s, const D3& v) { return {c * v[0] - s * v[1], s * v[0] + c * v[1], v[2]}; }
D3 dturn_z(double c, double s, const D3& v) { return {-s * v[0] - c * v[1], c * v[0] - s * v[1], 0.0}; }

// Gauss-Jordan inversion in place of an n x n matrix with unit diagonal
// (column by column), with partial pivoting; false when a pivot vanishes.
bool invert(std::array<double, kMaxPar * kMaxPar>& a, int n) {
  std::array<int, kMaxPar> perm{};
  auto at = [&](int i, int j) -> double& { return a[static_cast<size_t>(i + n * j)]; };
  for (int k = 0; k < n; ++k) {
    int piv = k;
    for (int i = k + 1; i < n; ++i)
      if (std::fabs(at(i, k)) > std::fabs(at(piv, k))) piv = i;
    perm[static_cast<size_t>(k)] = piv;
    if (!(std::fabs(at(piv, k)) > 1e-13)) return false;
    if (piv != k)
      for (int j = 0; j < n; ++j) std::swap(at(k, j), at(piv, j));
    const double d = 1.0 / at(k, k);
    at(k, k) = 1.0;
    for (int j = 0; j < n; ++j) at(k, j) *= d;
    for (int i = 0; i < n; ++i) {
      if (i == k) continue;
      const double f = at(i, k);
      if (f == 0.0) continue;
      at(i, k) = 0.0;
      for (int j = 0; j < n; ++j) at(i, j) -= f * at(k, j);
    }
  }
  for (int k = n - 1; k >= 0; --k) {
    const int piv = perm[static_cast<size_t>(k)];
    if (piv != k)
      for (int i = 0; i < n; ++i) std::swap(at(i, k), at(i, piv));
  }
  return true;
}

// The geometry of one observation at the current parameters.
struct Point {
  D3 X{};
  double dst = 0, R = 0, c2 = 0, DV = 0, sig = 0, RC = 0, u = 0, sgn = 1, yz2 = 0;
};

// u: the point's position across the width in half-widths from the centre
// (+1 at the edge where recording starts for Y >= 0).
bool locate(const D3& X, const RefortBeam& b, double frac, Point& pt) {
  pt.X = X;
  const double d2 = dot3(X, X);
  pt.dst = std::sqrt(d2);
  if (pt.dst <= 0.0) return false;
  pt.c2 = std::max(0.0, d2 - d2 * d2 / 4.0);  // (D* cos(theta))^2
  const double Y = X[1], Z = X[2];
  pt.yz2 = Y * Y + Z * Z;
  if (pt.yz2 > 0.0) {
    const double t1 = b.divv * Y, t2 = b.corr * d2 + b.divh * Z;
    pt.DV = std::sqrt((t1 * t1 + t2 * t2) / pt.yz2);
  } else {
    pt.DV = std::max(b.divh, b.divv);
  }
  pt.sig = rocking_sigma(d2, b.eta, pt.DV, b.disp, b.rlp2);
  if (!(pt.sig > 0.0)) return false;
  pt.RC = 2.0 * kRockSpan * pt.sig;
  pt.R = std::sqrt(1.0 + 2.0 * X[0] + d2);
  double f = frac;
  if (f <= 0.0) f += 1.0;
  pt.u = 1.0 - 2.0 * rocking_position(f);
  pt.sgn = Y >= 0.0 ? 1.0 : -1.0;
  return true;
}

// The statistical weight of an observation whose fraction has the standard
// error sdfrac (0: unit weight). A fraction error df moves the point by
// sigma df / pdf(z) across the sphere (z the point's place on the rocking
// curve in standard deviations), so tail fractions and wide rocking curves
// place their points loosely; the error floor stands for what counting
// statistics do not hold (the rocking curve's departure from the model),
// so that the strongest reflections do not take all the weight. Scaled to
// about 1 for a mid-curve fraction at the floor and a width of kRefAngle.
double stat_weight(const Point& pt, float sdfrac) {
  if (!(sdfrac > 0.0f)) return 1.0;
  constexpr double kFracFloor = 0.02, kRefAngle = 1.0e-3;
  const double z = kRockSpan * pt.u;
  const double pdf = std::exp(-0.5 * z * z);  // relative to its peak
  const double sf = std::sqrt(double(sdfrac) * sdfrac + kFracFloor * kFracFloor);
  const double width = pt.sig / pt.dst;  // the curve's standard deviation as an angle
  return pdf * (kFracFloor / sf) * (kRefAngle / width);
}

double residual_of(const Point& pt) {
  const double e = pt.sgn * 0.5 * pt.RC * pt.u;  // where the fraction puts the point
  return (1.0 - (pt.R - e)) / pt.dst;
}

struct Rotations {
  D33 Rx, Ry, dRx, dRy;
};

Rotations rotations(const std::array<float, 3>& miss) {
  const double ax = miss[0] * kDeg, ay = miss[1] * kDeg;
  return {rx(ax), ry(ay), drx(ax), dry(ay)};
}

// The datum-frame angles (ROTMAT3's order) of an image after a rotation by
// psiy about the laboratory Y axis and psiz about Z (degrees), both taken at
// the spindle angle phi: R' = Rz(-phi) Ry(psiy) Rz(psiz) Rz(phi) R.
void turn_at_phi(std::array<float, 3>& m, double phi, double psiy, double psiz) {
  Mat3 r{};
  ROTMAT3(m[0], m[1], m[2], r);
  const double a = phi * kDeg;
  D33 t = from_mat(r);
  for (const D33& f : {rz(a), rz(psiz * kDeg), ry(psiy * kDeg), rz(-a)}) {
    D33 n{};
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j)
        for (int k = 0; k < 3; ++k) n[i][j] += f[i][k] * t[k][j];
    t = n;
  }
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) el(r, i + 1, j + 1) = static_cast<float>(t[i][j]);
  MATANG(r, m[0], m[1], m[2]);
}

// With `per_image` (pooled images with missetting angles of their own) the
// angles are named as held, in the frame of the first image (PSI angles).
void print_pass(core::Units& u, const RefortResult& r, int pass, float rejlimit, const Crystal& x,
                double wavelength, bool per_image) {
  using core::strf;
  u.msg(" " + std::string(80, '+'));
  u.msgf(" PARAMETER REFINEMENT PASS%3d", pass);
  u.msgf(" Reflections rejected if angular error >%6.2f deg.", rejlimit);
  u.msgf(" Number of reflections rejected: %6d", r.nrej);
  if (per_image) {
    u.msgf(" Sum of (RO-RC)/D*)**2 = %12.8f Rms Resid = %8.3f degrees", r.sumsq, r.rms_deg);
    u.msg("     PSIX      PSIY      PSIZ    Refined ,reciprocal cell parameters");
  } else {
    u.msgf(" Sum of (RO-RC)/D*)SQD = %12.8f Rms residual = %8.3f degrees", r.sumsq, r.rms_deg);
    u.msg("     PHIX      PHIY      PHIZ    Refined ,reciprocal cell parameters");
  }
  auto row = [&](const char* label, const std::vector<double>& v) {
    std::string s = label;
    for (int k = 0; k < 3; ++k) s += strf("%10.3f", v[static_cast<size_t>(k)]);
    for (int k = 3; k < 3 + r.ncell; ++k) s += strf("%10.6f", v[static_cast<size_t>(k)]);
    u.msg(s);
  };
  row("   Old ", r.old_value);
  row(" Shifts", r.total_shift);
  row("   New ", r.new_value);
  row("  S.D. ", r.sd);
  const int nwidth = r.nbeam - r.nrlp;
  if (nwidth > 0) {
    u.msg(nwidth == 1 ? " Mosaic spread" : " DIVH     DIVV (Horizontal and vertical beam divergences)");
    const int b0 = 3 + r.ncell;
    auto brow = [&](const char* label, const std::vector<double>& v) {
      std::string s = label;
      for (int k = b0; k < b0 + nwidth; ++k) s += strf("%8.3f", v[static_cast<size_t>(k)] / kDeg);
      u.msg(s);
    };
    brow("   Old ", r.old_value);
    brow(" Shifts", r.total_shift);
    brow("   New ", r.new_value);
    brow("  S.D. ", r.sd);
  }
  if (r.nrlp > 0) {
    // the variance refined, shown as the standard deviation (units of 1/A x 10^4)
    const auto k = static_cast<size_t>(3 + r.ncell + nwidth);
    auto rms = [wavelength](double v2) { return 1e4 * std::sqrt(std::max(0.0, v2)) / wavelength; };
    u.msgf(" Lattice point extent (rms, 1/A x 10^4)   Old %8.3f   New %8.3f", rms(r.old_value[k]),
           rms(r.new_value[k]));
  }
  u.msgf(" Refined Orientation Angles %10.3f%10.3f%10.3f", r.new_value[0], r.new_value[1], r.new_value[2]);
  u.msgf(" Reciprocal cell parameters %10.6f%10.6f%10.6f%10.4f%10.4f%10.4f", x.RCELL[0], x.RCELL[1],
         x.RCELL[2], x.RCELL[3], x.RCELL[4], x.RCELL[5]);
  list_real_cell(u, x.CELL);
  u.msg(" Orientation Matrix [A] or [UB]          Matrix [U]");
  for (int i = 1; i <= 3; ++i)
    u.msgf(" %10.6f%10.6f%10.6f    %10.6f%10.6f%10.6f", el(x.AMAT, i, 1), el(x.AMAT, i, 2), el(x.AMAT, i, 3),
           el(x.UMAT, i, 1), el(x.UMAT, i, 2), el(x.UMAT, i, 3));
}

// An observation's point at the given parameters, placed on the model (false
// where it cannot be, or for fractions below 0.001).
bool place_observation(const Mat3& amat, const std::array<float, 3>& miss, const RefortBeam& beam,
                       const PostrefObs& ob, Point& pt) {
  if (ob.frac < 0.001f) return false;
  const Rotations r = rotations(miss);
  const D33 A = from_mat(amat);
  const D3 h{double(ob.h), double(ob.k), double(ob.l)};
  const D3 X = mv(rz((ob.phi + miss[2]) * kDeg), mv(r.Ry, mv(r.Rx, mv(A, h))));
  return locate(X, beam, ob.frac, pt);
}
}  // namespace

double refort_residual(const Mat3& amat, const std::array<float, 3>& miss, const RefortBeam& beam,
                       const PostrefObs& ob, bool& used) {
  Point pt;
  used = place_observation(amat, miss, beam, ob, pt);
  return used ? residual_of(pt) : 0.0;
}

double refort_fraction(const Mat3& amat, const std::array<float, 3>& miss, const RefortBeam& beam,
                       const PostrefObs& ob, double& dst2, bool& used) {
  Point pt;
  used = place_observation(amat, miss, beam, ob, pt);
  dst2 = used ? pt.dst * pt.dst : 0.0;
  if (!used) return 0.0;
  // the residual is 0 where sgn (RC / 2) u = R - 1: u at the point's own
  // distance from the sphere, and the fraction recorded there
  const double uc = (pt.R - 1.0) / (pt.sgn * 0.5 * pt.RC);
  return rocking_fraction(0.5 * (1.0 - uc));
}

void list_real_cell(core::Units& u, const Cell& c) {
  u.msgf(" Real cell parameters %10.4f%10.4f%10.4f%10.4f%10.4f%10.4f", c[0], c[1], c[2], c[3], c[4], c[5]);
}

void refort_pass(core::Units& u, Crystal& x, float wavelength, std::array<float, 3>& miss,
                 RefortBeam& beam, std::span<const PostrefObs> obs, int pass, float& rejlimit,
                 bool print, RefortResult& out, bool fix_phix,
                 std::span<std::array<float, 3>> others, int max_cycles) {
  out = RefortResult{};
  const int ncycles = max_cycles > 0 ? std::min(max_cycles, kMaxCycles) : kMaxCycles;
  const int nother = std::min(static_cast<int>(others.size()), (kMaxPar - 11) / 2);
  const bool cells = pass >= 2;
  out.ncell = cells ? static_cast<int>(std::count(x.LCON.begin(), x.LCON.end(), -1)) : 0;
  out.nbeam = (pass >= 2) ? (beam.mode == 1 ? 1 : beam.mode == 2 ? 2 : 0) : 0;
  out.nrlp = out.nbeam > 0 && beam.refine_rlp ? 1 : 0;
  out.nbeam += out.nrlp;
  const int nwidth = out.nbeam - out.nrlp;
  const int e0 = 3 + out.ncell + out.nbeam;  // first angle of the further images
  const int np = e0 + 2 * nother;
  out.npar = np;
  auto params = [&]() {
    std::vector<double> v{miss[0], miss[1], miss[2]};
    for (int k = 0; k < 6; ++k)
      if (cells && x.LCON[static_cast<size_t>(k)] == -1) v.push_back(x.RCELL[static_cast<size_t>(k)]);
    if (nwidth == 1) v.push_back(beam.eta);
    if (nwidth == 2) {
      v.push_back(beam.divh);
      v.push_back(beam.divv);
    }
    if (out.nrlp > 0) v.push_back(beam.rlp2);
    for (int i = 0; i < nother; ++i) {
      v.push_back(others[static_cast<size_t>(i)][1]);
      v.push_back(others[static_cast<size_t>(i)][2]);
    }
    return v;
  };
  out.old_value = params();
  out.total_shift.assign(static_cast<size_t>(np), 0.0);
  std::array<double, kMaxPar * kMaxPar> N{};
  std::array<double, kMaxPar> B{}, der{};
  std::array<double, kMaxPar * kMaxPar> Ninv{};
  MatDerivs dA{};
  std::vector<float> freecell;
  // With the angle about X held, each image's angles are refined about the
  // laboratory Y and Z axes at its own spindle angle: far from phi 0 the
  // datum-frame Y axis turns towards the beam, about which the fractions say
  // nothing. The shifts are carried back to the image's datum angles at the
  // mean phi of its observations.
  const bool own_axes = fix_phix;
  std::vector<double> phisum;
  std::vector<int> phin;
  for (int cycle = 1; cycle <= ncycles; ++cycle) {
    out.ncycles = cycle;
    // the current A and its derivatives with respect to the free cell parameters
    freecell.clear();
    for (int k = 0; k < 6; ++k)
      if (x.LCON[static_cast<size_t>(k)] == -1) freecell.push_back(x.RCELL[static_cast<size_t>(k)]);
    MATSET(u, x, freecell, cells ? 1 : 0, 0, dA);
    const D33 A = from_mat(x.AMAT);
    std::array<D33, 6> dAd{};
    for (int k = 0; k < out.ncell; ++k) dAd[static_cast<size_t>(k)] = from_mat(dA[static_cast<size_t>(k)]);
    // Each image's products of its fixed rotations with A (and with the
    // derivatives of A, Rx and Ry), formed once a cycle: an observation then
    // takes one matrix-vector product per derivative, turned about Z by its
    // own phi.
    struct ImageMats {
      D33 MA, dXA, dYA;          // Ry Rx A, Ry dRx A, dRy Rx A
      std::array<D33, 6> MdA{};  // Ry Rx dA/dp for the free cell parameters
    };
    std::vector<ImageMats> mats;
    std::vector<float> zmiss{miss[2]};
    auto add_image = [&](const Rotations& r) {
      ImageMats m;
      const D33 M = mm(r.Ry, r.Rx);
      m.MA = mm(M, A);
      m.dXA = mm(mm(r.Ry, r.dRx), A);
      m.dYA = mm(mm(r.dRy, r.Rx), A);
      for (int k = 0; k < out.ncell; ++k) m.MdA[static_cast<size_t>(k)] = mm(M, dAd[static_cast<size_t>(k)]);
      mats.push_back(m);
    };
    add_image(rotations(miss));
    for (int i = 0; i < nother; ++i) {
      const auto& m = others[static_cast<size_t>(i)];
      add_image(rotations({own_axes ? m[0] : miss[0], m[1], m[2]}));
      zmiss.push_back(m[2]);
    }
    phisum.assign(static_cast<size_t>(nother + 1), 0.0);
    phin.assign(static_cast<size_t>(nother + 1), 0);
    N.fill(0.0);
    B.fill(0.0);
    double S = 0.0, SW = 0.0;  // sums of squared residuals, unweighted and weighted
    int nused = 0, nrej = 0;
    // DEBUG POST lists the rejected observations, DEBUG REFR those of the
    // further pooled images with their parameters (up to the levels)
    const bool dbg_rej = u.debug(DEBUG_POSTREFL), dbg_img = u.debug(DEBUG_REFRT1) && nother > 0;
    int nlisted_rej = 0, nlisted_img = 0;
    int iobs = 0;
    for (const PostrefObs& ob : obs) {
      ++iobs;
      if (ob.frac < 0.001f) continue;
      const int img = ob.img >= 0 && ob.img <= nother ? ob.img : 0;
      const ImageMats& im = mats[static_cast<size_t>(img)];
      const D3 h{double(ob.h), double(ob.k), double(ob.l)};
      const double az = (ob.phi + zmiss[static_cast<size_t>(img)]) * kDeg;
      const double cz = std::cos(az), sz = std::sin(az);
      const D3 yxa = mv(im.MA, h);
      const D3 X = turn_z(cz, sz, yxa);
      Point pt;
      if (!locate(X, beam, ob.frac, pt)) continue;
      const double res = residual_of(pt);
      if (std::fabs(res) / kDeg >= rejlimit) {
        ++nrej;
        if (dbg_rej && nlisted_rej < u.DEBUGLEVEL[DEBUG_POSTREFL]) {
          if (nlisted_rej++ == 0) u.msg(" H   K   L   ANGERR(degrees)");
          u.msgf("%4d%4d%4d%10.3f", ob.h, ob.k, ob.l, res / kDeg);
        }
        continue;
      }
      ++nused;
      S += res * res;
      const double w = ob.weight * stat_weight(pt, ob.sdfrac);
      SW += res * res * w * w;
      // derivative of R' / D* for a change dX of the point
      auto dpos = [&](const D3& dX) { return (dot3(X, dX) + dX[0]) / pt.R / pt.dst * w; };
      std::fill(der.begin(), der.begin() + np, 0.0);
      der[0] = dpos(turn_z(cz, sz, mv(im.dXA, h)));
      // the angles about Y and Z: the common ones, or those of the observation's image
      const size_t ay = img == 0 ? 1 : static_cast<size_t>(e0 + 2 * (img - 1));
      if (dbg_img && img > 0 && cycle == 1 && nlisted_img++ < u.DEBUGLEVEL[DEBUG_REFRT1])
        u.msgf(" Reflection%6d Parameter %3d Pointer%3d  This phi%9.3f", iobs, static_cast<int>(ay) + 1, img,
               static_cast<double>(ob.phi));
      der[ay] = own_axes ? dpos({X[2], 0.0, -X[0]}) : dpos(turn_z(cz, sz, mv(im.dYA, h)));
      phisum[static_cast<size_t>(img)] += ob.phi;
      ++phin[static_cast<size_t>(img)];
      der[img == 0 ? 2 : ay + 1] = dpos(dturn_z(cz, sz, yxa));
      for (int k = 0; k < out.ncell; ++k)
        der[static_cast<size_t>(3 + k)] = dpos(turn_z(cz, sz, mv(im.MdA[static_cast<size_t>(k)], h)));
      const int b0 = 3 + out.ncell;
      // R' = R - sign(Y) (RC/2) u with RC = 2 kRockSpan sigma: the beam
      // widths enter through the rocking curve's variance; fac is the
      // derivative of R' / D* with respect to that variance
      const double fac = -pt.sgn * 0.5 * kRockSpan * pt.u / (pt.sig * pt.dst) * w;
      const double fw = fac * 2.0 * pt.c2 / kFwhm2PerVar;  // times a width for its own term
      if (nwidth == 1) der[static_cast<size_t>(b0)] = fw * beam.eta;
      if (nwidth == 2) {
        const double dv = pt.DV > 0.0 && pt.yz2 > 0.0 ? pt.DV : 1.0;
        der[static_cast<size_t>(b0)] = fw * pt.DV * beam.divh * X[2] * X[2] / (pt.yz2 * dv);
        der[static_cast<size_t>(b0 + 1)] = fw * pt.DV * beam.divv * X[1] * X[1] / (pt.yz2 * dv);
      }
      if (out.nrlp > 0) der[static_cast<size_t>(b0 + nwidth)] = fac;
      // the weight scales the residual as it scales the derivatives; only
      // the common parameters and the observation's own image's two angles
      // have derivatives, so only those terms are summed (the others are 0)
      // (N is symmetric: its upper triangle is summed here, column by
      // column, and mirrored below)
      const double wres = res * w;
      for (int j = 0; j < e0; ++j) {
        const double dj = der[static_cast<size_t>(j)];
        B[static_cast<size_t>(j)] += wres * dj;
        double* col = &N[static_cast<size_t>(np * j)];
        for (int i = 0; i <= j; ++i) col[i] += der[static_cast<size_t>(i)] * dj;
      }
      if (img > 0)
        for (int j = static_cast<int>(ay); j <= static_cast<int>(ay) + 1; ++j) {
          const double dj = der[static_cast<size_t>(j)];
          B[static_cast<size_t>(j)] += wres * dj;
          double* col = &N[static_cast<size_t>(np * j)];
          for (int i = 0; i < e0; ++i) col[i] += der[static_cast<size_t>(i)] * dj;
          for (int i = static_cast<int>(ay); i <= j; ++i) col[i] += der[static_cast<size_t>(i)] * dj;
        }
    }
    for (int j = 0; j < np; ++j)
      for (int i = 0; i < j; ++i) N[static_cast<size_t>(j + np * i)] = N[static_cast<size_t>(i + np * j)];
    out.nused = nused;
    out.nrej = nrej;
    out.sumsq = S;
    const int nfree = fix_phix ? np - 1 : np;
    if (fix_phix) {
      for (int j = 0; j < np; ++j) N[static_cast<size_t>(np * j)] = N[static_cast<size_t>(j)] = 0.0;
      N[0] = 1.0;
      B[0] = 0.0;
    }
    if (nused <= nfree) {
      out.status = RefortStatus::fewer_data;
      return;
    }
    // invert N, scaled to unit diagonal, in double precision: a missetting
    // angle about an axis near the beam is only weakly determined by the
    // fractions, and single precision would lose it altogether
    std::array<double, kMaxPar> scale{};
    for (int i = 0; i < np; ++i) {
      const double d = N[static_cast<size_t>(i + np * i)];
      scale[static_cast<size_t>(i)] = d > 0.0 ? 1.0 / std::sqrt(d) : 1.0;
    }
    for (int i = 0; i < np; ++i)
      for (int j = 0; j < np; ++j)
        Ninv[static_cast<size_t>(i + np * j)] =
            N[static_cast<size_t>(i + np * j)] * scale[static_cast<size_t>(i)] * scale[static_cast<size_t>(j)];
    if (!invert(Ninv, np)) {
      out.status = RefortStatus::singular;
      return;
    }
    const double M = S / nused;
    out.rms_deg = std::sqrt(M) / kDeg;
    rejlimit = std::min(rejlimit, static_cast<float>(3.0 * out.rms_deg));
    out.shift.assign(static_cast<size_t>(np), 0.0);
    out.sd.assign(static_cast<size_t>(np), 0.0);
    bool more = false;
    for (int i = 0; i < np; ++i) {
      double s = 0.0;
      for (int j = 0; j < np; ++j)
        s += Ninv[static_cast<size_t>(i + np * j)] * scale[static_cast<size_t>(j)] * B[static_cast<size_t>(j)];
      s *= scale[static_cast<size_t>(i)];
      double diag = Ninv[static_cast<size_t>(i + np * i)] * scale[static_cast<size_t>(i)] * scale[static_cast<size_t>(i)];
      if (diag <= 0.0) {
        u.msg(" *** Ill determined normal matrix ***");
        diag = 1.0e-7;
      }
      double sd = (fix_phix && i == 0) ? 0.0 : std::sqrt(diag * SW / (nused - nfree));
      // (the lattice point's variance held at 0 cannot take a shift below it)
      const bool held = out.nrlp > 0 && i == 3 + out.ncell + nwidth && beam.rlp2 <= 0.0 && s < 0.0;
      if (sd > 0.0 && std::fabs(s / sd) > 0.1 && !held) more = true;
      // angles to degrees: the missetting angles and the cell angles
      bool angle = i < 3 || i >= e0;
      if (i >= 3 && i < 3 + out.ncell) {
        int n = 0;
        for (int k = 0; k < 6; ++k)
          if (x.LCON[static_cast<size_t>(k)] == -1 && n++ == i - 3) angle = k >= 3;
      }
      if (angle) {
        s /= kDeg;
        sd /= kDeg;
      }
      out.shift[static_cast<size_t>(i)] = s;
      out.sd[static_cast<size_t>(i)] = sd;
      out.total_shift[static_cast<size_t>(i)] += s;
    }
    // apply the full shifts
    if (own_axes) {
      auto mean_phi = [&](int img) {
        const size_t k = static_cast<size_t>(img);
        return phin[k] > 0 ? phisum[k] / phin[k] : 0.0;
      };
      turn_at_phi(miss, mean_phi(0), out.shift[1], out.shift[2]);
      for (int i = 0; i < nother; ++i)
        turn_at_phi(others[static_cast<size_t>(i)], mean_phi(i + 1), out.shift[static_cast<size_t>(e0 + 2 * i)],
                    out.shift[static_cast<size_t>(e0 + 2 * i + 1)]);
    } else {
      for (int k = 0; k < 3; ++k) miss[static_cast<size_t>(k)] += static_cast<float>(out.shift[static_cast<size_t>(k)]);
      for (int i = 0; i < nother; ++i) {
        auto& m = others[static_cast<size_t>(i)];
        m[1] += static_cast<float>(out.shift[static_cast<size_t>(e0 + 2 * i)]);
        m[2] += static_cast<float>(out.shift[static_cast<size_t>(e0 + 2 * i + 1)]);
      }
    }
    if (cells) {
      int n = 0;
      for (int k = 0; k < 6; ++k)
        if (x.LCON[static_cast<size_t>(k)] == -1)
          x.RCELL[static_cast<size_t>(k)] += static_cast<float>(out.shift[static_cast<size_t>(3 + n++)]);
      freecell.clear();
      for (int k = 0; k < 6; ++k)
        if (x.LCON[static_cast<size_t>(k)] == -1) freecell.push_back(x.RCELL[static_cast<size_t>(k)]);
      MATSET(u, x, freecell, 1, 0, dA);
      RECCELL(x.CELL, x.RCELL, wavelength);
    }
    const int b0 = 3 + out.ncell;
    // the mosaic spread moves at most to half or twice its value a cycle:
    // where it trades against the lattice points' extent (a long-tailed
    // spread) a shift as large as its own error could otherwise take it to
    // nothing in one cycle, and the next images' predictions with it
    if (nwidth == 1) {
      const double eta0 = beam.eta;
      const double eta1 = std::fabs(eta0 + out.shift[static_cast<size_t>(b0)]);
      beam.eta = eta0 > 0.0 ? std::clamp(eta1, 0.5 * eta0, 2.0 * eta0) : eta1;
    }
    if (nwidth == 2) {
      beam.divh += out.shift[static_cast<size_t>(b0)];
      beam.divv += out.shift[static_cast<size_t>(b0 + 1)];
    }
    // the variance stays positive
    if (out.nrlp > 0) beam.rlp2 = std::max(0.0, beam.rlp2 + out.shift[static_cast<size_t>(b0 + nwidth)]);
    if (!more) break;
  }
  out.new_value = params();
  // the angles' shifts as they came out in the datum frame
  if (own_axes)
    for (int i = 0; i < np; ++i)
      if (i < 3 || i >= e0) out.total_shift[static_cast<size_t>(i)] = out.new_value[static_cast<size_t>(i)] - out.old_value[static_cast<size_t>(i)];
  if (print) print_pass(u, out, pass, rejlimit, x, wavelength, !others.empty());
}

void REFORT(core::Program& p, RefortBeam& beam, std::span<const PostrefObs> obs, int pass,
            float& rejlimit, bool print, RefortResult& out, bool fix_phix,
            std::span<std::array<float, 3>> others) {
  auto& o = p.block<Orient>();
  std::array<float, 3> miss{o.PHIX, o.PHIY, o.PHIZ};
  refort_pass(p.units, p.block<Crystal>(), p.block<RotPar>().WAVELENGTH, miss, beam, obs, pass,
              rejlimit, print, out, fix_phix, others);
  if (out.status != RefortStatus::ok) {
    auto& u = p.units;
    if (out.status == RefortStatus::fewer_data)
      u.msg(" ***  Fewer data than parameters ***");
    else
      u.msg(" Singular equations");
    for (const char* line :
         {" There is insufficient data to refine all the parameters.",
          " This may be because the mosaic spread is far too small, (check the refined",
          " beam parameters, and use them with USEBEAM), or because there are too few",
          " images: increase WIDTH or ADD on the POSTREF keyword, or FIX some or all",
          " of the cell parameters."}) {
      u.msg(line);
      u.brief_line(line);
    }
    // one image whose pool the data cannot determine (a weak, finely sliced
    // image with few usable fractions) keeps its parameters; stopping there
    // would lose the rest of the run
    u.msg(" This image is not post-refined: its missetting angles, cell and beam parameters are kept.");
    return;
  }
  o.PHIX = miss[0];
  o.PHIY = miss[1];
  o.PHIZ = miss[2];
}

}  // namespace rav::geometry
