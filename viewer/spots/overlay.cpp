/*
 * Converts the spot list into window coordinates for two views, filling an Overlay that the caller
 * draws. Both entry points clear the output, return early on an empty list and walk the spots
 * through for_spots, which settles order and colour. The image view scales and shifts positions
 * directly, while the magnifier maps them with mm_xy_to_xy and drops spots lying outside its
 * window.
 */
#include "spots/overlay.hpp"

#include <algorithm>
#include <cmath>

#include "display/mapping.hpp"
#include "formats/numeric.hpp"

namespace viewer {

namespace {

// Colour class of a spot in the passes of a generate-file list.
int spot_class(const SpotEntry& e) {
  // Overlap wins over partial when both flags are set.
  if (e.overlap_flag) return 2;
  return e.partial_flag ? 1 : 0;
}

// The spots in drawing order: one spot, or all (fulls, partials and
// overlaps of a generate file in three passes), with their colour class.
template <typename F>
void for_spots(const SpotState& s, int index, F&& f) {
  const auto& e = s.reflection.entries;
  // A single spot is given colour 0 whatever its flags, and an index past the end draws nothing.
  if (index >= 0) {
    if (static_cast<std::size_t>(index) < e.size()) f(e[static_cast<std::size_t>(index)], 0);
    return;
  }
  if (s.prediction_format != 5) {
    for (const SpotEntry& p : e) f(p, 0);
    return;
  }
  for (int pass = 0; pass < 3; ++pass)
    for (const SpotEntry& p : e)
      if (spot_class(p) == pass) f(p, pass);
}

}  // namespace

void image_overlay(const ViewerContext& ctx, const SpotState& s, int index, Overlay& out) {
  out.clear();
  // clear() empties the lists but leaves the widths, so the line width is set anew.
  out.line_width = 1;
  const SpotList& l = s.reflection;
  if (l.entries.empty()) return;
  const double sc = std::fabs(ctx.disp.scale_factor);
  const int xp = ctx.disp.image_xpos, yp = ctx.disp.image_ypos;
  int bw = l.raster_nx, bh = l.raster_ny;
  if (bw <= 0 || bh <= 0) bw = bh = 28;
  const float ps = ctx.img.pixelsize;
  // Radius in image pixels: axes of 0.5 and 0.5 with a pixel size of 0.1 give 5 - 1 = 4. A pixel
  // size of 0 gives no circles.
  const int r = ps > 0 ? irint((l.spot_ellipse[0] + l.spot_ellipse[1]) / (2 * ps) - 1) : 0;
  for_spots(s, index, [&](const SpotEntry& e, int colour) {
    OverlayRect b;
    // bw / 2 is an integer division. At scale 0.5 with a box of 28 and an offset of 10, a spot at
    // 100 starts at 43 + 10 = 53 and is 14 wide.
    b.x = irint(sc * (e.x - bw / 2)) + xp;
    b.y = irint(sc * (e.y - bh / 2)) + yp;
    b.w = irint(sc * bw);
    b.h = irint(sc * bh);
    b.colour = colour;
    out.boxes.push_back(b);
  });
  if (r > 0)
    for_spots(s, index, [&](const SpotEntry& e, int) {
      OverlayRect c;
      c.x = irint(sc * (e.x - r)) + xp;
      c.y = irint(sc * (e.y - r)) + yp;
      c.w = c.h = irint(sc * 2 * r);
      c.colour = 3;
      out.circles.push_back(c);
    });
}

void magnifier_overlay(const ViewerContext& ctx, const SpotState& s, int index, Overlay& out) {
  out.clear();
  const SpotList& l = s.reflection;
  if (l.entries.empty()) return;
  const int m = ctx.mag.magnification;
  const int W = ctx.mag.window_width, H = ctx.mag.window_height;
  int bw = l.raster_nx * m, bh = l.raster_ny * m;
  if (l.raster_nx <= 0 || l.raster_ny <= 0) bw = bh = 7 * m;
  const float ps = ctx.img.pixelsize;
  const double e_r = ps > 0 ? (l.spot_ellipse[0] + l.spot_ellipse[1]) / (2.0 * ps) : 0;
  // A magnification of 8 gives width 2; 12 and above give 3.
  out.line_width = std::clamp(m / 4, 2, 3);
  out.cross_size = 2 * m;
  // Finds the window position of the raster's first pixel and tells whether a box there could
  // touch the window. The passes below share it, so a spot's marks appear or vanish together.
  auto corner = [&](const SpotEntry& e, double* mx, double* my) {
    mm_xy_to_xy(ctx, std::trunc(e.x - l.raster_nx * 0.5 + 1), std::trunc(e.y - l.raster_ny * 0.5 + 1),
                mx, my);
    return -bw < *mx && *mx < W + bw && -bh < *my && *my < H + bh;
  };
  for_spots(s, index, [&](const SpotEntry& e, int colour) {
    double mx, my;
    if (!corner(e, &mx, &my)) return;
    out.boxes.push_back({static_cast<int>(mx + 0.5), static_cast<int>(my + 0.5), bw, bh, colour});
  });
  if (index < 0) {
    // All spots share one raster, so its outlines are worked out once and then shifted to each
    // corner.
    const auto guard = outline_raster2(l.raster, l.raster_nx, l.raster_ny, 0);
    const auto spot = outline_raster2(l.raster, l.raster_nx, l.raster_ny, 2);
    for (const SpotEntry& e : l.entries) {
      double mx, my;
      if (!corner(e, &mx, &my)) continue;
      for (int pass = 0; pass < 2; ++pass)
        for (const auto& g : pass == 0 ? guard : spot)
          out.segments.push_back({static_cast<int>(g[0] * m + mx + 0.5),
                                  static_cast<int>(g[1] * m + my + 0.5),
                                  static_cast<int>(g[2] * m + mx + 0.5),
                                  static_cast<int>(g[3] * m + my + 0.5), pass == 0 ? 4 : 3});
      // The circle stands in for a missing spot outline, and only when its radius exceeds two
      // image pixels.
      if (spot.empty() && e_r > 2) {
        double cx, cy;
        mm_xy_to_xy(ctx, e.x + 0.5, e.y + 0.5, &cx, &cy);
        const int side = static_cast<int>(2 * e_r * m + 0.5);
        out.circles.push_back({static_cast<int>(cx - e_r * m + 0.5),
                               static_cast<int>(cy - e_r * m + 0.5), side, side, 3});
      }
    }
  }
  for_spots(s, index, [&](const SpotEntry& e, int) {
    double mx, my;
    if (!corner(e, &mx, &my)) return;
    double cx, cy;
    // The added 0.5 aims at the middle of the magnified pixel, not its corner.
    mm_xy_to_xy(ctx, e.x + 0.5, e.y + 0.5, &cx, &cy);
    out.crosses.push_back({irint(cx), irint(cy)});
  });
}

}  // namespace viewer
