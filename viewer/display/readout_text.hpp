// The pointer readout drawn over the image window: its three lines and
// where they go.
#pragma once

#include <array>
#include <string>

namespace viewer {

// Intensity with the local noise and the resolution, millimetres, pixel.
// Sigma is printed without decimals only when it is 10 or more and the
// intensity 100000 or more.
// Outlined text writes "^A" (a half cell, then the Angstrom sign). A
// resolution of 0 (the pointer on the beam, or no distance) shows as "---".
std::array<std::string, 3> readout_lines(int intensity, double sigma, double resolution,
                                         double x_mm, double y_mm, int px, int py,
                                         bool outlined = false);

// The sample lines whose widths bound the readout's text boxes.
extern const char* const kReadoutSamples[3];

// Left edges and box tops of the three lines in the image area: line 1 at
// the top, lines 2 and 3 near the bottom of the visible window (height
// window_h), kept inside the area (pixmap_*: the area's placement in the
// window and its size); widths are the sample lines' pixel widths.
struct ReadoutPlace {
  std::array<int, 3> x{}, y{};
};
ReadoutPlace readout_positions(int ascent, const std::array<int, 3>& widths, int window_h,
                               int pixmap_xpos, int pixmap_ypos, int pixmap_width,
                               int pixmap_height);

}  // namespace viewer
