/*
 * Runs one interactive display session: VQZSPL prepares the window through session_entry, then
 * waits for the menu, the panel or the image and passes each input to its handler. Panel edits go
 * through session_panel_edit, clicks through session_click, and menu items through menu_id and
 * session_item. The handlers share the SessionState block, which outlives a call, so session_entry
 * must reset it first. A menu action ends the session by returning a mode for the caller; without
 * one the wait goes on.
 */
#include "session.hpp"

#include <algorithm>
#include <cmath>

#include "circles.hpp"
#include "dspgeom.hpp"
#include "layer.hpp"
#include "pattern.hpp"
#include "qmv/image.hpp"
#include "qmv/qmv.hpp"
#include "ravelt/control/keyword_input.hpp"
#include "ravelt/control/process_list.hpp"
#include "ravelt/control/wrsave.hpp"
#include "ravelt/core/errors.hpp"
#include "ravelt/core/keyline.hpp"
#include "ravelt/core/small.hpp"
#include "ravelt/geometry/blocks.hpp"
#include "ravelt/geometry/crystal.hpp"
#include "ravelt/geometry/oriset.hpp"
#include "ravelt/geometry/overlap.hpp"
#include "ravelt/geometry/spot_search_settings.hpp"
#include "ravelt/geometry/spotcom.hpp"
#include "ravelt/images/image_state.hpp"
#include "ravelt/images/scanner_settings.hpp"
#include "spots.hpp"
#include "startup.hpp"

namespace rav::display {

namespace {

// The session values of the panel from the program's blocks.
void take_values(core::Program& p, PanelValues& v) {
  const auto& o = p.block<geometry::Orient>();
  const auto& rot = p.block<geometry::RotPar>();
  const auto& film = p.block<geometry::FilmCon>();
  // The stored angles are converted at the middle of the rotation range, and session_panel_changes
  // converts edited ones back at the same phi, so both places must use one value. Lengths are
  // stored in 0.01 mm: XTOFD = 15000 shows as 150 mm.
  const float mid = 0.5f * (rot.PHIBEG + rot.PHIEND);
  geometry::Vec3 out{};
  geometry::MISINCPHI({o.PHIX, o.PHIY, o.PHIZ}, out, mid);
  v.missets = {out[0], out[1], out[2]};
  v.distance = film.XTOFD * 0.01f;
  v.swing = film.TWOTHETA;
  v.wavelength = rot.WAVELENGTH;
}

void boxes_off(core::Program& p) {
  VQZBOX(p, -1, "");
  VQZBX2(p, -1, "", "");
}

void term(core::Program& p, const std::string& line) {
  if (p.units.ONLINE) p.units.term_line(" " + line);
}

const char* const kLegend[] = {"Blue    Fully recorded reflections",
                               "Yellow  Partially recorded reflections",
                               "Red     Rejected spatial overlaps",
                               "Green   Rejected reflections (too wide)",
                               "Green cross (+)  overloaded reflection",
                               "Blue cross  (+)  reflection outside scanned area",
                               "Red cross   (+)  bad spot"};

void backstop_lines(core::Program& p) {
  term(p, "The red circle denotes the region behind the backstop shadow");
  term(p, "(Use BACKSTOP keyword to set this.)");
}

// The colour legend of the predicted pattern on the terminal.
void legend(core::Program& p, int mode, bool image_display) {
  if (image_display) {
    if (p.block<geometry::ScanPar>().RMIN > 0.0f) backstop_lines(p);
    return;
  }
  term(p, "In the display of predicted spots, the colour code is:");
  for (int i = 0; i < (mode == 5 ? 7 : 5); ++i) term(p, kLegend[i]);
  if (mode != 5) backstop_lines(p);
}

}  // namespace

// The index is the menu position less 1, and menu_id turns the position into an action, so moving
// a text changes what it does. Positions 16 to 19 must match the processing menu, because menu_id
// gives them the same id in both.
const std::array<std::string, MENU_ITEMS>& main_menu_items() {
  static const std::array<std::string, MENU_ITEMS> items{
      "Read image", "Find spots",       "Edit spots", "Save spots",    "Clear spots",
      "Select images", "Autoindex",     "Predict",    "Clear prediction", "Adjust",
      "Refine cell",   "Integrate",     "Strategy",   "Keyword input", "Find hkl",
      "Pick",          "Measure cell",  "Circles",    "Fit circles"};
  return items;
}

std::array<std::string, MENU_ITEMS> processing_menu_items(int mode) {
  return {"Predict", "Clear prediction", "Adjust", "Auto-refine", "Continue", "Find hkl",
          "Read spot list", "", mode == 5 ? "Bad spots" : "", "", "Abort", "", "", "", "",
          "Pick", "Measure cell", "Circles", "Fit circles"};
}

// Positions from 16 have one id for both menus; below that the image display adds 100. Position 8
// is 108, Predict, in the image display, but it is blank in a processing run and so gives 0, no
// action.
int menu_id(bool image_display, int pos, int /*mode*/, const std::string& text) {
  if (pos < 1 || pos > MENU_ITEMS) return 0;
  if (pos >= 16) return pos;
  if (image_display) return 100 + pos;
  if (trimmed(text).empty()) return 0;  // a blank item has no action
  return pos;
}

// ---- dialog helpers ---------------------------------------------------------

std::string ask(core::Program& p, std::string_view prompt) {
  p.block<core::Dialogs>().asked.emplace_back(prompt);
  VQZTXT(p, prompt, 0);
  std::string a;
  VQZRDS(p, a);
  return std::string(trimmed(a));
}

// Looks only at the first letter: "yes" gives Y and an empty reply gives def. Another letter comes
// back in upper case, so a caller that compares with Y takes it as a refusal.
char yes_no(core::Program& p, std::string_view prompt, char def) {
  const std::string a = ask(p, prompt);
  const auto first = a.find_first_not_of(' ');
  if (first == std::string::npos) return def;
  return static_cast<char>(std::toupper(static_cast<unsigned char>(a[first])));
}

std::string left(const std::string& field) {
  std::string t = field;
  int len = 0;
  core::LJUST(t, len);
  return t.substr(0, static_cast<std::size_t>(len));
}

// NaN gives 0, and values beyond 1e9, infinity included, are cut to it, since converting an
// out-of-range value to int is undefined. nearest follows the current rounding mode, by default
// ties to even, so 2.5 gives 2 and 3.5 gives 4; otherwise the fraction is dropped and -2.7 gives
// -2.
int whole(float v, bool nearest) {
  if (std::isnan(v)) return 0;
  const double d = nearest ? std::nearbyint(static_cast<double>(v)) : std::trunc(static_cast<double>(v));
  constexpr double kLimit = 1e9;  // sums and differences of two such values still fit an int
  return static_cast<int>(std::clamp(d, -kLimit, kLimit));
}

core::Tokens tokens_of(const std::string& answer) {
  core::Tokens t;
  t.LINE = answer;
  core::LINETOK(t.LINE, t, core::LINELEN);
  return t;
}

void show_menu(core::Program& p) {
  auto& ss = p.block<SessionState>();
  VQZMNU(p, ss.image_display ? ss.main_items : ss.run_items, "EXIT");
}

// pos counts from 1 and is not checked, so the caller must keep it within MENU_ITEMS. The text is
// more than a label: in a processing run a blank one disables positions below 16, and
// session_entry reads the pick text at its next call to resume pick mode.
void set_item(core::Program& p, int pos, const std::string& text) {
  auto& ss = p.block<SessionState>();
  (ss.image_display ? ss.main_items : ss.run_items)[static_cast<size_t>(pos - 1)] = text;
  show_menu(p);
}

void waiting_box(core::Program& p) {
  VQZBOX(p, 0, p.run.TIMEOUTMODE ? "Waiting for input with timeout set" : "Waiting for input");
}

void backstop_circle(core::Program& p) {
  const auto& s = p.block<geometry::ScanPar>();
  const auto& d = p.block<geometry::DetPar>();
  const auto& sp = p.block<geometry::ScanPar>();
  // A centre of its own is used only when both coordinates are non-zero; if either is 0 the circle
  // goes round the beam centre.
  const bool centre = sp.RCENTRE[0] != 0.0f && sp.RCENTRE[1] != 0.0f;
  VQZDVC(p, B_BACKSTOP);
  DSPCIR(p, 0.01f * (centre ? sp.RCENTRE[0] : d.XCEN), 0.01f * (centre ? sp.RCENTRE[1] : d.YCEN),
         0.01f * s.RMIN, C_RED);
}

// Takes the resolution at the pixel halfway along x with y = 0. It depends on distance, swing and
// wavelength, so session_panel_changes calls it again after a parameter edit.
float circle_limit(core::Program& p) {
  const auto& rot = p.block<geometry::RotPar>();
  const auto& film = p.block<geometry::FilmCon>();
  const auto& pel = p.block<images::ImageState>().pel;
  return RESRAD(p, pel.NREC / 2, 0, film.XTOFD * 0.01f, film.TWOTHETA, rot.WAVELENGTH);
}

void draw_circles(core::Program& p) {
  auto& ss = p.block<SessionState>();
  if (!ss.circles || !ss.image_drawn) return;
  const auto& rot = p.block<geometry::RotPar>();
  const auto& film = p.block<geometry::FilmCon>();
  VQZDVC(p, B_CIRCLES);
  ss.notice.circles =
      VQZCIR(p, 4, ss.resolution_limit, film.XTOFD * 0.01f, film.TWOTHETA, rot.WAVELENGTH);
}

namespace {
// The callback given to PREDDSP has no argument for the program, so this pointer carries it to
// resolution_at. It is set just before PREDDSP and cleared after it; calling resolution_at at
// another time would dereference null, and two predictions must not overlap.
core::Program* resolution_program = nullptr;
float resolution_at(float x, float y, float D, float swing, float lambda) {
  return RESRAD(*resolution_program, static_cast<int>(x), static_cast<int>(y), D, swing, lambda);
}
}  // namespace

void predict_pattern(core::Program& p) {
  const auto& pel = p.block<images::ImageState>().pel;
  int err = 0;
  resolution_program = &p;  // the prediction asks for the resolution at the image's corners
  geometry::PREDDSP(p, 0, err, pel.NREC, pel.IYLEN, resolution_at);
  resolution_program = nullptr;
  if (err < 0)
    popup_ok(p, "More than" + core::strf("%6d", MAXDPREDS) +
                    " reflections generated.Recompile increasing parameter NREFLS.");
  p.block<SessionState>().params_changed = false;
}

// ---- entry ------------------------------------------------------------------

void session_entry(core::Program& p, SessionCall& c) {
  auto& ss = p.block<SessionState>();
  auto& dc = p.block<DispCom>();
  auto& ds = p.block<DisplayState>();
  const auto& pel = p.block<images::ImageState>().pel;
  const int mode = c.mode;
  // step 1: the rotation axis of the detector
  const float w = p.block<images::ScannerSettings>().OMEGA;
  ss.rotation_along_x = std::fabs(w) < 1.0f || std::fabs(std::fabs(w) - 180.0f) < 1.0f;
  // step 2: the modes of the last call are cleared
  ss.image_display = mode == 0 && p.run.IMAGEDISPLAY;
  ss.mode = mode;
  // A mode left on by the previous session would otherwise act on the first click of this one. The
  // menu texts are not reset here, which lets step 5 recognise a pick that was still active.
  ss.pick = ss.pick_window = false;
  ss.circles = false;
  ss.fitting = false;
  ss.fit_points.clear();
  ss.fit_in_use = 0;
  ss.measure = 0;
  ss.orders = 1;
  ss.notice.spacing = 0.0f;
  ss.adjust = false;
  ss.spot_edit = ss.spot_list_read = ss.bad_spot_edit = ss.spots_hidden = false;
  ss.params_changed = false;
  ss.prediction_shown = false;
  ss.box_found = ss.sep_found = false;
  ss.chain = false;
  const auto& rot = p.block<geometry::RotPar>();
  ss.osc = rot.PHIEND - rot.PHIBEG;
  p.block<PanelSettings>().VECSCALE = 1;
  // step 3
  auto& spot = p.block<geometry::SpotSearchSettings>();
  // Only an unset radius is filled in, with a twentieth of the image width in mm: 2000 pixels of
  // 0.1 mm give 10.
  if (spot.RMIN == 0.0f) spot.RMIN = pel.NREC * p.block<geometry::ScanPar>().PIXEL * 0.05f;
  // step 4
  ss.run_items[8] = mode == 5 ? "Bad spots" : "";
  // step 5: pick mode resumes
  if (ss.main_items[15].rfind("Can", 0) == 0 || ss.run_items[15].rfind("Can", 0) == 0) {
    ss.pick = ss.pick_window = true;
    (ss.image_display ? ss.main_items : ss.run_items)[15] = "Cancel pick";
  }
  // step 6: the spot and matrix file names of the image shown; the image
  // the IMAGE keyword brought is the first slot's (its number, phi)
  if (ss.image_display) {
    derived_names(p);
    auto& sl = p.block<geometry::SpotCom>();
    auto& slots = p.block<SlotState>();
    if (slots.NSLOTS == 1 && sl.NUMBER[1] == 0) {
      sl.NUMBER[1] = p.block<control::ProcessList>().IMAGENUM[1];
      slots.PHISTART[1] = rot.PHIBEG;
      slots.PHIMID[1] = sl.PHI[1] = 0.5f * (rot.PHIBEG + rot.PHIEND);
    }
  }
  // step 7
  legend(p, mode, ss.image_display);
  // step 8
  take_values(p, ss.values);
  if (ss.values.distance == 0.0f) {
    term(p, "*** WARNING ***");
    term(p, "Distance has not been set");
  }
  if (ss.values.wavelength == 0.0f) {
    term(p, "*** WARNING ***");
    term(p, "Wavelength has not been set");
  }
  // step 9
  if (!dc.WINDOWOPEN) {
    // The window is created only when none is open, so later calls reuse it. A new one has no
    // image yet, and clearing image_drawn holds back draw_circles until step 11 has set it again.
    DSPINI(p, 1, pel.NREC, pel.IYLEN);
    ss.image_drawn = false;
  }
  p.run.DISPACTIVE = true;
  // step 10
  ss.resolution_limit = circle_limit(p);
  show_menu(p);
  VQZPAR(p, ss.values);
  VQZNOT(p, ss.notice);
  flush_events();
  // step 11: the image (a new image gets its own contrast range)
  if (mode == 4 && dc.IMAGEOPEN && ds.DISPNAME == p.block<images::ImageState>().IMAGENAME) {
    // The image is already on display here, so it is not loaded again; the pattern is worked out
    // afresh only on the first call of a pass.
    if (c.first_of_pass) {
      predict_pattern(p);
    }
    VQZCVC(p);
  } else {
    if (p.block<images::ImageState>().IMAGENAME != ds.DISPNAME) ds.LOW = ds.HIGH = 0;
    DSPIMG(p);
  }
  ss.image_drawn = dc.IMAGEOPEN;
  // step 12
  if (ss.image_display) backstop_lines(p);
  backstop_circle(p);
  // step 13
  VQZDVC(p, B_PREDICTION);
  // Besides drawing the boxes this fills the positions that session_click searches, so it has to
  // come before the first wait for input.
  DSPPRD(p, mode);
  if (p.run.AFTERINT && mode == 5) {
    DSPVEC(p);
    DSPRFL(p);
  }
  // step 14
  ds.ZOOM = 0;
  flush_events();
  ss.chain = false;
}

// ---- panel edits and clicks -----------------------------------------------------

void session_panel_edit(core::Program& p, int mode) {
  PanelChanges ch;
  VQZPIN(p, p.block<SessionState>().values, mode, p.block<SessionState>().image_display, ch);
  session_panel_changes(p, mode, ch);
}

// Applies what one edit changed, in an order that matters: the circle limit is recomputed from the
// new parameters before draw_circles uses it. restart is taken over only from 0 upwards, so a
// negative value leaves an earlier request standing.
void session_panel_changes(core::Program& p, int mode, const PanelChanges& ch) {
  auto& ss = p.block<SessionState>();
  if (ch.restart >= 0) ss.restart = ch.restart;
  if (ch.ressource == 2) ss.resolution_from_panel = true;
  if (ch.refresh) VQZPAR(p, ss.values);
  if (ch.missets) {
    const auto& rot = p.block<geometry::RotPar>();
    auto& o = p.block<geometry::Orient>();
    geometry::Vec3 out{};
    geometry::PSITOPHI({ss.values.missets[0], ss.values.missets[1], ss.values.missets[2]}, out,
                       0.5f * (rot.PHIBEG + rot.PHIEND));
    o.PHIX = out[0];
    o.PHIY = out[1];
    o.PHIZ = out[2];
    VQZNOT(p, ss.notice);
  }
  // a beam moved in the panel is every pack's beam: the run set up next,
  // and the next image of a run, start from it
  if (ch.beam) pack_beams(p);
  if (ch.cell) {
    auto& x = p.block<geometry::Crystal>();
    bool positive = true;
    for (float v : x.CELL) positive = positive && v > 0.0f;
    // The matrices are rebuilt only when every cell value is above 0. While a new cell is being
    // entered row by row, a value still at 0 leaves them as they were.
    if (positive) {
      geometry::ORISET(p, 0, 1, 1, 0);
      x.AMATSET = true;
      x.UMATSET = false;
    }
  }
  if (ch.params) {
    ss.params_changed = true;
    ss.resolution_limit = circle_limit(p);
    VQZPAR(p, ss.values);
  }
  if (ch.vecscale || (ch.threshold && p.run.AFTERINT && mode == 5)) {
    VQZDVC(p, B_VECTORS);
    DSPVEC(p);
  }
  if (ch.params) draw_circles(p);
  if (ch.threshold && (ss.spot_list_read || ss.image_display)) {
    VQZCSY(p);
    DSPSPOT(p, 0);
  }
}

// Fills the notice from one click, then hands the click to the modes that are on. The statistics
// cover the dragged rectangle, or a single pixel for a plain click, while the nearest prediction
// is sought at the clicked pixel itself.
void session_click(core::Program& p, SessionCall& c) {
  auto& ss = p.block<SessionState>();
  VQZDVC(p, B_PICK);
  int x = 0, y = 0, x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  int st = qmv::qmv_image_getpix(H_IMAGE, x, y);
  if (st != 0) VQZERR(p, "VQZSPL: error", 1, st);
  st = qmv::qmv_image_getrect(H_IMAGE, x1, y1, x2, y2, 1, 2, 1);
  if (st != 0) VQZERR(p, "VQZSPL: error", 2, st);
  // A rectangle whose first corner differs from the clicked pixel in both x and y is replaced by
  // that pixel: a click at (500, 300) with a rectangle from (100, 100) becomes (500, 300) to (500,
  // 300).
  if (x != x1 && y != y1) {  // a click, not a dragged rectangle
    x1 = x2 = x;
    y1 = y2 = y;
  }
  // While adjusting, adjust_click sees the click first; when it returns false the statistics, the
  // search and the other modes are skipped.
  if (ss.adjust && !adjust_click(p, x1, y1)) return;
  Notice& n = ss.notice;
  n.px = x1;
  n.py = y1;
  DSPSTA(p, x1, y1, x2, y2, n.average, n.rms, n.npix);
  const auto& rot = p.block<geometry::RotPar>();
  const auto& film = p.block<geometry::FilmCon>();
  n.resolution = RESRAD(p, x1, y1, film.XTOFD * 0.01f, film.TWOTHETA, rot.WAVELENGTH);
  DSPNEA(p, x, y, n.record, n.reflection);
  n.intensities = c.mode == 5;
  // every mode that is on acts on the same click
  if (ss.bad_spot_edit) bad_spot_click(p);
  if (ss.spot_edit) DSPTOG(p, x, y);
  if (ss.add_spots) add_spot_click(p, x, y);
  if (ss.pick) {
    DSPPIK(p, x1, y1);
    ss.pick_window = true;
  }
  if (ss.measure > 0) measure_click(p, x1, y1);
  if (ss.fitting) fit_click(p, x1, y1);
  VQZNOT(p, n);
}

// ---- menu -------------------------------------------------------------------------

namespace {

// Runs the action of one menu id. A value ends the session and becomes the caller's mode; no value
// means wait for more input. Continue returns the present mode, a confirmed abort 99 and a
// confirmed auto-refine 1.
std::optional<int> item_action(core::Program& p, SessionCall& c, int id) {
  auto& ss = p.block<SessionState>();
  switch (id) {
    case ID_CONTINUE: return c.mode;
    case ID_ABORT: {
      VQZCIO(p, 0, 75, 4, 200, 200);
      VQZTXT(p, "Current operation will be aborted", 1);
      const char a = yes_no(p, "Do you really want to abort (Y) ?", 'Y');
      VQZCIO(p, 1, 0, 0, 0, 0);
      if (a == 'Y') return 99;
      return std::nullopt;
    }
    case ID_AUTO_REFINE:
      if (!c.first_image) {
        popup_ok(p, "Auto-refine can ONLY be used for the first image to be processed");
        return std::nullopt;
      }
      // In mode 5 the item acts like Continue and asks nothing.
      if (c.mode == 5) return c.mode;
      if (popup_two(p, "The display will remain, orientation refined and the image integrated",
                    "", "OK", "Cancel") == 1)
        return 1;
      return std::nullopt;
    case ID_READ_IMAGE: read_image(p, c); return std::nullopt;
    case ID_FIND_SPOTS: find_spots(p, c); return std::nullopt;
    case ID_EDIT_SPOTS: edit_spots(p); return std::nullopt;
    case ID_READ_SPOT_LIST: read_spot_list(p); return std::nullopt;
    case ID_SAVE_SPOTS: save_spots(p); return std::nullopt;
    case ID_CLEAR_SPOTS: clear_spots(p); return std::nullopt;
    case ID_SELECT_IMAGES: select_images(p); return std::nullopt;
    case ID_BAD_SPOTS:
      if (c.mode == 5) bad_spots(p);
      return std::nullopt;
    case ID_AUTOINDEX: autoindex(p, c); return std::nullopt;
    case ID_PREDICT: predict(p, c, true); return std::nullopt;
    case ID_PREDICT_RUN: predict(p, c, false); return std::nullopt;
    case ID_CLEAR_PREDICTION:
    case ID_CLEAR_PREDICTION_RUN: clear_prediction(p); return std::nullopt;
    case ID_ADJUST:
    case ID_ADJUST_RUN:
      if (c.mode != 5) adjust(p);
      return std::nullopt;
    case ID_FIND_HKL:
    case ID_FIND_HKL_RUN: find_hkl(p); return std::nullopt;
    case ID_REFINE_CELL: return refine_cell(p, c);
    case ID_INTEGRATE: return integrate(p, c);
    case ID_STRATEGY: return strategy(p);
    case ID_KEYWORD_INPUT: keyword_input(p, c); return std::nullopt;
    case ID_PICK: pick(p); return std::nullopt;
    case ID_MEASURE_CELL: measure_cell(p); return std::nullopt;
    case ID_CIRCLES: circles(p); return std::nullopt;
    case ID_FIT_CIRCLES: fit_circles(p); return std::nullopt;
    default: (void)ss; return std::nullopt;
  }
}

// The menu text of item `id`: what the questions of its action are about.
std::string item_subject(int id, int mode) {
  if (id >= ID_READ_IMAGE && id < ID_READ_IMAGE + MENU_ITEMS)
    return main_menu_items()[static_cast<size_t>(id - ID_READ_IMAGE)];
  if (id >= 1 && id <= MENU_ITEMS) return processing_menu_items(mode)[static_cast<size_t>(id - 1)];
  return {};
}

}  // namespace

std::optional<int> session_item(core::Program& p, SessionCall& c, int id) {
  // text window 1 is titled with the action asking in it
  text_window_subject(p, item_subject(id, c.mode));
  const std::optional<int> r = item_action(p, c, id);
  // a window the action left open (a run's questions) keeps its title
  if (!p.block<DispCom>().TEXT1OPEN) p.block<DispCom>().TEXT1SUBJECT.clear();
  return r;
}

// Returns false only when the user declines, and does so before DSPDEL, so the display stays open
// for the loop to go on. Without PROMPTS nothing is asked and the display closes at once.
// Parameters saved on the way stay saved even when the exit is then declined.
bool session_exit(core::Program& p) {
  auto& ss = p.block<SessionState>();
  auto& in = p.block<control::KeywordInput>();
  if (p.run.PROMPTS) {
    text_window_subject(p, "Exit");
    VQZCIO(p, 0, 72, 6, 200, 200);
    VQZTXT(p, "WARNING, the image display will be closed.", 1);
    if (yes_no(p, "Do you want to save the current parameters ? (Y)", 'Y') == 'Y') {
      const auto& set = p.block<images::ImageState>().set;
      // The default joins the identifier and the number text, for example lys_001.sav. An empty
      // reply keeps it, and a reply of more than 70 characters is asked for again.
      std::string name = set.IDENT + "_" + in.NUMBERTEXT + ".sav";
      for (;;) {
        const std::string a = ask(p, "Name of save file (" + name + ") :");
        if (a.size() > 70) {
          VQZTXT(p, "Too many characters (max 70)", 1);
          continue;
        }
        if (!a.empty()) name = a;
        break;
      }
      VQZTXT(p, "This file can be used as input to a processing job.", 1);
      in.SAVEFILE = name;
      control::WRSAVE(p);
    }
    if (!ss.image_display)
      VQZTXT(p, "Use the \"Continue\" option to keep display open during processing", 1);
    const char a = yes_no(p, "Do you want to exit (Y):", 'Y');
    VQZCIO(p, 1, 0, 0, 0, 0);
    p.block<DispCom>().TEXT1SUBJECT.clear();
    if (a != 'Y') return false;
  }
  DSPDEL(p);
  p.run.DISPREQ = false;
  if (ss.image_display) {
    auto& rot = p.block<geometry::RotPar>();
    // Only the image display clears the rotation range, the DX, DY and DK lists and the run
    // counters, so that later input does not start from its values; after a processing session
    // they are left alone.
    rot.PHIBEG = rot.PHIEND = 0.0f;
    p.block<DisplayArrays>().DX.clear();
    p.block<DisplayArrays>().DY.clear();
    p.block<DisplayArrays>().DK.clear();
    p.run.NSEG = 0;
    p.run.NRUN = 0;  // the keyword input after the display counts its RUN lines afresh
  }
  return true;
}

// ---- the loop -----------------------------------------------------------------------

void VQZSPL(core::Program& p, int& mode, bool& first_image, int& request, int& first_pack,
            bool& first_of_pass) {
  SessionCall c{mode, first_image, request, first_pack, first_of_pass};
  auto& dc = p.block<DispCom>();
  auto& ss = p.block<SessionState>();
  session_entry(p, c);
  // The outer loop puts the waiting box back and the inner one waits. A break therefore shows the
  // box again, while the continue after a panel edit goes on waiting without it.
  for (;;) {
    waiting_box(p);
    for (;;) {
      int handles[3] = {H_MENU, H_PANEL, H_IMAGE};
      const int n = dc.IMAGEOPEN && ss.image_drawn ? 3 : 2;
      int got = 0;
      if (p.run.TIMEOUTMODE) {
        const float t = p.block<control::KeywordInput>().TIME;
        // TIME is in seconds: 2.5 gives 2500 ms, and 0 is raised to 1 ms.
        const int ms = std::max(1, static_cast<int>(t * 1000.0f));
        got = qmv::qmv_wait_input_timeout(n, handles, ms, 0, nullptr);
      } else {
        got = qmv::qmv_wait_input(n, handles);
      }
      if (got < 0) {  // the time-out
        boxes_off(p);
        flush_events();
        // In a processing run a time-out ends the session without assigning mode, so the caller
        // can carry on unattended. In the image display the time-out is switched off instead, and
        // the next wait has no limit.
        if (!ss.image_display) return;
        p.run.TIMEOUTMODE = false;
        VQZPTI(p, H_PANEL, 1, 2, "Timeout mode", 48, " ");
        break;
      }
      if (got == H_PANEL) {
        boxes_off(p);
        session_panel_edit(p, mode);
        continue;  // the status box is not shown again
      }
      if (got == H_IMAGE) {
        boxes_off(p);
        session_click(p, c);
        break;
      }
      if (got == H_MENU) {
        boxes_off(p);
        int item = 0, exit = 0;
        qmv::qmv_menu_area_getitem(H_MENU, item, exit);
        if (exit > 0) {
          if (session_exit(p)) return;
          break;
        }
        // The current texts are used rather than the initial lists, because set_item may have
        // changed them and menu_id treats a blank one as no action.
        const auto& items = ss.image_display ? ss.main_items : ss.run_items;
        const int id = item >= 1 && item <= MENU_ITEMS
                           ? menu_id(ss.image_display, item, mode,
                                     items[static_cast<size_t>(item - 1)])
                           : 0;
        if (id != 0) {
          if (const auto out = session_item(p, c, id)) {
            // mode is a reference to the caller's variable, so the action's result reaches the
            // caller here; the returns after a time-out and after EXIT assign nothing to it.
            mode = *out;
            return;
          }
        }
        VQZNOT(p, ss.notice);
        break;
      }
      // 0 or an object not listed: wait again
    }
  }
}

}  // namespace rav::display
