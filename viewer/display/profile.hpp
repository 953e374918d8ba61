// Line profiles across the image and the lattice spacing of a row of spots
// found along them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "display/viewer_state.hpp"

namespace viewer {

inline constexpr int MAX_LINE_VALUES = 32002;  // room of the profile
inline constexpr int MAX_SPACING_VALUES = 4096;
inline constexpr int MAX_SPACING_PEAKS = 64;

// The profile shown last.
struct LineStruct {
  int n = 0;
  int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  int width = 1, sample = 1;
  float length = 0;  // image pixels
  std::vector<float> values;
};

// Interpolators; 0 outside the image.
float no_interp_int(double x, double y, int width, int height, const std::int32_t* data);
float interp_int(double x, double y, int width, int height, const std::int32_t* data);
float sp_interp_int(double x, double y, int width, int height, const std::int32_t* data);

// The profile from image pixel (x1, y1) to (x2, y2); false when nothing is
// computed (a line shorter than 3, a bad width or sampling, or more than
// MAX_LINE_VALUES values, each with its message where one is due).
bool compute_line(const ViewerContext& ctx, int x1, int y1, int x2, int y2, int width, int sample,
                  int interp, LineStruct& line, std::string* refusal = nullptr);

// The spot spacing along the line in image pixels (0 when none); `mean_distance`
// receives the mean straight distance of the peaks used.
double find_spacing(const ViewerContext& ctx, const std::vector<float>& values, int n, int sample,
                    int x1, int y1, int x2, int y2, double* mean_distance);

// Sub-pixel maximum near (i, j) from splines over a 9 x 9 block.
void peak_max(const std::int32_t* data, int width, int height, int i, int j, float* x, float* y,
              float* value);

// The texts of the line window for the profile: "Length: ..." and, when a
// lattice is found, "Lattice: ... A" (empty otherwise).
struct LineTexts {
  std::string length, lattice;
  double spacing = 0, mean_distance = 0;
};
LineTexts line_texts(const ViewerContext& ctx, const LineStruct& line, int window_width,
                     int plot_x0);

}  // namespace viewer
