/*
 * Steps the search parameters on arrow presses and converts field texts to numbers and between
 * units. An arrow handler computes from the number in the field, limits the result, then stores
 * and returns it. The unit conversions read both texts, convert them in one call and only then
 * overwrite them.
 */
#include "spots/pred_controls.hpp"

#include <cstdio>

#include "display/mapping.hpp"
#include "formats/numeric.hpp"

namespace viewer {

int field_int(const std::string& text) {
  int v = 0;
  return std::sscanf(text.c_str(), "%d", &v) == 1 ? v : 0;
}

double field_double(const std::string& text) {
  double v = 0;
  return std::sscanf(text.c_str(), "%lf", &v) == 1 ? v : 0;
}

std::string field_float_text(double v) {
  char b[64];
  std::snprintf(b, sizeof b, v > 99999 ? "%1.0f" : v > 9999 ? "%1.1f" : "%1.2f", v);
  return b;
}

namespace {
// Rounded up to a multiple of 10 in integer arithmetic.
int up_to_ten(int v) { return (v + 9) / 10 * 10; }
}  // namespace

int more_peaks(PeakSettings& stored, int field, bool up) {
  const int old = stored.max_spots;
  int v;
  if (up) {
    v = up_to_ten(static_cast<int>(field * 1.1));
    if (v <= old) v = old + 10;
  } else {
    v = up_to_ten(static_cast<int>(field / 1.1));
    // Rounding up can undo a small cut: 50 / 1.1 gives 45 and then 50 again, so the step falls
    // back to 40.
    if (v >= old) v = old - 10;
    if (v < 10) v = 10;
  }
  stored.max_spots = v;
  return v;
}

double more_sigma(PeakSettings& stored, double field, bool up) {
  const int old = static_cast<int>(stored.isigma);
  double v;
  if (up) {
    v = static_cast<int>(field * 1.2 + 0.5);
    if (v <= old) v = old + 1;
    if (v > 1000) v = 1000;
  } else {
    if (field > 5) {
      v = static_cast<int>(field / 1.2 + 0.5);
      if (v >= old) v = old - 1;
    } else {
      // Small values drop by one without a look at the stored value: 2.5 becomes 1.5.
      v = field - 1;
    }
    if (v < 1) v = 1;
  }
  stored.isigma = v;
  return v;
}

// Steps from the field alone; at 0 kyp_spotscan skips merging.
int min_spacing(PeakSettings& stored, int field, bool up) {
  int v = up ? field + 1 : field - 1;
  if (v < 0) v = 0;
  stored.min_spacing = v;
  return v;
}

void units_to_pixels(const ViewerContext& ctx, std::string& x, std::string& y) {
  double px, py;
  mm_to_pixel(ctx, field_double(x), field_double(y), &px, &py);
  x = std::to_string(irint(px));
  y = std::to_string(irint(py));
}

void units_to_mm(const ViewerContext& ctx, std::string& x, std::string& y) {
  double mx, my;
  // The fields are read as integers, so 12.7 is converted as 12.
  pixel_to_mm(ctx, field_int(x), field_int(y), &mx, &my);
  char b[64];
  std::snprintf(b, sizeof b, "%1.2f", mx);
  x = b;
  std::snprintf(b, sizeof b, "%1.2f", my);
  y = b;
}

}  // namespace viewer
