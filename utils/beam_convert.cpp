/*
 * Converts beam centres and pixel positions between viewer pixels, millimetres and kyp pixels,
 * swapping or flipping axes to suit the detector. beam_rule picks a BeamRule from the detector
 * type and, for MAR types, from the first four bytes of the run's first image; that rule then
 * selects the formula in the viewer and ravelt conversions. viewer_to_kyp takes the detector type
 * directly and pixel_to_mm a ViewerLayout. The functions keep no state between calls, so callers
 * must pass the same rule and pixel sizes both ways.
 */
#include "beam_convert.hpp"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "util_common.hpp"

namespace kyp::utils {

bool is_fuji_type(const std::string& detector_type) { return detector_type == "Fuji_IP"; }

bool is_mar_type(const std::string& detector_type) {
  return detector_type == "MAR" || detector_type == "MAR_IP";
}

bool has_mar_marker(const unsigned char* bytes, std::size_t size) {
  if (size < 4) return false;
  // Both byte orders are assembled by shifts, so the result does not depend on the host: D2 04 00
  // 00 matches as little-endian and 00 00 04 D2 as big-endian.
  const std::uint32_t little =
      static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
      static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
  const std::uint32_t big =
      static_cast<std::uint32_t>(bytes[3]) | static_cast<std::uint32_t>(bytes[2]) << 8 |
      static_cast<std::uint32_t>(bytes[1]) << 16 | static_cast<std::uint32_t>(bytes[0]) << 24;
  return little == 1234u || big == 1234u;
}

std::optional<std::string> first_image_path(const ParamFile& params) {
  const char* run = params.find("Run_Number");
  const char* prefix = params.find("Image_Prefix");
  const char* dir = params.find("Image_Dir");
  const char* start = params.find("Start_Image_Number");
  const char* suffix = params.find("File_Suffix");
  // Only an absent key gives up; a Run_Number that is present but empty just drops its part of the
  // name. Directory /data, prefix xtal, run 1, start 7 and suffix img give /data/xtal_1_007.img,
  // or /data/xtal_007.img without the run.
  if (!run || !prefix || !dir || !start || !suffix) return std::nullopt;
  const int n = params.integer("Start_Image_Number", 0);
  char digits[16];
  std::snprintf(digits, sizeof digits, "%3.3d", n);
  std::string path = std::string(dir) + "/" + prefix + "_";
  if (run[0] != '\0') path += std::string(run) + "_";
  return path + digits + "." + suffix;
}

// Returns nullopt for a file that cannot be opened or is shorter than four bytes, which beam_rule
// treats differently from a readable file without the marker.
std::optional<bool> image_is_marked(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  unsigned char head[4];
  in.read(reinterpret_cast<char*>(head), 4);
  if (in.gcount() != 4) return std::nullopt;
  return has_mar_marker(head, 4);
}

BeamRule beam_rule(const ParamFile& params, const char* program, bool unreadable_stops) {
  const std::string type = params.text("Detector_Type", "TORV_Lumeral");
  if (is_fuji_type(type)) return BeamRule::fuji;
  if (!is_mar_type(type)) return BeamRule::general;
  const auto image = first_image_path(params);
  // Missing name parameters mean unmarked, without a warning and even when unreadable_stops is
  // set; that flag matters only once a path could be built.
  if (!image) return BeamRule::mar_unmarked;
  const auto marked = image_is_marked(*image);
  if (!marked) {
    if (unreadable_stops)
      throw UtilError("cannot read the run's first image " + *image +
                      " to test its MAR byte-order marker");
    std::fprintf(stderr, "%s: warning: cannot read the run's first image %s; taken as unmarked\n",
                 program, image->c_str());
    return BeamRule::mar_unmarked;
  }
  return *marked ? BeamRule::mar_marked : BeamRule::mar_unmarked;
}

DisplayBeam read_display_beam(const ParamFile& params, const char* program) {
  DisplayBeam d{};
  d.ps = params.positive_real("Pixel_Size_Slow", 0.0816f);
  d.pf = params.positive_real("Pixel_Size_Fast", 0.0816f);
  d.nf = params.integer("Pixels_Fast", 2304);
  d.ns = params.integer("Pixels_Slow", 2304);
  d.x = params.real("Beam_X", 0.0f);
  d.y = params.real("Beam_Y", 0.0f);
  d.rule = beam_rule(params, program, false);
  return d;
}

std::optional<std::pair<int, int>> parse_beam_centre(std::string_view text) {
  const std::vector<std::string> words = split_words(text.substr(0, 256));
  if (words.size() < 2) return std::nullopt;
  const auto vx = parse_int(words[0]);
  const auto vy = parse_int(words[1]);
  if (!vx || !vy) return std::nullopt;
  return std::pair{*vx, *vy};
}

std::pair<int, int> read_beam_centre_file(const std::string& path) {
  const auto text = read_text_file(path);
  if (!text) throw UtilError("cannot read beam-centre file " + path);
  const auto centre = parse_beam_centre(*text);
  if (!centre) throw UtilError("beam-centre file " + path + " does not begin with two integers");
  return *centre;
}

// width is in millimetres and must equal nf * pf for ravelt_mm_to_viewer to undo the MAR cases. In
// the general case, viewer (99, 100) with 0.1 mm pixels gives 10.0 and 10.0 mm.
BeamMm viewer_to_ravelt_mm(BeamRule rule, int vx, int vy, float ps, float pf, float width) {
  const float fx = static_cast<float>(vx), fy = static_cast<float>(vy);
  switch (rule) {
    case BeamRule::fuji:
      return {(fy + 1.0f) * ps, (fx + 1.0f) * pf};
    case BeamRule::mar_marked:
      return {(fx + 1.0f) * ps, width - (fy + 1.0f) * pf};
    case BeamRule::mar_unmarked:
      return {(fx + 1.0f) * ps, width - fy * pf};
    case BeamRule::general:
      break;
  }
  return {fy * ps, (fx + 1.0f) * pf};
}

Pixel ravelt_mm_to_viewer(BeamRule rule, float x, float y, float ps, float pf, int nf) {
  // The 0.001 mm guard keeps a value that rounding left just below a whole pixel from truncating
  // to the one before. General case with 0.1 mm pixels: 10.0 and 10.0 mm give 99.01 and 100.01,
  // hence pixel (99, 100).
  const double X = x, Y = y, PS = ps, PF = pf, NF = nf;
  double a = 0, b = 0;
  switch (rule) {
    case BeamRule::fuji:
      a = (Y + 0.001) / PF - 1;
      b = (X + 0.001) / PS - 1;
      break;
    case BeamRule::mar_marked:
      // The guard is subtracted here: Y counts from the far edge, so adding
      // it would move the truncation one pixel the wrong way.
      a = (X + 0.001) / PS - 1;
      b = NF - (Y - 0.001) / PF - 1;
      break;
    case BeamRule::mar_unmarked:
      a = (X + 0.001) / PS - 1;
      // No final - 1 here, because viewer_to_ravelt_mm subtracts fy * pf rather than (fy + 1) * pf
      // for unmarked images.
      b = NF - (Y - 0.001) / PF;
      break;
    case BeamRule::general:
      a = (Y + 0.001) / PF - 1;
      b = (X + 0.001) / PS;
      break;
  }
  const float fa = static_cast<float>(a), fb = static_cast<float>(b);
  return {truncate_to_int(fa, "viewer beam x"), truncate_to_int(fb, "viewer beam y")};
}

MmPair ravelt_mm_to_viewer_mm(BeamRule rule, float x, float y, float ps, float pf, int nf, int ns) {
  switch (rule) {
    case BeamRule::fuji:
    case BeamRule::mar_unmarked:
      return {x - ps / 2.0f, y - pf / 2.0f};
    case BeamRule::mar_marked:
      return {static_cast<float>(nf) * pf - y - pf / 2.0f, x - ps / 2.0f};
    case BeamRule::general:
      break;
  }
  // The slow axis is flipped and both values move half a pixel: ns 100, 0.1 mm pixels, x 4 and y 3
  // give (2.95, 5.95).
  return {y - pf / 2.0f, static_cast<float>(ns) * ps - x - ps / 2.0f};
}

Pixel viewer_to_kyp(const std::string& detector_type, int vx, int vy, int nf) {
  if (is_fuji_type(detector_type)) return {vy + 1, vx};
  // Only the exact type MAR is flipped; MAR_IP takes the plain swap below. With nf 2304, viewer
  // (10, 20) becomes (11, 2283) here and (20, 10) there.
  if (detector_type == "MAR") return {vx + 1, nf - vy - 1};
  return {vy, vx};
}

Pixel ravelt_mm_to_kyp(float p, float q, float u, float w) {
  // p is divided by w and q by u, and only s loses one: 10.0 and 10.0 mm with 0.1 mm pixels give
  // (100, 99).
  const double r = (static_cast<double>(p) + 0.001) / static_cast<double>(w);
  const double s = (static_cast<double>(q) + 0.001) / static_cast<double>(u) - 1;
  return {truncate_to_int(r, "r"), truncate_to_int(s, "s")};
}

void pixel_to_mm(ViewerLayout layout, double px, double py, double p, int height, double* mm_x,
                 double* mm_y) {
  double x, y;
  switch (layout) {
    case ViewerLayout::fuji:
      x = (py + 0.5) * p;
      y = (px + 0.5) * p / 1.006;
      break;
    case ViewerLayout::transposed:
      x = (py + 0.5) * p;
      y = (px + 0.5) * p;
      break;
    case ViewerLayout::general:
    default:
      x = (px + 0.5) * p;
      // Rows are counted from the opposite edge, so with height 100 and p 0.1, py 0 gives 9.95 mm;
      // the other layouts ignore height.
      y = (height - 1 - py + 0.5) * p;
      break;
  }
  // Either output pointer may be null when the caller needs just one coordinate.
  if (mm_x) *mm_x = x;
  if (mm_y) *mm_y = y;
}

}  // namespace kyp::utils
