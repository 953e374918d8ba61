/*
 * Turns the reflection list of one image into agreement statistics between symmetry mates. RSYMSET
 * filters the list, converts each accepted entry into an observation with pixel coordinates and
 * unreduced indices for the listing, sorts them and passes them on to RSYMM2. That walks the runs
 * of equal indices once, adding each group to a resolution bin and an intensity bin, and then
 * prints both tables. The results stay in the program's RsymResult block, whose bins are cleared
 * on each pass while its deviation limit must be set beforehand.
 */
#include "rsym.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <tuple>

#include "ravelt/core/errors.hpp"
#include "ravelt/core/program.hpp"
#include "ravelt/core/stoprun.hpp"
#include "ravelt/core/units.hpp"
#include "ravelt/geometry/blocks.hpp"
#include "ravelt/geometry/generate.hpp"
#include "ravelt/geometry/integration_settings.hpp"
#include "ravelt/geometry/mmtoscan.hpp"
#include "ravelt/geometry/precession.hpp"
#include "ravelt/geometry/reflist.hpp"
#include "ravelt/geometry/symmetry.hpp"
#include "limits.hpp"
#include "statacc.hpp"

namespace rav::integrate {

using core::strf;

namespace {

// Each group is counted twice, in its own bin and in the overall sums at index 0, so bin must be 1
// or more; a bin of 0 would add the group to the overall sums two times. nobs grows by the group's
// size, nhkl by one.
void add(RsymBins& b, int bin, int n, double sumI, double sumd, double q) {
  for (int k : {0, bin}) {
    b.nobs[static_cast<size_t>(k)] += n;
    b.nhkl[static_cast<size_t>(k)] += 1;
    b.sumI[static_cast<size_t>(k)] += sumI;
    b.sumd[static_cast<size_t>(k)] += sumd;
    b.sumq[static_cast<size_t>(k)] += q;
  }
}

// An R factor here is the summed absolute deviation over the summed intensity. An empty bin, or
// one whose intensities cancel to zero, gives 0 instead of a division by zero.
float rfac(const RsymBins& b, int k) {
  const auto i = static_cast<size_t>(k);
  return b.nobs[i] > 0 && b.sumI[i] != 0.0 ? static_cast<float>(b.sumd[i] / b.sumI[i]) : 0.0f;
}
// q is one value per group, so the mean is taken over nhkl and not over nobs.
float sdrat(const RsymBins& b, int k) {
  const auto i = static_cast<size_t>(k);
  return b.nhkl[i] > 0 && b.sumq[i] > 0.0 ? static_cast<float>(std::sqrt(b.sumq[i] / b.nhkl[i])) : 0.0f;
}

// Bins 1 to nbins come first and index 0 last, so that the overall value falls under the final
// column of the heading.
void table(core::Units& u, const RsymBins& b, int nbins, const char* nhkl_label) {
  auto line = [&](const char* label, auto cell) {
    std::string s = strf(" %-8s", label);
    for (int k = 1; k <= nbins; ++k) s += cell(k);
    s += cell(0);
    u.msg(s);
  };
  line("Nobs", [&](int k) { return strf("%8d", b.nobs[static_cast<size_t>(k)]); });
  line(nhkl_label, [&](int k) { return strf("%8d", b.nhkl[static_cast<size_t>(k)]); });
  line("Rfactor", [&](int k) { return strf("%8.3f", rfac(b, k)); });
  line("SDratio", [&](int k) { return strf("%8.2f", sdrat(b, k)); });
}

}  // namespace

void RSYMM2(core::Units& u, std::span<const RsymObs> obs, bool profile, float phibeg, float phiend,
            RsymResult& r) {
  const bool debug = u.debug(DEBUG_RSYM);
  int ndebug = 0;  // groups listed by the debug output (up to its level)
  if (debug) u.msgf(" Enter RSYMM2 Nsort=%6zu Profile %c", obs.size(), profile ? 'T' : 'F');
  const float limit = r.devlimit;
  r.by_int = RsymBins{};
  r.by_res = RsymBins{};
  r.monitored = 0;
  double alld = 0, allI = 0, allq = 0;
  int nobs = 0, nuniq = 0;
  size_t g0 = 0;
  while (g0 < obs.size()) {
    // A group is a run of neighbours with equal h, k, l, which is why the input must be sorted:
    // mates that are apart would form separate groups, and a lone one is left out of the
    // statistics.
    size_t g1 = g0 + 1;
    while (g1 < obs.size() && obs[g1].h == obs[g0].h && obs[g1].k == obs[g0].k && obs[g1].l == obs[g0].l) ++g1;
    const size_t N = g1 - g0;
    if (N >= 2) {
      double sw = 0, swi = 0, sumI = 0, sums2 = 0;
      for (size_t i = g0; i < g1; ++i) {
        // The floor of 1 keeps the weight finite for an observation with a zero sigma.
        const double s = std::max(obs[i].sd, 1);
        const double w = 1.0 / (s * s);
        sw += w;
        swi += w * obs[i].I;
        sumI += obs[i].I;
        sums2 += s * s;
      }
      // Weighted mean and its sigma. For intensities 100 and 120 with sigmas 10 and 20 the weights
      // are 0.01 and 0.0025, so Iw is 1.3 / 0.0125 = 104 and sdw is the root of 80, about 8.9.
      const double Iw = swi / sw, sdw = std::sqrt(1.0 / sw);
      double sumd = 0, sumd2 = 0, worst = 0;
      for (size_t i = g0; i < g1; ++i) {
        const double d = std::fabs(Iw - obs[i].I);
        sumd += d;
        sumd2 += d * d;
        worst = std::max(worst, d / std::max(obs[i].sd, 1));
      }
      // Squared scatter over squared sigmas. In the example of 100 and 120 the deviations are 4
      // and 16, so q is (16 + 256) / (100 + 400) = 0.544; the group alone would give an R factor
      // of 20 / 220 = 0.091 and an SD ratio of 0.74.
      const double q = sumd2 / sums2;
      const int n = static_cast<int>(N);
      // The whole group goes into the resolution bin of its first observation; the clamp keeps it
      // off index 0, which holds the overall sums.
      add(r.by_res, std::clamp(obs[g0].resbin, 1, 8), n, sumI, sumd, q);
      add(r.by_int, intensity_bin(Iw), n, sumI, sumd, q);
      if (debug && ndebug++ < u.DEBUGLEVEL[DEBUG_RSYM]) {
        u.msgf(" Reflection%4d%4d%4d has %3d observations with Intensities:", obs[g0].h, obs[g0].k, obs[g0].l, n);
        std::string line;
        for (size_t i = g0; i < g1; ++i) {
          line += strf("%9d", obs[i].I);
          // Eight intensities to a line; the second test flushes a shorter last line.
          if ((i - g0) % 8 == 7 || i + 1 == g1) {
            u.msg(line);
            line.clear();
          }
        }
      }
      alld += sumd;
      allI += sumI;
      allq += q;
      nobs += n;
      ++nuniq;
      // One observation beyond the limit lists the whole group, so that the outlier can be
      // compared with its mates. The headings are printed only ahead of the first such group.
      if (worst > limit) {
        if (r.monitored++ == 0) {
          u.msg("");
          u.msgf(" Monitored reflections (more than%5.1f sds from weighted mean)", limit);
          u.msg(" DPHIS is the distance of the start of the reflection from the start of the image,");
          u.msg(" DPHIE the distance of its end from the end of the image (degrees)");
          u.msg("    H    K    L     IMEAN      SD   MAXDEV");
          u.msg("    H    K    L         I      SD    IX    IY     PHI   WIDTH  DPHIS  DPHIE");
        }
        u.msgf(" %4d %4d %4d %9.0f %7.0f %8.1f", obs[g0].h, obs[g0].k, obs[g0].l, Iw, sdw, worst);
        for (size_t i = g0; i < g1; ++i) {
          const auto& o = obs[i];
          // With an image from 10.0 to 11.0 degrees, a reflection at 10.3 of width 0.4 runs from
          // 10.1 to 10.5, giving DPHIS 0.1 and DPHIE 0.5. A negative value means that it extends
          // past that end of the image.
          const std::string t =
              strf(" %4d %4d %4d %9d %7d %5d %5d %7.2f %7.2f %6.2f %6.2f  %s", o.hu, o.ku, o.lu, o.I, o.sd, o.ix,
                   o.iy, o.phi, o.width, o.phi - o.width / 2 - phibeg, phiend - (o.phi + o.width / 2),
                   o.summed ? "Summed partial" : "Fully recorded");
          u.msg(t);
          u.brief_line(t);
        }
      }
    }
    g0 = g1;
  }
  // Without a single group of two or more there is nothing to average; the zeros also replace the
  // values of the preceding image.
  if (nuniq == 0) {
    r.RSYM = 0.0f;
    r.SDRAT = 0.0f;
    r.NSYM = 0;
  } else {
    r.RSYM = allI != 0.0 ? static_cast<float>(alld / allI) : 0.0f;
    r.SDRAT = static_cast<float>(std::sqrt(allq / nuniq));
    r.NSYM = nobs;
  }
  u.msg("");
  u.msg(" Agreement between symmetry related fully recorded reflections");
  u.brief_line(" Agreement between symmetry related fully recorded reflections");
  u.msg(" =============================================================");
  std::string lim = strf(" %-8s", "RANGES");
  for (int v : kIntensityRanges) lim += strf("%8d", v);
  u.msg(lim + "     >     Overall");
  table(u, r.by_int, NIBIN, "Nhkls");
  u.log_line("");
  u.log_line(" Analysis as a function of resolution.");
  u.log_line(" Profile fitted fully recorded:");
  table(u, r.by_res, NRBIN, "Nhkl");
}

void RSYMSET(core::Program& p, bool profile) {
  const auto& R = p.block<geometry::RefList>();
  const auto& rot = p.block<geometry::RotPar>();
  const auto& d = p.block<geometry::DetPar>();
  const auto& s = p.block<geometry::ScanPar>();
  const geometry::ScanCentre sc(s);
  const geometry::FilmCon* film =
      p.block<geometry::GenPar>().PRECMODE ? &p.block<geometry::FilmCon>() : nullptr;
  auto& r = p.block<RsymResult>();
  std::vector<RsymObs> obs;
  int bin = 0;
  float d2 = 0.0f;
  geometry::RESBIN(p, 0, bin, NRBIN, d2);
  for (int n = 1; n <= R.NREF; ++n) {
    // The list arrays are indexed from 1, so n serves directly as the subscript.
    const auto e = static_cast<size_t>(n);
    // written to this image's batch, fully recorded (M 0), with a measured value
    if (R.MEASFLG[e] <= 0 || R.MISYM[e] > 255 || R.MISYM[e] <= 0) continue;
    const int sd = profile ? R.SDPRF[e] : R.SDSUM[e];
    if (sd <= 0) continue;
    // Tested before the append: exactly MAXRSYM observations are accepted and the next one stops
    // the run.
    if (static_cast<int>(obs.size()) >= MAXRSYM) {
      core::Units& u = p.units;
      u.msg(" *** FATAL ERROR ***");
      u.msg(" Cannot store more than 65535 fully recorded reflections");
      u.msg(" for Rsym analysis");
      u.msg(" The record keys of the analysis would have to be widened to 32 bits:");
      u.msg(" consult the maintainer of the program.");
      core::STOPRUN(p);
    }
    RsymObs o;
    o.h = R.H[e];
    o.k = R.K[e];
    o.l = R.L[e];
    o.isym = static_cast<std::int16_t>(R.MISYM[e] & 255);
    o.n = n;
    o.I = profile ? R.INTPRF[e] : R.INTSUM[e];
    o.sd = std::max(sd, 1);
    geometry::RESBIN(p, n, bin, NRBIN, d2);
    o.resbin = std::clamp(bin, 1, NRBIN);
    o.summed = R.MPART[e] == 10;
    int hu = 0, ku = 0, lu = 0;
    geometry::ASUGET(p, o.isym, o.h, o.k, o.l, hu, ku, lu);
    o.hu = static_cast<std::int16_t>(hu);
    o.ku = static_cast<std::int16_t>(ku);
    o.lu = static_cast<std::int16_t>(lu);
    // the detector position in whole pixels (XDET / YDET rounded)
    float xs = 0, ys = 0;
    geometry::scan_position(d, sc, film, xs, ys, R.X[e], R.Y[e]);
    // Scanner units are 0.01 mm and PIXEL is in mm: with PIXEL 0.1 the factor is 0.1 and a
    // position of 2000 becomes pixel 200. An unset pixel size leaves the position unscaled.
    const float f = s.PIXEL > 0.0f ? 0.01f / s.PIXEL : 1.0f;
    int ix = static_cast<int>(std::lround(xs * f));
    // Mirrors the pixel number within 1 to NREC: for NREC 1000, pixel 200 becomes 801.
    if (s.INVERTX) ix = s.NREC - ix + 1;
    o.ix = std::max(1, ix);
    o.iy = std::max(1, static_cast<int>(std::lround(ys * f)));
    o.phi = R.PHI[e];
    o.width = R.WIDTH[e];
    obs.push_back(o);
  }
  // The list position n is different for each observation, so no two compare equal and the order
  // is reproducible even though std::sort is not stable.
  std::sort(obs.begin(), obs.end(), [](const RsymObs& a, const RsymObs& b) {
    return std::tie(a.h, a.k, a.l, a.isym, a.n) < std::tie(b.h, b.k, b.l, b.isym, b.n);
  });
  // SDMO: the deviation over which a group is listed (5 sds unless given)
  const float sdmo = p.block<geometry::IntegrationSettings>().SDMO;
  r.devlimit = sdmo > 0.0f ? sdmo : 5.0f;
  // Also called with no observations, so that the result block is reset and the tables are still
  // printed.
  RSYMM2(p.units, obs, profile, rot.PHIBEG, rot.PHIEND, r);
}

}  // namespace rav::integrate
