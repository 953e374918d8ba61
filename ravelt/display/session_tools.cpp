// The measuring tools of both menus: Pick, Measure cell, Circles and Fit
// circles. Each is a toggle shown by its own item text.
#include <cmath>
#include <cstdlib>

#include "circles.hpp"
#include "dspgeom.hpp"
#include "layer.hpp"
#include "ravelt/core/keyline.hpp"
#include "ravelt/geometry/blocks.hpp"
#include "session.hpp"
#include "startup.hpp"

namespace rav::display {

// The first call arms picking and the next one ends it. pick_window is tested separately because a
// pick may end with no window to deal with.
void pick(core::Program& p) {
  auto& ss = p.block<SessionState>();
  if (!ss.pick) {
    ss.pick = true;
    set_item(p, 16, "Cancel pick");
    return;
  }
  ss.pick = false;
  // Menu item 16 is element 15 of each array. Both arrays are reset, so neither menu is left with
  // the cancel text.
  ss.main_items[15] = ss.run_items[15] = "Pick";
  show_menu(p);
  if (ss.pick_window) {
    VQZCIO(p, 11, 0, 0, 0, 0);
    ss.pick_window = false;
  }
}

void measure_cell(core::Program& p) {
  auto& ss = p.block<SessionState>();
  // measure is 0 when off, 1 while the first point is awaited and 2 while the second is, so
  // choosing the item cancels from either waiting state.
  if (ss.measure != 0) {
    ss.measure = 0;
    set_item(p, 17, "Measure cell");
    VQZCIO(p, 1, 0, 0, 0, 0);
    return;
  }
  ss.measure = 1;
  set_item(p, 17, "Cancel measure");
}

void measure_click(core::Program& p, int x, int y) {
  auto& ss = p.block<SessionState>();
  // measure must be 1 or 2 here because it selects the array element: the first click fills
  // element 0, the second element 1.
  const int k = ss.measure - 1;
  ss.measure_x[static_cast<size_t>(k)] = x;
  ss.measure_y[static_cast<size_t>(k)] = y;
  VQZSYM(p, x, y, C_GREEN);
  if (ss.measure == 1) {
    ss.measure = 2;
    return;
  }
  VQZCIO(p, 0, 60, 3, 200, 200);
  int orders = 1;
  for (;;) {
    const core::Tokens t = tokens_of(ask(p, "Number of diffraction orders (1) :"));
    // A blank reply leaves the default of 1; an unusable one is reported and asked for again.
    if (t.NTOK <= 0) break;
    // the spots are that many orders apart: at least one
    if (t.is_number(1) && whole(t.VALUE[1], false) >= 1) {
      orders = whole(t.VALUE[1], false);
      break;
    }
    VQZTXT(p, "Error in input, try again", 1);
  }
  ss.orders = orders;
  const auto& rot = p.block<geometry::RotPar>();
  const auto& film = p.block<geometry::FilmCon>();
  // DSPCEL is given Y before X for each point, first click first.
  const std::array<float, 4> pts{float(ss.measure_y[0]), float(ss.measure_x[0]),
                                 float(ss.measure_y[1]), float(ss.measure_x[1])};
  ss.notice.spacing =
      DSPCEL(p, pts, orders, film.XTOFD * 0.01f, film.TWOTHETA, rot.WAVELENGTH);
  VQZTXT(p, "Spacing is" + fortran_f(ss.notice.spacing, 7, 2) + "A", 1);
  // Going back to 1 rather than 0 lets further pairs be measured until the item is chosen again.
  ss.measure = 1;
}

void circles(core::Program& p) {
  auto& ss = p.block<SessionState>();
  if (ss.circles) {
    VQZDVC(p, B_CIRCLES);
    set_item(p, 18, "Circles");
    ss.circles = false;
    ss.notice.circles.clear();
    return;
  }
  ss.circles = true;
  draw_circles(p);  // nothing before an image is drawn
  set_item(p, 18, "Erase circles");
}

// The first call empties the point list for fit_click to fill; the second hands the collected
// points to FITCIR.
void fit_circles(core::Program& p) {
  auto& ss = p.block<SessionState>();
  if (!ss.fitting) {
    ss.fitting = true;
    set_item(p, 19, "Fit points");
    ss.fit_points.clear();
    ss.fit_in_use = 0;
    VQZINS(p);
    return;
  }
  ss.fitting = false;
  set_item(p, 19, "Fit circle");
  std::array<float, 2> centre{};
  float r = 0.0f;
  FITCIR(p, ss.fit_points, centre, r, p.block<geometry::DetPar>().YSCALE);
  VQZNOT(p, ss.notice);
}

void fit_click(core::Program& p, int x, int y) {
  auto& ss = p.block<SessionState>();
  // Deleted points keep their entries, so size() counts them towards the limit while fit_in_use
  // does not.
  if (static_cast<int>(ss.fit_points.size()) >= MAXFITPOINTS) return;  // no more points
  for (auto& q : ss.fit_points) {
    if (q[0] == -1000) continue;
    // With a point at (100, 200), a click at (109, 195) deletes it, but one at (110, 200) is 10
    // away in X and adds a new point.
    if (std::abs(q[0] - x) < 10 && std::abs(q[1] - y) < 10) {
      // a click on a point deletes it; the others are marked again
      q[0] = -1000;
      --ss.fit_in_use;
      VQZCSY(p);
      for (const auto& r : ss.fit_points)
        if (r[0] != -1000) VQZSYM(p, r[0], r[1], C_GREEN);
      return;
    }
  }
  ss.fit_points.push_back({x, y});
  ++ss.fit_in_use;
  VQZSYM(p, x, y, C_GREEN);
}

}  // namespace rav::display
