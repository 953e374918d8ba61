// The image-input state of the integration program: the pixel store, the
// header values, the open image file and the settings of the keywords that
// name, find and convert images (IDENT, TEMPLATE, DIRECTORY, EXTENSION, WAIT,
// BIAS, byte swapping, UNPACK).
//
// How to use (from a keyword handler or the per-image loop):
//   auto& img = prog.block<rav::images::ImageState>();
//   int n = 7; bool packed = false; std::string name;
//   OPENODS(img, units, n, /*pack=*/1, /*mode=*/1, packed, name, force, /*index=*/0);
//   if (n < 0) ...   // -999 missing, -1001 read error, -1002 unusable header
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "gethdr.hpp"
#include "header_values.hpp"
#include "image_file.hpp"
#include "pel.hpp"

#include "ravelt/core/member_only.hpp"

namespace rav::images {

// Settings of the keywords of image naming and reading.
struct ImageSettings {
  std::string IDENT;                       // file-name stem (40 characters)
  bool IDENTSET = false;                   // IDENT given
  char SEP = '_';                          // separator before the three-digit number
  std::string EXTENSION = "image";         // file extension (8 characters)
  bool EXTSET = false;                     // EXTENSION given
  bool PACKED = false;                     // the extension is exactly "pck" or "PCK"
  std::vector<std::string> DIRNAMES;       // directories tried in order, each ending in "/"
  bool TEMPLFLAG = false;                  // a file-name template is in use
  int NDIGIT = 0;                          // its number of '#' digits
  std::string TPREFIX, TSUFFIX;            // the template's text before and after the '#'
  double WAITTIME = 0.0;                   // minutes to wait for a missing image (0: no wait)
  int BIAS = 0;                            // added to every pixel value on reading
  int ADCOFFSET = 8;                       // the scanner's ADC offset (ADCOFFSET, SITE, SCANNER, BIAS)
  int INVERTX = 0;                         // records stored in reverse order
  int BYTESWAPTOGGLE = 0;                  // invert the byte-swap decision
  bool SEPFILES = true;                    // one file per image
  // The letter of the film read from a pack of several films (B or C, after
  // the image number in the file's name; 0 for film A and for every image)
  char FILMLETTER = 0;
  bool SUMPART = false;                    // partials summed over adjacent images
  bool MULTISEG = false;                   // multi-segment post-refinement
  bool ONLINE_DISPLAY = false;             // online with the display: errors return, no stop
  double FUJILAT = 4.0, FUJIMAX = 1023.0;  // "FUJI" level scaling
  int NDUMPPIX = 0;                        // pixels listed per record by the debug listing
  int UNPACK_FIRST = 0, UNPACK_LAST = 0;   // UNPACK image range
  bool UNPACKSET = false;                  // UNPACK given
  // Start and end phi of each image of the run, stored from headers (1-based).
  std::vector<double> PHISTART = std::vector<double>(2, 0.0);
  std::vector<double> PHIEND = std::vector<double>(2, 0.0);
};

struct ImageState {
  PEL pel;
  HDR hdr;
  ImageSettings set;
  KeywordValues keys;  // keyword values reconciled with the headers
  ImageFile file;
  std::string IMAGENAME;             // current image file name
  std::string SLOTNAME1, SLOTNAME2;  // files held in slot 1 and slot 2
  std::string KEPTNAME;              // name kept aside by a mode-3 call
  bool name_kept = false;
  int IADD = 0;  // first record of the target slot
  // Platform services, replaceable in tests: whole-second sleep, file test.
  std::function<void(int)> sleep_seconds;
  std::function<bool(const std::string&)> file_exists;
  // Ends the program after a fatal image error (batch); set by the program.
  std::function<void()> fatal_stop;
  // The display's one-line status box (code 0 shows the text, a negative
  // code clears it) and its event pump, run while an image is awaited.
  // Both do nothing unless the program sets them (they test whether the
  // display is active).
  std::function<void(int, const std::string&)> status_box;
  std::function<void()> pump_events;
  ImageState();
};

}  // namespace rav::images

// The image settings are part of the image state's block.
template <>
struct rav::core::member_only<rav::images::ImageSettings> : std::true_type {};
