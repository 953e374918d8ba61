// The spot list the viewer overlays on the image, and the pure readers of
// its four file kinds: ".lrp" pairs, peaks files, the integration
// program's binary generate file and DENZO ".x" prediction files. The
// readers work on the file's bytes and fill a SpotList; the caller owns the
// display state (what is shown, the message line).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace viewer {

inline constexpr int MAX_RASTER_SIDE = 1024;      // ".x" spot raster, each direction
inline constexpr int GENERATE_HEADER_WORDS = 180;  // file header of a generate file
inline constexpr int GENERATE_PACK_WORDS = 45;     // header of one pack
inline constexpr int GENERATE_RECORD_SHORTS = 18;  // one reflection record
inline constexpr float DELETED_SPOT = -9999.0f;    // x and y of a picked-away spot

// A position truncated toward zero as the file formats do, clamped to the
// int range (positions from files can be anything).
int truncate_position(double v);

struct SpotEntry {
  float x = 0, y = 0;  // column and row in image pixels
  int h = 0, k = 0, l = 0;
  int partial_flag = 0, overlap_flag = 0;
};

struct SpotList {
  std::array<float, 3> spot_ellipse{}, background_ellipse{};
  int raster_nx = 7, raster_ny = 7;
  std::vector<int> raster;  // raster_nx * raster_ny digits, row after row (or empty)
  std::vector<SpotEntry> entries;
  void reset(int raster_side = 7);
};

// The display state of the list.
struct SpotState {
  SpotList reflection;
  int prediction_format = 0;  // 1 lrp, 2 peaks, 3 ".x", 4 parameter file, 5 generate
  int predictions_loaded = 0;
  int show_predictions = 0;
  std::string peaks_path;     // the peaks file the list came from (format 2)
};

// ".lrp": pairs "x y" until one does not scan.
void read_lrp(std::string_view text, SpotList& list);
// Peaks file: the first line skipped; "row column ..." per line.
void read_peaks(std::string_view text, SpotList& list);
// Turns peaks-file spots into the display of a turned MAR plate; the
// file's width is the shown image's height.
void turn_peaks(SpotList& list, int file_width);

// Generate file geometry: the beam in pixels and the turning coefficients.
struct GenerateFrame {
  double beam_x = 0, beam_y = 0;
  int scan_origin = 2, fast_scan_hor = 1, spindle_hor = 1, spindle_rot_clock = 1;
  bool turned_mar = false;
};
struct GenerateCounts {
  int rejected = 0, overlapped = 0, good = 0, fulls = 0, partials = 0;
  bool complete = false;  // every record read (the summary lines apply)
  bool swapped = false;   // the file was in the other byte order
};
// Reads the first pack. The count is checked against the file's length in
// the host's byte order first, then swapped; false (with `error`) when
// neither fits.
bool read_generate(const std::vector<unsigned char>& file, const GenerateFrame& frame,
                   SpotList& list, GenerateCounts& counts, std::string& error);

// The trailer values of a ".x" file (0 / unset when absent).
struct DenzoTrailer {
  float wavelength = 0, distance = 0;
  bool have_beam = false;
  float beam_x = 0, beam_y = 0;
  bool raster_read = false;  // the "999 nx ny" line and its raster were read
};
// Reads a ".x" file; false when it does not match the layout (the caller
// then tries it as a parameter file). Cells of short raster lines are 9
// (outside both outlines).
bool read_denzo_x(std::string_view text, int image_height, bool fuji10bit, SpotList& list,
                  DenzoTrailer& trailer, std::string& error);

// The raster as text: each row's digits with no separator and a newline,
// then one more newline.
std::string print_raster(const std::vector<int>& raster, int nx, int ny);

// Outline of the raster cells holding `value` as segments (x0, y0, x1, y1)
// in cell units; at most 1002.
std::vector<std::array<std::int16_t, 4>> outline_raster2(const std::vector<int>& raster, int nx,
                                                         int ny, int value);

}  // namespace viewer
