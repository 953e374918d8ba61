/*
 * Gathers what each image of a run yields and turns it into warnings, a results section and two
 * graph tables in the summary file. start_run_tables has to come first, because it empties the
 * RunEnd block that almost every function here shares. Per image, image_summary_done stores the
 * summary line and passes the values to record_image, while post-refined packs enter through
 * store_postref_results. block_results_table prints and then empties the collected entries, adding
 * their lines to the post-refinement store. end_of_run prints the last block, compares the largest
 * values with their limits and writes warnings and tables.
 */
#include "run_end.hpp"

#include <algorithm>
#include <cmath>

#include "keyword_input.hpp"
#include "postref_check.hpp"
#include "process_list.hpp"
#include "ravelt/core/errors.hpp"
#include "ravelt/core/program.hpp"
#include "ravelt/core/stoprun.hpp"
#include "ravelt/core/units.hpp"
#include "ravelt/geometry/blocks.hpp"
#include "ravelt/geometry/crystal.hpp"
#include "ravelt/geometry/integration_settings.hpp"
#include "ravelt/geometry/postref_settings.hpp"
#include "ravelt/geometry/postrefl.hpp"
#include "ravelt/geometry/refinement_settings.hpp"
#include "ravelt/images/image_state.hpp"
#include "ravelt/integrate/process.hpp"
#include "ravelt/integrate/profstore.hpp"
#include "ravelt/integrate/rsym.hpp"
#include "ravelt/integrate/statacc.hpp"
#include "run_setup.hpp"
#include "stage_times.hpp"

namespace rav::control {

void store_line(core::Program& p, LineStore& s, const std::string& line, const char* table) {
  if (static_cast<int>(s.lines.size()) >= MAXLOGLINES) {
    if (!s.dropped)
      p.units.msgf(" More than %d lines for the loggraph table \"%s\": further lines are left out of it",
                   MAXLOGLINES, table);
    s.dropped = true;
    return;
  }
  // A line shorter than LOGLINELEN is kept whole, because substr stops at the end of the string.
  s.lines.push_back(line.substr(0, LOGLINELEN));
}

void store_summary_line(core::Program& p, const std::string& line) {
  auto& r = p.block<RunEnd>();
  // a film B or C line keeps its image number alone in the table, whose
  // columns are read as numbers (the summary file keeps the letter)
  std::string row = line;
  // The size test guards the access to index 5. The letter is overwritten, not erased, so that the
  // later columns keep their places: "   12B 1.0" becomes "   12  1.0".
  if (row.size() > 5 && (row[5] == 'B' || row[5] == 'C')) row[5] = ' ';
  store_line(p, r.images, row, "Refined detector parameters");
}

void clear_loggraph(core::Program& p) {
  auto& r = p.block<RunEnd>();
  // Assigning a new store also resets its dropped flag, so an overfull table is reported once
  // again in the next run.
  r.images = LineStore{};
  r.postref = LineStore{};
  r.active = true;
  connect_fatal_stop(p);
}

void clear_run_statistics(core::Program& p) {
  auto& r = p.block<RunEnd>();
  // Whatever is not copied into this default-built record is reset, including the entries and
  // setup_lines_written. A new RunEnd field that must outlive a run start needs its own copy line
  // here. The two line stores are moved because r is overwritten just below.
  RunEnd fresh;
  fresh.active = r.active;
  fresh.images = std::move(r.images);
  fresh.postref = std::move(r.postref);
  fresh.yscale_dev = r.yscale_dev;
  fresh.yscale_default = r.yscale_default;
  r = std::move(fresh);
}

void record_image(core::Program& p, const ImageValues& v) {
  auto& r = p.block<RunEnd>();
  // The first image after a clear has nothing to be compared with; it only supplies the previous
  // values.
  if (r.have_prev) {
    r.max_droff = std::max(r.max_droff, std::abs(v.roff - r.prev_roff));
    r.max_dtoff = std::max(r.max_dtoff, std::abs(v.toff - r.prev_toff));
    // The difference is brought into the range -180 to 180, so a step across the full circle
    // counts as small: from 359.9 to 0.1 gives -359.8, then 0.2.
    float d = v.ccom_deg - r.prev_ccom;
    if (d > 180.0f) d -= 360.0f;
    if (d < -180.0f) d += 360.0f;
    r.max_dccom = std::max(r.max_dccom, std::fabs(d));
  }
  r.have_prev = true;
  r.prev_roff = v.roff;
  r.prev_toff = v.toff;
  r.prev_ccom = v.ccom_deg;
  // An image without missetting angles leaves prev_miss alone, so the next image that has them is
  // compared with the last one that did. The -998 test recognises the -999 start value.
  if (v.has_missets) {
    if (r.prev_miss[0] > -998.0f)
      for (size_t k = 0; k < 3; ++k) r.max_slip = std::max(r.max_slip, std::fabs(v.missets[k] - r.prev_miss[k]));
    r.prev_miss = v.missets;
  }
  r.max_wresid = std::max(r.max_wresid, v.wresid);
  r.max_bad = std::max(r.max_bad, v.bad);
  // A ratio of 0 means unknown. Letting it through would pull bgmin to 0 and raise warning 9 in
  // end_of_run.
  if (v.bgratio > 0.0f) {
    r.bgmin = std::min(r.bgmin, v.bgratio);
    r.bgmax = std::max(r.bgmax, v.bgratio);
  }
  r.yscale_dev = std::max(r.yscale_dev, std::fabs(v.yscale - r.yscale_default));
}

void add_postref_entry(core::Program& p, const PostrefEntry& e) {
  p.block<RunEnd>().entries.push_back(e);
}

// Entry 1 is the first image of the current results table, because the list is emptied after each
// table. The new entry is appended before the loop, so nfilms counts it and the loop covers at
// least that entry.
void store_postref_results(core::Program& p, const PostrefEntry& e, const PostrefBook& b) {
  auto& r = p.block<RunEnd>();
  r.entries.push_back(e);
  const int nfilms = static_cast<int>(r.entries.size());
  // the group's angles start at its first image in DELPHIV; with several
  // tables per group those of the earlier tables' images are passed over
  int ipt = b.nblock > 0 ? 3 * b.nblock * ((b.nadd - 1) / b.nblock) : 0;
  const bool whole = (b.nadd > 1 && b.ipack == b.nadd && b.sumpart && !b.posthoc) ||
                     (b.ipack == b.nadd + 1 && b.posthoc);
  const int jstart = whole ? 1 : nfilms;
  if (p.units.debug(core::DEBUG_MAIN))
    p.units.msgf(
        " In RAVELT, storing information for summary file, JSTART=%4d  NFILMS=%4d  IPACK=%4d  "
        "IADD=%4d NBLOCK=%3d  NUMBLOCK=%3d IPT=%3d",
        jstart, nfilms, b.ipack, b.nadd, b.nblock, b.numblock, ipt);
  // The entry stays in the list, so the table can say that the image was not post-refined.
  if (!e.refined) return;
  // One value per refined pack goes in, even when the loop below rewrites several entries.
  r.run_mosaic.push_back(e.mosaic);
  r.run_divh.push_back(e.divh);
  r.run_divv.push_back(e.divv);
  auto& wc = p.warn.ctx;
  for (int j = jstart; j <= nfilms; ++j) {
    PostrefEntry& t = r.entries[static_cast<size_t>(j - 1)];
    for (size_t k = 0; k < 6; ++k) {
      // Edge SDs arrive as fractions of the edge and angle SDs in degrees. A relative SD of 0.002
      // on an edge of 80 becomes 0.16, which is above the 0.1 limit and raises warning 18.
      t.cell_sd[k] = k < 3 ? b.cell_relsd[k] * e.cell[k] : b.cell_relsd[k];
      wc.cell_sd[k] = std::max(wc.cell_sd[k], t.cell_sd[k]);
      if (t.cell_sd[k] > 0.1f) {
        p.warn.on[18] = true;
        wc.cell_poor[k] = true;
      }
    }
    // All three angles of the image must be present. ipt moves on only in this branch, so once the
    // list runs short the remaining entries all take the current angles from e.
    if (whole && !b.fixed && ipt + 2 < static_cast<int>(b.delphiv.size())) {
      for (size_t k = 0; k < 3; ++k, ++ipt) {
        t.missets[k] = b.delphiv[static_cast<size_t>(ipt)];
        t.missets_sd[k] = static_cast<size_t>(ipt) < b.delphiv_sd.size()
                              ? b.delphiv_sd[static_cast<size_t>(ipt)]
                              : 0.0f;
      }
    } else {
      t.missets = e.missets;
      t.missets_sd = e.missets_sd;
    }
    t.cell = e.cell;
    t.mosaic = e.mosaic;
    t.divh = e.divh;
    t.divv = e.divv;
    t.resid = e.resid;
    t.nref = e.nref;
    t.refined = true;
  }
}

void postref_results_table(core::Program& p, int nadd, bool fixed, int nrepeat) {
  core::Units& u = p.units;
  auto& r = p.block<RunEnd>();
  u.sum_line("");
  u.sum_line("");
  u.sum_line(" RESULTS OF POSTREFINEMENT");
  // Written once per run: clear_run_statistics resets the flag, and the values of later blocks
  // follow without this introduction.
  if (!r.setup_lines_written) {
    r.setup_lines_written = true;
    const auto& sv = p.block<PostrefSaved>();
    const auto& ps = p.block<geometry::PostrefSettings>();
    if (nadd > 1) {
      u.sum_line(core::strf(" %2d successive pairs of images will be used", nadd));
      u.sum_line(fixed ? " The missetting angles will be constrained to be identical for all images"
                       : " Each image will have its own missetting angles");
    } else {
      u.sum_line(" A single pair of images will be used");
    }
    // The initial values come from the copy made by start_run_tables, not from the current crystal
    // and orientation.
    u.sum_line(core::strf(" Initial cell parameters%8.3f%8.3f%8.3f%7.2f%7.2f%7.2f", sv.cell[0],
                          sv.cell[1], sv.cell[2], sv.cell[3], sv.cell[4], sv.cell[5]));
    u.sum_line(core::strf(" Initial missetting angles%9.3f%9.3f%9.3f", sv.missets[0], sv.missets[1],
                          sv.missets[2]));
    const auto& rd = p.block<core::RunDerived>();
    static constexpr const char* kCell[] = {"A", "B", "C", "ALPHA", "BETA", "GAMMA"};
    std::string text;
    for (size_t i = 0; i < 6; ++i) {
      // Only parameters with a negative LCON that post-refinement does not hold fixed are listed.
      if (p.block<geometry::Crystal>().LCON[i] >= 0 || geometry::postref_cell_fixed(p, i)) continue;
      if (!text.empty()) text += ",";
      text += kCell[i];
    }
    u.sum_line(rd.CELLREFINE ? " The following cell parameters are being refined: " + text
                             : std::string(" Cell parameters are not refined"));
    if (ps.BEAMREF <= 0)
      u.sum_line(" Beam parameters are not refined");
    else
      u.sum_line(ps.USEBEAM ? " Beam parameters are being refined"
                            : " Beam parameters are being refined but input values will be used");
    constexpr double kDeg = 0.017453292519943295;
    // The saved values are half widths in radians, printed as full widths in degrees: 0.00436
    // gives 2 * 0.00436 / 0.01745, about 0.5.
    u.sum_line(
        core::strf(" Input values (degrees): mosaic spread (EPS)%6.3f horizontal divergence "
                   "(DIVH)%6.3f vertical "
                   "divergence (DIVV)%6.3f",
                   2.0 * sv.eta / kDeg, 2.0 * sv.divh / kDeg, 2.0 * sv.divv / kDeg));
  }
  u.sum_line(" Image      PHIX    PHIY    PHIZ      A      B      C    ALPHA   BETA  GAMMA  MOSAIC  DIVH  DIVV  Resid   NR");
  if (nrepeat != 0)
    u.sum_line(
        core::strf(" The first%3d images have been remeasured%3d times because of shifts in "
                   "missetting angles or cell "
                   "parameters",
                   nadd, nrepeat));
  // These two numbers are only printed in the messages below; the marks in each entry decide which
  // message appears.
  const float maxshift = 0.05f, shiftfac = 2.5f;
  for (PostrefEntry& e : r.entries) {
    // Such an image gets no row in the post-refinement graph table either, as the loop moves on
    // before store_line.
    if (!e.refined) {
      u.sum_line(core::strf(" %4d     Post refinement was not performed for this image", e.image));
      continue;
    }
    const std::string line = core::strf(
        " %4d  %8.2f%8.2f%8.2f   %7.2f%7.2f%7.2f%7.2f%7.2f%7.2f  %6.2f%6.2f%6.2f%7.3f%5d", e.image,
        e.missets[0], e.missets[1], e.missets[2], e.cell[0], e.cell[1], e.cell[2], e.cell[3],
        e.cell[4], e.cell[5], e.mosaic, e.divh, e.divv, e.resid, e.nref);
    u.sum_line(line);
    // Only the line of values is stored for the graph table; the line of SDs goes to the summary
    // file alone.
    store_line(p, r.postref, line, "Post refinement");
    const auto& c = e.cell_sd;
    const std::string cellsd = core::strf("   %7.2f%7.2f%7.2f%7.2f%7.2f%7.2f  %6.2f%6.2f%6.2f",
                                          c[0], c[1], c[2], c[3], c[4], c[5], 0.0, 0.0, 0.0);
    // All three angle SDs are shown only when a group shares one set of angles; otherwise just the
    // second and third are.
    if (nadd > 1 && fixed)
      u.sum_line(
          core::strf("   sds%8.2f%8.2f%8.2f", e.missets_sd[0], e.missets_sd[1], e.missets_sd[2]) +
          cellsd);
    else
      u.sum_line(core::strf("   sds PSIY%7.2f PSIZ%7.2f", e.missets_sd[1], e.missets_sd[2]) +
                 cellsd);
    if (e.missmark && e.cellmark)
      u.sum_line(core::strf(
          " Image%4d remeasured, shift in orientation > %5.2f degrees and in cell >%5.1f sds",
          e.image, maxshift, shiftfac));
    else if (e.missmark)
      u.sum_line(
          core::strf(" Image%4d was remeasured because the shift in orientation was greater than "
                     "%5.2f degrees",
                     e.image, maxshift));
    else if (e.cellmark)
      u.sum_line(core::strf(
          " Image%4d was remeasured because the shift in cell was greater than %5.2f sds", e.image,
          shiftfac));
    if (e.negmark)
      u.sum_line(" ** Warning ** negative (mosaic spread+beam divergence). May be large crystal slippage or input "
                 "oscillation angle is wrong");
    if (e.warnmark) u.sum_line(" ** Warning ** large shift in cell or missetting angles, consult logfile");
    e.missmark = e.cellmark = e.warnmark = e.negmark = false;
  }
  // The next block must start from an empty list, since store_postref_results counts entries from
  // the block's first image.
  r.entries.clear();
}

void block_results_table(core::Program& p) {
  auto& r = p.block<RunEnd>();
  // Returning here leaves repeats_reported unchanged, so repeats counted so far are reported with
  // the next table that has entries.
  if (!p.run.POSTREF || r.entries.empty()) return;
  // the repeats are counted on for the repeat limit; the table reports
  // those since the last one
  const int nrepeat = p.block<RepeatState>().NREPEAT;
  // With 3 repeats counted and 2 already reported, this table reports 1. NADD is raised to at
  // least 1 for the table's wording.
  postref_results_table(p, std::max(1, p.run.NADD), p.block<geometry::PostrefSettings>().FIXED,
                        nrepeat - r.repeats_reported);
  r.repeats_reported = nrepeat;
}

void end_of_run(core::Program& p) {
  auto& r = p.block<RunEnd>();
  // This must precede LOGGRAPH, because printing the last block is what puts its lines into the
  // post-refinement store.
  block_results_table(p);
  auto& w = p.warn;
  const auto& o = p.block<geometry::Orient>();
  // A switch is only ever turned on here, so warnings raised earlier in the run survive.
  auto set = [&](int i, bool cond) {
    if (cond) w.on[static_cast<size_t>(i)] = true;
  };
  // Converts the slip limit to degrees. With a divergence of 0.1 degrees and a mosaic value of
  // 0.25, both held in radians, the limit is 0.25 * 0.35, or about 0.09 degrees.
  constexpr float kDeg = 0.017453292519943295f;
  set(2, r.max_droff > 10);  // 0.1 mm
  set(12, r.max_dtoff > 10);
  set(3, r.max_dccom > 0.1f);
  set(5, r.max_slip > 0.25f * (std::max(o.DIVH, o.DIVV) + o.ETA) / kDeg && r.max_slip > 0.0f);
  set(6, r.max_wresid > 1.5f);
  set(7, r.max_bad > 9);
  set(9, r.bgmax > 1.1f || (r.bgmin < 0.9f && r.bgmin < 9999.0f));
  set(25, r.yscale_dev > 0.001f);
  auto& c = w.ctx;
  // Offsets are kept in units of 0.01 mm, so a change of 12 is reported as 0.12 mm.
  c.max_roff = static_cast<float>(r.max_droff) * 0.01f;
  c.max_toff = static_cast<float>(r.max_dtoff) * 0.01f;
  c.max_ccom = r.max_dccom;
  c.max_slip = r.max_slip;
  c.max_wresid = r.max_wresid;
  c.max_bad = r.max_bad;
  c.bgmin = r.bgmin;
  c.bgmax = r.bgmax;
  c.yscale_dev = r.yscale_dev;
  c.pixel_mm = p.block<geometry::ScanPar>().PIXEL;
  // The context has to be complete before WARNSUM, which is handed the warning record next.
  warn_settings(p);
  core::WARNSUM(p.units, w);
  LOGGRAPH(p);
}

void warn_settings(core::Program& p) {
  auto& c = p.warn.ctx;
  const auto& set = p.block<geometry::IntegrationSettings>();
  c.addpart = p.run.ADDPART;
  c.sepclose = set.raster.CLOSE;
  c.sep[0] = 0.01f * static_cast<float>(set.raster.SEPARATION[0]);
  c.sep[1] = 0.01f * static_cast<float>(set.raster.SEPARATION[1]);
  c.tolerance = set.profile.TOLMIN;
  c.bgsig = std::fabs(set.background.BGSIG);
  // RDTOFF and RDROFF: the refinement's fix switches 10 and 11
  const auto& det = p.block<geometry::DetPar>();
  c.fix_rdtoff = det.FIXPAR[10] != 0;
  c.fix_rdroff = det.FIXPAR[11] != 0;
  c.minb = c.nbgmin = set.reject.NBGMIN;
  c.min_partials = p.block<geometry::GenPar>().NREFPOST;
  c.part_sets_wide = p.block<geometry::GenPar>().WIDEPARTIALS;
  // the null-pixel warning: given only without BIAS and with NULLPIX 0, and
  // it names the central region's radius
  const auto& img = p.block<images::ImageState>();
  c.bias = img.set.BIAS != 0;
  c.nullpix = img.keys.NULLPIX;
  c.central_mm = p.block<geometry::RefinementSettings>().LIMITR / 100;
}

void LOGGRAPH(core::Program& p) {
  core::Units& u = p.units;
  const auto& r = p.block<RunEnd>();
  // The numbers in the graph lines are column positions in the title line that ends this list;
  // YSCALE, for instance, is column 6. A column added or moved in the summary line needs both
  // changed together.
  for (const char* l :
       {" $TABLE: Refined detector parameters:", " $GRAPHS :Camera constants CCX CCY CCOM v image:A:1,2,3,4:  ",
        " :Distance v image:A:1,5:", " :Yscale v image:A:1,6:", " :Tilt and twist v image:A:1,7,8:",
        " :ROFF and TOFF v image:A:1,9,10:", " :Resid and wresid v image:A:1,11,12:",
        " :I/sig(I) overall and outer v image:N:1,18,19:", " :Rsym v image:N:1,20:  ", " :SDratio v image:N:1,22: $$",
        " IMAGE CCX CCY CCOM DIST YSCALE TILT TWIST ROFF TOFF RESID WRESID F P O N B I/sig(I) I/sig(I)_outer Rsym "
        "Nsym SDRAT $$ $$"})
    u.sum_line(l);
  for (const std::string& l : r.images.lines) u.sum_line(l);
  u.sum_line(" $$");
  // The same rule holds here: the columns follow the result line built in postref_results_table,
  // with the mosaic spread as column 11.
  for (const char* l :
       {"  $TABLE: Post refinement:", " $GRAPHS :Missets phix phiy phiz v image:A:1,2,3,4:  ",
        " :Cell parameters A,B,C v image:A:1,5,6,7:  ", " :Cell angles alpha beta gamma v image:A:1,8,9,10:  ",
        " :Mosaic spread v image:A:1,11:  ", " :Beam divergences v image:A:1,12,13: $$  ",
        " Image      PHIX    PHIY    PHIZ      A      B      C    ALPHA   BETA  GAMMA  MOSAIC  DIVH  DIVV  Resid   NR "
        "$$ $$"})
    u.sum_line(l);
  for (const std::string& l : r.postref.lines) u.sum_line(l);
  u.sum_line(" $$");
}

void connect_fatal_stop(core::Program& p) {
  p.stop.warning_context = warn_settings;
  // The active flag is read when the stop happens, not when this is installed, so a stop before
  // any run has started its tables writes none.
  p.stop.run_tables = [](core::Program& q) {
    if (q.block<RunEnd>().active) LOGGRAPH(q);
  };
}

void start_run_tables(core::Program& p) {
  clear_loggraph(p);
  clear_run_statistics(p);
  {
    auto& rs = p.block<RepeatState>();
    // The aborted flag is the one value of the repeat state carried across the restart.
    const bool aborted = rs.aborted;
    rs = RepeatState{};
    rs.aborted = aborted;
  }
  // the widest partial in images from the rotation range of the first image
  // (the image headers may have given it only now)
  const auto& pl = p.block<ProcessList>();
  // Packs count from 1. A first image from 10.0 to 10.5 degrees gives 0.5, and an empty image list
  // gives 0.
  const float osc = p.run.NPACK >= 1 ? pl.PACKPHI2[1] - pl.PACKPHI1[1] : 0.0f;
  // set_max_width returns at once for a zero angle, so the warning for wide partials has to be
  // raised here.
  if (osc == 0.0f && p.block<core::RunDerived>().WIDEPARTIALS) {
    p.warn.on[27] = true;
    p.warn.ctx.width_deg = p.block<KeywordInput>().MAXWIDTHDEG;
  }
  set_max_width(p, osc);
  // values the post-refinement checks and the results table compare with
  auto& sv = p.block<PostrefSaved>();
  const auto& o = p.block<geometry::Orient>();
  // Later code may change the current orientation and cell, so the starting values are copied
  // before the first image.
  sv.eta = o.ETA;
  sv.divh = o.DIVH;
  sv.divv = o.DIVV;
  sv.missets = {o.PHIX, o.PHIY, o.PHIZ};
  sv.cell = p.block<geometry::Crystal>().CELL;
  stage_restart();
}

void set_max_width(core::Program& p, float osc) {
  // A rotation in the negative direction counts by its size; the zero test below prevents a
  // division by zero.
  osc = std::fabs(osc);
  if (osc == 0.0f) return;
  const float width = p.block<KeywordInput>().MAXWIDTHDEG;
  // For a width of 5 degrees, images of 0.5 degrees give 10 and no warning, 0.25 gives 20 with
  // warning 27, 0.02 gives 250 cut to 100, and 5 gives 1 raised to 2.
  const int w = static_cast<int>(std::lround(width / osc));
  const bool wide = w > 10;
  p.block<geometry::GenPar>().MAXWIDTH = std::max(2, std::min(w, wide ? 100 : 10));
  if (wide) {
    p.warn.on[27] = true;
    p.warn.ctx.width_deg = width;
  }
}

void after_image_output(core::Program& p) {
  integrate::RSYMSET(p, p.block<integrate::ProfileLayout>().NPBOX > 0);
  stage_mark(Stage::output);
}

void image_summary_done(core::Program& p, const std::string& line) {
  store_summary_line(p, line);
  const auto& d = p.block<geometry::DetPar>();
  const auto& film = p.block<geometry::FilmCon>();
  ImageValues v;
  // Rounded to whole units of 0.01 mm, so record_image compares integers and smaller movements can
  // vanish.
  v.roff = static_cast<int>(std::lround(d.ROFF));
  v.toff = static_cast<int>(std::lround(d.TOFF));
  v.ccom_deg = film.CCOMEGA[0];
  v.yscale = d.YSCALE;
  v.bad = p.block<integrate::IntegrationState>().nbad;
  v.bgratio = p.block<integrate::ImageStatistics>().mean_bgratio;
  // Without post-refinement no angles are passed on, so max_slip stays 0 and warning 5 cannot be
  // raised.
  if (p.run.POSTREF) {
    const auto& o = p.block<geometry::Orient>();
    v.has_missets = true;
    v.missets = {o.PHIX, o.PHIY, o.PHIZ};
  }
  record_image(p, v);
  stage_mark(Stage::output);
  ++stage_times().images;
  // a full device is found at the image that met it
  core::check_output_streams(p);
}

}  // namespace rav::control
