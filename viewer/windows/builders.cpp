// The window builders (image, control, magnifier, line) with the callbacks
// of their controls.
#include <X11/Shell.h>
#include <Xm/ArrowB.h>
#include <Xm/BulletinB.h>
#include <Xm/DrawingA.h>
#include <Xm/Label.h>
#include <Xm/List.h>
#include <Xm/PushB.h>
#include <Xm/RowColumn.h>
#include <Xm/Scale.h>
#include <Xm/Text.h>
#include <Xm/TextF.h>
#include <Xm/ToggleB.h>
#include <Xm/Xm.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "display/colors.hpp"
#include "display/draw.hpp"
#include "display/loading.hpp"
#include "display/mapping.hpp"
#include "display/statistics.hpp"
#include "formats/numeric.hpp"
#include "spots/spot_loading.hpp"
#include "startup/file_chooser.hpp"
#include "windows/arglist.hpp"
#include "windows/data_windows.hpp"
#include "windows/x_viewer.hpp"

namespace viewer {

ArgList setupvisual(const XState& x) {
  ArgList a;
  if (x.myvisual != x.defaultvisual) {
    a.add(XmNdepth, x.mydepth);
    a.add(XmNvisual, x.myvisual);
    a.add(XmNcolormap, x.mycolormap);
  } else if (x.ctx->opt.use_colormap == 1) {
    a.add(XmNcolormap, x.mycolormap);
    a.add(XmNforeground, x.ctx->col.blackpixel);
  }
  return a;
}

namespace {

Widget shell(XState& x, const char* name, const char* title, int px, int py, int w, int h) {
  ArgList a = setupvisual(x);
  a.add(XmNtitle, title);
  a.add(XmNx, px);
  a.add(XmNy, py);
  a.add(XmNwidth, w);
  a.add(XmNheight, h);
  a.add(XmNdeleteResponse, XmDO_NOTHING);
  return XtCreatePopupShell(name, topLevelShellWidgetClass, x.app_shell, a.data(), a.size());
}

Widget board(XState& x, Widget parent, const char* name, int w, int h) {
  ArgList a = setupvisual(x);
  a.add(XmNwidth, w);
  a.add(XmNheight, h);
  a.add(XmNmarginWidth, 0);
  a.add(XmNmarginHeight, 0);
  a.add(XmNshadowThickness, 0);
  a.add(XmNresizePolicy, XmRESIZE_NONE);
  return XmCreateBulletinBoard(parent, const_cast<char*>(name), a.data(), a.size());
}

Widget drawing_area(XState& x, Widget parent, const char* name, int px, int py, int w, int h) {
  ArgList a = setupvisual(x);
  a.add(XmNx, px);
  a.add(XmNy, py);
  a.add(XmNwidth, w);
  a.add(XmNheight, h);
  a.add(XmNmarginWidth, 0);
  a.add(XmNmarginHeight, 0);
  a.add(XmNbackground, x.ctx->col.whitepixel);
  a.add(XmNresizePolicy, XmRESIZE_NONE);
  Widget w2 = XmCreateDrawingArea(parent, const_cast<char*>(name), a.data(), a.size());
  XtManageChild(w2);
  return w2;
}

Widget place(Widget w, int px, int py) {
  XtVaSetValues(w, XmNx, px, XmNy, py, nullptr);
  XtManageChild(w);
  return w;
}

// A label; with a width, a caption right-aligned in a box that wide.
Widget label(XState& x, Widget parent, const char* name, const char* text, int px, int py,
             int width = 0) {
  ArgList a = setupvisual(x);
  XmString s = XmStringCreateLocalized(const_cast<char*>(text));
  a.add(XmNlabelString, s);
  if (width > 0) {
    a.add(XmNwidth, width);
    a.add(XmNalignment, XmALIGNMENT_END);
    a.add(XmNrecomputeSize, False);
  }
  Widget w = XmCreateLabel(parent, const_cast<char*>(name), a.data(), a.size());
  XmStringFree(s);
  return place(w, px, py);
}

Widget push_button(XState& x, Widget parent, const char* name, const char* text, int px, int py,
                   XtCallbackProc cb) {
  ArgList a = setupvisual(x);
  XmString s = XmStringCreateLocalized(const_cast<char*>(text));
  a.add(XmNlabelString, s);
  Widget b = XmCreatePushButton(parent, const_cast<char*>(name), a.data(), a.size());
  XmStringFree(s);
  XtAddCallback(b, XmNactivateCallback, cb, &x);
  return place(b, px, py);
}

Widget text_field(XState& x, Widget parent, const char* name, int px, int py, int columns,
                  bool editable = true) {
  ArgList a = setupvisual(x);
  a.add(XmNcolumns, columns);
  a.add(XmNeditable, editable);
  a.add(XmNcursorPositionVisible, editable);
  Widget w = XmCreateTextField(parent, const_cast<char*>(name), a.data(), a.size());
  return place(w, px, py);
}

// One toggle of a radio box: widget name, label, user data.
struct Choice {
  const char* name;
  const char* label;
  long data;
  bool managed = true;
};

// A radio box of the given toggles, `set` (an index) on; each toggle's arm
// callback reads its user data.
Widget choice_box(XState& x, Widget parent, const char* name, int px, int py,
                  const std::vector<Choice>& toggles, int set, XtCallbackProc cb,
                  bool horizontal = true) {
  ArgList a = setupvisual(x);
  a.add(XmNorientation, horizontal ? XmHORIZONTAL : XmVERTICAL);
  a.add(XmNspacing, 0);
  a.add(XmNmarginWidth, 0);
  a.add(XmNmarginHeight, 0);
  Widget box = XmCreateRadioBox(parent, const_cast<char*>(name), a.data(), a.size());
  int i = 0;
  for (const Choice& c : toggles) {
    ArgList b = setupvisual(x);
    XmString s = XmStringCreateLocalized(const_cast<char*>(c.label));
    b.add(XmNlabelString, s);
    b.add(XmNset, i == set ? XmSET : XmUNSET);
    b.add(XmNuserData, static_cast<XtPointer>(reinterpret_cast<void*>(c.data)));
    Widget t = XmCreateToggleButton(box, const_cast<char*>(c.name), b.data(), b.size());
    XmStringFree(s);
    XtAddCallback(t, XmNarmCallback, cb, &x);
    if (c.managed) XtManageChild(t);
    ++i;
  }
  return place(box, px, py);
}

// A radio box of toggles named by their labels, whose user data is their
// index; `set` is on.
Widget radio(XState& x, Widget parent, const char* name, int px, int py,
             std::initializer_list<const char*> labels, int set, XtCallbackProc cb,
             bool horizontal = true) {
  std::vector<Choice> toggles;
  for (const char* l : labels) toggles.push_back({l, l, static_cast<long>(toggles.size())});
  return choice_box(x, parent, name, px, py, toggles, set, cb, horizontal);
}

// A framed group box of w x h at (px, py) and the board inside it.
Widget group_box(XState& x, Widget parent, const char* name, int px, int py, int w, int h) {
  ArgList a = setupvisual(x);
  a.add(XmNx, px);
  a.add(XmNy, py);
  a.add(XmNwidth, w);
  a.add(XmNheight, h);
  a.add(XmNshadowType, XmSHADOW_ETCHED_IN);
  a.add(XmNshadowThickness, 2);
  a.add(XmNresizePolicy, XmRESIZE_NONE);
  a.add(XmNmarginWidth, 0);
  a.add(XmNmarginHeight, 0);
  Widget b = XmCreateBulletinBoard(parent, const_cast<char*>(name), a.data(), a.size());
  XtManageChild(b);
  return b;
}

// A check toggle whose arm callback reads the state before the press.
Widget check_toggle(XState& x, Widget parent, const char* name, const char* text, bool set, int px,
                    int py, XtCallbackProc cb) {
  ArgList a = setupvisual(x);
  XmString s = XmStringCreateLocalized(const_cast<char*>(text));
  a.add(XmNlabelString, s);
  a.add(XmNset, set ? XmSET : XmUNSET);
  a.add(XmNindicatorType, XmN_OF_MANY);
  Widget t = XmCreateToggleButton(parent, const_cast<char*>(name), a.data(), a.size());
  XmStringFree(s);
  XtAddCallback(t, XmNarmCallback, cb, &x);
  return place(t, px, py);
}

Widget arrow(XState& x, Widget parent, const char* name, unsigned char direction, long data, int px,
             int py, XtCallbackProc cb) {
  ArgList a = setupvisual(x);
  a.add(XmNarrowDirection, direction);
  a.add(XmNwidth, 22);
  a.add(XmNheight, 22);
  a.add(XmNuserData, static_cast<XtPointer>(reinterpret_cast<void*>(data)));
  Widget w = XmCreateArrowButton(parent, const_cast<char*>(name), a.data(), a.size());
  XtAddCallback(w, XmNactivateCallback, cb, &x);
  return place(w, px, py);
}

}  // namespace

// Typed input of the numeric fields: digits, a sign at the start, one
// decimal point; anything else is refused (also used by the data windows).
void LorpVerifyNumericCB(Widget w, XtPointer, XtPointer call) {
  auto* cb = static_cast<XmTextVerifyCallbackStruct*>(call);
  if (!cb->text || !cb->text->ptr || cb->text->length == 0) return;
  char* now = XmTextFieldGetString(w);
  std::string text = now ? now : "";
  XtFree(now);
  const auto start = static_cast<std::size_t>(std::max<XmTextPosition>(cb->startPos, 0));
  const auto end = static_cast<std::size_t>(std::max<XmTextPosition>(cb->endPos, 0));
  if (start <= text.size()) text.erase(start, std::min(end, text.size()) - start);
  bool point = text.find('.') != std::string::npos;
  for (int i = 0; i < cb->text->length; ++i) {
    const char c = cb->text->ptr[i];
    const std::size_t at = start + static_cast<std::size_t>(i);
    const bool ok =
        (c >= '0' && c <= '9') || ((c == '-' || c == '+') && at == 0) || (c == '.' && !point);
    if (c == '.') point = true;
    if (!ok) {
      cb->doit = False;
      return;
    }
  }
}

namespace {

Widget numeric_field(XState& x, Widget parent, const char* name, int px, int py, int w,
                     XtCallbackProc activate) {
  ArgList a = setupvisual(x);
  a.add(XmNwidth, w);
  a.add(XmNmarginHeight, 2);
  Widget f = XmCreateTextField(parent, const_cast<char*>(name), a.data(), a.size());
  XtAddCallback(f, XmNactivateCallback, activate, &x);
  XtAddCallback(f, XmNmodifyVerifyCallback, LorpVerifyNumericCB, nullptr);
  return place(f, px, py);
}

Widget caption(XState& x, Widget parent, const char* name, const char* text, int px, int py,
               int w) {
  return label(x, parent, name, text, px, py, w);
}

long user_data(Widget w) {
  XtPointer p = nullptr;
  XtVaGetValues(w, XmNuserData, &p, nullptr);
  return reinterpret_cast<long>(p);
}

XState& state(XtPointer client) { return *static_cast<XState*>(client); }

// Remaps and redraws the image after a change of limits or colour count.
void remap_and_redraw(XState& x) {
  ViewerContext& c = *x.ctx;
  if (!c.disp.image_up) return;
  map_image(c);
  display_image(c);
  c.ui->draw_colorscale();
  c.ui->redraw_magnifier();
}

void recolor(XState& x) {
  init_colors(x.ctx->col);
  store_colors(x);
  x.ctx->ui->flush();
}

// --- callbacks -----------------------------------------------------------------

void ScaleCallback(Widget w, XtPointer client, XtPointer) {
  XState& x = state(client);
  ViewerContext& c = *x.ctx;
  static constexpr float kScales[] = {1.0f, 0.5f, 0.25f, -1.0f};
  const long u = user_data(w);
  if (u < 0 || u > 3) {
    std::fprintf(stderr, "Bad user data...\n");
    return;
  }
  c.ui->busy(true);
  c.disp.scale_factor = kScales[u];
  if (c.disp.image_up) display_image(c);
  c.ui->busy(false);
  c.ui->flush();
}

void ColormapCallback(Widget w, XtPointer client, XtPointer) {
  XState& x = state(client);
  ColorState& col = x.ctx->col;
  const long u = user_data(w);  // 0 Heat, 1 Gray, 2 Rainbow
  if (u < 0 || u > 2) {
    std::fprintf(stderr, "Bad user data.\n");
    return;
  }
  col.colorflag = static_cast<int>(u);
  XColor o{};
  o.pixel = col.ovf_pixel;
  o.flags = DoRed | DoGreen | DoBlue;
  o.red = u == 1 ? 65535 : 0;
  o.green = u == 0 ? 0 : 65535;
  o.blue = u == 0 ? 65535 : 0;
  XStoreColor(x.display, x.mycolormap, &o);
  recolor(x);
}

void InvertCallback(Widget w, XtPointer client, XtPointer) {
  XState& x = state(client);
  ColorState& col = x.ctx->col;
  col.invert_colors = XmToggleButtonGetState(w) ? 0 : 1;
  for (int i = 0; i < MAX_NCOLORS; ++i) col.color_indices[i] = i;
  recolor(x);
}

double contrast_alpha(int v) {
  const double c = 100 - v;
  if (c <= 50) return 0.5 * std::exp(c * std::log(2.6) / 50);
  return 1.3 * std::exp((c - 50) * std::log(5.3846154) / 50);
}

void contrast_dragCallback(Widget, XtPointer client, XtPointer call) {
  XState& x = state(client);
  const auto* cb = static_cast<XmScaleCallbackStruct*>(call);
  x.ctx->col.alpha = static_cast<float>(contrast_alpha(cb->value));
  recolor(x);
}

// Resolution Rings: 0 Off, 1 On.
void RingsCallback(Widget w, XtPointer client, XtPointer) {
  XState& x = state(client);
  ViewerContext& c = *x.ctx;
  c.disp.show_rings = user_data(w) == 1 ? 1 : 0;
  if (c.disp.image_up) display_image(c);
  c.ui->flush();
}

void MagnifyCallback(Widget w, XtPointer client, XtPointer) {
  XState& x = state(client);
  const long u = user_data(w);  // 0 Values, 1 Pixels, 2 3-D
  if (u < 0 || u > 2) {
    std::fprintf(stderr, "Bad user data.\n");
    return;
  }
  x.ctx->mag.magnify_display = static_cast<int>(u) + 2;
  // marks on the values and pixels displays are dashed, the mesh solid
  if (x.magnify_dA_gc) set_mark_lines(x.display, x.magnify_dA_gc, u != 2);
  draw_magnify(x, -1000, -1000);
}

void MagnificationCallback(Widget w, XtPointer client, XtPointer) {
  XState& x = state(client);
  static constexpr int kMag[] = {4, 8, 16, 32, 64};
  const long u = user_data(w);
  if (u >= 0 && u <= 4)
    x.ctx->mag.magnification = kMag[u];
  else
    std::fprintf(stderr, "Got Bad user data...\n");
  draw_magnify(x, -1000, -1000);
}

void limits_activateCallback(Widget, XtPointer client, XtPointer) {
  XState& x = state(client);
  ColorState& col = x.ctx->col;
  auto read = [](Widget f) {
    char* s = XmTextFieldGetString(f);
    const int v = s ? std::atoi(s) : 0;
    XtFree(s);
    return v;
  };
  col.hist_begin = read(x.cmin_textField);
  col.hist_end = read(x.cmax_textField);
  remap_and_redraw(x);
  x.ctx->ui->flush();
}

std::string field_string(Widget w) {
  char* s = XmTextFieldGetString(w);
  std::string r = s ? s : "";
  XtFree(s);
  return r;
}

void fclist_activateCallback(Widget, XtPointer client, XtPointer) { list_files(state(client)); }

void fcapply_activateCalback(Widget, XtPointer client, XtPointer) {
  XState& x = state(client);
  ViewerContext& c = *x.ctx;
  std::string name = field_string(x.fcfile_textField);
  remove_spaces(name);
  if (name.empty()) return;
  if (name[0] != '/') name = field_string(x.fcdir_textField) + "/" + name;
  if (name.size() > 1 && (name.back() == '*' || name.back() == '@')) name.pop_back();
  if (name.find(".param") != std::string::npos || name.find(".x") != std::string::npos ||
      name.find(".lrp") != std::string::npos) {
    if (load_prediction_file(c, name) == -1) text(c, "Unknown file type: " + name);
    c.ui->draw_image();
    return;
  }
  std::string file = name;
  if (!isfile(file)) file += ".Z";
  if (!isfile(file)) {
    text(c, "No such file: " + name + "\n");
    return;
  }
  if (load_image_file(c, file) == -1) text(c, "Unknown file type: " + file);
  c.ui->flush();
}

void fcclose_activateCallback(Widget, XtPointer client, XtPointer) {
  XtPopdown(state(client).fcShell);
}

// A click on a list entry: a directory is entered, a file named.
void bs_Callback(Widget, XtPointer client, XtPointer call) {
  XState& x = state(client);
  const auto* cb = static_cast<XmListCallbackStruct*>(call);
  char* item = nullptr;
  if (!XmStringGetLtoR(cb->item, const_cast<char*>(XmFONTLIST_DEFAULT_TAG), &item)) return;
  std::string name = item;
  XtFree(item);
  const std::string dir = field_string(x.fcdir_textField);
  if (!name.empty() && name.back() == '/') {
    std::string next = name == "../" ? mydirname(dir) : dir + "/" + name.substr(0, name.size() - 1);
    XmTextFieldSetString(x.fcdir_textField, const_cast<char*>(next.c_str()));
    list_files(x);
  } else {
    XmTextFieldSetString(x.fcfile_textField, const_cast<char*>(name.c_str()));
  }
}

// --- settings window -------------------------------------------------------------

double field_real(Widget w) { return std::atof(field_string(w).c_str()); }

void distance_activateCallback(Widget w, XtPointer client, XtPointer) {
  state(client).ctx->img.distance = field_real(w);
}
void pixelsize_activateCallback(Widget w, XtPointer client, XtPointer) {
  state(client).ctx->img.pixelsize = static_cast<float>(field_real(w));
}
void wavelength_activateCallback(Widget w, XtPointer client, XtPointer) {
  state(client).ctx->img.wavelength = field_real(w);
}

// Enter in a beam field: the beam (mm in mm mode, pixels otherwise) moves
// there, and its cross and the beam-centre file follow.
void beam_activateCallback(Widget, XtPointer client, XtPointer) {
  XState& x = state(client);
  ViewerContext& c = *x.ctx;
  ImageState& im = c.img;
  if (c.opt.beam_center_mode == 0) {
    im.beam_x_mm = field_real(x.beam_x_textField);
    im.beam_y_mm = field_real(x.beam_y_textField);
    mm_to_pixel(c, im.beam_x_mm, im.beam_y_mm, &im.beam_x_pixels, &im.beam_y_pixels);
  } else {
    im.beam_x_pixels = std::atoi(field_string(x.beam_x_textField).c_str());
    im.beam_y_pixels = std::atoi(field_string(x.beam_y_textField).c_str());
    pixel_to_mm(c, im.beam_x_pixels, im.beam_y_pixels, &im.beam_x_mm, &im.beam_y_mm);
  }
  draw_beam_center(x, 1);
  c.ui->flush();
}

// Arm callback: on (the toggle is about to be set) the current values stay
// for the next images; off restores the command-line flags.
void FixSettingsCallback(Widget w, XtPointer client, XtPointer) {
  XState& x = state(client);
  ImageState& im = x.ctx->img;
  if (!x.fix_flags_saved) {
    x.saved_set_flags[0] = im.distance_set;
    x.saved_set_flags[1] = im.wavelength_set;
    x.saved_set_flags[2] = im.pixelsize_set;
    x.saved_set_flags[3] = im.beam_center_set;
    x.fix_flags_saved = true;
  }
  if (!XmToggleButtonGetState(w)) {
    im.fix_settings = 1;
    im.distance_set = im.wavelength_set = im.pixelsize_set = im.beam_center_set = 1;
    im.argv_beam_x = im.argv_beam_y = -1000;
  } else {
    im.fix_settings = 0;
    im.distance_set = x.saved_set_flags[0];
    im.wavelength_set = x.saved_set_flags[1];
    im.pixelsize_set = x.saved_set_flags[2];
    im.beam_center_set = x.saved_set_flags[3];
  }
}

// The beam moved by (dx, dy) pixels: both units follow, the fields show
// the new place in the unit in force, the cross and the beam-centre file
// follow.
void move_beam(XState& x, int dx, int dy) {
  ViewerContext& c = *x.ctx;
  ImageState& im = c.img;
  im.beam_x_pixels += dx;
  im.beam_y_pixels += dy;
  pixel_to_mm(c, im.beam_x_pixels, im.beam_y_pixels, &im.beam_x_mm, &im.beam_y_mm);
  c.ui->show_experiment();
  draw_beam_center(x, 1);
  c.ui->flush();
}

// Right (user data 0) and left (1) arrows.
void Beam_X_Arrow_Cb(Widget w, XtPointer client, XtPointer) {
  move_beam(state(client), user_data(w) == 0 ? 1 : -1, 0);
}

// Up (user data 0) moves the beam a row up, down (1) a row down.
void Beam_Y_Arrow_Cb(Widget w, XtPointer client, XtPointer) {
  move_beam(state(client), 0, user_data(w) == 0 ? -1 : 1);
}

// "mm" (0) or "pixels" (1): the two beam fields are converted to the
// chosen unit; choosing the unit in force does nothing.
void BeamCenterUnitsCallback(Widget w, XtPointer client, XtPointer) {
  XState& x = state(client);
  ViewerContext& c = *x.ctx;
  const int mode = user_data(w) == 1 ? 1 : 0;
  if (mode == c.opt.beam_center_mode) return;
  const double fx = field_real(x.beam_x_textField), fy = field_real(x.beam_y_textField);
  char bx[32], by[32];
  if (mode == 1) {
    double px, py;
    mm_to_pixel(c, fx, fy, &px, &py);
    std::snprintf(bx, sizeof bx, "%d", irint(px));
    std::snprintf(by, sizeof by, "%d", irint(py));
  } else {
    double mx, my;
    pixel_to_mm(c, static_cast<int>(fx), static_cast<int>(fy), &mx, &my);
    std::snprintf(bx, sizeof bx, "%1.2f", mx);
    std::snprintf(by, sizeof by, "%1.2f", my);
  }
  XmTextFieldSetString(x.beam_x_textField, bx);
  XmTextFieldSetString(x.beam_y_textField, by);
  c.opt.beam_center_mode = mode;
  c.ui->flush();
}

void settingWindowClose(Widget, XtPointer client, XtPointer) {
  XtPopdown(state(client).settingShell);
}

void show_settings_cb(Widget, XtPointer client, XtPointer) {
  XState& x = state(client);
  x.ctx->ui->show_experiment();
  XtPopup(x.settingShell, XtGrabNone);
  write_widget_dump(x);
}

// File > Load...: the chooser, listed afresh.
void file_load_activateCallback(Widget, XtPointer client, XtPointer) {
  state(client).ctx->ui->raise_file_chooser();
}

// View > Histogram > Magnify.
void show_mhistogram_cb(Widget, XtPointer client, XtPointer) {
  show_magnifier_histogram(state(client));
}

// View > Histogram > Image.
void show_ihistogram_cb(Widget, XtPointer client, XtPointer) {
  show_image_histogram(state(client));
}

void build_file_chooser(XState& x) {
  x.fcShell = shell(x, "lorpLoad", "Lorp Load", 152, 189, 452, 270);
  Widget fc = board(x, x.fcShell, "fc_dialog", 452, 270);
  label(x, fc, "label3", "Directory:", 10, 15);
  x.fcdir_textField = text_field(x, fc, "fcdir_textField", 10, 40, 22);
  XtAddCallback(x.fcdir_textField, XmNactivateCallback, fclist_activateCallback, &x);
  label(x, fc, "label1", "Pattern:", 10, 75);
  x.fcpat_textField = text_field(x, fc, "fcpat_textField", 10, 100, 15);
  XtAddCallback(x.fcpat_textField, XmNactivateCallback, fclist_activateCallback, &x);
  label(x, fc, "label2", "File:", 10, 135);
  x.fcfile_textField = text_field(x, fc, "fcfile_textField", 10, 160, 15);
  XtAddCallback(x.fcfile_textField, XmNactivateCallback, fcapply_activateCalback, &x);
  auto button = [&](const char* name, const char* text, int px, int py, XtCallbackProc cb) {
    return push_button(x, fc, name, text, px, py, cb);
  };
  button("pushButton12", "List", 195, 95, fclist_activateCallback);
  button("pushButton9", "Load", 195, 155, fcapply_activateCalback);
  button("pushButton8", "Close", 10, 216, fcclose_activateCallback);
  ArgList a = setupvisual(x);
  a.add(XmNvisibleItemCount, 14);
  a.add(XmNwidth, 188);
  a.add(XmNselectionPolicy, XmBROWSE_SELECT);
  x.fc_list = XmCreateScrolledList(fc, const_cast<char*>("fc_list"), a.data(), a.size());
  XtAddCallback(x.fc_list, XmNbrowseSelectionCallback, bs_Callback, &x);
  XtManageChild(x.fc_list);
  XtVaSetValues(XtParent(x.fc_list), XmNx, 251, XmNy, 15, nullptr);
  XtManageChild(fc);
}

// Replots the profile after a change of its settings.
void replot_line(XState& x) {
  if (x.ctx->hist.linewindowstatus >= 2 && x.line.n > 0)
    draw_line(x, x.line.x1, x.line.y1, x.line.x2, x.line.y2);
}

// The user data of a choice with `count` values, or -1 after "error: bad
// <what> value: %d" for any other.
long choice(Widget w, long count, const char* what) {
  const long u = user_data(w);
  if (u >= 0 && u < count) return u;
  std::fprintf(stderr, "error: bad %s value: %ld\n", what, u);
  return -1;
}

void LineSampleCallback(Widget w, XtPointer client, XtPointer) {
  const long u = user_data(w);  // samples per pixel step
  if (u != 1 && u != 2 && u != 4 && u != 8) {
    std::fprintf(stderr, "error: bad line sample value: %ld\n", u);
    return;
  }
  state(client).ctx->opt.linesample = static_cast<int>(u);
  replot_line(state(client));
}

void LineInterpCallback(Widget w, XtPointer client, XtPointer) {
  const long u = choice(w, 3, "line interp");  // 0 none, 1 linear, 2 spline
  if (u < 0) return;
  state(client).ctx->opt.lineinterp = static_cast<int>(u);
  replot_line(state(client));
}

void PlotmodeCallback(Widget w, XtPointer client, XtPointer) {
  static constexpr int kMode[] = {1, 0, 2};  // Dots, Line, Pixel
  const long u = choice(w, 3, "plotmode");
  if (u < 0) return;
  state(client).ctx->hist.plotmode = kMode[u];
  replot_line(state(client));
}

// A new thickness: the magnifier's cut line is drawn again at the new
// width and the profile replotted.
void set_linewidth(XState& x, int width) {
  ViewerContext& c = *x.ctx;
  const int old_width = c.opt.linewidth;
  const int old_band = old_width == 1 ? 1 : old_width * c.mag.magnification;
  c.opt.linewidth = std::max(width, 1);
  const std::string shown = std::to_string(c.opt.linewidth);
  XmTextFieldSetString(x.lw_textField, const_cast<char*>(shown.c_str()));
  XmTextFieldSetInsertionPosition(x.lw_textField, static_cast<XmTextPosition>(shown.size()));
  if (c.hist.linewindowstatus == 3) {
    const int band = c.opt.linewidth == 1 ? 1 : c.opt.linewidth * c.mag.magnification;
    drawline_magnify(x, -1000, -1000, -1000, -1000, old_band, 0);
    drawline_magnify(x, -1000, -1000, -1000, -1000, band, 1);
  } else if (c.hist.linewindowstatus == 2) {
    const float s = std::abs(c.disp.scale_factor);
    drawline_image(x, -1000, -1000, -1000, -1000, irint(s * old_width), 0);
    drawline_image(x, -1000, -1000, -1000, -1000, irint(s * c.opt.linewidth), 1);
  }
  replot_line(x);
  c.ui->flush();
}

void lw_activateCallback(Widget w, XtPointer client, XtPointer) {
  set_linewidth(state(client), std::atoi(field_string(w).c_str()));
}

// Thickness arrows: user data 0 up, 1 down (never below 1).
void lw_Arrow_Cb(Widget w, XtPointer client, XtPointer) {
  XState& x = state(client);
  const int now = std::atoi(field_string(x.lw_textField).c_str());
  set_linewidth(x, user_data(w) == 0 ? now + 1 : now - 1);
}

// Recolours and redraws after an overflow change, under the busy state.
void overflow_redraw(XState& x) {
  ViewerContext& c = *x.ctx;
  if (!c.disp.image_up) return;
  c.ui->busy(true);
  remap_and_redraw(x);
  c.ui->busy(false);
  c.ui->flush();
}

// Arm callback: the state read is the one before the press.
void ShowOvfCallback(Widget w, XtPointer client, XtPointer) {
  XState& x = state(client);
  ColorState& col = x.ctx->col;
  col.show_ovf = XmToggleButtonGetState(w) ? 0 : 1;
  col.ovf_value = std::atoi(field_string(x.ovf_textField).c_str());
  overflow_redraw(x);
}

void ovf_activateCallback(Widget w, XtPointer client, XtPointer) {
  XState& x = state(client);
  x.ctx->col.ovf_value = std::atoi(field_string(w).c_str());
  if (x.ctx->col.show_ovf) overflow_redraw(x);
}

// Number of Colors: 16, 32, 64 or, with 0, as many as the display gives.
void NcolorsCallback(Widget w, XtPointer client, XtPointer) {
  XState& x = state(client);
  ViewerContext& c = *x.ctx;
  const long u = user_data(w);
  if (u == c.col.ncolors) return;
  c.ui->busy(true);
  XFreeColors(x.display, x.mycolormap, c.col.pixels.data(), c.col.ncolors, 0);
  const int got = init_colormap(x, static_cast<int>(u));
  if (got > 0)
    c.col.ncolors = got;
  else
    c.col.ncolors = init_colormap(x, c.col.ncolors);  // back to what there was
  for (int i = 0; i < MAX_NCOLORS; ++i) c.col.color_indices[i] = i;
  init_colors(c.col);
  store_colors(x);
  remap_and_redraw(x);
  c.ui->busy(false);
  c.ui->flush();
}

void show_properties_cb(Widget, XtPointer client, XtPointer) {
  XState& x = state(client);
  XtPopup(x.propertyShell, XtGrabNone);
  write_widget_dump(x);
}

void propertyWindowClose(Widget, XtPointer client, XtPointer) {
  XtPopdown(state(client).propertyShell);
}

void show_statistics_cb(Widget, XtPointer client, XtPointer) {
  XtPopup(state(client).statShell, XtGrabNone);
}

void statWindowClose(Widget, XtPointer client, XtPointer) { XtPopdown(state(client).statShell); }

}  // namespace

void build_property_window(XState& x) {
  x.propertyShell = shell(x, "lorpProperty", "Lorp Properties", 560, 300, 376, 424);
  Widget b = board(x, x.propertyShell, "propertyWindow", 376, 424);
  push_button(x, b, "pushButton22", "Close", 160, 375, propertyWindowClose);
  label(x, b, "label21", "Image", 160, 212);
  label(x, b, "label19", "Line", 165, 8);
  // the line profile: thickness, interpolation, over-sampling, plot mode
  Widget line = group_box(x, b, "bulletinBoard1", 10, 25, 355, 164);
  choice_box(x, line, "interp_radioBox", 141, 44,
             {{"toggleButton1", "None", 0},
              {"toggleButton24", "Linear", 1},
              {"toggleButton25", "Spline", 2, false}},
             0, LineInterpCallback);
  caption(x, line, "label30", "Interpolation:", 10, 48, 120);
  caption(x, line, "label7", "Plot Mode:", 10, 124, 120);
  choice_box(x, line, "plotmode_radioBox", 141, 120,
             {{"toggleButton17", "Dots", 0},
              {"toggleButton18", "Line", 1},
              {"toggleButton21", "Pixel", 2}},
             2, PlotmodeCallback);
  Widget sample = choice_box(x, line, "sampling_radioBox", 141, 82,
                             {{"toggleButton13", "1 ", 1},
                              {"toggleButton14", "2 ", 2},
                              {"toggleButton15", "4 ", 4},
                              {"toggleButton16", "8 ", 8}},
                             0, LineSampleCallback);
  x.sample4_toggle = XtNameToWidget(sample, "toggleButton15");
  caption(x, line, "label6", "Over Sampling:", 10, 86, 120);
  x.lw_down = arrow(x, line, "arrowButton1", XmARROW_DOWN, 1, 201, 10, lw_Arrow_Cb);
  x.lw_up = arrow(x, line, "arrowButton", XmARROW_UP, 0, 176, 10, lw_Arrow_Cb);
  x.lw_textField = numeric_field(x, line, "lw_textField", 141, 8, 29, lw_activateCallback);
  XmTextFieldSetString(x.lw_textField, const_cast<char*>("1"));
  caption(x, line, "label4", "Thickness:", 10, 12, 120);
  // the image: overflow colouring, rings, number of colours
  Widget image = group_box(x, b, "bulletinBoard2", 10, 229, 355, 137);
  x.ovf_textField =
      numeric_field(x, image, "ovf_textField", 141 + 130, 10, 63, ovf_activateCallback);
  XmTextFieldSetString(x.ovf_textField, const_cast<char*>("65535"));
  x.showovf_toggle = check_toggle(x, image, "showovftoggleButton", "Show Pixels >", true, 141, 12,
                                  ShowOvfCallback);
  caption(x, image, "label5", "Number of Colors:", 10, 96, 120);
  Widget ncolors = choice_box(x, image, "ncolors_radioBox", 141, 92,
                              {{"toggleButton8", "16", 16},
                               {"toggleButton9", "32", 32},
                               {"toggleButton10", "64", 64},
                               {"toggleButton12", "Max", 0}},
                              2, NcolorsCallback);
  x.ncolors32_toggle = XtNameToWidget(ncolors, "toggleButton9");
  caption(x, image, "label20", "Resolution Rings:", 10, 56, 120);
  choice_box(x, image, "rings_radioBox", 141, 52,
             {{"toggleButton22", "On  ", 1}, {"toggleButton23", "Off", 0}}, 1, RingsCallback);
  XtManageChild(b);
}

void build_stat_window(XState& x) {
  x.statShell = shell(x, "lorpStat", "Lorp Statistics", 430, 472, 300, 220);
  Widget b = board(x, x.statShell, "statWindow", 300, 220);
  auto pair = [&](const char* caption, const char* n1, const char* n2, int py, Widget& f1,
                  Widget& f2) {
    label(x, b, "caption", caption, 10, py + 4);
    f1 = text_field(x, b, n1, 110, py, 8);
    f2 = text_field(x, b, n2, 200, py, 8);
  };
  pair("Box:", "cmass_box_x", "cmass_box_y", 10, x.cmass_box_x, x.cmass_box_y);
  pair("Centre (px):", "cmass_x_pixels", "cmass_y_pixels", 45, x.cmass_x_pixels, x.cmass_y_pixels);
  pair("Centre (mm):", "cmass_x_mm", "cmass_y_mm", 80, x.cmass_x_mm, x.cmass_y_mm);
  pair("Avg, Sdev:", "stat_avg", "stat_sdev", 115, x.stat_avg, x.stat_sdev);
  XmTextFieldSetString(x.cmass_box_x, const_cast<char*>("11"));
  XmTextFieldSetString(x.cmass_box_y, const_cast<char*>("11"));
  push_button(x, b, "statClose", "Close", 235, 175, statWindowClose);
  XtManageChild(b);
}

void show_stats(XState& x, int px, int py) {
  ViewerContext& c = *x.ctx;
  const int W = c.img.image_width, H = c.img.image_height;
  if (!c.disp.image_up || c.mar.data.size() < static_cast<std::size_t>(W) * H) return;
  BoxFields box;
  box.cmass_box_x = std::atoi(field_string(x.cmass_box_x).c_str());
  box.cmass_box_y = std::atoi(field_string(x.cmass_box_y).c_str());
  double cx, cy, mx, my, mean, dev;
  cmass(c, box, c.mar.data.data(), W, H, px, py, &cx, &cy, 0, 0);
  pixel_to_mm(c, cx, cy, &mx, &my);
  lorp_stats(c, box, c.mar.data.data(), px, py, &mean, &dev);
  auto put = [](Widget w, double v) {
    char b[32];
    std::snprintf(b, sizeof b, v > 99999 ? "%1.0f" : v > 9999 ? "%1.1f" : "%1.2f", v);
    XmTextFieldSetString(w, b);
  };
  put(x.cmass_x_pixels, cx);
  put(x.cmass_y_pixels, cy);
  put(x.cmass_x_mm, mx);
  put(x.cmass_y_mm, my);
  put(x.stat_avg, mean);
  put(x.stat_sdev, dev);
}

void build_settings_window(XState& x) {
  x.settingShell = shell(x, "lorpSetting", "Lorp Settings", 583, 260, 323, 315);
  Widget b = board(x, x.settingShell, "settingWindow", 323, 315);
  x.fixsettingstoggleButton = check_toggle(x, b, "fixsettingstoggleButton", "Fix Settings", false,
                                           15, 265, FixSettingsCallback);
  push_button(x, b, "pushButton19", "Close", 250, 260, settingWindowClose);
  label(x, b, "label14", "( mm )", 200, 14);
  label(x, b, "label15", "( mm )", 200, 49);
  label(x, b, "label16", "( A )", 200, 84);
  x.pixelsize_textField =
      numeric_field(x, b, "pixelsize_textField", 140, 45, 50, pixelsize_activateCallback);
  caption(x, b, "label8", "Pixel Size:", 5, 49, 130);
  label(x, b, "label13", "Beam Center", 120, 112);
  Widget beam = group_box(x, b, "bulletinBoard", 20, 130, 280, 108);
  Widget units = choice_box(x, beam, "magnify_radioBox2", 200, 20,
                            {{"toggleButton11", "mm", 0}, {"toggleButton19", "pixels", 1}}, 0,
                            BeamCenterUnitsCallback, false);
  x.beam_mm_toggle = XtNameToWidget(units, "toggleButton11");
  x.beam_pixels_toggle = XtNameToWidget(units, "toggleButton19");
  x.beam_x_textField =
      numeric_field(x, beam, "beam_x_textField", 40, 18, 60, beam_activateCallback);
  x.beam_y_textField =
      numeric_field(x, beam, "beam_y_textField", 40, 60, 60, beam_activateCallback);
  x.beam_down = arrow(x, beam, "arrowButton4", XmARROW_DOWN, 1, 135, 64, Beam_Y_Arrow_Cb);
  x.beam_right = arrow(x, beam, "arrowButton3", XmARROW_RIGHT, 0, 157, 40, Beam_X_Arrow_Cb);
  x.beam_up = arrow(x, beam, "arrowButton5", XmARROW_UP, 0, 135, 16, Beam_Y_Arrow_Cb);
  x.beam_left = arrow(x, beam, "arrowButton2", XmARROW_LEFT, 1, 113, 40, Beam_X_Arrow_Cb);
  caption(x, beam, "label12", "Y:", 5, 64, 30);
  caption(x, beam, "label10", "X:", 5, 22, 30);
  x.wavelength_textField =
      numeric_field(x, b, "wavelength_textField", 140, 80, 50, wavelength_activateCallback);
  caption(x, b, "label9", "Wavelength:", 5, 84, 130);
  x.distance_textField =
      numeric_field(x, b, "distance_textField", 140, 10, 50, distance_activateCallback);
  caption(x, b, "label11", "Distance:", 5, 14, 130);
  XtManageChild(b);
}

int list_files(XState& x) {
  if (!x.fc_list) return 0;
  const auto items = list_directory(field_string(x.fcdir_textField),
                                    field_string(x.fcpat_textField), x.ctx->opt.ls_mode);
  XmListDeleteAllItems(x.fc_list);
  for (const auto& it : items) {
    XmString s = XmStringCreateLocalized(const_cast<char*>(it.c_str()));
    XmListAddItemUnselected(x.fc_list, s, 0);
    XmStringFree(s);
  }
  x.fc_items = items;
  return static_cast<int>(items.size());
}

void init_filechooser(XState& x) {
  ViewerContext& c = *x.ctx;
  const char* env = std::getenv("LORP_PATTERN");
  std::string pattern = env ? std::string(env).substr(0, 31) : "*.img";
  std::string dir;
  if (!c.img.image_filename.empty()) {
    if (c.img.image_filename.find(pattern) == std::string::npos) pattern = "*";
    dir = mydirname(c.img.image_filename);
  } else {
    char cwd[4096];
    dir = ::getcwd(cwd, sizeof cwd) ? cwd : "";
  }
  XmTextFieldSetString(x.fcpat_textField, const_cast<char*>(pattern.c_str()));
  XmTextFieldSetString(x.fcdir_textField, const_cast<char*>(dir.c_str()));
  list_files(x);
}

void build_windows(XState& x) {
  build_file_chooser(x);
  build_settings_window(x);
  build_stat_window(x);
  build_property_window(x);
  ViewerContext& c = *x.ctx;
  // magnifier window
  x.magnifyShell = shell(x, "lorpMagnify", "Lorp Magnify", 8, 32, 325, 325);
  x.magnifyWindow = board(x, x.magnifyShell, "magnifyWindow", 325, 325);
  x.magnify_drawingArea = drawing_area(x, x.magnifyWindow, "magnify_drawingArea", 0, 0, 325, 325);
  XtManageChild(x.magnifyWindow);

  // control window
  x.controlShell = shell(x, "lorpControl", "Lorp Control", 366, 32, 289, 509);
  x.controlWindow = board(x, x.controlShell, "controlWindow", 289, 509);
  label(x, x.controlWindow, "colormapLabel", "Colormap", 100, 4);
  Widget colormap_box =
      radio(x, x.controlWindow, "colormapBox", 100, 22, {"Heat", "Gray", "Rainbow"},
            c.col.colorflag, ColormapCallback, false);
  x.heat_toggle = XtNameToWidget(colormap_box, "Heat");
  {
    ArgList a = setupvisual(x);
    XmString s = XmStringCreateLocalized(const_cast<char*>("Invert"));
    a.add(XmNlabelString, s);
    Widget inv = XmCreateToggleButton(x.controlWindow, const_cast<char*>("invertToggle"), a.data(),
                                      a.size());
    XmStringFree(s);
    XtAddCallback(inv, XmNarmCallback, InvertCallback, &x);
    x.invert_toggle = place(inv, 100, 100);
  }
  x.cmax_textField = text_field(x, x.controlWindow, "cmax_textField", 4, 4, 7);
  x.color_drawingArea = drawing_area(x, x.controlWindow, "color_drawingArea", 4, 36, 80, 180);
  x.cmin_textField = text_field(x, x.controlWindow, "cmin_textField", 4, 220, 7);
  XtAddCallback(x.cmin_textField, XmNactivateCallback, limits_activateCallback, &x);
  XtAddCallback(x.cmax_textField, XmNactivateCallback, limits_activateCallback, &x);
  {
    ArgList a = setupvisual(x);
    a.add(XmNorientation, XmHORIZONTAL);
    a.add(XmNminimum, 0);
    a.add(XmNmaximum, 100);
    a.add(XmNvalue, 95);
    a.add(XmNwidth, 150);
    x.contrast_slider =
        XmCreateScale(x.controlWindow, const_cast<char*>("contrast_slider"), a.data(), a.size());
    XtAddCallback(x.contrast_slider, XmNdragCallback, contrast_dragCallback, &x);
    XtAddCallback(x.contrast_slider, XmNvalueChangedCallback, contrast_dragCallback, &x);
    place(x.contrast_slider, 100, 140);
  }
  label(x, x.controlWindow, "scaleLabel", "Scale", 100, 170);
  radio(x, x.controlWindow, "scaleBox", 100, 188, {"1", "1/2", "1/4", "Fit"}, 3, ScaleCallback);
  label(x, x.controlWindow, "ringsLabel", "Rings", 95, 226);
  Widget rings = radio(x, x.controlWindow, "ringsBox", 140, 222, {"Off", "On"}, 0, RingsCallback);
  x.rings_on_toggle = XtNameToWidget(rings, "On");
  label(x, x.controlWindow, "magnifyLabel", "Magnify", 4, 250);
  Widget magnify_box = radio(x, x.controlWindow, "magnifyBox", 4, 268, {"Values", "Pixels", "3-D"},
                             1, MagnifyCallback);
  x.values_toggle = XtNameToWidget(magnify_box, "Values");
  x.mesh_toggle = XtNameToWidget(magnify_box, "3-D");
  Widget mag_box = radio(x, x.controlWindow, "magnificationBox", 4, 298,
                         {"4", "8", "16", "32", "64"}, 1, MagnificationCallback);
  x.mag32_toggle = XtNameToWidget(mag_box, "32");
  x.mag64_toggle = XtNameToWidget(mag_box, "64");
  x.readout_label = label(x, x.controlWindow, "readoutLabel", " ", 4, 330);
  x.lorpworking_text = text_field(x, x.controlWindow, "lorpworking_text", 4, 352, 12, false);
  {
    ArgList a = setupvisual(x);
    a.add(XmNrows, 6);
    a.add(XmNcolumns, 36);
    a.add(XmNeditMode, XmMULTI_LINE_EDIT);
    a.add(XmNeditable, False);
    a.add(XmNcursorPositionVisible, False);
    x.textwindow =
        XmCreateScrolledText(x.controlWindow, const_cast<char*>("textwindow"), a.data(), a.size());
    XtManageChild(x.textwindow);
    XtVaSetValues(XtParent(x.textwindow), XmNx, 4, XmNy, 384, nullptr);
  }
  MenuCallbacks menu;
  menu.load = file_load_activateCallback;
  menu.image_histogram = show_ihistogram_cb;
  menu.magnify_histogram = show_mhistogram_cb;
  menu.statistics = show_statistics_cb;
  menu.settings = show_settings_cb;
  menu.properties = show_properties_cb;
  build_menu_bar(x, menu);
  build_exit_dialog(x);
  build_data_windows(x);
  XtManageChild(x.controlWindow);

  // line window
  x.lineShell = shell(x, "lorpLine", "Lorp Line", 8, 32, 401, 151);
  x.lineWindow = board(x, x.lineShell, "lineWindow", 401, 151);
  x.line_drawingArea = drawing_area(x, x.lineWindow, "line_drawingArea", 0, 0, 400, 150);
  XtManageChild(x.lineWindow);

  // image window
  x.topLevelShell = shell(x, "topLevelShell", "Lorp", 672, 32, 600, 600);
  x.imageWindow = board(x, x.topLevelShell, "imageWindow", 600, 600);
  x.image_drawingArea = drawing_area(x, x.imageWindow, "image_drawingArea", 0, 0, 600, 600);
  XtManageChild(x.imageWindow);
  XtPopup(x.topLevelShell, XtGrabNone);
  XtPopup(x.controlShell, XtGrabNone);
}

void init_win_pos(XState& x) {
  const int W = WidthOfScreen(XtScreen(x.topLevelShell));
  XtVaSetValues(x.topLevelShell, XmNx, W - 608, XmNy, 32, nullptr);
  XtVaSetValues(x.controlShell, XmNx, W - 914, XmNy, 32, nullptr);
  XtVaSetValues(x.lineShell, XmNx, W - 409, XmNy, 673, nullptr);
  XtVaSetValues(x.magnifyShell, XmNx, 24, XmNy, 32, nullptr);
  XtVaSetValues(x.settingShell, XmNx, W - 740, XmNy, 260, nullptr);
}

}  // namespace viewer
