// Callback dispatch of kyg_panel: every widget hands its id to the
// procedure of its dialog and callback reason.
#include "panel_dispatch.hpp"

#include <cstdio>
#include <exception>

#include "builders.hpp"

namespace kyg {

// Routes each toolkit callback to the procedure of the dialog it came from, and brings the panel
// up in its start order. The handlers hold a pointer to the Panel, not a copy, so the Panel has to
// outlive every widget that can still call them. panel_build installs them, builds the dialogs,
// resets their state, and only then realizes the top level and shows the first boards.
MotifHandlers panel_handlers(Panel& p) {
  Panel* pp = &p;
  MotifHandlers h;
  h.activate = [pp](Dlg d, int id) {
    Panel& p = *pp;
    switch (d) {
      case Dlg::kyg:
        kyg_activate_proc(p, id);
        break;
      case Dlg::uc:
        uc_process_activate(p, id);
        break;
      case Dlg::mc:
        // Raised before the procedure runs, so that it already finds this id marked as edited;
        // scal gets the same treatment below.
        p.needupdate(d, id) = 1;
        mc_process_activate(p, id);
        break;
      case Dlg::ref:
        ref_activate_proc(p, id);
        break;
      case Dlg::vq:
        vq_activate_proc(p, id);
        break;
      case Dlg::kya:
        kya_activate_proc(p, id);
        break;
      case Dlg::scal:
        p.needupdate(d, id) = 1;
        scal_process_activate(p, id);
        break;
      case Dlg::lft:
        break;
    }
  };
  h.value_changed = [pp](Dlg d, int id) { pp->value_changed(d, id); };
  h.arm = [pp](Dlg d, int id) {
    Panel& p = *pp;
    switch (d) {
      case Dlg::kyg:
        kyg_armtb_proc(p, id);
        break;
      case Dlg::mc:
        mc_armtb_proc(p, id);
        break;
      case Dlg::ref:
        ref_armtb_proc(p, id);
        break;
      case Dlg::vq:
        vq_armtb_proc(p, id);
        break;
      case Dlg::kya:
        kya_armtb_proc(p, id);
        break;
      case Dlg::scal:
        scal_armtb_proc(p, id);
        break;
      default:
        break;
    }
  };
  h.disarm = [pp](Dlg d, int id) {
    if (d == Dlg::mc) mc_disarmtb_proc(*pp, id);
  };
  h.modify = [pp](Dlg, int id, const std::string& text, const TableChange& c) {
    // While mvc_return is 1 the change goes through unaltered and the table editor is not
    // consulted.
    if (pp->mvc_return == 1) {
      TableEdit pass;
      pass.accept = true;
      pass.start = c.start;
      pass.end = c.end;
      return pass;
    }
    try {
      // Widget 187 is edited as table 1, any other id as table 0.
      return scal_modtext(id == 187 ? 1 : 0, text, c);
    } catch (const std::exception& e) {
      // Never out of a toolkit callback: the change then passes as typed.
      std::fprintf(stderr, "run table editor: %s\n", e.what());
      TableEdit pass;
      pass.accept = true;
      pass.start = c.start;
      pass.end = c.end;
      return pass;
    }
  };
  return h;
}

void panel_build(MotifUi& ui, Panel& p, Widget top) {
  ui.set_handlers(panel_handlers(p));
  build_all_dialogs(ui);
  panel_initial_state(p);
  XtRealizeWidget(top);
  ui.show_initial();
}

void panel_initial_state(Panel& p) {
  kya_initial_state(p);
  uc_initial_state(p);
  ref_initial_state(p);
  mc_initial_state(p);
  vq_initial_state(p);
  scal_initial_state(p);
  for (int id = 119; id <= 133; ++id) p.ui.set_label(Dlg::kya, id, kya_default_label(id));
  // Matches the beamtype 0 that ref_initial_state has just set; toggle 3 stands for that value in
  // ref_armtb_proc.
  p.ui.set_toggle(Dlg::ref, 3, true);
}

}  // namespace kyg
