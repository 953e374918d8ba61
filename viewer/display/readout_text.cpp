/*
 * Formats the three readout lines and works out where they sit on an image area that may be larger
 * than, or shifted within, its window. Positions are in the area's own coordinates, so the area's
 * offset in the window is subtracted from each window position.
 */
#include "display/readout_text.hpp"

#include <algorithm>
#include <cstdio>

namespace viewer {

const char* const kReadoutSamples[3] = {"I: 999999 [999], 100.00 A", "   Mm: 300.0 300.0",
                                        "Pixel: 2000 2000"};

std::array<std::string, 3> readout_lines(int intensity, double sigma, double resolution,
                                         double x_mm, double y_mm, int px, int py, bool outlined) {
  const float s = static_cast<float>(sigma), r = static_cast<float>(resolution);
  char b[3][128];
  // Both limits must be met: sigma 12.3 prints as 12.3 beside 5000 but as 12 beside 150000.
  const bool wide = s >= 10 && intensity >= 100000;
  if (r > 0) {
    const char* f = outlined ? (wide ? "I: %d [%1.0f], %1.2f^A" : "I: %d [%1.1f], %1.2f^A")
                             : (wide ? "I: %d [%1.0f], %1.2f A" : "I: %d [%1.1f], %1.2f A");
    std::snprintf(b[0], sizeof b[0], f, intensity, s, r);
  } else {
    // On the beam (or with no distance) no spacing is resolved: dashes,
    // not a number that reads as a resolution.
    const char* f = outlined ? (wide ? "I: %d [%1.0f], ---^A" : "I: %d [%1.1f], ---^A")
                             : (wide ? "I: %d [%1.0f], --- A" : "I: %d [%1.1f], --- A");
    std::snprintf(b[0], sizeof b[0], f, intensity, s);
  }
  std::snprintf(b[1], sizeof b[1], "   Mm: %1.1f,%1.1f", static_cast<float>(x_mm),
                static_cast<float>(y_mm));
  std::snprintf(b[2], sizeof b[2], "Pixel: %d,%d", px, py);
  return {b[0], b[1], b[2]};
}

ReadoutPlace readout_positions(int ascent, const std::array<int, 3>& widths, int window_h,
                               int pixmap_xpos, int pixmap_ypos, int pixmap_width,
                               int pixmap_height) {
  ReadoutPlace p;
  for (int k = 0; k < 3; ++k)
    p.x[k] = std::max(std::min(5 - pixmap_xpos, pixmap_width - widths[k] - 10), 5);
  // The lower bound is applied last, so it wins over the upper one when the area is too small for
  // both.
  const int floor_y = ascent + 10;
  p.y[0] = std::max(std::min(ascent - pixmap_ypos, pixmap_height - 10), floor_y);
  int y2 = static_cast<int>(window_h - 3.5 * ascent - pixmap_ypos);
  y2 = std::max(std::min(y2, pixmap_height - 2 * ascent), floor_y);
  int y3 = window_h - 2 * ascent - pixmap_ypos;
  // Both lines move together here; clamping each by itself would put them at the same height, one
  // over the other.
  if (y3 > pixmap_height - 2 * ascent) {  // the area ends above the window's bottom
    y3 = pixmap_height - 2 * ascent;
    y2 = static_cast<int>(pixmap_height - 3.5 * ascent);
  }
  p.y[1] = y2;
  p.y[2] = std::max(y3, floor_y);
  return p;
}

}  // namespace viewer
