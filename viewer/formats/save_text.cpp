/*
 * Builds the texts, names and colour table for saving in memory and returns them, so opening and
 * writing the output is left to the caller. The text builders format line by line through one
 * bounded helper, while the save names are worked out purely from path strings. Nothing here keeps
 * state between calls.
 */
#include "formats/save_text.hpp"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "display/mapping.hpp"
#include "startup/file_chooser.hpp"

namespace viewer {

namespace {

// The path's last component cut at its first ".".
std::string base_name(const std::string& path) {
  const auto slash = path.rfind('/');
  std::string b = slash == std::string::npos ? path : path.substr(slash + 1);
  const auto dot = b.find('.');
  return dot == std::string::npos ? b : b.substr(0, dot);
}

// snprintf returns the length the whole text would have had, so the count is capped at the 511
// characters that b can hold: a 600-character line adds its first 511, and a negative result adds
// nothing.
void append(std::string& out, const char* f, auto... args) {
  char b[512];
  const int n = std::snprintf(b, sizeof b, f, args...);
  if (n > 0) out.append(b, std::min<std::size_t>(static_cast<std::size_t>(n), sizeof b - 1));
}

}  // namespace

bool compose_path(const std::string& dir, const std::string& file, std::string& path) {
  std::string d = dir, f = file;
  trim_spaces(d);
  trim_spaces(f);
  // An empty directory gets no slash, otherwise a bare file name would turn into a path at the
  // root.
  if (!d.empty() && d.back() != '/') d += '/';
  path = d + f;
  return !f.empty() && path.size() <= MAX_SAVE_PATH;
}

std::string profile_text(const std::string& image_filename, const LineStruct& line,
                         int interpolation) {
  std::string out;
  append(out, "# Line from image: %s\n", image_filename.c_str());
  append(out, "# Start: %d %d\n", line.x1, line.y1);
  append(out, "# End: %d %d\n", line.x2, line.y2);
  append(out, "# Linewidth: %d\n", line.width);
  append(out, "# Interpolation: %d\n", interpolation);
  out += "# \n";
  // The smaller of the two counts bounds the loop, so a line.n above the number of stored values
  // cannot read past them.
  const int n = std::min<int>(line.n, static_cast<int>(line.values.size()));
  for (int i = 0; i < n; ++i) append(out, "%d %f\n", i, static_cast<double>(line.values[i]));
  return out;
}

std::string histogram_text(const std::string& image_filename, const std::vector<int>& hist) {
  std::string out;
  append(out, "# Histogram from image: %s\n", image_filename.c_str());
  out += "# \n";
  const int limit = std::min<int>(65536, static_cast<int>(hist.size()));
  int end = limit;
  for (int i = 0; i < limit; ++i)
    if (hist[i] == -1) {
      end = i;
      break;
    }
  // Starting at -1 makes an all-zero histogram print no bins. With the entries 0, 3, 0, -1 the end
  // is 3 and last is 1, so "0 0" and "1 3" are written; empty bins below the last filled one stay
  // in.
  int last = -1;
  for (int i = 0; i < end; ++i)
    if (hist[i] != 0) last = i;
  for (int i = 0; i <= last; ++i) append(out, "%d %d\n", i, hist[i]);
  return out;
}

std::string magnifier_text(const ViewerContext& ctx) {
  const MagnifierState& m = ctx.mag;
  const int w = m.magnification_width, h = m.magnification_height;
  if (w <= 0 || h <= 0) return "";
  std::vector<std::int32_t> cut(static_cast<std::size_t>(w) * h);
  icut(ctx.mar.data.data(), ctx.img.image_width, ctx.img.image_height, cut.data(), w, h,
       m.magnification_x, m.magnification_y);
  std::string out;
  out.reserve(cut.size() * 6);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) append(out, "%d ", cut[static_cast<std::size_t>(y) * w + x]);
    out += '\n';
  }
  return out;
}

ColourTable export_colours(const ColorState& col, const ConstantColours& constant,
                           const SpotColours& spots) {
  ColourTable t{};
  const unsigned long cells[] = {col.blackpixel, col.whitepixel, col.redpixel, col.greenpixel,
                                 col.ovf_pixel};
  const unsigned long spot_cells[] = {col.spot_pixel, col.guard_pixel, col.bgnd_pixel_f,
                                      col.bgnd_pixel_p};
  for (unsigned long v = 0; v < 256; ++v) {
    for (int k = 0; k < 5; ++k)
      if (cells[k] == v) t[v] = constant[static_cast<std::size_t>(k)];
    for (int k = 0; k < 4; ++k)
      if (spot_cells[k] == v) t[v] = spots[static_cast<std::size_t>(k)];
    // Runs last so that a ramp colour replaces a constant or spot colour given to the same pixel
    // value.
    for (int i = 0; i < col.ncolors && i < MAX_NCOLORS; ++i)
      if (col.colors[i].pixel == v)
        t[v] = {col.colors[i].red, col.colors[i].green, col.colors[i].blue};
  }
  return t;
}

std::string follow_save_name(const std::string& field, const std::string& old_image,
                             const std::string& new_image) {
  const std::string nb = base_name(new_image);
  if (field == "file") return nb + ".ps";
  const auto dot = field.find('.');
  const std::string fb = dot == std::string::npos ? field : field.substr(0, dot);
  // Everything from the first dot is kept: with old image "/d/a.mar" and new image "/d/b.mar", the
  // field "a.ps" becomes "b.ps". Without an old image only "file" is replaced.
  if (!old_image.empty() && fb == base_name(old_image))
    return nb + (dot == std::string::npos ? "" : field.substr(dot));
  return field;
}

}  // namespace viewer
