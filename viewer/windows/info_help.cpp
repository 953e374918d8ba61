// The header window "Lorp Info" (the current image's header as text) and
// the help dialog "Lorp Help" with one text per window, one shown at a time.
#include <Xm/Form.h>
#include <Xm/Label.h>
#include <Xm/ScrolledW.h>
#include <Xm/Text.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "windows/data_widgets.hpp"
#include "windows/data_windows.hpp"

namespace viewer {

using namespace dwb;

namespace {

// Casts without a check, so a callback that uses it must be registered with the XState as its
// client data.
XState& state(XtPointer client) { return *static_cast<XState*>(client); }

// The help texts. "@" switches between the medium and the bold font:
// titles, menu paths, button names, option names and key words are bold.
const char* const kHelpIntro =
    "@lorp@ displays binary torv and MAR images, and also reads images\n"
    "compressed with compress(1).\n\n"
    "It can be started from the detector's data-collection control software\n"
    "(its @Display->Image@ submenu) or on its own as\n\n"
    "    @lorp [command line options] [image file]@\n\n"
    "With an image file on the command line that image is shown; without one\n"
    "a file selection dialog opens, in which an image is chosen and loaded.\n\n"
    "@Command line options:@\n\n"
    "@-colormap@\n"
    "    Try to create a colour map of its own instead of using the default\n"
    "    one. This may allow more colours at the same time, depending on the\n"
    "    hardware.\n\n"
    "@-norotate@\n"
    "    A MAR image is normally rotated by 90 degrees before it is shown;\n"
    "    with this option it is shown unrotated.\n\n"
    "@-level2@\n"
    "    Write level 2 PostScript when saving (the default is level 1). The\n"
    "    files may be smaller, but not every printer reads them.\n\n"
    "@-ncolors #@\n"
    "    Initialise the colour map with # colours. The default is 64.\n\n"
    "@-use_gl@\n"
    "    Use GL to display the 3-D magnified image.\n\n"
    "@-gl_lines@\n"
    "    Draw the 3-D wire mesh with coloured lines; needs @-use_gl@.\n\n"
    "@-nopixmap@\n"
    "    Do not create a pixmap for the main image window.\n\n"
    "@-nofp@\n"
    "    Do not prepend \"$ZIRARAR/fonts\" to the X font path.\n\n"
    "@-beam_center x y@\n"
    "    The beam-centre coordinates in mm.\n\n"
    "@Environment variables:@\n\n"
    "@ZIRARAR@\n"
    "    When \"$ZIRARAR/fonts\" exists, it is prepended to the X font path.\n\n"
    "@LORP_SHOW_PIXELS@\n"
    "    Sets the default threshold above which large or overflowed pixels\n"
    "    are shown; the default is 55000. It can also be changed in the\n"
    "    @Properties@ window.\n\n"
    "lorp requires an 8-bit @PseudoColor@ visual, which need not be the\n"
    "default visual.";

// Text of pane 1. The leading space and newline leave a blank line above the title; the texts
// after this one begin the same way, while kHelpIntro starts directly with its first sentence.
const char* const kHelpControl =
    " \n@Control Window@\n\n"
    "The menu bar: @File@ loads and displays new images, saves data from a\n"
    "window to a file, or exits. @View@ shows a @Histogram@ of the whole image\n"
    "or of the part shown in the magnifier. Further entries change the hardware\n"
    "@Settings@ or the display @Properties@ of the line and image windows, or\n"
    "run @Background@ display and subtraction.\n\n"
    "Below and left of the menu bar the @Color Scale@ relates data values to\n"
    "colours. Pressing and dragging the @Middle@ mouse button in it modifies\n"
    "the colour scale.\n\n"
    "To its right the vertical @Contrast Slider@, with a text field above and\n"
    "below it: the largest and the smallest pixel value displayed as a colour\n"
    "gradation. Larger or smaller values take the colour of the respective\n"
    "extreme.\n\n"
    "Right of the slider the @Scale@ radio box sets the scale of the whole\n"
    "image (at 50% every other pixel is shown). @Auto@ takes the largest scale\n"
    "at which the image fits the window, and follows resizing of the image\n"
    "window.\n\n"
    "Below it the @Colormap@ radio box: @Gray@ (large values black, small\n"
    "values white), @Heat@ (large values white or yellow, small values black\n"
    "or red), @Rainbow@ (colours from red to blue to black). @Invert@ reverses\n"
    "each colour map.\n\n"
    "Below the colour scale the @Magnify@ radio box: the magnifier shows\n"
    "@Values@ (integers), @Pixels@ (colours) or @3-D@ (a wire mesh). In Pixel\n"
    "or 3-D mode the magnification may be 4, 8, 16, 32 or 64.\n\n"
    "At the bottom a text area prints statistics about the loaded image.";

// Text of pane 2. The "@" marks have to come in pairs: one left out would swap medium and bold
// from there to the end of the text. For the same reason no help text can show the character
// itself.
const char* const kHelpImage =
    " \n@Image Display Window@\n\n"
    "The image is shown as a two-dimensional array of pixels, by default in\n"
    "grey: small values white, large values black.\n\n"
    "Moving the mouse shows its position in mm and pixels, the intensity and\n"
    "I/sigma at that position (spots are taken to be 9 x 9 pixels with a\n"
    "one-pixel border around the spot) and the resolution in Angstrom.\n\n"
    "Dragging with the @Left@ button draws a rubber-band line; on release a\n"
    "cut through the image along the line is plotted.\n\n"
    "Dragging with the @Middle@ button pans the image.\n\n"
    "Pressing the @Right@ button magnifies the region under the mouse, and the\n"
    "magnifier follows the mouse while the button is pressed.\n\n"
    "@Shift@ with the @Right@ button raises the control window.";

// Text of pane 3. A label does not wrap its text, so every line break is written out here; a line
// wider than the pane can be read only by scrolling sideways.
const char* const kHelpMagnify =
    " \n@Magnify Display Window@\n\n"
    "The window shows a magnified part of the image as @Values@ (numbers),\n"
    "@Pixels@ (colours) or a @3-D@ wire mesh, chosen in the control window's\n"
    "@Magnify@ radio box. In Pixel and 3-D mode the magnification may be 4,\n"
    "8, 16, 32 or 64.\n\n"
    "With Pixels shown, the @Left@ button makes a cut through the window; in\n"
    "3-D mode the @Left@ button rotates the mesh.\n\n"
    "The @Middle@ button pans the magnified image.\n\n"
    "In 3-D mode the @Right@ button scales the mesh: dragging up increases\n"
    "the z-scale, dragging down decreases it. @Ctrl@ with the @Right@ button\n"
    "scales the mesh in all dimensions.\n\n"
    "Moving the pointer shows the pixel value and I/sigma around it in the\n"
    "upper right corner, more accurately than in the image window, because\n"
    "the spot size under the pointer is not fixed.\n\n"
    "The window may be resized, up to full screen, and the data follow.\n"
    "@Shift@ with the @Right@ button raises the control window.";

// Text of pane 4. The -level2 option is described here and in kHelpIntro, so a change to it has to
// be made in both.
const char* const kHelpSave =
    " \n@Save@\n\n"
    "The contents of the @Image@, @Magnify@ and @Line@ windows may be saved.\n"
    "@File->Save@ in the control window opens the Save window.\n\n"
    "The image window may be saved as @Ascii@, @Binary@ or @PostScript@.\n"
    "Binary is MAR .image format. The magnifier may be saved as Ascii or\n"
    "PostScript, the line window only as Ascii.\n\n"
    "An image saved as PostScript holds the entire image, not only the part\n"
    "displayed. The highest resolution comes with the image scale at 100%.\n"
    "The file needs a colour PostScript printer. @-level2@ gives level 2\n"
    "PostScript (smaller files, not read by every printer). File size and\n"
    "quality grow with the number of colours, which can be raised in\n"
    "@Edit->Properties@.";

// Text of pane 5. The box size and the names of the choices are plain prose, not taken from the
// code that does the subtraction, so a change there has to be copied here by hand.
const char* const kHelpBackground =
    " \n@Background Subtraction and Display@\n\n"
    "The background (water ring, diffuse scattering) may be removed for\n"
    "viewing. The Background window opens from @Edit->Background@.\n\n"
    "At its upper left choose @Display@ (100% of the background is shown) or\n"
    "@Subtract@, with a percentage typed into the field next to it (90.0\n"
    "subtracts 90%).\n\n"
    "The background comes from a file (check box @From File@, with a\n"
    "directory and a file name entered below; for example a second exposure\n"
    "through capillary and mother liquor without the crystal), or\n"
    "@Automatically@ from the current image, by one of two methods chosen\n"
    "under @Background Calculation@:\n\n"
    "@Local@ estimates the background at each point from a 19 x 19 pixel box\n"
    "(good for small spots, less so for very large ones).\n\n"
    "@Radial@ assumes a background radially symmetric about the beam centre\n"
    "and computes it over circles of successively larger radii.\n\n"
    "The operation is applied to the @Original@ image or to the currently\n"
    "@Displayed@ image, which may already have been background-subtracted;\n"
    "the calculation never mixes the two. Before the first subtraction they\n"
    "are identical.\n\n"
    "Pressing @Original@ or @Displayed@ starts the subtraction; the result is\n"
    "shown in the image window when it is done.";

// Text of pane 6, the last. One more help text needs a row in the panes table, a menu entry in
// kEntries, a larger help_panes array and a higher limit in openhelpCB and in the loop of
// build_help_dialog.
const char* const kHelpStatistics =
    " \n@Statistics@\n\n"
    "The Statistics window opens from @View->Statistics@ in the control\n"
    "window.\n\n"
    "Whenever the @Right@ mouse button is pressed in the image or magnifier\n"
    "window, statistics are computed for a box of data centred on the mouse\n"
    "position, of a size the user enters:\n\n"
    "@Center of Mass@ (useful to find the beam centre through a transparent\n"
    "beam stop; printed in pixels and mm), @Average@ and @Std. Deviation@.\n\n"
    "A @Box Size@ of 0 is replaced by the width and height of the magnifier\n"
    "window.";

// The help labels' fonts: the bold one first (it also draws segments
// without a tag), the medium one, and a symbol font no text uses.
const char* const kHelpFonts =
    "-*-lucida-bold-r-*-*-*-120-75-75-*-*-iso8859-1=BOLD_HELP_FONT,"
    "-*-lucida-medium-r-*-*-*-120-75-75-*-*-iso8859-1=HELP_FONT,"
    "-*-symbol-medium-r-*-*-*-180-75-75-p-*-*-*=SYMBOL_FONT";

// A help text as a compound string: the pieces between "@" alternate
// between the tags "HELP_FONT" and "BOLD_HELP_FONT".
XmString help_string(const char* text) {
  // Starts from an empty string so that each piece can be joined in the same way. The text "a @b@
  // c" becomes "a " in medium, "b" in bold and " c" in medium. The caller owns the result and
  // frees it with XmStringFree.
  XmString out = XmStringCreateLocalized(const_cast<char*>(""));
  bool bold = false;
  std::string piece;
  auto flush = [&] {
    // A text that begins with "@", or has two in a row, gives an empty piece, which adds nothing.
    if (!piece.empty()) {
      XmString s = XmStringCreateLtoR(const_cast<char*>(piece.c_str()),
                                      const_cast<char*>(bold ? "BOLD_HELP_FONT" : "HELP_FONT"));
      // XmStringConcat returns a new string and leaves both of its arguments alone, so the two are
      // freed here; otherwise each piece would leak the string built so far.
      XmString joined = XmStringConcat(out, s);
      XmStringFree(out);
      XmStringFree(s);
      out = joined;
    }
    piece.clear();
  };
  for (const char* p = text; *p; ++p) {
    if (*p == '@') {
      // The piece is written out before the font is switched, because flush reads bold for the
      // text that came before the mark.
      flush();
      bold = !bold;
    } else {
      piece += *p;
    }
  }
  // The text after the last mark has no further "@" to write it out.
  flush();
  return out;
}

void show_header_cb(Widget, XtPointer client, XtPointer) { show_header(state(client)); }

// Unmanaging the board inside a dialog shell takes the whole window off the screen; the widgets
// stay, so show_header can raise it again.
void infoWindowClose(Widget, XtPointer, XtPointer) { XtUnmanageChild(data_windows().infoWindow); }

// Shared by all Help entries: the number kept with the pressed entry chooses the pane.
void openhelpCB(Widget w, XtPointer client, XtPointer) {
  DataWindows& dw = data_windows();
  const long id = id_of(w);
  // The panes lie on top of each other at the same place, so all are hidden before one is shown.
  // Unmanaging a pane that is already hidden does nothing.
  for (Widget p : dw.help_panes) XtUnmanageChild(p);
  if (id >= 0 && id < 7) {
    XtManageChild(dw.help_panes[static_cast<std::size_t>(id)]);
  } else {
    // A number outside 0 to 6 is reported and no pane is managed; the dialog is still raised
    // below, with only its Close button.
    std::fputs("Bad user data.\n", stderr);
    std::fflush(stderr);
  }
  raise_window(state(client), dw.lorp_helpDialog);
}

void closehelpCB(Widget, XtPointer, XtPointer) { XtUnmanageChild(data_windows().lorp_helpDialog); }

// The scrolled window is 265 high from y = 10 and so ends at 275, just above the Close button at
// 281. A change to one of these sizes has to be checked against the other.
void build_info_window(XState& x) {
  DataWindows& dw = data_windows();
  dw.infoWindow = dialog(x, "lorpInfo", "Lorp Info", "infoWindow", 224, 224, 367, 322);
  // A text widget inside a scrolled window does its own scrolling, so the policy is
  // application-defined; Motif then expects the variable visual policy and the static scroll bar
  // display that go with it.
  Widget sw = make(x, xmScrolledWindowWidgetClass, dw.infoWindow, "scrolledWindow2", 10, 10,
                   nullptr,
                   {{XmNwidth, 347}, {XmNheight, 265}, {XmNscrollingPolicy, XmAPPLICATION_DEFINED},
                    {XmNvisualPolicy, XmVARIABLE}, {XmNscrollBarDisplayPolicy, XmSTATIC}});
  // Read-only and without a cursor: the user can scroll and select, while show_header can still
  // replace the text, since the editable resource stops only the user's typing.
  dw.infotext = make(x, xmTextWidgetClass, sw, "infotext", 0, 0, nullptr,
                     {{XmNeditMode, XmMULTI_LINE_EDIT}, {XmNeditable, False},
                      {XmNcursorPositionVisible, False}, {XmNrows, 16}, {XmNcolumns, 44}});
  button(x, dw.infoWindow, "pushButton28", "Close", 150, 281, infoWindowClose);
  // Comes last because show_header uses both infoWindow and infotext without testing them.
  enable_menu_entry(x, "pushButton27", show_header_cb);
}

// Builds all seven panes at once and leaves the first one managed; later openhelpCB only switches
// between them.
void build_help_dialog(XState& x) {
  DataWindows& dw = data_windows();
  dw.lorp_helpDialog = dialog(x, "lorpHelp", "Lorp Help", "lorp_helpDialog", 8, 540, 494,
                               468);
  // The order of the rows is the numbering used everywhere else: row i becomes help_panes[i] and
  // is opened by the entry that carries the number i. Moving a row without changing the entries'
  // numbers would open the wrong text.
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
    // With the automatic policy Motif scrolls the child itself: the label keeps the full size of
    // its text and 461 x 400 is the part seen of it at a time.
    Widget sw = make(x, xmScrolledWindowWidgetClass, dw.lorp_helpDialog, panes[i].pane, 10, 10,
                     nullptr,
                     {{XmNwidth, 461}, {XmNheight, 400}, {XmNscrollingPolicy, XmAUTOMATIC}});
    XmString s = help_string(panes[i].text);
    // The argument table holds plain XtArgVal values, so the string pointer is cast. Left
    // alignment is needed because a label centres its lines by default.
    Widget label = make(x, xmLabelWidgetClass, sw, panes[i].label, 0, 0, nullptr,
                        {{XmNlabelString, reinterpret_cast<XtArgVal>(s)},
                         {XmNalignment, XmALIGNMENT_BEGINNING}});
    // The label has made its own copy of the string by now.
    XmStringFree(s);
    // a font list that cannot be had leaves the label its default font
    XtVaSetValues(label, XtVaTypedArg, XmNfontList, XmRString, kHelpFonts,
                  static_cast<int>(std::strlen(kHelpFonts)) + 1, nullptr);
    // Pane 0 stays managed, so the dialog has a text from the start.
    if (i != 0) XtUnmanageChild(sw);
    dw.help_panes[static_cast<std::size_t>(i)] = sw;
  }
  button(x, dw.lorp_helpDialog, "pushButton157", "Close", 426, 421, closehelpCB);
  static const char* const kEntries[7] = {"pushButton4",  "pushButton2",  "pushButton23",
                                          "pushButton24", "pushButton25", "pushButton26",
                                          "pushButton33"};
  // The entries share one callback, and their order in this list does not matter: the pane comes
  // from the number stored in each entry, not from its place here.
  for (const char* name : kEntries) enable_menu_entry(x, name, openhelpCB);
}

}  // namespace

// Reads header_info afresh at each call, so choosing the menu entry again after another image has
// been loaded brings the window up to date. It needs the window built by build_info_window.
void show_header(XState& x) {
  DataWindows& dw = data_windows();
  raise_window(x, dw.infoWindow);
  // The old header is emptied first, so the last position is 0 and the insertion below replaces
  // the text instead of adding to it.
  XmTextSetString(dw.infotext, const_cast<char*>(""));
  const std::string& h = x.ctx->img.header_info;
  XmTextInsert(dw.infotext, XmTextGetLastPosition(dw.infotext), const_cast<char*>(h.c_str()));
  // An earlier reader may have scrolled down, and inserting text does not by itself promise a view
  // of its start, so position 0 is made visible and then put on the top line.
  XmTextShowPosition(dw.infotext, 0);
  XmTextSetTopCharacter(dw.infotext, 0);
  // Waits until the server has handled the requests, so that the dump is written after the window
  // has been raised and filled.
  XSync(x.display, False);
  write_widget_dump(x);
}

// One entry per pane in the order of help_panes: a label 1200 high with a scroll bar maximum of
// 1200 and both fonts gives " 1200/1200b".
std::string help_labels_dump() {
  const DataWindows& dw = data_windows();
  std::string out = "help_labels:";
  for (Widget sw : dw.help_panes) {
    Widget label = nullptr, bar = nullptr;
    // A pane not built yet leaves both widgets null, and its entry reads " 0/0-".
    if (sw) XtVaGetValues(sw, XmNworkWindow, &label, XmNverticalScrollBar, &bar, nullptr);
    Dimension h = 0;
    int maximum = 0;
    XmFontList fonts = nullptr;
    if (label) XtVaGetValues(label, XmNheight, &h, XmNfontList, &fonts, nullptr);
    if (bar) XtVaGetValues(bar, XmNmaximum, &maximum, nullptr);
    // Starts false without a font list and turns false for good at the first tag not found, so "b"
    // needs both fonts; the symbol font is not looked for.
    bool tagged = fonts != nullptr;
    for (const char* tag : {"HELP_FONT", "BOLD_HELP_FONT"}) {
      XmRendition r = fonts ? XmRenderTableGetRendition(fonts, const_cast<char*>(tag)) : nullptr;
      tagged = tagged && r;
      // The lookup hands out a rendition that belongs to the caller, so each one found is freed.
      if (r) XmRenditionFree(r);
    }
    // Two ints take at most 11 characters each, and with the space, the slash, the letter and the
    // end mark that makes 26, well within 48.
    char b[48];
    std::snprintf(b, sizeof b, " %d/%d%s", static_cast<int>(h), maximum, tagged ? "b" : "-");
    out += b;
  }
  return out + "\n";
}

// The two builders do not depend on each other's widgets, so their order is free; both fill in the
// one DataWindows that the callbacks read later.
void build_info_and_help(XState& x) {
  build_info_window(x);
  build_help_dialog(x);
}

}  // namespace viewer
