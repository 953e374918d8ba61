#include "session.hpp"

#include <algorithm>
#include <cmath>

#include "dspgeom.hpp"
#include "qmv/image.hpp"
#include "layer.hpp"
#include "pattern.hpp"
#include "qmv/qmv.hpp"
#include "ravelt/geometry/blocks.hpp"
#include "ravelt/geometry/oriset.hpp"
#include "ravelt/images/image_state.hpp"
#include "spots.hpp"
#include "startup.hpp"

namespace rav::display {

namespace {

// The session values of the panel from the program's blocks.
void take_values(core::Program& p, PanelValues& v) {
  const auto& o = p.block<geometry::Orient>();
  const auto& rot = p.block<geometry::RotPar>();
  const auto& film = p.block<geometry::FilmCon>();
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

void backstop_circle(core::Program& p) {
  const auto& s = p.block<geometry::ScanPar>();
  const auto& d = p.block<geometry::DetPar>();
  const bool centre = s.RCENTRE[0] != 0.0f && s.RCENTRE[1] != 0.0f;
  VQZDVC(p, B_BACKSTOP);
  DSPCIR(p, 0.01f * (centre ? s.RCENTRE[0] : d.XCEN), 0.01f * (centre ? s.RCENTRE[1] : d.YCEN),
         0.01f * s.RMIN, C_RED);
}

}  // namespace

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

void session_entry(core::Program& p, int mode) {
  auto& ss = p.block<SessionState>();
  auto& dc = p.block<DispCom>();
  const auto& pel = p.block<images::ImageState>().pel;
  ss.image_display = mode == 0 && p.run.NPACK == 0;
  take_values(p, ss.values);
  if (!dc.WINDOWOPEN) {
    DSPINI(p, 1, pel.NREC, pel.IYLEN);
    ss.image_drawn = false;
  }
  p.run.DISPACTIVE = true;
  VQZMNU(p, ss.image_display ? main_menu_items() : processing_menu_items(mode), "EXIT");
  VQZPAR(p, ss.values);
  VQZNOT(p, ss.notice);
  flush_events();
  // a new image gets its own contrast range
  auto& ds = p.block<DisplayState>();
  if (p.block<images::ImageState>().IMAGENAME != ds.DISPNAME) ds.LOW = ds.HIGH = 0;
  DSPIMG(p);
  ss.image_drawn = dc.IMAGEOPEN;
  backstop_circle(p);
  VQZDVC(p, B_PREDICTION);
  DSPPRD(p, mode);
  if (p.block<PanelSettings>().AFTERINT && mode == 5) {
    DSPVEC(p);
    DSPRFL(p);
  }
  ds.ZOOM = 0;
  flush_events();
}

void session_panel_edit(core::Program& p, int mode) {
  auto& ss = p.block<SessionState>();
  PanelChanges ch;
  VQZPIN(p, ss.values, mode, ss.image_display, ch);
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
  if (ch.params) VQZPAR(p, ss.values);
  if (ch.threshold && ss.image_display) {
    VQZCSY(p);
    DSPSPOT(p, 0);
  }
}

void session_click(core::Program& p, int mode) {
  auto& ss = p.block<SessionState>();
  VQZDVC(p, B_PICK);
  int x = 0, y = 0, x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  int st = qmv::qmv_image_getpix(H_IMAGE, x, y);
  if (st != 0) VQZERR(p, "VQZSPL: error", 1, st);
  st = qmv::qmv_image_getrect(H_IMAGE, x1, y1, x2, y2, 1, 2, 1);
  if (st != 0) VQZERR(p, "VQZSPL: error", 2, st);
  if (x != x1 && y != y1) {  // a click, not a dragged rectangle
    x1 = x2 = x;
    y1 = y2 = y;
  }
  Notice& n = ss.notice;
  n.px = x1;
  n.py = y1;
  DSPSTA(p, x1, y1, x2, y2, n.average, n.rms, n.npix);
  const auto& rot = p.block<geometry::RotPar>();
  const auto& film = p.block<geometry::FilmCon>();
  n.resolution = RESRAD(p, x1, y1, film.XTOFD * 0.01f, film.TWOTHETA, rot.WAVELENGTH);
  DSPNEA(p, x, y, n.record, n.reflection);
  n.intensities = mode == 5;
  VQZNOT(p, n);
}

void VQZSPL(core::Program& p, int& mode, bool& /*first_image*/, int& /*request*/,
            int& /*first_pack*/, bool& /*first_of_pass*/) {
  auto& dc = p.block<DispCom>();
  session_entry(p, mode);
  for (;;) {
    VQZBOX(p, 0, p.block<PanelSettings>().TIMEOUT ? "Waiting for input with timeout set"
                                                  : "Waiting for input");
    int handles[3] = {H_MENU, H_PANEL, H_IMAGE};
    const int n = dc.IMAGEOPEN ? 3 : 2;
    const int got = qmv::qmv_wait_input(n, handles);
    if (got == H_PANEL) {
      boxes_off(p);
      session_panel_edit(p, mode);
    } else if (got == H_IMAGE) {
      boxes_off(p);
      session_click(p, mode);
    } else if (got == H_MENU) {
      boxes_off(p);
      int item = 0, exit = 0;
      qmv::qmv_menu_area_getitem(H_MENU, item, exit);
      if (exit > 0) {
        DSPDEL(p);
        p.run.DISPREQ = false;
        return;
      }
      VQZNOT(p, p.block<SessionState>().notice);
    }
  }
}

}  // namespace rav::display
