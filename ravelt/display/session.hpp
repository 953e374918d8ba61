// The frame of the display session VQZSPL: on entry it opens the display
// when it is not open, shows the menu of the mode, the parameter panel, the
// notice panel, the image, the backstop circle and the predicted pattern;
// then it waits for the menu, the panel or a click on the image. Panel
// edits are checked and stored (VQZPIN) and the panel redrawn; a click
// shows what is known about the position in the notice panel; the menu's
// "EXIT" closes the display and returns with the mode unchanged. The menu
// items themselves have no action in this frame yet.
#pragma once

#include <array>
#include <string>

#include "dispcom.hpp"
#include "notice.hpp"
#include "panel.hpp"
#include "ravelt/core/program.hpp"

namespace rav::display {

// The two menus: the main menu of image-display mode and the processing
// menu of a run (position 9 reads "Bad spots" in mode 5).
const std::array<std::string, MENU_ITEMS>& main_menu_items();
std::array<std::string, MENU_ITEMS> processing_menu_items(int mode);

// What the session keeps from one action to the next.
struct SessionState {
  bool image_display = false;  // entered to look at images, no processing run
  PanelValues values;          // the panel's session values
  Notice notice;               // what the notice panel shows
  bool image_drawn = false;
};

// The session: `mode` in and out (the mode unchanged after "EXIT").
void VQZSPL(core::Program& p, int& mode, bool& first_image, int& request, int& first_pack,
            bool& first_of_pass);

// Session entry: the display open and everything drawn for `mode`.
void session_entry(core::Program& p, int mode);
// One click on the image: the statistics, resolution and nearest
// reflection of the pick, shown in the notice panel.
void session_click(core::Program& p, int mode);
// One edit of the panel and what it asks to redo.
void session_panel_edit(core::Program& p, int mode);

}  // namespace rav::display
