// Beam-position conversions between the three conventions of the suite:
//
//  - viewer pixels (vx, vy): the image viewer's beam-centre file, whose
//    first two integers are the beam's column and row;
//  - integration-program millimetres (X, Y): Beam_X and Beam_Y of the
//    parameter file;
//  - indexing pixels (r, s) of the suite's autoindexing;
//  - viewer millimetres: the viewer's own read-out (pixel_to_mm below),
//    measured from the outer edges so that a pixel's centre lies half a
//    pixel inside.
//
// Every conversion is a plain function so that the programs here and the
// image viewer share one copy. The detector type decides the rule: the Fuji
// plate, the MAR plates (marked or not by the byte-order word 1234 at the
// start of the run's first image), and the general class for all others.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace kyp::utils {

class ParamFile;

enum class BeamRule {
  fuji,          // "Fuji_IP"
  mar_marked,    // "MAR" or "MAR_IP", first image starts with 1234
  mar_unmarked,  // "MAR" or "MAR_IP" without the marker (or no image named)
  general,       // every other detector type
};

// "Fuji_IP" is the Fuji plate, "MAR" and "MAR_IP" the MAR plates.
bool is_fuji_type(const std::string& detector_type);
bool is_mar_type(const std::string& detector_type);

// True when the first four bytes, as a 32-bit integer, are 1234 in either
// byte order. Fewer than four bytes: false.
bool has_mar_marker(const unsigned char* bytes, std::size_t size);

// The run's first image, "%s/%s_%s_%3.3d.%s" from Image_Dir, Image_Prefix,
// Run_Number, Start_Image_Number and File_Suffix ("%s/%s_%3.3d.%s" when
// the Run_Number value is empty); nullopt when any of the five is missing.
std::optional<std::string> first_image_path(const ParamFile& params);

// Whether the run's first image carries the marker: nullopt when the image
// cannot be opened or holds fewer than four bytes.
std::optional<bool> image_is_marked(const std::string& path);

// The rule of the parameter file's detector (Detector_Type, default
// "TORV_Lumeral"). For a MAR plate the run's first image is tested for the
// marker when the keys name it; an image that cannot be read is a UtilError
// with `unreadable_stops`, else a warning on standard error (prefixed by
// `program`) and the unmarked rule.
BeamRule beam_rule(const ParamFile& params, const char* program, bool unreadable_stops);

// What the two display conversions read of the parameter file: the rule
// (an unreadable first image only warns), the pixel sizes Pixel_Size_Slow
// and Pixel_Size_Fast (0.0816 mm), the counts Pixels_Fast and Pixels_Slow
// (2304) and the beam Beam_X, Beam_Y (0 mm).
struct DisplayBeam {
  BeamRule rule;
  float ps, pf;
  int nf, ns;
  float x, y;
};
DisplayBeam read_display_beam(const ParamFile& params, const char* program);

// The parsed beam-centre file: its first two integers (vx, vy); nullopt when
// the text does not begin with two integers.
std::optional<std::pair<int, int>> parse_beam_centre(std::string_view text);

// The beam-centre file's (vx, vy); a UtilError naming the file when it cannot
// be read or does not begin with two integers.
std::pair<int, int> read_beam_centre_file(const std::string& path);

// Viewer pixels to integration-program millimetres (single precision).
// ps, pf: slow and fast pixel sizes (mm); width: detector width in mm (the
// MAR rules count Y from the far edge).
struct BeamMm {
  float x, y;
};
BeamMm viewer_to_ravelt_mm(BeamRule rule, int vx, int vy, float ps, float pf, float width);

// Integration-program millimetres back to viewer pixels: the exact inverse of
// viewer_to_ravelt_mm for whole pixels (the 0.001 mm guard keeps the
// truncation from falling one pixel short). nf: pixels along the fast axis.
struct Pixel {
  int a, b;
};
Pixel ravelt_mm_to_viewer(BeamRule rule, float x, float y, float ps, float pf, int nf);

// Integration-program millimetres to the viewer's millimetres (a, b), as
// pixel_to_mm gives them for the beam pixel: transposed for the Fuji plate
// (without its 1.006 stretch) and the marked MAR plate, the general read-out
// for the others. nf, ns: pixels along the fast and the slow axis.
struct MmPair {
  float a, b;
};
MmPair ravelt_mm_to_viewer_mm(BeamRule rule, float x, float y, float ps, float pf, int nf, int ns);

// Viewer pixels to indexing pixels (r, s). Only "MAR" counts as a MAR plate
// here (fast-axis count nf); "MAR_IP" takes the general rule; no marker test.
Pixel viewer_to_kyp(const std::string& detector_type, int vx, int vy, int nf);

// Integration-program millimetres (p, q) to indexing pixels with the slow and
// fast pixel sizes w and u: r = (p + 0.001) / w, s = (q + 0.001) / u - 1.
Pixel ravelt_mm_to_kyp(float p, float q, float u, float w);

// The viewer's pixel read-out in millimetres of pixel (px, py) for a square
// pixel of size p on an image `height` rows high.
enum class ViewerLayout {
  general,     // mm x = (px + 0.5) p, mm y = (height - 1 - py + 0.5) p
  transposed,  // packed MAR images: mm x = (py + 0.5) p, mm y = (px + 0.5) p
  fuji,        // as transposed, mm y divided by 1.006
};
void pixel_to_mm(ViewerLayout layout, double px, double py, double p, int height, double* mm_x,
                 double* mm_y);

}  // namespace kyp::utils
