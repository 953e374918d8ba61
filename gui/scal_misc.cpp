// Scaling dialog: the key tables of both programs, filling and
// collecting, field normalisation, menus, toggles, the program change,
// the layouts and the showing of the additional dialogs, START SCALING.
#include <algorithm>

#include "panel.hpp"
#include "text_util.hpp"

namespace kyg {

namespace {

// Ties a parameter key to the text field that shows it. One field can serve a key of each program,
// as 5 and 6 do, so just the rows of the common part and of the current program may be used
// together.
struct PRow {
  const char* tag;
  int id;
  const char* missing;  // shown when the key is missing; nullptr: see the code
};
// The order matters: param_ranges cuts this table by position, and the common rows must be filled
// before the KYP_scale rows that copy their defaults from them.
constexpr PRow scal_pwids[] = {
    {"Scaling_Program", 35, "SCALA"},
    {"Scale_Low_Res", 3, "100.00"},
    {"Scale_High_Res", 4, "2.00"},
    {"Max_Ref_Cycles", 7, nullptr},
    {"Scale_Output_Format", 26, nullptr},
    {"Scale_Start", 49, "default"},
    // SCALA
    {"Scale_Angle_Interval", 5, ""},
    {"Bfac_Angle_Interval", 6, "5.00"},
    {"Scale_Max_I", 78, ""},
    {"Scale_Min_I/SD", 79, "3.00"},
    {"Scale_Max_I/SD", 80, ""},
    {"Scale_Max_Dev", 81, "6.00"},
    {"Scale_Max_Dev_2", 82, "6.00"},
    {"Merge_Max_Dev", 83, "6.00"},
    {"Merge_Max_Dev_2", 84, "6.00"},
    {"Scale_Action_Dev_2", 85, "reject both"},
    {"Merge_Action_Dev_2", 93, "keep both"},
    // KYP_scale
    {"Scale_Restraint_Factor", 5, ""},
    {"B_Restraint_Factor", 6, ""},
    {"Rej_File_In", 109, ""},
    {"Rej_File_Out", 111, ""},
    {"Reindex_Frames", 173, ""},
    {"Scale_Pass_Interval", 116, "1"},
    {"Scale_Pass_MinI/Sig", 117, "2.0"},
    {"Scale_Pass_Weights", 118, "1/sig^2"},
    {"Scale_Pass_Converge", 125, "1.0"},
    {"Scale_Pass_Toler", 127, "0.15"},
    {"S_Postref_Cycles", 174, nullptr},
    {"S_Postref_Rot_Group", 137, ""},
    {"S_Postref_Cell_Group", 142, ""},
    {"S_Postref_Mos_Group", 147, ""},
    {"S_Postref_Lores", 175, nullptr},
    {"S_Postref_Hires", 176, nullptr},
    {"S_Postref_Interval", 148, "1"},
    {"S_Postref_MinI/Sig", 149, "2.0"},
    {"S_Postref_Weights", 150, "1/sig^2"},
    {"S_Postref_Converge", 157, "1.0"},
    {"S_Postref_Toler", 158, "0.15"},
    {"Fix_Frame_Scale_Group", 178, ""},
    {"Fix_Frame_Rot_Group", 180, ""},
    {"Fix_Frame_Cell_Group", 182, ""},
    {"Fix_Frame_Mos_Group", 184, ""},
    {"Scale_Statistics", 159, "brief"},
};
// Half-open row ranges: common keys, SCALA, KYP_scale. The last two are reached with which_prog +
// 1. A row added to or taken from scal_pwids means moving the limits here, and the row numbers
// tested in update_scal_from_param as well.
constexpr int param_ranges[3][2] = {{0, 6}, {6, 17}, {17, 43}};

// Ties a key to an integer of ScalState and its toggles. If ids[0] is -9999 the row is an on/off
// pair with its toggles in ids[2] and ids[3]; otherwise toggle ids[i] is the one lit for value i.
// An id of -1 means that there is no such toggle.
struct TRow {
  const char* tag;
  int* (*var)(ScalState&);
  int ids[4];
  int missing;
};
// Use_Partials and Use_Summed_Partials share use_ptls, and toggle 19 serves tails for SCALA but
// postref for KYP_scale. This works because the rows of just one program are handled at a time.
constexpr TRow scal_twids[] = {
    {"Use_Existing_File", [](ScalState& s) { return &s.bypass; }, {-9999, 9999, 18, -1}, 0},
    {"Scale_Mode", [](ScalState& s) { return &s.smode; }, {13, 12, 11, -1}, 1},
    {"Bfac_Mode", [](ScalState& s) { return &s.bmode; }, {17, 16, 15, -1}, 2},
    {"Use_Anomalous", [](ScalState& s) { return &s.use_anom; }, {-9999, 9999, 23, 24}, 0},
    {"Use_Partials", [](ScalState& s) { return &s.use_ptls; }, {-9999, 9999, 21, 22}, 1},
    {"Tails_Correction", [](ScalState& s) { return &s.tails; }, {-9999, 9999, 19, -1}, 0},
    {"Use_Summed_Partials", [](ScalState& s) { return &s.use_ptls; }, {-9999, 9999, 21, 22}, 1},
    {"Post_Refine", [](ScalState& s) { return &s.postref; }, {-9999, 9999, 19, -1}, 1},
    {"Scale_Ref_Mos", [](ScalState& s) { return &s.ref_mos; }, {-9999, 9999, 20, -1}, 0},
    {"Scale_Read_Rej", [](ScalState& s) { return &s.read_rej; }, {-9999, 9999, 108, -1}, 0},
    {"Scale_Write_Rej", [](ScalState& s) { return &s.write_rej; }, {-9999, 9999, 110, -1}, 0},
    {"S_Postref_Fit_Rotx", [](ScalState& s) { return &s.pr_ref[0]; }, {-9999, 9999, 128, -1}, 1},
    {"S_Postref_Fit_Roty", [](ScalState& s) { return &s.pr_ref[1]; }, {-9999, 9999, 129, -1}, 1},
    {"S_Postref_Fit_Rotz", [](ScalState& s) { return &s.pr_ref[2]; }, {-9999, 9999, 130, -1}, 1},
    {"S_Postref_Fit_Cell", [](ScalState& s) { return &s.pr_ref[3]; }, {-9999, 9999, 131, -1}, 1},
    {"S_Postref_Fit_Mos", [](ScalState& s) { return &s.pr_ref[4]; }, {-9999, 9999, 132, -1}, 1},
    {"S_Postref_Constrain_Rot",
     [](ScalState& s) { return &s.constrain[0]; },
     {134, 135, 136, -1},
     0},
    {"S_Postref_Constrain_Cell",
     [](ScalState& s) { return &s.constrain[1]; },
     {139, 140, 141, -1},
     1},
    {"S_Postref_Constrain_Mos",
     [](ScalState& s) { return &s.constrain[2]; },
     {144, 145, 146, -1},
     1},
    {"Reindex_Refls", [](ScalState& s) { return &s.reindex; }, {113, 114, 115, -1}, 0},
};
// Row ranges of scal_twids in the same form as param_ranges: common, SCALA, KYP_scale. They must
// follow each change of that table.
constexpr int toggle_ranges[3][2] = {{0, 4}, {4, 6}, {6, 20}};

// A menu is a run of button ids from first to last; the button pressed puts names[id - first] into
// field. The names array must hold at least last - first + 1 texts, since the index is not
// checked.
struct Menu {
  int first, last, field;
  const char* const* names;
};
const char* const prog_names[] = {"SCALA", "KYP_scale"};
const char* const fmt_names[] = {"averaged", "separate", "postref", "unmerged", "none"};
const char* const dfmt_names[] = {"normal", "complete", "unmerged", "none"};
const char* const start_names[] = {"default", "output from last run",
                                   "output from penultimate run"};
const char* const dstart_names[] = {"default", "output from last scaling/post-ref",
                                    "output from last scaling", "input to last scaling/post-ref"};
const char* const act_names[] = {"keep both", "reject both", "keep larger", "keep smaller"};
const char* const wgt_names[] = {"unit weights", "1/sig^2", "frac/sig^2"};
const char* const stats_names[] = {"none", "brief", "detailed", "exhaustive"};
// Fields 26 and 49 each have two menus, one for each program. Button 46, for instance, is entry 1
// of its list and puts "complete" into field 26.
const Menu kMenus[] = {
    {30, 34, 26, fmt_names},    {45, 48, 26, dfmt_names},   {53, 55, 49, start_names},
    {57, 60, 49, dstart_names}, {89, 92, 85, act_names},    {97, 100, 93, act_names},
    {122, 124, 118, wgt_names}, {154, 156, 150, wgt_names}, {163, 166, 159, stats_names}};

bool in_list(int id, std::initializer_list<int> l) {
  return std::find(l.begin(), l.end(), id) != l.end();
}

// Frame and group lists: normalised to single-blank separated words.
constexpr std::initializer_list<int> kListFields = {137, 142, 147, 173, 180, 182, 184};

// A pair of toggles is packed into one value: 0 neither, 1 both, 2 the first alone, 3 the second
// alone. A row with a single toggle uses 0 and 1.
void set_onoff_widgets(Panel& p, const TRow& r, int v) {
  p.ui.set_toggle(Dlg::scal, r.ids[2], v == 1 || v == 2);
  if (r.ids[3] >= 0) p.ui.set_toggle(Dlg::scal, r.ids[3], v == 1 || v == 3);
}

void set_widgets(Panel& p, const TRow& r) {
  int v = *r.var(p.scal);
  if (r.ids[0] == -9999) {
    // KYP_scale switches its two anomalous toggles together, so a value of 2 or 3 left from SCALA
    // has no meaning there and is set to 0 in the state too. The tag is made a std::string because
    // comparing two char pointers would compare addresses.
    if (p.scal.which_prog == 1 && std::string(r.tag) == "Use_Anomalous" && v > 1) {
      v = 0;
      *r.var(p.scal) = 0;
    }
    set_onoff_widgets(p, r, v);
  } else {
    for (int i = 0; i < 3 && r.ids[i] >= 0; ++i) p.ui.set_toggle(Dlg::scal, r.ids[i], v == i);
  }
}

// Each function changes one toggle of a pair and keeps the other, in the coding of
// set_onoff_widgets: from 2 (first alone) flip_first gives 0 and flip_second gives 1.
int flip_first(int v) { return v == 0 ? 2 : v == 1 ? 3 : v == 2 ? 0 : 1; }
int flip_second(int v) { return v == 0 ? 3 : v == 1 ? 2 : v == 2 ? 1 : 0; }

// Run through close_sub_fcn when the additional dialog is closed by its own button, so that toggle
// 25 and its state do not still say open.
void sub_was_closed(Panel& p) {
  p.scal.sub_tb_state = 0;
  p.ui.set_toggle(Dlg::scal, 25, false);
}
void sub2_was_closed(Panel& p) {
  p.scal.sub2_tb_state = 0;
  p.ui.set_toggle(Dlg::scal, 167, false);
}

void show_sub2(Panel& p) {
  p.scal.sub2_tb_state = 1;
  scal_manage_sub2dialog(p, 1);
  // The callback keeps a pointer to the panel, which must therefore outlive it.
  Panel* pp = &p;
  p.scal.close_sub2_fcn = [pp] { sub2_was_closed(*pp); };
}

void change_program(Panel& p, int to) {
  if (p.scal.which_prog == to) return;
  // The fields are stored while which_prog still names the old program, so its own keys are saved.
  // The new program name is set afterwards, since this call also stores the old name from field
  // 35; update_scal_from_param then reads the new name and fills the fields again.
  update_param_from_scal(p);
  p.set_value("Scaling_Program", to == 0 ? "SCALA" : "KYP_scale");
  update_scal_from_param(p);
  const std::string f26 = p.text(Dlg::scal, 26);
  // Formats that both programs know, "unmerged" and "none", are kept. The others fall back to the
  // first choice of the new program, so "separate" becomes "normal" on the way to KYP_scale.
  if (to == 0 && (f26 == "normal" || f26 == "complete")) p.set_text(Dlg::scal, 26, "averaged");
  if (to == 1 && f26 != "unmerged" && f26 != "none") p.set_text(Dlg::scal, 26, "normal");
  const std::string f49 = p.text(Dlg::scal, 49);
  // The start choices have different names in each program and are matched by their first word.
  // "output from penultimate run" therefore becomes "output from last scaling/post-ref", and going
  // back gives "output from last run", not the first choice.
  if (f49.rfind("output", 0) == 0)
    p.set_text(Dlg::scal, 49,
               to == 0 ? "output from last run" : "output from last scaling/post-ref");
  else if (f49.rfind("input", 0) == 0)
    p.set_text(Dlg::scal, 49,
               to == 0 ? "output from penultimate run" : "input to last scaling/post-ref");
  if (to == 0) {
    // An additional dialog that is open is replaced by that of the new program. The visibility of
    // 106 is noted before it is hidden, because it decides whether 76 is to appear.
    const bool shown = p.ui.managed(Dlg::scal, 106);
    if (shown) p.ui.set_managed(Dlg::scal, 106, false);
    if (p.ui.managed(Dlg::scal, 171)) p.ui.set_managed(Dlg::scal, 171, false);
    if (shown) p.ui.set_managed(Dlg::scal, 76, true);
  } else if (p.ui.managed(Dlg::scal, 76)) {
    p.ui.set_managed(Dlg::scal, 76, false);
    p.ui.set_managed(Dlg::scal, 106, true);
  }
}

}  // namespace

// Sets the state alone and touches no widget. Rows of scal_twids in use get their values again,
// from a key or its missing value, when update_scal_from_param runs.
void scal_initial_state(Panel& p) {
  ScalState& s = p.scal;
  s.runs.clear();
  s.reind_tab.clear();
  s.which_prog = 0;
  s.bypass = 0;
  s.smode = 1;
  s.bmode = 2;
  s.use_ptls = s.use_anom = s.tails = 0;
  s.postref = 1;
  s.ref_mos = s.read_rej = s.write_rej = s.reindex = 0;
  s.fix = {0, 0, 0, 0};
  s.pr_ref = {1, 1, 1, 1, 1};
  s.constrain = {0, 1, 1};
  s.sub_tb_state = s.sub2_tb_state = 0;
  s.needupdate.fill(0);
}

void scal_manage_dialog(Panel& p, int flag) {
  if (flag) {
    // A dialog that is already open just gets the focus; resetting toggle 25 then would contradict
    // an additional dialog still on the screen.
    if (!p.ui.managed(Dlg::scal, 2)) {
      p.ui.set_managed(Dlg::scal, 2, true);
      p.ui.set_toggle(Dlg::scal, 25, false);
      p.scal.sub_tb_state = 0;
    }
    p.ui.focus(Dlg::scal, 9);
  } else {
    // The additional dialogs are hidden before the main one, 2, so none of them stays behind.
    for (int b : {76, 106, 171, 2})
      if (p.ui.managed(Dlg::scal, b)) p.ui.set_managed(Dlg::scal, b, false);
  }
}

void scal_manage_subdialog(Panel& p, int flag) {
  if (!flag) {
    // Closing hides the dialogs of both programs whatever which_prog says, and 171 with them.
    for (int b : {76, 106, 171})
      if (p.ui.managed(Dlg::scal, b)) p.ui.set_managed(Dlg::scal, b, false);
    return;
  }
  if (p.scal.which_prog) {
    if (!p.ui.managed(Dlg::scal, 106)) p.ui.set_managed(Dlg::scal, 106, true);
    // Dialog 106 starts with its own toggle for 171 switched off, to agree with the state set
    // below.
    p.ui.set_toggle(Dlg::scal, 167, false);
    p.scal.sub2_tb_state = 0;
  } else if (!p.ui.managed(Dlg::scal, 76)) {
    p.ui.set_managed(Dlg::scal, 76, true);
  }
}

void scal_manage_sub2dialog(Panel& p, int flag) {
  if (flag && !p.ui.managed(Dlg::scal, 171)) p.ui.set_managed(Dlg::scal, 171, true);
  if (!flag && p.ui.managed(Dlg::scal, 171)) p.ui.set_managed(Dlg::scal, 171, false);
}

// Both programs share one set of widgets, which are given new labels, places and menus here. It
// reads use_ptls and ref_mos too, so it has to run again once those have been loaded.
void move_scal_widgets(Panel& p) {
  ScalState& s = p.scal;
  if (s.which_prog != 0 && s.which_prog != 1) return;
  const bool kyp = s.which_prog == 1;
  p.ui.set_label(Dlg::scal, 11, kyp ? "polynomial fit" : "by phi");
  p.ui.set_label(Dlg::scal, 15, kyp ? "polynomial fit" : "by phi");
  p.ui.set_label(Dlg::scal, 42, kyp ? "Restraint factor" : "Phi interval");
  p.ui.set_label(Dlg::scal, 43, kyp ? "Restraint factor" : "Phi interval");
  p.ui.move(Dlg::scal, 42, 370, kyp ? 170 : 140, kyp ? 120 : 90);
  p.ui.move(Dlg::scal, 43, 370, kyp ? 260 : 230, kyp ? 120 : 90);
  p.ui.move(Dlg::scal, 5, kyp ? 490 : 470, kyp ? 170 : 140, kyp ? 60 : 80);
  p.ui.move(Dlg::scal, 6, kyp ? 490 : 470, kyp ? 260 : 230, kyp ? 60 : 80);
  p.ui.set_label(Dlg::scal, 41,
                 kyp ? "Use summed partials in :" : "Partial reflections included in :");
  p.ui.set_label(Dlg::scal, 19, kyp ? "Post-refine" : "TAILS correction on");
  p.ui.move(Dlg::scal, 19, kyp ? 445 : 360, 307, kyp ? 120 : 180);
  p.ui.set_submenu(Dlg::scal, 28, kyp ? 44 : 29);
  p.ui.set_submenu(Dlg::scal, 51, kyp ? 56 : 52);
  if (!kyp) {
    if (p.ui.managed(Dlg::scal, 20)) p.ui.set_managed(Dlg::scal, 20, false);
    return;
  }
  p.ui.set_managed(Dlg::scal, 20, true);
  // Values 0 and 3 are those with the first partials toggle, 21, off. With it on, toggle 20 is
  // shown off and locked, and field 127's label 126 speaks of a sum tolerance instead of a
  // fraction.
  const bool free = s.use_ptls == 0 || s.use_ptls == 3;
  p.ui.set_toggle(Dlg::scal, 20, s.ref_mos != 0 && free);
  p.ui.set_sensitive(Dlg::scal, 20, free);
  p.ui.set_label(Dlg::scal, 126, free ? "Min fraction obsvd :" : "Ptl sum tolerance :");
}

void update_scal_from_param(Panel& p) {
  ScalState& s = p.scal;
  // Any other value, or none, selects SCALA. This must come first, as the rows, defaults and
  // layout below all depend on which_prog.
  s.which_prog = p.value_of("Scaling_Program") == "KYP_scale" ? 1 : 0;
  move_scal_widgets(p);
  const int prog = s.which_prog + 1;
  for (int range : {0, prog}) {
    for (int i = param_ranges[range][0]; i < param_ranges[range][1]; ++i) {
      const PRow& r = scal_pwids[i];
      std::string v;
      if (p.has_tag(r.tag)) {
        v = p.value_of(r.tag);
        if (range == 0)
          v = underscores_to_blanks(v, 36);
        else if (i >= 20)
          v = underscores_to_blanks(v, 32);
      } else if (r.missing) {
        v = r.missing;
      } else if (r.id == 7) {
        // The default number of cycles differs by program: 5 for KYP_scale, 10 for SCALA.
        v = s.which_prog ? "5" : "10";
      } else if (r.id == 26) {
        v = s.which_prog ? "normal" : "averaged";
      } else if (r.id == 174) {
        // The post-refinement cycles and the two resolution limits default to the general ones.
        // They are read from the fields, not the keys, so they also pick up a default that was
        // filled in a moment ago.
        v = p.text(Dlg::scal, 7);
      } else if (r.id == 175) {
        v = p.text(Dlg::scal, 3);
      } else if (r.id == 176) {
        v = p.text(Dlg::scal, 4);
      }
      // A value of blanks alone is shown as an empty field; a value with content keeps its
      // spacing.
      if (trim(v).empty()) v = trim(v);
      p.set_text(Dlg::scal, r.id, v);
      if (range != 0) scal_update_text(p, r.id);
      // Activating has effects beyond the text: 26 is fitted to the program, 174 switches postref,
      // and 178 to 184 set the fix flags with their toggles.
      scal_process_activate(p, r.id);
    }
  }
  // The toggles come after the texts so that a Post_Refine key has the last word over the postref
  // value derived from the cycle count.
  for (int range : {0, prog}) {
    for (int i = toggle_ranges[range][0]; i < toggle_ranges[range][1]; ++i) {
      const TRow& r = scal_twids[i];
      int* var = r.var(s);
      if (p.has_tag(r.tag)) {
        // A key that holds no number leaves the variable at its present value; the missing value
        // is used only when the key is absent.
        if (auto v = leading_int(p.value_of(r.tag))) *var = static_cast<int>(*v);
      } else {
        *var = r.missing;
      }
      set_widgets(p, r);
    }
  }
  if (s.which_prog) {
    // A group list has a meaning only with constraint choice 2, so lists left over from another
    // choice are cleared.
    if (s.constrain[0] != 2) p.set_text(Dlg::scal, 137, "");
    if (s.constrain[1] != 2) p.set_text(Dlg::scal, 142, "");
    if (s.constrain[2] != 2) p.set_text(Dlg::scal, 147, "");
    move_scal_widgets(p);
  }
  if (s.smode != 2) p.set_text(Dlg::scal, 5, "");
  if (s.bmode != 2) p.set_text(Dlg::scal, 6, "");
  const int saved = p.mvc_return;
  p.mvc_return = 1;
  // The tables are loaded last because scal_load_tables looks at s.reindex, which the toggle loop
  // has just set, to decide whether to draft a reindex table.
  scal_load_tables(p);
  p.mvc_return = saved;
}

void update_param_from_scal(Panel& p) {
  ScalState& s = p.scal;
  const int prog = s.which_prog + 1;
  // Only the common keys and those of the current program are written; the keys of the other
  // program keep their values for a later change back.
  for (int range : {0, prog}) {
    for (int i = param_ranges[range][0]; i < param_ranges[range][1]; ++i) {
      const PRow& r = scal_pwids[i];
      // A list typed without Return is normalised all the same: its words
      // travel joined by "_", which kyp_merge_setup reads item by item.
      if (in_list(r.id, kListFields)) p.scal.needupdate[static_cast<std::size_t>(r.id)] = 1;
      if (range != 0) scal_update_text(p, r.id);
      // Derived state is brought up to date even if Return was never pressed in the field: a cycle
      // count of 0 switches postref off here, before the toggle loop stores Post_Refine.
      scal_process_activate(p, r.id);
      std::string v = p.text(Dlg::scal, r.id);
      if (v.size() > 35) {
        kyg_write_text(p, fmt("\n---> The scaling value of %s is longer than 35 characters and was "
                              "not stored.\n",
                              r.tag));
        // The key keeps its earlier value, and the remaining fields are still stored.
        continue;
      }
      if (trim(v).empty()) v = " ";
      p.set_value(r.tag, blanks_to_underscores(v));
    }
  }
  for (int range : {0, prog})
    for (int i = toggle_ranges[range][0]; i < toggle_ranges[range][1]; ++i)
      p.set_value(scal_twids[i].tag, std::to_string(*scal_twids[i].var(s)));
  scal_save_tables(p);
}

// Works only on a field marked in needupdate and clears the mark when done, so text that was
// already normalised is not rewritten. For a field with no rule here the mark stays set.
void scal_update_text(Panel& p, int id) {
  int& mark = p.scal.needupdate[static_cast<std::size_t>(id)];
  if (!mark) return;
  const std::string t = p.text(Dlg::scal, id);
  std::string out;
  if (in_list(id,
              {3, 4, 5, 6, 78, 79, 80, 81, 82, 83, 84, 117, 125, 127, 149, 157, 158, 175, 176})) {
    auto v = has_digit(t) ? leading_real(t) : std::nullopt;
    // The number is rewritten with two decimals, "2.5" becoming "   2.50". Text without a digit
    // empties the field.
    out = v ? fmt("%7.2f", *v) : std::string();
  } else if (in_list(id, {7, 174})) {
    auto v = has_digit(t) ? leading_int(t) : std::nullopt;
    out = v ? fmt("%4ld", *v) : std::string();
  } else if (in_list(id, kListFields)) {
    if (!has_digit(t)) {
      out = " ";
    } else {
      std::string s = t;
      // Commas and blanks both separate, and a repeated word is kept once at its first place: "3,
      // 1,3 2" becomes "3 1 2". Words are compared as text, so "1" and "01" stay two entries.
      std::replace(s.begin(), s.end(), ',', ' ');
      std::vector<std::string> words;
      std::size_t i = 0;
      while (i < s.size()) {
        while (i < s.size() && s[i] == ' ') ++i;
        std::size_t j = i;
        while (j < s.size() && s[j] != ' ') ++j;
        const std::string w = s.substr(i, j - i);
        if (!w.empty() && std::find(words.begin(), words.end(), w) == words.end())
          words.push_back(w);
        i = j;
      }
      for (const auto& w : words) out += (out.empty() ? "" : " ") + w;
    }
  } else {
    return;
  }
  p.ui.put_text(Dlg::scal, id, out);
  mark = 0;
}

// Reacts to Return in a field, a button or a menu entry, told apart by id. Branches that handle a
// text field end by moving the focus on; buttons and menus return early. The filling and
// collecting loops call it too, so each branch must bear being run again on a field that has not
// changed.
void scal_process_activate(Panel& p, int id) {
  ScalState& s = p.scal;
  bool focus = false;
  if (in_list(id, {3,  4,  5,   6,   7,   78,  79,  80,  81,  82,
                   83, 84, 117, 125, 127, 149, 157, 158, 175, 176})) {
    scal_update_text(p, id);
    focus = true;
  } else if (id == 8) {
    // A step still running: said by the run control; the dialog stays open.
    if (kyg_run_active(p)) {
      kyg_run_control(p, s.which_prog ? 38 : 39, 1);
      return;
    }
    // The order counts: texts are normalised, then collected into the parameters, then written,
    // and only then does the run start. If writing fails the dialog stays open and nothing is
    // started.
    kyg_update_all_text(p);
    kyg_collect_all(p);
    if (!kyg_write_param(p)) return;
    scal_manage_dialog(p, 0);
    if (s.close_fcn) s.close_fcn();
    kyg_run_control(p, s.which_prog ? 38 : 39, 1);
    return;
  } else if (id == 9) {
    scal_manage_dialog(p, 0);
    if (s.close_fcn) s.close_fcn();
    return;
  } else if (id == 26) {
    const std::string t = p.text(Dlg::scal, 26);
    if (!t.empty()) {
      if (s.which_prog && (t == "averaged" || t == "separate" || t == "postref"))
        p.ui.put_text(Dlg::scal, 26, "normal");
      if (!s.which_prog && (t == "normal" || t == "complete"))
        p.ui.put_text(Dlg::scal, 26, "averaged");
    }
    focus = true;
  } else if (id == 39 || id == 40) {
    // Buttons 39 and 40 stand for programs 0 and 1; pressing the one for the current program does
    // nothing.
    change_program(p, id - 39);
    return;
  } else if (id == 77 || id == 107) {
    scal_manage_subdialog(p, 0);
    if (s.close_sub_fcn) s.close_sub_fcn();
    return;
  } else if (id == 172) {
    scal_manage_sub2dialog(p, 0);
    if (s.close_sub2_fcn) s.close_sub2_fcn();
    return;
  } else if (id == 174) {
    const std::string t = trim(p.text(Dlg::scal, 174));
    const long n = leading_int(t).value_or(0);
    // The cycle count and the post-refine toggle are kept in step: "0" empties the field and
    // switches the toggle off, "3" switches it on.
    if (t.empty() || n < 1) {
      if (!t.empty()) p.ui.put_text(Dlg::scal, 174, "");
      s.postref = 0;
      p.ui.set_toggle(Dlg::scal, 19, false);
    } else {
      s.postref = 1;
      p.ui.set_toggle(Dlg::scal, 19, true);
      // The mark is set by hand, as scal_update_text would otherwise leave an unmarked field as it
      // is.
      s.needupdate[174] = 1;
      scal_update_text(p, 174);
    }
    // The excluded list fields 180, 182 and 184 also carry a fix flag and are handled in the next
    // branch.
    focus = true;
  } else if (in_list(id, kListFields) && !in_list(id, {180, 182, 184})) {
    scal_update_text(p, id);
    focus = true;
  } else if (in_list(id, {178, 180, 182, 184})) {
    if (id != 178) scal_update_text(p, id);
    // Fields 178, 180, 182 and 184 give k = 0 to 3, and the toggle of each is the id just before
    // it. The flag follows the text: a field with no more than blanks means not fixed.
    const int k = (id - 178) / 2;
    const bool any = !trim(p.text(Dlg::scal, id)).empty();
    s.fix[static_cast<std::size_t>(k)] = any ? 1 : 0;
    p.ui.set_toggle(Dlg::scal, id - 1, any);
    focus = true;
  } else {
    for (const Menu& m : kMenus)
      if (id >= m.first && id <= m.last) p.set_text(Dlg::scal, m.field, m.names[id - m.first]);
    return;
  }
  if (focus) p.ui.focus_next(Dlg::scal, id);
}

void scal_activate1_proc(Panel& p, int id) {
  // A change to a general limit or to the cycle count is copied to its post-refinement field,
  // replacing what stood there; a change to the post-refinement field is not copied back.
  if (id == 3)
    p.set_text(Dlg::scal, 175, p.text(Dlg::scal, 3));
  else if (id == 4)
    p.set_text(Dlg::scal, 176, p.text(Dlg::scal, 4));
  else if (id == 7)
    p.set_text(Dlg::scal, 174, p.text(Dlg::scal, 7));
}

// Takes a pressed toggle or radio button into the state. The pressed widget itself is not set
// here, only others that depend on it.
void scal_armtb_proc(Panel& p, int id) {
  ScalState& s = p.scal;
  Panel* pp = &p;
  switch (id) {
    case 11:
      s.smode = 2;
      break;
    case 12:
      s.smode = 1;
      // The value in field 5 belongs to mode 2 alone, so the other modes clear it; field 6 and
      // bmode follow the same rule below.
      p.set_text(Dlg::scal, 5, "");
      break;
    case 13:
      s.smode = 0;
      p.set_text(Dlg::scal, 5, "");
      break;
    case 15:
      s.bmode = 2;
      break;
    case 16:
      s.bmode = 1;
      p.set_text(Dlg::scal, 6, "");
      break;
    case 17:
      s.bmode = 0;
      p.set_text(Dlg::scal, 6, "");
      break;
    case 18:
      s.bypass ^= 1;
      break;
    case 19:
      if (s.which_prog)
        s.postref ^= 1;
      else
        s.tails ^= 1;
      break;
    case 20:
      s.ref_mos ^= 1;
      break;
    case 21:
      s.use_ptls = flip_first(s.use_ptls);
      if (s.which_prog) {
        // Values 1 and 2 have the first toggle on. ref_mos is then cleared as well as locked, in
        // line with what move_scal_widgets shows for the same values.
        if (s.use_ptls == 2 || s.use_ptls == 1) {
          p.ui.set_label(Dlg::scal, 126, "Ptl sum tolerance :");
          s.ref_mos = 0;
          p.ui.set_toggle(Dlg::scal, 20, false);
          p.ui.set_sensitive(Dlg::scal, 20, false);
        } else {
          p.ui.set_label(Dlg::scal, 126, "Min fraction obsvd :");
          p.ui.set_sensitive(Dlg::scal, 20, true);
        }
      }
      break;
    case 22:
      s.use_ptls = flip_second(s.use_ptls);
      break;
    case 23:
    case 24:
      if (!s.which_prog) {
        s.use_anom = id == 23 ? flip_first(s.use_anom) : flip_second(s.use_anom);
      } else {
        const int other = id == 23 ? 24 : 23;
        // For KYP_scale the two toggles move together: from 0 or 1 the other one is switched
        // along. From 2 or 3, where they differ, the press itself makes them equal: at 2, pressing
        // 23 gives 0 and pressing 24 gives 1.
        const int v = s.use_anom;
        if (v == 0) {
          s.use_anom = 1;
          p.ui.set_toggle(Dlg::scal, other, true);
        } else if (v == 1) {
          s.use_anom = 0;
          p.ui.set_toggle(Dlg::scal, other, false);
        } else if (v == 2)
          s.use_anom = id == 23 ? 0 : 1;
        else
          s.use_anom = id == 23 ? 1 : 0;
      }
      break;
    case 25:
      s.sub_tb_state ^= 1;
      // The new state doubles as the show or hide flag. The close callback is set only on opening,
      // so that the dialog's own close button can reset toggle 25.
      scal_manage_subdialog(p, s.sub_tb_state);
      if (s.sub_tb_state) s.close_sub_fcn = [pp] { sub_was_closed(*pp); };
      break;
    case 108:
      s.read_rej ^= 1;
      break;
    case 110:
      s.write_rej ^= 1;
      break;
    case 113:
      s.reindex = 0;
      break;
    case 114:
      s.reindex = 1;
      break;
    case 115:
      s.reindex = 2;
      if (!p.ui.managed(Dlg::scal, 171)) show_sub2(p);
      break;
    case 128:
    case 129:
    case 130:
    case 131:
    case 132:
      // The five ids from 128 on match pr_ref[0] to pr_ref[4] in the order of the S_Postref_Fit
      // rows.
      s.pr_ref[static_cast<std::size_t>(id - 128)] ^= 1;
      break;
    case 134:
    case 135:
    case 136:
      s.constrain[0] = id - 134;
      break;
    case 139:
    case 140:
    case 141:
      s.constrain[1] = id - 139;
      break;
    case 144:
    case 145:
    case 146:
      s.constrain[2] = id - 144;
      break;
    case 167:
      s.sub2_tb_state ^= 1;
      scal_manage_sub2dialog(p, s.sub2_tb_state);
      if (s.sub2_tb_state) s.close_sub2_fcn = [pp] { sub2_was_closed(*pp); };
      break;
    case 177:
    case 179:
    case 181:
    case 183: {
      // Toggles 177, 179, 181 and 183 give k = 0 to 3, each with its field at id + 1. Switching
      // off clears the field, and switching on puts "1" into an empty one, because
      // scal_process_activate would take a blank field as not fixed and reset the flag.
      const std::size_t k = static_cast<std::size_t>((id - 177) / 2);
      if (s.fix[k]) {
        s.fix[k] = 0;
        p.set_text(Dlg::scal, id + 1, "");
      } else {
        s.fix[k] = 1;
        if (trim(p.text(Dlg::scal, id + 1)).empty()) p.set_text(Dlg::scal, id + 1, "1");
      }
      break;
    }
    default:
      break;
  }
}

}  // namespace kyg
