// Machine-parameters dialog: field validation, activate and arm
// procedures, filling and collecting, the detector types with their
// defaults and the three beam-position conventions.
#include <cmath>
#include <cstring>

#include "panel.hpp"
#include "text_util.hpp"

namespace kyg {

namespace {

// Keeps the machine-parameters dialog, the geometry in p.mc and the parameter records in step.
// Typed text is checked by mc_update_text only while the field's edit flag is raised; a field left
// empty is then filled from the first image's header by mc_process_activate. Fields 3 and 4 hold
// the beam position that is saved, while 25 to 28 show it in two other conventions:
// mc_display_coord derives them and mc_convert_typed works back. Both depend on the detector type
// and pixel sizes in p.mc, so update_det_params, or its fallback in update_mc_from_param, must
// have run before a conversion.
struct McRow {
  const char* tag;
  int id;
  const char* format;  // nullptr: no validation
};
// Pairs each parameter tag with its field. Loading and saving walk the table from top to bottom,
// and a field with a null format keeps its text as typed. Fields 25 to 28 are absent because they
// have no record of their own.
constexpr McRow mc_pwids[] = {
    {"Beam_X", 3, "%7.3f"},
    {"Beam_Y", 4, "%7.3f"},
    {"Wavelength", 10, "%7.4f"},
    {"Distance", 8, "%7.3f"},
    {"Twotheta", 9, "%7.3f"},
    {"Div_H", 12, "%7.3f"},
    {"Div_V", 13, "%7.3f"},
    {"Start_Angle", 30, "%7.3f"},
    {"Delta_Phi", 31, "%7.3f"},
    {"Oscillation_Step", 32, "%7.3f"},
    {"Detector_Type", 33, nullptr},
    {"Pixels_Slow", 54, nullptr},
    {"Pixels_Fast", 55, nullptr},
    {"Pixel_Size_Slow", 56, "%7.4f"},
    {"Pixel_Size_Fast", 57, "%7.4f"},
    {"Scan_Origin", 58, nullptr},
    {"Scan_Fast_Direction", 66, nullptr},
    {"Data_Type", 72, nullptr},
    {"Header_Bytes", 79, nullptr},
    {"File_Suffix", 80, nullptr},
};

// The position is the detector code less one: MAR IP at index 4 becomes code 5. Buttons 37 to 43,
// the defaults in update_det_params and the codes tested in geometry_case all rely on this order.
const char* const det_names[] = {"TORV Lumeral", "Princeton CCD", "Fuji IP", "R-axis",
                                 "MAR IP",       "MAR CCD",       "Generic"};
const char* const org_names[] = {"upper left", "upper right", "lower left", "lower right"};
const char* const fast_names[] = {"horizontal", "vertical"};
const char* const dat_names[] = {"unsigned 2-byte integer", "signed 4-byte integer", "Fuji 10-bit"};

const char* format_of(int id) {
  if (id == 25 || id == 26) return "%7.3f";
  if (id == 27 || id == 28) return "%8.2f";
  for (const McRow& r : mc_pwids)
    if (r.id == id) return r.format;
  return nullptr;
}

double num(Panel& p, Dlg d, int id) { return leading_real(p.text(d, id)).value_or(0.0); }

bool empty_field(Panel& p, int id) { return p.text(Dlg::mc, id).empty(); }

// Writes a value into a field as the program does (the field's edit flag
// is raised, as by typing).
void put(Panel& p, int id, const char* format, double v) {
  p.set_text(Dlg::mc, id, fmt(format, v));
}

const char* field_label(int id) {
  switch (id) {
    case 3:
      return "X Beam";
    case 4:
      return "Y Beam";
    case 8:
      return "Distance";
    case 9:
      return "Two Theta";
    case 10:
      return "Wavelength";
    case 25:
      return "X Beam (Lorp mm)";
    case 26:
      return "Y Beam (Lorp mm)";
    case 27:
      return "X Beam (Lorp pixels)";
    case 28:
      return "Y Beam (Lorp pixels)";
    case 30:
      return "Starting Phi";
    case 31:
      return "Delta Phi";
    case 32:
      return "Phi Step";
    default:
      return "detector geometry";
  }
}

// A field filled with 0 because no header could be read says so.
void report_no_header(Panel& p, int id) {
  const std::string image = first_image_path(p);
  kyg_write_text(p, fmt("\n---> %s set to 0: no header could be read from %s.\n", field_label(id),
                        image.empty() ? "the first image (no start image number)" : image.c_str()));
}

void fill_from_header(Panel& p, int id, int item, const char* format) {
  float r = 0;
  if (check_header(p, 1, 1, 1, 1, item, &r) != 1) report_no_header(p, id);
  put(p, id, format, static_cast<double>(r));
}

// Geometry case of the beam conventions: 'S', 'F', '+' (MAR IP, other
// layout) or '-' (MAR IP, 1234-marked layout or no header).
char geometry_case(Panel& p) {
  if (p.mc.detector == 3) return 'F';
  if (p.mc.detector != 5) return 'S';
  float sign = 0;
  check_header(p, 1, 1, 1, 1, 10, &sign);
  return sign > 0 ? '+' : '-';
}

// Writes a value worked out by the program and lowers the edit flag, so that mc_update_text does
// not take it for typed input and convert it back.
void set_clean(Panel& p, int id, const std::string& t) {
  p.ui.put_text(Dlg::mc, id, t);
  p.mc.needupdate[static_cast<size_t>(id)] = 0;
}

// Fills an emptied beam field from the first image's beam centre.
void beam_from_header(Panel& p, int id) {
  float h6 = 0, h7 = 0;
  if (check_header(p, 1, 1, 1, 1, 6, &h6) != 1) report_no_header(p, id);
  check_header(p, 1, 1, 1, 1, 7, &h7);
  const double H6 = h6, H7 = h7;
  const double ns = p.mc.npixslow, nf = p.mc.npixfast, ss = p.mc.rasterslow, sf = p.mc.rasterfast;
  const int code = p.mc.detector;
  char c = 0;
  if (code == 5) c = geometry_case(p);
  // Turns the header's beam centre, H6 and H7 in mm, into field 3 or 4. With code 1, 2304 slow
  // pixels of 0.0816 mm and H7 = 94, field 3 becomes 188.0064 - 94 - 0.0408 = 93.966. Codes 0, 2,
  // 3 and 7 have no formula here and give 0.
  if (id == 3 || id == 4) {
    double v = 0;
    if (code == 1 || code == 4 || code == 6)
      v = id == 3 ? ns * ss - H7 - ss / 2 : H6 + sf / 2;
    else if (code == 5 && c == '+')
      v = id == 3 ? H6 + ss / 2 : H7 + sf / 2;
    else if (code == 5)
      v = id == 3 ? H7 + ss / 2 : nf * sf - H6 - sf / 2;
    put(p, id, "%7.3f", v);
    mc_update_text(p, id);
    return;
  }
  int target = id;
  double v = id == 25 || id == 27 ? H6 : H7;
  // The header value is in mm, so for a pixel field it goes into the mm field paired with it, and
  // mc_update_text on that field then computes the pixel value. In case '-' the axes cross: 27
  // pairs with 26 and 28 with 25, as in mc_convert_typed.
  if (id == 27 || id == 28) {
    if (code == 0 || code == 2 || code == 3 || code == 7) {
      put(p, id, "%7.3f", 0.0);
      mc_update_text(p, id);
      return;
    }
    if (code == 5 && c == '-') {
      target = id == 27 ? 26 : 25;
      v = id == 27 ? H7 : H6;
    } else {
      target = id == 27 ? 25 : 26;
    }
  }
  put(p, target, "%7.3f", v);
  mc_update_text(p, target);
}

}  // namespace

// ---- beam conventions --------------------------------------------------------

void mc_display_coord(Panel& p) {
  // System 0 shows fields 3 and 4, system 1 the mm pair and system 2 the pixel pair. Fields 3 and
  // 4 keep the position whichever pair is on show; the other pairs are recomputed from them here.
  const int cs = p.mc.coord_system;
  const bool mm = cs == 1, pix = cs == 2;
  p.ui.set_managed(Dlg::mc, 3, cs == 0);
  p.ui.set_managed(Dlg::mc, 4, cs == 0);
  p.ui.set_managed(Dlg::mc, 25, mm);
  p.ui.set_managed(Dlg::mc, 26, mm);
  p.ui.set_managed(Dlg::mc, 27, pix);
  p.ui.set_managed(Dlg::mc, 28, pix);
  p.ui.set_managed(Dlg::mc, 20, cs != 2);
  p.ui.set_managed(Dlg::mc, 21, cs != 2);
  if (cs == 0) return;
  const double X = num(p, Dlg::mc, 3), Y = num(p, Dlg::mc, 4);
  const double ns = p.mc.npixslow, nf = p.mc.npixfast, ss = p.mc.rasterslow, sf = p.mc.rasterfast;
  if (ss <= 0 || sf <= 0) {
    kyg_write_text(p, "\n---> The pixel size is not set: the beam position cannot be converted.\n");
    return;
  }
  double xm = 0, ym = 0, xp = 0, yp = 0;
  switch (geometry_case(p)) {
    case 'S':
      // For X = Y = 94 and 2304 by 2304 pixels of 0.0816 mm: xm = 94 - 0.0408 = 93.959, ym =
      // 188.0064 - 94 - 0.0408 = 93.966, xp = 93.9592 / 0.0816 - 0.5 = 1150.96 and yp = 2304 -
      // 1151.54 - 0.5 = 1151.96.
      xm = Y - sf / 2;
      ym = ns * ss - X - ss / 2;
      xp = (Y - sf / 2) / sf - 0.5;
      yp = ns - (ns * ss - X - ss / 2) / ss - 0.5;
      break;
    case 'F':
      xm = X - ss / 2;
      ym = Y - sf / 2;
      xp = (Y - sf / 2) / sf - 0.5;
      yp = (X - ss / 2) / ss - 0.5;
      break;
    case '+':
      xm = X - ss / 2;
      ym = Y - sf / 2;
      xp = (X - ss / 2) / ss - 0.5;
      yp = nf - (Y - sf / 2) / sf - 0.5;
      break;
    default:
      // The mm and pixel axes are crossed here: X gives ym and xp, Y gives xm and yp. With 2000 by
      // 2000 pixels of 0.15 mm, X = 140 and Y = 150: xm = 300 - 150 - 0.075 = 149.925, ym =
      // 139.925, xp = 139.925 / 0.15 - 0.5 = 932.33 and yp = 999.00.
      xm = nf * sf - Y - sf / 2;
      ym = X - ss / 2;
      xp = (X - ss / 2) / ss - 0.5;
      yp = (nf * sf - Y - sf / 2) / sf - 0.5;
      break;
  }
  if (mm) {
    set_clean(p, 25, fmt("%7.3f", xm));
    set_clean(p, 26, fmt("%7.3f", ym));
  } else {
    set_clean(p, 27, fmt("%.2f", xp));
    set_clean(p, 28, fmt("%.2f", yp));
  }
}

// Takes the value in one of fields 25 to 28 and writes two others: the same coordinate in the
// other unit (derived, dv) and the stored beam field 3 or 4 (integ, iv). Each branch is the
// inverse of the matching case in mc_display_coord, so a formula changed in one place must be
// changed in the other, or the beam position would move when the user switches systems.
void mc_convert_typed(Panel& p, int id) {
  const double v = num(p, Dlg::mc, id);
  const double ns = p.mc.npixslow, nf = p.mc.npixfast, ss = p.mc.rasterslow, sf = p.mc.rasterfast;
  if (ss <= 0 || sf <= 0) {
    kyg_write_text(p, "\n---> The pixel size is not set: the beam position cannot be converted.\n");
    return;
  }
  int derived = 0, integ = 0;
  double dv = 0, iv = 0;
  const char c = geometry_case(p);
  switch (id) {
    case 25:
      if (c == 'S') {
        derived = 27;
        dv = v / sf - 0.5;
        integ = 4;
        iv = v + sf / 2;
      } else if (c == 'F') {
        derived = 28;
        dv = v / ss - 0.5;
        integ = 3;
        iv = v + ss / 2;
      } else if (c == '+') {
        derived = 27;
        dv = v / ss - 0.5;
        integ = 3;
        iv = v + ss / 2;
      } else {
        derived = 28;
        dv = v / sf - 0.5;
        integ = 4;
        iv = nf * sf - v - sf / 2;
      }
      break;
    case 26:
      if (c == 'S') {
        derived = 28;
        dv = ns - v / ss - 0.5;
        integ = 3;
        iv = ns * ss - v - ss / 2;
      } else if (c == 'F') {
        derived = 27;
        dv = v / sf - 0.5;
        integ = 4;
        iv = v + sf / 2;
      } else if (c == '+') {
        derived = 28;
        dv = nf - v / sf - 0.5;
        integ = 4;
        iv = v + sf / 2;
      } else {
        derived = 27;
        dv = v / ss - 0.5;
        integ = 3;
        iv = v + ss / 2;
      }
      break;
    case 27:
      if (c == 'S') {
        // With 0.0816 mm pixels, 1150.96 gives (1150.96 + 0.5) * 0.0816 = 93.959 mm, and half a
        // pixel more, 0.0408, gives 94.000 for field 4.
        derived = 25;
        dv = (v + 0.5) * sf;
        integ = 4;
        iv = dv + sf / 2;
      } else if (c == 'F') {
        derived = 26;
        dv = (v + 0.5) * sf;
        integ = 4;
        iv = dv + sf / 2;
      } else if (c == '+') {
        derived = 25;
        dv = (v + 0.5) * ss;
        integ = 3;
        iv = dv + ss / 2;
      } else {
        derived = 26;
        dv = (v + 0.5) * ss;
        integ = 3;
        iv = dv + ss / 2;
      }
      break;
    case 28:
      if (c == 'S') {
        derived = 26;
        dv = ns * ss - (v + 0.5) * ss;
        integ = 3;
        iv = ns * ss - dv - ss / 2;
      } else if (c == 'F') {
        derived = 25;
        dv = (v + 0.5) * ss;
        integ = 3;
        iv = dv + ss / 2;
      } else if (c == '+') {
        derived = 26;
        dv = nf * sf - (v + 0.5) * sf;
        integ = 4;
        iv = dv + sf / 2;
      } else {
        derived = 25;
        dv = (v + 0.5) * sf;
        integ = 4;
        iv = nf * sf - dv - sf / 2;
      }
      break;
    default:
      return;
  }
  // Both are written with the edit flag down, so neither sets off a conversion of its own. Fields
  // 27 and 28 hold pixels and get two decimals, the mm fields three.
  set_clean(p, derived, fmt(derived >= 27 ? "%.2f" : "%7.3f", dv));
  set_clean(p, integ, fmt(id == 25 ? "%.3f" : "%7.3f", iv));
}

// ---- fields ------------------------------------------------------------------

void mc_update_text(Panel& p, int id) {
  // An unedited field is left alone, which also spares it a conversion from its rounded text. An
  // edited one is reformatted, or put back to its last accepted text if it holds no number; then 3
  // or 4 refreshes the other conventions, while 25 to 28 are converted back into 3 or 4. An
  // emptied field stays empty so that the caller can fill it.
  int& flag = p.mc.needupdate[static_cast<size_t>(id)];
  if (flag == 0) return;
  const char* f = format_of(id);
  if (f) {
    const std::string t = p.text(Dlg::mc, id);
    auto v = has_digit(t) ? leading_real(t) : std::nullopt;
    std::string shown;
    if (v) {
      shown = fmt(f, *v);
    } else if (!trim(t).empty()) {
      // A typed text that is no number keeps the value the field had.
      shown = p.mc.last_text[static_cast<size_t>(id)];
      kyg_write_text(p, fmt("\n---> \"%s\" is not a number; the field keeps %s.\n", t.c_str(),
                            shown.empty() ? "no value" : trim(shown).c_str()));
    }
    p.ui.put_text(Dlg::mc, id, shown);
    p.mc.last_text[static_cast<size_t>(id)] = shown;
    flag = 0;
  }
  if (id == 3 || id == 4)
    mc_display_coord(p);
  else if (id >= 25 && id <= 28)
    mc_convert_typed(p, id);
}

void mc_update_all_text(Panel& p) {
  for (const McRow& r : mc_pwids) mc_update_text(p, r.id);
}

void mc_manage_subdialog(Panel& p, int flag) {
  if (flag && !p.ui.managed(Dlg::mc, 51)) p.ui.set_managed(Dlg::mc, 51, true);
  if (!flag && p.ui.managed(Dlg::mc, 51)) p.ui.set_managed(Dlg::mc, 51, false);
}

void mc_manage_dialog(Panel& p, int flag) {
  if (flag) {
    if (!p.ui.managed(Dlg::mc, 2)) p.ui.set_managed(Dlg::mc, 2, true);
    p.ui.focus(Dlg::mc, 11);
  } else {
    mc_manage_subdialog(p, 0);
    if (p.ui.managed(Dlg::mc, 2)) p.ui.set_managed(Dlg::mc, 2, false);
  }
}

void mc_initial_state(Panel& p) {
  p.mc.coord_system = 0;
  p.mc.sub_tb_state = 0;
  p.mc.needupdate.fill(0);
}

// Brings state and toggle back in line when the subdialog is closed by its own button. With
// sub_tb_state left at 1, the next press of toggle 53 would flip it to 0 and open nothing.
static void mc_sub_was_closed(Panel& p) {
  p.mc.sub_tb_state = 0;
  p.ui.set_toggle(Dlg::mc, 53, false);
}

// Acts on a finished entry or a pressed button. Most text fields share one pattern: check the
// text, fill the field from the header if it is empty, move the focus on. The emptiness test must
// come after mc_update_text, which can put the last accepted text back. update_param_from_mc and
// mc_armtb_proc call this too, to settle a field before using it.
void mc_process_activate(Panel& p, int id) {
  bool move_on = false;
  switch (id) {
    case 3:
    case 4:
      mc_update_text(p, id);
      if (empty_field(p, id)) beam_from_header(p, id);
      move_on = true;
      break;
    case 8:
    case 9:
    case 10:
    case 30:
    case 32: {
      mc_update_text(p, id);
      const int item = id == 8 ? 2 : id == 9 ? 3 : id == 10 ? 1 : id == 30 ? 4 : 5;
      if (empty_field(p, id)) {
        fill_from_header(p, id, item, id == 10 ? "%7.4f" : "%7.3f");
        mc_update_text(p, id);
      }
      move_on = true;
      break;
    }
    case 31:
      mc_update_text(p, 31);
      // Only a step taken from the header is copied to field 32, replacing what stood there; a
      // value typed in 31 leaves 32 as it is.
      if (empty_field(p, 31)) {
        fill_from_header(p, 31, 5, "%7.3f");
        mc_update_text(p, 31);
        p.set_text(Dlg::mc, 32, p.text(Dlg::mc, 31));
        mc_update_text(p, 32);
      }
      move_on = true;
      break;
    case 11:
      mc_manage_dialog(p, 0);
      if (p.mc.close_fcn) p.mc.close_fcn();
      break;
    case 12:
    case 13:
      mc_update_text(p, id);
      move_on = true;
      break;
    case 25:
    case 26:
    case 27:
    case 28:
      mc_update_text(p, id);
      if (empty_field(p, id)) beam_from_header(p, id);
      move_on = true;
      break;
    case 37:
    case 38:
    case 39:
    case 40:
    case 41:
    case 42:
    case 43: {
      if (id == 43 && p.mc.sub_tb_state == 0) {
        p.mc.sub_tb_state = 1;
        mc_manage_subdialog(p, 1);
        p.ui.set_toggle(Dlg::mc, 53, true);
        Panel* pp = &p;
        p.mc.close_sub_fcn = [pp] { mc_sub_was_closed(*pp); };
      }
      p.set_text(Dlg::mc, 33, det_names[id - 37]);
      // Without a readable header update_det_params fills only what is missing, so the previous
      // detector's values must be wiped before it is called; field 33 has to hold the new name by
      // then.
      for (int f : {54, 55, 56, 57, 58, 66, 72, 80, 79}) p.set_text(Dlg::mc, f, "");
      for (int f : {16, 30, 17, 36}) p.set_text(Dlg::vq, f, "");
      update_det_params(p);
      break;
    }
    case 52:
      mc_manage_subdialog(p, 0);
      if (p.mc.close_sub_fcn) p.mc.close_sub_fcn();
      break;
    case 54:
    case 55:
    case 56:
    case 57:
      mc_update_text(p, id);
      if (empty_field(p, id)) {
        float r = 0;
        check_header(p, 1, 1, 1, 1, 0, &r);
        set_clean(p, 57, fmt("%7.4f", static_cast<double>(p.mc.rasterfast)));
        set_clean(p, 56, fmt("%7.4f", static_cast<double>(p.mc.rasterslow)));
        set_clean(p, 55, fmt("%d", p.mc.npixfast));
        set_clean(p, 54, fmt("%d", p.mc.npixslow));
      }
      move_on = true;
      break;
    case 62:
    case 63:
    case 64:
    case 65:
      p.set_text(Dlg::mc, 58, org_names[id - 62]);
      break;
    case 70:
    case 71:
      p.set_text(Dlg::mc, 66, fast_names[id - 70]);
      break;
    case 76:
    case 77:
    case 78:
      p.set_text(Dlg::mc, 72, dat_names[id - 76]);
      break;
    default:
      break;
  }
  if (move_on) p.ui.focus_next(Dlg::mc, id);
}

void mc_armtb_proc(Panel& p, int id) {
  switch (id) {
    case 15:
      p.mc.rotdir = 0;
      break;
    case 16:
      p.mc.rotdir = 1;
      break;
    case 18:
      p.mc.vert = 0;
      break;
    case 19:
      p.mc.vert = 1;
      break;
    case 22:
    case 23:
    case 24: {
      // Ids 22 to 24 stand for systems 0 to 2. The fields of the system being left are settled
      // first, while coord_system still names it, so that a value typed there reaches fields 3 and
      // 4 before the new pair is derived from them.
      const int to = id - 22;
      const int from = p.mc.coord_system;
      if (from == to) break;
      if (from == 1) {
        mc_process_activate(p, 25);
        mc_process_activate(p, 26);
      } else if (from == 2) {
        mc_process_activate(p, 27);
        mc_process_activate(p, 28);
      } else {
        p.mc.needupdate[3] = 1;
        mc_process_activate(p, 3);
        p.mc.needupdate[4] = 1;
        mc_process_activate(p, 4);
      }
      p.mc.coord_system = to;
      if (to == 0 || p.mc.detector != 0) {
        mc_display_coord(p);
      } else {
        kyg_write_text(p, "\n\nERROR: detector type not defined!\n\n\t\t");
        kyg_write_text(p, "\nYou must define a detector type to obtain\n");
        kyg_write_text(p, "parameters needed for the conversion\n");
        kyg_write_text(p, "between lorp and ravelt coordinate systems.\n");
        p.mc.coord_system = 0;
      }
      break;
    }
    case 53: {
      p.mc.sub_tb_state ^= 1;
      mc_manage_subdialog(p, p.mc.sub_tb_state);
      Panel* pp = &p;
      if (p.mc.sub_tb_state) p.mc.close_sub_fcn = [pp] { mc_sub_was_closed(*pp); };
      break;
    }
    default:
      break;
  }
}

void mc_disarmtb_proc(Panel& p, int id) {
  // Releasing 23 or 24 with the system at 0 happens when mc_armtb_proc refused the switch for want
  // of a detector type, so the toggles are set back to 22.
  if ((id == 23 || id == 24) && p.mc.coord_system == 0) {
    p.ui.set_toggle(Dlg::mc, 22, true);
    p.ui.set_toggle(Dlg::mc, 23, false);
    p.ui.set_toggle(Dlg::mc, 24, false);
  }
}

// ---- parameter records -----------------------------------------------------

void update_mc_from_param(Panel& p) {
  // The file's values first; the detector handling and the header of the
  // first image come after, when type, suffix and geometry are known.
  for (const McRow& r : mc_pwids) {
    // A missing record leaves its field as it is. For the others the flag is raised, so that
    // mc_update_text formats the loaded text and records it as the last accepted one.
    if (!p.has_tag(r.tag)) continue;
    p.set_text(Dlg::mc, r.id, underscores_to_blanks(p.value_of(r.tag), 32));
    p.mc.needupdate[static_cast<size_t>(r.id)] = 1;
    mc_update_text(p, r.id);
  }
  struct Choice {
    const char* tag;
    int* var;
    int ids[2];
  } choices[] = {{"Spindle_dir", &p.mc.rotdir, {15, 16}}, {"Spindle_vert", &p.mc.vert, {18, 19}}};
  for (const Choice& c : choices) {
    if (p.has_tag(c.tag))
      if (auto v = leading_int(p.value_of(c.tag))) *c.var = static_cast<int>(*v);
    for (int i = 0; i < 2; ++i) p.ui.set_toggle(Dlg::mc, c.ids[i], *c.var == i);
  }
  p.ui.set_toggle(Dlg::mc, 22, true);
  p.ui.set_toggle(Dlg::mc, 23, false);
  p.ui.set_toggle(Dlg::mc, 24, false);
  p.mc.coord_system = 0;
  mc_display_coord(p);
  if (!p.text(Dlg::mc, 33).empty()) {
    update_det_params(p);
  } else {
    // Fallback without a detector type: the geometry comes from the fields alone. A single
    // dimension or pixel size serves both axes, so 2048 with an empty partner becomes 2048 by
    // 2048, and a pixel size under 0.00001 counts as missing.
    p.mc.detector = 0;
    auto ival = [&](int id) {
      return static_cast<int>(leading_int(p.text(Dlg::mc, id)).value_or(0));
    };
    auto fval = [&](int id) {
      return static_cast<float>(leading_real(p.text(Dlg::mc, id)).value_or(0));
    };
    p.mc.npixslow = ival(54);
    p.mc.npixfast = ival(55);
    p.mc.rasterslow = fval(56);
    p.mc.rasterfast = fval(57);
    if (p.mc.npixslow == 0) p.mc.npixslow = p.mc.npixfast;
    if (p.mc.npixfast == 0) p.mc.npixfast = p.mc.npixslow;
    if (p.mc.rasterslow < 0.00001f) p.mc.rasterslow = p.mc.rasterfast;
    if (p.mc.rasterfast < 0.00001f) p.mc.rasterfast = p.mc.rasterslow;
    if (empty_field(p, 58)) p.set_text(Dlg::mc, 58, "upper right");
    if (empty_field(p, 66)) p.set_text(Dlg::mc, 66, "horizontal");
    if (empty_field(p, 72)) p.set_text(Dlg::mc, 72, "unsigned 2-byte integer");
    if (empty_field(p, 79)) p.set_text(Dlg::mc, 79, "0");
    if (empty_field(p, 80)) p.set_text(Dlg::mc, 80, "img");
  }
  set_clean(p, 54, fmt("%d", p.mc.npixslow));
  set_clean(p, 55, fmt("%d", p.mc.npixfast));
  set_clean(p, 56, fmt("%7.4f", static_cast<double>(p.mc.rasterslow)));
  set_clean(p, 57, fmt("%7.4f", static_cast<double>(p.mc.rasterfast)));
  // Comes last because filling a beam field needs the detector code, pixel counts and pixel sizes
  // set above. Only fields whose record is present but which are empty are filled.
  for (const McRow& r : mc_pwids)
    if (p.has_tag(r.tag) && r.format && empty_field(p, r.id)) mc_process_activate(p, r.id);
}

void update_param_from_mc(Panel& p) {
  // Text typed in the mm or pixel pair is converted into 3 and 4 first, since only those two are
  // saved as Beam_X and Beam_Y.
  if (p.ui.toggle(Dlg::mc, 23)) {
    mc_process_activate(p, 25);
    mc_process_activate(p, 26);
  } else if (p.ui.toggle(Dlg::mc, 24)) {
    mc_process_activate(p, 27);
    mc_process_activate(p, 28);
  }
  for (const McRow& r : mc_pwids) {
    // Settles the field, and fills it if need be, before it is stored. Blanks become underscores,
    // so "upper left" is saved as upper_left, and update_mc_from_param turns them back.
    mc_process_activate(p, r.id);
    p.set_value(r.tag, blanks_to_underscores(p.text(Dlg::mc, r.id)));
  }
  p.set_value("Spindle_dir", std::to_string(p.mc.rotdir));
  p.set_value("Spindle_vert", std::to_string(p.mc.vert));
}

double mc_get_wavelength(Panel& p) { return num(p, Dlg::mc, 10); }
double mc_get_distance(Panel& p) { return num(p, Dlg::mc, 8); }
double mc_get_xcen(Panel& p) { return num(p, Dlg::mc, 3); }
double mc_get_ycen(Panel& p) { return num(p, Dlg::mc, 4); }

// Reads two values from ab. With ab[1] under 0.00001 only ab[0] is used, in field 18 of the main
// dialog; otherwise the order is crossed: ab[1] goes to Div_H and ab[0] to Div_V.
void mc_set_dive(Panel& p, const float* ab) {
  if (ab[1] < 0.00001f) {
    p.set_text(Dlg::kyg, 18, fmt("%7.3f", static_cast<double>(ab[0])));
  } else {
    p.set_text(Dlg::mc, 12, fmt("%7.3f", static_cast<double>(ab[1])));
    p.set_text(Dlg::mc, 13, fmt("%7.3f", static_cast<double>(ab[0])));
  }
}

void mc_set_camcon(Panel& p, double x, double y, double dist) {
  p.set_text(Dlg::mc, 3, fmt("%7.3f", static_cast<double>(static_cast<float>(x))));
  p.set_text(Dlg::mc, 4, fmt("%7.3f", static_cast<double>(static_cast<float>(y))));
  p.set_text(Dlg::mc, 8, fmt("%7.3f", static_cast<double>(static_cast<float>(dist))));
  mc_display_coord(p);
}

// ---- detector types ----------------------------------------------------------

void update_det_params(Panel& p) {
  McState& m = p.mc;
  const std::string type = p.text(Dlg::mc, 33);
  m.detector = 0;
  for (int i = 0; i < 7; ++i)
    if (type == det_names[i]) m.detector = i + 1;
  // The lengths are taken before any default is filled in; a 0 marks a field that may receive the
  // detector's default further down.
  const int l58 = static_cast<int>(p.text(Dlg::mc, 58).size()),
            l66 = static_cast<int>(p.text(Dlg::mc, 66).size()),
            l72 = static_cast<int>(p.text(Dlg::mc, 72).size()),
            l80 = static_cast<int>(p.text(Dlg::mc, 80).size());
  float r = 0;
  if (check_header(p, l58, l66, l72, l80, 0, &r) != 1) {
    auto ival = [&](Dlg d, int id) {
      return static_cast<int>(leading_int(p.text(d, id)).value_or(0));
    };
    auto fval = [&](Dlg d, int id) {
      return static_cast<float>(leading_real(p.text(d, id)).value_or(0));
    };
    m.npixslow = ival(Dlg::mc, 54);
    m.npixfast = ival(Dlg::mc, 55);
    m.rasterslow = fval(Dlg::mc, 56);
    m.rasterfast = fval(Dlg::mc, 57);
    m.headerbytes = ival(Dlg::mc, 79);
    m.gain = fval(Dlg::vq, 16);
    m.overload = ival(Dlg::vq, 30);
    if (m.npixslow == 0) m.npixslow = m.npixfast;
    if (m.npixfast == 0) m.npixfast = m.npixslow;
    if (m.rasterslow < 0.00001f) m.rasterslow = m.rasterfast;
    if (m.rasterfast < 0.00001f) m.rasterfast = m.rasterslow;
    struct Def {
      int slow, fast;
      float ss, sf;
      int header, overload;
      float gain;
      const char *org, *fast_dir, *dtype, *suffix;
    };
    static const Def defs[6] = {
        {2304, 2304, 0.0816f, 0.0816f, 512, 65500, 0.5f, "upper right", "horizontal",
         "unsigned 2-byte integer", "img"},
        {1024, 1024, 0.0819f, 0.0819f, 4096, 60000, 0.3f, "upper left", "horizontal",
         "unsigned 2-byte integer", "tif"},
        {2560, 2048, 0.1f, 0.0995f, 0, 9910, 1.0f, "lower right", "horizontal", "Fuji 10-bit",
         "img"},
        {1900, 2048, 0.105f, 0.1017f, 4096, 250000, 5.0f, "lower right", "horizontal",
         "unsigned 2-byte integer", "osc"},
        {2000, 2000, 0.15f, 0.15f, 4000, 150000, 1.0f, "lower right", "vertical",
         "unsigned 2-byte integer", "image"},
        {2048, 2048, 0.064447f, 0.064447f, 4096, 65500, 1.0f, "upper right", "horizontal",
         "unsigned 2-byte integer", "img"},
    };
    if (m.detector >= 1 && m.detector <= 6) {
      const Def& d = defs[m.detector - 1];
      // These two detectors have two formats each, and either the pixel count or the pixel size
      // settles the other. For code 1 a size of 0.0707 gives 1152 pixels and 0.0816 gives 2304;
      // for code 2, 2048 pixels give 0.04095. The comparison allows 0.001, which spans the small
      // gap between A and A_size. If neither is known, the cB format is taken.
      if (m.detector == 1 || m.detector == 2) {
        const float A = m.detector == 1 ? 0.0707f : 0.0409f;
        const float A_size = m.detector == 1 ? 0.0707f : 0.04095f;
        const float B = m.detector == 1 ? 0.0816f : 0.0819f;
        const int cA = m.detector == 1 ? 1152 : 2048, cB = m.detector == 1 ? 2304 : 1024;
        if (m.npixslow == 0 && m.rasterslow > 0.001f)
          m.npixslow = m.npixfast = std::fabs(m.rasterslow - A) < 0.001f ? cA : cB;
        if (m.rasterslow < 0.001f && m.npixslow > 0)
          m.rasterslow = m.rasterfast = m.npixslow == cA ? A_size : B;
        if (m.npixslow == 0) {
          m.npixslow = m.npixfast = cB;
          m.rasterslow = m.rasterfast = B;
        }
      } else {
        // Count and size are defaulted separately, but both axes are replaced together, since they
        // can differ: code 3 has 2560 by 2048.
        if (m.npixslow == 0) {
          m.npixslow = d.slow;
          m.npixfast = d.fast;
        }
        if (m.rasterslow < 0.001f) {
          m.rasterslow = d.ss;
          m.rasterfast = d.sf;
        }
      }
      if (m.headerbytes == 0 && d.header) m.headerbytes = d.header;
      if (m.overload == 0) m.overload = m.detector == 2 && m.npixslow == 2048 ? 15000 : d.overload;
      if (m.gain == 0.0f) m.gain = d.gain;
      if (l58 == 0) p.set_text(Dlg::mc, 58, d.org);
      if (l66 == 0) p.set_text(Dlg::mc, 66, d.fast_dir);
      if (l72 == 0) p.set_text(Dlg::mc, 72, d.dtype);
      if (l80 == 0) p.set_text(Dlg::mc, 80, d.suffix);
    }
  }
  // Show each value in its plausible range, else read the field back.
  auto show_int = [&](Dlg d, int id, int& v, int lo, int hi) {
    // Both ends belong to the range. Outside it the field is not written and its number, if it has
    // one, replaces v: a header size of 0 for code 3 is thus not shown, and an empty field 79
    // stays empty.
    if (v >= lo && v <= hi)
      p.set_text(d, id, fmt("%d", v));
    else if (auto x = leading_int(p.text(d, id)))
      v = static_cast<int>(*x);
  };
  auto show_real = [&](Dlg d, int id, float& v, const char* f) {
    if (v > 0.001f && v < 5.0f)
      p.set_text(d, id, fmt(f, static_cast<double>(v)));
    else if (auto x = leading_real(p.text(d, id)))
      v = static_cast<float>(*x);
  };
  show_int(Dlg::mc, 54, m.npixslow, 501, 4999);
  show_int(Dlg::mc, 55, m.npixfast, 501, 4999);
  show_real(Dlg::mc, 56, m.rasterslow, "%7.4f");
  show_real(Dlg::mc, 57, m.rasterfast, "%7.4f");
  show_int(Dlg::mc, 79, m.headerbytes, 501, 9999);
  show_int(Dlg::vq, 30, m.overload, 501, 199999);
  show_real(Dlg::vq, 16, m.gain, "%6.3f");
  // The defaults are 8 pixels wide, so 0.15 mm gives 1.200. They come after show_real, which may
  // still change the pixel sizes, and a field already filled is kept.
  if (p.text(Dlg::vq, 17).empty())
    p.set_text(Dlg::vq, 17, fmt("%5.3f", static_cast<double>(8.0f * m.rasterslow)));
  if (p.text(Dlg::vq, 36).empty())
    p.set_text(Dlg::vq, 36, fmt("%5.3f", static_cast<double>(8.0f * m.rasterfast)));
}

}  // namespace kyg
