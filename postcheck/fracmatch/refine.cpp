// Orientation, cell and beam refinement from observed partial fractions:
// linear least squares on the angular distance of each reflection from the
// Ewald sphere, the distance expected from its partial fraction taken off.
// refort refines the missetting angles PHIX, PHIY, PHIZ (several groups of
// spindle angles); refrt1 the laboratory angles PSIY, PSIZ about the mean
// spindle angle, PSIX held (one group, where a rotation about the beam is
// not seen).
//
// Frames: the beam runs along the first axis, the spindle along the third;
// the Ewald sphere has radius 1 (reciprocal lengths times the wavelength)
// and its centre at (-1, 0, 0).
#include <algorithm>
#include <cmath>
#include <iostream>

#include "fortran_format.hpp"
#include "fracmatch.hpp"
#include "mat3d.hpp"
#include "ravelt/core/units.hpp"
#include "ravelt/geometry/cell.hpp"
#include "ravelt/geometry/matrix.hpp"

namespace kyp::fracmatch {

namespace {

using M3 = kyp::M3d;
using V3 = kyp::V3d;
using kyp::mul;
using kyp::rot;

// The index turns from m[i + 3j] to r[i][j], and the floats widen to double for the sums in
// refine.
M3 from_col(const rav::geometry::Mat3& m) {
  M3 r{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) r[i][j] = m[static_cast<std::size_t>(i + 3 * j)];
  return r;
}
// Selects the model that refine works with. cycles caps the ordinary cycles of a pass; the final
// printing cycle of pass 2 comes on top.
struct Mode {
  bool psi;  // refrt1
  const char* name;
  int cycles;
};

void negative_root(const Out& out, const char* what, const Mode& m, double v) {
  out.t(fortran_fmt("(1X,A,' FROM ',A,' = ',F20.10)", std::string(what), std::string(m.name), v));
}

void check_cos(float c, const char* angle) {
  // Below this size the division by the cosine in phtops or pstoph has no usable result, so the
  // program stops instead.
  if (std::fabs(c) < 1e-6f) {
    std::cout << " *** cos " << angle << " is zero: the angle conversion is undefined\n";
    throw FracStop("", 1);
  }
}

// Each cycle builds the normal equations from the current angles and cell, inverts them, applies
// the shifts to r and tests convergence. Pass 1 returns once converged or out of cycles; pass 2
// then runs one more full cycle with printing on, which also applies its shifts. Orientation
// angles are in degrees in r.phi and in radians in the equations.
void refine(Refinement& r, int blnk, const Out& out, const Mode& m) {
  const double dtor = std::atan(1.0) * 4.0 / 180.0;
  const int nang_or = m.psi ? 2 : 3;
  const int ncell = static_cast<int>(r.cellpar.size());
  const int npstor = ncell + nang_or;
  // The parameter order is the same throughout: orientation angles, free cell values, beam values.
  // With refort, two free cell values and nbeam 1, pass 1 solves for 3 parameters and pass 2 for 3
  // + 2 + 1 = 6.
  const int npar = blnk == 1 ? nang_or : npstor;
  const int nbeam = blnk == 2 ? r.nbeam : 0;
  const int nnp = npar + nbeam;
  const bool full_print = r.prin > 0;
  auto ptb = [&](const std::string& s) { out.ptb(s); };
  if (full_print)
    ptb(fortran_fmt("(1X,16('+++++'),/,/,10X,'PARAMETER REFINEMENT PASS',I3)", blnk));
  else if (blnk == 2)
    ptb(fortran_fmt("(1X,16('+++++'),/,/,10X,'PARAMETER REFINEMENT PASS',I3)", blnk));
  // avphi: the mean of the first spindle angle and the next different one
  double avphi = r.refl.empty() ? 0.0 : r.refl[0].phi;
  if (m.psi)
    for (const Refl& e : r.refl)
      if (e.phi != r.refl[0].phi) {
        avphi = 0.5 * (r.refl[0].phi + e.phi);
        break;
      }
  const float cavp = static_cast<float>(std::cos(avphi * dtor)),
              savp = static_cast<float>(std::sin(avphi * dtor));
  rav::core::Units units;
  rav::geometry::MatDerivs dA{};
  bool last = false;
  const char* heading = m.psi ? "PSIX      PSIY      PSIZ    Refined ,reciprocal ce"
                              : "PHIX      PHIY      PHIZ    Refined ,reciprocal ce";
  for (int ncyc = 1;; ++ncyc) {
    // step 2
    std::vector<float> normal(static_cast<std::size_t>(nnp * nnp), 0.0f);
    std::vector<double> rhs(static_cast<std::size_t>(nnp), 0.0);
    std::vector<double> nd(static_cast<std::size_t>(nnp * nnp), 0.0);
    // Has to be repeated in each cycle, because pass 2 changes cellpar at the end of a cycle and
    // the code below reads AMAT and dA.
    rav::geometry::MATSET(units, r.x, r.cellpar, 1, 0, dA);
    double sigrsq = 0;
    int nang = 0, krej = 0;
    if (full_print || last)
      ptb(fortran_fmt("(/,' Reflections rejected if angular error >',F6.2,' deg.',/)", r.rejlim));
    if (full_print) ptb(fortran_fmt("(/,7X,'H   K   L   ANGERR(degrees)  ')"));
    std::array<float, 3> psi{};
    if (m.psi) {
      const float cx = cosd(r.phi[0]), cy = cosd(r.phi[1]);
      check_cos(cx, "PHIX");
      // r.phi is the state kept between cycles, so the laboratory angles are worked out afresh
      // here and turned back by pstoph after the shifts, with the same avphi both ways.
      psi = phtops(cx, sind(r.phi[0]), cy, sind(r.phi[1]), cosd(r.phi[2]), sind(r.phi[2]), cavp,
                   savp);
    }
    const M3 UB = from_col(r.x.AMAT);
    std::array<M3, 6> dUB;
    for (int j = 0; j < ncell; ++j)
      dUB[static_cast<std::size_t>(j)] = from_col(dA[static_cast<std::size_t>(j)]);
    std::vector<double> DR(static_cast<std::size_t>(nnp));
    for (const Refl& e : r.refl) {
      const V3 h{double(e.h), double(e.k), double(e.l)};
      // the rotations of the model and their derivatives
      std::vector<M3> Ms;  // [0] the model, then one per angle parameter
      if (m.psi) {
        // The spindle turn acts on the crystal first and the laboratory rotations follow it. PSIX
        // gets no derivative matrix, which keeps it out of the fit.
        const M3 rx = rot(0, psi[0] * dtor), ry = rot(1, psi[1] * dtor), rz = rot(2, psi[2] * dtor);
        const M3 rp = rot(2, e.phi * dtor);
        Ms.push_back(mul(mul(mul(rz, ry), rx), rp));
        Ms.push_back(mul(mul(mul(rz, rot(1, psi[1] * dtor, true)), rx), rp));
        Ms.push_back(mul(mul(mul(rot(2, psi[2] * dtor, true), ry), rx), rp));
      } else {
        // The spindle angle and PHIZ share an axis, so they add up to one rotation.
        const double px = r.phi[0] * dtor, py = r.phi[1] * dtor, pz = (e.phi + r.phi[2]) * dtor;
        const M3 rx = rot(0, px), ry = rot(1, py), rz = rot(2, pz);
        Ms.push_back(mul(mul(rz, ry), rx));
        Ms.push_back(mul(mul(rz, ry), rot(0, px, true)));
        Ms.push_back(mul(mul(rz, rot(1, py, true)), rx));
        Ms.push_back(mul(mul(rot(2, pz, true), ry), rx));
      }
      const V3 x = mul(Ms[0], mul(UB, h));
      const double xx = x[0], yy = x[1], zz = x[2];
      const double d2 = xx * xx + yy * yy + zz * zz;
      // every square root and arcsine is checked: a reflection that needs
      // the root of a negative is reported and left out of this cycle
      const double a_costh = 1 - d2 / 4, a_rc = 2 * xx + 1 + d2, yz = yy * yy + zz * zz;
      if (a_costh < 0) {
        negative_root(out, "COSTH", m, a_costh);
        ++krej;
        continue;
      }
      // dst and yz are divisors further down, so zero is turned away along with negatives.
      if (d2 <= 0 || yz <= 0) {
        negative_root(out, d2 <= 0 ? "DST" : "DIVERG", m, d2 <= 0 ? d2 : yz);
        ++krej;
        continue;
      }
      if (a_rc < 0) {
        negative_root(out, "RC", m, a_rc);
        ++krej;
        continue;
      }
      const double costh = std::sqrt(a_costh), dst = std::sqrt(d2);
      double eh = r.gamh * zz;
      if (r.synch) eh += r.corrdisp * d2;
      const double ev = r.gamv * yy;
      // A root-mean-square blend of the two divergences, weighted by yy and zz: with gamh = gamv
      // and no correlated term it reduces to that common value.
      const double diverg = std::sqrt((ev * ev + eh * eh) / yz);
      const double twoeps = dst * ((diverg + r.eta) * costh + r.disp * dst / 2);
      const double p = e.p;
      double am;
      // The sign of p and the side given by yy decide between the fraction and its complement: p =
      // 0.3 gives 0.3 for yy >= 0 and 0.7 for yy < 0, and p = -0.3 gives the reverse.
      if (yy < 0)
        am = p < 0 ? -p : 1 - p;
      else
        am = p < 0 ? p + 1 : p;
      const double fm = 1 - 2 * am;
      // A |p| above 1 ends here, for instance p = 1.2 with yy >= 0 and fm = -1.4, where asin has
      // no value.
      if (std::fabs(fm) > 1) {
        negative_root(out, "FM", m, fm);
        ++krej;
        continue;
      }
      const double asinfm = std::asin(fm);
      // The correction runs from -twoeps/2 at am = 0 to +twoeps/2 at am = 1 and vanishes at am =
      // 0.5, so a half-recorded reflection is expected with its point on the sphere itself.
      const double rc = std::sqrt(a_rc) - asinfm * twoeps / M_PI;
      const double dang = (1 - rc) / dst;
      const double ang = dang / dtor;
      // Written as a negated less-than so that a NaN angle is rejected too.
      if (!(std::fabs(ang) < r.rejlim)) {
        if (full_print) ptb(fortran_fmt("(4X,3I4,F7.2)", e.h, e.k, e.l, ang));
        ++krej;
        continue;
      }
      sigrsq += dang * dang;
      ++nang;
      const double w = e.w;
      // derivatives of the angle parameters, then of the cell parameters
      int j = 0;
      for (std::size_t a = 1; a < Ms.size(); ++a, ++j) {
        const V3 xp = mul(Ms[a], mul(UB, h));
        // Differentiating the squared distance gives the change of rc as (x . x' + x'[0]) / rc;
        // dst is unchanged by a rotation. dang falls as rc grows, so the solved shifts are added
        // to the parameters, not subtracted.
        DR[static_cast<std::size_t>(j)] =
            ((xp[0] * xx + xp[1] * yy + xp[2] * zz) + xp[0]) / rc / dst * w;
      }
      if (blnk == 2)
        for (int c = 0; c < ncell; ++c, ++j) {
          const V3 xp = mul(Ms[0], mul(dUB[static_cast<std::size_t>(c)], h));
          DR[static_cast<std::size_t>(j)] =
              ((xp[0] * xx + xp[1] * yy + xp[2] * zz) + xp[0]) / rc / dst * w;
        }
      if (nbeam > 0) {
        // rc contains -asinfm * twoeps / pi, and in twoeps both eta and diverg are multiplied by
        // dst * costh. Dividing by dst leaves term * costh, so one expression serves for eta and
        // for a single divergence.
        const double term = -asinfm / M_PI;
        if (nbeam == 1) {
          DR[static_cast<std::size_t>(npar)] = term * costh * w;
        } else {
          DR[static_cast<std::size_t>(npar)] = term * costh * r.gamh * zz * zz / yz / diverg * w;
          DR[static_cast<std::size_t>(npar + 1)] =
              term * costh * r.gamv * yy * yy / yz / diverg * w;
        }
      }
      for (int a = 0; a < nnp; ++a) {
        // DR already holds one factor w, so both sides of the equations carry w squared.
        rhs[static_cast<std::size_t>(a)] += dang * DR[static_cast<std::size_t>(a)] * w;
        for (int b = 0; b < nnp; ++b)
          nd[static_cast<std::size_t>(a + nnp * b)] +=
              DR[static_cast<std::size_t>(a)] * DR[static_cast<std::size_t>(b)];
      }
    }
    // step 4
    if (nang <= nnp) {
      ptb(" ***  Fewer data than parameters ***\n");
      throw FracStop("", 1);
    }
    for (std::size_t i = 0; i < nd.size(); ++i) normal[i] = static_cast<float>(nd[i]);
    float det = 0;
    std::vector<int> l(static_cast<std::size_t>(nnp)), mm(static_cast<std::size_t>(nnp));
    // normal goes in as the matrix and comes back as its inverse, from which the shifts and
    // standard deviations are taken.
    rav::geometry::MINVN(normal, nnp, det, l, mm);
    if (det == 0) {
      ptb("\n      Singular equations \n");
      throw FracStop("", 1);
    }
    // step 5
    std::vector<double> shift(static_cast<std::size_t>(nnp), 0.0),
        sig(static_cast<std::size_t>(nnp));
    for (int a = 0; a < nnp; ++a)
      for (int b = 0; b < nnp; ++b)
        shift[static_cast<std::size_t>(a)] +=
            normal[static_cast<std::size_t>(a + nnp * b)] * rhs[static_cast<std::size_t>(b)];
    const double rms = std::sqrt(sigrsq / nang) / dtor;
    r.rms = static_cast<float>(rms);
    // Within refine the limit can tighten but never widen: an rms of 0.05 brings 0.6 down to 0.15
    // for the next cycle, and the value stays in r for the second pass.
    if (3 * rms < r.rejlim) r.rejlim = static_cast<float>(3 * rms);
    for (int a = 0; a < nnp; ++a) {
      double v = normal[static_cast<std::size_t>(a + nnp * a)];
      // This floor keeps the root real, and the one below keeps sig above zero, since the
      // convergence test divides by it.
      if (!(v > 0)) v = 1e-7;
      sig[static_cast<std::size_t>(a)] = std::sqrt(v * sigrsq / (nang - nnp));
      if (!(sig[static_cast<std::size_t>(a)] > 0)) sig[static_cast<std::size_t>(a)] = 1e-7;
    }
    const bool show = full_print || last;
    if (show) {
      ptb(fortran_fmt("(' Number of reflections rejected: ',I5)", krej));
      ptb(fortran_fmt(
          m.psi ? "(' Sum of (RO-RC)/D*)**2 = ',F12.8,' Rms Resid = ',F8.3,' degrees')"
                : "(' Sum of (RO-RC)/D*)SQD = ',F12.8,' Rms residual = ',F8.3,' degrees')",
          sigrsq, rms));
    }
    // step 6: angles and the angular cell parameters in degrees
    std::vector<double> shd = shift, sgd = sig;
    for (int a = 0; a < nang_or; ++a) {
      shd[static_cast<std::size_t>(a)] /= dtor;
      sgd[static_cast<std::size_t>(a)] /= dtor;
    }
    if (blnk == 2)
      for (int c = 0; c < ncell; ++c)
        if (r.cellidx[static_cast<std::size_t>(c)] >= 3) {
          shd[static_cast<std::size_t>(nang_or + c)] /= dtor;
          sgd[static_cast<std::size_t>(nang_or + c)] /= dtor;
        }
    auto row = [&](const char* label, const std::array<float, 3>& ang,
                   const std::vector<float>& cp) {
      std::vector<FortranValue> v{std::string(label)};
      for (float a : ang) v.emplace_back(static_cast<double>(a));
      for (float c : cp) v.emplace_back(static_cast<double>(c));
      return fortran_write("(A,3F10.3,3F10.6,3F10.4)", v);
    };
    auto shift_row = [&](const char* label, const std::vector<double>& s) {
      std::vector<FortranValue> v{std::string(label)};
      for (int a = 0; a < npar; ++a) v.emplace_back(s[static_cast<std::size_t>(a)]);
      // PSIX has no shift, so its column is left blank. The label "  S.D." has six characters and
      // " Shifts" seven, hence 11X and 10X: in both rows the next number starts after column 17.
      if (m.psi)
        return fortran_write(std::string("(A,") +
                                 (label[2] == 'S' && label[3] == '.' ? "11X" : "10X") +
                                 ",2F10.3,3F10.6,3F10.4)",
                             v);
      return fortran_write("(A,3F10.3,3F10.6,3F10.4)", v);
    };
    const std::array<float, 3> old_ang = m.psi ? psi : r.phi;
    if (show) {
      ptb(fortran_fmt("(/,11X,A,'ll parameters')", std::string(heading)));
      ptb(row("   Old ", old_ang, r.cellpar));
      ptb(shift_row(" Shifts", shd));
    }
    // apply
    std::array<float, 3> new_ang = old_ang;
    if (m.psi) {
      // Entry 0 is the shift of PSIY, as PSIX is held.
      new_ang[1] += static_cast<float>(shd[0]);
      new_ang[2] += static_cast<float>(shd[1]);
    } else {
      for (int a = 0; a < 3; ++a)
        new_ang[static_cast<std::size_t>(a)] +=
            static_cast<float>(shd[static_cast<std::size_t>(a)]);
    }
    if (blnk == 2)
      for (int c = 0; c < ncell; ++c)
        r.cellpar[static_cast<std::size_t>(c)] +=
            static_cast<float>(shd[static_cast<std::size_t>(nang_or + c)]);
    if (m.psi) {
      check_cos(cosd(new_ang[0]), "PSIX");
      r.phi = pstoph(new_ang[0], new_ang[1], new_ang[2], static_cast<float>(avphi));
    } else {
      r.phi = new_ang;
    }
    // The orientation and cell angles are in degrees here, the beam entries still in radians.
    r.sig.assign(sgd.begin(), sgd.end());
    if (show) {
      ptb(row("   New ", new_ang, r.cellpar));
      ptb(m.psi ? shift_row("  S.D.", sgd) : shift_row("  S.D. ", sgd));
    }
    // step 7: the beam parameters
    auto beam_heading = [&] {
      if (r.synch && nbeam == 1) return std::string(m.psi ? "(/,9X,'ETA')" : "(/,10X,'ETA')");
      if (nbeam == 1) return std::string("(/,10X,'GAMH')");
      return std::string("(/,10X,'GAMH     GAMV')");
    };
    auto slots = [&] {
      // A single beam parameter means eta for a synchrotron and the divergence otherwise.
      if (r.synch && r.nbeam == 1) return std::array<double, 2>{r.eta, 0.0};
      return std::array<double, 2>{r.gamh, r.nbeam == 2 ? r.gamv : 0.0};
    };
    auto beam_vals = [&](const char* label, double a, double b) {
      return nbeam == 1 ? fortran_fmt("(A,F8.3)", std::string(label), a / dtor)
                        : fortran_fmt("(A,2F8.3)", std::string(label), a / dtor, b / dtor);
    };
    if (nbeam > 0) {
      std::array<double, 2> s = slots();
      const double s1 = shift[static_cast<std::size_t>(npar)];
      const double s2 = nbeam == 2 ? shift[static_cast<std::size_t>(npar + 1)] : 0.0;
      if (show) {
        ptb(fortran_fmt(beam_heading()));
        ptb(beam_vals("   Old ", s[0], s[1]));
        ptb(beam_vals(" Shifts", s1, s2));
      }
      s[0] += s1;
      s[1] += s2;
      if (r.synch && nbeam == 1) {
        r.eta = static_cast<float>(s[0]);
      } else {
        r.gamh = static_cast<float>(s[0]);
        // With one parameter both divergences take the same value.
        r.gamv = static_cast<float>(nbeam == 1 ? s[0] : s[1]);
      }
      if (show) {
        ptb(beam_vals("   New ", s[0], s[1]));
        ptb(beam_vals("  S.D. ", sig[static_cast<std::size_t>(npar)],
                      nbeam == 2 ? sig[static_cast<std::size_t>(npar + 1)] : 0.0));
      }
    }
    // step 8: the final print of the last pass
    if (last) {
      ptb(fortran_fmt(
          "(/,12X,'Refined Orientation Angles',/,10X,'PHIX       PHIY ','      PHIZ')"));
      ptb(fortran_fmt("(7X,3F10.3)", r.phi[0], r.phi[1], r.phi[2]));
      if (nbeam > 0) {
        const std::array<double, 2> s = slots();
        ptb(fortran_fmt(beam_heading()));
        ptb(beam_vals("   New ", s[0], s[1]));
        ptb(beam_vals("  S.D. ", sig[static_cast<std::size_t>(npar)],
                      nbeam == 2 ? sig[static_cast<std::size_t>(npar + 1)] : 0.0));
      }
      // The shifts of this cycle came after its first MATSET, so it runs again to bring r.x into
      // line with the final cellpar before the cell and matrices are printed.
      rav::geometry::MATSET(units, r.x, r.cellpar, 1, 0, dA);
      const auto& rc = r.x.RCELL;
      ptb(fortran_fmt("(/,10X,'Reciprocal cell parameters',/,5X,3F10.6,3F10.3)", rc[0], rc[1],
                      rc[2], rc[3], rc[4], rc[5]));
      // the real cell from the reciprocal one
      const float s = (rc[3] + rc[4] + rc[5]) / 2;
      // For three right angles s is 135, the four sines multiply to 0.25 and 2 * sqrt(v) is 1, so
      // c[0] becomes wavelength / rc[0], for example 1.5 / 0.01 = 150.
      const float v = sind(s) * sind(s - rc[3]) * sind(s - rc[4]) * sind(s - rc[5]);
      if (v < 0) out.t(fortran_fmt("(' WV FROM RECCEL = ',F20.10)", v));
      const float wv = r.wavelength / (2 * std::sqrt(v) * rc[0] * rc[1] * rc[2]);
      auto& c = r.x.CELL;
      c[0] = rc[1] * rc[2] * sind(rc[3]) * wv;
      c[1] = rc[0] * rc[2] * sind(rc[4]) * wv;
      c[2] = rc[0] * rc[1] * sind(rc[5]) * wv;
      c[3] = acosd((cosd(rc[4]) * cosd(rc[5]) - cosd(rc[3])) / (sind(rc[4]) * sind(rc[5])));
      c[4] = acosd((cosd(rc[5]) * cosd(rc[3]) - cosd(rc[4])) / (sind(rc[5]) * sind(rc[3])));
      c[5] = acosd((cosd(rc[3]) * cosd(rc[4]) - cosd(rc[5])) / (sind(rc[3]) * sind(rc[4])));
      ptb(fortran_fmt("(/,10X,'Real cell parameters',/,5X,6F10.3)", c[0], c[1], c[2], c[3], c[4],
                      c[5]));
      std::vector<FortranValue> mv;
      for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j)
          mv.emplace_back(static_cast<double>(r.x.AMAT[static_cast<std::size_t>(i + 3 * j)]));
        for (int j = 0; j < 3; ++j)
          mv.emplace_back(static_cast<double>(r.x.UMAT[static_cast<std::size_t>(i + 3 * j)]));
      }
      ptb(fortran_write(
          "(/,/,5X,'Orientation Matrix [A] or [UB]',15X,'Matrix [U]',3(/,5X,3F10.6,5X,3F10.6))",
          mv));
      return;
    }
    // step 9: convergence
    bool more = false;
    // A shift of 0.002 with a deviation of 0.01 has the ratio 0.2 and asks for another cycle. The
    // units cancel, so angles, lengths and beam values share one threshold.
    for (int a = 0; a < nnp; ++a)
      if (std::fabs(shift[static_cast<std::size_t>(a)] / sig[static_cast<std::size_t>(a)]) > 0.1)
        more = true;
    if (ncyc >= m.cycles) more = false;
    if (!more) {
      // Pass 1 ends here without the final tables. For pass 2 the flag makes the next cycle the
      // last, so refort can run 5 + 1 cycles.
      if (blnk == 1) return;
      last = true;
    }
  }
}

}  // namespace

// Takes cosines and sines of PHIX, PHIY, PHIZ and of the mean spindle angle, and returns degrees.
// The order is forced: PSIY needs the cosine of PSIX as a divisor, and PSIZ needs both angles. At
// a mean angle of 0 and with positive cosines the results equal the input angles.
std::array<float, 3> phtops(float cx, float sx, float cy, float sy, float cz, float sz, float ca,
                            float sa) {
  const float psix = std::atan2(ca * cy * sx - sa * sy, cy * cx);
  const float cpsx = std::cos(psix);
  check_cos(cpsx, "PSIX");
  const float psiy = std::atan2(ca * sy + sa * cy * sx, cx * cy / cpsx);
  const float c11 = ca * cz * cy - sa * sz * cy, c21 = sa * cz * cy + ca * sz * cy;
  const float A = std::cos(psiy) * ca + std::sin(psix) * std::sin(psiy) * sa, B = cpsx * sa;
  const float psiz = std::atan2(A * c21 - B * c11, B * c21 + A * c11);
  const float r2d = 180.0f / 3.1415927f;
  return {psix * r2d, psiy * r2d, psiz * r2d};
}

// The reverse of phtops for the same avphi, with degrees in and out. refine depends on the pair
// matching: a mismatch would move the angles even with zero shifts.
std::array<float, 3> pstoph(float psix, float psiy, float psiz, float avphi) {
  const float c1 = cosd(psix), s1 = sind(psix), c2 = cosd(psiy), s2 = sind(psiy), c3 = cosd(psiz),
              s3 = sind(psiz), ca = cosd(avphi), sa = sind(avphi);
  const float phix = std::atan2(sa * s2 + c2 * s1 * ca, c2 * c1);
  const float cpx = std::cos(phix);
  check_cos(cpx, "PHIX");
  const float phiy = std::atan2(s2 * ca - c2 * s1 * sa, c2 * c1 / cpx);
  const float p11 = (c3 * s2 * s1 - s3 * c1) * sa + c3 * c2 * ca;
  const float p21 = (c3 * c1 + s3 * s2 * s1) * sa + s3 * c2 * ca;
  const float phiz = std::atan2(ca * p21 - sa * p11, sa * p21 + ca * p11);
  const float r2d = 180.0f / 3.1415927f;
  return {phix * r2d, phiy * r2d, phiz * r2d};
}

void refort(Refinement& r, int blnk, const Out& out) { refine(r, blnk, out, {false, "REFORT", 5}); }
void refrt1(Refinement& r, int blnk, const Out& out) { refine(r, blnk, out, {true, "REFRT1", 3}); }

}  // namespace kyp::fracmatch
