// The callbacks of kyg_panel's widgets, by dialog, to the procedures.
#pragma once

#include "motif_ui.hpp"
#include "panel.hpp"

namespace kyg {

MotifHandlers panel_handlers(Panel& p);
// The dialogs' creation-time state (what the shells' creation callbacks
// reset) and the lattice rows' default labels.
void panel_initial_state(Panel& p);
// Everything between the toolkit's start and the first showing: handlers,
// the dialogs in start-up order, their initial state, the realized top
// level and the boards shown at start.
void panel_build(MotifUi& ui, Panel& p, Widget top);

}  // namespace kyg
