// The builder of each dialog of kyg_panel: each creates its dialog shell(s)
// with the bulletin board and every child from the widget tables, registers
// the callbacks and returns the (first) bulletin board.
#pragma once

#include <X11/Intrinsic.h>

#include "motif_ui.hpp"

namespace kyg {

Widget Createkya_bb(MotifUi& ui);
Widget Createuc_bb(MotifUi& ui);
Widget Createref_bb(MotifUi& ui);
Widget Createmc_bb(MotifUi& ui);  // "Machine Parameters" and "Detector Parameters"
Widget Createvq_bb(MotifUi& ui);
Widget Createscal_bb(MotifUi& ui);  // the scaling dialog and its three additional dialogs
Widget Createalert_bb(MotifUi& ui);
Widget Createkyg_bb(MotifUi& ui);
// All of them in the start-up order: autoindexing, unit cell, refinement,
// machine, integration, scaling, alert, main window.
void build_all_dialogs(MotifUi& ui);

}  // namespace kyg
