// The viewer's state: one struct per owning module, all reached through one
// ViewerContext. Nothing here touches X; the X side (windows, drawables,
// graphics contexts) lives in XState of viewer/windows and is reached
// through the Ui interface below, so that the display and loading code runs
// (and is tested) without a server.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace viewer {

// Build-time limits.
inline constexpr int MAX_IMAGE_SIDE = 10000;         // raw and R-AXIS width and height
inline constexpr int MAX_NCOLORS = 256;              // ramp cells
inline constexpr int HIST_BINS = 65538;              // bins 0..65536 and the end mark
inline constexpr int MAX_ZOOM_SIDE = 2100;           // largest sampled reduction
inline constexpr std::size_t MAX_PATH_CHARS = 4095;  // longest image path accepted

// The image record `mar`: the MAR image-plate header fields the viewer
// keeps, followed by its four buffers.
struct MarImage {
  // ten integer words
  std::int32_t total_pixels_x = 0, total_pixels_y = 0;  // width, height (pixels)
  std::int32_t lrecl = 0, max_rec = 0;                  // lrecl: overflow count of packed images
  std::int32_t overflow_pixels = 0, overflow_records = 0;
  std::int32_t counts_per_sec_start = 0, counts_per_sec_end = 0;
  std::int32_t exposure_time_sec = 0, programmed_exp_time_units = 0;
  // fifteen reals
  float programmed_exposure_time = 0, r_min = 0, r_max = 0, p_r = 0, p_l = 0;
  float p_x = 0;  // pixel size (mm)
  float p_y = 0, centre_x = 0, centre_y = 0;
  float lambda = 0;    // wavelength (A)
  float distance = 0;  // crystal to detector (mm)
  float phi_start = 0, phi_end = 0, omega = 0, multiplier = 0;
  std::array<char, 24> scanning_date_time{};

  std::vector<std::uint8_t> display;  // 8-bit colour pixels, width x height
  std::vector<std::uint8_t> zoomed;   // target of the reduction, width x height
  std::vector<std::int32_t> data;     // the intensities as read, row after row
  std::vector<std::int32_t> saved;    // copy before background subtraction (or empty)
};

// Image state of the loader.
struct ImageState {
  int data_format = 5;  // 0 raw u16, 1 raw s32, 2 MAR, 3 SMV, 4 R-AXIS, 5 unknown
  int marpck = 0;       // 1: packed MAR image (transposed millimetres)
  int image_width = 0, image_height = 0;
  float pixelsize = 0;    // mm
  double wavelength = 0;  // A
  double distance = 0;    // mm
  double image_osc_start = 0, image_osc_end = 0, image_osc_width = 0;
  double beam_x_pixels = 0, beam_y_pixels = 0, beam_x_mm = 0, beam_y_mm = 0;
  int init_beam_pos = 0;
  // beam_y_mm holds a keyword header's slow-axis beam centre, measured from
  // the first row (the loader turns it into the viewer's y)
  bool beam_y_from_first_row = false;
  int distance_set = 0, wavelength_set = 0, pixelsize_set = 0, beam_center_set = 0;
  float comline_dist = -1000, comline_wv = -1000, comline_ps = -1000;
  float comline_x = -1000, comline_y = -1000;
  double argv_beam_x = -1000, argv_beam_y = -1000;
  int fix_settings = 0;
  int int_data = 0, ushort_data = 0, nskip = 0, swap_bytes = 0, fuji10bit = 0, rotate_image = 1;
  std::string image_filename, pred_filename, param_filename;
  std::string header_info_tmp, header_info;
  int prev_width = 0, prev_height = 0;  // size of the previously loaded image
  bool directory_seen = false;          // a directory was given once already
};

// Colour state.
struct ColorEntry {
  unsigned long pixel = 0;
  std::uint16_t red = 0, green = 0, blue = 0;
};
struct ColorState {
  int ncolors = 64;
  std::array<unsigned long, MAX_NCOLORS> pixels{};
  std::array<ColorEntry, MAX_NCOLORS> colors{};
  std::array<double, MAX_NCOLORS> c_red{}, c_green{}, c_blue{}, color_indices{};
  int colorflag = 1;  // 0 Heat, 1 Gray, 2 Rainbow
  float alpha = 1.3f, igamma = 1.0f;
  int invert_colors = 0;
  int hist_begin = 0, hist_end = 0;  // display limits
  int show_ovf = 1, ovf_value = 55000;
  unsigned long ovf_pixel = 0;
  unsigned long blackpixel = 0, whitepixel = 1, redpixel = 2, greenpixel = 3;
  unsigned long peachpuffpixel = 0, papayawhippixel = 0, gray40pixel = 0, gray65pixel = 0,
                bluepixel = 0;
  unsigned long spot_pixel = 0, guard_pixel = 0, bgnd_pixel_f = 0, bgnd_pixel_p = 0;
};

// Display state and coordinate frames.
struct DisplayState {
  float scale_factor = -1;  // >0 fixed, <=0 automatic (holds -fitted)
  int image_xpos = 0, image_ypos = 0;
  int pixmap_width = 0, pixmap_height = 0, pixmap_xpos = 0, pixmap_ypos = 0;
  int smooth_image = 1, show_border = 1, show_rings = 0, use_i_pixmap = 0;
  int image_up = 0;
  int image_imin = 0, image_imax = 0;
  int window_width = 600, window_height = 600;  // image window inside
  // The image area's border on the screen (1, or 0 after -noborder): the
  // area fills its window less the border on each side.
  int border = 0;
  int area_width() const { return window_width - 2 * border > 1 ? window_width - 2 * border : 1; }
  int area_height() const {
    return window_height - 2 * border > 1 ? window_height - 2 * border : 1;
  }
  // kept between drawings
  int last_w = 0, last_h = 0;
  float last_reported_scale = 0;
  bool placed = false;
  int drawn_w = 0, drawn_h = 0;  // size of the X image last drawn
  bool have_ximage = false;
  const std::uint8_t* drawn_buffer = nullptr;
  int scan_origin = 2, fast_scan_hor = 1, spindle_hor = 1, spindle_rot_clock = 1;
};

// Histograms.
struct HistogramState {
  std::vector<int> ihist_data = std::vector<int>(HIST_BINS);
  std::vector<int> mhist_data = std::vector<int>(HIST_BINS);
  std::vector<int> lanes;          // work array of the image histogram's count
  bool image_hist_built = false;   // ihist_data holds the shown image's histogram
  bool showing_magnifier = false;  // hist_data is mhist_data
  int linewindowstatus = 2;        // 0 image hist, 1 magnifier hist, 2/3 profiles
  int plotmode = 2;
  const std::vector<int>& hist_data() const { return showing_magnifier ? mhist_data : ihist_data; }
};

// Magnifier.
struct MagnifierState {
  int magnify_display = 3;  // 2 values, 3 pixels, 4 mesh
  int magnification = 8;    // 4..64
  int auto_magnify = 1;
  int mag_xpos = 0, mag_ypos = 0;
  int magnification_x = 0, magnification_y = 0, magnification_width = 0, magnification_height = 0;
  std::vector<std::uint8_t> magnification_cdata;  // region colours, sized to the region
  std::vector<std::int32_t> magnification_idata;  // region intensities
  std::vector<std::uint8_t> mag_cdata;            // the picture, window width x height
  std::vector<int> column_table;                  // region column of each window column
  int window_width = 325, window_height = 325;
  int box_dx = 0, box_dy = 0;
  int ndigits = 6;
  int values_magnification = 0, v_mag_width = 0, v_mag_height = 0, offset_x = 0, offset_y = 0;
  int magnify_font_width = 6, magnify_font_height = 8;
  int centre_x = -100, centre_y = -100;  // current centre, image-window point
  int pan_x = 0, pan_y = 0;              // pan origin
};

// Options that are neither image nor display state.
struct Options {
  int debug = 0;
  int use_colormap = 0;
  int nopixmap = 0, new_pixmap = 0, global_use_i_pixmap = 1;
  int auto_sigma = 0, ps_level = 1, use_gl = 0, gl_lines = 0, small_cursor = 0;
  int autoload = 0;
  int open_predictions = 0;  // "-ps"
  int beam_center_mode = 0;
  int ls_mode = 1, linewidth = 1, linesample = 1, lineinterp = 0;
  int hkl_pixel_mode = 0, hkl_spot_mode = 3, show_spots = 1;
  int save_format = 2, save_window = 0;
  std::string progname = "lorp";
  std::string rfont_string;
};

// Readout state of the pointer (mm, resolution of the last pixel shown).
struct ReadoutState {
  int x = -1, y = -1;
  int value = 0;
  double mm_x = 0, mm_y = 0, resolution = 0;
};

// What the display and loading code asks of the windows. The X build
// implements it in viewer/windows; tests use the silent default.
class Ui {
 public:
  virtual ~Ui() = default;
  virtual void append_message(const std::string&) {}
  virtual void busy(bool) {}
  virtual void raise_file_chooser() {}
  virtual void set_title(const std::string&) {}
  virtual void show_limits(int /*begin*/, int /*end*/) {}
  virtual void show_experiment() {}  // distance, wavelength, pixel size, beam fields
  virtual void draw_image() {}       // put the drawn buffer on the window
  virtual void clear_image() {}      // no picture (a refused reduction)
  virtual void draw_colorscale() {}
  virtual void redraw_magnifier() {}
  virtual void line_window_histogram() {}
  virtual void image_loaded() {}  // a new image is shown (data-side windows follow it)
  // The image area's border width (1, or 0 after -noborder).
  virtual void image_border(int width) { (void)width; }
  virtual double field_pixelsize() { return 0; }
  virtual double field_wavelength() { return 0; }
  virtual double field_distance() { return 0; }
  virtual void flush() {}
};

struct DisplayBuffers;
struct MeshState;
struct DataState;

struct ViewerContext {
  bool gl_build = false;  // lorp_gl: GL mesh, format messages, 100 mm fallback
  Options opt;
  MarImage mar;
  ImageState img;
  ColorState col;
  DisplayState disp;
  HistogramState hist;
  MagnifierState mag;
  ReadoutState readout;
  Ui default_ui;
  Ui* ui = &default_ui;
  std::shared_ptr<DisplayBuffers> buffers;  // work arrays of the display path
  std::shared_ptr<MeshState> mesh;          // the mesh display's view and tables
  std::shared_ptr<DataState> data;          // keyword-header and MAR side (formats/data_state)
  // beam-centre file: last position and path written
  double last_beam_x = -1e30, last_beam_y = -1e30;
  std::string last_beam_file;
  // auto-load
  std::string status_file;
  int last_count = -1;
  bool first_tick = true;
};

// The message line: standard error (flushed) and the control window's text.
void text(ViewerContext& ctx, const std::string& message);

}  // namespace viewer
