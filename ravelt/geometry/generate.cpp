#include "generate.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "crystal.hpp"
#include "genfile.hpp"
#include "limits.hpp"
#include "oriset.hpp"
#include "overlap.hpp"
#include "ravelt/core/errors.hpp"
#include "ravelt/core/limits.hpp"
#include "ravelt/core/program.hpp"
#include "ravelt/core/stoprun.hpp"
#include "reeke.hpp"
#include "reflist.hpp"

namespace rav::geometry {

using rav::core::strf;

namespace {

const double kDtor = 4.0 * std::atan(1.0) / 180.0;
// warning switches: rather few fully recorded reflections; too few
// partials over two images for the post-refinement
constexpr int kFewFullsWarning = 15, kFewPartialsWarning = 26;

// The pack header words GENERATE fills (word numbers from 0).
void fill_pack_header(PackHeader& h, rav::core::Program& p, int image, int nfilm) {
  const RotPar& r = p.block<RotPar>();
  const Orient& o = p.block<Orient>();
  h = PackHeader{};
  h.set_i(0, image);
  h.set_r(3, r.PHIBEG);
  h.set_r(4, r.PHIEND);
  h.set_i(5, nfilm);
  for (int k = 0; k < 9; ++k) h.set_r(24 + k, p.block<Crystal>().AMAT[static_cast<size_t>(k)]);
  h.set_r(33, o.PHIX);
  h.set_r(34, o.PHIY);
  h.set_r(35, o.PHIZ);
  h.set_r(36, static_cast<float>(2.0 * o.ETA / kDtor));
  h.set_r(37, static_cast<float>(2.0 * o.DIVH / kDtor));
  h.set_r(38, static_cast<float>(2.0 * o.DIVV / kDtor));
}

// The partials of the image that its prediction puts on the next image as
// well (cut by the image's end) keep their too-wide decision for it; the
// decisions of the image before are applied to the partials that began
// there (see WidthCarry).
void carry_widths(rav::core::Program& p, int image) {
  WidthCarry& c = p.block<WidthCarry>();
  RefList& L = p.block<RefList>();
  const GenPar& g = p.block<GenPar>();
  const RotPar& r = p.block<RotPar>();
  const int W = g.NWMAX, P1 = 2 * W + 1;
  auto slot_of = [&](int im) -> WidthCarry::Image* {
    for (auto& s : c.last)
      if (s.image == im) return &s;
    return nullptr;
  };
  if (const WidthCarry::Image* before = image > 0 ? slot_of(image - 1) : nullptr) {
    auto in = [](const std::vector<std::int64_t>& v, std::int64_t k) {
      return std::binary_search(v.begin(), v.end(), k);
    };
    const double osc = std::fabs(r.PHIEND - r.PHIBEG);
    for (int n = 1; n <= L.NREF; ++n) {
      const auto e = static_cast<std::size_t>(n);
      const int ir = L.IR[e];
      if (ir != 3 && ir < P1) continue;
      const std::int64_t key = carry_key(L.H[e], L.K[e], L.L[e]);
      if (ir == 3 && L.IM[e] != 0 && in(before->accepted, key)) {
        // measured on the image before: its parts here are measured too,
        // numbered as its width puts them (beyond MAXWIDTH images)
        const double phis = L.PHI[e] - 0.5 * L.WIDTH[e], phie = phis + L.WIDTH[e];
        int istart = 2, iend = 1;
        while (istart < W - 1 && r.PHIBEG - (istart - 1) * osc > phis) ++istart;
        while (iend < W - 1 && phie > r.PHIEND + (iend - 1) * osc) ++iend;
        const int images = std::min(istart + iend - 1, W - 1);
        L.IR[e] = static_cast<std::int16_t>(W * images + std::min(istart, images));
      } else if (ir >= P1 && ir % W > 1 && in(before->wide, key)) {
        L.IR[e] = 3;  // too wide on the image it began on
      }
    }
  }
  // this image's decisions for the next one (an image predicted again
  // replaces its own)
  WidthCarry::Image* now = slot_of(image);
  if (now == nullptr) {
    now = &c.last[static_cast<std::size_t>(c.next)];
    c.next = (c.next + 1) % static_cast<int>(c.last.size());
  }
  now->image = image;
  now->accepted.clear();
  now->wide.clear();
  for (int n = 1; n <= L.NREF; ++n) {
    const auto e = static_cast<std::size_t>(n);
    const int ir = L.IR[e];
    if (L.IM[e] <= 0 || (ir != 3 && ir < P1)) continue;  // not cut by the image's end
    if (ir >= P1 && ir / W == ir % W) continue;           // its last part is here
    (ir == 3 ? now->wide : now->accepted).push_back(carry_key(L.H[e], L.K[e], L.L[e]));
  }
  std::sort(now->accepted.begin(), now->accepted.end());
  std::sort(now->wide.begin(), now->wide.end());
}

}  // namespace

void GENERATE(rav::core::Program& p, int mode, int image, int gwrite, int update, int limit,
              bool postref, int nfilm, int nooverlap, int& nfoundfull) {
  auto& u = p.units;
  GenPar& g = p.block<GenPar>();
  Orient& o = p.block<Orient>();
  const RotPar& r = p.block<RotPar>();
  const ScanPar& s = p.block<ScanPar>();
  const FilmCon& f = p.block<FilmCon>();
  RefList& L = p.block<RefList>();
  RefineSpots& rs = p.block<RefineSpots>();
  GenFile& gf = p.block<GenFile>();
  const bool debug = u.debug(DEBUG_GENERATE);
  const int dlevel = u.DEBUGLEVEL[DEBUG_GENERATE];
  if (mode != 1 && mode != 2 && mode != 3) mode = 1;
  // step 1
  rs.FOUND.fill(false);
  if (u.debug(rav::core::DEBUG_MAIN)) u.msg(" Generating reflection list for this image");
  if (debug) {
    u.msg(strf(" In GENERATE, MODE=%3d IMAGE=%5d POSTREF=%c IPACKHEAD%7d", mode, image,
               postref ? 'T' : 'F', g.IPACKHEAD));
    u.msg(strf(" ETA,DIVH,DIVV%9.4f%9.4f%9.4f DELPHI%8.3f%8.3f%8.3f NRS%4d", o.ETA / kDtor,
               o.DIVH / kDtor, o.DIVV / kDtor, o.PHIX, o.PHIY, o.PHIZ, rs.NRS));
    u.msg(strf(" MINDTX,MINDTY%6d%6d  Phibeg,end%9.3f%9.3f  DSTMAX,DSTMAXS%9.5f%9.5f", s.MINDTX,
               s.MINDTY, r.PHIBEG, r.PHIEND, o.DSTMAX, o.DSTMAXS));
    u.msg(strf(" GWRITE %3d  UPDATE %3d  Current IPACKHEAD, IPACKREC%7d%7d", gwrite, update,
               g.IPACKHEAD, g.IPACKREC));
  }
  // step 2: the pack goes at the next record; the run header's refined values
  const int head = g.IPACKREC;
  PackHeader ph;
  if (mode != 2) {
    fill_pack_header(ph, p, image, nfilm);
    g.IPACKHEAD = head;
    if (update == 1) {
      RunHeader rh;
      read_run_header(p, gf, rh);
      rh.set_r(31, o.PHIX);
      rh.set_r(32, o.PHIY);
      rh.set_r(33, o.PHIZ);
      rh.set_r(50, static_cast<float>(2.0 * o.DIVH / kDtor));
      rh.set_r(51, static_cast<float>(2.0 * o.DIVV / kDtor));
      rh.set_r(62, r.WAVELENGTH);
      rh.set_r(64, static_cast<float>(2.0 * o.ETA / kDtor));
      write_run_header(p, gf, rh);
    }
  }
  // step 3
  if (gwrite == 0) {
    if (mode != 2) {
      write_pack_header(p, gf, head, ph);
      g.IPACKREC = head + 5;
    }
    return;
  }
  // step 4: predict out to twice the spot separation beyond the resolution limit
  o.DSTMAX = o.DSTMAXS;
  {
    const double sep = 2.0 * std::max(s.MINDTX, s.MINDTY);
    const double th = std::asin(std::clamp(o.DSTMAXS / 2.0, -1.0, 1.0));
    const double t = std::tan(2.0 * th);
    const double rho = f.XTOFD * t + sep;
    const double tt = f.XTOFD > 0.0f ? std::atan(rho / f.XTOFD) : 2.0 * th;
    o.DSTPL = static_cast<float>(2.0 * std::sin(tt / 2.0));
    o.DSTPL2 = o.DSTPL * o.DSTPL;
  }
  // step 5
  build_rmc(o);
  L.NREF = 0;
  if (debug) {
    u.msg(strf(" In GENERATE, ETA,DIVH,DIVV (DEG)%9.4f%9.4f%9.4f  XTOFD,WAVE%10.1f%9.5f",
               o.ETA / kDtor, o.DIVH / kDtor, o.DIVV / kDtor, f.XTOFD, r.WAVELENGTH));
    u.msg(strf(" DELPHI %8.3f%8.3f%8.3f   DSTMAX%9.5f  DSTPL%9.5f", o.PHIX, o.PHIY, o.PHIZ,
               o.DSTMAX, o.DSTPL));
  }
  // step 6
  int err = 0;
  REEKE(p, {}, err);
  if (mode == 1 && !g.STRATEGY && !g.STRATTEST) carry_widths(p, image);
  if (nooverlap != 1) OVERLAP(p);
  // step 7
  bool matching = rs.NRS != 0 && mode != 3;
  int search_from = 1;
  // steps 8 to 10: keep, count, match and write
  int kept = 0, nfull = 0, noverlapped = 0, ntoowide = 0, nfound = 0, npart_found = 0;
  nfoundfull = 0;
  std::vector<int> width_count(static_cast<size_t>(g.MAXWIDTH) + 3, 0);
  int max_images = 0;
  std::vector<GenRecord> recs;
  if (mode != 2) recs.reserve(static_cast<size_t>(L.NREF));
  const int n0 = L.NREF;
  for (int i = 1; i <= n0; ++i) {
    const auto ui = static_cast<size_t>(i);
    const int ir = L.IR[ui], im = L.IM[ui];
    if (ir == 1 || ir == 4 || ir == 10) continue;
    const int n = ++kept;
    const auto un = static_cast<size_t>(n);
    if (im == 0) ++nfull;
    if (ir == 2) ++noverlapped;
    if (ir == 3) ++ntoowide;
    if (ir >= 2 * g.NWMAX + 1) {
      const int nim = ir / g.NWMAX;
      if (nim >= static_cast<int>(width_count.size()))
        width_count.resize(static_cast<size_t>(nim) + 1, 0);
      ++width_count[static_cast<size_t>(nim)];
      max_images = std::max(max_images, nim);
    }
    // step 9: the refinement spots in the central region
    if (matching && std::fabs(L.X[ui]) < static_cast<float>(limit) &&
        std::fabs(L.Y[ui]) < static_cast<float>(limit)) {
      for (int k = search_from; k <= rs.NRS; ++k) {
        const auto uk = static_cast<size_t>(k);
        if (rs.FOUND[uk] || rs.IH[uk] != L.H[ui] || rs.IK[uk] != L.K[ui] || rs.IL[uk] != L.L[ui])
          continue;
        rs.FOUND[uk] = true;
        ++nfound;
        if (im == 0) {
          rs.LINK[uk] = n;
          ++nfoundfull;
        } else {
          rs.LINK[uk] = -n;
          ++npart_found;
        }
        while (search_from <= rs.NRS && rs.FOUND[static_cast<size_t>(search_from)]) ++search_from;
        if (search_from > rs.NRS) matching = false;
        break;
      }
    }
    // step 10: close up the list and write the record
    if (n != i) {
      L.IR[un] = L.IR[ui];
      L.IM[un] = L.IM[ui];
      L.X[un] = L.X[ui];
      L.Y[un] = L.Y[ui];
      L.H[un] = L.H[ui];
      L.K[un] = L.K[ui];
      L.L[un] = L.L[ui];
      L.PHI[un] = L.PHI[ui];
      L.WIDTH[un] = L.WIDTH[ui];
      L.FRAC[un] = L.FRAC[ui];
    }
    L.MEASFLG[un] = 0;
    L.MISYM[un] = 0;
    if (mode != 2) {
      GenRecord rec;
      rec.set16(genrec::H, L.H[un]);
      rec.set16(genrec::K, L.K[un]);
      rec.set16(genrec::L, L.L[un]);
      rec.set16(genrec::IM, L.IM[un]);
      rec.set16(genrec::IR, L.IR[un]);
      rec.set16(genrec::ZERO, 0);
      rec.setf(genrec::XG, L.X[un]);
      rec.setf(genrec::YG, L.Y[un]);
      rec.setf(genrec::PHI, L.PHI[un]);
      rec.setf(genrec::WIDTH, L.WIDTH[un]);
      rec.setf(genrec::FRAC, L.FRAC[un]);
      rec.set16(genrec::END1, GENMISSING);
      rec.set16(genrec::END2, GENMISSING);
      recs.push_back(rec);
    }
    if (debug && n < dlevel)
      u.msg(
          strf(" I%5d IRECG%5d Indices%4d%4d%4d IR,IM%5d%5d XG,YG%8.1f%8.1f PHI%8.3f WIDTH%8.3f "
               "FRAC%8.3f",
               n, head + 4 + n, L.H[un], L.K[un], L.L[un], L.IR[un], L.IM[un], L.X[un], L.Y[un],
               L.PHI[un], L.WIDTH[un], L.FRAC[un]));
  }
  // step 11: report and close up the refinement list
  if (rs.NRS != 0 && mode != 3) {
    if (nfound < rs.NRS) {
      u.msg(strf(" Only%3d of the%3d reflections used in CENTRS refinement located in new", nfound,
                 rs.NRS));
      u.msg(" generate file");
      u.msg(strf(" %3d of these are fully recorded", nfoundfull));
      for (int k = 1; k <= rs.NRS; ++k)
        if (!rs.FOUND[static_cast<size_t>(k)]) rs.LINK[static_cast<size_t>(k)] = -1;
    }
    if (npart_found > 0)
      u.msg(strf(" %4d Partials found in refinement list, they will be eliminated", npart_found));
    int m = 0;
    for (int k = 1; k <= rs.NRS; ++k) {
      const auto uk = static_cast<size_t>(k);
      if (rs.LINK[uk] < 0) continue;
      const auto um = static_cast<size_t>(++m);
      rs.XOBS[um] = rs.XOBS[uk];
      rs.YOBS[um] = rs.YOBS[uk];
      rs.LINK[um] = rs.LINK[uk];
      rs.FOUND[um] = rs.FOUND[uk];
      // the indices move with the spot
      rs.IH[um] = rs.IH[uk];
      rs.IK[um] = rs.IK[uk];
      rs.IL[um] = rs.IL[uk];
    }
    rs.NRS = m;
  }
  // step 12
  for (const std::string& line :
       {strf(" %6d Reflections generated:", kept), strf(" %6d Fully recorded", nfull),
        strf(" %6d Partials", kept - nfull), strf(" %6d Overlapped reflections", noverlapped),
        strf(" %6d Too wide in phi", ntoowide)})
    u.msg(line);
  // step 13
  const double ffrac = kept > 0 ? static_cast<double>(nfull) / kept : 1.0;
  g.FEWFULLS = (ffrac < 0.2 && nfull < 100) || nfull < 60;
  p.warn.on[kFewFullsWarning] = g.FEWFULLS;
  // step 14: the partial-width table
  for (int lo = 2; lo <= max_images; lo = (lo == 2 ? 11 : lo + 10)) {
    const int hi = std::min(lo == 2 ? 10 : lo + 9, max_images);
    std::string line = strf(" Number of partials extending over%3d to%4d images", lo, hi);
    for (int k = lo; k <= hi; ++k) line += strf("%6d", width_count[static_cast<size_t>(k)]);
    u.msg(line);
  }
  // step 15
  // The post-refinement takes the partials over three or more images too
  // (their fraction at each image boundary) where too few lie on two images,
  // or where most span three or more: the two-image ones are then the
  // narrowest few, and on weak images few of them pass the fraction tests
  // (on a weak rendered P 21 run of 0.5-degree images, 20-40 fractions an
  // image against some 200 with the longer sets, and the cell wandered
  // 0.2-1 % during the run where the sets held it within 0.03 %).
  const int two_image = max_images >= 2 ? width_count[2] : 0;
  int wide = 0;
  for (int k = 3; k <= max_images; ++k) wide += width_count[static_cast<size_t>(k)];
  if (postref && !g.FEWPARTIALS && two_image >= g.NREFPOST && wide > two_image) g.WIDEPARTIALS = true;
  g.FEWPARTIALS = postref && (two_image < g.NREFPOST || wide > two_image || g.FEWPARTIALS);
  if (g.FEWPARTIALS) p.warn.on[kFewPartialsWarning] = true;
  // step 16
  if (debug) {
    u.msg(
        strf(" %6d Reflections calculated in generate of which%6d Written to GENERATE FILE%6d "
             "fulls",
             n0, mode != 2 ? kept : 0, nfull));
    u.msg(strf(" NFOUND,NRS%4d%4d", nfound, rs.NRS));
  }
  // step 17: header and records in one transfer
  L.NREF = kept;
  g.TOSPT = kept;
  g.NFULL = nfull;
  if (mode != 2) {
    ph.set_i(1, kept);
    ph.set_i(2, nfull);
    std::vector<std::uint8_t> pack(static_cast<size_t>(GENPACKBYTES) + recs.size() * GENRECLEN);
    std::copy(ph.bytes.begin(), ph.bytes.end(), pack.begin());
    for (size_t k = 0; k < recs.size(); ++k)
      std::copy(recs[k].b.begin(), recs[k].b.end(),
                pack.begin() + static_cast<long>(GENPACKBYTES + k * GENRECLEN));
    gen_seek(p, gf, head);
    gen_write(p, gf, pack.data(), pack.size());
    g.IPACKHEAD = head;
    g.IPACKREC = head + 5 + kept;
    g.IRECLAST = g.IPACKREC;
    if (debug) {
      u.msg(
          strf(" Position generate file at IPACKHEAD=%6d and WRITE UPDATED header ", g.IPACKHEAD));
      u.msg(strf(" Then position file  to the end of this pack, IPACKREC=%6d IRECLAST is now%6d",
                 g.IPACKREC, g.IRECLAST));
    }
  } else {
    g.IRECLAST = g.IPACKREC;
  }
}

void RESBIN(rav::core::Program& p, int n, int& ibin, int nbins, float& dstar2) {
  ResBins& b = p.block<ResBins>();
  const RotPar& r = p.block<RotPar>();
  const Orient& o = p.block<Orient>();
  if (n == 0) {
    // step 1
    if (p.block<Crystal>().RCELL[0] < 1e-7f) ORISET(p, 1, 0, 0, 0);
    const double dmin = r.WAVELENGTH / o.DSTMAX;
    b.NBINS = std::max(nbins, 1);
    b.STEP = (1.0 / (dmin * dmin) - 1e-6) / b.NBINS;
    b.DLIM.assign(static_cast<size_t>(b.NBINS) + 1, 0.0f);
    for (int i = 1; i <= b.NBINS; ++i)
      b.DLIM[static_cast<size_t>(i)] = static_cast<float>(std::sqrt(1.0 / (1e-6 + i * b.STEP)));
    return;
  }
  // step 2
  const RefList& L = p.block<RefList>();
  const auto un = static_cast<size_t>(std::abs(n));
  const double h = L.H[un], k = L.K[un], l = L.L[un];
  const auto& rc = p.block<Crystal>().RCELL;
  const double as = rc[0], bs = rc[1], cs = rc[2];
  const double ca = std::cos(rc[3] * kDtor), cb = std::cos(rc[4] * kDtor),
               cg = std::cos(rc[5] * kDtor);
  const double w2 = static_cast<double>(r.WAVELENGTH) * r.WAVELENGTH;
  const double d2 =
      (h * h * as * as + k * k * bs * bs + l * l * cs * cs + 2 * h * k * as * bs * cg +
       2 * h * l * as * cs * cb + 2 * k * l * bs * cs * ca) /
      w2;
  dstar2 = static_cast<float>(d2);
  const int bins = b.NBINS > 0 ? b.NBINS : std::max(nbins, 1);
  ibin = b.STEP > 0.0 ? static_cast<int>((d2 - 1e-6) / b.STEP) + 1 : 1;
  ibin = std::clamp(ibin, 1, bins);
}

}  // namespace rav::geometry
