/*
 * Shows the processing parameters as a table of numbered rows and carries an edited row back into
 * the program's state. VQZPAR creates or refreshes the table, taking number texts from
 * panel_value; VQZPIN fetches one edit and hands it to apply_panel_edit, which checks it, stores
 * it and reports in PanelChanges what the caller has to act on. The item number ties everything
 * together: it indexes kRows and selects the case in row_number, switch_value and
 * apply_panel_edit, so a moved row must be moved in all of them. Shown and stored units often
 * differ, and each conversion in row_number has its inverse in apply_panel_edit.
 */
#include "panel.hpp"

#include <cmath>
#include <cstdio>

#include "layer.hpp"
#include "qmv/qmv.hpp"
#include "ravelt/control/keyword_input.hpp"
#include "ravelt/core/errors.hpp"
#include "ravelt/core/keyline.hpp"
#include "ravelt/core/run_derived.hpp"
#include "ravelt/geometry/blocks.hpp"
#include "ravelt/geometry/crystal.hpp"
#include "ravelt/geometry/integration_settings.hpp"
#include "ravelt/geometry/spot_search_settings.hpp"
#include "ravelt/geometry/spotcom.hpp"
#include "ravelt/images/image_state.hpp"

namespace rav::display {

namespace {

constexpr double kDtor = 0.017453292519943295;
constexpr double kPi = 3.14159265358979323846;

// How a row is shown and edited: f2, f3 and f4 are numbers with that many decimals, i7 is an
// integer, and a header has a label but no value. sw12 and sw34 are switches using the choices 1/2
// and 3/4 of VQZPTI. Rows of kind none are never sent to the panel and ignore edits.
enum class Kind { f2, f3, f4, i7, header, sw12, sw34, none };

struct Row {
  const char* label;
  Kind kind;
};

// Rows 1 to 50 (index 0 unused); "none" rows stay empty.
const Row kRows[PANEL_ROWS + 1] = {
    {"", Kind::none},
    {"a       :", Kind::f2},          {"b       :", Kind::f2},
    {"c       :", Kind::f2},          {"alpha   :", Kind::f2},
    {"beta    :", Kind::f2},          {"gamma   :", Kind::f2},
    {"PsiX    :", Kind::f2},          {"PsiY    :", Kind::f2},
    {"PsiZ    :", Kind::f2},          {"Mosaic  :", Kind::f3},
    {"Divh    :", Kind::f3},          {"Divv    :", Kind::f3},
    {"Lambda  :", Kind::f3},          {"Distance:", Kind::f2},
    {"Beam X  :", Kind::f2},          {"     Y  :", Kind::f2},
    {"CCOMEGA  :", Kind::f3},         {"ROFF    :", Kind::f2},
    {"TOFF    :", Kind::f2},          {"YSCAL   :", Kind::f4},
    {"Pick area: X:", Kind::i7},      {"           Y:", Kind::i7},
    {"Int threshold:", Kind::i7},     {"Vector scale", Kind::i7},
    {"Two theta", Kind::f2},          {"Resolution", Kind::f2},
    {"*SPOT SEARCH*", Kind::header},  {"Threshold", Kind::f2},
    {"Rmin", Kind::f2},               {"Rmax", Kind::f2},
    {"X offset", Kind::f2},           {"Y offset", Kind::f2},
    {"Min X size", Kind::f2},         {"Max X size", Kind::f2},
    {"Min Y size", Kind::f2},         {"Max Y size", Kind::f2},
    {"Min no of pix", Kind::i7},      {"X splitting", Kind::f2},
    {"Y splitting", Kind::f2},        {"*AUTOINDEXING*", Kind::header},
    {"Min I/sig(I):", Kind::i7},      {"", Kind::none},
    {"Prompts", Kind::sw12},          {"Update display:", Kind::header},
    {"After refinement", Kind::sw34}, {"After integration", Kind::sw34},
    {"", Kind::none},                 {"Timeout mode", Kind::sw12},
    {"", Kind::none},                 {"", Kind::none},
};

// Blocks the panel reads and writes.
struct Blocks {
  // These are references, so an assignment through Blocks changes the program's shared state at
  // once.
  geometry::Crystal& x;
  geometry::Orient& o;
  geometry::RotPar& rot;
  geometry::DetPar& det;
  geometry::FilmCon& film;
  geometry::ScanPar& scan;
  geometry::SpotSearchSettings& spot;
  geometry::SpotCom& spots;
  PanelSettings& ps;
  core::RunState& run;
  explicit Blocks(core::Program& p)
      : x(p.block<geometry::Crystal>()),
        o(p.block<geometry::Orient>()),
        rot(p.block<geometry::RotPar>()),
        det(p.block<geometry::DetPar>()),
        film(p.block<geometry::FilmCon>()),
        scan(p.block<geometry::ScanPar>()),
        spot(p.block<geometry::SpotSearchSettings>()),
        spots(p.block<geometry::SpotCom>()),
        ps(p.block<PanelSettings>()),
        run(p.run) {}
};

// CCOMEGA from the stored rotation pair, stored back.
float ccomega(Blocks& b) {
  // atan2 gives -pi to pi; negative angles are moved up a full turn, so -90 degrees becomes 270
  // before OMEGAF is taken off.
  double w = std::atan2(b.det.SINOM, b.det.COSOM);
  if (w < 0.0) w += 2.0 * kPi;
  const auto c = static_cast<float>((w - b.film.OMEGAF) / kDtor);
  // Merely showing row 17 therefore also refreshes CCOMEGA[0] from the rotation pair.
  b.film.CCOMEGA[0] = c;
  return c;
}

// Widths are stored as half widths in radians and shown as full widths in degrees: 0.002 is shown
// as 0.229.
double full_width(float half) { return 2.0 * half / kDtor; }

// The raw value of a numeric row.
double row_number(Blocks& b, const PanelValues& v, int item) {
  const auto& c = b.x.CELL;
  switch (item) {
    case 1: case 2: case 3: case 4: case 5: case 6: return c[static_cast<size_t>(item - 1)];
    case 7: case 8: case 9: return v.missets[static_cast<size_t>(item - 7)];
    case 10: return full_width(b.o.ETA);
    case 11: return full_width(b.o.DIVH);
    case 12: return full_width(b.o.DIVV);
    case 13: return b.rot.WAVELENGTH;
    // XTOFD is in hundredths of a millimetre and XTOFRA scales it: 20000 and 1.01 show 202.00.
    case 14: return b.film.XTOFD * b.det.XTOFRA * 0.01;
    case 15: {
      const double x = b.det.XCEN * 0.01;
      // With INVERTX the position counts from the opposite edge: 2000 records of 0.1 mm and an
      // XCEN of 9000 (90 mm) show 110.00.
      return b.scan.INVERTX ? b.scan.NREC * b.scan.PIXEL - x : x;
    }
    case 16: return b.det.YSCALE != 0.0f ? b.det.YCEN * 0.01 / b.det.YSCALE : 0.0;
    case 17: return ccomega(b);
    case 18: return b.det.ROFF * 0.01;
    case 19: return b.det.TOFF * 0.01;
    case 20: return b.det.YSCALE;
    // The X extent is the second element of PICKAREA and the Y extent the first; the edit stores
    // them in the same order.
    case 21: return b.ps.PICKAREA[1];
    case 22: return b.ps.PICKAREA[0];
    // Rows 23 and 41 show one and the same value, so an edit of either has to rewrite both.
    case 23: case 41: return b.spots.ISIGMIN;
    case 24: return b.ps.VECSCALE;
    case 25: return v.swing;
    // DSTMAX is wavelength over resolution, so the quotient gives the resolution back; an unset
    // limit shows 0.
    case 26: return b.o.DSTMAX > 0.0f ? b.rot.WAVELENGTH / b.o.DSTMAX : 0.0;
    case 28: return b.spot.THRESH;
    case 29: return b.spot.RMIN;
    case 30: return b.spot.RMAX;
    case 31: return b.spot.XOFFSET;
    case 32: return b.spot.YOFFSET;
    case 33: return b.spot.MINX;
    case 34: return b.spot.MAXX;
    case 35: return b.spot.MINY;
    case 36: return b.spot.MAXY;
    case 37: return b.spot.MINPIX;
    case 38: return b.spot.SPLITX;
    case 39: return b.spot.SPLITY;
    default: return 0.0;
  }
}

std::string format_row(Kind k, double v) {
  switch (k) {
    case Kind::f2: return fortran_f(v, 7, 2);
    case Kind::f3: return fortran_f(v, 7, 3);
    case Kind::f4: return fortran_f(v, 7, 4);
    // The cast drops decimals toward zero, it does not round.
    case Kind::i7: return fortran_i(static_cast<long>(v), 7);
    default: return " ";
  }
}

// Gives the choice number VQZPTI expects for a switch: on is the first state of its pair, off the
// second.
int toggle_state(Kind k, bool on) {
  if (k == Kind::sw12) return on ? 1 : 2;
  return on ? 3 : 4;
}

bool switch_value(const core::RunState& r, int item) {
  switch (item) {
    case 43: return r.PROMPTS;
    case 45: return r.AFTERREF;
    case 46: return r.AFTERINT;
    case 48: return r.TIMEOUTMODE;
    default: return false;
  }
}

// Writes the value of `item` back into its row.
void rewrite(core::Program& p, const PanelValues& v, int item) {
  // With the panel closed there is no row to write. The new value stays in the blocks, and VQZPAR
  // shows it when the panel opens.
  if (!p.block<DispCom>().PANELOPEN) return;
  // The text comes from the stored value, not from what was typed, so an accepted entry reappears
  // rounded and a refused one is replaced by the old value.
  const std::string t = panel_value(p, v, item);
  const int st = VQZPTI(p, H_PANEL, 0, 0, kRows[item].label, item, t);
  if (st != 0) VQZERR(p, "VQZPIN: Error", 1, st);
}

// Only shows the message. The old value returns through the rewrite at the end of
// apply_panel_edit, so a caller must leave its case with break, not return.
void reject(core::Program& p) { popup_ok(p, "Not a valid value, original value restored"); }

// Post-refinement residual limit after a change of the beam and mosaic model.
void rescale_residual(core::Program& p, double w_old, double w_new) {
  // The limit grows in proportion to the model width: 0.5 becomes 1.0 when the width doubles. An
  // old width of 0 allows no ratio, so the limit then restarts at 0.66 of the new width in
  // degrees.
  auto& d = p.block<core::RunDerived>();
  d.RESIDLIMIT = w_old > 0.0 ? static_cast<float>(d.RESIDLIMIT * w_new / w_old)
                             : static_cast<float>(0.66 * w_new / kDtor);
  p.block<geometry::GenPar>().FEWPARTIALS = false;
  p.block<geometry::GenPar>().WIDEPARTIALS = false;
}

// Mean of the two half divergences plus ETA, in radians. An edit needs it twice, before and after
// the field changes.
double model_width(const geometry::Orient& o) { return (o.DIVH + o.DIVV) / 2.0 + o.ETA; }

// Halves round away from zero: 2.5 gives 3 and -2.5 gives -3.
int nint(double v) { return static_cast<int>(std::lround(v)); }

// The cell constraints of the crystal system after item `item` was set.
void constrain_cell(Blocks& b, int item, std::vector<int>& changed) {
  // The caller has already stored the new value in CELL. Each length or angle copied from it is
  // added to `changed`, so that its row is rewritten as well.
  auto& c = b.x.CELL;
  const int sys = b.x.ISYS;
  auto set = [&](int k, float val) {
    c[static_cast<size_t>(k - 1)] = val;
    changed.push_back(k);
  };
  const float val = c[static_cast<size_t>(item - 1)];
  switch (item) {
    case 1:
      // ISYS 4 to 8 keep a and b equal, and 7 and 8 keep all three lengths equal. With ISYS 7,
      // setting a to 78.5 also sets b and c, and rows 1, 2 and 3 are rewritten.
      if (sys >= 4 && sys <= 8) set(2, val);
      if (sys == 7 || sys == 8) set(3, val);
      break;
    case 2:
      if (sys >= 4 && sys <= 8) set(1, val);
      if (sys == 7 || sys == 8) set(3, val);
      break;
    case 3:
      if (sys == 7 || sys == 8) {
        set(1, val);
        set(2, val);
      }
      break;
    case 4:
      // Only ISYS 8 ties the three angles together. Where an angle is fixed at 90 or 120,
      // angle_allowed has already refused anything else.
      if (sys == 8) {
        set(5, val);
        set(6, val);
      }
      break;
    case 5:
      if (sys == 8) {
        set(4, val);
        set(6, val);
      }
      break;
    case 6:
      if (sys == 8) {
        set(4, val);
        set(5, val);
      }
      break;
    default:
      break;
  }
}

// Tests a typed angle against the crystal system before it is stored. The comparisons are exact,
// which works because 90 and 120 have exact binary values: 90.01 is refused where 90 is required.
// ISYS 2 leaves only beta free.
bool angle_allowed(int sys, int item, double v) {
  if (v <= 0.0) return false;
  switch (item) {
    case 4: return !(sys >= 2 && sys <= 7) || v == 90.0;
    case 5: return !(sys >= 3 && sys <= 7) || v == 90.0;
    case 6:
      if (sys == 2 || sys == 3 || sys == 4 || sys == 7) return v == 90.0;
      if (sys == 5 || sys == 6) return v == 120.0;
      return true;
    default: return true;
  }
}

// The spot-search radius `n` pixels from the beam lies in the scanned area.
bool radius_inside(Blocks& b, int n) {
  // The beam position is cut to whole pixels. n carries the sign of the radius, so a negative one
  // is tested on the other side of the beam.
  const int bx = static_cast<int>(b.det.XCEN * 0.01 / b.scan.PIXEL);
  const int by = static_cast<int>(b.det.YCEN * 0.01 / b.scan.PIXEL);
  // With NREC 2000 and the beam at 1000, n = 900 passes, while 1100 and -1100 are refused. If
  // neither offset switch is set, any radius passes.
  if (b.spot.YOFFSW) return bx + n >= 1 && bx + n <= b.scan.NREC;
  if (b.spot.XOFFSW) return by + n >= 1 && by + n <= b.scan.IYLEN;
  return true;
}

}  // namespace

std::string fortran_f(double v, int w, int d) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%*.*f", w, d, v);
  std::string s(buf);
  // A number too wide for its field becomes asterisks, as in Fortran, so columns stay aligned:
  // 12345.678 in width 7 with 2 decimals needs 8 characters and gives seven asterisks.
  if (static_cast<int>(s.size()) > w) return std::string(static_cast<size_t>(w), '*');
  return s;
}

std::string fortran_i(long v, int w) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%*ld", w, v);
  std::string s(buf);
  if (static_cast<int>(s.size()) > w) return std::string(static_cast<size_t>(w), '*');
  return s;
}

std::string panel_value(core::Program& p, const PanelValues& v, int item) {
  // Keeps the index inside kRows. Row 17 also writes CCOMEGA[0], so this call is not purely a
  // read.
  if (item < 1 || item > PANEL_ROWS) return " ";
  Blocks b(p);
  return format_row(kRows[item].kind, row_number(b, v, item));
}

void VQZPAR(core::Program& p, const PanelValues& v) {
  auto& dc = p.block<DispCom>();
  // Noted once before the loop, because PANELOPEN is set only after all rows have been sent. A
  // failure never gets that far, since VQZERR does not return.
  const bool fresh = !dc.PANELOPEN;
  if (fresh) {
    const int st = qmv::qmv_param_table(H_PANEL, H_WINDOW, dc.PANX, dc.PANY, 1, 1, PANEL_ROWS, 17,
                                        7, 80, "Processing params", 17, 2, 0);
    if (st != 0) VQZERR(p, "VQZPAR: error", 1, st);
  }
  for (int item = 1; item <= PANEL_ROWS; ++item) {
    const Row& r = kRows[item];
    if (r.kind == Kind::none) continue;
    int st = 0;
    if (r.kind == Kind::sw12 || r.kind == Kind::sw34) {
      // Switches are sent only when the panel is created; a later call does not bring a switch
      // changed elsewhere up to date on the screen.
      if (fresh)
        st = VQZPTI(p, H_PANEL, 1, toggle_state(r.kind, switch_value(p.run, item)), r.label, item, " ");
    } else {
      st = VQZPTI(p, H_PANEL, fresh ? 1 : 0, 0, r.label, item, panel_value(p, v, item));
    }
    if (st != 0) VQZERR(p, "VQZPAR: ERROR ", 1, st);
  }
  dc.PANELOPEN = true;
}

// Only fetches the edit from the library; all checks and changes are in apply_panel_edit, which
// can equally be called with a PanelEdit filled in by other code.
void VQZPIN(core::Program& p, PanelValues& v, int mode, bool image_display, PanelChanges& ch) {
  PanelEdit e;
  char buf[81];
  qmv::qmv_param_table_getvalue(H_PANEL, e.item, buf, -80);
  e.text.assign(buf, 80);
  apply_panel_edit(p, v, mode, image_display, e, ch);
}

// Applies one edit: lock check, flags, switches, then the number. Only `cell`, `missets` and
// `refresh` are cleared on entry; the other members of `ch` keep what an earlier edit set, so a
// caller reusing it must clear them itself.
void apply_panel_edit(core::Program& p, PanelValues& v, int mode, bool image_display,
                      const PanelEdit& e, PanelChanges& ch) {
  // step 1
  ch.cell = ch.missets = ch.refresh = false;
  // step 2
  const int item = e.item;
  core::Tokens t;
  t.LINE = e.text;
  core::LINETOK(t.LINE, t, static_cast<int>(t.LINE.size()));
  // step 3: after integration only the display's own values may change
  static const int kUnlocked[] = {21, 22, 23, 24, 43, 45, 46, 47, 48};
  bool unlocked = false;
  for (int k : kUnlocked) unlocked = unlocked || k == item;
  // In modes 4 and 5 without the image display, other items are refused. This return skips the
  // write-back, so `refresh` asks the caller to restore the row.
  if ((mode == 4 || mode == 5) && !image_display && !unlocked) {
    popup_ok(p, "Only Threshold and Vector scale may be updated after integration");
    ch.refresh = true;
    return;
  }
  // Must come before kRows is indexed with the item.
  if (item < 1 || item > PANEL_ROWS) return;
  Blocks b(p);
  const Kind kind = kRows[item].kind;
  // the flags and modes these items set whether or not a number follows
  switch (item) {
    case 23: case 41: ch.threshold = true; break;
    case 24: ch.vecscale = true; break;
    // The two offset switches exclude each other, and radius_inside picks its direction from them;
    // touching an offset row therefore changes how Rmin and Rmax are tested.
    case 31: b.spot.XOFFSW = true; b.spot.YOFFSW = false; break;
    case 32: b.spot.YOFFSW = true; b.spot.XOFFSW = false; break;
    default: break;
  }
  // switches
  if (kind == Kind::sw12 || kind == Kind::sw34) {
    auto& r = b.run;
    // A switch flips whatever the text says. Returning here also avoids rewrite, which would send
    // the row as a text value instead of a toggle.
    if (item == 43) r.PROMPTS = !r.PROMPTS;
    if (item == 45) r.AFTERREF = !r.AFTERREF;
    if (item == 46) r.AFTERINT = !r.AFTERINT;
    if (item == 48) r.TIMEOUTMODE = !r.TIMEOUTMODE;
    return;
  }
  if (kind == Kind::header || kind == Kind::none) return;
  // step 4: a number is needed
  if (!core::KEYNUM(p.units, 1, 1, t)) return;
  // Tokens count from 1, so the first number typed is at index 1.
  const double val = t.VALUE[1];
  // Every case that ends with break has these rows rewritten from the stored values; that shows
  // linked rows and undoes refused entries.
  std::vector<int> rows{item};  // rows to write back
  auto& c = b.x.CELL;
  auto& in = p.block<control::KeywordInput>();
  auto& keys = p.block<images::ImageState>().keys;
  switch (item) {
    case 1: case 2: case 3: case 4: case 5: case 6: {
      const bool ok = item <= 3 ? val > 0.0 : angle_allowed(b.x.ISYS, item, val);
      if (!ok) {
        reject(p);
        break;
      }
      // Has to be stored first, because constrain_cell copies from CELL.
      c[static_cast<size_t>(item - 1)] = static_cast<float>(val);
      ch.params = ch.cell = true;
      constrain_cell(b, item, rows);
      break;
    }
    case 7: case 8: case 9:
      v.missets[static_cast<size_t>(item - 7)] = static_cast<float>(val);
      ch.params = ch.missets = true;
      break;
    case 10: case 11: case 12: {
      if (val < 0.0) {
        reject(p);
        break;
      }
      // Taken before the field changes, since rescale_residual needs the ratio of new to old
      // width.
      const double w_old = model_width(b.o);
      // Inverse of full_width: a typed 0.5 degrees is stored as 0.25 degrees in radians, about
      // 0.00436.
      const auto half = static_cast<float>(val / 2.0 * kDtor);
      (item == 10 ? b.o.ETA : item == 11 ? b.o.DIVH : b.o.DIVV) = half;
      rescale_residual(p, w_old, model_width(b.o));
      ch.params = true;
      break;
    }
    case 13:
      if (val <= 0.0) {
        reject(p);
        break;
      }
      // The wavelength is held in the panel values, in RotPar and in the image keys; all three are
      // set together so that they agree.
      v.wavelength = b.rot.WAVELENGTH = static_cast<float>(val);
      keys.WAVELENGTH = val;
      keys.WAVESET = 2;
      ch.params = true;
      break;
    case 14:
      if (val <= 0.0) {
        reject(p);
        v.distance = b.film.XTOFD * 0.01f;
        break;
      }
      v.distance = static_cast<float>(val);
      b.film.XTOFD = static_cast<float>(100.0 * val);
      keys.DIST = 100.0 * val;
      // XTOFD now holds the whole distance. A scale of 1.01 left in place would show a typed 200
      // as 202.00.
      b.det.XTOFRA = 1.0f;
      ch.params = ch.distance = true;
      break;
    case 15:
      if (val <= 0.0) {
        reject(p);
        break;
      }
      // Undoes the mirroring of row 15: with 2000 records of 0.1 mm, a typed 110 is stored as
      // 9000.
      b.det.XCEN = static_cast<float>(
          100.0 * (b.scan.INVERTX ? b.scan.NREC * b.scan.PIXEL - val : val));
      b.ps.BEAMXSET = true;
      // The beam counts as changed only once X and Y have both been entered, in either order. The
      // two flags stay set, so later each accepted edit of one coordinate is enough.
      if (b.ps.BEAMYSET) ch.beam = true;
      break;
    case 16:
      if (val <= 0.0) {
        reject(p);
        break;
      }
      b.det.YCEN = static_cast<float>(100.0 * val * b.det.YSCALE);
      b.ps.BEAMYSET = true;
      if (b.ps.BEAMXSET) ch.beam = true;
      break;
    case 17: {
      b.film.CCOMEGA[0] = static_cast<float>(val);
      const double w = val * kDtor + b.film.OMEGAF;
      // Row 17 is shown from this pair, not from the typed number: with OMEGAF 0, a typed -10
      // comes back as 350.00.
      b.det.COSOM = static_cast<float>(std::cos(w));
      b.det.SINOM = static_cast<float>(std::sin(w));
      break;
    }
    case 18: b.det.ROFF = static_cast<float>(100.0 * val); break;
    case 19: b.det.TOFF = static_cast<float>(100.0 * val); break;
    case 20:
      if (val <= 0.0) {
        reject(p);
        break;
      }
      b.det.YSCALE = static_cast<float>(val);
      break;
    case 21: case 22: {
      const long n = static_cast<long>(val);  // truncated toward zero
      // The test follows the truncation, so 50.9 is accepted as 50 and 0.9 is refused as 0.
      if (n < 1 || n > 50) {
        const char* m = item == 21 ? "*** Illegal value for pick area ***"
                                   : "*** illegal value for pick area ***";
        // The message is recorded even when the panel is closed and the library shows nothing.
        p.block<core::Dialogs>().asked.emplace_back(m);
        if (p.block<DispCom>().PANELOPEN) qmv::qmv_param_table_error(H_PANEL, item, m, 0);
        return;  // the library has put the old value back
      }
      b.ps.PICKAREA[item == 21 ? 1 : 0] = static_cast<int>(n);
      break;
    }
    case 23: case 41:
      b.spots.ISIGMIN = static_cast<int>(val);
      rows = {23, 41};
      break;
    case 24: b.ps.VECSCALE = static_cast<int>(val); break;
    case 25:
      v.swing = b.film.TWOTHETA = static_cast<float>(val);
      ch.params = true;
      break;
    case 26: {
      // the prediction limit is extended by the box from the resolution
      // at the distance: without a distance it cannot be set
      const double D = b.film.XTOFD;
      if (val <= 0.0 || D <= 0.0) {
        if (val > 0.0)
          popup_ok(p, "Set a positive distance first: the resolution limit needs it");
        else
          reject(p);
        break;
      }
      b.o.DSTMAX = b.o.DSTMAXS = static_cast<float>(b.rot.WAVELENGTH / val);
      in.RESSET = in.RESHIGHSET = true;
      in.RESHIGH = static_cast<float>(val);
      const auto& sep = p.block<geometry::IntegrationSettings>().raster.SEPARATION;
      // The margin added at the detector edge, in hundredths of a millimetre like D: twice the
      // larger spot separation, or 400 when no separation is set.
      double w = 2.0 * std::max(sep[0], sep[1]);
      if (w == 0.0) w = 400.0;
      // Capping at 1 keeps asin defined when the resolution is finer than half the wavelength.
      const double th = std::asin(std::min(1.0, b.o.DSTMAX / 2.0));
      // Goes from the angle to the radius on the detector, adds the margin and goes back to an
      // angle. Wavelength 1, resolution 2, D 20000 and w 400 give DSTMAX 0.5 and a DSTPL of about
      // 0.515.
      const double th2 = std::atan((std::tan(2.0 * th) * D + w) / D) / 2.0;
      b.o.DSTPL = static_cast<float>(2.0 * std::sin(th2));
      // DSTPL2 is the square of DSTPL and has to follow each change of it.
      b.o.DSTPL2 = b.o.DSTPL * b.o.DSTPL;
      ch.ressource = 2;
      ch.params = true;
      break;
    }
    case 28:
      // Thresholds below 1 are raised, not refused: a typed 0.2 is stored and shown as 1.00.
      b.spot.THRESH = static_cast<float>(std::max(1.0, val));
      b.spot.THRESHSET = true;
      ch.restart = 1;
      break;
    case 29: case 30: {
      // Rmin is rounded to the nearest pixel and Rmax cut toward zero: 123.6 pixels count as 124
      // for Rmin and 123 for Rmax.
      const int n = item == 29 ? nint(val / b.scan.PIXEL) : static_cast<int>(val / b.scan.PIXEL);
      if (radius_inside(b, n)) {
        (item == 29 ? b.spot.RMIN : b.spot.RMAX) = static_cast<float>(val);
      } else {
        popup_ok(p, item == 29 ? "Rmin too large, goes outside scanned area"
                               : "Rmax too large, goes outside scanned area");
      }
      // the other radius takes the sign of this one
      float& other = item == 29 ? b.spot.RMAX : b.spot.RMIN;
      const float self = item == 29 ? b.spot.RMIN : b.spot.RMAX;
      if (self < 0.0f) other = -std::fabs(other);
      if (self > 0.0f) other = std::fabs(other);
      rows.push_back(item == 29 ? 30 : 29);
      ch.restart = 0;
      break;
    }
    case 31: b.spot.XOFFSET = static_cast<float>(val); ch.restart = 0; break;
    case 32: b.spot.YOFFSET = static_cast<float>(val); ch.restart = 0; break;
    case 33: b.spot.MINX = static_cast<float>(val); ch.restart = 2; break;
    case 34: b.spot.MAXX = static_cast<float>(val); ch.restart = 2; break;
    case 35: b.spot.MINY = static_cast<float>(val); ch.restart = 2; break;
    case 36: b.spot.MAXY = static_cast<float>(val); ch.restart = 2; break;
    case 37: b.spot.MINPIX = static_cast<int>(val); ch.restart = 1; break;
    case 38: b.spot.SPLITX = static_cast<float>(val); ch.restart = 2; break;
    case 39: b.spot.SPLITY = static_cast<float>(val); ch.restart = 2; break;
    default: return;
  }
  // step 6
  for (int r : rows) rewrite(p, v, r);
}

}  // namespace rav::display
