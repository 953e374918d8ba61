// The scanner configuration given by the SITE and SCANNER keywords that has
// no other home: layout flags, rotation-axis angle, gain, the scanner's
// default detector limits and the words that describe an unknown scanner.
// The scanner words and image size are in PEL (SCANNER, MODEL, NREC, IYLEN,
// NBYTE), the pixel size and header flags in KeywordValues, the extension,
// INVERTX, ADCOFFSET and the Fuji scaling in ImageSettings, the header
// records in HDR; the cutoffs in rav::geometry::IntegrationSettings, the
// scanned-area limits XSCAN, YSCAN and the area shape in rav::geometry::ScanPar.
#pragma once

#include <array>
#include <string>

namespace rav::images {

inline constexpr int MAXMODGAPS = 20;  // gaps of one module table

// Module gaps of a multi-module detector along one direction.
struct ModuleTable {
  int modules = 0;                      // modules along this direction (0: none)
  std::array<int, MAXMODGAPS> start{};  // first pixel of each gap
  std::array<int, MAXMODGAPS> width{};  // its width in pixels
};

struct ScannerSettings {
  // SITE
  bool SITESET = false;              // a SITE line was given (program run)
  std::string SITETEXT = "Not set";  // the line after the keyword, as typed
  std::string SITEWORD = "    ";     // the site word, 4 characters, upper case
  std::array<bool, 3> SCRUSED{};     // Hamburg scanner versions chosen (program run)
  std::string EMBLSCANNER = "    ";  // the scanner word after SITE EMBL (SCR1, SCR2, SCR3, MAR)
  // SCANNER
  bool SCANTEXTSET = false;                 // a scanner line was given (program run)
  std::string SCANTEXT = "Not set";         // the line after the keyword, as typed
  bool SCANSET = false;                     // the scanner type has been set (this input)
  bool READHEADER = true;                   // the set-up reads the first image and its header
  bool SPIRAL = true;                       // spiral read-out of a circular plate
  bool ORTHOG = false;                      // rectangular scanned area (XSCAN, YSCAN)
  bool MULTIMODULE = false;                 // modules with inactive gaps
  float OMEGA = 90.0f;                      // angle of the rotation axis on the detector (degrees)
  float GAIN = 1.0f;                        // detector gain
  bool GAINSET = false;                     // GAIN given
  bool SIZESET = false;                     // SIZE given
  bool XSCANSET = false, YSCANSET = false;  // a default was put into XSCAN, YSCAN
  // Scanner defaults of XMAX, YMAX, RMAX, RSCAN, RMIN (0.01 mm), for the set-up.
  float DEFXMAX = 0, DEFYMAX = 0, DEFRMAX = 0, DEFRSCAN = 0, DEFRMIN = 0;
  // Unknown scanner types.
  float REVOFFSET = 0.0f;                 // 180 after REVE (this line)
  int NUNKSUB = 0;                        // ROTATION, ORIGIN, FAST, CIRCULAR, RECTANGULAR words
  std::array<bool, 4> UNKROT{};           // axis horizontal, vertical; anticlockwise, clockwise
  std::array<bool, 4> UNKORIGIN{};        // origin LL, LR, UL, UR
  std::array<bool, 2> UNKFAST{};          // fast direction horizontal, vertical
  float ROTOFFSET = 0.0f;                 // added to OMEGA for a new scanner type
  std::array<ModuleTable, 2> MODTABLE{};  // [0] read by RADBGY, [1] by RADBG
};

}  // namespace rav::images
