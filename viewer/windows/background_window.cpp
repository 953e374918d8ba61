// The background window "Lorp Background": show the background or
// subtract a percentage of it, computed from the image (local or radial)
// or read from a second image file, applied to the loaded ("Original") or
// the shown ("Displayed") intensities.
#include <Xm/Label.h>

#include <cstdio>

#include "display/draw.hpp"
#include "display/loading.hpp"
#include "formats/data_state.hpp"
#include "formats/save_text.hpp"
#include "spots/pred_controls.hpp"
#include "windows/data_widgets.hpp"
#include "windows/data_windows.hpp"

namespace viewer {

using namespace dwb;

namespace {

XState& state(XtPointer client) { return *static_cast<XState*>(client); }

// Greying a group greys the widgets inside it too, but its label lies outside the frame and needs
// a call of its own.
void sensitive(Widget group, Widget label, bool on) {
  XtSetSensitive(group, on);
  XtSetSensitive(label, on);
}

void edit_background_cb(Widget, XtPointer client, XtPointer) {
  raise_window(state(client), data_windows().backgroundWindow);
}

void backgroundWindowClose(Widget, XtPointer, XtPointer) {
  // The window is only hidden. Its widgets stay, so the fields and toggles hold their settings
  // until it is raised again.
  XtUnmanageChild(data_windows().backgroundWindow);
}

// "Display": the automatic calculation is the source.
void ShowBackgroundCallback(Widget, XtPointer, XtPointer) {
  DataWindows& dw = data_windows();
  // Both toggles are set because bgsub_Callback takes its source from toggle_bg_Auto; a choice of
  // "From File" left standing would make it load a file.
  set_toggle(dw.toggle_bg_Auto, true);
  set_toggle(dw.toggle_bg_File, false);
  sensitive(dw.bgfile_bulletinBoard, dw.bgfile_label, false);
  sensitive(dw.bgmode_bulletinBoard, dw.bgmode_label, true);
  // With the source box greyed the user cannot go back to a file while "Display" is chosen.
  sensitive(dw.sub_bulletinBoard, dw.sub_label, false);
}

// Opens the source box again for subtraction. The file fields follow only if "From File" is set;
// coming from "Display" it is not, as ShowBackgroundCallback cleared it.
void ShowSpotsCallback(Widget, XtPointer, XtPointer) {
  DataWindows& dw = data_windows();
  if (is_set(dw.toggle_bg_File)) sensitive(dw.bgfile_bulletinBoard, dw.bgfile_label, true);
  sensitive(dw.bgmode_bulletinBoard, dw.bgmode_label, true);
  sensitive(dw.sub_bulletinBoard, dw.sub_label, true);
}

void SubAutomaticCallback(Widget, XtPointer, XtPointer) {
  DataWindows& dw = data_windows();
  sensitive(dw.bgfile_bulletinBoard, dw.bgfile_label, false);
  sensitive(dw.bgmode_bulletinBoard, dw.bgmode_label, true);
}

// The reverse of SubAutomaticCallback: a background read from a file needs a name and no
// calculation method, so the two groups trade places.
void SubFileCallback(Widget, XtPointer, XtPointer) {
  DataWindows& dw = data_windows();
  sensitive(dw.bgfile_bulletinBoard, dw.bgfile_label, true);
  sensitive(dw.bgmode_bulletinBoard, dw.bgmode_label, false);
}

// Serves both "Apply to" buttons, telling them apart by widget id. It reads the window's toggles
// and fields afresh at each press, gets the background from a file or by calculation, and redraws
// only when apply_background succeeds. Without an image it does nothing.
void bgsub_Callback(Widget w, XtPointer client, XtPointer) {
  XState& x = state(client);
  ViewerContext& c = *x.ctx;
  DataWindows& dw = data_windows();
  if (!c.disp.image_up) return;
  std::string path;
  const bool from_file = !is_set(dw.toggle_bg_Auto);
  // This check comes before busy(true), so it can return directly. Each return after that call has
  // to end the busy state first.
  if (from_file && !compose_path(text_of(dw.bgdir_textField), text_of(dw.bgfile_textField), path)) {
    text(c, "lorp: bgsub: background file name empty or longer than 255 characters");
    return;
  }
  c.ui->busy(true);
  // The field holds a percentage: "80.0" becomes 0.8.
  const double fraction = field_double(text_of(dw.bgfract_textField)) / 100;
  // 1 for "Subtract" and 0 for "Display". It is stored in the options, so it outlives this call,
  // and background_dump reports the value of the last press rather than the toggle's present
  // state.
  c.opt.show_spots = is_set(dw.toggle_show_spots) ? 1 : 0;
  const bool displayed = id_of(w) == 1;
  std::vector<std::string> messages;
  bool ok;
  if (from_file) {
    MarImage bg;
    // The background's own load must not change the shown image's state.
    const ImageState kept = c.img;
    // The members saved here belong to the shown image and share their place with those of a file
    // being loaded. Only these are put back, so a further DataState member that load_data changes
    // has to be added to both the saving and the restoring lines.
    DataState& ds = data_state(c);
    std::string header = ds.smv_header;
    const int saturation = ds.ccd_image_saturation;
    // Moved and not copied, so the pixels are not duplicated and the load finds this vector empty.
    std::vector<std::int32_t> unrot = std::move(ds.orig_unrot_data);
    std::vector<unsigned char> mar_header = ds.mar_header;
    const bool unrot_is_data = ds.unrot_is_data;
    const int rc = load_data(c, path, bg);
    // Everything is restored before rc is looked at, so a failed load leaves the shown image's
    // state as it was too.
    c.img = kept;
    ds.smv_header = std::move(header);
    ds.ccd_image_saturation = saturation;
    ds.orig_unrot_data = std::move(unrot);
    ds.mar_header = std::move(mar_header);
    ds.unrot_is_data = unrot_is_data;
    if (rc == -1) {
      c.ui->busy(false);
      return;
    }
    // apply_background receives the file's pixels as a bare vector without width or height, so the
    // sizes must agree here. For a 2048 x 2560 image, a background of 2048 x 2048 is refused, and
    // the message gives both sizes.
    if (bg.total_pixels_x != c.mar.total_pixels_x || bg.total_pixels_y != c.mar.total_pixels_y) {
      char b[1200];
      std::snprintf(b, sizeof b, "%s:\n    %d x %d pixels\n %s:\n    %d x %d pixels.\n",
                    c.img.image_filename.c_str(), c.mar.total_pixels_x, c.mar.total_pixels_y,
                    path.c_str(), bg.total_pixels_x, bg.total_pixels_y);
      text(c, b);
      c.ui->busy(false);
      return;
    }
    // Method 2 goes with the pixels of a file. The beam position is passed as 0, 0, and a fixed 1
    // stands where the other branch passes show_spots, because a file is a source for subtraction
    // only.
    ok = apply_background(c.mar, data_state(c).background, 2, fraction, 1, 0, 0, &bg.data,
                          messages, displayed);
  } else {
    // 0 is "Local" and 1 is "Radial". These methods get the beam position and, in place of a
    // file's pixels, a null pointer.
    const int method = is_set(dw.toggle_bg_Local) ? 0 : 1;
    ok = apply_background(c.mar, data_state(c).background, method, fraction, c.opt.show_spots,
                          c.img.beam_x_pixels, c.img.beam_y_pixels, nullptr, messages, displayed);
  }
  // The messages are shown whether or not the work succeeded, so a failure can be explained.
  for (const std::string& m : messages) text(c, m);
  if (ok) {
    show_image(c);
    c.ui->redraw_magnifier();
  }
  c.ui->busy(false);
  c.ui->flush();
}

}  // namespace

// Builds parents before their children, as each widget is made inside an existing one. The
// toggles' starting states and the greying at the end must agree, since greying otherwise changes
// only in the callbacks.
void build_background_window(XState& x) {
  DataWindows& dw = data_windows();
  Widget w = dialog(x, "lorpBackground", "Lorp Background", "backgroundWindow", 420, 520,
                    416, 497);
  dw.backgroundWindow = w;
  dw.bgfile_label = make(x, xmLabelWidgetClass, w, "bgfile_label", 20, 160, "Background File");
  dw.bgfile_bulletinBoard = frame(x, w, "bgfile_bulletinBoard", 10, 180, 396, 90);
  make(x, xmLabelWidgetClass, dw.bgfile_bulletinBoard, "label22", 4, 12, "Directory:");
  dw.bgdir_textField =
      field(x, dw.bgfile_bulletinBoard, "bgdir_textField", 90, 6, 290, cr_activateCallback);
  make(x, xmLabelWidgetClass, dw.bgfile_bulletinBoard, "label21", 4, 52, "File:");
  dw.bgfile_textField =
      field(x, dw.bgfile_bulletinBoard, "bgfile_textField", 90, 46, 290, cr_activateCallback);
  dw.bgmode_label =
      make(x, xmLabelWidgetClass, w, "bgmode_label", 20, 280, "Background Calculation");
  dw.bgmode_bulletinBoard = frame(x, w, "bgmode_bulletinBoard", 10, 300, 250, 90);
  Widget mode = radio_box(x, dw.bgmode_bulletinBoard, "bgmode_radioBox", 4, 4);
  dw.toggle_bg_Local = toggle(x, mode, "toggle_bg_Local", "Local", 0, false, nullptr);
  dw.toggle_bg_Global = toggle(x, mode, "toggle_bg_Global", "Radial", 1, true, nullptr);
  make(x, xmLabelWidgetClass, dw.bgmode_bulletinBoard, "label30", 90, 10, "(19 x 19 pixels)");
  make(x, xmLabelWidgetClass, dw.bgmode_bulletinBoard, "label31", 90, 40, "(about the beam)");
  make(x, xmLabelWidgetClass, w, "label20", 20, 10, "Background");
  Widget g1 = frame(x, w, "bulletinBoard1", 10, 30, 220, 110);
  Widget show = radio_box(x, g1, "bgshow_radioBox", 4, 4);
  dw.toggle_show_bg = toggle(x, show, "toggle_show_bg", "Display", 1, false, ShowBackgroundCallback);
  dw.toggle_show_spots = toggle(x, show, "toggle_show_spots", "Subtract", 0, true, ShowSpotsCallback);
  dw.bgfract_textField = numeric(x, g1, "bgfract_textField", 110, 40, 70, cr_activateCallback);
  make(x, xmLabelWidgetClass, g1, "label19", 184, 46, "%");
  dw.sub_label = make(x, xmLabelWidgetClass, w, "sub_label", 250, 10, "Subtract");
  dw.sub_bulletinBoard = frame(x, w, "sub_bulletinBoard", 240, 30, 166, 110);
  Widget src = radio_box(x, dw.sub_bulletinBoard, "background_radioBox", 4, 4);
  dw.toggle_bg_File = toggle(x, src, "toggle_bg_File", " From File", 1, false, SubFileCallback);
  dw.toggle_bg_Auto = toggle(x, src, "toggle_bg_Auto", " Automatically", 0, true, SubAutomaticCallback);
  button(x, w, "pushButton20", "Close", 10, 450, backgroundWindowClose);
  make(x, xmLabelWidgetClass, w, "label24", 360, 470, "Image");
  make(x, xmLabelWidgetClass, w, "label28", 280, 390, "Apply to");
  Widget g4 = frame(x, w, "bulletinBoard3", 270, 410, 90, 80);
  // The last argument is the id that bgsub_Callback compares with 1: 0 works on the loaded
  // intensities, 1 on the displayed ones.
  button(x, g4, "pushButton16", "Original", 4, 4, bgsub_Callback, 0);
  button(x, g4, "pushButton17", "Displayed", 4, 40, bgsub_Callback, 1);
  // start-up values
  set_text(dw.bgfract_textField, "80.0");
  set_text(dw.bgdir_textField, data_state(*x.ctx).run_dir);
  // Matches the starting toggles, "Subtract" and "Automatically": only the file group is grey, as
  // SubAutomaticCallback would leave it.
  sensitive(dw.bgfile_bulletinBoard, dw.bgfile_label, false);
  enable_menu_entry(x, "pushButton6", edit_background_cb);
}

// Gives the window's state as one line: percentage, the Auto and File toggles, then "s" or "i" for
// the file, method and source groups, then show_spots. As built, and with no ancestor greyed, it
// begins "background: 80.0 | 10 iss". A null widget counts as "i".
std::string background_dump(const XState& x) {
  const DataWindows& dw = data_windows();
  auto flag = [](Widget t) { return std::string(is_set(t) ? "1" : "0"); };
  auto sens = [](Widget t) { return std::string(t && XtIsSensitive(t) ? "s" : "i"); };
  return "background: " + text_of(dw.bgfract_textField) + " | " + flag(dw.toggle_bg_Auto) +
         flag(dw.toggle_bg_File) + " " + sens(dw.bgfile_bulletinBoard) +
         sens(dw.bgmode_bulletinBoard) + sens(dw.sub_bulletinBoard) + " " +
         std::to_string(x.ctx->opt.show_spots) + "\n";
}

}  // namespace viewer
