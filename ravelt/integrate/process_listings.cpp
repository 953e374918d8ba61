/*
 * Formats the optional printouts of the profile-fitting integration and decides which reflections
 * get them. For a single reflection, selected_for_dump applies the BAD settings, DebugSwitchesOn
 * raises the debug tables for a limited time and reflection_dump writes the numbers of its fit.
 * The other functions print the standard profiles: one statistics line per area, the character
 * picture and its legend. The debug tables in core::Units are borrowed state, so whatever raises
 * them has to give them back before the next reflection is handled.
 */
#include "process_listings.hpp"

#include <algorithm>
#include <cstdlib>

#include "prprof.hpp"
#include "ravelt/core/errors.hpp"
#include "ravelt/core/stoprun.hpp"
#include "ravelt/core/units.hpp"
#include "ravelt/geometry/reflist.hpp"

namespace rav::integrate {

using core::strf;

void DebugSwitchesOn::on(int level) {
  if (!saved_) {
    // Copied on the first call only: a second call before restore() would save switches that are
    // already 1, and the run's own settings would be lost.
    sw_ = u_.DEBUGSW;
    level_ = u_.DEBUGLEVEL;
    saved_ = true;
  }
  // Positions count from 1, so slot 0 is left alone. A level of zero or less turns the switches on
  // but keeps the print levels as they were.
  for (int i = 1; i <= core::NDEBUG_POSITIONS; ++i) {
    u_.DEBUGSW[static_cast<std::size_t>(i)] = 1;
    if (level > 0) u_.DEBUGLEVEL[static_cast<std::size_t>(i)] = level;
  }
}

void DebugSwitchesOn::restore() {
  // Until on() has run, the saved tables hold no values and must not be copied back. The test also
  // makes the destructor harmless after an explicit restore().
  if (!saved_) return;
  u_.DEBUGSW = sw_;
  u_.DEBUGLEVEL = level_;
  saved_ = false;
}

// An index match counts wherever the box lies and however many dumps were made; the window and the
// dump limit are tried only without one. With BADSEL set, BADSTART 10 and BADTOTAL 5, box 12
// inside the pixel window passes while ndumped is 4 and fails once it is 5.
bool selected_for_dump(const geometry::IntegrationSettings& set, const geometry::RefList& R, int entry,
                       int position, int ndumped, int ix, int iy, double d) {
  if (!set.BADDUMP) return false;
  const auto e = static_cast<std::size_t>(entry);
  bool flagged = std::any_of(set.BADHKL.begin(), set.BADHKL.end(), [&](const std::array<int, 3>& h) {
    return h[0] == R.H[e] && h[1] == R.K[e] && h[2] == R.L[e];
  });
  if (!flagged && set.BADSEL)
    flagged = position >= set.BADSTART && ndumped < set.BADTOTAL && ix >= set.BADIXMIN && ix <= set.BADIXMAX &&
              iy >= set.BADIYMIN && iy <= set.BADIYMAX;
  // The resolution range narrows both kinds of selection, index matches included. A lower limit of
  // exactly zero means that no range applies; otherwise both ends are inclusive.
  if (flagged && set.BADRESO[0] != 0.0f) flagged = d >= set.BADRESO[0] && d <= set.BADRESO[1];
  return flagged;
}

// The numbers in `d` are printed as the caller filled them in, and nothing is recomputed from `in`
// and `out`. Those two go to FITDUMP with the rejection lists, so all of them must describe the
// same reflection.
void reflection_dump(KernelEnv& env, const ReflectionDump& d, const Integ2In& in, const Integ2Out& out,
                     const Aspot& a) {
  core::Units& u = env.u;
  u.msg(strf(" Dumping reflection%6d  Indices%4d%4d%4d  pixel coordinates%6d%6d", d.position, d.h, d.k, d.l,
             d.ix, d.iy));
  u.msg(strf(" NPBOX=%4d   NXX,NYY%4d%4d   RMSBG=%8.2f DELX,DELY%8.3f%8.3f", d.npbox, d.nx, d.ny, d.rmsbg,
             d.delx, d.dely));
  u.msg(strf("    NREJTOT%5d A,B,C%9.3f%9.3f%10.2f BGDEVMAX%8.1f TBGND%6d TPEAK%6d", d.nrejtot, d.a, d.b, d.c,
             d.bgdevmax, d.nbg, d.npk));
  u.msg(strf(" Box factor %8.4f  Counting statistics variance%12.1f  detector error variance%12.1f", d.boxfactor,
             d.countvar, d.errvar));
  u.msg(strf("  Scaled profile gradient%10.3f", d.gradient));
  u.msg(strf(" ISPOT=%8d ISDSBI=%6d ISPOTPRO=%8d ISIGPRO=%6d VBG=%12.1f VSPOT=%12.1f PEAKVAR=%12.1f", d.intsum,
             d.sdsum, d.intprf, d.sdprf, d.vbg, d.vspot, d.peakvar));
  u.msg(strf(" FULL=%c IPART=%4d Profile scale factor%10.5f", d.full ? 'T' : 'F', d.ipart, d.scalefac));
  if (d.variable) {
    u.msg(strf(" Profiles used in variable profile%4d%4d%4d%4d", d.profiles[0], d.profiles[1], d.profiles[2],
               d.profiles[3]));
    u.msg(strf(" Weights:%8.3f%8.3f%8.3f%8.3f", d.weights[0], d.weights[1], d.weights[2], d.weights[3]));
  }
  u.msg(strf(" Number of background pixels rejected as overlapped%5d Number of peak pixels rejected as overlapped%5d",
             d.overlapped_bg, d.overlapped_pk));
  u.msg(strf(" Number background pixels rejected as outliers%5d  Number pixels rejected due to poor profile fit%5d",
             d.outliers, d.poorfit));
  u.msg(strf(" Number of peak pixels%5d", d.npk));
  FITDUMP(env, in.box, in.prof, in.raster, in.mask, in.psums, &out.rej, in.overlap, &out.poorfit, a);
}

std::string profile_statistics_line(int k, const std::array<int, 4>& lim, int nx, int ny, float rmsbg,
                                    float delx, float dely, int nref, float a, float b, float c,
                                    float devmax, int nbgrej, int nover, int nweak, float corrln) {
  // a, b and c arrive as sums over the area's reflections and are printed as means: a sum of 6.0
  // over 4 reflections shows as 1.50. An area without reflections divides by one instead of zero.
  const float n = nref > 0 ? static_cast<float>(nref) : 1.0f;
  return strf("%5d%5d%5d%5d%5d %5d%5d%6.1f%8.3f%8.3f%5d%8.2f%8.2f%7.1f%6.1f  %5d%7d%4d%7.3f", k, lim[0], lim[1],
              lim[2], lim[3], nx, ny, rmsbg, delx, dely, nref, a / n, b / n, c / n, devmax, nbgrej, nover, nweak,
              corrln);
}

void print_profile(core::Units& u, int k, const char* note, const std::array<int, 4>& lim, int nref,
                   float rmsbg, float proffac, const int* prof, int nx, int ny, const int* mask,
                   const PixList* rej) {
  for (const std::string& t :
       {strf(" Profile for box%4d%s", k, note),
        strf(" X limits%5d to%5d mm, Y limits%5d to%5d mm", lim[0], lim[1], lim[2], lim[3]),
        strf(" Number of reflections in profile%5d  RMSBG%6.1f Profile factor %7.3f", nref, rmsbg, proffac)}) {
    u.msg(t);
    u.brief_line(t);
  }
  PRPROF2(u, prof, nx, ny, mask, rej, 1);
  // The pause comes after the picture, so that each profile can be read before the next one
  // follows.
  if (u.BRIEFOUT) core::PAUSECR(u);
}

void profile_legend(core::Units& u, bool close) {
  u.msg(" In the following profiles, background pixels are indictated by a \"-\" sign and rejected background "
        "pixels (due to");
  u.msg(" overlap by a neighbouring spot) are indicated by a \"*\". Pixels with negative values are denoted by a "
        "\"]\".");
  // The wording depends on `close` because the printed picture merges the overlaps of all
  // reflections in the area, while with the option on each spot gets its own set of rejected
  // pixels.
  if (close) {
    u.msg(" Note that a background pixel is shown as being rejected if it is overlapped by a neighbouring spot "
          "for ANY");
    u.msg(" reflection in that area of the detector. However, because the SEPARATION CLOSE option is being used "
          "overlapped");
    u.msg(" pixels will be determined separately for every spot, and most spots will have far fewer overlapped "
          "pixels than");
    u.msg(" shown here.");
  } else {
    u.msg(" Note that a background pixel is rejected if it is overlapped by a neighbouring spot for ANY reflection "
          "in that");
    u.msg("  area of the detector.");
    u.msg(" If too many background pixels are being rejected try the SEPARATION CLOSE keywords (see help library)");
  }
}

}  // namespace rav::integrate
