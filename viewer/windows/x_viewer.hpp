// The X side of the viewer: the visual and colormap, the windows and their
// drawables, and the Ui the display code calls. Owned by lorp_main.
#pragma once

#include <X11/Intrinsic.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <array>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "display/axis_scale.hpp"
#include "display/gl_mesh.hpp"
#include "display/histogram.hpp"
#include "display/profile.hpp"
#include "display/viewer_state.hpp"

namespace viewer {

// The histogram cursor: its bin, the cross drawn last (-1: none), the bin
// readout's box; pointer motion moves it only while tracking.
struct HistCursor {
  bool set = false, tracking = true;
  int bin = 0, cx = -1, cy = -1;
  char text[48] = "";
  int text_x = 0, text_w = 0, text_h = 0, text_ascent = 0;
};

struct XState;

// Outlined characters: for each prepared character of a font the glyph,
// the pixels around it (outline) and both together (mask), as bitmaps of
// one cell; entry 126 holds the ring of the Angstrom sign.
struct GlyphEntry {
  Pixmap glyph = 0, outline = 0, mask = 0;
  int w = 0, h = 0;
};
struct GlyphSet {
  std::array<GlyphEntry, 256> e{};
  XFontStruct* font = nullptr;
  int advance = 0;  // per character: max(width, rbearing - lbearing) of "A" + 1
  // the Angstrom ring from the set's own "." (a ring font), centred over
  // the "A" at this offset, instead of the built-in ring
  bool ring_from_dot = false;
  int ring_dx = 0, ring_dy = 0;
};

// What the pointer input hands to the data side's windows: spot picking at
// an image pixel, a point of the three-point measurement, the spot-overlay
// key, the spots over the magnifier's picture. Their builders set these; a
// null hook does nothing.
struct InputHooks {
  void (*pick_spot)(XState&, int px, int py) = nullptr;
  void (*measure_point)(XState&, double px, double py) = nullptr;
  void (*toggle_predictions_key)(XState&) = nullptr;
  void (*predictions_magnify)(XState&) = nullptr;
};

// The profile line drawn last on the magnifier: its ends in the window and
// in image pixels, and the magnifier it was drawn on (-1000: not yet).
struct MagnifierLine {
  int x1 = -1000, y1 = -1000, x2 = -1000, y2 = -1000;
  double px1 = 0, py1 = 0, px2 = 0, py2 = 0;
  int mag_xpos = -1000, mag_ypos = -1000, magnification = -1000, width_w = -1000, height_w = -1000;
  int width = 1;
};

// The profile line drawn last on the image window, with the display frame
// it was drawn in (scale 0: none yet).
struct ImageLine {
  int x1 = -1000, y1 = -1000, x2 = -1000, y2 = -1000, width = 1;
  float scale = 0;
  int image_xpos = 0, image_ypos = 0;
};

struct XState {
  ViewerContext* ctx = nullptr;
  InputHooks hooks;
  GlMeshRenderer gl_mesh = nullptr;     // lorp_gl -use_gl: the OpenGL mesh
  std::vector<std::uint8_t> gl_picture;  // its last picture
  XtAppContext app = nullptr;
  Widget app_shell = nullptr;
  Display* display = nullptr;
  // visual
  Visual* myvisual = nullptr;
  Visual* defaultvisual = nullptr;
  int mydepth = 8;
  Colormap mycolormap = 0, defaultcolormap = 0;
  int screen_number = 0;
  // windows
  Widget topLevelShell = nullptr, imageWindow = nullptr, image_drawingArea = nullptr;
  Widget controlShell = nullptr, controlWindow = nullptr, textwindow = nullptr;
  Widget lorpworking_text = nullptr, color_drawingArea = nullptr, cmin_textField = nullptr,
         cmax_textField = nullptr, contrast_slider = nullptr, readout_label = nullptr;
  Widget magnifyShell = nullptr, magnifyWindow = nullptr, magnify_drawingArea = nullptr;
  Widget lineShell = nullptr, lineWindow = nullptr, line_drawingArea = nullptr;
  Widget fileLoadButton = nullptr, invert_toggle = nullptr, heat_toggle = nullptr,
         rings_on_toggle = nullptr, values_toggle = nullptr, mag32_toggle = nullptr,
         mag64_toggle = nullptr, mesh_toggle = nullptr;
  Widget fc_popup = nullptr;  // the file list's sort menu
  Widget statShell = nullptr, cmass_box_x = nullptr, cmass_box_y = nullptr,
         cmass_x_pixels = nullptr, cmass_y_pixels = nullptr, cmass_x_mm = nullptr,
         cmass_y_mm = nullptr, stat_avg = nullptr, stat_sdev = nullptr;
  Widget propertyShell = nullptr, lw_textField = nullptr,
         sample4_toggle = nullptr;
  std::array<Widget, 3> plotmode_toggles{};  // Dots, Line, Pixel
  Widget lw_up = nullptr, lw_down = nullptr, ovf_textField = nullptr, showovf_toggle = nullptr,
         ncolors32_toggle = nullptr;
  Widget beam_up = nullptr, beam_down = nullptr, beam_left = nullptr, beam_right = nullptr,
         beam_mm_toggle = nullptr, beam_pixels_toggle = nullptr;
  Widget settingShell = nullptr, distance_textField = nullptr, pixelsize_textField = nullptr,
         wavelength_textField = nullptr, beam_x_textField = nullptr, beam_y_textField = nullptr,
         fixsettingstoggleButton = nullptr;
  Widget control_menuBar = nullptr;
  std::string layout_written;  // the layout dump as last written
  std::vector<std::pair<const char*, Widget>> menu_items;  // the menu bar's buttons by name
  int last_cross_x = -1000, last_cross_y = -1000;  // beam cross drawn last (window point)
  int last_cross_arm = 0;                          // and its arm length
  int saved_set_flags[4] = {0, 0, 0, 0};           // flags kept by Fix Settings
  bool fix_flags_saved = false;
  Widget fcShell = nullptr, fcdir_textField = nullptr, fcpat_textField = nullptr,
         fcfile_textField = nullptr, fc_list = nullptr;
  std::vector<std::string> fc_items;  // the listing shown
  // drawables and contexts
  Window image_dA_window = 0, magnify_dA_window = 0, line_dA_drawable = 0, color_dA_drawable = 0;
  GC image_dA_gc = nullptr, magnify_dA_gc = nullptr, line_dA_gc = nullptr;
  // The magnifier draws into this pixmap, the window's background and the
  // tile of magnify_dA_gc; marks on the window are erased by tiled fills.
  Pixmap magnify_dA_pixmap = 0;
  // The image window's off-screen picture (when the server gives one): the
  // window's background and the tile of image_dA_gc.
  Pixmap image_dA_pixmap = 0;
  int image_pm_w = 0, image_pm_h = 0;
  // the box of the magnified region on the image window, as drawn last
  bool box_drawn = false;
  int box_x = 0, box_y = 0, box_w = 0, box_h = 0;
  // Without the pixmap the marks on the image window are drawn point by
  // point and remembered, so that erasing gives each point back the colour
  // of the shown picture there (points sorted by that colour).
  std::vector<XPoint> box_points, line_points, cross_points;
  std::array<std::vector<XPoint>, 256> erase_buckets;
  Drawable magnify_dA_drawable = 0;
  // magnifier input (pixels and values displays)
  bool m_button_down = false;
  int m_line_start_x = 0, m_line_start_y = 0, m_line_end_x = 0, m_line_end_y = 0;
  MagnifierLine mag_line;
  bool i_button_down = false;
  int i_pan_anchor_x = 0, i_pan_anchor_y = 0;  // button-2 press in the area's own frame
  int area_x = 0, area_y = 0;                  // where the image area window stands
  Cursor x_cursor = 0, busy_cursor = 0;
  ImageLine image_line;
  XImage* image_ximage = nullptr;
  XImage* magnify_ximage = nullptr;
  XFontStruct* mag_xfs = nullptr;
  XFontStruct* mag_xfs_bold = nullptr;
  XFontStruct* mag_text_xfs = nullptr;  // labels: readout, rings (mag_xfs when missing)
  XFontStruct* line_xfs = nullptr;
  XFontStruct* scale_xfs = nullptr;  // the colour bar's labels
  bool scale_font_tried = false;
  // number fonts over the magnifier's pixel blocks: very small, small,
  // medium, large (absent when not loaded)
  XFontStruct* dmv_fonts[4] = {nullptr, nullptr, nullptr, nullptr};
  // outlined label sets: labels (rings, readout) and the medium and large
  // block numbers
  GlyphSet olpixmap, dmv_pixmap_medium, dmv_pixmap_large;
  GlyphSet ringpixmap;  // ring labels in the -rfont font
  XFontStruct* ring_text_xfs = nullptr;
  XtIntervalId magnify_timer_id = 0;
  int mag_numbers_drawn = 0;  // numbers drawn by the last draw_mag_values
  // test dump (LORP_WIDGET_DUMP)
  std::string dump_path;
  std::string message_log;
  XtIntervalId autoload_timer = 0;
  XtWorkProcId workprocid = 0;
  bool magnifier_shown = false;
  std::vector<XPoint> mesh_points;
  int line_start_x = 0, line_start_y = 0;  // button-1 press on the image
  std::string line_length_text, line_lattice_text;
  LineStruct line;          // the profile shown last
  HistogramPlot hist_plot;
  // the profile's plot as last drawn: left margin, base line, pixels per
  // value, the values' range
  int line_x0 = 0, line_bottom = 0;
  double line_s = 0, line_lo = 0, line_hi = 0;  // the histogram shown last in the line window
  HistCursor hist_cursor;
  int m_drag_anchor_x = 0, m_drag_anchor_y = 0, m_zoom_anchor_y = 0;  // mesh drags
  bool line_shown = false;
  int line_shell_w = 0, line_shell_h = 0;  // the line window's size its area follows
  // the readout over the image: lines shown, their places (-1000: none), sample widths
  std::array<std::string, 3> readout_text;
  std::array<int, 3> readout_x{-1000, -1000, -1000}, readout_y{-1000, -1000, -1000},
      readout_widths{0, 0, 0};
  // colour-bar drag with button 2
  int c_anchor_y = 0;
  bool c_dragged = false;
  std::array<double, MAX_NCOLORS> stretch_indices{};  // the mesh polylines, sized to the region
};

// The Ui over XState.
class XUi : public Ui {
 public:
  explicit XUi(XState& x) : x_(x) {}
  void append_message(const std::string& m) override;
  void busy(bool on) override;
  void raise_file_chooser() override;
  void set_title(const std::string& t) override;
  void show_limits(int begin, int end) override;
  void show_experiment() override;
  void draw_image() override;
  void clear_image() override;
  void draw_colorscale() override;
  void redraw_magnifier() override;
  void line_window_histogram() override;
  void image_loaded() override;  // windows/save_window.cpp
  void image_border(int width) override;
  void flush() override;
  double field_pixelsize() override;
  double field_wavelength() override;
  double field_distance() override;

 private:
  XState& x_;
};

// Chooses the 8-bit PseudoColor visual and the colormap; false when none.
bool getvisual(XState& x);
// Allocates the fixed cells and the ramp; false with a message when the
// cells cannot be had.
bool init_constant_colors(XState& x);
// The windows' common look (colours, fonts) as resource defaults of the
// widget classes, with the converter that turns the colour names into the
// viewer's cells; called before the windows are built.
void install_look(XState& x);
int init_colormap(XState& x, int requested);
// Stores the ramp computed in ctx.col.colors into the colormap.
void store_colors(XState& x);

// Builds the image, control, magnifier and line windows.
void build_windows(XState& x);
// The file chooser's start state and listing; list_files returns the count.
void init_filechooser(XState& x);
int list_files(XState& x);
// Window placement for a screen `width` pixels wide.
void init_win_pos(XState& x);

// The control window's menu bar over the controls already built, which it
// moves down to make room; entries without a callback stay insensitive.
struct MenuCallbacks {
  XtCallbackProc load = nullptr, image_histogram = nullptr, magnify_histogram = nullptr,
                 statistics = nullptr, settings = nullptr, properties = nullptr;
};
void build_menu_bar(XState& x, const MenuCallbacks& cb);
// The pointer readout of image pixel (px, py) (ctx.readout) over the image
// window, and its removal (the image drawn again under it).
void show_image_readout(XState& x, int px, int py, const float* sigma = nullptr);
void remove_image_readout(XState& x);

// The histogram cursor drawn at its bin; a key (Left, Right: a bin, Up,
// Down: the pointer a pixel) with the pointer at line-window x px.
void draw_hist_cursor(XState& x);
void hist_cursor_key(XState& x, KeySym key, int px);

// A button of the menu bar by its name ("pushButton14"), or null.
Widget menu_entry(const XState& x, const std::string& name);
// Gives the entry `name` its activate callback (client data &x) and makes
// it sensitive; false when there is no such entry. The window builders of
// Save, Exit, Image Header, Predictions, Background and Help call it once.
bool enable_menu_entry(XState& x, const std::string& name, XtCallbackProc cb);
// The exit dialog behind File > Exit... (windows/exit_dialog.cpp).
void build_exit_dialog(XState& x);
// The exit dialog shown with the pointer in "Yes" (File > Exit... and the
// window manager's close of the image window).
void exit_dialog_request(XState& x);
// The exit dialog's board (null before it is built).
Widget exit_dialog_widget();
// Runs `write` at once when no file `path` exists; else asks "<name>
// exists. Overwrite it?" in the overwrite dialog (built with the exit
// dialog) and runs it on "Yes" only; "No" keeps the file.
void confirm_overwrite(XState& x, const std::string& path, std::function<void()> write);
// "window NAME id x y w h" lines of the menu buttons now on the screen.
std::string menu_geometry(const XState& x);

// The magnifier around the image-window point (wx, wy); (-1000, -1000)
// redraws at the current centre, (-3000, -3000) pans by (dx, dy) image
// pixels from the pan origin, (-4000, -4000) makes the current centre the
// pan origin (nothing drawn).
void draw_magnify(XState& x, int wx, int wy, int numbers_now = 1, int dx = 0, int dy = 0);
// The image window's pixmap at the window's size, made when missing or of
// another size; false (point erasing, no pixmap) with -nopixmap or when
// the server refuses it.
bool CreateImagePixmap(XState& x);
// Where the image is drawn: its pixmap, else the window itself.
Drawable image_target(const XState& x);
// A GC for marks on the image or the magnifier window: black on white,
// double-dashed lines of width 1 in dashes of 5, projecting caps, mitred
// joins.
GC init_gc_image(Display* d, Window w, unsigned long black, unsigned long white);
// Width-1 lines on `gc`, double-dashed (the marks) or solid (the mesh and
// frames), projecting caps and mitred joins.
void set_mark_lines(Display* d, GC gc, bool dashed);
// The box of the magnified region centred on (cx, cy) (draw 1, dashed red
// and white) or the box drawn last erased (draw 0): from the image pixmap,
// or without one point by point from the shown picture.
void drawbox(XState& x, int cx, int cy, int w, int h, int draw);
// (Re)creates the magnifier's pixmap at the window's size.
void make_magnifier_pixmap(XState& x);
// The profile line on the magnifier (draw 1) or its erasure (draw 0, the
// line drawn last); (-1000, -1000) as first point recalls the last line,
// carried over to the magnifier's present centre, magnification and size.
void drawline_magnify(XState& x, int x1, int y1, int x2, int y2, int width, int draw);
// The profile line on the image window (draw 1, dashed black and white) or
// its erasure (draw 0) from the image pixmap or the shown picture;
// (-1000, -1000) as first point recalls the last line, carried over to the
// present zoom and placement.
void drawline_image(XState& x, int x1, int y1, int x2, int y2, int width, int draw);
// The pointer readout of image pixel (px, py) on the image window and the
// control window's label; `sigma` given, it is shown instead of the one
// of the 3 x 3 box (the magnifier's own rule).
void show_readout(XState& x, int px, int py, const float* sigma = nullptr);
// The profile from image pixel (x1, y1) to (x2, y2) in the line window,
// with its length and, when a row of spots is crossed, the lattice spacing.
void draw_line(XState& x, int x1, int y1, int x2, int y2);
// Stores the beam position in the beam-centre file and draws the beam
// cross on the image (redraw_image 1) and on the magnifier.
void draw_beam_center(XState& x, int redraw_image);
// The five resolution rings with their labels on the image window.
void draw_rings(XState& x);
// The image's picture as the save window writes it: the whole image at
// the current scale (also the parts outside the window) with the marks
// that belong to the picture -- rings and their labels, the spot list, the
// beam cross -- drawn at their places, composed on a pixmap of the
// picture's size and read back, one colour-cell index per pixel (w x h).
// The passing marks (magnifier box, cut line, readout) are not in it.
// Empty when no picture is shown or the server refuses the pixmap.
std::vector<std::uint8_t> image_picture(XState& x, int& w, int& h);
// The statistics window "Lorp Statistics" and its filling for image pixel
// (px, py): centre of mass of the box, box mean and deviation.
void build_stat_window(XState& x);
void show_stats(XState& x, int px, int py);
// The property window "Lorp Properties": line width, over-sampling,
// interpolation and plot mode of the line profile.
void build_property_window(XState& x);
// The settings window: distance, pixel size, wavelength, beam centre (mm),
// Fix Settings.
void build_settings_window(XState& x);
// The image histogram in the line window (status 0) with the limit markers;
// draw_histogram redraws the last one.
// Maps and raises the line window.
void raise_line_window(XState& x);
void show_image_histogram(XState& x);
// The histogram that hist_data shows, over nbins bins, in the line window.
void plot_line_histogram(XState& x, int nbins);
// View > Histogram > Magnify: the magnified region's histogram over twice
// its upper display bin; after a magnifier change, drawn again (over 1.5
// times that bin) while the line window shows it.
void show_magnifier_histogram(XState& x);
void magnification_histogram(XState& x);
void draw_histogram(XState& x);
// XLoadQueryFont of `name` ("*courier-medium-r-*-10-*" when null); null
// after a message on standard error when the server has no such font.
// Loads a magnifier or label font (the default value font when name is
// null); a font that cannot be loaded is reported on standard error.
XFontStruct* init_magnify_font(Display* d, const char* name);
XFontStruct* init_fonts(Display* d, const char* name);
// The ticks and labels of an axis scale (in `font`, the line window's when
// null) and a curve in the GC's foreground.
void draw_axis(XState& x, Drawable w, GC gc, const AxisScale& a, XFontStruct* font = nullptr);
void draw_curve(XState& x, Drawable w, GC gc, const PlotCurve& curve);
// New display limits: remap, redraw image, colour bar and magnifier.
void apply_limits(XState& x);
// The intensities printed into the magnifier's pixel blocks (pixels display
// at 32x or more); the drag steps leave them to a one-second time-out.
void draw_mag_values(XState& x);
void start_magnify_timer(XState& x);
void stop_magnify_timer(XState& x);
// Prepares `set` for the characters of `chars` in `font` on `window`'s
// screen; false when the font is missing.
bool Init_OutLinePixmap(XState& x, Window window, const char* chars, GlyphSet& set,
                        XFontStruct* font);
// Draws (draw 1) or erases (draw 0: the GC's fill style, tiled when the
// caller erases from a pixmap) outlined text whose first cell has its
// top-left corner at (px, py): characters in the last ramp colour inside
// an outline in the first; " " advances a cell, "^" half a cell, "A" gets
// the Angstrom ring. Returns the width drawn.
int TextOutline(XState& x, Drawable d, GC gc, int px, int py, const std::string& text,
                const GlyphSet& set, int draw);
// The cross-hair of the image and magnifier windows and the busy clock
// (startup/cursors.cpp).
void init_cursor(XState& x);
// The icon handler of the image window (startup/icon.cpp).
void register_icon_handler(XState& x);
// Writes the state of the windows (fields, labels, messages) to the dump
// file named by LORP_WIDGET_DUMP, when set.
void write_widget_dump(XState& x);
// With the widget dump on: every managed widget of the windows, one line
// each ("path class window x y width height preferred-width
// preferred-height inset"; a text field's preferred width is what its
// text needs, the inset a manager's shadow),
// in the file of the dump with ".layout" appended, rewritten when it
// changes.
void write_layout_dump(XState& x);
// The size a widget asks for; for a label, button or toggle at least what
// its text needs in its font (one of a fixed size answers with that size).
XtWidgetGeometry size_needed(Widget w);

}  // namespace viewer
