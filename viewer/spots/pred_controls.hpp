// The prediction window's arithmetic: the arrows beside the three Find
// Peaks parameters (each compares its new value with the value stored by
// the last arrow press or search, not with the field), the conversion of
// the picked position between millimetres and pixels, and the field texts.
#pragma once

#include <string>

#include "display/viewer_state.hpp"
#include "spots/peak_search.hpp"

namespace viewer {

// A text field read as the viewer's fields are: the leading "%d" or "%lf"
// number, 0 when there is none.
int field_int(const std::string& text);
double field_double(const std::string& text);
// A real written as the viewer's fields show it: "%1.2f", "%1.1f" above
// 9999, "%1.0f" above 99999.
std::string field_float_text(double v);

// Arrow presses (up true: raise). Each reads the field's value, stores the
// new one in `stored` and returns it.
int more_peaks(PeakSettings& stored, int field, bool up);
double more_sigma(PeakSettings& stored, double field, bool up);
int min_spacing(PeakSettings& stored, int field, bool up);

// The X and Y fields converted to the other unit: to pixels (rounded
// integers) or to millimetres ("%1.2f" of the integer pixels). The texts
// are replaced in place.
void units_to_pixels(const ViewerContext& ctx, std::string& x, std::string& y);
void units_to_mm(const ViewerContext& ctx, std::string& x, std::string& y);

}  // namespace viewer
