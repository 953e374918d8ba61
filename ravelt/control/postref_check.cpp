#include "postref_check.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <unordered_map>

#include "lib/common/output_file.hpp"
#include "matrix_file.hpp"
#include "posref.hpp"
#include "process_list.hpp"
#include "ravelt/core/display_hooks.hpp"
#include "ravelt/core/errors.hpp"
#include "ravelt/core/program.hpp"
#include "ravelt/core/run_derived.hpp"
#include "ravelt/core/stoprun.hpp"
#include "ravelt/core/units.hpp"
#include "ravelt/geometry/blocks.hpp"
#include "ravelt/geometry/crystal.hpp"
#include "ravelt/geometry/postref_settings.hpp"
#include "ravelt/geometry/postrefl.hpp"
#include "ravelt/geometry/reflist.hpp"
#include "ravelt/images/image_state.hpp"
#include "ravelt/integrate/meas.hpp"
#include "ravelt/integrate/mtzout.hpp"
#include "run_end.hpp"
#include "run_setup.hpp"
#include "stage_times.hpp"

namespace rav::control {

void write_delphiv(core::Program& p) {
  core::Units& u = p.units;
  u.msg(" Values in DELPHIV");
  for (const auto& m : p.block<geometry::PostrefState>().angles.miss) u.msgf("%10.3f%10.3f%10.3f", m[0], m[1], m[2]);
}

namespace {
constexpr float kDeg = 0.017453292519943295f;

// A message to the log (terminal when online) and the brief output.
void all_out(core::Units& u, std::string_view s) {
  u.msg(s);
  u.brief_line(s);
}
}  // namespace

RepeatDecision decide_repeat(const PostrefCheckArgs& a, const PostrefOutcome& o, int nrepeat,
                             int image_repeats) {
  RepeatDecision d;
  for (int i = 0; i < 3; ++i) {
    const float sd = a.fixed ? o.sd[static_cast<size_t>(i)] : o.sd[static_cast<size_t>(i < 2 ? 0 : 1)];
    const float s = std::fabs(o.shift[static_cast<size_t>(i)]);
    if (s > a.maxshift && s > a.shiftfac * sd) d.bigshift = true;
  }
  d.cellbig = o.cellshift > a.shiftfac;
  const bool group_end = a.posthoc ? a.ipack == a.nadd + 1 : a.ipack == a.nadd;
  // (a run allowed no repeats goes on with the images as measured)
  if (a.width_new && nrepeat == 0 && !a.multiseg && a.repeat_limit >= 1 && width_repeat_affordable(a)) {
    d.width = true;
    d.counts = true;
    d.action = RepeatAction::group;
    return d;
  }
  if ((a.nadd > 1 && group_end && d.cellbig) || (a.multiseg && d.cellbig)) {
    d.counts = true;
    d.action = nrepeat + 1 > a.repeat_limit ? RepeatAction::abort : RepeatAction::group;
    return d;
  }
  bool image = false;
  if (d.bigshift || (a.nadd == 1 && d.cellbig)) {
    image = true;
  } else if (!a.multiseg && !group_end && d.cellbig) {
    d.warn = true;
  }
  if (image) {
    if (image_repeats >= a.repeat_limit) {
      d.warn = true;  // repeated often enough: go on, marked
    } else {
      d.action = (a.posthoc && a.ipack <= a.ifirstp + 1) ? RepeatAction::block_restart : RepeatAction::image;
    }
  }
  return d;
}

void write_newmat(core::Program& p, const std::array<float, 3>& missets) {
  core::Units& u = p.units;
  const std::string name = resolve_file_name(p.run.NEWMAT);
  u.msg(" New orientation matrix written to (keyword NEWMAT): " + name);
  u.msg(" The missetting angles in this file are the refined missets for the FIRST image");
  u.msg(" in the post-refinement.");
  const auto& x = p.block<geometry::Crystal>();
  // a failure is reported and makes the program's exit status a failure at
  // its end; the run itself goes on
  std::string err;
  if (!kyp::write_output_file(name, format_matrix_file(x.AMAT, missets, x.UMAT, x.CELL), err)) {
    u.msg(" Cannot write the orientation matrix file: " + err);
    kyp::note_output_failure("Cannot write the orientation matrix file (NEWMAT): " + err);
  }
}

namespace {
// The rocking width was first refined after more than half the run's
// images and hardly widens their curves: they keep their measurement, and
// the log says so.
void note_width_kept(core::Program& p, const PostrefCheckArgs& a) {
  p.units.msg(core::strf(" The rocking width has been refined for the first time at pack%4d, past half the run,",
                         a.ipack));
  p.units.msg(core::strf(" and widens the rocking curves by at most%5.1f %%: the images so far are not measured again",
                         100.0 * (a.width_growth - 1.0)));
}

// The missetting angles of the matrix file: the first image's of the group,
// which with the FIXED switch are the angles common to all images, as last
// refined (in a multi-segment run the first image's were refined long before).
// Without FIXED they are those the pool holds for the run's first image (its
// partner's, or the nearest image's whose angles were refined), as refined
// with the whole group.
std::array<float, 3> newmat_missets(core::Program& p) {
  const auto& o = p.block<geometry::Orient>();
  if (p.block<geometry::PostrefSettings>().FIXED) return {o.PHIX, o.PHIY, o.PHIZ};
  std::array<float, 3> m = p.block<RepeatState>().first_missets, sd{};
  geometry::refined_missets(p.block<geometry::PostrefState>().angles,
                            p.block<ProcessList>().IMAGENUM[1], m, sd);
  return m;
}
}  // namespace

bool end_of_multiseg(core::Program& p, int ipack) {
  core::RunState& r = p.run;
  auto& seg = p.block<SegmentState>();
  if (!r.MULTISEG || !r.POSTREF || ipack != r.NPACK - 1) return false;
  if (static_cast<int>(seg.segs.size()) < std::max(1, r.NSEG)) return false;  // segments still to come
  write_newmat(p, newmat_missets(p));
  r.MULTISEG = false;
  r.NSEG = 0;
  seg.segs.clear();
  return true;
}

RepeatAction postref_check(core::Program& p, const PostrefCheckArgs& a, const PostrefOutcome& o) {
  core::Units& u = p.units;
  auto& rs = p.block<RepeatState>();
  auto& ps = p.block<geometry::PostrefSettings>();
  auto& orient = p.block<geometry::Orient>();
  auto& w = p.warn;
  if (rs.repeated_pack != a.ipack) {
    rs.repeated_pack = a.ipack;
    rs.image_repeats = 0;
  }
  // a failed refinement, too large a residual or cell change: fatal
  if (o.failed) core::STOPRUN(p);
  const bool resid_bad = o.resid > a.residlimit;
  if (resid_bad || o.cellfrac > 0.1f) {
    if (resid_bad) {
      u.msg("");
      u.msg("");
      for (const std::string& s :
           {core::strf(" ***** FATAL ERROR **** Refinement residual from FRACMATCH is%6.3f which "
                       "is greater than",
                       o.resid),
            core::strf(" maximum allowed value of%6.3f (subkeyword MAXRESID on POSTREF keyword).",
                       a.residlimit),
            std::string(" Processing stopped."),
            std::string(
                " Check that you are using a sensible value of the mosaic spread/beam divergence"),
            std::string(" by predicting the pattern and checking (using the X-window graphics)"),
            std::string(" that you are predicting all observed spots.")})
        all_out(u, s);
      u.sum_line(core::strf(
          " The post-refinement residual for pack%4d is%6.3f which exceeds maximum allowed value "
          "of%6.3f (set using POSTREF MAXRESID)",
          a.image, o.resid, a.residlimit));
      u.sum_line(" Check that you are using a sensible value of the mosaic spread/beam divergence");
      u.sum_line(" by predicting the pattern and checking (using the X-window graphics)");
      u.sum_line(" that you are predicting all observed spots.");
    } else {
      u.msg("");
      u.msg("");
      u.msg(" ***** FATAL ERROR ****");
      u.msg(" One or more cell parameters has changed by more than 10%.");
      u.msg(" This means the refinement is unstable. Try using more images.");
    }
    core::STOPRUN(p);
  }
  rs.marks = ImageMarks{};
  // negative mosaic spread plus divergence
  if (o.eta + o.divh < 0.0f || o.eta + o.divv < 0.0f) {
    w.on[16] = true;
    rs.marks.negmark = true;
    u.msg(" ***** WARNING ****");
    u.msg(" The refined mosaic spread plus beam divergence is negative");
    u.msg(" This may be indicative of a large crystal slippage or the input oscillation angle might be wrong");
    u.msg("");
    const float reset = 0.05f * 0.5f * kDeg;
    if (ps.USEBEAM && ps.BEAMREF == 1) {
      orient.ETA = reset;
      u.msg(" The mosaic spread has been set to 0.05");
      u.msg(" It may be advisable NOT to use the refined  beam parameters (remove USEBEAM keyword)");
      w.ctx.beam_reset = true;
    } else if (ps.USEBEAM && ps.BEAMREF == 2) {
      if (o.divh < 0.0f) {
        orient.DIVH = reset;
        u.msg(" The horizontal divergence has been reset to 0.05");
        u.msg(" It may be advisable NOT to use the refined  beam parameters (remove USEBEAM keyword)");
      }
      if (o.divv < 0.0f) {
        orient.DIVV = reset;
        u.msg(" The vertical divergence has been reset to 0.05");
        u.msg(" It may be advisable NOT to use the refined  beam parameters (remove USEBEAM keyword)");
      }
      w.ctx.beam_reset = true;
    }
  }
  // beam parameters far from their input values (saved half widths)
  if (!w.on[19]) {
    const auto& sv = p.block<PostrefSaved>();
    auto off = [](float refined, float saved) { return std::fabs(refined - 2.0f * saved) > 0.2f * saved; };
    w.ctx.beam_mode = ps.BEAMREF;
    if (ps.BEAMREF == 1 && off(o.eta, sv.eta)) w.on[19] = true;
    if (ps.BEAMREF == 2 && (off(o.divh, sv.divh) || off(o.divv, sv.divv))) w.on[19] = true;
  }
  rs.marks.refined = true;
  rs.RPTIMAGE = false;
  rs.shift = o.shift;
  rs.sd = o.sd;
  rs.CELLSHIFT = o.cellshift;
  const RepeatDecision d = decide_repeat(a, o, rs.NREPEAT, rs.image_repeats);
  rs.BIGSHIFT = d.bigshift;
  if (a.width_new && !width_repeat_affordable(a)) note_width_kept(p, a);
  if (u.debug(core::DEBUG_MAIN)) {
    u.msgf(" NADD=%4d IPACK=%4d Shift in missets%7.3f%7.3f%7.3f", a.nadd, a.ipack, o.shift[0], o.shift[1],
           o.shift[2]);
    std::array<float, 3> lim{};
    for (size_t i = 0; i < 3; ++i) lim[i] = a.shiftfac * (a.fixed ? o.sd[i] : o.sd[i < 2 ? 0 : 1]);
    u.msgf(" Shiftfac*sd(delphi)%7.3f%7.3f%7.3f", lim[0], lim[1], lim[2]);
    u.msgf(" Max allowed shift before repeat%7.3f Logical bigshift is %c", a.maxshift, d.bigshift ? 'T' : 'F');
    write_delphiv(p);
  }
  switch (d.action) {
    case RepeatAction::group:
    case RepeatAction::abort: {
      u.msg("");
      u.msg("");
      if (d.width)
        all_out(u, " ***** The rocking width has been refined for the first time (lattice point extent) *****");
      else
        all_out(u,
                core::strf(" ***** Cell parameter shift (%5.1f sds) exceeds limit of%5.1f sds *****",
                           o.cellshift, a.shiftfac));
      if (a.multiseg)
        all_out(u, " Repeating the entire run, using the refined cell parameters as given above");
      else if (d.width)
        all_out(u, core::strf(" Repeat measurement of first%3d images with the refined rocking width", a.ipack));
      else
        all_out(u, core::strf(" Repeat measurement of first%3d images",
                              a.posthoc ? a.nadd + 1 : a.nadd));
      ++rs.NREPEAT;
      write_newmat(p, newmat_missets(p));
      if (d.action == RepeatAction::abort) {
        u.msg("");
        u.msg("");
        all_out(u, core::strf(" ****** Only%3d repeats allowed *****Processing will be aborted",
                              a.repeat_limit));
        all_out(u, " Check if the refinement is unstable, and if so increase the number of images used");
        all_out(u, " (keywords ADD or WIDTH on POSTREF keyword)");
        all_out(u, " The number of repeats can be changed with keyword REPEAT under POSTREF");
      }
      break;
    }
    case RepeatAction::image:
    case RepeatAction::block_restart:
      if (d.bigshift) {
        u.msg("");
        u.msg("");
        all_out(u, core::strf(" *****  shift in one or more missetting angles exceeds limit "
                              "of%6.3f degrees  or%5.2f "
                              "standard deviations *****",
                              a.maxshift, a.shiftfac));
        all_out(u, "  Repeat measurement of this image using refined missetting angles");
        rs.marks.missmark = true;
      }
      if (d.cellbig) {
        u.msg("");
        u.msg("");
        all_out(
            u, core::strf(" ***** Cell parameter shift (%5.1f sds) exceeds limit of%5.1f sds *****",
                          o.cellshift, a.shiftfac));
        all_out(u, " Repeat measurement of this image");
        rs.marks.cellmark = true;
      }
      ++rs.image_repeats;
      rs.RPTIMAGE = d.action == RepeatAction::image;
      break;
    case RepeatAction::end_block:  // not a decision of the post-refinement
      break;
    case RepeatAction::none:
      if (d.warn) {
        for (const std::string& s :
             {std::string(" ***** WARNING *****"),
              core::strf(" Shift in missetting angles exceeds%6.3f degrees", a.maxshift),
              core::strf(" or cell parameter shift exceeds%5.1f sds", a.shiftfac),
              std::string(
                  " Consider using a smaller angular width (WIDTH or ADD) if crystal is slipping"),
              std::string(" or a larger angular width if refinement is unstable")})
          all_out(u, s);
        rs.marks.warnmark = true;
      }
      break;
  }
  return d.action;
}

namespace {

// First parts of the two-image partials of the previous image, by indices:
// the profile-fitted (else summation) intensity, summation's intensity and
// SD, the end of the image and the fraction the model put on it.
struct FirstParts {
  struct Part {
    int i = 0, sd = 0;
    float phi = 0;
    int isum = 0;
    float fcalc = 0;
  };
  std::unordered_map<std::int32_t, Part> by_hkl;
};

// The profile-fitted (else summation) intensity of entry e when measured,
// with summation's SD (the fractions' weights are set for it; a part's
// SDPRF states the fit's smaller one).
bool part_of(const geometry::RefList& R, size_t e, int& i, int& sd) {
  sd = R.SDSUM[e];
  i = R.SDPRF[e] > 0 ? (R.INTFIT[e] != geometry::RefList::kNoFit ? R.INTFIT[e] : R.INTPRF[e]) : R.INTSUM[e];
  return R.MEASFLG[e] > 0 && sd > 0;
}

// Below this I/sigma of the whole set a pair's fraction is taken from the
// summation intensities of its parts. Profile fitting measures a part with
// the shape of whole spots, which a part of a wide rocking curve does not
// have: measured against the renders' truth, on a mosaic of 0.5 degrees the
// first part alone came out 2-4 % low below 3 A where the set's total held,
// and the entering reflections' fractions low against the leaving ones', as
// a shorter cell would move them (c2_weak_gain2 0.095 % short in a). Weak
// sets are where that tells: from their summation parts the weak runs' cells
// came within 0.01-0.04 %, and the strong sets' fractions stay fitted (from
// summation throughout, the long-tailed spreads' cells moved further off,
// their boxes cutting the parts' tails unequally).
constexpr double kSummedFractionIsig = 20.0;
}  // namespace

void keep_first_parts(core::Program& p) {
  auto& fp = p.block<FirstParts>();
  fp.by_hkl.clear();
  const auto& R = p.block<geometry::RefList>();
  const int W = p.block<geometry::GenPar>().NWMAX;
  const float phiend = p.block<geometry::RotPar>().PHIEND;
  for (int n = 1; n <= R.NREF; ++n) {
    const auto e = static_cast<size_t>(n);
    int i = 0, sd = 0;
    if (R.IR[e] != 2 * W + 1 || !part_of(R, e, i, sd)) continue;
    fp.by_hkl[geometry::pack_hkl(R.H[e], R.K[e], R.L[e])] = {i, sd, phiend, R.INTSUM[e], R.FRAC[e]};
  }
}

void pair_second_parts(core::Program& p) {
  const auto& fp = p.block<FirstParts>();
  const auto& R = p.block<geometry::RefList>();
  const auto& ps = p.block<geometry::PostrefSettings>();
  auto& st = p.block<geometry::PostrefState>();
  const int W = p.block<geometry::GenPar>().NWMAX;
  // with post-hoc summation (POSTHOC and ADDPART) the second half was
  // measured summed with the first half the measurement held from the
  // previous image: its intensity is the whole reflection's
  const bool summed = ps.POSTHOC && p.run.ADDPART;
  for (int n = 1; n <= R.NREF; ++n) {
    const auto e = static_cast<size_t>(n);
    if (R.IR[e] != 2 * W + 2) continue;
    const auto it = fp.by_hkl.find(geometry::pack_hkl(R.H[e], R.K[e], R.L[e]));
    if (it == fp.by_hkl.end()) continue;
    const auto& f = it->second;
    int i2 = 0, sd2 = 0;
    if (!part_of(R, e, i2, sd2)) continue;
    // the second part: measured on its own, or the total less the first part
    const double sd_2 =
        summed ? std::sqrt(std::max(0.0, double(sd2) * sd2 - double(f.sd) * f.sd)) : double(sd2);
    double a = f.i, b = summed ? double(i2) - f.i : double(i2);
    if (a + b < kSummedFractionIsig * std::sqrt(double(f.sd) * f.sd + sd_2 * sd_2)) {
      a = f.isum;
      b = summed ? double(R.INTSUM[e]) - f.isum : double(R.INTSUM[e]);
    }
    float frac = 0.0f, sdfrac = 0.0f;
    bool weak = false;
    if (!geometry::set_fraction(a, f.sd, b, sd_2, f.fcalc, ps.SDFAC, ps.FRACMIN, ps.FRACMAX, frac, sdfrac, weak)) {
      ++(weak ? st.rej_sd : st.rej_ratio);
      continue;
    }
    geometry::add_fraction(p, R.H[e], R.K[e], R.L[e], frac, f.phi, static_cast<int>(std::lround(a)),
                           static_cast<int>(std::lround(a + b)), 0.0f, sdfrac);
  }
}

namespace {

// The partials over three or more images, part by part as their images are
// measured. Where the rocking width is more than twice the image, too few
// partials lie on only two images for the post-refinement (the generation's
// FEWPARTIALS): a set whose parts are all measured then gives the fraction
// recorded before each of its image boundaries, as a two-image partial gives
// it at its one boundary.
struct PartSets {
  struct Part {
    int ipack = 0, i = 0, sd = 0;
    float phi = 0;  // the end of the part's image
  };
  std::unordered_map<std::int32_t, std::vector<Part>> sets;  // by indices
  // the pool and the cell's fixes as the run was set up with, while the
  // sets serve the post-refinement (put back before the next run's set-up)
  bool changed = false;
  int nadd = 0;
  std::array<bool, 6> cellfix{};
  // the cell the run started with (its first image's first pass), taken
  // back where the sets come to serve only later
  struct StartCell {
    geometry::Cell cell{}, rcell{};
    geometry::Mat3 amat{}, bmat{}, gmat{};
    void take(const geometry::Crystal& x) {
      cell = x.CELL;
      rcell = x.RCELL;
      amat = x.AMAT;
      bmat = x.BMAT;
      gmat = x.GMAT;
    }
    void put(geometry::Crystal& x) const {
      x.CELL = cell;
      x.RCELL = rcell;
      x.AMAT = amat;
      x.BMAT = bmat;
      x.GMAT = gmat;
    }
  };
  bool start_saved = false;
  StartCell start;
};

bool part_sets_in_use(core::Program& p) { return p.run.POSTREF && p.block<geometry::GenPar>().FEWPARTIALS; }

// The fractions of one whole set at its boundaries (those of FRACMIN to
// FRACMAX whose two sides hold SDFAC times their deviations).
void set_fractions(core::Program& p, int h, int k, int l, const std::vector<PartSets::Part>& parts) {
  const auto& ps = p.block<geometry::PostrefSettings>();
  auto& st = p.block<geometry::PostrefState>();
  double total = 0, var = 0;
  for (const auto& q : parts) {
    total += q.i;
    var += double(q.sd) * q.sd;
  }
  double a = 0, va = 0;
  for (std::size_t j = 0; j + 1 < parts.size(); ++j) {
    a += parts[j].i;
    va += double(parts[j].sd) * parts[j].sd;
    const double b = total - a, vb = std::max(0.0, var - va);
    if (a < ps.SDFAC * std::sqrt(va) || b < ps.SDFAC * std::sqrt(vb)) {
      ++st.rej_sd;
      continue;
    }
    const float frac = static_cast<float>(a / total);
    if (frac < ps.FRACMIN || frac > ps.FRACMAX) {
      ++st.rej_ratio;
      continue;
    }
    geometry::add_fraction(p, h, k, l, frac, parts[j].phi, static_cast<int>(std::lround(a)),
                           static_cast<int>(std::lround(total)), 0.0f,
                           geometry::fraction_sd(a, std::sqrt(va), b, std::sqrt(vb)));
  }
}

// A run (or segment) starts its sets afresh. The first time in a run that the
// sets serve the post-refinement (not again when a group is measured again):
// - the post-refinement pools at least kSetPoolDegrees of images: an image
//   holds only the few sets that end on it, too few alone for the beam
//   parameters, whose image-to-image wander would leave parts of the later
//   sets unpredicted;
// - the cell is fixed for the rest of the run: these fractions span several
//   images, and the images' changes of exposure (a scale and a B factor of
//   each image's Bragg intensities) move them in a way that depends on the
//   resolution, as a change of the cell would; refined from them the cell
//   walks off (on rendered runs with a planted scale and B per image, 0.9 %
//   over 80 images of 0.25 degrees), where the missetting angles and the
//   rocking width hold. So too where the sets serve because most partials
//   span three or more images: refined from the pools during the run, with
//   those fractions, the cell wandered (on a rendered run of an anisotropic
//   mosaic spread up to 0.3 %, where the start cell held within 0.003 %).
constexpr double kSetPoolDegrees = 2.5;

//
// The sets can come to serve only after the run's first image: the rocking
// width given was narrow, and once it is refined most partials span three or
// more images (the first images measured again, or the next images of the
// first pool generated with it). The pools before refined the cell from the narrowest partials
// alone (on a weak rendered run of a Cauchy spread given as 0.3 degrees and
// refined to 0.9, the cell of the first images' pools was 0.7 % and 2.8 %
// short, and the later images wandered by up to 2.8 %): the sets are set up
// then, and the cell the run started with is taken back and held from there.
void set_up_part_sets(core::Program& p, bool later) {
  auto& ps = p.block<PartSets>();
  const double osc = std::fabs(p.block<images::ImageState>().keys.OSCANGLE);
  const int pool = osc > 0 ? std::clamp(static_cast<int>(std::lround(kSetPoolDegrees / osc)), 1, geometry::NIMAX) : 1;
  auto& fix = p.block<core::RunDerived>().CELLFIX;
  ps.changed = true;
  ps.nadd = p.run.NADD;
  ps.cellfix = fix;
  p.run.NADD = std::max(p.run.NADD, pool);
  fix.fill(true);
  p.warn.ctx.part_sets_cell_held = true;
  p.block<geometry::PostrefState>().by_boundary = true;
  core::Units& u = p.units;
  u.msg("");
  if (p.block<geometry::GenPar>().WIDEPARTIALS) {
    u.msg(" Most partials span three or more images (the rocking width is more than the image): those over");
    u.msg(" two alone are the narrowest few for the post-refinement, and the partials over three or more");
    u.msg(" images give the fraction recorded before each of their image boundaries too, once all their");
    u.msg(" parts are measured. The missetting angles and the");
  } else {
    u.msg(" Too few partials lie on only two images for the post-refinement (the rocking width is more");
    u.msg(" than twice the image): partials over three or more images give the fraction recorded before");
    u.msg(" each of their image boundaries once all their parts are measured. The missetting angles and the");
  }
  u.msgf(" beam parameters are refined from them, pooled over%3d images; the cell is kept as it is, since", std::max(1, p.run.NADD));
  u.msg(" these fractions also carry the images' changes of exposure.");
  if (p.block<geometry::PostrefSettings>().FINECELL)
    u.msg(" The run's last image refines the cell from these fractions of the whole run, kept where the images'"
          " exposures are steady.");
  auto& x = p.block<geometry::Crystal>();
  if (later && ps.start_saved && x.CELL != ps.start.cell) {
    ps.start.put(x);
    u.msg(" The cell the pools refined before from the partials over two images alone is set aside, and");
    u.msg(" the cell the run started with is held");
    geometry::list_real_cell(u, x.CELL);
  }
}

// (a multi-segment post-refinement is asked for its cell: it keeps its own;
// once set up, a run's sets keep their set-up when measured again)
bool part_sets_to_set_up(core::Program& p) {
  return part_sets_in_use(p) && !p.block<PartSets>().changed && !p.run.MULTISEG;
}

void start_part_sets(core::Program& p, bool first_pass) {
  auto& ps = p.block<PartSets>();
  ps.sets.clear();
  p.block<geometry::PostrefState>().by_boundary = part_sets_in_use(p);
  if (first_pass) {
    ps.start_saved = true;
    ps.start.take(p.block<geometry::Crystal>());
  }
  if (part_sets_to_set_up(p)) set_up_part_sets(p, !first_pass);
}

// The cell from the partials of the whole run at its last image. Where the
// sets over three or more images held the cell through the run, it is
// refined (unless POSTREF FINECELL OFF) from the cell's fixes the run was
// set up with and one orientation: most pooled images have too few sets of
// their own for angles of their own, and their angles, taken from the
// current image's, carry no errors to judge a movement by. That cell is
// kept only where the images' exposures are steady: where the boundaries'
// changes of scale or of B (as the refinement estimates them, each
// boundary's fractions against the model) scatter beyond
// kSteadyExposureChi2 times their variances, the fractions carry them, and
// the cell the run started with is kept (on the rendered runs of planted
// scale and B per image the cell from the fractions ended 0.01-0.02 % further
// off than the start cell on two of three; on those of steady exposure it
// came from 0.050 and 0.068 % to 0.021 and 0.009 %).
constexpr float kSteadyExposureChi2 = 4.0f;
// Nor is it kept where the fractions fix an edge less well than this share
// of it (its SD): a start cell from the indexing is known about as well, and
// few fractions of wide rocking curves that the model fits poorly can move
// the cell by several of such SDs (on a rendered P 31 2 1 run of a Cauchy
// spread of 1.4 degrees, 232 fractions put the cell 0.46 % off, SD 0.14 %,
// and the last images measured with it lost most of their reflections).
constexpr double kPartSetCellMaxRelSd = 2e-4;
// Nor where it moves no edge by more than this share: refined with one
// orientation from the fractions of steady runs whose start cell (from the
// indexing of the run's own spots) was within 0.01 %, the cell came out up
// to 0.03 % short, six or seven of its SDs (neither the exposures'
// correction nor the beam's divergence and dispersion made that), most
// often shorter than the truth, and on a run of 0.1-degree images from a
// start cell 0.007 % off, 0.048 % short (eight SDs); a smaller change
// cannot be told from that. Larger ones are taken: a triclinic start cell
// 0.05 % off moved 0.057 % and came within 0.007 %.
constexpr double kPartSetCellMinShift = 5e-4;

// The largest relative change of a cell edge from `from` to `to`.
double largest_edge_change(const geometry::Cell& from, const geometry::Cell& to) {
  double shift = 0.0;
  for (size_t k = 0; k < 3; ++k)
    if (from[k] > 0.0f) shift = std::max(shift, std::fabs(double(to[k]) / from[k] - 1.0));
  return shift;
}

geometry::RunCellOut run_cell_at_end(core::Program& p) {
  const auto& sets = p.block<PartSets>();
  if (!sets.changed || !p.block<geometry::PostrefSettings>().FINECELL) {
    // The cell of the whole run from the two-image partials carries the
    // same bias (on the renders refined this way, from start cells 0.003 %
    // off at the median, it ended 0.006 % off, 33 of 47 further off than
    // they started, up to 0.03 %): a change from the run's start cell
    // within it is not taken.
    geometry::RunCellOut rc = geometry::postrefl_run_cell(p);
    if (rc.refined && sets.start_saved) {
      auto& x = p.block<geometry::Crystal>();
      const double shift = largest_edge_change(sets.start.cell, x.CELL);
      if (shift <= kPartSetCellMinShift) {
        core::Units& u = p.units;
        u.msgf(" This cell moves no edge from the cell the run started with by more than%6.3f %% (at most%6.3f %%),",
               100.0 * kPartSetCellMinShift, 100.0 * shift);
        u.msg(" within what the model's own bias reaches: the cell the run started with ends the run");
        sets.start.put(x);
        geometry::list_real_cell(u, x.CELL);
        rc.refined = false;
      }
    }
    return rc;
  }
  auto& fix = p.block<core::RunDerived>().CELLFIX;
  const auto held = fix;
  fix = sets.cellfix;
  auto& x = p.block<geometry::Crystal>();
  const geometry::Crystal start = x;
  geometry::RunCellOut rc = geometry::postrefl_run_cell(p, true);
  fix = held;
  const auto& chi2 = p.block<geometry::PostrefState>().exposure_chi2;
  if (!rc.refined || !(chi2[0] >= 0.0f)) return rc;
  core::Units& u = p.units;
  u.msgf(" The image boundaries' changes of scale and of B scatter by%7.2f and%7.2f times their variances:",
         double(chi2[0]), double(chi2[1]));
  double worst_sd = 0.0;  // the largest relative SD of an edge
  for (size_t k = 0; k < 3; ++k) worst_sd = std::max(worst_sd, double(rc.relsd[k]));
  const double shift = largest_edge_change(start.CELL, x.CELL);
  if (std::max(chi2[0], chi2[1]) > kSteadyExposureChi2) {
    u.msg(" the images' exposures vary, and move these fractions as a change of the cell would; the cell");
    u.msg(" the run started with is kept");
  } else if (worst_sd > kPartSetCellMaxRelSd) {
    u.msgf(" the images' exposures are steady, but these fractions fix the cell less well than to%5.2f %%"
           " (an edge's SD%6.3f %%):", 100.0 * kPartSetCellMaxRelSd, 100.0 * worst_sd);
    u.msg(" the cell the run started with is kept");
  } else if (shift <= kPartSetCellMinShift) {
    u.msgf(" the images' exposures are steady, but these fractions move no edge by more than%6.3f %% (at most"
           "%6.3f %%),", 100.0 * kPartSetCellMinShift, 100.0 * shift);
    u.msg(" within what their model's own bias reaches: the cell the run started with is kept");
  } else {
    u.msg(" the images' exposures are steady, and the cell from these fractions ends the run");
    return rc;
  }
  x = start;
  geometry::list_real_cell(u, x.CELL);
  rc.refined = false;
  return rc;
}

}  // namespace

void restore_part_set_settings(core::Program& p) {
  auto& ps = p.block<PartSets>();
  if (!ps.changed) return;
  ps.changed = false;
  p.run.NADD = ps.nadd;
  p.block<core::RunDerived>().CELLFIX = ps.cellfix;
}

// (a part measured again replaces the one before and what followed it; a set
// ended here is kept until the next image, for a repeat of this one)
void gather_part_sets(core::Program& p, int ipack, bool fractions) {
  auto& all = p.block<PartSets>().sets;
  const auto& R = p.block<geometry::RefList>();
  const int W = p.block<geometry::GenPar>().NWMAX;
  const float phiend = p.block<geometry::RotPar>().PHIEND;
  for (int n = 1; n <= R.NREF; ++n) {
    const auto e = static_cast<size_t>(n);
    const int ir = R.IR[e], width = W > 0 ? ir / W : 0, place = W > 0 ? ir % W : 0;
    if (width < 3 || place < 1 || place > width) continue;
    auto& parts = all[geometry::pack_hkl(R.H[e], R.K[e], R.L[e])];
    while (!parts.empty() && parts.back().ipack >= ipack) parts.pop_back();
    if (place == 1) parts.clear();
    const bool follows = place == 1 || (static_cast<int>(parts.size()) == place - 1 && parts.back().ipack == ipack - 1);
    int i = 0, sd = 0;
    if (!follows || !part_of(R, e, i, sd)) {
      parts.clear();
      continue;
    }
    parts.push_back({ipack, i, sd, phiend});
    if (place == width && fractions) set_fractions(p, R.H[e], R.K[e], R.L[e], parts);
  }
  std::erase_if(all, [ipack](const auto& kv) { return kv.second.empty() || kv.second.back().ipack != ipack; });
}

namespace {

// Where pack `ipack` stands for the results table: its place in the group,
// and the angles the pool holds for each image of the table's entries (the
// new one last), for a group refined as a whole.
PostrefBook results_book(core::Program& p, int ipack, const geometry::PostrefOut* r) {
  const auto& ps = p.block<geometry::PostrefSettings>();
  PostrefBook b;
  b.ipack = ipack;
  b.nadd = std::max(1, p.run.NADD);
  // the angles are taken from the pool for the entries of the block's own
  // table (below), so they start at the table's first entry
  b.nblock = 0;
  b.numblock = 1;
  b.sumpart = p.block<images::ImageState>().set.SUMPART;
  b.posthoc = ps.POSTHOC;
  b.fixed = ps.FIXED;
  if (r == nullptr) return b;
  b.cell_relsd = r->cell_relsd;
  const auto& pooled = p.block<geometry::PostrefState>().angles;
  const auto& o = p.block<geometry::Orient>();
  auto add = [&b, &pooled, &o](int image) {
    std::array<float, 3> m{o.PHIX, o.PHIY, o.PHIZ}, sd{};
    geometry::pooled_missets(pooled, image, m, sd);
    b.delphiv.insert(b.delphiv.end(), m.begin(), m.end());
    b.delphiv_sd.insert(b.delphiv_sd.end(), sd.begin(), sd.end());
  };
  for (const PostrefEntry& e : p.block<RunEnd>().entries) add(e.image);
  return b;
}

// The entry of an image the post-refinement was not made for.
void not_refined(core::Program& p, int ipack, int image) {
  PostrefEntry e;
  e.image = image;
  e.refined = false;
  store_postref_results(p, e, results_book(p, ipack, nullptr));
}

}  // namespace

std::vector<char> parts_not_paired(core::Program& p, int ipack) {
  const auto& R = p.block<geometry::RefList>();
  const auto& seg = p.block<SegmentState>();
  const auto& fp = p.block<FirstParts>();
  const int W = p.block<geometry::GenPar>().NWMAX;
  // as postref_image decides: the run's or segment's first pack pairs nothing
  const bool pairs = p.run.POSTREF && ipack != 1 && ipack != seg.first_pack;
  const bool last = ipack == seg.last_pack;
  const bool sets = part_sets_in_use(p);
  std::vector<char> left(static_cast<size_t>(R.NREF) + 1, 0);
  for (int n = 1; n <= R.NREF; ++n) {
    const auto e = static_cast<size_t>(n);
    const int ir = R.IR[e];
    if (ir == 2 * W + 1) {
      left[e] = last;
    } else if (ir == 2 * W + 2) {
      const auto it = fp.by_hkl.find(geometry::pack_hkl(R.H[e], R.K[e], R.L[e]));
      left[e] = !pairs || it == fp.by_hkl.end();
    } else {
      // parts of partials over three or more images, unless their sets serve
      // the post-refinement (a full's flag is never read)
      left[e] = !sets;
    }
  }
  return left;
}

RepeatAction postref_image(core::Program& p, int ipack, int image) {
  // the time up to here is the image's measurement and integration
  stage_mark(Stage::integration);
  struct Mark {
    ~Mark() { stage_mark(Stage::postrefinement); }
  } mark;
  if (!p.run.POSTREF) return RepeatAction::none;
  auto& rs = p.block<RepeatState>();
  const auto& ps = p.block<geometry::PostrefSettings>();
  auto& o = p.block<geometry::Orient>();
  if (ipack != 1 && ipack == p.block<SegmentState>().first_pack) {
    // a later segment of a multi-segment post-refinement: its first image
    // has no partner (the previous image belongs to another segment); the
    // pool of the earlier segments is kept
    keep_first_parts(p);
    start_part_sets(p, false);
    if (part_sets_in_use(p)) gather_part_sets(p, ipack, false);
    not_refined(p, ipack, image);
    return RepeatAction::none;
  }
  if (ipack == 1) {
    // the first image has no pairs yet: it takes its place in the pool empty,
    // so that the cell is refined at the group end (image NADD) as with
    // partials summed across the image pair
    // With post-hoc post-refinement the group is NADD pairs after the first
    // image (its end is image NADD + 1): the first image takes no place.
    geometry::postrefl_start_run(p);
    auto& st = p.block<geometry::PostrefState>();
    st.counter = ps.POSTHOC ? 0 : 1;
    st.last_image = image;
    RepeatState fresh;
    fresh.NREPEAT = rs.NREPEAT;
    // a post-hoc image repeat restarts the block: the image's repeats so far
    // still count against its limit
    fresh.image_repeats = rs.image_repeats;
    fresh.repeated_pack = rs.repeated_pack;
    fresh.repeat_angles = std::move(rs.repeat_angles);
    const bool first_pass = rs.NREPEAT == 0;
    rs = std::move(fresh);
    keep_first_parts(p);
    start_part_sets(p, first_pass);
    if (part_sets_in_use(p)) gather_part_sets(p, ipack, false);
    not_refined(p, ipack, image);
    return RepeatAction::none;
  }
  geometry::postrefl_start_image(p);
  pair_second_parts(p);
  // (later in the run, where two-image partials and longer ones are about
  // as many, the one outnumbering the other from image to image is noise:
  // on a weak rendered C2 run of 0.5 degree images, the sets set up at its
  // fourteenth image moved the profile-fitted outer shells 5 % higher)
  const double osc = std::fabs(p.block<images::ImageState>().keys.OSCANGLE);
  if (part_sets_to_set_up(p) && (ipack - 1) * osc <= kSetPoolDegrees) set_up_part_sets(p, true);
  if (part_sets_in_use(p)) gather_part_sets(p, ipack, true);
  const bool width_unknown = o.RLPSIG == 0.0f;
  if (p.run.DISPACTIVE) p.display().VQZBOX(0, "Doing post-refinement");
  const geometry::PostrefOut& r = geometry::postrefl_refine(p, image);
  if (p.run.DISPACTIVE) p.display().VQZBOX(-1, "");
  if (r.refined && part_sets_in_use(p)) p.warn.ctx.part_sets = true;  // (the end-of-run warning's text)
  PostrefEntry entry;
  entry.image = image;
  entry.refined = r.refined;
  RepeatAction action = RepeatAction::none;
  if (r.refined) {
    PostrefOutcome oc;
    oc.nref = r.nref;
    oc.resid = r.resid;
    oc.eta = r.eta;
    oc.divh = r.divh;
    oc.divv = r.divv;
    oc.shift = r.shift;
    oc.sd = r.sd;
    oc.cellshift = r.cell_refined ? r.cellshift : 0.0f;
    oc.cellfrac = r.cellfrac;
    PostrefCheckArgs a;
    a.ipack = ipack;
    a.image = image;
    a.nadd = std::max(1, p.run.NADD);
    a.posthoc = ps.POSTHOC;
    a.multiseg = p.run.MULTISEG;
    a.fixed = ps.FIXED;
    a.maxshift = ps.MAXSHIFT;
    a.shiftfac = ps.SHIFTFAC;
    const float lim = p.block<core::RunDerived>().RESIDLIMIT;
    a.residlimit = lim > 0.0f ? lim : 1.0e30f;
    a.repeat_limit = ps.REPEAT;
    a.width_new = width_unknown && o.RLPSIG > 0.0f;
    a.run_packs = p.run.NPACK;
    a.width_growth = r.width_growth;
    if (ipack <= (a.posthoc ? a.nadd + 1 : a.nadd)) rs.first_missets = {o.PHIX, o.PHIY, o.PHIZ};
    action = postref_check(p, a, oc);
    // the run's last image: the cell from the partials of the whole run
    if (action == RepeatAction::none && !p.run.MULTISEG && ipack == p.block<SegmentState>().last_pack) {
      const geometry::RunCellOut rc = run_cell_at_end(p);
      if (rc.refined) p.block<geometry::PostrefState>().out.cell_relsd = rc.relsd;
    }
    entry.missets = {o.PHIX, o.PHIY, o.PHIZ};
    entry.missets_sd = r.sd;
    entry.cell = p.block<geometry::Crystal>().CELL;
    entry.mosaic = r.eta / kDeg;
    entry.divh = r.divh / kDeg;
    entry.divv = r.divv / kDeg;
    entry.resid = r.resid;
    entry.nref = r.nref;
    entry.missmark = rs.marks.missmark;
    entry.cellmark = rs.marks.cellmark;
    entry.warnmark = rs.marks.warnmark;
    entry.negmark = rs.marks.negmark;
    if (action == RepeatAction::abort) rs.aborted = true;
    // the group (or the run) is measured again: its images start from the
    // angles just refined for each
    if (action == RepeatAction::group) rs.repeat_angles = p.block<geometry::PostrefState>().angles;
  }
  if (action == RepeatAction::none) {
    store_postref_results(p, entry, results_book(p, ipack, r.refined ? &r : nullptr));
    keep_first_parts(p);
  }
  return action;
}

bool repeat_start_values(core::Program& p, int ipack, int image) {
  const core::RunState& run = p.run;
  const auto& rs = p.block<RepeatState>();
  if (!run.POSTREF || rs.NREPEAT < 1 || rs.RPTIMAGE || p.block<geometry::PostrefSettings>().FIXED)
    return false;
  if (!run.MULTISEG && ipack > std::max(1, run.NADD)) return false;
  std::array<float, 3> miss{}, sd{};
  if (!geometry::refined_missets(rs.repeat_angles, image, miss, sd)) return false;
  auto& o = p.block<geometry::Orient>();
  o.PHIX = miss[0];
  o.PHIY = miss[1];
  o.PHIZ = miss[2];
  // the beam is kept for the first 30 packs
  auto& d = p.block<geometry::DetPar>();
  const auto& kept = p.block<PositionalState>();
  if (ipack >= 1 && ipack < static_cast<int>(kept.XCENKEPT.size()) &&
      kept.XCENKEPT[static_cast<size_t>(ipack)] != 0.0f) {
    d.XCEN = kept.XCENKEPT[static_cast<size_t>(ipack)];
    d.YCEN = kept.YCENKEPT[static_cast<size_t>(ipack)];
  }
  core::Units& u = p.units;
  if (u.debug(core::DEBUG_MAIN)) {
    u.msgf(" On repeat run number%3d over%5d images reset the missets and beam coords for pack%4d",
           rs.NREPEAT, std::max(1, run.NADD), ipack);
    u.msgf(" New missets:%9.3f%9.3f%9.3f   New XCEN,YCEN%10.2f%10.2f", o.PHIX, o.PHIY, o.PHIZ,
           d.XCEN, d.YCEN);
  }
  return true;
}

void forget_partner(core::Program& p) {
  p.block<FirstParts>().by_hkl.clear();
  p.block<integrate::MeasState>().forget_halves();  // nor are the stored halves summed
}

void restart_group_output(core::Program& p) {
  if (p.block<integrate::MtzOutput>().open) {
    // its batches are measured again: the file is begun anew
    integrate::discard_mtz_output(p.units, p.block<integrate::MtzOutput>());
    integrate::MTZHEAD(p);
  }
  clear_loggraph(p);
  p.block<RunEnd>().entries.clear();
}

}  // namespace rav::control
