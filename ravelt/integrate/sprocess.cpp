/*
 * Integrates an image's reflections by summation over masked pixel boxes and filters out the bad
 * ones. SPROCESS is a three-phase routine: mode 0 resets the state, modes of 2 and above take one
 * box each, and mode 1 prints totals, settles the bad spots and writes the list back. What must
 * last between calls sits in the SprocessState block: strip masks with their sums, counters and
 * the bad-spot list. Results go to the RefList, or in the matching mode to the BigList as trial
 * values. A postref pass uses the same path with a wider rim and passes good reflections to
 * POSTREFL.
 */
#include "sprocess.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "integ.hpp"
#include "limits.hpp"
#include "meas.hpp"
#include "process.hpp"
#include "profstore.hpp"
#include "refmatch.hpp"
#include "ravelt/core/errors.hpp"
#include "ravelt/core/program.hpp"
#include "ravelt/core/stoprun.hpp"
#include "ravelt/geometry/blocks.hpp"
#include "ravelt/geometry/generate.hpp"
#include "ravelt/geometry/genfile.hpp"
#include "ravelt/geometry/precession.hpp"
#include "ravelt/geometry/postrefl.hpp"
#include "ravelt/geometry/reflist.hpp"
#include "ravelt/images/image_state.hpp"
#include "ravelt/images/pel.hpp"
#include "setmask.hpp"
#include "statacc.hpp"

namespace rav::integrate {

namespace {

// The SPOTDUMP file (the file its logical name assigns, else "SPOTDUMP"): up
// to 50 lines of h k l; the list ends at the first line that does not read.
void read_spotdump(core::Units& u, SprocessState& st) {
  st.spotdump.clear();
  for (const char* t : {" Badspots output will contain specified reflections", " Read in from SPOTDUMP input file "}) {
    u.log_line(t);
    if (u.ONLINE) u.term_line(t);
  }
  // A variable that is set but empty counts as unset. When the file cannot be opened nothing is
  // copied into the text, so the list comes out empty and the run goes on.
  const char* v = std::getenv("SPOTDUMP");
  std::ifstream in(v != nullptr && *v != '\0' ? v : "SPOTDUMP");
  std::ostringstream text;
  text << in.rdbuf();
  st.spotdump = parse_spotdump(text.str());
}

// The column spacing follows the field widths of bad_line, so a change to one needs the same
// change in the other.
constexpr const char* kBadHeading =
    "    H   K   L   M    XG    YG    XS    YS   INT S.D.  BGRATIO PLANE A       B       C";

// One line of the bad-spot listing: indices and batch, predicted and pixel
// position, intensity, sigma, BGRATIO and the background plane.
std::string bad_line(const geometry::RefList& ref, const SprocessState::BadSpot& b) {
  const auto e = static_cast<std::size_t>(b.entry);
  return core::strf(" %4d%4d%4d%4d%8.1f%8.1f%6d%6d%6d%6d%8.1f%8.1f%8.1f%8.1f", ref.H[e], ref.K[e], ref.L[e], ref.IM[e],
                    ref.X[e], ref.Y[e], b.ix, b.iy, b.ispot, b.isd, b.bgratio, b.A, b.B, b.C);
}

}  // namespace

// Extraction stops at the first value that is not an integer, and a triple cut short there is
// dropped: "1 0 0" followed by "2 x" gives just (1,0,0). Line ends count as plain white space.
std::vector<std::array<int, 3>> parse_spotdump(const std::string& text) {
  std::vector<std::array<int, 3>> list;
  std::istringstream in(text);
  std::array<int, 3> h{};
  while (list.size() < 50 && in >> h[0] >> h[1] >> h[2]) list.push_back(h);
  return list;
}

// Call with mode 0 before the first box and with mode 1 after the last. For a box, rec holds the
// signed entry number (negative: not a full reflection), the pixel position X and Y, the sides NX
// and NY, and the box number; pix points to its packed words. Modes 0 and 1 read neither. A
// negative mode does nothing.
void SPROCESS(core::Program& p, images::PEL& pel, int mode, const std::array<std::int32_t, 6>& rec,
              const std::int16_t* pix, bool postref) {
  if (mode < 0) return;
  auto& u = p.units;
  auto& set = p.block<geometry::IntegrationSettings>();
  auto& st = p.block<SprocessState>();
  const auto& lay = p.block<ProfileLayout>();
  auto& ref = p.block<geometry::RefList>();
  KernelEnv env(u, set);
  program_env(env, p);
  // An ERRFACTOR of -900 or below marks a factor that was not set, and the default then applies.
  const float efac = set.ERRFACTOR > -900.0f ? set.ERRFACTOR : geometry::DEFAULT_ERRFACTOR;
  if (mode == 0) {
    p.block<IntegrationState>().kept_sigmas.clear();  // a new image
    std::fill(ref.DETSUM.begin(), ref.DETSUM.end(), 0.0f);
    std::fill(ref.DETPRF.begin(), ref.DETPRF.end(), 0.0f);
    // steps 1-3
    if (!postref) {
      u.brief_line(" Integrating reflections");
      if (u.ONLINE) u.term_line(" Integrating reflections");
    }
    if (u.debug(DEBUG_SPRO)) u.msg(" Initialising variables in SPROCESS");
    const auto& bs = set.raster;
    st.NC = bs.NC;
    st.NRX = bs.NRX;
    st.NRY = bs.NRY;
    // The postref pass widens the corner cut by one, and a rim only where more than 4 pixels lie
    // between the two rims, so at least 3 stay in the peak. With NXS 11 and NRX 2, 7 pixels lie
    // between: the rim becomes 3 and leaves 5.
    if (postref) {
      ++st.NC;
      if (bs.NXS - 2 * bs.NRX > 4) ++st.NRX;
      if (bs.NYS - 2 * bs.NRY > 4) ++st.NRY;
    }
    const float nx = static_cast<float>(bs.NXS - 2 * (bs.NRX + 1)), ny = static_cast<float>(bs.NYS - 2 * (bs.NRY + 1));
    st.Kp = ((nx + 1) / (ny + 1)) * ((nx + 1) / (ny + 1)) * (ny * ny * ny + 3 * ny * ny + 5 * ny + 3) / 12.0f;
    if (st.Kp <= 0) st.Kp = 1.0f;
    // Strip 0 stands for "no masks built". Without this reset a pass could reuse masks laid out
    // with the previous pass's rims and corner cut.
    st.strip = 0;
    // Six slots of MAXBOX values, indexed directly by row; rows 1 to 5 are used and slot 0 stays
    // idle.
    st.masks.assign(static_cast<std::size_t>(6) * MAXBOX, 0);
    // The counters and lists below are reset only by a call without postref, which also clears
    // what a postref pass added to them.
    if (postref) return;
    // step 6
    if (lay.maxNXNY > MAXBOX) {
      const std::string t =
          core::strf(" Measurement box size of%6d is greater than MAXBOX=%5d", lay.maxNXNY, MAXBOX);
      u.msg(t);
      u.brief_line(t);
      core::STOPRUN(p);
    }
    // step 8, 9
    st.nbad = st.nfull = st.noverload = st.noutside = st.nzerobg = st.nshortbg = 0;
    st.maxint = 0;
    // A starting value, not a measurement: minint stays 200 when no intensity falls below it, as
    // maxint stays 0 when none is positive.
    st.minint = 200;
    st.rejhist.fill(0);
    st.bad.clear();
    st.badwords.clear();
    st.cg = {};
    if (p.block<geometry::Crystal>().RCELL[0] >= 1e-7f) {  // the image's resolution bins of the statistics
      int bin = 0;
      float dstar2 = 0;
      geometry::RESBIN(p, 0, bin, NRBIN, dstar2);
    }
    if (st.automatch) return;
    if (set.SPOTDUMP) read_spotdump(u, st);
    if (!u.ONLINE) {
      u.log_line(" List of badspots");
      u.log_line(kBadHeading);
    }
    return;
  }
  if (mode == 1) {
    // IMGSTATS is given just the program, so the histogram and null value must be in the shared
    // block before it is called.
    p.block<ImageStatistics>().rejhist = st.rejhist;
    p.block<ImageStatistics>().nullpix = env.NULLPIX;
    IMGSTATS(p, 0, false);
    CGSHIFT(u, 0, 0, 0, 0, st.cg, 2, p.block<geometry::ScanPar>().RMAX);
    const std::string t = core::strf(" Number of bad spots =%6d", st.nbad);
    u.msg(t);
    u.brief_line(t);
    if (st.nshortbg > 0) {
      const std::string r = core::strf("%6d Reflections rejected because fewer than%4d background pixels left after rejection",
                                       st.nshortbg, set.reject.NBGMIN);
      u.msg(r);
      u.brief_line(r);
    }
    // the online review: a bad spot kept on N, rejected on Y or without review
    if (u.ONLINE && !st.automatch && !st.bad.empty()) {
      auto ask = [&](const char* q) {
        u.brief_line(q);
        u.term_line(q);
        return core::ASKYN(u);
      };
      const bool review = ask(" Do you want to check bad spots(Y OR N)? ");
      const bool plots = review && ask(" Do you want a plot of each spot? ");
      std::size_t at = 0;
      for (const auto& b : st.bad) {
        const auto e = static_cast<std::size_t>(b.entry);
        const std::int16_t* words = st.badwords.data() + at;
        // The boxes lie back to back in the order of st.bad, so the offset moves on for each spot,
        // plotted or not; otherwise the next plot would show another spot's pixels.
        at += static_cast<std::size_t>(b.nx) * static_cast<std::size_t>(b.ny);
        bool reject = true;
        if (review) {
          for (const std::string& t : {std::string(kBadHeading), bad_line(ref, b)}) {
            u.msg(t);
            u.brief_line(t);
          }
          if (plots) PIXDUMP(u, pel, words, b.nx, b.ny, 1);
          u.log_line(" Reject (Y or N)? ");
          reject = ask(" Reject (Y or N)? ");
          u.log_line(reject ? " Y" : " N");
        }
        if (reject) {
          // Called while the entry still has its measured sigmas, which the next line overwrites.
          keep_bad_sigmas(p, static_cast<int>(e));
          ref.SDPRF[e] = ref.SDSUM[e] = -9999;
        } else {
          ref.MEASFLG[e] = static_cast<std::int16_t>(b.flag);  // the flag held before the decision
        }
      }
    }
    u.brief_line(" Writing intensities back to generate file");
    // Comes after the review, so that the flags and sigmas decided there are in the list when it
    // is written.
    if (p.block<geometry::GenFile>().is_open()) geometry::write_pack_back(p, 0, false, false);
    for (const std::string& t : {std::string(), " " + std::string(60, '@'), std::string()}) {
      u.msg(t);
      u.brief_line(t);
    }
    return;
  }
  // mode >= 2: one reflection
  const int irecg = rec[0], nrec = std::abs(irecg), nxx = rec[3], nyy = rec[4], box = rec[5];
  // Entries count from 1; a number outside the list is ignored without a message, before it can
  // index an array.
  if (nrec < 1 || nrec > geometry::NREFLS) return;
  // the matching mode: entry nrec of the big list (the box's sorted entry)
  BigList* big = nullptr;
  if (st.automatch) {
    big = &p.block<BigList>();
    if (nrec > big->NBIG) return;
    const auto b = static_cast<std::size_t>(nrec);
    big->X[b] = rec[1];
    big->Y[b] = rec[2];
    // Preset as a failure, so that the early returns below for an unusable box or too little
    // background leave the entry marked bad.
    big->I[b] = 0;
    big->SD[b] = -9999;
  }
  const auto e = static_cast<std::size_t>(nrec);
  const bool full = irecg >= 0 && !postref;
  // Counted before the pixel tests, so full reflections refused later are included.
  if (full) ++st.nfull;
  // step 2: the strip's masks
  const int col = lay.column(std::max(1, box));
  // Masks are built once per strip and kept until another strip comes, so boxes sorted by strip
  // avoid rebuilding. The key is the column alone: the width nxx of the strip's first box serves
  // for its other rows, while each row takes its own NY from the layout.
  if (col != st.strip) {
    const bool debug = u.debug(DEBUG_SPRO);
    if (debug) u.msgf(" SPROCESS, Setting up new masks for strip%4d NPBOX%4d", col, box);
    for (int row = 1; row < lay.NYLINES && row <= 5; ++row) {
      const int k = lay.boxnum[static_cast<std::size_t>(col)][static_cast<std::size_t>(row)];
      if (k < 1 || k > lay.NPBOX || !lay.genuine[static_cast<std::size_t>(k)]) continue;
      if (debug) u.msgf(" Y index%4d NFBOX%4d NXX,NYY%4d%4d", row, k, nxx, lay.NY[static_cast<std::size_t>(k)]);
      const geometry::Raster r{nxx, lay.NY[static_cast<std::size_t>(k)], st.NC, st.NRX, st.NRY};
      if (r.npix() > MAXBOX) continue;
      int* m = st.masks.data() + static_cast<std::size_t>(row) * MAXBOX;
      SETMASK(u, m, r);
      const BoxSums bs = BOXSUMS(m, r);
      std::copy(bs.v.begin(), bs.v.end(), st.sums[static_cast<std::size_t>(row)].begin());
    }
    st.strip = col;
  }
  const int row = lay.row(std::max(1, box));
  const geometry::Raster r{nxx, nyy, st.NC, st.NRX, st.NRY};
  const int n = r.npix();
  // Keeps n within the fixed array v and row within the slots that hold masks.
  if (n > MAXBOX || n <= 0 || row < 1 || row > 5) {
    if (big == nullptr) ref.MEASFLG[e] = -64;
    return;
  }
  const int* mask = st.masks.data() + static_cast<std::size_t>(row) * MAXBOX;
  const auto& ms = st.sums[static_cast<std::size_t>(row)];
  // step 4, 5: null and overloaded pixels
  std::array<int, MAXBOX> v;
  images::UNPKRUN(pel, pix, v.data(), n);
  int nnull = 0, nover = 0;
  for (int i = 0; i < n; ++i) {
    if (v[static_cast<std::size_t>(i)] <= env.NULLPIX) ++nnull;
    if (v[static_cast<std::size_t>(i)] > set.overload.CUTOFF) ++nover;
  }
  // A single null pixel is enough to refuse the box, ahead of the overload test.
  if (nnull > 0) {
    ++st.noutside;
    if (big != nullptr) {
      big->I[e] = -9999;
      return;
    }
    ref.INTSUM[e] = ref.INTPRF[e] = -9999;
    ref.SDSUM[e] = ref.SDPRF[e] = -9999;
    ref.MEASFLG[e] = -64;
    return;
  }
  // Exactly NOVPIX overloaded pixels still pass. The matching mode skips this test and integrates
  // the box as it is.
  if (nover > set.overload.NOVPIX && big == nullptr) {
    ++st.noverload;
    ref.INTSUM[e] = ref.INTPRF[e] = 999999;
    ref.SDSUM[e] = ref.SDPRF[e] = -9999;
    ref.MEASFLG[e] = -32;
    return;
  }
  // step 6: summation
  Sums6 msums;
  // A working copy: the strip's stored sums must stay as built for its next reflections.
  std::copy(ms.begin(), ms.end(), msums.begin());
  Aspot a;
  PixList rej;
  Sums6 pq;
  float bgsig = set.background.BGSIG;
  INTEG(env, v.data(), r, mask, msums, 1, full, bgsig, rej, pq, 1, a);
  set.background.BGSIG = bgsig;
  float I = a[1], BG = a[2];
  // Background pixels left after INTEG's rejections, a[15] being the number rejected.
  const float npk = msums[4], nbg = msums[5] - a[15];
  // step 7
  if (BG < 0) {
    u.msg(" ** FATAL ERROR **");
    u.msg(" The total background counts under the peak region has");
    u.msgf(" become negative (value is%10.1f)after subtracting the scanner adc", BG);
    u.msgf(" offset (value currently%5d)", env.ADCOFFSET);
    u.msg(" Reset the scanner offset using keyword ADCOFFSET followed by value");
  }
  int ispot = 0, isd = 0;
  float bgratio = 0, grad = 0;
  const float A = a[9], B = a[10], C = a[11];
  // INTEG reports too few background pixels as intensity -9999. The values set here, -9999 with
  // sigma 0, satisfy ispot < -5 * isd further down, so outside the matching and postref modes the
  // reflection always gets code 4 and is listed.
  if (std::fabs(I + 9999.0f) < 0.1f) {
    // step 8: too few background pixels
    ++st.nshortbg;
    if (big != nullptr) return;  // trial intensity 0, sigma -9999
    ref.SDSUM[e] = ref.SDPRF[e] = -9999;
    if (postref) return;
    ispot = -9999;
    isd = 0;
  } else {
    // step 9, 10
    double V = env.GAIN * (I + BG + (nbg > 0 ? BG * npk / nbg : 0.0f)) +
               env.READVAR * npk * (1.0 + (nbg > 0 ? static_cast<double>(npk) / nbg : 0.0));
    // This term grows with the square of I. With GAIN 1, READVAR 0, I 10000, BG 50, npk 25 and nbg
    // 50, V is 10075 and sigma 100; efac 0.05 and Kp 19 add about 17313, and sigma becomes 165.
    if (!postref && big == nullptr) V += efac * efac * (I / st.Kp) * (I / st.Kp) * npk;
    if (V < 0) V = 0;
    isd = static_cast<int>(std::sqrt(V) + 0.5);
    // floor rounds negative values properly: -3.4 gives -3, where a plain cast of -2.9 would give
    // -2.
    ispot = static_cast<int>(std::floor(I + 0.5f));
    // Sigmas are stored as 16-bit integers, so a larger one would be corrupted by the casts below.
    if (isd > 32767) {
      u.msg(" **** SERIOUS ERROR ****");
      u.msgf(" The standard deviation of the integrated intensity is%8d", isd);
      u.msg(" which is greater than the maximum allowed value (32767)Something is seriously wrong");
      u.msg(" The pixel values for this spot follow");
      int mx = 0;
      BOXDUMP(u, v.data(), nxx, nyy, 1, mx);
      u.msg(" The value of the scanner error factor used in the calculation of the");
      u.msgf(" standard deviation is%7.3f.. is this correct ?", efac);
      core::STOPRUN(p);
    }
    // step 11
    if (BG <= 0) {
      const std::string z = core::strf(" Zero background spot, X,Y %6d%6d", rec[1], rec[2]);
      u.term_line(z);
      u.brief_line(z);
      // V is already computed, so this small value affects only BGRATIO and the debug line; it
      // keeps the divisor there above zero.
      BG = 0.01f;
      ++st.nzerobg;
    }
    // Compares the background's scatter with the one expected from counting and readout. BG is the
    // total under the peak, so BG / npk is the mean per pixel: a[3] = 4, GAIN 1, BG 100, npk 25
    // and READVAR 0 give 4 / 2 = 2.
    bgratio = npk > 0 ? a[3] / std::sqrt(env.GAIN * BG / npk + env.READVAR) : 0.0f;
    // The steeper plane slope relative to the plane's constant: A 0.5, B -2, C 40 give 0.05. A
    // constant of zero or less gives 0, which does not count as steep.
    grad = C > 0 ? std::max(std::fabs(A), std::fabs(B)) / C : 0.0f;
    // the matching mode: the trial values, a bad spot with sigma -9999 (a
    // high BGRATIO counts only with a negative intensity)
    if (big != nullptr) {
      const bool bad = (bgratio > set.reject.BGRATIO && ispot < 0) || ispot < -5 * isd || grad > set.reject.GRADMAX;
      big->I[e] = ispot;
      big->SD[e] = bad ? -9999 : isd;
      return;
    }
    // step 12: the post-refinement pass hands good reflections over
    if (postref) {
      if (u.debug(DEBUG_SPRO))
        u.msgf(" H,K,L = %4d%4d%4d irecg = %6d IXPIX, IYPIX = %6d%6d I,sigma%8d%6d", ref.H[e], ref.K[e], ref.L[e],
               irecg, rec[1], rec[2], ispot, isd);
      ref.INTSUM[e] = ref.INTPRF[e] = ispot;
      ref.SDSUM[e] = ref.SDPRF[e] = static_cast<std::int16_t>(isd);
      // The values are stored for bad reflections too; just the hand-over depends on these limits.
      if (bgratio <= set.reject.BGRATIO && grad < set.reject.GRADMAX)
        geometry::POSTREFL(p, irecg, ispot, isd, C, ref.H[e], ref.K[e], ref.L[e]);
      return;
    }
    // step 13
    ref.INTSUM[e] = ref.INTPRF[e] = ispot;
    ref.SDSUM[e] = ref.SDPRF[e] = static_cast<std::int16_t>(isd);
    // the default factor's term, which the MTZ file's sigmas leave out
    ref.DETSUM[e] = ref.DETPRF[e] =
        set.ERRFACTOR > -900.0f && !set.ERRFACTOR_GIVEN ? efac * efac * (I / st.Kp) * (I / st.Kp) * npk : 0.0f;
    if (full && ispot > 49) {  // the centroid's shift at the spot's place on the detector
      const float f = lay.scale > 0 ? lay.scale : 1.0f;
      const auto& d = p.block<geometry::DetPar>();
      CGSHIFT(u, a[4] / f, a[5] / f, static_cast<float>(rec[1]) / f - d.XCEN, static_cast<float>(rec[2]) / f - d.YCEN,
              st.cg, 1, p.block<geometry::ScanPar>().RMAX);
    }
    st.maxint = std::max(st.maxint, ispot);
    st.minint = std::min(st.minint, ispot);
    const int nr = nint(a[15]);
    // Bin 1 counts reflections with no rejected pixel, bin 2 those with 1 to 5, bin 3 those with 6
    // to 10; from 151 on they share bin 32.
    st.rejhist[static_cast<std::size_t>(nr == 0 ? 1 : std::min(32, (nr - 1) / 5 + 2))] += 1;
    // the strip integration's intensity is a summation: it fills the
    // summation columns the statistics print without profile fitting
    int rbin = 1;
    float dstar2 = 0;
    geometry::RESBIN(p, static_cast<int>(e), rbin, NRBIN, dstar2);
    // Runs ahead of the bad-spot test, so reflections rejected below are passed to the statistics
    // as well.
    STATACC(p, ispot, isd, ispot, isd, bgratio, 0.0f, 0, ref.IM[e], full, false, rbin);
  }
  // step 16: the bad-spot test (code as in the profile-fitting integration)
  int code = 0;
  if (bgratio > set.reject.BGRATIO) code += 1;
  // Assigned, not added: the last failing test wins, and the code is 1, 4 or 8, never a sum. With
  // isd 20, an intensity of -101 fails and -100 passes.
  if (ispot < -5 * isd) code = 4;
  if (grad > set.reject.GRADMAX) code = 8;
  // step 15: a reflection of the SPOTDUMP list is listed for the review
  // whether or not it is bad, once; the others are tested all the same
  const bool listed = set.SPOTDUMP && u.ONLINE &&
                      std::find(st.spotdump.begin(), st.spotdump.end(),
                                std::array<int, 3>{ref.H[e], ref.K[e], ref.L[e]}) != st.spotdump.end();
  if (code == 0 && !listed) return;
  // step 17
  ++st.nbad;
  if (u.debug(DEBUG_SPRO))
    u.msgf(" BADSPOT, KREC,ISPOT,ISDBSI,IBGND:%7d%8d%6d%8d RMSBG, BGRATIO%8.1f%6.1f NXY,NXX,NYY%6d%4d%4d", irecg, ispot,
           isd, static_cast<int>(BG + 0.5f), a[3], bgratio, n, nxx, nyy);
  // Must be built before the flag is overwritten, because the review restores b's flag when a spot
  // is kept.
  const SprocessState::BadSpot b{nrec, ref.MEASFLG[e], rec[1], rec[2], ispot, isd, nxx, nyy, bgratio, A, B, C};
  if (code != 0) ref.MEASFLG[e] = static_cast<std::int16_t>(-code);
  if (u.ONLINE) {
    st.bad.push_back(b);
    // The packed words are copied because the review runs in mode 1, long after the caller's pix
    // may have been reused.
    st.badwords.insert(st.badwords.end(), pix, pix + n);
    return;
  }
  // batch: listed on the log (with the heading and the pixels under REJECT PLOT) and rejected
  const bool plot = set.reject.BADPLOT;
  if (plot) u.log_line(kBadHeading);
  u.log_line(bad_line(ref, b));
  if (plot) {
    u.log_line(" Pixel values for this spot");
    PIXDUMP(u, pel, pix, nxx, nyy, 1);
  }
  keep_bad_sigmas(p, static_cast<int>(e));
  ref.SDSUM[e] = ref.SDPRF[e] = -9999;
}

}  // namespace rav::integrate
