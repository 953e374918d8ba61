// Widget tables of kyg_panel and logmon. Places and sizes are pixels
// inside the dialog's bulletin board.
#include "widgets.hpp"

#include <array>

namespace kyg {

namespace {

// The other helpers all end up here, so these defaults hold for their rows too: no parent, which
// leaves the widget on the dialog's board, managed from the start, no colour or font of its own,
// and maxlen 0. Trailing arguments cannot be skipped, so a row that needs a late one, such as the
// font of the alert message, has to spell out those before it. Each table lists a parent ahead of
// the rows that name it; keep to that order when adding rows.
constexpr WidgetSpec W(int id, Kind k, const char* name, const char* label, int x, int y, int w,
                       int h, unsigned cb, const char* parent = nullptr, bool managed = true,
                       const char* bg = nullptr, const char* font = nullptr, int maxlen = 0) {
  // The braces fill WidgetSpec in its member order, which differs from the parameter order above:
  // parent stands before cb in the struct but after it in the call. A member added or moved in
  // WidgetSpec has to be matched here, and nowhere else in the widget tables, because no row
  // builds a WidgetSpec directly.
  return WidgetSpec{id, k, name, label, x, y, w, h, parent, cb, managed, bg, font, maxlen};
}
// The id comes late and defaults to -1, which find_widget does not match, so a caption needs a
// number only if the logic has to reach it. The "Fix Box ?" caption, for example, has 74, and
// vq_optimize_sensitive greys it together with its toggles.
constexpr WidgetSpec lab(const char* name, const char* label, int x, int y, int id = -1,
                         int w = 0) {
  // Height is 0 and there are no callbacks. Width is 0 as well unless the caller gives one, as the
  // two "Phi interval" captions do with 90 pixels. A label that needs a fixed height, a colour or
  // a font, or that starts out hidden, is written with W instead, like the alert message or the
  // "Rot X" caption.
  return W(id, Kind::label, name, label, x, y, w, 0, 0);
}
// cb stands before h, so a row that sets a height must name its callbacks as well: many
// integration fields pass CB_ACT | CB_VC, the same as the default, just to get to the height of
// 35. Take care when copying a line, because some fields have CB_VC1 in place of CB_VC, for
// example 78 and 79 in the integration dialog, and widget_callbacks reports exactly what the row
// says.
constexpr WidgetSpec tf(int id, const char* name, int x, int y, int w, unsigned cb = CB_ACT | CB_VC,
                        int h = 0) {
  // There is no way here to start a field hidden or to limit its length. The hidden beam fields 25
  // to 28 of the machine dialog therefore go through W; 25 and 27 lie at 120, 40, the same place
  // as the visible X Beam field 3, so one of the three can be shown there at a time.
  return W(id, Kind::text_field, name, "", x, y, w, h, cb);
}
// Single-line text widget (the option fields), `maxlen` characters at most.
constexpr WidgetSpec st(int id, const char* name, int x, int y, int w, int maxlen = 20,
                        unsigned cb = CB_ACT | CB_FOCUS | CB_VC) {
  // The nulls and the true only fill the places up to maxlen, the last argument of W. The limit is
  // 20 unless a row says otherwise. The starting values field asks for 40, since its longest menu
  // entry, "output from last scaling/post-ref", has 33 characters and would not fit in 20. Because
  // cb follows maxlen, rows that want CB_ACT alone have to repeat the 20.
  return W(id, Kind::text, name, "", x, y, w, 0, cb, nullptr, true, nullptr, nullptr, maxlen);
}
// For push buttons that sit on the board itself; the items of a menu come from entry. No row
// passes a parent. Both sizes are optional, and rows of the main window give just a width, while
// START INTEGRATION asks for 200 by 30.
constexpr WidgetSpec pb(int id, const char* name, const char* label, int x, int y, int w = 0,
                        int h = 0, const char* parent = nullptr) {
  // CB_ACT is the sole callback. In the integration dialog the ids of these rows are cases of
  // vq_activate_proc, where 80 starts the run and 66 closes the window. A new button there needs
  // its own case too, because an id without one falls through to the default and does nothing.
  return W(id, Kind::push, name, label, x, y, w, h, CB_ACT, parent);
}
// Serves toggles in a radio box as well as those that stand alone. Inside a box the row gives 0, 0
// and names the box as parent, since the box arranges its own children; a toggle on the board
// gives real coordinates and no parent. The width comes after the parent; the integration dialog's
// NONE and ISOTROPIC, 98 pixels wide, are written with W to the same effect.
constexpr WidgetSpec tb(int id, const char* name, const char* label, int x, int y,
                        const char* parent = nullptr, int w = 0) {
  // With CB_ARM instead of CB_ACT, toggles are kept apart from buttons and text fields: 26 and 27
  // are cases of vq_armtb_proc and not of vq_activate_proc. The row holds no on or off state. That
  // is set afterwards through Ui::set_toggle, as update_vq_from_param does for its pairs.
  return W(id, Kind::toggle, name, label, x, y, w, 0, CB_ARM, parent);
}
// The box has no callback of its own; the toggles in it carry them. Its id lets the logic act on
// the whole group, as vq_optimize_sensitive does with box 20 in addition to toggles 21 and 22. The
// mosaicity box of the refinement dialog has -1, so there only the toggles 3 and 4 can be looked
// up.
constexpr WidgetSpec rb(int id, const char* name, int x, int y, bool horizontal = false) {
  // A radio box has no caption, so the label slot carries its direction instead: the word
  // "horizontal" or an empty string. Code that reads the table must not show it as text. Only
  // mc_coord_rb asks for the horizontal form.
  return W(id, Kind::radio_box, name, horizontal ? "horizontal" : "", x, y, 0, 0, 0);
}
// A menu takes four kinds of rows: a bar on the board, a cascade button in the bar, a pulldown
// also in the bar, and the entries in the pulldown. For the lattice type these are 38, 36, 14 and
// the entries 15 to 19, 21 and 22, with text field 33 beside the bar.
constexpr WidgetSpec bar(int id, const char* name, int x, int y) {
  // Of the menu rows only the bar has a place of its own, because the toolkit arranges what is
  // inside it. Width, height and callbacks are 0.
  return W(id, Kind::menu_bar, name, "", x, y, 0, 0, 0);
}
// The parent is the bar, and the row does not say which pulldown the button opens. Ui::set_submenu
// takes a cascade id and a pulldown id for that link. It matters in the scaling dialog, where the
// one button 51 has two pulldowns to go with it, 52 and 56, and button 28 has 29 and 44.
constexpr WidgetSpec cas(int id, const char* name, const char* label, const char* menubar,
                         int w = 0) {
  // x, y and height stay 0 because the bar places its buttons. The width is optional. Rows that
  // write a cascade out with W, such as the weighting schemes with 120 and the disagreement menus
  // with 180, come to the same result as this helper with a width.
  return W(id, Kind::cascade, name, label, 0, 0, w, 0, CB_ACT, menubar);
}
// A pulldown hangs from the menu bar, as Motif expects, and not from its cascade button. Where a
// bar has two alternative menus they are therefore siblings: in scal_fmt_menubar, 29 offers
// averaged, separate, postref, unmerged and none, while 44 offers normal, complete, unmerged and
// none. The same caption has a different id in each, for example 34 and 48 for "none".
constexpr WidgetSpec pd(int id, const char* name, const char* menubar) {
  // The false leaves the pulldown unmanaged when it is created, because the toolkit brings it up
  // when the cascade button is pressed. Rows of the other kinds start managed unless they are
  // written with W and say otherwise.
  return W(id, Kind::pulldown, name, "", 0, 0, 0, 0, 0, menubar, false);
}
// Takes the pulldown's name as parent, not the bar's. Ids often follow the order of the items but
// not everywhere: the lattice menu goes from 19 to 21, so work from the ids and not from a
// position in the menu. An item with -1, like the one under Help, cannot be looked up.
constexpr WidgetSpec entry(int id, const char* name, const char* label, const char* menu) {
  // Same kind and callback as a button from pb, with the place left to the pulldown. Items share
  // one set of numbers with the buttons and fields of their dialog, so a new item must not reuse
  // one of those ids; code that is handed only the dialog and the id could not tell the two apart.
  return W(id, Kind::push, name, label, 0, 0, 0, 0, CB_ACT, menu);
}
// A line is given as a thin box whose longer side shows its direction: in the main window 35 by 4
// runs across and 4 by 30 runs upright. These lines join the process buttons, so a button that
// moves takes its lines with it. "Index: KYP" starts at 15 and is 115 wide, which ends at 130,
// where separator12 begins; that line is 35 long and ends at 165, where the "Refine: RAVELT"
// button begins.
constexpr WidgetSpec sep(int id, const char* name, int x, int y, int w, int h) {
  // No text and no callbacks, as a line takes no input. Several lines of the main window share id
  // 45, so the number does not pick out a single line there.
  return W(id, Kind::separator, name, "", x, y, w, h, 0);
}

// ---- main window --------------------------------------------------------

constexpr std::array kyg_widgets{
    bar(-1, "menuBar1", 0, 0), cas(-1, "cascadeButton2", "Customize", "menuBar1"),
    pd(-1, "pulldownMenu2", "menuBar1"), entry(-1, "pushButton2", "", "pulldownMenu2"),
    bar(-1, "menuBar", 680, 0), cas(-1, "cascadeButton1", "Help", "menuBar"),
    pd(-1, "pulldownMenu1", "menuBar"), entry(-1, "pushButton1", "", "pulldownMenu1"),
    lab("label", "Data Processing", 300, 10),
    lab("kyg_dir_label", "Directories :", 20, 40), lab("kyg_wd_label", "Working :", 20, 70),
    tf(3, "kyg_wdir_text", 110, 65, 330), lab("kyg_imd_label", "Images :", 20, 105),
    tf(4, "kyg_imdir_text", 110, 100, 330),
    lab("kyg_impre_label", "Image Prefix : ", 20, 140),
    tf(5, "kyg_impre_text", 140, 135, 130, CB_ACT | CB_VC1),
    lab("kyg_run_label", "Run No. : ", 290, 140),
    tf(14, "kyg_run_text", 370, 135, 70, CB_ACT | CB_VC1),
    lab("kyg_start_label", "Start Image No. :", 20, 175),
    tf(9, "kyg_start_text", 160, 170, 80, CB_ACT | CB_VC1),
    lab("kyg_last_label", "End Image No. :", 250, 175),
    tf(10, "kyg_last_text", 370, 170, 70, CB_ACT | CB_VC1),
    lab("kyg_res_label", "Resolution :", 20, 210),
    tf(60, "kyg_lores_text", 130, 205, 80, CB_ACT | CB_VC1), lab("kyg_to_label", "to", 220, 210),
    tf(16, "kyg_res_text", 250, 205, 80, CB_ACT | CB_VC1),
    lab("kyg_mos_label", "Mosaicity :", 20, 245), tf(18, "kyg_mos_text", 130, 240, 80),
    tb(20, "toggleButton", "Edit Cmd File Before Execution", 20, 280),
    lab("kyg_view_label", "View  & Edit :", 500, 40),
    tb(1, "kyg_view_uc_tb", "Cell Parameters", 500, 65),
    tb(2, "kyg_view_mc_tb", "Machine Parameters", 500, 92),
    tb(40, "kyg_view_ai_tb", "Autoindex Control", 500, 119),
    tb(32, "kyg_view_ref_tb", "Refinement Control", 500, 146),
    tb(36, "kyg_view_vq_tb", "Integration Parameters", 500, 173),
    tb(59, "kyg_view_sp_tb", "Scaling Parameters", 500, 200),
    lab("kyg_procon_label", "Process Control :", 500, 240),
    pb(26, "kyg_stop_pb", "STOP", 500, 270, 90), pb(35, "kyg_close_pb", "CLOSE", 620, 270, 90),
    lab("kyg_param_label", "Parameter File :", 20, 325), tf(6, "kyg_param_text", 150, 320, 220),
    pb(7, "kyg_pload_pb", "LOAD", 380, 320, 60), pb(8, "kyg_psave_pb", "SAVE", 450, 320, 60),
    pb(29, "kyg_copy_pb", "Get Cmd Files", 540, 320, 120),
    pb(37, "kyg_run_kypindex_pb", "Index: KYP   ", 15, 385, 115),
    pb(21, "kyg_run_ravindex_pb", "Index: RAVELT", 15, 445, 115),
    pb(42, "kyg_run_ravrefine_pb", "Refine: RAVELT", 165, 415, 120),
    pb(22, "kyg_run_ravelt_pb", "Integrate: Ravelt", 320, 385, 130),
    pb(25, "kyg_run_fmch_pb", "Fracmatch", 320, 445, 130),
    pb(38, "kyg_run_kypscale_pb", "Scaling: KYP", 480, 385, 160),
    pb(39, "kyg_run_scala_pb", "Scaling: SCALA (CCP4)", 480, 445, 160),
    pb(34, "kyg_run_tr_pb", "I to F: Truncate", 650, 415, 110),
    sep(44, "separator12", 130, 430, 35, 4), sep(45, "separator3", 285, 430, 35, 4),
    sep(45, "separator4", 450, 430, 30, 4), sep(45, "separator5", 640, 430, 10, 4),
    sep(45, "separator6", 70, 415, 4, 30), sep(45, "separator15", 380, 415, 4, 30),
    sep(45, "separator16", 560, 415, 4, 30), sep(45, "separator17", 300, 380, 4, 4),
    sep(52, "separator9", 15, 370, 740, 4),
    W(27, Kind::scrolled, "scrolledWindow", "", 18, 520, 730, 330, 0),
    W(28, Kind::multi_text, "kyg_textwin", "", 0, 0, 0, 0, 0, "scrolledWindow", true,
      "White Smoke", FONT_FIXED),
};

// The array's type and length are deduced from its rows, here as in the other tables, so a row can
// be added without changing a count. These widgets belong to Dlg::kyg and not to a dialog of their
// own. The message label 62, the OK button 63 and the board 61 must therefore stay clear of the
// main window's ids, which go up to 60. The label covers y 70 to 170, which leaves room for the
// button at 190.
constexpr std::array alert_widgets{
    lab("alert_label1", "***** ALERT *****\nImportant Message", 200, 15),
    W(62, Kind::label, "alert_label", "This is an important message from the KYP system", 20, 70,
      560, 100, 0, nullptr, true, "Cyan", "-*-lucida-medium-r-*-*-*-180-75-75-*-*-iso8859-1"),
    pb(63, "alert_OK_PB", "OK", 260, 190, 80),
};

// ---- machine parameters -------------------------------------------------

constexpr std::array mc_widgets{
    rb(29, "mc_coord_rb", 20, 5, true),
    tb(22, "mc_coord_ravelt_tb", "Ravelt", 0, 0, "mc_coord_rb"),
    tb(23, "mc_coord_lorpmm_tb", "Lorp(mm)", 0, 0, "mc_coord_rb"),
    tb(24, "mc_coord_lorppix_tb", "Lorp(pix)", 0, 0, "mc_coord_rb"),
    lab("mc_xc_label", "X Beam :", 40, 45), lab("mc_yc_label", "Y Beam :", 40, 75),
    tf(3, "mc_xc_text", 120, 40, 110), tf(4, "mc_yc_text", 120, 70, 110),
    W(25, Kind::text_field, "mc_xcamm_text", "", 120, 40, 110, 0, CB_ACT | CB_VC, nullptr, false),
    W(26, Kind::text_field, "mc_ycamm_text", "", 120, 70, 110, 0, CB_ACT | CB_VC, nullptr, false),
    W(27, Kind::text_field, "mc_xcapix_text", "", 120, 40, 110, 0, CB_ACT | CB_VC, nullptr, false),
    W(28, Kind::text_field, "mc_ycapix_text", "", 120, 70, 110, 0, CB_ACT | CB_VC, nullptr, false),
    lab("mc_beamx_lab", "mm.", 240, 45, 20), lab("mc_beamy_lab", "mm.", 240, 75, 21),
    lab("mc_div_label", "Beam Divergence :", 330, 15), lab("mc_divh_label", "DIVH :", 360, 45),
    tf(12, "mc_divh_text", 420, 40, 90), lab("mc_divh_unit", "deg", 515, 45),
    lab("mc_divv_label", "DIVV :", 360, 75), tf(13, "mv_divv_text", 420, 70, 90),
    lab("mc_divv_unit", "deg", 515, 75),
    lab("mc_override_label", "Will Override Header Values :", 50, 110),
    lab("mc_dist_label", "Distance :", 30, 145), tf(8, "mc_dist_text", 120, 140, 90),
    lab("mc_dist_unit", "mm.", 215, 145),
    lab("mc_twotheta_label", "Two Theta :", 30, 175), tf(9, "mc_twotheta_text", 120, 170, 90),
    lab("mc_twotheta_unit", "deg", 215, 175),
    lab("mc_wavelength_label", "Wavelength :", 30, 205), tf(10, "mc_wavelength_text", 120, 200, 90),
    lab("mc_wavelength_unit", "\xc3\x85", 215, 205),
    lab("mc_startphi_label", "Starting Phi :", 20, 235), tf(30, "mc_startphi_text", 120, 230, 90),
    lab("mc_startphi_unit", "deg", 215, 235),
    lab("mc_deltaphi_label", "Delta Phi :", 30, 265), tf(31, "mc_deltaphi_text", 120, 260, 90),
    lab("mc_deltaphi_unit", "deg", 215, 265),
    lab("mc_phistep_label", "Phi Step :", 30, 295), tf(32, "mc_phistep_text", 120, 290, 90),
    lab("mc_phistep_unit", "deg", 215, 295),
    bar(34, "mc_det_menubar", 290, 120), cas(35, "mc_det_casbut", "Detector Type :", "mc_det_menubar"),
    pd(36, "mc_det_pdmenu", "mc_det_menubar"),
    entry(37, "mc_det_lumer_pb", "TORV Lumeral", "mc_det_pdmenu"),
    entry(38, "mc_det_ccd_pb", "Princeton CCD", "mc_det_pdmenu"),
    entry(39, "mc_det_fuji_pb", "Fuji IP", "mc_det_pdmenu"),
    entry(40, "mc_det_raxis_pb", "R-axis", "mc_det_pdmenu"),
    entry(41, "mc_det_mar_pb", "MAR IP", "mc_det_pdmenu"),
    entry(42, "mc_det_marccd_pb", "MAR CCD", "mc_det_pdmenu"),
    entry(43, "mc_det_gen_pb", "Generic", "mc_det_pdmenu"),
    st(33, "mc_det_text", 420, 120, 160),
    tb(53, "mc_show_det_tb", "Show Detector Parameters", 350, 160),
    lab("mc_rotate_label", "Rotates :", 330, 235), rb(14, "mc_rotate_rb", 400, 230),
    tb(15, "mc_cw_tb", "Clockwise", 0, 0, "mc_rotate_rb"),
    tb(16, "mc_ccw_tb", "Anticlockwise", 0, 0, "mc_rotate_rb"),
    lab("mc_spax_label", "Spindle Axis:", 380, 200),
    lab("mc_spaxdir_label", "Parallel With :", 300, 305), rb(17, "mc_spaxdir_rb", 400, 300),
    tb(18, "mc_horiz_tb", "Horizontal", 0, 0, "mc_spaxdir_rb"),
    tb(19, "mc_vert_tb", "Vertical", 0, 0, "mc_spaxdir_rb"),
    pb(11, "mc_close_pb", "CLOSE", 260, 360, 80),
};

// Second window of Dlg::mc, with ids that carry on from the first: 51 is its board, 52 and 54 to
// 80 are the widgets here, and 53 is the "Show Detector Parameters" toggle in the first window. A
// new widget in either window needs a number that is free in both. Each menu takes a run of ids
// that starts with its text field: 58 to 65 for the scan origin, 66 to 71 for the fast direction
// and 72 to 78 for the data type.
constexpr std::array mc_sub_widgets{
    lab("mc_sub_npix_label", "No. pixels - Slow :", 20, 15), tf(54, "mc_sub_npixs_text", 170, 10, 80),
    lab("mc_sub_npixf_label", "Fast :", 270, 15), tf(55, "mc_sub_npixf_text", 320, 10, 80),
    lab("mc_sub_pixsz_label", "Pixel size - Slow :", 20, 65), tf(56, "mc_sub_pixszs_text", 170, 60, 80),
    lab("mc_sub_pixszf_label", "Fast :", 270, 65), tf(57, "mc_sub_pixszf_text", 320, 60, 80),
    bar(59, "mc_sub_org_menubar", 30, 110),
    cas(60, "mc_sub_org_casbut", "Scan Origin (Ravelt convention):", "mc_sub_org_menubar"),
    pd(61, "mc_sub_org_pdmenu", "mc_sub_org_menubar"),
    entry(62, "mc_sub_org_ul_pb", "Upper left", "mc_sub_org_pdmenu"),
    entry(63, "mc_sub_org_ur_pb", "Upper right", "mc_sub_org_pdmenu"),
    entry(64, "mc_sub_org_ll_pb", "Lower left", "mc_sub_org_pdmenu"),
    entry(65, "mc_sub_org_lr_pb", "Lower right", "mc_sub_org_pdmenu"),
    st(58, "mc_sub_org_text", 270, 110, 130),
    bar(67, "mc_sub_fast_menubar", 30, 160),
    cas(68, "mc_sub_fast_casbut", "Fast Scan Direction :", "mc_sub_fast_menubar"),
    pd(69, "mc_sub_fast_pdmenu", "mc_sub_fast_menubar"),
    entry(70, "mc_sub_fast_hor_pb", "Horizontal", "mc_sub_fast_pdmenu"),
    entry(71, "mc_sub_fast_ver_pb", "Vertical", "mc_sub_fast_pdmenu"),
    st(66, "mc_sub_fast_text", 200, 160, 130),
    bar(73, "mc_sub_dat_menubar", 30, 210), cas(74, "mc_sub_dat_casbut", "Data Type :", "mc_sub_dat_menubar"),
    pd(75, "mc_sub_dat_pdmenu", "mc_sub_dat_menubar"),
    entry(76, "mc_sub_dat_ushort_pb", "Unsigned short", "mc_sub_dat_pdmenu"),
    entry(77, "mc_sub_dat_int_pb", "4-byte int", "mc_sub_dat_pdmenu"),
    entry(78, "mc_sub_dat_fuji_pb", "Fuji 10bit", "mc_sub_dat_pdmenu"),
    st(72, "mc_sub_dat_text", 140, 210, 220, 40),
    lab("mc_sub_hbytes_label", "Header bytes :", 40, 265), tf(79, "mc_sub_hbytes_text", 160, 260, 80),
    lab("mc_sub_suffix_label", "Filename suffix :", 30, 315), tf(80, "mc_sub_suffix_text", 160, 310, 80),
    pb(52, "mc_sub_close_pb", "CLOSE", 165, 360, 80),
};

// ---- integration parameters --------------------------------------------

constexpr std::array vq_widgets{
    lab("vq_title_label", "Spot Separation & Profile Fitting :", 15, 15, 5),
    lab("vq_size_label", "Spot size :", 30, 55), lab("vq_x_label", "X :", 120, 55, 18),
    tf(23, "vq_nxs_text", 145, 50, 60, CB_ACT | CB_VC, 35), lab("vq_y_label", "Y :", 220, 55, 19),
    tf(24, "vq_nys_text", 245, 50, 60, CB_ACT | CB_VC, 35),
    lab("vq_sep_label", "Spot sep :", 30, 90, 4), lab("vq_sepx_label", "X : ", 115, 90, 37),
    tf(17, "vq_sepx_text", 145, 85, 60, CB_ACT | CB_VC, 35), lab("vq_sepy_label", "Y : ", 215, 90, 38),
    tf(36, "vq_sepy_text", 245, 85, 60, CB_ACT | CB_VC, 35),
    lab("vq_fixbox_label", "Fix Box ?", 320, 60, 74), rb(20, "vq_fixbox_rb", 380, 55),
    tb(21, "vq_fixbox_notb", "NO", 0, 0, "vq_fixbox_rb"),
    tb(22, "vq_fixbox_yestb", "YES", 0, 0, "vq_fixbox_rb"),
    lab("vq_opt_label", "Optimize ?", 450, 60, 75), rb(25, "vq_opt_rb", 520, 55),
    tb(26, "vq_opt_ontb", "ON", 0, 0, "vq_opt_rb"), tb(27, "vq_opt_offtb", "OFF", 0, 0, "vq_opt_rb"),
    lab("vq_ratio_label", "Ratio : ", 40, 140, 68), tf(69, "vq_ratio_text", 100, 135, 60, CB_ACT | CB_VC, 35),
    lab("vq_boundary_label", "Boundary : ", 210, 140, 70),
    tf(71, "vq_boundary_text", 295, 135, 60, CB_ACT | CB_VC, 35),
    lab("vq_tol_label", "Tolerance : ", 395, 140, 72), tf(73, "vq_tol_text", 485, 135, 60, CB_ACT | CB_VC, 35),
    sep(39, "separator1", 15, 175, 560, 4),
    lab("vq_ovl_label", "Pixel overloads:", 20, 210, 12), lab("vq_value_label", "Value :", 160, 210, 13),
    tf(30, "vq_cutoff_text", 225, 205, 75, CB_ACT | CB_VC, 35),
    lab("vq_npix_label", "Max Overloads / Ref :", 330, 210, 14),
    tf(31, "vq_npix_text", 495, 205, 45, CB_ACT | CB_VC, 35),
    lab("vq_gain_label", "Detector gain :", 40, 250, 6), tf(16, "vq_gain_text", 160, 245, 60, CB_ACT | CB_VC, 35),
    lab("vq_profregs_label", "No. of profile regions :", 250, 250, 3),
    tf(15, "vq_profregs_text", 430, 245, 60, CB_ACT | CB_VC, 35),
    sep(40, "separator2", 15, 280, 560, 4),
    lab("vq_addpart_label", "Add Partials ? ", 30, 310, 11), rb(8, "vq_addpart_rb", 150, 298),
    tb(9, "vq_addpart_offtb", "OFF", 0, 0, "vq_addpart_rb"),
    tb(10, "vq_addpart_ontb", "ON", 0, 0, "vq_addpart_rb"),
    lab("vq_block_label", "Block (# images) :", 320, 313, 7),
    tf(29, "vq_block_text", 455, 308, 45, CB_ACT | CB_VC, 35),
    lab("vq_block_label2", "(for profile accumulation)", 320, 333, 43),
    sep(41, "separator3", 15, 353, 560, 4),
    lab("vq_postref_label", "Postrefinement :", 20, 365, 32),
    lab("vq_enable_label", "Enable ? ", 30, 395, 49), rb(33, "vq_postref_rb", 100, 390),
    tb(34, "vq_postref_offtb", "OFF", 0, 0, "vq_postref_rb"),
    tb(35, "vq_postref_ontb", "ON", 0, 0, "vq_postref_rb"),
    lab("vq_beamref_label", "Mosaicity", 200, 390, 44), lab("vq_beamref_label2", "Refinement :", 190, 405, 76),
    rb(45, "vq_beamref_rb", 280, 390),
    W(46, Kind::toggle, "vq_beamref_nonetb", "NONE", 0, 0, 98, 0, CB_ARM, "vq_beamref_rb"),
    W(47, Kind::toggle, "vq_beamref_isotb", "ISOTROPIC", 0, 0, 98, 0, CB_ARM, "vq_beamref_rb"),
    lab("vq_usebeam_label", "Start Mos", 410, 390, 67), lab("vq_usebeam_label2", "for Frame : ", 400, 405, 77),
    rb(50, "vq_usebeam_rb", 490, 390),
    tb(51, "vq_usebeam_yestb", "CURRENT", 0, 0, "vq_usebeam_rb"),
    tb(52, "vq_usebeam_notb", "INITIAL", 0, 0, "vq_usebeam_rb"),
    lab("vq_fixcell_label", "Fix Cell ? ", 30, 470, 53), rb(54, "vq_fixcell_rb", 110, 465),
    tb(55, "vq_fixcell_yestb", "YES", 0, 0, "vq_fixcell_rb"),
    tb(56, "vq_fixcell_notb", "NO", 0, 0, "vq_fixcell_rb"),
    lab("vq_maxresid_label", "Maxresid : ", 220, 455, 57),
    tf(59, "vq_maxresid_text", 300, 450, 60, CB_ACT | CB_VC, 35),
    lab("vq_width_label", "Width : ", 405, 455, 61), tf(62, "vq_width_text", 470, 450, 60, CB_ACT | CB_VC, 35),
    lab("vq_maxshift_label", "Maxshift : ", 220, 500, 58),
    tf(60, "vq_maxshift_text", 300, 495, 60, CB_ACT | CB_VC, 35),
    lab("vq_repeat_label", "Repeat : ", 400, 500, 63), tf(64, "vq_repeat_text", 470, 495, 60, CB_ACT | CB_VC, 35),
    sep(42, "separator4", 15, 530, 560, 4),
    lab("vq_add_label", "Batch number in output is image number plus : ", 40, 560, 81),
    tf(78, "vq_add_text", 430, 555, 60, CB_ACT | CB_VC1, 35),
    lab("vq_ofile_label", "Output file name: ", 100, 600, 82),
    tf(79, "vq_ofile_text", 230, 595, 300, CB_ACT | CB_VC1, 35),
    sep(65, "separator5", 15, 635, 560, 4),
    pb(80, "vq_start_pb", "START INTEGRATION", 40, 660, 200, 30),
    pb(66, "vq_close_pb", "CLOSE", 450, 660, 100, 30),
};

// ---- unit cell and orientation -------------------------------------------

constexpr std::array uc_widgets{
    W(47, Kind::label, "uc_rotz_lab", "Rot Z :", 330, 145, 0, 0, 0, nullptr, false),
    W(46, Kind::label, "uc_roty_lab", "Rot Y :", 175, 145, 0, 0, 0, nullptr, false),
    W(45, Kind::label, "uc_rotx_lab", "Rot X :", 20, 145, 0, 0, 0, nullptr, false),
    W(44, Kind::label, "uc_xtalor_lab", "Crystal Orientation", 170, 120, 0, 0, 0, nullptr, false),
    pb(39, "uc_close_pb", "CLOSE", 200, 380, 80),
    st(33, "uc_lt_text", 190, 300, 60, 20, CB_ACT | CB_FOCUS | CB_VC),
    W(34, Kind::text, "uc_xs_text", "", 190, 260, 150, 0, CB_ACT | CB_FOCUS | CB_VC, nullptr, true,
      nullptr, nullptr, 20),
    bar(38, "uc_lt_menubar", 20, 300), cas(36, "uc_lt_casbut", "Lattice Type :", "uc_lt_menubar"),
    pd(14, "uc_lt_pdmenu", "uc_lt_menubar"),
    entry(15, "uc_lt_p_pb", "P", "uc_lt_pdmenu"), entry(16, "uc_lt_c_pb", "C", "uc_lt_pdmenu"),
    entry(17, "uc_lt_i_pb", "I", "uc_lt_pdmenu"), entry(18, "uc_lt_f_pb", "F", "uc_lt_pdmenu"),
    entry(19, "uc_lt_r_pb", "R", "uc_lt_pdmenu"), entry(21, "uc_lt_a_pb", "A", "uc_lt_pdmenu"),
    entry(22, "uc_lt_b_pb", "B", "uc_lt_pdmenu"),
    bar(37, "uc_xs_menubar", 20, 260), cas(35, "uc_xs_casbut", "Crystal System :", "uc_xs_menubar"),
    pd(24, "uc_xs_pdmenu", "uc_xs_menubar"),
    entry(25, "uc_xs_mon_pb", "MONOCLINIC", "uc_xs_pdmenu"),
    entry(26, "uc_xs_tric_pb", "TRICLINIC", "uc_xs_pdmenu"),
    entry(27, "uc_xs_orth_pb", "ORTHORHOMBIC", "uc_xs_pdmenu"),
    entry(28, "uc_xs_tet_pb", "TETRAGONAL", "uc_xs_pdmenu"),
    entry(29, "uc_xs_trig_pb", "TRIGONAL", "uc_xs_pdmenu"),
    entry(30, "uc_xs_hex_pb", "HEXAGONAL", "uc_xs_pdmenu"),
    entry(31, "uc_xs_cub_pb", "CUBIC", "uc_xs_pdmenu"),
    tf(32, "uc_pg_text", 370, 300, 90, CB_ACT | CB_FOCUS | CB_VC), lab("uc_pg_label", "Point Group :", 360, 265),
    tf(10, "uc_sg_text", 130, 215, 120, CB_ACT | CB_FOCUS | CB_VC), lab("uc_sg_label", "Space Group: ", 20, 220),
    tf(9, "uc_phiz_text", 390, 140, 80, CB_ACT | CB_FOCUS | CB_VC), lab("uc_phiz_label", "Phi Z : ", 330, 145, 43),
    tf(8, "uc_phiy_text", 235, 140, 80, CB_ACT | CB_FOCUS | CB_VC), lab("uc_phiy_label", "Phi Y :", 175, 145, 42),
    tf(7, "uc_phix_text", 80, 140, 80, CB_ACT | CB_FOCUS | CB_VC), lab("uc_phix_label", "Phi X :", 20, 145, 41),
    lab("uc_misset_label", "Missetting Angles", 170, 120, 40), lab("uc_cell_label", "Unit Cell", 200, 10),
    tf(6, "uc_gamma_text", 390, 75, 80, CB_ACT | CB_FOCUS | CB_VC), lab("uc_gamma_label", "gamma :", 330, 80),
    tf(5, "uc_beta_text", 235, 75, 80, CB_ACT | CB_FOCUS | CB_VC), lab("uc_beta_label", "beta : ", 175, 80),
    tf(4, "uc_alpha_text", 80, 75, 80, CB_ACT | CB_FOCUS | CB_VC), lab("uc_alpha_label", "alpha :", 20, 80),
    tf(3, "uc_c_text", 390, 40, 80, CB_ACT | CB_FOCUS | CB_VC), lab("uc_c_label", "c :", 360, 45),
    tf(2, "uc_b_text", 235, 40, 80, CB_ACT | CB_FOCUS | CB_VC), lab("uc_b_label", "b :", 205, 45),
    tf(1, "uc_a_text", 80, 40, 80, CB_ACT | CB_FOCUS | CB_VC), lab("uc_a_label", "a :", 50, 45),
};

// ---- autoindexing -------------------------------------------------------

#define KYA_ROW(id, name, label) \
  W(id, Kind::toggle, name, label, 0, 0, 560, 34, CB_ARM, "kya_latt_rb", true, "Bisque1", FONT_FIXED)
// The text window 107 and the lattice box 118 cover the same area from y 200 down, so only one of
// them can be read at a time. The box holds the toggles 119 to 133, from cubic to triclinic,
// without a gap: 132 - 119 is 13, the row of "C Centered Monoclinic" counted from 0. At 34 pixels
// each, the fifteen rows need 510 of the box's 600. The WORKING label 116 and the LORP button 111
// start out hidden.
constexpr std::array kya_widgets{
    lab("kya_prefsg_label1", "Max Cell Edge:", 10, 15), tf(104, "kya_maxcell_text", 115, 10, 80),
    lab("kya_prefsg_label3", "Low Res Limit:", 215, 15), tf(112, "kya_lowres_text", 320, 10, 80),
    lab("kya_prefsg_label4", "High Res Limit:", 420, 15), tf(113, "kya_highres_text", 530, 10, 80),
    lab("kya_frames_label", "Frame [:phi] 's to Use:", 10, 60), tf(117, "kya_frames_text", 175, 55, 140),
    W(134, Kind::toggle, "kya_use_target_tb", "Use target cell:", 330, 57, 0, 0, CB_ARM, nullptr, true,
      "Bisque3"),
    tf(135, "kya_target_text", 460, 55, 200),
    pb(110, "kya_findpeaks_pb", "Find Peaks", 30, 110, 120),
    sep(-1, "kya_bar1", 150, 125, 20, 4), pb(103, "kya_autoindex_pb", "Autoindex ", 170, 110, 120),
    sep(-1, "kya_bar2", 290, 125, 20, 4), pb(108, "kya_save_pb", "Save Result", 310, 110, 120),
    sep(-1, "kya_bar3", 430, 125, 20, 4),
    pb(114, "kya_display_ravelt_pb", "Display Result", 450, 110, 120),
    lab("kya_results_label", "Results :", 300, 165, 115),
    W(111, Kind::push, "kya_display_pb", "Display Result with LORP", 500, 160, 0, 0, CB_ACT, nullptr, false),
    W(-1, Kind::separator, "kya_bar4", "", 480, 150, 4, 40, 0, nullptr, false),
    W(107, Kind::multi_text, "kya_text", "", 35, 200, 600, 410, 0, nullptr, true, "White Smoke", FONT_FIXED),
    W(118, Kind::radio_box, "kya_latt_rb", "", 45, 200, 580, 600, 0),
    KYA_ROW(119, "kya_cubiP_tb", "Primitive Cubic"), KYA_ROW(120, "kya_cubiI_tb", "I Centered Cubic"),
    KYA_ROW(121, "kya_cubiF_tb", "F Centered Cubic"),
    KYA_ROW(122, "kya_rhomP_tb", "Primitive Rhombohedral"),
    KYA_ROW(123, "kya_hexaR_tb", "R Centered Hexagonal"),
    KYA_ROW(124, "kya_hexaP_tb", "Primitive Hexagonal"),
    KYA_ROW(125, "kya_tetrP_tb", "Primitive Tetragonal"),
    KYA_ROW(126, "kya_tetrI_tb", "I Centered Tetragonal"),
    KYA_ROW(127, "kya_orthP_tb", "Primitive Orthorhombic"),
    KYA_ROW(128, "kya_orthC_tb", "C Centered Orthorhombic"),
    KYA_ROW(129, "kya_orthI_tb", "I Centered Orthorhombic"),
    KYA_ROW(130, "kya_orthF_tb", "F Centered Orthorhombic"),
    KYA_ROW(131, "kya_monoP_tb", "Primitive Monoclinic"),
    KYA_ROW(132, "kya_monoC_tb", "C Centered Monoclinic"),
    KYA_ROW(133, "kya_tricP_tb", "Primitive Triclinic"),
    W(116, Kind::label, "kya_working_label", "---> WORKING <---", 220, 400, 0, 0, 0, nullptr, false,
      nullptr, "-*-lucida-bold-r-*-*-*-180-75-75-*-*-iso8859-1"),
    pb(109, "kya_close_pb", "CLOSE", 290, 780, 90),
};
#undef KYA_ROW

// ---- refinement ---------------------------------------------------------

constexpr std::array ref_widgets{
    W(10, Kind::toggle, "ref_fixc_tb", "FIX CELL", 20, 15, 0, 0, CB_ARM, nullptr, true, "Bisque3"),
    lab("ref_results_label", "Results :", 300, 15),
    W(7, Kind::scrolled, "ref_scrwin", "", 190, 40, 302, 390, 0),
    W(8, Kind::multi_text, "ref_text", "", 0, 0, 0, 371, 0, "ref_scrwin", true, "White Smoke", FONT_FIXED),
    lab("ref_beam_label", "Mosaicity", 40, 50, 12), lab("ref_beam_label1", "Refinement :", 25, 70, 13),
    lab("ref_beam_labela", "Refinement", 35, 70, 12),
    rb(-1, "ref_beam_rbox", 30, 95), tb(3, "ref_beam_none_tb", "NONE", 0, 0, "ref_beam_rbox"),
    tb(4, "ref_beam_iso_tb", "ISOTROPIC", 0, 0, "ref_beam_rbox"),
    pb(18, "ref_save_beam_pb", "Save Mosaicity", 15, 180, 160),
    pb(14, "ref_save_cell_pb", "Save Unit Cell", 15, 220, 160),
    pb(15, "ref_save_angs_pb", "Save Misset Angles", 15, 260, 160),
    pb(24, "ref_save_xydist_pb", "Save Beam Pos, Dist", 15, 300, 160),
    pb(9, "ref_save_all_pb", "Save Everything", 15, 340, 160),
    lab("ref_beam_label2", "For Fracmatch:", 20, 445, 12),
    lab("ref_beam_label3", "Refine with frames :", 40, 475, 12), tf(16, "ref_pchk_start_text", 200, 470, 70),
    lab("ref_beam_label4", "to :", 285, 475, 12), tf(17, "ref_pchk_end_text", 320, 470, 70),
    lab("ref_beam_label5", "For Ravelt Refine :", 20, 510, 12),
    lab("ref_beam_label6", "Use Images :", 80, 540, 12), tf(19, "ref_vr_st1_text", 200, 535, 70),
    lab("ref_beam_label7", "to :", 285, 540, 12), tf(20, "ref_vr_end1_text", 320, 535, 70),
    lab("ref_beam_label8", "And :", 130, 575, 12), tf(21, "ref_vr_st2_text", 200, 570, 70),
    lab("ref_beam_label9", "to :", 285, 575, 12), tf(22, "ref_vr_end2_text", 320, 570, 70),
    pb(23, "ref_run_pb", "START REFINEMENT", 20, 612, 170),
    pb(25, "ref_display_pb", "Display Result", 215, 612, 130),
    pb(11, "ref_close_pb", "CLOSE", 400, 612, 100),
};

// ---- scaling (main dialog and its three additional dialogs) --------------

constexpr std::array scal_widgets{
    bar(36, "scal_prog_menubar", 15, 10),
    cas(37, "scal_prog_casbut", "Scaling program :", "scal_prog_menubar"),
    pd(38, "scal_prog_pdmenu", "scal_prog_menubar"),
    entry(39, "scal_prog_scala_pb", "SCALA", "scal_prog_pdmenu"),
    entry(40, "scal_prog_kyp_pb", "KYP_scale", "scal_prog_pdmenu"),
    st(35, "scal_prog_text", 175, 10, 130),
    W(18, Kind::toggle, "scal_bypass_tb", "Bypass initial sort/merge", 340, 12, 0, 0, CB_ARM),
    bar(50, "scal_start_menubar", 15, 50),
    cas(51, "scal_start_casbut", "Starting values :", "scal_start_menubar"),
    pd(52, "scal_start_pdmenu", "scal_start_menubar"),
    entry(53, "scal_start_default_pb", "default", "scal_start_pdmenu"),
    entry(54, "scal_start_last_pb", "output from last run", "scal_start_pdmenu"),
    entry(55, "scal_start_penult_pb", "output from penultimate run", "scal_start_pdmenu"),
    pd(56, "scal_dstart_pdmenu", "scal_start_menubar"),
    entry(57, "scal_dstart_default_pb", "default", "scal_dstart_pdmenu"),
    entry(58, "scal_dstart_last_pb", "output from last scaling/post-ref", "scal_dstart_pdmenu"),
    entry(59, "scal_dstart_midlast_pb", "output from last scaling", "scal_dstart_pdmenu"),
    entry(60, "scal_dstart_penult_pb", "input to last scaling/post-ref", "scal_dstart_pdmenu"),
    st(49, "scal_start_text", 175, 50, 230, 40),
    bar(27, "scal_fmt_menubar", 15, 415), cas(28, "scal_fmt_casbut", "Output format :", "scal_fmt_menubar"),
    pd(29, "scal_fmt_pdmenu", "scal_fmt_menubar"),
    entry(30, "scal_fmt_aver_pb", "averaged", "scal_fmt_pdmenu"),
    entry(31, "scal_fmt_sep_pb", "separate", "scal_fmt_pdmenu"),
    entry(32, "scal_fmt_post_pb", "postref", "scal_fmt_pdmenu"),
    entry(33, "scal_fmt_unmg_pb", "unmerged", "scal_fmt_pdmenu"),
    entry(34, "scal_fmt_none_pb", "none", "scal_fmt_pdmenu"),
    pd(44, "scal_dfmt_pdmenu", "scal_fmt_menubar"),
    entry(45, "scal_dfmt_norm_pb", "normal", "scal_dfmt_pdmenu"),
    entry(46, "scal_dfmt_complete_pb", "complete", "scal_dfmt_pdmenu"),
    entry(47, "scal_dfmt_unmg_pb", "unmerged", "scal_dfmt_pdmenu"),
    entry(48, "scal_dfmt_none_pb", "none", "scal_dfmt_pdmenu"),
    st(26, "scal_fmt_text", 155, 415, 130),
    lab("scal_scale_label1", "Scale refinement :", 15, 135),
    lab("scal_sphi_int_label", "Phi interval :", 370, 140, 42, 90),
    tf(5, "scal_sphi_int_text", 470, 140, 80, CB_ACT | CB_VC),
    rb(10, "scal_scale_rb", 170, 125), tb(11, "scal_sphi_tb", "by phi", 0, 0, "scal_scale_rb"),
    tb(12, "scal_sframe_tb", "by individual frame", 0, 0, "scal_scale_rb"),
    tb(13, "scal_snone_tb", "none", 0, 0, "scal_scale_rb"),
    lab("scal_bfac_label1", "B-factor refinement :", 15, 225),
    rb(14, "scal_bfac_rb", 170, 215), tb(15, "scal_bphi_tb", "by phi", 0, 0, "scal_bfac_rb"),
    tb(16, "scal_bframe_tb", "by individual frame", 0, 0, "scal_bfac_rb"),
    tb(17, "scal_bnone_tb", "none", 0, 0, "scal_bfac_rb"),
    lab("scal_resn_label1", "Resolution range :", 15, 95), tf(3, "scal_lowres_text", 175, 90, 80, CB_ACT | CB_VC1),
    lab("scal_resn_label2", "to", 265, 95), tf(4, "scal_highres_text", 295, 90, 80, CB_ACT | CB_VC1),
    lab("scal_bphi_int_label", "Phi interval :", 370, 230, 43, 90),
    tf(6, "scal_bphi_int_text", 470, 230, 80, CB_ACT | CB_VC),
    lab("scal_maxcyc_label", "Max. no. of refinement cycles :", 15, 310),
    tf(7, "scal_maxcyc_text", 240, 305, 60, CB_ACT | CB_VC1),
    W(19, Kind::toggle, "scal_tails_tb", "TAILS correction on", 360, 307, 180, 0, CB_ARM),
    W(20, Kind::toggle, "scal_ref_mos_tb", "Refine mos", 310, 307, 120, 0, CB_ARM),
    lab("scal_ptls_label1", "Partial reflections included in :", 15, 345, 41),
    W(21, Kind::toggle, "scal_spart_tb", "scaling", 290, 342, 0, 0, CB_ARM),
    W(22, Kind::toggle, "scal_mpart_tb", "merging", 420, 342, 0, 0, CB_ARM),
    lab("scal_anom_label1", "Anomalous pairs kept separate in :", 15, 380),
    W(23, Kind::toggle, "scal_sanom_tb", "scaling", 290, 377, 0, 0, CB_ARM),
    W(24, Kind::toggle, "scal_manom_tb", "merging", 420, 377, 0, 0, CB_ARM),
    W(25, Kind::toggle, "scal_show_tb", "Show Additional Parameters", 330, 417, 0, 0, CB_ARM),
    lab("scal_runs_label1", "Definitions of runs", 220, 460),
    W(-1, Kind::frame, "scal_runs_bb", "", 15, 485, 552, 170, 0, nullptr, true, "Papaya Whip"),
    W(-1, Kind::label, "scal_runs_label2", "File name", 5, 5, 225, 0, 0, "scal_runs_bb"),
    W(-1, Kind::label, "scal_runs_label3", "Image prefix", 235, 5, 112, 0, 0, "scal_runs_bb"),
    W(-1, Kind::label, "scal_runs_label4", "Run no.", 350, 5, 50, 0, 0, "scal_runs_bb"),
    W(-1, Kind::label, "scal_runs_label5", "Start no.", 405, 5, 50, 0, 0, "scal_runs_bb"),
    W(-1, Kind::label, "scal_runs_label6", "End no.", 460, 5, 55, 0, 0, "scal_runs_bb"),
    W(-1, Kind::scrolled, "scal_runs_sw", "", 0, 30, 550, 120, 0, "scal_runs_bb"),
    W(64, Kind::multi_text, "scal_runs_text", "", 0, 0, 550, 120, CB_MOD, "scal_runs_sw", true, "White",
      FONT_TABLE),
    pb(8, "scal_start_pb", "START SCALING", 30, 690, 150),
    pb(9, "scal_close_pb", "CLOSE", 430, 690, 100),
};

// Ids 77 to 100, with 76 for the board, carry on from the main scaling window, which stays at 64
// and below. The two menus for disagreeing observations are laid out alike, and an id in the
// merging step is the one in the scaling step plus 8: text 85 and 93, bar 86 and 94, "keep both"
// 89 and 97, "keep smaller" 92 and 100. An entry added to just one of them would upset that step.
constexpr std::array scal_ssub_widgets{
    bar(86, "scal_ssub_sact_menubar", 20, 250),
    W(87, Kind::cascade, "scal_ssub_sact_casbut", "Action if observations disagree :", 0, 0, 180, 0, CB_ACT,
      "scal_ssub_sact_menubar"),
    pd(88, "scal_ssub_sact_pdmenu", "scal_ssub_sact_menubar"),
    entry(89, "scal_ssub_sact_keep_pb", "keep both", "scal_ssub_sact_pdmenu"),
    entry(90, "scal_ssub_sact_rej_pb", "reject both", "scal_ssub_sact_pdmenu"),
    entry(91, "scal_ssub_sact_big_pb", "keep larger", "scal_ssub_sact_pdmenu"),
    entry(92, "scal_ssub_sact_small_pb", "keep smaller", "scal_ssub_sact_pdmenu"),
    st(85, "scal_ssub_sact_text", 250, 250, 140),
    bar(94, "scal_ssub_mact_menubar", 20, 370),
    W(95, Kind::cascade, "scal_ssub_mact_casbut", "Action if observations disagree :", 0, 0, 180, 0, CB_ACT,
      "scal_ssub_mact_menubar"),
    pd(96, "scal_ssub_mact_pdmenu", "scal_ssub_mact_menubar"),
    entry(97, "scal_ssub_mact_keep_pb", "keep both", "scal_ssub_mact_pdmenu"),
    entry(98, "scal_ssub_mact_rej_pb", "reject both", "scal_ssub_mact_pdmenu"),
    entry(99, "scal_ssub_mact_big_pb", "keep larger", "scal_ssub_mact_pdmenu"),
    entry(100, "scal_ssub_mact_small_pb", "keep smaller", "scal_ssub_mact_pdmenu"),
    st(93, "scal_ssub_mact_text", 250, 370, 140),
    lab("scal_ssub_sstep_label1", "Scaling Step :", 20, 10),
    lab("scal_ssub_sstep_label2", "Exclude observations with :", 40, 40),
    lab("scal_ssub_maxi_label", "I greater than", 60, 75), tf(78, "scal_ssub_maxi_text", 250, 70, 80),
    lab("scal_ssub_minsd_label", "I/sig(I) less than", 60, 110), tf(79, "scal_ssub_minsd_text", 200, 105, 70),
    lab("scal_ssub_maxsd_label", "or greater than", 280, 110), tf(80, "scal_ssub_maxsd_text", 380, 105, 70),
    lab("scal_ssub_sdev_label", "Max. SD's from mean (3 or more obs.) :", 20, 160),
    tf(81, "scal_ssub_sdev_text", 330, 155, 70),
    lab("scal_ssub_sdev2_label", "Max. SD's from mean (2 obs.) :", 20, 200),
    tf(82, "scal_ssub_sdev2_text", 330, 195, 70),
    lab("scal_ssub_mstep_label1", "Merging Step :", 20, 290),
    lab("scal_ssub_mdev_label", "Max. SD's from mean (3 or more obs.) :", 20, 320),
    tf(83, "scal_ssub_mdev_text", 330, 315, 70),
    lab("scal_ssub_mdev2_label", "Max. SD's from mean (2 obs.) :", 20, 345),
    tf(84, "scal_ssub_mdev2_text", 330, 340, 70),
    pb(77, "scal_ssub_close_pb", "CLOSE", 190, 420, 80),
};

// Ids 107 to 167, with 106 for the board. The scaling fields 116 to 125 come again for
// post-refinement as 148 to 157, a step of 32. The tolerance fields break it, with 127 and 158,
// because the scaling caption takes 126. The three constraint groups start at 133, 138 and 143 and
// each run box, none, all same, grouped, group text, so "grouped" is 136, 141 and 146. Most plain
// fields here pass CB_ACT alone, while the texts beside the menus keep the callbacks that st gives
// by default.
constexpr std::array scal_dsub1_widgets{
    W(108, Kind::toggle, "scal_dsub1_rrej_tb", "Read rejection list", 20, 15, 0, 0, CB_ARM),
    lab("scal_dsub1_rrej_label", "from :", 200, 18), st(109, "scal_dsub1_rrej_text", 250, 12, 200, 20, CB_ACT),
    lab("scal_dsub1_reindex_label1", "Reindexing :", 20, 55), rb(112, "scal_dsub1_reindex_rb", 120, 50),
    tb(113, "scal_dsub1_reindex_no_tb", "none", 0, 0, "scal_dsub1_reindex_rb"),
    tb(114, "scal_dsub1_reindex_auto_tb", "auto (match indep indexed sets)", 0, 0, "scal_dsub1_reindex_rb"),
    tb(115, "scal_dsub1_reindex_exp_tb", "explicit (details in Still More Params)", 0, 0,
       "scal_dsub1_reindex_rb"),
    lab("scal_dsub1_scaling_pass_label", "Scaling step :", 20, 150),
    lab("scal_dsub1_spass_every_label1", "Use 1 every", 30, 180),
    st(116, "scal_dsub1_spass_every_text", 120, 175, 50, 20, CB_ACT),
    lab("scal_dsub1_spass_every_label2", "refls.", 175, 180),
    lab("scal_dsub1_spass_minsig_label", "Min I/sigI :", 230, 180),
    st(117, "scal_dsub1_spass_minsig_text", 320, 175, 60, 20, CB_ACT),
    bar(119, "scal_dsub1_spass_wgt_menubar", 400, 175),
    W(120, Kind::cascade, "scal_dsub1_spass_wgt_casbut", "Weighting scheme :", 0, 0, 120, 0, CB_ACT,
      "scal_dsub1_spass_wgt_menubar"),
    pd(121, "scal_dsub1_spass_wgt_pdmenu", "scal_dsub1_spass_wgt_menubar"),
    entry(122, "scal_dsub1_spass_wgt_unit_pb", "unit weights", "scal_dsub1_spass_wgt_pdmenu"),
    entry(123, "scal_dsub1_spass_wgt_sig_pb", "1/sig^2", "scal_dsub1_spass_wgt_pdmenu"),
    entry(124, "scal_dsub1_spass_wgt_frac_pb", "frac/sig^2", "scal_dsub1_spass_wgt_pdmenu"),
    st(118, "scal_dsub1_spass_wgt_text", 530, 175, 100),
    lab("scal_dsub1_spass_converg_label", "Convergence criterion - max shift/error :", 30, 215),
    st(125, "scal_dsub1_spass_converg_text", 320, 210, 60, 20, CB_ACT),
    lab("scal_dsub1_spass_toler_label", "Partl sum tolerance :", 400, 215, 126),
    st(127, "scal_dsub1_spass_toler_text", 560, 210, 60, 20, CB_ACT),
    lab("scal_dsub1_pr_label1", "Post-refinement step :", 20, 255),
    lab("scal_dsub1_pr_every_label1", "Use 1 every", 30, 285),
    st(148, "scal_dsub1_pr_every_text", 120, 280, 50, 20, CB_ACT),
    lab("scal_dsub1_pr_every_label2", "refls.", 175, 285),
    lab("scal_dsub1_pr_minsig_label", "Min I/sigI :", 230, 285),
    st(149, "scal_dsub1_pr_minsig_text", 320, 280, 60, 20, CB_ACT),
    bar(151, "scal_dsub1_pr_wgt_menubar", 400, 280),
    W(152, Kind::cascade, "scal_dsub1_pr_wgt_casbut", "Weighting scheme :", 0, 0, 120, 0, CB_ACT,
      "scal_dsub1_pr_wgt_menubar"),
    pd(153, "scal_dsub1_pr_wgt_pdmenu", "scal_dsub1_pr_wgt_menubar"),
    entry(154, "scal_dsub1_pr_wgt_unit_pb", "unit weights", "scal_dsub1_pr_wgt_pdmenu"),
    entry(155, "scal_dsub1_pr_wgt_sig_pb", "1/sig^2", "scal_dsub1_pr_wgt_pdmenu"),
    entry(156, "scal_dsub1_pr_wgt_frac_pb", "frac/sig^2", "scal_dsub1_pr_wgt_pdmenu"),
    st(150, "scal_dsub1_pr_wgt_text", 530, 280, 100),
    lab("scal_dsub1_pr_converg_label", "Convergence criterion - max shift/error :", 30, 320),
    st(157, "scal_dsub1_pr_converg_text", 320, 315, 60, 20, CB_ACT),
    lab("scal_dsub1_pr_toler_label", "Min fraction obsvd :", 400, 320),
    st(158, "scal_dsub1_pr_toler_text", 560, 315, 60, 20, CB_ACT),
    lab("scal_dsub1_pr_label2", "Refine :", 20, 360),
    W(128, Kind::toggle, "scal_dsub1_pr_rotx_tb", "X rotn (spindle)", 100, 355, 0, 0, CB_ARM),
    W(129, Kind::toggle, "scal_dsub1_pr_roty_tb", "Y rotn (vertical)", 280, 355, 0, 0, CB_ARM),
    W(130, Kind::toggle, "scal_dsub1_pr_rotz_tb", "Z rotn (beam)", 460, 355, 0, 0, CB_ARM),
    W(131, Kind::toggle, "scal_dsub1_pr_cell_tb", "Unit cell", 100, 385, 0, 0, CB_ARM),
    W(132, Kind::toggle, "scal_dsub1_pr_mos_tb", "Mosaicity", 280, 385, 0, 0, CB_ARM),
    lab("scal_dsub1_constr_label1", "Constrain :      Rotns :", 20, 430),
    rb(133, "scal_dsub1_constr_rot_rb", 190, 425),
    tb(134, "scal_dsub1_constr_rot_none_tb", "none", 0, 0, "scal_dsub1_constr_rot_rb"),
    tb(135, "scal_dsub1_constr_rot_all_tb", "all same", 0, 0, "scal_dsub1_constr_rot_rb"),
    tb(136, "scal_dsub1_constr_rot_grp_tb", "grouped", 0, 0, "scal_dsub1_constr_rot_rb"),
    st(137, "scal_dsub1_rot_grp_text", 190, 530, 100, 20, CB_ACT),
    lab("scal_dsub1_constr_label2", "Cell :", 310, 430), rb(138, "scal_dsub1_constr_cell_rb", 350, 425),
    tb(139, "scal_dsub1_constr_cell_none_tb", "none", 0, 0, "scal_dsub1_constr_cell_rb"),
    tb(140, "scal_dsub1_constr_cell_all_tb", "all same", 0, 0, "scal_dsub1_constr_cell_rb"),
    tb(141, "scal_dsub1_constr_cell_grp_tb", "grouped", 0, 0, "scal_dsub1_constr_cell_rb"),
    st(142, "scal_dsub1_cell_grp_text", 350, 530, 100, 20, CB_ACT),
    lab("scal_dsub1_constr_label3", "Mos :", 470, 430), rb(143, "scal_dsub1_constr_mos_rb", 510, 425),
    tb(144, "scal_dsub1_constr_mos_none_tb", "none", 0, 0, "scal_dsub1_constr_mos_rb"),
    tb(145, "scal_dsub1_constr_mos_all_tb", "all same", 0, 0, "scal_dsub1_constr_mos_rb"),
    tb(146, "scal_dsub1_constr_mos_grp_tb", "grouped", 0, 0, "scal_dsub1_constr_mos_rb"),
    st(147, "scal_dsub1_mos_grp_text", 510, 530, 100, 20, CB_ACT),
    bar(160, "scal_dsub1_stats_menubar", 20, 580),
    W(161, Kind::cascade, "scal_dsub1_stats_casbut", "Output statistics :", 0, 0, 120, 0, CB_ACT,
      "scal_dsub1_stats_menubar"),
    pd(162, "scal_dsub1_stats_pdmenu", "scal_dsub1_stats_menubar"),
    entry(163, "scal_dsub1_stats_none_pb", "none", "scal_dsub1_stats_pdmenu"),
    entry(164, "scal_dsub1_stats_brief_pb", "brief", "scal_dsub1_stats_pdmenu"),
    entry(165, "scal_dsub1_stats_detail_pb", "detailed", "scal_dsub1_stats_pdmenu"),
    entry(166, "scal_dsub1_stats_full_pb", "exhaustive", "scal_dsub1_stats_pdmenu"),
    st(159, "scal_dsub1_stats_text", 160, 580, 100),
    W(110, Kind::toggle, "scal_dsub1_wrej_tb", "Write rejections", 300, 582, 0, 0, CB_ARM),
    lab("scal_dsub1_wrej_label", "to :", 450, 585), st(111, "scal_dsub1_wrej_text", 490, 580, 140, 20, CB_ACT),
    W(167, Kind::toggle, "scal_dsub1_show2_tb", "Show Still More Parameters", 420, 100, 0, 0, CB_ARM),
    pb(107, "scal_dsub1_close_pb", "CLOSE", 285, 640, 80),
};

// Ids 172 to 187, with 171 for the board. Each "Fix" toggle is followed by its frame list under
// the next number: 177 and 178, 179 and 180, 181 and 182, 183 and 184. The table 187 has CB_MOD,
// which otherwise only the run table 64 of the main scaling window uses. Its headings are labels
// placed in pixels inside the frame, so a change of font or column widths in the table means
// moving them by hand.
constexpr std::array scal_dsub2_widgets{
    W(177, Kind::toggle, "scal_dsub2_fix_scale_tb", "Fix scale,B", 20, 15, 0, 0, CB_ARM),
    lab("scal_dsub2_fix_scale_label", "for frames :", 130, 18),
    st(178, "scal_dsub2_fix_scale_text", 220, 12, 80, 20, CB_ACT),
    W(179, Kind::toggle, "scal_dsub2_fix_rot_tb", "Fix rotns", 310, 15, 0, 0, CB_ARM),
    lab("scal_dsub2_fix_rot_label", "for frames :", 410, 18),
    st(180, "scal_dsub2_fix_rot_text", 500, 12, 80, 20, CB_ACT),
    W(181, Kind::toggle, "scal_dsub2_fix_cell_tb", "Fix unit cell", 20, 55, 0, 0, CB_ARM),
    lab("scal_dsub2_fix_cell_label", "for frames :", 130, 58),
    st(182, "scal_dsub2_fix_cell_text", 220, 52, 80, 20, CB_ACT),
    W(183, Kind::toggle, "scal_dsub2_fix_mos_tb", "Fix mos", 310, 55, 0, 0, CB_ARM),
    lab("scal_dsub2_fix_mos_label", "for frames :", 410, 58),
    st(184, "scal_dsub2_fix_mos_text", 500, 52, 80, 20, CB_ACT),
    lab("scal_dsub2_pr_cycles_label1", "Post-refinement :", 20, 100),
    lab("scal_dsub2_pr_cycles_label2", "Max cycles :", 30, 130),
    st(174, "scal_dsub2_pr_cycles_text", 120, 125, 50, 20, CB_ACT),
    lab("scal_dsub2_pr_lores_label", "Resolution :", 200, 130),
    st(175, "scal_dsub2_pr_lores_text", 290, 125, 80, 20, CB_ACT),
    lab("scal_dsub2_pr_hires_label", "to", 380, 130),
    st(176, "scal_dsub2_pr_hires_text", 410, 125, 80, 20, CB_ACT),
    lab("scal_dsub2_auto_reindex_label", "Auto-reindexing groups :", 20, 170),
    st(173, "scal_dsub2_auto_reindex_text", 200, 165, 150, 20, CB_ACT),
    lab("scal_dsub2_reindex_label1", "Explicit reindexing parameters", 180, 210),
    W(-1, Kind::frame, "scal_dsub2_reindex_bb", "", 20, 235, 552, 170, 0, nullptr, true, "Papaya Whip"),
    W(-1, Kind::label, "scal_dsub2_reindex_label2", "File name", 5, 5, 220, 0, 0, "scal_dsub2_reindex_bb"),
    W(-1, Kind::label, "scal_dsub2_reindex_label3", "Start no.", 230, 5, 60, 0, 0, "scal_dsub2_reindex_bb"),
    W(-1, Kind::label, "scal_dsub2_reindex_label4", "End no.", 295, 5, 50, 0, 0, "scal_dsub2_reindex_bb"),
    W(-1, Kind::label, "scal_dsub2_reindex_label5", "New indices", 350, 5, 135, 0, 0,
      "scal_dsub2_reindex_bb"),
    W(-1, Kind::label, "scal_dsub2_reindex_label6", "Mat?", 490, 5, 35, 0, 0, "scal_dsub2_reindex_bb"),
    W(-1, Kind::scrolled, "scal_dsub2_reindex_sw", "", 0, 30, 550, 120, 0, "scal_dsub2_reindex_bb"),
    W(187, Kind::multi_text, "scal_dsub2_reindex_text", "", 0, 0, 550, 120, CB_MOD,
      "scal_dsub2_reindex_sw", true, "White", FONT_TABLE),
    pb(172, "scal_dsub2_close_pb", "CLOSE", 260, 430, 80),
};

// ---- log monitor --------------------------------------------------------

constexpr std::array lft_widgets{
    lab("lft_logfile_label", "Logfile Name:", 190, 90, -1, 120),
    W(8, Kind::label, "lft_filename_label", "", 310, 90, 600, 32, 0),
    pb(7, "lft_stopupdate_pb", "Discontinue Logfile Updates of Screen", 310, 30, 290, 32),
    pb(5, "lft_close_pb", "CLOSE logfile display", 330, 650, 270, 37),
    W(3, Kind::scrolled, "lft_scrwin", "", 30, 130, 910, 510, 0, nullptr, true, "White Smoke"),
    W(4, Kind::multi_text, "lft_text", "", 0, 0, 0, 491, 0, "lft_scrwin", true, "White Smoke", FONT_FIXED),
};

// Twelve windows serve seven Dlg values: machine parameters have two, scaling four, and the alert
// shares Dlg::kyg with the main window. Windows with the same value share one set of ids, and
// find_widget takes the first hit in this order. Shell and board sizes are given separately; the
// scaling dialog has a 580 by 750 board in a 600 by 780 shell. The number after the board's name
// is the board's id, for example the 2 that vq_manage_dialog shows and hides. The main window
// comes last and is the one row here with true.
const ShellSpec kShells[] = {
    {Dlg::kya, "kya_dialog", "KYP Autoindexing Control", 192, 96, 670, 820, 101, "kya_bb", 102, 670, 820,
     "Bisque1", false, kya_widgets},
    {Dlg::uc, "uc_dialog", "Unit Cell / Orientation", 400, 120, 481, 431, 11, "uc_bb", 12, 481, 431,
     "Bisque1", false, uc_widgets},
    {Dlg::ref, "ref_dialog", "Refinement Control", 256, 224, 531, 652, 1, "ref_bb", 2, 531, 652,
     "Bisque1", false, ref_widgets},
    {Dlg::mc, "mc_dialog", "Machine Parameters", 224, 192, 600, 400, 1, "mc_bb", 2, 600, 400, "Bisque1",
     false, mc_widgets},
    {Dlg::mc, "mc_sub_dialog", "Detector Parameters", 300, 250, 420, 400, -1, "mc_sub_bb", 51, 420, 400,
     "Bisque1", false, mc_sub_widgets},
    {Dlg::vq, "vq_dialog", "Ravelt Integration Parameters", 288, 256, 588, 707, 1, "vq_bb", 2, 588, 707,
     "Bisque1", false, vq_widgets},
    {Dlg::scal, "scal_dialog", "Scaling Parameters", 224, 192, 600, 780, 1, "scal_bb", 2, 580, 750,
     "Bisque1", false, scal_widgets},
    {Dlg::scal, "scal_ssub_dialog", "Additional Parameters for SCALA", 300, 250, 460, 400, -1,
     "scal_ssub_bb", 76, 480, 480, "Bisque1", false, scal_ssub_widgets},
    {Dlg::scal, "scal_dsub1_dialog", "Additional Parameters for KYP_scale", 300, 250, 650, 700, -1,
     "scal_dsub1_bb", 106, 650, 700, "Bisque1", false, scal_dsub1_widgets},
    {Dlg::scal, "scal_dsub2_dialog", "Still More Parameters for KYP_scale", 300, 250, 600, 480, -1,
     "scal_dsub2_bb", 171, 600, 480, "Bisque1", false, scal_dsub2_widgets},
    {Dlg::kyg, "alert_dialog", "Alert Message", 723, 170, 600, 240, -1, "alert_bb", 61, 600, 240,
     "Papaya Whip", false, alert_widgets},
    {Dlg::kyg, "kyp", "KYP/Ravelt/CCP4 Data Processing Interface", 383, 64, 766, 875, -1, "kyg_bb", 31,
     766, 875, "Bisque1", true, kyg_widgets},
};

// Stands apart from kShells, so panel_shells does not hand it out and find_widget needs a branch
// of its own for Dlg::lft. It has true like the main window. Its low ids, such as 3 and 4, come up
// in other dialogs as well, which does no harm because the Dlg value differs.
const ShellSpec kLogmon{Dlg::lft,  "lft_dialog", "Log File Monitor", 209, 156, 979, 714, 1,
                        "lft_bb", 2,  979,         714, "Bisque1", true, lft_widgets};

}  // namespace

// A view of the static array and not a copy. The rows, their strings and the widget tables behind
// them last as long as the program, so a caller may keep pointers to them. The order is that of
// kShells, with the main window at the end.
std::span<const ShellSpec> panel_shells() { return kShells; }
// The log monitor has a single window, so one row is returned instead of a span. The reference
// stays valid until the program ends.
const ShellSpec& logmon_shell() { return kLogmon; }

// Walks the tables from the start on each call and returns null if no row fits, so the caller must
// check. Only widget rows are searched. The ids of shells and boards stand in the shell rows and
// are not found: Dlg::vq with 2 gives null, although vq_manage_dialog uses that number for the
// board. The pointer leads into static data that the caller does not own.
const WidgetSpec* find_widget(Dlg d, int id) {
  // The return type has to be written out, because one branch returns nullptr and another a
  // pointer, from which the compiler cannot deduce a common type. d and id are captured by
  // reference, which holds since the lambda is called only within this function.
  auto scan = [&](const ShellSpec& s) -> const WidgetSpec* {
    // The dialog has to match first, as the same numbers come back in each: 3 is the working
    // directory in the main window, the cell edge c in the unit cell dialog and X Beam in the
    // machine dialog.
    if (s.dlg != d) return nullptr;
    // The test for 0 or more keeps rows without a number from matching, so a search for -1 gives
    // null and not the first unnumbered label. If an id occurs twice the first row wins: 12 in the
    // refinement dialog is the "Mosaicity" caption, and the later captions with 12 are not
    // returned.
    for (const WidgetSpec& w : s.widgets)
      if (w.id == id && w.id >= 0) return &w;
    // Says only that this one window lacks the id. Another window of the same dialog may still
    // have it, so the loop below goes on.
    return nullptr;
  };
  // Dlg::lft occurs in no row of kShells, so the result of this one table is final, null included.
  if (d == Dlg::lft) return scan(kLogmon);
  // Does not stop at the first window with the right Dlg. For Dlg::mc with 80 the scan of
  // mc_dialog gives null, and mc_sub_dialog then yields mc_sub_suffix_text. Dlg::scal with 187 is
  // found only in the fourth scaling window.
  for (const ShellSpec& s : kShells)
    if (const WidgetSpec* w = scan(s)) return w;
  // Reached once each window of kShells has been tried without a hit.
  return nullptr;
}

// Gives the callback bits that the row asks for: CB_ACT | CB_VC1 for the output name 79 of the
// integration dialog, CB_ACT | CB_VC for the spot size 23 and CB_ARM for toggle 26. The answer
// comes from the table alone and takes no account of whether the widget is managed or sensitive at
// the moment.
unsigned widget_callbacks(Dlg d, int id) {
  const WidgetSpec* w = find_widget(d, id);
  // 0 stands for two cases, an id without a row and a widget without callbacks, such as label 74
  // of the integration dialog. Where the difference matters, call find_widget and test for null.
  return w ? w->cb : 0;
}

}  // namespace kyg
