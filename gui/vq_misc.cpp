// Integration-parameters dialog: field validation, the run-table
// follow-up of the output name and batch offset, choices, filling and
// collecting, START INTEGRATION.
#include <algorithm>
#include <cmath>

#include "panel.hpp"
#include "text_util.hpp"

namespace kyg {

namespace {

// Ties a parameter tag to the text field that edits it. Loading and collecting share the one
// table, so a new field needs a row here and a branch that vq_update_text can reach.
struct VqRow {
  const char* tag;
  int id;
};
// Loading walks the rows in this order, so the output name (79) is settled before the batch offset
// (78).
constexpr VqRow vq_pwids[] = {
    {"Ravelt_Output_File", 79}, {"Scanner_Gain", 16},     {"Spot_Nxs", 23},
    {"Spot_Nys", 24},           {"Spot_Sepx", 17},        {"Spot_Sepy", 36},
    {"No_Prof_Regs", 15},       {"Batch_No_Add", 78},     {"Ravelt_Block", 29},
    {"Prof_Ratio", 69},         {"Prof_Boundary", 71},    {"Prof_Tol", 73},
    {"Postref_Maxresid", 59},   {"Postref_Maxshift", 60}, {"Postref_Width", 62},
    {"Postref_Repeat", 64},     {"Ravelt_Overload", 30},  {"Ravelt_Npix", 31},
};

// ids[i] is the toggle that stands for value i, so the order within a pair matters: Profile_Opt
// lists 27 (OFF) before 26 (ON).
struct VqChoice {
  const char* tag;
  int VqState::*var;
  int ids[2];
};
constexpr VqChoice vq_twids[] = {
    {"Prof_Fixbox", &VqState::fixbox, {21, 22}},
    {"Ravelt_Addpart", &VqState::addpart, {9, 10}},
    {"Profile_Opt", &VqState::optimize, {27, 26}},
    {"Postref_Enable", &VqState::postref, {34, 35}},
    {"Postref_Beamtype", &VqState::beamref, {46, 47}},
    {"Postref_Usebeam", &VqState::usebeam, {52, 51}},
    {"Postref_Fixcell", &VqState::fixcell, {56, 55}},
};

// Toggles 26 and 27 are left out; greyed with the rest, they could not switch optimizing on again.
constexpr int vq_sense_wids[] = {74, 20, 21, 22, 68, 69, 70, 71, 72, 73};
// Leaves out 34 and 35 for the same reason.
constexpr int vq_post_sense_wids[] = {44, 45, 46, 47, 67, 50, 51, 52, 53, 54,
                                      55, 56, 57, 59, 58, 60, 61, 62, 63, 64};

// Null means not a plain integer field. Ids 15 and 78 hold integers too, but vq_update_text rounds
// the one and carries the other into the run table.
int* int_var(VqState& v, int id) {
  switch (id) {
    case 23:
      return &v.nxs;
    case 24:
      return &v.nys;
    case 29:
      return &v.block;
    case 30:
      return &v.cutoff;
    case 31:
      return &v.npix;
    case 64:
      return &v.repeat;
    case 71:
      return &v.boundary;
    default:
      return nullptr;
  }
}
struct RealVar {
  float* v;
  const char* f;
};
// Pairs the variable with the format its field is rewritten in; a null v passes the id on to the
// special cases.
RealVar real_var(VqState& v, int id) {
  switch (id) {
    case 16:
      return {&v.gain, "%5.3f"};
    case 17:
      return {&v.sepx, "%5.3f"};
    case 36:
      return {&v.sepy, "%5.3f"};
    case 59:
      return {&v.maxresid, "%5.3f"};
    case 60:
      return {&v.maxshift, "%5.3f"};
    case 62:
      return {&v.width, "%5.1f"};
    case 69:
      return {&v.ratio, "%5.2f"};
    case 73:
      return {&v.tol, "%5.3f"};
    default:
      return {nullptr, nullptr};
  }
}

// Rewrites the one-line scaling run table (held whole in at most 76
// characters) when its first word is `match`.
void follow_run_table(Panel& p, const std::string& match,
                      const std::function<void(std::string&)>& edit) {
  const std::string table = p.text(Dlg::scal, 64);
  if (table.empty() || table.size() > 76 || first_word(table) != match) return;
  std::string line = table;
  edit(line);
  // Is 1 only while set_text raises its value-changed effects, and must be 0 again before the next
  // ordinary edit.
  p.mvc_return = 1;
  p.set_text(Dlg::scal, 64, line);
  p.mvc_return = 0;
}

// Puts the last digit in column end_col - 1: 1001 with end_col 65 fills columns 61 to 64. A number
// wider than its field runs over the columns to its left.
void put_right_end(std::string& line, std::size_t end_col, long v) {
  const std::string s = std::to_string(v);
  const std::size_t start = end_col >= s.size() ? end_col - s.size() : 0;
  if (line.size() < start + s.size()) line.resize(start + s.size(), ' ');
  line.replace(start, s.size(), s);
}

}  // namespace

std::string vq_default_ofile(Panel& p) {
  return default_mtz_name(trim(p.text(Dlg::kyg, 5)), first_word(p.text(Dlg::kyg, 14)),
                          first_word(p.text(Dlg::kyg, 9)), first_word(p.text(Dlg::kyg, 10)));
}

void vq_manage_dialog(Panel& p, int flag) {
  if (flag && !p.ui.managed(Dlg::vq, 2)) p.ui.set_managed(Dlg::vq, 2, true);
  if (!flag && p.ui.managed(Dlg::vq, 2)) p.ui.set_managed(Dlg::vq, 2, false);
}

void vq_initial_state(Panel& p) { p.vq.needupdate.fill(0); }

// Takes one field into the state and writes the tidied value back. A flag of 0 means nothing is
// pending, and 2 updates the state but leaves the field's text alone. The id indexes needupdate
// unchecked, so it must lie within that array.
void vq_update_text(Panel& p, int id) {
  int& flag = p.vq.needupdate[static_cast<std::size_t>(id)];
  if (flag == 0) return;
  VqState& v = p.vq;
  const std::string t = p.text(Dlg::vq, id);
  std::string shown;
  if (int* iv = int_var(v, id)) {
    // Text without a leading number keeps the old value, which then goes back into the field.
    if (auto x = leading_int(t)) *iv = static_cast<int>(*x);
    shown = fmt("%d", *iv);
  } else if (RealVar rv = real_var(v, id); rv.v) {
    if (auto x = leading_real(t)) *rv.v = static_cast<float>(*x);
    shown = fmt(rv.f, static_cast<double>(*rv.v));
  } else if (id == 15) {
    if (auto x = leading_int(t)) v.profregs = static_cast<int>(*x);
    if (v.profregs < 1) v.profregs = 1;
    // Rounds down to a square of at most 36: 10 has root 3.16 and gives 9, while 50 is capped at
    // 6.01 and gives 36. The added 0.01 keeps an exact root from being cut to the integer below.
    float r = std::sqrt(static_cast<float>(v.profregs));
    if (r > 6.0f) r = 6.01f;
    const int n = static_cast<int>(r + 0.01f);
    v.profregs = n * n;
    shown = fmt("%d", v.profregs);
  } else if (id == 78) {
    const std::string tt = trim(t);
    long add = v.add;
    if (tt.empty())
      add = 0;
    else if (auto x = leading_int(tt))
      add = *x;
    if (add != v.add) {
      const std::string ofile =
          trim(p.text(Dlg::vq, 79)).empty() ? vq_default_ofile(p) : first_word(p.text(Dlg::vq, 79));
      const long start = leading_int(p.text(Dlg::kyg, 9)).value_or(0);
      const long last = leading_int(p.text(Dlg::kyg, 10)).value_or(0);
      follow_run_table(p, ofile, [&](std::string& line) {
        if (line.size() > 73) line.resize(73);
        if (line.size() < 59) return;
        if (line.size() < 73) line.resize(73, ' ');
        // Columns 59 to 64 hold the first batch and 65 to 72 the last: images 1 to 90 with offset
        // 1000 become 1001 and 1090.
        std::fill(line.begin() + 59, line.begin() + 65, ' ');
        put_right_end(line, 65, start + add);
        std::fill(line.begin() + 65, line.begin() + 73, ' ');
        put_right_end(line, 73, last + add);
      });
      v.add = static_cast<int>(add);
    }
    // An emptied field stays blank although its offset counts as 0.
    shown = tt.empty() ? t : fmt("%d", v.add);
  } else if (id == 79) {
    std::string name = first_word(t);
    // The name is the field's first word: the scaling run table and its
    // .runs file separate their fields by blanks.
    if (!name.empty() && trim(t) != name)
      kyg_write_text(p, fmt("\n---> Output file name: \"%s\" holds a blank; a file name cannot, and "
                            "\"%s\" is used.\n",
                            trim(t).c_str(), name.c_str()));
    if (name.empty()) name = vq_default_ofile(p);
    if (name != v.ofile && name.size() <= 32) {
      // A name wider than the table's file-name column stays out of it.
      const std::string old = v.ofile;
      // The table still carries the old name, so that one must match; v.ofile changes only
      // afterwards.
      follow_run_table(p, old, [&](std::string& line) {
        if (line.size() <= 33) line.resize(33, ' ');
        std::fill(line.begin(), line.begin() + 33, ' ');
        if (line.size() < name.size()) line.resize(name.size(), ' ');
        line.replace(0, name.size(), name);
      });
    }
    v.ofile = name;
    shown = name;
  } else {
    return;
  }
  if (flag != 2) p.ui.put_text(Dlg::vq, id, shown);
  flag = 0;
}

void vq_activate1_proc(Panel& p, int id) {
  if (id == 78 || id == 79) vq_update_text(p, id);
}

void vq_optimize_sensitive(Panel& p, int flag) {
  for (int id : vq_sense_wids) p.ui.set_sensitive(Dlg::vq, id, flag == 1);
}
void vq_postref_sensitive(Panel& p, int flag) {
  for (int id : vq_post_sense_wids) p.ui.set_sensitive(Dlg::vq, id, flag == 1);
}

// The numbers set here must agree with the id order in vq_twids, through which loading and saving
// go.
void vq_armtb_proc(Panel& p, int id) {
  VqState& v = p.vq;
  switch (id) {
    case 9:
      v.addpart = 0;
      break;
    case 10:
      v.addpart = 1;
      break;
    case 21:
      v.fixbox = 0;
      break;
    case 22:
      v.fixbox = 1;
      break;
    case 26:
      v.optimize = 1;
      vq_optimize_sensitive(p, 1);
      break;
    case 27:
      v.optimize = 0;
      vq_optimize_sensitive(p, 0);
      break;
    case 34:
      v.postref = 0;
      vq_postref_sensitive(p, 0);
      break;
    case 35:
      v.postref = 1;
      vq_postref_sensitive(p, 1);
      break;
    case 46:
      v.beamref = 0;
      break;
    case 47:
      v.beamref = 1;
      break;
    case 51:
      v.usebeam = 1;
      break;
    case 52:
      v.usebeam = 0;
      break;
    case 55:
      v.fixcell = 1;
      break;
    case 56:
      v.fixcell = 0;
      break;
    default:
      break;
  }
}

void vq_activate_proc(Panel& p, int id) {
  switch (id) {
    case 15:
    case 16:
    case 17:
    case 23:
    case 24:
    case 29:
    case 30:
    case 31:
    case 36:
    case 59:
    case 60:
    case 62:
    case 64:
    case 69:
    case 71:
    case 73:
    case 79:
      // Forces a pass even if nothing was typed, so the field is reformatted.
      p.vq.needupdate[static_cast<std::size_t>(id)] = 1;
      vq_update_text(p, id);
      p.ui.focus_next(Dlg::vq, id);
      break;
    case 78:
      vq_update_text(p, 78);
      // Turns a field left blank by the update into a visible number.
      p.ui.put_text(Dlg::vq, 78, fmt("%d", p.vq.add));
      p.ui.focus_next(Dlg::vq, 78);
      break;
    case 66:
      vq_manage_dialog(p, 0);
      if (p.vq.close_fcn) p.vq.close_fcn();
      break;
    // A missing parameter file name or a failed write returns with the dialog still open and no
    // run started.
    case 80: {
      kyg_update_all_text(p);
      kyg_collect_all(p);
      if (p.kyg.paramfile.empty()) {
        kyg_framed_error(p,
                         "\tA parameter file is not defined.\n\n\tPlease enter one in the "
                         "parameter text entry field.\n");
        return;
      }
      if (!kyg_write_param(p)) return;
      vq_manage_dialog(p, 0);
      if (p.vq.close_fcn) p.vq.close_fcn();
      // 22 is the id of the main window's "Integrate: Ravelt" button.
      kyg_run_control(p, 22, 1);
      break;
    }
    default:
      break;
  }
}

// An absent tag leaves its field and variable as they were, apart from add and ofile, which are
// reset first.
void update_vq_from_param(Panel& p) {
  VqState& v = p.vq;
  v.add = 0;
  v.ofile.clear();
  for (const VqRow& r : vq_pwids) {
    if (!p.has_tag(r.tag)) continue;
    const std::string val = p.value_of(r.tag);
    // Set ahead of vq_update_text, so that loading is not taken for an edit that shifts the run
    // table.
    if (r.id == 78 && !trim(val).empty()) v.add = static_cast<int>(leading_int(val).value_or(0));
    if (r.id == 79) {
      // A value starting with "#" is the record's comment, not a name.
      const std::string w = first_word(val);
      v.ofile = w.empty() || w[0] == '#' ? std::string() : w;
      p.set_text(Dlg::vq, 79, v.ofile);
    } else {
      p.set_text(Dlg::vq, r.id, val);
    }
    p.vq.needupdate[static_cast<std::size_t>(r.id)] = 1;
    vq_update_text(p, r.id);
  }
  if (trim(p.text(Dlg::vq, 79)).empty()) p.set_text(Dlg::vq, 79, vq_default_ofile(p));
  for (const VqChoice& c : vq_twids) {
    if (!p.has_tag(c.tag)) continue;
    v.*c.var = static_cast<int>(leading_int(p.value_of(c.tag)).value_or(0));
    // A value other than 0 or 1 leaves both toggles off.
    for (int i = 0; i < 2; ++i) p.ui.set_toggle(Dlg::vq, c.ids[i], v.*c.var == i);
  }
  vq_postref_sensitive(p, v.postref == 1 ? 1 : 0);
  vq_optimize_sensitive(p, v.optimize == 1 ? 1 : 0);
}

void update_param_from_vq(Panel& p) {
  VqState& v = p.vq;
  for (const VqRow& r : vq_pwids) {
    if (!p.has_tag(r.tag)) continue;
    // Takes in pending typing first; otherwise raw text, such as 10 profile regions instead of 9,
    // would be saved.
    vq_update_text(p, r.id);
    std::string val = trim(p.text(Dlg::vq, r.id));
    // The default name is stored as a blank, so loading derives it again from the prefix, run and
    // image numbers then in the main window.
    if (r.id == 79 && val == vq_default_ofile(p)) val = " ";
    p.set_value(r.tag, val);
  }
  // 11 gives 4. A size of 1 gives -1, which stays in nc but is written as 0.
  v.nc = v.nxs / 2 - 1;
  v.nrx = 1;
  v.nry = 1;
  p.set_value("Spot_Nc", std::to_string(std::max(v.nc, 0)));
  p.set_value("Spot_Nrx", "1");
  p.set_value("Spot_Nry", "1");
  for (const VqChoice& c : vq_twids)
    if (p.has_tag(c.tag)) p.set_value(c.tag, std::to_string(v.*c.var));
}

}  // namespace kyg
