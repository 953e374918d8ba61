// Refinement control dialog, its result displays and the saves into the
// other dialogs and the run's matrix file.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "panel.hpp"
#include "ravmat_subs.hpp"
#include "text_util.hpp"

namespace kyg {

namespace {

// Runs the refinement dialog: its image ranges and switches, the display of result files, and the
// saving of results into the other dialogs and the run's matrix file. The ref_display functions
// read a result file, put old and new values into RefState and print them side by side; save then
// works from those values. RefState::updated links the two: its units digit is 1 for refine, 2 for
// fracmatch and 3 for refix, and its tens digit is 1 once the cell is saved, 2 for the angles and
// 3 for both. A negative range limit means that none is given.
struct Row {
  const char* tag;
  int id;
};
// Pairs the parameter tags with their text fields. Each id here also needs its case in limit_of,
// because commit dereferences the pointer it returns.
constexpr Row ref_pwids[] = {{"Fracmatch_start", 16}, {"Fracmatch_end", 17}, {"Vr_start_1", 19},
                             {"Vr_end_1", 20},        {"Vr_start_2", 21},    {"Vr_end_2", 22}};

// Null for an id that is not a range field; callers in this file pass only the six listed ids and
// do not test the result.
int* limit_of(RefState& r, int id) {
  switch (id) {
    case 16:
      return &r.pchk_start;
    case 17:
      return &r.pchk_end;
    case 19:
      return &r.vr_st1;
    case 20:
      return &r.vr_end1;
    case 21:
      return &r.vr_st2;
    case 22:
      return &r.vr_end2;
    default:
      return nullptr;
  }
}

// Moves a typed limit from the field into RefState, and does nothing unless an edit is pending.
// Blank or unreadable text gives -1. The field is then rewritten from the stored number, and a
// negative one empties it.
void commit(Panel& p, int id) {
  int& flag = p.ref.needupdate[static_cast<std::size_t>(id)];
  if (!flag) return;
  p.ui.focus_next(Dlg::ref, id);
  const std::string t = p.text(Dlg::ref, id);
  int v = -1;
  if (!trim(t).empty()) v = static_cast<int>(leading_int(t).value_or(-1));
  *limit_of(p.ref, id) = v;
  p.ui.put_text(Dlg::ref, id, v >= 0 ? std::to_string(v) : std::string());
  // Lowered only after the field is rewritten, so a flag raised by that rewriting would not linger
  // as a pending edit.
  flag = 0;
}

// Sets the limit in RefState, the parameter record and the field together, so that the three agree
// and no edit is left pending.
void set_limit(Panel& p, int id, int v) {
  *limit_of(p.ref, id) = v;
  for (const Row& r : ref_pwids)
    if (r.id == id) p.set_value(r.tag, std::to_string(v));
  p.ui.put_text(Dlg::ref, id, std::to_string(v));
  p.ref.needupdate[static_cast<std::size_t>(id)] = 0;
}

void out(Panel& p, const std::string& s) { ref_insert_text(p, 8, s); }

std::string row(const char* f, float a, float b) {
  return fmt(f, static_cast<double>(a), static_cast<double>(b));
}

void show_cell(Panel& p, const char* cols) {
  RefState& r = p.ref;
  out(p, "             ---Cell---\n");
  out(p, cols);
  out(p, row("     a : %8.3f  %8.3f\n", r.old_abc[0], r.new_abc[0]));
  out(p, row("     b : %8.3f  %8.3f\n", r.old_abc[1], r.new_abc[1]));
  out(p, row("     c : %8.3f  %8.3f\n", r.old_abc[2], r.new_abc[2]));
  out(p, row(" alpha : %8.3f  %8.3f\n", r.old_abg[0], r.new_abg[0]));
  out(p, row("  beta : %8.3f  %8.3f\n", r.old_abg[1], r.new_abg[1]));
  out(p, row(" gamma : %8.3f  %8.3f\n", r.old_abg[2], r.new_abg[2]));
}

void show_misset(Panel& p, const char* cols) {
  RefState& r = p.ref;
  out(p, "\n     ---Missetting Angles---\n");
  out(p, cols);
  out(p, row("Phi(X) : %8.3f  %8.3f\n", r.old_misset[0], r.new_misset[0]));
  out(p, row("Phi(Y) : %8.3f  %8.3f\n", r.old_misset[1], r.new_misset[1]));
  out(p, row("Phi(Z) : %8.3f  %8.3f\n", r.old_misset[2], r.new_misset[2]));
}

// Prints one line for beamtype 1, two for beamtype 2 and nothing for 0.
void show_beam(Panel& p, const char* cols) {
  RefState& r = p.ref;
  if (r.beamtype == 1) {
    out(p, "\n            ---Mosaicity---\n");
    out(p, cols);
    out(p, row("         %8.3f  %8.3f\n", r.old_beam[0], r.new_beam[0]));
  } else if (r.beamtype == 2) {
    out(p, "\n      ---Beam Divergence---\n");
    out(p, cols);
    out(p, row("Div V  : %8.3f  %8.3f\n", r.old_beam[0], r.new_beam[0]));
    out(p, row("Div H  : %8.3f  %8.3f\n", r.old_beam[1], r.new_beam[1]));
  }
}

// The old beam values come from the parameter records, with a missing or unreadable number taken
// as 0. With beamtype 0 old_beam is left as it was.
void old_beam_from_records(Panel& p) {
  RefState& r = p.ref;
  if (r.beamtype == 1) {
    r.old_beam = {static_cast<float>(leading_real(p.value_of("Ravelt_Mosaic")).value_or(0)), 0};
  } else if (r.beamtype == 2) {
    r.old_beam = {static_cast<float>(leading_real(p.value_of("Div_V")).value_or(0)),
                  static_cast<float>(leading_real(p.value_of("Div_H")).value_or(0))};
  }
}

// Nothing in RefState changes until all nine numbers are read, so a missing or damaged file only
// prints a message.
void ref_display_refix(Panel& p) {
  const char* second = "\n\tMaybe the refix failed;\ncheck the autoindexing dialog\ntext window\n";
  std::ifstream f("refix_mat");
  if (!f) {
    out(p, "---> Error.\nCannot open the refix_mat file.\n");
    out(p, second);
    return;
  }
  std::string lines[9];
  for (auto& l : lines)
    if (!std::getline(f, l)) {
      out(p, "---> Error.\nError reading the refix_mat file.\n");
      out(p, second);
      return;
    }
  float c[6], m[3];
  std::istringstream l8(lines[7]), l9(lines[8]);
  if (!(l8 >> c[0] >> c[1] >> c[2] >> c[3] >> c[4] >> c[5]) || !(l9 >> m[0] >> m[1] >> m[2])) {
    out(p, "---> Error.\nError reading the refix_mat file.\n");
    out(p, second);
    return;
  }
  RefState& r = p.ref;
  uc_get_cell(p, r.old_abc.data(), r.old_abg.data());
  uc_get_misset_angles(p, r.old_misset.data());
  r.new_abc = {c[0], c[1], c[2]};
  r.new_abg = {c[3], c[4], c[5]};
  r.new_misset = {m[0], m[1], m[2]};
  const char* cols = "            Old:      New:\n\n";
  // With the cell held fixed only the angles are shown.
  if (!r.fix) show_cell(p, cols);
  show_misset(p, cols);
  // A plain 3 also clears the tens digit, so the new result can be saved.
  r.updated = 3;
}

void ref_display_fracmatch(Panel& p) {
  const char* second = "\n\tMaybe the fracmatch failed;\ncheck the ravelt dialog\ntext window\n";
  std::ifstream f("fracmatch_results");
  if (!f) {
    out(p, "---> Error.\nCannot open the fracmatch_results file.\n");
    out(p, second);
    return;
  }
  std::string line;
  if (!std::getline(f, line)) {
    out(p, "---> Error.\nError reading the fracmatch_results file.\n");
    out(p, second);
    return;
  }
  int a = 0, b = 0, i3 = 0;
  float x1 = 0, x2 = 0, v[11] = {};
  // An image range such as 12-15, two reals and an integer come first, then up to eleven
  // parameters. An empty line makes sscanf return a negative count, which the test below refuses
  // too.
  const int n =
      std::sscanf(line.c_str(), "%d-%d%f%f%d%f%f%f%f%f%f%f%f%f%f%f", &a, &b, &x1, &x2, &i3, &v[0],
                  &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7], &v[8], &v[9], &v[10]);
  RefState& r = p.ref;
  const std::string sys = p.value_of("Crystal_System_Name");
  // The number of cell angles the crystal system leaves free, so it adds directly to the three
  // lengths in the expected count.
  const int code = sys == "TRICLINIC" ? 3 : sys == "MONOCLINIC" ? 1 : 0;
  // Eight stands for the five leading fields and three missetting angles. A monoclinic crystal
  // with mosaicity and a free cell needs 8 + 1 + 1 + 3 = 13; the largest case, triclinic with two
  // divergences, needs all 16.
  const int expected = 8 + r.beamtype + (r.fix ? 0 : code + 3);
  if (n < expected) {
    out(p, "---> Error.  The number of parameters found in fracmatch_results\n");
    out(p, "\tis less than the expected number.  This indicates a problem.\n");
    out(p, "\tPlease check the various dialog windows and log files\n");
    return;
  }
  uc_get_cell(p, r.old_abc.data(), r.old_abg.data());
  uc_get_misset_angles(p, r.old_misset.data());
  int k = 0;
  r.new_misset = {v[0], v[1], v[2]};
  // k walks through the values in file order: angles, beam, lengths, cell angles. In the
  // monoclinic case with mosaicity the beam is v[3], the lengths are v[4] to v[6] and beta is
  // v[7].
  k = 3;
  r.new_beam = {0, 0};
  for (int i = 0; i < r.beamtype && i < 2; ++i) r.new_beam[static_cast<size_t>(i)] = v[k++];
  old_beam_from_records(p);
  // Starting from the old cell keeps whatever was not refined: the whole cell when it is fixed,
  // otherwise the angles that the crystal system does not free.
  r.new_abc = r.old_abc;
  r.new_abg = r.old_abg;
  if (!r.fix) {
    r.new_abc = {v[k], v[k + 1], v[k + 2]};
    k += 3;
    if (code == 3)
      r.new_abg = {v[k], v[k + 1], v[k + 2]};
    else if (code == 1)
      r.new_abg[1] = v[k];
  }
  const char* cols = "            Old:      New:\n";
  if (!r.fix) show_cell(p, cols);
  show_misset(p, cols);
  show_beam(p, cols);
  r.updated = 2;
}

// Joins two sources: cell and angles from the run's .newmat file, beam centre, distance and beam
// values from refine_results. Both must be complete before RefState changes.
void ref_display_refine(Panel& p) {
  RefState& r = p.ref;
  float cell[6] = {}, ang[3] = {};
  const bool have_mat = get_params_from_matfile(ref_run_matrix_path(p, "newmat"), cell, ang) == 0;
  std::ifstream f("refine_results");
  if (!f) {
    out(p, "---> Error.\nCannot open the refine_results file.\n");
    out(p, "\n\tMaybe the refinement failed;\ncheck the ravelt_refine log file.\n");
    return;
  }
  float x = 0, y = 0, d = 0, b1 = 0, b2 = 0;
  bool ok = static_cast<bool>(f >> x >> y >> d);
  // The beam values follow the distance, one for beamtype 1 and two for 2, so beamtype must still
  // be what it was when the refinement ran.
  if (ok && r.beamtype >= 1) ok = static_cast<bool>(f >> b1);
  if (ok && r.beamtype == 2) ok = static_cast<bool>(f >> b2);
  if (!ok || !have_mat) {
    // Short result files stop the display: nothing half-read is shown or saved.
    out(p, "---> Error.\nThe refine_results or .newmat file holds fewer numbers than expected.\n");
    out(p, "\n\tMaybe the refinement failed;\ncheck the ravelt_refine log file.\n");
    return;
  }
  r.old_xcen = static_cast<float>(mc_get_xcen(p));
  r.old_ycen = static_cast<float>(mc_get_ycen(p));
  r.old_distance = static_cast<float>(mc_get_distance(p));
  r.new_xcen = x;
  r.new_ycen = y;
  r.new_distance = d;
  uc_get_cell(p, r.old_abc.data(), r.old_abg.data());
  uc_get_misset_angles(p, r.old_misset.data());
  r.new_abc = {cell[0], cell[1], cell[2]};
  r.new_abg = {cell[3], cell[4], cell[5]};
  r.new_misset = {ang[0], ang[1], ang[2]};
  r.new_beam = {b1, r.beamtype == 2 ? b2 : 0.0f};
  old_beam_from_records(p);
  const char* cols = "            Old:      New:\n";
  show_cell(p, cols);
  show_misset(p, cols);
  show_beam(p, cols);
  out(p, "\n              ---Camera Constants---\n");
  out(p, "                  Old:      New:\n");
  out(p, row("Beam Posn(X) : %8.3f  %8.3f\n", r.old_xcen, r.new_xcen));
  out(p, row("Beam Posn(Y) : %8.3f  %8.3f\n", r.old_ycen, r.new_ycen));
  out(p, row("Distance     : %8.3f  %8.3f\n", r.old_distance, r.new_distance));
  r.updated = 1;
}

// Rewrites the run's matrix file; false (message, nothing else changed)
// when that fails.
bool revise_matrix(Panel& p, int mode, const float* cell, const float* ang) {
  // Works on the run's .mat file, whereas the refined cell and angles were read from .newmat.
  const std::string path = ref_run_matrix_path(p, "mat");
  if (update_ravelt_mat(path, cell, ang, mc_get_wavelength(p), mode) != 0) {
    out(p, fmt("\n---> The ravelt matrix file %s was not updated;\nnothing was saved.\n",
               path.c_str()));
    return false;
  }
  return true;
}

// Goes through the main dialog's own procedure, the same path that panel_handlers takes for its
// widget 8.
void main_save(Panel& p) { kyg_activate_proc(p, 8); }

// Ids 9, 14 and 15 save cell and angles together, the cell alone, or the angles alone. They go
// through the matrix file and may not repeat a part already saved. Ids 18 and 24 only hand beam or
// camera values to the mc dialog, so they leave updated alone and can be used again.
void save(Panel& p, int id) {
  RefState& r = p.ref;
  if (r.updated == 0) {
    out(p, "--->ERROR:\n No refinement has been done.\n");
    out(p, "\nUse Refine:RAVELT or Fracmatch\n button, first\n");
    return;
  }
  // After a refinement updated is 1; saving the cell makes it 11, and saving the angles after that
  // makes it 31, which gives kind 1 and saved 3.
  const int kind = r.updated % 10, saved = r.updated / 10;
  float cell[6] = {r.new_abc[0], r.new_abc[1], r.new_abc[2],
                   r.new_abg[0], r.new_abg[1], r.new_abg[2]};
  // With the cell held fixed the matrix keeps the cell the dialog shows.
  if (r.fix) uc_get_cell(p, cell, cell + 3);
  const float zero[3] = {0, 0, 0};
  switch (id) {
    case 9: {
      if (saved != 0) {
        out(p, "--->ERROR:\n You have already saved parameters.\n");
        out(p, "\nYou cannot save cell and/or\nmissetting angles twice.\n");
        return;
      }
      // A refix result brings a whole matrix file, so it is copied instead of being rebuilt by
      // update_ravelt_mat, and its angles go to the dialog as they are, without being set to zero.
      if (kind == 3) {
        // The copy first: when it fails nothing else changes.
        if (!copy_refixmat_to_run_mat(p)) {
          out(p, "\n---> The refix matrix was not saved.\n");
          return;
        }
        uc_set_cell(p, r.new_abc.data(), r.new_abg.data());
        uc_set_misset_angles(p, r.new_misset.data());
        main_save(p);
        r.updated = 33;
        return;
      }
      // The matrix file comes first: if it cannot be revised, the dialogs and updated stay as they
      // were and the save can be tried again.
      if (!revise_matrix(p, 2, cell, r.new_misset.data())) return;
      if (!r.fix) uc_set_cell(p, r.new_abc.data(), r.new_abg.data());
      uc_set_misset_angles(p, r.new_misset.data());
      if (r.beamtype != 0) mc_set_dive(p, r.new_beam.data());
      // Only refine_results supplies a beam centre and a distance, so the other kinds leave the
      // camera constants alone.
      if (kind == 1) mc_set_camcon(p, r.new_xcen, r.new_ycen, r.new_distance);
      // The rotation is now in the matrix. Zeroing the angles here and in the dialog keeps them
      // from being applied a second time.
      r.new_misset = {0, 0, 0};
      uc_set_misset_angles(p, zero);
      out(p, "\nThe new parameters are SAVED.\n");
      out(p, "The ravelt matrix file is UPDATED.\n");
      out(p, "Since the matrix is modified any\n");
      out(p, "updated missetting angles are set\n");
      out(p, "to zero.  You cannot do another SAVE.\n");
      // Adds 3 to the tens digit, both parts saved: 1 becomes 31 and 2 becomes 32.
      r.updated += 30;
      main_save(p);
      return;
    }
    case 14:
      if (saved == 1 || saved == 3) {
        out(p, "\n---> You have already saved cell.\n");
        return;
      }
      // Mode 0 ignores the angles passed along; only the cell in the matrix changes.
      if (!revise_matrix(p, 0, cell, r.new_misset.data())) return;
      if (!r.fix) uc_set_cell(p, r.new_abc.data(), r.new_abg.data());
      r.updated += 10;
      out(p, "\nThe new parameters are SAVED.\n");
      out(p, "The ravelt matrix file is UPDATED.\n");
      main_save(p);
      return;
    case 15:
      if (saved == 2 || saved == 3) {
        out(p, "\n---> You have already saved angles.\n");
        return;
      }
      // Mode 1 ignores the cell passed along and rebuilds from the one found in the matrix.
      if (!revise_matrix(p, 1, cell, r.new_misset.data())) return;
      uc_set_misset_angles(p, r.new_misset.data());
      r.updated += 20;
      out(p, "\nThe new parameters are SAVED.\n");
      out(p, "The ravelt matrix file is UPDATED.\n");
      out(p, "Since the matrix has been modified,\n");
      out(p, "the missetting angles have been\n");
      out(p, "reset to zero.\n");
      r.new_misset = {0, 0, 0};
      uc_set_misset_angles(p, zero);
      main_save(p);
      return;
    case 18:
      // A refix result has no beam values, so it is passed over without a message, as is beamtype
      // 0.
      if ((kind == 1 || kind == 2) && r.beamtype != 0) {
        mc_set_dive(p, r.new_beam.data());
        main_save(p);
      }
      return;
    case 24:
      if (kind == 1) {
        mc_set_camcon(p, r.new_xcen, r.new_ycen, r.new_distance);
        main_save(p);
      }
      return;
    default:
      return;
  }
}

}  // namespace

// With no working directory, impre "x" and run 3, the extension "mat" gives ./x_3.mat; a negative
// run number drops the suffix and gives ./x.mat.
std::string ref_run_matrix_path(Panel& p, const char* extension) {
  const std::string wd = p.kyg.workdir.empty() ? "." : p.kyg.workdir;
  if (p.kyg.runs.run < 0) return fmt("%s/%s.%s", wd.c_str(), p.kyg.impre.c_str(), extension);
  return fmt("%s/%s_%d.%s", wd.c_str(), p.kyg.impre.c_str(), p.kyg.runs.run, extension);
}

void ref_initial_state(Panel& p) {
  RefState& r = p.ref;
  r.needupdate.fill(0);
  r.beamtype = r.fix = 0;
  // The -1 marks each limit as not given, which lets ref_set_pchk_lims and ref_set_vr_lims fill in
  // defaults later.
  r.pchk_start = r.pchk_end = r.vr_st1 = r.vr_end1 = r.vr_st2 = r.vr_end2 = -1;
}

// The dialog is touched only when its state really changes, so repeated calls do no harm.
void ref_manage_dialog(Panel& p, int flag) {
  if (flag && !p.ui.managed(Dlg::ref, 2)) p.ui.set_managed(Dlg::ref, 2, true);
  if (!flag && p.ui.managed(Dlg::ref, 2)) p.ui.set_managed(Dlg::ref, 2, false);
}

void ref_clear_text_window(Panel& p, int id) {
  p.ui.put_text(Dlg::ref, id, "");
  // Has to go with the emptied text, since ref_insert_text works out its scrolling from this
  // count.
  p.ref.scroll_nl = 27;
}
void ref_clear_window(Panel& p) { ref_clear_text_window(p, 8); }

// The text is appended first and the pane scrolled after, by as many lines as scroll_after reports
// for the running count.
void ref_insert_text(Panel& p, int id, const std::string& text) {
  p.ui.append_text(Dlg::ref, id, text, false);
  const int lines = scroll_after(p.ref.scroll_nl, text);
  if (lines > 0) p.ui.scroll_lines(Dlg::ref, id, lines);
}

void ref_set_for_ravelt(Panel& p) {
  for (int id : {12, 3, 4}) p.ui.set_sensitive(Dlg::ref, id, true);
}
void ref_set_for_ai(Panel& p) {
  for (int id : {12, 3, 4}) p.ui.set_sensitive(Dlg::ref, id, false);
}

// Follows the press of the toggles without reading them back: 3 and 4 choose beamtype 0 and 1, and
// 10 flips fix between 0 and 1. The toggle shown and fix must therefore start out equal, which
// update_ref_from_param sees to.
void ref_armtb_proc(Panel& p, int id) {
  if (id == 3)
    p.ref.beamtype = 0;
  else if (id == 4)
    p.ref.beamtype = 1;
  else if (id == 10)
    p.ref.fix = 1 - p.ref.fix;
}

namespace {

// START REFINEMENT needs the images to refine: a range left empty is said
// in the dialog's results pane, and nothing runs.
bool ref_ranges_given(Panel& p) {
  // Reads the fields themselves, so a number typed but not yet committed counts as given.
  const auto given = [&](int id) { return leading_int(p.text(Dlg::ref, id)).has_value(); };
  std::string missing;
  if (p.use_fracmatch) {
    if (!given(16) || !given(17)) missing = "the first and the last image after \"Refine with frames\"";
  } else if (!given(19) || !given(20)) {
    // The second range may be left out altogether, but one end without the other is refused.
    missing = "the first and the last image after \"Use Images\"";
  } else if (given(21) != given(22)) {
    missing = "both images of the second range after \"And\" (or neither)";
  }
  if (missing.empty()) return true;
  ref_clear_window(p);
  out(p, "---> No images to refine.\n\nEnter " + missing + ",\nthen START REFINEMENT.\n");
  return false;
}

}  // namespace

void ref_activate_proc(Panel& p, int id) {
  switch (id) {
    case 16:
    case 17:
    case 19:
    case 20:
    case 21:
    case 22:
      commit(p, id);
      return;
    case 23:
    case 25: {
      // Only id 23 needs the image ranges; id 25 goes straight on.
      if (id == 23 && !ref_ranges_given(p)) return;
      kyg_update_all_text(p);
      kyg_collect_all(p, false);
      // The run starts only after the parameter file is written, with the field texts updated and
      // collected first, so that it works from what the dialogs show.
      if (!kyg_write_param(p)) return;
      kyg_run_control(p, id == 25 ? 114 : p.use_fracmatch ? 25 : 42, 1);
      return;
    }
    case 11:
      ref_manage_dialog(p, 0);
      // Called after the dialog is taken down, and only when a function has been set.
      if (p.ref.close_fcn) p.ref.close_fcn();
      return;
    case 9:
    case 14:
    case 15:
    case 18:
    case 24:
      save(p, id);
      return;
    default:
      return;
  }
}

void update_param_from_ref(Panel& p) {
  for (const Row& r : ref_pwids) {
    if (!p.has_tag(r.tag)) continue;
    // Committing first means the record receives the tidied text and not what was typed.
    commit(p, r.id);
    // An empty field is recorded as one blank, which commit trims away again when the value comes
    // back.
    p.set_value(r.tag, p.text(Dlg::ref, r.id).empty() ? " " : p.text(Dlg::ref, r.id));
  }
  if (p.has_tag("Fix_Cell")) p.set_value("Fix_Cell", std::to_string(p.ref.fix));
  if (p.has_tag("Beam_Ref_Type")) p.set_value("Beam_Ref_Type", std::to_string(p.ref.beamtype));
}

// The reverse of update_param_from_ref. A tag missing from the records leaves its field or switch
// as it is.
void update_ref_from_param(Panel& p) {
  for (const Row& r : ref_pwids) {
    if (!p.has_tag(r.tag)) continue;
    p.set_text(Dlg::ref, r.id, p.value_of(r.tag));
    commit(p, r.id);
  }
  if (p.has_tag("Fix_Cell")) {
    // Any nonzero value is brought to 1, because ref_armtb_proc flips the switch as 1 - fix.
    p.ref.fix = leading_int(p.value_of("Fix_Cell")).value_or(0) != 0 ? 1 : 0;
    p.ui.set_toggle(Dlg::ref, 10, p.ref.fix != 0);
  }
  if (p.has_tag("Beam_Ref_Type")) {
    const int v = static_cast<int>(leading_int(p.value_of("Beam_Ref_Type")).value_or(0));
    // A recorded type 2 turns both toggles off but is still kept in beamtype.
    p.ui.set_toggle(Dlg::ref, 3, v == 0);
    p.ui.set_toggle(Dlg::ref, 4, v == 1);
    p.ref.beamtype = v;
  }
}

// Offers default limits for the fracmatch range. Pending edits are committed first, so a range
// just typed is kept; if either end is missing, both are replaced.
void ref_set_pchk_lims(Panel& p, int first, int last) {
  update_param_from_ref(p);
  if (p.ref.pchk_start >= 0 && p.ref.pchk_end >= 0) return;
  set_limit(p, 16, first);
  set_limit(p, 17, last);
}

void ref_set_vr_lims(Panel& p, int first, int last) {
  update_param_from_ref(p);
  RefState& r = p.ref;
  if (r.vr_st1 >= 0 && r.vr_end1 >= 0) return;
  // A span of a single image, or a reversed one, sets no defaults.
  if (last <= first) return;
  set_limit(p, 19, first);
  // Takes three images at each end: 1 to 20 gives 1-3 and 18-20. With 1 to 3 the first range
  // already covers everything and no second one is set; 1 to 4 gives 1-3 and 2-4, which overlap.
  set_limit(p, 20, std::min(first + 2, last));
  if (last > first + 2) {
    set_limit(p, 21, last - 2);
    set_limit(p, 22, last);
  }
}

// The type is not the digit left in updated: 0 shows a refix and leaves 3, 1 a fracmatch and
// leaves 2, 3 a refinement and leaves 1. Any other type just clears the pane.
void ref_display_results(Panel& p, int type) {
  ref_clear_text_window(p, 8);
  if (type == 0)
    ref_display_refix(p);
  else if (type == 1)
    ref_display_fracmatch(p);
  else if (type == 3)
    ref_display_refine(p);
}

}  // namespace kyg
