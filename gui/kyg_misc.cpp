// The main window: start-up text, View & Edit toggles, output window,
// the fields with their validation and the renaming of the default
// reflection-file name, the working directory, LOAD and SAVE.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "panel.hpp"
#include "text_util.hpp"

namespace kyg {

namespace {

constexpr int kOutput = 28;

struct TagWid {
  const char* tag;
  int id;
};
// Fields saved to the parameter records by update_param_from_kyg. Field 6 is absent because it
// names the parameter file itself. Loading uses a separate, shorter list in update_kyg_from_param,
// which leaves Working_Dir alone.
constexpr TagWid kyg_pwids[] = {
    {"Working_Dir", 3}, {"Image_Dir", 4},          {"Image_Prefix", 5},
    {"Run_Number", 14}, {"Start_Image_Number", 9}, {"Last_Image_Number", 10},
    {"Resolution", 16}, {"Low_Resolution", 60},    {"Ravelt_Mosaic", 18}};
// The fields that kyg_update_all_text visits, in this order. It has the ids of kyg_pwids plus 6.
constexpr int kyg_text_wids[] = {3, 4, 5, 6, 9, 10, 14, 16, 60, 18};

const char* const kIntro[] = {
    "\t\t\tData Processing Interface.\n\n",
    "Major parameters are found at the top left of the dialog window.\n",
    "View & Edit buttons at top right cause dialog boxes to appear or disappear.\n",
    "\nThe current directory becomes the Working Directory.\n",
    "If you change the Working Directory, it will be created if it does not exist.\n",
    "\nIf you did not provide the name of a parameter file when starting the program,\n",
    "enter a filename in the 'Parameter File' field now, and click 'LOAD'.\n",
    "If you need a prototype, use the Get Cmd Files button, then load prototype.param\n",
    "\nFollow flow chart in middle of window, starting with one of the indexing options.\n",
    "\nFor KYP indexing, follow instructions in window that\n",
    "comes up when you click 'Index:KYP'.\n",
    "\nFor Ravelt indexing, click 'Index:RAVELT' and type @index.inp in Xravelt window.\n",
    "Then use Find spots and Autoindexing, save the results,\n",
    "and return to this window.\n",
};

// A negative run means "no run number" and gives an empty string, which makes default_mtz_name
// leave out the run part. Run 0 is a real number and gives "0".
std::string run_text(int run) { return run < 0 ? std::string() : std::to_string(run); }

// Writes `s` into `line` from 0-based column `col`.
void put_at(std::string& line, size_t col, const std::string& s) {
  // The line is padded with blanks first because replace needs `col` to lie inside the string.
  // Text beyond the written stretch stays as it was.
  if (line.size() < col + s.size()) line.resize(col + s.size(), ' ');
  line.replace(col, s.size(), s);
}

// Writes a number right-aligned so that its last digit stands in 1-based
// column `end_col`.
void put_right(std::string& line, size_t end_col, long v) {
  const std::string s = std::to_string(v);
  // With end_col 65 and v 123 the start is 62, so the digits fill 0-based columns 62 to 64, which
  // are 1-based 63 to 65. A number longer than end_col starts at column 0 instead of wrapping
  // below zero.
  const size_t start = end_col >= s.size() ? end_col - s.size() : 0;
  put_at(line, start, s);
}

// Renames the default reflection-file name in the integration dialog and
// the scaling run table when the prefix (5), run (14), start (9) or last
// image (10) changes from `old_name` to `new_name`.
void rename_defaults(Panel& p, int id, const std::string& old_name, const std::string& new_name,
                     int new_start, int new_last) {
  // The name is replaced only on an exact match with the old default, so a name the user typed
  // survives changes of prefix, run or images.
  if (p.text(Dlg::vq, 79) == old_name) p.set_text(Dlg::vq, 79, new_name);
  const std::string table = p.text(Dlg::scal, 64);
  // The edits below work on fixed columns of a single row, so an empty table or one longer than 76
  // characters is left as it is.
  if (table.empty() || table.size() > 76) return;
  const std::string w = first_word(table);
  std::string line = table;
  // The file name owns columns 0 to 31 of the row. The limit of 32 keeps it clear of column 32,
  // where the blanking starts when the name is to be kept.
  const std::string name32 = new_name.substr(0, 32);
  bool changed = false;
  if ((id == 5 || id == 14) && w == old_name) {
    const size_t width = id == 5 ? 57 : 58;
    if (line.size() < width) line.resize(width, ' ');
    // For a new prefix or run just the front of the row is blanked and the name rewritten. The
    // image numbers further right, ending in columns 65 and 73, are unchanged and stay in place.
    std::fill(line.begin(), line.begin() + static_cast<long>(width), ' ');
    put_at(line, 0, name32);
    changed = true;
  } else if (id == 9 || id == 10) {
    const bool by_default = w == old_name;
    // The second case is a row that carries the output name now in field 79 rather than the
    // default. Its name is kept and just its image numbers are brought up to date.
    const bool by_ofile = !by_default && w == p.text(Dlg::vq, 79);
    if (by_default || by_ofile) {
      if (line.size() < 74) line.resize(74, ' ');
      const size_t from = by_default ? 0 : 32;
      std::fill(line.begin() + static_cast<long>(from), line.begin() + 73, ' ');
      if (by_default) put_at(line, 0, name32);
      // Field 78 holds an offset added to both image numbers; text without a number counts as 0.
      // With images 1 to 90 and offset 100, the row gets 101 ending in column 65 and 190 ending in
      // column 73.
      const long add = leading_int(p.text(Dlg::vq, 78)).value_or(0);
      put_right(line, 65, new_start + add);
      put_right(line, 73, new_last + add);
      changed = true;
    }
  }
  if (changed) {
    // The flag is up only while the table is being written here, so code that runs during set_text
    // can see where the change comes from. It must drop back to 0 afterwards.
    p.mvc_return = 1;
    p.set_text(Dlg::scal, 64, line);
    p.mvc_return = 0;
  }
}

}  // namespace

// Prefix "lys", run "2", images "1" and "90" give "lys_2_1_90.mtz"; an empty run gives
// "lys_1_90.mtz". Empty image numbers still leave their underscores. rename_defaults finds old
// names by comparing with this exact text, so a change of format must apply to old and new names
// alike.
std::string default_mtz_name(const std::string& prefix, const std::string& run,
                             const std::string& start, const std::string& last) {
  std::string n = prefix;
  if (!run.empty()) n += "_" + run;
  return n + "_" + start + "_" + last + ".mtz";
}

void kyg_clear_text_window(Panel& p, int id) { p.ui.put_text(Dlg::kyg, id, ""); }

void kyg_insert_text(Panel& p, int id, const std::string& text) {
  p.ui.append_text(Dlg::kyg, id, text, id == kOutput);
}

void kyg_write_text(Panel& p, const std::string& text) { kyg_insert_text(p, kOutput, text); }

// Clears the output window before writing, so earlier messages there are lost. Callers supply
// their own tabs and line ends in `lines`.
void kyg_framed_error(Panel& p, const std::string& lines) {
  kyg_clear_text_window(p, kOutput);
  kyg_insert_text(p, kOutput, "\n\n\t\t     ---> ERROR <---\n\n");
  kyg_insert_text(p, kOutput, lines);
}

// Tests for a digit, not merely for some text: "abc" gives 0 and "a1" gives 1.
int kyg_non_blank(const std::string& text) { return has_digit(text) ? 1 : 0; }

// Takes a field's text into the kept state. The field's flag picks the mode: 0 does nothing, 2
// updates the state but leaves the field and the output window alone, and other values also write
// the tidied text back. A nonzero flag_override replaces the stored flag. The id is returned in
// each case.
int kyg_update_text(Panel& p, int id, int flag_override) {
  int& flag = p.needupdate(Dlg::kyg, id);
  if (flag_override) flag = flag_override;
  if (flag == 0) return id;
  const int mode = flag;
  const std::string t = p.text(Dlg::kyg, id);
  std::string shown;
  // Used when a text exceeds its cap. The kept value is not touched, and `shown` is set to it so
  // that the write-back below restores the field. Mode 2 gives no message, since it runs while the
  // user is still typing.
  auto refuse = [&](const char* what, int cap, const std::string& old) {
    if (mode != 2)
      kyg_write_text(p, fmt("\n---> The %s may hold at most %d characters; the old value is "
                            "kept.\n",
                            what, cap));
    shown = old;
  };
  switch (id) {
    case 3:
    case 4:
    case 6: {
      // Names of folders and files: blanks inside belong to them.
      const std::string w = trim(t);
      std::string& dst = id == 3 ? p.kyg.workdir : id == 4 ? p.kyg.imdir : p.kyg.paramfile;
      const int cap = id == 6 ? KYG_PARAMFILE_CAP : KYG_DIR_CAP;
      if (w.size() > static_cast<size_t>(cap)) {
        refuse(id == 6 ? "parameter-file name" : "directory name", cap, dst);
      } else {
        dst = w;
        shown = w;
      }
      break;
    }
    case 5: {
      const std::string w = trim(t);
      if (w.size() > static_cast<size_t>(KYG_PREFIX_CAP)) {
        refuse("image prefix", KYG_PREFIX_CAP, p.kyg.impre);
        break;
      }
      // The rename has to come before impre is overwritten, because the old default name is built
      // from the old prefix. The other parts come from the field texts, and an unchanged prefix
      // skips the work.
      if (w != p.kyg.impre) {
        const std::string run = first_word(p.text(Dlg::kyg, 14));
        const std::string st = first_word(p.text(Dlg::kyg, 9)),
                          la = first_word(p.text(Dlg::kyg, 10));
        rename_defaults(p, 5, default_mtz_name(p.kyg.impre, run, st, la),
                        default_mtz_name(w, run, st, la), p.kyg.runs.start, p.kyg.runs.last);
      }
      p.kyg.impre = w;
      shown = w;
      break;
    }
    case 14:
    case 9:
    case 10: {
      auto v = leading_int(t);
      int value = 0;
      // Text without a leading number means -1, "no run", for the run field but 0 for the image
      // fields.
      if (id == 14)
        value = v ? static_cast<int>(*v) : -1;
      else
        value = v ? static_cast<int>(*v) : 0;
      int& kept = id == 14 ? p.kyg.runs.run : id == 9 ? p.kyg.runs.start : p.kyg.runs.last;
      const int old = kept;
      const std::string pre = trim(p.text(Dlg::kyg, 5));
      std::string run = first_word(p.text(Dlg::kyg, 14)), st = first_word(p.text(Dlg::kyg, 9)),
                  la = first_word(p.text(Dlg::kyg, 10));
      // The edited field already shows its new text, so the old name takes that part from the kept
      // number and the rest from the other fields. Changing the start from 1 to 5 with prefix
      // "lys", run 2 and last image 90 turns "lys_2_1_90.mtz" into "lys_2_5_90.mtz".
      if (value != old) {
        std::string o, n;
        if (id == 14) {
          o = default_mtz_name(pre, run_text(old), st, la);
          n = default_mtz_name(pre, run_text(value), st, la);
        } else if (id == 9) {
          o = default_mtz_name(pre, run, std::to_string(old), la);
          n = default_mtz_name(pre, run, std::to_string(value), la);
        } else {
          o = default_mtz_name(pre, run, st, std::to_string(old));
          n = default_mtz_name(pre, run, st, std::to_string(value));
        }
        // The new number is not stored yet, so it is passed directly for the field that changed,
        // while the other image number comes from the kept state.
        rename_defaults(p, id, o, n, id == 9 ? value : p.kyg.runs.start,
                        id == 10 ? value : p.kyg.runs.last);
      }
      if (id == 9) {
        // The autoindexing image field follows the start image while it
        // still names the old one (or nothing).
        const std::string img = p.text(Dlg::kya, 117);
        const bool empty = trim(img).empty();
        const bool single =
            img.find(' ') == std::string::npos && img.find(',') == std::string::npos;
        // With an old start of 1 and a new one of 5, "1" becomes "5", but "1 45" and "1,2" stay
        // because they are lists. This stands outside the test for a changed value, so an empty
        // field is filled even when the start is the same.
        if (empty || (single && leading_int(img) && *leading_int(img) == old))
          p.set_text(Dlg::kya, 117, std::to_string(value));
      }
      kept = value;
      // A negative run is shown as a blank field, matching run_text.
      shown = id == 14 && value < 0 ? std::string() : std::to_string(value);
      break;
    }
    case 16:
    case 60:
    case 18: {
      float& dst = id == 16 ? p.kyg.res : id == 60 ? p.kyg.lores : p.kyg.mos;
      // Text that holds no number leaves the kept value alone, and the field then shows that value
      // again. A typed "2" is shown as "  2.00" for the resolutions and as " 2.000" for field 18.
      if (auto v = leading_real(t)) dst = static_cast<float>(*v);
      shown = fmt(id == 18 ? "%6.3f" : "%6.2f", static_cast<double>(dst));
      break;
    }
    default:
      return id;
  }
  // Rewriting the field in mode 2 would change the text under the user's hands, so it is skipped.
  if (mode != 2) p.ui.put_text(Dlg::kyg, id, shown);
  // With the flag at 0, a later call without an override returns at once until the field is
  // flagged again.
  flag = 0;
  return id;
}

void kyg_update_all_text(Panel& p) {
  for (int id : kyg_text_wids) kyg_update_text(p, id);
}

void update_kyg_from_param(Panel& p) {
  if (p.has_tag("Image_Dir")) {
    const std::string v = p.value_of("Image_Dir");
    // A blank image directory in the file falls back to the text of the working-directory field.
    p.set_text(Dlg::kyg, 4, v.empty() ? p.text(Dlg::kyg, 3) : v);
    kyg_update_text(p, 4, 1);
  }
  // The old run, images and prefix are dropped first, so values of the previous parameter file do
  // not linger when the new one lacks their tags.
  p.kyg.runs = KygRuns{};
  p.kyg.impre.clear();
  const TagWid rows[] = {{"Image_Prefix", 5},       {"Run_Number", 14}, {"Start_Image_Number", 9},
                         {"Last_Image_Number", 10}, {"Resolution", 16}, {"Low_Resolution", 60},
                         {"Ravelt_Mosaic", 18}};
  for (const TagWid& r : rows) {
    // A tag missing from the file leaves the text of its field as it is.
    if (!p.has_tag(r.tag)) continue;
    const std::string v = p.value_of(r.tag);
    // The kept value first, so that showing the value renames nothing.
    if (r.id == 5) {
      const std::string w = trim(v);
      if (w.size() <= static_cast<size_t>(KYG_PREFIX_CAP)) p.kyg.impre = w;
    } else if (r.id == 14) {
      p.kyg.runs.run = static_cast<int>(leading_int(v).value_or(0));
    } else if (r.id == 9) {
      p.kyg.runs.start = static_cast<int>(leading_int(v).value_or(0));
    } else if (r.id == 10) {
      p.kyg.runs.last = static_cast<int>(leading_int(v).value_or(0));
    }
    p.set_text(Dlg::kyg, r.id, v);
    // Mode 1 is forced so that the loaded text is parsed, stored and shown in its tidy form
    // whatever the flag was.
    kyg_update_text(p, r.id, 1);
  }
  if (p.has_tag("Edit_Script")) {
    // A nonzero number switches the toggle on; a blank or non-numeric value counts as 0.
    const int on = leading_int(p.value_of("Edit_Script")).value_or(0) != 0 ? 1 : 0;
    p.ui.set_toggle(Dlg::kyg, 20, on != 0);
    p.kyg.edit_script = on;
  }
}

void update_param_from_kyg(Panel& p) {
  for (const TagWid& r : kyg_pwids) {
    // Pending edits are taken in before the text is read back, so the record gets the accepted
    // form. trim then removes the padding of the number formats: "  2.00" is stored as "2.00".
    kyg_update_text(p, r.id);
    p.set_value(r.tag, trim(p.text(Dlg::kyg, r.id)));
  }
  p.set_value("Edit_Script", std::to_string(p.kyg.edit_script));
}

// Writes p.param as it stands and does not read the dialogs. On failure it puts up the error and
// returns false, so a caller can stop before running anything.
bool kyg_write_param(Panel& p) {
  const std::string path = p.param_path();
  if (kyp::write_parameter_file(path.c_str(), p.param.data()) != 0) {
    kyg_framed_error(
        p, fmt("\tCannot write the parameter file %s\n\n\tNothing was run.\n", path.c_str()));
    return false;
  }
  return true;
}

// Gathers the dialogs into p.param in memory; the disk is not touched until kyg_write_param. The
// scaling dialog is the one part a caller can leave out.
void kyg_collect_all(Panel& p, bool with_scaling) {
  update_param_from_ucell(p);
  update_param_from_mc(p);
  update_param_from_vq(p);
  update_param_from_kyg(p);
  update_param_from_ref(p);
  update_param_from_kya(p);
  if (with_scaling) update_param_from_scal(p);
}

bool kyg_update_all_params(Panel& p) {
  kyg_collect_all(p);
  return kyg_write_param(p);
}

// Unlike kyg_update_all_params this does not collect from the dialogs first, so edits not yet
// gathered are not in the file.
bool kyg_rewrite_param_file(Panel& p) { return kyg_write_param(p); }

void kyg_reload_param(Panel& p) {
  // A name typed but not yet confirmed has to be taken in before the path is asked for.
  kyg_update_text(p, 6);
  const std::string path = p.param_path();
  // Reading goes into a separate copy of the same size, so a failed read leaves the current
  // parameters intact. An empty file name counts as a failure without a read being tried.
  std::vector<kyp::parameter_record> fresh(p.param.size());
  if (p.kyg.paramfile.empty() || kyp::read_parameter_file(path.c_str(), fresh.data()) != 0) {
    kyg_clear_text_window(p, kOutput);
    kyg_insert_text(p, kOutput, "\n\n\t\t     ---> ERROR <---\n\n");
    kyg_insert_text(p, kOutput,
                    fmt("\tParameter file %s not found\n\n\tPlease Re-enter the name in the "
                        "parameter field\n",
                        path.c_str()));
    // With the name emptied, SAVE refuses to write until a new one is entered.
    p.kyg.paramfile.clear();
    p.ui.put_text(Dlg::kyg, 6, "");
    p.kyg.param_read_error = 1;
    return;
  }
  p.param = std::move(fresh);
  // The output window is cleared only if the last load failed, which removes the stale error. An
  // ordinary load keeps earlier output.
  if (p.kyg.param_read_error) {
    kyg_clear_text_window(p, kOutput);
    p.kyg.param_read_error = 0;
  }
  // The dialogs are refilled from p.param, so this must follow the move above.
  update_kyg_from_param(p);
  update_mc_from_param(p);
  update_vq_from_param(p);
  update_ucell_from_param(p);
  update_ref_from_param(p);
  update_kya_from_param(p);
  update_scal_from_param(p);
}

void kyg_initial_state(Panel& p) {
  p.kyg.needupdate.fill(0);
  p.kyg.edit_script = 0;
  p.kyg.uc_tb_state = p.kyg.mc_tb_state = p.kyg.ref_tb_state = p.kyg.vq_tb_state =
      p.kyg.ai_tb_state = p.kyg.sp_tb_state = 0;
  char buf[4096];
  if (getcwd(buf, sizeof buf)) {
    p.kyg.workdir = buf;
    // A path of more than 256 characters is dropped whole, since a shortened one would name
    // another folder. If getcwd fails, workdir keeps what it had.
    if (p.kyg.workdir.size() > 256) p.kyg.workdir.clear();
  }
}

// The first call with flag 1 also sets up the program; intro_posted makes that happen once. Later
// calls just show or hide the window.
void kyg_manage_dialog(Panel& p, int flag, const std::string& paramfile) {
  if (flag == 1 && p.kyg.intro_posted == 0) {
    kyg_initial_state(p);
    p.use_fracmatch = 0;
    p.kyg.intro_posted = 1;
    p.ui.put_text(Dlg::kyg, 3, p.kyg.workdir);
    for (const char* line : kIntro) kyg_insert_text(p, kOutput, line);
    uc_set_for_ravelt(p);
    // The prototype goes in before any named file, so p.param still holds it if that file cannot
    // be loaded.
    if (kyp::load_blank_file(p.param.data()) != 0) {
      const std::string path = kyp::blank_file_path();
      kyg_write_text(p, fmt("\n---> ERROR: cannot read in the prototype parameter file %s\n"
                            "     Set KYPCOMDIR to the folder of the command files (blank.param).\n",
                            path.empty() ? "blank.param (no command-file folder)" : path.c_str()));
    }
    p.kyg.paramfile.clear();
    if (!paramfile.empty()) {
      p.set_text(Dlg::kyg, 6, paramfile);
      // kyg_reload_param relies on the kept name, so the field text is forced into it first. A
      // name over the cap is refused, stays empty and ends in the "not found" message.
      kyg_update_text(p, 6, 1);
      kyg_reload_param(p);
    }
    p.ui.focus(Dlg::kyg, 37);
  }
  if (flag == 1) {
    if (!p.ui.managed(Dlg::kyg, 31)) p.ui.set_managed(Dlg::kyg, 31, true);
  } else if (p.ui.managed(Dlg::kyg, 31)) {
    p.ui.set_managed(Dlg::kyg, 31, false);
  }
}

// ---- View & Edit toggles ---------------------------------------------------

namespace {

// The six View & Edit toggles: id, remembered state, the dialog's show or
// hide, and the slot of the dialog's close function.
struct ViewToggle {
  int id;
  int KygState::*state;
  void (*manage)(Panel&, int);
  // Returns a reference to the dialog's own slot, so that kyg_armtb_proc can assign a function to
  // it.
  std::function<void()>& (*close_slot)(Panel&);
};
const ViewToggle kViewToggles[] = {
    {1, &KygState::uc_tb_state, uc_manage_dialog,
     [](Panel& p) -> std::function<void()>& { return p.uc.close_fcn; }},
    {2, &KygState::mc_tb_state, mc_manage_dialog,
     [](Panel& p) -> std::function<void()>& { return p.mc.close_fcn; }},
    {40, &KygState::ai_tb_state, kya_manage_dialog,
     [](Panel& p) -> std::function<void()>& { return p.kya.close_fcn; }},
    {32, &KygState::ref_tb_state, ref_manage_dialog,
     [](Panel& p) -> std::function<void()>& { return p.ref.close_fcn; }},
    {36, &KygState::vq_tb_state, vq_manage_dialog,
     [](Panel& p) -> std::function<void()>& { return p.vq.close_fcn; }},
    {59, &KygState::sp_tb_state, scal_manage_dialog,
     [](Panel& p) -> std::function<void()>& { return p.scal.close_fcn; }},
};

// A dialog closed from inside: its state 0, its toggle unset (no callbacks).
void view_closed(Panel& p, int id) {
  // The dialog's manage function is not called here because the dialog is already closing; just
  // the main window's record and button are brought into line. An id outside the table does
  // nothing.
  for (const ViewToggle& t : kViewToggles)
    if (t.id == id) {
      p.kyg.*t.state = 0;
      p.ui.set_toggle(Dlg::kyg, id, false);
    }
}

}  // namespace

void kyg_uc_was_closed(Panel& p) { view_closed(p, 1); }
void kyg_mc_was_closed(Panel& p) { view_closed(p, 2); }
void kyg_ai_was_closed(Panel& p) { view_closed(p, 40); }
void kyg_ref_was_closed(Panel& p) { view_closed(p, 32); }
void kyg_vq_was_closed(Panel& p) { view_closed(p, 36); }
void kyg_sp_was_closed(Panel& p) { view_closed(p, 59); }

void kyg_armtb_proc(Panel& p, int id) {
  // Toggle 20 is a plain flag with no dialog. It is saved as Edit_Script.
  if (id == 20) {
    p.kyg.edit_script ^= 1;
    return;
  }
  for (const ViewToggle& t : kViewToggles) {
    if (t.id != id) continue;
    int& state = p.kyg.*t.state;
    // The state flips between 0 and 1, and the new value tells the dialog whether to show or hide.
    state ^= 1;
    t.manage(p, state);
    if (id == 32) ref_set_for_ravelt(p);
    Panel* pp = &p;
    // The slot is filled each time the dialog is shown, so closing it from inside also resets the
    // toggle here. The function keeps a bare pointer, so the panel must outlive the slot.
    if (state) t.close_slot(p) = [pp, id] { view_closed(*pp, id); };
  }
}

// ---- activate and keystroke dispatch ---------------------------------------

void kyg_activate1_proc(Panel& p, int id) {
  switch (id) {
    case 5:
    case 9:
    case 10:
    case 14:
      // Mode 2 runs as the text changes, so typing "12" passes through 1 and then 12. Default
      // names are renamed at each step, which keeps them equal to the old name that the next step
      // looks for.
      kyg_update_text(p, id, 2);
      break;
    case 16:
      // The raw text is mirrored into the scaling and autoindexing dialogs. The kept resolution
      // does not change until kyg_update_text handles the field.
      p.set_text(Dlg::scal, 4, p.text(Dlg::kyg, 16));
      p.set_text(Dlg::kya, 113, p.text(Dlg::kyg, 16));
      break;
    case 60:
      p.set_text(Dlg::scal, 3, p.text(Dlg::kyg, 60));
      p.set_text(Dlg::kya, 112, p.text(Dlg::kyg, 60));
      break;
    default:
      break;
  }
}

void kyg_run_button(Panel& p, int id);  // kyg_run.cpp

void kyg_activate_proc(Panel& p, int id) {
  switch (id) {
    case 3:
    case 4:
    case 5:
    case 6:
    case 9:
    case 10:
    case 14:
    case 16:
    case 18:
    case 60:
      // Mode 1 must be forced: the keystroke pass leaves the flag at 0, and without the override
      // the call would return before tidying the field.
      kyg_update_text(p, id, 1);
      p.ui.focus_next(Dlg::kyg, id);
      if (id == 3 && !p.kyg.workdir.empty()) {
        const std::string dir = p.kyg.workdir;
        // An existing entry of that name is accepted, and the chdir below reports it if it is not
        // a directory. mkdir makes just the last part of the path, so a missing parent is an
        // error.
        if (mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST) {
          std::fprintf(stderr, "Cannot make directory %s\n", dir.c_str());
          kyg_framed_error(p, fmt("Cannot create directory %s\nDirectory name will be cleared; "
                                  "please reenter a new name.\n",
                                  dir.c_str()));
          p.kyg.workdir.clear();
          p.ui.put_text(Dlg::kyg, 3, "");
        } else if (chdir(dir.c_str()) != 0) {
          kyg_framed_error(
              p, fmt("Cannot enter directory %s: %s\n", dir.c_str(), std::strerror(errno)));
        }
      }
      break;
    case 7:
      kyg_reload_param(p);
      break;
    case 8:
      // Runs before the test for an empty name, so that a parameter-file name still pending in
      // field 6 counts.
      kyg_update_all_text(p);
      if (p.kyg.paramfile.empty()) {
        kyg_framed_error(p,
                         "\tA parameter file is not defined.\n\n\tPlease enter one in the "
                         "parameter text entry field.\n");
      } else {
        kyg_update_all_params(p);
      }
      break;
    case 21:
    case 22:
    case 23:
    case 24:
    case 25:
    case 34:
    case 37:
    case 38:
    case 39:
    case 41:
    case 42:
    case 43:
      kyg_run_button(p, id);
      break;
    case 26:
      kyg_stop_control(p);
      break;
    case 29:
      kyg_copy_com(p);
      break;
    case 35:
      kyg_close(p);
      break;
    case 64:  // Customize: Clear Output Window
      kyg_clear_text_window(p, kOutput);
      break;
    case 65:  // Help: Getting Started, the introduction of the start again
      // The introduction is added below the present output, which is not cleared.
      for (const char* line : kIntro) kyg_insert_text(p, kOutput, line);
      kyg_insert_text(p, kOutput, "\nThe manual's page on this window is docs/gui.md of the suite.\n");
      break;
    case 63:  // the alert dialog's OK
      p.ui.set_managed(Dlg::kyg, 61, false);
      break;
    default:
      break;
  }
}

}  // namespace kyg
