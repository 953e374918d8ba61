// logmon: the log file monitor. Usage: logmon [toolkit options] [log file]
// (standard input when no file is named).
#include <Xm/RepType.h>
#include <Xm/Xm.h>

#include "logmon.hpp"
#include "motif_ui.hpp"
#include "lib/common/output_file.hpp"

int main(int argc, char** argv) {
  kyp::check_output_at_exit("logmon");
  XtAppContext app;
  Widget top = kyg::start_toolkit(&app, &argc, argv);
  kyg::MotifUi ui(app, top);
  kyg::LogMonitor mon(ui);
  kyg::MotifHandlers h;
  h.activate = [&mon](kyg::Dlg, int id) { mon.lft_activate_proc(id); };
  ui.set_handlers(h);
  ui.build(kyg::logmon_shell());
  XtRealizeWidget(top);
  ui.show_initial();
  mon.lft_initialize(argc, argv);
  XtAppMainLoop(app);
  return 0;
}
