// Values of the beam, resolution and detector keywords that only the run
// set-up reads (it turns them into the run's geometry): the resolution
// limits as given, which beam values were given, the polarisation mode and
// the keyword stage of the pixel-size ratio.
#pragma once

#include <array>
#include <string>
#include <vector>

namespace rav::control {

// Default widest partial integrated (MAXWIDTH, degrees). The Gaussian
// rocking curve is followed to three standard deviations either side, so
// reflections with the broad curves of small coherent blocks at low
// resolution span several images: they are integrated up to this width.
inline constexpr float kMaxWidthDeg = 10.0f;

struct KeywordInput {
  // RESOLUTION: limits in Angstrom (high resolution = smaller d).
  float RESHIGH = 0.0f, RESLOW = 0.0f;
  bool RESSET = false;  // RESOLUTION given
  bool RESHIGHSET = false, RESLOWSET = false;
  // SYNC, DIVERGENCE, DISPERSION, MOSAIC, POLARISATION
  bool SYNCSET = false;  // SYNC given
  std::string STATION;   // SYNC PX72 / PX96 station name (10 characters)
  bool STATIONSET = false;
  int POLMODE = -1;         // 0 unpolarised, 1 monochromator, 2 synchrotron; -1 set-up's
  bool POLTYPESET = false;  // POLARISATION given
  bool DIVHSET = false, DIVVSET = false;
  float DIVHDEG = 0.0f, DIVVDEG = 0.0f;  // the divergences in degrees, as given
  bool DISPSET = false;
  bool MOSAICSET = false;
  float MOSAICDEG = 0.0f;  // the mosaic spread in degrees, as given
  bool WAVESET2 = false;   // the second wavelength-given switch (given by keyword)
  // PIXEL with two values: the fast-direction pixel size and the ratio.
  float PIXELY = 0.0f;  // mm (0: not given)
  bool PIXELYSET = false;
  float YSCALE = -999.0f;  // DISTORTION YSCALE or PIXEL p q (-999: not given)
  bool YSCALESET = false;  // DISTORTION YSCALE given
  bool YSCALEPIX = false;  // YSCALE computed from the two pixel sizes
  // LIMITS given switches
  bool RSCANSET = false, XSCANLSET = false, YSCANLSET = false;
  // TWOTHETA given
  bool TWOTHETASET = false;
  // DISTORTION and CAMCONSTANTS markers of values not given
  float XTOFRA = -999.0f;  // distance scale factor (-999: not given)
  bool NODESSET = false;
  bool CCXSET = false, CCYSET = false;
  // ORIENT, FILM
  bool AXISALONGY = false;  // the rotation axis lies along the fast (Y) direction
  float BASEOD = 0.0f, GRANULARITY = 0.0f, NONLIN_FILM = 0.0f;
  int NGREY = 0;
  // NOFIDUCIALS, PRECESSION: cosine and sine of the film rotation on the scanner
  bool NOFIDUCIALS = false;
  float COSROT = 1.0f, SINROT = 0.0f;
  // MAXWIDTH (degrees) and its PAD value; TIME of the display loop; BACKSTOP
  float MAXWIDTHDEG = kMaxWidthDeg;
  int PAD = 100;
  float TIME = 0.0f;
  bool BACKSTOPSET = false;
  // PRINT: extra printout flags 1..10 (index 0 unused); the echo's
  // "Other options" section
  std::array<bool, 11> PRINTFLAGS{};
  bool OTHEROPTIONS = true;  // set when an input starts (and by PRINT, AUTOMATCH)
  bool AVGPROFPRINT = true;  // the average spot profile is printed
  bool EXTRAPRINT = false;   // PRINT was given (the echo's "Additional printout" line)
  // NOMEAS, ALLOUT and the graphics device of the main loop
  bool NOMEAS = false;
  bool ALLOUT = false;
  int GRAPHDEV = 7;  // 1 SIGMA, 2 TEKTRONIX, 6 SG, 7 X window display
  int NSCREENLINES = 34;
  bool BRIEFNOTE = false;  // BRIEF opened the brief output in this program run
  // IMAGE: the image named, for the display and SAVE
  bool NODISPLAY = false;
  std::string IMAGESTEM;   // the name without directory, number and extension
  std::string NUMBERTEXT;  // the image number as it appears in the name
  int IMAGECOUNT = 0;
  char SEP = '_';
  // The session keyword file (WRSAVE): its name, and what the display
  // recorded about the matrix in use.
  std::string SAVEFILE = "ravelt.inp";
  std::string MATSOURCE = "Not set";  // "autoindexing" or "postrefinement"
  std::vector<int> SAVEIMAGES;        // images used for autoindexing (at most 15)
  std::vector<int> SEGFIRST;          // first images of the segments (at most 10)
  // The set-up mirrors CENTRE X and RCENTRE X and negates CCX for a reversed
  // image X axis once per value given; the keywords clear these marks.
  bool CENTREMIRRORED = false, RCENTREMIRRORED = false, CCXNEGATED = false;
};

}  // namespace rav::control
