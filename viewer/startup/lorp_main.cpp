/*
 * Starts the viewer and runs it until the main loop ends. lorp_main sets the font path, opens the
 * toolkit, reads the options, finds the visual and colours and builds the windows; init_lorp then
 * fills in what needs real windows, such as graphics contexts, fonts and glyph sets. The context,
 * the X state and the user interface object are locals of lorp_main that point to one another, and
 * callbacks receive the X state's address, so they must live as long as the loop. Automatic
 * loading starts from a work procedure and goes on by timer.
 */
#include "startup/lorp_main.hpp"

#include <Xm/Protocols.h>
#include <Xm/Scale.h>
#include <Xm/TextF.h>
#include <Xm/Xm.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "display/colors.hpp"
#include "display/magnifier.hpp"
#include "input/handlers.hpp"
#include "startup/autoload.hpp"
#include "startup/font_path.hpp"
#include "startup/options.hpp"
#include "windows/data_windows.hpp"
#include "windows/x_viewer.hpp"

namespace viewer {

namespace {

void autoload_timeout(XtPointer client, XtIntervalId*) {
  XState& x = *static_cast<XState*>(client);
  // An Xt timeout fires once, so the stored id is dead by now and is cleared before a new one may
  // replace it.
  x.autoload_timer = 0;
  // The next pass is timed from the end of this one, 2000 ms later, and only while timer_func
  // returns true; passes therefore never overlap.
  if (timer_func(*x.ctx)) x.autoload_timer = XtAppAddTimeOut(x.app, 2000, autoload_timeout, &x);
  if (!x.ctx->opt.autoload && x.fileLoadButton) XtSetSensitive(x.fileLoadButton, True);
  x.ctx->ui->flush();
}

Boolean workproc(XtPointer client) {
  XState& x = *static_cast<XState*>(client);
  // The first pass runs as soon as the event loop is idle, without waiting 2000 ms. No timer id
  // exists yet, and autoload_timeout does not use that argument.
  autoload_timeout(&x, nullptr);
  return True;  // runs once
}

// Returns null when the font cannot be had and leaves the fallback to the caller. With quiet set
// the caller prints its own message.
XFontStruct* load_font(Display* d, const char* name, bool quiet = false) {
  XFontStruct* f = init_magnify_font(d, name);
  if (!f && !quiet) std::fprintf(stderr, "Can not open font: \"%s\".\n", name);
  return f;
}

void exit_protocol(Widget, XtPointer client, XtPointer) {
  // Closing the image window through the window manager asks first.
  exit_dialog_request(*static_cast<XState*>(client));
}

// The global set-up after the windows exist; an exit status when start-up
// must end.
std::optional<int> init_lorp(XState& x, XUi& ui) {
  ViewerContext& c = *x.ctx;
  // The text goes through atof and is cut to a whole number: "65000.7" gives 65000, and text that
  // is no number gives 0. The settings field below shows the value in force, whether or not the
  // variable is set.
  if (const char* v = std::getenv("LORP_SHOW_PIXELS"))
    c.col.ovf_value = static_cast<int>(std::atof(v));
  if (x.ovf_textField) {
    const std::string ovf = std::to_string(c.col.ovf_value);
    XmTextFieldSetString(x.ovf_textField, const_cast<char*>(ovf.c_str()));
  }
  x.screen_number = XScreenNumberOfScreen(XtScreen(x.image_drawingArea));
  // XtWindow gives 0 for a widget that is not realized, so both shells are realized before the
  // window ids below are stored.
  XtRealizeWidget(x.magnifyShell);
  XtRealizeWidget(x.lineShell);
  x.image_dA_window = XtWindow(x.image_drawingArea);
  x.magnify_dA_window = XtWindow(x.magnify_drawingArea);
  x.line_dA_drawable = XtWindow(x.line_drawingArea);
  x.color_dA_drawable = XtWindow(x.color_drawingArea);
  // XtVaGetValues writes through these pointers, so they must have the resource's own type,
  // Dimension, and not int. The image window's size is copied out first; the second call leaves
  // the magnifier's size in w and h, which resize_magnifier needs further down.
  Dimension w = 0, h = 0;
  XtVaGetValues(x.imageWindow, XmNwidth, &w, XmNheight, &h, nullptr);
  c.disp.window_width = w;
  c.disp.window_height = h;
  XtVaGetValues(x.magnifyWindow, XmNwidth, &w, XmNheight, &h, nullptr);
  // A colormap is an attribute of each window, so it is set one by one. Unrealized widgets are
  // passed over because they have no window to set it on.
  if (c.opt.use_colormap == 1) {
    for (Widget wd : {x.topLevelShell, x.image_drawingArea, x.magnify_drawingArea,
                      x.line_drawingArea, x.color_drawingArea, x.imageWindow, x.magnifyWindow,
                      x.lineWindow, x.controlShell, x.magnifyShell, x.lineShell})
      if (XtIsRealized(wd)) XSetWindowColormap(x.display, XtWindow(wd), x.mycolormap);
  }
  // The wanted number of colours goes in and the number obtained replaces it; with 0 the start-up
  // ends.
  c.col.ncolors = init_colormap(x, c.col.ncolors);
  if (c.col.ncolors == 0) {
    std::fprintf(stderr, "Error: ncolors = %d\n", c.col.ncolors);
    return -1;
  }
  XSetWindowBackground(x.display, x.magnify_dA_window, c.col.whitepixel);
  XSetWindowBackground(x.display, x.line_dA_drawable, c.col.whitepixel);
  XSetWindowBackground(x.display, x.image_dA_window, c.col.whitepixel);
  XtVaSetValues(x.contrast_slider, XmNvalue, 95, nullptr);
  for (int i = 0; i < MAX_NCOLORS; ++i) c.col.color_indices[i] = i;
  init_colors(c.col);
  store_colors(x);
  // The image area's border before anything is drawn in it (each load
  // sets it again).
  ui.image_border(c.disp.show_border & 1);
  XGCValues gv{};
  gv.foreground = c.col.blackpixel;
  gv.background = c.col.whitepixel;
  x.image_dA_gc = init_gc_image(x.display, x.image_dA_window, c.col.blackpixel, c.col.whitepixel);
  // Made on the image window but kept for the line window: a graphics context serves drawables of
  // the same screen and depth.
  x.line_dA_gc = XCreateGC(x.display, x.image_dA_window, GCForeground | GCBackground, &gv);
  x.magnify_dA_gc =
      init_gc_image(x.display, x.magnify_dA_window, c.col.blackpixel, c.col.whitepixel);
  set_mark_lines(x.display, x.magnify_dA_gc, c.mag.magnify_display != 4);
  // The magnifier's picture buffer, sized to its window.
  if (!resize_magnifier(c.mag, w, h)) {
    std::fprintf(stderr, "lorp: magnify: Not enough memory...\n");
    return -1;
  }
  // This font is required, and it is loaded first because the bold and text fonts below fall back
  // on it.
  x.mag_xfs = load_font(x.display, "*courier-medium-r-*-10-*", true);
  if (!x.mag_xfs) {
    std::fprintf(stderr, "Error: Can not open font: \"%s\".\n", "*courier-medium-r-*-10-*");
    return -1;
  }
  c.mag.magnify_font_height = x.mag_xfs->ascent;
  c.mag.magnify_font_width = x.mag_xfs->max_bounds.width;
  XSetFont(x.display, x.magnify_dA_gc, x.mag_xfs->fid);
  make_magnifier_pixmap(x);
  x.mag_xfs_bold = load_font(x.display, "*courier-bold-r-*-10-*");
  // After a fallback two fields hold the same font pointer, here and for mag_text_xfs, so code
  // that frees fonts must not free it twice.
  if (!x.mag_xfs_bold) x.mag_xfs_bold = x.mag_xfs;
  x.mag_text_xfs = load_font(x.display, "-*-lucidatypewriter-bold-r-*-*-*-180-75-75-*-*-iso8859-1");
  if (!x.mag_text_xfs) x.mag_text_xfs = x.mag_xfs;
  x.dmv_fonts[0] =
      load_font(x.display, "-*-lucidatypewriter-medium-r-*-*-*-80-75-75-*-*-iso8859-1");
  x.dmv_fonts[1] =
      load_font(x.display, "-*-lucidatypewriter-medium-r-*-*-*-100-75-75-*-*-iso8859-1");
  x.dmv_fonts[2] = load_font(x.display, "-*-lucidatypewriter-bold-r-*-*-*-120-75-75-*-*-iso8859-1");
  x.dmv_fonts[3] = load_font(x.display, "-*-lucidatypewriter-bold-r-*-*-*-140-75-75-*-*-iso8859-1");
  // the line and histogram windows' font is not a magnifier font
  static const char kLineFont[] = "-*-lucidatypewriter-medium-r-*-*-*-120-75-75-*-*-iso8859-1";
  x.line_xfs = XLoadQueryFont(x.display, kLineFont);
  if (!x.line_xfs) std::fprintf(stderr, "Can not open font: \"%s\".\n", kLineFont);
  // the glyph sets of the outlined labels and block numbers
  Init_OutLinePixmap(x, x.magnify_dA_window, "A0123456789-:MmPixelsI.,[]", x.olpixmap,
                     x.mag_text_xfs);
  Init_OutLinePixmap(x, x.magnify_dA_window, "A0123456789-.", x.dmv_pixmap_medium, x.dmv_fonts[2]);
  Init_OutLinePixmap(x, x.magnify_dA_window, "0123456789-", x.dmv_pixmap_large, x.dmv_fonts[3]);
  if (!c.opt.rfont_string.empty()) {
    x.ring_text_xfs = load_font(x.display, c.opt.rfont_string.c_str());
    if (Init_OutLinePixmap(x, x.image_dA_window, "A0123456789-.", x.ringpixmap, x.ring_text_xfs))
      x.ringpixmap.ring_from_dot = true;
  }
  init_filechooser(x);
  // The settings window's wavelength before any image names one.
  if (x.wavelength_textField)
    XmTextFieldSetString(x.wavelength_textField, const_cast<char*>("1.5418"));
  register_handlers(x);
  register_icon_handler(x);
  init_cursor(x);
  init_win_pos(x);
  // "-ps": the predictions window is shown at start, in its place.
  if (c.opt.open_predictions) raise_window(x, data_windows().predWindow);
  (void)ui;
  // No value means that start-up goes on; a plain int could not say so, as 0 is an exit status
  // too.
  return std::nullopt;
}

}  // namespace

int lorp_main(int argc, char** argv, bool gl_build, GlProbe gl_probe, GlMeshRenderer gl_mesh) {
  ViewerContext ctx;
  ctx.gl_build = gl_build;
  XState x;
  x.ctx = &ctx;
  if (const char* d = std::getenv("LORP_WIDGET_DUMP")) x.dump_path = d;
  XUi ui(x);
  ctx.ui = &ui;

  // Must see the untouched arguments: the toolkit removes the ones it knows, "-display" among
  // them, and font_path_step looks for that one.
  if (!font_path_step(argc, argv)) {
    std::fprintf(stderr, "Error: Can not open display.\n");
    return -1;
  }
  XtSetLanguageProc(nullptr, nullptr, nullptr);
  x.app_shell = XtVaAppInitialize(&x.app, "BuilderProduct", nullptr, 0, &argc, argv, nullptr,
                                  XmNmappedWhenManaged, False, nullptr);
  if (!x.app_shell) {
    std::fprintf(stderr, "Error: Can not open display.\n");
    return -1;
  }
  // What the toolkit did not take is read here. After "-help" the status is 0, which still ends
  // the program because the optional holds a value.
  if (auto status = init_argc_argv(ctx, argc, argv)) return *status;
  x.display = XtDisplay(x.app_shell);
  if (!getvisual(x)) {
    std::fprintf(stderr, "No 8-bit PseudoColor visual found.\n");
    return 1;
  }
  if (!init_constant_colors(x)) return -1;
  install_look(x);
  // Xt refuses to realize a shell of zero width or height. This one has no contents to size it and
  // stays unmapped, so 1 x 1 is enough.
  XtVaSetValues(x.app_shell, XmNwidth, 1, XmNheight, 1, nullptr);
  // Depth, visual and colormap go together and before the shell is realized: the server rejects a
  // window whose visual differs from its parent's while the colormap is inherited.
  if (x.myvisual != x.defaultvisual)
    XtVaSetValues(x.app_shell, XmNdepth, 8, XmNvisual, x.myvisual, XmNcolormap, x.mycolormap,
                  nullptr);
  XtRealizeWidget(x.app_shell);
  build_windows(x);
  // With True the atom is only looked up, so the result is 0 when no client has created it, and
  // the callback is then left out.
  Atom wm_delete = XmInternAtom(x.display, const_cast<char*>("WM_DELETE_WINDOW"), True);
  if (wm_delete != 0) XmAddWMProtocolCallback(x.topLevelShell, wm_delete, exit_protocol, &x);
  if (auto status = init_lorp(x, ui)) return *status;
  if (gl_build && ctx.opt.use_gl) {
    // The GL mesh is drawn off screen and shown through the viewer's
    // colour map, so it needs no GLX on the 8-bit screen: only an
    // off-screen OpenGL context, tried here once on a 2 x 2 mesh. Without
    // one the X mesh of lorp is used, with the X mesh's arcball conventions.
    const std::int32_t data[4] = {0, 1, 2, 3};
    const std::uint8_t colours[4] = {0, 0, 0, 0};
    GlMeshInput probe;
    probe.data = data;
    probe.colours = colours;
    probe.nx = probe.ny = probe.W = probe.H = 2;
    probe.view = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    std::vector<std::uint8_t> picture;
    std::string why;
    // In lorp gl_mesh is null, so the test fails before the call; the fallback also clears use_gl.
    if (gl_mesh && gl_mesh(probe, picture, why)) {
      x.gl_mesh = gl_mesh;
    } else {
      (void)gl_probe;
      std::fprintf(stderr, "GLX Extension not supported.\n");
      ctx.opt.use_gl = 0;
    }
  }
  ui.flush();
  x.workprocid = XtAppAddWorkProc(x.app, workproc, &x);
  XtAppMainLoop(x.app);
  return 0;
}

}  // namespace viewer
