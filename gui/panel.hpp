// The processing GUI's state and its dialog procedures.
//
// One Panel holds everything kyg_panel knows: the parameter records, one
// state struct per dialog (named after the dialog prefix), the run state of
// the control script, and the window layer it talks to. The procedures keep
// the dialog prefixes of their names and take the panel explicitly.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "param_file.hpp"
#include "ui.hpp"

namespace kyg {

// Capacities of the main window's values (characters).
inline constexpr int KYG_DIR_CAP = 79;
inline constexpr int KYG_PREFIX_CAP = 19;
inline constexpr int KYG_PARAMFILE_CAP = 39;
inline constexpr int PARAM_VALUE_CAP = 120;

// Run values of the main window: run number (-1 none), start and last image.
struct KygRuns {
  int run = 0, start = 0, last = 0;
};

// Main window (prefix kyg), with the alert dialog at ids 61 and 62.
struct KygState {
  std::array<int, 65> needupdate{};
  int uc_tb_state = 0, mc_tb_state = 0, ref_tb_state = 0, vq_tb_state = 0, ai_tb_state = 0,
      sp_tb_state = 0;
  int edit_script = 0;
  int intro_posted = 0;
  std::string workdir, imdir, impre, paramfile;
  KygRuns runs;
  float lores = 0, res = 0, mos = 0;
  int param_read_error = 0;
};

// The control-script run (one at a time).
struct RunState {
  int which_widget_run = 0;
  pid_t pid = 0;        // the script's process (and group); 0 when none
  int fd = -1;          // read end of its output pipe
  bool eof = false;     // the pipe reached its end
  bool reaped = false;  // the script's status was collected
  int status = 0;       // its wait status
  int end_found = 0;    // 0 running; 1 on the tick that saw the end; counted up
  int pid_killed = 0;
  unsigned serial = 0;  // counts the runs: a reader tick of an earlier run ends itself
  bool timer_started = false;
  std::vector<pid_t> background;  // stop_gui processes still to be reaped
};

// Machine parameters (prefix mc).
struct McState {
  std::array<int, 85> needupdate{};
  int detector = 0;
  int npixslow = 0, npixfast = 0;
  float rasterslow = 0, rasterfast = 0;
  int headerbytes = 0;
  float gain = 0;
  int overload = 0;
  int rotdir = 0, vert = 0;
  int coord_system = 0;
  int sub_tb_state = 0;
  std::function<void()> close_fcn, close_sub_fcn;
  std::array<std::string, 85> last_text;  // last validated text of each field
};

// Integration parameters (prefix vq_).
struct VqState {
  std::array<int, 85> needupdate{};
  std::function<void()> close_fcn;
  float gain = 0, sepx = 0, sepy = 0, ratio = 0, tol = 0, maxresid = 0, maxshift = 0, width = 0;
  int nxs = 0, nys = 0, profregs = 0, add = 0, block = 0, boundary = 0, repeat = 0, cutoff = 0,
      npix = 0;
  std::string ofile;
  int fixbox = 0, addpart = 0, optimize = 0, postref = 0, beamref = 0, usebeam = 0, fixcell = 0;
  int nc = 0, nrx = 0, nry = 0;
};

// Unit cell and orientation (prefix uc).
struct UcState {
  std::array<int, 50> needupdate{};
  std::array<float, 3> abc{}, abg{}, mis{};
  int spgpno = 0, sysno = 0;
  std::string spgp_string, pointgroup_string, system_string, lattice_string;
  int which_gui = 0;
  std::function<void()> close_fcn;
};

// Autoindexing (prefix kya).
struct KyaState {
  std::array<int, 140> needupdate{};
  int enable = 0, updated = 0, usetarg = 0, scroll_nl = 30;
  std::function<void()> close_fcn;
};

// Refinement control and results (prefix ref).
struct RefState {
  std::array<int, 30> needupdate{};
  int fix = 0, beamtype = 0;
  int pchk_start = -1, pchk_end = -1, vr_st1 = -1, vr_end1 = -1, vr_st2 = -1, vr_end2 = -1;
  int updated = 0, scroll_nl = 27;
  std::function<void()> close_fcn;
  // results record
  std::array<float, 3> old_abc{}, new_abc{}, old_abg{}, new_abg{}, old_misset{}, new_misset{};
  std::array<float, 2> old_beam{}, new_beam{};
  float old_xcen = 0, new_xcen = 0, old_ycen = 0, new_ycen = 0, old_distance = 0, new_distance = 0;
};

// One run of the scaling run table and one entry of the reindex table.
struct RunEntry {
  std::string file, prefix, run;
  int first = -999, last = -999;
};
struct ReindexEntry {
  std::string file;
  int first = -999, last = -999;
  std::string indices;  // three words joined by single blanks
  char flag = 'N';
};
inline constexpr int SCAL_MAX_RUNS = 100;

// Scaling dialog and its additional dialogs (prefix scal).
struct ScalState {
  std::array<int, 190> needupdate{};
  std::vector<RunEntry> runs;
  std::vector<ReindexEntry> reind_tab;
  int which_prog = 0, bypass = 0, smode = 1, bmode = 2, use_ptls = 0, use_anom = 0, tails = 0,
      postref = 1, ref_mos = 0, read_rej = 0, write_rej = 0, reindex = 0;
  std::array<int, 4> fix{};
  std::array<int, 5> pr_ref{1, 1, 1, 1, 1};
  std::array<int, 3> constrain{0, 1, 1};
  int sub_tb_state = 0, sub2_tb_state = 0;
  std::function<void()> close_fcn, close_sub_fcn, close_sub2_fcn;
  // A table loaded from a file that could not be shown whole (too many
  // entries, words wider than their columns) is not written back.
  bool runs_file_partial = false, reindex_file_partial = false;
};

struct Panel {
  explicit Panel(Ui& ui);

  Ui& ui;
  std::vector<kyp::parameter_record> param;  // MAX_PARAMETERS + 1 records
  KygState kyg;
  RunState run;
  McState mc;
  VqState vq;
  UcState uc;
  KyaState kya;
  RefState ref;
  ScalState scal;
  int use_fracmatch = 0;
  int mvc_return = 0;
  // Name of the control script and of the stop script (tests may point
  // them elsewhere).
  std::string script_name = "Ravelt_control.com";
  std::string stop_name = "stop_gui";

  // Widget text; setting it raises the widget's value-changed effect
  // (edit flag 1, or 2 and the keystroke procedure) as typing would.
  std::string text(Dlg d, int id) { return ui.text(d, id); }
  void set_text(Dlg d, int id, const std::string& t);
  // The effect of a value change of a widget, typed or set.
  void value_changed(Dlg d, int id);
  int& needupdate(Dlg d, int id);
  // Value of a parameter record ("" when absent) and whether it exists.
  bool has_tag(const char* tag) const;
  std::string value_of(const char* tag) const;
  void set_value(const char* tag, const std::string& value);

  // The path of a file named by the user: a name beginning with "/" as
  // given, else the working directory, "/" and the name (the name alone
  // while no working directory is set).
  std::string path_of(const std::string& name) const;
  std::string param_path() const { return path_of(kyg.paramfile); }

 private:
  int no_flag_ = 0;  // the edit flag handed out for ids a dialog does not have
};

// Lines a text window has to scroll after `text` is appended: each newline
// first uses up the remaining `budget`, every further one scrolls a line.
int scroll_after(int& budget, const std::string& text);

// ---- main window (kyg_misc) ----------------------------------------------
void kyg_activate_proc(Panel& p, int id);
void kyg_activate1_proc(Panel& p, int id);
void kyg_armtb_proc(Panel& p, int id);
void kyg_manage_dialog(Panel& p, int flag, const std::string& paramfile);
void kyg_initial_state(Panel& p);
void kyg_clear_text_window(Panel& p, int id);
void kyg_insert_text(Panel& p, int id, const std::string& text);
void kyg_write_text(Panel& p, const std::string& text);
// The output window's framed error: clear, "---> ERROR <---", the lines.
void kyg_framed_error(Panel& p, const std::string& lines);
int kyg_update_text(Panel& p, int id, int flag_override = 0);
void kyg_update_all_text(Panel& p);
int kyg_non_blank(const std::string& text);
void update_kyg_from_param(Panel& p);
void update_param_from_kyg(Panel& p);
// Collects all dialogs and writes the parameter file; false (framed error
// in the output window) when the file cannot be written.
bool kyg_update_all_params(Panel& p);
// Collects all seven dialogs into the records (unit cell, machine,
// integration, main window, refinement, autoindexing, scaling).
void kyg_collect_all(Panel& p, bool with_scaling = true);
bool kyg_rewrite_param_file(Panel& p);
// Writes the records to the parameter file; framed error when that fails.
bool kyg_write_param(Panel& p);
void kyg_reload_param(Panel& p);
void kyg_uc_was_closed(Panel& p);
void kyg_mc_was_closed(Panel& p);
void kyg_ref_was_closed(Panel& p);
void kyg_vq_was_closed(Panel& p);
void kyg_ai_was_closed(Panel& p);
void kyg_sp_was_closed(Panel& p);
// Default reflection-file name: prefix[_run]_start_last.mtz.
std::string default_mtz_name(const std::string& prefix, const std::string& run,
                             const std::string& start, const std::string& last);

// ---- run control (kyg_run) -----------------------------------------------
const char* action_word(int id);
void kyg_run_control(Panel& p, int id, int flag);
void kyg_output_asynch(Panel& p);
int check_for_error(Panel& p);
// Shows a message in the alert dialog, brought to the front (over the
// dialog whose action it answers).
void kyg_alert(Panel& p, const std::string& message);
void kyg_stop_control(Panel& p);
void kyg_copy_com(Panel& p);
void change_runs_sensitive(Panel& p, int flag);
void mv_refixmat_to_run_mat(Panel& p);
// The copy itself; false (message naming the file) when it failed.
bool copy_refixmat_to_run_mat(Panel& p);
bool kyg_run_active(const Panel& p);
// The minimal space group of a lattice letter and crystal system.
struct MinimalGroup {
  std::string name;
  int number;
};
MinimalGroup minimal_space_group(const std::string& lattice, const std::string& system);
// CLOSE of the main window: stops a running script, then quits with 0.
void kyg_close(Panel& p);

// ---- machine parameters (mc_misc, mc_detector, mc_beam) --------------------
void mc_process_activate(Panel& p, int id);
void mc_armtb_proc(Panel& p, int id);
void mc_disarmtb_proc(Panel& p, int id);
void mc_update_text(Panel& p, int id);
void mc_update_all_text(Panel& p);
void mc_initial_state(Panel& p);
void mc_manage_dialog(Panel& p, int flag);
void mc_manage_subdialog(Panel& p, int flag);
void update_mc_from_param(Panel& p);
void update_param_from_mc(Panel& p);
double mc_get_wavelength(Panel& p);
double mc_get_distance(Panel& p);
double mc_get_xcen(Panel& p);
double mc_get_ycen(Panel& p);
void mc_set_dive(Panel& p, const float* ab);
void mc_set_camcon(Panel& p, double x, double y, double dist);
void update_det_params(Panel& p);
void mc_display_coord(Panel& p);
void mc_convert_typed(Panel& p, int id);
// First-image header check (check_header.cpp).
int check_header(Panel& p, int keep_origin, int keep_fast, int keep_type, int keep_suffix, int item,
                 float* result);
// Path of the run's first image as check_header builds it ("" when the
// start-image field holds no number).
std::string first_image_path(Panel& p);

// ---- integration parameters (vq_misc) --------------------------------------
void vq_manage_dialog(Panel& p, int flag);
void vq_update_text(Panel& p, int id);
void vq_activate_proc(Panel& p, int id);
void vq_activate1_proc(Panel& p, int id);
void vq_armtb_proc(Panel& p, int id);
void vq_optimize_sensitive(Panel& p, int flag);
void vq_postref_sensitive(Panel& p, int flag);
void update_vq_from_param(Panel& p);
void update_param_from_vq(Panel& p);
void vq_initial_state(Panel& p);
std::string vq_default_ofile(Panel& p);

// ---- unit cell (ucell_misc) ----------------------------------------------
void uc_manage_dialog(Panel& p, int flag);
void uc_manage_subset(Panel& p);
void uc_set_for_ravelt(Panel& p);
void uc_set_for_xds(Panel& p);
void uc_set_for_denzo(Panel& p);
void uc_process_activate(Panel& p, int id);
void uc_initial_state(Panel& p);
void uc_set_spacegroup_number(Panel& p, int n);
void uc_set_spacegroup_name(Panel& p, const std::string& name);
void uc_set_cell(Panel& p, const float* abc, const float* abg);
void uc_get_cell(Panel& p, float* abc, float* abg);
void uc_set_misset_angles(Panel& p, const float* mis);
void uc_get_misset_angles(Panel& p, float* mis);
void update_ucell_from_param(Panel& p);
void update_param_from_ucell(Panel& p);

// ---- autoindexing (kya_misc) ---------------------------------------------
void kya_manage_dialog(Panel& p, int flag);
void kya_enable_ai(Panel& p, int id);
void kya_display_results(Panel& p, int unused);
void kya_setworking(Panel& p, int flag);
void kya_activate_proc(Panel& p, int id);
void kya_armtb_proc(Panel& p, int id);
void kya_update_text(Panel& p, int id);
void kya_initial_state(Panel& p);
void kya_clear_text_window(Panel& p, int id);
void kya_insert_text(Panel& p, int id, const std::string& text);
void kya_starting_msg(Panel& p);
void kya_display_autoindexing(Panel& p);
void update_kya_from_param(Panel& p);
void update_param_from_kya(Panel& p);
// Stops the viewer named in "LORP_FILE" and removes the file.
void kya_stop_viewer(Panel& p);
// The GUI's line reader: at most 131 characters; an empty line, the end of
// the input or an over-long line gives "" (the caller shows nothing).
bool getline(std::FILE* f, std::string& line, bool* overlong = nullptr);
// The two-line default label of a lattice row.
std::string kya_default_label(int id);

// ---- refinement (ref_misc, ref_results) --------------------------------------
void ref_manage_dialog(Panel& p, int flag);
void ref_activate_proc(Panel& p, int id);
void ref_armtb_proc(Panel& p, int id);
void ref_initial_state(Panel& p);
void ref_clear_text_window(Panel& p, int id);
void ref_clear_window(Panel& p);
void ref_insert_text(Panel& p, int id, const std::string& text);
void update_param_from_ref(Panel& p);
void update_ref_from_param(Panel& p);
void ref_set_for_ravelt(Panel& p);
void ref_set_for_ai(Panel& p);
void ref_set_pchk_lims(Panel& p, int first, int last);
void ref_set_vr_lims(Panel& p, int first, int last);
void ref_display_results(Panel& p, int type);
// The run's matrix file (".mat" or ".newmat") under the working directory.
std::string ref_run_matrix_path(Panel& p, const char* extension);

// ---- scaling (scal_misc, scal_runs) ----------------------------------------
void scal_manage_dialog(Panel& p, int flag);
void scal_manage_subdialog(Panel& p, int flag);
void scal_manage_sub2dialog(Panel& p, int flag);
void move_scal_widgets(Panel& p);
void scal_initial_state(Panel& p);
void update_scal_from_param(Panel& p);
void update_param_from_scal(Panel& p);
void scal_update_text(Panel& p, int id);
void scal_process_activate(Panel& p, int id);
void scal_activate1_proc(Panel& p, int id);
void scal_armtb_proc(Panel& p, int id);
// Run-definition files (scal_runs.cpp).
std::string scal_runs_base(Panel& p);
void scal_load_tables(Panel& p);
void scal_save_tables(Panel& p);

}  // namespace kyg
