// kyg_panel: the processing GUI. Usage: kyg_panel [toolkit options] [parameter file]
#include <Xm/RepType.h>
#include <Xm/Xm.h>

#include "builders.hpp"
#include "motif_ui.hpp"
#include "panel.hpp"
#include "panel_dispatch.hpp"
#include "lib/common/output_file.hpp"

// Starts the toolkit, builds the panel and hands the optional parameter file to the main dialog
// before entering the event loop. argv[1] is read only after start_toolkit, which may change argc.
int main(int argc, char** argv) {
  kyp::check_output_at_exit("kyg_panel");
  XtAppContext app;
  Widget top = kyg::start_toolkit(&app, &argc, argv);
  kyg::MotifUi ui(app, top);
  kyg::Panel panel(ui);
  kyg::panel_build(ui, panel, top);
  kyg::kyg_manage_dialog(panel, 1, argc > 1 ? argv[1] : "");
  XtAppMainLoop(app);
  return 0;
}
