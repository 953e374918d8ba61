// Fixture generator of the viewer tests: images and side files written from
// the formats' layouts with computed content, so that every test knows the
// answer. Compressed copies are made with gzip and compress (argument
// vectors, no shell).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace viewer_fixture {

// The font folders the viewer's test servers are given (-fp): the viewer's
// lucida fonts and the fixed ones.
inline const std::string kServerFonts =
    "/usr/share/fonts/X11/misc,/usr/share/fonts/X11/75dpi,/usr/share/fonts/X11/100dpi";

namespace fs = std::filesystem;

// An image as 32-bit values, row after row.
struct Image {
  int width = 0, height = 0;
  std::vector<std::int32_t> v;
  std::int32_t at(int x, int y) const { return v[static_cast<std::size_t>(y) * width + x]; }
};

// Computed contents.
Image ramp(int width, int height);  // (x + y * width) % 65536
// base + step (x + y): each value occurs often enough for the automatic
// limits (bins under 5 pixels are not counted) to fall inside it.
Image diagonal_ramp(int width, int height, int base, int step);
Image checkerboard(int width, int height, int block, int low, int high);
Image flat(int width, int height, int value);
// A flat background with spots (3 x 3, peak at the centre) every `step`
// pixels along a row.
Image spot_row(int width, int height, int background, int peak, int row, int step);

// Raw files: unsigned 16-bit or signed 32-bit, host order or swapped.
void write_raw16(const fs::path& p, const Image& im, bool swapped = false);
void write_raw32(const fs::path& p, const Image& im, bool swapped = false);

// R-AXIS: header record of `record` bytes (first 1024 the header), rows of
// `record` bytes of 16-bit pixels; big-endian when `big_endian`.
struct RaxisGeometry {
  int record = 0;  // bytes per record (0: 2 * width, at least 1024 for the header)
  float wave = 1.5418f, camera = 150.0f, pixel = 0.1f;
  float beam_x = 0, beam_y = 0;
};
void write_raxis(const fs::path& p, const Image& im, const RaxisGeometry& g, bool big_endian);

// Fuji 10-bit stored values (raw unsigned 16-bit).
void write_fuji(const fs::path& p, int width, int height, const std::vector<std::uint16_t>& v);

// Keyword-header (SMV) image: "{ HEADER_BYTES=512; ... }" then 16-bit pixels;
// the beam centre as BEAM_CENTER_X (slow axis) and BEAM_CENTER_Y (fast).
void write_smv(const fs::path& p, const Image& im, float distance, float wavelength, float pixel,
               float beam_slow_mm, float beam_fast_mm);

// Compressed copies next to `p`: p + ".gz" (gzip -c) and p + ".Z" (compress -c).
// Return false when the tool is missing.
bool gzip_copy(const fs::path& p, const fs::path& out);
bool compress_copy(const fs::path& p, const fs::path& out);

// Side files: the acquisition status line, the beam-centre file, a spot
// list (".lrp": one "x y" pair per line) and a parameter file (key value).
void write_status(const fs::path& p, int counter, const std::string& image);
void write_beam_file(const fs::path& dir, int x, int y, int width, int height);
void write_spot_list(const fs::path& p, const std::vector<std::pair<double, double>>& spots);
void write_param_file(const fs::path& p,
                      const std::vector<std::pair<std::string, std::string>>& kv);

}  // namespace viewer_fixture
