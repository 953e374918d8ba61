// kyg_panel: the processing GUI. Usage: kyg_panel [toolkit options] [parameter file]
#include <Xm/RepType.h>
#include <Xm/Xm.h>

#include "builders.hpp"
#include "motif_ui.hpp"
#include "panel.hpp"
#include "panel_dispatch.hpp"

int main(int argc, char** argv) {
  XtAppContext app;
  Widget top = kyg::start_toolkit(&app, &argc, argv);
  kyg::MotifUi ui(app, top);
  kyg::Panel panel(ui);
  ui.set_handlers(kyg::panel_handlers(panel));
  kyg::build_all_dialogs(ui);
  kyg::panel_initial_state(panel);
  XtRealizeWidget(top);
  ui.show_initial();
  kyg::kyg_manage_dialog(panel, 1, argc > 1 ? argv[1] : "");
  XtAppMainLoop(app);
  return 0;
}
