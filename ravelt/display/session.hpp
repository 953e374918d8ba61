// The display session VQZSPL. On entry it clears the modes of the last
// call, opens the display when it is not open, shows the menu of the mode
// (the main menu when the program only looks at images, the processing
// menu during a run), the parameter panel, the notice panel, the image, the
// backstop circle and the predicted pattern. Then it waits for the menu, the
// panel or a click on the image (with the TIME keyword's time-out when the
// panel's "Timeout mode" is on) and carries the input out. It returns with
// the mode unchanged ("Continue", "EXIT", a time-out during processing) or
// 1 (auto-refine this image), 9 (an integration run set up), 10 (a cell
// refinement set up), 20 (a strategy run wanted) or 99 (abort).
//
// The menu actions are in session_images.cpp (images and spots),
// session_index.cpp (autoindexing, prediction, adjustment),
// session_runs.cpp (cell refinement, integration, strategy, keyword input)
// and session_tools.cpp (pick, measure cell, circles, circle fit). Tests
// and replays script typed answers in p.block<core::Dialogs>().
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "dispcom.hpp"
#include "notice.hpp"
#include "panel.hpp"
#include "ravelt/core/program.hpp"

namespace rav::display {

// Ids of the menu items. In image-display mode positions 1 to 15 of the
// main menu are ids 101 to 115; positions 16 to 19 keep their numbers in
// both menus; the processing menu's ids are its positions.
enum MenuId : int {
  ID_PREDICT_RUN = 1, ID_CLEAR_PREDICTION_RUN = 2, ID_ADJUST_RUN = 3, ID_AUTO_REFINE = 4,
  ID_CONTINUE = 5, ID_FIND_HKL_RUN = 6, ID_READ_SPOT_LIST = 7, ID_BAD_SPOTS = 9, ID_ABORT = 11,
  ID_PICK = 16, ID_MEASURE_CELL = 17, ID_CIRCLES = 18, ID_FIT_CIRCLES = 19,
  ID_READ_IMAGE = 101, ID_FIND_SPOTS = 102, ID_EDIT_SPOTS = 103, ID_SAVE_SPOTS = 104,
  ID_CLEAR_SPOTS = 105, ID_SELECT_IMAGES = 106, ID_AUTOINDEX = 107, ID_PREDICT = 108,
  ID_CLEAR_PREDICTION = 109, ID_ADJUST = 110, ID_REFINE_CELL = 111, ID_INTEGRATE = 112,
  ID_STRATEGY = 113, ID_KEYWORD_INPUT = 114, ID_FIND_HKL = 115,
};

// The id of menu position `pos` (0: no action).
int menu_id(bool image_display, int pos, int mode, const std::string& text);

// Limits the set-ups check before anything is written.
inline constexpr int MAXSEGMENTS = 20;  // segments of a cell refinement
inline constexpr int MAXFITPOINTS = 200;

// The two menus: the main menu of image-display mode and the processing
// menu of a run (position 9 reads "Bad spots" in mode 5).
const std::array<std::string, MENU_ITEMS>& main_menu_items();
std::array<std::string, MENU_ITEMS> processing_menu_items(int mode);

// One segment of a cell refinement (kept between calls).
struct Segment {
  int first = 0, last = 0;
  float phistart = 0.0f, osc = 0.0f;
  std::string ident, matrix;
  bool has_matrix = false;
};

// What the session keeps from one action to the next and between calls.
struct SessionState {
  bool image_display = false;  // entered to look at images, no processing run
  int mode = 0;                // the mode of this call
  PanelValues values;          // the panel's session values
  Notice notice;               // what the notice panel shows
  bool image_drawn = false;
  std::array<std::string, MENU_ITEMS> main_items = main_menu_items();
  std::array<std::string, MENU_ITEMS> run_items = processing_menu_items(0);
  bool rotation_along_x = false;  // the detector's rotation axis lies along X
  float osc = 0.0f;               // oscillation angle of the current image
  float resolution_limit = 0.0f;  // of the resolution circles (Angstrom)
  // modes (cleared on entry unless said otherwise)
  bool pick = false, pick_window = false;
  bool circles = false;
  bool fitting = false;
  std::vector<std::array<int, 2>> fit_points;  // deleted points have X = -1000
  int fit_in_use = 0;
  int measure = 0;  // 0 off, 1 first point wanted, 2 second point
  std::array<int, 2> measure_x{}, measure_y{};
  int orders = 1;
  bool adjust = false;
  std::array<int, 4> adjust_x{}, adjust_y{};
  int adjust_count = 0;       // kept on entry
  bool add_spots = false;     // kept on entry
  bool spot_edit = false, spot_list_read = false;
  bool bad_spot_edit = false;
  bool spots_hidden = false;
  bool params_changed = false;
  bool prediction_shown = false;
  int predicted_drawn = 0;    // kept on entry
  bool box_found = false, sep_found = false;
  bool chain = false;         // the autoindex chain: find or save spots, then index
  bool spots_changed = false; // kept on entry
  bool beam_asked = false;    // the beam message was shown once
  bool indexing = false;      // autoindexing writes into the open text window
  bool gen_chosen = false;    // the display chose the generate-file name
  bool resolution_from_panel = false;  // the resolution was set in the panel
  int current_spots = 0;      // spots of the current image
  // The spot search's restart code (kept on entry): 0 the whole search with
  // its strip, 1 after a threshold or fewest-pixels edit, 2 after a spot-size
  // or splitting edit (the panel sets these), 10 the automatic threshold.
  int restart = 0;
  std::array<int, 2> spot_size{0, 0};
  // autoindexing choices that persist
  float max_cell = 0.0f;      // the longest expected cell edge, times 1.2
  std::string indexed_matrix;  // the matrix file the accepted autoindexing wrote
  // phi flags saved by a run set-up, restored by the next "Read image"
  bool phi_saved = false, saved_phigiven = false, saved_phioverride = false;
  // The post-refinement pool (NADD with its ADD-given switches) as the
  // keywords left it, kept while an "Integrate" set-up holds the count of
  // images the user chose for refining the cell, so that a later set-up
  // that does not refine the cell starts from the keywords' pool again.
  struct Pool {
    int NADD = 0;
    bool ADDGIVEN = false, ADDWIDTHSINGLE = false;
  };
  std::optional<Pool> keyword_pool;
  // cell refinement segments
  std::array<Segment, MAXSEGMENTS + 1> segments{};
};

// The arguments of one call, by reference.
struct SessionCall {
  int& mode;
  bool& first_image;
  int& request;
  int& first_pack;
  bool& first_of_pass;
};

// The session: `mode` in and out.
void VQZSPL(core::Program& p, int& mode, bool& first_image, int& request, int& first_pack,
            bool& first_of_pass);

// Pieces of the session, also called by tests.
void session_entry(core::Program& p, SessionCall& c);
void session_click(core::Program& p, SessionCall& c);
void session_panel_edit(core::Program& p, int mode);
// What the session does after a panel edit reported `ch`.
void session_panel_changes(core::Program& p, int mode, const PanelChanges& ch);
// Runs the menu item of id `id`: the code to return with, or nothing to
// go back to the wait.
std::optional<int> session_item(core::Program& p, SessionCall& c, int id);
// The exit button: true when the session ends.
bool session_exit(core::Program& p);

// Helpers of the actions.
// CONTROL in set-up mode `mode` (1 prediction check, 2 integration, 4 cell
// refinement): false, after the popup, when it found the input insufficient.
bool control_set_up(core::Program& p, int mode, int first_pack);
// Every pack's beam entries from the current beam position (DetPar XCEN,
// YCEN), in the frame the BEAM keyword gives them.
void pack_beams(core::Program& p);
// The beam message while the beam was never given: true when it was shown
// (the next try goes on).
bool beam_message(core::Program& p);
// Asks `prompt` in text window 1 and returns the answer without trailing blanks.
std::string ask(core::Program& p, std::string_view prompt);
// The first character of the answer upper-cased; `def` when empty.
char yes_no(core::Program& p, std::string_view prompt, char def);
// A typed number as an integer: the nearest one (`nearest`) or truncated,
// held within +-1e9 (a value beyond is taken as the limit), so that sums
// and differences of two of them stay within the int range.
int whole(float v, bool nearest);
// Tokens of an answer.
core::Tokens tokens_of(const std::string& answer);
// A number field without its leading blanks (defaults shown in prompts).
std::string left(const std::string& field);
// Predicts the pattern of the current image for the display (PREDDSP).
void predict_pattern(core::Program& p);
// The lines through the stored message lines into text window 1 (and to
// the log, and the terminal when online, with `log`).
void show_message_lines(core::Program& p, const std::vector<std::string>& lines, bool log);
// Shows the menu now in use.
void show_menu(core::Program& p);
// Sets the text of menu position `pos` of the menu now in use.
void set_item(core::Program& p, int pos, const std::string& text);
// The status box of the wait.
void waiting_box(core::Program& p);
// The backstop circle (bundle 5).
void backstop_circle(core::Program& p);
// Resolution limit of the circles: at the middle of the image's first edge.
float circle_limit(core::Program& p);
// Draws the resolution circles (when circles are shown and an image is drawn).
void draw_circles(core::Program& p);
// The spot-file and matrix-file names from the prefix and number text.
void derived_names(core::Program& p);
// SPOTSIZE when the box or the separation is not set: false on failure
// (what it determined is remembered for the run set-ups).
bool ensure_spot_size(core::Program& p);

// The actions (one per id).
void read_image(core::Program& p, SessionCall& c);
void find_spots(core::Program& p, SessionCall& c);
void edit_spots(core::Program& p);
void read_spot_list(core::Program& p);
void save_spots(core::Program& p);
void clear_spots(core::Program& p);
void select_images(core::Program& p);
void bad_spots(core::Program& p);
void autoindex(core::Program& p, SessionCall& c);
void predict(core::Program& p, SessionCall& c, bool main_menu);
void clear_prediction(core::Program& p);
void adjust(core::Program& p);
void find_hkl(core::Program& p);
std::optional<int> refine_cell(core::Program& p, SessionCall& c);
// The keyword lines a cell refinement of `nseg` segments appends, and the
// test of a stored line that would disturb it (commented out).
std::vector<std::string> refine_cell_lines(core::Program& p, int nseg, bool phimark);
bool disturbs_cell_refinement(const std::string& line);
std::optional<int> integrate(core::Program& p, SessionCall& c);
std::optional<int> strategy(core::Program& p);
void keyword_input(core::Program& p, SessionCall& c);
void pick(core::Program& p);
void measure_cell(core::Program& p);
void circles(core::Program& p);
void fit_circles(core::Program& p);
// Click handling of the modes: false when the click's handling ends there.
bool adjust_click(core::Program& p, int x, int y);
void bad_spot_click(core::Program& p);
void add_spot_click(core::Program& p, int x, int y);
void measure_click(core::Program& p, int x, int y);
void fit_click(core::Program& p, int x, int y);

}  // namespace rav::display
