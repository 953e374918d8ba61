// The windows of the viewer's data side: the prediction and peak-search
// window, the save window, the background window, the header window and
// the help dialog, and the spot overlay on the image and the magnifier.
// Each is built once at start-up (build_data_windows), shown by its menu
// entry and hidden by its Close button with all its fields kept.
#pragma once

#include <X11/Intrinsic.h>

#include <array>
#include <string>

#include "spots/overlay.hpp"
#include "windows/x_viewer.hpp"

namespace viewer {

struct DataWindows {
  // prediction window
  Widget predWindow = nullptr, showPredtoggleButton = nullptr, textField_kyp_nspots = nullptr,
         textField_kyp_isigma = nullptr, textField_kyp_minspacing = nullptr,
         hkl_x_textField = nullptr, hkl_y_textField = nullptr;
  bool in_preds_callback = false;  // the toggle is being pressed: leave its state alone
  // save window
  Widget saveWindow = nullptr, toggle_saveascii = nullptr, toggle_savebinary = nullptr,
         toggle_saveps = nullptr, toggle_savetiff = nullptr, savedir_textField = nullptr,
         savefile_textField = nullptr;
  std::string save_name_image;  // the image the save name followed last
  // background window
  Widget backgroundWindow = nullptr, bgfile_label = nullptr, bgfile_bulletinBoard = nullptr,
         bgfile_textField = nullptr, bgdir_textField = nullptr, bgmode_label = nullptr,
         bgmode_bulletinBoard = nullptr, toggle_bg_Local = nullptr, toggle_bg_Global = nullptr,
         sub_label = nullptr, toggle_show_bg = nullptr, toggle_show_spots = nullptr,
         bgfract_textField = nullptr, sub_bulletinBoard = nullptr, toggle_bg_File = nullptr,
         toggle_bg_Auto = nullptr;
  // header window and help dialog
  Widget infoWindow = nullptr, infotext = nullptr, lorp_helpDialog = nullptr;
  std::array<Widget, 7> help_panes{};  // by the Help entries' user data
  // the overlay's work lists
  Overlay overlay;
};

DataWindows& data_windows();

// Builds the five windows and makes their menu entries sensitive.
void build_data_windows(XState& x);

// The spot list over the image window and the magnifier (index -1: all).
void display_predictions_image(XState& x, int index);
void display_predictions_magnify(XState& x, int index);
// The "Show Predictions" toggle set to the list's shown state (without its
// callbacks), unless the toggle itself is being pressed.
void sync_predictions_toggle(XState& x);

// Input of the image and magnifier windows: a click picks a spot at image
// pixel (px, py); the keys P, S, p and s switch the overlay; Shift + button
// 1 adds a point to the three-point measurement.
void pick_spot(XState& x, int px, int py);
void toggle_predictions_key(XState& x);
void measure_point(XState& x, double px, double py);

// Raises a window built on a dialog shell: manages it, maps and raises the
// shell.
void raise_window(XState& x, Widget w);

// "key: value" lines of the windows' fields and toggles for the test dump.
std::string data_windows_dump(const XState& x);

// The builders of the single windows (build_data_windows calls them) and
// the save and background windows' part of the dump.
void build_info_and_help(XState& x);
void build_save_window(XState& x);
void build_background_window(XState& x);
std::string data_windows_dump_more(const XState& x);
std::string background_dump(const XState& x);
// View > Image Header...: the header window raised, its text replaced by
// the current header and scrolled to the top.
void show_header(XState& x);
// For the test dump: each help pane's label height, its scroll bar's
// maximum, and "b" when its font list holds the bold and medium fonts.
std::string help_labels_dump();

}  // namespace viewer
