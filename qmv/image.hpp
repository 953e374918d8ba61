// The image view object: a section of a caller-owned pixel array shown in an
// X window, binned or zoomed, in one of eight orientations, with a magnifier,
// a control panel, a cursor read-out and overlays of symbols, vectors and
// texts. The renderer and the coordinate mappings need no server.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "panel.hpp"
#include "qmv.hpp"

namespace qmv {

using PixelDecoder = int (*)(std::int16_t);
int qmv_decode_over8(std::int16_t w);
int qmv_decode_offset8(std::int16_t w);
int qmv_decode_offset32(std::int16_t w);
int qmv_decode_shift256(std::int16_t w);

struct Symbol {
  std::uint16_t x = 0, y = 0;  // screen-oriented pixel
  std::int32_t sx = 0, sy = 0;  // screen position of the pixel centre (no offset)
  std::uint8_t shape = 0;
  std::uint8_t flags = 0;
};

struct Vector {
  std::uint16_t x1 = 0, y1 = 0, x2 = 0, y2 = 0;  // end 1 has the smaller screen y
  std::uint16_t id = 0;
  std::int32_t sx1 = 0, sy1 = 0, sx2 = 0, sy2 = 0;
  std::int16_t px1 = 0, py1 = 0, px2 = 0, py2 = 0;  // position codes, screen sense
  std::uint8_t flags = 0;
};

struct Text {
  std::uint16_t x = 0, y = 0;
  std::int32_t sx = 0, sy = 0;
  std::uint16_t id = 0;
  std::string text;
  std::uint8_t flags = 0, font = 2, bold = 0;
};

inline constexpr std::uint8_t QMV_SET2 = 0x10;
inline constexpr std::uint8_t QMV_NO_OFFSET = 0x20;

// Value-to-pixel lookup of the renderer (rebuilt when the display range or
// the level pixels change).
struct LevelTable {
  long long lo = 0, hi = -1;  // values lo..hi are in `pixel`
  std::uint64_t generation = ~0ULL;
  int bytes = 0;                     // pixel size the table was built for
  std::vector<std::uint32_t> pixel;  // 2- and 4-byte pixels
  std::vector<std::uint8_t> pixel8;  // 1-byte pixels
};

// Binned rows rendered together when the screen exchanges the axes, so
// that the writes run along screen rows.
inline constexpr int QMV_RENDER_GROUP = 8;

struct ImageRecord {
  int handle = 0;
  int pixel_type = 1;
  int decoder_kind = 0;  // 4..7 for stored type 4
  PixelDecoder pixel_decoder = nullptr;
  int extent1 = 0, extent2 = 0, row_pitch = 0;
  int bg_row_pitch = 0;
  int scan_orientation = 1, view_orientation = 1, orientation = 1;
  char axis_name1[5] = "ax1", axis_name2[5] = "ax2";
  int disp_width = 0, disp_height = 0;
  int home_origin_x = 1, home_origin_y = 1;
  int oriented_width = 0, oriented_height = 0;
  int origin_x = 1, origin_y = 1;
  int home_binning = 1;
  int average_flag = 1;
  int bg_binning = 1;
  Window top_window = 0, message_strip = 0, image_window = 0, magnifier_window = 0, panel_window = 0;
  PanelSlider* contrast_slider = nullptr;
  PanelSlider* threshold_slider = nullptr;
  PanelLabel* readout_label = nullptr;
  PanelChoice* colour_choice = nullptr;
  PanelChoice* mag_choice = nullptr;
  PanelChoice* overlay_choice = nullptr;
  PanelChoice* bg_choice = nullptr;
  PanelValue* max_field = nullptr;
  PanelValue* min_field = nullptr;
  PanelButton* ps_button = nullptr;
  PanelIo* ps_reply = nullptr;
  PanelButton* zoom_button = nullptr;
  PanelLabel* zoom_prompt = nullptr;
  GC gc = nullptr;
  Cursor cursor = 0;
  std::vector<std::uint8_t> ximage_data;  // bytes_per_line * disp_height
  int bytes_per_line = 0;
  int bits_per_pixel = 8;
  int direct_write = 1;  // pixels stored straight into ximage_data
  int dither_mono = 0;   // colour mode 0: zoomed blocks dithered
  unsigned long mono_black = 1, mono_white = 0;
  const void* pixels = nullptr;
  std::vector<long long> row_sums;   // block sums of one binned row
  std::vector<std::int32_t> row_values;  // values of up to QMV_RENDER_GROUP binned rows
  int mag_size = 64;
  std::array<int, 2> mag_sizes{64, 128};
  int mag_size_index = 1;
  XImage* image_ximage = nullptr;
  XImage* mag_ximage = nullptr;
  std::array<XImage*, 2> mag_ximages{};
  std::vector<std::uint8_t> mag_data;
  int mag_bytes_per_line[2]{};
  int colour_table = 0;
  int grey_step = 1000;
  int contrast_max = 64;
  int threshold = 32;
  int colour_scheme = 1;
  int mag_factor = 4;
  int mag_follow = 1;
  int mag_x = -1, mag_y = -1;
  int section_x = 1, section_y = 1;
  int binning = 1, zoom = 1;
  int digits_zoom = 0;
  int show_values = 1;
  int char_width = 7, char_height = 13;
  long last_value = 0;
  int section_width = 0, section_height = 0, section_width_t = 0, section_height_t = 0;
  int cursor_pixel[2]{-1, -1}, rect_start[2]{-1, -1}, rect_end[2]{-1, -1};
  int picked_pixel[2]{-1, -1}, picked_rect_end[2]{-1, -1};
  int band_active = 0;
  int band_origin[2]{};
  int band_rect[4]{};
  std::array<Pixmap, 4> band_save{};
  int band_shown = 0;
  int mag_from_raw = 0;
  long long value_min = 0, value_max = 1;
  int disp_min = 0, disp_max = 1;
  int active = 0;
  char prompt[64] = "Input spot positions";
  int overlay_sets = 1, show_set1 = 1, show_set2 = 1, offset_on = 0, overlay_mode = 1;
  int overlay_offset[2]{-4, 4};
  std::vector<Symbol> symbols;
  std::vector<Vector> vectors;
  std::vector<Text> texts;
  std::array<int, 64> symbol_band_start{};
  std::array<unsigned long, 64> level_pixels{};
  std::uint64_t level_generation = 0;  // bumped whenever level_pixels change
  std::array<unsigned long, 7> overlay_pixels{};
  std::array<unsigned short, 64> user_red{}, user_green{}, user_blue{};
  int pick_box_shown = 0;
  int pick_box[4]{};
  unsigned long pick_box_pixel = 0;
  int bg_allowed = 0, bg_defined = 0, bg_mode = 0;
  const void* bg_pixels = nullptr;
  int bytes_per_pixel = 1;
  int mag_dither = 0;
  int display_on = 1;
  int defer_redraw = 0;
  int image_exposed = 0, mag_exposed = 0;
  int zoom_select = 0, zoomed = 0, zoom_rect_ok = 0;
  int readout_live = 1;
  LevelTable lut;
  // PostScript dialogue
  std::string ps_title;
  std::array<std::string, 4> ps_comments;
  std::string ps_path, ps_temp;
  std::FILE* ps_file = nullptr;
  int ps_colour = 0, ps_annotate = 1, ps_heading = 1, ps_comments_on = 1;
  int ps_comment_count = 0, ps_longest = 1, ps_longest_len = 0, ps_line = 0;
  int ps_user_width = 0, ps_key = 1;
  float ps_width_cm = 15.0f;
  char ps_date[25] = "";
};

// --- server-free parts -------------------------------------------------------

// Orientation composition [scan][view] (both 1..8).
int qmv_compose_orientation(int scan, int view);
// Coordinate mappings (4.109): offset c, oriented extents W, H (or E1, E2).
void qmv_screen_to_user(int code, int c, int W, int H, int X, int Y, int& a, int& b);
void qmv_user_to_screen(int code, int c, int W, int H, int a, int b, int& X, int& Y);
void qmv_screen_to_store(int code, int c, int W, int H, int X, int Y, int& p, int& q);
void qmv_store_to_user(int code, int c, int E1, int E2, int p, int q, int& a, int& b);
// Level 0..63 of a value.
int qmv_level(long long v, int disp_min, int disp_max);
// Dither level 0..9 of a value (the level with 9 steps in place of 63).
int qmv_dither_level(long long v, int disp_min, int disp_max);
// Whether cell (dx mod 3, dy mod 3) of grey pattern 0..9 is black.
bool qmv_dither_black(int pattern, int dx, int dy);

// Creation steps that need no server: argument normalisation, sizes, home
// origin, initial settings. Returns false when an argument cannot be shown.
struct ImageArgs {
  int handle = 1, parent = 0, x = 0, y = 0, colour_table = 0;
  const void* pixels = nullptr;
  int pixel_type = 2, extent1 = 0, extent2 = 0, row_pitch = 0;
  int section_x = 1, section_y = 1, section_width = 0, section_height = 0;
  int binning = 1, scan_orientation = 1, view_orientation = 1;
  int value_min = 0, value_max = 65535, disp_min = 0, disp_max = 65535;
  int min_width = 0, min_height = 0, bg_allowed = 0, overlay_sets = 1, grey_step = 1000;
  int display_on = 1;
};
void qmv_image_setup(ImageRecord& r, const ImageArgs& a);
// Sizes the client image buffer (bytes per line x height) for a pixel size.
// The binning and zoom a zoom to a band of wanted gain `s` steps to from
// the current ones: binning first goes down (at least one step), then zoom
// goes up while the gain reached stays within `s`; on a one-bit (dithered)
// screen a zoom above 8 is raised to a multiple of 3.
void qmv_zoom_steps(float s, bool dithered, int& binning, int& zoom);
void qmv_image_buffers(ImageRecord& r, int bits_per_pixel, int bytes_per_line);
// Fills the client image from the array (no drawing). With an X image made,
// pixels go through it when they cannot be stored directly.
void qmv_image_render(ImageRecord& r);
// The value of caller pixel (x, y) (4.114 read-out, without showing).
long qmv_image_value_at(const ImageRecord& r, int x, int y);
// Value of storage column p, row q (both from 0) with the background rule.
long long qmv_image_store_value(const ImageRecord& r, int p, int q, bool clamp_negative);
// Screen-oriented position of a screen pixel of the image window.
void qmv_image_screen_oriented(const ImageRecord& r, int sx, int sy, int& X, int& Y);
int qmv_image_screen_offset(int d, int binning, int zoom);
void qmv_image_place_symbol(ImageRecord& r, Symbol& s);
void qmv_image_place_vector(ImageRecord& r, Vector& v);
void qmv_image_place_text(ImageRecord& r, Text& t);
void qmv_image_rebuild_bands(ImageRecord& r);
int qmv_image_band(const ImageRecord& r, int sy);

// Colour ramps (4.110) as intensities.
void qmv_grey_ramp(int step, int i, unsigned short& r, unsigned short& g, unsigned short& b);
void qmv_colour_ramp(int step, std::array<std::array<unsigned short, 3>, 64>& out);
// The ramps of the colour schemes stored into cells 0..63 of a caller
// colour table (1 when done; 0, nothing stored, without such a table of 64
// cells, for a step outside 1..1024 or a direction other than 1 or 2), or
// allocated as shared colours into 64 pixels (1, or 0 for the same step and
// direction).
int qmv_ramp_grey_cells(int table, int step, int direction);
int qmv_ramp_yellow_cells(int table, int step, int direction);
int qmv_ramp_colour_cells(int table, int step, int direction);
int qmv_ramp_grey_shared(unsigned long* pixels, int step, int direction);
int qmv_ramp_yellow_shared(unsigned long* pixels, int step, int direction);
int qmv_ramp_colour_shared(unsigned long* pixels, int step, int direction);
int qmv_random();
void qmv_random_seed(unsigned value);

// --- X side ------------------------------------------------------------------------
int qmv_image(int handle, int parent, int x, int y, int colour_table, const void* pixels,
              int pixel_type, int extent1, int extent2, int row_pitch, int section_x,
              int section_y, int section_width, int section_height, int binning,
              int scan_orientation, int view_orientation, int value_min, int value_max,
              int disp_min, int disp_max, int min_width, int min_height, int bg_allowed,
              int overlay_sets, int grey_step, int display_on);
ImageRecord* qmv_image_record_of(int handle);
void qmv_image_redraw(ImageRecord& r, int with_magnifier);
void qmv_image_magnify(ImageRecord& r);
void qmv_image_redraw_symbols(ImageRecord& r, int x1, int x2, int y1, int y2, int target, int cx, int cy);
void qmv_image_redraw_vectors(ImageRecord& r, int x1, int x2, int y1, int y2, int target, int cx, int cy);
void qmv_image_redraw_texts(ImageRecord& r, int y1, int y2);
void qmv_image_draw_symbol(ImageRecord& r, Drawable d, int x, int y, int shape, int colour);
void qmv_image_draw_vector(ImageRecord& r, Drawable d, int z, int x1, int y1, int x2, int y2,
                           int px1, int py1, int px2, int py2, int colour);
void qmv_image_draw_text(ImageRecord& r, const Text& t);
bool qmv_item_visible(const ImageRecord& r, std::uint8_t flags);
void qmv_item_offset(const ImageRecord& r, std::uint8_t flags, int& dx, int& dy);
void qmv_image_put_back(ImageRecord& r, int x1, int y1, int x2, int y2);
void qmv_image_colour_scheme(int index, int scheme);
void qmv_image_apply_scheme(ImageRecord& r, int scheme);
void qmv_image_draw_pick_box(ImageRecord& r);
void qmv_image_erase_pick_box(ImageRecord& r);
void qmv_image_draw_band(ImageRecord& r, int px, int py);
void qmv_image_erase_band(ImageRecord& r);
long qmv_image_read_value(ImageRecord& r, int x, int y, int show);
void qmv_image_readout(ImageRecord& r, const char* text, int bold);
void qmv_image_ps_button(int index, int value);
void qmv_image_min_field(int index, const char* text, int, int);
void qmv_image_max_field(int index, const char* text, int, int);
void qmv_image_overlay_choice(int index, int item);
void qmv_image_mag_choice(int index, int item);

// Public image routines (4.113, 4.114, 4.117).
int qmv_image_ovly_offset(int handle, int dx, int dy);
int qmv_image_set_colour(int handle, int colour, int red, int blue, int green);
int qmv_image_getpix(int handle, int& x, int& y);
int qmv_image_getpix_ovly(int handle, int set, int& x, int& y);
int qmv_image_getrect(int handle, int& x1, int& y1, int& x2, int& y2, int id, int colour, int set);
int qmv_image_settings(int handle, int& min, int& max, int& threshold, int& step, int& scheme,
                       int& overlay, int& bg, int& mag, int& show);
int qmv_image_reset(int handle, int min, int max, int threshold, int step, int scheme, int overlay,
                    int bg, int mag, int show);
int qmv_image_axnames(int handle, const char* n1, int l1, const char* n2, int l2);
int qmv_image_display_now(int handle);
int qmv_image_background(int handle, const void* bg, int bg_binning, int bg_row_pitch);
int qmv_image_newimg(int handle, const void* pixels, int display_on);
int qmv_image_set_colormap(int handle, int* red, int* green, int* blue);
int qmv_image_input_message(int handle, const char* text, int length);
int qmv_image_symbol(int handle, int x, int y, int shape, int colour, int set);
int qmv_image_symbols(int handle, int n, const int* x, const int* y, const int* shape,
                      const int* colour, const int* set, int single);
int qmv_image_clear_symbols(int handle);
int qmv_image_del_symbol(int handle, int x, int y, int shape, int colour, int set);
int qmv_image_vect(int handle, int id, int x1, int y1, int x2, int y2, int colour, int set, int refresh);
int qmv_image_vects(int handle, int id, int n, const int* x1, const int* y1, const int* x2,
                    const int* y2, int colour, int set, int refresh);
int qmv_image_vects_pos(int handle, int id, int n, const int* x1, const int* y1, const int* x2,
                        const int* y2, const int* cx1, const int* cy1, const int* cx2,
                        const int* cy2, int colour, int set, int refresh);
int qmv_image_boxes(int handle, int id, int n, const int* x1, const int* y1, const int* x2,
                    const int* y2, int edge, int colour, int set, int refresh);
int qmv_image_clear_vects(int handle);
int qmv_image_del_vect(int handle, int id);
int qmv_image_text(int handle, int id, int x, int y, const char* text, int length, int colour,
                   int font, int bold, int set);
int qmv_image_del_text(int handle, int id);
int qmv_image_clear_text(int handle);

// PostScript writer (4.112), exposed for tests: writes the plot of `r` with
// the dialogue answers already in the record to `out`.
void qmv_image_write_postscript(ImageRecord& r, std::FILE* out);
// PostScript string text: backslash and parentheses escaped.
std::string qmv_ps_escape(const std::string& s);

}  // namespace qmv
