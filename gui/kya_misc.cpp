// Autoindexing control dialog: fields, hints, the action buttons, the
// lattice list read from "bravais.choices", the lattice choice and the
// stop of the viewer named in "LORP_FILE".
#include <signal.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <fstream>

#include <sstream>

#include "panel.hpp"
#include "script_runner.hpp"
#include "sg_equiv.hpp"
#include "text_util.hpp"

namespace kyg {

namespace {

// Runs the autoindexing dialog: it cleans typed fields, starts runs from the action buttons and
// turns the solution file into a clickable lattice list. Field texts and run parameters are copied
// both ways by update_kya_from_param and update_param_from_kya. A button press arrives in
// kya_activate_proc, which collects the parameters and calls the run control;
// kya_display_autoindexing shows the solutions. Two shared values steer this: kya.enable holds the
// action code that the Autoindex button passes on and must be non-zero first, and kya.updated, set
// by the first started run, ends the use of the hint window.
struct Row {
  const char* tag;
  int id;
};
constexpr Row kya_pwids[] = {{"KYP_Longvec", 104},
                             {"KYP_Lowres", 112},
                             {"KYP_Highres", 113},
                             {"KYP_Frames", 117},
                             {"KYP_Target_Cell", 135}};

struct Lattice {
  int id;
  const char* name;
  int group;
};
// The row order is data: kya_display_autoindexing matches the file's solutions to these rows by
// position, and the first fitting one wins, so the order must follow the file. The last number is
// the space group that a click on the row brings.
constexpr Lattice kRows[] = {
    {119, "Primitive Cubic", 195},        {120, "I Centered Cubic", 197},
    {121, "F Centered Cubic", 196},       {122, "Primitive Rhombohedral", 146},
    {123, "R Centered Hexagonal", 1146},  {124, "Primitive Hexagonal", 143},
    {125, "Primitive Tetragonal", 75},    {126, "I Centered Tetragonal", 79},
    {127, "Primitive Orthorhombic", 16},  {128, "C Centered Orthorhombic", 21},
    {129, "I Centered Orthorhombic", 23}, {130, "F Centered Orthorhombic", 22},
    {131, "Primitive Monoclinic", 3},     {132, "C Centered Monoclinic", 5},
    {133, "Primitive Triclinic", 1},
};

// The penalty limit of 1.0 told to the user here is the one kya_display_autoindexing tests; change
// both together.
const char* const kHints[] = {
    "\t\tHints for Using KYP Autoindexing.\n\n",
    "  First, click 'Find Peaks' to start lorp display program. Be sure the red cross\n",
    "  is on the direct beam spot. If not, use the 'Settings' item of the 'Edit' menu\n",
    "  to move it. In the 'Lorp Predictions' window, click 'Find Peaks' to pick peaks.\n",
    "  If there are too many or too few of them, adjust parameters above 'Find Peaks'\n",
    "  and try again. If you close the Predictions window, you can get it back with\n",
    "  the 'Predictions' item of the 'View' menu. When indexing starts, lorp will be\n",
    "  stopped, or you can exit manually using the 'Exit' item of the 'File' menu.\n",
    "  \n",
    "  Hit the 'Autoindex' button to begin the indexing calculation.\n",
    "  Displayed here will be the possible solutions based on your current parameters.\n",
    "  Expect a penalty below 1.0 for the correct symmetry, assuming a reasonable\n",
    "  image and correct input parameters. If the correct symmetry is not already\n",
    "  highlighted, select it by clicking on the appropriate line in the list of\n",
    "  possibilities. Then hit 'Save Result' to store this solution.\n",
    "  \n",
    "  To see predictions from the solution, use the 'Display Result' button.\n",
    "  In the Xravelt window that appears, type '@display.inp'. The ravelt display\n",
    "  will come up. Click on 'Predict' to display the predictions. Fulls are blue,\n",
    "  partials are yellow, spots near the spindle axis are green, and overlaps are red.\n",
};

// Errors after the first Autoindex cannot reach the hidden text window:
// they go to the main output window and, so that they are seen where the
// dialog is, to the alert dialog in front of it.
void kya_message(Panel& p, const std::string& a, const std::string& b) {
  // The alert gets a single line, so the trimmed, non-empty lines are joined by blanks:
  // "--->ERROR:" and " State not initialized to active." become "--->ERROR: State not initialized
  // to active."
  if (p.kya.updated) {
    kyg_write_text(p, a + b);
    std::string shown;
    std::istringstream lines(a + b);
    for (std::string l; std::getline(lines, l);) {
      const std::string t = trim(l);
      if (!t.empty()) shown += (shown.empty() ? "" : " ") + t;
    }
    kyg_alert(p, shown);
    return;
  }
  kya_clear_text_window(p, 107);
  kya_insert_text(p, 107, a);
  kya_insert_text(p, 107, b);
}

std::string default_label(const Lattice& r) {
  const bool hex = r.id == 123 || r.id == 124;
  const std::string cell = hex ? "   0.00   0.00   0.00    90.00  90.00 120.00"
                               : "   0.00   0.00   0.00    90.00  90.00  90.00";
  std::string first = std::string(r.name);
  // Padding the name to 23 characters puts the colon where kya_display_autoindexing looks for it
  // in the file's rows.
  first.resize(23, ' ');
  return first + ":     0.0 :" + cell + "\n" + std::string(37, ' ') + cell;
}

void collect_and_run(Panel& p, int action) {
  if (!kyg_update_all_params(p)) return;
  kyg_run_control(p, action, 0);
}

}  // namespace

// Byte 0xFF ends a line as a newline does. The longest line returned has 131 characters; the 132nd
// triggers the marker. A last line without a newline still counts, and false comes only when
// nothing was left to read.
bool getline(std::FILE* f, std::string& line, bool* overlong) {
  line.clear();
  if (overlong) *overlong = false;
  int c;
  bool any = false;
  while ((c = std::fgetc(f)) != EOF) {
    any = true;
    if (c == '\n') return true;
    if (c == 0xFF) return true;
    line.push_back(static_cast<char>(c));
    if (line.size() == 132) {
      // 132 characters without a newline: the marker; the rest of the
      // line is left for the next call.
      if (overlong) *overlong = true;
      line.clear();
      return true;
    }
  }
  return any;
}

void kya_initial_state(Panel& p) {
  p.kya.enable = 0;
  p.kya.needupdate.fill(0);
}

// Does nothing after the first started run, when the list has taken the window's place. Clearing
// also resets scroll_nl, from which kya_insert_text works out how far to scroll.
void kya_clear_text_window(Panel& p, int id) {
  if (p.kya.updated) return;
  p.ui.put_text(Dlg::kya, id, "");
  p.kya.scroll_nl = 30;
}

void kya_insert_text(Panel& p, int id, const std::string& text) {
  if (p.kya.updated) return;
  p.ui.append_text(Dlg::kya, id, text, false);
  const int lines = scroll_after(p.kya.scroll_nl, text);
  if (lines > 0) p.ui.scroll_lines(Dlg::kya, id, lines);
}

void kya_starting_msg(Panel& p) {
  if (p.kya.updated) return;
  kya_clear_text_window(p, 107);
  for (const char* l : kHints) kya_insert_text(p, 107, l);
}

void kya_manage_dialog(Panel& p, int flag) {
  if (flag == 0) {
    if (p.ui.managed(Dlg::kya, 102)) p.ui.set_managed(Dlg::kya, 102, false);
    return;
  }
  if (!p.ui.managed(Dlg::kya, 102)) p.ui.set_managed(Dlg::kya, 102, true);
  // Before the first run there are no solutions to show, so these widgets are hidden again each
  // time the dialog opens.
  if (p.kya.updated == 0) {
    if (p.ui.managed(Dlg::kya, 118)) p.ui.set_managed(Dlg::kya, 118, false);
    if (p.ui.managed(Dlg::kya, 136)) p.ui.set_managed(Dlg::kya, 136, false);
    if (p.ui.managed(Dlg::kya, 115)) p.ui.set_managed(Dlg::kya, 115, false);
  }
}

void kya_enable_ai(Panel& p, int id) {
  p.kya.enable = id;
  kya_starting_msg(p);
  update_kya_from_param(p);
}

void kya_setworking(Panel& p, int flag) {
  p.ui.set_managed(Dlg::kya, 115, flag != 1);
  p.ui.set_managed(Dlg::kya, 116, flag == 1);
}

void kya_display_results(Panel& p, int) { kya_display_autoindexing(p); }

void kya_update_text(Panel& p, int id) {
  // The flag gates the work: a field not marked since the last pass is left alone. Callers that
  // need a pass for certain, such as update_param_from_kya, set it first.
  int& flag = p.kya.needupdate[static_cast<std::size_t>(id)];
  if (!flag) return;
  const std::string t = p.text(Dlg::kya, id);
  std::string out;
  // Field texts of at most 63 characters, list words of at most 31.
  bool too_long = t.size() > 63;
  if (id == 117 || id == 135) {
    std::size_t run = 0;
    for (char c : t) {
      run = (c == ' ' || c == ',') ? 0 : run + 1;
      too_long = too_long || run > 31;
    }
  }
  if (too_long) {
    kyg_write_text(p,
                   "\n---> An autoindexing field holds more than 63 characters or a word of "
                   "more than 31; it is not taken.\n");
    flag = 0;
    return;
  }
  if (t.find_first_not_of(' ') == std::string::npos) {
    out = " ";
  } else if (id == 104 || id == 112 || id == 113) {
    // Text without a number, or a value under 0.01, takes the field's default: 400 for 104, 100
    // for 112 and kyg.res for 113. "45.678" is rewritten as " 45.678", seven characters wide.
    float v = static_cast<float>(leading_real(t).value_or(0));
    if (static_cast<double>(v) < 0.01) v = id == 104 ? 400.0f : id == 112 ? 100.0f : p.kyg.res;
    out = fmt("%7.3f", static_cast<double>(v));
  } else if (id == 117 || id == 135) {
    std::string s = t;
    for (char& c : s)
      if (c == ',') c = ' ';
    // Commas and repeated blanks collapse into single blanks: "1, 5,9" becomes "1 5 9".
    std::string joined;
    std::size_t i = 0;
    while (i < s.size()) {
      while (i < s.size() && s[i] == ' ') ++i;
      std::size_t j = i;
      while (j < s.size() && s[j] != ' ') ++j;
      if (j > i) joined += (joined.empty() ? "" : " ") + s.substr(i, j - i);
      i = j;
    }
    out = joined;
  } else {
    return;
  }
  if (out.size() > 79) {
    kyg_write_text(p,
                   "\n---> The autoindexing field holds more than 79 characters; the text is "
                   "left as typed and not taken.\n");
    flag = 0;
    return;
  }
  p.ui.put_text(Dlg::kya, id, out);
  flag = 0;
}

void kya_stop_viewer(Panel& p) {
  std::ifstream f("LORP_FILE");
  if (!f) return;
  std::string word;
  f >> word;
  f.close();
  // Nine digits at most keep the number in range (999999999 fits 32 bits); text with other
  // characters names no process.
  bool digits = !word.empty() && word.size() <= 9;
  for (char c : word) digits = digits && std::isdigit(static_cast<unsigned char>(c));
  if (digits) {
    const pid_t pid = static_cast<pid_t>(std::stol(word));
    std::string comm;
    uid_t owner = 0;
    // The number may belong to a different process by now, so the signal goes out only if the
    // process exists, is owned by this user and is named lorp or lorp_gl. Excluding 0, 1 and the
    // own pid keeps kill from reaching the process group, init or this program.
    if (pid > 1 && pid != getpid() && process_info(pid, &comm, &owner) && owner == getuid() &&
        (comm == "lorp" || comm == "lorp_gl")) {
      kill(pid, SIGKILL);
    } else {
      kyg_write_text(p, fmt("\n---> LORP_FILE names process %s, which is not this user's image "
                            "viewer: no signal sent.\n",
                            word.c_str()));
    }
  }
  // Removed whether or not a signal was sent, so a stale number is not tried again.
  unlink("LORP_FILE");
}

void kya_activate_proc(Panel& p, int id) {
  KyaState& k = p.kya;
  switch (id) {
    case 103:
      if (k.enable == 0) {
        kya_message(p, "--->ERROR:\n State not initialized to active.\n",
                    "\nYou need to Push Index:KYP in the main window first\n");
        return;
      }
      // Nothing started (a step still running, a parameter file that
      // cannot be written, a script that cannot run; each said by the run
      // control): the dialog stays as it was, with no "WORKING" over a
      // list that no run will refill.
      if (kyg_run_active(p)) {
        kyg_run_control(p, k.enable, 0);
        return;
      }
      // The parameters are collected before the start, and the second kyg_run_active test tells
      // whether the run did start; only then does the dialog change.
      if (!kyg_update_all_params(p)) return;
      kyg_run_control(p, k.enable, 0);
      if (!kyg_run_active(p)) return;
      if (p.ui.managed(Dlg::kya, 107)) p.ui.set_managed(Dlg::kya, 107, false);
      if (!p.ui.managed(Dlg::kya, 118)) p.ui.set_managed(Dlg::kya, 118, true);
      if (!p.ui.managed(Dlg::kya, 136)) p.ui.set_managed(Dlg::kya, 136, true);
      // Old solutions are wiped so that they cannot be taken for those of the new run.
      for (const Lattice& r : kRows) {
        p.ui.set_label(Dlg::kya, r.id, "");
        p.ui.set_background(Dlg::kya, r.id, "Bisque1");
      }
      p.ui.set_border(Dlg::kya, 118, "Bisque1");
      kya_setworking(p, 1);
      k.updated = 1;
      return;
    case 108:
      if (k.updated == 0) {
        kya_message(p, "--->ERROR:\n No Autoindexing has been done.\n",
                    "\nYou need to perform an Autoindex\n first\n");
        return;
      }
      if (kyg_run_active(p)) {
        kyg_run_control(p, 108, 0);
        return;
      }
      collect_and_run(p, 108);
      if (kyg_run_active(p)) kya_setworking(p, 1);
      // From here a press of 103 passes 37 to the run control instead of the code kya_enable_ai
      // stored.
      k.enable = 37;
      return;
    // For these buttons the widget id is itself the action code.
    case 110:
    case 114:
    case 111:
      collect_and_run(p, id);
      k.enable = 37;
      return;
    case 104:
    case 112:
    case 113:
    case 117:
      kya_update_text(p, id);
      p.ui.focus_next(Dlg::kya, id);
      return;
    case 135: {
      kya_update_text(p, 135);
      // Five characters cannot hold six numbers (the shortest, with blanks, takes 11), so the
      // field counts as empty. It is filled from the unit cell dialog, but only if all six fields
      // there hold numbers: 78, 78, 37, 90, 90, 90 give "78.0 78.0 37.0 90.0 90.0 90.0".
      if (p.text(Dlg::kya, 135).size() <= 5 && k.usetarg == 1) {
        double c[6];
        int n = 0;
        for (int f = 1; f <= 6; ++f)
          if (auto v = leading_real(p.text(Dlg::uc, f))) c[n++] = *v;
        if (n == 6)
          p.ui.put_text(Dlg::kya, 135,
                        fmt("%.1f %.1f %.1f %.1f %.1f %.1f", c[0], c[1], c[2], c[3], c[4], c[5]));
      }
      p.ui.focus_next(Dlg::kya, id);
      return;
    }
    case 109:
      kya_manage_dialog(p, 0);
      k.enable = 0;
      if (k.close_fcn) k.close_fcn();
      kya_stop_viewer(p);
      return;
    case 134:
      k.usetarg ^= 1;
      return;
    default:
      return;
  }
}

namespace {

// The lattice row of the unit cell dialog's space group (its number, its
// name's lattice letter and the crystal system shown); 0 without a group.
int lattice_row_of_group(Panel& p) {
  const int n = p.uc.spgpno;
  if (n < 1) return 0;
  const int sys = kyp::get_sp_system_number(n);
  std::string L = kyp::get_lattice_type(p.text(Dlg::uc, 10).c_str());
  const char up =
      L.empty() ? ' ' : static_cast<char>(std::toupper(static_cast<unsigned char>(L[0])));
  const bool hexsys = p.text(Dlg::uc, 34) == "HEXAGONAL";
  // Group 19 (P212121) has system 3 and letter P, which gives row 127; group 5 (C2) has system 2
  // and letter C, which gives 132.
  switch (sys) {
    case 7:
      return up == 'I' ? 120 : up == 'F' ? 121 : 119;
    // Systems 5 and 6 share the rows 122 to 124: R with "HEXAGONAL" shown gives 123, other R
    // groups 122, the rest 124.
    case 5:
    case 6:
      return up == 'R' ? (hexsys ? 123 : 122) : 124;
    case 4:
      return up == 'I' ? 126 : 125;
    case 3:
      return up == 'C' ? 128 : up == 'I' ? 129 : up == 'F' ? 130 : 127;
    case 2:
      return up == 'C' ? 132 : 131;
    default:
      return 133;
  }
}

}  // namespace

void kya_armtb_proc(Panel& p, int id) {
  if (id == 134) {
    kya_activate_proc(p, id);
    return;
  }
  for (const Lattice& r : kRows) {
    if (r.id != id) continue;
    // a space group of the row's lattice already chosen (P212121 on the
    // primitive orthorhombic row) stays; another row brings its smallest
    if (lattice_row_of_group(p) != id) uc_set_spacegroup_number(p, r.group);
    // All rows go back to the plain colour first, so that only the clicked one is highlighted. The
    // parameters are updated last, once the group is settled.
    for (const Lattice& o : kRows) p.ui.set_background(Dlg::kya, o.id, "Bisque1");
    p.ui.set_background(Dlg::kya, id, "cyan");
    update_param_from_ucell(p);
  }
}

void kya_display_autoindexing(Panel& p) {
  // Done before the file is opened, so that the working state ends even when there is no solution
  // file.
  kya_setworking(p, 0);
  std::FILE* f = std::fopen("bravais.choices", "r");
  if (!f) {
    std::printf("Cannot open file of solutions.\n");
    std::fflush(stdout);
    return;
  }
  // the first row (the table runs from the highest symmetry down) whose
  // penalty lies below 1.0, the limit the hints give for the right one
  int fitting = 0;
  // An over-long line shows as the marker (an empty line) and its rest is
  // dropped, so that the rows after it keep their own lines.
  auto line_of = [&](std::string& s) {
    bool overlong = false;
    getline(f, s, &overlong);
    if (!overlong) return;
    for (int c = std::fgetc(f); c != EOF && c != '\n' && c != 0xFF; c = std::fgetc(f)) {
    }
  };
  auto read_row = [&](int id) {
    std::string a, b;
    line_of(a);
    line_of(b);
    float penalty = 0;
    // The size test keeps the pointer inside the string. A name padded to 23 characters and
    // followed by ":   0.4 :" gives a penalty of 0.4. Once a row fits, later rows are not tested.
    if (!fitting && a.size() > 23 && std::sscanf(a.c_str() + 23, " : %f", &penalty) == 1 &&
        penalty >= 0 && penalty < 1.0f)
      fitting = id;
    if (a.size() > 78) a.resize(78);
    if (b.size() > 78) b.resize(78);
    // Both lines are cut or padded to 78 characters, so that the labels keep one width.
    p.ui.set_label(Dlg::kya, id, fmt("%78.78s\n%78.78s", a.c_str(), b.c_str()));
  };
  // Rows are two lines each with one separator line between them, 44 lines for 15 rows, so the
  // first is read outside the loop. Lines missing at the end of the file leave blank labels.
  read_row(kRows[0].id);
  std::string sep;
  for (int i = 1; i < 15; ++i) {
    line_of(sep);
    read_row(kRows[i].id);
  }
  std::fclose(f);
  p.ui.set_managed(Dlg::kya, 136, p.ui.managed(Dlg::kya, 118));
  // Without a space group of the user's (none, or P1) the best fitting
  // lattice is chosen, with the smallest group of its system.
  if (fitting && p.uc.spgpno <= 1) {
    for (const Lattice& r : kRows)
      if (r.id == fitting) uc_set_spacegroup_number(p, r.group);
    update_param_from_ucell(p);
  }
  const int row = lattice_row_of_group(p);
  if (row == 0) return;
  p.ui.set_toggle(Dlg::kya, row, true);
  p.ui.set_background(Dlg::kya, row, "cyan");
  p.ui.set_border(Dlg::kya, 118, "Black");
}

void update_kya_from_param(Panel& p) {
  for (const Row& r : kya_pwids) {
    if (!p.has_tag(r.tag)) continue;
    // Parameter values carry underscores where the field shows blanks: "1_5_9" appears as "1 5 9".
    // The flag is set next so that kya_update_text formats the new text.
    p.set_text(Dlg::kya, r.id, underscores_to_blanks(p.value_of(r.tag), 64));
    p.kya.needupdate[static_cast<std::size_t>(r.id)] = 1;
    kya_update_text(p, r.id);
  }
  p.kya.usetarg = p.has_tag("KYP_Use_Target")
                      ? static_cast<int>(leading_int(p.value_of("KYP_Use_Target")).value_or(0))
                      : 0;
  p.ui.set_toggle(Dlg::kya, 134, p.kya.usetarg != 0);
}

void update_param_from_kya(Panel& p) {
  for (const Row& r : kya_pwids) {
    if (!p.has_tag(r.tag)) continue;
    // The field is cleaned before it is copied, so that text typed but not yet confirmed is also
    // stored in its formatted form.
    p.kya.needupdate[static_cast<std::size_t>(r.id)] = 1;
    kya_update_text(p, r.id);
    const std::string t = p.text(Dlg::kya, r.id);
    p.set_value(r.tag,
                t.find_first_not_of(' ') == std::string::npos ? " " : blanks_to_underscores(t));
  }
  p.set_value("KYP_Use_Target", std::to_string(p.kya.usetarg));
}

std::string kya_default_label(int id) {
  // An id outside the table gives an empty label.
  for (const Lattice& r : kRows)
    if (r.id == id) return default_label(r);
  return "";
}

}  // namespace kyg
