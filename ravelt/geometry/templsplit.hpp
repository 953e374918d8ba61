// Splitting of an image-name template around its run of "#" characters.
#pragma once

#include <string>

namespace rav::geometry {

// prefix: the characters before the first "#"; suffix: those after the run;
// digits: the length of the run, 0 when the template has no "#" or more than
// one run of them.
void TEMPLSPLIT(const std::string& templ, std::string& prefix, std::string& suffix, int& digits);

}  // namespace rav::geometry
