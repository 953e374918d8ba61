#include "chkras.hpp"

#include <algorithm>
#include <cmath>
#include <istream>
#include <limits>
#include <string>

#include "integ.hpp"
#include "process.hpp"
#include "prprof.hpp"
#include "ravelt/control/errors.hpp"
#include "ravelt/control/program.hpp"
#include "ravelt/control/stoprun.hpp"
#include "ravelt/images/image_state.hpp"
#include "setmask.hpp"

namespace rav::integrate {

namespace {

void to_all(control::Units& u, const std::string& t) {
  u.msg(t);
  u.brief_line(t);
}

// The raster dialogue: seven values in the layout of the prompt line (one
// skipped column, a field of four, six fields of five); 99 gives 0, 0 keeps.
bool raster_dialogue(control::Program& p) {
  auto& u = p.units;
  auto& bs = p.block<IntegrationSettings>().raster;
  for (;;) {
    to_all(u, " Raster parameters and box shift:-");
    to_all(u, " NXS  NYS   NC  NRX  NRY  XSH  YSH  (ENTER 99 TO GET 0)");
    if (u.ONLINE) u.term_text("\a");
    to_all(u, control::strf("%5d%5d%5d%5d%5d%5d%5d      ?  Give new values in I5 format", bs.NXS, bs.NYS, bs.NC,
                            bs.NRX, bs.NRY, bs.BOXSHIFTX, bs.BOXSHIFTY));
    std::string line;
    if (!u.in || !std::getline(*u.in, line)) return false;
    line.resize(std::max<std::size_t>(line.size(), 35), ' ');
    int v[7];
    for (int i = 0; i < 7; ++i) {
      const std::string f = i == 0 ? line.substr(1, 4) : line.substr(5 + 5 * (i - 1), 5);
      v[i] = std::atoi(f.c_str());
    }
    u.log_line(control::strf(" %5d%5d%5d%5d%5d%5d%5d", v[0], v[1], v[2], v[3], v[4], v[5], v[6]));
    int* t[7] = {&bs.NXS, &bs.NYS, &bs.NC, &bs.NRX, &bs.NRY, &bs.BOXSHIFTX, &bs.BOXSHIFTY};
    for (int i = 0; i < 7; ++i)
      if (v[i] != 0) {
        *t[i] = v[i] == 99 ? 0 : v[i];
        if (i < 5) bs.RASTSET = true;
      }
    if (bs.NXS % 2 == 1 && bs.NYS % 2 == 1 && bs.NXS < 42 && bs.NYS < 42) return true;
    to_all(u, control::strf(" ***NXS and NYS MUST be ODD Integers < or = to %3d", MAXDIM));
  }
}

}  // namespace

void CHKRAS(control::Program& p, int& request, int& maxr, bool change_allowed, int /*pass*/) {
  auto& u = p.units;
  auto& set = p.block<IntegrationSettings>();
  auto& bs = set.raster;
  auto& cs = p.block<ChkrasState>();
  KernelEnv env(u, set);
  program_env(env, p);
  const Raster r = bs.box();
  const int n = r.npix();
  // step 2: a box too large to show
  if (n > MAXBOX || n <= 0) {
    to_all(u, " Measurement box dimensions too large to display average spot profile");
    to_all(u, control::strf(" NXS*NYS Must be less than or equal to %5d", MAXBOX));
    if (!u.ONLINE) {
      // a batch run has no one to ask: stop with the advice
      to_all(u, " The measurement box cannot be changed in a batch run: give a smaller box with the RASTER keyword");
      control::STOPRUN(p);
    }
    if (raster_dialogue(p)) return;  // the request stays set: sum again with the new box
    request = 0;
    return;
  }
  if (static_cast<int>(cs.IBOX.size()) < n) cs.IBOX.resize(static_cast<std::size_t>(n), 0);
  int* box = cs.IBOX.data();
  // step 3
  int maxod = 0, minod = 100000000;
  for (int k = 0; k < n; ++k) {
    maxod = std::max(maxod, box[k]);
    minod = std::min(minod, box[k]);
  }
  const float scale = maxod != minod ? 255.0f / static_cast<float>(maxod - minod) : 0.0f;
  to_all(u, " Average spot profile for central region.");
  to_all(u, " Rejected background pixels flagged by \"*\", true background by \"-\"");
  // step 4: the evaluation, BGSIG doubled while it fails
  std::vector<int> mask(static_cast<std::size_t>(n));
  SETMASK(u, mask.data(), r);
  BoxSums bsum = BOXSUMS(mask.data(), r);
  Sums6 ms;
  std::copy(bsum.v.begin(), bsum.v.end(), ms.begin());
  float bgsig = set.background.BGSIG;
  PixList rej;
  Sums6 pq;
  Aspot& a = cs.a;
  for (;;) {
    float work = bgsig;
    INTEG(env, box, r, mask.data(), ms, 1, true, work, rej, pq, 1, a);
    if (a[1] != -9999.0f) break;
    for (const std::string& t :
         {control::strf(" With the current BGSIG factor of%6.1f there are fewer than %4d background", bgsig,
                        set.reject.NBGMIN),
          std::string(" pixels remaining for this profile after rejecting outliers."),
          control::strf(" Increasing BGSIG to %6.1f to allow determination of average spot profile", 2 * bgsig),
          std::string(" and optimisation of measurement box"),
          std::string(" BGSIG will be reset to its original value for integration.")})
      to_all(u, t);
    bgsig *= 2.0f;
    if (bgsig > 100.0f) {
      u.msg(" ***** FATAL ERROR *****");
      u.msgf(" Value of %8.1f for BGSIG is unreasonbable.", bgsig);
      control::STOPRUN(p);
    }
  }
  // step 5, 6
  const int npk = nint(bsum.npeak());
  const int nbg = nint(bsum.nbg()) - nint(a[15]);
  const float I = a[1], B = a[2];
  const int sigma = nint(std::sqrt(std::max(0.0f, env.GAIN * (I + B + (nbg > 0 ? B * npk / nbg : 0.0f)))));
  u.msgf(" No backgnd points%5d Number peak pixels%5d Number background rejected%5d", nbg, npk, nint(a[15]));
  u.msgf(" Intensity%10.0f BACKGROUND%10.0f sigma%8d  I/sig%8.1f", I, B, sigma,
         sigma > 0 ? I / static_cast<float>(sigma) : 0.0f);
  // F1: the profile scaled to 0..255, the centroid offsets
  std::vector<int> scaled(static_cast<std::size_t>(n));
  for (int k = 0; k < n; ++k)
    scaled[static_cast<std::size_t>(k)] = static_cast<int>(0.5f + static_cast<float>(box[k] - minod) * scale);
  // F3
  to_all(u, control::strf(" C. of G. SHIFTS =%7.2f%7.2f mm  Background residual=%6.1f (peak scaled to 255)",
                          (static_cast<float>(bs.BOXSHIFTX) + a[4]) * 0.01f, (static_cast<float>(bs.BOXSHIFTY) + a[5]) * 0.01f,
                          a[3] * scale));
  PRPROF(u, scaled.data(), r.NX, r.NY, mask.data(), &rej, 1, 255.0f);
  // F5: questions only online with change allowed; a batch run never asks
  if (u.ONLINE && change_allowed) {
    BELL(u);
    to_all(u, " Do you want to change the measurement box ?(y/n)");
    std::string reply;
    const bool yes = u.in && std::getline(*u.in, reply) && !reply.empty() && control::YESNO(reply[0]);
    if (yes && raster_dialogue(p)) return;  // the request stays set
    maxr = bs.NXS * bs.NYS;
  }
  // D: the weighting profile
  request = 0;
  float total = 0.0f;
  for (int k = 0; k < n; ++k) {
    if (mask[static_cast<std::size_t>(k)] < 0) {
      box[k] = 0;
      continue;
    }
    box[k] = nint(static_cast<float>(box[k]) - a[11]);
    if (mask[static_cast<std::size_t>(k)] > 0) total += static_cast<float>(box[k]);
  }
  cs.total = total;
}

}  // namespace rav::integrate
