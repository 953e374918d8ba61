// The save window "Lorp Save": which window (image, magnifier, line
// window) and which format (text, image file, PostScript, TIFF), written to
// the directory and file of its two fields. Every output goes through a
// temporary file renamed over the target, so a failing writer leaves an
// older file as it was.
#include <Xm/Label.h>

#include <cstdio>

#include "display/draw.hpp"
#include "display/mapping.hpp"
#include "formats/data_state.hpp"
#include "formats/save_text.hpp"
#include "lib/common/output_file.hpp"
#include "spots/spot_loading.hpp"
#include "windows/data_widgets.hpp"
#include "windows/data_windows.hpp"

namespace viewer {

using namespace dwb;

namespace {

// Callbacks here get the viewer's state through their client data, so a callback that uses this
// must be registered with an XState pointer; the cast checks nothing.
XState& state(XtPointer client) { return *static_cast<XState*>(client); }

void file_save_activateCallback(Widget, XtPointer client, XtPointer) {
  raise_window(state(client), data_windows().saveWindow);
}

// Unmanaging hides the dialog without destroying it, so the two fields and the toggles keep their
// contents for the next time it is raised.
void saveWindowClose(Widget, XtPointer, XtPointer) { XtUnmanageChild(data_windows().saveWindow); }

// Falls back to the text format. The option is written here as well as the toggles, so that
// savefile_Callback reads format 0 whether or not switching a toggle from code runs its own
// callback.
void select_ascii(XState& x) {
  DataWindows& dw = data_windows();
  for (Widget t : {dw.toggle_savebinary, dw.toggle_saveps, dw.toggle_savetiff}) set_toggle(t, false);
  set_toggle(dw.toggle_saveascii, true);
  x.ctx->opt.save_format = 0;
}

// Takes the choice of window (0 image, 1 magnifier, 2 line window) and greys the formats which
// that window cannot be written in. If the chosen format is among them, the choice moves to text
// first.
void savewindow_armCb(Widget w, XtPointer client, XtPointer) {
  XState& x = state(client);
  DataWindows& dw = data_windows();
  const long id = id_of(w);
  switch (id) {
    case 0:
      for (Widget t : {dw.toggle_saveascii, dw.toggle_savebinary, dw.toggle_saveps,
                       dw.toggle_savetiff})
        XtSetSensitive(t, True);
      break;
    case 1:
      // The test must come before the binary toggle is switched off below; afterwards nothing
      // would show that binary had been chosen, and save_format would stay at 1.
      if (is_set(dw.toggle_savebinary)) select_ascii(x);
      XtSetSensitive(dw.toggle_saveascii, True);
      set_toggle(dw.toggle_savebinary, false);
      XtSetSensitive(dw.toggle_savebinary, False);
      XtSetSensitive(dw.toggle_saveps, True);
      XtSetSensitive(dw.toggle_savetiff, True);
      break;
    case 2:
      // With PostScript chosen for the image, a change to the line window finds toggle_saveps set
      // and puts save_format back from 2 to 0, the one format savefile_Callback writes for that
      // window.
      if (is_set(dw.toggle_savebinary) || is_set(dw.toggle_saveps) || is_set(dw.toggle_savetiff))
        select_ascii(x);
      XtSetSensitive(dw.toggle_saveascii, True);
      for (Widget t : {dw.toggle_savebinary, dw.toggle_saveps, dw.toggle_savetiff}) {
        set_toggle(t, false);
        XtSetSensitive(t, False);
      }
      break;
    default:
      std::fputs("savewindow_armCb: Bad data\n", stderr);
      std::fflush(stderr);
      // An unknown id leaves before the option is stored, so the last valid window stays chosen.
      return;
  }
  x.ctx->opt.save_window = static_cast<int>(id);
  x.ctx->ui->flush();
}

// The id is stored as the format itself: 0 text, 1 binary, 2 PostScript, 3 TIFF. savefile_Callback
// tests the same numbers, so the ids given in build_save_window must keep to them.
void saveformat_armCb(Widget w, XtPointer client, XtPointer) {
  const long id = id_of(w);
  if (id < 0 || id > 3) {
    std::fputs("saveformat_armCb: Bad data\n", stderr);
    std::fflush(stderr);
    return;
  }
  state(client).ctx->opt.save_format = static_cast<int>(id);
}

// The colours of the exported picture: the constant and spot cells as the
// colormap holds them now (the overflow cell follows the colour map), then
// the ramp.
ColourTable colour_table(XState& x) {
  const ColorState& col = x.ctx->col;
  XColor q[9];
  // The order matters: the first five cells become the constant colours and the last four the spot
  // colours, by position alone.
  const unsigned long cells[] = {col.blackpixel,  col.whitepixel,  col.redpixel,
                                 col.greenpixel,  col.ovf_pixel,   col.spot_pixel,
                                 col.guard_pixel, col.bgnd_pixel_f, col.bgnd_pixel_p};
  for (int i = 0; i < 9; ++i) q[i].pixel = cells[i];
  // The server fills in red, green and blue for the pixel values given, so the export follows what
  // the colormap holds at this moment and not the values once stored.
  XQueryColors(x.display, x.mycolormap, q, 9);
  ConstantColours constant{};
  SpotColours spots{};
  for (std::size_t i = 0; i < 5; ++i) constant[i] = {q[i].red, q[i].green, q[i].blue};
  for (std::size_t i = 0; i < 4; ++i) spots[i] = {q[i + 5].red, q[i + 5].green, q[i + 5].blue};
  return export_colours(col, constant, spots);
}

// The magnifier window's picture read back from the server, one byte per
// pixel; empty when it was never drawn.
std::vector<std::uint8_t> magnifier_picture(XState& x, int& w, int& h) {
  std::vector<std::uint8_t> out;
  // The size is handed back even when the result is empty; write_picture looks at the pixels first
  // and does not use the size then.
  w = x.ctx->mag.window_width;
  h = x.ctx->mag.window_height;
  if (!x.magnifier_shown || !x.magnify_dA_window || w < 1 || h < 1) return out;
  // The window itself is read and not its pixmap, so marks drawn straight on the window, such as
  // the beam cross or a cut line, are part of the saved picture.
  XImage* im = XGetImage(x.display, x.magnify_dA_window, 0, 0, static_cast<unsigned>(w),
                         static_cast<unsigned>(h), AllPlanes, ZPixmap);
  if (!im) return out;
  out.resize(static_cast<std::size_t>(w) * h);
  for (int y = 0; y < h; ++y)
    for (int c = 0; c < w; ++c)
      out[static_cast<std::size_t>(y) * w + c] = static_cast<std::uint8_t>(XGetPixel(im, c, y));
  XDestroyImage(im);
  return out;
}

// Writes a picture read back (w x h) as PostScript or TIFF; an empty one
// (nothing to read back) gives `none` and touches no file.
bool write_picture(XState& x, const std::string& path, const std::vector<std::uint8_t>& pixels,
                   int w, int h, bool tiff, const char* none) {
  ViewerContext& c = *x.ctx;
  if (pixels.empty()) {
    text(c, none);
    return false;
  }
  std::string error;
  const ColourTable t = colour_table(x);
  // Both writers take the same pixels and colour table; PostScript also gets the image's file name
  // and the language level. A failure comes back in the error text, which is shown to the user.
  const bool ok = tiff ? write_tiff(path, pixels.data(), w, h, t, error)
                       : write_postscript(path, pixels.data(), w, h, t, c.img.image_filename,
                                          c.opt.ps_level, error);
  if (!ok) text(c, error);
  return ok;
}

bool write_text(ViewerContext& c, const std::string& path, const std::string& body) {
  if (kyp::write_file_replacing(path, body)) return true;
  text(c, "lorp: can not open output file " + path);
  return false;
}

// Saves what the two radio boxes ask for: composes the path, checks that there is an image, then
// branches on the window and, inside it, on the format.
void savefile_Callback(Widget, XtPointer client, XtPointer) {
  XState& x = state(client);
  ViewerContext& c = *x.ctx;
  DataWindows& dw = data_windows();
  std::string path;
  // The path is filled in for the message even when composing it fails, and its length then
  // decides whether the remark about 255 characters is added.
  if (!compose_path(text_of(dw.savedir_textField), text_of(dw.savefile_textField), path)) {
    text(c, "lorp: can not open output file " + path +
                (path.size() > MAX_SAVE_PATH ? " (longer than 255 characters)" : ""));
    c.ui->flush();
    return;
  }
  // Nothing drawn yet: nothing to save, and no file is touched.
  if (!c.disp.image_up || c.mar.data.empty()) {
    text(c, "lorp: no image shown, nothing saved.");
    c.ui->flush();
    return;
  }
  // Both early returns lie above this line, so once the busy state is on, control always reaches
  // the call that switches it off at the end.
  c.ui->busy(true);
  const int fmt = c.opt.save_format;
  switch (c.opt.save_window) {
    case 0:
      // Text and binary are written by save_image from the viewer's data, while PostScript and
      // TIFF take the displayed picture, drawn afresh by image_picture with its marks.
      if (fmt == 0 || fmt == 1) {
        save_image(c, path, fmt == 0 ? SaveKind::text : SaveKind::binary);
      } else if (fmt == 2 || fmt == 3) {
        int w = 0, h = 0;
        const auto pic = image_picture(x, w, h);
        write_picture(x, path, pic, w, h, fmt == 3,
                      "lorp: the image's picture could not be read back, nothing saved.");
      } else {
        std::fprintf(stderr, "savewindow: Bad data: %d\n", c.opt.save_window);
      }
      break;
    case 1:
      if (fmt == 0) {
        write_text(c, path, magnifier_text(c));
      } else if (fmt == 2 || fmt == 3) {
        int w = 0, h = 0;
        const auto pic = magnifier_picture(x, w, h);
        write_picture(x, path, pic, w, h, fmt == 3,
                      "lorp: the magnifier has not been drawn, nothing saved.");
      } else {
        std::fprintf(stderr, "savewindow: bad data: %d\n", c.opt.save_window);
      }
      break;
    case 2:
      // A status of 2 or more means that a line profile was drawn, as draw_line sets it; below
      // that the window holds a histogram, and its counts are written instead.
      if (fmt == 0)
        write_text(c, path, c.hist.linewindowstatus >= 2
                                ? profile_text(c.img.image_filename, x.line, c.opt.lineinterp)
                                : histogram_text(c.img.image_filename, c.hist.hist_data()));
      break;
    default:
      std::fprintf(stderr, "Savewindow: Bad data: %d\n", c.opt.save_window);
  }
  std::fflush(stderr);
  c.ui->busy(false);
  c.ui->flush();
}

}  // namespace

// Builds the dialog. The number given to a toggle is the id its callback reads back, so the
// numbers here, the cases in savewindow_armCb and the tests in savefile_Callback have to change
// together.
void build_save_window(XState& x) {
  DataWindows& dw = data_windows();
  Widget w = dialog(x, "lorpSave", "Lorp Save", "saveWindow", 300, 600, 369, 330);
  dw.saveWindow = w;
  button(x, w, "pushButton21", "Close", 290, 280, saveWindowClose);
  make(x, xmLabelWidgetClass, w, "label27", 20, 90, "Window");
  make(x, xmLabelWidgetClass, w, "label29", 190, 90, "Format");
  Widget g1 = frame(x, w, "bulletinBoard4", 10, 110, 160, 150);
  Widget box = radio_box(x, g1, "savewindow_radioBox", 4, 4);
  toggle(x, box, "toggle_saveimage", " Image", 0, true, savewindow_armCb);
  toggle(x, box, "toggle_savemagnify", " Magnify", 1, false, savewindow_armCb);
  toggle(x, box, "toggle_saveline", " Line", 2, false, savewindow_armCb);
  Widget g2 = frame(x, w, "bulletinBoard5", 190, 110, 160, 150);
  Widget fbox = radio_box(x, g2, "saveformat_radioBox", 4, 4);
  // These four widgets are kept in the shared record because savewindow_armCb greys them and the
  // dump reports them; the window toggles are needed only by their own callback.
  dw.toggle_saveascii = toggle(x, fbox, "toggle_saveascii", " Ascii", 0, false, saveformat_armCb);
  dw.toggle_savebinary = toggle(x, fbox, "toggle_savebinary", " Binary", 1, false, saveformat_armCb);
  dw.toggle_saveps = toggle(x, fbox, "toggle_saveps", " Postscript", 2, true, saveformat_armCb);
  dw.toggle_savetiff = toggle(x, fbox, "toggle_savetiff", " Tiff", 3, false, saveformat_armCb);
  make(x, xmLabelWidgetClass, w, "label26", 30, 50, "File:");
  make(x, xmLabelWidgetClass, w, "label25", 10, 15, "Directory:");
  dw.savedir_textField = field(x, w, "savedir_textField", 85, 10, 270, cr_activateCallback);
  button(x, w, "pushButton18", "Apply", 10, 280, savefile_Callback);
  dw.savefile_textField = field(x, w, "savefile_textField", 85, 45, 270, cr_activateCallback);
  set_text(dw.savedir_textField, data_state(*x.ctx).run_dir);
  set_text(dw.savefile_textField, "file");
  enable_menu_entry(x, "fileSaveButton", file_save_activateCallback);
}

// A new image: the save name follows it, the header window shows its
// header, a parameter-file list predicted for it is drawn.
void XUi::image_loaded() {
  DataWindows& dw = data_windows();
  const std::string& now = x_.ctx->img.image_filename;
  // The field is null until the save window has been built, and then there is no name to carry
  // over.
  if (dw.savefile_textField) {
    set_text(dw.savefile_textField, follow_save_name(text_of(dw.savefile_textField),
                                                     dw.save_name_image, now));
    // Updated only after follow_save_name has been given the previous image's name; the other way
    // round it would see the new name twice.
    dw.save_name_image = now;
  }
  if (dw.infoWindow && XtIsManaged(dw.infoWindow)) show_header(x_);
  // A keyword header's saturation is the overflow threshold now used: the
  // property window's field shows it.
  if (x_.ctx->img.data_format == 3 && data_state(*x_.ctx).ccd_image_saturation > 0)
    set_text(x_.ovf_textField, std::to_string(x_.ctx->col.ovf_value));
  if (data_state(*x_.ctx).spots.prediction_format == 4) display_image(*x_.ctx, true);
  sync_predictions_toggle(x_);
}

// Adds the save window's state to the widget dump. A toggle is written as set or not (1 or 0) and
// sensitive or not (s or i): after a change to the line window the four read " 1s 0i 0i 0i".
std::string data_windows_dump_more(const XState& x) {
  const DataWindows& dw = data_windows();
  std::string out = "save: " + text_of(dw.savedir_textField) + " | " +
                    text_of(dw.savefile_textField) + " | " +
                    std::to_string(x.ctx->opt.save_window) + " " +
                    std::to_string(x.ctx->opt.save_format);
  for (Widget t : {dw.toggle_saveascii, dw.toggle_savebinary, dw.toggle_saveps, dw.toggle_savetiff})
    out += std::string(" ") + (is_set(t) ? "1" : "0") + (t && XtIsSensitive(t) ? "s" : "i");
  out += "\n";
  out += background_dump(x);
  out += help_labels_dump();
  return out;
}

}  // namespace viewer
