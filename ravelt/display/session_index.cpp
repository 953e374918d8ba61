// Autoindexing, prediction and pattern adjustment of the display session:
// Autoindex, Predict, Clear prediction, Adjust and Find hkl.
#include <algorithm>
#include <cmath>

#include "layer.hpp"
#include "pattern.hpp"
#include "ravelt/autoindex/indexnew.hpp"
#include "ravelt/autoindex/indexrefix.hpp"
#include "ravelt/autoindex/refixpar.hpp"
#include "ravelt/control/control.hpp"
#include "ravelt/control/keyword_input.hpp"
#include "ravelt/control/keywords_crystal.hpp"
#include "ravelt/control/process_list.hpp"
#include "ravelt/core/errors.hpp"
#include "ravelt/core/keyline.hpp"
#include "ravelt/core/stoprun.hpp"
#include "ravelt/geometry/blocks.hpp"
#include "ravelt/geometry/cell.hpp"
#include "ravelt/geometry/crystal.hpp"
#include "ravelt/geometry/crystal_input.hpp"
#include "ravelt/geometry/oriset.hpp"
#include "ravelt/geometry/overlap.hpp"
#include "ravelt/geometry/spotcom.hpp"
#include "ravelt/geometry/symmetry.hpp"
#include "ravelt/images/image_state.hpp"
#include "ravelt/images/scanner_settings.hpp"
#include "ravelt/integrate/output_files.hpp"
#include "session.hpp"
#include "spots.hpp"

namespace rav::display {

namespace {

void tell(core::Program& p, const std::string& line) {
  p.units.msg(" " + line);
  VQZTXT(p, line, 1);
}

void index_failed(core::Program& p, const char* popup) {
  VQZCIO(p, 1, 0, 0, 0, 0);
  p.block<autoindex::RefixPar>().IRFXST = 0;
  p.block<autoindex::IdxPar>().IDXABORT = 0;
  p.block<SessionState>().indexing = false;
  popup_ok(p, popup);
}

// The count of spots of the selected slots.
int selected_spots(core::Program& p) {
  const auto& sl = p.block<geometry::SpotCom>();
  const auto& slots = p.block<SlotState>();
  int n = 0;
  for (int s = 1; s <= slots.NSLOTS; ++s) {
    const auto k = static_cast<size_t>(s);
    if (sl.WRITE[k] != 0 && sl.LAST[k] > 0) n += sl.LAST[k] - sl.FIRST[k] + 1;
  }
  return n;
}

}  // namespace

// Every pack's beam entries from the current beam position: the pack's
// beam (XCENPACK, YCENPACK) in the scanner's frame, from which the
// per-image loop sets each image's beam, and the keyword's beam (XBEAM,
// YBEAM) as the BEAM keyword gives it (X measured back from the far edge
// when the scanner reverses X, Y without the Y scale, the swing of the
// detector taken off), from which a run set-up derives the packs' beams again.
void pack_beams(core::Program& p) {
  auto& pl = p.block<control::ProcessList>();
  const auto& det = p.block<geometry::DetPar>();
  const auto& film = p.block<geometry::FilmCon>();
  const auto& scan = p.block<geometry::ScanPar>();
  const double x = (det.XCEN - film.CCX[0]) * 0.01, y = (det.YCEN - film.CCY[0]) * 0.01;
  const double ys = std::max(det.YSCALE, 1e-6f);
  double sx = 0.0, sy = 0.0;  // the swing's shift of the beam (mm)
  if (film.TWOTHETA != 0.0f && !pl.SWUNG) {
    const double t = std::tan(film.TWOTHETA * 3.14159265358979 / 180.0);
    sx = 0.01 * std::cos(film.OMEGAF) * film.XTOFD * t;
    sy = 0.01 * std::sin(film.OMEGAF) * ys * film.XTOFD * t;
  }
  const double w = static_cast<double>(scan.NREC) * scan.PIXEL;
  const auto xb = static_cast<float>(scan.INVERTX ? w - x - sx : x - sx);
  const auto yb = static_cast<float>((y - sy) / ys);
  for (int k = 1; k <= core::MAXPAX; ++k) {
    const auto s = static_cast<size_t>(k);
    pl.XCENPACK[s][0] = static_cast<float>(x);
    pl.YCENPACK[s][0] = static_cast<float>(y);
    pl.XBEAM[s] = xb;
    pl.YBEAM[s] = yb;
  }
}

bool control_set_up(core::Program& p, int mode, int first_pack) {
  control::ControlArgs a;
  a.CALLMODE = mode;
  a.FIRSTTIME = false;
  a.IFIRSTPACK = first_pack;
  // a run (integration, cell refinement) starts its generate file and MTZ
  // output; the prediction check opens none
  a.NEWGENFILE = mode != 1;
  control::CONTROL(p, a);
  if (a.CALLMODE != 99) return true;
  popup_ok(p, "Insufficient input, see terminal window");
  return false;
}

void autoindex(core::Program& p, SessionCall& c) {
  auto& ss = p.block<SessionState>();
  auto& x = p.block<geometry::Crystal>();
  auto& sl = p.block<geometry::SpotCom>();
  auto& slots = p.block<SlotState>();
  auto& o = p.block<geometry::Orient>();
  auto& ix = p.block<autoindex::IdxPar>();
  auto& rp = p.block<autoindex::RefixPar>();
  auto& in = p.block<control::KeywordInput>();
  if (ss.chain) {
    ss.chain = false;  // back from the spot search: the spots are saved
  } else {
    if (ss.spot_edit) {
      popup_ok(p, "Please end the spot edit first");
      return;
    }
    if (p.block<geometry::FilmCon>().XTOFD <= 0.0f) {
      popup_ok(p, "Distance not set. Use parameter window or Keyword input to set it.");
      return;
    }
    if (beam_message(p)) return;
    if (selected_spots(p) > 0) {
      DSPSAV(p, true);
    } else {
      ss.chain = true;
      find_spots(p, c);
      // a failed search leaves no chain behind: the next choice starts afresh
      ss.chain = false;
      return;
    }
  }
  // step 4
  if (x.NSPGRP >= 1 && x.CELL[0] == 0.0f) {
    popup_ok(p, "Must give cell parameters if spacegroup has been given");
    return;
  }
  VQZCIO(p, 0, 95, 20, 200, 200);
  p.block<SessionState>().indexing = true;
  auto leave = [&] {
    VQZCIO(p, 1, 0, 0, 0, 0);
    p.block<SessionState>().indexing = false;
  };
  const int latest = slots.NSLOTS;
  if (!slots.HASSPOTS[static_cast<size_t>(latest)]) {
    VQZTXT(p, "!!! WARNING !!!", 1);
    VQZTXT(p, "No spots have been found on the latest image", 1);
    if (yes_no(p, "Do you want to proceed (N):", 'N') != 'Y') {
      leave();
      return;
    }
  }
  VQZTXT(p, "Auto-indexing with spacegroup: " + core::strf("%3d", x.NSPGRP), 1);
  VQZTXT(p, "(see terminal window for full output)", 1);
  std::string list;
  in.SAVEIMAGES.clear();
  for (int s = 1; s <= slots.NSLOTS; ++s) {
    const auto k = static_cast<size_t>(s);
    if (!slots.HASSPOTS[k] || sl.WRITE[k] == 0) continue;
    list += (list.empty() ? "" : ",") + std::to_string(sl.NUMBER[k]);
    if (in.SAVEIMAGES.size() < 15) in.SAVEIMAGES.push_back(sl.NUMBER[k]);
  }
  VQZTXT(p, "Autoindexing will use spots from image(s): " + list, 1);
  VQZTXT(p, "The new auto-indexing option works well with either single or multiple ", 1);
  VQZTXT(p, "images, and with 100 - 750 spots: it is particularly good if your cell ", 1);
  VQZTXT(p, "is very anisotropic or if you have strong diffraction.", 1);
  VQZTXT(p, " ", 1);
  VQZTXT(p, "N.B. it needs an estimate of the longest cell edge.", 1);
  const bool newer = yes_no(p, "Do you want to try the new auto-indexing? (Y): ", 'Y') == 'Y';
  if (newer) {
    if (ss.max_cell < 0.1f) ss.max_cell = 240.0f;
    const core::Tokens t = tokens_of(ask(
        p, "Maximum expected cell edge (Angstroms) [" +
               core::strf("%4d", whole(ss.max_cell / 1.2f, true)) + "]: "));
    if (t.NTOK == 1 && t.is_number(1)) ss.max_cell = t.VALUE[1] * 1.2f;
  } else {
    VQZTXT(p, "Using OLD-STYLE auto-indexing (REFIX)", 1);
  }
  if (x.NSPGRP >= 1 && yes_no(p, "Do you want to change spacegroup to 0 (N) ?:", 'N') == 'Y')
    x.NSPGRP = 0;
  bool fixcell = false, fixdist = false;
  if (x.NSPGRP >= 1) fixcell = yes_no(p, "Do you want to fix the cell (N) ?:", 'N') == 'Y';
  if (fixcell)
    fixdist = yes_no(p, "Do you want to fix the detector distance (N) ?:", 'N') == 'Y';
  else
    fixdist = yes_no(p, "Do you want to fix the detector distance (Y) ?:", 'Y') != 'N';
  for (;;) {
    const std::string a =
        ask(p, "Filename for final orientation matrix (" + p.run.NEWMAT + "): ");
    if (a.size() > 70) {
      VQZTXT(p, "Too many characters (max 70)", 1);
      continue;
    }
    if (!a.empty()) p.run.NEWMAT = a;
    break;
  }
  if (yes_no(p, "Do you want to proceed (Y):", 'Y') != 'Y') {
    leave();
    return;
  }
  // the orientation before the search: kept when the search fails
  const geometry::Crystal before = x;
  const geometry::Orient orient_before = o;
  const geometry::CrystalInput input_before = p.block<geometry::CrystalInput>();
  const int space_group = x.NSPGRP;
  const auto& film = p.block<geometry::FilmCon>();
  const float rotang = p.block<images::ScannerSettings>().OMEGA;
  // The spot file holds X in the frame of the stored records (its writer
  // undoes the list's mirroring), so the indexing reverses nothing more:
  // passing the image's X reversal here mirrored the orientation found,
  // which fits the spots of one image just as well.
  const int xrev = 0;
  for (;;) {
    flush_events();
    VQZBOX(p, 0, "Autoindexing");
    if (newer) {
      ix.MAXC = ss.max_cell;
      ix.SPOTFILE = sl.NAME;
      ix.DISTMM = film.XTOFD * 0.01f;
      autoindex::INDEXNEW(p, 0, xrev, rotang, fixcell, fixdist);
    } else {
      int jsol = 0, win = 1;
      autoindex::INDEXREFIX(p, jsol, win, fixcell, fixdist);
    }
    VQZBOX(p, -1, "");
    if (ix.IDXABORT != 0 || rp.IRFXST == 1) {
      x = before;
      o = orient_before;
      index_failed(p, newer ? "KYP Auto-indexing has failed..see terminal window"
                            : "Auto-indexing has failed..see terminal window");
      return;
    }
    in.MATSOURCE = "autoindexing";
    x.AMATSET = true;
    if (x.NSPGRP >= 1) break;  // the space group was given: accepted at once
    // the solution
    bool repeat = false, accepted = false;
    // the list to choose from, where the question is asked
    if (newer) {
      // the listing's own window, wide and long enough for the ranking
      VQZCIO(p, 1, 0, 0, 0, 0);
      VQZCIO(p, 5, 130, 40, 200, 200);
      for (const std::string& line : autoindex::solution_window(ix)) VQZTXT(p, line, 1);
    }
    for (;;) {
      p.units.msg(" Select a solution AND a spacegroup from list above (eg 3 p42) or 0 to abandon: ");
      const core::Tokens t = tokens_of(ask(
          p, "Select a solution AND a spacegroup from list above (eg 3 p42) or 0 to abandon or T "
             "to change min I/sig(I): "));
      if (t.NTOK >= 2) {
        if (!t.is_number(1)) continue;
        const int n = whole(t.VALUE[1], true);
        if (n == 0) break;
        if (n < 1 || n > 44) {
          tell(p, "*** ERROR ***, solution number must be in range 1-44");
          continue;
        }
        geometry::Symmetry sym = p.block<geometry::Symmetry>();
        int err = 0;
        geometry::GETSYMM(p.units, 2, t, sym, err);
        if (err != 0) {
          tell(p, "*** Spacegroup " + std::string(t.text(2)) + " not recognised ***");
          continue;
        }
        p.block<geometry::Symmetry>() = sym;
        // the run's space group, as the SYMMETRY keyword gives it: the run
        // set-ups of Predict, Integrate and Refine cell need it
        control::take_symmetry(p, sym);
        if (newer) {
          autoindex::INDEXNEW(p, n, xrev, rotang, fixcell, fixdist);
          pack_beams(p);
        } else {
          geometry::LATCON(p.units, x.ISYS, x.CELL);
          tell(p, x.ISYS == 8 ? "Running refix again with rhombohedral symmetry imposed"
                              : "Running refix again with this symmetry imposed");
          int jsol = n, win = 1;
          autoindex::INDEXREFIX(p, jsol, win, fixcell, fixdist);
        }
        if (ix.IDXABORT != 0 || rp.IRFXST == 1) {
          ix.IDXABORT = 0;
          rp.IRFXST = 0;
          popup_ok(p, "Auto-indexing has failed..see terminal window");
          continue;
        }
        p.units.msg(" Do you want to accept this solution (Y) :");
        if (yes_no(p, "Do you want to accept this solution (Y) :", 'Y') != 'N') {
          accepted = true;
          break;
        }
        continue;
      }
      if (t.NTOK == 1 && !t.is_number(1) && std::toupper(t.text(1)[0]) == 'T') {
        for (;;) {
          const core::Tokens v = tokens_of(ask(p, "Give new min I/sig(I) :"));
          if (v.NTOK >= 1 && v.is_number(1)) {
            sl.ISIGMIN = whole(v.VALUE[1], true);
            break;
          }
        }
        repeat = true;
        break;
      }
      if (t.NTOK == 1 && t.is_number(1) && whole(t.VALUE[1], true) == 0) break;  // abandon
    }
    if (repeat) continue;
    if (!accepted) {
      // abandoned: the orientation before the search stays
      x = before;
      o = orient_before;
      p.block<geometry::CrystalInput>() = input_before;
      if (newer) x.NSPGRP = space_group;
      leave();
      return;
    }
    break;
  }
  // accepted: later images get matrix names of their own, the file
  // written stays the orientation's
  leave();
  ss.indexed_matrix = p.run.NEWMAT;
  ss.values.missets = {0.0f, 0.0f, 0.0f};
  o.PHIX = o.PHIY = o.PHIZ = 0.0f;
  VQZNOT(p, ss.notice);
  VQZPAR(p, ss.values);
}

// ---- prediction -----------------------------------------------------------------------

namespace {

}  // namespace

void predict(core::Program& p, SessionCall& c, bool main_menu) {
  auto& ss = p.block<SessionState>();
  auto& x = p.block<geometry::Crystal>();
  if (!main_menu) {
    VQZDVC(p, B_PREDICTION);
    if (c.mode == 5 && p.run.AFTERINT) DSPRFL(p);
    if (ss.params_changed && !ss.image_display) predict_pattern(p);
  } else {
    if (!x.AMATSET) {
      if (!(x.UMATSET && x.CELLSET != 0)) {
        popup_ok(p, "Cannot predict, no orientation given");
        return;
      }
      geometry::ORISET(p, 0, 1, x.CELLSET, 1);
      x.AMATSET = true;
      x.UMATSET = false;
    }
    auto& out = p.block<integrate::OutputFiles>();
    if (!out.GENFILESET && out.GENFILE.empty()) {
      out.GENFILE = p.block<images::ImageState>().set.IDENT + ".gen";
      ss.gen_chosen = true;
    }
    if (!ensure_spot_size(p)) return;
    const bool ok = control_set_up(p, 1, c.first_pack);
    VQZPAR(p, ss.values);
    if (!ok) return;
    VQZDVC(p, B_PREDICTION);
    predict_pattern(p);
  }
  ss.prediction_shown = true;
  ss.predicted_drawn = DSPPRD(p, c.mode);
  draw_circles(p);
}

void clear_prediction(core::Program& p) {
  VQZDVC(p, B_PREDICTION);
  p.block<SessionState>().prediction_shown = false;
  flush_events();
}

void adjust(core::Program& p) {
  auto& ss = p.block<SessionState>();
  DSPAJH(p, p.run.PROMPTS);
  ss.adjust = true;
  ss.adjust_count = 0;
}

bool adjust_click(core::Program& p, int x, int y) {
  auto& ss = p.block<SessionState>();
  ss.adjust_x[static_cast<size_t>(ss.adjust_count)] = x;
  ss.adjust_y[static_cast<size_t>(ss.adjust_count)] = y;
  if (++ss.adjust_count < 4) return true;
  const int r = DSPADJ(p, ss.adjust_x, ss.adjust_y);
  ss.adjust_count = 0;
  if (r == 2) return false;  // the points again
  if (r != 1) pack_beams(p);
  VQZPAR(p, ss.values);
  ss.adjust = false;
  return true;
}

void find_hkl(core::Program& p) {
  VQZCIO(p, 0, 60, 3, 200, 200);
  std::array<int, 3> hkl{};
  for (;;) {
    const core::Tokens t = tokens_of(ask(p, "Give indices of reflection to be found: "));
    if (t.NTOK <= 0) {
      VQZCIO(p, 1, 0, 0, 0, 0);
      return;
    }
    if (t.NTOK >= 3 && t.is_number(1) && t.is_number(2) && t.is_number(3)) {
      hkl = {whole(t.VALUE[1], false), whole(t.VALUE[2], false),
             whole(t.VALUE[3], false)};
      break;
    }
  }
  VQZCIO(p, 1, 0, 0, 0, 0);
  int X = 0, Y = 0;
  if (!DSPHKL(p, hkl, X, Y)) {
    popup_ok(p, "Reflection not found in displayed area");
    return;
  }
  DSPXSY(p, {X}, {Y}, C_BLUE, 10);
}

}  // namespace rav::display
