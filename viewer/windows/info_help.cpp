// The header window "Lorp Info" (the current image's header as text) and
// the help dialog "Lorp Help" with one text per window, one shown at a time.
#include <Xm/Form.h>
#include <Xm/Label.h>
#include <Xm/ScrolledW.h>
#include <Xm/Text.h>

#include <cstdio>

#include "windows/data_widgets.hpp"
#include "windows/data_windows.hpp"

namespace viewer {

using namespace dwb;

namespace {

XState& state(XtPointer client) { return *static_cast<XState*>(client); }

const char* const kHelpIntro =
    "lorp\n\n"
    "shows binary and MAR image-plate images, keyword-header images and packed\n"
    "images (also compressed ones), with spot lists and predictions over them.\n"
    "Start it as: lorp [options] [image file [spot or prediction file]].\n"
    "Without an image a file chooser opens.\n\n"
    "Command line options:\n"
    "  -colormap         a colour map of its own\n"
    "  -norotate         MAR plates shown as stored (not turned)\n"
    "  -level2           level 2 PostScript when saving\n"
    "  -ncolors #        colours of the ramp (default 64)\n"
    "  -use_gl           GL for the 3-D magnifier\n"
    "  -nopixmap         no off-screen copy of the image\n"
    "  -nofp             the font path is left alone\n"
    "  -beam_center x y  the beam centre in mm\n"
    "  -p file           predictions from a parameter file\n"
    "  -ps               the prediction window opens at start\n\n"
    "An 8-bit PseudoColor visual is needed (not necessarily the default one).";

const char* const kHelpControl =
    "\nControl Window\n\n"
    "File loads images and spot lists, saves a window's contents, or exits.\n"
    "View shows histograms, the image header, the prediction window and the\n"
    "statistics; Edit opens the settings, the properties and the background\n"
    "window. The colour bar relates values to colours (drag with the middle\n"
    "button to bend it); the two fields give the smallest and largest value\n"
    "shown in colour. Scale sets the image scale, Colormap the colours,\n"
    "Magnify what the magnifier shows and how much it enlarges.";

const char* const kHelpImage =
    "\nImage Display Window\n\n"
    "Moving the pointer shows position, intensity and resolution. Drag with\n"
    "the left button for a profile along a line; a click picks a spot in the\n"
    "prediction window's mode. The right button magnifies the region under\n"
    "the pointer; Shift with the left button adds a point to a three-point\n"
    "measurement. P or S switches the spot list on and off.";

const char* const kHelpMagnify =
    "\nMagnify Display Window\n\n"
    "Shows the region around the picked point as values, pixels or a 3-D\n"
    "mesh. In the pixel display the left button draws a profile, in the mesh\n"
    "it turns the mesh; the middle button pans; the right button scales the\n"
    "mesh (Ctrl: in all directions).";

const char* const kHelpSave =
    "\nSave\n\n"
    "File > Save... opens the save window. The image may be saved as text,\n"
    "as an image file (the layout it was read in: keyword header or MAR), as\n"
    "PostScript or as TIFF; the magnifier as text, PostScript or TIFF; the\n"
    "line window as text (the profile or the histogram it shows). The file\n"
    "is replaced only when it has been written completely.";

const char* const kHelpBackground =
    "\nBackground Subtraction and Display\n\n"
    "Edit > Background... opens the window. Display shows the background,\n"
    "Subtract removes the given percentage of it. The background is read\n"
    "From File (an image of the same size) or computed Automatically: Local\n"
    "estimates it in 19 x 19 pixel boxes, Radial per radius about the beam.\n"
    "Original starts from the image as loaded, Displayed from what is shown.";

const char* const kHelpStatistics =
    "\nStatistics\n\n"
    "View > Statistics... opens the window. The right button in the image or\n"
    "the magnifier computes, over a box of the given size around the pointer,\n"
    "the centre of mass (pixels and mm), the average and the deviation.";

void show_header_cb(Widget, XtPointer client, XtPointer) { show_header(state(client)); }

void infoWindowClose(Widget, XtPointer, XtPointer) { XtUnmanageChild(data_windows().infoWindow); }

void openhelpCB(Widget w, XtPointer client, XtPointer) {
  DataWindows& dw = data_windows();
  const long id = id_of(w);
  for (Widget p : dw.help_panes) XtUnmanageChild(p);
  if (id >= 0 && id < 7) {
    XtManageChild(dw.help_panes[static_cast<std::size_t>(id)]);
  } else {
    std::fputs("Bad user data.\n", stderr);
    std::fflush(stderr);
  }
  raise_window(state(client), dw.lorp_helpDialog);
}

void closehelpCB(Widget, XtPointer, XtPointer) { XtUnmanageChild(data_windows().lorp_helpDialog); }

void build_info_window(XState& x) {
  DataWindows& dw = data_windows();
  dw.infoWindow = dialog(x, "lorpInfo", "Lorp Info", "infoWindow", 224, 224, 367, 322);
  Widget sw = make(x, xmScrolledWindowWidgetClass, dw.infoWindow, "scrolledWindow2", 10, 10,
                   nullptr,
                   {{XmNwidth, 347}, {XmNheight, 265}, {XmNscrollingPolicy, XmAPPLICATION_DEFINED},
                    {XmNvisualPolicy, XmVARIABLE}, {XmNscrollBarDisplayPolicy, XmSTATIC}});
  dw.infotext = make(x, xmTextWidgetClass, sw, "infotext", 0, 0, nullptr,
                     {{XmNeditMode, XmMULTI_LINE_EDIT}, {XmNeditable, False},
                      {XmNcursorPositionVisible, False}, {XmNrows, 16}, {XmNcolumns, 44}});
  button(x, dw.infoWindow, "pushButton28", "Close", 150, 281, infoWindowClose);
  enable_menu_entry(x, "pushButton27", show_header_cb);
}

void build_help_dialog(XState& x) {
  DataWindows& dw = data_windows();
  dw.lorp_helpDialog = dialog(x, "lorpHelp", "Lorp Help", "lorp_helpDialog", 8, 540, 494,
                               468);
  const struct {
    const char* pane;
    const char* label;
    const char* text;
  } panes[7] = {{"lorp_Help_Window", "label47", kHelpIntro},
                {"control_Help_Window", "label23", kHelpControl},
                {"image_Help_Window", "label33", kHelpImage},
                {"magnify_Help_Window", "label34", kHelpMagnify},
                {"save_Help_Window", "label38", kHelpSave},
                {"background_help_Window", "label39", kHelpBackground},
                {"statistics_help_Window", "label50", kHelpStatistics}};
  for (int i = 0; i < 7; ++i) {
    Widget sw = make(x, xmScrolledWindowWidgetClass, dw.lorp_helpDialog, panes[i].pane, 10, 10,
                     nullptr,
                     {{XmNwidth, 461}, {XmNheight, 400}, {XmNscrollingPolicy, XmAUTOMATIC}});
    XmString s = XmStringCreateLtoR(const_cast<char*>(panes[i].text),
                                    const_cast<char*>(XmFONTLIST_DEFAULT_TAG));
    make(x, xmLabelWidgetClass, sw, panes[i].label, 0, 0, nullptr,
         {{XmNlabelString, reinterpret_cast<XtArgVal>(s)}, {XmNalignment, XmALIGNMENT_BEGINNING}});
    XmStringFree(s);
    if (i != 0) XtUnmanageChild(sw);
    dw.help_panes[static_cast<std::size_t>(i)] = sw;
  }
  button(x, dw.lorp_helpDialog, "pushButton157", "Close", 426, 421, closehelpCB);
  static const char* const kEntries[7] = {"pushButton4",  "pushButton2",  "pushButton23",
                                          "pushButton24", "pushButton25", "pushButton26",
                                          "pushButton33"};
  for (const char* name : kEntries) enable_menu_entry(x, name, openhelpCB);
}

}  // namespace

void show_header(XState& x) {
  DataWindows& dw = data_windows();
  raise_window(x, dw.infoWindow);
  XmTextSetString(dw.infotext, const_cast<char*>(""));
  const std::string& h = x.ctx->img.header_info;
  XmTextInsert(dw.infotext, XmTextGetLastPosition(dw.infotext), const_cast<char*>(h.c_str()));
  XmTextShowPosition(dw.infotext, 0);
  XmTextSetTopCharacter(dw.infotext, 0);
  XSync(x.display, False);
  write_widget_dump(x);
}

void build_info_and_help(XState& x) {
  build_info_window(x);
  build_help_dialog(x);
}

}  // namespace viewer
