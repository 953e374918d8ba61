// What the save and background windows write and read besides the image
// writers: the composed output path, the line-profile and histogram text
// files, the magnified region as text, the colour table of an export, and
// the save name that follows the loaded image.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "display/profile.hpp"
#include "display/viewer_state.hpp"
#include "formats/postscript.hpp"

namespace viewer {

inline constexpr std::size_t MAX_SAVE_PATH = 255;  // composed directory + file name

// Directory and file name without the white space at their ends, joined by "/"
// unless the directory already ends in one (an empty directory gives the
// name alone). False when the result is longer than MAX_SAVE_PATH or the
// name is empty.
bool compose_path(const std::string& dir, const std::string& file, std::string& path);

// The line-profile file: six "#" lines and "%d %f" per sample.
std::string profile_text(const std::string& image_filename, const LineStruct& line,
                         int interpolation);
// The histogram file: two "#" lines and "%d %d" per bin up to the last
// non-empty bin before the end mark (-1) among the first 65536 entries.
std::string histogram_text(const std::string& image_filename, const std::vector<int>& hist);
// The magnified region as text ("%d " per value, a line per row, top row
// first); empty when the region is empty.
std::string magnifier_text(const ViewerContext& ctx);

// The colours of the five constant cells (black, white, red, green,
// overflow) as stored in the colormap.
using ConstantColours = std::array<Rgb16, 5>;
inline constexpr ConstantColours DEFAULT_CONSTANT_COLOURS = {
    {{0, 0, 0}, {65535, 65535, 65535}, {65535, 0, 0}, {0, 65535, 0}, {65535, 65535, 0}}};
// The colours of the four spot cells (spot, guard, full and partial boxes).
using SpotColours = std::array<Rgb16, 4>;
inline constexpr SpotColours DEFAULT_SPOT_COLOURS = {
    {{65535, 0, 0}, {0, 65535, 0}, {0, 0, 65535}, {65535, 52428, 0}}};
// 256 entries by pixel value: black, then the constant cells, then the spot
// cells (the spot marks are part of a saved picture), then the ramp cells
// (the last match wins).
ColourTable export_colours(const ColorState& col,
                           const ConstantColours& constant = DEFAULT_CONSTANT_COLOURS,
                           const SpotColours& spots = DEFAULT_SPOT_COLOURS);

// The save window's file name after a load of `new_image` (previous image
// `old_image`): "file" and names with the old image's base name follow the
// new image; any other name stays.
std::string follow_save_name(const std::string& field, const std::string& old_image,
                             const std::string& new_image);

}  // namespace viewer
