// The display's own state: the layout block of the main display window
// (DispCom), the drawing state of the display routines (DisplayState), the
// spots and predictions as last drawn (DisplayArrays) and the switches and
// values of the processing-parameter panel (PanelSettings). All four are
// blocks of the program state:
//     auto& dc = p.block<rav::display::DispCom>();
//     if (dc.IMAGEOPEN) ...
//     auto& da = p.block<rav::display::DisplayArrays>();
//     for (int j = 0; j < da.npred(); ++j) use(da.PX[j], da.PY[j], da.PK[j]);
// The display keeps its view objects under the fixed handles below.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "ravelt/geometry/spotcom.hpp"

namespace rav::display {

// View-object handles of the display.
inline constexpr int H_WINDOW = 1;   // main display window "RAVELT Image Display"
inline constexpr int H_IMAGE = 2;    // the image
inline constexpr int H_PANEL = 3;    // processing-parameter panel "Processing params"
inline constexpr int H_MENU = 4;     // main menu
inline constexpr int H_TEXT1 = 5;    // text window 1: dialogs, prompts, answers
inline constexpr int H_NOTICE = 6;   // notice panel "Output"
inline constexpr int H_FILLER = 9;   // blank filler below the panels
inline constexpr int H_BOX1 = 10;    // one-line status box
inline constexpr int H_TEXT2 = 11;   // text window 2: pixel values
inline constexpr int H_BOX2 = 12;    // two-line status box
inline constexpr int H_TEXT3 = 13;   // text window 3: profiles, refinement output

// Overlay colours and vector bundles of the display.
inline constexpr int C_RED = 1, C_YELLOW = 2, C_GREEN = 3, C_CIRCLE = 6, C_BLUE = 5;
inline constexpr int B_PICK = 1, B_PREDICTION = 2, B_CIRCLES = 3, B_VECTORS = 4, B_BACKSTOP = 5;

// Menu size: items and their characters.
inline constexpr int MENU_ITEMS = 19;
inline constexpr int MENU_ITEM_CHARS = 19;

// DISPCOM: the layout of the main display window (screen pixels relative to
// it), the binning, the orientation codes and the open flags.
struct DispCom {
  int WINW = 0, WINH = 0;     // main window size
  int AXISCODE = 0;           // the library's code of the stored axes "+x+y"
  int VIEWCODE = 2;           // orientation in which the image is shown
  int BINX = 1, BINY = 1;     // image pixels per screen pixel
  int NX = 0, NY = 0;         // image size: records, pixels per record
  int IMGX = 0, IMGY = 0;     // image object
  int MENUX = 0, MENUY = 0;   // main menu
  int PANX = 4, PANY = 4;     // parameter panel
  int NOTX = 0, NOTY = 0;     // notice panel
  int FILX = 0, FILY = 0;     // blank filler
  int BOXX = 0, BOXYMID = 0;  // status boxes: left edge, top edge in the middle
  int IMGW = 0, IMGH = 0;     // size the image object needs
  int MENUW = 0, MENUH = 0;
  int PANW = 0, PANH = 0;
  int NOTW = 0, NOTH = 0;
  bool TEXT1OPEN = false, MENUOPEN = false, PANELOPEN = false, NOTICEOPEN = false;
  bool IMAGEOPEN = false, FILLEROPEN = false, TEXT2OPEN = false;
  int BOXYBOT = 0;  // top edge of the status boxes at the bottom
  // The library's pixel type of the image object: 4 to 7 decode the stored
  // words of the pixel store (eight-fold, R-AXIS, R-AXIS IV, 12-bit DIP),
  // 2 reads them as unsigned 16-bit values (MD). Set by VQZINI from the
  // scanner's word encoding.
  int PIXTYPE = 4;
  bool TEXT3OPEN = false;
  // text written on the last line of text window 1, 2, 3 since its last
  // line feed: a prompt written then starts a line of its own
  std::array<bool, 3> LINEOPEN{};
  bool BOX1SHOWN = false, BOX2SHOWN = false;  // status boxes shown
  bool WINDOWOPEN = false;                    // main window 1 exists
  bool CONNECTED = false;                     // the display connection is open
  // what text window 1 is asking about (the menu action that opened it;
  // empty: the session's own questions): its title names it
  std::string TEXT1SUBJECT;
};

// The drawing state of the display routines (DSPINI, DSPIMG, DSPRNG).
struct DisplayState {
  bool initialised = false;  // DSPINI has set the defaults once
  int LOW = 0, HIGH = 0;     // contrast range; equal: not set
  int IMSTATE = -1;          // negative until an image view is made; magnitude the mode
  int TOPVAL = 65535;        // value maximum given to the image view
  std::string DISPNAME;      // name of the image last drawn
  int ZOOM = 0;              // zoom setting: symbols drawn 8 wide instead of 5 while positive
  int base_size() const { return ZOOM > 0 ? 8 : 5; }
};

// Limits of the drawn-item arrays.
inline constexpr int MAXDSPOTS = 5000;   // spots drawn by DSPSPOT
inline constexpr int MAXDPREDS = 30000;  // predictions drawn by DSPPRD

// What DSPSPOT and DSPPRD last drew, for picking: pixel X (record), pixel Y
// (position in the record) and the spot or reflection number (1-based).
// Entries are 0-based; the counts are the sizes of the vectors.
struct DisplayArrays {
  std::vector<int> DX, DY, DK;  // spots
  std::vector<int> PX, PY, PK;  // predicted reflections
  bool spots_full_reported = false, preds_full_reported = false;
  // work space of DSPPRD and DSPRCT, kept from call to call
  std::vector<std::array<int, 4>> scratch;
  std::vector<int> scratch_xy, pass_x, pass_y;
  int nspot() const { return static_cast<int>(DX.size()); }
  int npred() const { return static_cast<int>(PX.size()); }
  void clear_spots() {
    DX.clear();
    DY.clear();
    DK.clear();
    spots_full_reported = false;
  }
  void clear_preds() {
    PX.clear();
    PY.clear();
    PK.clear();
    preds_full_reported = false;
  }
  DisplayArrays() {
    DX.reserve(MAXDSPOTS);
    DY.reserve(MAXDSPOTS);
    DK.reserve(MAXDSPOTS);
    PX.reserve(MAXDPREDS);
    PY.reserve(MAXDPREDS);
    PK.reserve(MAXDPREDS);
  }
};

// The values of the processing-parameter panel that belong to the display
// (the others are the program's shared blocks; its four switches, Prompts,
// After refinement, After integration and Timeout mode, are
// core::RunState's PROMPTS, AFTERREF, AFTERINT and TIMEOUTMODE, which the
// per-image loop reads).
struct PanelSettings {
  std::array<int, 2> PICKAREA{10, 10};  // pick rectangle: element 1 down (Y), element 2 across (X)
  int VECSCALE = 1;                     // scale of the position-offset vectors
  bool BEAMXSET = false, BEAMYSET = false;  // a beam coordinate was entered in the panel
};

// Per image slot of the session (1 .. MAXSPTIMG): spots were found on it,
// the phi at the image's start and middle (degrees); and the count of slots
// in use. The slots themselves are those of the spot list
// (geometry::SpotCom: image number NUMBER, the spot range, the
// selected-for-autoindexing flag WRITE); its ISLOT is the current slot.
struct SlotState {
  std::array<bool, geometry::MAXSPTIMG + 1> HASSPOTS{};
  std::array<float, geometry::MAXSPTIMG + 1> PHISTART{}, PHIMID{};
  int NSLOTS = 1;
};

// Flags VQZPIN reports to the session loop.
struct PanelChanges {
  bool params = false;     // prediction geometry changed: predict again
  bool cell = false;       // a cell parameter was accepted: rebuild the orientation
  bool missets = false;    // a missetting angle was set
  bool refresh = false;    // the panel must be redrawn (VQZPAR)
  bool threshold = false;  // the intensity threshold was touched: redraw spots
  bool vecscale = false;   // the vector scale was touched: redraw vectors
  bool distance = false;   // a valid distance was entered
  bool beam = false;       // the beam was moved after both coordinates were entered once
  int restart = -1;        // spot-search restart code 0, 1 or 2 (-1: no search parameter)
  int ressource = 0;       // 2 when the resolution was set in the panel
};

}  // namespace rav::display
