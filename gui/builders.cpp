// Builders of kyg_panel's dialogs over the widget tables.
#include "builders.hpp"

namespace kyg {

// Names the table entries of each dialog and hands them to build_named, which does the building;
// no widget is created here directly. build_all_dialogs runs each builder once and ignores the
// returned widgets.
Widget Createkya_bb(MotifUi& ui) { return ui.build_named({"kya_dialog"}); }
Widget Createuc_bb(MotifUi& ui) { return ui.build_named({"uc_dialog"}); }
Widget Createref_bb(MotifUi& ui) { return ui.build_named({"ref_dialog"}); }
Widget Createmc_bb(MotifUi& ui) { return ui.build_named({"mc_dialog", "mc_sub_dialog"}); }
Widget Createvq_bb(MotifUi& ui) { return ui.build_named({"vq_dialog"}); }
// The main scaling dialog stands first in the list because the first board is the one returned.
Widget Createscal_bb(MotifUi& ui) {
  return ui.build_named(
      {"scal_dialog", "scal_ssub_dialog", "scal_dsub1_dialog", "scal_dsub2_dialog"});
}
Widget Createalert_bb(MotifUi& ui) { return ui.build_named({"alert_dialog"}); }
Widget Createkyg_bb(MotifUi& ui) { return ui.build_named({"kyp"}); }

void build_all_dialogs(MotifUi& ui) {
  Createkya_bb(ui);
  Createuc_bb(ui);
  Createref_bb(ui);
  Createmc_bb(ui);
  Createvq_bb(ui);
  Createscal_bb(ui);
  Createalert_bb(ui);
  Createkyg_bb(ui);
}

}  // namespace kyg
