// The callbacks of kyg_panel's widgets, by dialog, to the procedures.
#pragma once

#include "motif_ui.hpp"
#include "panel.hpp"

namespace kyg {

MotifHandlers panel_handlers(Panel& p);
// The dialogs' creation-time state (what the shells' creation callbacks
// reset) and the lattice rows' default labels.
void panel_initial_state(Panel& p);

}  // namespace kyg
