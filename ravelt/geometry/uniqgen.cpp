/*
 * Works out an index box from the cell, Laue code and resolution limits, then filters that box
 * down to the reflections stored for the strategy. HKLLIM turns the cell edges into maximum
 * indices and index_limits gives them their signs; a code it rejects ends the run through
 * wrong_laue_group. UNIQGEN walks the box with l running fastest and takes the 1/d^2 coefficients
 * from InverseD2 and the symmetry tests from strategy_symmetry. Records go behind those already
 * counted in NGEN, which has to be final beforehand and is left unchanged.
 */
#include "uniqgen.hpp"

#include <algorithm>
#include <cmath>

#include "blocks.hpp"
#include "limits.hpp"
#include "ravelt/core/errors.hpp"
#include "ravelt/core/program.hpp"
#include "ravelt/core/run_derived.hpp"
#include "ravelt/core/stoprun.hpp"
#include "strategy_request.hpp"
#include "strategy_symmetry.hpp"

namespace rav::geometry {

using rav::core::strf;

namespace {
constexpr double kDtor = 0.017453292519943295;
}

// RCELL lengths are wavelength / d, so a product of two of them carries the wavelength squared,
// which is divided out here. With wavelength 1.5 and a* = 0.015, A = 0.000225 / 2.25 = 0.0001, so
// h = 10 alone gives 0.01, a spacing of 10 Angstrom.
InverseD2::InverseD2(const Crystal& x, double wavelength) {
  const double w2 = wavelength * wavelength;
  const double as = x.RCELL[0], bs = x.RCELL[1], cs = x.RCELL[2];
  A = as * as / w2;
  B = bs * bs / w2;
  C = cs * cs / w2;
  D = 2.0 * as * bs * std::cos(x.RCELL[5] * kDtor) / w2;
  E = 2.0 * bs * cs * std::cos(x.RCELL[3] * kDtor) / w2;
  F = 2.0 * as * cs * std::cos(x.RCELL[4] * kDtor) / w2;
}

bool index_limits(int nlaue, int hmax, int kmax, int lmax, std::array<int, 6>& lim) {
  if (nlaue < 1 || nlaue > 16) return false;
  // Codes without a case of their own (6, 7, 8, 14, 15 and 16) keep this box of non-negative
  // indices. A rejected code leaves lim as the caller had it.
  lim = {0, hmax, 0, kmax, 0, lmax};
  switch (nlaue) {
    case 1:  // k and l of both signs
      lim[2] = -kmax;
      lim[4] = -lmax;
      break;
    case 2:
      lim[0] = -hmax;
      lim[4] = -lmax;
      break;
    case 3:
      lim[0] = -hmax;
      lim[2] = -kmax;
      break;
    case 4:
      lim[0] = -hmax;
      break;
    case 5:
      lim[2] = -kmax;
      break;
    case 9:
    case 10:
    case 11:
      // For codes 9 to 13 the top of k comes from hmax, so kmax has no effect on the box.
      lim[3] = hmax;
      lim[4] = -lmax;
      break;
    case 12:
    case 13:
      lim[3] = hmax;
      break;
    default:
      break;
  }
  return true;
}

void wrong_laue_group(rav::core::Program& p, int nlaue) {
  p.units.msg(strf(" **** WRONG LAUE GROUP =%4d ****", nlaue));
  rav::core::STOPRUN(p);
}

void HKLLIM(rav::core::Program& p, int& ihmin, int& ihmax, int& ikmin, int& ikmax, int& ilmin,
            int& ilmax) {
  auto& u = p.units;
  const Crystal& x = p.block<Crystal>();
  const float wave = p.block<RotPar>().WAVELENGTH;
  const float dstmax = p.block<Orient>().DSTMAX;
  // DSTMAX is wavelength / d at the resolution limit: 0.75 at wavelength 1.5 gives d min = 2.0,
  // and a cell edge of 81.7 then allows h up to 40.
  const double dmin = wave / dstmax;
  if (u.debug(DEBUG_ROTATE)) u.msg(strf(" DMAX=%8.3f WAVE=%8.4f DSTMAX=%8.5f", dmin, wave, dstmax));
  std::array<int, 6> lim{};
  // An index cannot exceed its real cell edge over d min, whatever the cell angles, so cutting to
  // the whole part loses no reflection.
  if (!index_limits(x.NLAUE, static_cast<int>(x.CELL[0] / dmin), static_cast<int>(x.CELL[1] / dmin),
                    static_cast<int>(x.CELL[2] / dmin), lim))
    wrong_laue_group(p, x.NLAUE);
  ihmin = lim[0];
  ihmax = lim[1];
  ikmin = lim[2];
  ikmax = lim[3];
  ilmin = lim[4];
  ilmax = lim[5];
}

void UNIQGEN(rav::core::Program& p, std::vector<std::int16_t>& store) {
  auto& u = p.units;
  const Crystal& x = p.block<Crystal>();
  const Orient& o = p.block<Orient>();
  StrategyRequest& s = p.block<StrategyRequest>();
  const long ngen = p.block<GenPar>().NGEN;
  const double wave = p.block<RotPar>().WAVELENGTH;
  // step 1
  const double upper = (o.DSTMAX / wave) * (o.DSTMAX / wave);
  const double lower = (o.DSTMIN / wave) * (o.DSTMIN / wave);
  int h0 = 0, h1 = 0, k0 = 0, k1 = 0, l0 = 0, l1 = 0;
  HKLLIM(p, h0, h1, k0, k1, l0, l1);
  u.msg(" Now generating the list of unique reflections");
  u.msg(strf(" Limits on h,k,l..%5d%5d%5d%5d%5d%5d", h0, h1, k0, k1, l0, l1));
  if (s.SHRUNK) {
    u.msg(strf(" *** Note that all cell parameters have been divided by%6.2f",
               p.block<rav::core::RunDerived>().CELLSCAL));
    u.msg(" to speed up the calculation");
    u.msg(" This will affect the maximum indices and number of unique reflections");
  }
  const InverseD2 q(x, wave);
  const StrategySymmetry& sym = strategy_symmetry(p, x.NSPGRP);
  const bool debug = u.debug(DEBUG_ROTATE);
  const int nprint = u.DEBUGLEVEL[DEBUG_ROTATE];
  // step 2
  long tested = 0, n = 0;
  for (int h = h0; h <= h1; ++h) {
    for (int k = k0; k <= k1; ++k) {
      // The part that does not depend on l is computed once per h, k pair. Together with the l
      // terms below it must stay equal to InverseD2::operator().
      const double hk = q.A * h * h + q.B * k * k + q.D * h * k;
      for (int l = l0; l <= l1; ++l) {
        // The origin has 1/d^2 = 0 and would pass the resolution test when DSTMIN is zero.
        if (h == 0 && k == 0 && l == 0) continue;
        ++tested;
        const double d2 = hk + q.C * l * l + q.E * k * l + q.F * h * l;
        if (d2 < lower || d2 > upper) continue;
        if (!sym.INASU(h, k, l) || sym.absent(h, k, l)) continue;
        // step 3
        ++n;
        // The test comes before the write, so exactly MAXSTRATREC records still fit.
        if (ngen + n > MAXSTRATREC) {
          u.msg("");
          u.msg("");
          u.msg(" ***** FATAL ERROR *****");
          u.msg(" Not enough memory to store all generated reflections");
          u.msg(" Either reduce the rotation range or increase parameter IXWDTH or IYLENGTH");
          u.msg(" and recompile program");
          rav::core::STOPRUN(p);
        }
        // The store at least doubles when it is full, which keeps reallocations few. STRATSTORE
        // caps the growth and therefore has to hold MAXSTRATREC records of STRATWORDS words.
        const auto need = static_cast<size_t>(STRATWORDS * (ngen + n));
        if (store.size() < need)
          store.resize(std::min(static_cast<size_t>(STRATSTORE), std::max(need, 2 * store.size())));
        // The pointer is taken afresh for each record because the resize may have moved the data.
        std::int16_t* r = store.data() + (need - STRATWORDS);
        r[0] = static_cast<std::int16_t>(h);
        r[1] = static_cast<std::int16_t>(k);
        r[2] = static_cast<std::int16_t>(l);
        r[3] = UNIQUE_RECORD;
        r[4] = sym.CENTRIC(h, k, l) ? 0 : 1;
        r[5] = 0;
        if (debug && n <= nprint) u.msg(strf(" Indices%5d%5d%5d", h, k, l));
      }
    }
  }
  // step 4
  s.NUNIQ = n;
  u.msg(strf("%10ld reflections tested", tested));
  u.msg(strf("%10ld reflections found within resolution limits", n));
}

}  // namespace rav::geometry
