/*
 * Chooses the spots for refinement, measures their centroids and stores them in the shared
 * RefinementSpots list. spot_context gathers the settings that the three selectors need: CENTRS
 * searches a central square and can sum the average profile, SEEKRS appends spots from eight bins
 * of the sorted list, and NEXT takes the strongest reflection of each of 60 detector bins or
 * measures the present list again. All three read a box, get a centroid with a result code and
 * store accepted spots in 10-micrometre units. When spots run short, criteria are relaxed and the
 * search repeats, with lowered thresholds handed back through reference arguments.
 */
#include "refspots.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "chkras.hpp"
#include "eval.hpp"
#include "limits.hpp"
#include "ravelt/core/errors.hpp"
#include "ravelt/core/program.hpp"
#include "ravelt/core/stoprun.hpp"
#include "ravelt/core/units.hpp"
#include "ravelt/geometry/integration_settings.hpp"
#include "ravelt/geometry/precession.hpp"
#include "ravelt/geometry/refinement_settings.hpp"
#include "ravelt/geometry/reflist.hpp"
#include "ravelt/images/image_state.hpp"
#include "ravelt/images/scanner_settings.hpp"

namespace rav::integrate {

using rav::core::strf;

namespace {

constexpr int kMaxStored = geometry::MAXRFSPOTS - 2;  // spots a selection stores (60)


struct Candidate {
  int irec = 0, ipix = 0;  // box centre (record, pixel in record)
  // Negative marks a partial in the lists built from RefList; the absolute value is the index.
  // Code that looks up the reflection must therefore take std::abs first.
  int ref = 0;             // signed reflection-list entry
};

// The predicted pixel of reflection `e` (10-micrometre position through
// MMTOSCAN, or PRECTOSCAN on a precession photograph, times the pixels per
// unit).
void predicted_pixel(rav::core::Program& p, const SpotContext& ctx, int e, int& irec, int& ipix) {
  const auto& list = p.block<geometry::RefList>();
  const auto& d = p.block<geometry::DetPar>();
  float xs = 0, ys = 0;
  geometry::scan_position(d, ctx.centre, ctx.film, xs, ys, list.X[static_cast<std::size_t>(e)],
                          list.Y[static_cast<std::size_t>(e)]);
  // FACT turns 10-micrometre units into pixels: a scan position of 12340 with FACT 0.1 becomes
  // pixel 1234. The box is centred on this whole pixel, and the centroid later supplies the
  // fraction.
  irec = geometry::nint(xs * ctx.FACT);
  ipix = geometry::nint(ys * ctx.FACT);
}

// Appends spot (centre + centroid offsets) to the list.
void store_spot(geometry::RefinementSpots& s, const SpotContext& ctx, const Candidate& c, const geometry::Centroid& m,
                const geometry::RefList* hkl) {
  // A full list drops the spot without a message, since the arrays are indexed from 1 up to
  // MAXRFSPOTS. Callers stop earlier through their own limits.
  if (s.NRS >= geometry::MAXRFSPOTS) return;
  const auto i = static_cast<std::size_t>(++s.NRS);
  // The centroid is an offset in pixels from the box centre, so both are added before going back
  // to 10-micrometre units. Any box shift is already part of the centre and so remains in the
  // stored position.
  s.XG[i] = (static_cast<float>(c.irec) + m.XC) / ctx.FACT;
  s.YG[i] = (static_cast<float>(c.ipix) + m.YC) / ctx.FACT;
  // The floor of 0.05 pixel keeps a very sharp spot from getting a standard deviation near zero.
  // With FACT 0.1 the smallest stored value is 0.5 units, or 5 micrometres.
  s.SDX[i] = std::max(m.SX, 0.05f) / ctx.FACT;
  s.SDY[i] = std::max(m.SY, 0.05f) / ctx.FACT;
  s.IREF[i] = c.ref;
  // Without a reflection list the index fields of this slot keep whatever they held before.
  if (hkl != nullptr) {
    const auto e = static_cast<std::size_t>(std::abs(c.ref));
    s.IH[i] = hkl->H[e];
    s.IK[i] = hkl->K[e];
    s.IL[i] = hkl->L[e];
  }
}

// Tallies of the reasons for rejection in one pass over the candidates. The first four follow
// centroid codes 1 to 4; weak and close come from the tests made afterwards. A fresh set is used
// for each pass, so the reports do not add up over retries.
struct Counts {
  int gradient = 0, bgrej = 0, nullpix = 0, overload = 0, weak = 0, close = 0;
};

// Measures one candidate with the mask; false when its box cannot be read.
bool measure(const SpotContext& ctx, const Candidate& c, bool summed, int percent, geometry::Centroid& m,
             std::vector<int>& buf) {
  // Summing is requested only for partials (negative ref) and only when the caller sums them; a
  // full is read from its own image in either case.
  if (!geometry::read_box(*ctx.pel, c.irec, c.ipix, ctx.box[0], ctx.box[1], summed && c.ref < 0, buf)) return false;
  // A summed partial is treated like a full, so no recorded percentage is passed for it.
  m = geometry::MASKCEN(ctx.cen, buf, ctx.box, summed ? 0 : percent);
  return true;
}

// DUMP SPOT: the pixels of the boxes of the routines whose debug output is on.
bool dump_spot(rav::core::Program& p) { return p.block<geometry::IntegrationSettings>().dump.DUMPPIXELS; }

// The debug lines of one measured box (DEBUG NEXT, SEEK, CENT): its
// centre, reflection, size and centroid; with DUMP SPOT its pixels.
void list_box(rav::core::Units& u, const SpotContext& ctx, int index, const Candidate& c, const geometry::Centroid& m,
              bool dump, const std::vector<int>& buf) {
  u.msg(strf(" Find C of G for XRS,YRS (10 MU)%10.1f%10.1f IRECG%7d RASTER%4d%4d%4d%4d%4d",
             static_cast<double>(c.irec) / ctx.FACT, static_cast<double>(c.ipix) / ctx.FACT, c.ref, ctx.box[0],
             ctx.box[1], ctx.box[2], ctx.box[3], ctx.box[4]));
  u.msg(strf(" INDF=%4d IX,IY%6d%6d NX,NY%4d%4d C OF G. SHIFTS%7.2f%7.2f SOD%9.0f SIGX,SIGY%7.3f%7.3f CODE%2d", index,
             c.irec, c.ipix, ctx.box[0], ctx.box[1], double(m.XC), double(m.YC), double(m.I), double(m.SX),
             double(m.SY), m.code));
  if (dump && static_cast<int>(buf.size()) >= ctx.box[0] * ctx.box[1]) {
    int mx = 0;
    BOXDUMP(u, buf.data(), ctx.box[0], ctx.box[1], 1, mx);
  }
}

int percent_of(const geometry::RefList& list, int e) {
  // The magnitude of IM is one more than the percentage: -41 gives 40, and 1 gives 0, which is
  // raised to 1 so that a partial never looks like a full. Zero is kept for fulls.
  const int im = list.IM[static_cast<std::size_t>(e)];
  return im == 0 ? 0 : std::clamp(std::abs(im) - 1, 1, 100);
}

void report_rejections(rav::core::Units& u, const Counts& k, const SpotContext& ctx,
                       bool overloads, int null_min) {
  // The overload line appears only on request; NEXT asks for it, while CENTRS prints its overload
  // count in its own message. The null-pixel lines need more than null_min cases, which is 20 for
  // SEEKRS and 0 for the others.
  if (overloads && k.overload > 0) {
    u.msg(" **** WARNING ****");
    u.msg(strf(" %d OVERLOADS in spot refinement list have been rejected", k.overload));
  }
  if (k.bgrej > 0)
    u.msg(strf(" %d reflections rejected because more than a fraction%5.2f of the background pixels were rejected",
               k.bgrej, double(ctx.cen.BGREJECT)));
  if (k.gradient > 0)
    u.msg(strf(" %d reflections rejected because the gradient/(average background) is greater then%6.3f",
               k.gradient, double(ctx.cen.GRADIENT)));
  if (k.nullpix > null_min) {
    u.msg(strf(" %d reflections have been rejected because the  measurement box contains", k.nullpix));
    u.msg(strf(" pixels with values less or equal to%6d (assumed to be outside the scanned area).",
               ctx.cen.NULLPIX));
    u.msg(" See warning at end of logfile or in summary file.");
  }
}

// The I/sigma of a masked measurement.
float mask_sigma(const SpotContext& ctx, const geometry::Centroid& m) {
  // The result is sigma itself, which callers multiply by their threshold and compare with I. The
  // variance is the peak counts, the background under the peak and the error of that background,
  // times the gain. With npk 20, nbg 40, B 10, I 800 and gain 1 it is 100 + 800 + 200 = 1100, so
  // sigma is about 33.2. The two max calls prevent a division by zero and the root of a negative
  // number.
  const double npk = m.npk, nbg = std::max(1, m.nbg), b = m.B, i = m.I;
  return static_cast<float>(std::sqrt(std::max(0.0, (npk * npk * b / nbg + i + npk * b) * ctx.cen.GAIN)));
}

// The warning that partials join the refinement because the central region
// has too few fully recorded reflections (`nfull` of them).
void partials_warning(rav::core::Units& u, const CentrsIO& io, int nfull) {
  u.msg(" **** WARNING ****");
  u.msg(strf(" There are only%5d fully recorded reflections in", nfull));
  u.msg(" the central region, so partials will be included in refinement.");
  u.msg(strf(" This is equivalent to including keywords: REFINEMENT INCLUDE PARTIALS%5.2f", double(io.PTMIN)));
  u.msg(" To avoid including partials you may change the minimum number of reflections");
  u.msg(strf(" (currently%4d) using keywords REFINEMENT NREF 12 say, or reduce", io.NREF));
  u.msg(" the threshold using keywords REFINEMENT NSIG 10 say.");
}

// Lowers the least recorded fraction of partials by 0.1 (to 0.01 at
// least); false when partials are added or it is at 0.01 already.
bool lower_ptmin(rav::core::Units& u, CentrsIO& io) {
  // Returning false tells CENTRS to move on to its next measure. With summed partials the recorded
  // fraction is not tested, so lowering it would gain nothing. A step from 0.50 gives 0.40, and
  // one from 0.05 stops at 0.01.
  if (io.ADDPART || io.PTMIN <= 0.01f) return false;
  const float old = io.PTMIN;
  io.PTMIN = std::max(0.01f, io.PTMIN - 0.1f);
  u.msg(" **** WARNING ****");
  u.msg(" Still too few reflections, changing minimum fraction recorded");
  u.msg(strf(" for partials from%5.2f to%5.2f", double(old), double(io.PTMIN)));
  return true;
}

// The previous refinement list as the candidates of the average spot
// profile: each spot's box at its predicted pixel plus the box shift.
// Partials are counted (they only enter the profile when fulls are short);
// with fewer fulls than NREF the profile will include partials.
void old_list_candidates(rav::core::Program& p, const SpotContext& ctx, const geometry::RefinementSpots& kept,
                         const CentrsIO& io, std::vector<Candidate>& cand) {
  cand.clear();
  int nfull = 0;
  for (int i = 1; i <= kept.NRS; ++i) {
    Candidate c;
    // The stored entry numbers point into the current reflection list, so that list must still be
    // the one the spots were chosen from. Zero means no reflection and is passed over.
    c.ref = kept.IREF[static_cast<std::size_t>(i)];
    if (c.ref == 0) continue;
    predicted_pixel(p, ctx, std::abs(c.ref), c.irec, c.ipix);
    c.irec += io.IXSHIFT;
    c.ipix += io.IYSHIFT;
    if (c.ref > 0) ++nfull;
    cand.push_back(c);
  }
  if (!io.ADDPART && io.NREF >= nfull && nfull < static_cast<int>(cand.size()))
    p.units.msg(strf(" Fewer than%4d fully recorded reflections, so average spot profile will include partials",
                     io.NREF));
}

// Adds a measured box (record by record, the profile's box order) into the
// average spot profile.
void add_to_profile(std::vector<int>& avprof, const std::vector<int>& box, int n) {
  // Both arrays must hold at least n values; CENTRS checks the box against MAXBOX before it sizes
  // the profile.
  for (int k = 0; k < n; ++k) avprof[static_cast<std::size_t>(k)] += box[static_cast<std::size_t>(k)];
}

}  // namespace

// Collects the settings once, so that the selectors share the same mask, gain and overload rules.
// The pixel image and the film constants are held by pointer, so the context must not outlive the
// program blocks, and a change of settings afterwards needs a new context.
SpotContext spot_context(rav::core::Program& p, bool summed) {
  SpotContext c;
  auto& img = p.block<images::ImageState>();
  const auto& set = p.block<geometry::IntegrationSettings>();
  const auto& ref = p.block<geometry::RefinementSettings>();
  const auto& sc = p.block<geometry::ScanPar>();
  c.pel = &img.pel;
  c.cen.GAIN = p.block<images::ScannerSettings>().GAIN;
  // A gain of zero or less would make every variance zero or negative and so let any positive
  // intensity pass the sigma tests.
  if (c.cen.GAIN <= 0.0f) c.cen.GAIN = 1.0f;
  c.cen.NULLPIX = img.keys.NULLPIX;
  c.cen.CUTOFF = set.overload.CUTOFF;
  c.cen.BGSIG = std::fabs(set.background.BGSIG);
  c.cen.BGREJECT = ref.BGREJECT;
  c.cen.GRADIENT = ref.GRADIENT;
  c.cen.SCANNER = img.pel.SCANNER;
  c.cen.MODEL = img.pel.MODEL;
  c.cen.PIXEL = sc.PIXEL;
  c.novpix = set.overload.NOVPIX;
  c.cen.allowance = c.novpix;
  c.box = {set.raster.NXS, set.raster.NYS, set.raster.NC, set.raster.NRX, set.raster.NRY};
  c.FACT = sc.FACT;
  c.centre = geometry::ScanCentre(sc);
  // The film pointer is set only in precession mode; scan_position receives it along with the
  // centre.
  if (p.block<geometry::GenPar>().PRECMODE) c.film = &p.block<geometry::FilmCon>();
  c.summed = summed;
  return c;
}

// Each attempt collects candidates, measures them in X order and returns once NREF spots are
// stored; otherwise it loosens one criterion and starts again. The loosened values stay in io for
// the caller. With DOPROFILE the boxes of accepted spots are also summed, and an earlier spot list
// is then measured again in a single attempt.
int CENTRS(rav::core::Program& p, const SpotContext& ctx0, CentrsIO& io) {
  rav::core::Units& u = p.units;
  const auto& list = p.block<geometry::RefList>();
  const auto& d = p.block<geometry::DetPar>();
  auto& s = p.block<geometry::RefinementSpots>();
  // A private copy, because the overload allowance is changed from attempt to attempt and the
  // caller's context must stay as it was.
  SpotContext ctx = ctx0;
  const int nxs = ctx.box[0], nys = ctx.box[1];
  // Both sides are taken as odd, so 20 by 20 counts as 21 by 21 = 441 pixels. The test must come
  // before the profile is filled, since its array has MAXBOX elements.
  if ((2 * (nxs / 2) + 1) * (2 * (nys / 2) + 1) > geometry::MAXBOX)
    rav::core::fatal_error(
        p, {strf("The measurement box%4d by%4d is larger than the average spot profile holds", nxs, nys),
            strf("(MAXBOX =%5d pixels): reduce the box (RASTER)", geometry::MAXBOX)});
  bool overloads_allowed = io.OVRLDS;
  // Evaluated afresh for each attempt, as overloads may become allowed on the way. Then a limit of
  // 3 pixels becomes 15, while a limit of 0 becomes a quarter of the box, 110 pixels for 21 by 21,
  // and at least 5.
  const auto allowance = [&] {
    if (!overloads_allowed) return ctx.novpix;
    return ctx.novpix < 1 ? std::max(5, (nxs * nys) / 4) : 5 * ctx.novpix;
  };
  // SEPAR is in millimetres: times 100 gives 10-micrometre units, times FACT gives pixels. 1.5 mm
  // at FACT 0.1 is 15 pixels.
  float separ_px = io.SEPAR * 100.0f * ctx.FACT;
  // the average spot profile: the boxes of the accepted spots, summed
  const bool profile = io.DOPROFILE;
  // Copied before the search, because s is emptied and refilled while the old spots still serve as
  // candidates.
  const geometry::RefinementSpots kept = s;
  std::vector<int>* avprof = nullptr;
  const int nbox = (2 * (nxs / 2) + 1) * (2 * (nys / 2) + 1);
  if (profile) {
    avprof = &p.block<ChkrasState>().IBOX;
    avprof->assign(static_cast<std::size_t>(geometry::MAXBOX), 0);
    io.NPROF = 0;
  }
  std::vector<Candidate> cand;
  std::vector<int> buf;
  cand.reserve(512);
  const int n = list.NREF;
  const int beam_rec = geometry::nint(d.XCEN * ctx.FACT);
  int ihalf_override = 0;  // IHALF after the separation test was relaxed
  // The cap bounds the number of relaxations; if it is reached, the count of the last attempt is
  // returned.
  for (int attempt = 0; attempt < 200; ++attempt) {
    ctx.cen.allowance = allowance();
    // the profile of the spots just refined (while overloads are not allowed)
    const bool old_list = profile && !overloads_allowed && kept.NRS > 0;
    if (old_list) old_list_candidates(p, ctx, kept, io, cand);
    // candidates by stride
    int stride = io.MATCH ? 1 + n / 500 : 1;
    int inside = 0;
    // Stopping at 500 candidates would favour the front of the list, so a full vector raises the
    // stride and the collection starts over. With 3000 eligible reflections, strides 1 to 6 each
    // reach 500, and stride 7 yields 429 from the whole list.
    for (; !old_list;) {
      cand.clear();
      inside = 0;
      for (int e = 1; e <= n; e += stride) {
        const auto ue = static_cast<std::size_t>(e);
        const int ir = list.IR[ue];
        const bool partial = list.IM[ue] != 0 || ir >= 200;
        if (std::fabs(list.X[ue]) > io.LIMIT || std::fabs(list.Y[ue]) > io.LIMIT) continue;
        // Counted before the partials are sorted out, so it shows how many candidates the square
        // could offer if partials were let in.
        if (ir == 0 || ir >= 200) ++inside;
        if (!io.PARTLS) {
          if (ir != 0 || partial) continue;
        } else {
          if (ir == 1 || ir == 2 || ir == 4 || (ir > 0 && ir < 200)) continue;
          // Example: a reflection recorded to 40 percent is left out at PTMIN 0.5. Entries that
          // are partial by their IR code alone, with IM zero, carry no percentage and skip this
          // test.
          if (!io.ADDPART && partial && list.IM[ue] != 0 &&
              static_cast<float>(percent_of(list, e)) / 100.0f < io.PTMIN)
            continue;
        }
        Candidate c;
        predicted_pixel(p, ctx, e, c.irec, c.ipix);
        c.irec += io.IXSHIFT;
        c.ipix += io.IYSHIFT;
        c.ref = partial ? -e : e;
        // The shifted box must keep clear of the image edge. For a width of 21 the lowest centre
        // is record 16, whose box starts at record 6.
        if (c.irec - nxs / 2 < 6 || c.irec + nxs / 2 > ctx.pel->NREC - 5 || c.ipix - nys / 2 < 6 ||
            c.ipix + nys / 2 > ctx.pel->IYLEN - 5)
          continue;
        cand.push_back(c);
        if (cand.size() >= 500) break;
      }
      if (cand.size() < 500) break;
      ++stride;
    }
    if (!old_list)
      u.msg(strf(" %s%5d", io.PARTLS ? (io.ADDPART ? " Fulls and summed partials to be measured"
                                                   : " Fulls and partials to be measured")
                                     : " Fulls to be measured",
                 static_cast<int>(cand.size())));
    // Measures for a shortage are tried in order, one per attempt: partials if the square holds
    // three times NREF reflections, a larger square up to XMAX, partials anyway, a lower recorded
    // fraction, and again a larger square. The old spot list is exempt, as it is used only for the
    // profile.
    if (!old_list && static_cast<int>(cand.size()) < io.NREF) {
      // too few candidates: partials, a larger region, a lower recorded fraction
      if (!io.PARTLS && inside >= 3 * io.NREF) {
        partials_warning(u, io, static_cast<int>(cand.size()));
        io.PARTLS = true;
        continue;
      }
      if (!io.PARTLS) {
        // a larger region, else partials
        if (io.LIMIT < io.XMAX) {
          io.LIMIT += 500;
          u.msg(" ***** WARNING ****");
          u.msg(strf(" Only%5d fully recorded reflections within central region.", static_cast<int>(cand.size())));
          u.msg(strf(" There are only%5d reflections even including partials (which is less than 3*MINREF,%4d)",
                     inside, 3 * io.NREF));
          // LIMIT is the half side in 10-micrometre units, so dividing by 50 gives the full side:
          // 2500 prints as 50.0 mm.
          u.msg(strf(" so increas size of central area to%6.1f mm square.", io.LIMIT / 50.0));
        } else {
          partials_warning(u, io, static_cast<int>(cand.size()));
          io.PARTLS = true;
        }
        continue;
      }
      if (lower_ptmin(u, io)) continue;
      if (!io.ADDPART) u.msg(" Still cannot find enough reflections ");
      if (!io.ADDPART && io.LIMIT < io.XMAX) {
        io.LIMIT += 500;
        u.msg(strf(" so increase size of central area to%6.1f mm square.", io.LIMIT / 50.0));
        continue;
      }
      rav::core::fatal_error(
          p, {"There are no FULLY recorded spots in central area of image",
              "If this is really true, either include partials in the refinement",
              "by adding keywords: REFINEMENT INCLUDE PARTIALS",
              "or if the cell is small, change the size of this area using the REFINEMENT LIMIT x keywords"});
    }
    // measure the candidates in X order
    std::stable_sort(cand.begin(), cand.end(),
                     [](const Candidate& a, const Candidate& b) { return a.irec < b.irec; });
    // The list and the profile start empty at each attempt, or spots accepted under the earlier
    // criteria would be counted twice.
    s.NRS = 0;
    Counts k;
    if (profile) {
      std::fill(avprof->begin(), avprof->end(), 0);
      io.NPROF = 0;
    }
    int npartial = 0;
    // Candidates come in ascending X and the list holds 60, so without a quota the low-X side
    // could fill it. Normally the first 32 are taken from anywhere; after that only spots at or
    // beyond the beam record are.
    int ihalf = ihalf_override > 0 ? ihalf_override : (0 + kMaxStored) / 2 + 2;
    {
      // a central square reaching past the last record takes more spots from
      // the low-X half
      const int half = geometry::nint(io.LIMIT * ctx.FACT);
      const int over = beam_rec + half - ctx.pel->NREC;
      // This value replaces either choice above. With half = 1000 and over = 500 it is 30 + 15 =
      // 45; once the square reaches past the edge by its full half side it is 60 and the quota no
      // longer acts.
      if (over > 0 && half > 0) ihalf = 30 + 30 * over / half;
    }
    int last_x = -1000000, last_y = -1000000;
    bool have_last = false;
    const bool dbg = u.debug(DEBUG_CENT) || u.debug(DEBUG_NEXT);
    if (dbg)
      u.msg(strf(" In CENTRS LIMIT%6d NSIG%3d candidates%5d PARTIALS %c OVERLOADS %c", io.LIMIT, io.NSIGMA,
                 static_cast<int>(cand.size()), io.PARTLS ? 'T' : 'F', overloads_allowed ? 'T' : 'F'));
    int index = 0;
    for (const Candidate& c : cand) {
      geometry::Centroid m;
      const int e = std::abs(c.ref);
      // The boxes are centred with the mask and a background plane even
      // without USEBOX (which then only makes the refinement unweighted):
      // centroids on the whole box over its lowest pixels (BOXCEN) measured
      // worse intensities on the rendered runs (tet_m05, CC down by up to
      // 0.0002 in the middle shells).
      if (!measure(ctx, c, io.ADDPART, percent_of(list, e), m, buf)) continue;
      if (dbg && index < u.DEBUGLEVEL[DEBUG_CENT]) list_box(u, ctx, ++index, c, m, dump_spot(p), buf);
      if (m.code == 1) { ++k.gradient; continue; }
      if (m.code == 2) { ++k.bgrej; continue; }
      if (m.code == 3) { ++k.nullpix; continue; }
      // Spots let in by the larger allowance may be refined but not averaged: for the profile the
      // original pixel limit still holds.
      if (m.code == 4 || (profile && m.noverload > ctx.novpix)) { ++k.overload; continue; }
      const float I = std::max(0.0f, m.I);
      const float sig = mask_sigma(ctx, m);
      if (static_cast<float>(io.NSIGMA) * sig > I) { ++k.weak; continue; }
      if (profile) {
        // a strong spot goes straight into the profile and the list; partials
        // only when fulls are short or partials are summed
        if (c.ref > 0 || io.PARTLS || io.ADDPART) {
          add_to_profile(*avprof, buf, nbox);
          ++io.NPROF;
          if (c.ref < 0) ++npartial;
        }
        // Profile spots bypass the separation test and the low-X quota below, since neither
        // matters for a sum of boxes.
        store_spot(s, ctx, c, m, io.MATCH ? &list : nullptr);
        if (s.NRS >= kMaxStored) break;
        continue;
      }
      // X ascends, so only the last stored spot is compared. Once a candidate is more than the
      // separation away in X, its Y no longer matters, and the reset makes the next test pass.
      // With 15 pixels and a last spot at (100, 500), (110, 508) is too close, while (110, 540)
      // and (120, 508) both pass.
      if (have_last && std::abs(c.irec - last_x) > separ_px) last_y = -1000000;
      if (have_last && std::abs(c.ipix - last_y) < separ_px) { ++k.close; continue; }
      if (!(s.NRS < ihalf || c.irec >= beam_rec)) continue;
      store_spot(s, ctx, c, m, io.MATCH ? &list : nullptr);
      last_x = c.irec;
      last_y = c.ipix;
      have_last = true;
      if (s.NRS >= kMaxStored) break;
    }
    if (profile) {
      if (io.NPROF == 0)
        u.msg(" ** NO reflections for AVERAGE SPOT PROFILE **");
      else
        u.msg(strf(" Reflections included in AVERAGE SPOT PROFILE%4d", io.NPROF) +
              (npartial > 0 ? strf(" including%4d partials", npartial) : std::string()));
    }
    report_rejections(u, k, ctx, false, 0);
    // boxes reaching the unscanned area: the end-of-run warning says why
    if (k.nullpix > 0) p.warn.on[core::kWarnNullPixels] = true;
    // NREF is the minimum needed, not a target: the loop above goes on to 60 spots when it can.
    if (s.NRS >= io.NREF) return s.NRS;
    // the spots just refined are measured again for the profile only: their
    // criteria are not relaxed for it
    if (old_list) return s.NRS;
    ++u.NREJECT;
    u.msg(strf(" ONLY%4d Suitable reflections found", s.NRS));
    u.msg(strf(" There are%4d OVERLOADS%4d TOO WEAK (NSIG=%3d) and%4d TOO CLOSE", k.overload, k.weak, io.NSIGMA,
               k.close));
    const int ncand = static_cast<int>(cand.size());
    // Crowding is dealt with first, as a shorter distance admits spots that have already passed
    // the other tests. The low-X quota is refitted to the usable number: 40 spots give 40 / 2 + 2
    // = 22.
    if (k.close > io.NREF / 5 && separ_px > 1.0f) {
      io.SEPAR *= 0.5f;
      separ_px *= 0.5f;
      u.msg(strf(" Spot separation test reduced to %4.1f mm", double(io.SEPAR)));
      const int usable = ncand - k.overload - k.weak;
      if (usable <= 59) ihalf_override = usable / 2 + 2;
      continue;
    }
    // The flag never returns to false within a call, so this measure is used at most once.
    if (k.overload > ncand / 2 && !overloads_allowed) {
      overloads_allowed = true;
      u.msg(" TOO MANY OVERLOADS in Central box");
      u.msg(strf(" Allow up to%4d Pixels with values greater than%7d before flagging as overloaded",
                 allowance(), ctx.cen.CUTOFF));
      u.msg("  These reflections will not be included in the AVERAGE SPOT PROFILE ");
      continue;
    }
    // With few usable candidates the sigma threshold drops only while it is above 5 and partials
    // are still out, for example 10, 7, 5. After that more reflections are sought, in the same
    // spirit as for a short candidate list.
    if (ncand - k.overload < 3 * io.NREF) {
      // few candidates that are not overloads
      if (!io.PARTLS && io.NSIGMA > 5) {
        io.NSIGMA = geometry::nint(0.666 * io.NSIGMA);
        u.msg(strf(" NSIG Reduced to%3d Repeating search", io.NSIGMA));
        continue;
      }
      if (!io.PARTLS) {
        partials_warning(u, io, ncand - k.overload);
        io.PARTLS = true;
        continue;
      }
      if (lower_ptmin(u, io)) continue;
      if (io.LIMIT < io.XMAX) {
        io.LIMIT += 500;
        u.msg(strf(" Less than%4d NON-OVERLOADED Reflections in central box", 3 * io.NREF));
        u.msg(strf(" Expand central area to%6.1f mm square.", io.LIMIT / 50.0));
        continue;
      }
      rav::core::fatal_error(
          p, {strf("Less than%4d NON-OVERLOADED Reflections on entire detector !!", 3 * io.NREF),
              "Possible courses of action:", "1) Include overloads in refinement:",
              "REFINEMENT INCLUDE OVERLOADS", "2) Include partials in refinement:",
              "REFINEMENT INCLUDE PARTIALS",
              "3) Reduce the minimum acceptable number of reflections for refinement",
              strf("(Currently%4d):", io.NREF), "REFINEMENT NREF 10 (say)"});
    }
    // enough candidates, but weak
    if (io.NSIGMA <= 1) return s.NRS;
    // Rounding takes 5 to 3, 2 and then 1, where the test above accepts whatever was found, so
    // this path ends.
    io.NSIGMA = std::max(1, geometry::nint(0.666 * io.NSIGMA));
    u.msg(strf(" NSIG Reduced to%3d Repeating search", io.NSIGMA));
    continue;
  }
  return s.NRS;
}

// LIST measures the spots already stored again; otherwise new ones are picked from the integrated
// intensities, which must therefore be present in the reflection list. In both cases the spot list
// is rebuilt. ISDR may come back lower, and NXTSTAT is -1 with an empty list when too few strong
// reflections exist.
void NEXT(rav::core::Program& p, const SpotContext& ctx, bool LIST, int IXSHIFT, int IYSHIFT,
          bool STOREHKL, int& NXTSTAT, bool PARTIALS, bool SUMMED, bool MARKNULL, int& ISDR) {
  rav::core::Units& u = p.units;
  const auto& list = p.block<geometry::RefList>();
  auto& s = p.block<geometry::RefinementSpots>();
  auto& kept = p.block<NextState>();
  NXTSTAT = 0;
  const int hx = ctx.box[0] / 2, hy = ctx.box[1] / 2;
  // box-safe limits
  const int xlow = 1 + 1 + hx, xhigh = ctx.pel->NREC - 1 - hx;
  const int ylow = hy + 1, yhigh = ctx.pel->IYLEN - 1 - hy;
  const bool dbg = u.debug(DEBUG_NEXT);
  const int nlines = u.DEBUGLEVEL[DEBUG_NEXT];
  if (dbg) {
    u.msg(" In Subroutine NEXT");
    u.msg(strf(" XLOW, XHIGH, YLOW, YHIGH%6d%6d%6d%6d LIST %c NRSOLD%4d", xlow, xhigh, ylow, yhigh, LIST ? 'T' : 'F',
               s.NRS));
  }
  std::vector<Candidate> cand;
  // The old entries are read here, before NRS is set to zero further down; the order of these
  // steps matters.
  if (LIST) {
    for (int i = 1; i <= s.NRS; ++i) {
      Candidate c;
      c.ref = s.IREF[static_cast<std::size_t>(i)];
      predicted_pixel(p, ctx, std::abs(c.ref), c.irec, c.ipix);
      cand.push_back(c);
    }
  } else {
    for (int e = 1; e <= list.NREF; ++e) {
      // The extents live in NextState and only ever grow, so an image with a smaller spread of
      // reflections is still divided by the widest grid met so far.
      kept.XMAX = std::max(kept.XMAX, static_cast<float>(std::abs(geometry::nint(list.X[static_cast<std::size_t>(e)]))));
      kept.YMAX = std::max(kept.YMAX, static_cast<float>(std::abs(geometry::nint(list.Y[static_cast<std::size_t>(e)]))));
    }
    std::array<int, 61> best{}, bref{};
    std::array<Candidate, 61> bc{};
    // Starting at -1 lets even a ratio of 0 claim an empty bin.
    best.fill(-1);
    const float xm = std::max(kept.XMAX, 5.0f), ym = std::max(kept.YMAX, 4.0f);
    for (int e = 1; e <= list.NREF; ++e) {
      const auto ue = static_cast<std::size_t>(e);
      // Either partials with an IR code of at least 201 or pure fulls are taken, never a mixture.
      if (PARTIALS ? list.IR[ue] < 2 * 100 + 1 : (list.IR[ue] != 0 || list.IM[ue] != 0)) continue;
      const int is = list.INTSUM[ue];
      // Unmeasured or unusable sums are passed over, and a positive SDSUM is needed for the
      // division below.
      if (is <= 0 || is == 9999 || list.SDSUM[ue] <= 0) continue;
      // Ten columns of a fifth of xm and six rows give bins 1 to 60. Rows are a quarter of ym
      // high, but the outermost ones are merged: raw 0 joins 1, and 7 and 8 join 6. A reflection
      // at (0, 0) gets column 5 and row 4, hence bin 4 + 30 = 34.
      const int col = std::min(9, static_cast<int>((xm + list.X[ue]) / (xm / 5.0f)));
      const int row = std::clamp(static_cast<int>((ym + list.Y[ue]) / (ym * 0.25f)), 1, 6);
      const int bin = std::clamp(row + 6 * col, 1, 60);
      const int ratio = is / list.SDSUM[ue];
      if (dbg && e <= nlines) u.msg(strf(" Reflection%6d INTSUM%8d SDSUM%6d bin%3d", e, is, list.SDSUM[ue], bin));
      // The ratio is a whole number, and on a tie the later reflection replaces the earlier one.
      if (ratio >= best[static_cast<std::size_t>(bin)]) {
        best[static_cast<std::size_t>(bin)] = ratio;
        bref[static_cast<std::size_t>(bin)] = e;
        Candidate c;
        predicted_pixel(p, ctx, e, c.irec, c.ipix);
        c.ref = PARTIALS ? -e : e;
        bc[static_cast<std::size_t>(bin)] = c;
      }
    }
    if (dbg)
      for (int b = 1; b <= 60; ++b) {
        const auto ub = static_cast<std::size_t>(b);
        if (bref[ub] != 0)
          u.msg(strf(" Bin%3d Reflection%6d IX,IY%6d%6d ISDR%5d", b, bref[ub], bc[ub].irec, bc[ub].ipix, best[ub]));
      }
    // Each bin offers only its strongest reflection, so a lower ISDR brings in more bins, not more
    // spots per bin. At least 20 are wanted; the threshold runs 10, 7, 5, 3, 2, 1 and the film is
    // given up if 1 is still too strict.
    for (;;) {
      cand.clear();
      for (int b = 1; b <= 60; ++b) {
        const auto ub = static_cast<std::size_t>(b);
        if (bref[ub] == 0 || best[ub] < ISDR) continue;
        const Candidate& c = bc[ub];
        if (c.irec < xlow || c.irec > xhigh || c.ipix < ylow || c.ipix > yhigh) continue;
        cand.push_back(c);
      }
      if (cand.size() >= 20) break;
      if (ISDR < 2) {
        u.msg(strf(" ***** ONLY%4d Reflections found with intensity greater than%4d Sigma ****",
                   static_cast<int>(cand.size()), ISDR));
        u.msg(" Abandon processing of this film");
        NXTSTAT = -1;
        s.NRS = 0;
        return;
      }
      const int old = ISDR;
      ISDR = geometry::nint(ISDR * 0.6667);
      u.msg(strf(" ***** ONLY%4d Reflections found with intensity greater than%4d Sigma **** Ratio reduced to%4d",
                 static_cast<int>(cand.size()), old, ISDR));
    }
  }
  u.msg(strf("%5d Spots to be measured", static_cast<int>(cand.size())));
  std::stable_sort(cand.begin(), cand.end(), [](const Candidate& a, const Candidate& b) { return a.irec < b.irec; });
  if (dbg) {
    u.msg(strf(" Selected reflections in NEXT NREF=%5d", static_cast<int>(cand.size())));
    for (const Candidate& c : cand) u.msg(strf(" IRECG%7d X,Y%6d%6d", c.ref, c.irec, c.ipix));
  }
  int index = 0;
  s.NRS = 0;
  Counts k;
  std::vector<int> buf;
  SpotContext c2 = ctx;
  for (Candidate c : cand) {
    c.irec += IXSHIFT;
    c.ipix += IYSHIFT;
    geometry::Centroid m;
    const int e = std::abs(c.ref);
    if (!measure(c2, c, SUMMED, SUMMED ? 0 : percent_of(list, e), m, buf)) {
      // a box reaching past the scanned records is not measured: its first
      // record (clamped), the candidate, its X and half-width
      const int first = std::clamp(c.irec - hx, 1, ctx.pel->NREC);
      u.stdout_line(strf(" In NEXT IBLK,INDF,X,HWX%8d%6d%8d%4d", first, index + 1, c.irec, hx));
      continue;
    }
    if (dbg) list_box(u, ctx, ++index, c, m, dump_spot(p), buf);
    // Code 0 is a good centroid; anything beyond 3 is counted as an overload. There is no sigma or
    // separation test here, because the choice by bin has already dealt with strength and spread.
    switch (m.code) {
      case 0: store_spot(s, ctx, c, m, STOREHKL ? &list : nullptr); break;
      case 1: ++k.gradient; break;
      case 2: ++k.bgrej; break;
      case 3: ++k.nullpix; break;
      default: ++k.overload; break;
    }
    if (s.NRS >= kMaxStored) break;
  }
  report_rejections(u, k, ctx, true, 0);
  // boxes reaching pixels at or below NULLPIX near the beam: the end-of-run
  // warning says why and how to keep such spots
  if (MARKNULL && k.nullpix > 0) p.warn.on[core::kWarnNullPixels] = true;
}

// Large lists are sampled so that a bin has at most about 200 entries to try. 800 reflections give
// bins of 100 with step 1; 4000 give step 3 and bins of 166, each spanning 498 positions. Very
// short lists still get bins of one.
void seekrs_bins(int n, int& iadd, int& sbin) {
  iadd = 1;
  sbin = std::max(1, n / 8);
  if (sbin > 200) {
    iadd = n / 1600 + 1;
    sbin = std::max(1, n / (8 * iadd));
  }
}

// False ends the search: either 50 spots exist or the threshold is already below 3. The shorter
// the list, the harder the cut: with 35 spots, IMIN 10 and INCR 4 become 5 and 2. From 3 upwards
// IMIN always falls by at least 1, so the caller's loop ends.
bool seekrs_reduce(int nrs, int& imin, int& incr) {
  if (nrs > 49 || imin < 3) return false;
  const double f = nrs < 31 ? 0.25 : nrs < 41 ? 0.5 : 0.75;
  imin = std::max(2, geometry::nint(imin * f));
  incr = std::min(imin, geometry::nint(incr * f));
  return true;
}

// Adds spots from across the image to those already stored, up to five from each of eight X bins.
// The sorted measurement list must be filled beforehand; if it is empty the spot list stays as it
// is. IMIN and INCR are lowered in place when the total stays under 50.
void SEEKRS(rav::core::Program& p, const SpotContext& ctx, int& IMIN, int& INCR, int IXSHIFT,
            int IYSHIFT, bool OVERLD, bool SUMMED) {
  rav::core::Units& u = p.units;
  const auto& sl = p.block<geometry::SortList>();
  const auto& list = p.block<geometry::RefList>();
  auto& s = p.block<geometry::RefinementSpots>();
  // Spots up to this count came from an earlier selection; every retry goes back to it and so
  // discards only its own additions.
  const int entry = s.NRS;
  const int n = sl.NMEAS;
  if (n <= 0) return;
  int iadd = 1, sbin = 1;
  seekrs_bins(n, iadd, sbin);
  // The minimum distance in pixels; a PIXEL of 0.125 gives 200 / 5 = 40.
  const int minsep = static_cast<int>(200.0 / (40.0 * ctx.cen.PIXEL));
  // Forty is eight bins of five spots; the capacity of the list may cut it shorter.
  const int limit = std::min(geometry::MAXRFSPOTS, entry + 40);
  std::vector<int> buf;
  const bool dbg = u.debug(DEBUG_SEEK);
  if (dbg) u.msg(strf(" SEEKRS NREF=%6d NBIN=%3d SBIN=%5d LBIN=%5d IADD=%3d", n, 8, sbin, n - 7 * sbin * iadd, iadd));
  if (u.ONLINE) u.term_line(strf("%6d Reflections to be measured in%3d bins", (n + iadd - 1) / iadd, 8));
  for (;;) {
    s.NRS = entry;
    Counts k;
    int last_x = -1000000, last_y = 0;
    for (int bin = 1; bin <= 8 && s.NRS < limit; ++bin) {
      // The threshold is highest in the middle bins: IMIN 10 and INCR 3 give 10, 13, 16, 19, 19,
      // 16, 13, 10. Element 0 is there because bins count from 1.
      static constexpr int kSteps[9] = {0, 0, 1, 2, 3, 3, 2, 1, 0};
      const int thresh = IMIN + kSteps[bin] * INCR;
      int found = 0;
      const int first = 1 + (bin - 1) * sbin * iadd;
      // The last bin runs to the end of the list and takes up what the integer division left over.
      const int end = bin == 8 ? n : std::min(n, bin * sbin * iadd);
      if (dbg) u.msg(strf(" Bin%2d entries%6d to%6d threshold%5d", bin, first, end, thresh));
      for (int pos = first; pos <= end && found < 5 && s.NRS < limit; pos += iadd) {
        Candidate c;
        c.irec = sl.MEASX[static_cast<std::size_t>(pos)] + IXSHIFT;
        c.ipix = sl.MEASY[static_cast<std::size_t>(pos)] + IYSHIFT;
        c.ref = sl.MEASREC[static_cast<std::size_t>(pos)];
        // A zero entry ends this bin's search, not the whole pass.
        if (c.ref == 0) break;
        geometry::Centroid m;
        if (!measure(ctx, c, SUMMED, SUMMED ? 0 : percent_of(list, std::abs(c.ref)), m, buf)) continue;
        if (m.code == 1) { ++k.gradient; continue; }
        if (m.code == 2) { ++k.bgrej; continue; }
        if (m.code == 3) { ++k.nullpix; continue; }
        // With OVERLD set an overloaded spot goes on to the sigma test like a good one.
        if (m.code == 4 && !OVERLD) { ++k.overload; continue; }
        if (!(static_cast<float>(thresh) * mask_sigma(ctx, m) < m.I)) continue;
        if (c.irec - last_x >= minsep) last_y = 0;
        if (std::abs(c.ipix - last_y) < minsep) continue;
        store_spot(s, ctx, c, m, nullptr);
        if (dbg) {
          u.msg(strf(" Selected refinement spot number%4d shifts%7.2f%7.2f IX,IY%6d%6d IRECG%7d box%4d%4d I%9.0f "
                     "sigma%8.1f widths%7.3f%7.3f",
                     s.NRS, double(m.XC), double(m.YC), c.irec, c.ipix, c.ref, ctx.box[0], ctx.box[1], double(m.I),
                     double(mask_sigma(ctx, m)), double(m.SX), double(m.SY)));
          if (dump_spot(p)) {
            int mx = 0;
            BOXDUMP(u, buf.data(), ctx.box[0], ctx.box[1], 1, mx);
          }
        }
        last_x = c.irec;
        last_y = c.ipix;
        ++found;
      }
      if (found < 5) u.msg(strf(" ONLY%3d spots found in bin%2d", found, bin));
    }
    report_rejections(u, k, ctx, false, 20);
    // The old values are saved for the message, since the call below changes both in place.
    const int old_imin = IMIN, old_incr = INCR;
    if (!seekrs_reduce(s.NRS, IMIN, INCR)) return;
    u.msg(strf(" Only%4d reflections found (including those from central region", s.NRS));
    u.msg(strf(" Reducing I/sigma(I) threshold from%4d to%4d and increment from%4d to%4d", old_imin, IMIN,
               old_incr, INCR));
    u.msg(" These reduced values will be used on all subsequent images");
    u.msg(" These parameters can be set using subkeyword IMIN on REFINEMENT keyword");
    u.brief_line(" Insufficient spots found, reducing threshold");
  }
}

}  // namespace rav::integrate
