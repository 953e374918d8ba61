// File names from templates: the characters "#" of a template take the
// frame number, right-aligned with leading zeros ("img_###.dat" and 7 give
// "img_007.dat"); a negative number puts "_" in front when there is room.
//
//   int namfil(template, number, result)   0, or -1 (result = the template
//       unchanged) when the number does not fit the "#" places;
//   int namfil_(...) by reference: the length of the expanded name, or -1.
#pragma once

#include <string>

namespace kyp {

int namfil(const char* name_template, int number, char* result);

// The same as a string; throws std::invalid_argument when the number does
// not fit.
std::string expand_name_template(const std::string& name_template, int number);

}  // namespace kyp

extern "C" int namfil_(const char* name_template, const int* number, char* result,
                       int* result_length, int template_length, int result_size);
