// Unit cell and orientation dialog: cell, orientation angles and the
// space-group fields with their menus, filling and collecting.
#include <cctype>

#include "panel.hpp"
#include "sg_equiv.hpp"
#include "text_util.hpp"

namespace kyg {

namespace {

// Keeps the state in `p.uc` and the fields of the unit cell dialog in step. Parameters come in
// through update_ucell_from_param, which sets each field's text and runs uc_process_activate on
// it, as if the user had finished the field. That function checks the entry, stores it and fills
// the fields that depend on it. On the way out, update_param_from_ucell activates each field again
// before it reads the text, so pending edits are included.
const char* const lat_names[] = {"P", "C", "I", "F", "R", "A", "B"};
// Paired by position with lat_names: the choice with id 17 is "I".
constexpr int wno_lat_ids[] = {15, 16, 17, 18, 19, 21, 22};
const char* const sys_names[] = {"TRICLINIC", "MONOCLINIC", "ORTHORHOMBIC", "TETRAGONAL",
                                 "TRIGONAL",  "HEXAGONAL",  "CUBIC"};
// Paired by position with sys_names, so the ids are not in rising order. The names themselves
// stand in the order of the system numbers 1 to 7.
constexpr int wno_sys_ids[] = {26, 25, 27, 28, 29, 30, 31};

struct Row {
  const char* tag;
  int id;
};
constexpr Row uc_pwid_ravelt[] = {{"Cell_A", 1},     {"Cell_B", 2},    {"Cell_C", 3},
                                  {"Cell_Alpha", 4}, {"Cell_Beta", 5}, {"Cell_Gamma", 6},
                                  {"Phi_X", 7},      {"Phi_Y", 8},     {"Phi_Z", 9}};
constexpr Row uc_pwid_denzo[] = {{"Cell_A", 1},     {"Cell_B", 2},    {"Cell_C", 3},
                                 {"Cell_Alpha", 4}, {"Cell_Beta", 5}, {"Cell_Gamma", 6},
                                 {"Rot_X", 7},      {"Rot_Y", 8},     {"Rot_Z", 9}};
// The space group comes first: activating it fills the other three fields before
// update_param_from_ucell reads them.
constexpr Row uc_pwid_sg[] = {{"Space_Group_Name", 10},
                              {"Point_Group_Name", 32},
                              {"Crystal_System_Name", 34},
                              {"Lattice_Name", 33}};
constexpr int uc_ravelt_subset[] = {40, 41, 42, 43};
constexpr int uc_denzo_subset[] = {44, 45, 46, 47};

// A null name becomes an empty string, since building a std::string from null is undefined.
std::string str(const char* s) { return s ? s : ""; }

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Maps ids 1 to 3 to the lengths, 4 to 6 to the cell angles and 7 to 9 to the orientation angles.
// Any other id gives null, so show_number may be called for 1 to 9 only.
float* number_of(UcState& u, int id) {
  if (id >= 1 && id <= 3) return &u.abc[static_cast<std::size_t>(id - 1)];
  if (id >= 4 && id <= 6) return &u.abg[static_cast<std::size_t>(id - 4)];
  if (id >= 7 && id <= 9) return &u.mis[static_cast<std::size_t>(id - 7)];
  return nullptr;
}

void show_number(Panel& p, int id) {
  p.ui.put_text(Dlg::uc, id,
                fmt(id <= 3 ? "%7.3f" : "%8.3f", static_cast<double>(*number_of(p.uc, id))));
}

// Stores the group number and fills the name and the point group. Lattice and system are left to
// the caller, because some callers keep the system the user chose.
void set_group_fields(Panel& p, int n) {
  UcState& u = p.uc;
  u.spgpno = n;
  u.spgp_string = str(kyp::get_space_group_name(n));
  p.ui.put_text(Dlg::uc, 10, u.spgp_string);
  u.pointgroup_string = str(kyp::get_pg_by_number(n));
  p.ui.put_text(Dlg::uc, 32, u.pointgroup_string);
}

// Reads the stored group name, so set_group_fields has to run before it.
void set_lattice_from_group(Panel& p) {
  p.uc.lattice_string = str(kyp::get_lattice_type(p.uc.spgp_string.c_str()));
  p.ui.put_text(Dlg::uc, 33, p.uc.lattice_string);
}

void set_system(Panel& p, int sysno) {
  // A number outside the table leaves the current system standing.
  if (sysno < 1 || sysno > 7) return;
  p.uc.system_string = sys_names[sysno - 1];
  p.ui.put_text(Dlg::uc, 34, p.uc.system_string);
}

const Row* key_table(Panel& p) { return p.uc.which_gui == 2 ? uc_pwid_denzo : uc_pwid_ravelt; }

void set_field(Panel& p, int id, const std::string& value) {
  // The text goes in first, because the activation reads it back from the field.
  p.set_text(Dlg::uc, id, value);
  uc_process_activate(p, id);
}

}  // namespace

// Cell, angles and space_group text keep their values; only the edit flags, the numbers and the
// other three names are reset.
void uc_initial_state(Panel& p) {
  UcState& u = p.uc;
  u.needupdate.fill(0);
  u.spgpno = u.sysno = 0;
  u.system_string.clear();
  u.lattice_string.clear();
  u.pointgroup_string.clear();
}

// Hides one set of fields and shows the other, touching only those whose state differs.
void uc_manage_subset(Panel& p) {
  const bool denzo = p.uc.which_gui == 2;
  for (int id : denzo ? uc_ravelt_subset : uc_denzo_subset)
    if (p.ui.managed(Dlg::uc, id)) p.ui.set_managed(Dlg::uc, id, false);
  for (int id : denzo ? uc_denzo_subset : uc_ravelt_subset)
    if (!p.ui.managed(Dlg::uc, id)) p.ui.set_managed(Dlg::uc, id, true);
}

void uc_manage_dialog(Panel& p, int flag) {
  if (flag) {
    if (!p.ui.managed(Dlg::uc, 12)) p.ui.set_managed(Dlg::uc, 12, true);
    uc_manage_subset(p);
  } else if (p.ui.managed(Dlg::uc, 12)) {
    p.ui.set_managed(Dlg::uc, 12, false);
  }
}

// Modes 0 and 1 share the same fields and parameter names; only mode 2 uses the other set.
void uc_set_for_ravelt(Panel& p) { p.uc.which_gui = 0; }
void uc_set_for_xds(Panel& p) { p.uc.which_gui = 1; }
void uc_set_for_denzo(Panel& p) { p.uc.which_gui = 2; }

void uc_set_cell(Panel& p, const float* abc, const float* abg) {
  for (int i = 0; i < 3; ++i) {
    p.uc.abc[static_cast<std::size_t>(i)] = abc[i];
    p.uc.abg[static_cast<std::size_t>(i)] = abg[i];
  }
  for (int id = 1; id <= 6; ++id) show_number(p, id);
}

void uc_get_cell(Panel& p, float* abc, float* abg) {
  for (int i = 0; i < 3; ++i) {
    abc[i] = p.uc.abc[static_cast<std::size_t>(i)];
    abg[i] = p.uc.abg[static_cast<std::size_t>(i)];
  }
}

void uc_set_misset_angles(Panel& p, const float* mis) {
  for (int i = 0; i < 3; ++i) p.uc.mis[static_cast<std::size_t>(i)] = mis[i];
  for (int id = 7; id <= 9; ++id) show_number(p, id);
}

void uc_get_misset_angles(Panel& p, float* mis) {
  for (int i = 0; i < 3; ++i) mis[i] = p.uc.mis[static_cast<std::size_t>(i)];
}

void uc_set_spacegroup_number(Panel& p, int n) {
  UcState& u = p.uc;
  // Zero clears the name and the point group; lattice and system stay on show.
  if (n == 0) {
    p.ui.put_text(Dlg::uc, 10, "");
    p.ui.put_text(Dlg::uc, 32, "");
    u.spgpno = 0;
    return;
  }
  // The system is looked up before the number is reduced: 1146 is asked for as 1146, but named as
  // group 146.
  u.sysno = kyp::get_sp_system_number(n);
  if (n > 230) n -= 1000;
  // A number such as 500 is reduced to -500 and refused here.
  if (n < 1 || n > 230) {
    kyg_write_text(p, fmt("\n---> Space-group number %d is not in the table.\n", n));
    return;
  }
  set_group_fields(p, n);
  set_system(p, u.sysno);
  set_lattice_from_group(p);
}

void uc_set_spacegroup_name(Panel& p, const std::string& name) {
  uc_set_spacegroup_number(p, kyp::get_space_group_number(name.c_str()));
}

// Handles a finished field or a menu choice. Typed fields take over their text only when their
// edit flag is set, while the menu ids 15 to 31 act at once.
void uc_process_activate(Panel& p, int id) {
  UcState& u = p.uc;
  // Ids outside the array share slot 0, which keeps the index in range.
  int& flag = u.needupdate[static_cast<std::size_t>(id >= 0 && id < 50 ? id : 0)];
  if (id >= 1 && id <= 9) {
    if (flag) {
      // Text without a number keeps the old value, and the field is rewritten either way: "90" in
      // an angle field shows as "  90.000".
      if (auto v = leading_real(p.text(Dlg::uc, id))) *number_of(u, id) = static_cast<float>(*v);
      show_number(p, id);
      flag = 0;
    }
    p.ui.focus_next(Dlg::uc, id);
    return;
  }
  switch (id) {
    case 10: {
      if (!flag) return;
      const std::string t = p.text(Dlg::uc, 10);
      // A name of more than 31 characters counts as unknown without being looked up.
      const int n = t.size() <= 31 ? kyp::get_space_group_number(t.c_str()) : 0;
      if (n == 0) {
        u.spgpno = 0;
        p.ui.put_text(Dlg::uc, 10, " ");
        return;
      }
      set_group_fields(p, n);
      // A group starting with "r" can be described on hexagonal axes, so a HEXAGONAL choice is not
      // overwritten.
      if (!(u.spgp_string[0] == 'r' && u.system_string == "HEXAGONAL"))
        set_system(p, kyp::get_sp_system_number(n));
      set_lattice_from_group(p);
      flag = 0;
      p.ui.focus_next(Dlg::uc, id);
      return;
    }
    case 15:
    case 16:
    case 17:
    case 18:
    case 19:
    case 21:
    case 22: {
      // Each case label above is in the table, so the search ends; the same holds for the system
      // ids below.
      int i = 0;
      while (wno_lat_ids[i] != id) ++i;
      const std::string L = lat_names[i];
      u.lattice_string = L;
      p.ui.put_text(Dlg::uc, 33, L);
      const std::string sg = p.text(Dlg::uc, 10);
      if (sg.empty()) return;
      // Only the lattice letter of the group name is exchanged: "p21" with C becomes "c21".
      std::string cand =
          std::string(1, static_cast<char>(std::tolower(static_cast<unsigned char>(L[0])))) +
          sg.substr(1);
      // There is no group R6, so "p6" with R leads to "r3".
      if (cand == "r6") cand = "r3";
      // The way back: from R3 (146) under HEXAGONAL, choosing P gives "p6" again instead of "p3".
      if (cand == "p3" && u.spgpno == 146 && p.text(Dlg::uc, 34) == "HEXAGONAL") cand = "p6";
      const int n = kyp::get_space_group_number(cand.c_str());
      // No group has this combination, so the name is cleared instead of showing one that does not
      // exist.
      if (n == 0) {
        u.spgpno = 0;
        p.ui.put_text(Dlg::uc, 10, "");
        return;
      }
      u.spgpno = n;
      p.ui.put_text(Dlg::uc, 10, cand);
      u.spgp_string = cand;
      u.pointgroup_string = str(kyp::get_pg_by_number(n));
      p.ui.put_text(Dlg::uc, 32, u.pointgroup_string);
      return;
    }
    case 25:
    case 26:
    case 27:
    case 28:
    case 29:
    case 30:
    case 31: {
      int i = 0;
      while (wno_sys_ids[i] != id) ++i;
      const std::string sys = sys_names[i];
      u.system_string = sys;
      p.ui.put_text(Dlg::uc, 34, sys);
      const std::string lt = upper(p.text(Dlg::uc, 33));
      // Picks a starting group for the system that suits the lattice shown. ORTHORHOMBIC with C
      // gives 20; a lattice that does not occur in the system falls back to the last number of its
      // line, and TRICLINIC stays at 1.
      int n = 1;
      if (sys == "MONOCLINIC")
        n = lt == "C" ? 5 : 3;
      else if (sys == "ORTHORHOMBIC")
        n = lt == "F" ? 22 : lt == "I" ? 24 : lt == "C" ? 20 : 16;
      else if (sys == "TETRAGONAL")
        n = lt == "I" ? 79 : 75;
      else if (sys == "TRIGONAL")
        n = lt == "R" ? 146 : 143;
      else if (sys == "HEXAGONAL")
        n = lt == "R" ? 146 : 168;
      else if (sys == "CUBIC")
        n = lt == "F" ? 196 : lt == "I" ? 197 : 195;
      // The system is not derived again from the group, so HEXAGONAL with R stays on show although
      // group 146 is set.
      set_group_fields(p, n);
      set_lattice_from_group(p);
      return;
    }
    case 32:
      if (!flag) return;
      // The point group is taken as typed, and the space group does not follow it.
      u.pointgroup_string = p.text(Dlg::uc, 32);
      flag = 0;
      p.ui.focus_next(Dlg::uc, id);
      return;
    case 33:
    case 34: {
      if (!flag) return;
      const std::string t = upper(p.text(Dlg::uc, id));
      std::string& cur = id == 33 ? u.lattice_string : u.system_string;
      bool ok = false;
      if (id == 33) {
        for (const char* l : lat_names) ok = ok || t == l;
      } else {
        for (const char* s : sys_names) ok = ok || t == s;
      }
      // A name not in the table is dropped and the last stored one shown again. Case does not
      // matter, as the text is compared in capitals.
      if (ok) cur = t;
      p.ui.put_text(Dlg::uc, id, cur);
      flag = 0;
      p.ui.focus_next(Dlg::uc, id);
      return;
    }
    case 39:
      uc_manage_dialog(p, 0);
      if (u.close_fcn) u.close_fcn();
      return;
    default:
      return;
  }
}

void update_ucell_from_param(Panel& p) {
  const Row* t = key_table(p);
  for (int i = 0; i < 9; ++i)
    if (p.has_tag(t[i].tag)) set_field(p, t[i].id, p.value_of(t[i].tag));
  // The system goes in before the space group, whose handling looks at it to decide whether
  // HEXAGONAL may stay.
  if (p.has_tag("Crystal_System_Name")) set_field(p, 34, p.value_of("Crystal_System_Name"));
  if (p.has_tag("Space_Group_Name") && !trim(p.value_of("Space_Group_Name")).empty()) {
    set_field(p, 10, p.value_of("Space_Group_Name"));
    // The space group has filled the other fields, so their own parameters are not read.
    return;
  }
  for (const Row r :
       {Row{"Point_Group_Name", 32}, Row{"Crystal_System_Name", 34}, Row{"Lattice_Name", 33}})
    if (p.has_tag(r.tag)) set_field(p, r.id, p.value_of(r.tag));
}

void update_param_from_ucell(Panel& p) {
  const Row* t = key_table(p);
  for (int i = 0; i < 9; ++i) {
    if (!p.has_tag(t[i].tag)) continue;
    uc_process_activate(p, t[i].id);
    p.set_value(t[i].tag, trim(p.text(Dlg::uc, t[i].id)));
  }
  for (const Row& r : uc_pwid_sg) {
    if (!p.has_tag(r.tag)) continue;
    uc_process_activate(p, r.id);
    // One-word values: inner blanks travel as "_".
    const std::string v = trim(p.text(Dlg::uc, r.id));
    // Trimming comes first, so only inner blanks turn into "_": " p 21 " is stored as "p_21". An
    // empty field is stored as one blank.
    p.set_value(r.tag, v.empty() ? " " : blanks_to_underscores(v));
  }
  // Comes after the loop, because activating the space group field can still change the number.
  // Zero, no known group, is stored as a blank.
  if (p.has_tag("Space_group_number"))
    p.set_value("Space_group_number", p.uc.spgpno ? std::to_string(p.uc.spgpno) : " ");
}

}  // namespace kyg
