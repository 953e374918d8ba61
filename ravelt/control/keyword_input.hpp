// Values of the beam, resolution and detector keywords that only the run
// set-up reads (it turns them into the run's geometry): the resolution
// limits as given, which beam values were given, the polarisation mode and
// the keyword stage of the pixel-size ratio.
#pragma once

#include <string>

namespace rav::control {

struct KeywordInput {
  // RESOLUTION: limits in Angstrom (high resolution = smaller d).
  float RESHIGH = 0.0f, RESLOW = 0.0f;
  bool RESSET = false;         // RESOLUTION given
  bool RESHIGHSET = false, RESLOWSET = false;
  // SYNC, DIVERGENCE, DISPERSION, MOSAIC, POLARISATION
  bool SYNCSET = false;        // SYNC given
  std::string STATION;         // SYNC PX72 / PX96 station name (10 characters)
  bool STATIONSET = false;
  int POLMODE = -1;            // 0 unpolarised, 1 monochromator, 2 synchrotron; -1 set-up's
  bool POLTYPESET = false;     // POLARISATION given
  bool DIVHSET = false, DIVVSET = false;
  float DIVHDEG = 0.0f, DIVVDEG = 0.0f;  // the divergences in degrees, as given
  bool DISPSET = false;
  bool MOSAICSET = false;
  float MOSAICDEG = 0.0f;      // the mosaic spread in degrees, as given
  bool WAVESET2 = false;       // the second wavelength-given switch (given by keyword)
  // PIXEL with two values: the fast-direction pixel size and the ratio.
  float PIXELY = 0.0f;         // mm (0: not given)
  bool PIXELYSET = false;
  float YSCALE = -999.0f;      // DISTORTION YSCALE or PIXEL p q (-999: not given)
  bool YSCALESET = false;      // DISTORTION YSCALE given
  bool YSCALEPIX = false;      // YSCALE computed from the two pixel sizes
  // LIMITS given switches
  bool RSCANSET = false, XSCANLSET = false, YSCANLSET = false;
  // TWOTHETA given, NULLPIX given
  bool TWOTHETASET = false;
};

}  // namespace rav::control
