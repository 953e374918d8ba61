// The viewer's entry points of the data side that need the context but no
// X: loading any spot or prediction file by kind, re-predicting a new image
// from the parameter file, Find Peaks, spot picking, and saving the image.
// The windows call these and then redraw.
#pragma once

#include <string>

#include "display/viewer_state.hpp"

namespace viewer {

// Loads a ".lrp", peaks, generate, ".x" or parameter file as the spot list;
// the number of spots, or -1 after "bad prediction file: %s".
int load_prediction_file(ViewerContext& ctx, const std::string& path);
// Reads a parameter file and predicts the shown image; 0, -1 when unreadable.
int denzo_load_param(ViewerContext& ctx, const std::string& path);
// Predicts the shown image from the loaded parameter file (the loader calls
// it for every new image while the list is of that kind); the spot count.
int dz_pred(ViewerContext& ctx);
// Find Peaks on the shown image with the window's settings; the spot count.
int lorp_peak_search(ViewerContext& ctx);
// Spot picking at image pixel (x, y) in the window's mode (1 add, 2 remove,
// 3 query); the index concerned or -1. `shown` receives the position text.
int find_reflection(ViewerContext& ctx, int x, int y, std::string* shown);

// Save formats of the save window.
enum class SaveKind { text, binary };
// Saves the loaded image; false after a message (nothing loaded, write error).
bool save_image(ViewerContext& ctx, const std::string& path, SaveKind kind);

}  // namespace viewer
